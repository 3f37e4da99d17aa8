// kv-perf: the printed performance report of the circuit's step, the fast path
// against the plain one measured in the same run. Per channel and sample: one runner
// step, limiters idle and clipping. Per second of stereo at 48 kHz in 512-frame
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

template <typename Work>
double median(Work work) {
    double t[RUNS];
    for (double& v : t) {
        const double t0 = threadSeconds();
        work();
        v = threadSeconds() - t0;
    }
    std::sort(t, t + RUNS);
    return t[RUNS / 2];
}

// Nanoseconds per step of one runner set up as a channel's core is, fed a 1 kHz sine
// of peak amp volts.
double stepNs(bool plain, double amp) {
    Core c;
    c.fs = FS;
    c.runner.plain = plain;
    c.apply(Setting{});
    std::vector<double> in(48);
    for (int k = 0; k < 48; ++k) in[size_t(k)] = amp * std::sin(2.0 * M_PI * k / 48.0);
    double y[3];
    for (int k = 0; k < 48000; ++k) c.runner.step(&in[size_t(k % 48)], y);  // settle
    const int n = 400000;
    volatile double sink = 0.0;
    const double s = median([&] {
        for (int k = 0; k < n; ++k) {
            c.runner.step(&in[size_t(k % 48)], y);
            sink = sink + y[0];
        }
    });
    return 1e9 * s / n;
}

// Share of one core (%) the two channel units need for stereo at 48 kHz.
double stereoCore(bool plain, int32_t quality, bool automated) {
    Unit u[2];
    for (Unit& v : u) {
        v.plainSteps = plain;
        Setting s;
        s.stepped = false;
        v.activate(FS, PARTS0, s, inputGain(0.0), quality);
    }
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.1f);
    const int blocks = 64;
    std::vector<float> src[2];
    for (std::vector<float>& c : src) {
        c.resize(size_t(blocks) * BLOCK);
        float lp = 0.0f;
        for (float& v : c) v = lp = 0.9f * lp + 0.3f * d(rng);
    }
    std::vector<float> buf(BLOCK);
    long b = 0;
    auto block = [&] {
        if (automated) {
            const double t = double(b) * 0.05;
            for (Unit& v : u) {
                v.target.tilt = 2.5 * std::sin(t);
                v.target.pivot = 900.0 * std::exp(0.7 * std::sin(0.7 * t));
                v.target.balance = 0.5 + 0.3 * std::sin(1.3 * t);
            }
        }
        const size_t at = size_t(b % blocks) * BLOCK;
        for (int c = 0; c < 2; ++c) {
            std::copy(src[c].begin() + long(at), src[c].begin() + long(at + BLOCK), buf.begin());
            u[c].process(buf.data(), BLOCK);
        }
        ++b;
    };
    for (int k = 0; k < 200; ++k) block();  // let glides and meters start
    const int n = 1500;                      // 16 s of audio per run
    const double s = median([&] {
        for (int k = 0; k < n; ++k) block();
    });
    return 100.0 * s / (n * BLOCK / FS);
}

// One line: the plain and fast figures, their ratio and the target (none when < 0).
void row(const char* what, double plain, double fast, const char* unit, double target) {
    std::printf("%-44s %9.2f %9.2f %7.2f", what, plain, fast, plain / fast);
    if (target >= 0.0)
        std::printf("   <= %.2f %-2s %s\n", target, unit, fast <= target ? "met" : "not met");
    else
        std::printf("\n");
}

}  // namespace

int main() {
    std::printf("kv-perf: the fast step against the plain one, medians of %d runs, this thread's processor time\n",
                RUNS);
    std::printf("vectors: %s\n\n", dk::BEST_ISA >= dk::ISA_AVX2 ? "AVX2" : "baseline (no AVX2)");
    std::printf("%-44s %9s %9s %7s   %s\n", "", "plain", "fast", "ratio", "target (fast)");
    row("runner step, limiters idle (ns/channel)", stepNs(true, 0.05), stepNs(false, 0.05), "ns", 50.0);
    row("runner step, clipping (ns/channel)", stepNs(true, 12.0), stepNs(false, 12.0), "ns", 100.0);
    row("stereo 48 kHz, static, Off (% of a core)", stereoCore(true, 0, false), stereoCore(false, 0, false), "%", 0.5);
    row("stereo 48 kHz, automated, Off (% of a core)", stereoCore(true, 0, true), stereoCore(false, 0, true), "%",
        1.0);
    row("stereo 48 kHz, static, 4x (% of a core)", stereoCore(true, 2, false), stereoCore(false, 2, false), "%", 2.0);
    row("stereo 48 kHz, automated, 4x (% of a core)", stereoCore(true, 2, true), stereoCore(false, 2, true), "%",
        -1.0);
    return 0;
}
