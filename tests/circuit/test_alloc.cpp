// The per-sample path allocates nothing: global operator new is replaced (for this
// whole test program) by a counting version that only counts while armed, and a
// circuit with two limiter groups is stepped through quiet, linear and clipping
// passages with settings that send samples through the sweeps, the joint attempts
// and the rescue. Recompiling into prepared storage and swapping the system into the
// runner allocates nothing either, on the update path and on the full inversion.
#include "circuit/compiler.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
void* volatile sink = nullptr;  // keeps the counter test's allocations from being optimised away

}  // namespace

// Kept out of line: inlined into a caller, a free() of memory from operator new
// reads to the compiler as a mismatched pair.
__attribute__((noinline)) void* operator new(std::size_t n) {
    if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void* operator new[](std::size_t n) { return ::operator new(n); }
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p && armed.load(std::memory_order_relaxed)) releases.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept { ::operator delete(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

// Silence, a linear passage and a clipping one (0.05 V and 3 V at 1 kHz, 48 kHz), with
// the default solver settings and then with capped ones (one sweep, one joint attempt,
// one iteration each) that leave the clipped samples to the rescue. Counts the paths.
void passages(dk::Runner& run, int* paths) {
    const double fs = 48000.0;
    for (int capped = 0; capped < 2; ++capped) {
        run.sweeps = capped ? 1 : 6;
        run.jointTries = capped ? 1 : 4;
        run.maxIter = capped ? 1 : 12;
        for (double amp : {0.0, 0.05, 3.0}) {
            for (int k = 0; k < 960; ++k) {
                const double u = amp * std::sin(2.0 * M_PI * 1000.0 * k / fs);
                double y[2];
                run.step(&u, y);
                ++paths[run.path];
            }
        }
    }
    for (int g = 0; g < 3; ++g) run.solveGroup(g);
}

TEST(Alloc, SteadyStateStepsAllocateNothing) {
    double rail = 7.5;
    dk::Compiler comp;
    const dk::Sys sys = comp.compile(limiter::twoStages(), 48000.0);
    ASSERT_TRUE(sys.ok);
    dk::Runner run;
    run.devs = {{0, 1, &rail}, {1, 1, &rail}};
    run.devGroup = {0, 1};
    run.devFn = limiter::clampLaw;
    ASSERT_TRUE(run.set(sys));
    run.stepLimit = 8.0;

    int warm[4] = {0, 0, 0, 0}, paths[4] = {0, 0, 0, 0};
    passages(run, warm);

    allocations = 0;
    armed = true;
    passages(run, paths);
    armed = false;

    EXPECT_EQ(allocations.load(), 0);
    // The measured window went through every way a sample can be settled.
    EXPECT_GT(paths[0], 0) << "sweeps";
    EXPECT_GT(paths[1], 0) << "joint attempts";
    EXPECT_GT(paths[2] + paths[3], 0) << "rescue";
}

// The two-stage circuit with a pair of coupled windings on its second stage, its
// resistors scaled by r and its capacitors by c; extra adds a resistor (a change of
// topology, as a switch that brings in a part).
dk::Net variant(double r, double c, bool extra) {
    dk::Net n = limiter::twoStages();
    for (dk::Net::R2& e : n.res)
        if (e.v > 1000.0) e.v *= r;
    for (dk::Net::R2& e : n.caps) e.v *= c;
    dk::Net::Lg g;
    g.ports = {{n.n("O2"), n.n("T")}, {n.n("T"), 0}};
    g.lmat = dk::Mat(2, 2);
    g.lmat.data = {0.01, 0.004, 0.004, 0.02};
    n.inds.push_back(g);
    n.r("T", "0", 4700.0);
    if (extra) n.r("N2", "0", 1.0e6);
    return n;
}

TEST(Alloc, RecompilingIntoPreparedStorageAllocatesNothing) {
    const double fs = 48000.0;
    double rail = 7.5;
    dk::Compiler comp;
    dk::Sys spare;
    dk::Runner run;
    run.devs = {{0, 1, &rail}, {1, 1, &rail}};
    run.devGroup = {0, 1};
    run.devFn = limiter::clampLaw;
    // Preparation: everything sized for the larger netlist, then a first system each
    // way round (the coupled windings' matrices get their storage when they first come).
    const dk::Net big = variant(1.0, 1.0, true);
    const dk::Sys shape = dk::Compiler{}.compile(big, fs);
    ASSERT_TRUE(shape.ok);
    comp.reserve(big);
    spare.reserve(shape);
    run.reserve(shape);
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(comp.compileInto(variant(1.0, 1.0, false), fs, spare));
        ASSERT_TRUE(run.take(spare));
    }
    // The netlists of the measured window, built beforehand (building one allocates).
    struct Step {
        dk::Net net;
        int32_t upd;  // the compiler's update count afterwards: 0 after a full inversion
    };
    std::vector<Step> steps;
    for (int k = 1; k <= 24; ++k) {
        const bool full = k % 6 == 0;  // a capacitor change, else resistors only
        const bool extra = k >= 12 && k < 18;
        steps.push_back({variant(1.0 + 0.01 * k, full ? 1.0 + 0.01 * k : 1.0 + 0.01 * (k / 6 * 6), extra), 0});
    }
    int full = 0, incremental = 0;
    allocations = 0;
    releases = 0;
    armed = true;
    for (Step& s : steps) {
        const bool ok = comp.compileInto(s.net, fs, spare) && run.take(spare);
        s.upd = ok ? comp.upd : -1;
        for (int k = 0; k < 48; ++k) {
            const double u = 3.0 * std::sin(2.0 * M_PI * k / 48.0);
            double y[2];
            run.step(&u, y);
        }
    }
    armed = false;
    for (const Step& s : steps) {
        ASSERT_GE(s.upd, 0) << "every system compiled and was taken";
        ++(s.upd == 0 ? full : incremental);
    }
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(releases.load(), 0);
    EXPECT_GE(full, 4) << "full inversions (capacitor and topology changes)";
    EXPECT_GE(incremental, 10) << "rank-one updates";
}

TEST(Alloc, CounterSeesAllocations) {
    // The counter itself works: one armed allocation is counted, unarmed ones are not.
    allocations = 0;
    armed = true;
    void* p = ::operator new(64);
    sink = p;
    armed = false;
    ::operator delete(p);
    void* q = ::operator new(64);
    sink = q;
    ::operator delete(q);
    EXPECT_EQ(allocations.load(), 1);
    // and releases alike
    releases = 0;
    void* r = ::operator new(64);
    sink = r;
    armed = true;
    ::operator delete(r);
    armed = false;
    EXPECT_EQ(releases.load(), 1);
}

}  // namespace
