// kv-democlip: synthesises the demo clip, a short loop of program material that shows
// what the tone controls do: a kick and a bass line for BASS, a chord and hi-hats for
// TILT, a hiss bed for the filters. Deterministic (own noise generator), so every
// build makes the same file.
//
//   kv-democlip OUT.wav [--rate HZ] [--bars N]
//
// 120 BPM, four bars by default (8 s), stereo 16-bit WAV, peaks at -6 dBFS.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double BPM = 120.0;
constexpr double PEAK = 0.5;  // -6 dBFS: room for a bass lift of +15 dB inside the circuit

struct Mix {
    double fs = 48000.0;
    std::vector<double> l, r;
};

// xorshift32: the same noise on every machine.
struct Noise {
    uint32_t s = 0x9e3779b9u;
    double next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return double(s) / 2147483648.0 - 1.0;
    }
};

void add(Mix& m, size_t i, double v, double pan) {
    if (i >= m.l.size()) return;
    // Constant-power pan, pan in -1 (left) .. +1 (right).
    const double a = (pan + 1.0) * M_PI / 4.0;
    m.l[i] += v * std::cos(a) * M_SQRT2;
    m.r[i] += v * std::sin(a) * M_SQRT2;
}

// One beat in samples.
double beat(const Mix& m) { return 60.0 / BPM * m.fs; }

// Kick: a sine falling from about 160 Hz to 48 Hz in the first 30 ms, a 350 ms decay.
void kick(Mix& m, double start, Noise& nz) {
    double ph = 0.0;
    const size_t n = size_t(0.6 * m.fs);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / m.fs;
        ph += 2.0 * M_PI * (48.0 + 110.0 * std::exp(-t / 0.03)) / m.fs;
        const double click = t < 0.002 ? 0.3 * nz.next() : 0.0;
        add(m, size_t(start) + k, 0.9 * std::exp(-t / 0.35) * std::sin(ph) + click, 0.0);
    }
}

// Snare: a 190 Hz body and a band of noise (first differences take the lows out).
void snare(Mix& m, double start, Noise& nz) {
    const size_t n = size_t(0.4 * m.fs);
    double prev = 0.0, lp = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / m.fs;
        const double w = nz.next();
        lp += 0.5 * (w - prev - lp);  // high-passed, then gently smoothed
        prev = w;
        const double v = 0.35 * std::exp(-t / 0.08) * std::sin(2.0 * M_PI * 190.0 * t) + 0.45 * std::exp(-t / 0.12) * lp;
        add(m, size_t(start) + k, v, -0.1);
    }
}

// Hi-hat: white noise differenced twice (a steep high-pass), closed or open.
void hat(Mix& m, double start, bool open, Noise& nz) {
    const double decay = open ? 0.15 : 0.03;
    const size_t n = size_t(6.0 * decay * m.fs);
    double p1 = 0.0, p2 = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / m.fs;
        const double w = nz.next();
        const double d1 = w - p1;
        const double d2 = d1 - p2;
        p1 = w;
        p2 = d1;
        add(m, size_t(start) + k, 0.09 * std::exp(-t / decay) * d2, 0.35);
    }
}

// A band-limited sawtooth by its harmonics up to `top` Hz.
double saw(double ph, double f, double top) {
    double s = 0.0;
    for (int k = 1; k * f < top && k <= 60; ++k) s += std::sin(k * ph) / k;
    return s * (2.0 / M_PI);
}

// Bass: a plucked sawtooth with its harmonics up to 2 kHz.
void bassNote(Mix& m, double start, double len, double f) {
    const size_t n = size_t(len * m.fs);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / m.fs;
        const double env = std::min(1.0, t / 0.005) * (0.55 + 0.45 * std::exp(-t / 0.12)) *
                           std::min(1.0, (len - t) / 0.01);
        add(m, size_t(start) + k, 0.3 * env * saw(2.0 * M_PI * f * t, f, 2000.0), 0.0);
    }
}

