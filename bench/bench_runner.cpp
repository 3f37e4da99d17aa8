// Cost of one runner step on the tone-section circuit at 48 kHz (26 nodes, 15
// capacitors, two op-amp limiters in their own Newton groups), set up as the model
// core does it, fed a 1 kHz sine at input 0: 0.05 V (limiters idle), 3 V (loud but
// still linear: at the flat setting the IC12 stage has a gain of about 1 at 1 kHz,
// rin = rfb) and 12 V (IC12 held at its 7.5 V rail, the limiter conducting). The
// counters show the IC12 and IC19 peaks, so a run shows whether it really clipped.
// Then two runners stepped together, as the channels of a stereo instance. Beside
// them, what the limiter's law costs a clipping step: the step with a kneeless
// stand-in for the law, and the law's own latency in a chain of calls.
#include "circuit/compiler.h"
#include "circuit/runner.h"
#include "model/build.h"
#include "model/parts.h"
#include "model/setting.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr double FS = 48000.0;
constexpr int PERIOD = 48;  // samples of 1 kHz at 48 kHz

struct Tone {
    korvane::Built built;
    dk::Runner run;
    bool ok = false;

    // path: 0 the plain one, 1.. the fused one with vectors up to dk::Isa path - 1.
    explicit Tone(int64_t path) {
        korvane::buildInto(built, korvane::Parts{}, korvane::Setting{}, 1.0);
        dk::Compiler comp;
        const dk::Sys sys = comp.compile(built.net, FS);
        run.devs = built.dev;
        run.devGroup = built.group;
        run.devFn = korvane::devFn;
        run.plain = path == 0;
        run.widest = int32_t(path > 0 ? path - 1 : 0);
        ok = run.set(sys);
        run.stepLimit = 8.0;
        for (dk::Dev& d : run.devs) d.param = &built.rail;
    }
};

// Path: 0 the plain one (each product on its own), 1 the fused one in its baseline
// form, 2 the fused one with AVX2 vectors where the processor has them.
void stepBench(benchmark::State& st, double amp, dk::DevFn law = korvane::devFn) {
    Tone t(st.range(0));
    t.run.devFn = law;
    if (!t.ok) {
        st.SkipWithError("the tone section did not compile");
        return;
    }
    double in[PERIOD];
    for (int k = 0; k < PERIOD; ++k) in[k] = amp * std::sin(2.0 * M_PI * k / PERIOD);
    double out[3];
    for (int k = 0; k < 48000; ++k) t.run.step(&in[k % PERIOD], out);  // one second to settle

    int k = 0;
    double peak = 0.0, peak19 = 0.0;
    long paths[4] = {0, 0, 0, 0};
    for (auto _ : st) {
        t.run.step(&in[k], out);
        if (++k == PERIOD) k = 0;
        peak = std::fmax(peak, std::fabs(out[korvane::OUT_IC12]));
        peak19 = std::fmax(peak19, std::fabs(out[korvane::OUT_IC19]));
        ++paths[t.run.path];
    }
    const double n = double(st.iterations());
    st.counters["ic12_peak_V"] = peak;
    st.counters["ic19_peak_V"] = peak19;
    st.counters["joint_%"] = 100.0 * double(paths[1]) / n;
    st.counters["rescue_%"] = 100.0 * double(paths[2] + paths[3]) / n;
    st.counters["nx"] = t.run.sys.nx;
    st.counters["fused"] = t.run.fused ? 1 : 0;
    st.SetItemsProcessed(st.iterations());
}

// The limiter's law without its knee: the same rails and 10 kS beyond them, no exp
// or log1p. Stepping the clipping case with it instead shows what the law's chain of
// dependent operations (a division, exp, log1p, then the Newton step that waits on
// them) costs a step; the bits differ, so it is a measurement, never a path.
void kneelessLaw(const dk::Dev& d, const double* v, double* i, double* J) {
    const double rail = *d.param, x = v[0];
    const double above = x - rail > 0.0 ? x - rail : 0.0, below = -x - rail > 0.0 ? -x - rail : 0.0;
    i[0] = 1e4 * (above - below);
    J[0] = above > 0.0 || below > 0.0 ? 1e4 : 0.0;
}

// The device law alone, each call's voltage depending on the last one's current (as
// in a Newton iteration): its latency at the knee of the 7.5 V rail.
void BM_LimiterLawChain(benchmark::State& st) {
    double rail = 7.5;
    dk::Dev d;
    d.param = &rail;
    double v = 7.51, i = 0.0, J = 0.0;
    for (auto _ : st) {
        korvane::devFn(d, &v, &i, &J);
        v = 7.49 + 0.02 * (i * 1e3 - std::floor(i * 1e3));  // back into the knee, dependent on i
    }
    benchmark::DoNotOptimize(J);
    st.SetItemsProcessed(st.iterations());
}

// Two runners stepped together, as the two channels of a stereo instance are: the right
// channel gets the same tone 7 samples later (52 degrees), so that its limiter is not
// always at work when the left one is. Reported per channel and sample.
void pairBench(benchmark::State& st, double amp) {
    Tone left(st.range(0)), right(st.range(0));
    if (!left.ok || !right.ok) {
        st.SkipWithError("the tone section did not compile");
        return;
    }
    double in[PERIOD];
    for (int k = 0; k < PERIOD; ++k) in[k] = amp * std::sin(2.0 * M_PI * k / PERIOD);
    double outL[3], outR[3];
    for (int k = 0; k < 48000; ++k) dk::stepPair(left.run, right.run, &in[k % PERIOD], &in[(k + 7) % PERIOD], outL, outR);
    int k = 0;
    for (auto _ : st) {
        dk::stepPair(left.run, right.run, &in[k], &in[(k + 7) % PERIOD], outL, outR);
        benchmark::DoNotOptimize(outL);
        benchmark::DoNotOptimize(outR);
        if (++k == PERIOD) k = 0;
    }
    st.SetItemsProcessed(2 * st.iterations());
    st.counters["ns_per_channel"] = benchmark::Counter(double(2 * st.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunnerStepIdle(benchmark::State& st) { stepBench(st, 0.05); }
void BM_RunnerStepPairIdle(benchmark::State& st) { pairBench(st, 0.05); }
void BM_RunnerStepPairClipping(benchmark::State& st) { pairBench(st, 12.0); }
void BM_RunnerStepLoud(benchmark::State& st) { stepBench(st, 3.0); }
void BM_RunnerStepClipping(benchmark::State& st) { stepBench(st, 12.0); }
void BM_RunnerStepClippingKneeless(benchmark::State& st) { stepBench(st, 12.0, kneelessLaw); }

BENCHMARK(BM_RunnerStepIdle)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_RunnerStepLoud)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_RunnerStepClipping)->ArgName("path")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_RunnerStepClippingKneeless)->ArgName("path")->Arg(2);
BENCHMARK(BM_RunnerStepPairIdle)->ArgName("path")->Arg(0)->Arg(2);
BENCHMARK(BM_RunnerStepPairClipping)->ArgName("path")->Arg(0)->Arg(2);
BENCHMARK(BM_LimiterLawChain);

}  // namespace
