// Tests of the Newton group solver on hand-made systems of nonlinear ports only:
// early return, step limit, line search, singular and diverging steps, the vlin
// invariant, the Jacobian against finite differences, and solutions against bisection.
#include "circuit/runner.h"
#include "limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A system with np nonlinear ports and nothing else; Mpp row-major.
dk::Sys portsOnly(int32_t np, const std::vector<double>& mpp) {
    dk::Sys s;
    s.np = np;
    s.Mpx = dk::Mat(np, 0);
    s.Mpu = dk::Mat(np, 0);
    s.Mpp = dk::Mat(np, np);
    s.Mpp.data = mpp;
    s.Mxp = dk::Mat(0, np);
    s.Mop = dk::Mat(0, np);
    s.finish();
    s.ok = true;
    return s;
}

// Sets base, evaluates every device at vp and makes vlin = base + Mpp*ip, as a step does.
void prime(dk::Runner& r, const std::vector<double>& base, const std::vector<double>& vp) {
    r.base = base;
    r.vp = vp;
    for (int32_t d = 0; d < int32_t(r.devs.size()); ++d) r.evalDev(d);
    for (size_t k = 0; k < base.size(); ++k) {
        double v = base[k];
        for (size_t j = 0; j < base.size(); ++j) v += r.sys.Mpp.at(int32_t(k), int32_t(j)) * r.ip[j];
        r.vlin[k] = v;
    }
}

dk::Runner runner(const dk::Sys& s, std::vector<dk::Dev> devs, std::vector<int32_t> groups, dk::DevFn law) {
    dk::Runner r;
    r.devs = std::move(devs);
    r.devGroup = std::move(groups);
    r.devFn = law;
    EXPECT_TRUE(r.set(s));
    return r;
}

int calls = 0;             // device-law evaluations
std::vector<double> trial;  // voltages the law was evaluated at
double knee = 0.0;          // law parameter set by the test

// No current whatever the voltage: A = I, so the Newton step is exactly vlin - vp.
void noCurrent(const dk::Dev& d, const double* v, double* i, double* J) {
    ++calls;
    for (int32_t r = 0; r < d.count; ++r) {
        trial.push_back(v[r]);
        i[r] = 0.0;
        for (int32_t c = 0; c < d.count; ++c) J[r * d.count + c] = 0.0;
    }
}

// Same current whatever the voltage.
void fixedCurrent(const dk::Dev&, const double*, double* i, double* J) {
    ++calls;
    i[0] = 0.5;
    J[0] = 0.0;
}

// Claims a zero slope but conducts 10 S above the knee: with Mpp = [1] and base = 1
// the residual there is 1 + 9v, larger than at v = 0, so the line search halves.
void hiddenSlope(const dk::Dev&, const double* v, double* i, double* J) {
    ++calls;
    trial.push_back(v[0]);
    i[0] = v[0] > knee ? 10.0 * v[0] : 0.0;
    J[0] = 0.0;
}

// Above the knee: current 0.25 and slope 1, which with Mpp = [1] makes A = 1 - 1 = 0.
void turnsSingular(const dk::Dev&, const double* v, double* i, double* J) {
    ++calls;
    i[0] = v[0] > knee ? 0.25 : 0.0;
    J[0] = v[0] > knee ? 1.0 : 0.0;
}

// Above the knee the current becomes astronomically large.
void blowsUp(const dk::Dev&, const double* v, double* i, double* J) {
    ++calls;
    i[0] = v[0] > knee ? 1e40 : 0.0;
    J[0] = 0.0;
}

