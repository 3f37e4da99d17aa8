// The response plot's data, computed from a copy of the parameter values through the
// one mapping: the left channel's setting and the flat setting with the same balance,
// by small-signal analysis of the same circuit the audio runs through, as heard at
// the host's rate with the parameters' quality.
#pragma once

#include <vector>

namespace kt {

inline constexpr int CURVE_POINTS = 160;  // 20 Hz to 20 kHz, logarithmic

// Frequency of point i.
double curveFrequency(int i);
// CURVE_POINTS values in dB against the calibrated flat gain, floored at -240 dB.
// rate is the host's sample rate, 0 for the analog circuit. At a rate the circuit
// runs at R = rate × the oversampling factor, and the trapezoidal rule maps the analog
// frequency f_a = (R/π)·tan(π·f/R) to f, so the level at f is the analog level at f_a,
// times the half-band stages' gain; a point at or above rate/2 does not exist in the
// output and is NaN.
void curves(const double* par, std::vector<double>& cur, std::vector<double>& flat, double rate = 0.0);

}  // namespace kt
