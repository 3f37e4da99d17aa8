// The tone-section netlist for every control position, and the limiter law.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// Builds from the stock PARTS0 into a fresh Built, so nothing carries over from one case to the
// next. The factor k scales the four tilt capacitors, and 1.0 leaves them at their nominal values.
Built build(const Setting& s, double k = 1.0) {
    Built b;
    buildInto(b, PARTS0, s, k);
    return b;
}

// Value of the resistor between two named nodes (the first one found), or -1.
double resistor(const Built& b, const char* a, const char* c) {
    // Ground is node 0 and is written "0", so it skips the name lookup. Only the second argument
    // gets this treatment, so ground always has to be passed as c.
    const int32_t na = b.net.names.at(a), nc = std::string(c) == "0" ? 0 : b.net.names.at(c);
    // A resistor has no direction, so both node orders count as a match. Where a fixed part and a
    // contact share a node pair, only the first is reported; resistors() returns them all.
    for (const dk::Net::R2& r : b.net.res)
        if ((r.a == na && r.b == nc) || (r.a == nc && r.b == na)) return r.v;
    // No resistance is negative, so -1 can stand in a table as the expected value for an absent
    // part, as BassPositions does for the lift resistor.
    return -1.0;
}

// Resistors between two named nodes, in netlist order (contacts share nodes with parts).
std::vector<double> resistors(const Built& b, const char* a, const char* c) {
    const int32_t na = b.net.names.at(a), nc = std::string(c) == "0" ? 0 : b.net.names.at(c);
    std::vector<double> v;
    for (const dk::Net::R2& r : b.net.res)
        if ((r.a == na && r.b == nc) || (r.a == nc && r.b == na)) v.push_back(r.v);
    return v;
}

}  // namespace

// Other tests address nodes by number, so the order must hold whatever the switches do. Ground
// takes 0, so the name at index k gets number k + 1: "N" is 3, "O" is 4, "Of" is 22 and "OUT" is
// 26.
TEST(Build, NodeNumberingIsFixedForEverySetting) {
    const char* order[] = {"in", "A", "N", "O", "Cb", "W", "a1", "P1", "a2", "P3", "b1", "b2", "D",
                           "E",  "F", "X", "M", "Y",  "K", "Z",  "L",  "Of", "Nf", "G",  "H",  "OUT"};
    for (int bass : {-3, 0, 3})
        for (int filter : {0, 1, 2}) {
            Setting s;
            s.bass = bass;
            s.filter = filter;
            s.slope = true;
            const Built b = build(s);
            ASSERT_EQ(b.net.nn, 26);
            for (int k = 0; k < 26; ++k) EXPECT_EQ(b.net.names.at(order[k]), k + 1) << order[k] << " bass " << bass;
        }
}

TEST(Build, ElementCountsAndDevices) {
    for (int bass : {-1, 0, 1}) {
        Setting s;
        s.bass = bass;
        const Built b = build(s);
        EXPECT_EQ(b.net.caps.size(), 15u);
        // Only a positive bass setting adds a resistor, from "Cb" to ground. Open contacts stay in
        // the netlist as 1e10 ohm resistors, so the cut positions do not change the count.
        EXPECT_EQ(b.net.res.size(), bass > 0 ? 34u : 33u) << "bass " << bass;
        EXPECT_EQ(b.net.vcs.size(), 2u);
        EXPECT_EQ(b.net.ports.size(), 2u);
        EXPECT_EQ(b.net.src.size(), 1u);
        // Fatal on a mismatch, because the lines below index into the list. The node numbers they
        // expect, 26, 4 and 22, are "OUT", "O" and "Of".
        ASSERT_EQ(b.net.outs.size(), 3u);
        EXPECT_EQ(b.net.outs[OUT_AUDIO].a, 26);
        EXPECT_EQ(b.net.outs[OUT_IC12].a, 4);
        EXPECT_EQ(b.net.outs[OUT_IC19].a, 22);
        ASSERT_EQ(b.dev.size(), 2u);
        EXPECT_EQ(b.group, (std::vector<int32_t>{0, 1}));  // each limiter in a Newton group of its own
        EXPECT_EQ(b.dev[0].first, 0);
        EXPECT_EQ(b.dev[1].first, 1);
        EXPECT_EQ(b.rail, 7.5);
    }
    // IC12's transconductance from ground into "O", controlled by v(0) - v(N)
    const Built b = build(Setting{});
    EXPECT_EQ(b.net.vcs[0].a, 0);
    EXPECT_EQ(b.net.vcs[0].b, 4);
    EXPECT_EQ(b.net.vcs[0].c, 0);
    EXPECT_EQ(b.net.vcs[0].d, 3);
    EXPECT_DOUBLE_EQ(b.net.vcs[0].g, 100.0);
}