// Smooth coupled laws: a 2-port device and a 1-port device, with exact Jacobians.
void smooth(const dk::Dev& d, const double* v, double* i, double* J) {
    ++calls;
    if (d.count == 2) {
        const double t = std::tanh(v[0] - 0.3 * v[1]);
        i[0] = 0.02 * t + 0.001 * v[1] * v[1] * v[1];
        i[1] = -0.01 * t + 0.004 * v[1];
        const double dt = 1.0 - t * t;
        J[0] = 0.02 * dt;
        J[1] = -0.006 * dt + 0.003 * v[1] * v[1];
        J[2] = -0.01 * dt;
        J[3] = 0.003 * dt + 0.004;
    } else {
        i[0] = 0.01 * std::sinh(v[0]);
        J[0] = 0.01 * std::cosh(v[0]);
    }
}

// The op-amp limiter's clamp law, counting its calls.
void clamp(const dk::Dev& d, const double* v, double* i, double* J) {
    ++calls;
    limiter::clampLaw(d, v, i, J);
}

TEST(Solver, WithinToleranceReturnsWithoutEvaluating) {
    // Residual at entry e: returned as is when tol > e, otherwise Newton runs.
    struct Case {
        double e;
        bool evaluates;
    };
    const Case cases[] = {{0.0, false}, {0.5e-5, false}, {0.999e-5, false}, {1e-5, true}, {2e-5, true}};
    for (const Case& c : cases) {
        dk::Runner r = runner(portsOnly(1, {0.0}), {{0, 1, nullptr}}, {0}, noCurrent);
        prime(r, {c.e}, {0.0});  // res = vp - vlin = -e exactly
        calls = 0;
        EXPECT_EQ(r.solveGroup(0), c.e) << "e=" << c.e;
        EXPECT_EQ(calls > 0, c.evaluates) << "e=" << c.e;
    }
}

TEST(Solver, EmptyAndMissingGroupsReturnZero) {
    // Device groups 0 and 2: group 1 has no devices; group 3 is the joint group.
    dk::Runner r = runner(portsOnly(2, {0, 0, 0, 0}), {{0, 1, nullptr}, {1, 1, nullptr}}, {0, 2}, noCurrent);
    ASSERT_EQ(r.grpPorts.size(), 4u);
    prime(r, {3.0, -2.0}, {0.0, 0.0});
    calls = 0;
    EXPECT_EQ(r.solveGroup(1), 0.0);
    EXPECT_EQ(r.solveGroup(4), 0.0);
    EXPECT_EQ(r.solveGroup(-1), 0.0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.vp[0], 0.0);
    EXPECT_EQ(r.vp[1], 0.0);
}

TEST(Solver, LongStepsAreScaledAsAWhole) {
    // One iteration on a two-port group whose Newton step is vlin - vp exactly.
    struct Case {
        double d0, d1, limit, s;  // step, limit, expected scale
    };
    const Case cases[] = {
        {80.0, 40.0, 8.0, 0.1},      // largest entry 80 V: applied at one tenth
        {-80.0, 8.0, 8.0, 0.1},      // the sign does not matter
        {8.0, -3.0, 8.0, 1.0},       // exactly at the limit: applied in full
        {7.5, 7.9, 8.0, 1.0},
        {45.0, -60.0, 30.0, 0.5},    // the runner's default limit
    };
    for (const Case& c : cases) {
        dk::Runner r = runner(portsOnly(2, {0.3, 0.1, 0.2, 0.4}), {{0, 2, nullptr}}, {0}, noCurrent);
        r.maxIter = 1;
        r.stepLimit = c.limit;
        prime(r, {c.d0, c.d1}, {0.0, 0.0});
        EXPECT_EQ(r.solveGroup(0), std::fmax(std::fabs(c.d0), std::fabs(c.d1)));
        const double tolRel = 1e-15;
        EXPECT_NEAR(r.vp[0], c.d0 * c.s, tolRel * std::fabs(c.d0)) << "step " << c.d0 << ", " << c.d1 << " limit " << c.limit;
        EXPECT_NEAR(r.vp[1], c.d1 * c.s, tolRel * std::fabs(c.d1)) << "step " << c.d0 << ", " << c.d1 << " limit " << c.limit;
        if (c.s == 1.0) {
            EXPECT_EQ(r.vp[0], c.d0);
            EXPECT_EQ(r.vp[1], c.d1);
        }
    }
}

