// Tests of the runner: linear circuits against their bilinear-transformed transfer
// functions (the trapezoidal rule is the bilinear transform), dense against sparse
// products, state handling across set(), group bookkeeping, refusals, and the
// limiter circuit with its fallbacks.

// Some sums below are compared bit for bit with the runner's: keep them uncontracted.
#pragma GCC optimize("fp-contract=off")
#include "circuit/compiler.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- references

// Polynomial product, coefficients in ascending powers.
std::vector<double> polyMul(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
    return r;
}

// Digital filter from the bilinear transform s = c*(1 - q)/(1 + q), q = z^-1, c = 2*fs:
// each s^k of an order-m rational function becomes c^k (1 - q)^k (1 + q)^(m - k).
struct Iir {
    std::vector<double> b, a;  // a[0] == 1
    std::vector<double> u, y;  // past inputs and outputs, newest first

    Iir(const std::vector<double>& num, const std::vector<double>& den, double fs) {
        const size_t m = std::max(num.size(), den.size()) - 1;
        const double c = 2.0 * fs;
        auto map = [&](const std::vector<double>& p) {
            std::vector<double> out(m + 1, 0.0);
            for (size_t k = 0; k < p.size(); ++k) {
                std::vector<double> t{std::pow(c, double(k)) * p[k]};
                for (size_t i = 0; i < k; ++i) t = polyMul(t, {1.0, -1.0});
                for (size_t i = k; i < m; ++i) t = polyMul(t, {1.0, 1.0});
                for (size_t i = 0; i <= m; ++i) out[i] += t[i];
            }
            return out;
        };
        b = map(num);
        a = map(den);
        const double a0 = a[0];
        for (double& v : b) v /= a0;
        for (double& v : a) v /= a0;
        u.assign(m + 1, 0.0);
        y.assign(m + 1, 0.0);
    }
    // y[n] = sum b_k u[n-k] - sum_{k>=1} a_k y[n-k]
    double step(double in) {
        for (size_t k = u.size() - 1; k > 0; --k) {
            u[k] = u[k - 1];
            y[k] = y[k - 1];
        }
        u[0] = in;
        double s = 0.0;
        for (size_t k = 0; k < b.size(); ++k) s += b[k] * u[k];
        for (size_t k = 1; k < a.size(); ++k) s -= a[k] * y[k];
        y[0] = s;
        return s;
    }
};

// ---------------------------------------------------------------- circuits

struct Linear {
    std::string name;
    dk::Net net;
    std::vector<double> num, den;  // H(s) from input 0 to output 0, ascending powers of s
};

dk::Net::Lg windings(std::vector<std::pair<int32_t, int32_t>> ports, std::vector<double> l) {
    dk::Net::Lg g;
    const int32_t n = int32_t(ports.size());
    g.ports = std::move(ports);
    g.lmat = dk::Mat(n, n);
    g.lmat.data = std::move(l);
    return g;
}

