// Compiler: the system head, the projections of the tail, and the inverse cache
// (when rank-one updates are used and that they give what a fresh compiler gives).
#include "circuit/compiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const double FS = 48000.0;

// A mixed network: a resistor ladder with shunt capacitors, one input source, an
// input-driven current source, a controlled source, two nonlinear ports, two outputs
// and a pair of coupled windings. rv holds the 14 resistor values, k scales the
// capacitors.
dk::Net mixed(const std::vector<double>& rv, double k = 1.0) {
    dk::Net n;
    const char* nodes[] = {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"};
    n.src.push_back({n.n("n1"), 600.0, 0});
    size_t r = 0;
    for (int i = 0; i + 1 < 8; ++i) n.r(nodes[i], nodes[i + 1], rv[r++]);  // series chain: 7
    for (int i = 1; i < 8; i += 2) n.r(nodes[i], "0", rv[r++]);           // shunts: 4
    n.r("n2", "n6", rv[r++]);                                              // cross links: 3
    n.r("n3", "n8", rv[r++]);
    n.r("n4", "t2", rv[r++]);
    n.c("n2", "0", 47e-9 * k);
    n.c("n4", "n5", 10e-9 * k);
    n.c("n7", "0", 220e-9 * k);
    n.vcs.push_back({n.n("n8"), 0, n.n("n3"), n.n("n2"), 1e-3});
    n.isrcs.push_back({0, n.n("n5"), 1, 0, 2e-4});
    dk::Net::Lg g;
    g.ports = {{n.n("n6"), 0}, {n.n("t2"), n.n("n7")}};
    g.lmat = dk::Mat(2, 2);
    g.lmat.data = {0.5, 0.3, 0.3, 0.4};
    n.inds.push_back(g);
    n.ports.push_back({n.n("n8"), 0});
    n.ports.push_back({n.n("n3"), n.n("n4")});
    n.outs.push_back({n.n("n8"), 0});
    n.outs.push_back({n.n("n5"), n.n("n6")});
    return n;
}

std::vector<double> baseR() {
    return {1000, 2200, 4700, 1500, 3300, 820, 10000, 6800, 12000, 470, 5600, 27000, 39000, 150};
}

double maxAbs(const dk::Mat& m) {
    double a = 0.0;
    for (double v : m.data) a = std::max(a, std::fabs(v));
    return a;
}

// Elements must agree to 1e-9 of the larger of their own size and a thousandth of
// the matrix's largest element (entries that are exactly zero in one system can be
// rounding residue in the other).
void expectClose(const dk::Mat& got, const dk::Mat& ref, const std::string& what) {
    ASSERT_EQ(got.rows, ref.rows) << what;
    ASSERT_EQ(got.cols, ref.cols) << what;
    const double floor = 1e-3 * maxAbs(ref);
    for (int32_t i = 0; i < ref.rows; ++i)
        for (int32_t j = 0; j < ref.cols; ++j) {
            const double a = got.at(i, j), b = ref.at(i, j);
            EXPECT_LE(std::fabs(a - b), 1e-9 * std::max(std::fabs(b), floor))
                << what << " (" << i << "," << j << "): got " << a << " fresh " << b;
        }
}

// The sparse products must act alike: compare them on a fixed operand.
void expectCloseCsr(const dk::Sys::Csr& got, const dk::Sys::Csr& ref, const std::string& what) {
    ASSERT_EQ(got.rows(), ref.rows()) << what;
    ASSERT_EQ(got.ncol, ref.ncol) << what;
    std::vector<double> x(size_t(ref.ncol));
    for (size_t j = 0; j < x.size(); ++j) x[j] = std::cos(1.0 + 0.7 * double(j));
    std::vector<double> yg(size_t(ref.rows()) + 1), yr(size_t(ref.rows()) + 1);
    got.apply(x.data(), yg.data());
    ref.apply(x.data(), yr.data());
    double scale = 0.0;
    for (double v : yr) scale = std::max(scale, std::fabs(v));
    for (int32_t i = 0; i < ref.rows(); ++i)
        EXPECT_NEAR(yg[size_t(i)], yr[size_t(i)], 1e-9 * scale) << what << " row " << i;
}

void expectSameSystem(const dk::Sys& got, const dk::Sys& ref, const std::string& what) {
    ASSERT_TRUE(got.ok) << what;
    ASSERT_TRUE(ref.ok) << what;
    EXPECT_EQ(got.nx, ref.nx) << what;
    EXPECT_EQ(got.np, ref.np) << what;
    EXPECT_EQ(got.nu, ref.nu) << what;
    EXPECT_EQ(got.no, ref.no) << what;
    EXPECT_EQ(got.nc, ref.nc) << what;
    EXPECT_EQ(got.T, ref.T) << what;
    EXPECT_EQ(got.gc, ref.gc) << what;
    EXPECT_EQ(got.lfirst, ref.lfirst) << what;
    ASSERT_EQ(got.lg.size(), ref.lg.size()) << what;
    for (size_t g = 0; g < ref.lg.size(); ++g) EXPECT_EQ(got.lg[g].data, ref.lg[g].data) << what;
    expectClose(got.Mxx, ref.Mxx, what + " Mxx");
    expectClose(got.Mxu, ref.Mxu, what + " Mxu");
    expectClose(got.Mxp, ref.Mxp, what + " Mxp");
    expectClose(got.Mpx, ref.Mpx, what + " Mpx");
    expectClose(got.Mpu, ref.Mpu, what + " Mpu");
    expectClose(got.Mpp, ref.Mpp, what + " Mpp");
    expectClose(got.Mox, ref.Mox, what + " Mox");
    expectClose(got.Mou, ref.Mou, what + " Mou");
    expectClose(got.Mop, ref.Mop, what + " Mop");
    expectClose(got.MppT, ref.MppT, what + " MppT");
    expectCloseCsr(got.P, ref.P, what + " P");
    expectCloseCsr(got.K, ref.K, what + " K");
    expectCloseCsr(got.X, ref.X, what + " X");
    expectCloseCsr(got.O, ref.O, what + " O");
}

// ---- head ---------------------------------------------------------------------------

TEST(CompileHead, CountsPortsAndCompanions) {
    const dk::Net n = mixed(baseR());
    dk::Sys s;
    dk::PortList xp;
    dk::Mat G;
    dk::compileHead(n, FS, s, xp, G);
    EXPECT_EQ(s.nc, 3);
    EXPECT_EQ(s.nx, 5);  // three capacitors, then two windings
    EXPECT_EQ(s.np, 2);
    EXPECT_EQ(s.no, 2);
    EXPECT_EQ(s.nu, 2);  // src input 0, isrcs input 1
    EXPECT_EQ(s.T, 1.0 / FS);
    ASSERT_EQ(xp.size(), 5u);
    EXPECT_EQ(xp[0], std::make_pair(n.caps[0].a, n.caps[0].b));
    EXPECT_EQ(xp[2], std::make_pair(n.caps[2].a, n.caps[2].b));
    EXPECT_EQ(xp[3], n.inds[0].ports[0]);
    EXPECT_EQ(xp[4], n.inds[0].ports[1]);
    EXPECT_EQ(s.lfirst, std::vector<int32_t>{3});
    // trapezoidal companion of C: 2C/T
    ASSERT_EQ(s.gc.size(), 3u);
    EXPECT_DOUBLE_EQ(s.gc[0], 2.0 * 47e-9 * FS);
    // (T/2)·L^-1 with the closed-form 2x2 inverse of [[0.5, 0.3], [0.3, 0.4]] (det 0.11)
    ASSERT_EQ(s.lg.size(), 1u);
    const double h = 0.5 / FS, det = 0.5 * 0.4 - 0.3 * 0.3;
    const double ref[4] = {h * 0.4 / det, -h * 0.3 / det, -h * 0.3 / det, h * 0.5 / det};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.lg[0].data[size_t(k)], ref[k], 1e-15 * std::fabs(ref[k])) << k;
    EXPECT_EQ(G.rows, n.nn);
    EXPECT_EQ(G.cols, n.nn);
}