TEST(Solver, LineSearchHalvesUpToFiveTimes) {
    // Mpp = [1], base = 1, start at v = 0 (residual 1); the law conducts only above the
    // knee, where the residual grows. Trials at 1, 1/2, ... until one lies below the knee;
    // the sixth (1/32) is kept whatever its residual.
    struct Case {
        double knee;
        std::vector<double> trials;
    };
    const Case cases[] = {
        {2.0, {1.0}},
        {0.6, {1.0, 0.5}},
        {0.2, {1.0, 0.5, 0.25, 0.125}},
        {0.04, {1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125}},
        {0.0, {1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125}},
    };
    for (const Case& c : cases) {
        knee = c.knee;
        dk::Runner r = runner(portsOnly(1, {1.0}), {{0, 1, nullptr}}, {0}, hiddenSlope);
        r.damp = true;
        r.maxIter = 1;
        prime(r, {1.0}, {0.0});
        trial.clear();
        EXPECT_EQ(r.solveGroup(0), 1.0) << "knee " << c.knee;
        EXPECT_EQ(trial, c.trials) << "knee " << c.knee;
        EXPECT_EQ(r.vp[0], c.trials.back()) << "knee " << c.knee;
        // vlin followed the kept trial's current: 1 + i(v)
        EXPECT_EQ(r.vlin[0], 1.0 + r.ip[0]) << "knee " << c.knee;
    }
}

TEST(Solver, SingularJacobianReturnsTheEntryResidual) {
    // Singular from the start: no update at all, no evaluation.
    {
        knee = -1.0;
        dk::Runner r = runner(portsOnly(1, {1.0}), {{0, 1, nullptr}}, {0}, turnsSingular);
        prime(r, {1.0}, {0.0});  // i = 0.25, vlin = 1.25, res = -1.25
        calls = 0;
        EXPECT_EQ(r.solveGroup(0), 1.25);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(r.vp[0], 0.0);
    }
    // Singular in the second iteration: the first update stays applied.
    {
        knee = 0.5;
        dk::Runner r = runner(portsOnly(1, {1.0}), {{0, 1, nullptr}}, {0}, turnsSingular);
        prime(r, {1.0}, {0.0});  // residual 1, A = 1: step to 1, where A = 0
        calls = 0;
        EXPECT_EQ(r.solveGroup(0), 1.0);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(r.vp[0], 1.0);
        EXPECT_EQ(r.vlin[0], 1.25);
    }
}

TEST(Solver, DivergenceReturnsTheDivergingResidual) {
    knee = 0.5;
    dk::Runner r = runner(portsOnly(1, {1.0}), {{0, 1, nullptr}}, {0}, blowsUp);
    prime(r, {1.0}, {0.0});
    calls = 0;
    const double e = r.solveGroup(0);
    EXPECT_EQ(calls, 1);  // one update, then the residual is 1e40 and the call ends
    EXPECT_EQ(e, std::fabs(r.vp[0] - r.vlin[0]));
    EXPECT_GE(e, 1e30);

    // Already diverged at entry (an infinite residual included).
    for (double big : {1e30, 5e31, HUGE_VAL}) {
        prime(r, {big}, {0.0});
        calls = 0;
        EXPECT_EQ(r.solveGroup(0), big) << big;
        EXPECT_EQ(calls, 0) << big;
    }
}

// A three-port system: a 2-port device on ports 0-1 and a 1-port device on port 2,
// with a dense non-symmetric Mpp.
const std::vector<double> MPP3 = {-2.0, 0.5, 0.3, 0.4, -3.0, 0.2, 0.6, -0.1, -1.5};

