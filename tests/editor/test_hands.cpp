// The editor under a user's hands, as a host sees it: the built bundle's editor on the
// private X server, mouse and Shift key driven by XTest, the parameter events read back
// through the params flush. Shift makes drags and wheel notches ten times finer, the
// dragged knob shows its value beside it, and a right-click resets a knob in a gesture.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "clap_editor.h"
#include "editor/gui.h"
#include "fake.h"
#include "pixels.h"
#include "xserver.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const double LN50 = 3.912023005428146;           // the pivot knob spans 80 Hz..4 kHz
const double PIVOT_POS = 6.032243490918245;      // the natural pivot's knob position
double pivotAt(double pos) { return 80.0 * std::pow(50.0, pos / 10.0); }
double pivotPos(double hz) { return std::log(hz / 80.0) * 10.0 / LN50; }

// Window pixels of a point of the 1200-unit strip, in a window 1600 wide.
double sx(double x) { return x * 4.0 / 3.0; }
double sy(double y) { return 240.0 + y * 4.0 / 3.0; }

struct Hands : ::testing::Test {
    Display* d = nullptr;
    Window host = 0;
    xt::HostErrors errors;
    void SetUp() override {
        ASSERT_TRUE(bundle().factory) << bundle().error;
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        host = xt::hostWindow(d, 1600, 840);
    }
    void TearDown() override {
        if (d) {
            shift(false);
            XCloseDisplay(d);
        }
    }
    void pointer(double x, double y) {
        XTestFakeMotionEvent(d, -1, int(std::lround(x)), int(std::lround(y)), CurrentTime);
        XSync(d, False);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(d, b, down, CurrentTime);
        XSync(d, False);
    }
    void click(double x, double y, unsigned b) {
        pointer(x, y);
        button(b, true);
        button(b, false);
    }
    void shift(bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), down, CurrentTime);
        XSync(d, False);
    }
    // Moves the pointer dy pixels up from where it is, in 5-pixel motions.
    void up(double x, double& y, double dy) {
        const int n = int(std::ceil(std::fabs(dy) / 5.0));
        const double y0 = y;
        for (int i = 1; i <= n; ++i) pointer(x, y0 - dy * i / n);
        y = y0 - dy;
    }
    Window editorWindow() {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        Window w = 0;
        if (XQueryTree(d, host, &root, &parent, &kids, &n) && n == 1) w = kids[0];
        if (kids) XFree(kids);
        return w;
    }
    // A rectangle of the editor window, read back from the server.
    std::vector<uint32_t> grab(int x, int y, int w, int h) {
        std::vector<uint32_t> v;
        XImage* im = XGetImage(d, editorWindow(), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!im) return v;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) v.push_back(uint32_t(XGetPixel(im, i, j)) & 0xffffffu);
        XDestroyImage(im);
        return v;
    }
};

// Opens an editor 1600 px wide (so panel units are window pixels) on the host window,
// with the instance's parameters set first.
std::unique_ptr<ce::Editor> openEditor(Window host, std::initializer_list<std::pair<int, double>> set) {
    auto e = std::make_unique<ce::Editor>();
    for (const auto& s : set) e->inst->set(clap_id(s.first), s.second);
    if (!e->open(host, 1600)) return nullptr;
    e->tick();
    e->events.clear();
    return e;
}

TEST_F(Hands, ShiftDragMovesATenthOfAPlainDrag) {
    struct Case {
        const char* what;
        double x, y, dy;  // press point (window pixels), pointer travel up
        int param;
        double start, plain, fine;  // values: before, after the plain drag, after the Shift drag
    };
    const Case cases[] = {
        // 0.04 positions a pixel: 50 px, 2 positions, +0.4; with Shift 0.2 positions, +0.04
        // (Shift also passes through the centre detent).
        {"balance", 770, 132, 50, 2, 0.0, 0.4, 0.04},
        // 20 px: 0.8 positions above the natural pivot; with Shift 0.08 (no snap to it).
        {"pivot", 1250, 132, 20, 6, 847.13, pivotAt(PIVOT_POS + 0.8), pivotAt(PIVOT_POS + 0.08)},
        // Strip knobs: 0.05 positions a strip unit, 40 px = 30 units: 1.5 positions, 6 dB;
        // with Shift 0.15 positions, 0.6 dB, which the 1 dB steps round to 1 dB.
        {"level", sx(760), sy(62), 40, 7, -10.0, -4.0, -9.0},
        {"level down", sx(760), sy(62), -40, 7, -10.0, -16.0, -11.0},
    };
    for (const Case& c : cases) {
        for (bool fine : {false, true}) {
            auto e = openEditor(host, {{c.param, c.start}});
            ASSERT_TRUE(e) << c.what;
            double y = c.y;
            pointer(c.x, y);
            if (fine) shift(true);
            button(Button1, true);
            up(c.x, y, c.dy);
            button(Button1, false);
            if (fine) shift(false);
            EXPECT_TRUE(e->tickUntil("e" + std::to_string(c.param) + " ")) << c.what << ": " << e->events;
            const double want = fine ? c.fine : c.plain;
            EXPECT_NEAR(e->inst->value(clap_id(c.param)), want, 1e-9 * std::fabs(want))
                << c.what << (fine ? " with Shift" : "") << ", events " << e->events;
            e->gui->destroy(e->p());
            pointer(5, 5);
        }
    }
    // The pivot has no steps, so its knob shows the exact tenth.
    EXPECT_NEAR(pivotPos(pivotAt(PIVOT_POS + 0.08)) - PIVOT_POS, 0.1 * (pivotPos(pivotAt(PIVOT_POS + 0.8)) - PIVOT_POS),
                1e-12);
    EXPECT_EQ(errors.count, 0);
}

