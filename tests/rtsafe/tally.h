// What one thread does that a real-time thread must not: heap allocations and
// releases, and every lock or wait it takes, with the mutexes it locked. Counting is
// per thread and only while that thread is armed, so the test framework, the main
// thread and the set-up around a measured stretch are never counted.
//
// How: the C allocation functions and the pthread lock and wait functions are defined
// in this test program, which puts them in front of the C library for everything the
// program runs (the plug-in's objects are linked in); each counts and hands over to
// the C library. Under AddressSanitizer, whose allocator must stay in charge, the
// allocations are counted by the sanitizer's allocation hooks instead.
#pragma once

#include <cstddef>

namespace rt {

inline constexpr int MAX_MUTEXES = 8;

struct Tally {
    long allocs = 0;  // malloc, calloc, realloc, aligned allocations, operator new
    long frees = 0;   // free of a non-null pointer, operator delete
    long locks = 0;   // mutex lock and try-lock calls
    long waits = 0;   // read-write locks, spin locks, semaphore waits, once-only calls
    const void* mutexes[MAX_MUTEXES] = {};  // the distinct mutexes locked, first seen first
    int nMutexes = 0;
    bool moreMutexes = false;  // more than MAX_MUTEXES distinct ones
};

// Starts counting on the calling thread, from zero.
void arm();
// Stops counting on the calling thread and returns what it counted since arm().
Tally disarm();

}  // namespace rt
