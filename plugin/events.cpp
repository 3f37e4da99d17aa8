// Parameter values in both directions: the host's parameter events into par (flush;
// process takes them at their frames), the editor's changes and gestures into a
// lock-free ring that the next process or flush call hands to the host, and the six
// callbacks the editor is given.
#include "plugin/plugin.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds the CLAP event of one queued editor event and offers it to the host; an
// event the host refuses is lost.
void pushEvent(const clap_output_events* out, const GuiEv& e) {
    if (e.kind == 0) {
        clap_event_param_value ev{};
        ev.header.size = sizeof(ev);
        ev.header.time = 0;
        ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        ev.header.type = CLAP_EVENT_PARAM_VALUE;
        ev.header.flags = 0;
        ev.param_id = clap_id(e.id);
        ev.cookie = nullptr;
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = e.value;
        out->try_push(out, &ev.header);
    } else {
        clap_event_param_gesture ev{};
        ev.header.size = sizeof(ev);
        ev.header.time = 0;
        ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        ev.header.type = e.kind == 1 ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
        ev.header.flags = 0;
        ev.param_id = clap_id(e.id);
        out->try_push(out, &ev.header);
    }
}

}  // namespace

void apply_events(Plugin& pl, const clap_input_events* in) {
    if (!in || !in->size || !in->get) return;
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = in->get(in, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        if (h->size < sizeof(clap_event_param_value)) continue;  // too short to hold a value
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        if (ev->param_id >= uint32_t(N_PARAMS)) continue;
        // A flush has no audio: the time offset means nothing here.
        pl.par[ev->param_id].exchange(clampParam(int32_t(ev->param_id), ev->value));
        pl.dirty.exchange(true);
    }
}

void emit_gui(Plugin& pl, const clap_output_events* out) {
    GuiEv e;
    const bool canPush = out && out->try_push;
    while (gq_pop(pl.guiQ, &e))
        if (canPush) pushEvent(out, e);  // without a list to take them, they are dropped
}

void requestFlush(Plugin& pl) {
    auto* hp = static_cast<const clap_host_params*>(hostExt(pl, CLAP_EXT_PARAMS));
    if (hp && hp->request_flush) hp->request_flush(pl.host);
}

void endOpenGesture(Plugin& pl) {
    if (pl.gestParam < 0 || pl.gestParam >= N_PARAMS) return;
    gq_push(pl.guiQ, {pl.gestParam, 0.0, 2});
    pl.gestParam = -1;
    requestFlush(pl);
}

// ============================================================================
// Params extension ("clap.params"), flush: host events in, editor events out,
// outside processing (on the main thread while inactive, the audio thread while
// active).
// ============================================================================

void par_flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
    Plugin* pl = self(p);
    apply_events(*pl, in);
    emit_gui(*pl, out);
}

// ============================================================================
// Editor callbacks: the panel's only way into the instance, on the main thread.
// ============================================================================

double getParam(Plugin& pl, int32_t id) {
    if (id < 0 || id >= N_PARAMS) return 0.0;
    return pl.par[id].load();
}

void setParam(Plugin& pl, int32_t id, double v) {
    if (id < 0 || id >= N_PARAMS) return;
    v = clampParam(id, v);
    if (v == pl.par[id].load()) return;  // nothing changed: nothing queued, no flush asked
    pl.par[id].exchange(v);
    pl.dirty.exchange(true);
    if (pl.gestParam == id) {
        gq_push(pl.guiQ, {id, v, 0});  // inside a drag
    } else {
        // A click without a drag is a complete gesture of its own.
        gq_push(pl.guiQ, {id, 0.0, 1});
        gq_push(pl.guiQ, {id, v, 0});
        gq_push(pl.guiQ, {id, 0.0, 2});
    }
    requestFlush(pl);
}

std::string statusText(Plugin& pl) { return pl.cpuText; }  // the caller holds guiMx

void gesture(Plugin& pl, int32_t id, bool begin) {
    if (id < 0 || id >= N_PARAMS) return;
    if (begin) {
        // One gesture at a time: a forgotten one is closed before the next opens.
        if (pl.gestParam >= 0) gq_push(pl.guiQ, {pl.gestParam, 0.0, 2});
        pl.gestParam = id;
        gq_push(pl.guiQ, {id, 0.0, 1});
    } else {
        if (id != pl.gestParam) return;
        pl.gestParam = -1;
        gq_push(pl.guiQ, {id, 0.0, 2});
    }
    requestFlush(pl);
}

void getCurves(Plugin& pl, std::vector<double>& cur, std::vector<double>& flat) { curves(&pl, cur, flat); }

void getMeters(Plugin& pl, double out[2]) {
    for (int k = 0; k < 2; ++k) {
        const double m = pl.meter[k].exchange(0.0);  // take and clear the audio thread's peak
        // The shown value falls by 15 % per call unless a new peak is higher.
        pl.meterHold[k] = std::max(pl.meterHold[k] * 0.85, m);
        out[k] = pl.meterHold[k];
    }
}
