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

// Requests sent on d whose processing the server has not yet confirmed: only these
// can still bring an error.
bool pending(Display* d);

// Scope of one plug-in entry that talks to X on its instance's display. Guards nest;
// the outermost one installs onError and puts the previous handler back when it ends.
// Every guard, when it ends, synchronises its own display if requests made on it are
// still unconfirmed, so that their errors arrive while onError is installed. An entry
// that sent nothing costs no round trip, and the displays of other instances are never
// touched: the cost of all editors' ticks grows with their number, not its square.
struct Guard {
    // The entry's display slot, read again at the end: an entry may open the display
    // (it is null at the start) or close it (null at the end: nothing to synchronise).
    explicit Guard(Display* const& display);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    Display* const& d;
};

}  // namespace fkx
