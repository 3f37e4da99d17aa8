// Keeps X protocol errors caused on the plug-in's own display connections away from
// the host. Xlib has one error handler per process; while an fkx::Guard is held our
// handler is installed, swallows errors of the displays in the registry and hands
// every other error to the handler it replaced.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>
#include <set>

namespace fkx {

// Every display an instance has opened and not yet closed, shared by all instances.
struct Reg {
    std::mutex mx;  // held only around set operations, never across an X call
    std::set<Display*> displays;
};

// The process-wide registry, built on first use and gone when the library unloads.
Reg& reg();
// Enters a display (a duplicate is ignored) / removes every entry equal to it.
void regAdd(Display* d);
void regRemove(Display* d);
bool regHas(Display* d);

// Guards held on the calling thread.
int32_t& depth();

// The installed handler while a guard is held.
int onError(Display* d, XErrorEvent* e);

// Scope of one plug-in entry that talks to X. Guards nest; the outermost one installs
// onError and, when it ends, synchronises every registered display (so that errors of
// requests made under it arrive now) before it puts the previous handler back.
struct Guard {
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

}  // namespace fkx
