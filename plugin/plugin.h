// The CLAP glue: the per-instance record behind every CLAP entry point, and the
// functions of the plug-in's files that work on it. Everything the product does lives
// in the core's instance k; this folder translates the CLAP host's calls into it.
//
// Threading: the core's contract (core/instance.h) holds for k. On top of it:
// - Main thread: create, pl_init, pl_activate, pl_deactivate, pl_ext, pl_destroy,
//   parameter information and texts, state save and load, audio-port queries and
//   configuration, the editor entries, the host timer and the editor's callbacks.
// - Audio thread: pl_start, pl_stop, pl_reset, pl_process, and par_flush while the
//   instance is active (while inactive the host calls par_flush on the main thread).
// - chIn and chOut are atomics; guiMx (recursive) guards the editor objects and the
//   status text and is used on the main thread only; the timer takes it with
//   non-blocking attempts.
#pragma once

#include "core/instance.h"
#include "editor/status.h"
#include "plugin/clap_abi.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvgui {
struct Gui;
}
struct _XDisplay;  // Xlib's Display

// Fixed forever: hosts store it in every project that uses the plug-in.
inline constexpr char KV_PLUGIN_ID[] = "com.ferrowick.korvane-tilt";

struct Plugin {
    std::atomic<int32_t> chIn{2};   // channel count of the input port (1 or 2)
    std::atomic<int32_t> chOut{2};  // channel count of the output port (1 or 2)
    clap_plugin plugin{};           // handed to the host; plugin_data is this record
    const clap_host* host = nullptr;
    kt::Instance k;                 // the product
    kvgui::Gui* gui = nullptr;
    _XDisplay* dpy = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::recursive_mutex guiMx;
    double width = 1400.0, height = 0.0;
    double hostScale = 0.0;   // the host's set_scale; 0 until it calls one
    double dpiScale = 1.0;    // the desktop's scale (Xft.dpi), read when an editor is created
    bool hostSized = false;   // the host set a size: scales no longer change it
    kvgui::StatusHold status;  // the editor's status line
};

inline Plugin* self(const clap_plugin* p) { return static_cast<Plugin*>(p->plugin_data); }

// A host extension, or null; scanning hosts may offer none, or no lookup at all.
inline const void* hostExt(const Plugin& pl, const char* id) {
    if (!pl.host || !pl.host->get_extension) return nullptr;
    return pl.host->get_extension(pl.host, id);
}

// ---- Extension tables handed out by pl_ext ----

extern const clap_plugin_params EXT_PARAMS;
extern const clap_plugin_state EXT_STATE;
extern const clap_plugin_audio_ports EXT_PORTS;
extern const clap_plugin_configurable_audio_ports EXT_CAP;
extern const clap_plugin_latency EXT_LATENCY;
extern const clap_plugin_preset_load EXT_PRESET_LOAD;
extern const clap_plugin_remote_controls EXT_REMOTE_CONTROLS;
// The factory presets' discovery factory (presets_ext.cpp).
extern const clap_preset_discovery_factory PRESET_FACTORY;

// ---- Entry and instance (entry.cpp, instance.cpp) ----

extern const clap_plugin_descriptor DESC;
extern const clap_plugin_factory FACTORY;
const clap_plugin* create(const clap_plugin_factory* f, const clap_host* host, const char* id);

bool pl_init(const clap_plugin* p);
void pl_destroy(const clap_plugin* p);
bool pl_activate(const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames);
void pl_deactivate(const clap_plugin* p);
bool pl_start(const clap_plugin* p);
void pl_stop(const clap_plugin* p);
void pl_reset(const clap_plugin* p);
const void* pl_ext(const clap_plugin* p, const char* id);
void pl_main(const clap_plugin* p);

// ---- Processing (process.cpp) ----

clap_process_status pl_process(const clap_plugin* p, const clap_process* pr);
// The host's CLAP event list as the core reads it.
kt::EventSource eventSource(const clap_input_events* in);

// ---- Events and editor queue (events.cpp) ----

void emit_gui(Plugin& pl, const clap_output_events* out);
void par_flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out);
// Asks the host for a flush when it offers "clap.params".
void requestFlush(Plugin& pl);
// Closes an open editor gesture (the editor window went away during a drag).
void endOpenGesture(Plugin& pl);

// The editor's callbacks, bound to one Plugin when the panel is created.
double getParam(Plugin& pl, int32_t id);
void setParam(Plugin& pl, int32_t id, double v);
std::string statusText(Plugin& pl);
void gesture(Plugin& pl, int32_t id, bool begin);
void getMeters(Plugin& pl, double out[2]);
