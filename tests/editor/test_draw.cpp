// Drawing of the panel, checked on rendered pixels at chosen points: lit buttons and
// LEDs, knob pointers, the lever, highlights, meter bars, the plot's curve, and the
// two caches (scaled picture, curves).
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/fkw.h"
#include "editor/gui.h"
#include "editor/plot.h"
#include "fake.h"
#include "pixels.h"


#include <cmath>
#include <memory>

namespace {

const px::Rgb POINTER = {239, 233, 218};
const px::Rgb GOLD = {208, 154, 16};
const px::Rgb LED = {255, 75, 46};      // the LED disc under the centre of its glow
const px::Rgb LIT_FACE = {92, 88, 80};  // the pressed-in face of a lit button
const px::Rgb LEVER_TIP = {244, 243, 239};
const px::Rgb GREEN = {92, 196, 106}, AMBER = {242, 193, 78}, RED = {255, 80, 64}, TRACK = {35, 38, 43};
const px::Rgb CURVE = {77, 163, 255};

struct Panel : ::testing::Test {
    ft::Fake fake;
    kvgui::Gui g;
    cairo_surface_t* img = nullptr;

    Panel() {
        fake.bind(g);
        g.panelImg = kvgui::decodePanel();
    }
    ~Panel() override {
        if (img) cairo_surface_destroy(img);
    }
    // The whole editor at a width, into a fresh image.
    void render(int width) { ft::renderInto(g, img, width); }
    px::Rgb at(double x, double y) { return px::at(img, int(std::floor(x)), int(std::floor(y))); }
};

TEST_F(Panel, PanelPictureDecodesAtItsSizeAndIsDrawnOneToOneAt1600) {
    ASSERT_NE(g.panelImg, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(g.panelImg), 1600);
    EXPECT_EQ(cairo_image_surface_get_height(g.panelImg), 240);
    render(1600);
    // Places no control is drawn over: the maker's corner, the plate left of BASS.
    for (auto p : {std::make_pair(100, 60), std::make_pair(1500, 200), std::make_pair(250, 30)}) {
        const px::Rgb want = px::at(g.panelImg, p.first, p.second);
        EXPECT_LE(px::dist(at(p.first, p.second), want), 1) << "at " << p.first << ", " << p.second;
    }
    // The plate is light brushed metal, not black: the picture really is there.
    const px::Rgb plate = at(250, 30);
    EXPECT_GT(plate.r + plate.g + plate.b, 3 * 150) << px::str(plate);
}

TEST_F(Panel, PictureCacheIsRebuiltOnlyWhenTheWidthChanges) {
    render(800);
    cairo_surface_t* first = g.bgCache;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(first), 800);
    EXPECT_EQ(cairo_image_surface_get_height(first), 120);
    EXPECT_DOUBLE_EQ(g.bgScale, 0.5);
    render(800);
    EXPECT_EQ(g.bgCache, first);
    render(1000);  // 1600 * 0.625 and 240 * 0.625
    EXPECT_EQ(cairo_image_surface_get_width(g.bgCache), 1000);
    EXPECT_EQ(cairo_image_surface_get_height(g.bgCache), 150);
}

TEST_F(Panel, ButtonsAndLedsFollowFilterAndSlope) {
    struct Case {
        double filter, slope;
        bool lit[3];  // F1, F2, SLOPE
    };
    const Case cases[] = {
        {0, 0, {false, false, false}}, {0, 1, {false, false, false}},  // no filter: nothing lit, slope or not
        {1, 0, {true, false, false}},  {1, 1, {true, false, true}},   {2, 0, {false, true, false}},
        {2, 1, {false, true, true}},   {1.6, 1, {false, true, true}},  // 1.6 is filter 2
    };
    for (const Case& c : cases) {
        fake.par[3] = c.filter;
        fake.par[4] = c.slope;
        render(1600);
        for (int i = 0; i < 3; ++i) {
            const double x = kvgui::KVBTN[i].x;
            const px::Rgb led = at(x, 112), face = at(x, 162);
            if (c.lit[i]) {
                EXPECT_LE(px::dist(led, LED), 6) << "filter " << c.filter << " slope " << c.slope << " button " << i
                                                 << " LED " << px::str(led);
                EXPECT_LE(px::dist(face, LIT_FACE), 4) << "filter " << c.filter << " slope " << c.slope << " button "
                                                       << i << " face " << px::str(face);
            } else {
                EXPECT_GT(px::dist(led, LED), 60) << "filter " << c.filter << " slope " << c.slope << " button " << i
                                                  << " LED " << px::str(led);
                EXPECT_GT(px::dist(face, LIT_FACE), 20) << "filter " << c.filter << " slope " << c.slope
                                                        << " button " << i << " face " << px::str(face);
            }
        }
    }
}

