// Small-signal AC analysis: stamps the complex nodal admittance matrix of a netlist at
// one frequency (devices by their small-signal conductances) and solves it once.
#include "circuit/ac.h"

#include <cstddef>
#include <utility>

namespace dk {

namespace {

using cd = std::complex<double>;

// Complex nodal matrix addressed by node; ground terms are dropped.
struct Y {
    size_t n;
    std::vector<cd> m;
    void add(int32_t p, int32_t q, cd v) {
        if (p != 0 && q != 0) m[size_t(p - 1) * n + size_t(q - 1)] += v;
    }
    void sub(int32_t p, int32_t q, cd v) {
        if (p != 0 && q != 0) m[size_t(p - 1) * n + size_t(q - 1)] -= v;
    }
    void stamp2(int32_t a, int32_t b, cd v) {
        add(a, a, v);
        add(b, b, v);
        sub(a, b, v);
        sub(b, a, v);
    }
    void stamp4(int32_t a, int32_t b, int32_t c, int32_t d, cd v) {
        add(a, c, v);
        sub(a, d, v);
        sub(b, c, v);
        add(b, d, v);
    }
};

// Row of the largest modulus in column j, from the diagonal down; a later row wins
// only when strictly larger, so ties keep the upper row.
size_t pivotRow(const std::vector<cd>& a, size_t m, size_t j) {
    size_t p = j;
    double best = std::abs(a[j * m + j]);
    for (size_t k = j + 1; k < m; ++k) {
        const double v = std::abs(a[k * m + j]);
        if (v > best) {
            best = v;
            p = k;
        }
    }
    return p;
}

// In-place Gauss-Jordan inverse of an m x m complex matrix (no singularity test: a
// winding matrix at f = 0 yields infinities, which the solve then carries).
void invertC(std::vector<cd>& a, size_t m) {
    std::vector<cd> w(m * m, cd(0.0, 0.0));
    for (size_t i = 0; i < m; ++i) w[i * m + i] = cd(1.0, 0.0);
    for (size_t j = 0; j < m; ++j) {
        const size_t p = pivotRow(a, m, j);
        if (p != j)
            for (size_t c = 0; c < m; ++c) {
                std::swap(a[j * m + c], a[p * m + c]);
                std::swap(w[j * m + c], w[p * m + c]);
            }
        const cd d = cd(1.0, 0.0) / a[j * m + j];
        for (size_t c = 0; c < m; ++c) {
            a[j * m + c] *= d;
            w[j * m + c] *= d;
        }
        for (size_t l = 0; l < m; ++l) {
            if (l == j) continue;
            const cd f = a[l * m + j];
            for (size_t c = 0; c < m; ++c) {
                a[l * m + c] -= f * a[j * m + c];
                w[l * m + c] -= f * w[j * m + c];
            }
        }
    }
    a.swap(w);
}

}  // namespace

std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& conductances,
                                const std::vector<std::pair<int32_t, int32_t>>& portRanges, double f,
                                int input, int outA, int outB) {
    const size_t n = size_t(net.nn > 0 ? net.nn : 0);
    if (n == 0) return cd(0.0, 0.0);
    const double w = f * 6.283185307179586;
    Y y{n, std::vector<cd>(n * n, cd(0.0, 0.0))};
    std::vector<cd> J(n, cd(0.0, 0.0));
    auto inj = [&](int32_t k, double v) {
        if (k != 0) J[size_t(k - 1)] += v;
    };

    for (const Net::R2& r : net.res) y.stamp2(r.a, r.b, cd(1.0 / r.v, 0.0));
    for (const Net::R2& c : net.caps) y.stamp2(c.a, c.b, cd(0.0, c.v * w));
    // The 1 V source behind r becomes a current 1/r into its node (Norton form).
    for (const Net::Src& s : net.src) {
        const double g = 1.0 / s.r;
        y.add(s.n, s.n, cd(g, 0.0));
        if (s.in == input) inj(s.n, g);
    }
    // Input-driven current sources take part as in the compiled system (current g out of
    // a, into b), so the plotted response and the time-domain simulation agree.
    for (const Net::VC& s : net.isrcs) {
        if (s.c != input) continue;
        inj(s.a, -s.g);
        inj(s.b, s.g);
    }
    for (const Net::VC& v : net.vcs) y.stamp4(v.a, v.b, v.c, v.d, cd(v.g, 0.0));
    // Coupled windings: admittance (jw·L)^-1 between them.
    for (const Net::Lg& g : net.inds) {
        const size_t m = g.ports.size();
        if (m == 0 || g.lmat.data.size() != m * m) continue;
        std::vector<cd> z(m * m);
        for (size_t k = 0; k < m * m; ++k) z[k] = cd(0.0, w) * g.lmat.data[k];
        invertC(z, m);
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j)
                y.stamp4(g.ports[i].first, g.ports[i].second, g.ports[j].first, g.ports[j].second, z[i * m + j]);
    }
    for (size_t k = 0; k < conductances.size() && k < portRanges.size(); ++k) {
        const int32_t p0 = portRanges[k].first;
        const int32_t pn = portRanges[k].second;
        const std::vector<double>& gk = conductances[k];
        for (int32_t r = 0; r < pn; ++r)
            for (int32_t c = 0; c < pn; ++c) {
                const size_t e = size_t(r) * size_t(pn) + size_t(c);
                if (e >= gk.size()) continue;
                const double g = gk[e];
                if (g == 0.0) continue;
                const Net::Port& pr = net.ports[size_t(p0 + r)];
                const Net::Port& pc = net.ports[size_t(p0 + c)];
                y.stamp4(pr.a, pr.b, pc.a, pc.b, cd(g, 0.0));
            }
    }
    // A node without admittance at this frequency (e.g. only capacitors at f = 0) is tied
    // weakly to ground so the solve still completes.
    for (size_t k = 0; k < n; ++k) {
        cd& d = y.m[k * n + k];
        if (d.real() == 0.0 && d.imag() == 0.0) d = cd(1e-12, 0.0);
    }

    // Gaussian elimination with partial pivoting (ties keep the upper row), no threshold.
    std::vector<cd>& A = y.m;
    for (size_t k = 0; k < n; ++k) {
        const size_t p = pivotRow(A, n, k);
        if (p != k) {
            for (size_t c = 0; c < n; ++c) std::swap(A[k * n + c], A[p * n + c]);
            std::swap(J[k], J[p]);
        }
        const cd r = cd(1.0, 0.0) / A[k * n + k];
        for (size_t i = k + 1; i < n; ++i) {
            const cd m = A[i * n + k] * r;
            if (m.real() == 0.0 && m.imag() == 0.0) continue;
            for (size_t c = k + 1; c < n; ++c) A[i * n + c] -= m * A[k * n + c];
            J[i] -= m * J[k];
        }
    }
    std::vector<cd>& V = J;
    for (size_t k = n; k-- > 0;) {
        cd s = V[k];
        for (size_t j = k + 1; j < n; ++j) s -= A[k * n + j] * V[j];
        V[k] = s / A[k * n + k];
    }
    const cd va = outA != 0 ? V[size_t(outA - 1)] : cd(0.0, 0.0);
    const cd vb = outB != 0 ? V[size_t(outB - 1)] : cd(0.0, 0.0);
    return va - vb;
}

}  // namespace dk
