// The audio path of the product: activation of the two channel units, and one block
// (events at their frames, switch changes, the units, output gain, CPU load, drive
// meters and silence detection).
#include "core/instance.h"
#include "core/mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <xmmintrin.h>

namespace kt {

namespace {

// Flush-to-zero and denormals-are-zero (MXCSR bits 15 and 6) for one call, restored
// on every way out, exceptions included.
struct FloatModeGuard {
    unsigned saved;
    FloatModeGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~FloatModeGuard() { _mm_setcsr(saved); }
    FloatModeGuard(const FloatModeGuard&) = delete;
    FloatModeGuard& operator=(const FloatModeGuard&) = delete;
};

// The monotonic clock through the vDSO: no system call.
int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void snapshot(const Instance& k, double* par) {
    for (int i = 0; i < N_PARAMS; ++i) par[i] = k.par[i].load();
}

// Switch changes reach the running cores at once, with their present tilt, pivot and
// balance; those three then glide inside the unit.
void applySwitches(korvane::Unit& u) {
    const korvane::Setting& cur = u.running().set;
    const korvane::Setting& t = u.target;
    if (cur.bass == t.bass && cur.filter == t.filter && cur.slope == t.slope) return;
    korvane::Setting s = cur;
    s.bass = t.bass;
    s.filter = t.filter;
    s.slope = t.slope;
    u.applyRunning(s);
}

void zeroPort(const AudioOut& b, uint32_t off, uint32_t n) {
    for (uint32_t c = 0; c < b.channels; ++c) {
        if (b.f32) {
            if (b.f32[c]) std::memset(b.f32[c] + off, 0, sizeof(float) * n);
        } else if (b.f64) {
            if (b.f64[c]) std::memset(b.f64[c] + off, 0, sizeof(double) * n);
        }
    }
}

// Frames [off, off + n) of channel c of an input into dst as float; silence when the
// channel has no data.
void readInput(const AudioIn& b, uint32_t c, uint32_t off, float* dst, uint32_t n) {
    if (c < b.channels) {
        if (b.f32 && b.f32[c]) {
            std::memcpy(dst, b.f32[c] + off, sizeof(float) * n);
            return;
        }
        if (!b.f32 && b.f64 && b.f64[c]) {
            const double* src = b.f64[c] + off;
            for (uint32_t i = 0; i < n; ++i) dst[i] = float(src[i]);
            return;
        }
    }
    std::fill(dst, dst + n, 0.0f);
}

void writeOutput(const AudioOut& b, uint32_t c, uint32_t off, const float* src, uint32_t n) {
    if (b.f32) {
        if (b.f32[c]) std::memcpy(b.f32[c] + off, src, sizeof(float) * n);
    } else if (b.f64) {
        if (double* dst = b.f64[c])
            for (uint32_t i = 0; i < n; ++i) dst[off + i] = double(src[i]);
    }
}

// Largest |sample| of the first n frames of every channel of an input (a NaN never
// wins).
float inputPeak(const AudioIn& b, uint32_t n) {
    float peak = 0.0f;
    for (uint32_t c = 0; c < b.channels; ++c) {
        if (b.f32) {
            if (const float* x = b.f32[c])
                for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
        } else if (b.f64) {
            if (const double* x = b.f64[c])
                for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(float(x[i])));
        }
    }
    return peak;
}

// A float that would be subnormal leaves as zero, whatever the host's float mode.
inline float noSubnormal(float v) { return std::fabs(v) < 1.17549435e-38f ? 0.0f : v; }

// The channel units follow the parameters: new targets (the switches at once, the
// gliding controls from where they are), the input level carried into the circuit's
// state, the quality (crossfaded), the output gain's new target.
void retarget(Instance& k) {
    double par[N_PARAMS];
    snapshot(k, par);
    const double gIn = levelGain(par[P_LEVEL]);
    for (int ch = 0; ch < 2; ++ch) {
        korvane::Unit& u = k.unit[ch];
        k.last[ch] = channelSetting(par, ch);
        u.target = resolved(k.last[ch]);
        applySwitches(u);
        u.setInputGain(gIn);
        u.setQuality(quality(par[P_OVERSAMPLING]));
    }
    k.outGain = outputGain(par[P_OUTPUT]);
    k.silentRun = 0;
}

// Both units back to the state settled at activation, landing on the present
// parameters (and quality) at once instead of gliding or fading to them.
void resetUnits(Instance& k) {
    double par[N_PARAMS];
    snapshot(k, par);
    const double gIn = levelGain(par[P_LEVEL]);
    for (int ch = 0; ch < 2; ++ch) {
        korvane::Unit& u = k.unit[ch];
        k.last[ch] = channelSetting(par, ch);
        u.inGain = gIn;
        u.restart(quality(par[P_OVERSAMPLING]));
        u.target = resolved(k.last[ch]);
        applySwitches(u);
        korvane::Setting s = u.target;
        if (s.stepped) s.tilt = korvane::roundHalfAway(s.tilt);
        s.stepped = false;
        u.running().apply(s);
        u.tick = 0;
    }
    k.outGain = outputGain(par[P_OUTPUT]);
    k.silentRun = 0;
    k.outGainCur = -1.0;
    k.idle.exchange(false);
}

// The host's events in time order: next is the first not yet applied.
struct EventCursor {
    const EventSource* src = nullptr;
    uint32_t next = 0;

