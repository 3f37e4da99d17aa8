// The polyphase IIR half-band stage: the elliptic-derived design and the allpass
// cascades of both directions.
#include "model/halfband.h"

#include <cmath>
#include <complex>

namespace korvane {

// Valenzuela and Constantinides, "Digital signal processing schemes for efficient
// interpolation and decimation", IEE Proceedings 130 G (1983): the half-band elliptic
// filter of odd order N = 2n + 1 splits into two allpass branches whose coefficients
// follow from the selectivity k and the nome q of the elliptic functions.
//   k = tan²((1 - 2·tbw)·π/4)                      (passband edge against stopband edge)
//   q = e·(1 + 2e⁴ + 15e⁸ + 150e¹²),  e = ½·(1 - (1-k²)^¼) / (1 + (1-k²)^¼)
//   attenuation: δ² / (1 - δ²) = 4·√(q^N)          (δ the stopband's gain)
//   w_i = 2·q^¼·Σ_m (-1)^m q^(m(m+1)) sin((2m+1)πi/N) / (1 + 2·Σ_m≥1 (-1)^m q^(m²) cos(2mπi/N))
//   a_i = (1 - a'_i) / (1 + a'_i),  a'_i = √((1 - w_i²·k)·(1 - w_i²/k)) / (1 + w_i²)
// Six terms of the theta series are plenty: q is below 0.1 for every useful band.
HalfbandDesign designHalfband(double tbw, double stopDb) {
    HalfbandDesign d;
    const double t = std::fmin(std::fmax(tbw, 1e-4), 0.4999);
    const double r = std::tan((1.0 - 2.0 * t) * M_PI / 4.0);
    const double k = r * r;
    const double kk = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e4 = e * e * e * e;
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    // Stopband gain of order N: δ = √(4·q^(N/2) / (1 + 4·q^(N/2))).
    auto atten = [q](int32_t n) {
        const double k1 = 4.0 * std::pow(q, (2.0 * n + 1.0) / 2.0);
        return -10.0 * std::log10(k1 / (1.0 + k1));
    };
    int32_t n = 1;
    while (n < HB_MAX && atten(n) < stopDb) ++n;
    d.n = n;
    d.stopDb = atten(n);

    const int32_t N = 2 * n + 1;
    for (int32_t i = 1; i <= n; ++i) {
        double num = 0.0, den = 0.0;
        for (int32_t m = 0; m < 6; ++m) {
            const double sign = m % 2 ? -1.0 : 1.0;
            num += sign * std::pow(q, double(m * (m + 1))) * std::sin((2 * m + 1) * M_PI * i / N);
            if (m > 0) den += sign * std::pow(q, double(m * m)) * std::cos(2 * m * M_PI * i / N);
        }
        const double w = 2.0 * std::pow(q, 0.25) * num / (1.0 + 2.0 * den);
        const double w2 = w * w;
        const double ap = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        d.a[i - 1] = (1.0 - ap) / (1.0 + ap);
    }
    return d;
}

void halfbandResponse(const HalfbandDesign& d, double f, double* re, double* im) {
    using C = std::complex<double>;
    const C zi = std::polar(1.0, -2.0 * M_PI * f);  // z⁻¹
    const C zi2 = zi * zi;
    C a0 = 1.0, a1 = 1.0;
    for (int32_t i = 0; i < d.n; ++i) {
        // (a + z⁻²) / (1 + a·z⁻²)
        const C s = (d.a[i] + zi2) / (1.0 + d.a[i] * zi2);
        if (i % 2 == 0)
            a0 *= s;
        else
            a1 *= s;
    }
    const C h = 0.5 * (a0 + zi * a1);
    *re = h.real();
    *im = h.imag();
}

void hbInit(Halfband& h, const HalfbandDesign& d) {
    h = Halfband{};
    for (int32_t i = 0; i < d.n; ++i) {
        if (i % 2 == 0)
            h.c0[h.n0++] = d.a[i];
        else
            h.c1[h.n1++] = d.a[i];
    }
}

void hbClear(Halfband& h) {
    for (double& v : h.z0) v = 0.0;
    for (double& v : h.z1) v = 0.0;
}

void hbScale(Halfband& h, double k) {
    for (double& v : h.z0) v *= k;
    for (double& v : h.z1) v *= k;
}

namespace {

// One section of a branch at the low rate: y[n] = a·(x[n] - y[n-1]) + x[n-1], its output
// the next section's input; z[i] is the previous input of section i, z[i + 1] its
// previous output.
inline double section(double c, double* z, int32_t i, double x) {
    const double y = c * (x - z[i + 1]) + z[i];
    z[i] = x;
    return y;
}

// Both branches side by side, x0 through A0 and x1 through A1, section by section, so
// that the two independent recursions overlap. M sections in each branch (both
// designs have an even count); any other count goes section after section.
template <int32_t M>
inline void branchesOf(Halfband& h, double& x0, double& x1) {
    for (int32_t i = 0; i < M; ++i) {
        x0 = section(h.c0[i], h.z0, i, x0);
        x1 = section(h.c1[i], h.z1, i, x1);
    }
    h.z0[M] = x0;
    h.z1[M] = x1;
}

inline void branches(Halfband& h, double& x0, double& x1) {
    if (h.n0 == h.n1) {
        switch (h.n0) {
        case 2: branchesOf<2>(h, x0, x1); return;
        case 4: branchesOf<4>(h, x0, x1); return;
        default: break;
        }
    }
    for (int32_t i = 0; i < h.n0; ++i) x0 = section(h.c0[i], h.z0, i, x0);
    h.z0[h.n0] = x0;
    for (int32_t i = 0; i < h.n1; ++i) x1 = section(h.c1[i], h.z1, i, x1);
    h.z1[h.n1] = x1;
}

}  // namespace

void hbUp(Halfband& h, double x, double* y) {
    // y[2n] = (A0 x)[n], y[2n+1] = (A1 x)[n]
    double x0 = x, x1 = x;
    branches(h, x0, x1);
    y[0] = x0;
    y[1] = x1;
}

double hbDown(Halfband& h, const double* u) {
    // y[n] = ½·[(A0 u_odd)[n] + (A1 u_even)[n]]
    double x0 = u[1], x1 = u[0];
    branches(h, x0, x1);
    return 0.5 * (x0 + x1);
}

}  // namespace korvane
