// The preset selector of the strip: next, previous and the list load factory presets
// through setParam (a host hears every changed parameter), the name shown follows the
// parameters, and the list opens over the strip and closes on any click outside it.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "clap_editor.h"
#include "core/presets.h"
#include "editor/gui.h"
#include "fake.h"
#include "pixels.h"
#include "xserver.h"

#include <X11/extensions/XTest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Where the selector's parts lie, in strip units at widths from 900 up (where its text
// is drawn at its own 12 units): arrows 19.2 square at 240 and 451.2, the name between,
// all from y 6.4 to 25.6; the list's rows 18 high from y 32.6.
const double PREV_X = 249.6, NAME_X = 355.2, NEXT_X = 460.8, SEL_Y = 16.0;
double rowY(int i) { return 32.6 + 18.0 * (i + 0.5); }

// Window pixels of a strip point at width w.
double wx(double x, int w) { return x * w / 1200.0; }
double wy(double y, int w) { return 240.0 * w / 1600.0 + y * w / 1200.0; }

std::vector<double> values(int preset) {
    std::vector<double> v(N_PARAMS);
    EXPECT_TRUE(kt::presetValues(kt::FACTORY_PRESETS[preset], v.data()));
    return v;
}

// The events a host gets when the editor loads preset `to` over values `from`: a
// complete gesture for every parameter that changes, in parameter order.
std::string loadEvents(const std::vector<double>& from, int to) {
    const std::vector<double> v = values(to);
    std::string s;
    char buf[96];
    for (int i = 0; i < N_PARAMS; ++i) {
        if (v[i] == from[i]) continue;
        std::snprintf(buf, sizeof buf, "b%d v%d=%.6g e%d ", i, i, v[i], i);
        s += buf;
    }
    return s;
}

int indexOf(const char* key) { return int(kt::findPreset(key) - kt::FACTORY_PRESETS); }

TEST(PresetSelector, NextPreviousAndTheListLoadPresetsForTheHost) {
    ASSERT_TRUE(bundle().factory) << bundle().error;
    ASSERT_EQ(kt::FACTORY_PRESET_COUNT, 12);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    xt::HostErrors errors;
    const Window host = xt::hostWindow(d, 1600, 840);
    auto click = [&](double x, double y, unsigned b = Button1) {
        XTestFakeMotionEvent(d, -1, int(std::lround(x)), int(std::lround(y)), CurrentTime);
        XTestFakeButtonEvent(d, b, True, CurrentTime);
        XTestFakeButtonEvent(d, b, False, CurrentTime);
        XSync(d, False);
    };
    const int W = 1600, FLAT = indexOf("flat"), LAST = kt::FACTORY_PRESET_COUNT - 1;
    ASSERT_EQ(FLAT, LAST) << "the default state is the last preset, Flat";

    struct Step {
        const char* what;
        std::function<void()> act;
        int loads;  // the preset the step loads, or -1 for none
    };
    const Step steps[] = {
        {"next from Flat wraps to the first", [&] { click(wx(NEXT_X, W), wy(SEL_Y, W)); }, 0},
        {"next", [&] { click(wx(NEXT_X, W), wy(SEL_Y, W)); }, 1},
        {"previous", [&] { click(wx(PREV_X, W), wy(SEL_Y, W)); }, 0},
        {"previous from the first wraps to the last", [&] { click(wx(PREV_X, W), wy(SEL_Y, W)); }, LAST},
        {"the list, then its row of Vinyl transfer",
         [&] {
             click(wx(NAME_X, W), wy(SEL_Y, W));
             click(wx(NAME_X, W), wy(rowY(indexOf("vinyl-transfer")), W));
         },
         indexOf("vinyl-transfer")},
        {"the list, then a click on the tilt knob outside it: nothing changes",
         [&] {
             click(wx(NAME_X, W), wy(SEL_Y, W));
             click(580, 132);
         },
         -1},
        {"the list closed, the wheel down on the name is next", [&] { click(wx(NAME_X, W), wy(SEL_Y, W), Button5); },
         indexOf("vinyl-transfer") + 1},
        {"a right-click on a row closes the list and loads nothing",
         [&] {
             click(wx(NAME_X, W), wy(SEL_Y, W));
             click(wx(NAME_X, W), wy(rowY(2), W), Button3);
         },
         -1},
    };
    ce::Editor e;
    ASSERT_TRUE(e.open(host, W));
    for (const Step& s : steps) {
        e.tick();
        e.events.clear();
        std::vector<double> before(N_PARAMS);
        for (int i = 0; i < N_PARAMS; ++i) before[i] = e.inst->value(clap_id(i));
        s.act();
        if (s.loads >= 0) {
            const std::string want = loadEvents(before, s.loads);
            EXPECT_TRUE(e.tickUntil(want)) << s.what << ": " << e.events;
            EXPECT_EQ(e.events, want) << s.what;
            for (int i = 0; i < N_PARAMS; ++i)
                EXPECT_EQ(e.inst->value(clap_id(i)), values(s.loads)[size_t(i)]) << s.what << ", parameter " << i;
        } else {
            for (int i = 0; i < 5; ++i) e.tick();
            EXPECT_EQ(e.events, "") << s.what;
        }
    }
    e.gui->destroy(e.p());
    EXPECT_EQ(errors.count, 0);
    XCloseDisplay(d);
}

