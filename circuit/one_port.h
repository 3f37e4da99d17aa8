// The Newton solve of a single-port group (each op-amp limiter is such a group): what
// it reads, gathered once per sweep or sample, and its iterations one at a time.
// Internal to the runner, the solver and the lean sweeps, which must give the same
// bits; each includes it with fused multiply-add contraction off.
#pragma once
#include "circuit/runner.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace dk {

// Largest magnitude as a running maximum from 0 that only a strictly larger value
// replaces (so a NaN never enters it).
inline double bigger(double e, double v) {
    const double a = std::fabs(v);
    return a > e ? a : e;
}

struct OneCtx {
    double* vp;
    double* vlin;
    double* ip;
    double* jrow;
    const double* mpp;
    const double* mppT;
    const Dev* devs;
    DevFn law;
    int32_t np;
    int32_t maxIter;
    double tol;
    double limit;
    bool shortcuts;  // quiet devices are not called (not on the plain path)
};

inline OneCtx oneCtx(Runner& R) {
    return {R.vp.data(),        R.vlin.data(),        R.ip.data(),   R.jrow.data(), R.sys.Mpp.data.data(),
            R.sys.MppT.data.data(), R.devs.data(),    R.devFn,       R.sys.np,      R.maxIter,
            R.tol,              R.stepLimit,          !R.plain};
}

// Device d's law at its port: its current and slope, or the zeros a quiet limiter
// gives without being called (except on the plain path, which calls every law).
inline void evalAt(const OneCtx& c, const Dev& d, int32_t p) {
    if (c.shortcuts && std::fabs(c.vp[p]) < d.quiet) {
        c.ip[p] = 0.0;
        c.jrow[std::size_t(p) * 16] = 0.0;
        return;
    }
    double J[16];
    c.law(d, c.vp + p, c.ip + p, J);
    c.jrow[std::size_t(p) * 16] = J[0];
}

// The linear part of the port equations once the device laws have been evaluated:
// vlin = base + Mpp*ip. With every current zero (quiet limiters) and Mpp finite, each
// row's sum is exactly +0 whatever its order, so the product is skipped (except on
// the plain path, which forms every product). N is the port count where it is known
// when compiled, else 0 (then the system's).
template <int N>
inline void linearPart(Runner& r) {
    const int32_t np = N > 0 ? N : r.sys.np;
    const double* __restrict bs = r.base.data();
    double* __restrict kp = r.kip.data();
    double* __restrict vl = r.vlin.data();
    const double* __restrict cur = r.ip.data();
    bool zero = r.kFinite && !r.plain;
    for (int32_t k = 0; k < np; ++k) zero = zero & (cur[k] == 0.0);
    if (zero) {
        for (int32_t k = 0; k < np; ++k) {
            kp[k] = 0.0;
            vl[k] = bs[k] + 0.0;
        }
        return;
    }
    product(r.sys.K, r.packK, cur, kp);
    for (int32_t k = 0; k < np; ++k) vl[k] = bs[k] + kp[k];
}

// One port's Newton solve (its group's) in progress: the solver runs it to its end,
// and the lean sweeps let two channels' solves take turns iteration by iteration, so
// that the two chains of dependent operations overlap in the processor while each
// channel's operations stay exactly those it does alone.
struct Solve {
    const Dev* dev;
    int32_t p;
    int32_t it;
    double r;   // the residual vp - vlin at the port
    double e0;  // its magnitude at entry
    double e;   // the solve's result once it has ended: e0, or the residual that diverged
    bool on;    // still iterating
};

// The port's residual at entry; the solve ends at once when the port is settled
// (within tolerance) or diverged.
inline void solveBegin(const OneCtx& c, Solve& s, int32_t p, const Dev& dev) {
    s.dev = &dev;
    s.p = p;
    s.it = 0;
    s.r = c.vp[p] - c.vlin[p];
    s.e = s.e0 = bigger(0.0, s.r);
    s.on = s.e < 1e30 && !(c.tol > s.e);
}

// One Newton iteration: A = 1 - Mpp[p][p]*slope, the step d = -r/A within the step
// limit, the law at the new voltage and the change of current carried into vlin of
// every port (column p of Mpp), then the new residual. N is the port count where it
// is known when compiled, else 0 (then c.np).
template <int N>
inline void solveStep(const OneCtx& c, Solve& s) {
    const std::size_t np = N > 0 ? std::size_t(N) : std::size_t(c.np);
    const int32_t p = s.p;
    double* v = c.vp + p;
    double* vl = c.vlin;
    double* cur = c.ip + p;
    const double* jr = c.jrow + std::size_t(p) * 16;
    const double A = 1.0 - c.mpp[std::size_t(p) * np + std::size_t(p)] * jr[0];
    if (std::fabs(A) < 1e-300) {
        s.on = false;
        return;
    }
    const double d = A == 1.0 ? -s.r : -s.r / A;  // dividing by exactly 1 gives -r as it is
    const double m = bigger(0.0, d);
    const double sc = m > c.limit ? c.limit / m : 1.0;
    *v = d * sc + *v;
    const double before = *cur;
    evalAt(c, *s.dev, p);
    const double delta = *cur - before;
    if (delta != 0.0) {
        const double* col = c.mppT + std::size_t(p) * np;
        for (std::size_t j = 0; j < np; ++j) vl[j] = col[j] * delta + vl[j];
    }
    if (++s.it >= c.maxIter) {
        s.on = false;
        return;
    }
    s.r = *v - vl[p];
    const double e = bigger(0.0, s.r);
    if (!(e < 1e30)) {
        s.e = e;
        s.on = false;
        return;
    }
    if (c.tol > e) s.on = false;
}

}  // namespace dk
