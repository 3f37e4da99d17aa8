// Cost of one channel of the tone section per sample at 48 kHz: static (at each
// quality), while controls glide (incremental and full recompiles), and driven into
// hard clipping.
#include "model/korvane.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace korvane;

namespace {

constexpr double FS = 48000.0;
constexpr int BLOCK = 512;

std::vector<float> sineBlock(double f, double amp, long& phase) {
    std::vector<float> b(BLOCK);
    for (int j = 0; j < BLOCK; ++j, ++phase) b[j] = float(amp * std::sin(2 * M_PI * f * double(phase) / FS));
    return b;
}

// range(0) is the quality: 0 Off, 1 2x, 2 4x.
void BM_UnitStaticFlat(benchmark::State& st) {
    Unit u;
    u.activate(FS, PARTS0, Setting{}, inputGain(0.0), int32_t(st.range(0)));
    long ph = 0;
    const std::vector<float> src = sineBlock(1000.0, 0.25, ph);
    std::vector<float> buf(BLOCK);
    for (auto _ : st) {
        buf = src;
        u.process(buf.data(), BLOCK);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetItemsProcessed(st.iterations() * BLOCK);
}

// One iteration is a whole glide: the target jumps and the unit processes until it
// has settled (about 120 control periods), so the figure is the average over a glide.
template <typename Move>
void glideBench(benchmark::State& st, Setting start, Move move) {
    Unit u;
    u.activate(FS, PARTS0, start, inputGain(0.0));
    long ph = 0;
    const std::vector<float> src = sineBlock(93.75, 0.25, ph);
    std::vector<float> buf(BLOCK);
    const int blocks = 16;  // 8192 samples, longer than any glide
    bool flip = false;
    for (auto _ : st) {
        move(u.target, flip);
        flip = !flip;
        for (int k = 0; k < blocks; ++k) {
            buf = src;
            u.process(buf.data(), BLOCK);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetItemsProcessed(st.iterations() * blocks * BLOCK);
}

void BM_UnitTiltGlideSmooth(benchmark::State& st) {
    Setting s;
    s.stepped = false;
    glideBench(st, s, [](Setting& t, bool flip) { t.tilt = flip ? -2.5 : 2.5; });
}

void BM_UnitPivotGlide(benchmark::State& st) {
    glideBench(st, Setting{}, [](Setting& t, bool flip) { t.pivot = flip ? 200.0 : 3000.0; });
}

void BM_UnitBassLiftClipping(benchmark::State& st) {
    Setting s;
    s.bass = 3;
    Unit u;
    u.activate(FS, PARTS0, s, inputGain(10.0));
    long ph = 0;
    const std::vector<float> src = sineBlock(93.75, 1.0, ph);  // one whole cycle per block, so blocks join smoothly
    std::vector<float> buf(BLOCK);
    for (auto _ : st) {
        buf = src;
        u.process(buf.data(), BLOCK);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetItemsProcessed(st.iterations() * BLOCK);
    st.counters["peak12_V"] = u.peak12;
}

}  // namespace

BENCHMARK(BM_UnitStaticFlat)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_UnitTiltGlideSmooth);
BENCHMARK(BM_UnitPivotGlide);
BENCHMARK(BM_UnitBassLiftClipping);
