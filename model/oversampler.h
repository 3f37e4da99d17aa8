// Resampling around a circuit run at 2 or 4 times the host's rate: half-band stages
// up before it and down after it, zero reported latency (causal IIR stages).
//
// The passband is specified at the lowest rate it must serve: flat to 20 kHz at a
// 44.1 kHz host rate, i.e. to R = 20/44.1 of the host rate, with 100 dB of stopband.
// - Stage 1, host rate <-> 2x: passband to R·fh, stopband from (1 - R)·fh, so that
//   nothing folds into the band below R·fh; at the 2x rate tbw = 1/2 - R.
// - Stage 2, 2x <-> 4x: what stage 1 lets through reaches (1 - R)·fh at most, so its
//   images and folds must be kept from (1 + R)·fh on; at the 4x rate tbw = R/2.
#pragma once

#include "model/halfband.h"

#include <cstdint>

namespace korvane {

// Passband edge as a fraction of the host rate: 20 kHz at 44.1 kHz.
inline constexpr double OS_PASS = 20.0 / 44.1;
// Stopband attenuation of every stage, dB.
inline constexpr double OS_STOP_DB = 100.0;

// The two stages' designs, computed once per process (the first call).
const HalfbandDesign& osStage1();
const HalfbandDesign& osStage2();

struct Oversampler {
    int32_t factor = 1;  // 1 (a plain wire), 2 or 4
    Halfband up1, up2, down2, down1;
};

// Prepares for factor 2 or 4 (anything else is 1) in silence.
void osInit(Oversampler& o, int32_t factor);
void osClear(Oversampler& o);
// Every state scaled by k.
void osScale(Oversampler& o, double k);
// One host-rate sample x to factor samples hi[0..factor-1] at the high rate.
void osUp(Oversampler& o, double x, double* hi);
// factor high-rate samples back to one host-rate sample.
double osDown(Oversampler& o, const double* hi);
// Gain of the whole chain up and down at f, a fraction of the host rate (the product
// of the stages' magnitudes in both directions).
double osGain(int32_t factor, double f);

}  // namespace korvane
