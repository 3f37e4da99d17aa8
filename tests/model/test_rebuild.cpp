// The allocation-free rebuild gives the bits of the old one. The reference below is
// the old way of applying a setting, step for step: a fresh netlist built by node
// names, a fresh system from Compiler::compile() (new storage, invert()'s plain
// Gauss-Jordan), copied into the runner. A Core and the reference go through the same
// applies, copies and samples, and every output sample must have the same bits.
#include "model/korvane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// The old Core::apply and copy, kept as the reference.
struct FreshCore {
    double fs = 48000.0;
    Parts parts;
    Setting set;
    double capScale = 1.0;
    dk::Runner runner;
    Built built;
    dk::Compiler compiler;  // never copied

    FreshCore() = default;
    FreshCore(const FreshCore&) = delete;
    FreshCore& operator=(const FreshCore& o) {
        fs = o.fs;
        parts = o.parts;
        set = o.set;
        capScale = o.capScale;
        runner = o.runner;
        built = o.built;
        for (dk::Dev& d : runner.devs) d.param = &built.rail;
        return *this;
    }

    void apply(const Setting& s) {
        set = s;
        capScale = pivotScale(s.pivot);
        built = Built{};
        buildInto(built, parts, s, capScale);
        const std::vector<double> oldGc = runner.sys.gc;
        const dk::Sys sys = compiler.compile(built.net, fs);
        std::vector<dk::Dev> prevDevs = runner.devs;
        std::vector<int32_t> prevGroup = runner.devGroup;
        runner.devs = built.dev;
        runner.devGroup = built.group;
        runner.devFn = devFn;
        for (dk::Dev& d : runner.devs) d.param = &built.rail;
        if (!runner.set(sys)) {
            runner.devs = std::move(prevDevs);
            runner.devGroup = std::move(prevGroup);
            for (dk::Dev& d : runner.devs) d.param = &built.rail;
            return;
        }
        runner.stepLimit = 8.0;
        const std::vector<double>& newGc = runner.sys.gc;
        const size_t n = oldGc.size();
        if (n > 0 && newGc.size() == n && runner.x.size() >= n)
            for (size_t i = 0; i < n; ++i)
                if (!(newGc[i] == oldGc[i]) && oldGc[i] > 0.0) runner.x[i] *= newGc[i] / oldGc[i];
    }
};

// A Core and the reference side by side, fed the same applies, copies and samples.
struct Pair {
    Core core, coreSnap;
    FreshCore ref, refSnap;
    long sample = 0;
    std::string what;

    explicit Pair(double fs, const Parts& p = PARTS0) {
        core.fs = ref.fs = fs;
        core.parts = ref.parts = p;
    }
    void apply(const Setting& s) {
        core.apply(s);
        ref.apply(s);
    }
    void snapshot() {
        coreSnap = core;
        refSnap = ref;
    }
    // The recovery of a blown-up channel: back to the snapshot, then the present setting.
    void restore() {
        const Setting cur = core.set;
        core = coreSnap;
        ref = refSnap;
        apply(cur);
    }
    // n samples of a signal that drives the op-amps into their rails at times; false
    // (with a message) at the first sample whose outputs differ in any bit.
    ::testing::AssertionResult run(int n, double amp) {
        for (int k = 0; k < n; ++k, ++sample) {
            const double t = double(sample);
            const double u = amp * (std::sin(t * 0.031) + 0.5 * std::sin(t * 0.0017));
            double a[3], b[3];
            core.runner.step(&u, a);
            ref.runner.step(&u, b);
            if (std::memcmp(a, b, sizeof a) != 0)
                return ::testing::AssertionFailure() << what << ": sample " << sample << " outputs " << a[0] << " "
                                                     << a[1] << " " << a[2] << ", reference " << b[0] << " " << b[1]
                                                     << " " << b[2];
        }
        return ::testing::AssertionSuccess();
    }
};

// Switch combination k of 42: bass -3..+3, filter 0..2, slope.
Setting switches(int k, Setting s) {
    s.bass = k / 6 - 3;
    s.filter = (k / 2) % 3;
    s.slope = k % 2 != 0;
    return s;
}

// One glide step of tilt, pivot (geometric) and balance toward a target, as the
// channel unit's control update makes it: 15 ms time constant, once per 64 samples.
void glideStep(Setting& s, double tilt, double pivot, double balance, double fs) {
    const double a = 1.0 - std::exp(-64.0 / (0.015 * fs));
    s.tilt += (tilt - s.tilt) * a;
    const double lp = std::log(s.pivot > 0.0 ? s.pivot : pivot0());
    const double lt = std::log(pivot > 0.0 ? pivot : pivot0());
    s.pivot = std::exp(lp + (lt - lp) * a);
    const double b = s.balance < 0.0 ? balC() : s.balance;
    s.balance = b + (balance - b) * a;
}

}  // namespace