TEST(CompileHead, InputCount) {
    struct Case {
        const char* what;
        std::vector<int32_t> srcIn, isrcIn;
        int32_t nu;
    };
    const Case cases[] = {{"nothing", {}, {}, 0}, {"src in=2", {2}, {}, 3}, {"src 0 and isrc 4", {0}, {4}, 5},
                          {"isrc 0", {}, {0}, 1}};
    for (const Case& c : cases) {
        dk::Net n;
        n.r("a", "0", 100.0);
        for (int32_t in : c.srcIn) n.src.push_back({n.n("a"), 10.0, in});
        for (int32_t in : c.isrcIn) n.isrcs.push_back({0, n.n("a"), in, 0, 1.0});
        dk::Compiler comp;
        const dk::Sys s = comp.compile(n, FS);
        EXPECT_TRUE(s.ok) << c.what;
        EXPECT_EQ(s.nu, c.nu) << c.what;
        EXPECT_EQ(s.Mxu.cols, c.nu) << c.what;
    }
}

// A node connected to nothing is tied to ground by 1e-12 S and the netlist still compiles.
TEST(CompileHead, FloatingNodeGetsTinyDiagonal) {
    dk::Net n;
    n.r("a", "0", 1000.0);
    n.n("lonely");
    n.outs.push_back({n.n("lonely"), 0});
    dk::Sys s;
    dk::PortList xp;
    dk::Mat G;
    dk::compileHead(n, FS, s, xp, G);
    EXPECT_EQ(G.at(1, 1), 1e-12);
    EXPECT_EQ(G.at(0, 0), 1e-3);
    dk::Compiler comp;
    const dk::Sys c = comp.compile(n, FS);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(comp.valid);
}

