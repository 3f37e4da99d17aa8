// Response measurement through the process path (see response.h).
//
// Each frequency starts from the plug-in's settled silence (reset), lets the sine run
// until the circuit's transients have died away, then fits
//     y[n] = a·sin(ωn) + b·cos(ωn) + c + d·n/M
// to M output samples by least squares; the gain is √(a² + b²) / A. The fit needs no
// whole number of periods, and the constant and ramp terms take up what is left of
// the 0.5 s coupling-capacitor transients at the lowest frequencies.
#include "tools/render/response.h"

#include "tools/render/fail.h"
#include "tools/render/interrupt.h"
#include "tools/render/params.h"

#include <algorithm>
#include <cmath>

namespace kvr {

namespace {

constexpr uint32_t BLOCK = 512;

// Solves the 4×4 normal equations N·x = r in place (Gaussian elimination with
// partial pivoting); the basis is well conditioned over many periods.
void solve4(double N[4][4], double r[4], double x[4]) {
    for (int k = 0; k < 4; ++k) {
        int piv = k;
        for (int i = k + 1; i < 4; ++i)
            if (std::fabs(N[i][k]) > std::fabs(N[piv][k])) piv = i;
        std::swap(N[k], N[piv]);
        std::swap(r[k], r[piv]);
        for (int i = k + 1; i < 4; ++i) {
            const double m = N[i][k] / N[k][k];
            for (int j = k; j < 4; ++j) N[i][j] -= m * N[k][j];
            r[i] -= m * r[k];
        }
    }
    for (int k = 3; k >= 0; --k) {
        double s = r[k];
        for (int j = k + 1; j < 4; ++j) s -= N[k][j] * x[j];
        x[k] = s / N[k][k];
    }
}

}  // namespace

std::vector<double> responseFreqs(double rate) {
    std::vector<double> f;
    for (int i = 0; i < 120; ++i) {
        const double v = 20.0 * std::pow(1000.0, double(i) / 119.0);
        if (v <= 0.475 * rate) f.push_back(v);
    }
    return f;
}

void measureCurve(const Bundle& b, const std::string& state, double rate, double levelDb,
                  const std::vector<double>& freq, std::vector<double>& left, std::vector<double>& right) {
    Instance inst;
    instCreate(inst, b);
    instLoadState(inst, state);
    instConfigure(inst, 2);
    instStart(inst, rate, BLOCK);
    const double A = std::pow(10.0, levelDb / 20.0);
    std::vector<float> buf(4 * BLOCK);
    float* in[2] = {buf.data(), buf.data() + BLOCK};
    float* out[2] = {buf.data() + 2 * BLOCK, buf.data() + 3 * BLOCK};
    left.clear();
    right.clear();
    for (double f : freq) {
        checkInterrupt();
        inst.p->reset(inst.p);
        const double w = 2.0 * M_PI * f / rate;
        // Transients: the filters' settle within milliseconds; the switch-on transient
        // of the coupling capacitors falls with frequency, so low sines wait longer.
        const uint64_t settle = uint64_t((0.05 + std::min(0.25, 50.0 / f)) * rate);
        const uint64_t M = uint64_t(std::max(0.1 * rate, std::ceil(10.0 * rate / f)));  // ≥ 10 periods
        double N[2][4][4] = {}, r[2][4] = {};
        for (uint64_t n0 = 0; n0 < settle + M; n0 += BLOCK) {
            const uint32_t k = uint32_t(std::min<uint64_t>(BLOCK, settle + M - n0));
            for (uint32_t i = 0; i < k; ++i) in[0][i] = in[1][i] = float(A * std::sin(w * double(n0 + i)));
            instProcess(inst, in, out, 2, k);
            for (uint32_t i = 0; i < k; ++i) {
                const uint64_t n = n0 + i;
                if (n < settle) continue;
                const double t = double(n - settle);
                const double phi[4] = {std::sin(w * double(n)), std::cos(w * double(n)), 1.0, t / double(M)};
                for (int c = 0; c < 2; ++c) {
                    const double y = out[c][i];
                    for (int p = 0; p < 4; ++p) {
                        r[c][p] += phi[p] * y;
                        for (int q = 0; q < 4; ++q) N[c][p][q] += phi[p] * phi[q];
                    }
                }
            }
        }
        for (int c = 0; c < 2; ++c) {
            double x[4];
            solve4(N[c], r[c], x);
            const double g = std::hypot(x[0], x[1]) / A;
            (c == 0 ? left : right).push_back(20.0 * std::log10(std::max(g, 1e-12)));
        }
    }
    instStop(inst);
}

Response measureResponse(const Bundle& b, const std::string& state, const std::string& settings, double rate) {
    Response r;
    r.rate = rate;
    r.settings = settings;
    r.freq = responseFreqs(rate);
    // The flat counterpart: the same state with the tone controls at their flat
    // positions, set through the plug-in's own parameter keys and values.
    std::string flat;
    {
        Instance inst;
        instCreate(inst, b);
        instLoadState(inst, state);
        const std::vector<Param> ps = readParams(inst);
        for (const char* s : {"tilt=0", "bass=0 dB (off)", "filter=Off", "slope=Off", "control=0"})
            applySet(inst, ps, s);
        flat = instSaveState(inst);
    }
    measureCurve(b, state, rate, r.levelDb, r.freq, r.left, r.right);
    measureCurve(b, flat, rate, r.levelDb, r.freq, r.flatLeft, r.flatRight);
    return r;
}

}  // namespace kvr
