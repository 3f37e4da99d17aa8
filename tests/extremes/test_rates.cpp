// Every sample rate a host may run at, from 22.05 kHz to 384 kHz (and a few uncommon
// ones between): the circuit compiles and settles, the flat setting still has unity
// gain at 1 kHz, and the corners of the control space under the hottest input leave
// only finite, bounded, audible samples without a single recovery.
#include "rig.h"

#include <chrono>

namespace {

const double RATES[] = {22050.0, 24000.0, 32000.0,  37800.0,  44100.0,  48000.0,  64000.0,
                        88200.0, 96000.0, 176400.0, 192000.0, 250000.0, 352800.0, 384000.0};

// Level of y against x over their last `tail` samples, dB.
double gainDb(const std::vector<float>& x, const std::vector<float>& y, size_t tail) {
    double sx = 0.0, sy = 0.0;
    for (size_t i = x.size() - tail; i < x.size(); ++i) {
        sx += double(x[i]) * x[i];
        sy += double(y[i]) * y[i];
    }
    return 10.0 * std::log10(sy / sx);
}

}  // namespace

// The trapezoidal rule maps 1 kHz to f_a = (fs/pi) tan(pi f/fs), 1006.8 Hz at 22.05 kHz
// and less above; the flat response is level to well within 0.01 dB there, the margin
// the plug-in's audio tests hold from 44.1 kHz up.
TEST(Rates, FlatIsUnityAt1kHzAtEveryRate) {
    double worst = 0.0;
    for (double fs : RATES) {
        xr::Rig rig(fs, 512);
        ASSERT_TRUE(rig.activate()) << "rate " << fs;
        const size_t n = size_t(0.3 * fs);
        const xr::Stereo x = xr::make(n, [fs](size_t k) { return xr::sineAt(0.25, 1000.0, fs, k); },
                                      [fs](size_t k) { return xr::sineAt(0.25, 1000.0, fs, k); });
        xr::Stereo y;
        rig.run(x, 512, false, &y);
        const size_t tail = size_t(0.1 * fs);  // skip 0.2 s: the coupling capacitors' transient
        const double gl = gainDb(x.l, y.l, tail), gr = gainDb(x.r, y.r, tail);
        EXPECT_NEAR(gl, 0.0, 0.01) << "rate " << fs << " left";
        EXPECT_NEAR(gr, 0.0, 0.01) << "rate " << fs << " right";
        worst = std::max({worst, std::fabs(gl), std::fabs(gr)});
    }
    std::printf("flat 1 kHz gain: largest deviation from unity %.4f dB\n", worst);
}

TEST(Rates, CornersUnderTheHottestInputAtEveryRate) {
    using Params = std::vector<std::pair<clap_id, double>>;
    const auto t0 = std::chrono::steady_clock::now();
    xr::Watch all;
    int settings = 0;
    for (double fs : RATES) {
        xr::Rig rig(fs, 512);
        ASSERT_TRUE(rig.activate()) << "rate " << fs;
        // 10 ms of each input (5 ms in sanitized builds): the same time at every rate.
        const xr::Stereo x = xr::torture(fs, xr::SHORT_SWEEP ? 5.0 : 10.0);
        for (double bass : {0.0, 6.0})
            for (double filter : {0.0, 2.0})
                for (double tilt : {-3.0, 3.0})
                    for (double pivot : {80.0, 4000.0}) {
                        if (xr::SHORT_SWEEP && (tilt > 0) != (pivot > 100.0)) continue;
                        // Balance at one end, then the other, with the slope and the
                        // tilt mode following the filter and the pivot.
                        for (double balance : {-1.0, 1.0}) {
                            const Params c = {{P_BASS, bass},
                                              {P_FILTER, filter},
                                              {P_SLOPE, filter > 0 ? 1.0 : 0.0},
                                              {P_MODE, pivot > 100 ? 1.0 : 0.0},
                                              {P_TILT, tilt},
                                              {P_PIVOT, pivot},
                                              {P_BALANCE, balance},
                                              {P_LEVEL, 10.0},
                                              {P_OUTPUT, 0.0}};
                            rig.setNow(c);
                            const xr::Watch w = rig.run(x, 512);
                            all.merge(w);
                            ++settings;
                            ASSERT_TRUE(xr::clean(w, 1.0)) << "rate " << fs << ": " << xr::describe(c);
                            EXPECT_GT(w.peak, 0.1) << "rate " << fs << ": " << xr::describe(c);
                            EXPECT_EQ(w.recoveries, 0) << "rate " << fs << ": " << xr::describe(c);
                        }
                    }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("rates: %zu rates, %d settings, %ld samples out, largest |output| %.4f, %d recoveries, %.1f s\n",
                sizeof(RATES) / sizeof(RATES[0]), settings, all.samples, all.peak, all.recoveries, secs);
}

// Rates outside the range still activate and leave only clean samples; a value that
// cannot be a rate is refused at activation.
TEST(Rates, EndsOfTheRangeAndBeyond) {
    struct Case {
        double fs;
        bool ok;
    };
    const Case cases[] = {{8000.0, true}, {768000.0, true}, {0.0, false}, {-48000.0, false}, {NAN, false},
                          {INFINITY, false}};
    for (const Case& c : cases) {
        xr::Rig rig(c.fs, 256);
        ASSERT_EQ(rig.activate(), c.ok) << "rate " << c.fs;
        if (!c.ok) continue;
        const xr::Stereo x = xr::torture(c.fs, 3.0);
        const xr::Watch w = rig.run(x, 256);
        EXPECT_TRUE(xr::clean(w, 1.0)) << "rate " << c.fs;
        EXPECT_EQ(w.recoveries, 0) << "rate " << c.fs;
    }
}

// Any rate a host may pass activates in bounded time (the settling before the snapshot
// is capped, every count derived from the rate stays in range): either the circuit
// compiles and runs clean, or activation is refused. A rate whose sample period is too
// short for the circuit's matrices to be inverted is the only refusal.
TEST(Rates, AbsurdRatesActivateOrAreRefusedAtOnce) {
    for (double fs : {1e7, 1e9, 4.5e10, 1e12, 1e18, DBL_MAX}) {
        xr::Rig rig(fs, 256);
        const bool ok = rig.activate();
        std::printf("rate %g: %s\n", fs, ok ? "activated" : "refused");
        if (!ok) continue;
        xr::Stereo x;
        x.l = x.r = std::vector<float>(4096, 0.0f);
        for (size_t i = 0; i < 4096; ++i) x.l[i] = x.r[i] = float(0.5 * std::sin(0.01 * double(i)));
        const xr::Watch w = rig.run(x, 256);
        EXPECT_TRUE(xr::clean(w, 1.0)) << "rate " << fs;
    }
}