    explicit EventCursor(const EventSource* s) : src(s && s->get ? s : nullptr) {}
    uint32_t count() const { return src ? src->count : 0; }
    // Frame of the next parameter event (skipping any other), or UINT32_MAX.
    uint32_t nextFrame() {
        ParamEvent ev;
        for (; next < count(); ++next)
            if (src->get(src->ctx, next, &ev)) return ev.frame;
        return UINT32_MAX;
    }
    // Applies every parameter event up to frame t; true when any was applied.
    bool applyUpTo(Instance& k, uint32_t t) {
        bool any = false;
        ParamEvent ev;
        for (; next < count(); ++next) {
            if (!src->get(src->ctx, next, &ev)) continue;
            if (ev.frame > t) break;
            if (ev.id < 0 || ev.id >= N_PARAMS) continue;
            k.par[ev.id].exchange(clampParam(ev.id, ev.value));
            any = true;
        }
        return any;
    }
};

// Frames [0, n) of the work buffers through the units and the output gain: both
// channels unless the layout is mono in and mono out.
void runSegment(Instance& k, float* L, float* R, uint32_t n, bool two, double& outPeak) {
    if (n == 0) return;
    if (two)
        korvane::processPair(k.unit[0], k.unit[1], L, R, int(n));
    else
        k.unit[0].process(L, int(n));
    // Output gain: a one-pole approach with a 20 ms time constant, so a change of the
    // Output parameter never clicks.
    double g = k.outGainCur < 0.0 ? k.outGain : k.outGainCur;
    const double target = k.outGain;
    const double a = 1.0 - std::exp(-1.0 / (k.sr * 0.02));
    for (uint32_t i = 0; i < n; ++i) {
        g += (target - g) * a;
        L[i] = noSubnormal(float(double(L[i]) * g));
        outPeak = std::max(outPeak, std::fabs(double(L[i])));
        if (two) {
            R[i] = noSubnormal(float(double(R[i]) * g));
            outPeak = std::max(outPeak, std::fabs(double(R[i])));
        }
    }
    k.outGainCur = g;
}

void silenceAll(const AudioOut& out, uint32_t n, const AudioOut* others, uint32_t otherCount) {
    zeroPort(out, 0, n);
    for (uint32_t i = 0; i < otherCount; ++i) zeroPort(others[i], 0, n);
}

void processBlock(Instance& k, const AudioIn& in, const AudioOut& out, uint32_t n, const EventSource* src,
                  const AudioOut* others, uint32_t otherCount) {
    EventCursor events(src);
    const bool running = k.active.load() && in.channels > 0 && out.channels > 0;
    if (!running || n == 0) {
        // Values still land; pending changes and resets wait for a block with frames.
        if (events.applyUpTo(k, UINT32_MAX)) k.dirty.exchange(true);
        if (!running) silenceAll(out, n, others, otherCount);
        return;
    }
    const bool stereoIn = in.channels >= 2, stereoOut = out.channels >= 2;
    // Two channels are simulated unless both sides are mono: stereo in, mono out
    // outputs their mix; mono in, stereo out feeds the one input to both, so that
    // Balance works as on a stereo track.
    const bool two = stereoIn || stereoOut;

    // Events at the block's start land before its first sample, together with what the
    // editor or a state load changed, and before a pending reset.
    if (events.applyUpTo(k, 0)) k.dirty.exchange(true);
    if (k.dirty.exchange(false)) retarget(k);
    if (k.resetReq.exchange(false)) resetUnits(k);

    const float inPeak = inputPeak(in, n);
    if (k.idle.load() && inPeak >= 1e-6f) {
        k.idle.exchange(false);
        k.silentRun = 0;
    }
    if (k.idle.load()) {
        // The units keep their state for when the input returns; values still land.
        if (events.applyUpTo(k, UINT32_MAX)) retarget(k);
        silenceAll(out, n, others, otherCount);
        return;
    }

    const int64_t t0 = nowNs();
    double outPeak = 0.0;
    // The work buffers hold what the host announced at activation; a longer block is
    // taken in pieces of that size rather than growing them here.
    const uint32_t cap = uint32_t(std::min<size_t>(k.bufL.size(), k.bufR.size()));
    float* L = k.bufL.data();
    float* R = k.bufR.data();
    for (uint32_t off = 0; off < n;) {
        const uint32_t len = std::min(cap, n - off);
        readInput(in, 0, off, L, len);
        readInput(in, stereoIn ? 1 : 0, off, R, len);
        // Outputs beyond the main one get silence, after the input is read in case the
        // host shares buffers between them.
        if (off == 0)
            for (uint32_t i = 0; i < otherCount; ++i) zeroPort(others[i], 0, n);
        // Parameter events take effect at their own frame: the piece is split there.
        uint32_t at = 0;
        while (at < len) {
            const uint32_t t = events.nextFrame();
            const uint32_t stop = t == UINT32_MAX || t >= off + len ? len : std::max(at, t - std::min(t, off));
            runSegment(k, L + at, R + at, stop - at, two, outPeak);
            at = stop;
            if (at < len && events.applyUpTo(k, off + at)) retarget(k);
        }
        if (two && !stereoOut)
            for (uint32_t i = 0; i < len; ++i) L[i] = noSubnormal(0.5f * (L[i] + R[i]));
        for (uint32_t c = 0; c < out.channels; ++c) writeOutput(out, c, off, c == 1 && stereoOut ? R : L, len);
        off += len;
    }
    // Events at or beyond the block's end hold from the next block on.
    if (events.applyUpTo(k, UINT32_MAX)) retarget(k);

    // Drive meters: op-amp output peaks as a fraction of the clip level.
    double m[2] = {0.0, 0.0};
    for (int ch = 0; ch < (two ? 2 : 1); ++ch) {
        korvane::Unit& u = k.unit[ch];
        m[0] = std::max(m[0], u.peak12 / u.parts.vclip);
        m[1] = std::max(m[1], u.peak19 / u.parts.vclip);
        u.peak12 = u.peak19 = 0.0;
    }
    for (int i = 0; i < 2; ++i)
        if (m[i] > k.meter[i].load()) k.meter[i].store(m[i]);

    const int64_t t1 = nowNs();
    const double load = (double(t1 - t0) / 1e9) / (double(n) / k.sr);
    k.cpu.store(0.9 * k.cpu.load() + 0.1 * load);

    // Two seconds of silence in and (nearly) out: stop simulating until input returns.
    if (inPeak < 1e-6f && outPeak < 3e-5)
        k.silentRun += n;
    else
        k.silentRun = 0;
    if (double(k.silentRun) >= 2.0 * k.sr && !k.idle.load()) {  // compared as doubles: any rate fits
        k.idle.exchange(true);
        k.cpu.store(0.0);
    }
}

bool prepareChannel(Instance& k, int ch) {
    double par[N_PARAMS];
    snapshot(k, par);
    k.last[ch] = channelSetting(par, ch);
    // Fresh core with the target (tilt rounded when stepped), 50 ms of silence to
    // settle the capacitors, snapshot.
    return k.unit[ch].activate(k.sr, korvane::PARTS0, resolved(k.last[ch]), levelGain(par[P_LEVEL]),
                               quality(par[P_OVERSAMPLING]));
}

}  // namespace

