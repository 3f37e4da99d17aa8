// The X error guard and the display registry.
#include "editor/fkx.h"

namespace fkx {

namespace {
// The handler the outermost guard of this thread replaced; null when it replaced
// onError itself (nothing of the host's to hand errors on to).
thread_local XErrorHandler savedHandler = nullptr;
}  // namespace

Reg& reg() {
    static Reg r;
    return r;
}

void regAdd(Display* d) {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mx);
    r.displays.insert(d);
}

void regRemove(Display* d) {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mx);
    r.displays.erase(d);
}

bool regHas(Display* d) {
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mx);
    return r.displays.count(d) != 0;
}

int32_t& depth() {
    thread_local int32_t n = 0;
    return n;
}

int onError(Display* d, XErrorEvent* e) {
    if (regHas(d)) return 0;  // ours: a vanished host window, a stale picture; swallowed
    // Not ours: the host's own connection failed while one of our entries ran.
    const XErrorHandler prev = savedHandler;
    if (prev && prev != onError) return prev(d, e);
    return 0;
}

bool pending(Display* d) { return XNextRequest(d) - 1 != XLastKnownRequestProcessed(d); }

Guard::Guard(Display* const& display) : d(display) {
    if (depth()++ != 0) return;
    const XErrorHandler prev = XSetErrorHandler(onError);
    savedHandler = prev == onError ? nullptr : prev;
}

Guard::~Guard() {
    // Synchronising delivers every error still in flight while onError is installed;
    // a delivered error re-enters onError, which takes the registry's lock itself.
    if (d && pending(d)) XSync(d, False);
    if (--depth() != 0) return;
    const XErrorHandler replaced = XSetErrorHandler(savedHandler);
    // Someone installed a handler of their own while we held the guard: it stays.
    if (replaced != onError) XSetErrorHandler(replaced);
    savedHandler = nullptr;
}

}  // namespace fkx
