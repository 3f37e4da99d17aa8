// The saved state: the nine parameter values as text lines "id=value", nothing else.
// Loading accepts any subset of lines and gives the others their defaults; lines that
// are not ours are skipped, and a text with none of ours is refused.
#include "plugin/plugin.h"
#include "plugin/textlocale.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr size_t MAX_STATE = 65536;  // far beyond nine lines; anything longer is not ours

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// One line "id=value": the id a decimal number of an existing parameter, blanks
// around it allowed; the value a finite number (what follows it is ignored).
bool parseLine(const std::string& line, int32_t* id, double* v) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    size_t a = 0, b = eq;
    while (a < b && blank(line[a])) ++a;
    while (b > a && blank(line[b - 1])) --b;
    if (a == b) return false;
    int32_t k = 0;
    for (size_t i = a; i < b; ++i) {
        const char ch = line[i];
        if (ch < '0' || ch > '9') return false;
        k = k * 10 + (ch - '0');
        if (k >= N_PARAMS) return false;
    }
    const char* s = line.c_str() + eq + 1;
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    if (end == s || !std::isfinite(x)) return false;
    *id = k;
    *v = x;
    return true;
}

}  // namespace

// ============================================================================
// State extension ("clap.state"): save and load.
// ============================================================================

static bool st_save(const clap_plugin* p, const clap_ostream* s) {
    if (!s || !s->write) return false;
    Plugin* pl = self(p);
    char text[1024];  // nine lines of at most 27 bytes each
    size_t len = 0;
    {
        const CTextLocale c;
        for (int i = 0; i < N_PARAMS; ++i) {
            // 17 significant digits read back to the very same double.
            const int k = std::snprintf(text + len, sizeof(text) - len, "%d=%.17g\n", i, pl->par[i].load());
            if (k < 0 || size_t(k) >= sizeof(text) - len) return false;
            len += size_t(k);
        }
    }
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
    Plugin* pl = self(p);
    std::string text;
    char chunk[256];
    for (;;) {
        const int64_t r = s->read(s, chunk, sizeof(chunk));
        if (r == 0) break;
        // A read error leaves us with an unknown part of the state: refuse it whole
        // rather than apply a partial state and report success.
        if (r < 0) return false;
        text.append(chunk, size_t(r) > sizeof(chunk) ? sizeof(chunk) : size_t(r));
        if (text.size() > MAX_STATE) return false;
    }

    double val[N_PARAMS];
    bool seen[N_PARAMS] = {};
    bool any = false;
    {
        const CTextLocale c;
        size_t pos = 0;
        for (;;) {
            const size_t eol = text.find('\n', pos);
            const std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            int32_t id = -1;
            double v = 0.0;
            if (parseLine(line, &id, &v)) {
                val[id] = clampParam(id, v);
                seen[id] = true;  // a later line for the same id wins
                any = true;
            }
            if (eol == std::string::npos) break;
            pos = eol + 1;
        }
    }
    // Text without a single line of ours is someone else's data: refused, nothing
    // changed. An empty (or blank) state is the defaults: hosts hand one to a fresh
    // instance.
    if (!any && text.find_first_not_of(" \t\r\n") != std::string::npos) return false;
    for (int i = 0; i < N_PARAMS; ++i) pl->par[i].exchange(seen[i] ? val[i] : PD[i].def);
    pl->dirty.exchange(true);  // the audio thread rebuilds the channel settings at its next block
    return true;
}

const clap_plugin_state EXT_STATE = {st_save, st_load};
