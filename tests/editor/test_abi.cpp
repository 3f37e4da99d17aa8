// The editor as a host sees it: the built bundle loaded with dlopen, its "clap.gui"
// and "clap.timer-support" extensions driven through the ABI on the private X server,
// mouse input injected with XTest, the resulting parameter events read back through
// the params flush, and X errors kept from the host's handler.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "clap_editor.h"
#include "editor/gui.h"
#include "gui_host.h"
#include "pixels.h"
#include "util.h"
#include "xserver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using ce::Editor;

const px::Rgb PLOT_BG = {20, 22, 26};

struct Abi : ::testing::Test {
    Display* d = nullptr;
    xt::HostErrors errors;  // X errors that would reach the host
    void SetUp() override {
        ASSERT_TRUE(bundle().factory) << bundle().error;
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }
    std::vector<Window> children(Window w) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        std::vector<Window> v;
        if (XQueryTree(d, w, &root, &parent, &kids, &n)) v.assign(kids, kids + n);
        if (kids) XFree(kids);
        return v;
    }
    Window child(Window parent) {
        const auto v = children(parent);
        return v.size() == 1 ? v[0] : 0;
    }
    XWindowAttributes attrs(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        return a;
    }
    // The pixel, once the plug-in's drawing has reached the server (it flushes, it
    // does not wait).
    px::Rgb pixelNear(Window w, double x, double y, px::Rgb want, int tol) {
        px::Rgb got{};
        for (int i = 0; i < 100; ++i) {
            got = px::of(xt::pixel(d, w, int(x), int(y)));
            if (px::dist(got, want) <= tol) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    }
    std::vector<long> xembed(Window w) {
        const Atom a = XInternAtom(d, "_XEMBED_INFO", False);
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<long> v;
        if (XGetWindowProperty(d, w, a, 0, 2, False, a, &type, &format, &n, &after, &data) == Success && data &&
            format == 32) {
            const long* l = reinterpret_cast<const long*>(data);
            v.assign(l, l + n);
        }
        if (data) XFree(data);
        return v;
    }
    // XTest: the pointer and its buttons, as a user would move them.
    void pointer(int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(d, b, down, CurrentTime);
        XSync(d, False);
    }
    void click(int x, int y, unsigned b = Button1) {
        pointer(x, y);
        button(b, true);
        button(b, false);
    }
};

// Where a point of the 1200-unit strip lies in the window at width w.
double stripX(double x, int w) { return x * w / 1200.0; }
double stripY(double y, int w) { return 240.0 * w / 1600.0 + y * w / 1200.0; }

TEST_F(Abi, EntriesAnswerTheirFixedRules) {
    Editor e;
    ASSERT_TRUE(e.gui && e.timer);
    struct Api {
        const char* api;
        bool floating, ok;
    };
    for (const Api& a : {Api{"x11", false, true}, Api{"x11", true, false}, Api{"wayland", false, false},
                         Api{"win32", false, false}})
        EXPECT_EQ(e.gui->is_api_supported(e.p(), a.api, a.floating), a.ok) << a.api << " floating " << a.floating;
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(e.gui->get_preferred_api(e.p(), &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    EXPECT_FALSE(e.gui->create(e.p(), "x11", true));
    EXPECT_FALSE(e.gui->set_parent(e.p(), nullptr)) << "no editor yet";
    EXPECT_FALSE(e.gui->show(e.p()));
    EXPECT_FALSE(e.gui->hide(e.p()));

    struct Size {
        uint32_t w, h, wantW, wantH;
    };
    for (const Size& s : {Size{500, 10, 700, 368}, Size{1600, 1, 1600, 840}, Size{3000, 3000, 2600, 1365},
                          Size{700, 10, 700, 368}, Size{2600, 10, 2600, 1365}, Size{1200, 900, 1200, 630}}) {
        uint32_t w = s.w, h = s.h;
        ASSERT_TRUE(e.gui->adjust_size(e.p(), &w, &h));
        EXPECT_EQ(w, s.wantW) << "proposed " << s.w << " x " << s.h;
        EXPECT_EQ(h, s.wantH) << "proposed " << s.w << " x " << s.h;
    }
    clap_gui_resize_hints hints{};
    ASSERT_TRUE(e.gui->get_resize_hints(e.p(), &hints));
    EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically && hints.preserve_aspect_ratio);
    EXPECT_EQ(hints.aspect_ratio_width, 1600u);
    EXPECT_EQ(hints.aspect_ratio_height, 840u);
    EXPECT_TRUE(e.gui->can_resize(e.p()));
    EXPECT_FALSE(e.gui->set_scale(e.p(), 0.0)) << "a scale of nothing";
    EXPECT_FALSE(e.gui->set_transient(e.p(), nullptr));

    ASSERT_TRUE(e.gui->create(e.p(), "x11", false));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(e.gui->get_size(e.p(), &w, &h));
    EXPECT_EQ(w, 1400u);  // a fresh instance
    EXPECT_EQ(h, 735u);
    ASSERT_TRUE(e.gui->set_size(e.p(), 1000, 300));  // stored as given: no ratio here
    e.gui->get_size(e.p(), &w, &h);
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 300u);
    e.gui->destroy(e.p());
    ASSERT_TRUE(e.gui->create(e.p(), "x11", false));  // a new editor keeps the width
    e.gui->get_size(e.p(), &w, &h);
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 525u);
    EXPECT_EQ(e.host.registrations, 2);
    EXPECT_EQ(e.host.period, 33u);
    e.gui->destroy(e.p());
    EXPECT_TRUE(e.host.live.empty());
}

