// The editor tests' own main: starts a private Xvfb, points DISPLAY at it, runs the
// tests and stops the server. Listing the tests (CTest's discovery) starts nothing.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "xserver.h"


#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace xt {

namespace {

std::string g_display;
HostErrors* g_errors = nullptr;

int hostHandler(Display*, XErrorEvent*) {
    if (g_errors) ++g_errors->count;
    return 0;
}

// One Xvfb for the whole test program; 24-bit colour and room for the largest editor.
struct Server : ::testing::Environment {
    pid_t pid = -1;
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test program takes its server along
            char fd[16];
            std::snprintf(fd, sizeof fd, "%d", fds[1]);
            // -displayfd: the server picks a free display number and writes it here.
            execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "2800x1600x24", "-nolisten", "tcp", "-noreset",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {0};
        size_t n = 0;
        while (n < sizeof buf - 1) {
            const ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
            if (r <= 0) break;
            n += size_t(r);
            if (std::memchr(buf, '\n', n)) break;
        }
        close(fds[0]);
        const int num = std::atoi(buf);
        ASSERT_TRUE(n > 0 && buf[0] >= '0' && buf[0] <= '9') << "Xvfb did not start (is the xvfb package installed?)";
        g_display = ":" + std::to_string(num);
        setenv("DISPLAY", g_display.c_str(), 1);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

const std::string& displayName() { return g_display; }

Window hostWindow(Display* d, int w, int h) {
    XSetWindowAttributes a{};
    a.background_pixel = 0x203040;
    a.event_mask = StructureNotifyMask;
    const Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    XMapWindow(d, win);
    for (;;) {
        XEvent ev;
        XWindowEvent(d, win, StructureNotifyMask, &ev);
        if (ev.type == MapNotify) break;
    }
    return win;
}

void settle(Display* d) { XSync(d, False); }

uint32_t pixel(Display* d, Window w, int x, int y) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFFu;
    const uint32_t v = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFFu;
    XDestroyImage(img);
    return v;
}

HostErrors::HostErrors() {
    g_errors = this;
    XSetErrorHandler(hostHandler);
}

HostErrors::~HostErrors() {
    g_errors = nullptr;
    XSetErrorHandler(hostHandler);  // stays: Xlib's default would end the test program
}

}  // namespace xt

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new xt::Server);
    return RUN_ALL_TESTS();
}
