// The quality switch through the plug-in: the response through process against the
// circuit's small-signal response at the true frequency, the aliasing of a clipped
// 7 kHz sine, the latency reported, and the plot's data, which must show what is
// heard at the host's rate and quality.
#include "core/curves.h"
#include "core/mapping.h"
#include "model/korvane.h"
#include "util.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Params = std::vector<std::pair<clap_id, double>>;

const char* const QNAME[3] = {"Off", "2x", "4x"};

// The left channel's setting for the parameters (the plug-in's own mapping; balance
// centred unless a row moves it).
korvane::Setting settingOf(const Params& ps) {
    double par[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) par[i] = PD[i].def;
    for (auto& pv : ps) par[pv.first] = pv.second;
    return kt::resolved(kt::channelSetting(par, 0));
}

// Complex gain of the left channel at each of the tones, all played at once at
// `amp` each with Schroeder phases (a low crest factor): 1 s to settle (the coupling
// capacitors), then 1 s measured under a Hann window, whose leakage between tones
// 20 Hz apart or more is below -120 dB.
std::vector<std::complex<double>> measure(const Params& ps, double fs, const std::vector<double>& tones,
                                          double amp = 0.004) {
    th::Host h;
    th::Instance in(bundle().factory, &h.host);
    for (auto& pv : ps) in.set(pv.first, pv.second);
    const uint32_t block = 1024;
    EXPECT_TRUE(in.activate(fs, block));
    in.start();
    const size_t settle = size_t(fs), n = size_t(fs);
    const size_t m = tones.size();
    std::vector<double> phase(m);
    for (size_t i = 0; i < m; ++i) phase[i] = M_PI * double(i * i) / double(m);
    auto x = [&](size_t t, size_t i) { return 2.0 * M_PI * tones[i] * double(t) / fs + phase[i]; };
    th::Port ip(2, block), op(2, block);
    std::vector<std::complex<double>> acc(m, 0.0);
    double wsum = 0.0;
    for (size_t at = 0; at < settle + n; at += block) {
        const uint32_t len = uint32_t(std::min<size_t>(block, settle + n - at));
        for (uint32_t j = 0; j < len; ++j) {
            double v = 0.0;
            for (size_t i = 0; i < m; ++i) v += amp * std::sin(x(at + j, i));
            ip.f[0][j] = ip.f[1][j] = float(v);
        }
        in.process(&ip, &op, len);
        for (uint32_t j = 0; j < len; ++j) {
            if (at + j < settle) continue;
            const double t = double(at + j - settle);
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * t / double(n));
            wsum += w;
            for (size_t i = 0; i < m; ++i) acc[i] += w * double(op.f[0][j]) * std::polar(1.0, -x(at + j, i));
        }
    }
    // sin(φ) = Im e^{jφ}: the correlation with e^{-jφ} is -j·A/2 per unit of window.
    for (auto& a : acc) a *= std::complex<double>(0.0, 2.0) / (wsum * amp);
    return acc;
}

double dB(std::complex<double> g) { return 20.0 * std::log10(std::abs(g)); }

// Third-octave tones from 20 Hz to 20 kHz (whole hertz).
const std::vector<double> TONES = {20,   25,   31,   40,   50,   63,   80,   100,  125,   160,   200,
                                   250,  315,  400,  500,  630,  800,  1000, 1250, 1600,  2000,  2500,
                                   3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 18000, 20000};

}  // namespace