TEST_F(Panel, KnobPointersPointWhereTheirValuesSay) {
    struct Case {
        int knob, param;
        double value, mode, deg;  // mode: 0 steps, 1 smooth; deg: 0 up, clockwise
    };
    const Case cases[] = {
        {0, 1, 0, 0, -135},  {0, 1, 6, 0, 135},    {0, 1, 2.6, 0, 0},    // bass detents
        {1, 0, 2.6, 0, -135}, {1, 0, 2.6, 1, -117}, {1, 0, -3, 0, 135},  // tilt: steps round, smooth does not
        {1, 0, -1.4, 0, 45},  {2, 2, -1, 0, -150},  {2, 2, 0.5, 0, 75},  // balance
        {3, 6, 80, 0, -150},  {3, 6, 4000, 0, 150},
        {3, 6, 847.13, 0, 30.97},  // ln(847.13 / 80) * 300 / ln 50 - 150
    };
    for (const Case& c : cases) {
        ft::Fake f;
        f.par[c.param] = c.value;
        f.par[5] = c.mode;
        f.bind(g);
        render(1600);
        const kvgui::Knob& k = kvgui::KVKNOB[c.knob];
        auto along = [&](double deg, double r) {
            const double a = deg * M_PI / 180.0;
            return at(k.x + r * std::sin(a), k.y - r * std::cos(a));
        };
        const px::Rgb on = along(c.deg, 0.5 * k.r);
        EXPECT_LE(px::dist(on, POINTER), 24) << "knob " << c.knob << " value " << c.value << " mode " << c.mode
                                             << " at " << c.deg << " deg: " << px::str(on);
        for (double off : {-40.0, 40.0}) {
            const px::Rgb o = along(c.deg + off, 0.5 * k.r);
            EXPECT_GT(px::dist(o, POINTER), 100) << "knob " << c.knob << " value " << c.value << " mode " << c.mode
                                                 << " at " << c.deg + off << " deg: " << px::str(o);
        }
    }
}

TEST_F(Panel, LeverPointsUpInStepsModeAndDownInSmoothMode) {
    for (double mode : {0.0, 1.0}) {
        fake.par[5] = mode;
        render(1600);
        const double tip = mode > 0.5 ? 162 : 102, other = mode > 0.5 ? 102 : 162;
        EXPECT_LE(px::dist(at(1400, tip), LEVER_TIP), 3) << "mode " << mode << " " << px::str(at(1400, tip));
        EXPECT_GT(px::dist(at(1400, other), LEVER_TIP), 60) << "mode " << mode << " " << px::str(at(1400, other));
    }
}

TEST_F(Panel, HoveredAndDraggedControlsGetTheirRing) {
    struct Case {
        int hover, drag;
        double x, y;  // a point on the ring, window pixels at width 1600 (strip: 1200)
        px::Rgb colour;
    };
    const px::Rgb HOT = {255, 211, 77};  // the small knobs' own highlight
    const Case cases[] = {
        {0, -1, 380 + 33.6, 132, GOLD},   {-1, 1, 580 + 33.6, 132, GOLD}, {2, -1, 770 - 34, 132, GOLD},
        {3, -1, 1250, 132 - 33.6, GOLD},  {40, -1, 920 - 30.5, 160, GOLD}, {42, -1, 1080 + 30, 160, GOLD},
        {30, -1, 1439.5, 132, GOLD},
    };
    for (const Case& c : cases) {
        g.hover = c.hover;
        g.drag = c.drag;
        render(1600);
        EXPECT_LE(px::dist(at(c.x, c.y), c.colour), 30)
            << "hover " << c.hover << " drag " << c.drag << ": " << px::str(at(c.x, c.y));
        g.hover = g.drag = -1;
        render(1600);
        EXPECT_GT(px::dist(at(c.x, c.y), c.colour), 60) << "no highlight, hover " << c.hover << " drag " << c.drag;
    }
    // Strip knobs at width 1200, where strip units are pixels: ring radius 28.
    for (int id : {50, 51}) {
        const double x = (id == 50 ? 760 : 1120) + 27.5, y = 180 + 62;
        g.hover = id;
        render(1200);
        EXPECT_LE(px::dist(at(x, y), HOT), 30) << "small knob " << id << ": " << px::str(at(x, y));
        g.hover = -1;
        render(1200);
        EXPECT_GT(px::dist(at(x, y), HOT), 60) << "small knob " << id << " without highlight";
    }
}

