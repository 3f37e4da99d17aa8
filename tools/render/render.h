// Streaming an audio file through an instance: the file is read, processed and
// written one host block at a time with the plug-in's real activate / start / process
// cycle, then a tail of silence is processed so that what the circuit still puts out
// after the last input sample is kept.
#pragma once

#include "tools/render/audiofile.h"
#include "tools/render/host.h"

#include <cstdint>
#include <functional>

namespace kvr {

struct RenderOpts {
    uint32_t block = 512;  // frames per process call, as a DAW with a 512-frame buffer
    double tail = -1.0;    // seconds of silence after the input; negative = until quiet
};

struct RenderStats {
    uint32_t channels = 0;
    double rate = 0.0;
    uint64_t frames = 0;      // input frames
    uint64_t tailFrames = 0;  // frames written after the input ended
    float peakIn[2] = {0.0f, 0.0f};
    float peakOut[2] = {0.0f, 0.0f};
    double wall = 0.0;       // seconds from activation to the last block
    bool monoPorts = false;  // a mono file went through mono ports
};

// The automatic tail ends once the output has stayed below -100 dBFS for 20 ms,
// and after 5 s at the latest.
inline constexpr double TAIL_QUIET = 1e-5;
inline constexpr double TAIL_QUIET_SECONDS = 0.02;
inline constexpr double TAIL_MAX_SECONDS = 5.0;

// Configures the ports for the file's channels, activates, processes everything and
// deactivates; `onBlock` hears the input frames read so far after every block. The
// caller checks the input was whole and commits the output.
RenderStats renderFile(Instance& inst, SndIn& in, SndOut& out, const RenderOpts& o,
                       const std::function<void(uint64_t)>& onBlock);

}  // namespace kvr