// At 2x and 4x, at 44.1 and 48 kHz, the plug-in's response follows the circuit's
// small-signal response at the true frequency: flat and tilt +-3 within 0.1 dB from
// 20 Hz to 20 kHz, and at 4x every row of the model's table of response levels within
// 0.15 dB to 10 kHz and 1 dB to 20 kHz (the trapezoidal rule's own warp at 4 x 44.1 kHz
// costs filter 2 with slope 0.10 dB at 10 kHz and 0.62 dB at 20 kHz). Off is checked
// against the analog response at the warped frequency f_a = (fs/π)·tan(π·f/fs), where
// the trapezoidal simulation is exact, within 0.02 dB: the measurement itself is that
// good; against the true frequency it is what the quality switch is for (-11 dB at
// 20 kHz at 44.1 kHz).
TEST(Quality, ResponseFollowsTheCircuitAtTheTrueFrequency) {
    struct Row {
        const char* what;
        Params params;
    };
    const Row table[] = {
        {"flat", {}},
        {"tilt +3", {{P_TILT, 3.0}}},
        {"tilt -3", {{P_TILT, -3.0}}},
        {"bass step 300 Hz", {{P_BASS, 0.0}}},
        {"bass step 100 Hz", {{P_BASS, 2.0}}},
        {"bass lift +3 dB", {{P_BASS, 4.0}}},
        {"bass lift +9 dB", {{P_BASS, 6.0}}},
        {"filter 1", {{P_FILTER, 1.0}}},
        {"filter 1, slope on", {{P_FILTER, 1.0}, {P_SLOPE, 1.0}}},
        {"filter 2", {{P_FILTER, 2.0}}},
        {"filter 2, slope on", {{P_FILTER, 2.0}, {P_SLOPE, 1.0}}},
    };
    struct Case {
        int row;
        int32_t q;
        double lowTol, highTol;  // to 10 kHz, above
    };
    std::vector<Case> cases = {{0, 0, 0.02, 0.02}};
    for (int32_t q : {1, 2})
        for (int row = 0; row < 3; ++row) cases.push_back({row, q, 0.1, 0.1});
    for (int row = 3; row < 11; ++row) cases.push_back({row, 2, 0.15, 1.0});
    for (double fs : {44100.0, 48000.0})
        for (const Case& c : cases) {
            Params ps = table[c.row].params;
            ps.push_back({P_OVERSAMPLING, double(c.q)});
            const korvane::Setting s = settingOf(ps);
            const auto g = measure(ps, fs, TONES);
            double worst = 0.0, at = 0.0;
            for (size_t i = 0; i < TONES.size(); ++i) {
                const double f = TONES[i];
                // The reference: the true frequency, or for Off the warped one.
                const double fa = c.q == 0 ? fs / M_PI * std::tan(M_PI * f / fs) : f;
                const double want = dB(korvane::response(korvane::PARTS0, s, fa) / korvane::gain0());
                const double d = dB(g[i]) - want;
                EXPECT_NEAR(d, 0.0, f <= 10000.0 ? c.lowTol : c.highTol)
                    << table[c.row].what << " at " << QNAME[c.q] << ", " << fs << " Hz: " << f << " Hz measured "
                    << dB(g[i]) << " dB, circuit " << want << " dB";
                if (std::fabs(d) > std::fabs(worst)) {
                    worst = d;
                    at = f;
                }
            }
            std::printf("%-20s %s at %.0f Hz: largest difference %+.3f dB (at %.0f Hz)\n", table[c.row].what,
                        QNAME[c.q], fs, worst, at);
        }
}

namespace {

// Share of the energy of components that are not harmonics of 7 kHz between 20 Hz
// and 20 kHz, against the fundamental, in dB, for a periodic signal with 63 samples
// a period at 44.1 kHz (7 kHz = 10/63 of the rate): every component lies on the
// 700 Hz grid, and a window of whole periods sees each exactly.
double nonHarmonicDb(const std::vector<double>& y, double fs) {
    double other = 0.0, fund = 0.0;
    for (int f = 700; f <= 20000; f += 700) {
        std::complex<double> a = 0.0;
        for (size_t t = 0; t < y.size(); ++t) a += y[t] * std::polar(1.0, -2.0 * M_PI * f * double(t) / fs);
        const double p = std::norm(a);
        if (f == 7000)
            fund = p;
        else if (f % 7000 != 0)
            other += p;
    }
    return 10.0 * std::log10(other / fund);
}

}  // namespace