// ---- tail ---------------------------------------------------------------------------

// One node, capacitor Cv to ground, source Rs: the closed form of the one-state system.
TEST(CompileTail, SingleCapacitorClosedForm) {
    const double Rs = 1000.0, Cv = 1e-6;
    dk::Net n;
    n.c("x", "0", Cv);
    n.src.push_back({n.n("x"), Rs, 0});
    dk::Compiler comp;
    const dk::Sys s = comp.compile(n, FS);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.nx, 1);
    EXPECT_EQ(s.nu, 1);
    EXPECT_EQ(s.np, 0);
    EXPECT_EQ(s.no, 0);
    const double gc = (Cv + Cv) * FS;
    const double mxx = -1.0 / (1.0 / Rs + gc);           // closed form: -1/(1/Rs + gc)
    const double mxu = (1.0 / Rs) / (1.0 / Rs + gc);     // closed form: (1/Rs)/(1/Rs + gc)
    EXPECT_NEAR(s.Mxx.data[0], mxx, 1e-15 * std::fabs(mxx));
    EXPECT_NEAR(s.Mxu.data[0], mxu, 1e-15 * std::fabs(mxu));
    EXPECT_EQ(s.X.row, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(s.X.col, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(s.X.val, (std::vector<double>{s.Mxx.data[0], s.Mxu.data[0]}));
    EXPECT_EQ(s.X.ncol, 2);
    // no nonlinear ports, no outputs: P, K and O have no rows
    EXPECT_EQ(s.P.row, std::vector<int32_t>{0});
    EXPECT_EQ(s.K.row, std::vector<int32_t>{0});
    EXPECT_EQ(s.O.row, std::vector<int32_t>{0});
    EXPECT_TRUE(s.P.col.empty() && s.K.col.empty() && s.O.col.empty());
}

// Divider R1 (as the source's series resistance) into a node with R2 to ground; a
// nonlinear port and an output across R2; an input-driven current source g into the
// node. Closed forms with Rp = R1·R2/(R1+R2):
//   Mpu = [R2/(R1+R2), g·Rp], Mpp = -Rp (a port current leaving the node lowers it),
//   Mou = Mpu, Mop = Mpp.
TEST(CompileTail, DividerWithPortAndCurrentSource) {
    const double R1 = 1000.0, R2 = 3000.0, g = 2e-3;
    dk::Net n;
    n.r("x", "0", R2);
    n.src.push_back({n.n("x"), R1, 0});
    n.isrcs.push_back({0, n.n("x"), 1, 0, g});
    n.ports.push_back({n.n("x"), 0});
    n.outs.push_back({n.n("x"), 0});
    dk::Compiler comp;
    const dk::Sys s = comp.compile(n, FS);
    ASSERT_TRUE(s.ok);
    const double Rp = R1 * R2 / (R1 + R2);
    EXPECT_NEAR(s.Mpu.at(0, 0), R2 / (R1 + R2), 1e-15);
    EXPECT_NEAR(s.Mpu.at(0, 1), g * Rp, 1e-15);
    EXPECT_NEAR(s.Mpp.at(0, 0), -Rp, 1e-12);
    EXPECT_EQ(s.Mou.data, s.Mpu.data);
    EXPECT_EQ(s.Mop.data, s.Mpp.data);
    EXPECT_EQ(s.MppT.data, s.Mpp.data);
}

// Two RC sections that share only ground: every cross term is exactly zero and is not
// stored in the sparse products.
TEST(CompileTail, ExactZeroCrossTermsAreNotStored) {
    dk::Net n;
    n.r("a", "0", 1000.0);
    n.c("a", "0", 1e-6);
    n.src.push_back({n.n("a"), 100.0, 0});
    n.r("b", "0", 2000.0);
    n.c("b", "0", 2e-6);
    n.ports.push_back({n.n("b"), 0});
    dk::Compiler comp;
    const dk::Sys s = comp.compile(n, FS);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Mxx.at(0, 1), 0.0);
    EXPECT_EQ(s.Mxx.at(1, 0), 0.0);
    EXPECT_EQ(s.Mxu.at(1, 0), 0.0);
    EXPECT_EQ(s.Mxp.at(0, 0), 0.0);
    // X columns: 0,1 states, 2 input, 3 port current
    EXPECT_EQ(s.X.row, (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(s.X.col, (std::vector<int32_t>{0, 2, 1, 3}));
    EXPECT_EQ(s.P.col, (std::vector<int32_t>{1}));  // the port sees only its own capacitor
    EXPECT_EQ(s.K.val.size(), 1u);
}

// Swapping the nodes of a port negates its row and column in every projection, but
// the port's own diagonal element keeps its sign.
TEST(CompileTail, SwappedPortNodesNegateRowsAndColumns) {
    const dk::Net a = mixed(baseR());
    dk::Net b = a;
    std::swap(b.ports[1].a, b.ports[1].b);  // nonlinear port 1
    std::swap(b.caps[1].a, b.caps[1].b);    // reactive port 1
    dk::Compiler ca, cb;
    const dk::Sys sa = ca.compile(a, FS);
    const dk::Sys sb = cb.compile(b, FS);
    ASSERT_TRUE(sa.ok && sb.ok);
    const int32_t px = 1, pp = 1;
    auto check = [](const dk::Mat& ma, const dk::Mat& mb, int32_t flipRow, int32_t flipCol, const char* what) {
        for (int32_t i = 0; i < ma.rows; ++i)
            for (int32_t j = 0; j < ma.cols; ++j) {
                const double sgn = ((i == flipRow) != (j == flipCol)) ? -1.0 : 1.0;
                EXPECT_NEAR(mb.at(i, j), sgn * ma.at(i, j), 1e-12 * maxAbs(ma))
                    << what << " (" << i << "," << j << ")";
            }
    };
    check(sa.Mxx, sb.Mxx, px, px, "Mxx");
    check(sa.Mxu, sb.Mxu, px, -1, "Mxu");
    check(sa.Mxp, sb.Mxp, px, pp, "Mxp");
    check(sa.Mpx, sb.Mpx, pp, px, "Mpx");
    check(sa.Mpu, sb.Mpu, pp, -1, "Mpu");
    check(sa.Mpp, sb.Mpp, pp, pp, "Mpp");
    check(sa.Mox, sb.Mox, -1, px, "Mox");
    check(sa.Mou, sb.Mou, -1, -1, "Mou");
    check(sa.Mop, sb.Mop, -1, pp, "Mop");
    // the diagonals themselves: same sign, not zero
    EXPECT_NE(sa.Mxx.at(px, px), 0.0);
    EXPECT_NE(sa.Mpp.at(pp, pp), 0.0);
}

// ---- cache --------------------------------------------------------------------------

TEST(Compiler, SecondCompileOfSameNetlistIsIncrementalAndEqual) {
    const dk::Net n = mixed(baseR());
    dk::Compiler c;
    EXPECT_FALSE(c.valid);
    const dk::Sys s1 = c.compile(n, FS);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.upd, 0);
    const dk::Sys s2 = c.compile(n, FS);
    EXPECT_EQ(c.upd, 1);
    EXPECT_EQ(s1.Mxx.data, s2.Mxx.data);
    EXPECT_EQ(s1.Mpp.data, s2.Mpp.data);
    EXPECT_EQ(s1.X.val, s2.X.val);
    EXPECT_EQ(s1.O.val, s2.O.val);
}

// A chain of resistor changes, each applied by rank-one updates, against a fresh
// compiler every step.
TEST(Compiler, IncrementalChainMatchesFreshCompiles) {
    std::vector<double> rv = baseR();
    dk::Compiler c;
    c.maxUpd = 1000;  // keep every step incremental
    c.compile(mixed(rv), FS);
    ASSERT_EQ(c.upd, 0);
    uint32_t seed = 7;
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int step = 1; step <= 30; ++step) {
        const int nchg = 1 + step % 3;
        std::string what = "step " + std::to_string(step) + " changed";
        for (int k = 0; k < nchg; ++k) {
            const size_t i = size_t(rnd() * double(rv.size())) % rv.size();
            rv[i] = 20.0 * std::pow(2500.0, rnd());  // 20 ohm .. 50 kohm
            what += " R" + std::to_string(i) + "=" + std::to_string(rv[i]);
        }
        const dk::Net n = mixed(rv);
        const dk::Sys got = c.compile(n, FS);
        ASSERT_EQ(c.upd, step) << what << ": expected the incremental path";
        dk::Compiler fresh;
        const dk::Sys ref = fresh.compile(n, FS);
        expectSameSystem(got, ref, what);
        if (HasFailure()) break;
    }
}

