// The ten parameters of the product, whatever the format: ids, the one constant
// table (names, ranges, defaults, value names), their texts both ways, and the bound
// every value entering the product passes.
#pragma once

#include <cstdint>

inline constexpr int N_PARAMS = 10;

// Parameter ids, in table order; fixed forever (hosts store them in projects).
enum : int32_t {
    P_TILT = 0,
    P_BASS = 1,
    P_BALANCE = 2,
    P_FILTER = 3,
    P_SLOPE = 4,
    P_MODE = 5,
    P_PIVOT = 6,
    P_LEVEL = 7,
    P_OUTPUT = 8,
    P_OVERSAMPLING = 9,  // the quality: 0 Off, 1 2x, 2 4x
};

// How a format should present a parameter beyond its range (bits of ParamDesc::kind).
enum : uint32_t {
    PK_INTEGER = 1,      // whole numbers only (the switches)
    PK_TOGGLED = 2,      // off/on
    PK_LOGARITHMIC = 4,  // shown and swept on a logarithmic scale
};

struct ParamDesc {
    const char* name;
    double min;
    double max;
    double def;
    const char* const* names;  // value names of an enumerated parameter, or null
    int32_t count;             // number of value names
    const char* symbol;        // short key: the LV2 port symbol, the renderer's key
    const char* unit;          // "Hz", "dB", or null for none
    uint32_t kind;             // PK_* bits
};

extern const ParamDesc PD[N_PARAMS];

// Bounds a value entering the product: the table's range, NaN becomes the maximum.
double clampParam(int32_t id, double v);
// Display text of a value, bounded by cap bytes and always terminated (cap > 0).
void paramText(int32_t id, double value, char* buf, uint32_t cap);
// Value of a typed or displayed text, not clamped: every text paramText prints, and
// the short forms users type ("lift +6", "f2", "off", "smooth", "center", "2k", "4x"),
// in any case. False, leaving *out alone, for anything else (NaN and infinities too).
bool paramParse(int32_t id, const char* text, double* out);