std::vector<Linear> linearCircuits() {
    std::vector<Linear> v;
    {
        // Source with series R into a node, C to ground: H = 1 / (1 + sRC), fc = 1.59 kHz.
        const double R = 1000.0, C = 1e-7;
        Linear c{"RC low-pass", {}, {1.0}, {1.0, R * C}};
        c.net.src.push_back({c.net.n("n"), R, 0});
        c.net.c("n", "0", C);
        c.net.outs.push_back({c.net.n("n"), 0});
        v.push_back(std::move(c));
    }
    {
        // Source with series R into a node, L to ground: H = sL / (R + sL), fc = 1.59 kHz.
        const double R = 1000.0, L = 0.1;
        Linear c{"RL high-pass", {}, {0.0, L}, {R, L}};
        const int32_t n = c.net.n("n");
        c.net.src.push_back({n, R, 0});
        c.net.inds.push_back(windings({{n, 0}}, {L}));
        c.net.outs.push_back({n, 0});
        v.push_back(std::move(c));
    }
    {
        // Coupled pair: source R1 into winding 1, winding 2 loaded by Rl. With
        // V1 = sL1 I1 + sM I2, V2 = sM I1 + sL2 I2, I2 = -V2/Rl, U = V1 + R1 I1:
        // H = V2/U = sM Rl / (R1 Rl + s(L1 Rl + R1 L2) + s^2 (L1 L2 - M^2)).
        const double R1 = 500.0, Rl = 2000.0, L1 = 0.1, L2 = 0.4, M = 0.9 * std::sqrt(L1 * L2);
        Linear c{"coupled pair", {}, {0.0, M * Rl}, {R1 * Rl, L1 * Rl + R1 * L2, L1 * L2 - M * M}};
        const int32_t p = c.net.n("p"), s = c.net.n("s");
        c.net.src.push_back({p, R1, 0});
        c.net.inds.push_back(windings({{p, 0}, {s, 0}}, {L1, M, M, L2}));
        c.net.r("s", "0", Rl);
        c.net.outs.push_back({s, 0});
        v.push_back(std::move(c));
    }
    {
        // RC ladder of two sections (R1, C1, R2, C2): H = 1 / (1 + s(R1C1 + R1C2 + R2C2) + s^2 R1C1R2C2).
        const double R1 = 1000.0, C1 = 1e-7, R2 = 4700.0, C2 = 2.2e-8;
        Linear c{"RC ladder", {}, {1.0}, {1.0, R1 * C1 + R1 * C2 + R2 * C2, R1 * C1 * R2 * C2}};
        c.net.src.push_back({c.net.n("a"), R1, 0});
        c.net.c("a", "0", C1);
        c.net.r("a", "b", R2);
        c.net.c("b", "0", C2);
        c.net.outs.push_back({c.net.n("b"), 0});
        v.push_back(std::move(c));
    }
    return v;
}

std::vector<double> testSignal(bool noise, int n) {
    std::vector<double> u(size_t(n), 1.0);  // unit step from sample 0
    if (noise) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        for (double& v : u) v = d(rng);
    }
    return u;
}

TEST(Runner, LinearCircuitsMatchTheirBilinearTransform) {
    const int N = 4800;
    for (const Linear& c : linearCircuits()) {
        for (double fs : {44100.0, 48000.0}) {
            for (bool noise : {false, true}) {
                dk::Compiler comp;
                const dk::Sys sys = comp.compile(c.net, fs);
                ASSERT_TRUE(sys.ok) << c.name;
                dk::Runner run;
                ASSERT_TRUE(run.set(sys)) << c.name;
                Iir ref(c.num, c.den, fs);
                const std::vector<double> u = testSignal(noise, N);
                double worst = 0.0, peak = 0.0;
                for (int k = 0; k < N; ++k) {
                    double y = 0.0;
                    run.step(&u[size_t(k)], &y);
                    const double r = ref.step(u[size_t(k)]);
                    worst = std::fmax(worst, std::fabs(y - r));
                    peak = std::fmax(peak, std::fabs(r));
                }
                // Both sides are exact discretisations of the same H(s); only rounding separates them.
                EXPECT_LT(worst, 1e-12 * peak) << c.name << " fs=" << fs << (noise ? " noise" : " step")
                                               << " worst=" << worst << " peak=" << peak;
            }
        }
    }
}

