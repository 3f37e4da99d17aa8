// Single hostile inputs and what the plug-in makes of them: NaN, infinity and
// denormals reach the circuit as 0 V, the host's floating-point control comes back
// unchanged, a DC step and a largest-float impulse die away, every channel layout and
// oversized blocks stay clean.
#include "rig.h"

#include <xmmintrin.h>

namespace {

// A hot 1 kHz tone with some samples replaced by `bad`, and the same tone with 0 in
// their place.
struct Pair {
    xr::Stereo with, zeroed;
};
Pair spoiled(double fs, size_t n, double bad, size_t every) {
    Pair p;
    p.with = xr::make(n, [fs](size_t k) { return xr::sineAt(3.0, 1000.0, fs, k); },
                      [fs](size_t k) { return xr::sineAt(3.0, 300.0, fs, k); });
    p.zeroed = p.with;
    for (size_t k = 3; k < n; k += every) {
        p.with.l[k] = float(bad);
        p.zeroed.l[k] = 0.0f;
        if (k % 2) {
            p.with.r[k] = float(bad);
            p.zeroed.r[k] = 0.0f;
        }
    }
    // A whole stretch of them, long enough to cross control updates.
    for (size_t k = n / 2; k < n / 2 + 300 && k < n; ++k) {
        p.with.l[k] = p.with.r[k] = float(bad);
        p.zeroed.l[k] = p.zeroed.r[k] = 0.0f;
    }
    return p;
}

}  // namespace

// Non-finite samples enter the circuit as 0 V, and denormals are zero while the
// plug-in runs (DAZ): either way the output is bit for bit the output of a 0 there.
TEST(Signals, NonFiniteAndDenormalInputsAreSilenceToTheCircuit) {
    struct Case {
        const char* what;
        double bad;
        bool wide;
    };
    const Case cases[] = {
        {"NaN", NAN, false},
        {"+inf", INFINITY, false},
        {"-inf", -INFINITY, false},
        {"smallest denormal", FLT_TRUE_MIN, false},
        {"largest denormal", -FLT_MIN * 0.999, false},
        {"NaN, 64-bit", NAN, true},
        {"1e300 in 64-bit buffers (infinite as float)", 1e300, true},
        {"denormal, 64-bit", 1e-40, true},
    };
    const double fs = 48000.0;
    for (const Case& c : cases) {
        const Pair p = spoiled(fs, 9600, c.bad, 37);
        xr::Rig a(fs, 480), b(fs, 480);
        ASSERT_TRUE(a.activate() && b.activate());
        xr::Stereo ya, yb;
        const xr::Watch wa = a.run(p.with, 480, c.wide, &ya);
        b.run(p.zeroed, 480, c.wide, &yb);
        EXPECT_TRUE(xr::clean(wa, 1.0)) << c.what;
        EXPECT_EQ(wa.recoveries, 0) << c.what;
        EXPECT_TRUE(ya.l == yb.l && ya.r == yb.r) << c.what;
    }
}

// The plug-in sets flush-to-zero and denormals-are-zero for its own call only; the
// host's control word is back as it was after every block, whatever the input.
TEST(Signals, HostFloatControlIsRestored) {
    const unsigned saved = _mm_getcsr();
    const double fs = 48000.0;
    xr::Rig rig(fs, 256);
    ASSERT_TRUE(rig.activate());
    const xr::Stereo x = xr::torture(fs, 5.0);
    // Host settings: the default, FTZ only, DAZ only, FTZ and DAZ.
    for (unsigned bits : {0x0000u, 0x8000u, 0x0040u, 0x8040u}) {
        const unsigned host = (saved & ~0x8040u) | bits;
        th::Port ip(2, 256), op(2, 256);
        for (size_t at = 0; at + 256 <= x.size(); at += 256) {
            std::copy(x.l.begin() + long(at), x.l.begin() + long(at) + 256, ip.f[0].begin());
            std::copy(x.r.begin() + long(at), x.r.begin() + long(at) + 256, ip.f[1].begin());
            _mm_setcsr(host);
            rig.in.process(&ip, &op, 256);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(saved);
            ASSERT_EQ(after & ~0x3Fu, host & ~0x3Fu)  // the six exception flags may be raised
                << std::hex << "host control 0x" << host << ", after the block 0x" << after;
        }
    }
}

