// Test fixture shared by the runner, solver and allocation tests: the op-amp limiter's
// clamp law and a two-stage inverting amplifier with one limiter per stage, built
// here from engine parts only so that the engine is tested without the model.
#pragma once
#include "circuit/dk.h"

#include <cmath>

namespace limiter {

// Softplus log(1 + e^z) and its slope, cut off at 35 and -40.
inline void ramp(double z, double& S, double& sg) {
    if (z > 35.0) {
        S = z;
        sg = 1.0;
    } else if (z < -40.0) {
        S = 0.0;
        sg = 0.0;
    } else {
        const double e = std::exp(z);
        S = std::log1p(e);
        sg = e / (1.0 + e);
    }
}

// i = 20*(S(a) - S(b)), J = (sigma(a) + sigma(b))/1e-4, a = (x - Vc)/Vt,
// b = (-x - Vc)/Vt, Vt = 2 mV: essentially open inside +-Vc, 10 kS beyond.
inline void clampLaw(const dk::Dev& d, const double* v, double* i, double* J) {
    const double Vc = *d.param, Vt = 0.002;
    double Sa, sa, Sb, sb;
    ramp((v[0] - Vc) / Vt, Sa, sa);
    ramp((-v[0] - Vc) / Vt, Sb, sb);
    i[0] = 20.0 * (Sa - Sb);
    J[0] = (sa + sb) / 1e-4;
}

// Op-amp stage: gain aol behind rout, its output port limited by the clamp law.
inline void opamp(dk::Net& net, const char* p, const char* m, const char* o) {
    const double aol = 10000.0, rout = 100.0;
    net.vcs.push_back({0, net.n(o), net.n(p), net.n(m), aol / rout});
    net.r(o, "0", rout);
    net.ports.push_back({net.n(o), 0});
}

// Two inverting stages (gain -8, then -3) with reactive parts, one limiter each.
inline dk::Net twoStages() {
    dk::Net net;
    net.src.push_back({net.n("in"), 10.0, 0});
    net.c("in", "A", 1e-6);
    net.r("A", "N1", 10000.0);
    net.r("N1", "O1", 80000.0);
    net.c("N1", "O1", 1e-10);
    opamp(net, "0", "N1", "O1");
    net.r("O1", "N2", 10000.0);
    net.r("N2", "O2", 30000.0);
    net.c("O2", "0", 1e-9);
    opamp(net, "0", "N2", "O2");
    net.outs.push_back({net.n("O1"), 0});
    net.outs.push_back({net.n("O2"), 0});
    return net;
}

}  // namespace limiter
