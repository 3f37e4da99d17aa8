// The per-instance record behind every CLAP entry point, and the functions of the
// plug-in's files that work on it.
//
// Threading contract of a Plugin (written once, here):
// - Main thread: create, pl_init, pl_activate, pl_deactivate, pl_ext, pl_destroy,
//   parameter information and texts, state save and load, audio-port queries and
//   configuration, the editor entries, the host timer and the six editor callbacks.
// - Audio thread: pl_start, pl_stop, pl_reset, pl_process, and par_flush while the
//   instance is active (while inactive the host calls par_flush on the main thread).
// - Handed over between the two only through the atomics par, dirty, resetReq,
//   active, idle, cpu and meter, and through the lock-free ring guiQ (the editor's
//   events for the host). The audio thread takes no lock, allocates nothing and
//   waits on nothing: everything it uses is sized at activation.
// - gestParam belongs to the main thread (the editor's callbacks).
// - unit, last, bufL, bufR, outGain, outGainCur and silentRun belong to the audio
//   thread while the instance is active; pl_activate writes them on the main thread
//   without a lock because the host runs no process call while the instance is
//   inactive.
// - guiMx (recursive) guards the editor objects and the status text and is used on
//   the main thread only; the timer takes it with non-blocking attempts.
#pragma once

#include "model/korvane.h"
#include "plugin/clap_abi.h"
#include "plugin/guiqueue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvgui {
struct Gui;
}
struct _XDisplay;  // Xlib's Display

inline constexpr int N_PARAMS = 9;

// Parameter ids, in table order.
enum : int32_t {
    P_TILT = 0,
    P_BASS = 1,
    P_BALANCE = 2,
    P_FILTER = 3,
    P_SLOPE = 4,
    P_MODE = 5,
    P_PIVOT = 6,
    P_LEVEL = 7,
    P_OUTPUT = 8,
};

struct Plugin {
    std::atomic<int32_t> chIn{2};   // channel count of the input port (1 or 2)
    std::atomic<int32_t> chOut{2};  // channel count of the output port (1 or 2)
    clap_plugin plugin{};           // handed to the host; plugin_data is this record
    const clap_host* host = nullptr;
    double sr = 48000.0;
    korvane::Unit unit[2];  // 0 left, 1 right
    std::atomic<double> par[N_PARAMS];
    std::atomic<bool> dirty{true};     // parameters changed since the audio thread rebuilt the targets
    std::atomic<bool> resetReq{true};  // reload both cores from their snapshots at the next block
    std::atomic<bool> active{false};
    std::atomic<double> cpu{0.0};  // smoothed processing time, fraction of one core
    std::vector<float> bufL, bufR;
    double outGain = 1.0;      // output gain target, linear
    double outGainCur = -1.0;  // smoothed output gain; negative: start the next block at outGain
    int64_t silentRun = 0;     // consecutive silent samples
    std::atomic<bool> idle{false};
    korvane::Setting last[2];  // latest target of each channel
    std::atomic<double> meter[2];
    double meterHold[2] = {0.0, 0.0};
    kvgui::Gui* gui = nullptr;
    _XDisplay* dpy = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::recursive_mutex guiMx;
    GuiQueue guiQ;
    int32_t gestParam = -1;
    double width = 1400.0, height = 0.0;
    std::string cpuKey, cpuText;
    int32_t cpuTick = 0;

    // The one mapping from the nine parameter values to channel ch's setting
    // (0 left, 1 right); its balance is always resolved.
    korvane::Setting target(int ch) const;
};

inline Plugin* self(const clap_plugin* p) { return static_cast<Plugin*>(p->plugin_data); }

// A host extension, or null; scanning hosts may offer none, or no lookup at all.
inline const void* hostExt(const Plugin& pl, const char* id) {
    if (!pl.host || !pl.host->get_extension) return nullptr;
    return pl.host->get_extension(pl.host, id);
}

// ---- Parameter table (params.cpp) ----

struct ParamDesc {
    const char* name;
    double min;
    double max;
    double def;
    const char* const* names;  // value names of an enumerated parameter, or null
    int32_t count;             // number of value names
};

extern const ParamDesc PD[N_PARAMS];

// Bounds a value entering par: the table's range, NaN becomes the maximum.
double clampParam(int32_t id, double v);
// Display text of a value, bounded by cap bytes and always terminated (cap > 0).
void paramText(int32_t id, double value, char* buf, uint32_t cap);
// Value of a typed or displayed text, not clamped: every text paramText prints, and
// the short forms users type ("lift +6", "f2", "off", "smooth", "center", "2k"), in
// any case. False, leaving *out alone, for anything else (NaN and infinities too).
bool paramParse(int32_t id, const char* text, double* out);

// ---- Extension tables handed out by pl_ext ----

extern const clap_plugin_params EXT_PARAMS;
extern const clap_plugin_state EXT_STATE;
extern const clap_plugin_audio_ports EXT_PORTS;
extern const clap_plugin_configurable_audio_ports EXT_CAP;
extern const clap_plugin_latency EXT_LATENCY;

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
void zeroOut(const clap_process* pr);
// Prepares channel ch for the rate in pl.sr: target, fresh core, 50 ms settle, snapshot.
// False when the circuit cannot be compiled at that rate.
bool prepareChannel(Plugin& pl, int ch);
// Balance wiper of a channel for b = the balance seen from that channel (+1 its own
// side): the centre balC(), the top of the track at +1, 65 dB down at -1.
double wiperPosition(double b);

// ---- Events and editor queue (events.cpp) ----

void apply_events(Plugin& pl, const clap_input_events* in);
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
void getCurves(Plugin& pl, std::vector<double>& cur, std::vector<double>& flat);
void getMeters(Plugin& pl, double out[2]);

// ---- Response plot (curves.cpp) ----

// 160 values in dB from 20 Hz to 20 kHz: the current setting of the left channel and
// the flat setting with the same balance, both relative to the calibrated flat gain.
void curves(Plugin* pl, std::vector<double>& cur, std::vector<double>& flat);