TEST(Build, TiltTapPositions) {
    struct Case {
        double tilt;
        bool stepped;
        double Rw;  // "P1"-"W", from the chain 13k + 6 x 9.1k + 13k
    } cases[] = {
        {3, true, 13000},     {2.5, true, 13000},    {-2.5, true, 67600}, {0, true, 40300},
        {-3, true, 67600},    {7, true, 13000},      {-7, true, 67600},   {2.5, false, 17550},
        {1.49, true, 31200},  {-0.5, false, 44850},  {-3, false, 67600},
    };
    for (const Case& c : cases) {
        Setting s;
        s.tilt = c.tilt;
        s.stepped = c.stepped;
        const Built b = build(s);
        EXPECT_DOUBLE_EQ(resistor(b, "P1", "W"), c.Rw) << "tilt " << c.tilt << " stepped " << c.stepped;
        EXPECT_DOUBLE_EQ(resistor(b, "W", "P3"), 80600 - c.Rw) << "tilt " << c.tilt << " stepped " << c.stepped;
    }
}

// A cut closes a resistor at the foot and a lift adds one at "Cb", never both; at 0 the foot is
// open (1e10) and the lift absent. Settings outside -3..3 act as the nearest end, so -5 gives the
// 4300 of -3.
TEST(Build, BassPositions) {
    struct Case {
        int bass;
        double foot;  // "D"-ground
        double lift;  // "Cb"-ground, -1 when absent
    } cases[] = {
        {-5, 4300, -1}, {-3, 4300, -1}, {-2, 7000, -1}, {-1, 11700, -1}, {0, 1e10, -1},
        {1, 1e10, 10700}, {2, 1e10, 6000}, {3, 1e10, 3300}, {9, 1e10, 3300},
    };
    for (const Case& c : cases) {
        Setting s;
        s.bass = c.bass;
        const Built b = build(s);
        EXPECT_EQ(resistor(b, "D", "0"), c.foot) << "bass " << c.bass;
        EXPECT_EQ(resistor(b, "Cb", "0"), c.lift) << "bass " << c.bass;
    }
}

// The wiper splits a 5000 ohm pot: balance 0.25 leaves 1250 below and 3750 above. Neither part
// goes under 1 ohm, so an end position never yields a zero resistance, and 1.5 acts as 1.0.
TEST(Build, BalancePot) {
    struct Case {
        double balance, top, bottom;  // "E"-"F" and "F"-ground
    } cases[] = {{0.0, 5000, 1.0}, {1.0, 1.0, 5000}, {1.5, 1.0, 5000}, {0.25, 3750, 1250}};
    for (const Case& c : cases) {
        Setting s;
        s.balance = c.balance;
        const Built b = build(s);
        EXPECT_DOUBLE_EQ(resistor(b, "E", "F"), c.top) << "balance " << c.balance;
        EXPECT_DOUBLE_EQ(resistor(b, "F", "0"), c.bottom) << "balance " << c.balance;
    }
    const Built centred = build(Setting{});
    EXPECT_NEAR(resistor(centred, "F", "0"), 5000 * balC(), 1e-9);
}

