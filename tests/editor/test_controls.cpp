// The knobs' position-to-value mapping with its detents, snaps and steps, where the
// mouse hits the controls, and what the filter buttons and the quality selector do.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/gui.h"
#include "fake.h"

#include <cmath>

namespace {

struct Controls : ::testing::Test {
    ft::Fake fake;
    kvgui::Gui g;
    Controls() { fake.bind(g); }
};

TEST_F(Controls, KnobPositionsGiveTheirValues) {
    struct Case {
        int knob;
        double mode, pos;
        int param;
        double value;
    };
    const Case cases[] = {
        {3, 0, 6.0, 6, 847.13},                                    // 80 * 50^0.6 = 836.5 Hz: inside the snap
        {3, 0, 6.2, 6, 80.0 * std::pow(50.0, 0.62)},               // 904.6 Hz: sent as it is
        {3, 0, 0.0, 6, 80.0},   {3, 0, 10.0, 6, 4000.0},  {3, 0, 12.0, 6, 4000.0}, {3, 0, -1.0, 6, 80.0},
        {2, 0, 5.1, 2, 0.0},                                        // 0.02 falls into the centre detent
        {2, 0, 5.2, 2, 0.04},   {2, 0, 4.95, 2, 0.0},     {2, 0, 0.0, 2, -1.0},    {2, 0, 10.0, 2, 1.0},
        {1, 1, 5.2, 0, -0.12},  {1, 0, 5.2, 0, 0.0},       // smooth keeps hundredths, steps rounds
        {1, 1, 0.0, 0, 3.0},    {1, 1, 10.0, 0, -3.0},    {1, 0, 7.6, 0, -2.0},
        {0, 0, 7.0, 1, 4.0},    {0, 0, 0.4, 1, 0.0},      {0, 0, 11.0, 1, 6.0},
        {50, 0, 5.0, 7, -10.0}, {50, 0, 5.1, 7, -10.0},   {50, 0, 5.2, 7, -9.0},   // 1 dB steps
        {51, 0, 5.1, 8, 0.5},   {51, 0, 5.0, 8, 0.0},     {51, 0, 0.0, 8, -24.0},  // 0.5 dB steps
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        fake.par[5] = c.mode;
        g.setKnob(c.knob, c.pos);
        ASSERT_EQ(fake.calls.size(), 1u) << "knob " << c.knob << " mode " << c.mode << " pos " << c.pos;
        EXPECT_EQ(fake.calls[0].id, c.param) << "knob " << c.knob << " pos " << c.pos;
        EXPECT_NEAR(fake.calls[0].value, c.value, 1e-9) << "knob " << c.knob << " mode " << c.mode << " pos "
                                                        << c.pos;
    }
}

TEST_F(Controls, ValuesGiveTheirPositionsBack) {
    struct Case {
        int knob, param;
        double value, pos;
    };
    const Case cases[] = {
        {0, 1, 3.0, 5.0},    {0, 1, 6.0, 10.0},  {1, 0, 3.0, 0.0},   {1, 0, -1.5, 7.5},
        {2, 2, -1.0, 0.0},   {2, 2, 0.4, 7.0},   {3, 6, 80.0, 0.0},  {3, 6, 4000.0, 10.0},
        {3, 6, 847.13, 6.032243490918245},  // the double-click position of the pivot knob
        {50, 7, -10.0, 5.0}, {50, 7, 10.0, 10.0}, {51, 8, 12.0, 7.5},
    };
    for (const Case& c : cases) {
        fake.par[c.param] = c.value;
        EXPECT_NEAR(g.knobVal(c.knob), c.pos, 1e-9) << "knob " << c.knob << " value " << c.value;
    }
    EXPECT_NEAR(kvgui::defaultPos(3), std::log(847.13 / 80.0) * 10.0 / std::log(50.0), 1e-12);
    EXPECT_EQ(kvgui::defaultPos(1), 5.0);
}

TEST_F(Controls, HitTestsFindKnobsButtonsAndTheLever) {
    struct Case {
        int width;
        double x, y;  // in panel units (scaled by width / 1600) unless strip is set
        bool strip;   // strip units (scaled by width / 1200, from the strip's top)
        int knob, btn;
    };
    const Case cases[] = {
        {1600, 380, 132, false, 0, -1},     {1600, 380 + 39, 132, false, 0, -1},  // hit radius 39
        {1600, 380 + 40, 132, false, -1, -1}, {800, 580, 150, false, 1, -1},
        {1000, 770, 100, false, 2, -1},     {1600, 1250, 132, false, 3, -1},
        {1200, 760, 62, true, 50, -1},      {1600, 1120 + 31, 62, true, 51, -1},
        {1600, 1120 + 33, 62, true, -1, -1},
        {1600, 925, 177, false, -1, 40},    // below the drawn button, still F1
        {1600, 1000, 160, false, -1, 41},   {1600, 1080 + 29, 160, false, -1, 42},
        {1600, 1080 + 30, 160, false, -1, -1}, {1600, 920, 160 - 19, false, -1, -1},
        {2600, 1400, 132 + 39, false, -1, 30}, {1600, 1400 + 40, 132, false, -1, -1},
        {1600, 200, 60, false, -1, -1},
        // The quality selector in the strip: segments 46 x 26 at 890, 940, 990; each
        // takes half the gap beside it and 2 units above and below.
        {1600, 890, 62, true, -1, 60},      {1200, 990 + 24, 62 + 14, true, -1, 62},
        {1000, 915 + 1, 62, true, -1, 61},  {1600, 940, 62 + 16, true, -1, -1},
        {1600, 1016, 62, true, -1, -1},     {1600, 864, 62, true, -1, -1},
    };
    for (const Case& c : cases) {
        const double s = c.width / 1600.0, t = c.width / 1200.0;
        const double x = c.strip ? c.x * t : c.x * s;
        const double y = c.strip ? 240.0 * s + c.y * t : c.y * s;
        EXPECT_EQ(g.hitKnob(c.width, x, y), c.knob) << "width " << c.width << " at " << c.x << ", " << c.y
                                                    << (c.strip ? " (strip)" : "");
        EXPECT_EQ(g.hitBtn(c.width, x, y), c.btn) << "width " << c.width << " at " << c.x << ", " << c.y;
    }
}

TEST_F(Controls, FilterButtonsSelectToggleAndSwitchOff) {
    struct Case {
        double filter, slope;
        int btn;
        const char* calls;
    };
    const Case cases[] = {
        {0, 0, 0, "v3=1 "}, {0, 1, 1, "v3=2 "}, {0, 1, 2, ""},  // SLOPE alone does nothing
        {1, 1, 0, "v3=0 v4=0 "},                                 // the active filter's button: all off
        {1, 1, 1, "v3=2 "},                                      // the other filter: slope stays
        {1, 1, 2, "v4=0 "}, {2, 0, 2, "v4=1 "}, {2, 0, 1, "v3=0 v4=0 "},
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        fake.par[3] = c.filter;
        fake.par[4] = c.slope;
        g.clickBtn(c.btn);
        EXPECT_EQ(ft::str(fake.calls), c.calls) << "filter " << c.filter << " slope " << c.slope << " button "
                                                << c.btn;
    }
}

// A segment of the quality selector sets the Oversampling parameter (id 9) to its
// position, through setParam as the buttons do.
TEST_F(Controls, QualitySelectorSetsOversampling) {
    for (int q = 0; q < 3; ++q) {
        fake.calls.clear();
        fake.par[9] = double((q + 1) % 3);
        g.clickQuality(q);
        EXPECT_EQ(ft::str(fake.calls), "v9=" + std::to_string(q) + " ") << "segment " << q;
        EXPECT_EQ(fake.par[9], double(q));
    }
    fake.calls.clear();
    g.clickQuality(3);
    g.clickQuality(-1);
    EXPECT_TRUE(fake.calls.empty()) << ft::str(fake.calls);
}

}  // namespace
