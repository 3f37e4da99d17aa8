// The one mapping from the ten parameter values to what the circuit and the output
// stage do: each channel's front-panel setting, the input gain of the level, the
// output gain, the quality the circuit runs at. The audio path, the editor's plot and
// every format use it.
#pragma once

#include "core/params.h"
#include "model/setting.h"

namespace kt {

// Channel ch's setting (0 left, 1 right) for the parameter values par; its balance
// is always resolved.
korvane::Setting channelSetting(const double* par, int ch);
// Balance wiper of a channel for b = the balance seen from that channel (+1 its own
// side): the centre balC(), the top of the track at +1, 65 dB down at -1.
double wiperPosition(double b);
// A negative balance means "centre, not yet resolved": resolved here.
korvane::Setting resolved(korvane::Setting s);
// Volts at the circuit input per unit of sample for a Level value (dB).
double levelGain(double levelDb);
// Linear gain of an Output value (dB).
double outputGain(double outputDb);
// The quality of an Oversampling value: 0 Off, 1 2x, 2 4x (korvane::OS_FACTOR gives
// the factor).
int32_t quality(double oversampling);

}  // namespace kt