TEST(Runner, InductorGroupWithManyWindings) {
    // Twenty uncoupled windings in one group, each driven by its own input through its
    // own R: every output is the RL high-pass sL/(R + sL) of its winding. Larger than
    // any fixed per-group buffer could hold.
    const int W = 20;
    const double fs = 48000.0, R = 1000.0;
    dk::Net net;
    std::vector<std::pair<int32_t, int32_t>> ports;
    std::vector<double> L(size_t(W * W), 0.0);
    for (int w = 0; w < W; ++w) {
        const int32_t n = net.n("n" + std::to_string(w));
        net.src.push_back({n, R, w});
        ports.push_back({n, 0});
        L[size_t(w * W + w)] = 0.01 * (w + 1);
        net.outs.push_back({n, 0});
    }
    net.inds.push_back(windings(ports, L));
    dk::Compiler comp;
    const dk::Sys sys = comp.compile(net, fs);
    ASSERT_TRUE(sys.ok);
    ASSERT_EQ(sys.nx, W);
    dk::Runner run;
    ASSERT_TRUE(run.set(sys));
    std::vector<Iir> ref;
    for (int w = 0; w < W; ++w) ref.emplace_back(std::vector<double>{0.0, 0.01 * (w + 1)}, std::vector<double>{R, 0.01 * (w + 1)}, fs);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> u(W), y(W);
    std::vector<double> worst(W, 0.0), peak(W, 0.0);
    for (int k = 0; k < 2000; ++k) {
        for (double& v : u) v = d(rng);
        run.step(u.data(), y.data());
        for (int w = 0; w < W; ++w) {
            const double r = ref[size_t(w)].step(u[size_t(w)]);
            worst[size_t(w)] = std::fmax(worst[size_t(w)], std::fabs(y[size_t(w)] - r));
            peak[size_t(w)] = std::fmax(peak[size_t(w)], std::fabs(r));
        }
    }
    for (int w = 0; w < W; ++w)
        EXPECT_LT(worst[size_t(w)], 1e-12 * peak[size_t(w)]) << "winding " << w << " worst=" << worst[size_t(w)];
}

TEST(Runner, OutputsUseTheStateAtTheStartOfTheSample) {
    const Linear c = linearCircuits()[3];  // RC ladder: two states
    dk::Compiler comp;
    const dk::Sys sys = comp.compile(c.net, 48000.0);
    dk::Runner run;
    ASSERT_TRUE(run.set(sys));
    for (int k = 0; k < 10; ++k) {
        const double u = 0.3 * k, before[2] = {run.x[0], run.x[1]};
        double y = 0.0;
        run.step(&u, &y);
        // y = Mox*x + Mou*u with the x of before the call; then x <- -(2 gc vx + x)
        const double want = sys.Mox.at(0, 0) * before[0] + sys.Mox.at(0, 1) * before[1] + sys.Mou.at(0, 0) * u;
        EXPECT_NEAR(y, want, 1e-14 * (1.0 + std::fabs(want))) << "sample " << k;
        for (int s = 0; s < 2; ++s) {
            const double vx = sys.Mxx.at(s, 0) * before[0] + sys.Mxx.at(s, 1) * before[1] + sys.Mxu.at(s, 0) * u;
            const double xn = -(2.0 * sys.gc[size_t(s)] * vx + before[s]);
            EXPECT_NEAR(run.x[size_t(s)], xn, 1e-13 * (1.0 + std::fabs(xn))) << "sample " << k << " state " << s;
        }
    }
}

// A conductance of 1 mS as a device law: linear, so Newton lands in one step.
void conductance(const dk::Dev& d, const double* v, double* i, double* J) {
    for (int32_t r = 0; r < d.count; ++r) {
        i[r] = 1e-3 * v[r];
        J[r * d.count + r] = 1e-3;
    }
}

// An RC ladder of n sections (1 kohm, 10..n*10 nF) with two conducting ports and k
// output probes: full projections, so set() stores them densely when allowed.
dk::Sys ladder(int n, int k) {
    dk::Net net;
    net.src.push_back({net.n("a0"), 1000.0, 0});
    for (int s = 0; s < n; ++s) {
        const std::string a = "a" + std::to_string(s), b = "a" + std::to_string(s + 1);
        net.c(a, "0", 1e-8 * (s + 1));
        if (s + 1 < n) net.r(a, b, 1000.0);
    }
    net.ports.push_back({net.n("a1"), 0});
    net.ports.push_back({net.n("a4"), 0});
    for (int o = 0; o < k; ++o) net.outs.push_back({net.n("a" + std::to_string(o)), 0});
    dk::Compiler comp;
    return comp.compile(net, 48000.0);
}

