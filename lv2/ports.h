// The LV2 edition's fixed facts: the plugins' URIs and their port indices, the same in
// the stereo and the mono plugin and in the UI. Fixed forever: hosts store them in
// sessions.
#pragma once

#include "core/params.h"

#include <cstdint>

namespace kvlv2 {

inline constexpr char URI_STEREO[] = "http://ferrowick.com/lv2/korvane-tilt/stereo";
inline constexpr char URI_MONO[] = "http://ferrowick.com/lv2/korvane-tilt/mono";
inline constexpr char URI_UI[] = "http://ferrowick.com/lv2/korvane-tilt/ui";
// The state's one property: the same text as the CLAP state.
inline constexpr char URI_STATE_TEXT[] = "http://ferrowick.com/lv2/korvane-tilt#state";

// Ports 0..8 are the nine parameters in the core's table order, then:
enum : uint32_t {
    PORT_DRIVE_IN = N_PARAMS,  // drive of the first op-amp (tilt/bass stage), fraction of its clip level
    PORT_DRIVE_OUT,            // drive of the second op-amp (filter stage)
    PORT_CPU,                  // processing load, fraction of one core
    PORT_LATENCY,              // always 0
    PORT_AUDIO,                // first audio port: stereo in_l, in_r, out_l, out_r; mono in, out
};

inline uint32_t portCount(bool stereo) { return PORT_AUDIO + (stereo ? 4 : 2); }

}  // namespace kvlv2
