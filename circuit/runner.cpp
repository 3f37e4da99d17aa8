// Runner set-up and the per-sample step: gather [x; u], predict the nonlinear port
// voltages, settle them group by group (sweeps, joint attempts, damped rescue), then
// read the outputs and advance the trapezoidal companion states.

// Products and state updates are written as separate multiplies and adds; keep them
// that way so results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")

#include "circuit/runner.h"

#include <algorithm>
#include <cstddef>

namespace dk {

namespace {

// y = A*x for one of the system's products, in the storage set() chose. Same element
// order as Sys::Csr::apply; inlined here because it runs four times per sample.
inline void mul(const Sys::Csr& m, const double* x, double* y) {
    const int32_t nr = m.rows();
    if (m.dense) {
        const int32_t n = m.ncol;
        const int32_t n4 = n & ~3;
        const double* a = m.full.data();
        for (int32_t i = 0; i < nr; ++i, a += n) {
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int32_t j = 0;
            for (; j < n4; j += 4) {
                s0 += a[j] * x[j];
                s1 += a[j + 1] * x[j + 1];
                s2 += a[j + 2] * x[j + 2];
                s3 += a[j + 3] * x[j + 3];
            }
            for (; j < n; ++j) s0 += a[j] * x[j];
            y[i] = (s0 + s1) + (s2 + s3);
        }
        return;
    }
    const int32_t* rp = m.row.data();
    const int32_t* c = m.col.data();
    const double* v = m.val.data();
    for (int32_t i = 0; i < nr; ++i) {
        int32_t k = rp[i];
        const int32_t e = rp[i + 1];
        double s0 = 0.0, s1 = 0.0;
        for (; k + 1 < e; k += 2) {
            s0 += v[k] * x[c[k]];
            s1 += v[k + 1] * x[c[k + 1]];
        }
        if (k < e) s0 += v[k] * x[c[k]];
        y[i] = s0 + s1;
    }
}

bool square(const Mat& m, int32_t n) {
    return m.rows == n && m.cols == n && m.data.size() == size_t(n) * size_t(n);
}

// The shapes step() relies on. A compiled system always has them; a hand-made or
// damaged one that does not is refused instead of being read out of bounds.
bool shapesAgree(const Sys& s) {
    if (s.nx < 0 || s.np < 0 || s.nu < 0 || s.no < 0 || s.nc < 0 || s.nc > s.nx) return false;
    if (s.gc.size() != size_t(s.nc) || s.lg.size() != s.lfirst.size()) return false;
    for (size_t b = 0; b < s.lg.size(); ++b) {
        const int32_t w = s.lg[b].rows;
        if (!square(s.lg[b], w) || s.lfirst[b] < 0 || s.lfirst[b] > s.nx - w) return false;
    }
    if (!square(s.Mpp, s.np) || !square(s.MppT, s.np)) return false;
    struct Want {
        const Sys::Csr* m;
        int32_t rows, cols;
    };
    const int32_t all = s.nx + s.nu + s.np;
    const Want want[] = {{&s.P, s.np, s.nx + s.nu}, {&s.K, s.np, s.np}, {&s.X, s.nx, all}, {&s.O, s.no, all}};
    for (const Want& w : want) {
        const Sys::Csr& m = *w.m;
        if (m.rows() != w.rows || m.ncol != w.cols || m.col.size() != m.val.size()) return false;
        if (w.rows > 0 && (m.row.front() != 0 || m.row.back() != int32_t(m.val.size()))) return false;
        for (int32_t c : m.col)
            if (c < 0 || c >= w.cols) return false;
        if (m.dense && m.full.size() != size_t(w.rows) * size_t(w.cols)) return false;
    }
    return true;
}

}  // namespace

bool Runner::set(const Sys& s) {
    // Validate everything before touching anything: a refused system leaves the runner
    // exactly as it was, still running its previous circuit.
    if (!s.ok || !shapesAgree(s)) return false;
    if (!devs.empty() && devFn == nullptr) return false;
    int32_t G = 0;
    for (size_t d = 0; d < devs.size(); ++d) {
        const Dev& v = devs[d];
        // The device law writes at most 4 x 4 Jacobian entries into a 16-double buffer.
        if (v.count < 1 || v.count > 4 || v.first < 0 || v.first > s.np - v.count) return false;
        const int32_t g = d < devGroup.size() ? devGroup[d] : 0;  // no entry: group 0
        if (g < 0) return false;
        G = std::max(G, g + 1);
    }

    const size_t nx = size_t(s.nx), np = size_t(s.np), nu = size_t(s.nu);
    if (x.empty() || x.size() != nx) x.assign(nx, 0.0);
    sys = s;
    if (densify) {
        sys.P.fin(sys.P.ncol, true);
        sys.K.fin(sys.K.ncol, true);
        sys.X.fin(sys.X.ncol, true);
        sys.O.fin(sys.O.ncol, true);
    }
    if (vp.size() != np) {
        vp.assign(np, 0.0);
        ip.assign(np, 0.0);
    }
    vx.assign(nx, 0.0);
    base.assign(np, 0.0);
    if (jrow.size() != 16 * np) jrow.assign(16 * np, 0.0);
    jac.assign(np * np, 0.0);
    dv.assign(np, 0.0);
    vsave.assign(np, 0.0);
    res.assign(np, 0.0);
    vlin.assign(np, 0.0);
    iold.assign(np, 0.0);
    vprev = vp;  // the first predictor after a set repeats the last solution
    piv.assign(np, 0);
    // Inductor groups may have any number of windings: their update goes through a
    // scratch buffer as long as the largest group.
    size_t wmax = 0;
    for (const Mat& l : sys.lg) wmax = std::max(wmax, size_t(l.rows));
    xnew.assign(wmax, 0.0);

    // Ordinary groups 0..G-1 plus the joint group G that holds every device.
    grpDevs.assign(size_t(G) + 1, {});
    grpPorts.assign(size_t(G) + 1, {});
    grpBlks.assign(size_t(G) + 1, {});
    for (size_t d = 0; d < devs.size(); ++d) {
        const Dev& v = devs[d];
        const size_t own = size_t(d < devGroup.size() ? devGroup[d] : 0);
        for (size_t g : {own, size_t(G)}) {
            grpDevs[g].push_back(int32_t(d));
            for (int32_t p = 0; p < v.count; ++p) grpPorts[g].push_back(v.first + p);
            grpBlks[g].push_back({v.first, v.count});
        }
    }
    z.assign(nx + nu + np, 0.0);
    kip.assign(np, 0.0);
    path = 0;
    return true;
}

void Runner::evalDev(int32_t d) {
    const Dev& v = devs[size_t(d)];
    double J[16];
    devFn(v, vp.data() + v.first, ip.data() + v.first, J);
    const int32_t c = v.count;
    double* jr = jrow.data() + size_t(v.first) * 16;
    for (int32_t r = 0; r < c; ++r)
        for (int32_t k = 0; k < c; ++k) jr[r * 16 + k] = J[r * c + k];
}

void Runner::step(const double* in, double* out) {
    const int32_t nx = sys.nx, nu = sys.nu, np = sys.np, nc = sys.nc;
    double* zp = z.data();
    double* xs = x.data();
    double* v = vp.data();
    double* vpr = vprev.data();
    double* bs = base.data();
    double* vl = vlin.data();
    double* kp = kip.data();
    const double* cur = ip.data();
    const int32_t ndev = int32_t(devs.size());

    // z = [x; u; ip]; the current block still holds last sample's ip, which P skips
    std::copy(xs, xs + nx, zp);
    std::copy(in, in + nu, zp + nx);
    // base = Mpx*x + Mpu*u
    mul(sys.P, zp, bs);
    // vp = 2*vp - vprev  (linear extrapolation from the last two samples)
    for (int32_t k = 0; k < np; ++k) {
        const double old = v[k];
        v[k] = (old + old) - vpr[k];
        vpr[k] = old;
    }
    for (int32_t d = 0; d < ndev; ++d) evalDev(d);
    // vlin = base + Mpp*ip
    mul(sys.K, cur, kp);
    for (int32_t k = 0; k < np; ++k) vl[k] = bs[k] + kp[k];

    // Groups: 0..G-1 ordinary, G joint; none at all before the first accepted system.
    const int32_t G = int32_t(grpDevs.size()) - 1;
    if (G >= 0) {
        bool done = false;
        path = 0;
        for (int32_t s = 0; s < sweeps && !done; ++s) {
            double worst = 0.0;
            for (int32_t g = 0; g < G; ++g) {
                const double r = solveGroup(g);
                if (r > worst) worst = r;
            }
            done = tol > worst;  // every group was within tolerance when its turn came
        }
        if (!done) {
            path = 1;
            for (int32_t t = 0; t < jointTries && !done; ++t) done = tol > solveGroup(G);
        }
        if (!done) {
            // Rescue: back to the previous sample's solution, then a damped joint solve
            // with a longer iteration budget; the settings are restored afterwards.
            path = 2;
            for (int32_t k = 0; k < np; ++k) v[k] = vpr[k];
            for (int32_t d = 0; d < ndev; ++d) evalDev(d);
            mul(sys.K, cur, kp);
            for (int32_t k = 0; k < np; ++k) vl[k] = kp[k] + bs[k];
            const int32_t keepIter = maxIter;
            const double keepLimit = stepLimit;
            const bool keepDamp = damp;
            damp = true;
            maxIter = 60;
            stepLimit = 10.0;
            for (int32_t t = 0; t < 4 && !done; ++t) done = tol > solveGroup(G);
            maxIter = keepIter;
            stepLimit = keepLimit;
            damp = keepDamp;
            if (!done) path = 3;  // committed with the last iterate all the same
        }
    }

    std::copy(cur, cur + np, zp + nx + nu);
    // vx = Mxx*x + Mxu*u + Mxp*ip and out = Mox*x + Mou*u + Mop*ip, both from the
    // state at the start of the sample
    double* vr = vx.data();
    mul(sys.X, zp, vr);
    mul(sys.O, zp, out);
    // capacitors: x <- -(2*gc*vx + x)  (trapezoidal companion history)
    const double* gc = sys.gc.data();
    for (int32_t s = 0; s < nc; ++s) xs[s] = -((gc[s] + gc[s]) * vr[s] + xs[s]);
    // inductor groups: x <- 2*lg*vx + x, over the group's windings, from the old states
    const size_t nl = sys.lg.size();
    double* xn = xnew.data();
    for (size_t b = 0; b < nl; ++b) {
        const Mat& L = sys.lg[b];
        const int32_t f = sys.lfirst[b];
        const int32_t w = L.rows;
        const double* lr = L.data.data();
        for (int32_t r = 0; r < w; ++r, lr += w) {
            double s = 0.0;
            for (int32_t j = 0; j < w; ++j) s += vr[f + j] * lr[j];
            xn[r] = (s + s) + xs[f + r];
        }
        std::copy(xn, xn + w, xs + f);
    }
}

}  // namespace dk
