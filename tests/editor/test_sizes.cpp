// The editor drawn at the sizes a scale gives (1400, 2100 and 2800 px for scale 1, 1.5
// and 2): controls at the same places of the design, texts growing with the window;
// and at the smallest windows texts kept at 9 px, with every text of the strip clear of
// its neighbours.
#include <gtest/gtest.h>

#include "core/presets.h"
#include "editor/gui.h"
#include "fake.h"
#include "pixels.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

const px::Rgb STRIP = {25, 27, 31};  // the strip's background

struct Sized {
    ft::Fake fake;
    kvgui::Gui g;
    cairo_surface_t* img = nullptr;
    int w = 0;
    Sized() {
        fake.bind(g);
        g.panelImg = kvgui::decodePanel();
    }
    ~Sized() {
        if (img) cairo_surface_destroy(img);
    }
    Sized(const Sized&) = delete;
    Sized& operator=(const Sized&) = delete;
    void render(int width) {
        w = width;
        ft::renderInto(g, img, width);
    }
    // A point of the 1600-unit panel and of the 1200-unit strip, in window pixels.
    px::Rgb panel(double x, double y) { return px::at(img, int(x * w / 1600.0), int(y * w / 1600.0)); }
    px::Rgb strip(double x, double y) { return at(sx(x), sy(y)); }
    double sx(double x) const { return x * w / 1200.0; }
    double sy(double y) const { return 240.0 * w / 1600.0 + y * w / 1200.0; }
    px::Rgb at(double x, double y) { return px::at(img, int(x), int(y)); }
    bool ink(int x, int y) { return px::dist(px::at(img, x, y), STRIP) > 30; }
    // Rows and columns, window pixels, holding ink inside a box of strip units.
    std::pair<int, int> inkRows(double x0, double x1, double y0, double y1) {
        int first = -1, last = -1;
        for (int y = int(sy(y0)); y < int(sy(y1)); ++y)
            for (int x = int(sx(x0)); x < int(sx(x1)); ++x)
                if (ink(x, y)) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
        return {first, last};
    }
    std::vector<bool> inkColumns(double x0, double x1, double y0, double y1) {
        std::vector<bool> v;
        for (int x = int(sx(x0)); x < int(sx(x1)); ++x) {
            bool any = false;
            for (int y = int(sy(y0)); y < int(sy(y1)) && !any; ++y) any = ink(x, y);
            v.push_back(any);
        }
        return v;
    }
};

// The widest run of empty columns between the first and the last column with ink, in
// window pixels: two texts side by side leave a wide one, one text only word spaces.
int widestGap(const std::vector<bool>& cols) {
    int first = -1, last = -1;
    for (int i = 0; i < int(cols.size()); ++i)
        if (cols[size_t(i)]) {
            if (first < 0) first = i;
            last = i;
        }
    int best = 0, run = 0;
    for (int i = first; i >= 0 && i <= last; ++i) {
        run = cols[size_t(i)] ? 0 : run + 1;
        best = std::max(best, run);
    }
    return best;
}

TEST(Sizes, AtScale1And15And2ControlsStayInPlace) {
    const px::Rgb POINTER = {239, 233, 218}, LED = {255, 75, 46}, GREEN = {92, 196, 106};
    const px::Rgb FACE = {35, 38, 43};  // the preset selector's face
    for (int w : {1400, 2100, 2800}) {
        Sized e;
        e.fake.par[3] = 1.0;  // F1 lit
        e.fake.meters[0] = 0.4;
        e.g.getMeters(e.g.meter);
        e.render(w);
        // The tilt pointer at +0 points straight up, half a radius above the centre.
        EXPECT_LE(px::dist(e.panel(580, 117), POINTER), 12) << w << ": " << px::str(e.panel(580, 117));
        EXPECT_LE(px::dist(e.panel(920, 112), LED), 12) << w << ": " << px::str(e.panel(920, 112));
        EXPECT_LE(px::dist(e.strip(200, 74), GREEN), 1) << w << ": " << px::str(e.strip(200, 74));
        EXPECT_LE(px::dist(e.strip(300, 10), FACE), 1) << w << ": " << px::str(e.strip(300, 10));
        EXPECT_LE(px::dist(e.strip(1190, 40), STRIP), 1) << w;
    }
}

