// Every combination of the switched controls (bass, filter, slope, tilt mode) with
// tilt, pivot and balance at the ends of their ranges, under the hottest input a host
// can send at Level +10 dB: the op-amp limiters hold everything, so the output stays
// finite, bounded and audible, and no unit ever needs to recover.
#include "rig.h"

#include <chrono>
#include <random>

namespace {

using Params = std::vector<std::pair<clap_id, double>>;

// The corners of the control space: every value of each switch and both ends of each
// continuous control (ranges from the parameter table: tilt -3..+3, pivot 80..4000 Hz,
// balance -1..+1).
std::vector<Params> corners(bool coarse) {
    std::vector<Params> all;
    const std::vector<double> bass = coarse ? std::vector<double>{0, 3, 6} : std::vector<double>{0, 1, 2, 3, 4, 5, 6};
    for (double b : bass)
        for (double filter : {0.0, 1.0, 2.0})
            for (double slope : {0.0, 1.0})
                for (double mode : {0.0, 1.0})
                    for (double tilt : {-3.0, 3.0})
                        for (double pivot : {80.0, 4000.0})
                            for (double balance : {-1.0, 1.0}) {
                                // The coarse grid keeps the ends of the continuous
                                // controls on two diagonals.
                                if (coarse && (tilt > 0) != (pivot > 100.0) && (balance > 0) == (tilt > 0)) continue;
                                all.push_back({{P_BASS, b},
                                               {P_FILTER, filter},
                                               {P_SLOPE, slope},
                                               {P_MODE, mode},
                                               {P_TILT, tilt},
                                               {P_PIVOT, pivot},
                                               {P_BALANCE, balance},
                                               {P_LEVEL, 10.0},
                                               {P_OUTPUT, 0.0}});
                            }
    return all;
}

}  // namespace

TEST(Controls, EveryCornerUnderTheHottestInputStaysFiniteBoundedAndAudible) {
    const double fs = 48000.0;
    xr::Rig rig(fs, 480);
    ASSERT_TRUE(rig.activate());
    const xr::Stereo x = xr::torture(fs, 10.0);  // 10 ms of each input, 110 ms in all
    const auto t0 = std::chrono::steady_clock::now();
    xr::Watch all;
    const std::vector<Params> cases = corners(xr::SHORT_SWEEP);
    for (const Params& c : cases) {
        rig.setNow(c);
        const xr::Watch w = rig.run(x, 480);
        all.merge(w);
        ASSERT_TRUE(xr::clean(w, 1.0)) << xr::describe(c);
        // Audible: at Level +10 dB a +20 dBFS sine drives the limiters, whose rails
        // put several tenths of full scale at the output whatever the setting.
        EXPECT_GT(w.peak, 0.1) << xr::describe(c);
        EXPECT_EQ(w.recoveries, 0) << xr::describe(c);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("corners: %zu settings, %ld samples out, largest |output| %.4f, %d recoveries, %.1f s\n",
                cases.size(), all.samples, all.peak, all.recoveries, secs);
}

// The controls moving while the input is hot: random jumps of every parameter, tilt,
// pivot and balance gliding (the circuit rebuilt every 64 samples) between the jumps,
// in blocks of random length, 32-bit and 64-bit buffers.
TEST(Controls, RandomJumpsUnderHotInputStayFiniteAndBounded) {
    const double fs = 48000.0;
    xr::Rig rig(fs, 1024);
    ASSERT_TRUE(rig.activate());
    std::mt19937 rng(2024);
    const int jumps = xr::SHORT_SWEEP ? 40 : 200;
    xr::Watch all;
    for (int j = 0; j < jumps; ++j) {
        th::InEvents ev;
        Params p;
        for (clap_id id = 0; id < 10; ++id) {
            if (rng() % 3) continue;
            const ParamDesc& d = PD[id];
            // Mostly inside the range, sometimes far outside it or not a number.
            const uint32_t k = rng() % 10;
            const double v = k == 0   ? NAN
                             : k == 1 ? d.max * 1e6
                             : k == 2 ? -1e300
                                      : d.min + (d.max - d.min) * double(rng() % 1001) / 1000.0;
            ev.value(id, v);
            p.push_back({id, v});
        }
        const bool wide = rng() % 2;
        const uint32_t block = 1 + rng() % 1024;
        const xr::Stereo x = xr::torture(fs, 2.0 + double(rng() % 8));
        // The output gain glides from where it is now toward the new Output value.
        const double gNow = rig.pl().k.outGainCur;
        const xr::Watch w = rig.run(x, block, wide, nullptr, &ev);
        all.merge(w);
        const double gain = std::max(gNow, xr::outGainOf(rig.in.value(P_OUTPUT)));
        ASSERT_TRUE(xr::clean(w, gain)) << "jump " << j << ": " << xr::describe(p) << "block "
                                                        << block << (wide ? " 64-bit" : " 32-bit");
    }
    std::printf("random jumps: %d, %ld samples out, largest |output| %.4f, %d recoveries\n", jumps, all.samples,
                all.peak, all.recoveries);
}
