// Progress display on stderr (see progress.h).
#include "tools/render/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kvr {

namespace {

// Asked afresh at each redraw, so a resized window is followed; a failed ioctl or a reported width
// of 0 falls back to 80.
int terminalWidth() {
    struct winsize ws {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

void progressStart(Progress& p, double totalSeconds, size_t files, bool wanted) {
    p.on = wanted && isatty(STDERR_FILENO) == 1;
    p.total = totalSeconds;
    p.files = files;
    p.start = p.last = std::chrono::steady_clock::now();
    p.drawn = p.ever = false;
}

std::string progressLine(double frac, double done, double total, double speed, double left, size_t filesDone,
                         size_t files, int width) {
    // The parts in the order they are given up when the terminal is narrow.
    char pct[16], fileCount[48], times[96], spd[32], eta[48];
    std::snprintf(pct, sizeof(pct), "%3d%%", int(frac * 100.0));
    std::snprintf(fileCount, sizeof(fileCount), "  %zu of %zu files", filesDone, files);
    std::snprintf(times, sizeof(times), "  %s of %s", durationText(done).c_str(), durationText(total).c_str());
    std::snprintf(spd, sizeof(spd), "  %.0fx real time", speed);
    std::snprintf(eta, sizeof(eta), "  %s left", durationText(left).c_str());
    const int room = width - 1;
    std::string tail = pct;
    if (files > 0) tail += fileCount;
    // Each part is tried on its own, so one that is too long is skipped while a shorter one after
    // it may still fit. The percentage and file count go in unconditionally.
    for (const char* extra : {times, eta, spd}) {
        const std::string more = tail + extra;
        // The 8 is the smallest bar, 5, plus the 3 columns of its brackets and space.
        if (int(more.size()) + 8 <= room) tail = more;  // keep room for a bar of 5
    }
    // The bar takes what is left, up to 30 columns.
    const int barWidth = std::min(30, room - int(tail.size()) - 3);
    std::string line;
    if (barWidth >= 5) {
        // At 80 columns, room is 79; a 50-character tail leaves 79 - 50 - 3 = 26 for the bar, and
        // a frac of 0.5 fills 13. frac must stay within 0 to 1, or one of the two string lengths
        // goes negative and wraps to a huge size_t.
        const int fill = int(frac * barWidth);
        line = "[" + std::string(size_t(fill), '#') + std::string(size_t(barWidth - fill), '.') + "] ";
    }
    line += tail;
    // Still needed without a bar, since the percentage and file count were never checked against
    // the width.
    if (int(line.size()) > room) line.resize(size_t(room > 0 ? room : 0));
    return line;
}

void progressUpdate(Progress& p, double done, size_t filesDone) {
    if (!p.on) return;
    const auto now = std::chrono::steady_clock::now();
    // After progressClear drawn is false, so the line comes back at the next update without
    // waiting out the 100 ms.
    if (p.drawn && now - p.last < std::chrono::milliseconds(100)) return;
    // Short renders finish before a display would be worth drawing.
    if (!p.ever && now - p.start < std::chrono::milliseconds(300)) return;
    p.last = now;
    p.drawn = p.ever = true;
    // Capped because done may pass the expected total; an unknown total of 0 shows 0%.
    const double frac = p.total > 0.0 ? std::fmin(1.0, done / p.total) : 0.0;
    const double wall = std::chrono::duration<double>(now - p.start).count();
    const double speed = wall > 0.0 ? done / wall : 0.0;
    // With 60 of 120 s done in 12 s of wall time, speed is 5 and 60 / 5 = 12 s are left.
    const double left = speed > 0.0 ? std::fmax(0.0, (p.total - done) / speed) : 0.0;
    const std::string line = progressLine(frac, done, p.total, speed, left, filesDone, p.files, terminalWidth());
    // The carriage return overwrites the old line in place, and the escape erases what a longer
    // one left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

void progressClear(Progress& p) {
    if (p.on && p.drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    p.drawn = false;
}

std::string durationText(double seconds) {
    char buf[64];
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(seconds < 1e9)) seconds = 1e9;  // bounded, whatever a broken header says
    if (seconds < 60.0) {
        std::snprintf(buf, sizeof(buf), "%.2f s", seconds);
    } else {
        // Rounding to whole tenths before splitting lets carries through: 119.97 becomes 1200
        // tenths and prints 2:00.0, not 1:60.0.
        const long long tenths = std::llround(seconds * 10.0);
        const long long h = tenths / 36000, m = (tenths / 600) % 60, s = (tenths / 10) % 60, t = tenths % 10;
        if (h > 0)
            std::snprintf(buf, sizeof(buf), "%lld:%02lld:%02lld.%lld", h, m, s, t);
        else
            std::snprintf(buf, sizeof(buf), "%lld:%02lld.%lld", m, s, t);
    }
    return buf;
}

}  // namespace kvr