// The rows a text's glyphs cover grow with the window: "PLUGIN VERSION 1.0" has only
// capitals and figures, so its rows are the height of a capital.
TEST(Sizes, TextHeightFollowsTheScale) {
    auto capRows = [](int w) {
        Sized e;
        e.render(w);
        const auto r = e.inkRows(10, 200, 2, 30);
        return r.second - r.first + 1;
    };
    const int h1 = capRows(1400), h15 = capRows(2100), h2 = capRows(2800);
    // A capital of Sans is about 0.73 of its size: 12 units are 14 px at 1400.
    EXPECT_NEAR(h1, 0.73 * 14.0, 1.5);
    EXPECT_NEAR(h15, 1.5 * h1, 1.5) << h1;
    EXPECT_NEAR(h2, 2.0 * h1, 1.5) << h1;
    // Below 900 px the 12-unit text would fall under 9 px: it stays at 9 (capitals of
    // 6.6 px), where 700 px would otherwise draw 7 px.
    const int h700 = capRows(700), h900 = capRows(900);
    EXPECT_NEAR(h700, h900, 1.0);
    EXPECT_NEAR(h700, 0.73 * 9.0, 1.0) << "at 700 px";
}

// At the smallest window, with the longest texts each place can hold, neighbours keep a
// clear gap: version text and preset selector and status line on the top row; meter
// labels and bars; tone line and pivot text; the small knobs' values and the tone row.
TEST(Sizes, AtTheSmallestWindowNoTextsTouch) {
    Sized e;
    e.fake.status = "CPU 100.0 % of one core \u00b7 192000 Hz \u00b7 idle (silent input)";
    kvgui::loadPreset(e.g, int(kt::findPreset("rumble and hiss clean-up") - kt::FACTORY_PRESETS));
    ASSERT_EQ(kvgui::presetLabel(e.g), "Rumble and hiss clean-up");
    e.fake.meters[0] = e.fake.meters[1] = 1.0;
    e.g.getMeters(e.g.meter);
    e.render(700);
    const double px9 = 9.0 * 1200.0 / 700.0;  // strip units of a 9 px text
    // The top row: the version text ends an em before the selector, and the status line
    // starts an em after it (the selector: arrows 1.6 em wide, the name 16 em).
    const std::vector<bool> left = e.inkColumns(0, 240, 2, 30);
    int lastInk = -1;
    for (int i = 0; i < int(left.size()); ++i)
        if (left[size_t(i)]) lastInk = i;
    EXPECT_GT(lastInk, 0);
    EXPECT_LT(lastInk, int(e.sx(240.0 - px9))) << "version text against the selector";
    const double selEnd = 240.0 + 19.2 * px9 + 1.0;
    const std::vector<bool> right = e.inkColumns(selEnd, 1200, 2, 30);
    int firstInk = 0;
    while (firstInk < int(right.size()) && !right[size_t(firstInk)]) ++firstInk;
    EXPECT_LT(firstInk, int(right.size())) << "no status line";
    EXPECT_GE(firstInk, int(e.sx(px9))) << "status line against the selector";

    // Meter labels and their bars (the bars lit all the way).
    EXPECT_GE(widestGap(e.inkColumns(20, 480, 66, 82)), 4) << "IC12 label and bar";

    // The longest tone line and the pivot and balance after it.
    e.fake.par[1] = 0;      // step 300 Hz
    e.fake.par[0] = -1.25;  // smooth
    e.fake.par[5] = 1;
    e.fake.par[3] = 2;
    e.fake.par[4] = 1;
    e.fake.par[6] = 2000;
    e.fake.par[2] = -0.25;
    e.render(700);
    const double f = px9, row = 124.0 + f;  // the tone row's baseline
    EXPECT_GE(widestGap(e.inkColumns(20, 900, row - 0.75 * f, row)), int(e.sx(f))) << "tone line and pivot";
    // Above the tone row's capitals and below the level knob's value text, an empty row.
    const auto value = e.inkRows(640, 880, 110, row - 0.73 * f - 1.0);
    const auto tone = e.inkRows(640, 880, row - 0.73 * f - 1.0, row + 1.0);
    EXPECT_GE(tone.first - value.second, 2) << "value text rows to " << value.second << ", tone row from "
                                            << tone.first;
}

}  // namespace
