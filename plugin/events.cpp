// Parameter values in both directions on the CLAP side: the host's events in a flush,
// the editor's changes and gestures out to the host's list, and the editor's
// callbacks, which go to the core's editor bridge and ask the host for a flush.
#include "plugin/plugin.h"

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

void emit_gui(Plugin& pl, const clap_output_events* out) {
    GuiEv e;
    const bool canPush = out && out->try_push;
    while (gq_pop(pl.k.guiQ, &e))
        if (canPush) pushEvent(out, e);  // without a list to take them, they are dropped
}

void requestFlush(Plugin& pl) {
    auto* hp = static_cast<const clap_host_params*>(hostExt(pl, CLAP_EXT_PARAMS));
    if (hp && hp->request_flush) hp->request_flush(pl.host);
}

void endOpenGesture(Plugin& pl) {
    if (kt::endOpenGesture(pl.k)) requestFlush(pl);
}

// ============================================================================
// Params extension ("clap.params"), flush: host events in, editor events out,
// outside processing (on the main thread while inactive, the audio thread while
// active).
// ============================================================================

void par_flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
    Plugin* pl = self(p);
    const kt::EventSource ev = eventSource(in);
    kt::applyEvents(pl->k, &ev);
    emit_gui(*pl, out);
}

// ============================================================================
// Editor callbacks: the panel's only way into the instance, on the main thread.
// ============================================================================

double getParam(Plugin& pl, int32_t id) { return kt::get(pl.k, id); }

void setParam(Plugin& pl, int32_t id, double v) {
    if (kt::set(pl.k, id, v)) requestFlush(pl);
}

std::string statusText(Plugin& pl) { return pl.status.text; }  // the caller holds guiMx

void gesture(Plugin& pl, int32_t id, bool begin) {
    if (kt::gesture(pl.k, id, begin)) requestFlush(pl);
}

void getMeters(Plugin& pl, double out[2]) { kt::takeMeters(pl.k, out); }
