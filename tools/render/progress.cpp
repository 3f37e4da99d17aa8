// Progress bar on stderr (see progress.h).
#include "tools/render/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace kvr {

void progressStart(Progress& p, uint64_t total, double rate, bool wanted) {
    p.on = wanted && isatty(STDERR_FILENO) == 1;
    p.total = total;
    p.rate = rate;
    p.start = p.last = std::chrono::steady_clock::now();
    p.drawn = false;
}

void progressUpdate(Progress& p, uint64_t done) {
    if (!p.on) return;
    const auto now = std::chrono::steady_clock::now();
    if (p.drawn && now - p.last < std::chrono::milliseconds(100)) return;
    // Short files finish before a bar would be worth drawing.
    if (!p.drawn && now - p.start < std::chrono::milliseconds(300)) return;
    p.last = now;
    p.drawn = true;
    const double frac = p.total ? std::fmin(1.0, double(done) / double(p.total)) : 0.0;
    const int width = 30;
    const int fill = int(frac * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < fill ? '#' : '.';
    bar[width] = '\0';
    const double wall = std::chrono::duration<double>(now - p.start).count();
    const double audio = double(done) / p.rate;
    const double speed = wall > 0.0 ? audio / wall : 0.0;
    const double left = speed > 0.0 ? (double(p.total) / p.rate - audio) / speed : 0.0;
    std::fprintf(stderr, "\r[%s] %3d%%  %s of %s  %.0fx real time  %s left \033[K", bar, int(frac * 100.0),
                 durationText(audio).c_str(), durationText(double(p.total) / p.rate).c_str(), speed,
                 durationText(std::fmax(0.0, left)).c_str());
    std::fflush(stderr);
}

void progressEnd(Progress& p) {
    if (p.on && p.drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    p.drawn = false;
}

std::string durationText(double seconds) {
    char buf[64];
    if (seconds < 60.0) {
        std::snprintf(buf, sizeof(buf), "%.2f s", seconds);
    } else {
        const long tenths = std::lround(seconds * 10.0);
        const long h = tenths / 36000, m = (tenths / 600) % 60, s = (tenths / 10) % 60, t = tenths % 10;
        if (h > 0)
            std::snprintf(buf, sizeof(buf), "%ld:%02ld:%02ld.%ld", h, m, s, t);
        else
            std::snprintf(buf, sizeof(buf), "%ld:%02ld.%ld", m, s, t);
    }
    return buf;
}

}  // namespace kvr
