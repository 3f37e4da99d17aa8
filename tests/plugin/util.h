// Shared pieces of the plug-in tests: the bundle loaded once, signals and levels.
#pragma once

#include "host.h"

#include <cmath>
#include <vector>

#ifndef KV_CLAP_PATH
#error "KV_CLAP_PATH must name the built korvane-tilt.clap"
#endif

inline constexpr char PLUGIN_ID[] = "com.ferrowick.korvane-tilt";

// The bundle, loaded once per test program as a host would.
inline th::Library& bundle() {
    static th::Library lib(KV_CLAP_PATH);
    return lib;
}

inline std::vector<float> sine(double f, double fs, double amp, size_t n, double phase = 0.0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(amp * std::sin(2.0 * M_PI * f * double(i) / fs + phase));
    return v;
}

inline double rms(const float* x, size_t n) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += double(x[i]) * double(x[i]);
    return std::sqrt(s / double(n));
}

inline double dB(double ratio) { return 20.0 * std::log10(ratio); }
