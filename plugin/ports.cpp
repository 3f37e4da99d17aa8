// The audio ports: one main input and one main output, each mono or stereo as the
// host configures them (stereo by default), and a latency of zero. The process loop
// does not rely on these declarations; it reads the buffers the host passes.
#include "plugin/plugin.h"

#include <cstdio>
#include <cstring>

// ============================================================================
// Audio-ports extension ("clap.audio-ports"): one main port each way.
// ============================================================================

static uint32_t ap_count(const clap_plugin*, bool) { return 1; }

static bool ap_get(const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
    if (index != 0 || !info) return false;
    const Plugin* pl = self(p);
    const int32_t ch = isInput ? pl->chIn.load() : pl->chOut.load();
    std::memset(info, 0, sizeof(*info));
    info->id = 0;
    std::snprintf(info->name, sizeof(info->name), "%s", isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = uint32_t(ch);
    info->port_type = ch == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

const clap_plugin_audio_ports EXT_PORTS = {ap_count, ap_get};

// ============================================================================
// Configurable-audio-ports extension ("clap.configurable-audio-ports/1", also
// under its draft id): either port mono or stereo, all requests or none.
// ============================================================================

static bool acceptable(const clap_audio_port_configuration_request& r) {
    if (r.port_index != 0) return false;
    if (r.channel_count != 1 && r.channel_count != 2) return false;
    if (!r.port_type) return true;
    return std::strcmp(r.port_type, r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO) == 0;
}

static bool cap_can(const clap_plugin*, const clap_audio_port_configuration_request* req, uint32_t n) {
    if (n > 0 && !req) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!acceptable(req[i])) return false;
    return true;
}

static bool cap_apply(const clap_plugin* p, const clap_audio_port_configuration_request* req, uint32_t n) {
    if (!cap_can(p, req, n)) return false;  // nothing changes unless every request is acceptable
    Plugin* pl = self(p);
    for (uint32_t i = 0; i < n; ++i) (req[i].is_input ? pl->chIn : pl->chOut).store(int32_t(req[i].channel_count));
    return true;
}

const clap_plugin_configurable_audio_ports EXT_CAP = {cap_can, cap_apply};

// ============================================================================
// Latency extension ("clap.latency"): the circuit is simulated sample by sample.
// ============================================================================

static uint32_t g_latency(const clap_plugin*) { return 0; }

const clap_plugin_latency EXT_LATENCY = {g_latency};
