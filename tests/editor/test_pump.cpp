// The event pump on a real window of the private X server: drags, double-clicks,
// wheel turns, buttons, the lever and hovering, delivered as X events, and the rule
// that nothing is redrawn while nothing visible changed.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/gui.h"
#include "fake.h"
#include "xserver.h"

#include <cmath>

namespace {

struct Pump : ::testing::Test {
    Display* d = nullptr;
    Window host = 0, win = 0;
    ft::Fake fake;
    kvgui::Gui g;

    void SetUp() override {
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
        host = xt::hostWindow(d, 1600, 840);
        XSetWindowAttributes a{};
        a.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask | ExposureMask |
                       StructureNotifyMask;
        win = XCreateWindow(d, host, 0, 0, 1600, 840, 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask,
                            &a);
        XMapWindow(d, win);
        fake.bind(g);
        g.display = d;
        g.window = win;
        g.parent = host;
        g.shown = true;
        resize(1600);
        XSync(d, False);
        g.pump();  // map and expose
        fake.calls.clear();
    }
    void TearDown() override {
        if (g.surface) cairo_surface_destroy(g.surface);
        g.surface = nullptr;
        if (d) XCloseDisplay(d);
    }
    // The panel draws into an image here, so a test can see whether it drew.
    void resize(int w) {
        if (g.surface) cairo_surface_destroy(g.surface);
        g.width = w;
        g.height = int(std::lround(w * 0.525));
        g.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
    }
    void send(XEvent e) {
        e.xany.display = d;
        e.xany.window = win;
        XSendEvent(d, win, False, NoEventMask, &e);
    }
    void button(int type, unsigned b, double x, double y, Time t = 0) {
        XEvent e{};
        e.type = type;
        e.xbutton.root = DefaultRootWindow(d);
        e.xbutton.x = int(std::lround(x));
        e.xbutton.y = int(std::lround(y));
        e.xbutton.button = b;
        e.xbutton.time = t;
        e.xbutton.same_screen = True;
        send(e);
    }
    void press(double x, double y, Time t = 0, unsigned b = Button1) { button(ButtonPress, b, x, y, t); }
    void release(double x, double y, Time t = 0) { button(ButtonRelease, Button1, x, y, t); }
    // Pointer motion with the buttons held in state (Button1Mask during a drag).
    void motion(double x, double y, unsigned state = 0) {
        XEvent e{};
        e.type = MotionNotify;
        e.xmotion.root = DefaultRootWindow(d);
        e.xmotion.x = int(std::lround(x));
        e.xmotion.y = int(std::lround(y));
        e.xmotion.state = state;
        e.xmotion.same_screen = True;
        send(e);
    }
    // Lets the server hand the sent events back, then runs one pump.
    void pump() {
        XSync(d, False);
        g.pump();
    }
    std::string calls() { return ft::str(fake.calls); }
    // A pixel the next redraw would paint over.
    void mark() {
        cairo_surface_flush(g.surface);
        auto* p = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(g.surface));
        p[0] = 0x123456;
        cairo_surface_mark_dirty(g.surface);
    }
    bool marked() {
        cairo_surface_flush(g.surface);
        return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(g.surface))[0] == 0x123456u;
    }
};

TEST_F(Pump, DragMovesOneKnobInsideOneGesture) {
    struct Case {
        int width, knob;
        double cx, cy, dy, mode;  // press point (window pixels), pointer travel up
        const char* calls;
    };
    // Pivot: 0.2 and 0.4 positions above the natural pivot's position.
    char piv[64];
    std::snprintf(piv, sizeof piv, "b6 v6=%.6g v6=%.6g e6 ", 80.0 * std::pow(50.0, (6.032243490918245 + 0.2) / 10.0),
                  80.0 * std::pow(50.0, (6.032243490918245 + 0.4) / 10.0));
    const Case cases[] = {
        {1600, 1, 580, 132, 25, 1, "b0 v0=-0.6 v0=-1.2 e0 "},  // 250 px = the whole travel
        {1600, 1, 580, 132, 25, 0, "b0 v0=-1 v0=-1 e0 "},      // steps mode: -0.6 and -1.2 both land on -1
        {800, 1, 290, 66, 15, 1, "b0 v0=-0.72 v0=-1.44 e0 "},  // half the width, half the travel
        {1600, 0, 380, 132, 30, 0, "b1 v1=4 v1=4 e1 "},
        {1600, 3, 1250, 132, 5, 0, piv},
        {1200, 50, 760, 180 + 62, 20, 0, "b7 v7=-6 v7=-2 e7 "},  // strip knobs: 0.05 positions a pixel
    };
    for (const Case& c : cases) {
        ft::Fake f;
        f.par[5] = c.mode;
        f.bind(g);
        fake.calls.clear();
        resize(c.width);
        press(c.cx, c.cy, 1000);
        motion(c.cx, c.cy - c.dy, Button1Mask);
        pump();
        EXPECT_EQ(g.drag, c.knob) << "width " << c.width << " knob " << c.knob;
        motion(c.cx + 300, c.cy - 2 * c.dy, Button1Mask);  // sideways does not matter
        release(c.cx + 300, c.cy - 2 * c.dy, 1100);
        pump();
        EXPECT_EQ(ft::str(f.calls), c.calls) << "width " << c.width << " knob " << c.knob << " mode " << c.mode;
        EXPECT_EQ(g.drag, -1);
        g.lastClickKnob = -2;  // the next case starts afresh
    }
}