TEST(Solver, JacobianMatchesFiniteDifferences) {
    // Group order: the 1-port device first, so the rows follow ports 2, 0, 1.
    dk::Runner r = runner(portsOnly(3, MPP3), {{2, 1, nullptr}, {0, 2, nullptr}}, {0, 0}, smooth);
    ASSERT_EQ(r.grpPorts[0], (std::vector<int32_t>{2, 0, 1}));
    const std::vector<double> v0 = {0.7, -1.1, 0.4};
    prime(r, {0.0, 0.0, 0.0}, v0);
    double A[9];
    r.buildA(0, A);

    // F(v) = v - Mpp*ip(v) over the group's ports (base does not depend on v).
    auto F = [&](const std::vector<double>& v) {
        dk::Runner t = r;
        prime(t, {0.0, 0.0, 0.0}, v);
        std::vector<double> f(3);
        const int32_t order[3] = {2, 0, 1};
        for (int k = 0; k < 3; ++k) f[size_t(k)] = t.vp[size_t(order[k])] - t.vlin[size_t(order[k])];
        return f;
    };
    const int32_t order[3] = {2, 0, 1};
    const double h = 1e-6;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> up = v0, dn = v0;
        up[size_t(order[c])] += h;
        dn[size_t(order[c])] -= h;
        const std::vector<double> fu = F(up), fd = F(dn);
        for (int rr = 0; rr < 3; ++rr) {
            const double fdA = (fu[size_t(rr)] - fd[size_t(rr)]) / (2 * h);
            EXPECT_NEAR(A[rr * 3 + c], fdA, 1e-8 * (1.0 + std::fabs(fdA))) << "row " << rr << " col " << c;
        }
    }
}

TEST(Solver, VlinStaysBasePlusMppIpOnEveryPort) {
    // Groups: the 2-port device (ports 0, 1) alone, the 1-port device (port 2) alone.
    dk::Runner r = runner(portsOnly(3, MPP3), {{0, 2, nullptr}, {2, 1, nullptr}}, {0, 1}, smooth);
    const std::vector<double> base = {1.5, -2.0, 0.8};
    prime(r, base, {0.0, 0.0, 0.0});
    for (int g : {0, 1, 2}) {
        const double v2 = r.vp[2];
        r.solveGroup(g);
        for (size_t k = 0; k < 3; ++k) {
            double want = base[k];
            for (size_t j = 0; j < 3; ++j) want += MPP3[k * 3 + j] * r.ip[j];
            EXPECT_NEAR(r.vlin[k], want, 1e-12) << "after group " << g << ", port " << k;
        }
        if (g == 0) {
            EXPECT_EQ(r.vp[2], v2) << "a port outside the group keeps its voltage";
        }
    }
    // After the joint group the whole system is solved.
    for (size_t k = 0; k < 3; ++k) EXPECT_LT(std::fabs(r.vp[k] - r.vlin[k]), r.tol) << "port " << k;
}

TEST(Solver, UnchangedCurrentsLeaveVlinUntouched) {
    dk::Runner r = runner(portsOnly(2, {0.5, 0.25, 0.125, 2.0}), {{0, 1, nullptr}, {1, 1, nullptr}}, {0, 1}, fixedCurrent);
    prime(r, {3.0, 4.0}, {0.0, 0.0});
    r.vlin[1] += 1e-9;  // not what base + Mpp*ip gives: a recomputation would show
    const std::vector<double> before = r.vlin;
    calls = 0;
    r.solveGroup(0);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(std::memcmp(before.data(), r.vlin.data(), 2 * sizeof(double)), 0);
    EXPECT_EQ(r.vp[0], r.vlin[0]);  // with A = I one step lands on vlin
}

// Largest |v - base - Mpp*i(v)| root by bisection, for one port: f is increasing in v
// when Mpp <= 0 and the law's slope is >= 0.
double bisect(double base, double mpp, double rail) {
    dk::Dev d{0, 1, &rail};
    auto f = [&](double v) {
        double i, J[16];
        clamp(d, &v, &i, J);
        return v - base - mpp * i;
    };
    double lo = -1e3, hi = 1e3;
    for (int k = 0; k < 200; ++k) {
        const double m = 0.5 * (lo + hi);
        (f(m) > 0 ? hi : lo) = m;
    }
    return 0.5 * (lo + hi);
}