// The ladder's two ports as conducting devices, each in a group of its own.
void conducting(dk::Runner& r) {
    r.devs = {{0, 1, nullptr}, {1, 1, nullptr}};
    r.devGroup = {0, 1};
    r.devFn = conductance;
}

TEST(Runner, DenseAndSparseProductsAgree) {
    struct Case {
        int n, k;
    };
    const Case cases[] = {{8, 1}, {8, 3}, {12, 6}, {17, 2}, {17, 9}};
    for (const Case& c : cases) {
        const dk::Sys sys = ladder(c.n, c.k);
        ASSERT_TRUE(sys.ok);

        dk::Runner run[2];  // [0] dense where allowed, [1] sparse throughout
        for (int m = 0; m < 2; ++m) {
            run[m].densify = m == 0;
            run[m].plain = true;  // each product on its own: the kernels this compares
            conducting(run[m]);
            ASSERT_TRUE(run[m].set(sys));
        }
        ASSERT_TRUE(run[0].sys.X.dense && run[0].sys.O.dense && run[0].sys.P.dense) << "n=" << c.n << " k=" << c.k;
        ASSERT_FALSE(run[1].sys.X.dense || run[1].sys.O.dense || run[1].sys.P.dense) << "n=" << c.n << " k=" << c.k;

        std::mt19937 rng(3);
        std::uniform_real_distribution<double> d(-1.0, 1.0);
        std::vector<double> y0(size_t(c.k)), y1(size_t(c.k));
        double worst = 0.0, peak = 0.0;
        bool columnOrder = true;
        for (int t = 0; t < 1000; ++t) {
            const double u = d(rng);
            run[0].step(&u, y0.data());
            run[1].step(&u, y1.data());
            for (int o = 0; o < c.k; ++o) {
                worst = std::fmax(worst, std::fabs(y0[size_t(o)] - y1[size_t(o)]));
                peak = std::fmax(peak, std::fabs(y1[size_t(o)]));
                // The dense outputs are the left-to-right sums over the columns of
                // [x; u; ip], whichever vector width the processor gave the kernel.
                const dk::Sys::Csr& O = run[0].sys.O;
                double s = 0.0;
                for (int32_t j = 0; j < O.ncol; ++j) s += O.full[size_t(o) * size_t(O.ncol) + size_t(j)] * run[0].z[size_t(j)];
                columnOrder = columnOrder && s == y0[size_t(o)];
            }
        }
        EXPECT_LT(worst, 1e-12 * peak) << "n=" << c.n << " k=" << c.k << " worst=" << worst;
        EXPECT_TRUE(columnOrder) << "n=" << c.n << " k=" << c.k;
    }
}

// The fused step packs its products from the system's matrices: a system whose
// matrices do not have its shape (hand-made, or damaged) runs on the compressed
// products instead, with the same bits, and nothing is read out of bounds.
TEST(Runner, FusedOnlyWhereTheMatricesFitTheSystem) {
    const dk::Sys sys = ladder(12, 3);
    ASSERT_TRUE(sys.ok);
    dk::Sys damaged[3] = {sys, sys, sys};
    damaged[0].Mox = dk::Mat();
    damaged[1].Mxu = dk::Mat(sys.nx, sys.nu + 1);
    damaged[2].Mxp.data.pop_back();
    dk::Runner whole;
    conducting(whole);
    ASSERT_TRUE(whole.set(sys));
    ASSERT_TRUE(whole.fused);
    for (int m = 0; m < 3; ++m) {
        dk::Runner r;
        conducting(r);
        ASSERT_TRUE(r.set(damaged[m])) << "case " << m;
        EXPECT_FALSE(r.fused) << "case " << m;
        dk::Runner ref = whole;
        std::vector<double> y0(3), y1(3);
        bool same = true;
        for (int t = 0; t < 500; ++t) {
            const double u = std::sin(0.05 * t);
            ref.step(&u, y0.data());
            r.step(&u, y1.data());
            same = same && std::memcmp(y0.data(), y1.data(), 3 * sizeof(double)) == 0;
        }
        EXPECT_TRUE(same) << "case " << m;
    }
}

