// The plug-in's factory presets as a DAW finds and loads them: listed through the
// bundle's preset-discovery factory, loaded into an instance through the plug-in's
// preset-load extension.
#pragma once

#include "tools/render/host.h"

#include <string>
#include <vector>

namespace kvr {

struct PresetInfo {
    std::string name;         // what users see, e.g. "Warmer"
    std::string key;          // the load key, e.g. "warmer"
    std::string description;  // one line
};

// Every preset the bundle's providers offer for its plug-in (none when it has no
// preset-discovery factory).
std::vector<PresetInfo> discoverPresets(const Bundle& b);

// Loads the preset whose name or key is text (any case) into the instance; throws
// EXIT_PARAM naming the presets there are when none matches or the plug-in refuses.
void loadPreset(Instance& in, const std::vector<PresetInfo>& presets, const std::string& text);

// The presets part of --list.
std::string presetListText(const std::vector<PresetInfo>& presets);

}  // namespace kvr
