// The interrupt flag (see interrupt.h).
#include "tools/render/interrupt.h"

#include "tools/render/fail.h"

#include <csignal>

namespace kvr {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void onSignal(int) { g_interrupted = 1; }

}  // namespace

void installInterruptFlag() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: blocked system calls return EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_interrupted != 0; }

void checkInterrupt() {
    if (g_interrupted) fail(EXIT_INTERRUPTED, "interrupted; no output written");
}

}  // namespace kvr
