// The host side of the CLAP ABI as korvane-render uses it: the bundle opened with
// dlopen and clap_entry as a DAW opens it, one instance with its extensions, and the
// calls of the real life cycle (configure ports, activate, start, process, stop,
// deactivate, destroy). Each instance lives on one thread, which is both its main
// thread and its audio thread, as in an offline host; a batch has one instance per
// worker thread, and the bundle (entry and factory) is shared by them.
#pragma once

#include "plugin/clap_abi.h"

#include <cstdint>
#include <string>

namespace kvr {

// The version korvane-render gives the plug-in as its host's and prints for --version.
inline constexpr char RENDER_VERSION[] = "1.0";

struct Bundle {
    std::string path;
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin_descriptor* desc = nullptr;  // the first plug-in the factory offers

    Bundle() = default;
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;
};

// Opens the bundle and reads its first descriptor; throws EXIT_PLUGIN with the reason.
void bundleOpen(Bundle& b, const std::string& path);

struct Instance {
    const clap_plugin* p = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    const clap_plugin_configurable_audio_ports* cap = nullptr;
    bool active = false;
    bool processing = false;
    uint32_t channels = 2;  // what the ports were configured to
    uint64_t steady = 0;    // frames processed since activation

    Instance() = default;
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// Creates and initialises an instance of the bundle's plug-in; throws EXIT_PLUGIN.
// The params and state extensions are required.
void instCreate(Instance& in, const Bundle& b);

// Asks for mono or stereo on both main ports through the configurable audio ports.
// False when the plug-in lacks the extension or refuses; the ports stay as they were.
bool instConfigure(Instance& in, uint32_t channels);

// Writes one parameter value on the main thread (params flush); the plug-in clamps it.
void instSetValue(Instance& in, clap_id id, double value);
double instValue(const Instance& in, clap_id id);

std::string instSaveState(const Instance& in);          // throws EXIT_PLUGIN on failure
// Throws EXIT_PARAM when the plug-in refuses the state; `from` names it in the message.
void instLoadState(Instance& in, const std::string& s, const std::string& from = "the state");

// Activation for a rate and a largest block, then start_processing; throws EXIT_PLUGIN.
void instStart(Instance& in, double rate, uint32_t maxFrames);

// One block through process(): `in` and `out` hold one pointer per channel.
// Throws EXIT_FAILED when the plug-in reports an error.
void instProcess(Instance& in, float* const* inCh, float* const* outCh, uint32_t channels, uint32_t frames);

// Back to the plug-in's inactive state: stop_processing, then deactivate.
void instStop(Instance& in);

}  // namespace kvr
