// One audio channel through the simulated tone section: samples to volts and back,
// gliding continuous controls at a 64-sample control rate, op-amp drive peaks,
// recovery to the settled snapshot when the simulation blows up, and the quality:
// the circuit run at the host's rate (Off) or at 2 or 4 times it between half-band
// stages, switched while playing with a short crossfade.
#pragma once
#include "model/core.h"
#include "model/oversampler.h"
#include "model/parts.h"
#include "model/setting.h"

#include <cstdint>

namespace korvane {

// Qualities: the circuit at the host's rate, at twice it, at four times it.
inline constexpr int32_t QUALITIES = 3;
inline constexpr int32_t OS_FACTOR[QUALITIES] = {1, 2, 4};
// Host-rate samples of input and output kept to prime a path's half-band stages when
// it starts sounding: 256 samples take the slowest stage's memory (its largest
// coefficient, 0.944 per sample) down by 130 dB.
inline constexpr int32_t OS_HISTORY = 256;

struct Unit {
    double fs = 48000.0;  // the host's rate: every duration below counts its samples
    // Every path's circuit steps by the plain path (the reference the fast one is
    // measured and tested against); read at activation.
    bool plainSteps = false;
    double glideA = 0.0;  // the glides' one-pole coefficient per control update, set at activation
    Core core;            // the circuit at the host's rate (quality Off)
    Parts parts;          // its vclip is the drive meters' full scale
    Setting target;       // written by the process loop
    bool active = false;
    int32_t tick = 0;     // samples since the last control update, 0..63
    double inGain = 1.0;  // volts at the circuit input per unit of sample
    double peak12 = 0.0;  // largest |IC12 output| (V) since last read
    double peak19 = 0.0;  // largest |IC19 output| (V) since last read
    Core snap;            // settled core, for recovery
    int32_t mute = 0;     // samples left in the recovery window

    // The oversampled paths (index q - 1 for quality q): the circuit compiled at 2 and
    // 4 times the host's rate, its settled snapshot, its half-band stages, and whether
    // it compiled at all (at an absurd rate it may not: the quality below stands in).
    Core osCore[2];
    Core osSnap[2];
    Oversampler os[2];
    bool osOk[2] = {false, false};
    int32_t quality = 0;   // the path that sounds (or fades in)
    int32_t fadeFrom = -1;  // the path fading out, -1 when none
    int32_t fadeLeft = 0;   // samples left in the crossfade
    int32_t fadeLen = 1;    // samples of a crossfade: 10 ms at the host's rate
    int32_t pending = -1;   // quality asked for during a crossfade, -1 when none
    double histIn[OS_HISTORY] = {};   // the last inputs (V at the circuit input)
    double histOut[OS_HISTORY] = {};  // the last outputs (V at the circuit output)
    int32_t histPos = 0;              // where the next sample goes (the oldest is there)

    Unit() = default;
    // Sets fs and target, compiles the core fresh at the host's rate and at 2 and 4
    // times it, settles each for 50 ms of silence, snapshots them and marks the unit
    // active with the given quality. False (and inactive: silent) when the circuit
    // cannot be compiled at the host's rate.
    bool activate(double rate, const Parts& p, const Setting& t, double gainIn, int32_t q = 0);
    // A new input gain, with the circuit's state carried along so that the output
    // stays continuous: the circuit is linear and homogeneous below its rails (no
    // source but the input), so every state scaled by the gain's ratio is the state
    // it would have reached had it always been driven at the new gain.
    void setInputGain(double g);
    // Processes n samples in place.
    void process(float* buf, int n);

    // The core of the path that sounds, and the path q's core and snapshot.
    Core& running() { return pathCore(quality); }
    Core& pathCore(int32_t q) { return q <= 0 ? core : osCore[q == 1 ? 0 : 1]; }
    Core& pathSnap(int32_t q) { return q <= 0 ? snap : osSnap[q == 1 ? 0 : 1]; }
    // A setting reaches every core that runs: the path that sounds and, during a
    // crossfade, the one fading out.
    void applyRunning(const Setting& s);
    // Asks for quality q (0 Off, 1 2x, 2 4x; one that did not compile gives the next
    // below). The path that sounds hands its circuit's state over to the new one,
    // converted to the new rate, and fades out over 10 ms while the new one fades in;
    // a quality asked for during a crossfade follows when it ends. Allocates nothing.
    void setQuality(int32_t q);
    // Quality q sounds at once from its settled snapshot (a reset): no crossfade, the
    // stages and the history silent.
    void restart(int32_t q);
    // q limited to 0..2 and to a path that compiled.
    int32_t available(int32_t q) const;
};

// The two channels of a stereo instance, n samples each in place: the same as
// a.process(bufA, n) and b.process(bufB, n), bit for bit, but while both sound on the
// same path without a crossfade their circuits step together (dk::stepPair), so that
// the two limiters' Newton solves overlap.
void processPair(Unit& a, Unit& b, float* bufA, float* bufB, int n);

// Input gain for level L dB: 0 dBFS becomes 0.5 V rms * 10^(L/20) at flat, 1 kHz.
double inputGain(double levelDb);

}  // namespace korvane