// A release the window never saw (it came while the window was unmapped): the next
// motion without button 1 ends the drag and the gesture, and moves nothing.
TEST_F(Pump, MotionWithoutButtonOneEndsTheDragAndItsGesture) {
    struct Case {
        const char* what;
        unsigned state;  // buttons and modifiers of the second motion
        const char* calls;
        int drag;  // after the second motion
    };
    const Case cases[] = {
        {"button 1 still held", Button1Mask, "b2 v2=0.32 v2=-1 ", 2},  // 200 px down: the bottom
        // Shift: a tenth of 240 px, 0.96 positions down from 6.6, balance +0.128
        {"button 1 held with Shift", Button1Mask | ShiftMask, "b2 v2=0.32 v2=0.13 ", 2},
        {"no button", 0, "b2 v2=0.32 e2 ", -1},
        {"only button 3", Button3Mask, "b2 v2=0.32 e2 ", -1},
        {"Shift alone", ShiftMask, "b2 v2=0.32 e2 ", -1},
    };
    Time t = 10000;
    for (const Case& c : cases) {
        fake.par[2] = 0.0;
        fake.calls.clear();
        g.lastClickKnob = -2;
        press(770, 132, t);
        motion(770, 92, Button1Mask);  // 40 px up: 1.6 positions, balance +0.32
        motion(770, 332, c.state);
        pump();
        EXPECT_EQ(calls(), c.calls) << c.what;
        EXPECT_EQ(g.drag, c.drag) << c.what;
        // The late release, if it comes, ends nothing a second time.
        release(770, 332, t + 100);
        motion(770, 400);
        pump();
        EXPECT_EQ(g.drag, -1) << c.what;
        const std::string all = c.drag < 0 ? std::string(c.calls) : std::string(c.calls) + "e2 ";
        EXPECT_EQ(calls(), all) << c.what;
        t += 1000;
    }
}

TEST_F(Pump, DoubleClickReturnsAKnobToItsDefault) {
    struct Case {
        double cx, cy;     // first press
        double cx2, cy2;   // second press
        Time gap;          // ms between the presses
        int param;
        double start;
        const char* calls;
    };
    const Case cases[] = {
        {580, 132, 580, 132, 200, 0, 2.0, "b0 e0 v0=0 "},           // tilt to 0
        {1250, 132, 1250, 132, 340, 6, 2000.0, "b6 e6 v6=847.13 "},  // pivot to the natural pivot
        {1600 * 760 / 1200.0, 240 + 62 * 4 / 3.0, 1600 * 760 / 1200.0, 240 + 62 * 4 / 3.0, 100, 7, 0.0,
         "b7 e7 v7=-10 "},                                            // level to -10 dB
        {580, 132, 580, 132, 360, 0, 2.0, "b0 e0 b0 "},               // too slow: a new drag
        {580, 132, 770, 132, 100, 0, 2.0, "b0 e0 b2 "},               // another knob: a new drag
    };
    for (const Case& c : cases) {
        fake.par[c.param] = c.start;
        fake.calls.clear();
        g.lastClickKnob = -2;
        press(c.cx, c.cy, 5000);
        release(c.cx, c.cy, 5050);
        press(c.cx2, c.cy2, 5000 + c.gap);
        pump();
        EXPECT_EQ(calls(), c.calls) << "param " << c.param << " gap " << c.gap << " ms";
        release(c.cx2, c.cy2, 6000);
        pump();
    }
}