// ---------------------------------------------------------------- limiter circuit

using limiter::clampLaw;
using limiter::twoStages;

// A law whose current explodes as soon as the port leaves zero: no solve can settle it.
void explodingLaw(const dk::Dev&, const double* v, double* i, double* J) {
    i[0] = v[0] == 0.0 ? 0.0 : 1e40 * v[0];
    J[0] = 0.0;
}


struct Limited {
    double rail = 7.5;
    dk::Runner run;
    dk::Sys sys;

    explicit Limited(double fs, dk::DevFn law = clampLaw) {
        dk::Compiler comp;
        sys = comp.compile(twoStages(), fs);
        run.devs = {{0, 1, &rail}, {1, 1, &rail}};
        run.devGroup = {0, 1};
        run.devFn = law;
        ok = run.set(sys);
        run.stepLimit = 8.0;
    }
    bool ok = false;
};

// |vp - (base + Mpp*ip)| over all ports, and whether ip is the law's current at vp.
double portResidual(const dk::Runner& r, bool& lawHolds) {
    double worst = 0.0;
    lawHolds = true;
    for (size_t k = 0; k < r.vp.size(); ++k) {
        double v = r.base[k];
        for (size_t j = 0; j < r.ip.size(); ++j) v += r.sys.Mpp.at(int32_t(k), int32_t(j)) * r.ip[j];
        worst = std::fmax(worst, std::fabs(r.vp[k] - v));
    }
    for (const dk::Dev& d : r.devs) {
        double i[4], J[16];
        r.devFn(d, &r.vp[size_t(d.first)], i, J);
        for (int32_t c = 0; c < d.count; ++c) lawHolds = lawHolds && i[c] == r.ip[size_t(d.first + c)];
    }
    return worst;
}

TEST(Runner, LimiterPortsSatisfyTheCircuitAfterEveryStep) {
    // Expected peaks. Linear: 0.05 V * 8 * 3 = 1.2 V at the second output (gains of the
    // two inverting stages). Clipped: the rail plus the overshoot with which the stage's
    // controlled source (aol/rout = 100 S times its input difference) pushes into the
    // limiter's 10 kS: at 3 V in, v(N1) = (3*80k - 7.5*10k)/90k = 1.83 V -> 18 mV over,
    // then v(N2) = (7.52*30k - 7.5*10k)/40k = 3.77 V -> 38 mV over at the second stage;
    // at 20 V in, v(N1) = 16.9 V -> 0.17 V over, v(N2) = 3.88 V -> 39 mV over.
    struct Case {
        double fs, amp;
        double lo1, hi1, lo2, hi2;  // bounds of the two output peaks (V)
    };
    const Case cases[] = {
        {48000.0, 0.05, 0.38, 0.42, 1.15, 1.25},
        {48000.0, 3.0, 7.51, 7.53, 7.53, 7.545},
        {44100.0, 3.0, 7.51, 7.53, 7.53, 7.545},
        {48000.0, 20.0, 7.65, 7.69, 7.53, 7.55},
    };
    for (const Case& c : cases) {
        Limited L(c.fs);
        ASSERT_TRUE(L.ok);
        double peak1 = 0.0, peak2 = 0.0;
        int paths[4] = {0, 0, 0, 0};
        for (int k = 0; k < 2400; ++k) {
            const double u = c.amp * std::sin(2.0 * M_PI * 1000.0 * k / c.fs);
            double y[2];
            L.run.step(&u, y);
            bool lawHolds = false;
            const double r = portResidual(L.run, lawHolds);
            ASSERT_LE(r, L.run.tol + 1e-12) << "fs=" << c.fs << " amp=" << c.amp << " sample " << k;
            ASSERT_TRUE(lawHolds) << "fs=" << c.fs << " amp=" << c.amp << " sample " << k;
            ASSERT_GE(L.run.path, 0);
            ASSERT_LE(L.run.path, 3);
            ++paths[L.run.path];
            peak1 = std::fmax(peak1, std::fabs(y[0]));
            peak2 = std::fmax(peak2, std::fabs(y[1]));
        }
        EXPECT_EQ(paths[3], 0) << "fs=" << c.fs << " amp=" << c.amp;
        EXPECT_GT(peak1, c.lo1) << "fs=" << c.fs << " amp=" << c.amp;
        EXPECT_LT(peak1, c.hi1) << "fs=" << c.fs << " amp=" << c.amp;
        EXPECT_GT(peak2, c.lo2) << "fs=" << c.fs << " amp=" << c.amp;
        EXPECT_LT(peak2, c.hi2) << "fs=" << c.fs << " amp=" << c.amp;
    }
}

