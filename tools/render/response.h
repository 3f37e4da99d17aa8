// The measured frequency response of a setting: low-level sines, one frequency at a
// time, through the plug-in's real process path, beside the same measurement of the
// flat setting (tilt centred, bass off, filters off; balance and levels kept). What is
// measured is what a user hears, including the trapezoidal circuit's warping near
// the top of the band.
#pragma once

#include "tools/render/host.h"

#include <string>
#include <vector>

namespace kvr {

struct Response {
    double rate = 48000.0;
    double levelDb = -30.0;                 // the sine level, dBFS
    std::vector<double> freq;               // Hz
    std::vector<double> left, right;        // dB re the input, the setting
    std::vector<double> flatLeft, flatRight;  // dB re the input, the flat setting
    std::string settings;                   // "Tilt = +2, ..." of the setting
};

// The frequencies: 120 steps of equal ratio from 20 Hz to 20 kHz (about 1/12 octave),
// those up to 0.475 of the sample rate (at 44.1 kHz all of them: 20 kHz is 0.454).
std::vector<double> responseFreqs(double rate);

// Gain in dB of each channel at each frequency, for an instance set up by `state`.
void measureCurve(const Bundle& b, const std::string& state, double rate, double levelDb,
                  const std::vector<double>& freq, std::vector<double>& left, std::vector<double>& right);

// Measures the setting that `state` holds and its flat counterpart.
Response measureResponse(const Bundle& b, const std::string& state, const std::string& settings, double rate);

}  // namespace kvr
