// The channel unit: calibration against the small-signal response, clipping,
// control glides, and recovery from blow-ups.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace korvane;

namespace {

Unit activeUnit(double fs, const Setting& s, double levelDb = 0.0) {
    Unit u;
    u.activate(fs, PARTS0, s, inputGain(levelDb));
    return u;
}

// Amplitude ratio out/in of a sine of frequency f through the unit, measured by
// quadrature demodulation over whole cycles after the coupling capacitors settle.
double sineGain(Unit& u, double f, double amp) {
    const double fs = u.fs;
    const int settle = int(2.0 * fs);  // the 100 uF output couplings have time constants near 0.6 s
    const int cycles = int(std::round(f * 1.0));
    const int len = int(std::round(cycles * fs / f));
    std::vector<float> buf(512);
    double sc = 0, ss = 0;
    long k = 0;
    while (k < settle + len) {
        const int n = int(std::min<long>(512, settle + len - k));
        for (int j = 0; j < n; ++j) buf[j] = float(amp * std::sin(2 * M_PI * f * double(k + j) / fs));
        u.process(buf.data(), n);
        for (int j = 0; j < n; ++j, ++k) {
            if (k < settle) continue;
            const double ph = 2 * M_PI * f * double(k) / fs;
            sc += buf[j] * std::cos(ph);
            ss += buf[j] * std::sin(ph);
        }
    }
    const double got = 2.0 * std::hypot(sc, ss) / len;
    return got / amp;
}

}  // namespace

TEST(Unit, TimeDomainMatchesSmallSignalAtWarpedFrequency) {
    struct Case {
        const char* name;
        double tilt;
        int bass, filter;
        bool slope;
    } cases[] = {
        {"flat", 0, 0, 0, false},
        {"tilt +3", 3, 0, 0, false},
        {"bass lift +9 dB", 0, 3, 0, false},
        {"filter 2 with slope", 0, 0, 2, true},
    };
    for (double fs : {48000.0, 96000.0})
        for (const Case& c : cases)
            for (double f : {50.0, 1000.0, 10000.0}) {
                Setting s;
                s.tilt = c.tilt;
                s.bass = c.bass;
                s.filter = c.filter;
                s.slope = c.slope;
                Unit u = activeUnit(fs, s);
                const double fa = fs / M_PI * std::tan(M_PI * f / fs);  // the trapezoidal rule maps fa to f
                const double expect = std::abs(response(PARTS0, s, fa)) / gain0();
                const double got = sineGain(u, f, 0.01);  // -40 dBFS: op-amps far from their rails
                EXPECT_NEAR(20 * std::log10(got / expect), 0.0, 0.02)
                    << c.name << " at " << f << " Hz, fs " << fs << ": got " << 20 * std::log10(got) << " dB, expected "
                    << 20 * std::log10(expect) << " dB";
            }
}

TEST(Unit, UnityGainAtFlatAndOneKilohertz) {
    Unit u = activeUnit(48000.0, Setting{});
    EXPECT_NEAR(20 * std::log10(sineGain(u, 1000.0, 0.01)), 0.0, 0.01);
}

TEST(Unit, HardClipsAtTheRailsWhenDriven) {
    Setting s;
    s.bass = 3;  // +9 dB lift: about +14 dB at 30 Hz into IC12
    Unit u = activeUnit(48000.0, s);  // 0 dBFS: IC12 would swing about 20 V at 50 Hz
    std::vector<float> buf(480);
    double peak12 = 0;
    for (int blk = 0; blk < 200; ++blk) {
        for (int j = 0; j < 480; ++j) buf[j] = float(std::sin(2 * M_PI * 50.0 * (blk * 480 + j) / 48000.0));
        u.process(buf.data(), 480);
        for (float v : buf) ASSERT_TRUE(std::isfinite(v));
        peak12 = std::fmax(peak12, u.peak12);
        u.peak12 = 0;
    }
    EXPECT_GT(peak12, 7.45);
    EXPECT_LT(peak12, 7.5 + 0.05);  // within a few tens of mV of the rail
}

TEST(Unit, InactiveWritesZerosAndEmptyBlocksTouchNothing) {
    Unit u;
    std::vector<float> buf(100, 0.5f);
    u.process(buf.data(), 100);
    for (int j = 0; j < 100; ++j) EXPECT_EQ(buf[j], 0.0f) << "sample " << j;
    buf.assign(100, 0.5f);
    u.process(buf.data(), 0);
    u.process(buf.data(), -3);
    EXPECT_EQ(buf[0], 0.5f);
}

