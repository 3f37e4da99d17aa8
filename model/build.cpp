// Builds the tone-section netlist for one setting: input coupling, the inverting
// tilt/bass stage around IC12, the balance pot, the filter network and the filter
// stage around IC19, the output divider and its load. Controls are element values or
// switch contacts (ron/roff); the node numbering is the same for every setting.
#include "model/build.h"

#include "model/calib.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Op-amp: a transconductance aol/rout into the output node behind rout, and the
// output limiter as a one-port device on {o, ground}, solved in its own Newton group.
void opamp(Built& b, const Parts& p, const char* plus, const char* minus, const char* out) {
    dk::Net& n = b.net;
    dk::Net::VC vc;
    vc.a = n.n("0");
    vc.b = n.n(out);
    vc.c = n.n(plus);
    vc.d = n.n(minus);
    vc.g = p.aol / p.rout;
    n.vcs.push_back(vc);
    n.r(out, "0", p.rout);
    n.ports.push_back({n.n(out), n.n("0")});
    dk::Dev d;
    d.first = int32_t(n.ports.size()) - 1;
    d.count = 1;
    b.dev.push_back(d);
    b.group.push_back(int32_t(b.group.size()));
}

// Soft ramp log(1 + e^z) and its slope, cut off where they are exactly z or 0 in doubles.
inline void softRamp(double z, double& S, double& sigma) {
    if (z > 35.0) {
        S = z;
        sigma = 1.0;
    } else if (z < -40.0) {
        S = 0.0;
        sigma = 0.0;
    } else {
        const double e = std::exp(z);
        S = std::log1p(e);
        sigma = e / (1.0 + e);
    }
}

}  // namespace

double tiltTap(const Parts& p, double t) {
    double T[9];  // running sums of the chain: T[j] = rt[0] + ... + rt[j-1]
    T[0] = 0.0;
    for (int j = 0; j < 8; ++j) T[j + 1] = T[j] + p.rt[j];
    if (t <= -3.0) return T[7];
    if (t >= 3.0) t = 3.0;
    const double d = 3.0 - t;
    const int i = d < 5.0 ? int(std::floor(d)) : 5;  // also keeps a NaN tilt away from an int cast
    const double f = d - i;
    return T[i + 1] + f * (T[i + 2] - T[i + 1]);
}

void buildInto(Built& b, const Parts& p, const Setting& s, double k) {
    b.rail = p.vclip;
    dk::Net& n = b.net;

    dk::Net::Src src;
    src.n = n.n("in");
    src.r = p.rs;
    src.in = 0;
    n.src.push_back(src);
    n.c("in", "A", p.cin);
    n.r("A", "0", p.rbias);
    n.r("A", "N", p.rin);
    n.r("N", "O", p.rfb);
    n.c("O", "Cb", p.cfb);
    n.c("W", "N", p.cw);
    opamp(b, p, "0", "N", "O");  // IC12, inverting tilt/bass stage
    n.c("A", "a1", k * p.ca1);
    n.r("a1", "P1", p.ra1);
    n.c("A", "a2", k * p.ca2);
    n.r("a2", "P1", p.ra2);
    n.r("A", "P3", p.ra3);
    n.r("P3", "b1", p.rb1);
    n.c("b1", "Cb", k * p.cb1);
    n.r("P3", "b2", p.rb2);
    n.c("b2", "Cb", k * p.cb2);
    n.r("Cb", "P1", p.rb0);

    // Tilt: the tap of the switch's resistor chain, interpolated between detents in smooth mode.
    const double t = s.stepped ? roundHalfAway(s.tilt) : s.tilt;
    double Rt = 0.0;
    for (double v : p.rt) Rt += v;
    const double Rw = tiltTap(p, t);
    n.r("P1", "W", std::max(1.0, Rw));
    n.r("W", "P3", std::max(1.0, Rt - Rw));

    n.r("A", "D", p.rd);
    n.c("A", "D", p.cd);

    // Bass: the step network's foot is switched; the lift resistor exists only when lifting.
    const int32_t bass = std::clamp(s.bass, int32_t(-3), int32_t(3));
    if (bass < 0) {
        n.r("D", "0", p.rstep[std::max(bass + 3, 0)]);
    } else if (bass == 0) {
        n.r("D", "0", p.roff);
    } else {
        n.r("Cb", "0", p.rlift[std::min(bass - 1, 2)]);
        n.r("D", "0", p.roff);
    }

    n.c("O", "E", p.cout);

    double w = s.balance;
    if (w < 0.0) w = balC();
    if (w >= 1.0) w = 1.0;
    n.r("E", "F", std::max(1.0, p.rbal * (1.0 - w)));
    n.r("F", "0", std::max(1.0, p.rbal * w));

    const bool filterOn = s.filter != 0;
    const bool slopeClosed = !filterOn || s.slope;
    n.r("F", "X", p.rfx);
    n.r("F", "M", s.filter == 2 ? p.roff : p.ron);
    n.r("M", "X", p.rmx);
    n.r("M", "Y", p.rmy);
    n.r("F", "Y", p.rfy);
    n.c("X", "Y", p.cxy);
    n.c("X", "K", p.cxk);
    n.r("K", "Y", p.rky);
    n.r("K", "Y", filterOn ? p.ron : p.roff);
    n.r("X", "Z", p.rxz);
    n.r("Y", "Z", p.ryz);
    n.c("Z", "L", p.czl);
    n.r("L", "0", p.rl);
    n.r("L", "0", filterOn ? p.ron : p.roff);
    n.c("Z", "0", p.cz);
    opamp(b, p, "Z", "Nf", "Of");  // IC19, filter stage
    n.r("Of", "Nf", p.rnf);
    n.c("Of", "Nf", p.cnf);
    n.c("Of", "G", p.cg);
    n.r("G", "Y", slopeClosed ? p.ron : p.roff);
    n.r("G", "H", p.rgh);
    n.r("H", "OUT", p.rho);
    n.r("OUT", "0", p.rload);

    for (const char* probe : {"OUT", "O", "Of"}) {
        dk::Net::Out o;
        o.a = n.n(probe);
        o.b = n.n("0");
        n.outs.push_back(o);
    }
}

void devFn(const dk::Dev& d, const double* v, double* i, double* J) {
    const double Vc = *d.param;
    const double Vt = 0.002;
    const double x = v[0];
    // Inside the rails by more than 40 Vt (plus a margin for rounding) both ramps are
    // below their cut-off and the law is exactly zero: skip the divisions.
    if (std::fabs(x) < Vc - 40.5 * Vt) {
        i[0] = 0.0;
        J[0] = 0.0;
        return;
    }
    double Sa, sa, Sb, sb;
    softRamp((x - Vc) / Vt, Sa, sa);
    softRamp((-x - Vc) / Vt, Sb, sb);
    i[0] = 20.0 * (Sa - Sb);  // 20 = Vt / 1e-4: 10 kS beyond the rail
    J[0] = (sa + sb) / 1e-4;
}

}  // namespace korvane
