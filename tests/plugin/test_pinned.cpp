// The sound is pinned: on the stereo layout, with parameter changes only at block
// starts and no Level change while playing, the output is bit for bit what the
// recorded build produced. pinned_outputs.txt holds a 64-bit FNV-1a hash of each
// channel's output samples per case; KV_RECORD_PINNED=1 rewrites it from the build
// under test (only ever on purpose, from a build whose sound is the reference).
#include "util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string tablePath() {
    std::string f = __FILE__;
    return f.substr(0, f.find_last_of('/') + 1) + "pinned_outputs.txt";
}

// A parameter change at the start of block `block`.
struct Change {
    int block;
    clap_id id;
    double value;
};

struct Case {
    const char* name;
    double fs;
    uint32_t frames;   // per block
    int blocks;
    double amp;        // peak of the test signal, full scale = 1
    bool wide;         // 64-bit buffers
    std::vector<std::pair<clap_id, double>> before;  // set before activation
    std::vector<Change> changes;
    int resetAt;       // block before which reset() is called; -1 never
};

// Music-like test signal, the same on every machine: a two-pole filtered LCG noise
// plus a 110 Hz sine, left and right different.
struct Signal {
    uint32_t s = 12345u;
    double lp1 = 0.0, lp2 = 0.0;
    double next() {
        s = s * 1664525u + 1013904223u;
        const double w = double(s >> 8) / double(1u << 24) - 0.5;
        lp1 = 0.8 * lp1 + 0.2 * w;
        lp2 = 0.8 * lp2 + 0.2 * lp1;
        return lp2;
    }
};