TEST(Solver, LimiterPortReachesTheBisectionRoot) {
    // A port behind 100 ohm (Mpp = -100: the limiter's current lowers its own voltage)
    // driven by base volts; the root lies at the rail plus base/1e6 or so beyond it.
    struct Case {
        double base, stepLimit;
        bool damp;
    };
    const Case cases[] = {{0.0, 30.0, false}, {5.0, 30.0, false}, {-5.0, 8.0, false},
                          {20.0, 8.0, false}, {-20.0, 30.0, false}, {200.0, 8.0, false},
                          {200.0, 10.0, true}, {-1000.0, 10.0, true}};
    for (const Case& c : cases) {
        double rail = 7.5;
        dk::Runner r = runner(portsOnly(1, {-100.0}), {{0, 1, &rail}}, {0}, clamp);
        r.stepLimit = c.stepLimit;
        r.damp = c.damp;
        r.maxIter = 60;
        prime(r, {c.base}, {0.0});
        r.solveGroup(0);
        const double root = bisect(c.base, -100.0, rail);
        // Converged: the residual is within tol, so v is within tol of the root (f' >= 1).
        EXPECT_LT(std::fabs(r.vp[0] - r.vlin[0]), r.tol) << "base " << c.base << " limit " << c.stepLimit;
        EXPECT_NEAR(r.vp[0], root, r.tol) << "base " << c.base << " limit " << c.stepLimit << " damp " << c.damp;
    }
}

TEST(Solver, SinglePortShortcutMatchesTheGeneralSolve) {
    // A group of one single-port device takes a shortcut; the same port solved in a
    // group with an idle second port (no current, no coupling) goes the general way
    // through the LU kernels. Both must give the same bits.
    struct Case {
        double base, stepLimit;
        int32_t maxIter;
    };
    const Case cases[] = {{0.0, 30.0, 12}, {5.0, 30.0, 12}, {-5.0, 8.0, 12}, {20.0, 8.0, 12},
                          {200.0, 8.0, 12}, {200.0, 8.0, 2}, {-1000.0, 10.0, 60}, {7.5001, 8.0, 1},
                          {300.0, 30.0, 12}, {-77.7, 10.0, 12}, {1234.5, 30.0, 3}, {-33.3, 7.0, 12}};
    for (const Case& c : cases) {
        double rail = 7.5;
        dk::Runner one = runner(portsOnly(1, {-100.0}), {{0, 1, &rail}}, {0}, clamp);
        dk::Runner two = runner(portsOnly(2, {-100.0, 0.0, 0.0, 0.0}), {{0, 1, &rail}, {1, 1, nullptr}}, {0, 0},
                                [](const dk::Dev& d, const double* v, double* i, double* J) {
                                    if (d.param) {
                                        clamp(d, v, i, J);
                                    } else {
                                        i[0] = 0.0;
                                        J[0] = 0.0;
                                    }
                                });
        ASSERT_EQ(two.grpPorts[0].size(), 2u);
        for (dk::Runner* r : {&one, &two}) {
            r->stepLimit = c.stepLimit;
            r->maxIter = c.maxIter;
        }
        prime(one, {c.base}, {0.0});
        prime(two, {c.base, 0.0}, {0.0, 0.0});
        const double e1 = one.solveGroup(0), e2 = two.solveGroup(0);
        const std::string what = "base " + std::to_string(c.base) + " limit " + std::to_string(c.stepLimit) +
                                 " maxIter " + std::to_string(c.maxIter);
        EXPECT_EQ(e1, e2) << what;
        EXPECT_EQ(one.vp[0], two.vp[0]) << what;
        EXPECT_EQ(one.ip[0], two.ip[0]) << what;
        EXPECT_EQ(one.vlin[0], two.vlin[0]) << what;
        EXPECT_EQ(one.jrow[0], two.jrow[0]) << what;
    }
}

}  // namespace
