// Parameters as a user names them on the command line: by id, by the plug-in's own
// name, or by a short key ("tilt", "bass", "pivot", "slope"); values in the plug-in's
// own text forms, read through its text-to-value and checked before they are used.
#pragma once

#include "tools/render/host.h"

#include <string>
#include <vector>

namespace kvr {

struct Param {
    clap_id id = 0;
    std::string name;   // the plug-in's display name
    std::string key;    // the shortest command-line key that names it alone
    double min = 0.0, max = 0.0, def = 0.0;
    bool stepped = false;  // stepped parameters have a text per whole value
};

// Reads every parameter's info from the plug-in.
std::vector<Param> readParams(const Instance& in);

// The parameter a command-line key names; throws EXIT_PARAM for an unknown or
// ambiguous key, listing the keys there are.
const Param& findParam(const std::vector<Param>& ps, const std::string& key);

// The parameter a key names alone, or null (no exception).
const Param* lookupParam(const std::vector<Param>& ps, const std::string& key);

// The value of a text such as "+2", "Lift +6 dB", "lift 6", "2k" or "center": what the
// plug-in's own text-to-value reads, inside the parameter's range. Throws EXIT_PARAM
// naming the forms the parameter takes.
double parseValue(const Instance& in, const Param& p, const std::string& text);

// The plug-in's text for a value.
std::string valueText(const Instance& in, const Param& p, double v);

// Applies one "KEY=VALUE" argument; throws EXIT_PARAM or EXIT_USAGE.
void applySet(Instance& in, const std::vector<Param>& ps, const std::string& arg);

// In steps mode (the tilt control's default) the tilt sounds at the nearest whole
// position, halves away from zero: a fractional tilt is set there, so that the
// summary, the plot and the saved state say what sounds. Returns a note saying so,
// or "" when nothing changed.
std::string roundSteppedTilt(Instance& in, const std::vector<Param>& ps);

// "Tilt = +2, Bass = Lift +6 dB" for every value that differs from its default,
// or "defaults".
std::string settingsText(const Instance& in, const std::vector<Param>& ps);

// The table printed by --list.
std::string listText(const Instance& in, const std::vector<Param>& ps);

}  // namespace kvr
