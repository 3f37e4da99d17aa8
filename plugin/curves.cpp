// The response plot of the editor: the left channel's current tone setting and the
// flat setting with the same balance, by small-signal analysis of the same circuit
// the audio runs through, in dB against the calibrated flat gain.
#include "plugin/plugin.h"

#include <cmath>

void curves(Plugin* pl, std::vector<double>& cur, std::vector<double>& flat) {
    korvane::Setting s;
    s.tilt = pl->par[P_TILT].load();
    s.pivot = pl->par[P_PIVOT].load();
    s.bass = int32_t(std::lround(pl->par[P_BASS].load())) - 3;
    const long f = std::lround(pl->par[P_FILTER].load());
    s.filter = f == 1 ? 1 : f >= 2 ? 2 : 0;
    s.slope = pl->par[P_SLOPE].load() > 0.5;
    s.stepped = pl->par[P_MODE].load() < 0.5;
    s.balance = wiperPosition(-pl->par[P_BALANCE].load());  // the left channel, as the audio path maps it

    korvane::Setting fl;  // flat: tilt 0, natural pivot, bass off, no filter, stepped
    fl.balance = s.balance;

    const double g = korvane::gain0();
    cur.assign(160, 0.0);
    flat.assign(160, 0.0);
    for (int i = 0; i < 160; ++i) {
        const double fr = 20.0 * std::pow(1000.0, i / 159.0);  // 20 Hz to 20 kHz, logarithmic
        // Floored at -240 dB so that a zero never becomes minus infinity.
        cur[i] = 20.0 * std::log10(std::fmax(std::abs(korvane::response(korvane::PARTS0, s, fr)) / g, 1e-12));
        flat[i] = 20.0 * std::log10(std::fmax(std::abs(korvane::response(korvane::PARTS0, fl, fr)) / g, 1e-12));
    }
}