TEST(Unit, NonFiniteInputReadsAsZeroAndInputIsLimited) {
    Unit a = activeUnit(48000.0, Setting{}), b = a;
    std::vector<float> x = {0.1f, INFINITY, 0.2f, NAN, -INFINITY, 0.0f}, y = {0.1f, 0.0f, 0.2f, 0.0f, 0.0f, 0.0f};
    a.process(x.data(), int(x.size()));
    b.process(y.data(), int(y.size()));
    EXPECT_EQ(x, y);

    Unit c = activeUnit(48000.0, Setting{}), d = c;
    c.inGain = d.inGain = 1.0;
    std::vector<float> big(64, 1000.0f), limit(64, 20.0f);  // 1000 V is limited to 20 V at the input
    c.process(big.data(), 64);
    d.process(limit.data(), 64);
    EXPECT_EQ(big, limit);
}

TEST(Unit, NoRebuildWhileTheTargetIsReached) {
    Setting s;
    s.balance = 0.6;
    s.stepped = false;
    s.tilt = 1.25;
    Unit u = activeUnit(48000.0, s);
    const int32_t upd = u.core.compiler.upd;
    std::vector<float> buf(5000, 0.01f);
    u.process(buf.data(), 5000);
    EXPECT_EQ(u.core.compiler.upd, upd);  // no compile at all
}

TEST(Unit, TiltGlidesWithItsTimeConstantAndSnaps) {
    const double fs = 48000.0;
    Unit u = activeUnit(fs, Setting{});
    u.target.tilt = 3;
    const double a = 1 - std::exp(-64 / (0.015 * fs));
    std::vector<float> buf(64, 0.0f);
    u.process(buf.data(), 63);  // the first control update runs before the 64th sample
    EXPECT_EQ(u.core.set.tilt, 0.0);
    u.process(buf.data(), 1);
    EXPECT_NEAR(u.core.set.tilt, 3 * a, 1e-12);
    bool snapped = false;
    for (int m = 2; m < 200 && !snapped; ++m) {
        const double before = u.core.set.tilt;
        u.process(buf.data(), 64);
        if (3 - before > 1e-4) {  // still gliding in this period
            EXPECT_NEAR(u.core.set.tilt, 3 * (1 - std::pow(1 - a, m)), 1e-9) << "period " << m;
        } else {  // within the threshold: lands exactly on the target
            EXPECT_EQ(u.core.set.tilt, 3.0) << "snaps in period " << m;
            snapped = true;
        }
    }
    EXPECT_TRUE(snapped);
}

TEST(Unit, StepsOfTheTiltSwitchGlideToTheRoundedPosition) {
    Unit u = activeUnit(48000.0, Setting{});
    u.target.tilt = 1.6;  // stepped: the switch position 2
    std::vector<float> buf(48000, 0.0f);
    u.process(buf.data(), 48000);
    EXPECT_EQ(u.core.set.tilt, 2.0);
    EXPECT_FALSE(u.core.set.stepped);
}

TEST(Unit, PivotGlidesLogarithmicallyTowardItsTarget) {
    const double fs = 48000.0;
    Unit u = activeUnit(fs, Setting{});
    u.target.pivot = 4000.0;
    const double a = 1 - std::exp(-64 / (0.015 * fs));
    std::vector<float> buf(64, 0.0f);
    const double l0 = std::log(pivot0()), l1 = std::log(4000.0);
    for (int m = 1; m <= 5; ++m) {
        u.process(buf.data(), 64);
        EXPECT_NEAR(std::log(u.core.set.pivot), l1 + (l0 - l1) * std::pow(1 - a, m), 1e-9) << "period " << m;
    }
    std::vector<float> rest(48000, 0.0f);
    u.process(rest.data(), 48000);
    EXPECT_EQ(u.core.set.pivot, std::exp(l1));  // snapped within 1e-5 in log terms
    u.target.pivot = 0.0;  // back to the natural pivot
    u.process(rest.data(), 48000);
    EXPECT_NEAR(u.core.set.pivot, pivot0(), 1e-9 * pivot0());
}

TEST(Unit, BalanceGlidesTowardTheCentreWhenNegative) {
    const double fs = 48000.0;
    Setting s;
    s.balance = 1.0;
    Unit u = activeUnit(fs, s);
    u.target.balance = -1.0;
    std::vector<float> buf(64, 0.0f);
    const double a = 1 - std::exp(-64 / (0.015 * fs));
    u.process(buf.data(), 64);
    EXPECT_NEAR(u.core.set.balance, 1 + (balC() - 1) * a, 1e-12);
    std::vector<float> rest(48000, 0.0f);
    u.process(rest.data(), 48000);
    EXPECT_EQ(u.core.set.balance, balC());
}