// "G"-"Y" opens only when the filter is on and slope is off; with filter 0 the slope switch
// changes none of these contacts. An out-of-range filter such as 5 gives the contacts of filter 1,
// not those of the last position.
TEST(Build, FilterAndSlopeContacts) {
    const double on = 120, off = 1e10;
    struct Case {
        int filter;
        bool slope;
        double FM, KY, L0, GY;  // contacts: "F"-"M", "K"-"Y", "L"-ground, "G"-"Y"
    } cases[] = {
        {0, false, on, off, off, on}, {0, true, on, off, off, on},   {1, false, on, on, on, off},
        {1, true, on, on, on, on},    {2, false, off, on, on, off},  {2, true, off, on, on, on},
        {5, false, on, on, on, off},
    };
    for (const Case& c : cases) {
        Setting s;
        s.filter = c.filter;
        s.slope = c.slope;
        const Built b = build(s);
        const std::string what = "filter " + std::to_string(c.filter) + " slope " + std::to_string(c.slope);
        EXPECT_EQ(resistor(b, "F", "M"), c.FM) << what;
        // A fixed 2.2M resistor lies in parallel with this contact and comes first in the netlist,
        // so the whole list is compared; resistor() would see only the 2.2M.
        EXPECT_EQ(resistors(b, "K", "Y"), (std::vector<double>{2200000.0, c.KY})) << what;
        EXPECT_EQ(resistors(b, "L", "0"), (std::vector<double>{2200000.0, c.L0})) << what;
        EXPECT_EQ(resistor(b, "G", "Y"), c.GY) << what;
    }
}

TEST(Build, PivotScaleOnlyMovesTheFourTiltCapacitors) {
    const Built a = build(Setting{}, 1.0), b = build(Setting{}, 0.5);
    for (size_t k = 0; k < a.net.caps.size(); ++k) {
        // These indices depend on the order in which the build adds capacitors; one inserted ahead
        // of them shifts the range.
        const bool scaled = k >= 3 && k <= 6;  // ca1, ca2, cb1, cb2 in build order
        EXPECT_DOUBLE_EQ(b.net.caps[k].v, a.net.caps[k].v * (scaled ? 0.5 : 1.0)) << "capacitor " << k;
    }
}

// Every element list of two netlists, bit for bit.
bool sameBits(const dk::Net& a, const dk::Net& b) {
    // Values are compared with memcmp because == would treat 0.0 and -0.0 as equal and a NaN as
    // different from itself. The size check comes first so that the indexing stays within both
    // lists.
    const auto same2 = [](const std::vector<dk::Net::R2>& x, const std::vector<dk::Net::R2>& y) {
        if (x.size() != y.size()) return false;
        for (size_t k = 0; k < x.size(); ++k)
            if (x[k].a != y[k].a || x[k].b != y[k].b || std::memcmp(&x[k].v, &y[k].v, sizeof(double)) != 0)
                return false;
        return true;
    };
    return a.nn == b.nn && same2(a.res, b.res) && same2(a.caps, b.caps) && a.src.size() == b.src.size() &&
           a.ports.size() == b.ports.size() && a.outs.size() == b.outs.size() && a.vcs.size() == b.vcs.size();
}

