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
// The factory presets: this prefix and the preset's key.
inline constexpr char URI_PRESETS[] = "http://ferrowick.com/lv2/korvane-tilt/presets#";
// The state's one property: the same text as the CLAP state.
inline constexpr char URI_STATE_TEXT[] = "http://ferrowick.com/lv2/korvane-tilt#state";

// Ports 0..8 are the first nine parameters in the core's table order, then:
enum : uint32_t {
    PORT_DRIVE_IN = 9,  // drive of the first op-amp (tilt/bass stage), fraction of its clip level
    PORT_DRIVE_OUT,     // drive of the second op-amp (filter stage)
    PORT_CPU,           // processing load, fraction of one core
    PORT_LATENCY,       // always 0
    PORT_AUDIO,         // first audio port: stereo in_l, in_r, out_l, out_r; mono in, out
};
// Parameters added after the first nine follow the audio ports, so that no port ever
// changes its index (LV2 numbers ports without gaps).
inline constexpr int FIRST_PARAMS = 9;

inline uint32_t audioPorts(bool stereo) { return stereo ? 4 : 2; }
inline uint32_t portCount(bool stereo) { return PORT_AUDIO + audioPorts(stereo) + uint32_t(N_PARAMS - FIRST_PARAMS); }

// Port of parameter id, and parameter of a port (-1 for a port that is none).
inline uint32_t paramPort(int32_t id, bool stereo) {
    return id < FIRST_PARAMS ? uint32_t(id) : PORT_AUDIO + audioPorts(stereo) + uint32_t(id - FIRST_PARAMS);
}
inline int32_t portParam(uint32_t port, bool stereo) {
    if (port < uint32_t(FIRST_PARAMS)) return int32_t(port);
    const uint32_t first = PORT_AUDIO + audioPorts(stereo);
    if (port >= first && port < first + uint32_t(N_PARAMS - FIRST_PARAMS)) return FIRST_PARAMS + int32_t(port - first);
    return -1;
}

}  // namespace kvlv2
