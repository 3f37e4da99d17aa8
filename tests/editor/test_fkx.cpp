// The X error guard and the display registry: which handler is installed when, where
// an error goes, and that registered displays are synchronised before a guard ends.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/fkx.h"

#include <X11/Xproto.h>

#include <thread>

namespace {

struct Seen {
    int count = 0;
    Display* d = nullptr;
    XErrorEvent e{};
};
Seen seen;

int hostHandler(Display* d, XErrorEvent* e) {
    ++seen.count;
    seen.d = d;
    seen.e = *e;
    return 0;
}
int otherHandler(Display*, XErrorEvent*) { return 0; }

XErrorHandler current() {
    const XErrorHandler h = XSetErrorHandler(hostHandler);
    XSetErrorHandler(h);
    return h;
}

// A window id nobody created: destroying it is a BadWindow error.
const Window BOGUS = 0x1fffff1;

struct Guarded : ::testing::Test {
    Display* a = nullptr;
    Display* b = nullptr;
    void SetUp() override {
        a = XOpenDisplay(nullptr);
        b = XOpenDisplay(nullptr);
        ASSERT_TRUE(a && b);
        XSetErrorHandler(hostHandler);
        seen = Seen{};
    }
    void TearDown() override {
        fkx::regRemove(a);
        fkx::regRemove(b);
        XSetErrorHandler(hostHandler);
        if (a) XCloseDisplay(a);
        if (b) XCloseDisplay(b);
    }
};

TEST_F(Guarded, NestedGuardsInstallOnceAndRestoreAtTheOutermost) {
    EXPECT_EQ(fkx::depth(), 0);
    {
        fkx::Guard outer;
        EXPECT_EQ(fkx::depth(), 1);
        EXPECT_EQ(current(), &fkx::onError);
        {
            fkx::Guard inner;
            EXPECT_EQ(fkx::depth(), 2);
            EXPECT_EQ(current(), &fkx::onError);
            // Another thread counts its own guards.
            std::thread([] { EXPECT_EQ(fkx::depth(), 0); }).join();
        }
        EXPECT_EQ(fkx::depth(), 1);
        EXPECT_EQ(current(), &fkx::onError);  // the outer guard still holds
    }
    EXPECT_EQ(fkx::depth(), 0);
    EXPECT_EQ(current(), &hostHandler);
}

TEST_F(Guarded, ErrorOnAForeignDisplayReachesThePreviousHandlerUnchanged) {
    fkx::regAdd(a);  // a is ours, b is the host's
    {
        fkx::Guard g;
        XDestroyWindow(b, BOGUS);
        XSync(b, False);
    }
    ASSERT_EQ(seen.count, 1);
    EXPECT_EQ(seen.d, b);
    EXPECT_EQ(seen.e.error_code, BadWindow);
    EXPECT_EQ(seen.e.request_code, X_DestroyWindow);
    EXPECT_EQ(seen.e.resourceid, BOGUS);
}

TEST_F(Guarded, ErrorsOfOurDisplaysAreSwallowedEvenWhenStillInFlightAtTheEnd) {
    fkx::regAdd(a);
    {
        fkx::Guard g;
        XDestroyWindow(a, BOGUS);  // no sync here: the guard's end must collect it
    }
    XSync(a, False);  // outside any guard: nothing may be left to deliver
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(current(), &hostHandler);
}

TEST_F(Guarded, AHandlerInstalledWhileTheGuardIsHeldStaysInForce) {
    {
        fkx::Guard g;
        XSetErrorHandler(otherHandler);
    }
    EXPECT_EQ(current(), &otherHandler);
}

TEST_F(Guarded, TwoInstancesShareTheRegistryAndRemoveOnlyTheirOwn) {
    fkx::regAdd(a);
    fkx::regAdd(b);
    fkx::regAdd(a);  // a duplicate is ignored
    {
        std::lock_guard<std::mutex> lock(fkx::reg().mx);
        EXPECT_EQ(fkx::reg().displays.count(a), 1u);
    }
    fkx::regRemove(a);
    EXPECT_FALSE(fkx::regHas(a));
    EXPECT_TRUE(fkx::regHas(b));
    {
        fkx::Guard g;
        XDestroyWindow(b, BOGUS);  // still ours: swallowed
        XDestroyWindow(a, BOGUS);  // no longer ours: the host hears of it
        XSync(a, False);
    }
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.d, a);
}

}  // namespace
