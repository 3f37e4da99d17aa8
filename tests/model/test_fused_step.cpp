// The fast step against the plain one: the tone-section core run through the plain
// path (each product on its own, every limiter law called, every Newton sweep run),
// the fused path with its shortcuts in its baseline form and, where the processor has
// AVX2, in its AVX2 form, must give the same bits in every output and every state,
// sample after sample (and through steps() in runs of samples): quiet and clipping,
// gliding controls, switch changes, a blown-up input, at the common rates.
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

// Runs one way through a case in runs of up to `group` samples (cut where a control
// moves): the outputs of every sample and the port voltages after every run, then the
// final states. batched: each run through one steps() call, else sample by sample.
std::vector<double> run(const Case& c, const Way& w, int group = 1, bool batched = false) {
    Core core;
    core.fs = c.fs;
    core.runner.plain = w.plain;
    core.runner.widest = w.widest;
    core.apply(c.start);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> trace;
    const int n = 6000;
    Setting s = c.start;
    for (int k = 0; k < n;) {
        move(c, k, s, core);
        int len = 1;
        while (len < group && k + len < n && !movesAt(c, k + len)) ++len;
        double u[8], y[8 * 3];
        for (int j = 0; j < len; ++j) {
            const int at = k + j;
            u[j] = c.amp * std::sin(2.0 * M_PI * 997.0 * at / c.fs) + noise(rng);
            if (c.blowUp && at == n / 2) u[j] = 1e30;
        }
        if (batched) {
            core.runner.steps(u, y, len);
        } else {
            for (int j = 0; j < len; ++j) core.runner.step(&u[j], y + 3 * j);
        }
        trace.insert(trace.end(), y, y + 3 * len);
        // The port voltages too: while the limiters are quiet they reach no output, but
        // they seed the next sample's Newton solve.
        trace.insert(trace.end(), core.runner.vp.begin(), core.runner.vp.end());
        k += len;
    }
    const dk::Runner& r = core.runner;
    for (const std::vector<double>* v : {&r.x, &r.vp, &r.ip, &r.vprev, &r.vx}) trace.insert(trace.end(), v->begin(), v->end());
    return trace;
}

}  // namespace

TEST(FusedStep, EqualsThePlainStepBitForBit) {
    const Case cases[] = {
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
    for (const Case& c : cases) {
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
