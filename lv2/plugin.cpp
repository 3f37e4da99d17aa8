// The LV2 plugins, stereo and mono: glue between an LV2 host's ports and the product
// core. Parameter ports become the core's events at the start of each run; the state
// extension carries the same text as the CLAP state.
#include "core/instance.h"
#include "core/state_text.h"
#include "lv2/ports.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

struct Lv2Tilt {
    kt::Instance k;
    bool stereo = true;
    const float* ctl[N_PARAMS] = {};
    float* drive[2] = {};
    float* cpu = nullptr;
    float* latency = nullptr;
    const float* in[2] = {};
    float* out[2] = {};
    double meterShown[2] = {0.0, 0.0};
    double rate = 48000.0;
    LV2_URID stateKey = 0, atomString = 0;
};

// The largest block the host will run, from its options (the maximum, else the
// nominal length); a longer block is taken in pieces by the core.
uint32_t maxBlock(const LV2_URID_Map* map, const LV2_Feature* const* features) {
    const LV2_Options_Option* opts = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            opts = static_cast<const LV2_Options_Option*>(features[i]->data);
    if (!opts) return 8192;
    const LV2_URID maxLen = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID atomInt = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    uint32_t found[2] = {0, 0};  // maximum, nominal
    for (const LV2_Options_Option* o = opts; o->key; ++o) {
        if (o->type != atomInt || o->size != sizeof(int32_t) || !o->value) continue;
        const int32_t v = *static_cast<const int32_t*>(o->value);
        if (v <= 0 || v > (1 << 20)) continue;
        if (o->key == maxLen) found[0] = uint32_t(v);
        if (o->key == nominal) found[1] = uint32_t(v);
    }
    return found[0] ? found[0] : found[1] ? found[1] : 8192;
}

LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char*, const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
    if (!map) return nullptr;  // required: the state's keys and the options are URIDs
    Lv2Tilt* t = new (std::nothrow) Lv2Tilt;
    if (!t) return nullptr;
    t->stereo = std::strcmp(d->URI, kvlv2::URI_STEREO) == 0;
    t->rate = rate;
    t->stateKey = map->map(map->handle, kvlv2::URI_STATE_TEXT);
    t->atomString = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#String");
    kt::init(t->k);
    if (!kt::activate(t->k, rate, maxBlock(map, features))) {
        delete t;
        return nullptr;
    }
    return t;
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    Lv2Tilt* t = static_cast<Lv2Tilt*>(h);
    const int32_t id = kvlv2::portParam(port, t->stereo);
    if (id >= 0) {
        t->ctl[id] = static_cast<const float*>(data);
        return;
    }
    switch (port) {
    case kvlv2::PORT_DRIVE_IN: t->drive[0] = static_cast<float*>(data); return;
    case kvlv2::PORT_DRIVE_OUT: t->drive[1] = static_cast<float*>(data); return;
    case kvlv2::PORT_CPU: t->cpu = static_cast<float*>(data); return;
    case kvlv2::PORT_LATENCY: t->latency = static_cast<float*>(data); return;
    default: break;
    }
    const uint32_t a = port - kvlv2::PORT_AUDIO;
    const uint32_t ch = t->stereo ? 2 : 1;
    if (port < kvlv2::PORT_AUDIO) return;
    if (a < ch)
        t->in[a] = static_cast<const float*>(data);
    else if (a < 2 * ch)
        t->out[a - ch] = static_cast<float*>(data);
}

void activate(LV2_Handle h) { kt::requestReset(static_cast<Lv2Tilt*>(h)->k); }

// The parameter changes of one run: every port whose value, bounded, differs from the
// parameter seen as a float. So a host's float never overrides the same value held
// in double precision (a default, a loaded state).
struct PortEvents {
    kt::ParamEvent ev[N_PARAMS];
    uint32_t n = 0;
};

bool getEvent(const void* ctx, uint32_t i, kt::ParamEvent* ev) {
    *ev = static_cast<const PortEvents*>(ctx)->ev[i];
    return true;
}

void run(LV2_Handle h, uint32_t frames) {
    Lv2Tilt* t = static_cast<Lv2Tilt*>(h);
    PortEvents pe;
    for (int i = 0; i < N_PARAMS; ++i) {
        if (!t->ctl[i]) continue;
        const float v = *t->ctl[i];
        if (std::isnan(v)) continue;
        const double bounded = clampParam(i, double(v));
        if (float(bounded) != float(t->k.par[i].load())) pe.ev[pe.n++] = {0, i, double(v)};
    }
    kt::EventSource src;
    src.ctx = &pe;
    src.count = pe.n;
    src.get = getEvent;
    const uint32_t ch = t->stereo ? 2 : 1;
    kt::AudioIn in;
    in.channels = ch;
    in.f32 = t->in;
    kt::AudioOut out;
    out.channels = ch;
    out.f32 = t->out;
    kt::process(t->k, in, out, frames, &src);

    // Meters: the block's peaks, falling by 15 % per 33 ms unless a new peak is higher,
    // so that a UI reading the port at its own pace sees every peak.
    const double fall = std::pow(0.85, double(frames) / (0.033 * t->rate));
    for (int i = 0; i < 2; ++i) {
        const double m = t->k.meter[i].exchange(0.0);
        t->meterShown[i] = std::max(t->meterShown[i] * fall, m);
        if (t->drive[i]) *t->drive[i] = float(std::min(t->meterShown[i], 1.2));
    }
    if (t->cpu) *t->cpu = float(t->k.cpu.load());
    if (t->latency) *t->latency = 0.0f;
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete static_cast<Lv2Tilt*>(h); }

// ============================================================================
// State extension: the core's state text as one string property.
// ============================================================================

LV2_State_Status saveState(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                           const LV2_Feature* const*) {
    Lv2Tilt* t = static_cast<Lv2Tilt*>(h);
    char text[1024];
    double par[N_PARAMS];
    kt::params(t->k, par);
    const size_t len = kt::writeState(par, text, sizeof(text));
    if (len == 0) return LV2_STATE_ERR_UNKNOWN;
    return store(sh, t->stateKey, text, len + 1, t->atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restoreState(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                              const LV2_Feature* const*) {
    Lv2Tilt* t = static_cast<Lv2Tilt*>(h);
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(sh, t->stateKey, &size, &type, &flags);
    if (!data) return LV2_STATE_ERR_NO_PROPERTY;
    if (type != t->atomString) return LV2_STATE_ERR_BAD_TYPE;
    const char* text = static_cast<const char*>(data);
    const size_t n = size > 0 && text[size - 1] == '\0' ? size - 1 : size;
    double par[N_PARAMS];
    if (!kt::readState(text, n, par)) return LV2_STATE_ERR_UNKNOWN;
    kt::setAll(t->k, par);
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface STATE = {saveState, restoreState};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &STATE;
    return nullptr;
}

const LV2_Descriptor DESCRIPTORS[2] = {
    {kvlv2::URI_STEREO, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kvlv2::URI_MONO, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &DESCRIPTORS[index] : nullptr;
}
