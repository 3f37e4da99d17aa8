// Cost of compiling the tone-section netlist at 48 kHz: a full compilation (one
// inversion of the nodal matrix) and an incremental one (a smooth tilt move that
// changes two resistors, applied as rank-one updates of the cached inverse).
#include "circuit/compiler.h"
#include "model/build.h"
#include "model/parts.h"
#include "model/setting.h"

#include <benchmark/benchmark.h>

#include <climits>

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

BENCHMARK(BM_CompileFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileIncremental)->Unit(benchmark::kMicrosecond);

}  // namespace
