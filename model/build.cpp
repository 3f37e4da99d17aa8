// Builds the tone-section netlist for one setting: input coupling, the inverting
// tilt/bass stage around IC12, the balance pot, the filter network and the filter
// stage around IC19, the output divider and its load. Controls are element values or
// switch contacts (ron/roff); the node numbering is the same for every setting, so
// the nodes are numbered here once and for all and the audio path's rebuild never
// looks a name up.
#include "model/build.h"

#include "model/calib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// Node numbers, in the order in which the circuit below first mentions each node
// (the order the name table lists them in); ground is 0.
enum : int32_t {
    GND, IN, A, N, O, CB, W, A1, P1, A2, P3, B1, B2, D,
    E, F, X, M, Y, K, Z, L, OF, NF, G, H, OUT, NODES = OUT
};
const char* const NODE_NAMES[NODES] = {"in", "A", "N", "O", "Cb", "W", "a1", "P1", "a2", "P3", "b1", "b2", "D",
                                       "E",  "F", "X", "M", "Y",  "K", "Z",  "L",  "Of", "Nf", "G",  "H",  "OUT"};

// The limiter's knee voltage (the soft ramps' scale).
constexpr double LIMITER_VT = 0.002;

// Inside the rails by more than 40 knee voltages (plus a margin for rounding) both of
// the limiter's ramps are below their cut-off and its law is exactly zero.
inline double limiterQuiet(double rail) { return rail - 40.5 * LIMITER_VT; }

