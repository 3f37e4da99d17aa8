// Reading and comparing pixels of cairo image surfaces in the editor tests.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace px {

struct Rgb {
    int r, g, b;
};

inline Rgb at(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    uint32_t v;
    std::memcpy(&v, d + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
    return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
}

inline Rgb of(uint32_t v) { return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}; }

// The largest difference of one colour component.
inline int dist(Rgb a, Rgb b) {
    return std::max(std::abs(a.r - b.r), std::max(std::abs(a.g - b.g), std::abs(a.b - b.b)));
}

inline std::string str(Rgb c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(%d, %d, %d)", c.r, c.g, c.b);
    return buf;
}

}  // namespace px
