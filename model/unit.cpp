// One audio channel through the tone section: volts in, glide of the continuous
// controls at control rate, the circuit at the quality's rate between half-band
// stages, drive peaks, volts back to samples, blow-up recovery, and the crossfade
// from one quality to another.
#include "model/unit.h"

#include "model/calib.h"

#include <algorithm>
#include <cmath>

namespace korvane {

double inputGain(double levelDb) { return std::pow(10.0, levelDb / 20.0) * 0.5 * std::sqrt(2.0) / gain0(); }

namespace {

// A fresh core for setting s at rate fs, settled by 50 ms of silence (the coupling
// capacitors); at most 20,000 steps (50 ms at 400 kHz), so that an absurd rate cannot
// stall the host's activation. False when the circuit cannot be compiled at fs.
bool settle(Core& c, double fs, const Parts& p, const Setting& s, bool plain) {
    c.fs = fs;
    c.parts = p;
    c.runner = dk::Runner{};  // a fresh runner: no state survives a re-activation
    c.runner.plain = plain;
    c.apply(s);
    if (!c.runner.sys.ok) return false;
    const double zero = 0.0;
    double y[3] = {0.0, 0.0, 0.0};
    const int32_t n = int32_t(std::min(0.05 * fs, 20000.0));
    for (int32_t k = 0; k < n; ++k) c.runner.step(&zero, y);
    return true;
}

}  // namespace

bool Unit::activate(double rate, const Parts& p, const Setting& t, double gainIn, int32_t q) {
    fs = rate;
    // 15 ms glide, evaluated once per 64 samples of the host's rate.
    glideA = 1.0 - std::exp(-64.0 / (0.015 * fs));
    parts = p;
    inGain = gainIn;
    target = t;
    if (target.balance < 0.0) target.balance = balC();

    Setting s = target;
    if (s.stepped) s.tilt = roundHalfAway(s.tilt);
    s.stepped = false;  // steps of the tilt switch then glide like a knob movement
    if (!settle(core, fs, parts, s, plainSteps)) {
        active = false;
        return false;
    }
    snap = core;
    // The oversampled paths, prepared now so that switching to them allocates nothing.
    for (int32_t i = 0; i < 2; ++i) {
        const double hi = fs * OS_FACTOR[i + 1];
        osOk[i] = std::isfinite(hi) && settle(osCore[i], hi, parts, s, plainSteps);
        if (osOk[i]) osSnap[i] = osCore[i];
        osInit(os[i], OS_FACTOR[i + 1]);
    }
    fadeLen = int32_t(std::clamp(0.01 * fs, 1.0, 1e9));  // 10 ms
    mute = 0;
    peak12 = peak19 = 0.0;
    active = true;
    restart(q);
    tick = 0;
    return true;
}

int32_t Unit::available(int32_t q) const {
    q = std::clamp(q, 0, QUALITIES - 1);
    while (q > 0 && !osOk[q - 1]) --q;
    return q;
}

void Unit::restart(int32_t q) {
    quality = available(q);
    fadeFrom = -1;
    fadeLeft = 0;
    pending = -1;
    pathCore(quality) = pathSnap(quality);
    if (quality > 0) osClear(os[quality - 1]);
    std::fill(histIn, histIn + OS_HISTORY, 0.0);
    std::fill(histOut, histOut + OS_HISTORY, 0.0);
    histPos = 0;
}

void Unit::applyRunning(const Setting& s) {
    running().apply(s);
    if (fadeFrom >= 0) pathCore(fadeFrom).apply(s);
}

namespace {

// The circuit's state handed from core a to core b (the same netlist, compiled at
// another rate). A capacitor's trapezoidal history is x = -(gc·v + i) with v its
// voltage and i its current at the last sample (the runner's update
// x <- -(2·gc·v + x)); v and i are the physical state, so at b's companion
// conductance gc' the history is x' = x - (gc' - gc)·v. The limiters' port voltages
// and currents carry over as they are.
void carryState(const Core& a, Core& b) {
    const dk::Runner& ra = a.runner;
    dk::Runner& rb = b.runner;
    const size_t nx = ra.x.size(), np = ra.vp.size();
    const size_t nc = size_t(std::max(ra.sys.nc, 0));
    if (rb.x.size() != nx || rb.vp.size() != np || rb.ip.size() != ra.ip.size() || rb.vprev.size() != ra.vprev.size() ||
        ra.vx.size() < nc || ra.sys.gc.size() < nc || rb.sys.gc.size() < nc || nc > nx)
        return;  // not the same circuit: b keeps what it has
    for (size_t i = 0; i < nc; ++i) rb.x[i] = ra.x[i] - (rb.sys.gc[i] - ra.sys.gc[i]) * ra.vx[i];
    for (size_t i = nc; i < nx; ++i) rb.x[i] = ra.x[i];
    std::copy(ra.vp.begin(), ra.vp.end(), rb.vp.begin());
    std::copy(ra.ip.begin(), ra.ip.end(), rb.ip.begin());
    std::copy(ra.vprev.begin(), ra.vprev.end(), rb.vprev.begin());
}

}  // namespace

void Unit::setQuality(int32_t q) {
    q = available(q);
    if (!active) {
        quality = q;
        return;
    }
    if (fadeFrom >= 0) {
        pending = q;  // one crossfade at a time: this one follows when the present one ends
        return;
    }
    if (q == quality) return;
    Core& a = running();
    Core& b = pathCore(q);
    b = pathSnap(q);  // copies between prepared cores of one rate allocate nothing
    if (b.set != a.set) b.apply(a.set);
    carryState(a, b);
    if (q > 0) {
        // The new path's stages start as if they had always run: the up stages fed the
        // recent inputs, the down stages the recent outputs brought to their rate.
        Oversampler& o = os[q - 1];
        osClear(o);
        Oversampler lift = o;  // a plain record: copied on the stack
        double hi[4];
        for (int32_t j = 0; j < OS_HISTORY; ++j) {
            const int32_t at = (histPos + j) & (OS_HISTORY - 1);
            osUp(o, histIn[at], hi);
            osUp(lift, histOut[at], hi);
            osDown(o, hi);
        }
    }
    fadeFrom = quality;
    quality = q;
    fadeLeft = fadeLen;
}

void Unit::setInputGain(double g) {
    if (g == inGain) return;
    const double k = g / inGain;
    inGain = g;
    if (!std::isfinite(k)) return;
    for (int32_t q = 0; q < QUALITIES; ++q) {
        if (q != quality && q != fadeFrom) continue;
        dk::Runner& r = pathCore(q).runner;
        for (double& v : r.x) v *= k;
        for (double& v : r.vp) v *= k;
        for (double& v : r.vprev) v *= k;
        for (double& v : r.ip) v *= k;
        if (q > 0) osScale(os[q - 1], k);
    }
    for (double& v : histIn) v *= k;
    for (double& v : histOut) v *= k;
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

// The control update: tilt and balance glide linearly in their own units, the pivot
// geometrically, all with a 15 ms time constant evaluated once per 64 samples of the
// host's rate (whatever the quality).
void controlUpdate(Unit& u) {
    const double a = u.glideA;
    Setting S = u.running().set;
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
    if (moved) u.applyRunning(S);
}

// The drive peaks of one circuit step's outputs y, and its audio output.
inline double audioOf(const double* y, double& p12, double& p19) {
    const double a12 = std::fabs(y[OUT_IC12]), a19 = std::fabs(y[OUT_IC19]);
    if (a12 > p12) p12 = a12;  // a NaN never wins the comparison
    if (a19 > p19) p19 = a19;
    return y[OUT_AUDIO];
}

// One host-rate sample v (volts) through path q: the circuit's audio output in volts,
// the op-amps' peaks over every step it took.
inline double runPath(Unit& u, int32_t q, double v, double& p12, double& p19) {
    if (q == 0) {
        double y[OUTS];
        u.core.runner.step(&v, y);
        return audioOf(y, p12, p19);
    }
    Oversampler& o = u.os[q - 1];
    const int32_t F = o.factor;
    double hi[4], out[4], ys[4 * OUTS];
    // u_hi = up(v); y_hi = circuit(u_hi) at F·fs (the F steps in one call); y = down(y_hi)
    osUp(o, v, hi);
    u.osCore[q - 1].runner.steps(hi, ys, F);
    for (int32_t j = 0; j < F; ++j) out[j] = audioOf(ys + j * OUTS, p12, p19);
    return osDown(o, out);
}

// The same for two units on one path q, their circuits stepped together sample by
// sample (dk::stepPair): the bits each gets alone.
inline void runPathPair(Unit& a, Unit& b, int32_t q, const double (&v)[2], double (&p12)[2], double (&p19)[2],
                        double (&audio)[2]) {
    if (q == 0) {
        double y[2][OUTS];
        dk::stepPair(a.core.runner, b.core.runner, &v[0], &v[1], y[0], y[1]);
        audio[0] = audioOf(y[0], p12[0], p19[0]);
        audio[1] = audioOf(y[1], p12[1], p19[1]);
        return;
    }
    Unit* const u[2] = {&a, &b};
    const int32_t F = a.os[q - 1].factor;
    double hi[2][4], ys[2][4 * OUTS];
    for (int k = 0; k < 2; ++k) osUp(u[k]->os[q - 1], v[k], hi[k]);
    dk::stepsPair(a.osCore[q - 1].runner, b.osCore[q - 1].runner, hi[0], hi[1], ys[0], ys[1], F);
    for (int k = 0; k < 2; ++k) {
        double out[4];
        for (int32_t j = 0; j < F; ++j) out[j] = audioOf(ys[k] + j * OUTS, p12[k], p19[k]);
        audio[k] = osDown(u[k]->os[q - 1], out);
    }
}

// Crossfade weight of the incoming path after t of the fade's length (0..1): the
// smoothstep 3t² - 2t³, whose slope is zero at both ends, so the fade starts and
// ends without a kink.
inline double fadeWeight(double t) { return t * t * (3.0 - 2.0 * t); }

// A sample x in: volts at the circuit input (a NaN or an infinity silenced, the rest
// held to ±20 V), and the control update once every 64 samples.
inline double enter(Unit& u, float x) {
    const double v = std::isfinite(x) ? std::clamp(double(x) * u.inGain, -20.0, 20.0) : 0.0;
    if (u.tick + 1 > 63) {
        u.tick = 0;
        controlUpdate(u);
    } else {
        ++u.tick;
    }
    return v;
}

// The circuit's output for v: through the path that sounds, or during a crossfade
// through both, out = (1 - w)·old + w·new.
inline double sound(Unit& u, double v, double& p12, double& p19) {
    if (u.fadeLeft <= 0) return runPath(u, u.quality, v, p12, p19);
    const double from = runPath(u, u.fadeFrom, v, p12, p19);
    const double to = runPath(u, u.quality, v, p12, p19);
    const double w = fadeWeight(1.0 - double(u.fadeLeft) / double(u.fadeLen));
    const double out = from + (to - from) * w;
    if (--u.fadeLeft == 0) {
        u.fadeFrom = -1;
        const int32_t next = u.pending;
        u.pending = -1;
        if (next >= 0) u.setQuality(next);
    }
    return out;
}

// The sample out: the history kept for the quality's stages, the output in samples,
// and a blown-up circuit's recovery.
inline float leave(Unit& u, double v, double out, double toSamples) {
    u.histIn[u.histPos] = v;
    u.histOut[u.histPos] = out;
    u.histPos = (u.histPos + 1) & (OS_HISTORY - 1);
    const double s = out * toSamples;
    if (std::fabs(s) < 100.0) {
        if (u.mute > 0) --u.mute;
        return float(s);
    }
    if (u.mute > 0) --u.mute;
    if (u.mute > 0) return 0.0f;
    // Blown up: back to the settled snapshot with the present setting (any crossfade
    // ends at once on the path asked for last), then a 100 ms window in which further
    // bad samples are silenced without recovering.
    const Setting cur = u.running().set;
    const int32_t q = u.pending >= 0 ? u.pending : u.quality;
    u.restart(q);
    u.running().apply(cur);
    u.mute = int32_t(std::min(0.1 * u.fs, 1e9));
    return 0.0f;
}

// Volts at the circuit output to samples: the stage inverts, so the polarity is
// restored.
inline double toSamplesOf(const Unit& u) { return -1.0 / (u.inGain * gain0()); }

}  // namespace

void Unit::process(float* buf, int n) {
    if (n <= 0) return;
    if (!active) {
        std::fill(buf, buf + n, 0.0f);
        return;
    }
    const double toSamples = toSamplesOf(*this);
    double p12 = peak12, p19 = peak19;
    for (int k = 0; k < n; ++k) {
        const double v = enter(*this, buf[k]);
        const double out = sound(*this, v, p12, p19);
        buf[k] = leave(*this, v, out, toSamples);
    }
    peak12 = p12;
    peak19 = p19;
}

void processPair(Unit& a, Unit& b, float* bufA, float* bufB, int n) {
    if (n <= 0) return;
    if (!a.active || !b.active) {
        a.process(bufA, n);
        b.process(bufB, n);
        return;
    }
    Unit* const u[2] = {&a, &b};
    float* const buf[2] = {bufA, bufB};
    const double toSamples[2] = {toSamplesOf(a), toSamplesOf(b)};
    double p12[2] = {a.peak12, b.peak12}, p19[2] = {a.peak19, b.peak19};
    for (int k = 0; k < n; ++k) {
        double v[2], out[2];
        for (int c = 0; c < 2; ++c) v[c] = enter(*u[c], buf[c][k]);
        if (a.fadeLeft <= 0 && b.fadeLeft <= 0 && a.quality == b.quality) {
            runPathPair(a, b, a.quality, v, p12, p19, out);
        } else {
            for (int c = 0; c < 2; ++c) out[c] = sound(*u[c], v[c], p12[c], p19[c]);
        }
        for (int c = 0; c < 2; ++c) buf[c][k] = leave(*u[c], v[c], out[c], toSamples[c]);
    }
    for (int c = 0; c < 2; ++c) {
        u[c]->peak12 = p12[c];
        u[c]->peak19 = p19[c];
    }
}

}  // namespace korvane
