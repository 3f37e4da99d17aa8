// The CLAP process callback: the host's buffers and event list handed to the core as
// they are, and the editor's events handed to the host.
#include "plugin/plugin.h"

namespace {

bool getParamEvent(const void* ctx, uint32_t i, kt::ParamEvent* ev) {
    const auto* in = static_cast<const clap_input_events*>(ctx);
    const clap_event_header* h = in->get(in, i);
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) return false;
    if (h->size < sizeof(clap_event_param_value)) return false;  // too short to hold a value
    const auto* v = reinterpret_cast<const clap_event_param_value*>(h);
    if (v->param_id >= uint32_t(N_PARAMS)) return false;
    ev->frame = h->time;
    ev->id = int32_t(v->param_id);
    ev->value = v->value;
    return true;
}

kt::AudioIn audioIn(const clap_audio_buffer& b) {
    kt::AudioIn a;
    a.channels = b.channel_count;
    a.f32 = b.data32;
    a.f64 = b.data32 ? nullptr : b.data64;
    return a;
}

kt::AudioOut audioOut(const clap_audio_buffer& b) {
    kt::AudioOut a;
    a.channels = b.channel_count;
    a.f32 = b.data32;
    a.f64 = b.data32 ? nullptr : b.data64;
    return a;
}

}  // namespace

kt::EventSource eventSource(const clap_input_events* in) {
    kt::EventSource s;
    if (!in || !in->size || !in->get) return s;
    s.ctx = in;
    s.count = in->size(in);
    s.get = getParamEvent;
    return s;
}

// ============================================================================
// Plug-in record ("clap_plugin"), process: one block on the audio thread.
// ============================================================================

clap_process_status pl_process(const clap_plugin* p, const clap_process* pr) {
    if (!pr) return CLAP_PROCESS_CONTINUE;
    Plugin& pl = *self(p);
    emit_gui(pl, pr->out_events);
    const kt::EventSource ev = eventSource(pr->in_events);
    // Output ports beyond the one we declare get silence from the core (up to 8 of
    // them; no allocation), after it has read the input.
    kt::AudioOut others[8];
    const uint32_t nOut = pr->audio_outputs ? pr->audio_outputs_count : 0;
    const uint32_t nOthers = nOut > 1 ? (nOut - 1 < 8 ? nOut - 1 : 8) : 0;
    for (uint32_t i = 0; i < nOthers; ++i) others[i] = audioOut(pr->audio_outputs[i + 1]);
    kt::AudioIn in;  // no input port: the core silences the outputs
    kt::AudioOut out;
    if (nOut > 0) out = audioOut(pr->audio_outputs[0]);
    if (pr->audio_inputs && pr->audio_inputs_count > 0) in = audioIn(pr->audio_inputs[0]);
    kt::process(pl.k, in, out, pr->frames_count, &ev, others, nOthers);
    return CLAP_PROCESS_CONTINUE;
}
