// kv-perf: the printed performance report of the circuit's step, the fast path
// against the plain one measured in the same run. Per channel and sample: one runner
// step, limiters idle and clipping, alone and with the two channels of a stereo
// instance stepped together. Per second of stereo at 48 kHz in 512-frame
// blocks (the plug-in's two channel units, music-like noise at -20 dBFS): static and
// with tilt, pivot and balance moved every block, at quality Off and 4x. Each figure
// is the median of five timed runs of this thread's processor time; the machine is
// shared, so the report states what it measured and never fails on a figure.
#include "circuit/compiler.h"
#include "circuit/cpu.h"
#include "circuit/runner.h"
#include "model/korvane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <time.h>
#include <vector>

using namespace korvane;

namespace {

constexpr double FS = 48000.0;
constexpr int BLOCK = 512;
constexpr int RUNS = 5;

double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The medians of RUNS timed runs of two workloads, run in turns so that both see the
// same moments of a shared machine.
struct Pair {
    double plain, fast;
};
template <typename Plain, typename Fast>
Pair medians(Plain plain, Fast fast) {
    double a[RUNS], b[RUNS];
    for (int k = 0; k < RUNS; ++k) {
        double t0 = threadSeconds();
        plain();
        a[k] = threadSeconds() - t0;
        t0 = threadSeconds();
        fast();
        b[k] = threadSeconds() - t0;
    }
    std::sort(a, a + RUNS);
    std::sort(b, b + RUNS);
    return {a[RUNS / 2], b[RUNS / 2]};
}

// A channel's core as the unit prepares it, stepping by the plain or the fast path.
struct Channel {
    Core core;
    explicit Channel(bool plain) {
        core.fs = FS;
        core.runner.plain = plain;
        core.apply(Setting{});
    }
};

// Nanoseconds per step of one runner, fed a 1 kHz sine of peak amp volts.
Pair stepNs(double amp) {
    Channel plain(true), fast(false);
    double in[48];
    for (int k = 0; k < 48; ++k) in[k] = amp * std::sin(2.0 * M_PI * k / 48.0);
    const int n = 400000;
    double sink = 0.0;
    auto steps = [&](Channel& c, int count) {
        double y[3];
        for (int k = 0, j = 0; k < count; ++k) {
            c.core.runner.step(&in[j], y);
            sink += y[0];
            if (++j == 48) j = 0;
        }
    };
    steps(plain, 48000);  // settle
    steps(fast, 48000);
    const Pair t = medians([&] { steps(plain, n); }, [&] { steps(fast, n); });
    if (sink == 1.2345) std::printf(" ");  // keeps the outputs alive
    return {1e9 * t.plain / n, 1e9 * t.fast / n};
}

// The same per channel for the two channels of a stereo instance stepped together
// (dk::stepPair; the plain runners take their steps one after the other), the right
// channel fed the tone 7 samples later.
Pair stepPairNs(double amp) {
    Channel plain[2] = {Channel(true), Channel(true)}, fast[2] = {Channel(false), Channel(false)};
    double in[48];
    for (int k = 0; k < 48; ++k) in[k] = amp * std::sin(2.0 * M_PI * k / 48.0);
    const int n = 200000;
    double sink = 0.0;
    auto steps = [&](Channel (&c)[2], int count) {
        double l[3], r[3];
        for (int k = 0, j = 0; k < count; ++k) {
            dk::stepPair(c[0].core.runner, c[1].core.runner, &in[j], &in[(j + 7) % 48], l, r);
            sink += l[0] + r[0];
            if (++j == 48) j = 0;
        }
    };
    steps(plain, 48000);  // settle
    steps(fast, 48000);
    const Pair t = medians([&] { steps(plain, n); }, [&] { steps(fast, n); });
    if (sink == 1.2345) std::printf(" ");  // keeps the outputs alive
    return {1e9 * t.plain / (2.0 * n), 1e9 * t.fast / (2.0 * n)};
}

// The two channel units of a stereo instance, fed noise, moved every block or not,
// processed together as the plug-in does.
struct Stereo {
    Unit u[2];
    std::vector<float> src[2];
    std::vector<float> buf[2];
    bool automated;
    long b = 0;
    static constexpr int BLOCKS = 64;

