// The factory presets: starting points named in users' words, each a complete state
// text kept in presets/ and built into every format (CLAP preset discovery and
// loading, LV2 preset resources, the editor's selector, the renderer's --preset).
#pragma once

#include "core/params.h"

namespace kt {

struct FactoryPreset {
    const char* key;          // load key: the file's name without its number, e.g. "warmer"
    const char* name;         // shown to users, e.g. "Warmer"
    const char* description;  // one line on what it is for
    const char* text;         // the state text (its name= and description= lines are skipped when read)
};

extern const FactoryPreset FACTORY_PRESETS[];
extern const int FACTORY_PRESET_COUNT;

// The preset whose key or name is text, without regard to case; null when none.
const FactoryPreset* findPreset(const char* text);
// The preset's parameter values, every one given (a preset without a parameter's
// line gives that parameter its default). False only for a preset text that is not
// a state.
bool presetValues(const FactoryPreset& p, double* out);
// Index of the preset whose values equal par (as the state text holds them), or -1.
int matchingPreset(const double* par);

}  // namespace kt
