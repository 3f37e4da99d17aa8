// The progress bar of a long render: one line on stderr, redrawn in place at most ten
// times a second, only when stderr is a terminal (a log or a pipe gets nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvr {

struct Progress {
    bool on = false;
    uint64_t total = 0;  // frames expected (input frames; the tail is not counted)
    double rate = 48000.0;
    std::chrono::steady_clock::time_point start, last;
    bool drawn = false;
};

// Starts a bar for `total` frames at `rate`; `wanted` false (--quiet) keeps it off.
void progressStart(Progress& p, uint64_t total, double rate, bool wanted);
void progressUpdate(Progress& p, uint64_t done);
// Clears the line, so the summary starts on a clean one.
void progressEnd(Progress& p);

// "1:02:03.5" or "12.50 s"; the duration format of the bar and the summary.
std::string durationText(double seconds);

}  // namespace kvr
