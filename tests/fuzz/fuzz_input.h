// Shared pieces of the fuzz targets: the plug-in reached through its own clap_entry
// (its objects are linked into each target), and a reader that turns the fuzzer's
// bytes into the numbers, doubles and texts a host would hand over.
#pragma once

#include "plugin/clap_abi.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" const clap_plugin_entry clap_entry;

namespace fz {

inline const clap_plugin_factory* factory() {
    static const clap_plugin_factory* f = [] {
        clap_entry.init("");
        return static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

// Stops the fuzzer with a report when an expectation fails; the input that got here
// is saved as the crash artifact.
#define FZ_CHECK(cond, ...)                                                              \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                                           \
            std::fprintf(stderr, "\n");                                                  \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// Doubles a host or a malformed file may produce, picked by one byte.
inline double specialDouble(uint8_t k) {
    static const double table[] = {0.0,
                                   -0.0,
                                   1.0,
                                   -1.0,
                                   0.5,
                                   3.0,
                                   -3.0,
                                   6.0,
                                   80.0,
                                   4000.0,
                                   847.13,
                                   -30.0,
                                   10.0,
                                   24.0,
                                   -24.0,
                                   2.5,
                                   1e300,
                                   -1e300,
                                   DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   DBL_MIN / 8.0,  // subnormal
                                   -DBL_TRUE_MIN,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   1e-300,
                                   0.49999999999999994,
                                   1.5,
                                   2.5000000000000004,
                                   999.5};
    return table[k % (sizeof(table) / sizeof(table[0]))];
}

// Consumes the fuzzer's input from the front; past the end every read gives zeros.
struct Bytes {
    const uint8_t* p;
    size_t n;
    Bytes(const uint8_t* data, size_t size) : p(data), n(size) {}
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    // Eight raw bytes as a double: every bit pattern, NaNs with payloads included.
    double rawDouble() {
        uint8_t b[8];
        for (uint8_t& x : b) x = u8();
        double d;
        std::memcpy(&d, b, 8);
        return d;
    }
    float rawFloat() {
        uint8_t b[4];
        for (uint8_t& x : b) x = u8();
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
    // A double that is mostly a meaningful one, sometimes any bit pattern.
    double value() {
        const uint8_t k = u8();
        if (k < 0xC0) return specialDouble(k);
        if (k < 0xE0) return double(int8_t(u8())) / 8.0;
        return rawDouble();
    }
};

}  // namespace fz
