// The editor window on X11: the instance's own X connection, the child window in the
// host's window, its size rules, the decoded panel picture, show, hide and teardown.
// Every entry that talks to X holds an fkx::Guard and the editor lock guiMx.
#include "editor/editor.h"
#include "editor/fkx.h"
#include "editor/gui.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Width limits and aspect of the editor: the 1600 x 840 design at any width.
const double MIN_W = 700.0, MAX_W = 2600.0;
const uint32_t ASPECT_W = 1600, ASPECT_H = 840;

using Lock = std::lock_guard<std::recursive_mutex>;

const clap_host_timer_support* hostTimer(Plugin& pl) {
    auto* ts = static_cast<const clap_host_timer_support*>(hostExt(pl, CLAP_EXT_TIMER_SUPPORT));
    return ts && ts->register_timer && ts->unregister_timer ? ts : nullptr;
}

void unregisterTimer(Plugin& pl) {
    if (pl.timerId == CLAP_INVALID_ID) return;
    if (const auto* ts = hostTimer(pl)) ts->unregister_timer(pl.host, pl.timerId);
    pl.timerId = CLAP_INVALID_ID;
}

// The window and everything drawn for it; the panel object itself stays.
void dropWindow(kvgui::Gui& g) {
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

void dropPanel(Plugin& pl) {
    if (!pl.gui) return;
    dropWindow(*pl.gui);
    delete pl.gui;
    pl.gui = nullptr;
}

// Embedders that follow the XEmbed protocol read whether the client wants to be
// mapped from this property; some show nothing without it.
void setXembedInfo(Display* d, Window w, bool mapped) {
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    const long v[2] = {0, mapped ? 1 : 0};  // protocol version 0, flag "mapped"
    XChangeProperty(d, w, info, info, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(v), 2);
}

int px(double v) { return int(std::max(1L, std::lround(v))); }  // X refuses empty windows

}  // namespace

// ============================================================================
// GUI extension ("clap.gui"): an embedded X11 child window, sizes in pixels.
// ============================================================================

