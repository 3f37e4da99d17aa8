// The progress display of a long render or a batch: one line on stderr, redrawn in
// place at most ten times a second, cut to the terminal's width so that it never
// wraps, and only when stderr is a terminal (a log or a pipe gets nothing). Any other
// line (a file's summary, a failure, the interrupt message) clears it first and the
// next update draws it again below.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kvr {

struct Progress {
    bool on = false;
    double total = 0.0;  // seconds of input audio expected (the tails are not counted)
    size_t files = 0;    // files of a batch; 0 for a single render (no file count shown)
    std::chrono::steady_clock::time_point start, last;
    bool drawn = false;  // the line is on the screen now
    bool ever = false;   // it has been drawn once (short renders never draw it)
};

// Starts a display; `wanted` false (--quiet) keeps it off.
void progressStart(Progress& p, double totalSeconds, size_t files, bool wanted);

// Redraws with `done` seconds of input processed and `filesDone` files finished,
// unless the last drawing is less than 100 ms old.
void progressUpdate(Progress& p, double done, size_t filesDone);

// Clears the line, so that whatever comes next starts on a clean one.
void progressClear(Progress& p);

// The line itself for a terminal `width` columns wide: at most width - 1 characters,
// since a line that fills the last column wraps on many terminals.
std::string progressLine(double frac, double done, double total, double speed, double left, size_t filesDone,
                         size_t files, int width);

// "1:02:03.5" or "12.50 s"; the duration format of the display and the summary.
std::string durationText(double seconds);

}  // namespace kvr