// A 7 kHz sine at 0 dBFS, Level +10 dB, bass lift +9 dB, at 44.1 kHz: the op-amp
// limiters clip, and their harmonics beyond the simulation's Nyquist frequency fold
// back as components that are not harmonics. 2x and 4x lower them; what is left at
// 4x is the circuit's own folding at 176.4 kHz, which the half-band stages do not add
// to: the plug-in at 4x is within 1 dB of the circuit alone at 4 x 44.1 kHz measured
// below 20 kHz with no stage at all. The limiter's knee is sharp (10 kS beyond the
// rail), so its 23rd to 28th harmonics, which fold to 1.4 to 19.6 kHz at 176.4 kHz,
// are strong: 4x gains 24 to 27 dB here, 8x would gain about 38 dB.
TEST(Quality, AliasingOfAClippedSine) {
    const double fs = 44100.0, amp = 1.0;
    const Params drive = {{P_LEVEL, 10.0}, {P_BASS, 6.0}};
    const size_t settle = 22050, n = 8820;  // 0.5 s, then 140 periods of 63 samples
    double level[3];
    for (int32_t q = 0; q < 3; ++q) {
        th::Host h;
        th::Instance in(bundle().factory, &h.host);
        for (auto& pv : drive) in.set(pv.first, pv.second);
        in.set(P_OVERSAMPLING, q);
        ASSERT_TRUE(in.activate(fs, 441));
        in.start();
        th::Port ip(2, 441), op(2, 441);
        std::vector<double> y;
        for (size_t at = 0; at < settle + n; at += 441) {
            for (uint32_t j = 0; j < 441; ++j)
                ip.f[0][j] = ip.f[1][j] = float(amp * std::sin(2.0 * M_PI * 7000.0 * double(at + j) / fs));
            in.process(&ip, &op, 441);
            if (at >= settle) y.insert(y.end(), op.f[0].begin(), op.f[0].end());
        }
        level[q] = nonHarmonicDb(y, fs);
    }
    // The circuit alone at four times the rate, fed the sine itself.
    Params ps = drive;
    const korvane::Setting s = settingOf(ps);
    korvane::Core core;
    core.fs = 4.0 * fs;
    korvane::Setting a = s;
    a.stepped = false;
    core.apply(a);
    const double volts = amp * kt::levelGain(10.0);
    std::vector<double> y;
    for (size_t k = 0; k < 4 * (settle + n); ++k) {
        const double u = volts * std::sin(2.0 * M_PI * 7000.0 * double(k) / core.fs);
        double out[3];
        core.runner.step(&u, out);
        if (k >= 4 * settle) y.push_back(out[korvane::OUT_AUDIO]);
    }
    const double circuit4 = nonHarmonicDb(y, core.fs);
    std::printf("non-harmonic components re the fundamental: Off %.1f dB, 2x %.1f dB (%.1f dB lower), 4x %.1f dB "
                "(%.1f dB lower); the circuit alone at 4 x 44.1 kHz %.1f dB\n",
                level[0], level[1], level[0] - level[1], level[2], level[0] - level[2], circuit4);
    EXPECT_GT(level[0] - level[1], 10.0);
    EXPECT_GT(level[0] - level[2], 24.0);
    EXPECT_NEAR(level[2], circuit4, 1.0);
}

// The plug-in reports no latency at any quality: the half-band stages are causal IIR
// filters (their group delay, 3.2 samples at 2x and 4.3 at 4x at low frequencies, is
// not a latency to compensate).
TEST(Quality, NoLatencyReported) {
    for (int32_t q = 0; q < 3; ++q) {
        th::Host h;
        th::Instance in(bundle().factory, &h.host);
        in.set(P_OVERSAMPLING, q);
        ASSERT_TRUE(in.activate(48000.0, 256));
        ASSERT_NE(in.latency, nullptr);
        EXPECT_EQ(in.latency->get(in.p), 0u) << QNAME[q];
    }
}

// The plot's data at a host rate is what is heard: the levels measured through
// process at points of the plot (20 Hz, 998 Hz, 9.98 kHz and 20 kHz) equal the curve
// there within 0.02 dB at every quality; analog (rate 0) it is the curves as before;
// beyond the host's Nyquist frequency there is nothing to show.
TEST(Quality, PlotShowsWhatIsHeard) {
    const double fs = 44100.0;
    const int points[] = {0, 90, 143, 159};
    std::vector<double> tones;
    for (int i : points) tones.push_back(kt::curveFrequency(i));
    for (const Params& tone : {Params{}, Params{{P_FILTER, 2.0}, {P_SLOPE, 1.0}, {P_TILT, 2.0}}})
        for (int32_t q = 0; q < 3; ++q) {
            Params ps = tone;
            ps.push_back({P_OVERSAMPLING, double(q)});
            double par[N_PARAMS];
            for (int i = 0; i < N_PARAMS; ++i) par[i] = PD[i].def;
            for (auto& pv : ps) par[pv.first] = pv.second;
            std::vector<double> cur, flat;
            kt::curves(par, cur, flat, fs);
            const auto g = measure(ps, fs, tones, 0.01);
            for (size_t k = 0; k < tones.size(); ++k)
                EXPECT_NEAR(dB(g[k]), cur[size_t(points[k])], 0.02)
                    << QNAME[q] << (tone.empty() ? ", flat" : ", filter 2 with slope, tilt +2") << ", " << tones[k]
                    << " Hz";
        }
    double par[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) par[i] = PD[i].def;
    std::vector<double> a, af, b, bf;
    kt::curves(par, a, af);
    par[P_OVERSAMPLING] = 2.0;
    kt::curves(par, b, bf, 0.0);
    EXPECT_EQ(a, b) << "analog: the quality does not matter";
    kt::curves(par, b, bf, 32000.0);
    for (int i = 0; i < kt::CURVE_POINTS; ++i) {
        if (kt::curveFrequency(i) >= 16000.0) {
            EXPECT_TRUE(std::isnan(b[size_t(i)]) && std::isnan(bf[size_t(i)])) << "point " << i;
        } else {
            EXPECT_TRUE(std::isfinite(b[size_t(i)])) << "point " << i;
        }
    }
}
