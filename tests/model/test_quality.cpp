// The channel unit's quality: switched while playing it joins a unit that ran at the
// new quality all along, without a click or a gap; its durations stay in seconds at
// every factor; a quality asked for during a crossfade follows it, one that did not
// compile gives the next below, and a blow-up recovers on the path that sounds.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace korvane;

namespace {

const char* const NAMES[3] = {"Off", "2x", "4x"};

Unit activeUnit(double fs, const Setting& s, int32_t q, double levelDb = -10.0) {
    Unit u;
    u.activate(fs, PARTS0, s, inputGain(levelDb), q);
    return u;
}

// Music-like: three sines across the range, peaks near -6 dBFS.
float music(long k, double fs) {
    const double t = double(k) / fs;
    return float(0.2 * std::sin(2 * M_PI * 110.0 * t) + 0.15 * std::sin(2 * M_PI * 440.0 * t + 1.0) +
                 0.1 * std::sin(2 * M_PI * 2500.0 * t + 2.0));
}

double dB(double v) { return 20.0 * std::log10(v); }

}  // namespace

// Unit a plays at `from` and is switched to `to` half a second in; unit b plays at `to`
// all along. The circuit's state handed over at the new rate (and the new stages
// primed from the recent signal) leaves a difference that dies away with the
// circuit's own time constants: below -50 dB of the output's peak from 20 ms after the
// switch (the crossfade lasts 10 ms), below -75 dB from 50 ms and below -100 dB from
// 200 ms (measured -57, -81 and -112 dB at worst).
TEST(Quality, SwitchedWhilePlayingJoinsAUnitThatRanAtTheNewQuality) {
    const double fs = 44100.0;
    Setting s;
    s.tilt = 2.0;
    s.bass = 2;
    for (int32_t from = 0; from < 3; ++from)
        for (int32_t to = 0; to < 3; ++to) {
            if (from == to) continue;
            Unit a = activeUnit(fs, s, from), b = activeUnit(fs, s, to);
            const long sw = 22080, total = long(0.8 * fs);  // the switch at a block start, 0.5 s in
            std::vector<float> ba(64), bb(64);
            double d20 = 0.0, d50 = 0.0, d200 = 0.0, peak = 0.0;
            for (long k = 0; k < total; k += 64) {
                if (k == sw) a.setQuality(to);
                for (int j = 0; j < 64; ++j) ba[j] = bb[j] = music(k + j, fs);
                a.process(ba.data(), 64);
                b.process(bb.data(), 64);
                for (int j = 0; j < 64; ++j) {
                    const double t = double(k + j - sw) / fs, d = std::fabs(double(ba[j]) - double(bb[j]));
                    peak = std::fmax(peak, std::fabs(double(bb[j])));
                    if (t >= 0.02 && t < 0.05) d20 = std::fmax(d20, d);
                    if (t >= 0.05 && t < 0.2) d50 = std::fmax(d50, d);
                    if (t >= 0.2) d200 = std::fmax(d200, d);
                }
            }
            EXPECT_EQ(a.quality, to);
            EXPECT_LT(dB(d20 / peak), -50.0) << NAMES[from] << " to " << NAMES[to] << ", 20..50 ms";
            EXPECT_LT(dB(d50 / peak), -75.0) << NAMES[from] << " to " << NAMES[to] << ", 50..200 ms";
            EXPECT_LT(dB(d200 / peak), -100.0) << NAMES[from] << " to " << NAMES[to] << ", from 200 ms";
        }
}

