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

// Channel c of input port b into dst as float; silence when the channel has no data.
void readInput(const clap_audio_buffer& b, uint32_t c, float* dst, uint32_t n) {
    if (c < b.channel_count) {
        if (b.data32 && b.data32[c]) {
            std::memcpy(dst, b.data32[c], sizeof(float) * n);
            return;
        }
        if (!b.data32 && b.data64 && b.data64[c]) {
            const double* src = b.data64[c];
            for (uint32_t i = 0; i < n; ++i) dst[i] = float(src[i]);
            return;
        }
    }
    std::fill(dst, dst + n, 0.0f);
}

void writeOutput(const clap_audio_buffer& b, uint32_t c, const float* src, uint32_t n) {
    if (b.data32) {
        if (b.data32[c]) std::memcpy(b.data32[c], src, sizeof(float) * n);
    } else if (b.data64) {
        if (double* dst = b.data64[c])
            for (uint32_t i = 0; i < n; ++i) dst[i] = double(src[i]);
    }
}

// A float that would be subnormal leaves as zero, whatever the host's float mode.
inline float noSubnormal(float v) { return std::fabs(v) < 1.17549435e-38f ? 0.0f : v; }

void process(Plugin& pl, const clap_process* pr) {
    apply_events(pl, pr->in_events);
    emit_gui(pl, pr->out_events);

    if (!pl.active.load() || pr->audio_inputs_count == 0 || pr->audio_outputs_count == 0 || !pr->audio_inputs ||
        !pr->audio_outputs) {
        zeroOut(pr);
        return;
    }
    const uint32_t n = pr->frames_count;
    if (n == 0) return;  // pending changes and resets wait for a block with frames
    if (pl.bufL.size() < n) {
        // Larger than announced at activation: grow here rather than fail.
        pl.bufL.assign(size_t(n) + 16, 0.0f);
        pl.bufR.assign(size_t(n) + 16, 0.0f);
    }
    const clap_audio_buffer& in = pr->audio_inputs[0];
    const clap_audio_buffer& out = pr->audio_outputs[0];
    const bool stereo = in.channel_count >= 2 && out.channel_count >= 2;

    if (pl.dirty.exchange(false)) {
        const double gIn = levelGain(pl);
        for (int ch = 0; ch < 2; ++ch) {
            korvane::Unit& u = pl.unit[ch];
            pl.last[ch] = pl.target(ch);
            u.target = resolved(pl.last[ch]);
            applySwitches(u);
            u.inGain = gIn;
        }
        pl.outGain = std::pow(10.0, pl.par[P_OUTPUT].load() / 20.0);
        pl.silentRun = 0;
    }

    if (pl.resetReq.exchange(false)) {
        const double gIn = levelGain(pl);
        for (int ch = 0; ch < 2; ++ch) {
            korvane::Unit& u = pl.unit[ch];
            pl.last[ch] = pl.target(ch);
            u.inGain = gIn;
            u.core = u.snap;  // back to the state settled at activation
            u.target = resolved(pl.last[ch]);
            applySwitches(u);
            // Land on the target at once instead of gliding to it.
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

    float* L = pl.bufL.data();
    float* R = pl.bufR.data();
    readInput(in, 0, L, n);
    readInput(in, in.channel_count >= 2 ? 1 : 0, R, n);
    // Output ports beyond the one we declare get silence, after the input is read in
    // case the host shares buffers between them.
    for (uint32_t k = 1; k < pr->audio_outputs_count; ++k) zeroPort(pr->audio_outputs[k], n);

    float inPeak = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float a = std::fabs(L[i]), b = std::fabs(R[i]);  // a NaN never wins
        if (a > inPeak) inPeak = a;
        if (b > inPeak) inPeak = b;
    }

    if (pl.idle.load() && inPeak >= 1e-6f) {
        pl.idle.exchange(false);
        pl.silentRun = 0;
    }
    if (pl.idle.load()) {
        zeroPort(out, n);  // the units keep their state for when the input returns
        return;
    }

    const int64_t t0 = nowNs();
    pl.unit[0].process(L, int(n));
    if (stereo) pl.unit[1].process(R, int(n));

    // Drive meters: op-amp output peaks as a fraction of the clip level.
    double m[2] = {0.0, 0.0};
    for (int ch = 0; ch < (stereo ? 2 : 1); ++ch) {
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

    // Output gain: a one-pole approach with a 20 ms time constant, so a change of the
    // Output parameter never clicks.
    double g = pl.outGainCur < 0.0 ? pl.outGain : pl.outGainCur;
    const double target = pl.outGain;
    const double k = 1.0 - std::exp(-1.0 / (pl.sr * 0.02));
    double outPeak = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        g += (target - g) * k;
        L[i] = noSubnormal(float(double(L[i]) * g));
        outPeak = std::max(outPeak, std::fabs(double(L[i])));
        if (stereo) {
            R[i] = noSubnormal(float(double(R[i]) * g));
            outPeak = std::max(outPeak, std::fabs(double(R[i])));
        }
    }
    pl.outGainCur = g;

    for (uint32_t c = 0; c < out.channel_count; ++c) writeOutput(out, c, c == 1 && stereo ? R : L, n);

    // Two seconds of silence in and (nearly) out: stop simulating until input returns.
    if (inPeak < 1e-6f && outPeak < 3e-5)
        pl.silentRun += n;
    else
        pl.silentRun = 0;
    if (pl.silentRun >= int64_t(2.0 * pl.sr) && !pl.idle.load()) {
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

void prepareChannel(Plugin& pl, int ch) {
    pl.last[ch] = pl.target(ch);
    // Fresh core with the target (tilt rounded when stepped), 50 ms of silence to
    // settle the capacitors, snapshot.
    pl.unit[ch].activate(pl.sr, korvane::PARTS0, resolved(pl.last[ch]), levelGain(pl));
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
