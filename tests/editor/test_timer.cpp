// The editor timer: status text cadence, ticks that must do nothing, the X requests
// ticks send (none with nothing to draw, none while hidden, none on another editor's
// connection), and the timer's registration over the editor's life. Calls the
// instance's functions directly.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/status.h"
#include "plugin/editor_ext.h"
#include "editor/fkx.h"
#include "editor/gui.h"
#include "gui_host.h"
#include "xserver.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Timer : ::testing::Test {
    gh::Host host;
    const clap_plugin* p = nullptr;
    Plugin* pl = nullptr;
    void SetUp() override {
        p = FACTORY.create_plugin(&FACTORY, &host.host, DESC.id);
        ASSERT_NE(p, nullptr);
        pl = self(p);
    }
    void TearDown() override {
        if (p) p->destroy(p);
    }
    void tick() { on_timer(p, host.live.empty() ? 0 : host.live[0]); }
};

TEST(StatusLine, SaysLoadRateAndIdleState) {
    struct Case {
        double cpu, sr;
        bool idle;
        const char* text;
    };
    const Case cases[] = {
        {0.034, 48000, false, "CPU 3.4 % of one core \u00b7 48000 Hz"},
        {0.0, 44100, true, "CPU 0.0 % of one core \u00b7 44100 Hz \u00b7 idle (silent input)"},
        {1.25, 96000, false, "CPU 125.0 % of one core \u00b7 96000 Hz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvgui::statusLine(c.cpu, c.sr, c.idle), c.text) << "cpu " << c.cpu << " sr " << c.sr << " idle " << c.idle;
}

TEST_F(Timer, StatusShowsAtOnceThenTheLoadEveryFifteenthTickAndStateChangesAtOnce) {
    ASSERT_TRUE(g_create(p, "x11", false));
    pl->k.cpu.store(0.034);
    tick();
    EXPECT_EQ(pl->status.text, "CPU 3.4 % of one core \u00b7 48000 Hz");  // empty before: set at once
    pl->k.cpu.store(0.051);
    int ticks = 0;
    while (pl->status.text.find("5.1") == std::string::npos && ticks < 40) {
        tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 15) << "a steady load is shown every 15th tick";

    pl->k.cpu.store(0.0);
    pl->k.idle.store(true);
    tick();
    EXPECT_EQ(pl->status.text, "CPU 0.0 % of one core \u00b7 48000 Hz \u00b7 idle (silent input)");
    pl->k.idle.store(false);
    pl->k.sr = 44100;
    tick();
    EXPECT_EQ(pl->status.text, "CPU 0.0 % of one core \u00b7 44100 Hz");
    g_destroy(p);
}

TEST_F(Timer, TickWhileTheEditorLockIsHeldElsewhereDoesNothing) {
    ASSERT_TRUE(g_create(p, "x11", false));
    const clap_window root{CLAP_WINDOW_API_X11, {}};
    ASSERT_TRUE(g_set_parent(p, &root));  // window 0: a window of its own on the root
    ASSERT_TRUE(g_show(p));
    pl->gui->drawKey.clear();
    bool held = false, done = false;
    std::mutex m;
    std::condition_variable cv;
    std::thread other([&] {
        std::lock_guard<std::recursive_mutex> lock(pl->guiMx);
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    tick();
    EXPECT_TRUE(pl->status.text.empty());
    EXPECT_TRUE(pl->gui->drawKey.empty()) << "the panel was pumped";
    {
        std::lock_guard<std::mutex> l(m);
        done = true;
    }
    cv.notify_all();
    other.join();
    tick();
    EXPECT_FALSE(pl->status.text.empty());
    EXPECT_FALSE(pl->gui->drawKey.empty());
    g_destroy(p);
}

TEST_F(Timer, RegisteredOnceAtCreateAndGoneWithTheEditor) {
    ASSERT_TRUE(g_create(p, "x11", false));
    ASSERT_TRUE(g_create(p, "x11", false));  // a second create keeps the one timer
    EXPECT_EQ(host.registrations, 1);
    EXPECT_EQ(host.period, 33u);
    ASSERT_EQ(host.live.size(), 1u);
    EXPECT_EQ(pl->timerId, host.live[0]);
    g_destroy(p);
    EXPECT_TRUE(host.live.empty());
    EXPECT_EQ(pl->timerId, CLAP_INVALID_ID);
    // A tick the host had already queued finds no panel and changes nothing.
    pl->status.text.clear();
    on_timer(p, 40);
    EXPECT_TRUE(pl->status.text.empty());
    // The editor comes back with a new timer, and the instance's end takes it away.
    ASSERT_TRUE(g_create(p, "x11", false));
    EXPECT_EQ(host.registrations, 2);
    p->destroy(p);
    p = nullptr;
    EXPECT_TRUE(host.live.empty());
}

TEST_F(Timer, NoTimerSupportMeansNoTimerAndNoTicks) {
    gh::Host bare(false);
    const clap_plugin* q = FACTORY.create_plugin(&FACTORY, &bare.host, DESC.id);
    ASSERT_TRUE(g_create(q, "x11", false));
    EXPECT_EQ(self(q)->timerId, CLAP_INVALID_ID);
    EXPECT_EQ(bare.registrations, 0);
    g_destroy(q);
    q->destroy(q);
}

// One instance's editor, open and shown in a top-level window of its own, and the
// number of requests sent so far on its X connection.
struct Shown {
    gh::Host host;
    const clap_plugin* p = nullptr;
    Plugin* pl = nullptr;
    Shown() {
        p = FACTORY.create_plugin(&FACTORY, &host.host, DESC.id);
        pl = self(p);
        const clap_window root{CLAP_WINDOW_API_X11, {}};
        ok = g_create(p, "x11", false) && g_set_parent(p, &root) && g_show(p);
        for (int i = 0; ok && i < 3; ++i) tick();  // the expose after mapping, drawn
    }
    ~Shown() { p->destroy(p); }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;
    void tick() { on_timer(p, host.live.empty() ? 0 : host.live[0]); }
    unsigned long sent() { return XNextRequest(pl->dpy); }
    bool ok = false;
};

// The X requests of ticks: none while nothing changed, and a tick that draws talks to
// its own connection only, whatever other editors are open.
TEST(Ticks, NothingToDrawSendsNothingAndADrawingTickTouchesOnlyItsOwnDisplay) {
    Shown a, b;
    ASSERT_TRUE(a.ok && b.ok);
    const unsigned long a0 = a.sent(), b0 = b.sent();
    for (int i = 0; i < 5; ++i) {
        a.tick();
        b.tick();
    }
    EXPECT_EQ(a.sent(), a0) << "idle ticks sent requests";
    EXPECT_EQ(b.sent(), b0) << "idle ticks sent requests";

    setParam(*a.pl, P_LEVEL, -3.0);  // a visible change in a only
    a.tick();
    EXPECT_GT(a.sent(), a0) << "the change was not drawn";
    EXPECT_FALSE(fkx::pending(a.pl->dpy)) << "the tick ended with its errors still in flight";
    EXPECT_EQ(b.sent(), b0) << "a's tick talked to b's connection";
    const unsigned long a1 = a.sent();
    a.tick();
    EXPECT_EQ(a.sent(), a1) << "drawn once, yet the next tick sent requests";
}

// Hidden, the editor follows the parameters without drawing (no request, no response
// curves), and show brings the window up to date at once.
TEST(Ticks, AHiddenEditorDrawsNothingAndCatchesUpWhenShown) {
    Shown e;
    ASSERT_TRUE(e.ok);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = e.pl->gui->window;
    // F2's LED on the plate, at the default width 1400 (the panel's 7/8).
    const int ledX = int(1000 * 0.875), ledY = int(112 * 0.875);
    const uint32_t unlit = xt::pixel(d, w, ledX, ledY);

    ASSERT_TRUE(g_hide(e.p));
    const unsigned long s0 = e.sent();
    const std::string curves0 = e.pl->gui->curveKey;
    for (int i = 0; i < 10; ++i) {
        setParam(*e.pl, P_MODE, 1.0);
        setParam(*e.pl, P_TILT, -2.0 + 0.3 * i);  // automation: a new tone at every tick
        setParam(*e.pl, P_FILTER, 2.0);
        e.pl->k.cpu.store(0.01 * i);
        e.tick();
    }
    EXPECT_EQ(e.sent(), s0) << "a hidden editor sent requests";
    EXPECT_EQ(e.pl->gui->curveKey, curves0) << "a hidden editor computed response curves";

    ASSERT_TRUE(g_show(e.p));
    xt::settle(d);
    const uint32_t lit = xt::pixel(d, w, ledX, ledY);
    EXPECT_NE(lit, unlit);
    const int r = int(lit >> 16 & 255), g = int(lit >> 8 & 255);
    EXPECT_GT(r, 200) << std::hex << lit << ": F2's LED is not lit after show";
    EXPECT_LT(g, 140) << std::hex << lit << ": F2's LED is not lit after show";
    EXPECT_NE(e.pl->gui->curveKey, curves0) << "show did not draw the new tone";
    XCloseDisplay(d);
}

}  // namespace