TEST(Rebuild, SameBitsAsTheFreshPath) {
    struct Case {
        const char* what;
        double fs;
        std::function<void(Pair&)> run;
    };
    const Case cases[] = {
        {"glide of tilt, pivot and balance", 48000.0,
         [](Pair& p) {
             Setting s;
             s.stepped = false;
             p.apply(s);
             ASSERT_TRUE(p.run(2000, 2.0));
             const double targets[][3] = {{2.5, 3000, 0.9}, {-3, 200, 0.05}, {0.3, -1, 0.75}, {3, 150, 1.0}};
             for (const auto& t : targets)
                 for (int k = 0; k < 120; ++k) {
                     glideStep(s, t[0], t[1], t[2], p.core.fs);
                     p.apply(s);
                     ASSERT_TRUE(p.run(64, k % 40 < 20 ? 0.5 : 9.0));
                 }
         }},
        {"every switch change, tilt and balance gliding", 48000.0,
         [](Pair& p) {
             Setting s;
             s.stepped = false;
             p.apply(s);
             ASSERT_TRUE(p.run(500, 1.0));
             for (int from = 0; from < 42; ++from)
                 for (int to = 0; to < 42; ++to) {
                     if (to == from) continue;
                     glideStep(s, from % 2 ? 2.0 : -2.0, -1.0, to % 3 ? 0.3 : 0.9, p.core.fs);
                     p.apply(switches(from, s));
                     ASSERT_TRUE(p.run(3, 3.0));
                     p.apply(switches(to, s));
                     ASSERT_TRUE(p.run(5, 3.0));
                 }
         }},
        {"switch changes while the pivot glides", 44100.0,
         [](Pair& p) {
             Setting s;
             s.stepped = false;
             p.apply(s);
             for (int k = 0; k < 300; ++k) {
                 glideStep(s, 1.0, k < 150 ? 2500.0 : 300.0, 0.6, p.core.fs);
                 p.apply(switches((k * 17) % 42, s));
                 ASSERT_TRUE(p.run(40, 4.0));
             }
         }},
        {"blow-up recovery: snapshot copies and the present setting", 48000.0,
         [](Pair& p) {
             Setting s;
             s.stepped = false;
             p.apply(s);
             ASSERT_TRUE(p.run(2400, 0.0));
             p.snapshot();
             for (int r = 0; r < 40; ++r) {
                 s.tilt = -3.0 + 0.15 * r;
                 s.pivot = r % 5 == 0 ? -1.0 : 300.0 * (1 + r % 7);
                 s.balance = r % 4 == 0 ? 0.2 : 0.8;
                 p.apply(switches(r, s));
                 ASSERT_TRUE(p.run(100, 20.0));
                 p.restore();
                 ASSERT_TRUE(p.run(50, 1.0));
             }
         }},
        {"stepped tilt, the same setting again and again (periodic full inversions)", 96000.0,
         [](Pair& p) {
             Setting s;
             for (int r = 0; r < 90; ++r) {
                 if (r % 5 == 0) s.tilt = (r / 5) % 7 - 3;
                 p.apply(s);
                 ASSERT_TRUE(p.run(30, 1.5));
             }
         }},
    };
    for (const Case& c : cases) {
        Pair p(c.fs);
        p.what = c.what;
        c.run(p);
        if (HasFatalFailure()) return;
        EXPECT_EQ(std::memcmp(p.core.runner.x.data(), p.ref.runner.x.data(), p.ref.runner.x.size() * sizeof(double)), 0)
            << c.what << ": states";
        EXPECT_EQ(p.core.compiler.upd, p.ref.compiler.upd) << c.what;
    }
}

// A netlist that fails to compile is refused alike, and the next good one taken alike.
TEST(Rebuild, RefusedCompilationSameAsTheFreshPath) {
    Parts broken = PARTS0;
    broken.rgh = INFINITY;  // "H" and "OUT" hang on rho alone: G is singular
    broken.rload = INFINITY;
    Pair p(48000.0);
    p.what = "refused compilation";
    Setting s;
    s.stepped = false;
    p.apply(s);
    ASSERT_TRUE(p.run(500, 2.0));
    p.core.parts = p.ref.parts = broken;
    s.tilt = 1.0;
    p.apply(s);
    EXPECT_FALSE(p.core.compiler.valid);
    ASSERT_TRUE(p.run(500, 2.0));
    p.core.parts = p.ref.parts = PARTS0;
    s.bass = 2;
    p.apply(s);
    EXPECT_TRUE(p.core.compiler.valid);
    ASSERT_TRUE(p.run(500, 2.0));
}
