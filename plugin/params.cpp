// The params extension that presents the parameters of the core's table to a
// CLAP host.
#include "plugin/plugin.h"

#include <cstdio>
#include <cstring>

// ============================================================================
// Params extension ("clap.params"): count, info, value, texts; flush is with the
// events.
// ============================================================================

static uint32_t par_count(const clap_plugin*) { return N_PARAMS; }

// Fills the host's record from row index of the core's table PD; an index past the table or a null
// record is refused before anything is written.
static bool par_info(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index >= uint32_t(N_PARAMS) || !info) return false;
    const ParamDesc& d = PD[index];
    std::memset(info, 0, sizeof(*info));
    // The id is the row number, which is why the functions below can hand a host's id straight to
    // the core. Reordering PD would make ids a host has stored point at other parameters.
    info->id = index;
    // A row with value names becomes a stepped enum; a row without them stays continuous.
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
    // The id is unsigned, so CLAP_INVALID_ID, the largest value, fails this test too.
    if (id >= uint32_t(N_PARAMS) || !out) return false;
    *out = kt::get(self(p)->k, int32_t(id));
    return true;
}

static bool par_v2t(const clap_plugin*, clap_id id, double value, char* buf, uint32_t cap) {
    if (id >= uint32_t(N_PARAMS) || !buf) return false;
    paramText(int32_t(id), value, buf, cap);
    return true;
}

static bool par_t2v(const clap_plugin*, clap_id id, const char* text, double* out) {
    if (id >= uint32_t(N_PARAMS) || !text || !out) return false;
    // The parser's own result tells the host whether the text was understood.
    return paramParse(int32_t(id), text, out);
}

const clap_plugin_params EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};
