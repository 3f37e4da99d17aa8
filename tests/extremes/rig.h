// The test rig of the extremes tests: an instance created through the plug-in's own
// clap_entry (its objects are linked in, so a unit's recovery window can be watched),
// signals that push the input to its limits, and a watch over everything that leaves
// the plug-in: the largest magnitude, non-finite and subnormal samples, and how often
// a channel unit restored its settled core.
#pragma once

#include "host.h"
#include "plugin/plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" const clap_plugin_entry clap_entry;

namespace xr {

inline const clap_plugin_factory* factory() {
    static const clap_plugin_factory* f = [] {
        clap_entry.init("");
        return static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

// The sanitizer builds run every sweep, but on a coarser grid: they are many times
// slower and look for memory errors, not for a rare setting.
#ifdef KV_SHORT_SWEEP
inline constexpr bool SHORT_SWEEP = true;
#else
inline constexpr bool SHORT_SWEEP = false;
#endif

// Linear gain of the Output parameter (dB); the bound of what may leave the plug-in
// is 100 x full scale from a channel unit times this gain.
inline double outGainOf(double outDb) { return std::pow(10.0, outDb / 20.0); }

// Everything seen at the outputs of one run.
struct Watch {
    double peak = 0.0;   // largest |sample| written, finite ones
    long nonFinite = 0;  // NaN or infinite samples written
    long subnormal = 0;  // subnormal samples written
    long samples = 0;
    int recoveries = 0;  // times a unit restored its settled core
    void merge(const Watch& o) {
        peak = std::max(peak, o.peak);
        nonFinite += o.nonFinite;
        subnormal += o.subnormal;
        samples += o.samples;
        recoveries += o.recoveries;
    }
    template <class T>
    void see(const T* y, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            const double v = double(y[i]);
            if (!std::isfinite(v)) {
                ++nonFinite;
                continue;
            }
            if (v != 0.0 && std::fabs(v) < double(FLT_MIN)) ++subnormal;
            peak = std::max(peak, std::fabs(v));
        }
        samples += n;
    }
};

// A stereo signal, one vector per channel.
struct Stereo {
    std::vector<float> l, r;
    size_t size() const { return l.size(); }
    void append(const Stereo& o) {
        l.insert(l.end(), o.l.begin(), o.l.end());
        r.insert(r.end(), o.r.begin(), o.r.end());
    }
};

// n samples of f(k) on the left and g(k) on the right.
inline Stereo make(size_t n, const std::function<float(size_t)>& f, const std::function<float(size_t)>& g) {
    Stereo s;
    s.l.resize(n);
    s.r.resize(n);
    for (size_t k = 0; k < n; ++k) {
        s.l[k] = f(k);
        s.r[k] = g(k);
    }
    return s;
}

inline float sineAt(double amp, double f, double fs, size_t k) {
    return float(amp * std::sin(2.0 * M_PI * f * double(k) / fs));
}

inline float squareAt(double amp, double f, double fs, size_t k) {
    return std::fmod(double(k) * f / fs, 1.0) < 0.5 ? float(amp) : float(-amp);
}

// The hardest inputs a host can send, each `ms` milliseconds long at rate fs, one
// after the other; the left and right channels differ so that both units work.
// +20 dBFS is an amplitude of 10 full scales.
inline Stereo torture(double fs, double ms) {
    const size_t n = std::max<size_t>(64, size_t(ms * 1e-3 * fs));
    const double fHigh = std::min(15000.0, 0.45 * fs);
    const float inf = INFINITY, nan = NAN;
    Stereo s;
    // +20 dBFS sines: low, mid and high.
    s.append(make(n, [&](size_t k) { return sineAt(10.0, 40.0, fs, k); },
                  [&](size_t k) { return sineAt(10.0, 1000.0, fs, k); }));
    s.append(make(n, [&](size_t k) { return sineAt(10.0, fHigh, fs, k); },
                  [&](size_t k) { return sineAt(10.0, 3000.0, fs, k); }));
    // Full-scale squares, then +20 dBFS ones.
    s.append(make(n, [&](size_t k) { return squareAt(1.0, 50.0, fs, k); },
                  [&](size_t k) { return squareAt(1.0, 5000.0, fs, k); }));
    s.append(make(n, [&](size_t k) { return squareAt(10.0, 100.0, fs, k); },
                  [&](size_t k) { return squareAt(10.0, 1000.0, fs, k); }));
    // DC of both signs at +20 dBFS, then a full-scale DC step.
    s.append(make(n, [](size_t) { return 10.0f; }, [](size_t) { return -10.0f; }));
    s.append(make(n, [](size_t) { return -1.0f; }, [](size_t) { return 1.0f; }));
    // Impulses in silence: full scale, +20 dBFS, the largest float.
    s.append(make(n, [n](size_t k) { return k == 0 ? 1.0f : k == n / 3 ? -10.0f : 0.0f; },
                  [n](size_t k) { return k == 0 ? FLT_MAX : k == n / 2 ? -FLT_MAX : 0.0f; }));
    // Denormals, alone and under a quiet tone.
    s.append(make(n, [](size_t k) { return k % 2 ? 1e-40f : -FLT_TRUE_MIN; },
                  [&](size_t k) { return sineAt(1e-6, 1000.0, fs, k) + (k % 3 ? 1e-39f : -1e-44f); }));
    // NaN and infinity: sprinkled into a hot sine, then whole stretches of them.
    s.append(make(n, [&](size_t k) { return k % 7 == 3 ? nan : sineAt(10.0, 440.0, fs, k); },
                  [&](size_t k) { return k % 11 == 5 ? (k % 2 ? inf : -inf) : sineAt(10.0, 440.0, fs, k); }));
    s.append(make(n, [nan](size_t) { return nan; }, [inf](size_t k) { return k % 2 ? inf : -inf; }));
    // The largest finite floats, alternating.
    s.append(make(n, [](size_t k) { return k % 2 ? FLT_MAX : -FLT_MAX; },
                  [&](size_t k) { return float(FLT_MAX * std::sin(2.0 * M_PI * 200.0 * double(k) / fs)); }));
    return s;
}

// One instance, activated, processing stereo (or another layout) through the ABI.
struct Rig {
    th::Host host;
    th::Instance in{factory(), &host.host};
    double fs;
    uint32_t maxBlock;

    explicit Rig(double rate, uint32_t block = 512) : fs(rate), maxBlock(block) {}
    bool activate() {
        if (!in.activate(fs, maxBlock)) return false;
        in.start();
        return true;
    }
    Plugin& pl() { return *self(in.p); }

    // Sets parameters with host events in a zero-length block (they wait for the next
    // block with frames), then lands every unit on them at once with a reset.
    void setNow(const std::vector<std::pair<clap_id, double>>& params) {
        th::InEvents ev;
        for (auto& pv : params) ev.value(pv.first, pv.second);
        th::Port ip(2, 1), op(2, 1);
        in.process(&ip, &op, 0, &ev.list);
        in.p->reset(in.p);
    }

    // Runs x through in blocks of `block` frames (64-bit host buffers when wide),
    // watching every output sample and each unit's recovery window. y, when given,
    // receives the left and right outputs.
    Watch run(const Stereo& x, uint32_t block, bool wide = false, Stereo* y = nullptr,
              const th::InEvents* firstEvents = nullptr) {
        Watch w;
        const uint32_t nb = std::min(block, maxBlock);
        th::Port ip(2, nb, wide), op(2, nb, wide);
        if (y) {
            y->l.assign(x.size(), 0.0f);
            y->r.assign(x.size(), 0.0f);
        }
        for (size_t at = 0; at < x.size(); at += nb) {
            const uint32_t m = uint32_t(std::min<size_t>(nb, x.size() - at));
            for (uint32_t i = 0; i < m; ++i) {
                if (wide) {
                    ip.d[0][i] = x.l[at + i];
                    ip.d[1][i] = x.r[at + i];
                } else {
                    ip.f[0][i] = x.l[at + i];
                    ip.f[1][i] = x.r[at + i];
                }
            }
            int32_t before[2] = {pl().k.unit[0].mute, pl().k.unit[1].mute};
            in.process(&ip, &op, m, at == 0 && firstEvents ? &firstEvents->list : nullptr);
            for (int c = 0; c < 2; ++c) {
                // A recovery opens a 100 ms window: the count left is then larger than
                // the block alone would have left it, and differs from an idle unit's.
                const int32_t after = pl().k.unit[c].mute;
                if (after != before[c] && after > before[c] - int32_t(m)) ++w.recoveries;
                if (wide)
                    w.see(op.d[c].data(), m);
                else
                    w.see(op.f[c].data(), m);
                if (y) {
                    std::vector<float>& dst = c ? y->r : y->l;
                    for (uint32_t i = 0; i < m; ++i) dst[at + i] = wide ? float(op.d[c][i]) : op.f[c][i];
                }
            }
        }
        return w;
    }
};

// "tilt -3 bass 6 ..." for failure messages.
inline std::string describe(const std::vector<std::pair<clap_id, double>>& params) {
    static const char* const names[10] = {"tilt", "bass", "balance", "filter", "slope", "mode", "pivot", "level",
                                          "output", "oversampling"};
    std::string s;
    char buf[48];
    for (auto& pv : params) {
        std::snprintf(buf, sizeof buf, "%s %g ", pv.first < 10 ? names[pv.first] : "?", pv.second);
        s += buf;
    }
    return s;
}

// Whether what left the plug-in is acceptable: finite, no subnormals, and no larger
// than 100 full scales (the unit's limit) times the largest linear output gain of the
// run. float rounding of the gain product adds at most a few parts in 10^7.
inline ::testing::AssertionResult clean(const Watch& w, double gain) {
    const double bound = 100.0 * gain * (1.0 + 1e-6);
    if (w.nonFinite || w.subnormal || !(w.peak < bound))
        return ::testing::AssertionFailure() << w.nonFinite << " non-finite and " << w.subnormal
                                             << " subnormal samples of " << w.samples << ", peak " << w.peak
                                             << " (bound " << bound << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace xr
