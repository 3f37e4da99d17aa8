// The response plot's data, computed from a copy of the parameter values through the
// one mapping: the left channel's setting and the flat setting with the same balance,
// by small-signal analysis of the same circuit the audio runs through.
#pragma once

#include <vector>

namespace kt {

inline constexpr int CURVE_POINTS = 160;  // 20 Hz to 20 kHz, logarithmic

// Frequency of point i.
double curveFrequency(int i);
// CURVE_POINTS values in dB against the calibrated flat gain, floored at -240 dB.
void curves(const double* par, std::vector<double>& cur, std::vector<double>& flat);

}  // namespace kt