// Shift pressed and let go during one drag changes the speed from that motion on: no
// jump when it comes or goes, and one gesture throughout.
TEST_F(Hands, ShiftDuringADragChangesOnlyTheSpeedFromThere) {
    auto e = openEditor(host, {});
    ASSERT_TRUE(e);
    double y = 132;
    pointer(770, y);
    button(Button1, true);
    up(770, y, 25);  // 1 position: +0.2
    shift(true);
    up(770, y, 50);  // 0.2 positions: +0.04
    shift(false);
    up(770, y, 5);  // 0.2 positions: +0.04
    button(Button1, false);
    ASSERT_TRUE(e->tickUntil("e2 ")) << e->events;
    EXPECT_EQ(e->inst->value(2), 0.28);
    EXPECT_EQ(e->events.rfind("b2 ", 0), 0u) << e->events;
    EXPECT_EQ(e->events.find("b2 ", 1), std::string::npos) << e->events;
    EXPECT_EQ(e->events.find("e2 "), e->events.size() - 3) << e->events;
    e->gui->destroy(e->p());
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Hands, ShiftWheelNotchesAreATenthOrOneStepOfTheValue) {
    struct Case {
        const char* what;
        double x, y;
        unsigned b;
        bool fine;
        int param;
        double start, want;
    };
    const Case cases[] = {
        {"balance", 770, 132, Button4, false, 2, 0.0, 0.04},  // 0.2 positions
        {"balance, Shift", 770, 132, Button4, true, 2, 0.0, 0.01},  // 0.02 positions: 0.004, so one 0.01 step
        {"balance down, Shift", 770, 132, Button5, true, 2, 0.5, 0.49},
        {"pivot, Shift", 1250, 132, Button4, true, 6, 2000.0, pivotAt(pivotPos(2000.0) + 0.02)},
        {"pivot", 1250, 132, Button4, false, 6, 2000.0, pivotAt(pivotPos(2000.0) + 0.2)},
        {"output", sx(1120), sy(62), Button4, false, 8, 0.0, 1.0},  // 0.96 dB, on 0.5 dB steps
        {"output, Shift", sx(1120), sy(62), Button4, true, 8, 0.0, 0.5},
        {"level, Shift", sx(760), sy(62), Button5, true, 7, -10.0, -11.0},  // its step is 1 dB
        {"bass, Shift", 380, 132, Button4, true, 1, 3.0, 4.0},     // a switch: one detent
        {"tilt steps, Shift", 580, 132, Button5, true, 0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        auto e = openEditor(host, {{c.param, c.start}});
        ASSERT_TRUE(e) << c.what;
        if (c.fine) shift(true);
        click(c.x, c.y, c.b);
        if (c.fine) shift(false);
        EXPECT_TRUE(e->tickUntil("e" + std::to_string(c.param) + " ")) << c.what << ": " << e->events;
        EXPECT_NEAR(e->inst->value(clap_id(c.param)), c.want, 1e-9 * std::max(1.0, std::fabs(c.want))) << c.what;
        e->gui->destroy(e->p());
    }
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Hands, RightClickResetsAKnobInAGestureOfItsOwn) {
    struct Case {
        const char* what;
        double x, y;
        int param;
        double start;
        const char* events;
    };
    const Case cases[] = {
        {"tilt", 580, 132, 0, 2.0, "b0 v0=0 e0 "},
        {"pivot", 1250, 132, 6, 2000.0, "b6 v6=847.13 e6 "},
        {"level", sx(760), sy(62), 7, -20.0, "b7 v7=-10 e7 "},
        {"output", sx(1120), sy(62), 8, 6.5, "b8 v8=0 e8 "},
        {"balance already centred", 770, 132, 2, 0.0, ""},
        {"the plate", 200, 60, 0, 2.0, ""},
        {"a button", 920, 160, 3, 0.0, ""},
    };
    for (const Case& c : cases) {
        auto e = openEditor(host, {{c.param, c.start}});
        ASSERT_TRUE(e) << c.what;
        click(c.x, c.y, Button3);
        if (*c.events) {
            EXPECT_TRUE(e->tickUntil(c.events)) << c.what << ": " << e->events;
        } else {
            for (int i = 0; i < 5; ++i) e->tick();
        }
        EXPECT_EQ(e->events, c.events) << c.what;
        e->gui->destroy(e->p());
    }
    EXPECT_EQ(errors.count, 0);
}

// While balance is dragged, the window shows the box with its value text right of the
// knob, pixel for pixel what the panel draws for that value and drag; released, the
// plate is back.
TEST_F(Hands, TheDraggedKnobShowsItsValueBesideIt) {
    auto e = openEditor(host, {});
    ASSERT_TRUE(e);
    // The panel off-screen with the same values, dragged or not.
    ft::Fake f;
    kvgui::Gui g;
    f.bind(g);
    g.panelImg = kvgui::decodePanel();
    g.width = 1600;
    g.height = 840;
    auto render = [&](int drag) {
        for (size_t i = 0; i < sizeof f.par / sizeof f.par[0]; ++i) f.par[i] = e->inst->value(clap_id(i));
        g.drag = drag;
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1600, 840);
        cairo_t* cr = cairo_create(img);
        g.drawTo(cr);
        cairo_destroy(cr);
        std::vector<uint32_t> v;
        for (int y = 112; y < 152; ++y)
            for (int x = 806; x < 890; ++x) {
                const px::Rgb c = px::at(img, x, y);
                v.push_back(uint32_t(c.r << 16 | c.g << 8 | c.b));
            }
        cairo_surface_destroy(img);
        return v;
    };
    // Largest component difference and the count of pixels differing by more than 40.
    auto compare = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int* far) {
        int worst = a.size() == b.size() ? 0 : 255;
        *far = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const int dd = px::dist(px::of(a[i]), px::of(b[i]));
            worst = std::max(worst, dd);
            if (dd > 40) ++*far;
        }
        return worst;
    };
    // Waits until the window's rectangle matches want (the plug-in flushes, it does not wait).
    auto shows = [&](const std::vector<uint32_t>& want) {
        int far = 0, worst = 255;
        for (int i = 0; i < 100 && worst > 2; ++i) {
            e->tick();
            worst = compare(grab(806, 112, 84, 40), want, &far);
        }
        return worst;
    };

    double y = 132;
    pointer(770, y);
    button(Button1, true);
    up(770, y, 40);  // 1.6 positions: +0.32
    ASSERT_TRUE(e->tickUntil("v2=0.32 ")) << e->events;
    const std::vector<uint32_t> dragged = render(kvgui::K_BALANCE), plain = render(-1);
    EXPECT_EQ(kvgui::knobText(g, kvgui::K_BALANCE), "+0.32");  // the text in the box
    int far = 0;
    compare(dragged, plain, &far);
    EXPECT_GT(far, 300) << "the box with its text covers the plate right of the knob";
    EXPECT_LE(shows(dragged), 2) << "while dragged";
    button(Button1, false);
    ASSERT_TRUE(e->tickUntil("e2 ")) << e->events;
    EXPECT_LE(shows(plain), 2) << "released";
    e->gui->destroy(e->p());
    EXPECT_EQ(errors.count, 0);
}

