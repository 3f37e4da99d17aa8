// A prepared core rebuilds without touching the heap: global operator new and delete
// are replaced (for this whole test program) by versions that count while armed, and
// a prepared core goes through every switch change, glides of tilt, pivot and
// balance, copies from its snapshot as a blown-up channel's recovery makes them, and
// samples in between.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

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

using namespace korvane;

namespace {

// Switch combination k of 42: bass -3..+3, filter 0..2, slope.
Setting switches(int k, Setting s) {
    s.bass = k / 6 - 3;
    s.filter = (k / 2) % 3;
    s.slope = k % 2 != 0;
    return s;
}

void run(Core& c, int n, double amp) {
    for (int k = 0; k < n; ++k) {
        const double u = amp * std::sin(k * 0.05);
        double y[3];
        c.runner.step(&u, y);
    }
}

}  // namespace

TEST(RebuildAlloc, PreparedCoreAppliesCopiesAndStepsWithoutTheHeap) {
    for (double fs : {44100.0, 48000.0, 192000.0}) {
        Core core;
        core.fs = fs;
        Setting s;
        s.stepped = false;
        core.apply(s);  // prepares
        run(core, 2000, 0.5);
        const Core snap = core;  // the settled snapshot of a channel

        long applies = 0;
        allocations = 0;
        releases = 0;
        armed = true;
        // Every switch combination from every other (a bass lift adds a resistor).
        for (int from = 0; from < 42; ++from)
            for (int to = 0; to < 42; ++to) {
                core.apply(switches(from, s));
                core.apply(switches(to, s));
                applies += 2;
                run(core, 2, 1.0);
            }
        // Glides of all three continuous controls, in every switch combination.
        for (int k = 0; k < 420; ++k) {
            s.tilt = 3.0 * std::sin(k * 0.05);
            s.pivot = k % 50 == 0 ? -1.0 : 800.0 * std::pow(4.0, std::sin(k * 0.03));
            s.balance = 0.5 + 0.45 * std::sin(k * 0.02);
            core.apply(switches(k / 10, s));
            ++applies;
            run(core, 64, 8.0);  // into the rails at times
        }
        // Recovery from a blow-up: back to the snapshot, then the present setting.
        for (int k = 0; k < 42; ++k) {
            const Setting cur = switches(k, s);
            core = snap;
            core.apply(cur);
            ++applies;
            run(core, 16, 1.0);
        }
        armed = false;
        EXPECT_EQ(allocations.load(), 0) << "at " << fs << " Hz, " << applies << " applies";
        EXPECT_EQ(releases.load(), 0) << "at " << fs << " Hz, " << applies << " applies";
        EXPECT_TRUE(core.runner.sys.ok);
    }
}

TEST(RebuildAlloc, CounterSeesAllocationsAndReleases) {
    allocations = 0;
    releases = 0;
    armed = true;
    void* p = ::operator new(64);
    sink = p;
    ::operator delete(p);
    armed = false;
    void* q = ::operator new(64);  // not armed: not counted
    sink = q;
    ::operator delete(q);
    EXPECT_EQ(allocations.load(), 1);
    EXPECT_EQ(releases.load(), 1);
}