TEST_F(Abi, ChildWindowIsEmbeddedShownHiddenResizedAndDrawn) {
    const Window host = xt::hostWindow(d, 1600, 840);
    Editor e;
    ASSERT_TRUE(e.gui->create(e.p(), "x11", false));
    EXPECT_TRUE(e.gui->show(e.p())) << "show before set_parent: nothing to show yet, no failure";
    EXPECT_TRUE(children(host).empty());
    ASSERT_TRUE(e.parent(host));  // before any get_size, as some hosts do
    const Window c = child(host);
    ASSERT_NE(c, 0u);
    XWindowAttributes a = attrs(c);
    EXPECT_EQ(a.width, 1400);
    EXPECT_EQ(a.height, 735);
    EXPECT_EQ(a.map_state, IsUnmapped);
    EXPECT_EQ(xembed(c), (std::vector<long>{0, 1}));  // version 0, mapped

    ASSERT_TRUE(e.gui->show(e.p()));
    EXPECT_EQ(attrs(c).map_state, IsViewable);
    const int w = 1400;
    const px::Rgb bg = pixelNear(c, stripX(1190, w), stripY(300, w), PLOT_BG, 3);
    EXPECT_LE(px::dist(bg, PLOT_BG), 3) << px::str(bg);

    uint32_t aw = 1200, ah = 0;
    ASSERT_TRUE(e.gui->adjust_size(e.p(), &aw, &ah));  // after show: answers, changes nothing
    EXPECT_EQ(attrs(c).width, 1400);

    ASSERT_TRUE(e.gui->set_size(e.p(), 1600, 840));
    a = attrs(c);
    EXPECT_EQ(a.width, 1600);
    EXPECT_EQ(a.height, 840);
    // At 1600 the panel picture is shown pixel for pixel.
    cairo_surface_t* pic = kvgui::decodePanel();
    ASSERT_NE(pic, nullptr);
    for (auto p : {std::make_pair(250, 30), std::make_pair(100, 60), std::make_pair(1500, 200)}) {
        const px::Rgb want = px::at(pic, p.first, p.second);
        const px::Rgb got = pixelNear(c, p.first, p.second, want, 1);
        EXPECT_LE(px::dist(got, want), 1) << "at " << p.first << ", " << p.second << ": " << px::str(got);
    }
    cairo_surface_destroy(pic);

    ASSERT_TRUE(e.gui->hide(e.p()));
    EXPECT_EQ(attrs(c).map_state, IsUnmapped);
    EXPECT_EQ(xembed(c), (std::vector<long>{0, 0}));
    ASSERT_TRUE(e.gui->show(e.p()));
    EXPECT_EQ(attrs(c).map_state, IsViewable);
    e.gui->destroy(e.p());
    EXPECT_TRUE(children(host).empty());

    // Re-created, it comes back at the last size, drawn.
    ASSERT_TRUE(e.gui->create(e.p(), "x11", false));
    ASSERT_TRUE(e.parent(host));
    ASSERT_TRUE(e.gui->show(e.p()));
    const Window again = child(host);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(attrs(again).width, 1600);
    EXPECT_EQ(attrs(again).height, 840);
    const px::Rgb bg2 = pixelNear(again, stripX(1190, 1600), stripY(300, 1600), PLOT_BG, 3);
    EXPECT_LE(px::dist(bg2, PLOT_BG), 3) << px::str(bg2);
    e.gui->destroy(e.p());
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Abi, ParentedTwiceTheOldWindowGoesAndWithWindowZeroItLivesOnTheRoot) {
    const Window host = xt::hostWindow(d, 1600, 840);
    Editor e;
    ASSERT_TRUE(e.gui->create(e.p(), "x11", false));
    ASSERT_TRUE(e.parent(host));
    const Window first = child(host);
    ASSERT_TRUE(e.parent(host));
    const Window second = child(host);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(children(host).size(), 1u);

    const auto before = children(DefaultRootWindow(d));
    ASSERT_TRUE(e.parent(0));
    EXPECT_TRUE(children(host).empty());
    const auto after = children(DefaultRootWindow(d));
    ASSERT_EQ(after.size(), before.size() + 1);
    const Window top = after.back();  // the newest child is on top of the stacking order
    EXPECT_EQ(xembed(top), (std::vector<long>{0, 1}));
    ASSERT_TRUE(e.gui->show(e.p()));
    EXPECT_EQ(attrs(top).map_state, IsViewable);
    e.gui->destroy(e.p());
    EXPECT_EQ(children(DefaultRootWindow(d)).size(), before.size());
    EXPECT_EQ(errors.count, 0);
}