TEST(Runner, RescueRestoresItsSettingsAndStillWritesOutputs) {
    struct Case {
        const char* what;
        dk::DevFn law;
        int32_t sweeps, jointTries, maxIter;
        bool damp;
        bool settles;  // the rescue reaches the tolerance
    };
    const Case cases[] = {
        {"no sweeps, no joint attempts", clampLaw, 0, 0, 1, false, true},
        {"no sweeps, no joint attempts, line search on", clampLaw, 0, 0, 1, true, true},
        {"one capped sweep, one capped joint attempt", clampLaw, 1, 1, 1, false, true},
        {"exploding law", explodingLaw, 6, 4, 12, false, false},
    };
    for (const Case& c : cases) {
        Limited L(48000.0, c.law);
        ASSERT_TRUE(L.ok) << c.what;
        L.run.sweeps = c.sweeps;
        L.run.jointTries = c.jointTries;
        L.run.maxIter = c.maxIter;
        L.run.damp = c.damp;
        int rescued = 0;
        for (int k = 0; k < 200; ++k) {
            const double u = 3.0 * std::sin(2.0 * M_PI * 1000.0 * k / 48000.0) + 0.5;
            double y[2] = {-12345.0, -12345.0};
            L.run.step(&u, y);
            ASSERT_EQ(L.run.maxIter, c.maxIter) << c.what << " sample " << k;
            ASSERT_EQ(L.run.stepLimit, 8.0) << c.what << " sample " << k;
            ASSERT_EQ(L.run.damp, c.damp) << c.what << " sample " << k;
            ASSERT_NE(y[0], -12345.0) << c.what << " sample " << k;
            ASSERT_NE(y[1], -12345.0) << c.what << " sample " << k;
            if (L.run.path >= 2) ++rescued;
            if (c.settles) {
                ASSERT_NE(L.run.path, 3) << c.what << " sample " << k;
                bool lawHolds = false;
                ASSERT_LE(portResidual(L.run, lawHolds), L.run.tol + 1e-12) << c.what << " sample " << k;
            } else {
                ASSERT_EQ(L.run.path, 3) << c.what << " sample " << k;
            }
        }
        EXPECT_GT(rescued, 0) << c.what;
        if (c.sweeps == 0 && c.jointTries == 0) {
            EXPECT_EQ(rescued, 200) << c.what;
        }
    }
}

// ---------------------------------------------------------------- set() and groups

// A law that records every voltage it is evaluated at (current 0, slope 0).
std::vector<double> seen;
void recordingLaw(const dk::Dev& d, const double* v, double* i, double* J) {
    for (int32_t c = 0; c < d.count; ++c) {
        seen.push_back(v[c]);
        i[c] = 0.0;
        for (int32_t r = 0; r < d.count; ++r) J[c * d.count + r] = 0.0;
    }
}

