// System tail: projections of S = G^-1 onto the reactive ports, nonlinear ports,
// inputs and outputs (the state-space form of the nodal DK method), then finishing.
//
// With port currents flowing a -> element -> b, node voltages are
//   v = S·(B·u - Nx^T·ix - Np^T·ip)
// and every port or output voltage is its incidence row times v.
#include "circuit/compiler.h"

#include <cstddef>

namespace dk {

namespace {

// A node pair as matrix indices: -1 stands for ground, which is never a row or column.
struct Pair {
    int32_t a, b;
};

inline Pair idx(int32_t a, int32_t b) { return Pair{a - 1, b - 1}; }

// e_i^T·S·e_j = S(a,c) - S(a,d) - S(b,c) + S(b,d), ground terms dropped.
inline double ese(const double* S, size_t n, Pair i, Pair j) {
    double t = 0.0;
    if (i.a >= 0) {
        const double* r = S + size_t(i.a) * n;
        if (j.a >= 0) t += r[j.a];
        if (j.b >= 0) t -= r[j.b];
    }
    if (i.b >= 0) {
        const double* r = S + size_t(i.b) * n;
        if (j.a >= 0) t -= r[j.a];
        if (j.b >= 0) t += r[j.b];
    }
    return t;
}

// e_i^T·(S·b_j) from the per-node values sb = S·b_j.
inline double esb(const double* sb, Pair i) {
    double t = 0.0;
    if (i.a >= 0) t += sb[i.a];
    if (i.b >= 0) t -= sb[i.b];
    return t;
}

// M(i, j) = -e_i^T·S·e_j for row pairs ri and column pairs cj.
void proj(Mat& M, const std::vector<Pair>& ri, const std::vector<Pair>& cj, const double* S, size_t n) {
    M = Mat(int32_t(ri.size()), int32_t(cj.size()));
    double* m = M.data.data();
    for (size_t i = 0; i < ri.size(); ++i)
        for (size_t j = 0; j < cj.size(); ++j) *m++ = -ese(S, n, ri[i], cj[j]);
}

// M(i, j) = +e_i^T·S·b_j; sb holds S·b_j for every input j, nn values each.
void projU(Mat& M, const std::vector<Pair>& ri, const std::vector<double>& sb, int32_t nu, size_t n) {
    M = Mat(int32_t(ri.size()), nu);
    double* m = M.data.data();
    for (size_t i = 0; i < ri.size(); ++i)
        for (int32_t j = 0; j < nu; ++j) *m++ = esb(sb.data() + size_t(j) * n, ri[i]);
}

}  // namespace

void compileTail(const Net& net, Sys& sys, const PortList& xports, const Mat& S) {
    const size_t n = size_t(net.nn);
    const double* s = S.data.data();

    std::vector<Pair> px, pp, po;
    px.reserve(xports.size());
    for (const auto& p : xports) px.push_back(idx(p.first, p.second));
    pp.reserve(net.ports.size());
    for (const Net::Port& p : net.ports) pp.push_back(idx(p.a, p.b));
    po.reserve(net.outs.size());
    for (const Net::Out& p : net.outs) po.push_back(idx(p.a, p.b));

    // (S·b_j)(k) = sum over sources of input j of S(k, n)/r, then over the input-driven
    // current sources (a', b', j) of g·(S(k, b') - S(k, a')).
    const int32_t nu = sys.nu;
    std::vector<double> sb(size_t(nu) * n, 0.0);
    for (int32_t j = 0; j < nu; ++j) {
        double* col = sb.data() + size_t(j) * n;
        for (size_t k = 0; k < n; ++k) {
            const double* r = s + k * n;
            double t = 0.0;
            for (const Net::Src& q : net.src)
                if (q.in == j && q.n != 0) t += r[q.n - 1] / q.r;
            for (const Net::VC& q : net.isrcs) {
                if (q.c != j) continue;
                double d = 0.0;
                if (q.b != 0) d += r[q.b - 1];
                if (q.a != 0) d -= r[q.a - 1];
                t += q.g * d;
            }
            col[k] = t;
        }
    }

    // vx = Mxx·ix + Mxu·u + Mxp·ip
    proj(sys.Mxx, px, px, s, n);
    projU(sys.Mxu, px, sb, nu, n);
    proj(sys.Mxp, px, pp, s, n);
    // vp = Mpx·ix + Mpu·u + Mpp·ip
    proj(sys.Mpx, pp, px, s, n);
    projU(sys.Mpu, pp, sb, nu, n);
    proj(sys.Mpp, pp, pp, s, n);
    // y = Mox·ix + Mou·u + Mop·ip
    proj(sys.Mox, po, px, s, n);
    projU(sys.Mou, po, sb, nu, n);
    proj(sys.Mop, po, pp, s, n);

    sys.finish();
    sys.ok = true;
}

}  // namespace dk
