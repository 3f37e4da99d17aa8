// What the Newton solves of single-port groups read (each op-amp limiter is such a
// group): the runner's storage and settings gathered once per sweep or sample, and the
// running maximum their residual tests share. Internal to the solver and the lean
// sweeps, which must give the same bits.
#pragma once
#include "circuit/runner.h"

#include <cmath>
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

}  // namespace dk