// Which netlist changes take the full path (upd back to 0) and which the update path.
TEST(Compiler, FullPathRules) {
    struct Case {
        const char* what;
        bool full;
        void (*edit)(dk::Net& n, double& fs);
    };
    const Case cases[] = {
        {"unchanged", false, [](dk::Net&, double&) {}},
        {"one resistor 1000 -> 2000", false, [](dk::Net& n, double&) { n.res[0].v = 2000.0; }},
        {"12 resistors changed", false,
         [](dk::Net& n, double&) {
             for (int k = 0; k < 12; ++k) n.res[size_t(k)].v *= 1.5;
         }},
        {"13 resistors changed", true,
         [](dk::Net& n, double&) {
             for (int k = 0; k < 13; ++k) n.res[size_t(k)].v *= 1.5;
         }},
        {"old value below 10 ohm", true, [](dk::Net& n, double&) { n.res[14].v = 1000.0; }},
        {"new value below 10 ohm", true, [](dk::Net& n, double&) { n.res[0].v = 9.99; }},
        {"new value exactly 10 ohm", false, [](dk::Net& n, double&) { n.res[0].v = 10.0; }},
        {"capacitor value", true, [](dk::Net& n, double&) { n.caps[1].v *= 1.01; }},
        {"source resistance", true, [](dk::Net& n, double&) { n.src[0].r = 601.0; }},
        {"controlled-source gain", true, [](dk::Net& n, double&) { n.vcs[0].g *= 2.0; }},
        {"inductance", true, [](dk::Net& n, double&) { n.inds[0].lmat.data[1] = 0.2; }},
        {"sample rate", true, [](dk::Net&, double& fs) { fs = 44100.0; }},
        {"new node", true, [](dk::Net& n, double&) { n.n("extra"); }},
        {"resistor moved", true, [](dk::Net& n, double&) { n.res[3].b = n.n("n1"); }},
    };
    for (const Case& c : cases) {
        dk::Net base = mixed(baseR());
        base.r("n3", "0", 5.0);  // resistor 14: below the update limit
        dk::Compiler comp;
        comp.compile(base, FS);
        comp.compile(base, FS);  // upd = 1, so a full path shows as upd = 0
        ASSERT_EQ(comp.upd, 1) << c.what;
        dk::Net n = base;
        double fs = FS;
        c.edit(n, fs);
        const dk::Sys s = comp.compile(n, fs);
        EXPECT_TRUE(s.ok) << c.what;
        EXPECT_TRUE(comp.valid) << c.what;
        EXPECT_EQ(comp.upd, c.full ? 0 : 2) << c.what;
        EXPECT_EQ(comp.fs, fs) << c.what;
        // whichever path ran, the cache now belongs to the new netlist
        for (size_t k = 0; k < n.res.size(); ++k) EXPECT_EQ(comp.net.res[k].v, n.res[k].v) << c.what << " R" << k;
        dk::Compiler fresh;
        expectSameSystem(s, fresh.compile(n, fs), c.what);
    }
}