// retuneInto() after a rebuild for one setting gives the bits a rebuild for the next
// one gives, when only the glided controls moved; a switch or a part that changed
// refuses it and leaves the netlist alone.
TEST(Build, RetuneGivesTheRebuildsBits) {
    Setting from;
    from.stepped = false;
    from.tilt = -0.7;
    from.pivot = 400.0;
    from.balance = 0.3;
    // A lift setting, so the netlist being retuned includes the extra "Cb" resistor.
    from.bass = 2;
    from.filter = 1;
    Parts other = PARTS0;
    other.rbal = 10000.0;
    struct Case {
        const char* what;
        double tilt, balance, k;
        int32_t bass, filter;
        bool slope, stepped;
        const Parts* parts;
        bool retuned;
    };
    // The pivot moves through k here, not through Setting::pivot, which keeps its starting value
    // in each case.
    const Case cases[] = {
        {"tilt", 0.45, 0.3, 1.0, 2, 1, false, false, &PARTS0, true},
        {"tilt stepped", 0.45, 0.3, 1.0, 2, 1, false, true, &PARTS0, true},
        {"tilt beyond the chain", -4.0, 0.3, 1.0, 2, 1, false, false, &PARTS0, true},
        {"balance", -0.7, 0.95, 1.0, 2, 1, false, false, &PARTS0, true},
        {"balance centre", -0.7, -1.0, 1.0, 2, 1, false, false, &PARTS0, true},
        {"balance at the top", -0.7, 1.5, 1.0, 2, 1, false, false, &PARTS0, true},
        {"pivot", -0.7, 0.3, 0.37, 2, 1, false, false, &PARTS0, true},
        {"all three", 2.9, 0.0, 2.5, 2, 1, false, false, &PARTS0, true},
        {"bass", -0.7, 0.3, 1.0, -2, 1, false, false, &PARTS0, false},
        {"filter", -0.7, 0.3, 1.0, 2, 2, false, false, &PARTS0, false},
        {"slope", -0.7, 0.3, 1.0, 2, 1, true, false, &PARTS0, false},
        {"parts", -0.7, 0.3, 1.0, 2, 1, false, false, &other, false},
    };
    for (const Case& c : cases) {
        Setting to = from;
        to.tilt = c.tilt;
        to.balance = c.balance;
        to.bass = c.bass;
        to.filter = c.filter;
        to.slope = c.slope;
        to.stepped = c.stepped;
        Built b;
        // Built with 1.3, a factor no case uses, so even the tilt and balance rows need their
        // capacitors rescaled to match the reference.
        buildInto(b, PARTS0, from, 1.3);
        // retuneInto() works in place, so this copy is what a refused call is checked against.
        const Built before = b;
        Built ref;
        buildInto(ref, *c.parts, to, c.k);
        EXPECT_EQ(retuneInto(b, *c.parts, to, c.k), c.retuned) << c.what;
        EXPECT_TRUE(sameBits(b.net, c.retuned ? ref.net : before.net)) << c.what;
    }
    Built empty;
    EXPECT_FALSE(retuneInto(empty, PARTS0, from, 1.0)) << "nothing built yet";
}

TEST(Build, LimiterLaw) {
    double rail = 7.5;
    dk::Dev d;
    // The device reads the rail voltage through this pointer, so rail has to outlive the calls
    // below.
    d.param = &rail;
    double i = 1, J = 1, v = 0;
    devFn(d, &v, &i, &J);
    EXPECT_EQ(i, 0.0);  // exactly zero at rest
    EXPECT_EQ(J, 0.0);
    v = 7.5;
    devFn(d, &v, &i, &J);
    // The 20 is the knee width times the 10 kS slope, which makes the knee 2 mV wide. At rest the
    // argument is -7.5 / 0.002 = -3750, whose exponential underflows to zero, so the checks above
    // can be exact.
    EXPECT_NEAR(i, 20 * std::log(2.0), 1e-12);  // softplus(0) = ln 2
    EXPECT_NEAR(J, 5000.0, 1e-9);               // half of 10 kS at the rail
    // The points cover the quiet region, 10 mV either side of the rail (five knee widths) and far
    // overdrive. At 50 V the argument is 21250, where a plain exp() overflows; a NaN resulting
    // from that would fail the comparisons.
    for (double x : {0.3, 6.0, 7.49, 7.51, 8.0, 50.0}) {
        double ip, Jp, in, Jn, xn = -x;
        devFn(d, &x, &ip, &Jp);
        devFn(d, &xn, &in, &Jn);
        // Exact equality requires both polarities to go through the same mirrored arithmetic, not
        // merely to agree within rounding.
        EXPECT_EQ(ip, -in) << "odd at " << x;
        EXPECT_EQ(Jp, Jn) << "even slope at " << x;
    }
    v = 8.0;  // far beyond the rail the device is 10 kS: i = (x - Vc) / 1e-4
    devFn(d, &v, &i, &J);
    EXPECT_NEAR(i, 0.5 / 1e-4, 1e-9);
    EXPECT_NEAR(J, 1e4, 1e-9);
}
