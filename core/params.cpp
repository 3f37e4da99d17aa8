// The ten parameters: their one constant table, the texts a host or the editor shows
// for their values, and the texts typed back.
#include "core/params.h"

#include "core/textlocale.h"
#include "model/calib.h"
#include "model/unit.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const char* const N_BASS[] = {"Step 300 Hz", "Step 170 Hz", "Step 100 Hz", "0 dB (off)",
                              "Lift +3 dB",  "Lift +6 dB",  "Lift +9 dB"};
const char* const N_FILT[] = {"Off", "Filter 1", "Filter 2"};
const char* const N_ONOFF[] = {"Off", "On"};
const char* const N_MODE[] = {"Steps (original, 7 positions)", "Smooth (continuous)"};
const char* const N_OS[] = {"Off", "2x", "4x"};

}  // namespace

// Every write into par is bounded by this table: host events, editor changes and
// state loading all go through clampParam.
const ParamDesc PD[N_PARAMS] = {
    {"Tilt (+ brighter, - warmer)", -3.0, 3.0, 0.0, nullptr, 0, "tilt", nullptr, 0},
    {"Bass", 0.0, 6.0, 3.0, N_BASS, 7, "bass", nullptr, PK_INTEGER},
    {"Balance (- left, + right)", -1.0, 1.0, 0.0, nullptr, 0, "balance", nullptr, 0},
    {"Filter", 0.0, 2.0, 0.0, N_FILT, 3, "filter", nullptr, PK_INTEGER},
    {"Filter slope 12 dB/oct", 0.0, 1.0, 0.0, N_ONOFF, 2, "slope", nullptr, PK_INTEGER | PK_TOGGLED},
    {"Tilt control", 0.0, 1.0, 0.0, N_MODE, 2, "control", nullptr, PK_INTEGER},
    // The default is the natural pivot, pivot0(), to two decimals.
    {"Tilt pivot (Hz)", 80.0, 4000.0, 847.13, nullptr, 0, "pivot", "Hz", PK_LOGARITHMIC},
    {"Level: 0 dBFS (dB re rated output)", -30.0, 10.0, -10.0, nullptr, 0, "level", "dB", 0},
    {"Output level (dB)", -24.0, 24.0, 0.0, nullptr, 0, "output", "dB", 0},
    // The circuit at the host's rate, or at 2 or 4 times it between half-band stages.
    {"Oversampling", 0.0, 2.0, 0.0, N_OS, 3, "oversampling", nullptr, PK_INTEGER},
};

double clampParam(int32_t id, double v) {
    const ParamDesc& d = PD[id];
    if (std::isnan(v)) return d.max;
    if (std::fabs(v) < DBL_MIN) v = 0.0;  // no subnormal is stored, echoed or saved
    return std::fmax(d.min, std::fmin(d.max, v));
}

