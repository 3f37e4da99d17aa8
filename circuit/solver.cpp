// Newton solver for one group of nonlinear device ports: solves
// vp = base + Mpp*ip(vp) for the group's ports while the other ports keep their
// values, keeping vlin = base + Mpp*ip current for every port by rank-one updates.

// The Newton update and the vlin updates are separate multiplies and adds; keep them
// that way so results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")

#include "circuit/lu.h"
#include "circuit/one_port.h"
#include "circuit/runner.h"

#include <cmath>
#include <cstddef>

namespace dk {

void Runner::buildA(int group, double* A) const {
    if (group < 0 || size_t(group) >= grpPorts.size()) return;
    const std::vector<int32_t>& P = grpPorts[size_t(group)];
    const std::vector<Blk>& blks = grpBlks[size_t(group)];
    const size_t n = P.size();
    const int32_t np = sys.np;
    const double* mpp = sys.Mpp.data.data();
    const double* jr = jrow.data();
    // A = I - Mpp*dip/dvp over the group's ports; a device's currents depend only on
    // its own ports, so column (block, i) only sums over that block's ports.
    for (size_t r = 0; r < n; ++r) {
        const int32_t b = P[r];
        const double* mrow = mpp + size_t(b) * size_t(np);
        double* out = A + r * n;
        for (const Blk& k : blks) {
            for (int32_t i = 0; i < k.nports; ++i) {
                double a = (b == k.port0 + i) ? 1.0 : 0.0;
                for (int32_t m = 0; m < k.nports; ++m)
                    a = a - mrow[k.port0 + m] * jr[size_t(k.port0 + m) * 16 + size_t(i)];
                *out++ = a;
            }
        }
    }
}

void Runner::evalGroup(int group) {
    const std::vector<int32_t>& P = grpPorts[size_t(group)];
    const std::vector<int32_t>& D = grpDevs[size_t(group)];
    const size_t n = P.size();
    const int32_t np = sys.np;
    double* io = iold.data();
    const double* cur = ip.data();
    for (size_t k = 0; k < n; ++k) io[P[k]] = cur[P[k]];
    for (int32_t d : D) evalDev(d);
    double* vl = vlin.data();
    const double* mppT = sys.MppT.data.data();
    for (size_t k = 0; k < n; ++k) {
        const int32_t p = P[k];
        const double delta = cur[p] - io[p];
        if (delta == 0.0) continue;  // unchanged current: vlin stays as it is (a NaN is carried)
        // vlin += Mpp(:, p) * delta, row p of MppT being column p of Mpp
        const double* col = mppT + size_t(p) * size_t(np);
        for (int32_t j = 0; j < np; ++j) vl[j] = col[j] * delta + vl[j];
    }
}

// One device with one port, without line search: the common case (each op-amp
// limiter is a group of its own). The same operations as the general path with
// n = 1: A = 1 - Mpp[p][p]*J, a 1 x 1 factorisation (the pivot test) and solve (one
// division), the step limit, the update and the rank-one vlin update.
namespace {

// The Newton iterations of one single-port group from its residual r at entry (e0 its
// magnitude, already found above tolerance). Not inline: a limiter at work is the rare
// case, and its law call would weigh on the callers' code.
__attribute__((noinline)) double solveOneRest(const OneCtx& c, int32_t p, int32_t device, double r, double e0) {
    Solve s = {&c.devs[device], p, 0, r, e0, e0, true};
    while (s.on) solveStep<0>(c, s);
    return s.e;
}

// A port found settled (or diverged) is answered inline, without a call; the rest
// iterates. The same outcome as solveBegin(), without its record.
inline double solveOneAt(const OneCtx& c, int32_t p, int32_t device) {
    const double r = c.vp[p] - c.vlin[p];
    const double e = bigger(0.0, r);
    if (!(e < 1e30) || c.tol > e) return e;
    return solveOneRest(c, p, device, r, e);
}

}  // namespace

double Runner::solveOne(int group) {
    return solveOneAt(oneCtx(*this), grpPorts[size_t(group)][0], grpDevs[size_t(group)][0]);
}

bool Runner::sweepOnes() {
    const OneCtx c = oneCtx(*this);
    const int32_t G = int32_t(onePort.size());
    const int32_t* port = onePort.data();
    const int32_t* dev = oneDev.data();
    for (int32_t s = 0; s < sweeps; ++s) {
        double worst = 0.0;
        for (int32_t g = 0; g < G; ++g) {
            const double r = solveOneAt(c, port[g], dev[g]);
            if (r > worst) worst = r;
        }
        if (tol > worst) return true;  // every group was within tolerance when its turn came
    }
    return false;
}

double Runner::solveAny(int group) {
    const std::vector<int32_t>& P = grpPorts[size_t(group)];
    const int n = int(P.size());
    const int32_t* pp = P.data();
    double* v = vp.data();
    const double* vl = vlin.data();
    double* rs = res.data();
    double* d = dv.data();
    double* A = jac.data();
    int* pv = piv.data();

    double e0 = 0.0;
    for (int32_t it = 0;;) {
        // res = vp - vlin over the group; e = its largest magnitude
        double e = 0.0;
        for (int k = 0; k < n; ++k) {
            rs[k] = v[pp[k]] - vl[pp[k]];
            const double a = std::fabs(rs[k]);
            if (a > e) e = a;
        }
        if (it == 0) e0 = e;
        if (!(e < 1e30)) return e;  // diverged: the caller falls back to the joint group and the rescue
        if (tol > e) return e0;

        // Fresh Jacobian every iteration; solve A*d = -res by LU with partial pivoting.
        buildA(group, A);
        for (int k = 0; k < n; ++k) d[k] = -rs[k];
        if (!luAny(n, A, pv)) return e0;  // singular: no update in this iteration
        lusAny(n, A, pv, d);

        // Scale the whole step (keeping its direction) when its largest entry exceeds stepLimit.
        double m = 0.0;
        for (int k = 0; k < n; ++k) {
            const double a = std::fabs(d[k]);
            if (a > m) m = a;
        }
        const double s = m > stepLimit ? stepLimit / m : 1.0;

        if (!damp) {
            for (int k = 0; k < n; ++k) v[pp[k]] = d[k] * s + v[pp[k]];
            evalGroup(group);
        } else {
            // Halving line search: up to six trials, the last one kept whatever its residual.
            double* keep = vsave.data();
            for (int k = 0; k < n; ++k) keep[k] = v[pp[k]];
            double lambda = 1.0;
            for (int t = 0; t < 6; ++t) {
                const double sl = s * lambda;
                for (int k = 0; k < n; ++k) v[pp[k]] = d[k] * sl + keep[k];
                evalGroup(group);
                double e1 = 0.0;
                for (int k = 0; k < n; ++k) {
                    rs[k] = v[pp[k]] - vl[pp[k]];
                    const double a = std::fabs(rs[k]);
                    if (a > e1) e1 = a;
                }
                if (e > e1) break;
                lambda *= 0.5;
            }
        }
        if (++it >= maxIter) return e0;
    }
}

double Runner::solveGroup(int group) {
    if (group < 0 || size_t(group) >= grpPorts.size()) return 0.0;
    const size_t n = grpPorts[size_t(group)].size();
    if (n == 0) return 0.0;
    if (n == 1 && !damp) return solveOne(group);
    return solveAny(group);
}

}  // namespace dk
