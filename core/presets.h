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

// Whether presets set parameter id: every one that shapes the sound; the quality
// (oversampling) is the user's choice for their machine and session, and stays.
inline bool presetSets(int32_t id) { return id != P_OVERSAMPLING; }

// The preset whose key or name is text, without regard to case; null when none.
const FactoryPreset* findPreset(const char* text);
// The preset's parameter values, every one given (a preset without a parameter's
// line gives that parameter its default). False only for a preset text that is not
// a state.
bool presetValues(const FactoryPreset& p, double* out);
// The values of par with the preset applied: the parameters presets set take the
// preset's values (a parameter without a line in it its default), the others keep
// theirs. False only for a preset text that is not a state.
bool applyPreset(const FactoryPreset& p, const double* par, double* out);
// Index of the preset whose values equal par in every parameter presets set, or -1.
int matchingPreset(const double* par);

}  // namespace kt