TEST(Runner, SystemWithoutDevicesHasOnlyAnEmptyJointGroup) {
    dk::Compiler comp;
    dk::Runner run;
    ASSERT_TRUE(run.set(comp.compile(linearCircuits()[0].net, 48000.0)));
    ASSERT_EQ(run.grpDevs.size(), 1u);
    EXPECT_TRUE(run.grpDevs[0].empty());
    EXPECT_TRUE(run.grpPorts[0].empty());
    EXPECT_TRUE(run.grpBlks[0].empty());
    const double u = 1.0;
    double y = 0.0;
    run.step(&u, &y);
    EXPECT_EQ(run.path, 0);  // the first sweep converges at once
    EXPECT_EQ(run.solveGroup(0), 0.0);
}

TEST(Runner, StateSurvivesSetWhenSizesAgree) {
    Limited L(48000.0, clampLaw);
    ASSERT_TRUE(L.ok);
    for (int k = 0; k < 50; ++k) {
        const double u = 2.0 * std::sin(0.1 * k);
        double y[2];
        L.run.step(&u, y);
    }
    const std::vector<double> x = L.run.x, vp = L.run.vp, ip = L.run.ip;

    // Same nx and np, different values: everything kept, and the first prediction repeats vp.
    dk::Net net = twoStages();
    net.res[1].v = 90000.0;
    dk::Compiler comp;
    L.run.devFn = recordingLaw;
    ASSERT_TRUE(L.run.set(comp.compile(net, 48000.0)));
    EXPECT_EQ(L.run.x, x);
    EXPECT_EQ(L.run.vp, vp);
    EXPECT_EQ(L.run.ip, ip);
    EXPECT_EQ(L.run.vprev, vp);
    seen.clear();
    const double u = 0.0;
    double y[2];
    L.run.step(&u, y);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], vp[0]);
    EXPECT_EQ(seen[1], vp[1]);

    // One more capacitor: a different nx, so the states restart from zeros.
    net.c("O1", "0", 1e-9);
    ASSERT_TRUE(L.run.set(comp.compile(net, 48000.0)));
    ASSERT_EQ(L.run.x.size(), x.size() + 1);
    for (double v : L.run.x) EXPECT_EQ(v, 0.0);
}

TEST(Runner, GroupsFollowTheDeviceGroupNumbers) {
    // Four ports; device A has ports 2 and 3, device B port 0, device C port 1.
    dk::Sys s;
    s.np = 4;
    s.Mpx = dk::Mat(4, 0);
    s.Mpu = dk::Mat(4, 0);
    s.Mpp = dk::Mat(4, 4);
    s.Mxp = dk::Mat(0, 4);
    s.Mop = dk::Mat(0, 4);
    s.finish();
    s.ok = true;
    struct Case {
        std::vector<int32_t> devGroup;
        std::vector<std::vector<int32_t>> devsOf, portsOf;
    };
    const Case cases[] = {
        {{}, {{0, 1, 2}, {0, 1, 2}}, {{2, 3, 0, 1}, {2, 3, 0, 1}}},  // no entries: all group 0
        {{0, 1}, {{0, 2}, {1}, {0, 1, 2}}, {{2, 3, 1}, {0}, {2, 3, 0, 1}}},  // C has no entry: group 0
        {{1, 0, 1}, {{1}, {0, 2}, {0, 1, 2}}, {{0}, {2, 3, 1}, {2, 3, 0, 1}}},
        {{0, 3, 0}, {{0, 2}, {}, {}, {1}, {0, 1, 2}}, {{2, 3, 1}, {}, {}, {0}, {2, 3, 0, 1}}},
    };
    for (const Case& c : cases) {
        dk::Runner run;
        run.devs = {{2, 2, nullptr}, {0, 1, nullptr}, {1, 1, nullptr}};
        run.devGroup = c.devGroup;
        run.devFn = recordingLaw;
        ASSERT_TRUE(run.set(s));
        std::string g;
        for (int32_t v : c.devGroup) g += std::to_string(v) + " ";
        ASSERT_EQ(run.grpDevs.size(), c.devsOf.size()) << "devGroup " << g;
        for (size_t k = 0; k < c.devsOf.size(); ++k) {
            EXPECT_EQ(run.grpDevs[k], c.devsOf[k]) << "devGroup " << g << " group " << k;
            EXPECT_EQ(run.grpPorts[k], c.portsOf[k]) << "devGroup " << g << " group " << k;
            ASSERT_EQ(run.grpBlks[k].size(), c.devsOf[k].size()) << "devGroup " << g << " group " << k;
            for (size_t b = 0; b < c.devsOf[k].size(); ++b) {
                const dk::Dev& d = run.devs[size_t(c.devsOf[k][b])];
                EXPECT_EQ(run.grpBlks[k][b].port0, d.first);
                EXPECT_EQ(run.grpBlks[k][b].nports, d.count);
            }
        }
    }
}