// A host drawing its frames with a 32-bit visual: the child takes the parent's visual
// and cairo must draw with it, not with the screen's 24-bit default.
TEST_F(Abi, DrawsWithTheParentsVisualWhenItIsNotTheDefault) {
    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) GTEST_SKIP() << "no 32-bit visual";
    ASSERT_NE(vi.visualid, XVisualIDFromVisual(DefaultVisual(d, DefaultScreen(d))));
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocNone);
    a.background_pixel = 0xFF000000;
    a.border_pixel = 0;
    const Window host = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1600, 840, 0, 32, InputOutput, vi.visual,
                                      CWColormap | CWBackPixel | CWBorderPixel, &a);
    XMapWindow(d, host);
    XSync(d, False);

    Editor e;
    ASSERT_TRUE(e.open(host, 1600));
    const Window c = child(host);
    ASSERT_NE(c, 0u);
    const XWindowAttributes ca = attrs(c);
    EXPECT_EQ(ca.depth, 32);
    EXPECT_EQ(XVisualIDFromVisual(ca.visual), vi.visualid);
    const px::Rgb bg = pixelNear(c, stripX(1190, 1600), stripY(300, 1600), PLOT_BG, 3);
    EXPECT_LE(px::dist(bg, PLOT_BG), 3) << px::str(bg);
    const px::Rgb strip = pixelNear(c, stripX(1190, 1600), stripY(140, 1600), {25, 27, 31}, 3);
    EXPECT_LE(px::dist(strip, {25, 27, 31}), 3) << px::str(strip);
    e.gui->destroy(e.p());
    EXPECT_EQ(errors.count, 0);
    XDestroyWindow(d, host);
    XFreeColormap(d, a.colormap);
}

