// The fast step against the plain one: the tone-section core run through the plain
// path (each product on its own, every limiter law called, every Newton sweep run),
// the fused path with its shortcuts in its baseline form and, where the processor has
// AVX2, in its AVX2 form, must give the same bits in every output and every state,
// sample after sample (and through steps() in runs of samples; and two channels
// stepped together): quiet and clipping, gliding controls, switch changes, a blown-up
// input, at the common rates.
#include "circuit/cpu.h"
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace korvane;

namespace {

// The ways a runner may take a step: plain, fused baseline, fused AVX2.
struct Way {
    const char* name;
    bool plain;
    int32_t widest;
};
const Way WAYS[] = {{"plain", true, dk::ISA_BASE}, {"fused baseline", false, dk::ISA_BASE}, {"fused AVX2", false, dk::ISA_AVX2}};

// What happens to the controls during a run.
enum class Moves { None, Glides, Switches };

struct Case {
    const char* name;
    double fs;
    Setting start;
    double amp;  // input peak (V at the circuit input)
    Moves moves;
    bool blowUp;  // one sample of 1e30 in the middle
};

Setting lift9() {
    Setting s;
    s.bass = 3;
    return s;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Whether the case moves a control before sample k, and moves it.
bool movesAt(const Case& c, int k) {
    return (k % 64 == 0 && c.moves == Moves::Glides) || (k % 700 == 350 && c.moves == Moves::Switches);
}
void move(const Case& c, int k, Setting& s, Core& core) {
    if (k % 64 == 0 && c.moves == Moves::Glides) {
        s.tilt = 3.0 * std::sin(k * 1e-3);
        s.pivot = 700.0 * std::exp(0.8 * std::sin(k * 7e-4));
        s.balance = 0.5 + 0.4 * std::sin(k * 1.3e-3);
        s.stepped = false;
        core.apply(s);
    }
    if (k % 700 == 350 && c.moves == Moves::Switches) {
        s.bass = (s.bass + 4) % 7 - 3;
        s.filter = (s.filter + 1) % 3;
        s.slope = !s.slope;
        core.apply(s);
    }
}

// How a channel's run differs from its case: the input's scale and noise, and the
// balance (negative: the case's own). Two channels of one case share its rate, its
// setting and its moves, as the two channels of a stereo instance do.
struct Channel {
    double scale;
    unsigned seed;
    double balance;
};
const Channel LEFT = {1.0, 7, -1.0}, RIGHT = {0.6, 8, 0.3};

// Runs one way through a case in runs of up to `group` samples (cut where a control
// moves), for one channel or for two stepped together (stepPair, stepsPair): each
// channel's outputs of every sample and port voltages after every run, then its final
// states. batched: each run through one steps() call, else sample by sample.
std::vector<std::vector<double>> runChannels(const Case& c, const Way& w, const std::vector<Channel>& chs, int group,
                                             bool batched) {
    const size_t m = chs.size();
    std::vector<Core> cores(m);
    std::vector<Setting> set(m, c.start);
    std::vector<std::mt19937> rng;
    // One distribution per channel too: it keeps the second value of each pair it draws.
    std::vector<std::normal_distribution<double>> noise(m, std::normal_distribution<double>(0.0, 0.05));
    std::vector<std::vector<double>> trace(m);
    for (size_t ch = 0; ch < m; ++ch) {
        if (chs[ch].balance >= 0.0) set[ch].balance = chs[ch].balance;
        cores[ch].fs = c.fs;
        cores[ch].runner.plain = w.plain;
        cores[ch].runner.widest = w.widest;
        cores[ch].apply(set[ch]);
        rng.emplace_back(chs[ch].seed);
    }
    const int n = 6000;
    for (int k = 0; k < n;) {
        for (size_t ch = 0; ch < m; ++ch) move(c, k, set[ch], cores[ch]);
        int len = 1;
        while (len < group && k + len < n && !movesAt(c, k + len)) ++len;
        double u[2][8], y[2][8 * 3];
        for (size_t ch = 0; ch < m; ++ch)
            for (int j = 0; j < len; ++j) {
                const int at = k + j;
                u[ch][j] = chs[ch].scale * (c.amp * std::sin(2.0 * M_PI * 997.0 * at / c.fs) + noise[ch](rng[ch]));
                if (c.blowUp && at == n / 2) u[ch][j] = 1e30;
            }
        if (m == 2 && batched) {
            dk::stepsPair(cores[0].runner, cores[1].runner, u[0], u[1], y[0], y[1], len);
        } else if (m == 2) {
            for (int j = 0; j < len; ++j)
                dk::stepPair(cores[0].runner, cores[1].runner, &u[0][j], &u[1][j], y[0] + 3 * j, y[1] + 3 * j);
        } else if (batched) {
            cores[0].runner.steps(u[0], y[0], len);
        } else {
            for (int j = 0; j < len; ++j) cores[0].runner.step(&u[0][j], y[0] + 3 * j);
        }
        for (size_t ch = 0; ch < m; ++ch) {
            trace[ch].insert(trace[ch].end(), y[ch], y[ch] + 3 * len);
            // The port voltages too: while the limiters are quiet they reach no output,
            // but they seed the next sample's Newton solve.
            const dk::Runner& r = cores[ch].runner;
            trace[ch].insert(trace[ch].end(), r.vp.begin(), r.vp.end());
        }
        k += len;
    }
    for (size_t ch = 0; ch < m; ++ch) {
        const dk::Runner& r = cores[ch].runner;
        for (const std::vector<double>* v : {&r.x, &r.vp, &r.ip, &r.vprev, &r.vx})
            trace[ch].insert(trace[ch].end(), v->begin(), v->end());
    }
    return trace;
}

std::vector<double> run(const Case& c, const Way& w, int group = 1, bool batched = false,
                        const Channel& ch = LEFT) {
    return runChannels(c, w, {ch}, group, batched)[0];
}

const Case CASES[] = {
    {"flat, quiet, 44.1 kHz", 44100.0, Setting{}, 0.05, Moves::None, false},
    {"flat, loud, 48 kHz", 48000.0, Setting{}, 3.0, Moves::None, false},
    {"lift +9 clipping, 48 kHz", 48000.0, lift9(), 12.0, Moves::None, false},
    {"lift +9 clipping, 96 kHz", 96000.0, lift9(), 12.0, Moves::None, false},
    {"glides, clipping, 44.1 kHz", 44100.0, lift9(), 9.0, Moves::Glides, false},
    {"glides, quiet, 96 kHz", 96000.0, Setting{}, 0.3, Moves::Glides, false},
    {"switches, 48 kHz", 48000.0, Setting{}, 6.0, Moves::Switches, false},
    {"switches, 96 kHz", 96000.0, lift9(), 1.0, Moves::Switches, false},
    {"blown-up input, 48 kHz", 48000.0, Setting{}, 1.0, Moves::None, true},
};

}  // namespace

TEST(FusedStep, EqualsThePlainStepBitForBit) {
    for (const Case& c : CASES) {
        const std::vector<double> reference = run(c, WAYS[0]);
        for (const Way& w : WAYS) {
            if (w.widest > dk::BEST_ISA) continue;  // this processor cannot run that form
            EXPECT_TRUE(sameBits(run(c, w), reference)) << c.name << ": " << w.name;
        }
        // Runs of up to five samples in one steps() call, as the oversampled paths step.
        const std::vector<double> byRuns = run(c, WAYS[0], 5);
        for (const Way& w : WAYS) {
            if (w.widest > dk::BEST_ISA) continue;
            EXPECT_TRUE(sameBits(run(c, w, 5, true), byRuns)) << c.name << ": " << w.name << ", in runs";
        }
    }
}

// Two channels stepped together (the left one at the case's input, the right one at
// 0.6 of it with its own noise and the balance off centre, so that one limiter is at
// work while the other is quiet, or both, or neither) give each channel the bits it
// gets alone, sample by sample and in runs.
TEST(FusedStep, TwoChannelsTogetherEqualEachAlone) {
    for (const Case& c : CASES) {
        const std::vector<double> left = run(c, WAYS[0]), right = run(c, WAYS[0], 1, false, RIGHT);
        const std::vector<double> leftRuns = run(c, WAYS[0], 5), rightRuns = run(c, WAYS[0], 5, false, RIGHT);
        for (const Way& w : WAYS) {
            if (w.plain || w.widest > dk::BEST_ISA) continue;
            const auto both = runChannels(c, w, {LEFT, RIGHT}, 1, false);
            EXPECT_TRUE(sameBits(both[0], left)) << c.name << ": " << w.name << ", left";
            EXPECT_TRUE(sameBits(both[1], right)) << c.name << ": " << w.name << ", right";
            const auto inRuns = runChannels(c, w, {LEFT, RIGHT}, 5, true);
            EXPECT_TRUE(sameBits(inRuns[0], leftRuns)) << c.name << ": " << w.name << ", left in runs";
            EXPECT_TRUE(sameBits(inRuns[1], rightRuns)) << c.name << ": " << w.name << ", right in runs";
        }
    }
}

TEST(FusedStep, TakenWhereTheProductsAreDense) {
    Core fused, plain;
    plain.runner.plain = true;
    fused.apply(Setting{});
    plain.apply(Setting{});
    EXPECT_TRUE(fused.runner.fused);
    EXPECT_FALSE(plain.runner.fused);
    EXPECT_TRUE(fused.runner.lean);  // each limiter a one-port group: the quiet step is tried
    EXPECT_FALSE(plain.runner.lean);
    // Its products' shape has a head of its own in the AVX2 form, which the AVX2 way of
    // the test above runs.
    if (dk::BEST_ISA >= dk::ISA_AVX2) {
        EXPECT_NE(fused.runner.headFixed, nullptr);
    }
}