TEST_F(Panel, MeterBarsShowColourAndLength) {
    struct Case {
        double u;
        px::Rgb colour;
        double end;  // bar end in strip units; the track follows
        const char* text;
    };
    const Case cases[] = {
        {0.0004, TRACK, 160, "\u2013"}, {0.5, GREEN, 310, "50 %"}, {0.75, AMBER, 385, "75 %"},
        {1.1, RED, 460, "110 %"},       {3.0, RED, 460, "120 %"},  {NAN, RED, 460, "120 %"},
    };
    for (const Case& c : cases) {
        for (int row = 0; row < 2; ++row) {
            fake.meters[0] = fake.meters[1] = 0.0;
            g.meter[row] = c.u;
            g.meter[1 - row] = 0.0;
            render(1200);  // strip units are pixels; the strip starts at y 180
            const double y = 180 + 66 + 30 * row + 8;
            const px::Rgb in = at(std::max(161.0, c.end - 2), y);
            EXPECT_LE(px::dist(in, c.colour), 2) << "u " << c.u << " row " << row << ": " << px::str(in);
            if (c.end < 460) {
                const px::Rgb after = at(c.end + 2, y);
                EXPECT_LE(px::dist(after, TRACK), 2) << "u " << c.u << " row " << row << " after the bar";
            }
        }
        double u = c.u;
        if (!(u < 1.2)) u = 1.2;
        EXPECT_EQ(kvgui::meterText(u), c.text) << "u " << c.u;
    }
}

TEST_F(Panel, ToneLineNamesBassTiltAndFilter) {
    struct Case {
        double tilt, bass, filter, slope, mode;
        const char* text;
    };
    const Case cases[] = {
        {0, 3, 0, 0, 0, "BASS 0 dB \u00b7 TILT +0 \u00b7 no filter"},
        {2.6, 3, 0, 0, 0, "BASS 0 dB \u00b7 TILT +3 \u00b7 no filter"},
        {2.6, 3, 0, 0, 1, "BASS 0 dB \u00b7 TILT +2.60 \u00b7 no filter"},
        {-0.6, 0, 1, 0, 0, "BASS step 300 Hz \u00b7 TILT -1 \u00b7 filter 1"},
        {-1.37, 6, 2, 1, 1, "BASS lift +9 dB \u00b7 TILT -1.37 \u00b7 filter 2 + slope"},
        {0, 2, 0, 1, 0, "BASS step 100 Hz \u00b7 TILT +0 \u00b7 no filter"},  // slope alone says nothing
    };
    for (const Case& c : cases) {
        const double p[9] = {c.tilt, c.bass, 0, c.filter, c.slope, c.mode, 847.13, -10, 0};
        EXPECT_EQ(kvgui::toneText(p), c.text) << "tilt " << c.tilt << " bass " << c.bass << " filter " << c.filter
                                               << " slope " << c.slope << " mode " << c.mode;
    }
}

TEST(PlotRange, WidensInFiveDecibelStepsAndCoarsensItsGridAbove60dB) {
    struct Case {
        double mn, mx, lo, hi, step;
    };
    const Case cases[] = {
        {-40, 12, -45, 15, 5},  // span 60: still 5 dB
        {-60, 12, -65, 15, 10},  // span 80
        {-3, 3, -25, 15, 5},    // the minimum range
        {-22.5, 12.5, -30, 20, 5},
    };
    for (const Case& c : cases) {
        const std::vector<double> cur = {c.mn, 0.0, c.mx}, flat = {0.0, 0.0, 0.0};
        const kvgui::PlotRange r = kvgui::plotRange(cur, flat);
        EXPECT_EQ(r.lo, c.lo) << "curves " << c.mn << " .. " << c.mx;
        EXPECT_EQ(r.hi, c.hi) << "curves " << c.mn << " .. " << c.mx;
        EXPECT_EQ(r.span, c.hi - c.lo) << "curves " << c.mn << " .. " << c.mx;
        EXPECT_EQ(r.step, c.step) << "curves " << c.mn << " .. " << c.mx;
    }
    const kvgui::PlotRange none = kvgui::plotRange({}, {});
    EXPECT_EQ(none.lo, -25.0);
    EXPECT_EQ(none.hi, 15.0);
}

