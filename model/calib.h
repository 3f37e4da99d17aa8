// Small-signal response of the tone section and the three calibration constants
// derived from the default circuit once per process: natural pivot, balance centre
// and the 1 kHz reference gain that defines 0 dBFS inside the circuit.
#pragma once
#include "model/parts.h"
#include "model/setting.h"

#include <complex>

namespace korvane {

// Input source voltage -> "OUT" at frequency f (Hz); carries the circuit's phase.
std::complex<double> response(const Parts& p, const Setting& s, double f);
// Frequency (Hz) where tilt +3 neither lifts nor cuts (about 847.13 Hz).
double pivot0();
// Wiper position that attenuates 1 kHz by 2.5 dB against the top (about 0.7504).
double balC();
// |response| of the flat, centred setting at 1 kHz (about 0.1261).
double gain0();

// Capacitor scale that moves the tilt pivot to `pivot` (<= 0: natural pivot).
double pivotScale(double pivot);

}  // namespace korvane
