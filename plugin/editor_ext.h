// The CLAP side of the editor: the gui extension embedding the panel's X11 window,
// the host timer that drives the panel, and the editor's part of instance teardown.
// Every entry here runs on the host's main thread.
#pragma once

#include "plugin/plugin.h"

namespace kvgui {
struct Gui;
}

// ---- Extension tables handed out by pl_ext ----

extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;

// ---- "clap.gui" (gui_ext.cpp) ----

bool g_supported(const clap_plugin* p, const char* api, bool floating);
bool g_preferred(const clap_plugin* p, const char** api, bool* floating);
bool g_create(const clap_plugin* p, const char* api, bool floating);
void g_destroy(const clap_plugin* p);
bool g_set_scale(const clap_plugin* p, double scale);
bool g_get_size(const clap_plugin* p, uint32_t* w, uint32_t* h);
bool g_can_resize(const clap_plugin* p);
bool g_resize_hints(const clap_plugin* p, clap_gui_resize_hints* hints);
bool g_adjust_size(const clap_plugin* p, uint32_t* w, uint32_t* h);
bool g_set_size(const clap_plugin* p, uint32_t w, uint32_t h);
bool g_set_parent(const clap_plugin* p, const clap_window* win);
bool g_set_transient(const clap_plugin* p, const clap_window* win);
void g_suggest_title(const clap_plugin* p, const char* title);
bool g_show(const clap_plugin* p);
bool g_hide(const clap_plugin* p);

// The first step of pl_destroy: unregisters the timer, destroys the panel with its
// window and closes the instance's X connection.
void editorTeardown(Plugin& pl);

// A fresh panel whose callbacks are bound to this instance (panel_bind.cpp).
kvgui::Gui* makePanel(Plugin& pl);

// ---- "clap.timer-support" (timer_ext.cpp) ----

// The editor's period: about 30 frames a second.
inline constexpr uint32_t TIMER_MS = 33;

void on_timer(const clap_plugin* p, clap_id id);
