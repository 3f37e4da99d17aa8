// One audio channel through the tone section: volts in, glide of the continuous
// controls at control rate, drive peaks, volts back to samples, blow-up recovery.
#include "model/unit.h"

#include "model/calib.h"

#include <algorithm>
#include <cmath>

namespace korvane {

double inputGain(double levelDb) { return std::pow(10.0, levelDb / 20.0) * 0.5 * std::sqrt(2.0) / gain0(); }

bool Unit::activate(double rate, const Parts& p, const Setting& t, double gainIn) {
    fs = rate;
    parts = p;
    inGain = gainIn;
    target = t;
    if (target.balance < 0.0) target.balance = balC();

    core.fs = fs;
    core.parts = parts;
    core.runner = dk::Runner{};  // a fresh runner: no state survives a re-activation
    Setting s = target;
    if (s.stepped) s.tilt = roundHalfAway(s.tilt);
    s.stepped = false;  // steps of the tilt switch then glide like a knob movement
    core.apply(s);

    if (!core.runner.sys.ok) {
        active = false;
        return false;
    }

    // 50 ms of silence settles the coupling capacitors before the snapshot is taken;
    // at most 20,000 steps (50 ms at 400 kHz), so that an absurd rate cannot stall
    // the host's activation.
    const double zero = 0.0;
    double y[3] = {0.0, 0.0, 0.0};
    const int32_t n = int32_t(std::min(0.05 * fs, 20000.0));
    for (int32_t k = 0; k < n; ++k) core.runner.step(&zero, y);
    snap = core;
    tick = 0;
    mute = 0;
    peak12 = peak19 = 0.0;
    active = true;
    return true;
}

void Unit::setInputGain(double g) {
    if (g == inGain) return;
    const double k = g / inGain;
    inGain = g;
    if (!std::isfinite(k)) return;
    dk::Runner& r = core.runner;
    for (double& v : r.x) v *= k;
    for (double& v : r.vp) v *= k;
    for (double& v : r.vprev) v *= k;
    for (double& v : r.ip) v *= k;
}

namespace {

// One-pole glide toward target; snaps once within thr. Returns whether it moved
// (a NaN on either side counts as a difference).
inline bool glide(double& v, double target, double a, double thr) {
    if (target == v) return false;
    if (std::fabs(target - v) > thr)
        v += (target - v) * a;
    else
        v = target;
    return true;
}

}  // namespace

// The control update: tilt and balance glide linearly in their own units, the pivot
// geometrically, all with a 15 ms time constant evaluated once per 64 samples.
static void controlUpdate(Unit& u) {
    const double a = 1.0 - std::exp(-64.0 / (0.015 * u.fs));
    Setting S = u.core.set;
    const double tT = u.target.stepped ? roundHalfAway(u.target.tilt) : u.target.tilt;
    const double tP = u.target.pivot;
    const double tB = u.target.balance < 0.0 ? balC() : u.target.balance;

    bool moved = glide(S.tilt, tT, a, 1e-4);

    const double natural = std::log(pivot0());
    double lp = S.pivot > 0.0 ? std::log(S.pivot) : natural;
    const double lt = tP > 0.0 ? std::log(tP) : natural;
    moved = glide(lp, lt, a, 1e-5) || moved;
    S.pivot = std::exp(lp);

    moved = glide(S.balance, tB, a, 1e-4) || moved;
    if (moved) u.core.apply(S);
}

void Unit::process(float* buf, int n) {
    if (n <= 0) return;
    if (!active) {
        std::fill(buf, buf + n, 0.0f);
        return;
    }
    const double toSamples = -1.0 / (inGain * gain0());  // the stage inverts: restore polarity
    double p12 = peak12, p19 = peak19;
    for (int k = 0; k < n; ++k) {
        const float x = buf[k];
        const double v = std::isfinite(x) ? std::clamp(double(x) * inGain, -20.0, 20.0) : 0.0;
        if (tick + 1 > 63) {
            tick = 0;
            controlUpdate(*this);
        } else {
            ++tick;
        }
        double y[3] = {0.0, 0.0, 0.0};
        core.runner.step(&v, y);
        const double a12 = std::fabs(y[OUT_IC12]), a19 = std::fabs(y[OUT_IC19]);
        if (a12 > p12) p12 = a12;  // a NaN never wins the comparison
        if (a19 > p19) p19 = a19;
        const double s = y[OUT_AUDIO] * toSamples;
        if (std::fabs(s) < 100.0) {
            buf[k] = float(s);
            if (mute > 0) --mute;
            continue;
        }
        buf[k] = 0.0f;
        if (mute > 0) --mute;
        if (mute > 0) continue;
        // Blown up: back to the settled snapshot with the present setting, then a
        // 100 ms window in which further bad samples are silenced without recovering.
        const Setting cur = core.set;
        core = snap;
        core.apply(cur);
        mute = int32_t(std::min(0.1 * fs, 1e9));
    }
    peak12 = p12;
    peak19 = p19;
}

}  // namespace korvane