// A +20 dBFS DC step at Level +10 dB: the coupling capacitors block it, so after three
// seconds (about six of the input coupling's 0.48 s time constants, 220 nF into
// 2.2 MOhm) the output is below 1 % of its first swing.
TEST(Signals, DcStepDiesAway) {
    const double fs = 48000.0;
    xr::Rig rig(fs, 480);
    ASSERT_TRUE(rig.activate());
    rig.setNow({{P_LEVEL, 10.0}});
    const size_t n = size_t(3.0 * fs), tail = size_t(0.1 * fs);
    const xr::Stereo dc = xr::make(n, [](size_t) { return 10.0f; }, [](size_t) { return -10.0f; });
    xr::Stereo y;
    const xr::Watch w = rig.run(dc, 480, false, &y);
    ASSERT_TRUE(xr::clean(w, 1.0));
    EXPECT_EQ(w.recoveries, 0);
    double late = 0.0;
    for (size_t k = n - tail; k < n; ++k) late = std::max({late, double(std::fabs(y.l[k])), double(std::fabs(y.r[k]))});
    EXPECT_GT(w.peak, 0.1);
    EXPECT_LT(late, 0.01 * w.peak) << "first swing " << w.peak;
}

// An impulse of the largest float (20 V at the circuit input for one sample) dies
// away below the silence threshold, and two seconds of silence later the plug-in is
// idle and writes exact zeros.
TEST(Signals, LargestImpulseDiesAwayIntoIdle) {
    const double fs = 48000.0;
    xr::Rig rig(fs, 480);
    ASSERT_TRUE(rig.activate());
    rig.setNow({{P_LEVEL, 10.0}});
    const size_t m = size_t(6.0 * fs), tail = size_t(0.1 * fs);
    const xr::Stereo impulse = xr::make(m, [](size_t k) { return k == 0 ? FLT_MAX : 0.0f; },
                                        [](size_t k) { return k == 0 ? -FLT_MAX : 0.0f; });
    xr::Stereo y;
    const xr::Watch w = rig.run(impulse, 480, false, &y);
    ASSERT_TRUE(xr::clean(w, 1.0));
    EXPECT_EQ(w.recoveries, 0);
    EXPECT_GT(w.peak, 0.01);
    EXPECT_TRUE(rig.pl().k.idle.load()) << "silent input for 6 s";
    for (size_t k = m - tail; k < m; ++k) ASSERT_TRUE(y.l[k] == 0.0f && y.r[k] == 0.0f) << "sample " << k;
}

// Every layout of the main ports, with blocks far larger than announced at activation
// (the work buffers grow on the audio thread) and a block of one frame.
TEST(Signals, EveryLayoutAndBlockSizeStaysClean) {
    struct Case {
        uint32_t in, out, block;
        bool wide;
    };
    const Case cases[] = {{2, 2, 8192, false}, {1, 2, 8192, false}, {2, 1, 8192, true},
                          {1, 1, 1, false},    {2, 2, 1, true},     {1, 2, 3000, true}};
    const double fs = 96000.0;
    const xr::Stereo x = xr::torture(fs, 8.0);
    for (const Case& c : cases) {
        xr::Rig rig(fs, 64);  // announces 64 frames at most
        ASSERT_TRUE(rig.activate());
        rig.setNow({{P_LEVEL, 10.0}, {P_TILT, 3.0}, {P_BASS, 6.0}});
        xr::Watch w;
        th::Port ip(c.in, c.block, c.wide), op(c.out, c.block, c.wide);
        for (size_t at = 0; at < x.size(); at += c.block) {
            const uint32_t n = uint32_t(std::min<size_t>(c.block, x.size() - at));
            for (uint32_t ch = 0; ch < c.in; ++ch)
                for (uint32_t i = 0; i < n; ++i) {
                    const float v = ch ? x.r[at + i] : x.l[at + i];
                    if (c.wide)
                        ip.d[ch][i] = v;
                    else
                        ip.f[ch][i] = v;
                }
            rig.in.process(&ip, &op, n);
            for (uint32_t ch = 0; ch < c.out; ++ch) {
                if (c.wide)
                    w.see(op.d[ch].data(), n);
                else
                    w.see(op.f[ch].data(), n);
            }
        }
        EXPECT_TRUE(xr::clean(w, 1.0)) << c.in << " in, " << c.out << " out, blocks of " << c.block
                                       << (c.wide ? ", 64-bit" : "");
        EXPECT_GT(w.peak, 0.1) << c.in << " in, " << c.out << " out, blocks of " << c.block;
    }
}
