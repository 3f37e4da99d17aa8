// Small-signal AC analysis against closed-form transfer functions.
#include "circuit/ac.h"
#include "circuit/compiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

using cd = std::complex<double>;
const double TWO_PI = 6.283185307179586;

cd ac(const dk::Net& n, double f, int input, int a, int b) { return dk::acResponse(n, {}, {}, f, input, a, b); }

void expectRel(cd got, cd ref, double rel, const std::string& what) {
    EXPECT_LE(std::abs(got - ref), rel * std::abs(ref)) << what << ": got " << got << " expected " << ref;
}

// Source with series R into a node, C to ground: H = 1/(1 + jwRC) (first-order low-pass).
TEST(Ac, RcLowPass) {
    const double R = 10e3, C = 15.9e-9;
    dk::Net n;
    n.c("x", "0", C);
    n.src.push_back({n.n("x"), R, 0});
    const double fc = 1.0 / (TWO_PI * R * C);
    for (double f : {fc / 2, fc, 2 * fc, 20.0, 20000.0}) {
        const cd ref = 1.0 / cd(1.0, TWO_PI * f * R * C);
        expectRel(ac(n, f, 0, 1, 0), ref, 1e-12, "f=" + std::to_string(f));
    }
    // at f = 0 the capacitor stamps nothing and the node sees the source alone
    EXPECT_EQ(ac(n, 0.0, 0, 1, 0), cd(1.0, 0.0));
}

// Source resistance R1 into a node, R2 to ground: R2/(R1+R2), purely real.
TEST(Ac, ResistorDivider) {
    const double R1 = 4700.0, R2 = 2200.0;
    dk::Net n;
    n.r("x", "0", R2);
    n.src.push_back({n.n("x"), R1, 0});
    for (double f : {0.0, 1.0, 1000.0, 1e6}) {
        const cd h = ac(n, f, 0, 1, 0);
        EXPECT_NEAR(h.real(), R2 / (R1 + R2), 1e-15) << "f=" << f;
        EXPECT_EQ(h.imag(), 0.0) << "f=" << f;
    }
}

// A transformer (windings L1, L2, mutual M) driven from a source with resistance Rs
// and loaded by RL parallel C. Circuit analysis with the winding equations
// V1 = jwL1·I1 + jwM·I2, V2 = jwM·I1 + jwL2·I2 and load ZL = RL || 1/(jwC) gives
//   H = jwM·ZL / ((ZL + jwL2)·(Rs + jwL1 + w²M²/(ZL + jwL2))).
TEST(Ac, CoupledWindingsIntoRcLoad) {
    const double Rs = 50.0, L1 = 10e-3, L2 = 40e-3, M = 0.9 * std::sqrt(L1 * L2), RL = 1000.0, C = 100e-9;
    dk::Net n;
    const int32_t in = n.n("in"), out = n.n("out");
    n.src.push_back({in, Rs, 0});
    dk::Net::Lg g;
    g.ports = {{in, 0}, {out, 0}};
    g.lmat = dk::Mat(2, 2);
    g.lmat.data = {L1, M, M, L2};
    n.inds.push_back(g);
    n.r("out", "0", RL);
    n.c("out", "0", C);
    for (double f : {20.0, 200.0, 1000.0, 5000.0, 20000.0}) {
        const double w = TWO_PI * f;
        const cd jw(0.0, w);
        const cd ZL = 1.0 / (1.0 / RL + jw * C);
        const cd ref = jw * M * ZL / ((ZL + jw * L2) * (Rs + jw * L1 + w * w * M * M / (ZL + jw * L2)));
        expectRel(ac(n, f, 0, out, 0), ref, 1e-9, "f=" + std::to_string(f));
    }
}

