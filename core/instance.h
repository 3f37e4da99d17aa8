// One instance of the product, whatever the format: the ten parameter values, the
// two channel units, the process loop and the editor bridge. A format's glue owns one
// of these and translates its host's calls into the functions below.
//
// Threading contract of an Instance (written once, here):
// - Main thread: init, activate, deactivate, parameter reads and writes from the
//   host outside processing, state save and load (params, setAll), and the editor
//   bridge (get, set, gesture, takeMeters).
// - Audio thread: process, and applyEvents while active (while inactive the host may
//   call it on the main thread).
// - Handed over between the two only through the atomics par, dirty, resetReq,
//   active, idle, cpu and meter, and through the lock-free ring guiQ (the editor's
//   events for the host). The audio thread takes no lock, allocates nothing and
//   waits on nothing: everything it uses is sized at activation.
// - gestParam and meterHold belong to the main thread (the editor bridge).
// - unit, last, bufL, bufR, outGain, outGainCur and silentRun belong to the audio
//   thread while the instance is active; activate writes them on the main thread
//   without a lock because the host runs no process call while the instance is
//   inactive.
#pragma once

#include "core/guiqueue.h"
#include "core/params.h"
#include "model/korvane.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kt {

// One parameter change of a host's event list, at a frame of the block.
struct ParamEvent {
    uint32_t frame = 0;
    int32_t id = 0;  // 0..N_PARAMS-1
    double value = 0.0;
};

// A format's event list, read in place: get fills ev for the i-th event and returns
// false for any event that is not one of our parameter changes. Events come in time
// order, as every format delivers them.
struct EventSource {
    const void* ctx = nullptr;
    uint32_t count = 0;
    bool (*get)(const void* ctx, uint32_t i, ParamEvent* ev) = nullptr;
};

// One audio port's channels, 32-bit (f32) or, when f32 is null, 64-bit (f64); a null
// channel reads as silence and is not written.
struct AudioIn {
    uint32_t channels = 0;
    const float* const* f32 = nullptr;
    const double* const* f64 = nullptr;
};
struct AudioOut {
    uint32_t channels = 0;
    float* const* f32 = nullptr;
    double* const* f64 = nullptr;
};

struct Instance {
    std::atomic<double> par[N_PARAMS];
    std::atomic<bool> dirty{true};     // parameters changed since the audio thread rebuilt the targets
    std::atomic<bool> resetReq{true};  // reload both cores from their snapshots at the next block
    std::atomic<bool> active{false};
    std::atomic<bool> idle{false};
    std::atomic<double> cpu{0.0};  // smoothed processing time, fraction of one core
    std::atomic<double> meter[2];  // drive peaks of IC12 and IC19 since the editor last took them
    double sr = 48000.0;  // the host's rate (48 kHz until the first activation)
    korvane::Unit unit[2];  // 0 left, 1 right
    std::vector<float> bufL, bufR;
    double outGain = 1.0;      // output gain target, linear
    double outGainCur = -1.0;  // smoothed output gain; negative: start the next block at outGain
    int64_t silentRun = 0;     // consecutive silent samples
    korvane::Setting last[2];  // latest target of each channel
    GuiQueue guiQ;
    int32_t gestParam = -1;
    double meterHold[2] = {0.0, 0.0};
};

// Every parameter at its default, meters at zero.
void init(Instance& k);
// Prepares both channels for the rate and for blocks of up to maxFrames; false when
// the circuit cannot be compiled at that rate or memory runs out.
bool activate(Instance& k, double rate, uint32_t maxFrames);
void deactivate(Instance& k);
// Both channels return to the state settled at activation at the next block.
void requestReset(Instance& k);

// One block: the events at their frames, the two channel units, output gain, meters,
// CPU figure and idle detection. Outputs beyond the main one (others, count of them)
// are silenced after the input is read, in case the host shares buffers.
void process(Instance& k, const AudioIn& in, const AudioOut& out, uint32_t frames, const EventSource* events,
             const AudioOut* others = nullptr, uint32_t otherCount = 0);
// Parameter events outside processing (no audio: their frames mean nothing).
void applyEvents(Instance& k, const EventSource* events);

// The values as they are now; all replaced (a loaded state).
void params(const Instance& k, double* out);
void setAll(Instance& k, const double* values);
// The setting the audio path gives channel ch (0 left, 1 right) for the present values.
korvane::Setting target(const Instance& k, int ch);

// ---- The editor bridge (main thread) ----

double get(const Instance& k, int32_t id);
// A value from the editor: set, and queued for the host inside the open gesture, or
// as a gesture of its own. False when nothing changed (nothing queued).
bool set(Instance& k, int32_t id, double v);
// Begins (one at a time: a forgotten one is closed first) or ends a gesture.
// False when nothing was queued.
bool gesture(Instance& k, int32_t id, bool begin);
// Closes an open gesture (the editor went away during a drag); false when none was open.
bool endOpenGesture(Instance& k);
// The drive meters as the editor shows them: the audio thread's peaks since the last
// call, falling by 15 % per call unless a new peak is higher.
void takeMeters(Instance& k, double out[2]);

}  // namespace kt
