// The sparse in-place inverse against invert(), bit for bit: sparse and dense
// matrices of many sizes, pivoting, results with exact zeros, singular matrices,
// infinities and NaNs, and reuse of the scratch across sizes.
#include "circuit/sparse_inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Same return value, and when both succeed the same bits in every element.
void expectSameAsInvert(const dk::Mat& m, dk::InvWork& w, const std::string& what) {
    dk::Mat ref = m, got = m;
    const bool okRef = dk::invert(ref);
    const bool okGot = dk::invertSparse(got, w);
    ASSERT_EQ(okGot, okRef) << what;
    if (!okRef) return;
    ASSERT_EQ(got.rows, ref.rows) << what;
    ASSERT_EQ(got.cols, ref.cols) << what;
    ASSERT_EQ(got.data.size(), ref.data.size()) << what;
    for (size_t k = 0; k < ref.data.size(); ++k)
        ASSERT_EQ(std::memcmp(&got.data[k], &ref.data[k], sizeof(double)), 0)
            << what << ": element " << k << " got " << got.data[k] << " invert() " << ref.data[k];
}

// n x n with a fraction `fill` of random off-diagonal entries and a diagonal that is
// dominant (dominant = true) or random, so that some columns need row swaps.
dk::Mat randomMat(int32_t n, double fill, bool dominant, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
    dk::Mat m(n, n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            if (i != j && p(rng) < fill) m.at(i, j) = u(rng) * std::pow(10.0, 3.0 * u(rng));
    for (int32_t i = 0; i < n; ++i) m.at(i, i) = dominant ? 10.0 * n + u(rng) : (p(rng) < 0.3 ? 0.0 : u(rng));
    return m;
}

TEST(SparseInverse, RandomMatricesOfManySizes) {
    dk::InvWork w;  // one scratch for every size, growing and shrinking
    uint32_t seed = 1;
    for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 13, 26, 31, 32, 33, 47, 63, 64, 65, 80})
        for (double fill : {0.0, 0.05, 0.15, 0.5, 1.0})
            for (bool dominant : {true, false}) {
                const dk::Mat m = randomMat(n, fill, dominant, ++seed);
                expectSameAsInvert(m, w, "n " + std::to_string(n) + " fill " + std::to_string(fill) +
                                             (dominant ? " dominant" : " random diagonal") + " seed " +
                                             std::to_string(seed));
                if (HasFatalFailure()) return;
            }
}

// The baseline form of the elimination and the AVX2 one (where the processor has it)
// on the same matrices: invert()'s bits both, so the same bits.
TEST(SparseInverse, BaselineFormGivesTheSameBits) {
    dk::InvWork w;
    w.baseline = true;
    const uint32_t seed = 1000;
    for (int32_t n : {3, 8, 26, 63})
        for (double fill : {0.05, 0.3, 1.0})
            for (double scale : {1.0, 2.0}) {  // twice as large: the same pivots, the recorded steps followed
                dk::Mat m = randomMat(n, fill, true, seed + uint32_t(n));
                for (double& v : m.data) v *= scale;
                expectSameAsInvert(m, w, "baseline n " + std::to_string(n) + " fill " + std::to_string(fill));
                if (HasFatalFailure()) return;
            }
    EXPECT_GT(w.replays, 0);
}

// A nodal-like matrix: a ladder of conductances with a one-way transconductance, as
// an op-amp stamps it (non-symmetric, zero where the ladder does not reach).
TEST(SparseInverse, NodalLadderWithTransconductance) {
    const int32_t n = 26;
    dk::Mat g(n, n);
    auto stamp = [&g](int32_t a, int32_t b, double y) {
        g.at(a, a) += y;
        g.at(b, b) += y;
        g.at(a, b) -= y;
        g.at(b, a) -= y;
    };
    for (int32_t k = 0; k + 1 < n; ++k) stamp(k, k + 1, 1.0 / (1000.0 + 37.0 * k));
    for (int32_t k = 0; k < n; k += 5) g.at(k, k) += 1e-3;
    g.at(12, 3) += 100.0;  // v(3) drives a current into node 12
    g.at(12, 12) += 0.01;
    dk::InvWork w;
    expectSameAsInvert(g, w, "ladder");
    EXPECT_EQ(w.fallbacks, 0) << "a full inverse without zeros is the sparse path's own";
}