uint64_t fnv(uint64_t h, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

std::pair<uint64_t, uint64_t> run(const Case& c) {
    th::Host h;
    th::Instance in(bundle().factory, &h.host);
    for (const auto& [id, v] : c.before) in.set(id, v);
    EXPECT_TRUE(in.activate(c.fs, c.frames));
    in.start();
    th::Port ip(2, c.frames, c.wide), op(2, c.frames, c.wide);
    Signal sl, sr;
    sr.s = 777u;
    uint64_t hl = 1469598103934665603ull, hr = hl;
    size_t k = 0;
    for (int b = 0; b < c.blocks; ++b) {
        if (b == c.resetAt) in.p->reset(in.p);
        th::InEvents ev;
        for (const Change& ch : c.changes)
            if (ch.block == b) ev.value(ch.id, ch.value);
        for (uint32_t i = 0; i < c.frames; ++i, ++k) {
            const double t = double(k) / c.fs;
            const double sine = 0.5 * std::sin(2.0 * M_PI * 110.0 * t);
            const double l = c.amp * (sine + 4.0 * sl.next());
            const double r = c.amp * (0.7 * sine + 4.0 * sr.next());
            if (c.wide) {
                ip.d[0][i] = l;
                ip.d[1][i] = r;
            } else {
                ip.f[0][i] = float(l);
                ip.f[1][i] = float(r);
            }
        }
        in.process(&ip, &op, c.frames, &ev.list);
        if (c.wide) {
            hl = fnv(hl, op.d[0].data(), sizeof(double) * c.frames);
            hr = fnv(hr, op.d[1].data(), sizeof(double) * c.frames);
        } else {
            hl = fnv(hl, op.f[0].data(), sizeof(float) * c.frames);
            hr = fnv(hr, op.f[1].data(), sizeof(float) * c.frames);
        }
    }
    return {hl, hr};
}

// Automation of the three gliding controls at every block start.
std::vector<Change> glides(int blocks) {
    std::vector<Change> v;
    for (int b = 0; b < blocks; ++b) {
        const double x = double(b) / double(blocks);
        v.push_back({b, 0, 3.0 * std::sin(6.0 * x)});
        v.push_back({b, 6, 80.0 * std::pow(50.0, 0.5 + 0.5 * std::sin(4.0 * x))});
        v.push_back({b, 2, std::sin(9.0 * x)});
    }
    return v;
}

// Every switch position in turn, a few blocks apart.
std::vector<Change> switches() {
    std::vector<Change> v;
    int b = 1;
    for (int bass = 0; bass <= 6; ++bass, b += 3) v.push_back({b, 1, double(bass)});
    for (int f = 0; f <= 2; ++f)
        for (int s = 0; s <= 1; ++s, b += 3) {
            v.push_back({b, 3, double(f)});
            v.push_back({b, 4, double(s)});
        }
    v.push_back({b, 5, 1.0});
    v.push_back({b + 2, 0, -1.5});
    v.push_back({b + 5, 5, 0.0});
    return v;
}

std::vector<Case> cases() {
    const std::vector<std::pair<clap_id, double>> none;
    return {
        {"default_48k", 48000, 512, 120, 0.25, false, none, {}, -1},
        {"default_44k1_64", 44100, 64, 900, 0.25, false, none, {}, -1},
        {"default_96k_2048", 96000, 2048, 40, 0.25, false, none, {}, -1},
        {"wide_buffers", 48000, 300, 150, 0.25, true, none, {}, -1},
        {"lift9_f2_slope", 48000, 512, 120, 0.25, false, {{1, 6}, {3, 2}, {4, 1}}, {}, -1},
        {"step300_f1_tilt3", 44100, 256, 200, 0.25, false, {{1, 0}, {3, 1}, {0, 3}}, {}, -1},
        {"smooth_tilt_pivot_bal", 48000, 512, 120, 0.25, false, {{5, 1}, {0, -1.25}, {6, 2000}, {2, 0.6}}, {}, -1},
        {"hot_level10_lift9", 48000, 512, 120, 1.0, false, {{7, 10}, {1, 6}, {8, -6}}, {}, -1},
        {"blowup_recovery", 48000, 512, 60, 3000.0, false, {{7, 10}, {1, 6}}, {}, -1},
        {"glides_smooth", 48000, 512, 160, 0.25, false, {{5, 1}}, glides(160), -1},
        {"glides_steps_44k1", 44100, 128, 500, 0.25, false, none, glides(500), -1},
        {"switches", 48000, 512, 80, 0.25, false, none, switches(), -1},
        {"output_ramp", 48000, 512, 60, 0.25, false, none, {{10, 8, -12.0}, {30, 8, 6.0}}, -1},
        {"reset_midway", 48000, 512, 80, 0.25, false, {{1, 5}}, {{20, 0, 2.0}}, 40},
    };
}

}  // namespace

TEST(PinnedSound, BitIdenticalToTheRecordedBuild) {
    if (std::getenv("KV_RECORD_PINNED")) {
        std::ofstream f(tablePath());
        for (const Case& c : cases()) {
            const auto [l, r] = run(c);
            char line[128];
            std::snprintf(line, sizeof(line), "%s %016llx %016llx\n", c.name, (unsigned long long)l,
                          (unsigned long long)r);
            f << line;
        }
        GTEST_SKIP() << "recorded " << tablePath();
    }
    std::ifstream f(tablePath());
    ASSERT_TRUE(f) << tablePath();
    std::map<std::string, std::pair<std::string, std::string>> want;
    std::string name, l, r;
    while (f >> name >> l >> r) want[name] = {l, r};
    for (const Case& c : cases()) {
        ASSERT_TRUE(want.count(c.name)) << c.name << " is not in the recorded table";
        const auto [hl, hr] = run(c);
        char gl[17], gr[17];
        std::snprintf(gl, sizeof(gl), "%016llx", (unsigned long long)hl);
        std::snprintf(gr, sizeof(gr), "%016llx", (unsigned long long)hr);
        EXPECT_EQ(gl, want[c.name].first) << c.name << " left, " << c.fs << " Hz, " << c.frames << " frames";
        EXPECT_EQ(gr, want[c.name].second) << c.name << " right, " << c.fs << " Hz, " << c.frames << " frames";
    }
}