// After a full inversion, 16 compilations of an unchanged netlist reuse the cache and
// the 17th inverts again.
TEST(Compiler, SeventeenthUnchangedCompileInvertsAgain) {
    const dk::Net n = mixed(baseR());
    dk::Compiler c;
    c.compile(n, FS);
    ASSERT_EQ(c.upd, 0);
    for (int k = 1; k <= 16; ++k) {
        c.compile(n, FS);
        EXPECT_EQ(c.upd, k);
    }
    c.compile(n, FS);
    EXPECT_EQ(c.upd, 0);
    c.compile(n, FS);
    EXPECT_EQ(c.upd, 1);
}

// Two nodes joined only by 1 ohm: G is singular although no diagonal is zero.
TEST(Compiler, SingularNodalMatrixInvalidatesCache) {
    const dk::Net good = mixed(baseR());
    dk::Net bad;
    bad.r("p", "q", 1.0);
    bad.c("p", "0", 0.0);
    bad.ports.push_back({bad.n("p"), bad.n("q")});

    dk::Compiler c;
    c.compile(good, FS);
    c.compile(good, FS);
    ASSERT_EQ(c.upd, 1);
    const dk::Sys s = c.compile(bad, FS);
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(c.valid);
    // the head is filled, the projections and products are empty
    EXPECT_EQ(s.nx, 1);
    EXPECT_EQ(s.np, 1);
    EXPECT_EQ(s.nc, 1);
    EXPECT_EQ(s.T, 1.0 / FS);
    EXPECT_EQ(s.gc.size(), 1u);
    EXPECT_TRUE(s.Mxx.data.empty() && s.Mpp.data.empty() && s.MppT.data.empty());
    EXPECT_TRUE(s.X.row.empty() && s.P.row.empty() && s.K.row.empty() && s.O.row.empty());
    // the next compilation inverts afresh (an update of the old cache would give upd = 2)
    const dk::Sys again = c.compile(good, FS);
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.upd, 0);
}