void paramText(int32_t id, double value, char* buf, uint32_t cap) {
    if (!buf || cap == 0) return;
    const ParamDesc& d = PD[id];
    const CTextLocale c;  // a host's decimal comma must not leak into texts hosts store
    value += 0.0;         // -0 reads as +0
    if (d.names) {
        // lround of a value limited to [-1, count] picks the same name as lround of the
        // value itself, and stays defined for NaN and huge values.
        const double v = std::isnan(value) ? 0.0 : std::fmax(-1.0, std::fmin(double(d.count), value));
        long i = std::lround(v);
        if (i < 0) i = 0;
        if (i >= d.count) i = d.count - 1;
        std::snprintf(buf, cap, "%s", d.names[i]);
        return;
    }
    // Every number is decided by the text it prints, so that a text read back gives
    // a value that prints the same text again.
    char t[64];
    switch (id) {
    case P_TILT:
        // Switch positions print without decimals, and so does anything that would
        // print as one ("+3.00" would read back as 3, shown "+3").
        std::snprintf(t, sizeof(t), "%+.2f", value);
        if (std::strlen(t) > 3 && std::strcmp(t + std::strlen(t) - 3, ".00") == 0)
            std::snprintf(buf, cap, "%+.0f", std::round(value) + 0.0);
        else
            std::snprintf(buf, cap, "%s", t);
        break;
    case P_BALANCE:
        if (std::fabs(value) < 0.005)
            std::snprintf(buf, cap, "center");
        else
            std::snprintf(buf, cap, "%+.2f", value);
        break;
    case P_PIVOT:
        // From the first value that prints as 1000 Hz up, the pivot is shown in kHz.
        if (value >= 999.5)
            std::snprintf(buf, cap, "%.2f kHz", value / 1000.0);
        else
            std::snprintf(buf, cap, "%.0f Hz", value);
        break;
    case P_LEVEL: {
        // The peak voltage inside the circuit that a full-scale digital signal becomes,
        // for the level as shown.
        std::snprintf(t, sizeof(t), "%+.1f", std::fabs(value) < 0.05 ? 0.0 : value);
        const double shown = std::strtod(t, nullptr);
        std::snprintf(buf, cap, "%s dB (0 dBFS = %.2f V peak inside)", t, korvane::inputGain(shown));
        break;
    }
    default:
        std::snprintf(buf, cap, "%+.1f dB", std::fabs(value) < 0.05 ? 0.0 : value);  // never "-0.0 dB"
        break;
    }
}

namespace {

// A typed text reduced for matching: surrounding blanks gone, inner runs of blanks
// made one space, letters in lower case. False when it does not fit.
bool normalise(const char* text, char* out, size_t cap) {
    size_t n = 0;
    bool space = false;
    for (const char* s = text; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = n > 0;
            continue;
        }
        if (space) {
            if (n + 1 >= cap) return false;
            out[n++] = ' ';
            space = false;
        }
        if (n + 1 >= cap) return false;
        out[n++] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    out[n] = '\0';
    return true;
}

// A plain decimal number at the start of s (sign, digits, point, exponent; no "nan",
// "inf" or hexadecimal forms), read in the C locale. *rest points behind it and one
// blank after it, so that "2k" and "2 k" both leave "k".
bool number(const char* s, double* v, const char** rest) {
    const char* p = s;
    if (*p == '+' || *p == '-') ++p;
    if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return false;
    const CTextLocale c;
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    if (end == s || !std::isfinite(x) || std::memchr(s, 'x', size_t(end - s))) return false;  // no hex forms
    if (*end == ' ') ++end;
    *v = x;
    *rest = end;
    return true;
}

// s equals one of the words.
bool oneOf(const char* s, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (std::strcmp(s, w) == 0) return true;
    return false;
}

// A number followed by nothing or by one of the units.
bool numberWithUnit(const char* s, std::initializer_list<const char*> units, double* v, const char** unit) {
    const char* rest = nullptr;
    if (!number(s, v, &rest)) return false;
    *unit = rest;
    return *rest == '\0' || oneOf(rest, units);
}

// Bass: its names; "off" and "flat"; lifts in dB ("lift +6", "+6 dB", "6"); steps in Hz
// ("step 100", "100 Hz", "100"). Returns the switch position, or -1.
int bassPosition(const char* s) {
    if (oneOf(s, {"off", "flat", "0 db (off)"})) return 3;
    bool lift = false, step = false;
    if (std::strncmp(s, "lift ", 5) == 0) {
        lift = true;
        s += 5;
    } else if (std::strncmp(s, "step ", 5) == 0) {
        step = true;
        s += 5;
    }
    double v = 0.0;
    const char* unit = nullptr;
    if (!numberWithUnit(s, {"db", "hz"}, &v, &unit)) return -1;
    const bool dB = std::strcmp(unit, "db") == 0, hz = std::strcmp(unit, "hz") == 0;
    if (!step && !hz) {
        if (v == 0.0 && !lift) return 3;
        if (v == 3.0) return 4;
        if (v == 6.0) return 5;
        if (v == 9.0) return 6;
    }
    if (!lift && !dB && s[0] != '+' && s[0] != '-') {
        if (v == 300.0) return 0;
        if (v == 170.0) return 1;
        if (v == 100.0) return 2;
    }
    return -1;
}

// The switches with words: Filter, Filter slope, Tilt control, Oversampling (typed as
// its factor: "2", "4x", "x4"; "1x" and "0" are Off). Returns the position, or -1.
int switchPosition(int32_t id, const char* s) {
    switch (id) {
    case P_FILTER:
        if (oneOf(s, {"off", "none", "0"})) return 0;
        if (oneOf(s, {"filter 1", "filter1", "f1", "1"})) return 1;
        if (oneOf(s, {"filter 2", "filter2", "f2", "2"})) return 2;
        return -1;
    case P_SLOPE:
        if (oneOf(s, {"off", "0"})) return 0;
        if (oneOf(s, {"on", "1"})) return 1;
        return -1;
    case P_MODE:
        if (oneOf(s, {"steps (original, 7 positions)", "steps", "step", "original", "0"})) return 0;
        if (oneOf(s, {"smooth (continuous)", "smooth", "continuous", "1"})) return 1;
        return -1;
    case P_OVERSAMPLING:
        if (oneOf(s, {"off", "none", "0", "1", "1x", "x1", "1 x", "x 1"})) return 0;
        if (oneOf(s, {"2x", "2", "x2", "2 x", "x 2"})) return 1;
        if (oneOf(s, {"4x", "4", "x4", "4 x", "x 4"})) return 2;
        return -1;
    default:
        return -1;
    }
}

}  // namespace