TEST(Runner, RefusedSystemsChangeNothing) {
    struct Case {
        const char* what;
        bool ok;
        dk::Dev dev;
        int32_t group;
        bool law;
    };
    double rail = 7.5;
    const Case cases[] = {
        {"not ok", false, {1, 1, &rail}, 1, true},
        {"device without ports", true, {1, 0, &rail}, 1, true},
        {"device with five ports", true, {0, 5, &rail}, 1, true},
        {"port below zero", true, {-1, 1, &rail}, 1, true},
        {"port past the last", true, {1, 2, &rail}, 1, true},
        {"negative group", true, {1, 1, &rail}, -1, true},
        {"no device law", true, {1, 1, &rail}, 1, false},
    };
    for (const Case& c : cases) {
        Limited L(48000.0);
        ASSERT_TRUE(L.ok);
        for (int k = 0; k < 30; ++k) {
            const double u = 3.0 * std::sin(0.2 * k);
            double y[2];
            L.run.step(&u, y);
        }
        const dk::Runner before = L.run;

        dk::Net net = twoStages();
        net.c("O2", "0", 1e-9);  // a different nx, so an accepted system would reset x
        dk::Compiler comp;
        dk::Sys s = comp.compile(net, 44100.0);
        s.ok = c.ok;
        L.run.devs[1] = c.dev;
        L.run.devGroup[1] = c.group;
        if (!c.law) L.run.devFn = nullptr;
        EXPECT_FALSE(L.run.set(s)) << c.what;
        EXPECT_EQ(L.run.sys.nx, before.sys.nx) << c.what;
        EXPECT_EQ(L.run.sys.T, before.sys.T) << c.what;
        EXPECT_EQ(L.run.sys.Mpp.data, before.sys.Mpp.data) << c.what;
        EXPECT_EQ(L.run.x, before.x) << c.what;
        EXPECT_EQ(L.run.vp, before.vp) << c.what;
        EXPECT_EQ(L.run.ip, before.ip) << c.what;
        EXPECT_EQ(L.run.vprev, before.vprev) << c.what;
        EXPECT_EQ(L.run.grpPorts, before.grpPorts) << c.what;
        EXPECT_EQ(L.run.z, before.z) << c.what;
    }
}

TEST(Runner, NeverSetStepsAsAnEmptySystem) {
    dk::Runner run;
    run.step(nullptr, nullptr);  // reads no inputs, writes no outputs
    double y[2] = {5.0, 6.0};
    const double u[1] = {1.0};
    run.step(u, y);
    EXPECT_EQ(y[0], 5.0);
    EXPECT_EQ(y[1], 6.0);
    EXPECT_EQ(run.solveGroup(0), 0.0);

    // Refused systems keep it that way.
    dk::Sys bad;
    EXPECT_FALSE(run.set(bad));
    run.step(nullptr, nullptr);
    EXPECT_TRUE(run.grpDevs.empty());
}

}  // namespace