TEST(SparseInverse, EdgeCases) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int32_t n;
        std::vector<double> v;
    } cases[] = {
        {"empty", 0, {}},
        {"1x1", 1, {4.0}},
        {"1x1 below the pivot threshold", 1, {1e-301}},
        {"zero diagonal, row swaps", 3, {0, 2, 0, 3, 0, 1, 0, 1, 5}},
        {"tie in the pivot search keeps the upper row", 2, {1, 2, -1, 3}},
        {"block diagonal: exact zeros in the inverse", 4, {2, 1, 0, 0, 1, 3, 0, 0, 0, 0, 4, 1, 0, 0, 2, 5}},
        {"singular", 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}},
        {"infinite entry", 3, {inf, 1, 0, 1, 2, 1, 0, 1, 3}},
        {"infinite factor", 3, {1, 1, 0, inf, 2, 1, 0, 1, 3}},
        {"NaN entry", 3, {2, nan, 0, 1, 2, 1, 0, 1, 3}},
        {"NaN pivot", 2, {nan, 1, 1, 2}},
        {"overflow in the elimination", 3, {1e-290, 1e300, 0, 1e300, 1, 1, 0, 1, 1}},
        {"huge and tiny", 3, {1e200, 1, 0, 1, 1e-200, 1, 0, 1, 1}},
        {"negative zeros", 3, {-0.0, 2, 0, 3, -0.0, 1, 0, 1, 5}},
        {"a factor cancelled to zero", 3, {4, 2, 0, 2, 5, 1, 2, 1, 6}},
        {"a factor cancelled to zero, pivot row not finite", 3, {4, 2, 0, 2, 5, inf, 2, 1, 6}},
    };
    dk::InvWork w;
    for (const Case& c : cases) {
        dk::Mat m(c.n, c.n);
        m.data = c.v;
        expectSameAsInvert(m, w, c.what);
    }
    EXPECT_GT(w.fallbacks, 0) << "zeros, singular and non-finite cases were left to invert()";
    // Shapes invert() refuses are refused alike.
    dk::Mat wide(2, 3);
    wide.data = {1, 0, 0, 0, 1, 0};
    dk::Mat a = wide;
    EXPECT_FALSE(dk::invertSparse(a, w));
}

// Matrices of one pattern, one after another: the elimination follows its recorded
// steps while the pivots repeat and finds its own from the first that differs, with
// invert()'s bits either way. The pattern is a ladder with a transconductance, all
// of it scaled by a power of two (exactly: the same pivots) or with another diagonal
// entry made weak (a row below then wins that column's pivot search).
TEST(SparseInverse, RecordedStepsFollowedWhileThePivotsRepeat) {
    constexpr int32_t n = 12;
    auto ladder = [](double scale, int32_t weak) {
        dk::Mat g(n, n);
        for (int32_t k = 0; k + 1 < n; ++k) {
            const double y = 1.0 / (1000.0 + 37.0 * k);
            g.at(k, k) += y;
            g.at(k + 1, k + 1) += y;
            g.at(k, k + 1) -= y;
            g.at(k + 1, k) -= y;
        }
        g.at(weak, weak) *= 1e-6;
        g.at(7, 2) += 0.05;
        for (double& v : g.data) v *= scale;
        return g;
    };
    dk::InvWork w;
    struct Case {
        double scale;
        int32_t weak;
        bool replayed;  // all of the previous elimination's pivots repeat
    } cases[] = {{1.0, 3, false}, {2.0, 3, true}, {0.25, 3, true}, {1.0, 8, false}, {4.0, 8, true}, {1.0, 3, false}};
    for (const Case& c : cases) {
        const int64_t before = w.replays;
        expectSameAsInvert(ladder(c.scale, c.weak), w, "scale " + std::to_string(c.scale) + " weak row " + std::to_string(c.weak));
        EXPECT_EQ(w.replays - before, c.replayed ? 1 : 0) << "scale " << c.scale << " weak row " << c.weak;
    }
    EXPECT_EQ(w.fallbacks, 0);
}

}  // namespace
