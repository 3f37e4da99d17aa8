// The state text: writing the values, reading any text a host hands back.
#include "core/state_text.h"

#include "core/textlocale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kt {

namespace {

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

size_t writeState(const double* par, char* buf, size_t cap) {
    size_t len = 0;
    const CTextLocale c;
    for (int i = 0; i < N_PARAMS; ++i) {
        // 17 significant digits read back to the very same double.
        const int k = std::snprintf(buf + len, cap - len, "%d=%.17g\n", i, par[i]);
        if (k < 0 || size_t(k) >= cap - len) return 0;
        len += size_t(k);
    }
    return len;
}

bool readState(const char* data, size_t n, double* out) {
    if (n > MAX_STATE) return false;
    const std::string text(data, n);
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
    for (int i = 0; i < N_PARAMS; ++i) out[i] = seen[i] ? val[i] : PD[i].def;
    return true;
}

}  // namespace kt