// The current curve crosses the 1 kHz line where its value there puts it.
TEST_F(Panel, CurveCrossesOneKilohertzAtItsLevel) {
    for (double offset : {-20.0, -8.0}) {
        // A straight line in point index: the drawn polyline is exact between points.
        fake.cur.assign(160, 0.0);
        fake.flat.assign(160, 0.0);
        for (int i = 0; i < 160; ++i) fake.cur[i] = offset + 0.2 * i;
        fake.par[0] = offset;  // a new tone key, so the curves are fetched again
        render(1200);          // plot units are pixels; the plot starts at y 180 + 150
        const kvgui::PlotRange r = kvgui::plotRange(fake.cur, fake.flat);
        const double x = kvgui::plotX(1000.0);
        const int col = int(std::floor(x));
        const double i1k = 159.0 * (col + 0.5 - 58.0) / 1124.0;  // point index at the column's centre
        const double want = 330.0 + kvgui::plotY(r, offset + 0.2 * i1k);
        // Centre of the blue line in that column.
        double sum = 0.0, wsum = 0.0;
        for (int y = 330 + 36; y <= 330 + 260; ++y) {
            const px::Rgb c = px::at(img, col, y);
            if (px::dist(c, CURVE) < 40) {
                sum += y + 0.5;
                wsum += 1.0;
            }
        }
        ASSERT_GT(wsum, 0.0) << "no curve in the 1 kHz column, offset " << offset;
        EXPECT_NEAR(sum / wsum, want, 1.0) << "offset " << offset;
        EXPECT_NEAR(x, 694.547, 0.001);  // 58 + 1124 * ln 50 / ln 1000
    }
}

TEST_F(Panel, CurvesAreFetchedOnlyWhenAToneParameterChanges) {
    fake.cur.assign(160, 1.0);
    fake.flat.assign(160, 0.0);
    render(1200);
    EXPECT_EQ(fake.curveCalls, 1);
    render(1200);
    fake.par[7] = 4.0;  // level and output: the small knobs move, the curves stay
    fake.par[8] = -6.0;
    render(1600);
    EXPECT_EQ(fake.curveCalls, 1);
    for (int p = 0; p <= 6; ++p) {
        fake.par[p] += p == 6 ? 100.0 : 0.5;
        render(1200);
        EXPECT_EQ(fake.curveCalls, 2 + p) << "after changing parameter " << p;
    }
}

// The quality selector lights the segment of the quality that sounds and rings the
// hovered one in gold; the plot's curves are fetched again when the quality or the
// host's rate changes.
TEST_F(Panel, QualitySelectorAndItsCurves) {
    const px::Rgb LIT = {220, 222, 226};
    const double t = 1600 / 1200.0;
    for (int q = 0; q < 3; ++q) {
        fake.par[9] = q;
        g.hover = q == 1 ? kvgui::K_QUALITY + 2 : -1;
        render(1600);
        for (int i = 0; i < 3; ++i) {
            const kvgui::Btn& b = kvgui::KVQUALITY[i];
            // Inside the segment, left of its name.
            const px::Rgb face = at((b.x - 18.0) * t, 240.0 + (b.y - 8.0) * t);
            EXPECT_LE(px::dist(face, i == q ? LIT : TRACK), 4) << "quality " << q << " segment " << i << " "
                                                               << px::str(face);
            // The hover ring, 3 units outside the segment's left edge.
            const px::Rgb ring = at((b.x - b.w / 2.0 - 3.0) * t, 240.0 + b.y * t);
            if (g.hover == kvgui::K_QUALITY + i) {
                EXPECT_LE(px::dist(ring, GOLD), 40) << "quality " << q << " segment " << i << " " << px::str(ring);
            } else {
                EXPECT_GT(px::dist(ring, GOLD), 80) << "quality " << q << " segment " << i << " " << px::str(ring);
            }
        }
    }
    fake.cur.assign(160, 1.0);
    fake.flat.assign(160, 0.0);
    fake.curveCalls = 0;
    g.curveKey.clear();
    render(1200);
    EXPECT_EQ(fake.curveCalls, 1);
    fake.par[9] = 1.0;
    render(1200);
    EXPECT_EQ(fake.curveCalls, 2) << "after changing the quality";
    double rate = 44100.0;
    g.hostRate = [&rate]() { return rate; };
    render(1200);
    EXPECT_EQ(fake.curveCalls, 3) << "after the host's rate became known";
    rate = 48000.0;
    render(1200);
    EXPECT_EQ(fake.curveCalls, 4) << "after a new rate";
    render(1200);
    EXPECT_EQ(fake.curveCalls, 4);
}