// Each knob's value text is the plug-in's own text for its parameter.
TEST(KnobText, IsThePluginsTextOfTheKnobsParameter) {
    struct Case {
        int knob, param;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {kvgui::K_BASS, 1, 5.0, "Lift +6 dB"},
        {kvgui::K_BASS, 1, 0.0, "Step 300 Hz"},
        {kvgui::K_TILT, 0, -1.25, "-1.25"},
        {kvgui::K_TILT, 0, 2.0, "+2"},
        {kvgui::K_BALANCE, 2, 0.0, "center"},
        {kvgui::K_BALANCE, 2, -0.25, "-0.25"},
        {kvgui::K_PIVOT, 6, 847.13, "847 Hz"},
        {kvgui::K_PIVOT, 6, 2000.0, "2.00 kHz"},
        {kvgui::K_LEVEL, 7, -10.0, "-10.0 dB (0 dBFS = 1.77 V peak inside)"},
        {kvgui::K_OUTPUT, 8, 0.5, "+0.5 dB"},
        {kvgui::K_LEVER, 5, 1.0, ""},  // not a knob
    };
    for (const Case& c : cases) {
        ft::Fake f;
        kvgui::Gui g;
        f.bind(g);
        f.par[c.param] = c.value;
        EXPECT_EQ(kvgui::knobText(g, c.knob), c.text) << "knob " << c.knob << " value " << c.value;
    }
}

}  // namespace
