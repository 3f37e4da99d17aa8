// Cost of compiling the tone-section netlist at 48 kHz: a full compilation (one
// inversion of the nodal matrix) and an incremental one (a smooth tilt move that
// changes two resistors, applied as rank-one updates of the cached inverse), each by
// the reference path (compile(): fresh storage, invert()) and into reused storage
// (compileInto(): the sparse elimination, recorded and followed again); then what a
// channel's core pays per setting: one Core::apply during a glide of tilt, pivot and
// balance (the control update) and the runner's part of it (the hand-over), during a
// tilt glide, per switch change, and for a blown-up channel's recovery (a copy from
// the snapshot and an apply).
#include "circuit/compiler.h"
#include "model/build.h"
#include "model/core.h"
#include "model/parts.h"
#include "model/setting.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <vector>

using namespace korvane;

namespace {

constexpr double FS = 48000.0;

dk::Net toneNet(double tilt) {
    Setting s;
    s.stepped = false;
    s.tilt = tilt;
    Built b;
    buildInto(b, Parts{}, s, 1.0);
    return b.net;
}

void BM_CompileFull(benchmark::State& st) {
    const dk::Net n = toneNet(0.3);
    dk::Compiler c;
    for (auto _ : st) {
        c.valid = false;  // force the inversion every time
        dk::Sys s = c.compile(n, FS);
        benchmark::DoNotOptimize(s.ok);
    }
    st.counters["nodes"] = double(n.nn);
}

// Tilt 0.3 and 0.31 in smooth mode differ in the two resistors around the chain's tap.
void BM_CompileIncremental(benchmark::State& st) {
    const dk::Net a = toneNet(0.3), b = toneNet(0.31);
    int changed = 0;
    if (dk::Compiler::sameTopo(a, b))
        for (size_t k = 0; k < a.res.size(); ++k) changed += a.res[k].v != b.res[k].v;
    if (changed != 2) {
        st.SkipWithError("the two tilt settings should differ in exactly two resistors");
        return;
    }
    dk::Compiler c;
    c.maxUpd = INT_MAX;  // measure the update path alone, without the periodic refresh
    c.compile(a, FS);
    bool odd = false;
    for (auto _ : st) {
        dk::Sys s = c.compile(odd ? a : b, FS);
        odd = !odd;
        benchmark::DoNotOptimize(s.ok);
    }
    if (c.upd == 0) st.SkipWithError("the update path was not taken");
    st.counters["changed"] = changed;
}

// The same two into one reused system. Full: the capacitors alternate between two
// scales, so every compilation inverts (and follows the recorded elimination).
void BM_CompileIntoFull(benchmark::State& st) {
    Setting s;
    s.stepped = false;
    s.tilt = 0.3;
    Built a, b;
    buildInto(a, Parts{}, s, 1.0);
    buildInto(b, Parts{}, s, 1.01);
    dk::Compiler c;
    dk::Sys sys;
    c.compileInto(a.net, FS, sys);
    bool odd = false;
    int64_t inversions = 0;
    for (auto _ : st) {
        c.compileInto(odd ? a.net : b.net, FS, sys);
        odd = !odd;
        inversions += c.upd == 0;
        benchmark::DoNotOptimize(sys.ok);
    }
    if (inversions != int64_t(st.iterations())) st.SkipWithError("not every compilation inverted");
    st.counters["replayed_%"] = 100.0 * double(c.work.replays) / double(st.iterations() + 1);
}

void BM_CompileIntoIncremental(benchmark::State& st) {
    const dk::Net a = toneNet(0.3), b = toneNet(0.31);
    dk::Compiler c;
    c.maxUpd = INT_MAX;
    dk::Sys sys;
    c.compileInto(a, FS, sys);
    bool odd = false;
    for (auto _ : st) {
        c.compileInto(odd ? a : b, FS, sys);
        odd = !odd;
        benchmark::DoNotOptimize(sys.ok);
    }
    if (c.upd == 0) st.SkipWithError("the update path was not taken");
}

BENCHMARK(BM_CompileFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileIncremental)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileIntoFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileIntoIncremental)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- control updates and switch changes of a running core -------------------------

