// Applying settings to a running core, and copying cores.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace korvane;

namespace {

// A core compiled at 48 kHz and run a while with a signal so that its states are busy.
Core running(const Setting& s) {
    Core c;
    c.apply(s);
    double y[3];
    for (int k = 0; k < 2000; ++k) {
        const double u = 0.3 * std::sin(k * 0.05);
        c.runner.step(&u, y);
    }
    return c;
}

}  // namespace

TEST(Core, ApplyingTheSameSettingTwiceChangesNothing) {
    Core c = running(Setting{});
    const std::vector<double> x = c.runner.x, vp = c.runner.vp;
    const double scale = c.capScale;
    c.apply(c.set);
    EXPECT_EQ(c.runner.x, x);
    EXPECT_EQ(c.runner.vp, vp);
    EXPECT_EQ(c.capScale, scale);
    EXPECT_TRUE(dk::Compiler::sameTopo(c.compiler.net, c.built.net));
    EXPECT_EQ(c.runner.stepLimit, 8.0);
}

TEST(Core, CapacitorScaleFollowsThePivot) {
    struct Case {
        double pivot, scale;
    } cases[] = {{0.0, 1.0}, {-5.0, 1.0}, {pivot0(), 1.0}, {2 * pivot0(), 0.5}, {pivot0() / 4, 4.0}};
    for (const Case& c : cases) {
        Core core;
        Setting s;
        s.pivot = c.pivot;
        core.apply(s);
        EXPECT_DOUBLE_EQ(core.capScale, c.scale) << "pivot " << c.pivot;
    }
}

TEST(Core, PivotChangeRescalesExactlyThePivotCapacitorStates) {
    Core c = running(Setting{});
    const std::vector<double> before = c.runner.x;
    Setting s = c.set;
    s.pivot = 2 * pivot0();  // halves ca1, ca2, cb1, cb2
    c.apply(s);
    ASSERT_EQ(c.runner.x.size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        const bool scaled = i >= 3 && i <= 6;  // the four pivot capacitors, in build order
        EXPECT_DOUBLE_EQ(c.runner.x[i], before[i] * (scaled ? 0.5 : 1.0)) << "state " << i;
    }
}

TEST(Core, CopyReadsItsOwnRailAndSurvivesTheOriginal) {
    Core a;
    {
        auto b = std::make_unique<Core>(running(Setting{}));
        a = *b;
        for (const dk::Dev& d : a.runner.devs) EXPECT_EQ(d.param, &a.built.rail);
        b->built.rail = 1.0;  // a clip level of 1 V in the original must not reach the copy
    }
    // Drive IC12 (gain about -1 at 1 kHz) far past the rail after the original is gone.
    double peak = 0.0, y[3];
    for (int k = 0; k < 4800; ++k) {
        const double u = 20.0 * std::sin(2 * M_PI * 1000.0 * k / 48000.0);
        a.runner.step(&u, y);
        ASSERT_TRUE(std::isfinite(y[OUT_AUDIO]));
        peak = std::fmax(peak, std::fabs(y[OUT_IC12]));
    }
    // Clipped at this core's 7.5 V rail; 20 V of drive pushes the clamp about 60 mV past it.
    EXPECT_GT(peak, 7.45);
    EXPECT_LT(peak, 7.6);
    Core c(a);  // copy construction too
    for (const dk::Dev& d : c.runner.devs) EXPECT_EQ(d.param, &c.built.rail);
}

TEST(Core, SelfAssignmentIsANoOp) {
    Core c = running(Setting{});
    const std::vector<double> x = c.runner.x;
    Core& same = c;
    c = same;
    EXPECT_EQ(c.runner.x, x);
    for (const dk::Dev& d : c.runner.devs) EXPECT_EQ(d.param, &c.built.rail);
}

TEST(Core, CopyKeepsItsOwnCompilerCache) {
    Core a = running(Setting{}), b;
    b.apply(Setting{});
    const int32_t upd = b.compiler.upd;
    b = a;
    EXPECT_EQ(b.compiler.upd, upd);
}

TEST(Core, FailedCompilationKeepsThePreviousCircuitRunning) {
    // With rgh and rload infinite, "H" and "OUT" hang together by rho alone: the nodal
    // matrix is singular and the compilation reports the system as unusable.
    Parts broken;
    broken.rgh = INFINITY;
    broken.rload = INFINITY;

    Core a = running(Setting{}), b = running(Setting{});
    a.parts = broken;
    Setting s = a.set;
    s.bass = 3;
    a.apply(s);
    EXPECT_FALSE(a.compiler.valid);
    double ya[3], yb[3];
    for (int k = 0; k < 500; ++k) {  // still the old circuit, exactly
        const double u = 0.2 * std::sin(k * 0.03);
        a.runner.step(&u, ya);
        b.runner.step(&u, yb);
        ASSERT_EQ(ya[OUT_AUDIO], yb[OUT_AUDIO]) << "sample " << k;
    }
    a.parts = PARTS0;  // the next good compilation is taken
    a.apply(s);
    EXPECT_TRUE(a.compiler.valid);
    EXPECT_EQ(a.runner.sys.nu, 1);

    Core never;  // a core that never compiled steps as silence
    never.parts = broken;
    never.apply(Setting{});
    double y[3] = {0.0, 0.0, 0.0};
    const double u = 1.0;
    never.runner.step(&u, y);
    EXPECT_EQ(y[OUT_AUDIO], 0.0);
}
