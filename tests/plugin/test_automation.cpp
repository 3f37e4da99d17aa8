// Parameter changes inside a block: they take effect at their own frame, several in
// one block each at theirs; and a change of the input level keeps the output
// continuous, the circuit's state carried along with the gain.
#include "util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Point {
    uint32_t frame;  // from the start of the run
    clap_id id;
    double value;
};

// Runs x (both channels) through a fresh instance in blocks cut at the given frames
// (and every `block` frames), with the points sent as events at their frames inside
// those blocks. Returns both outputs.
std::vector<std::vector<float>> run(const std::vector<float>& xl, const std::vector<float>& xr,
                                    const std::vector<Point>& points, uint32_t block,
                                    const std::vector<uint32_t>& cuts = {},
                                    std::initializer_list<std::pair<clap_id, double>> before = {}) {
    th::Host h;
    th::Instance in(bundle().factory, &h.host);
    for (auto& pv : before) in.set(pv.first, pv.second);
    EXPECT_TRUE(in.activate(48000.0, block));
    in.start();
    const uint32_t n = uint32_t(xl.size());
    std::vector<uint32_t> ends;
    for (uint32_t f = block; f < n; f += block) ends.push_back(f);
    ends.insert(ends.end(), cuts.begin(), cuts.end());
    ends.push_back(n);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::vector<std::vector<float>> y(2, std::vector<float>(n));
    th::Port ip(2, block), op(2, block);
    uint32_t start = 0;
    for (uint32_t end : ends) {
        const uint32_t len = end - start;
        if (len == 0) continue;
        std::copy(xl.begin() + start, xl.begin() + end, ip.f[0].begin());
        std::copy(xr.begin() + start, xr.begin() + end, ip.f[1].begin());
        th::InEvents ev;
        for (const Point& p : points)
            if (p.frame >= start && p.frame < end) ev.value(p.id, p.value, CLAP_CORE_EVENT_SPACE_ID, p.frame - start);
        in.process(&ip, &op, len, &ev.list);
        for (int c = 0; c < 2; ++c) std::copy(op.f[c].begin(), op.f[c].begin() + len, y[c].begin() + start);
        start = end;
    }
    return y;
}

}  // namespace

// Events inside a 2048-frame block give exactly what the same events give at the
// starts of blocks cut at their frames: switches, gliding controls, the output gain
// and the input level, several in one block.
TEST(Automation, EventsTakeEffectAtTheirFrame) {
    const uint32_t n = 48000;
    const std::vector<float> xl = sine(220.0, 48000.0, 0.2, n), xr = sine(1500.0, 48000.0, 0.15, n);
    struct Case {
        const char* what;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"a switch", {{3000, 1, 6.0}}},
        {"bass and filter in one block", {{2100, 1, 0.0}, {2101, 3, 2.0}, {3900, 4, 1.0}}},
        {"tilt automation points", {{4096 + 10, 0, 2.0}, {4096 + 700, 0, -1.0}, {4096 + 1400, 0, 3.0}}},
        {"pivot and balance", {{10000, 6, 200.0}, {10001, 2, 0.7}, {11000, 6, 3000.0}}},
        {"output and level", {{5000, 8, -12.0}, {5500, 7, 0.0}, {6000, 7, -20.0}}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> cuts;
        for (const Point& p : c.points) cuts.push_back(p.frame);
        const auto inside = run(xl, xr, c.points, 2048);
        const auto atStarts = run(xl, xr, c.points, 2048, cuts);
        for (int ch = 0; ch < 2; ++ch)
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(inside[ch][i], atStarts[ch][i]) << c.what << ", channel " << ch << ", frame " << i;
        // And not what the block's start would have given.
        std::vector<Point> early = c.points;
        for (Point& p : early) p.frame -= p.frame % 2048;
        const auto blockStart = run(xl, xr, early, 2048);
        EXPECT_NE(inside[0], blockStart[0]) << c.what;
    }
}

// A Level step during a 60 Hz sine: the output stays what it would have been without
// the step (the circuit below its rails is linear, and its output is scaled back by
// the level), within -80 dB of its peak; flat and with the bass lifted by 9 dB, up
// and down, at a block's start and inside one.
TEST(Automation, LevelStepLeavesTheOutputContinuous) {
    const uint32_t n = 72000;
    // -26 dBFS: at +10 dB level and +9 dB lift (about +12 dB at 60 Hz) the first
    // op-amp swings about 3.5 V, well inside its 7.5 V rails.
    const std::vector<float> x = sine(60.0, 48000.0, 0.05, n);
    struct Case {
        double bass;  // parameter value: 3 flat, 6 lift +9 dB
        double from, to;
        uint32_t frame;
    };
    const Case cases[] = {{3, -10, 0, 24000}, {6, -10, 0, 24000}, {6, 0, -10, 24317}, {3, -30, 10, 30001},
                          {6, 10, -30, 30001}, {6, -10, 0, 24576}};
    for (const Case& c : cases) {
        const auto stepped = run(x, x, {{c.frame, 7, c.to}}, 512, {}, {{1, c.bass}, {7, c.from}});
        const auto steady = run(x, x, {}, 512, {}, {{1, c.bass}, {7, c.from}});
        double peak = 0.0, err = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            peak = std::max(peak, double(std::fabs(steady[0][i])));
            err = std::max(err, double(std::fabs(stepped[0][i] - steady[0][i])));
        }
        ASSERT_GT(peak, 0.01);
        EXPECT_LT(dB(err / peak), -80.0) << "bass " << c.bass << ", level " << c.from << " -> " << c.to << " dB at frame "
                                         << c.frame << ": largest difference " << dB(err / peak) << " dB re peak";
    }
}