TEST_F(Abi, MouseInputBecomesParameterEventsForTheHost) {
    struct Case {
        const char* what;
        std::function<void(Abi&)> act;
        const char* events;
        clap_id param;
        double value;
    };
    const Case cases[] = {
        {"drag tilt up 50 px in steps mode",
         [](Abi& t) {
             t.pointer(580, 132);
             t.button(Button1, true);
             t.pointer(580, 107);
             t.pointer(580, 82);
             t.button(Button1, false);
         },
         "b0 v0=1 e0 ", 0, 1.0},  // from +2: 2 positions, 1.2 steps, rounded to +1
        {"wheel up on bass", [](Abi& t) { t.click(380, 132, Button4); }, "b1 v1=4 e1 ", 1, 4.0},
        {"wheel down on the level knob",
         [](Abi& t) { t.click(int(stripX(760, 1600)), int(stripY(62, 1600)), Button5); }, "b7 v7=-11 e7 ", 7,
         -11.0},
        {"double-click on tilt", [](Abi& t) {
             t.click(580, 132);
             t.click(580, 132);
         },
         "b0 e0 b0 v0=0 e0 ", 0, 0.0},
        {"F2", [](Abi& t) { t.click(1000, 160); }, "b3 v3=2 e3 ", 3, 2.0},
        {"lever to smooth", [](Abi& t) { t.click(1400, 132); }, "b5 v5=1 e5 ", 5, 1.0},
    };
    const Window host = xt::hostWindow(d, 1600, 840);
    for (const Case& c : cases) {
        Editor e;
        e.inst->set(0, 2.0);  // tilt +2, so the double-click has somewhere to return from
        ASSERT_TRUE(e.open(host, 1600)) << c.what;
        pixelNear(child(host), 1, 1, {0, 0, 0}, 255);
        c.act(*this);  // all of it before the next tick, as with a host that ticks late
        EXPECT_TRUE(e.tickUntil(c.events)) << c.what << ": the host got \"" << e.events << "\"";
        EXPECT_EQ(e.events, c.events) << c.what;
        EXPECT_EQ(e.inst->value(c.param), c.value) << c.what;
        EXPECT_GT(e.host.flushRequests, 0) << c.what;
        e.gui->destroy(e.p());
        pointer(5, 5);
    }
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Abi, DestroyingTheEditorDuringADragEndsTheGesture) {
    const Window host = xt::hostWindow(d, 1600, 840);
    Editor e;
    ASSERT_TRUE(e.open(host, 1600));
    pointer(770, 132);
    button(Button1, true);
    pointer(770, 92);  // 40 px up: 1.6 positions, balance +0.32
    ASSERT_TRUE(e.tickUntil("v2=0.32 ")) << e.events;
    EXPECT_EQ(e.events, "b2 v2=0.32 ");
    e.gui->destroy(e.p());
    e.events += gh::flushed(e.p());
    EXPECT_EQ(e.events, "b2 v2=0.32 e2 ");
    button(Button1, false);
    EXPECT_EQ(errors.count, 0);
}

