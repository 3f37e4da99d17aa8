// Self-calibration constants and the small-signal response of the tone section.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

double levelDb(const Setting& s, double f) { return 20 * std::log10(std::abs(response(PARTS0, s, f)) / gain0()); }

}  // namespace

TEST(Calibration, ConstantsOfTheDefaultCircuit) {
    // Reference values of the default component table.
    EXPECT_NEAR(pivot0(), 847.13, 0.01);
    EXPECT_NEAR(balC(), 0.7504, 1e-4);
    EXPECT_NEAR(gain0(), 0.1261, 1e-4);
    std::printf("pivot0 = %.6g Hz, balC = %.6g, gain0 = %.6g\n", pivot0(), balC(), gain0());
}

TEST(Calibration, FirstUseFromManyThreadsAgrees) {
    // Sized before any thread starts, so each thread writes its own element without a lock and
    // nothing reallocates under the references.
    std::vector<double> seen(4);
    std::vector<std::thread> t;
    // k is captured by value because the loop goes on changing it while the threads run.
    for (int k = 0; k < 4; ++k) t.emplace_back([&seen, k] { seen[k] = gain0() + pivot0() + balC(); });
    for (std::thread& th : t) th.join();
    for (double v : seen) EXPECT_EQ(v, seen[0]);
}

TEST(Response, FlatStageInvertsAndSitsAtUnity) {
    const std::complex<double> h = response(PARTS0, Setting{}, 1000.0);
    // The sign has to be checked on the complex response, since levelDb cannot show an inversion.
    EXPECT_LT(h.real(), 0.0);
    EXPECT_NEAR(levelDb(Setting{}, 1000.0), 0.0, 1e-9);
}

TEST(Response, PivotAtItsNaturalValueEqualsNaturalPivot) {
    Setting a, b;
    a.tilt = b.tilt = 2;
    // Zero selects the natural pivot, where the capacitor scale is 1; b reaches the same scale as
    // pivot0() / pivot0().
    a.pivot = 0.0;
    b.pivot = pivot0();
    // Subtracting before taking the magnitude compares phase as well as level.
    for (double f : {50.0, 847.0, 12000.0}) EXPECT_NEAR(std::abs(response(PARTS0, a, f) - response(PARTS0, b, f)), 0.0, 1e-12);
}

TEST(Response, LevelsOfTheDefaultCircuit) {
    // Response levels (dB re gain0) of the default component values, balance centred,
    // rounded to 0.1 dB.
    struct Case {
        const char* name;
        double tilt;
        // Negative bass values are the steps (-1 is "step 100", -3 is "step 300"), positive ones
        // the lifts (1 is +3, 3 is +9); filter 0 is off.
        int bass, filter;
        bool slope;
        double f, dB;
    } cases[] = {
        {"flat", 0, 0, 0, false, 20, 0.2},          {"flat", 0, 0, 0, false, 1000, 0.0},
        {"flat", 0, 0, 0, false, 20000, 0.2},       {"tilt +3", 3, 0, 0, false, 100, -2.9},
        {"tilt +3", 3, 0, 0, false, 10000, 3.0},    {"tilt -3", -3, 0, 0, false, 100, 3.0},
        {"tilt -3", -3, 0, 0, false, 10000, -2.9},  {"step 300", 0, -3, 0, false, 50, -5.4},
        {"step 300", 0, -3, 0, false, 300, -2.3},   {"step 100", 0, -1, 0, false, 50, -4.1},
        {"lift +3", 0, 1, 0, false, 100, 2.1},      {"lift +9", 0, 3, 0, false, 30, 14.9},
        {"lift +9", 0, 3, 0, false, 100, 8.3},      {"filter 1", 0, 0, 1, false, 10000, -2.5},
        {"filter 1", 0, 0, 1, false, 20000, -6.2},  {"filter 1 slope", 0, 0, 1, true, 10000, -3.1},
        {"filter 1 slope", 0, 0, 1, true, 20000, -9.5}, {"filter 2", 0, 0, 2, false, 10000, -4.8},
        {"filter 2", 0, 0, 2, false, 20000, -9.6},  {"filter 2 slope", 0, 0, 2, true, 10000, -8.0},
        {"filter 2 slope", 0, 0, 2, true, 20000, -16.4},
    };
    for (const Case& c : cases) {
        // A fresh Setting for each row keeps pivot and balance at their defaults and carries
        // nothing over from the row before.
        Setting s;
        s.tilt = c.tilt;
        s.bass = c.bass;
        s.filter = c.filter;
        s.slope = c.slope;
        const double got = levelDb(s, c.f);
        EXPECT_NEAR(got, c.dB, 0.1) << c.name << " at " << c.f << " Hz: " << got << " dB";
    }
}

TEST(Response, TiltsCrossAtThePivotAndMirror) {
    Setting up, down;
    up.tilt = 3;
    down.tilt = -3;
    EXPECT_NEAR(levelDb(up, pivot0()), levelDb(down, pivot0()), 0.01);
    EXPECT_NEAR(levelDb(up, pivot0()), levelDb(Setting{}, pivot0()), 1e-6);  // the definition of the pivot
    // A moved pivot moves the crossing point with it.
    up.pivot = down.pivot = 2000.0;
    // The flat reference takes the moved pivot too, so the differences below show the tilt alone;
    // gain0() cancels out of them.
    Setting flat;
    flat.pivot = 2000.0;
    EXPECT_NEAR(levelDb(up, 2000.0) - levelDb(flat, 2000.0), 0.0, 0.05);
    // 10 kHz is only 5 times the moved pivot, against about 11.8 times the natural one, so 1 dB is
    // asked for here rather than the table's 3 dB or so.
    EXPECT_GT(levelDb(up, 10000.0), levelDb(flat, 10000.0) + 1.0);
    EXPECT_LT(levelDb(down, 10000.0), levelDb(flat, 10000.0) - 1.0);
}