namespace {

// The settings a channel's control update applies while tilt, pivot and balance all
// glide (15 ms one-pole glides evaluated once per 64 samples, as the unit does them),
// there and back between two far-apart targets: every one differs from the last in
// all three.
std::vector<Setting> threeControlGlide() {
    const double a = 1.0 - std::exp(-64.0 / (0.015 * FS));
    std::vector<Setting> v;
    Setting s;
    s.stepped = false;
    s.tilt = -2.5;
    s.pivot = 200.0;
    s.balance = 0.2;
    for (int leg = 0; leg < 2; ++leg) {
        const double tT = leg == 0 ? 2.5 : -2.5, tP = leg == 0 ? 3000.0 : 200.0, tB = leg == 0 ? 0.9 : 0.2;
        for (int k = 0; k < 60; ++k) {
            s.tilt += (tT - s.tilt) * a;
            s.pivot = std::exp(std::log(s.pivot) + (std::log(tP) - std::log(s.pivot)) * a);
            s.balance += (tB - s.balance) * a;
            v.push_back(s);
        }
    }
    return v;
}

// A tilt-only glide: resistor changes only, the rank-one update path.
std::vector<Setting> tiltGlide() {
    std::vector<Setting> v = threeControlGlide();
    for (Setting& s : v) {
        s.pivot = 0.0;
        s.balance = -1.0;
    }
    return v;
}

// Every switch combination (bass -3..+3, filter 0..2, slope) in turn, tilt at 0.4.
std::vector<Setting> switchChanges() {
    std::vector<Setting> v;
    for (int bass = -3; bass <= 3; ++bass)
        for (int filter = 0; filter <= 2; ++filter)
            for (int slope = 0; slope <= 1; ++slope) {
                Setting s;
                s.stepped = false;
                s.tilt = 0.4;
                s.bass = bass;
                s.filter = filter;
                s.slope = slope != 0;
                v.push_back(s);
            }
    return v;
}

// One iteration is one Core::apply of the next setting of the cycle.
void applyBench(benchmark::State& st, const std::vector<Setting>& seq) {
    Core c;
    c.fs = FS;
    c.apply(seq.back());
    size_t k = 0;
    for (auto _ : st) {
        c.apply(seq[k]);
        if (++k == seq.size()) k = 0;
        benchmark::DoNotOptimize(c.runner.sys.nx);
    }
    st.counters["settings"] = double(seq.size());
}

void BM_ApplyThreeControlGlide(benchmark::State& st) { applyBench(st, threeControlGlide()); }
void BM_ApplyTiltGlide(benchmark::State& st) { applyBench(st, tiltGlide()); }
void BM_ApplySwitchChange(benchmark::State& st) { applyBench(st, switchChanges()); }

// A blown-up channel's recovery: back to the settled snapshot, then the present setting.
void BM_CoreRecovery(benchmark::State& st) {
    const std::vector<Setting> seq = switchChanges();
    Core c;
    c.fs = FS;
    c.apply(seq.front());
    const Core snap = c;
    size_t k = 0;
    for (auto _ : st) {
        c = snap;
        c.apply(seq[k]);
        if (++k == seq.size()) k = 0;
        benchmark::DoNotOptimize(c.runner.sys.nx);
    }
}

// The hand-over alone: the runner takes a compiled system (validation, the fused
// products packed, scratch sized), alternating between two settings of the glide.
void BM_ApplyHandOver(benchmark::State& st) {
    const std::vector<Setting> seq = threeControlGlide();
    Core c;
    c.fs = FS;
    c.apply(seq[0]);
    c.apply(seq[1]);  // the spare now holds the first setting's system
    for (auto _ : st) {
        c.runner.take(c.spare);
        benchmark::DoNotOptimize(c.runner.sys.nx);
    }
}

BENCHMARK(BM_ApplyThreeControlGlide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyHandOver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyTiltGlide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySwitchChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreRecovery)->Unit(benchmark::kMicrosecond);

}  // namespace
