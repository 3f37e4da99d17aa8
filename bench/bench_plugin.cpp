// Cost of the whole plug-in as a host sees it: the built bundle loaded with dlopen,
// stereo at 48 kHz in 512-frame blocks, driven only through the CLAP ABI, at each
// quality, alone and as one of many instances. Reported as "core_%": the share of one
// core the plug-in needs in real time; and the memory and activation time of one.
#ifdef KV_CLAP_PATH

#include "tests/plugin/host.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

namespace {

constexpr double FS = 48000.0;
constexpr uint32_t BLOCK = 512;
constexpr int LOOP = 64;  // blocks of prepared input, cycled

th::Library& bundle() {
    static th::Library lib(KV_CLAP_PATH);
    return lib;
}

// Music-like input that never lets the plug-in go idle: pink-ish noise at -20 dBFS.
std::vector<std::vector<float>> input() {
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<std::vector<float>> x(2, std::vector<float>(BLOCK * LOOP));
    for (auto& c : x) {
        float lp = 0.0f;
        for (float& v : c) v = lp = 0.9f * lp + 0.3f * d(rng);
    }
    return x;
}

// "core_%" = 100 * seconds per block / (512 / 48000 s), from the processor time this
// thread spent in the timed loop.
void report(benchmark::State& st, double cpuSeconds) {
    const double perBlock = cpuSeconds / double(st.iterations());
    st.counters["core_%"] = 100.0 * perBlock / (double(BLOCK) / FS);
    st.SetItemsProcessed(int64_t(st.iterations()) * BLOCK);
}

double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

template <class Events>
void run(benchmark::State& st, bool smooth, Events events, double quality = 0.0) {
    th::Library& lib = bundle();
    if (!lib.factory) {
        st.SkipWithError("bundle not loaded");
        return;
    }
    th::Host h;
    th::Instance in(lib.factory, &h.host);
    if (smooth) in.set(5, 1.0);  // continuous tilt
    in.set(9, quality);          // Oversampling: 0 Off, 1 2x, 2 4x
    in.activate(FS, BLOCK);
    in.start();
    const auto x = input();
    th::Port ip(2, BLOCK), op(2, BLOCK);
    th::InEvents ev;
    long b = 0;
    const double t0 = threadSeconds();
    for (auto _ : st) {
        const size_t at = size_t(b % LOOP) * BLOCK;
        for (int c = 0; c < 2; ++c) std::copy(x[c].begin() + long(at), x[c].begin() + long(at + BLOCK), ip.f[c].begin());
        ev.clear();
        events(ev, b);
        in.process(&ip, &op, BLOCK, &ev.list);
        benchmark::DoNotOptimize(op.f[0].data());
        ++b;
    }
    report(st, threadSeconds() - t0);
}

void BM_PluginStatic(benchmark::State& st) {
    run(st, false, [](th::InEvents&, long) {});
}

// The same at 2x and 4x: the circuit at 96 and 192 kHz between the half-band stages.
// Targets: 2x at most 2.0 % of a core, 4x at most 4.0 %.
void BM_PluginStatic2x(benchmark::State& st) {
    run(st, false, [](th::InEvents&, long) {}, 1.0);
}

void BM_PluginStatic4x(benchmark::State& st) {
    run(st, false, [](th::InEvents&, long) {}, 2.0);
}

// Automation of the three continuous controls on every block: tilt sweeps its whole
// range, the pivot 200 Hz..3.2 kHz and the balance +-0.8, each on its own period of
// a few seconds, so the circuit is rebuilt and recompiled every 64 samples throughout.
void BM_PluginAutomation(benchmark::State& st) {
    run(st, true, [](th::InEvents& ev, long b) {
        const double t = double(b) * BLOCK / FS;
        ev.value(0, 3.0 * std::sin(2.0 * M_PI * t / 2.0));
        ev.value(6, 800.0 * std::pow(4.0, std::sin(2.0 * M_PI * t / 3.0)));
        ev.value(2, 0.8 * std::sin(2.0 * M_PI * t / 5.0));
    });
}

// A switch changing on every block: the bass switch steps through its seven positions
// and the filter through its three, so the circuit is rebuilt for a new topology
// every 512 samples.
void BM_PluginSwitchEveryBlock(benchmark::State& st) {
    run(st, false, [](th::InEvents& ev, long b) {
        ev.value(1, double(b % 7));
        ev.value(3, double((b / 7) % 3));
    });
}

// Many instances, as on every track of a session: 16 stereo instances, each given its
// block in turn, so that they share the processor's caches as they do in a session
// (each one's data is no longer where its last block left it). Reported per
// instance, as "core_%" above.
void BM_PluginSixteenInstances(benchmark::State& st) {
    th::Library& lib = bundle();
    if (!lib.factory) {
        st.SkipWithError("bundle not loaded");
        return;
    }
    constexpr int N = 16;
    th::Host h;
    std::vector<std::unique_ptr<th::Instance>> ins;
    for (int i = 0; i < N; ++i) {
        ins.push_back(std::make_unique<th::Instance>(lib.factory, &h.host));
        ins.back()->activate(FS, BLOCK);
        ins.back()->start();
    }
    const auto x = input();
    th::Port ip(2, BLOCK), op(2, BLOCK);
    long b = 0;
    const double t0 = threadSeconds();
    for (auto _ : st) {
        const size_t at = size_t(b % LOOP) * BLOCK;
        for (int c = 0; c < 2; ++c) std::copy(x[c].begin() + long(at), x[c].begin() + long(at + BLOCK), ip.f[c].begin());
        for (auto& in : ins) {
            in->process(&ip, &op, BLOCK);
            benchmark::DoNotOptimize(op.f[0].data());
        }
        ++b;
    }
    report(st, (threadSeconds() - t0) / N);
}

// Heap an instance holds once activated (stereo, 48 kHz): its circuit compiled at the
// host's rate and at 2 and 4 times it, each with its settled snapshot, and the
// half-band stages; read from the allocator before and after, over 16 instances. With
// it, the main thread's time to create and activate one instance ("activate_ms").
void BM_PluginMemory(benchmark::State& st) {
    th::Library& lib = bundle();
    if (!lib.factory) {
        st.SkipWithError("bundle not loaded");
        return;
    }
    constexpr int N = 16;
    double perInstance = 0.0, activation = 0.0;
    for (auto _ : st) {
        th::Host h;
        std::vector<std::unique_ptr<th::Instance>> ins;
        ins.reserve(N);
        const struct mallinfo2 before = mallinfo2();
        const double t0 = threadSeconds();
        for (int i = 0; i < N; ++i) {
            ins.push_back(std::make_unique<th::Instance>(lib.factory, &h.host));
            ins.back()->activate(FS, BLOCK);
        }
        activation += (threadSeconds() - t0) / N;
        const struct mallinfo2 after = mallinfo2();
        const double used = double(after.uordblks + after.hblkhd) - double(before.uordblks + before.hblkhd);
        perInstance = used / N;
    }
    st.counters["heap_KiB_per_instance"] = perInstance / 1024.0;
    st.counters["activate_ms"] = 1e3 * activation / double(st.iterations());
}

}  // namespace

BENCHMARK(BM_PluginStatic)->MinTime(2.0);
BENCHMARK(BM_PluginStatic2x)->MinTime(2.0);
BENCHMARK(BM_PluginStatic4x)->MinTime(2.0);
BENCHMARK(BM_PluginAutomation)->MinTime(2.0);
BENCHMARK(BM_PluginSwitchEveryBlock)->MinTime(2.0);
BENCHMARK(BM_PluginSixteenInstances)->MinTime(2.0);
BENCHMARK(BM_PluginMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

#endif