TEST(PresetSelector, TheNameFollowsTheParameters) {
    ft::Fake f;
    kvgui::Gui g;
    f.bind(g);
    EXPECT_EQ(kvgui::presetLabel(g), "Flat");  // the plug-in's defaults
    f.par[2] = 0.01;
    EXPECT_EQ(kvgui::presetLabel(g), "custom");
    kvgui::loadPreset(g, indexOf("air"));
    EXPECT_EQ(kvgui::presetLabel(g), "Air");
    f.calls.clear();
    // Changed by hand, it is custom; next and previous go on from the preset loaded last.
    f.par[7] = -12.0;
    EXPECT_EQ(kvgui::presetLabel(g), "custom");
    kvgui::stepPreset(g, 1);
    EXPECT_EQ(kvgui::presetLabel(g), kt::FACTORY_PRESETS[indexOf("air") + 1].name);
    // Every parameter a preset sets goes through setParam, in order, with the preset's
    // values; the quality (oversampling) is not among them.
    ASSERT_EQ(f.calls.size(), size_t(P_OVERSAMPLING)) << ft::str(f.calls);
    for (size_t i = 0; i < f.calls.size(); ++i) {
        EXPECT_EQ(f.calls[i].id, int(i));
        EXPECT_EQ(f.calls[i].value, values(indexOf("air") + 1)[i]);
    }
    // Neither loaded nor matching: next is the first, previous the last.
    kvgui::Gui fresh;
    ft::Fake f2;
    f2.bind(fresh);
    f2.par[0] = 0.5;
    kvgui::stepPreset(fresh, -1);
    EXPECT_EQ(kvgui::presetLabel(fresh), kt::FACTORY_PRESETS[kt::FACTORY_PRESET_COUNT - 1].name);
    f2.par[0] = 0.5;
    fresh.lastPreset = -1;
    kvgui::stepPreset(fresh, 1);
    EXPECT_EQ(kvgui::presetLabel(fresh), kt::FACTORY_PRESETS[0].name);
}

// The selector's parts and the list's rows scale with the window; at the smallest width
// the larger text makes them larger.
TEST(PresetSelector, PartsAndRowsAreHitWhereTheyAreDrawn) {
    for (int w : {900, 1400, 2100, 2800}) {
        EXPECT_EQ(kvgui::hitPreset(w, wx(PREV_X, w), wy(SEL_Y, w)), kvgui::K_PRESET_PREV) << w;
        EXPECT_EQ(kvgui::hitPreset(w, wx(NAME_X, w), wy(SEL_Y, w)), kvgui::K_PRESET_NAME) << w;
        EXPECT_EQ(kvgui::hitPreset(w, wx(NEXT_X, w), wy(SEL_Y, w)), kvgui::K_PRESET_NEXT) << w;
        EXPECT_EQ(kvgui::hitPreset(w, wx(NAME_X, w), wy(40, w)), -1) << w;
        EXPECT_EQ(kvgui::hitPreset(w, wx(230, w), wy(SEL_Y, w)), -1) << w;
        for (int i = 0; i < kt::FACTORY_PRESET_COUNT; ++i)
            EXPECT_EQ(kvgui::menuRow(w, wx(NAME_X, w), wy(rowY(i), w)), i) << w << " row " << i;
        EXPECT_EQ(kvgui::menuRow(w, wx(NAME_X, w), wy(30.0, w)), -1) << w;  // above the first row, in the list
        EXPECT_EQ(kvgui::menuRow(w, wx(600, w), wy(rowY(3), w)), -2) << w;
        EXPECT_EQ(kvgui::menuRow(w, wx(NAME_X, w), wy(rowY(12) + 10.0, w)), -2) << w;
    }
    // At 700 the text is drawn at 9 px, 15.4 units: rows 23.1 apart.
    const double f = 9.0 / (700.0 / 1200.0);
    const double top = 16.0 + 0.8 * f + 3.0 + 4.0;
    EXPECT_EQ(kvgui::menuRow(700, wx(NAME_X, 700), wy(top + 11.5 * 1.5 * f, 700)), 11);
    EXPECT_EQ(kvgui::hitPreset(700, wx(240 + 1.6 * f + 200.0, 700), wy(SEL_Y, 700)), kvgui::K_PRESET_NAME);
}

// Drawn: the list covers the plot while open, the hovered row is lit, and it is gone
// once closed.
TEST(PresetSelector, TheListIsDrawnOverTheStripWhileOpen) {
    ft::Fake f;
    kvgui::Gui g;
    f.bind(g);
    const int W = 1200;  // strip units are window pixels
    cairo_surface_t* img = nullptr;
    auto draw = [&] { ft::renderInto(g, img, W); };
    // Right of the names, inside the list: the list's face, a lit row, or the plot below.
    const double x = 440.0;
    const px::Rgb FACE = {30, 33, 38}, LIT = {56, 60, 68}, PLOT = {20, 22, 26};
    g.menuOpen = true;
    g.menuHover = 9;
    draw();
    EXPECT_LE(px::dist(px::at(img, int(x), int(wy(rowY(10), W))), FACE), 1);
    EXPECT_LE(px::dist(px::at(img, int(x), int(wy(rowY(9), W))), LIT), 1);
    g.menuOpen = false;
    draw();
    EXPECT_LE(px::dist(px::at(img, int(x), int(wy(rowY(10), W))), PLOT), 1);
    cairo_surface_destroy(img);
}

}  // namespace
