// The one mapping from parameter values to the circuit's setting and the two gains.
#include "core/mapping.h"

#include "model/calib.h"
#include "model/unit.h"

#include <algorithm>
#include <cmath>

namespace kt {

korvane::Setting channelSetting(const double* par, int ch) {
    korvane::Setting s;
    s.tilt = par[P_TILT];
    s.pivot = par[P_PIVOT];
    const double b = ch == 1 ? par[P_BALANCE] : -par[P_BALANCE];
    s.balance = wiperPosition(b);
    s.bass = int32_t(std::lround(par[P_BASS])) - 3;
    const long f = std::lround(par[P_FILTER]);
    s.filter = f >= 2 ? 2 : f == 1 ? 1 : 0;
    s.slope = par[P_SLOPE] > 0.5;
    s.stepped = par[P_MODE] < 0.5;
    return s;
}

double wiperPosition(double b) {
    if (!(b < 1.0))
        b = 1.0;  // NaN too
    else if (!(b > -1.0))
        b = -1.0;
    const double c = korvane::balC();
    if (b >= 0.0) return c * std::pow(1.0 / c, b);
    // 0.000562... is 65 dB down: the far side never goes fully silent.
    return std::max(c * (1.0 + b) * (1.0 + b), 0.0005623413251903491 * c);
}

korvane::Setting resolved(korvane::Setting s) {
    if (s.balance < 0.0) s.balance = korvane::balC();
    return s;
}

double levelGain(double levelDb) { return korvane::inputGain(levelDb); }

double outputGain(double outputDb) { return std::pow(10.0, outputDb / 20.0); }

int32_t quality(double oversampling) {
    const double v = std::isnan(oversampling) ? 0.0 : std::fmax(0.0, std::fmin(2.0, oversampling));
    return int32_t(std::lround(v));
}

}  // namespace kt
