// The audio path: channel preparation at activation, the mapping from parameters to
// channel settings, and the process callback (events, switch changes, the two channel
// units, output gain, CPU load, drive meters and silence detection).
#include "plugin/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <xmmintrin.h>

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

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A negative balance means "centre, not yet resolved".
korvane::Setting resolved(korvane::Setting s) {
    if (s.balance < 0.0) s.balance = korvane::balC();
    return s;
}

double levelGain(const Plugin& pl) { return korvane::inputGain(pl.par[P_LEVEL].load()); }

// Switch changes reach the core at once, with its present tilt, pivot and balance;
// those three then glide inside the unit.
void applySwitches(korvane::Unit& u) {
    const korvane::Setting& cur = u.core.set;
    const korvane::Setting& t = u.target;
    if (cur.bass == t.bass && cur.filter == t.filter && cur.slope == t.slope) return;
    korvane::Setting s = cur;
    s.bass = t.bass;
    s.filter = t.filter;
    s.slope = t.slope;
    u.core.apply(s);
}

// Channel c of a buffer, 32-bit if the host gave 32-bit buffers, else 64-bit.
void writeZeros(const clap_audio_buffer& b, uint32_t c, uint32_t n) {
    if (b.data32) {
        if (b.data32[c]) std::memset(b.data32[c], 0, sizeof(float) * n);
    } else if (b.data64) {
        if (b.data64[c]) std::memset(b.data64[c], 0, sizeof(double) * n);
    }
}

void zeroPort(const clap_audio_buffer& b, uint32_t n) {
    for (uint32_t c = 0; c < b.channel_count; ++c) writeZeros(b, c, n);
}

// Frames [off, off + n) of channel c of input port b into dst as float; silence when
// the channel has no data.
void readInput(const clap_audio_buffer& b, uint32_t c, uint32_t off, float* dst, uint32_t n) {
    if (c < b.channel_count) {
        if (b.data32 && b.data32[c]) {
            std::memcpy(dst, b.data32[c] + off, sizeof(float) * n);
            return;
        }
        if (!b.data32 && b.data64 && b.data64[c]) {
            const double* src = b.data64[c] + off;
            for (uint32_t i = 0; i < n; ++i) dst[i] = float(src[i]);
            return;
        }
    }
    std::fill(dst, dst + n, 0.0f);
}

void writeOutput(const clap_audio_buffer& b, uint32_t c, uint32_t off, const float* src, uint32_t n) {
    if (b.data32) {
        if (b.data32[c]) std::memcpy(b.data32[c] + off, src, sizeof(float) * n);
    } else if (b.data64) {
        if (double* dst = b.data64[c])
            for (uint32_t i = 0; i < n; ++i) dst[off + i] = double(src[i]);
    }
}

// Largest |sample| of the first n frames of every channel of an input port (a NaN
// never wins).
float inputPeak(const clap_audio_buffer& b, uint32_t n) {
    float peak = 0.0f;
    for (uint32_t c = 0; c < b.channel_count; ++c) {
        if (b.data32) {
            if (const float* x = b.data32[c])
                for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
        } else if (b.data64) {
            if (const double* x = b.data64[c])
                for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(float(x[i])));
        }
    }
    return peak;
}

// A float that would be subnormal leaves as zero, whatever the host's float mode.
inline float noSubnormal(float v) { return std::fabs(v) < 1.17549435e-38f ? 0.0f : v; }

// The channel units follow the parameters: new targets (the switches at once, the
// gliding controls from where they are), the input level carried into the circuit's
// state, the output gain's new target.
void retarget(Plugin& pl) {
    const double gIn = levelGain(pl);
    for (int ch = 0; ch < 2; ++ch) {
        korvane::Unit& u = pl.unit[ch];
        pl.last[ch] = pl.target(ch);
        u.target = resolved(pl.last[ch]);
        applySwitches(u);
        u.setInputGain(gIn);
    }
    pl.outGain = std::pow(10.0, pl.par[P_OUTPUT].load() / 20.0);
    pl.silentRun = 0;
}

// Both units back to the state settled at activation, landing on the present
// parameters at once instead of gliding to them.
void resetUnits(Plugin& pl) {
    const double gIn = levelGain(pl);
    for (int ch = 0; ch < 2; ++ch) {
        korvane::Unit& u = pl.unit[ch];
        pl.last[ch] = pl.target(ch);
        u.inGain = gIn;
        u.core = u.snap;
        u.target = resolved(pl.last[ch]);
        applySwitches(u);
        korvane::Setting s = u.target;
        if (s.stepped) s.tilt = korvane::roundHalfAway(s.tilt);
        s.stepped = false;
        u.core.apply(s);
        u.tick = 0;
    }
    pl.outGain = std::pow(10.0, pl.par[P_OUTPUT].load() / 20.0);
    pl.silentRun = 0;
    pl.outGainCur = -1.0;
    pl.idle.exchange(false);
}

