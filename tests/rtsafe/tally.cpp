// The counting replacements behind rt::arm and rt::disarm: allocation functions and
// pthread lock and wait functions that count for an armed thread, then hand over to
// the C library's own (found once with dlsym, before main).
#include "tally.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN_ALLOCATOR 1
#endif
#endif

namespace rt {
namespace {

// Plain thread-locals of the executable live in its static TLS block: reading them
// never allocates, so they are safe inside malloc itself.
thread_local bool armed = false;
thread_local Tally tally;

inline void noteMutex(const void* m) {
    ++tally.locks;
    for (int i = 0; i < tally.nMutexes; ++i)
        if (tally.mutexes[i] == m) return;
    if (tally.nMutexes < MAX_MUTEXES)
        tally.mutexes[tally.nMutexes++] = m;
    else
        tally.moreMutexes = true;
}

}  // namespace

void arm() {
    tally = Tally{};
    armed = true;
}

Tally disarm() {
    armed = false;
    return tally;
}

}  // namespace rt

// ---- Allocations ----

#ifdef KV_ASAN_ALLOCATOR

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace {
void onMalloc(const volatile void*, size_t) {
    if (rt::armed) ++rt::tally.allocs;
}
void onFree(const volatile void* p) {
    if (rt::armed && p) ++rt::tally.frees;
}
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (rt::armed) ++rt::tally.allocs;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (rt::armed) ++rt::tally.allocs;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (rt::armed) ++rt::tally.allocs;
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
    if (rt::armed) ++rt::tally.allocs;
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
    if (rt::armed) ++rt::tally.allocs;
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    if (rt::armed) ++rt::tally.allocs;
    void* p = __libc_memalign(align, n);
    if (!p && n) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n) {
    if (rt::armed) ++rt::tally.allocs;
    return __libc_valloc(n);
}
void free(void* p) {
    if (rt::armed && p) ++rt::tally.frees;
    __libc_free(p);
}
}  // extern "C"

#endif

// ---- Locks and waits ----

namespace {

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using SemFn = int (*)(sem_t*);
using OnceFn = int (*)(pthread_once_t*, void (*)());

// Looked up on first use: libraries may lock before this file's initialisers run.
MutexFn realLock() {
    static MutexFn f = real<MutexFn>("pthread_mutex_lock");
    return f;
}
MutexFn realTryLock() {
    static MutexFn f = real<MutexFn>("pthread_mutex_trylock");
    return f;
}

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    if (rt::armed) rt::noteMutex(m);
    return realLock()(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (rt::armed) rt::noteMutex(m);
    return realTryLock()(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static RwFn f = real<RwFn>("pthread_rwlock_rdlock");
    if (rt::armed) ++rt::tally.waits;
    return f(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static RwFn f = real<RwFn>("pthread_rwlock_wrlock");
    if (rt::armed) ++rt::tally.waits;
    return f(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    static SpinFn f = real<SpinFn>("pthread_spin_lock");
    if (rt::armed) ++rt::tally.waits;
    return f(l);
}
int sem_wait(sem_t* s) {
    static SemFn f = real<SemFn>("sem_wait");
    if (rt::armed) ++rt::tally.waits;
    return f(s);
}
int pthread_once(pthread_once_t* o, void (*init)()) {
    static OnceFn f = real<OnceFn>("pthread_once");
    if (rt::armed) ++rt::tally.waits;
    return f(o, init);
}

}  // extern "C"