void init(Instance& k) {
    for (int i = 0; i < N_PARAMS; ++i) k.par[i].store(PD[i].def);
    k.meter[0].store(0.0);
    k.meter[1].store(0.0);
}

bool activate(Instance& k, double rate, uint32_t maxFrames) {
    // A rate the circuit cannot be compiled for is refused rather than simulated.
    if (!(rate > 0.0) || !std::isfinite(rate)) return false;
    try {
        k.sr = rate;
        if (!prepareChannel(k, 0) || !prepareChannel(k, 1)) return false;
        k.bufL.assign(size_t(maxFrames) + 16, 0.0f);
        k.bufR.assign(size_t(maxFrames) + 16, 0.0f);
    } catch (...) {
        return false;
    }
    k.resetReq.exchange(true);  // the first block reloads the settled cores
    k.active.exchange(true);
    return true;
}

void deactivate(Instance& k) { k.active.exchange(false); }

void requestReset(Instance& k) { k.resetReq.exchange(true); }

void process(Instance& k, const AudioIn& in, const AudioOut& out, uint32_t frames, const EventSource* events,
             const AudioOut* others, uint32_t otherCount) {
    const FloatModeGuard fm;
    try {
        processBlock(k, in, out, frames, events, others, otherCount);
    } catch (...) {
        silenceAll(out, frames, others, otherCount);  // silence, never stale or partial data
    }
}

void applyEvents(Instance& k, const EventSource* events) {
    EventCursor c(events);
    if (c.applyUpTo(k, UINT32_MAX)) k.dirty.exchange(true);
}

void params(const Instance& k, double* out) { snapshot(k, out); }

void setAll(Instance& k, const double* values) {
    for (int i = 0; i < N_PARAMS; ++i) k.par[i].exchange(clampParam(i, values[i]));
    k.dirty.exchange(true);  // the audio thread rebuilds the channel settings at its next block
}

korvane::Setting target(const Instance& k, int ch) {
    double par[N_PARAMS];
    snapshot(k, par);
    return channelSetting(par, ch);
}

}  // namespace kt