// No click: the fourth difference of the output (a high-pass that gives a 440 Hz sine
// 96 dB less than its level, and a step of the output up to 6 times the step) stays
// below -60 dB of the sine's amplitude through every switch (measured -68 to -92 dB);
// cut over in one sample instead of crossfading, the same switches reach -4 to -10 dB. No gap: the level over every
// 5 periods (11 ms) stays within 0.3 dB of the steady level.
TEST(Quality, NoClickAndNoGapAtAnySwitch) {
    const double fs = 44100.0, amp = 0.5;
    struct Case {
        int32_t fade;  // samples of the crossfade; 0: the unit's own (10 ms)
        double limitDb;
        bool below;
    } cases[] = {{0, -60.0, true}, {1, -20.0, false}};
    for (const Case& c : cases)
        for (int32_t from = 0; from < 3; ++from)
            for (int32_t to = 0; to < 3; ++to) {
                if (from == to) continue;
                Unit u = activeUnit(fs, Setting{}, from);
                if (c.fade > 0) u.fadeLen = c.fade;
                const long sw = 13248, total = 22050;  // 0.3 s in, on a block start
                std::vector<float> y, buf(64);
                for (long k = 0; k < total; k += 64) {
                    if (k == sw) u.setQuality(to);
                    for (int j = 0; j < 64; ++j) buf[j] = float(amp * std::sin(2 * M_PI * 440.0 * double(k + j) / fs));
                    u.process(buf.data(), 64);
                    y.insert(y.end(), buf.begin(), buf.end());
                }
                double steady = 0.0, around = 0.0;
                for (size_t i = 4; i < y.size(); ++i) {
                    const double d4 = std::fabs(double(y[i]) - 4.0 * y[i - 1] + 6.0 * y[i - 2] - 4.0 * y[i - 3] + y[i - 4]);
                    if (long(i) < sw) {
                        if (i >= 4410) steady = std::fmax(steady, d4);  // 0.1 s after the tone's onset
                    } else {
                        around = std::fmax(around, d4);
                    }
                }
                const std::string what = std::string(NAMES[from]) + " to " + NAMES[to] + (c.fade ? ", cut over" : "");
                EXPECT_LT(dB(steady / amp), -90.0) << what;
                if (c.below) {
                    EXPECT_LT(dB(around / amp), c.limitDb) << what;
                } else {
                    EXPECT_GT(dB(around / amp), c.limitDb) << what << ": the measure sees a click";
                }
                std::printf("%s: fourth difference %.1f dB in steady state, %.1f dB through the switch\n",
                            what.c_str(), dB(steady / amp), dB(around / amp));
                if (c.fade) continue;
                // Level over windows of 5 periods (501 samples, 0.1 sample short of them)
                // from 100 ms before the switch to the end.
                const size_t w = 501;
                double lo = 1e9, hi = 0.0;
                for (size_t at = size_t(sw) - 4410; at + w <= y.size(); at += 100) {
                    double e = 0.0;
                    for (size_t i = at; i < at + w; ++i) e += double(y[i]) * y[i];
                    const double level = dB(std::sqrt(e / double(w)) * std::sqrt(2.0) / amp);
                    lo = std::fmin(lo, level);
                    hi = std::fmax(hi, level);
                }
                EXPECT_GT(lo, -0.3) << what;
                EXPECT_LT(hi, 0.3) << what;
            }
}

// The glides, the control interval and the blow-up window count samples of the host's
// rate at every quality: a tilt jump moves the setting after 64 samples by the same
// 15 ms step, and a blow-up silences 0.1 s of host samples.
TEST(Quality, DurationsStayInSecondsAtEveryFactor) {
    const double fs = 48000.0;
    const double a = 1.0 - std::exp(-64.0 / (0.015 * fs));
    for (int32_t q = 0; q < 3; ++q) {
        Unit u = activeUnit(fs, Setting{}, q);
        u.target.tilt = 3.0;
        std::vector<float> buf(64, 0.0f);
        u.process(buf.data(), 63);
        EXPECT_EQ(u.running().set.tilt, 0.0) << NAMES[q];
        u.process(buf.data(), 1);
        EXPECT_NEAR(u.running().set.tilt, 3.0 * a, 1e-12) << NAMES[q];
        u.process(buf.data(), 64);
        EXPECT_NEAR(u.running().set.tilt, 3.0 * (1.0 - (1.0 - a) * (1.0 - a)), 1e-12) << NAMES[q];

        u.running().runner.x[8] = NAN;  // the simulation blows up
        u.process(buf.data(), 1);
        EXPECT_EQ(buf[0], 0.0f) << NAMES[q];
        EXPECT_EQ(u.mute, int32_t(0.1 * fs)) << NAMES[q];
        EXPECT_EQ(u.quality, q) << NAMES[q] << ": recovered on the path that sounds";
        for (double v : u.running().runner.x) ASSERT_TRUE(std::isfinite(v)) << NAMES[q];
        std::vector<float> tone(4800);
        for (size_t j = 0; j < tone.size(); ++j) tone[j] = float(0.1 * std::sin(0.05 * double(j)));
        u.process(tone.data(), 4800);
        double peak = 0.0;
        for (float v : tone) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::fmax(peak, std::fabs(double(v)));
        }
        EXPECT_GT(peak, 0.05) << NAMES[q] << ": sounding again after the recovery";
    }
}