// The parameter value event at index i of the list, or null for any other event.
const clap_event_param_value* paramEvent(const clap_input_events* in, uint32_t i) {
    const clap_event_header* h = in->get(in, i);
    if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) return nullptr;
    if (h->size < sizeof(clap_event_param_value)) return nullptr;  // too short to hold a value
    const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
    return ev->param_id < uint32_t(N_PARAMS) ? ev : nullptr;
}

// The host's events in time order: next is the first not yet applied.
struct EventCursor {
    const clap_input_events* in = nullptr;
    uint32_t count = 0;
    uint32_t next = 0;

    explicit EventCursor(const clap_input_events* list) : in(list) {
        if (in && in->size && in->get) count = in->size(in);
    }
    // Time of the next parameter event (skipping any other), or UINT32_MAX.
    uint32_t nextTime() {
        for (; next < count; ++next)
            if (paramEvent(in, next)) return in->get(in, next)->time;
        return UINT32_MAX;
    }
    // Applies every parameter event up to time t; true when any was applied.
    bool applyUpTo(Plugin& pl, uint32_t t) {
        bool any = false;
        for (; next < count; ++next) {
            const clap_event_header* h = in->get(in, next);
            if (!h) continue;
            if (h->time > t) break;
            if (const clap_event_param_value* ev = paramEvent(in, next)) {
                pl.par[ev->param_id].exchange(clampParam(int32_t(ev->param_id), ev->value));
                any = true;
            }
        }
        return any;
    }
};

// Frames [0, n) of the work buffers through the units and the output gain: both
// channels unless the layout is mono in and mono out.
void runSegment(Plugin& pl, float* L, float* R, uint32_t n, bool two, double& outPeak) {
    if (n == 0) return;
    pl.unit[0].process(L, int(n));
    if (two) pl.unit[1].process(R, int(n));
    // Output gain: a one-pole approach with a 20 ms time constant, so a change of the
    // Output parameter never clicks.
    double g = pl.outGainCur < 0.0 ? pl.outGain : pl.outGainCur;
    const double target = pl.outGain;
    const double k = 1.0 - std::exp(-1.0 / (pl.sr * 0.02));
    for (uint32_t i = 0; i < n; ++i) {
        g += (target - g) * k;
        L[i] = noSubnormal(float(double(L[i]) * g));
        outPeak = std::max(outPeak, std::fabs(double(L[i])));
        if (two) {
            R[i] = noSubnormal(float(double(R[i]) * g));
            outPeak = std::max(outPeak, std::fabs(double(R[i])));
        }
    }
    pl.outGainCur = g;
}

