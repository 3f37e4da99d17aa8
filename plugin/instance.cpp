// The life cycle of an instance: init, activate, deactivate, start, stop, reset,
// extension lookup, main-thread callback and destroy.
#include "plugin/plugin.h"
#ifdef KV_EDITOR
#include "plugin/editor_ext.h"
#endif

#include <cmath>
#include <cstring>

#ifndef KV_EDITOR
// Without an editor only a host timer could be left to release.
static void editorTeardown(Plugin& pl) {
    if (pl.timerId != CLAP_INVALID_ID) {
        auto* ts = static_cast<const clap_host_timer_support*>(hostExt(pl, CLAP_EXT_TIMER_SUPPORT));
        if (ts && ts->unregister_timer) ts->unregister_timer(pl.host, pl.timerId);
        pl.timerId = CLAP_INVALID_ID;
    }
}
#endif

// ============================================================================
// Plug-in record ("clap_plugin"): the instance's life cycle.
// ============================================================================

bool pl_init(const clap_plugin*) { return true; }  // create built everything already

void pl_destroy(const clap_plugin* p) {
    Plugin* pl = self(p);
    editorTeardown(*pl);  // the host timer first, so that no tick reaches a half-destroyed instance
    delete pl;  // units, queue, buffers and strings go with it
}

bool pl_activate(const clap_plugin* p, double rate, uint32_t, uint32_t maxFrames) {
    return kt::activate(self(p)->k, rate, maxFrames);
}

void pl_deactivate(const clap_plugin* p) { kt::deactivate(self(p)->k); }

bool pl_start(const clap_plugin* p) {
    kt::requestReset(self(p)->k);
    return true;
}

void pl_stop(const clap_plugin*) {}

void pl_reset(const clap_plugin* p) { kt::requestReset(self(p)->k); }

const void* pl_ext(const clap_plugin*, const char* id) {
    if (!id) return nullptr;
#ifdef KV_EDITOR
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &EXT_GUI;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &EXT_TIMER;
#endif
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &EXT_LATENCY;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &EXT_PARAMS;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &EXT_PORTS;
    if (std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) == 0) return &EXT_CAP;
    if (std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT) == 0) return &EXT_CAP;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &EXT_STATE;
    if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0)
        return &EXT_PRESET_LOAD;
    if (std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS) == 0 || std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS_COMPAT) == 0)
        return &EXT_REMOTE_CONTROLS;
    return nullptr;
}

void pl_main(const clap_plugin*) {}  // the instance never asks for a main-thread callback