bool g_supported(const clap_plugin*, const char* api, bool floating) {
    return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

bool g_preferred(const clap_plugin*, const char** api, bool* floating) {
    if (api) *api = CLAP_WINDOW_API_X11;
    if (floating) *floating = false;
    return true;
}

bool g_create(const clap_plugin* p, const char* api, bool floating) {
    if (!g_supported(p, api, floating)) return false;
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        {
            Lock lock(pl.guiMx);
            if (!pl.dpy) {
                Display* d = XOpenDisplay(nullptr);  // the display the environment names
                if (!d) return false;
                fkx::regAdd(d);
                pl.dpy = d;
            }
            if (!pl.gui) pl.gui = makePanel(pl);
            pl.height = pl.width * ASPECT_H / ASPECT_W;
        }
        if (pl.timerId == CLAP_INVALID_ID) {
            if (const auto* ts = hostTimer(pl)) {
                clap_id id = CLAP_INVALID_ID;
                if (ts->register_timer(pl.host, TIMER_MS, &id)) pl.timerId = id;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void g_destroy(const clap_plugin* p) {
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        endOpenGesture(pl);  // the host must not be left inside a drag
        unregisterTimer(pl);
        Lock lock(pl.guiMx);
        dropPanel(pl);
        // The connection stays open for the next editor; pl_destroy closes it.
        if (pl.dpy) XSync(pl.dpy, False);
    } catch (...) {
    }
}

bool g_set_scale(const clap_plugin*, double) { return false; }  // sizes are pixels throughout

bool g_get_size(const clap_plugin* p, uint32_t* w, uint32_t* h) {
    Plugin& pl = *self(p);
    Lock lock(pl.guiMx);
    if (w) *w = uint32_t(std::lround(pl.width));
    if (h) *h = uint32_t(std::lround(pl.height));
    return true;
}

bool g_can_resize(const clap_plugin*) { return true; }

bool g_resize_hints(const clap_plugin*, clap_gui_resize_hints* hints) {
    if (!hints) return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = ASPECT_W;
    hints->aspect_ratio_height = ASPECT_H;
    return true;
}

// The width decides; the height follows the aspect whatever was proposed.
bool g_adjust_size(const clap_plugin*, uint32_t* w, uint32_t* h) {
    if (!w || !h) return false;
    const double W = std::min(MAX_W, std::max(MIN_W, double(*w)));
    *w = uint32_t(W);
    *h = uint32_t(std::lround(W * ASPECT_H / ASPECT_W));
    return true;
}

bool g_set_size(const clap_plugin* p, uint32_t w, uint32_t h) {
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        Lock lock(pl.guiMx);
        pl.width = w;  // as given: the ratio is the business of adjust_size and the hints
        pl.height = h;
        kvgui::Gui* g = pl.gui;
        if (g && g->window) {
            g->width = int32_t(w);
            g->height = int32_t(h);
            if (g->surface) {
                XResizeWindow(g->display, g->window, unsigned(px(w)), unsigned(px(h)));
                cairo_xlib_surface_set_size(g->surface, px(w), px(h));
                if (g->shown) kvgui::present(*g);  // hidden: show draws the new size
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool g_set_parent(const clap_plugin* p, const clap_window* win) {
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        Lock lock(pl.guiMx);
        kvgui::Gui* g = pl.gui;
        if (!g) return false;
        if (g->window) dropWindow(*g);
        if (!pl.dpy || !win) return false;
        Display* d = pl.dpy;

        const int w = int(std::lround(pl.width)), h = int(std::lround(pl.height));
        g->width = w;
        g->height = h;
        g->display = d;
        g->parent = Window(win->x11);
        if (g->parent == 0) g->parent = RootWindow(d, DefaultScreen(d));  // a top-level window of its own

        // Depth and visual copied from the parent, which may not be the screen's
        // default (a host drawing with an ARGB visual, for one). No background: the
        // server must not clear what we draw.
        XSetWindowAttributes a{};
        a.background_pixmap = None;
        a.event_mask =
            ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask | ExposureMask | StructureNotifyMask;
        g->window = XCreateWindow(d, g->parent, 0, 0, unsigned(px(w)), unsigned(px(h)), 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixmap | CWEventMask, &a);
        setXembedInfo(d, g->window, true);

        // The surface must use the window's own visual; the screen's default visual
        // would scramble the colours whenever the host's differs.
        Visual* visual = DefaultVisual(d, DefaultScreen(d));
        XWindowAttributes wa{};
        if (XGetWindowAttributes(d, g->window, &wa) && wa.visual) visual = wa.visual;
        g->surface = cairo_xlib_surface_create(d, g->window, visual, px(w), px(h));

        if (!g->panelImg) g->panelImg = kvgui::decodePanel();  // once per panel object
        return true;
    } catch (...) {
        return false;
    }
}

bool g_set_transient(const clap_plugin*, const clap_window*) { return false; }  // embedded only

void g_suggest_title(const clap_plugin*, const char*) {}  // an embedded window has no title

bool g_show(const clap_plugin* p) {
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        Lock lock(pl.guiMx);
        kvgui::Gui* g = pl.gui;
        if (!g) return false;
        if (g->window && g->surface) {
            setXembedInfo(g->display, g->window, true);
            XMapWindow(g->display, g->window);
            XFlush(g->display);
            g->shown = true;
        }
        // What changed while hidden is drawn now, whether or not a timer ticks.
        if (g->surface) kvgui::present(*g);
        return true;
    } catch (...) {
        return false;
    }
}

bool g_hide(const clap_plugin* p) {
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        Lock lock(pl.guiMx);
        kvgui::Gui* g = pl.gui;
        if (!g) return false;
        if (g->window) {
            setXembedInfo(g->display, g->window, false);
            XUnmapWindow(g->display, g->window);
            XFlush(g->display);
        }
        g->shown = false;  // from here the timer's ticks draw nothing
        return true;
    } catch (...) {
        return false;
    }
}

const clap_plugin_gui EXT_GUI = {
    g_supported, g_preferred, g_create, g_destroy, g_set_scale, g_get_size, g_can_resize, g_resize_hints,
    g_adjust_size, g_set_size, g_set_parent, g_set_transient, g_suggest_title, g_show, g_hide,
};

// ============================================================================
// Instance teardown, editor side: timer first so that no tick reaches a half-torn
// editor, then the panel and its window, then the connection.
// ============================================================================

void editorTeardown(Plugin& pl) {
    unregisterTimer(pl);
    fkx::Guard guard(pl.dpy);
    Lock lock(pl.guiMx);
    dropPanel(pl);
    if (pl.dpy) {
        Display* d = pl.dpy;
        XSync(d, False);
        fkx::regRemove(d);
        XCloseDisplay(d);
        pl.dpy = nullptr;
    }
}
