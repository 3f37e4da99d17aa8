// The per-sample path allocates nothing: global operator new is replaced (for this
// whole test program) by a counting version that only counts while armed, and a
// circuit with two limiter groups is stepped through quiet, linear and clipping
// passages with settings that send samples through the sweeps, the joint attempts
// and the rescue.
#include "circuit/compiler.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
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
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
}

}  // namespace