TEST_F(Pump, WheelMovesKnobsByNotchOrDetentWithoutGesture) {
    struct Case {
        double x, y, mode;
        unsigned b;
        int param;
        double start;
        const char* calls;
    };
    const Case cases[] = {
        {580, 132, 0, Button4, 0, 0.0, "v0=-1 "},     // steps: one whole step
        {580, 132, 0, Button5, 0, 0.0, "v0=1 "},
        {580, 132, 1, Button4, 0, 0.0, "v0=-0.12 "},  // smooth: 0.2 positions
        {380, 132, 0, Button4, 1, 3.0, "v1=4 "},      // bass: one detent
        {770, 132, 0, Button5, 2, 0.0, "v2=-0.04 "},
        {200, 60, 0, Button4, 0, 0.0, ""},            // empty plate
        {920, 160, 0, Button4, 3, 0.0, ""},           // a button is not a knob
    };
    for (const Case& c : cases) {
        fake.par[5] = c.mode;
        fake.par[c.param] = c.start;
        fake.calls.clear();
        press(c.x, c.y, 0, c.b);
        pump();
        EXPECT_EQ(calls(), c.calls) << "at " << c.x << ", " << c.y << " button " << c.b << " mode " << c.mode;
    }
}

TEST_F(Pump, LeverAndButtonsToggleTheirParameters) {
    struct Case {
        double x, y, tilt, mode, filter;
        const char* calls;
    };
    const Case cases[] = {
        {1400, 132, -1.37, 1, 0, "v0=-1 v5=0 "},  // leaving smooth mode lands the tilt on a step
        {1400, 150, 2.0, 0, 0, "v5=1 "},
        {925, 177, 0, 0, 0, "v3=1 "},             // below F1's drawn body, inside its hit box
        {1000, 160, 0, 0, 1, "v3=2 "},
        {1080, 160, 0, 0, 0, ""},                 // SLOPE without a filter
        // The quality selector in the strip (strip units x 4/3 at width 1600, from y 240).
        {990 * 4.0 / 3.0, 240 + 62 * 4.0 / 3.0, 0, 0, 0, "v9=2 "},
        {890 * 4.0 / 3.0, 240 + 70 * 4.0 / 3.0, 0, 0, 0, "v9=0 "},
    };
    for (const Case& c : cases) {
        fake.par[0] = c.tilt;
        fake.par[5] = c.mode;
        fake.par[3] = c.filter;
        fake.calls.clear();
        press(c.x, c.y, 0);
        release(c.x, c.y, 0);
        pump();
        EXPECT_EQ(calls(), c.calls) << "at " << c.x << ", " << c.y << " tilt " << c.tilt << " mode " << c.mode;
    }
}

TEST_F(Pump, HoverFollowsThePointerAndClearsOnLeaving) {
    struct Case {
        double x, y;
        int hover;
    };
    const Case cases[] = {{380, 132, 0},  {1000, 165, 41}, {1400, 120, 30}, {1250, 140, 3},
                          {1253, 323, 61}, {200, 60, -1}};
    for (const Case& c : cases) {
        motion(c.x, c.y);
        pump();
        EXPECT_EQ(g.hover, c.hover) << "at " << c.x << ", " << c.y;
    }
    motion(380, 132);
    XEvent e{};
    e.type = LeaveNotify;
    send(e);
    pump();
    EXPECT_EQ(g.hover, -1);
    EXPECT_TRUE(fake.calls.empty()) << calls();
}

TEST_F(Pump, RedrawsOnlyWhenSomethingVisibleChanged) {
    pump();
    mark();
    pump();
    pump();
    EXPECT_TRUE(marked()) << "nothing changed, yet the panel drew";

    struct Step {
        const char* what;
        std::function<void()> change;
        bool redraw;
    };
    const Step steps[] = {
        {"meter +0.02", [&] { fake.meters[0] = 0.02; }, true},  // one 2 % step
        {"meter +0.005", [&] { fake.meters[0] = 0.025; }, false},
        {"parameter", [&] { fake.par[7] = -9.0; }, true},
        {"status text", [&] { fake.status += " "; }, true},
        {"hover onto a knob", [&] { motion(380, 132); }, true},
        {"motion on the same knob", [&] { motion(382, 134); }, false},
        {"expose", [&] {
             XEvent e{};
             e.type = Expose;
             e.xexpose.width = e.xexpose.height = 10;
             send(e);
         },
         true},
        {"nothing", [] {}, false},
    };
    for (const Step& s : steps) {
        mark();
        s.change();
        pump();
        EXPECT_EQ(!marked(), s.redraw) << s.what;
    }
}

TEST_F(Pump, WindowDestroyedUnderThePanelLeavesItWithoutWindow) {
    XDestroyWindow(d, win);
    pump();
    EXPECT_EQ(g.window, 0u);
    EXPECT_EQ(g.surface, nullptr);
    fake.meters[0] = 0.5;
    pump();  // later pumps only drain
    EXPECT_EQ(g.meter[0], 0.0);
}

}  // namespace
