// The plug-in side of the editor: the CLAP gui extension on X11, the host timer that
// drives the panel, the status text, and the editor's part of instance teardown.
// Every entry here runs on the host's main thread.
#pragma once

#include "plugin/plugin.h"

#include <string>

namespace kvgui {
struct Gui;
}

// ---- Extension tables handed out by pl_ext ----

extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;

// ---- "clap.gui" (window.cpp) ----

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

// A fresh panel whose six callbacks are bound to this instance (bind.cpp).
kvgui::Gui* makePanel(Plugin& pl);

// ---- "clap.timer-support" (timer.cpp) ----

// The editor's period: about 30 frames a second.
inline constexpr uint32_t TIMER_MS = 33;

void on_timer(const clap_plugin* p, clap_id id);
// "CPU 3.4 % of one core · 48000 Hz", with " · idle (silent input)" while idle.
std::string statusLine(double cpu, double sr, bool idle);
// One tick's update of cpuText: the CPU figure at most every 15th tick, a change of
// rate or idle state at once. The caller holds guiMx.
void refreshStatus(Plugin& pl);