void process(Plugin& pl, const clap_process* pr) {
    emit_gui(pl, pr->out_events);
    EventCursor events(pr->in_events);
    const bool running = pl.active.load() && pr->audio_inputs_count > 0 && pr->audio_outputs_count > 0 &&
                         pr->audio_inputs && pr->audio_outputs;
    const uint32_t n = pr->frames_count;
    if (!running || n == 0) {
        // Values still land; pending changes and resets wait for a block with frames.
        if (events.applyUpTo(pl, UINT32_MAX)) pl.dirty.exchange(true);
        if (!running) zeroOut(pr);
        return;
    }
    const clap_audio_buffer& in = pr->audio_inputs[0];
    const clap_audio_buffer& out = pr->audio_outputs[0];
    const bool stereoIn = in.channel_count >= 2, stereoOut = out.channel_count >= 2;
    // Two channels are simulated unless both sides are mono: stereo in, mono out
    // outputs their mix; mono in, stereo out feeds the one input to both, so that
    // Balance works as on a stereo track.
    const bool two = stereoIn || stereoOut;

    // Events at the block's start land before its first sample, together with what the
    // editor or a state load changed, and before a pending reset.
    if (events.applyUpTo(pl, 0)) pl.dirty.exchange(true);
    if (pl.dirty.exchange(false)) retarget(pl);
    if (pl.resetReq.exchange(false)) resetUnits(pl);

    // Output ports beyond the one we declare get silence, after the input is read in
    // case the host shares buffers between them.
    const float inPeak = inputPeak(in, n);
    if (pl.idle.load() && inPeak >= 1e-6f) {
        pl.idle.exchange(false);
        pl.silentRun = 0;
    }
    if (pl.idle.load()) {
        // The units keep their state for when the input returns; values still land.
        if (events.applyUpTo(pl, UINT32_MAX)) retarget(pl);
        for (uint32_t k = 1; k < pr->audio_outputs_count; ++k) zeroPort(pr->audio_outputs[k], n);
        zeroPort(out, n);
        return;
    }

    const int64_t t0 = nowNs();
    double outPeak = 0.0;
    // The work buffers hold what the host announced at activation; a longer block is
    // taken in pieces of that size rather than growing them here.
    const uint32_t cap = uint32_t(std::min<size_t>(pl.bufL.size(), pl.bufR.size()));
    float* L = pl.bufL.data();
    float* R = pl.bufR.data();
    for (uint32_t off = 0; off < n;) {
        const uint32_t len = std::min(cap, n - off);
        readInput(in, 0, off, L, len);
        readInput(in, stereoIn ? 1 : 0, off, R, len);
        // Parameter events take effect at their own frame: the piece is split there.
        uint32_t at = 0;
        while (at < len) {
            const uint32_t t = events.nextTime();
            const uint32_t stop = t == UINT32_MAX || t >= off + len ? len : std::max(at, t - std::min(t, off));
            runSegment(pl, L + at, R + at, stop - at, two, outPeak);
            at = stop;
            if (at < len && events.applyUpTo(pl, off + at)) retarget(pl);
        }
        if (off == 0)
            for (uint32_t k = 1; k < pr->audio_outputs_count; ++k) zeroPort(pr->audio_outputs[k], n);
        if (two && !stereoOut)
            for (uint32_t i = 0; i < len; ++i) L[i] = noSubnormal(0.5f * (L[i] + R[i]));
        for (uint32_t c = 0; c < out.channel_count; ++c) writeOutput(out, c, off, c == 1 && stereoOut ? R : L, len);
        off += len;
    }
    // Events at or beyond the block's end hold from the next block on.
    if (events.applyUpTo(pl, UINT32_MAX)) retarget(pl);

    // Drive meters: op-amp output peaks as a fraction of the clip level.
    double m[2] = {0.0, 0.0};
    for (int ch = 0; ch < (two ? 2 : 1); ++ch) {
        korvane::Unit& u = pl.unit[ch];
        m[0] = std::max(m[0], u.peak12 / u.parts.vclip);
        m[1] = std::max(m[1], u.peak19 / u.parts.vclip);
        u.peak12 = u.peak19 = 0.0;
    }
    for (int k = 0; k < 2; ++k)
        if (m[k] > pl.meter[k].load()) pl.meter[k].store(m[k]);

    const int64_t t1 = nowNs();
    const double load = (double(t1 - t0) / 1e9) / (double(n) / pl.sr);
    pl.cpu.store(0.9 * pl.cpu.load() + 0.1 * load);

    // Two seconds of silence in and (nearly) out: stop simulating until input returns.
    if (inPeak < 1e-6f && outPeak < 3e-5)
        pl.silentRun += n;
    else
        pl.silentRun = 0;
    if (double(pl.silentRun) >= 2.0 * pl.sr && !pl.idle.load()) {  // compared as doubles: any rate fits
        pl.idle.exchange(true);
        pl.cpu.store(0.0);
    }
}

}  // namespace

korvane::Setting Plugin::target(int ch) const {
    korvane::Setting s;
    s.tilt = par[P_TILT].load();
    s.pivot = par[P_PIVOT].load();
    const double b = ch == 1 ? par[P_BALANCE].load() : -par[P_BALANCE].load();
    s.balance = wiperPosition(b);
    s.bass = int32_t(std::lround(par[P_BASS].load())) - 3;
    const long f = std::lround(par[P_FILTER].load());
    s.filter = f >= 2 ? 2 : f == 1 ? 1 : 0;
    s.slope = par[P_SLOPE].load() > 0.5;
    s.stepped = par[P_MODE].load() < 0.5;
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

bool prepareChannel(Plugin& pl, int ch) {
    pl.last[ch] = pl.target(ch);
    // Fresh core with the target (tilt rounded when stepped), 50 ms of silence to
    // settle the capacitors, snapshot.
    return pl.unit[ch].activate(pl.sr, korvane::PARTS0, resolved(pl.last[ch]), levelGain(pl));
}

void zeroOut(const clap_process* pr) {
    if (!pr || !pr->audio_outputs) return;
    for (uint32_t k = 0; k < pr->audio_outputs_count; ++k) zeroPort(pr->audio_outputs[k], pr->frames_count);
}

// ============================================================================
// Plug-in record ("clap_plugin"), process: one block on the audio thread.
// ============================================================================

clap_process_status pl_process(const clap_plugin* p, const clap_process* pr) {
    if (!pr) return CLAP_PROCESS_CONTINUE;
    const FloatModeGuard fm;
    try {
        process(*self(p), pr);
    } catch (...) {
        zeroOut(pr);  // silence, never stale or partial data
    }
    return CLAP_PROCESS_CONTINUE;
}