bool paramParse(int32_t id, const char* text, double* out) {
    if (!text || !out || id < 0 || id >= N_PARAMS) return false;
    char s[128];
    if (!normalise(text, s, sizeof(s)) || s[0] == '\0') return false;
    double v = 0.0;
    const char* unit = nullptr;
    switch (id) {
    case P_BASS: {
        const int i = bassPosition(s);
        if (i < 0) return false;
        *out = double(i);
        return true;
    }
    case P_FILTER:
    case P_SLOPE:
    case P_MODE:
    case P_OVERSAMPLING: {
        const int i = switchPosition(id, s);
        if (i < 0) return false;
        *out = double(i);
        return true;
    }
    case P_TILT:
        if (std::strcmp(s, "flat") == 0) {
            *out = 0.0;
            return true;
        }
        if (!numberWithUnit(s, {}, &v, &unit)) return false;
        break;
    case P_BALANCE:
        if (oneOf(s, {"center", "centre"})) {
            *out = 0.0;
            return true;
        }
        if (!numberWithUnit(s, {}, &v, &unit)) return false;
        break;
    case P_PIVOT:
        // The pivot prints itself in kHz from 1 kHz up ("1.00 kHz"), and users type
        // "2k" or "2 kHz".
        if (!numberWithUnit(s, {"hz", "khz", "k"}, &v, &unit)) return false;
        if (unit[0] == 'k') v *= 1000.0;
        if (!std::isfinite(v)) return false;  // "1e308k"
        break;
    case P_LEVEL: {
        // Its own text carries the voltage it gives in parentheses after the level.
        const char* rest = nullptr;
        if (!number(s, &v, &rest)) return false;
        if (std::strncmp(rest, "db", 2) == 0) rest += rest[2] == ' ' ? 3 : 2;
        const size_t n = std::strlen(rest);
        if (n > 0 && !(rest[0] == '(' && rest[n - 1] == ')')) return false;
        break;
    }
    default:  // Output
        if (!numberWithUnit(s, {"db"}, &v, &unit)) return false;
        break;
    }
    *out = v;
    return true;
}