// One crossfade at a time: a quality asked for during one follows when it ends (the
// last one asked wins); asking for the quality that already sounds does nothing. A
// path that did not compile gives the next quality below.
TEST(Quality, SwitchesQueueAndFallBack) {
    const double fs = 48000.0;
    Unit u = activeUnit(fs, Setting{}, 0);
    EXPECT_EQ(u.fadeLen, 480);  // 10 ms
    std::vector<float> buf(100, 0.1f);
    u.setQuality(2);
    EXPECT_EQ(u.quality, 2);
    EXPECT_EQ(u.fadeFrom, 0);
    u.setQuality(1);
    u.setQuality(0);  // the last asked wins
    EXPECT_EQ(u.quality, 2);
    EXPECT_EQ(u.pending, 0);
    for (int b = 0; b < 5; ++b) u.process(buf.data(), 100);
    EXPECT_EQ(u.fadeFrom, 2);  // the first crossfade ended at sample 480 and the next began
    EXPECT_EQ(u.quality, 0);
    EXPECT_EQ(u.fadeLeft, 480 - 20);
    for (int b = 0; b < 5; ++b) u.process(buf.data(), 100);
    EXPECT_EQ(u.fadeFrom, -1);
    u.setQuality(0);
    EXPECT_EQ(u.fadeFrom, -1) << "already sounding: no crossfade";

    u.osOk[1] = false;  // as if 4x had not compiled
    EXPECT_EQ(u.available(2), 1);
    u.setQuality(2);
    EXPECT_EQ(u.quality, 1);
    u.osOk[0] = false;
    EXPECT_EQ(u.available(2), 0);
    EXPECT_EQ(u.available(-5), 0);
    EXPECT_EQ(u.available(9), 0);

    Unit idle;  // never activated: the quality is only noted
    idle.setQuality(1);
    EXPECT_EQ(idle.quality, 0) << "no path compiled yet";
}

// The input level moves while two paths crossfade: both circuits, their stages and the
// history carry the new gain, so the output stays continuous (the homogeneity that
// setInputGain relies on holds at every rate).
TEST(Quality, LevelChangeInsideACrossfadeStaysContinuous) {
    const double fs = 44100.0;
    Unit a = activeUnit(fs, Setting{}, 0, -10.0), b = activeUnit(fs, Setting{}, 0, -10.0);
    std::vector<float> ba(64), bb(64);
    double worst = 0.0;
    for (long k = 0; k < 8192; k += 64) {
        if (k == 4096) {
            a.setQuality(2);
            b.setQuality(2);
        }
        if (k == 4096 + 128) a.setInputGain(inputGain(0.0));  // b never changes: the output must not care
        for (int j = 0; j < 64; ++j) ba[j] = bb[j] = music(k + j, fs);
        a.process(ba.data(), 64);
        b.process(bb.data(), 64);
        for (int j = 0; j < 64; ++j) worst = std::fmax(worst, std::fabs(double(ba[j]) - double(bb[j])));
    }
    EXPECT_LT(worst, 1e-5);
}