// Op-amp: a transconductance aol/rout into the output node behind rout, and the
// output limiter as a one-port device on {o, ground}, solved in its own Newton group.
void opamp(Built& b, const Parts& p, int32_t plus, int32_t minus, int32_t out) {
    dk::Net& n = b.net;
    dk::Net::VC vc;
    vc.a = GND;
    vc.b = out;
    vc.c = plus;
    vc.d = minus;
    vc.g = p.aol / p.rout;
    n.vcs.push_back(vc);
    n.r(out, GND, p.rout);
    n.ports.push_back({out, GND});
    dk::Dev d;
    d.first = int32_t(n.ports.size()) - 1;
    d.count = 1;
    d.quiet = limiterQuiet(p.vclip);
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

// The tilt chain's two halves around the tap: "P1"-"W" and "W"-"P3" (ohm).
void tiltHalves(const Parts& p, const Setting& s, double& toW, double& fromW) {
    // The tap of the switch's resistor chain, interpolated between detents in smooth mode.
    const double t = s.stepped ? roundHalfAway(s.tilt) : s.tilt;
    double Rt = 0.0;
    for (double v : p.rt) Rt += v;
    const double Rw = tiltTap(p, t);
    toW = std::max(1.0, Rw);
    fromW = std::max(1.0, Rt - Rw);
}

// The balance pot's two halves: "E"-"F" and "F"-ground (ohm).
void balanceHalves(const Parts& p, const Setting& s, double& top, double& bottom) {
    double w = s.balance;
    if (w < 0.0) w = balC();
    if (w >= 1.0) w = 1.0;
    top = std::max(1.0, p.rbal * (1.0 - w));
    bottom = std::max(1.0, p.rbal * w);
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

void rebuildInto(Built& b, const Parts& p, const Setting& s, double k) {
    b.rail = p.vclip;
    b.dev.clear();
    b.group.clear();
    dk::Net& n = b.net;
    n.clearElements();
    n.nn = NODES;

    dk::Net::Src src;
    src.n = IN;
    src.r = p.rs;
    src.in = 0;
    n.src.push_back(src);
    n.c(IN, A, p.cin);
    n.r(A, GND, p.rbias);
    n.r(A, N, p.rin);
    n.r(N, O, p.rfb);
    n.c(O, CB, p.cfb);
    n.c(W, N, p.cw);
    opamp(b, p, GND, N, O);  // IC12, inverting tilt/bass stage
    b.glided.pivot = int32_t(n.caps.size());
    n.c(A, A1, k * p.ca1);
    n.r(A1, P1, p.ra1);
    n.c(A, A2, k * p.ca2);
    n.r(A2, P1, p.ra2);
    n.r(A, P3, p.ra3);
    n.r(P3, B1, p.rb1);
    n.c(B1, CB, k * p.cb1);
    n.r(P3, B2, p.rb2);
    n.c(B2, CB, k * p.cb2);
    n.r(CB, P1, p.rb0);

    double toW, fromW;
    tiltHalves(p, s, toW, fromW);
    b.glided.tilt = int32_t(n.res.size());
    n.r(P1, W, toW);
    n.r(W, P3, fromW);

    n.r(A, D, p.rd);
    n.c(A, D, p.cd);

    // Bass: the step network's foot is switched; the lift resistor exists only when lifting.
    const int32_t bass = std::clamp(s.bass, int32_t(-3), int32_t(3));
    if (bass < 0) {
        n.r(D, GND, p.rstep[std::max(bass + 3, 0)]);
    } else if (bass == 0) {
        n.r(D, GND, p.roff);
    } else {
        n.r(CB, GND, p.rlift[std::min(bass - 1, 2)]);
        n.r(D, GND, p.roff);
    }

    n.c(O, E, p.cout);

    double top, bottom;
    balanceHalves(p, s, top, bottom);
    b.glided.balance = int32_t(n.res.size());
    n.r(E, F, top);
    n.r(F, GND, bottom);

    const bool filterOn = s.filter != 0;
    const bool slopeClosed = !filterOn || s.slope;
    n.r(F, X, p.rfx);
    n.r(F, M, s.filter == 2 ? p.roff : p.ron);
    n.r(M, X, p.rmx);
    n.r(M, Y, p.rmy);
    n.r(F, Y, p.rfy);
    n.c(X, Y, p.cxy);
    n.c(X, K, p.cxk);
    n.r(K, Y, p.rky);
    n.r(K, Y, filterOn ? p.ron : p.roff);
    n.r(X, Z, p.rxz);
    n.r(Y, Z, p.ryz);
    n.c(Z, L, p.czl);
    n.r(L, GND, p.rl);
    n.r(L, GND, filterOn ? p.ron : p.roff);
    n.c(Z, GND, p.cz);
    opamp(b, p, Z, NF, OF);  // IC19, filter stage
    n.r(OF, NF, p.rnf);
    n.c(OF, NF, p.cnf);
    n.c(OF, G, p.cg);
    n.r(G, Y, slopeClosed ? p.ron : p.roff);
    n.r(G, H, p.rgh);
    n.r(H, OUT, p.rho);
    n.r(OUT, GND, p.rload);

    for (int32_t probe : {OUT, O, OF}) {
        dk::Net::Out o;
        o.a = probe;
        o.b = GND;
        n.outs.push_back(o);
    }
    Built::Glided& g = b.glided;
    g.parts = p;
    g.bass = s.bass;
    g.filter = s.filter;
    g.slope = s.slope;
    g.set = true;
}

bool retuneInto(Built& b, const Parts& p, const Setting& s, double k) {
    Built::Glided& g = b.glided;
    if (!g.set || s.bass != g.bass || s.filter != g.filter || s.slope != g.slope ||
        std::memcmp(&p, &g.parts, sizeof p) != 0)
        return false;
    dk::Net& n = b.net;
    // The values rebuildInto() gives these elements, through the same helpers.
    dk::Net::R2* cap = n.caps.data() + g.pivot;
    cap[0].v = k * p.ca1;
    cap[1].v = k * p.ca2;
    cap[2].v = k * p.cb1;
    cap[3].v = k * p.cb2;
    double toW, fromW, top, bottom;
    tiltHalves(p, s, toW, fromW);
    balanceHalves(p, s, top, bottom);
    n.res[size_t(g.tilt)].v = dk::Net::ohms(toW);
    n.res[size_t(g.tilt) + 1].v = dk::Net::ohms(fromW);
    n.res[size_t(g.balance)].v = dk::Net::ohms(top);
    n.res[size_t(g.balance) + 1].v = dk::Net::ohms(bottom);
    return true;
}

void buildInto(Built& b, const Parts& p, const Setting& s, double k) {
    if (b.net.names.size() != size_t(NODES)) {
        b.net.names.clear();
        for (int32_t i = 0; i < NODES; ++i) b.net.names.emplace(NODE_NAMES[i], i + 1);
    }
    rebuildInto(b, p, s, k);
}

void devFn(const dk::Dev& d, const double* v, double* i, double* J) {
    const double Vc = *d.param;
    const double Vt = LIMITER_VT;
    const double x = v[0];
    // Exactly zero inside the rails: skip the divisions.
    if (std::fabs(x) < limiterQuiet(Vc)) {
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