// The button is released while the editor is hidden, so the release never reaches it;
// shown again, the first motion of the free pointer ends the drag and the host's
// gesture, and leaves Balance where the drag put it.
TEST_F(Abi, AReleaseLostWhileHiddenEndsTheDragAtTheNextMotion) {
    const Window host = xt::hostWindow(d, 1600, 840);
    Editor e;
    ASSERT_TRUE(e.open(host, 1600));
    pointer(770, 132);
    button(Button1, true);
    pointer(770, 92);  // 40 px up: 1.6 positions, balance +0.32
    ASSERT_TRUE(e.tickUntil("v2=0.32 ")) << e.events;
    ASSERT_TRUE(e.gui->hide(e.p()));
    e.tick();
    button(Button1, false);
    ASSERT_TRUE(e.gui->show(e.p()));
    e.tick();
    pointer(770, 332);  // 200 px down: a held drag would put Balance at -1
    pointer(770, 352);
    EXPECT_TRUE(e.tickUntil("e2 ")) << e.events;
    EXPECT_EQ(e.events, "b2 v2=0.32 e2 ");
    EXPECT_EQ(e.inst->value(2), 0.32);
    e.gui->destroy(e.p());
    e.events += gh::flushed(e.p());
    EXPECT_EQ(e.events, "b2 v2=0.32 e2 ") << "the gesture was ended twice";
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Abi, ParentDestroyedUnderTheEditorRaisesNoHostErrorAndNoCrash) {
    for (bool tickFirst : {true, false}) {
        const Window host = xt::hostWindow(d, 1600, 840);
        Editor e;
        ASSERT_TRUE(e.open(host, 1400));
        e.tick();
        XDestroyWindow(d, host);  // the host closes its frame before the editor
        XSync(d, False);
        if (tickFirst) {
            for (int i = 0; i < 3; ++i) e.tick();  // the panel learns its window is gone
            EXPECT_TRUE(e.gui->hide(e.p()));
            EXPECT_TRUE(e.gui->show(e.p()));
            EXPECT_TRUE(e.gui->set_size(e.p(), 1000, 525));
            // A new frame: the editor lives on in it.
            const Window again = xt::hostWindow(d, 1600, 840);
            ASSERT_TRUE(e.parent(again));
            ASSERT_TRUE(e.gui->show(e.p()));
            const px::Rgb bg = pixelNear(child(again), stripX(1190, 1000), stripY(300, 1000), PLOT_BG, 3);
            EXPECT_LE(px::dist(bg, PLOT_BG), 3) << px::str(bg);
            e.gui->destroy(e.p());
            XDestroyWindow(d, again);
        } else {
            // Straight to destroy: the window is destroyed a second time.
            EXPECT_TRUE(e.gui->set_size(e.p(), 1000, 525));
            e.gui->destroy(e.p());
        }
        EXPECT_EQ(errors.count, 0) << "tick first: " << tickFirst;
    }
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Abi, TwoInstancesAtOnceEachKeepsItsDisplayAndItsMouse) {
    const Window hostA = xt::hostWindow(d, 1400, 735);
    Window hostB = 0;
    {
        XSetWindowAttributes a{};
        a.background_pixel = 0x101010;
        hostB = XCreateWindow(d, DefaultRootWindow(d), 0, 800, 1400, 735, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWBackPixel, &a);
        XMapWindow(d, hostB);
        XSync(d, False);
    }
    auto a = std::make_unique<Editor>();
    auto b = std::make_unique<Editor>();
    ASSERT_TRUE(a->open(hostA, 1400));
    ASSERT_TRUE(b->open(hostB, 1400));
    ASSERT_NE(child(hostA), 0u);
    ASSERT_NE(child(hostB), 0u);
    a.reset();  // the first instance goes, editor open: its window and connection with it
    EXPECT_TRUE(children(hostA).empty());

    // The second still reacts to the mouse: its tilt knob, 40 px up (steps).
    const int x = int(580 * 1400 / 1600.0), y = 800 + int(132 * 1400 / 1600.0);
    pointer(x, y);
    button(Button1, true);
    pointer(x, y - 40);
    button(Button1, false);
    EXPECT_TRUE(b->tickUntil("e0 ")) << b->events;
    EXPECT_EQ(b->events, "b0 v0=-1 e0 ");

    // And errors on its connection are still its own.
    XDestroyWindow(d, hostB);
    XSync(d, False);
    b->gui->destroy(b->p());
    b->tick();
    b.reset();
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Abi, DestroyingTheInstanceClosesItsOpenEditor) {
    const Window host = xt::hostWindow(d, 1600, 840);
    auto e = std::make_unique<Editor>();
    ASSERT_TRUE(e->open(host, 1600));
    e->tick();
    ASSERT_EQ(e->host.live.size(), 1u);
    const int before = e->host.unregistrations;
    e->inst.reset();  // the host forgets to destroy the editor first
    EXPECT_EQ(e->host.unregistrations, before + 1);
    EXPECT_TRUE(e->host.live.empty());
    EXPECT_TRUE(children(host).empty());
    EXPECT_EQ(errors.count, 0);
}

TEST_F(Abi, WithoutHostTimersTheEditorIsStillDrawnAtShow) {
    const Window host = xt::hostWindow(d, 1600, 840);
    Editor e(false);
    ASSERT_TRUE(e.gui->create(e.p(), "x11", false));
    ASSERT_TRUE(e.gui->set_size(e.p(), 1200, 630));  // before set_parent
    ASSERT_TRUE(e.parent(host));
    ASSERT_TRUE(e.gui->show(e.p()));
    const Window c = child(host);
    EXPECT_EQ(attrs(c).width, 1200);
    const px::Rgb bg = pixelNear(c, stripX(1190, 1200), stripY(300, 1200), PLOT_BG, 3);
    EXPECT_LE(px::dist(bg, PLOT_BG), 3) << px::str(bg);
    click(580, 132);  // nobody reads it: no harm
    EXPECT_EQ(e.host.registrations, 0);
    e.gui->destroy(e.p());
    EXPECT_EQ(errors.count, 0);
}

}  // namespace