// A node reached only through capacitors has no admittance at f = 0: it is tied to
// ground by 1e-12 S and the solve still completes.
TEST(Ac, CapacitorOnlyNodeAtZeroFrequency) {
    dk::Net n;
    n.c("a", "b", 1e-6);
    n.c("b", "0", 1e-6);
    n.src.push_back({n.n("a"), 1000.0, 0});
    const cd va = ac(n, 0.0, 0, 1, 0);
    const cd vb = ac(n, 0.0, 0, 2, 0);
    EXPECT_TRUE(std::isfinite(va.real()) && std::isfinite(va.imag()));
    EXPECT_TRUE(std::isfinite(vb.real()) && std::isfinite(vb.imag()));
    EXPECT_NEAR(std::abs(va - 1.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(vb), 0.0, 1e-12);
    // capacitive divider 1:1 above zero: both capacitors equal, so b sits at half of a
    const cd hb = ac(n, 1e3, 0, 2, 1);  // V(b) - V(a)
    const cd ha = ac(n, 1e3, 0, 1, 0);
    expectRel(hb, -0.5 * ha, 1e-12, "capacitive divider");
}

// Device conductances: zeros change nothing; a 1x1 entry g is a conductance g between
// the port's nodes; a 2x2 matrix acts as the four controlled sources it describes.
TEST(Ac, DeviceConductances) {
    auto base = []() {
        dk::Net n;
        n.r("a", "b", 1000.0);
        n.r("b", "c", 2200.0);
        n.r("c", "0", 3300.0);
        n.c("b", "0", 47e-9);
        n.src.push_back({n.n("a"), 600.0, 0});
        n.ports.push_back({n.n("b"), n.n("c")});
        n.ports.push_back({n.n("c"), 0});
        n.ports.push_back({n.n("a"), n.n("c")});
        return n;
    };
    const dk::Net n = base();
    const double f = 1500.0;
    const cd plain = ac(n, f, 0, 3, 0);

    EXPECT_EQ(dk::acResponse(n, {{0.0}}, {{0, 1}}, f, 0, 3, 0), plain);

    const double g = 1.0 / 4700.0;
    dk::Net withR = base();
    withR.r("b", "c", 4700.0);
    expectRel(dk::acResponse(n, {{g}}, {{0, 1}}, f, 0, 3, 0), ac(withR, f, 0, 3, 0), 1e-12, "1x1 device");

    // device over ports 1 and 2 (the second entry of portRanges starts at port 1)
    const double G[4] = {2e-4, -5e-5, 3e-5, 1e-4};
    dk::Net withVc = base();
    const dk::Net::Port p1 = n.ports[1], p2 = n.ports[2];
    const dk::Net::Port pr[2] = {p1, p2};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) withVc.vcs.push_back({pr[r].a, pr[r].b, pr[c].a, pr[c].b, G[r * 2 + c]});
    const cd dev = dk::acResponse(n, {{0.0}, {G[0], G[1], G[2], G[3]}}, {{0, 1}, {1, 2}}, f, 0, 3, 0);
    expectRel(dev, ac(withVc, f, 0, 3, 0), 1e-12, "2x2 device");
    EXPECT_GT(std::abs(dev - plain), 1e-3 * std::abs(plain));  // and it did change something
}

TEST(Ac, OutputNodeChoices) {
    dk::Net n;
    n.r("x", "y", 1000.0);
    n.r("y", "0", 1000.0);
    n.src.push_back({n.n("x"), 1000.0, 0});
    // closed form of the divider: V(x) = 2/3, V(y) = 1/3
    EXPECT_NEAR(ac(n, 100.0, 0, 2, 0).real(), 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(ac(n, 100.0, 0, 1, 2).real(), 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(ac(n, 100.0, 0, 0, 1).real(), -2.0 / 3.0, 1e-15);
    EXPECT_EQ(ac(n, 100.0, 0, 2, 2), cd(0.0, 0.0));
    EXPECT_EQ(ac(n, 100.0, 0, 0, 0), cd(0.0, 0.0));
}

TEST(Ac, EmptyNetlistGivesZero) {
    dk::Net n;
    EXPECT_EQ(ac(n, 1000.0, 0, 0, 0), cd(0.0, 0.0));
}

// Only the selected input is driven: voltage sources and input-driven current sources
// of other inputs are held at zero.
TEST(Ac, InputSelection) {
    const double R = 2000.0, g = 1e-3;
    dk::Net n;
    n.r("x", "0", R);
    n.src.push_back({n.n("x"), R, 1});
    n.isrcs.push_back({0, n.n("x"), 2, 0, g});
    // input 1: divider of two equal resistors; input 2: current g into R||R; input 0: nothing
    EXPECT_NEAR(ac(n, 50.0, 1, 1, 0).real(), 0.5, 1e-15);
    EXPECT_NEAR(ac(n, 50.0, 2, 1, 0).real(), g * R / 2, 1e-15);
    EXPECT_EQ(ac(n, 50.0, 0, 1, 0), cd(0.0, 0.0));
}

// For a resistive network the small-signal response per input equals the compiled
// system's direct input-to-output gain Mou, input-driven current sources included.
TEST(Ac, AgreesWithCompiledInputGains) {
    dk::Net n;
    n.r("a", "b", 1000.0);
    n.r("b", "0", 2200.0);
    n.r("b", "c", 4700.0);
    n.r("c", "0", 1500.0);
    n.r("a", "c", 8200.0);
    n.src.push_back({n.n("a"), 600.0, 0});
    n.isrcs.push_back({n.n("c"), n.n("b"), 1, 0, 3e-4});
    n.isrcs.push_back({0, n.n("a"), 2, 0, -1e-4});
    n.src.push_back({n.n("c"), 330.0, 2});
    n.vcs.push_back({n.n("c"), 0, n.n("a"), n.n("b"), 2e-4});
    n.outs.push_back({n.n("c"), n.n("b")});
    dk::Compiler comp;
    const dk::Sys s = comp.compile(n, 48000.0);
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.nu, 3);
    for (int in = 0; in < 3; ++in) {
        const cd h = ac(n, 440.0, in, n.outs[0].a, n.outs[0].b);
        EXPECT_NEAR(h.real(), s.Mou.at(0, in), 1e-12 * std::fabs(s.Mou.at(0, in))) << "input " << in;
        EXPECT_EQ(h.imag(), 0.0) << "input " << in;
    }
}

}  // namespace
