// Looking up the factory presets and reading their values.
#include "core/presets.h"

#include "core/state_text.h"

#include <cstring>
#include <vector>
#include <strings.h>

namespace kt {

// Tests the key and then the name of each entry in table order, so the earliest entry that matches
// wins.
const FactoryPreset* findPreset(const char* text) {
    if (!text) return nullptr;
    for (int i = 0; i < FACTORY_PRESET_COUNT; ++i)
        if (strcasecmp(text, FACTORY_PRESETS[i].key) == 0 || strcasecmp(text, FACTORY_PRESETS[i].name) == 0)
            return &FACTORY_PRESETS[i];
    return nullptr;
}

bool presetValues(const FactoryPreset& p, double* out) { return readState(p.text, std::strlen(p.text), out); }

bool applyPreset(const FactoryPreset& p, const double* par, double* out) {
    // Parsing goes into a local array, so a refused text leaves out untouched, and out may be the
    // same array as par.
    double v[N_PARAMS];
    if (!presetValues(p, v)) return false;
    for (int k = 0; k < N_PARAMS; ++k) out[k] = presetSets(k) ? v[k] : par[k];
    return true;
}

int matchingPreset(const double* par) {
    // The presets' values, read once: the editor asks on every timer tick.
    struct Values {
        double v[N_PARAMS];
        bool ok;
    };
    // Filled once, on the first call, which parses every preset; later calls only compare.
    static const std::vector<Values> table = [] {
        std::vector<Values> t(static_cast<size_t>(FACTORY_PRESET_COUNT));
        for (int i = 0; i < FACTORY_PRESET_COUNT; ++i) t[size_t(i)].ok = presetValues(FACTORY_PRESETS[i], t[size_t(i)].v);
        return t;
    }();
    for (int i = 0; i < FACTORY_PRESET_COUNT; ++i) {
        // The values of a refused text were never filled in, so they must not be read.
        if (!table[size_t(i)].ok) continue;
        const double* v = table[size_t(i)].v;
        bool same = true;
        // Equality is exact: 1.01 against a preset's 1 is no match, while a differing oversampling
        // value is passed over.
        for (int k = 0; k < N_PARAMS && same; ++k) same = !presetSets(k) || v[k] == par[k];
        if (same) return i;
    }
    return -1;
}

}  // namespace kt
