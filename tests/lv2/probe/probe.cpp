// The probe: a tiny stereo LV2 plug-in that the host tests load to show that the
// hosts and the harness work on this machine, apart from the product. It has what
// the product's LV2 edition relies on (urid:map required, a state text of "id=value"
// lines, control output ports, an X11 UI in probe_ui.cpp) and nothing else: a gain
// in dB and the output's peak.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char PROBE_URI[] = "urn:kv-test:probe";
const char STATE_KEY[] = "urn:kv-test:probe#text";

enum Port : uint32_t { P_GAIN, P_PEAK, P_IN_L, P_IN_R, P_OUT_L, P_OUT_R, N_PORTS };

struct Probe {
    const float* port[N_PORTS] = {};
    float* peak = nullptr;
    float gain = 0.0f;  // dB, the last value read from the port
    LV2_URID keyUrid = 0, stringUrid = 0;
};

const LV2_URID_Map* findMap(const LV2_Feature* const* features) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) return static_cast<const LV2_URID_Map*>(features[i]->data);
    return nullptr;
}

// ============================================================================
// Plug-in (lv2:Plugin): a gain on both channels, the output's peak per block.
// ============================================================================

LV2_Handle pr_instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = findMap(features);
    if (!map) return nullptr;  // required, as the product requires it
    Probe* p = new (std::nothrow) Probe();
    if (!p) return nullptr;
    p->keyUrid = map->map(map->handle, STATE_KEY);
    p->stringUrid = map->map(map->handle, LV2_ATOM__String);
    return p;
}

void pr_connect(LV2_Handle h, uint32_t port, void* data) {
    Probe* p = static_cast<Probe*>(h);
    if (port >= N_PORTS) return;
    p->port[port] = static_cast<const float*>(data);
    if (port == P_PEAK) p->peak = static_cast<float*>(data);
}

void pr_run(LV2_Handle h, uint32_t frames) {
    Probe* p = static_cast<Probe*>(h);
    p->gain = *p->port[P_GAIN];
    const float g = std::pow(10.0f, p->gain / 20.0f);
    float peak = 0.0f;
    for (uint32_t c = 0; c < 2; ++c) {
        const float* in = p->port[P_IN_L + c];
        float* out = const_cast<float*>(p->port[P_OUT_L + c]);
        for (uint32_t i = 0; i < frames; ++i) {
            out[i] = g * in[i];
            peak = std::fmax(peak, std::fabs(out[i]));
        }
    }
    if (p->peak) *p->peak = peak;
}

void pr_cleanup(LV2_Handle h) { delete static_cast<Probe*>(h); }

// ============================================================================
// State (state:interface): one string property holding "0=<gain>\n", the form
// of the product's state text.
// ============================================================================

LV2_State_Status pr_save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature* const*) {
    const Probe* p = static_cast<const Probe*>(h);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "0=%.6g\n", double(p->gain));
    return store(sh, p->keyUrid, text, size_t(n) + 1, p->stringUrid, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status pr_restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                            const LV2_Feature* const*) {
    Probe* p = static_cast<Probe*>(h);
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const char* text = static_cast<const char*>(retrieve(sh, p->keyUrid, &size, &type, &flags));
    if (!text || type != p->stringUrid || size < 3 || text[size - 1] != '\0' || std::strncmp(text, "0=", 2) != 0)
        return LV2_STATE_ERR_NO_PROPERTY;
    p->gain = std::strtof(text + 2, nullptr);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface STATE = {pr_save, pr_restore};

const void* pr_extension(const char* uri) { return std::strcmp(uri, LV2_STATE__interface) == 0 ? &STATE : nullptr; }

const LV2_Descriptor DESCRIPTOR = {PROBE_URI, pr_instantiate, pr_connect, nullptr, pr_run, nullptr, pr_cleanup, pr_extension};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}
