// The panel's X11 child window: creation in the host's window with the host's depth
// and visual, the XEmbed mapped flag, size changes, show and hide.
#include "editor/xwindow.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kvgui {

namespace {

// Embedders that follow the XEmbed protocol read whether the client wants to be
// mapped from this property; some show nothing without it.
void setXembedInfo(Display* d, Window w, bool mapped) {
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    const long v[2] = {0, mapped ? 1 : 0};  // protocol version 0, flag "mapped"
    XChangeProperty(d, w, info, info, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(v), 2);
}

int px(double v) { return int(std::max(1L, std::lround(v))); }  // X refuses empty windows

}  // namespace

bool openWindow(Gui& g, Display* d, Window parent, int w, int h) {
    if (g.window) dropWindow(g);
    if (!d) return false;
    g.width = w;
    g.height = h;
    g.display = d;
    g.parent = parent ? parent : RootWindow(d, DefaultScreen(d));  // a top-level window of its own

    // Depth and visual copied from the parent, which may not be the screen's default
    // (a host drawing with an ARGB visual, for one). No background: the server must
    // not clear what we draw.
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.event_mask =
        ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask | ExposureMask | StructureNotifyMask;
    g.window = XCreateWindow(d, g.parent, 0, 0, unsigned(px(w)), unsigned(px(h)), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixmap | CWEventMask, &a);
    if (!g.window) return false;
    setXembedInfo(d, g.window, true);

    // The surface must use the window's own visual; the screen's default visual would
    // scramble the colours whenever the host's differs.
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    XWindowAttributes wa{};
    if (XGetWindowAttributes(d, g.window, &wa) && wa.visual) visual = wa.visual;
    g.surface = cairo_xlib_surface_create(d, g.window, visual, px(w), px(h));

    if (!g.panelImg) g.panelImg = decodePanel();  // once per panel object
    return true;
}

void dropWindow(Gui& g) {
    if (g.surface) cairo_surface_destroy(g.surface);
    if (g.bgCache) cairo_surface_destroy(g.bgCache);
    if (g.frame) cairo_surface_destroy(g.frame);
    g.surface = nullptr;
    g.bgCache = nullptr;
    g.frame = nullptr;
    g.bgScale = 0.0;
    if (g.window && g.display) XDestroyWindow(g.display, g.window);
    g.window = 0;
    g.shown = false;
}

void resizeWindow(Gui& g, int w, int h) {
    if (!g.window) return;
    g.width = w;
    g.height = h;
    if (g.surface) {
        XResizeWindow(g.display, g.window, unsigned(px(w)), unsigned(px(h)));
        cairo_xlib_surface_set_size(g.surface, px(w), px(h));
        if (g.shown) present(g);  // hidden: show draws the new size
    }
}

void showWindow(Gui& g, bool show) {
    // A drag cannot outlive the window's visibility: its release would go elsewhere.
    if (!show) g.endDrag();
    if (g.window) {
        setXembedInfo(g.display, g.window, show);
        if (show)
            XMapWindow(g.display, g.window);
        else
            XUnmapWindow(g.display, g.window);
        XFlush(g.display);
        g.shown = show && g.surface;
    } else {
        g.shown = false;
    }
    // What changed while hidden is drawn now, whether or not a timer ticks.
    if (show && g.surface) present(g);
}

double xftScale(Display* d) {
    if (!d) return 1.0;
    const char* rms = XResourceManagerString(d);  // the root window's resources, as xrdb left them
    if (!rms) return 1.0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(rms);
    if (!db) return 1.0;
    double scale = 1.0;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        const double dpi = std::atof(value.addr);
        if (dpi > 0.0) scale = std::min(4.0, std::max(1.0, dpi / 96.0));
    }
    XrmDestroyDatabase(db);
    return scale;
}

}  // namespace kvgui
