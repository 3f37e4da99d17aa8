// The nine parameters: their one constant table, the texts the host shows for their
// values and reads back, and the params extension that presents them.
#include "plugin/plugin.h"
#include "plugin/textlocale.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const N_BASS[] = {"Step 300 Hz", "Step 170 Hz", "Step 100 Hz", "0 dB (off)",
                              "Lift +3 dB",  "Lift +6 dB",  "Lift +9 dB"};
const char* const N_FILT[] = {"Off", "Filter 1", "Filter 2"};
const char* const N_ONOFF[] = {"Off", "On"};
const char* const N_MODE[] = {"Steps (original, 7 positions)", "Smooth (continuous)"};

}  // namespace

// Every write into par is bounded by this table: host events, editor changes and
// state loading all go through clampParam.
const ParamDesc PD[N_PARAMS] = {
    {"Tilt (+ brighter, - warmer)", -3.0, 3.0, 0.0, nullptr, 0},
    {"Bass", 0.0, 6.0, 3.0, N_BASS, 7},
    {"Balance (- left, + right)", -1.0, 1.0, 0.0, nullptr, 0},
    {"Filter", 0.0, 2.0, 0.0, N_FILT, 3},
    {"Filter slope 12 dB/oct", 0.0, 1.0, 0.0, N_ONOFF, 2},
    {"Tilt control", 0.0, 1.0, 0.0, N_MODE, 2},
    {"Tilt pivot (Hz)", 80.0, 4000.0, 847.13, nullptr, 0},  // the natural pivot, pivot0(), to two decimals
    {"Level: 0 dBFS (dB re rated output)", -30.0, 10.0, -10.0, nullptr, 0},
    {"Output level (dB)", -24.0, 24.0, 0.0, nullptr, 0},
};

double clampParam(int32_t id, double v) {
    const ParamDesc& d = PD[id];
    if (std::isnan(v)) return d.max;
    if (std::fabs(v) < DBL_MIN) v = 0.0;  // no subnormal is stored, echoed or saved
    return std::fmax(d.min, std::fmin(d.max, v));
}

void paramText(int32_t id, double value, char* buf, uint32_t cap) {
    if (!buf || cap == 0) return;
    const ParamDesc& d = PD[id];
    const CTextLocale c;  // a host's decimal comma must not leak into texts hosts store
    value += 0.0;         // -0 reads as +0
    if (d.names) {
        // lround of a value limited to [-1, count] picks the same name as lround of the
        // value itself, and stays defined for NaN and huge values.
        const double v = std::isnan(value) ? 0.0 : std::fmax(-1.0, std::fmin(double(d.count), value));
        long i = std::lround(v);
        if (i < 0) i = 0;
        if (i >= d.count) i = d.count - 1;
        std::snprintf(buf, cap, "%s", d.names[i]);
        return;
    }
    // Every number is decided by the text it prints, so that a text read back gives
    // a value that prints the same text again.
    char t[64];
    switch (id) {
    case P_TILT:
        // Switch positions print without decimals, and so does anything that would
        // print as one ("+3.00" would read back as 3, shown "+3").
        std::snprintf(t, sizeof(t), "%+.2f", value);
        if (std::strlen(t) > 3 && std::strcmp(t + std::strlen(t) - 3, ".00") == 0)
            std::snprintf(buf, cap, "%+.0f", std::round(value) + 0.0);
        else
            std::snprintf(buf, cap, "%s", t);
        break;
    case P_BALANCE:
        if (std::fabs(value) < 0.005)
            std::snprintf(buf, cap, "center");
        else
            std::snprintf(buf, cap, "%+.2f", value);
        break;
    case P_PIVOT:
        // From the first value that prints as 1000 Hz up, the pivot is shown in kHz.
        if (value >= 999.5)
            std::snprintf(buf, cap, "%.2f kHz", value / 1000.0);
        else
            std::snprintf(buf, cap, "%.0f Hz", value);
        break;
    case P_LEVEL: {
        // The peak voltage inside the circuit that a full-scale digital signal becomes,
        // for the level as shown.
        std::snprintf(t, sizeof(t), "%+.1f", std::fabs(value) < 0.05 ? 0.0 : value);
        const double shown = std::strtod(t, nullptr);
        std::snprintf(buf, cap, "%s dB (0 dBFS = %.2f V peak inside)", t, korvane::inputGain(shown));
        break;
    }
    default:
        std::snprintf(buf, cap, "%+.1f dB", std::fabs(value) < 0.05 ? 0.0 : value);  // never "-0.0 dB"
        break;
    }
}

double paramParse(int32_t id, const char* text) {
    if (!text) return 0.0;
    const ParamDesc& d = PD[id];
    for (int32_t i = 0; i < d.count; ++i) {
        const size_t n = std::strlen(d.names[i]);
        if (std::strncmp(text, d.names[i], n) == 0) return double(i);
    }
    const CTextLocale c;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return 0.0;
    if (id == P_PIVOT) {
        // The pivot prints itself in kHz from 1 kHz up ("1.00 kHz"), and users type
        // "2k" or "2 kHz": a k after the number scales it.
        const char* s = end;
        while (*s == ' ' || *s == '\t') ++s;
        if (*s == 'k' || *s == 'K') v *= 1000.0;
    }
    return v;
}

// ============================================================================
// Params extension ("clap.params"): count, info, value, texts; flush is with the
// events.
// ============================================================================

static uint32_t par_count(const clap_plugin*) { return N_PARAMS; }

static bool par_info(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index >= uint32_t(N_PARAMS) || !info) return false;
    const ParamDesc& d = PD[index];
    std::memset(info, 0, sizeof(*info));
    info->id = index;
    info->flags = d.names ? (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM)
                          : CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof(info->name), "%s", d.name);
    std::snprintf(info->module, sizeof(info->module), "%s", "Korvane");
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

static bool par_value(const clap_plugin* p, clap_id id, double* out) {
    if (id >= uint32_t(N_PARAMS) || !out) return false;
    *out = self(p)->par[id].load();
    return true;
}

static bool par_v2t(const clap_plugin*, clap_id id, double value, char* buf, uint32_t cap) {
    if (id >= uint32_t(N_PARAMS) || !buf) return false;
    paramText(int32_t(id), value, buf, cap);
    return true;
}

static bool par_t2v(const clap_plugin*, clap_id id, const char* text, double* out) {
    if (id >= uint32_t(N_PARAMS) || !text || !out) return false;
    *out = paramParse(int32_t(id), text);
    return true;
}

const clap_plugin_params EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};
