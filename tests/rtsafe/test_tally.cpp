// The counters themselves: an armed thread's allocations, releases and locks are all
// seen, with the mutex each lock was on, and nothing of another thread is.
#include "tally.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {
void* volatile sink = nullptr;  // keeps allocations from being optimised away
}

TEST(Tally, SeesEveryAllocationReleaseAndLockOfTheArmedThread) {
    std::mutex a, b;
    rt::arm();
    auto* v = new std::vector<int>(100);  // the vector and its elements: two
    sink = v;
    sink = std::malloc(24);
    std::free(sink);
    sink = std::calloc(3, 8);
    std::free(sink);
    delete v;
    {
        std::lock_guard<std::mutex> la(a);
        std::lock_guard<std::mutex> lb(b);
    }
    {
        std::unique_lock<std::mutex> la(a, std::try_to_lock);
    }
    const rt::Tally t = rt::disarm();
    EXPECT_EQ(t.allocs, 4);
    EXPECT_EQ(t.frees, 4);
    EXPECT_EQ(t.locks, 3);
    ASSERT_EQ(t.nMutexes, 2);
    EXPECT_EQ(t.mutexes[0], static_cast<const void*>(a.native_handle()));
    EXPECT_EQ(t.mutexes[1], static_cast<const void*>(b.native_handle()));
    EXPECT_EQ(t.waits, 0);
}

// A growing realloc is at least one allocation (the sanitizer's allocator also counts
// the release of the old block).
TEST(Tally, SeesAGrowingRealloc) {
    sink = std::malloc(8);
    rt::arm();
    sink = std::realloc(sink, 1 << 20);
    const rt::Tally t = rt::disarm();
    std::free(sink);
    EXPECT_GE(t.allocs, 1);
}

TEST(Tally, AnotherThreadIsNotCounted) {
    std::atomic<int> stage{0};
    std::mutex m;
    std::thread other([&] {
        while (stage.load() != 1) std::this_thread::yield();
        auto p = std::make_unique<std::vector<double>>(1000);
        sink = p.get();
        std::lock_guard<std::mutex> l(m);
        stage.store(2);
    });
    rt::arm();
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    const rt::Tally t = rt::disarm();
    other.join();
    EXPECT_EQ(t.allocs, 0);
    EXPECT_EQ(t.frees, 0);
    EXPECT_EQ(t.locks, 0);
}

TEST(Tally, OnceOnlyInitialisationCountsAsAWait) {
    std::once_flag once;
    rt::arm();
    std::call_once(once, [] {});
    const rt::Tally t = rt::disarm();
    EXPECT_EQ(t.waits, 1);
}
