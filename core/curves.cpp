// The response plot's data from a copy of the parameter values.
#include "core/curves.h"

#include "core/mapping.h"
#include "model/korvane.h"

#include <cmath>

namespace kt {

double curveFrequency(int i) { return 20.0 * std::pow(1000.0, i / double(CURVE_POINTS - 1)); }

void curves(const double* par, std::vector<double>& cur, std::vector<double>& flat, double rate) {
    const korvane::Setting s = channelSetting(par, 0);  // the left channel, as the audio path maps it
    korvane::Setting fl;  // flat: tilt 0, natural pivot, bass off, no filter, stepped
    fl.balance = s.balance;

    const bool digital = rate > 0.0 && std::isfinite(rate);
    const int32_t factor = korvane::OS_FACTOR[quality(par[P_OVERSAMPLING])];
    const double R = rate * factor;  // the rate the circuit runs at
    const double g = korvane::gain0();
    cur.assign(CURVE_POINTS, 0.0);
    flat.assign(CURVE_POINTS, 0.0);
    for (int i = 0; i < CURVE_POINTS; ++i) {
        const double fr = curveFrequency(i);
        double fa = fr, stages = 1.0;
        if (digital) {
            if (fr >= 0.5 * rate) {
                cur[i] = flat[i] = NAN;  // beyond the host's Nyquist frequency
                continue;
            }
            fa = R / M_PI * std::tan(M_PI * fr / R);  // the bilinear warp of the trapezoidal rule
            stages = korvane::osGain(factor, fr / rate);
        }
        // Floored at -240 dB so that a zero never becomes minus infinity.
        cur[i] = 20.0 * std::log10(std::fmax(std::abs(korvane::response(korvane::PARTS0, s, fa)) * stages / g, 1e-12));
        flat[i] = 20.0 * std::log10(std::fmax(std::abs(korvane::response(korvane::PARTS0, fl, fa)) * stages / g, 1e-12));
    }
}

}  // namespace kt
