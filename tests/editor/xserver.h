// The private X server of the editor tests and a few X helpers: every test program
// starts its own Xvfb (a free display number chosen by the server itself), so the
// tests need no running desktop and never touch one.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace xt {

// The display name of the private server, e.g. ":5"; empty before it runs.
const std::string& displayName();

// A plain top-level window on the root at (0, 0), mapped and waited for, standing in
// for the host's editor frame.
Window hostWindow(Display* d, int w, int h);

// Waits until the server has processed everything sent so far on d.
void settle(Display* d);

// The colour of one pixel of a window (0xRRGGBB), read back from the server.
uint32_t pixel(Display* d, Window w, int x, int y);

// Counts X errors that reach the host's own handler (the one installed by a test in
// place of Xlib's default, which would end the process).
struct HostErrors {
    int count = 0;
    HostErrors();
    ~HostErrors();
    HostErrors(const HostErrors&) = delete;
    HostErrors& operator=(const HostErrors&) = delete;
};

}  // namespace xt