// Coupled inductors whose inductance matrix has no inverse (perfect coupling, M² = L1·L2):
// the group gets an empty companion matrix and the netlist is reported unusable.
TEST(Compiler, SingularInductorGroupIsRefused) {
    dk::Net n = mixed(baseR());
    n.inds[0].lmat.data = {0.1, 0.2, 0.2, 0.4};
    dk::Compiler c;
    c.compile(mixed(baseR()), FS);
    ASSERT_TRUE(c.valid);
    const dk::Sys s = c.compile(n, FS);
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(c.valid);
    ASSERT_EQ(s.lg.size(), 1u);
    EXPECT_EQ(s.lg[0].rows, 0);
    EXPECT_EQ(s.lg[0].cols, 0);
    EXPECT_EQ(s.nx, 5);
    EXPECT_TRUE(s.Mxx.data.empty());
    EXPECT_TRUE(s.X.row.empty());

    // nothing of the group is stamped: G equals that of the netlist without the group
    dk::Net without = n;
    without.inds.clear();
    dk::Sys h1, h2;
    dk::PortList x1, x2;
    dk::Mat g1, g2;
    dk::compileHead(n, FS, h1, x1, g1);
    dk::compileHead(without, FS, h2, x2, g2);
    EXPECT_EQ(g1.data, g2.data);
}

// ---- compiling into a system's own storage ------------------------------------------