    Stereo(bool plain, int32_t quality, bool moved) : buf{std::vector<float>(BLOCK), std::vector<float>(BLOCK)},
                                                      automated(moved) {
        for (Unit& v : u) {
            v.plainSteps = plain;
            Setting s;
            s.stepped = false;
            v.activate(FS, PARTS0, s, inputGain(0.0), quality);
        }
        std::mt19937 rng(1);
        std::normal_distribution<float> d(0.0f, 0.1f);
        for (std::vector<float>& c : src) {
            c.resize(size_t(BLOCKS) * BLOCK);
            float lp = 0.0f;
            for (float& v : c) v = lp = 0.9f * lp + 0.3f * d(rng);
        }
        for (int k = 0; k < 200; ++k) block();  // let glides and meters start
    }
    void block() {
        if (automated) {
            const double t = double(b) * 0.05;
            for (Unit& v : u) {
                v.target.tilt = 2.5 * std::sin(t);
                v.target.pivot = 900.0 * std::exp(0.7 * std::sin(0.7 * t));
                v.target.balance = 0.5 + 0.3 * std::sin(1.3 * t);
            }
        }
        const size_t at = size_t(b % BLOCKS) * BLOCK;
        for (int c = 0; c < 2; ++c) std::copy(src[c].begin() + long(at), src[c].begin() + long(at + BLOCK), buf[c].begin());
        processPair(u[0], u[1], buf[0].data(), buf[1].data(), BLOCK);
        ++b;
    }
};

// Share of one core (%) the two channel units need for stereo at 48 kHz.
Pair stereoCore(int32_t quality, bool automated) {
    Stereo plain(true, quality, automated), fast(false, quality, automated);
    const int n = 750;  // 8 s of audio per run
    const Pair t = medians(
        [&] {
            for (int k = 0; k < n; ++k) plain.block();
        },
        [&] {
            for (int k = 0; k < n; ++k) fast.block();
        });
    const double seconds = n * BLOCK / FS;
    return {100.0 * t.plain / seconds, 100.0 * t.fast / seconds};
}

// One line: the plain and fast figures, their ratio and the target (none when < 0).
void row(const char* what, Pair p, const char* unit, double target) {
    std::printf("%-50s %9.2f %9.2f %7.2f", what, p.plain, p.fast, p.plain / p.fast);
    if (target >= 0.0)
        std::printf("   <= %.2f %-2s %s\n", target, unit, p.fast <= target ? "met" : "not met");
    else
        std::printf("\n");
}

}  // namespace

int main() {
    std::printf("kv-perf: the fast step against the plain one, medians of %d runs of each taken in turns,\n", RUNS);
    std::printf("this thread's processor time; vectors: %s\n\n",
                dk::BEST_ISA >= dk::ISA_AVX2 ? "AVX2" : "baseline (no AVX2)");
    std::printf("%-50s %9s %9s %7s   %s\n", "", "plain", "fast", "ratio", "target (fast)");
    row("runner step, limiters idle (ns/channel)", stepNs(0.05), "ns", 50.0);
    row("runner step, clipping (ns/channel)", stepNs(12.0), "ns", 100.0);
    row("stereo runner steps, limiters idle (ns/channel)", stepPairNs(0.05), "ns", 50.0);
    row("stereo runner steps, clipping (ns/channel)", stepPairNs(12.0), "ns", 100.0);
    row("stereo 48 kHz, static, Off (% of a core)", stereoCore(0, false), "%", 0.5);
    row("stereo 48 kHz, automated, Off (% of a core)", stereoCore(0, true), "%", 1.0);
    row("stereo 48 kHz, static, 4x (% of a core)", stereoCore(2, false), "%", 2.0);
    row("stereo 48 kHz, automated, 4x (% of a core)", stereoCore(2, true), "%", -1.0);
    return 0;
}
