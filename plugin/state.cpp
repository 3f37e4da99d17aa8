// The state extension: the core's state text through the host's streams.
#include "core/state_text.h"
#include "plugin/plugin.h"

#include <string>

// ============================================================================
// State extension ("clap.state"): save and load.
// ============================================================================

static bool st_save(const clap_plugin* p, const clap_ostream* s) {
    if (!s || !s->write) return false;
    char text[1024];  // ten lines of at most 27 bytes each
    double par[N_PARAMS];
    kt::params(self(p)->k, par);
    const size_t len = kt::writeState(par, text, sizeof(text));
    if (len == 0) return false;
    // Streams may take only a few bytes per call: write until all are taken.
    size_t done = 0;
    while (done < len) {
        const int64_t w = s->write(s, text + done, len - done);
        if (w <= 0) return false;
        done += size_t(w) > len - done ? len - done : size_t(w);
    }
    return true;
}

static bool st_load(const clap_plugin* p, const clap_istream* s) {
    if (!s || !s->read) return false;
    std::string text;
    char chunk[256];
    for (;;) {
        const int64_t r = s->read(s, chunk, sizeof(chunk));
        if (r == 0) break;
        // A read error leaves us with an unknown part of the state: refuse it whole
        // rather than apply a partial state and report success.
        if (r < 0) return false;
        text.append(chunk, size_t(r) > sizeof(chunk) ? sizeof(chunk) : size_t(r));
        if (text.size() > kt::MAX_STATE) return false;
    }
    double par[N_PARAMS];
    if (!kt::readState(text.data(), text.size(), par)) return false;
    kt::setAll(self(p)->k, par);  // the audio thread rebuilds the channel settings at its next block
    return true;
}

const clap_plugin_state EXT_STATE = {st_save, st_load};