// Every field of two systems, bit for bit.
void expectSameBits(const dk::Sys& got, const dk::Sys& ref, const std::string& what) {
    const auto bits = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    };
    EXPECT_EQ(got.ok, ref.ok) << what;
    EXPECT_EQ(got.nx, ref.nx) << what;
    EXPECT_EQ(got.np, ref.np) << what;
    EXPECT_EQ(got.nu, ref.nu) << what;
    EXPECT_EQ(got.no, ref.no) << what;
    EXPECT_EQ(got.nc, ref.nc) << what;
    EXPECT_EQ(got.T, ref.T) << what;
    EXPECT_TRUE(bits(got.gc, ref.gc)) << what << " gc";
    EXPECT_EQ(got.lfirst, ref.lfirst) << what;
    ASSERT_EQ(got.lg.size(), ref.lg.size()) << what;
    for (size_t g = 0; g < ref.lg.size(); ++g) EXPECT_TRUE(bits(got.lg[g].data, ref.lg[g].data)) << what << " lg";
    const std::pair<const dk::Mat*, const dk::Mat*> mats[] = {
        {&got.Mxx, &ref.Mxx}, {&got.Mxu, &ref.Mxu}, {&got.Mxp, &ref.Mxp}, {&got.Mpx, &ref.Mpx}, {&got.Mpu, &ref.Mpu},
        {&got.Mpp, &ref.Mpp}, {&got.Mox, &ref.Mox}, {&got.Mou, &ref.Mou}, {&got.Mop, &ref.Mop}, {&got.MppT, &ref.MppT}};
    for (const auto& m : mats) {
        EXPECT_EQ(m.first->rows, m.second->rows) << what;
        EXPECT_EQ(m.first->cols, m.second->cols) << what;
        EXPECT_TRUE(bits(m.first->data, m.second->data)) << what << " projection " << (&m - mats);
    }
    const std::pair<const dk::Sys::Csr*, const dk::Sys::Csr*> prods[] = {
        {&got.P, &ref.P}, {&got.K, &ref.K}, {&got.X, &ref.X}, {&got.O, &ref.O}};
    for (const auto& c : prods) {
        EXPECT_EQ(c.first->row, c.second->row) << what << " product " << (&c - prods);
        EXPECT_EQ(c.first->col, c.second->col) << what << " product " << (&c - prods);
        EXPECT_TRUE(bits(c.first->val, c.second->val)) << what << " product " << (&c - prods);
        EXPECT_EQ(c.first->ncol, c.second->ncol) << what;
        EXPECT_EQ(c.first->dense, c.second->dense) << what;
    }
}

// A chain of netlists through two compilers: compile() with fresh systems (invert()
// for the full path), and compileInto() into one reused system (the sparse
// elimination in place): the same cache decisions and the same bits at every step,
// on the update path, on full inversions (capacitor, topology and rate changes, the
// periodic refresh) and when a netlist is refused.
TEST(Compiler, CompileIntoGivesCompilesBits) {
    struct Step {
        const char* what;
        double k;       // capacitor scale
        int extra;      // resistors added to node "n5"
        double fs;
        double r0;      // value of resistor 0
        bool singular;  // a netlist whose nodal matrix has no inverse
    };
    const Step steps[] = {
        {"first", 1.0, 0, FS, 1000, false},        {"resistor", 1.0, 0, FS, 1300, false},
        {"resistor again", 1.0, 0, FS, 700, false}, {"capacitors", 1.2, 0, FS, 700, false},
        {"topology", 1.2, 1, FS, 700, false},       {"resistor", 1.2, 1, FS, 900, false},
        {"topology back", 1.2, 0, FS, 900, false},  {"rate", 1.2, 0, 44100.0, 900, false},
        {"refused", 1.2, 0, 44100.0, 900, true},    {"after the refusal", 1.2, 0, 44100.0, 950, false},
        {"small resistor", 1.2, 0, 44100.0, 5.0, false},
    };
    // The AVX2 kernels where the processor has them, then the baseline ones.
    for (bool baseline : {false, true}) {
        dk::Compiler fresh, reused;
        reused.work.baseline = baseline;
        dk::Sys into;
        int32_t refreshes = 0;
        for (const Step& st : steps)
            for (int rep = 0; rep < (st.singular ? 1 : 9); ++rep) {  // nine: a periodic refresh falls in
                std::vector<double> rv = baseR();
                rv[0] = st.r0 + rep;
                dk::Net n = mixed(rv, st.k);
                for (int e = 0; e < st.extra; ++e) n.r("n5", "0", 47000.0);
                if (st.singular) {
                    n.r("q1", "q2", 1.0);  // two nodes hanging on each other alone
                    n.ports.push_back({n.n("q1"), n.n("q2")});
                }
                const std::string what =
                    std::string(st.what) + " #" + std::to_string(rep) + (baseline ? " (baseline)" : "");
                const dk::Sys ref = fresh.compile(n, st.fs);
                const bool ok = reused.compileInto(n, st.fs, into);
                EXPECT_EQ(ok, ref.ok) << what;
                EXPECT_EQ(reused.valid, fresh.valid) << what;
                EXPECT_EQ(reused.upd, fresh.upd) << what;
                if (ref.ok) expectSameBits(into, ref, what);
                refreshes += fresh.upd == 0 && rep > 0;
                if (HasFatalFailure()) return;
            }
        EXPECT_GT(refreshes, 0) << "a periodic full inversion happened in the chain";
    }
}

}  // namespace
