// The X error guard and the display registry: which handler is installed when, where
// an error goes, and that a guard synchronises its own display before it ends, only
// when requests on it are unconfirmed, and never another one.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/fkx.h"

#include <X11/Xproto.h>

#include <functional>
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
        fkx::Guard outer(a);
        EXPECT_EQ(fkx::depth(), 1);
        EXPECT_EQ(current(), &fkx::onError);
        {
            fkx::Guard inner(a);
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
        fkx::Guard g(a);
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
        fkx::Guard g(a);
        XDestroyWindow(a, BOGUS);  // no sync here: the guard's end must collect it
    }
    XSync(a, False);  // outside any guard: nothing may be left to deliver
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(current(), &hostHandler);
}

TEST_F(Guarded, AHandlerInstalledWhileTheGuardIsHeldStaysInForce) {
    {
        fkx::Guard g(a);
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
        fkx::Guard g(b);
        XDestroyWindow(b, BOGUS);  // still ours: swallowed
        XDestroyWindow(a, BOGUS);  // no longer ours: the host hears of it
        XSync(a, False);
    }
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.d, a);
}

// Requests an entry costs: a round trip only on its own display and only for
// unconfirmed requests, and none at all when it sent nothing. a and b are two
// instances' displays; the guard names a's slot, which the entry may also open or
// close.
TEST_F(Guarded, AGuardSynchronisesOnlyItsOwnDisplayAndOnlyWhenItSentRequests) {
    struct Case {
        const char* what;
        std::function<void(Display*& slot, Display* a, Display* b)> entry;
        unsigned long sentA, sentB;  // requests on each, the entry's own included
        bool startsEmpty = false;    // the slot is null when the guard begins
    };
    const Case cases[] = {
        {"nothing sent", [](Display*&, Display*, Display*) {}, 0, 0},
        {"events read, nothing sent", [](Display*&, Display* a, Display*) { XPending(a); }, 0, 0},
        {"a request: one round trip after it",
         [](Display*&, Display* a, Display*) { XDestroyWindow(a, BOGUS); }, 2, 0},
        {"a request already answered inside: no second round trip",
         [](Display*&, Display* a, Display*) {
             XDestroyWindow(a, BOGUS);
             XSync(a, False);
         },
         2, 0},
        {"a nested guard on b: each synchronises its own",
         [](Display*&, Display* a, Display* b) {
             fkx::Guard inner(b);
             XDestroyWindow(b, BOGUS);
             XDestroyWindow(a, BOGUS);
         },
         2, 2},
        {"display opened inside (null at the start)",
         [](Display*& slot, Display* a, Display*) {
             slot = a;
             XDestroyWindow(a, BOGUS);
         },
         2, 0, true},
        {"display closed inside (null at the end)",
         [](Display*& slot, Display*, Display*) {
             Display* c = XOpenDisplay(nullptr);
             fkx::regAdd(c);
             slot = c;
             XDestroyWindow(c, BOGUS);
             XSync(c, False);
             fkx::regRemove(c);
             XCloseDisplay(c);
             slot = nullptr;
         },
         0, 0, true},
    };
    fkx::regAdd(a);
    fkx::regAdd(b);
    for (const Case& c : cases) {
        XSync(a, False);
        XSync(b, False);
        const unsigned long a0 = XNextRequest(a), b0 = XNextRequest(b);
        Display* slot = c.startsEmpty ? nullptr : a;
        {
            fkx::Guard g(slot);
            c.entry(slot, a, b);
        }
        EXPECT_EQ(XNextRequest(a) - a0, c.sentA) << c.what;
        EXPECT_EQ(XNextRequest(b) - b0, c.sentB) << c.what;
        EXPECT_FALSE(fkx::pending(a)) << c.what << ": an error of a could still reach the host";
        EXPECT_FALSE(fkx::pending(b)) << c.what << ": an error of b could still reach the host";
        EXPECT_EQ(seen.count, 0) << c.what;
    }
}

}  // namespace
