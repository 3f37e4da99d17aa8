// The editor bridge: what an editor in the same process may do with an instance (read
// a value, set one, open and close gestures, read the drive meters), on the main
// thread. Its changes reach the host through the lock-free ring that the format's
// glue empties in its next process or flush call.
#include "core/instance.h"

#include <algorithm>

namespace kt {

double get(const Instance& k, int32_t id) {
    if (id < 0 || id >= N_PARAMS) return 0.0;
    return k.par[id].load();
}

bool set(Instance& k, int32_t id, double v) {
    if (id < 0 || id >= N_PARAMS) return false;
    v = clampParam(id, v);
    if (v == k.par[id].load()) return false;  // nothing changed: nothing queued, no flush asked
    k.par[id].exchange(v);
    k.dirty.exchange(true);
    if (k.gestParam == id) {
        gq_push(k.guiQ, {id, v, 0});  // inside a drag
    } else {
        // A click without a drag is a complete gesture of its own.
        gq_push(k.guiQ, {id, 0.0, 1});
        gq_push(k.guiQ, {id, v, 0});
        gq_push(k.guiQ, {id, 0.0, 2});
    }
    return true;
}

bool gesture(Instance& k, int32_t id, bool begin) {
    if (id < 0 || id >= N_PARAMS) return false;
    if (begin) {
        // One gesture at a time: a forgotten one is closed before the next opens.
        if (k.gestParam >= 0) gq_push(k.guiQ, {k.gestParam, 0.0, 2});
        k.gestParam = id;
        gq_push(k.guiQ, {id, 0.0, 1});
        return true;
    }
    if (id != k.gestParam) return false;
    k.gestParam = -1;
    gq_push(k.guiQ, {id, 0.0, 2});
    return true;
}

bool endOpenGesture(Instance& k) {
    if (k.gestParam < 0 || k.gestParam >= N_PARAMS) return false;
    gq_push(k.guiQ, {k.gestParam, 0.0, 2});
    k.gestParam = -1;
    return true;
}

void takeMeters(Instance& k, double out[2]) {
    for (int i = 0; i < 2; ++i) {
        const double m = k.meter[i].exchange(0.0);  // take and clear the audio thread's peak
        // The shown value falls by 15 % per call unless a new peak is higher.
        k.meterHold[i] = std::max(k.meterHold[i] * 0.85, m);
        out[i] = k.meterHold[i];
    }
}

}  // namespace kt
