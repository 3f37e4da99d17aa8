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

// S bordered by a zero row and column for ground, so that node k is simply row k and
// every ground term of a four-term sum reads 0 instead of being skipped (the same
// values; only the sign of an exact zero can differ, and zeros are never stored).
// Columns are read where they are stored: the callers map column nodes through pos.
struct Sg {
    size_t w;  // row stride
    const double* m;
    const double* row(int32_t k) const { return m + size_t(k) * w; }
};

// M(i, j) = -e_i^T·S·e_j = -(S(a,c) - S(a,d) - S(b,c) + S(b,d)) for row pairs (a,b)
// and column pairs (c,d), the columns given as two lists cc and cd.
void proj(Mat& M, const PortList& ri, const std::vector<int32_t>& cc, const std::vector<int32_t>& cd, const Sg& S) {
    const size_t n = cc.size();
    M.shape(int32_t(ri.size()), int32_t(n));
    double* m = M.data.data();
    for (size_t i = 0; i < ri.size(); ++i) {
        const double* ra = S.row(ri[i].first);
        const double* rb = S.row(ri[i].second);
        for (size_t j = 0; j < n; ++j) {
            const int32_t c = cc[j], d = cd[j];
            *m++ = -(((ra[c] - ra[d]) - rb[c]) + rb[d]);
        }
    }
}

// M(i, j) = +e_i^T·S·b_j = (S·b_j)(a) - (S·b_j)(b); sb holds S·b_j per input, nn + 1
// values each with 0 for ground.
template <typename R>
void projU(Mat& M, const R& ri, const std::vector<double>& sb, int32_t nu, size_t w) {
    M.shape(int32_t(ri.size()), nu);
    double* m = M.data.data();
    for (size_t i = 0; i < ri.size(); ++i)
        for (int32_t j = 0; j < nu; ++j) {
            const double* s = sb.data() + size_t(j) * w;
            *m++ = s[ri[i].first] - s[ri[i].second];
        }
}

}  // namespace

void compileTail(const Net& net, Sys& sys, const PortList& xports, const Mat& S, const int32_t* pos, TailWork& tw) {
    const Sg sg{size_t(S.cols), S.data.data()};
    const size_t nr = size_t(S.rows);  // nn + 1

    PortList& pp = tw.pp;
    PortList& po = tw.po;
    pp.clear();
    for (const Net::Port& p : net.ports) pp.emplace_back(p.a, p.b);
    po.clear();
    for (const Net::Out& p : net.outs) po.emplace_back(p.a, p.b);
    // The same pairs as columns of S where they are stored, one list per end.
    const size_t nx = xports.size(), np = pp.size();
    tw.xc.resize(nx);
    tw.xd.resize(nx);
    for (size_t k = 0; k < nx; ++k) {
        tw.xc[k] = pos[xports[k].first];
        tw.xd[k] = pos[xports[k].second];
    }
    tw.pc.resize(np);
    tw.pd.resize(np);
    for (size_t k = 0; k < np; ++k) {
        tw.pc[k] = pos[pp[k].first];
        tw.pd[k] = pos[pp[k].second];
    }

    // (S·b_j)(k) = sum over sources of input j of S(k, n)/r, then over the input-driven
    // current sources (a', b', j) of g·(S(k, b') - S(k, a')).
    const int32_t nu = sys.nu;
    std::vector<double>& sb = tw.sb;
    sb.assign(size_t(nu) * nr, 0.0);
    for (int32_t j = 0; j < nu; ++j) {
        double* col = sb.data() + size_t(j) * nr;
        for (size_t k = 1; k < nr; ++k) {
            const double* r = sg.row(int32_t(k));
            double t = 0.0;
            for (const Net::Src& q : net.src)
                if (q.in == j && q.n != 0) t += r[pos[q.n]] / q.r;
            for (const Net::VC& q : net.isrcs)
                if (q.c == j) t += q.g * (r[pos[q.b]] - r[pos[q.a]]);
            col[k] = t;
        }
    }

    // vx = Mxx·ix + Mxu·u + Mxp·ip
    proj(sys.Mxx, xports, tw.xc, tw.xd, sg);
    projU(sys.Mxu, xports, sb, nu, nr);
    proj(sys.Mxp, xports, tw.pc, tw.pd, sg);
    // vp = Mpx·ix + Mpu·u + Mpp·ip
    proj(sys.Mpx, pp, tw.xc, tw.xd, sg);
    projU(sys.Mpu, pp, sb, nu, nr);
    proj(sys.Mpp, pp, tw.pc, tw.pd, sg);
    // y = Mox·ix + Mou·u + Mop·ip
    proj(sys.Mox, po, tw.xc, tw.xd, sg);
    projU(sys.Mou, po, sb, nu, nr);
    proj(sys.Mop, po, tw.pc, tw.pd, sg);

    sys.finish();
    sys.ok = true;
}

}  // namespace dk
