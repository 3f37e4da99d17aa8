// Component table and setting defaults.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvane;

// Pins the model's plain data with exact comparisons: the component values by position, both in a
// default-built table and in PARTS0, then table equality, the setting defaults and the rounding
// rule.
TEST(Parts, DefaultTableInOrder) {
    // The component table of the tone section, in record order.
    const double expect[N_PARTS] = {
        10.0,    2.2e-07, 2200000.0, 820000.0, 820000.0, 2.2e-07, 6.8e-08, 91000.0, 91000.0, 56000.0,
        3.3e-09, 1e-09,   91000.0,   91000.0,  56000.0,  3.3e-09, 1e-09,   13000.0, 9100.0,  9100.0,
        9100.0,  9100.0,  9100.0,    9100.0,   13000.0,  100000.0, 2.2e-07, 4300.0, 7000.0,  11700.0,
        10700.0, 6000.0,  3300.0,    0.0001,   5000.0,   15000.0, 8200.0,  18000.0, 39000.0, 6.8e-10,
        1e-09,   2200000.0, 10000.0, 22000.0,  1e-09,    2200000.0, 2.2e-10, 8200.0, 1.2e-10, 0.0001,
        2700.0,  2200.0,  1000.0,    120.0,    10000000000.0, 10000.0, 100.0, 7.5};
    const Parts fresh;
    for (int k = 0; k < N_PARTS; ++k) {
        EXPECT_EQ(partsValues(fresh)[k], expect[k]) << "value #" << k + 1;
        EXPECT_EQ(partsValues(PARTS0)[k], expect[k]) << "value #" << k + 1;
    }
    // Exact equality holds because whole numbers of this size add without rounding: two of 13000
    // and six of 9100 give 26000 + 54600 = 80600.
    double chain = 0.0;
    for (double r : fresh.rt) chain += r;
    EXPECT_EQ(chain, 80600.0);
}

TEST(Parts, CopiesCompareEqualAndDifferencesShow) {
    Parts a;
    a.rfx = 14000.0;
    Parts b = a;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == PARTS0);
    b.vclip = 7.0;
    EXPECT_TRUE(a != b);
}

TEST(Setting, Defaults) {
    const Setting s;
    EXPECT_EQ(s.tilt, 0.0);
    // Zero and the negative balance below are markers, not positions: the glides replace them with
    // pivot0() and balC().
    EXPECT_EQ(s.pivot, 0.0);
    EXPECT_EQ(s.balance, -1.0);
    EXPECT_EQ(s.bass, 0);
    EXPECT_EQ(s.filter, 0);
    EXPECT_FALSE(s.slope);
    EXPECT_TRUE(s.stepped);
}

TEST(Setting, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(roundHalfAway(2.5), 3.0);
    // Negative halves tell the rule apart: floor(x + 0.5) would give -2 here, and rounding ties to
    // even would too.
    EXPECT_EQ(roundHalfAway(-2.5), -3.0);
    EXPECT_EQ(roundHalfAway(0.49), 0.0);
    EXPECT_EQ(roundHalfAway(-0.5), -1.0);
}