// Points beyond the host's Nyquist frequency are NaN: the plot's range leaves them out
// and the curve ends where they begin.
TEST_F(Panel, CurvePointsThatDoNotExistAreLeftOut) {
    const std::vector<double> cur = {-3.0, NAN, 4.0}, flat = {NAN, 0.0, NAN};
    const kvgui::PlotRange r = kvgui::plotRange(cur, flat);
    EXPECT_EQ(r.lo, -25.0);
    EXPECT_EQ(r.hi, 15.0);
    const kvgui::PlotRange none = kvgui::plotRange({NAN}, {NAN});
    EXPECT_EQ(none.lo, -25.0);
    EXPECT_EQ(none.hi, 15.0);
    // A curve at +10 dB up to point 100 of 160, nothing after it.
    fake.cur.assign(160, 10.0);
    fake.flat.assign(160, 0.0);
    for (int i = 101; i < 160; ++i) fake.cur[size_t(i)] = fake.flat[size_t(i)] = NAN;
    fake.par[0] = 0.25;  // a new tone key
    render(1200);
    const kvgui::PlotRange pr = kvgui::plotRange(fake.cur, fake.flat);
    const int y = int(std::floor(330.0 + kvgui::plotY(pr, 10.0)));
    auto blueAround = [&](double hz) {
        const int x = int(std::floor(kvgui::plotX(hz)));
        for (int dy = -2; dy <= 2; ++dy)
            if (px::dist(px::at(img, x, y + dy), CURVE) < 40) return true;
        return false;
    };
    EXPECT_TRUE(blueAround(1000.0));
    EXPECT_FALSE(blueAround(15000.0));
}

TEST_F(Panel, DrawsWithoutOptionalCallbacksOrPicture) {
    g.statusText = nullptr;
    g.getCurves = nullptr;
    g.getMeters = nullptr;
    cairo_surface_destroy(g.panelImg);
    g.panelImg = nullptr;
    render(700);
    EXPECT_TRUE(g.cur.empty());
    // The plot's background is there, and no curve.
    const double t = 700 / 1200.0;
    const px::Rgb bg = at(600 * t, 240 * 700 / 1600.0 + (150 + 200) * t);
    EXPECT_LE(px::dist(bg, {20, 22, 26}), 8) << px::str(bg);
}

TEST(SmallKnob, PointerSpans300DegreesAndTheHotRingShows) {
    struct Case {
        double pos, deg;
    };
    const Case cases[] = {{0.0, -150}, {0.5, 0}, {1.0, 150}, {0.25, -75}};
    for (const Case& c : cases) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 120, 140);
        cairo_t* cr = cairo_create(s);
        fkw::smallKnobV(cr, 60, 50, c.pos, "LEVEL", "-10 dB", c.pos == 0.5, false);
        cairo_destroy(cr);
        const double a = c.deg * M_PI / 180.0;
        const px::Rgb on = px::at(s, int(std::floor(60 + 12.5 * std::sin(a))), int(std::floor(50 - 12.5 * std::cos(a))));
        EXPECT_LE(px::dist(on, {242, 242, 238}), 30) << "pos " << c.pos << ": " << px::str(on);
        const px::Rgb body = px::at(s, int(std::floor(60 - 12.5 * std::sin(a))), int(std::floor(50 + 12.5 * std::cos(a))));
        EXPECT_LE(px::dist(body, {12, 12, 12}), 2) << "pos " << c.pos << " opposite the pointer";
        const px::Rgb ring = px::at(s, 60 + 27, 50);
        if (c.pos == 0.5)
            EXPECT_LE(px::dist(ring, {255, 211, 77}), 30) << px::str(ring);
        else
            EXPECT_LE(px::dist(ring, {0, 0, 0}), 2) << px::str(ring);
        cairo_surface_destroy(s);
    }
}

}  // namespace