TEST(Unit, BlowUpGivesZerosOneRecoveryThenNormalOutput) {
    const double fs = 48000.0;
    Unit u = activeUnit(fs, Setting{}), ref = u;
    const int window = int(0.1 * fs);
    std::vector<float> buf(256), want(256);
    auto sine = [](std::vector<float>& b, int off) {
        for (size_t j = 0; j < b.size(); ++j) b[j] = float(0.1 * std::sin(0.07 * double(off + int(j))));
    };
    u.core.runner.x[8] = NAN;  // the simulation blows up
    sine(buf, 0);
    u.process(buf.data(), 1);
    EXPECT_EQ(buf[0], 0.0f);
    EXPECT_EQ(u.mute, window);  // one recovery: the settled core is back
    for (double v : u.core.runner.x) EXPECT_TRUE(std::isfinite(v));

    // The recovered core is the snapshot with the present setting: it runs like a fresh unit.
    Unit fresh = ref;
    fresh.core = fresh.snap;
    fresh.core.apply(u.core.set);
    sine(buf, 1);
    sine(want, 1);
    u.process(buf.data(), 256);
    fresh.process(want.data(), 256);
    EXPECT_EQ(buf, want);
    for (float v : buf) EXPECT_TRUE(std::isfinite(v));

    // A second blow-up inside the window is silenced without another recovery.
    const int muteBefore = u.mute;
    u.core.runner.x[8] = NAN;
    sine(buf, 300);
    u.process(buf.data(), 100);
    for (int j = 0; j < 100; ++j) EXPECT_EQ(buf[j], 0.0f) << "sample " << j;
    EXPECT_EQ(u.mute, muteBefore - 100);
    bool stillBlown = false;  // nothing restored the core inside the window
    for (double v : u.core.runner.x) stillBlown = stillBlown || !std::isfinite(v);
    EXPECT_TRUE(stillBlown);
}

// The two channels of a stereo instance processed together give each channel the bits
// it gets alone: driven into clipping with the balance off centre, through glides,
// a crossfade from one quality to another on one channel and then on the other, at
// 4x, and a blow-up of one channel with its recovery.
TEST(Unit, TwoChannelsTogetherEqualEachAlone) {
    const double fs = 44100.0;
    Setting s;
    s.bass = 3;  // lift +9 dB: the first op-amp reaches its rails
    Setting right = s;
    right.balance = 0.3;
    Unit a = activeUnit(fs, s, 10.0), b = activeUnit(fs, right, 10.0);
    Unit soloA = a, soloB = b;
    std::vector<float> l(256), r(256), wantL(256), wantR(256);
    for (int block = 0; block < 40; ++block) {
        // Between blocks, as the host's events arrive: glides, qualities, a blow-up.
        if (block == 5)
            for (Unit* u : {&a, &b, &soloA, &soloB}) {
                u->target.tilt = 2.5;
                u->target.pivot = 2000.0;
            }
        if (block == 12) {
            a.setQuality(2);
            soloA.setQuality(2);
        }
        if (block == 14) {
            b.setQuality(2);
            soloB.setQuality(2);
        }
        if (block == 25) a.running().runner.x[8] = soloA.running().runner.x[8] = NAN;
        if (block == 30) {
            b.setQuality(1);
            soloB.setQuality(1);
        }
        for (int j = 0; j < 256; ++j) {
            const double t = double(block * 256 + j) / fs;
            wantL[j] = l[j] = float(0.9 * std::sin(2.0 * M_PI * 997.0 * t));
            wantR[j] = r[j] = float(0.7 * std::sin(2.0 * M_PI * 1503.0 * t + 0.4));
        }
        processPair(a, b, l.data(), r.data(), 256);
        soloA.process(wantL.data(), 256);
        soloB.process(wantR.data(), 256);
        ASSERT_EQ(0, std::memcmp(l.data(), wantL.data(), sizeof(float) * 256)) << "left, block " << block;
        ASSERT_EQ(0, std::memcmp(r.data(), wantR.data(), sizeof(float) * 256)) << "right, block " << block;
        EXPECT_EQ(a.peak12, soloA.peak12);
        EXPECT_EQ(b.peak19, soloB.peak19);
        if (block == 25) {
            EXPECT_GT(a.mute, 0);  // it blew up and recovered
        }
    }
    EXPECT_GT(a.peak12, 7.0);  // it clipped
    EXPECT_EQ(a.quality, 2);
    EXPECT_EQ(b.quality, 1);
}