// Chord: three sawtooth voices, detuned by ±3 cents between the sides, slow attack.
void chord(Mix& m, double start, double len, const double* f) {
    const size_t n = size_t(len * m.fs);
    const double det = std::pow(2.0, 3.0 / 1200.0);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / m.fs;
        const double env = std::min(1.0, t / 0.08) * std::min(1.0, (len - t) / 0.05);
        double vl = 0.0, vr = 0.0;
        for (int v = 0; v < 3; ++v) {
            vl += saw(2.0 * M_PI * f[v] / det * t, f[v], 9000.0);
            vr += saw(2.0 * M_PI * f[v] * det * t, f[v], 9000.0);
        }
        const size_t i = size_t(start) + k;
        if (i >= m.l.size()) break;
        m.l[i] += 0.05 * env * vl;
        m.r[i] += 0.05 * env * vr;
    }
}

// Hiss: white noise tilted down by one pole at 4 kHz, about -46 dBFS rms, different
// on each side.
void hiss(Mix& m, Noise& nz) {
    const double a = std::exp(-2.0 * M_PI * 4000.0 / m.fs);
    double yl = 0.0, yr = 0.0;
    for (size_t i = 0; i < m.l.size(); ++i) {
        yl = a * yl + (1.0 - a) * nz.next();
        yr = a * yr + (1.0 - a) * nz.next();
        m.l[i] += 0.02 * yl;
        m.r[i] += 0.02 * yr;
    }
}

double note(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

void compose(Mix& m, int bars) {
    Noise nz;
    const double b = beat(m);
    // A minor, F, C, G: roots for the bass, triads for the chord.
    const int roots[4] = {33, 29, 36, 31};  // A1, F1, C2, G1
    const int triads[4][3] = {{57, 60, 64}, {53, 57, 60}, {60, 64, 67}, {55, 59, 62}};
    for (int bar = 0; bar < bars; ++bar) {
        const double s = bar * 4.0 * b;
        const int h = bar % 4;
        kick(m, s, nz);
        kick(m, s + 2.0 * b, nz);
        if (bar % 2 == 1) kick(m, s + 3.5 * b, nz);
        snare(m, s + b, nz);
        snare(m, s + 3.0 * b, nz);
        for (int e = 0; e < 8; ++e) hat(m, s + e * 0.5 * b, e == 7, nz);
        // Bass in eighths: root, root, octave, root ...
        const int pattern[8] = {0, 0, 12, 0, 0, 7, 12, 0};
        const double beatSec = 60.0 / BPM;
        for (int e = 0; e < 8; ++e) bassNote(m, s + e * 0.5 * b, 0.45 * beatSec, note(roots[h] + pattern[e]));
        double f[3];
        for (int v = 0; v < 3; ++v) f[v] = note(triads[h][v]);
        chord(m, s, 4.0 * beatSec - 0.01, f);
    }
    hiss(m, nz);
}

int usage() {
    std::fprintf(stderr, "usage: kv-democlip OUT.wav [--rate HZ] [--bars N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return usage();
    Mix m;
    int bars = 4;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rate") && i + 1 < argc)
            m.fs = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--bars") && i + 1 < argc)
            bars = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (m.fs < 8000.0 || m.fs > 384000.0 || bars < 1 || bars > 1000) return usage();
    const size_t n = size_t(std::llround(bars * 4.0 * beat(m)));
    m.l.assign(n, 0.0);
    m.r.assign(n, 0.0);
    compose(m, bars);

    double peak = 0.0;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(m.l[i]), std::fabs(m.r[i])});
    std::vector<double> inter(2 * n);
    for (size_t i = 0; i < n; ++i) {
        inter[2 * i] = m.l[i] * PEAK / peak;
        inter[2 * i + 1] = m.r[i] * PEAK / peak;
    }
    SF_INFO info{};
    info.samplerate = int(m.fs);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "kv-democlip: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const bool ok = sf_writef_double(f, inter.data(), sf_count_t(n)) == sf_count_t(n);
    if (sf_close(f) != 0 || !ok) {
        std::fprintf(stderr, "kv-democlip: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
