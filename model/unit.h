// One audio channel through the simulated tone section: samples to volts and back,
// gliding continuous controls at a 64-sample control rate, op-amp drive peaks, and
// recovery to the settled snapshot when the simulation blows up.
#pragma once
#include "model/core.h"
#include "model/parts.h"
#include "model/setting.h"

#include <cstdint>

namespace korvane {

struct Unit {
    double fs = 48000.0;
    Core core;
    Parts parts;        // its vclip is the drive meters' full scale
    Setting target;     // written by the process loop
    bool active = false;
    int32_t tick = 0;   // samples since the last control update, 0..63
    double inGain = 1.0;  // volts at the circuit input per unit of sample
    double peak12 = 0.0;  // largest |IC12 output| (V) since last read
    double peak19 = 0.0;  // largest |IC19 output| (V) since last read
    Core snap;            // settled core, for recovery
    int32_t mute = 0;     // samples left in the recovery window

    Unit() = default;
    // Sets fs and target, compiles the core fresh, settles it for 50 ms of silence,
    // snapshots it and marks the unit active. False (and inactive: silent) when the
    // circuit cannot be compiled at this rate.
    bool activate(double rate, const Parts& p, const Setting& t, double gainIn);
    // A new input gain, with the circuit's state carried along so that the output
    // stays continuous: the circuit is linear and homogeneous below its rails (no
    // source but the input), so every state scaled by the gain's ratio is the state
    // it would have reached had it always been driven at the new gain.
    void setInputGain(double g);
    // Processes n samples in place.
    void process(float* buf, int n);
};

// Input gain for level L dB: 0 dBFS becomes 0.5 V rms * 10^(L/20) at flat, 1 kHz.
double inputGain(double levelDb);

}  // namespace korvane
