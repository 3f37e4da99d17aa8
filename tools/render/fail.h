// How korvane-render gives up: one record carrying the exit status and the one-line
// message, thrown where the problem is found and printed once by main. Every output
// file is still a temporary at that point, so unwinding removes it.
#pragma once

#include <string>

namespace kvr {

// Exit statuses, documented in --help and the README.
enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,       // the plug-in reported an error while processing
    EXIT_USAGE = 2,        // the command line itself is wrong
    EXIT_INPUT = 3,        // an input, state or other file is missing or unreadable
    EXIT_FORMAT = 4,       // a file format, channel count or sample format we do not handle
    EXIT_PARAM = 5,        // an unknown parameter, an unknown or out-of-range value
    EXIT_PLUGIN = 6,       // the plug-in does not load, create or activate
    EXIT_OUTPUT = 7,       // an output file cannot be written
    EXIT_INTERRUPTED = 130 // SIGINT/SIGTERM/SIGHUP: the shell's convention for an interrupt
};

struct Fail {
    int code;
    std::string msg;
};

[[noreturn]] inline void fail(int code, std::string msg) { throw Fail{code, std::move(msg)}; }

}  // namespace kvr
