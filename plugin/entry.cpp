// The library's one exported symbol, clap_entry, with the plug-in factory, the
// descriptor of the one plug-in it offers, and the creation of an instance.
#include "plugin/plugin.h"

#include <cstring>
#include <memory>

namespace {

const char* const FEATURES[] = {"audio-effect", "equalizer", "stereo", nullptr};

}  // namespace

const clap_plugin_descriptor DESC = {
    CLAP_VERSION_1_2_2,
    KV_PLUGIN_ID,
    "Korvane Tilt (after Quad 34)",
    "ferrowick",
    "",  // url
    "",  // manual url
    "",  // support url
    "1.0",
    "Tone section of the Quad 34 preamplifier simulated from the schematic: TILT (7 positions, +/-3 dB, "
    "or smooth), BASS step 300/170/100 Hz and lift +3/+6/+9 dB, BALANCE, filters F1/F2 with SLOPE; model: "
    "tilt pivot 80 Hz - 4 kHz",
    FEATURES,
};

// ============================================================================
// Plug-in factory ("clap.plugin-factory"): one plug-in, one descriptor.
// ============================================================================

static uint32_t fac_count(const clap_plugin_factory*) { return 1; }

static const clap_plugin_descriptor* fac_desc(const clap_plugin_factory*, uint32_t index) {
    return index == 0 ? &DESC : nullptr;
}

const clap_plugin* create(const clap_plugin_factory*, const clap_host* host, const char* id) {
    if (!id || std::strcmp(id, KV_PLUGIN_ID) != 0) return nullptr;
    // Out of memory while building: whatever was built is released and the host
    // gets null, as for an unknown id.
    std::unique_ptr<Plugin> pl;
    try {
        pl.reset(new Plugin());
    } catch (...) {
        return nullptr;
    }
    kt::init(pl->k);
    pl->host = host;  // host extensions are asked for when needed, never cached

    clap_plugin& c = pl->plugin;
    c.desc = &DESC;
    c.plugin_data = pl.get();
    c.init = pl_init;
    c.destroy = pl_destroy;
    c.activate = pl_activate;
    c.deactivate = pl_deactivate;
    c.start_processing = pl_start;
    c.stop_processing = pl_stop;
    c.reset = pl_reset;
    c.process = pl_process;
    c.get_extension = pl_ext;
    c.on_main_thread = pl_main;
    return &pl.release()->plugin;
}

const clap_plugin_factory FACTORY = {fac_count, fac_desc, create};

// ============================================================================
// Entry: init and deinit keep no count and do no work.
// ============================================================================

static bool entry_init(const char*) { return true; }

static void entry_deinit() {}

static const void* entry_factory(const char* factoryId) {
    if (!factoryId) return nullptr;
    if (std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0) return &FACTORY;
    if (std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
        std::strcmp(factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &PRESET_FACTORY;
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    CLAP_VERSION_1_2_2,
    entry_init,
    entry_deinit,
    entry_factory,
};
