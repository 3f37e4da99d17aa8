// What the renders should show, from the model itself: the small-signal response of
// a channel's setting (the same circuit the plug-in simulates), read at the warped
// frequency where the trapezoidal simulation is exact, and a Welch power spectrum to
// compare band levels of rendered files.
#pragma once

#include "cli.h"
#include "model/korvane.h"

#include <complex>
#include <vector>

namespace rt {

// The plug-in's parameters as plain numbers (ids 0..8), defaults as the plug-in has them.
struct Params {
    double tilt = 0.0, bass = 3.0, balance = 0.0, filter = 0.0, slope = 0.0, smooth = 0.0;
    double pivot = 847.13, level = -10.0, output = 0.0;
};

// The channel's setting the plug-in derives from its parameters (0 left, 1 right):
// the balance law gives the centre position at 0, the top of the track at the full
// side and 65 dB below the centre at the far side.
inline korvane::Setting settingOf(const Params& p, int channel) {
    korvane::Setting s;
    s.tilt = p.tilt;
    s.pivot = p.pivot;
    s.bass = int(std::lround(p.bass)) - 3;
    const long f = std::lround(p.filter);
    s.filter = f >= 2 ? 2 : f == 1 ? 1 : 0;
    s.slope = p.slope > 0.5;
    s.stepped = p.smooth < 0.5;
    double b = channel == 1 ? p.balance : -p.balance;
    b = std::fmax(-1.0, std::fmin(1.0, b));
    const double c = korvane::balC();
    s.balance = b >= 0.0 ? c * std::pow(1.0 / c, b) : std::fmax(c * (1.0 + b) * (1.0 + b), 0.0005623413251903491 * c);
    return s;
}

// Gain in dB at f of a render at fs, relative to the calibrated flat 1 kHz gain, with
// the output level: f_a = (fs/π)·tan(π·f/fs) is where the digital response equals
// the analog one.
inline double modelDb(const Params& p, int channel, double f, double fs) {
    const double fa = fs / M_PI * std::tan(M_PI * f / fs);
    const double g = std::abs(korvane::response(korvane::Parts(), settingOf(p, channel), fa)) / korvane::gain0();
    return 20.0 * std::log10(std::fmax(g, 1e-12)) + p.output;
}

// In-place radix-2 FFT of a power-of-two length.
inline void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> x = a[i + k], y = a[i + k + len / 2] * u;
                a[i + k] = x + y;
                a[i + k + len / 2] = x - y;
                u *= w;
            }
        }
    }
}

// Welch power spectrum of one channel: Hann frames of N samples, half overlapping,
// averaged. Bin k is at k·fs/N.
inline std::vector<double> welch(const std::vector<float>& x, size_t N = 8192) {
    std::vector<double> p(N / 2 + 1, 0.0);
    std::vector<std::complex<double>> a(N);
    size_t frames = 0;
    for (size_t start = 0; start + N <= x.size(); start += N / 2, ++frames) {
        for (size_t i = 0; i < N; ++i) a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(N)));
        fft(a);
        for (size_t k = 0; k <= N / 2; ++k) p[k] += std::norm(a[k]);
    }
    for (double& v : p) v /= double(frames ? frames : 1);
    return p;
}

// Power of the bins from lo to hi Hz.
inline double bandPower(const std::vector<double>& p, double fs, double lo, double hi) {
    const size_t N = 2 * (p.size() - 1);
    double s = 0.0;
    for (size_t k = 1; k < p.size(); ++k) {
        const double f = double(k) * fs / double(N);
        if (f >= lo && f <= hi) s += p[k];
    }
    return s;
}

}  // namespace rt
