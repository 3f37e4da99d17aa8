// Netlist: node numbering, the resistor floor and copies.
#include "circuit/compiler.h"
#include "circuit/net.h"

#include <gtest/gtest.h>

namespace {

// Looks up ground twice so that a first lookup that wrongly stored the name would show in the
// count or the name table.
TEST(Net, GroundIsZeroAndNeverStored) {
    dk::Net n;
    EXPECT_EQ(n.n("0"), 0);
    EXPECT_EQ(n.n("0"), 0);
    EXPECT_EQ(n.nn, 0);
    EXPECT_TRUE(n.names.empty());
}

TEST(Net, NewNamesAreNumberedInOrderOfFirstMention) {
    dk::Net n;
    EXPECT_EQ(n.n("in"), 1);
    EXPECT_EQ(n.n("out"), 2);
    EXPECT_EQ(n.n("in"), 1);
    EXPECT_EQ(n.nn, 2);
    // Only the exact one-character "0" is ground; anything else is an ordinary name.
    EXPECT_EQ(n.n("00"), 3);
    EXPECT_EQ(n.n(""), 4);
    EXPECT_EQ(n.n("0 "), 5);
    EXPECT_EQ(n.nn, 5);
}

// C++ leaves the evaluation order of function arguments unspecified, so r() has to look up its
// first name before the second for a to get 1 reliably.
TEST(Net, ResistorNumbersItsFirstNodeFirst) {
    dk::Net n;
    n.r("a", "b", 100.0);
    ASSERT_EQ(n.res.size(), 1u);
    EXPECT_EQ(n.res[0].a, 1);
    EXPECT_EQ(n.res[0].b, 2);
    n.c("c", "0", 1e-9);
    ASSERT_EQ(n.caps.size(), 1u);
    EXPECT_EQ(n.caps[0].a, 3);
    EXPECT_EQ(n.caps[0].b, 0);
}

TEST(Net, ResistorFloorAndUnclampedCapacitors) {
    struct Case {
        double in, stored;
    };
    // The floor replaces zero, negative and too small values alike: 1e-4 becomes 0.001, while
    // 0.0015 is already above it and stays.
    const Case rs[] = {{0.0, 0.001}, {-5.0, 0.001}, {0.001, 0.001}, {1e-4, 0.001}, {0.0015, 0.0015}, {47e3, 47e3}};
    for (const Case& c : rs) {
        dk::Net n;
        n.r("a", "0", c.in);
        EXPECT_EQ(n.res[0].v, c.stored) << "ohms=" << c.in;
    }
    const double cs[] = {0.0, -1e-9, 1e-300, 22e-9};
    for (double v : cs) {
        dk::Net n;
        n.c("a", "0", v);
        EXPECT_EQ(n.caps[0].v, v) << "farads=" << v;
    }
}

// A resistor from a node to itself, or from ground to ground, stays listed but changes
// no matrix.
TEST(Net, DegenerateResistorsChangeNothing) {
    dk::Net base;
    base.r("a", "b", 1000.0);
    base.c("b", "0", 1e-6);
    base.src.push_back({base.n("a"), 50.0, 0});
    dk::Net extra = base;
    // Node b already exists in the copy, so the node count, and with it the matrix size, stays the
    // same.
    extra.r("b", "b", 10.0);
    extra.r("0", "0", 10.0);
    EXPECT_EQ(extra.res.size(), 3u);

    dk::Sys s0, s1;
    dk::PortList x0, x1;
    dk::Mat g0, g1;
    dk::compileHead(base, 48000.0, s0, x0, g0);
    dk::compileHead(extra, 48000.0, s1, x1, g1);
    // The comparison is exact, so even a rounding residue from adding and subtracting the 0.1 S of
    // the b-b resistor would fail.
    EXPECT_EQ(g0.data, g1.data);
}

TEST(Net, CopyIsDeepAndSameTopology) {
    dk::Net a;
    a.r("in", "x", 1000.0);
    a.c("x", "0", 1e-8);
    a.ports.push_back({a.n("x"), 0});
    a.outs.push_back({a.n("x"), a.n("in")});
    dk::Net::Lg g;
    // After in = 1 and x = 2, p becomes node 3, the count expected further down.
    g.ports = {{a.n("p"), 0}};
    g.lmat = dk::Mat(1, 1);
    g.lmat.data[0] = 0.1;
    a.inds.push_back(g);

    dk::Net b;
    b = a;
    EXPECT_TRUE(dk::Compiler::sameTopo(a, b));
    // Looking up a known name adds nothing, so these calls leave a.nn at 3.
    EXPECT_EQ(b.n("in"), a.n("in"));
    EXPECT_EQ(b.n("x"), a.n("x"));
    EXPECT_EQ(b.n("p"), a.n("p"));
    // growing the copy leaves the original alone
    b.r("x", "new", 10.0);
    EXPECT_EQ(a.nn, 3);
    EXPECT_EQ(a.res.size(), 1u);
    EXPECT_FALSE(dk::Compiler::sameTopo(a, b));

    // The reference gives a self-assignment without spelling a = a, which some compilers warn
    // about.
    dk::Net& self = a;
    a = self;
    EXPECT_EQ(a.nn, 3);
    EXPECT_EQ(a.res.size(), 1u);
    EXPECT_EQ(a.names.size(), 3u);
}

}  // namespace
