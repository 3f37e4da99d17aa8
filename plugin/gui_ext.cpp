// The CLAP gui extension on X11: the instance's own X connection, the panel's child
// window in the host's window, its size rules, show, hide and teardown.
// Every entry that talks to X holds an fkx::Guard and the editor lock guiMx.
#include "editor/fkx.h"
#include "editor/gui.h"
#include "editor/xwindow.h"
#include "plugin/editor_ext.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

using kvgui::ASPECT_H;
using kvgui::ASPECT_W;
using kvgui::MAX_W;
using kvgui::MIN_W;

using Lock = std::lock_guard<std::recursive_mutex>;

// The editor's default width before scaling.
const double DEFAULT_W = 1400.0;

// The scale the sizes follow: the host's, else the desktop's.
double scaleOf(const Plugin& pl) { return pl.hostScale > 0.0 ? pl.hostScale : pl.dpiScale; }

const clap_host_timer_support* hostTimer(Plugin& pl) {
    auto* ts = static_cast<const clap_host_timer_support*>(hostExt(pl, CLAP_EXT_TIMER_SUPPORT));
    return ts && ts->register_timer && ts->unregister_timer ? ts : nullptr;
}

void unregisterTimer(Plugin& pl) {
    if (pl.timerId == CLAP_INVALID_ID) return;
    if (const auto* ts = hostTimer(pl)) ts->unregister_timer(pl.host, pl.timerId);
    pl.timerId = CLAP_INVALID_ID;
}

void dropPanel(Plugin& pl) {
    if (!pl.gui) return;
    kvgui::dropWindow(*pl.gui);
    delete pl.gui;
    pl.gui = nullptr;
}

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
            pl.dpiScale = kvgui::xftScale(pl.dpy);
            if (!pl.hostSized) pl.width = DEFAULT_W * scaleOf(pl);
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

// The scale multiplies the default size and the limits; a size the host already set
// stays as it is.
bool g_set_scale(const clap_plugin* p, double scale) {
    if (!(scale >= 0.25 && scale <= 8.0)) return false;  // NaN too
    Plugin& pl = *self(p);
    Lock lock(pl.guiMx);
    pl.hostScale = scale;
    if (!pl.hostSized) {
        pl.width = DEFAULT_W * scale;
        pl.height = pl.width * ASPECT_H / ASPECT_W;
    }
    return true;
}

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
bool g_adjust_size(const clap_plugin* p, uint32_t* w, uint32_t* h) {
    if (!w || !h) return false;
    const double s = scaleOf(*self(p));
    const double W = std::min(MAX_W * s, std::max(MIN_W * s, double(*w)));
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
        pl.hostSized = true;
        if (pl.gui) kvgui::resizeWindow(*pl.gui, int32_t(w), int32_t(h));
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
        if (g->window) kvgui::dropWindow(*g);
        if (!pl.dpy || !win) return false;
        return kvgui::openWindow(*g, pl.dpy, Window(win->x11), int(std::lround(pl.width)), int(std::lround(pl.height)));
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
        if (!pl.gui) return false;
        kvgui::showWindow(*pl.gui, true);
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
        if (!pl.gui) return false;
        kvgui::showWindow(*pl.gui, false);  // from here the timer's ticks draw nothing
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
