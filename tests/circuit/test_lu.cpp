// Tests of the dense LU kernels: pivot rule, threshold, zero-multiplier skip, and
// bit-identical results of every size-specialised and generic form against a plain
// reference loop of the same steps.

// The reference loop must round every product and difference separately, as the kernels do.
#pragma GCC optimize("fp-contract=off")

#include "circuit/lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

// The factorisation and solve written as the plainest loops of the documented steps.
bool refLu(int n, double* a, int* piv) {
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(a[k * n + k]);
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > best) {
                best = std::fabs(a[i * n + k]);
                p = i;
            }
        if (best < 1e-300) return false;
        piv[k] = p;
        if (p != k)
            for (int j = 0; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
        if (k == n - 1) return true;
        const double r = 1.0 / a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double m = a[i * n + k] * r;
            a[i * n + k] = m;
            if (m == 0.0) continue;
            for (int j = k + 1; j < n; ++j) a[i * n + j] = a[i * n + j] - m * a[k * n + j];
        }
    }
    return true;
}

void refLus(int n, const double* lu, const int* piv, double* x) {
    for (int k = 0; k < n; ++k)
        if (piv[k] != k) std::swap(x[k], x[piv[k]]);
    for (int k = 0; k < n - 1; ++k)
        for (int i = k + 1; i < n; ++i) x[i] = x[i] - lu[i * n + k] * x[k];
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int j = i + 1; j < n; ++j) s = s - lu[i * n + j] * x[j];
        x[i] = s / lu[i * n + i];
    }
}

// A random n x n matrix; about a fifth of the entries are exact zeros (either sign)
// so that zero multipliers, and therefore skipped rows, occur at every size.
std::vector<double> randomMatrix(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(size_t(n) * size_t(n));
    for (double& v : a) {
        const double r = u(rng);
        v = std::fabs(r) < 0.1 ? (r < 0 ? -0.0 : 0.0) : u(rng);
    }
    for (int i = 0; i < n; ++i) a[size_t(i) * size_t(n) + size_t(i)] += (i % 3 == 0) ? 0.0 : 0.5;
    return a;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Lu, EverySizeMatchesPlainLoopBitForBit) {
    // 1..32 are the size-specialised forms, 33 and above the generic one (even and odd
    // row lengths exercise the two-column step and its remainder).
    std::mt19937 rng(20240611);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 24, 31, 32, 33, 34, 35, 48, 65}) {
        for (int trial = 0; trial < 4; ++trial) {
            const std::vector<double> a0 = randomMatrix(n, rng);
            std::vector<double> a = a0, r = a0;
            std::vector<int> piv(size_t(n), -1), rpiv(size_t(n), -1);
            const bool ok = dk::luAny(n, a.data(), piv.data());
            const bool rok = refLu(n, r.data(), rpiv.data());
            ASSERT_EQ(ok, rok) << "n=" << n << " trial=" << trial;
            ASSERT_TRUE(ok) << "n=" << n << " trial=" << trial;
            EXPECT_TRUE(sameBits(a, r)) << "factors differ, n=" << n << " trial=" << trial;
            EXPECT_EQ(piv, rpiv) << "n=" << n << " trial=" << trial;

            std::uniform_real_distribution<double> u(-1.0, 1.0);
            std::vector<double> b(static_cast<size_t>(n));
            for (double& v : b) v = u(rng);
            std::vector<double> x = b, rx = b;
            dk::lusAny(n, a.data(), piv.data(), x.data());
            refLus(n, r.data(), rpiv.data(), rx.data());
            EXPECT_TRUE(sameBits(x, rx)) << "solution differs, n=" << n << " trial=" << trial;

            // And it is the solution: residual of A*x - b relative to |A|*|x| + |b|.
            double worst = 0.0;
            for (int i = 0; i < n; ++i) {
                double s = -b[size_t(i)], scale = std::fabs(b[size_t(i)]);
                for (int j = 0; j < n; ++j) {
                    s += a0[size_t(i) * size_t(n) + size_t(j)] * x[size_t(j)];
                    scale += std::fabs(a0[size_t(i) * size_t(n) + size_t(j)] * x[size_t(j)]);
                }
                worst = std::fmax(worst, std::fabs(s) / scale);
            }
            EXPECT_LT(worst, 1e-11) << "n=" << n << " trial=" << trial;
        }
    }
}

TEST(Lu, EmptyAndNegativeSizesTouchNothing) {
    double a[2] = {7.0, 8.0};
    int piv[2] = {-5, -6};
    double x[2] = {1.5, 2.5};
    for (int n : {0, -1, -32}) {
        EXPECT_TRUE(dk::luAny(n, a, piv)) << "n=" << n;
        dk::lusAny(n, a, piv, x);
        EXPECT_EQ(a[0], 7.0);
        EXPECT_EQ(a[1], 8.0);
        EXPECT_EQ(piv[0], -5);
        EXPECT_EQ(piv[1], -6);
        EXPECT_EQ(x[0], 1.5);
        EXPECT_EQ(x[1], 2.5);
    }
}

TEST(Lu, PivotThresholdIsStrictlyBelow1e300) {
    struct Case {
        double v;
        bool ok;
    };
    const Case cases[] = {{1e-300, true}, {-1e-300, true}, {9e-301, false}, {0.0, false}, {-0.0, false}, {4.0, true}};
    for (const Case& c : cases) {
        double a = c.v;
        int piv = -1;
        EXPECT_EQ(dk::luAny(1, &a, &piv), c.ok) << "a=" << c.v;
        if (c.ok) {
            EXPECT_EQ(piv, 0) << "a=" << c.v;
            double x = 2.0;
            dk::lusAny(1, &a, &piv, &x);
            EXPECT_EQ(x, 2.0 / c.v) << "a=" << c.v;
        } else {
            EXPECT_EQ(piv, -1) << "no record for a failing column, a=" << c.v;
        }
    }
}

TEST(Lu, TiesKeepTheUpperRow) {
    struct Case {
        std::vector<double> a;  // 3 x 3
        int piv0;
    };
    const Case cases[] = {
        {{2, 1, 0, -2, 3, 1, 1, 0, 4}, 0},   // diagonal ties with the row below: diagonal stays
        {{-2, 1, 0, 2, 3, 1, 2, 0, 4}, 0},   // three-way tie: diagonal stays
        {{1, 1, 0, -2, 3, 1, 2, 0, 4}, 1},   // tie below the diagonal: the upper of the two
        {{1, 1, 0, 2, 3, 1, -3, 0, 4}, 2},   // strictly larger further down wins
    };
    for (const Case& c : cases) {
        std::vector<double> a = c.a;
        int piv[3] = {-1, -1, -1};
        ASSERT_TRUE(dk::luAny(3, a.data(), piv));
        EXPECT_EQ(piv[0], c.piv0) << "first column " << c.a[0] << ", " << c.a[3] << ", " << c.a[6];
    }
}

TEST(Lu, ZeroMultipliersSkipTheirRow) {
    // Column 0 is zero below the diagonal: the multipliers are stored as zeros and the
    // rows are not touched. The infinity in the pivot row shows the skip: 0*inf would
    // have turned the skipped rows into NaN.
    const double inf = std::numeric_limits<double>::infinity();
    double a[9] = {1, inf, 3, 0, 5, 6, -0.0, 7, 8};
    int piv[3];
    ASSERT_TRUE(dk::luAny(3, a, piv));
    EXPECT_EQ(piv[0], 0);
    EXPECT_EQ(a[3], 0.0);
    EXPECT_EQ(a[6], 0.0);
    EXPECT_EQ(piv[1], 2);  // |7| > |5|, rows 1 and 2 swapped with their (zero) multipliers
    EXPECT_EQ(a[4], 7.0);
    EXPECT_EQ(a[5], 8.0);
    // Row 2 (old row 1): multiplier 5/7 formed as 5 * (1/7), then 6 - m*8.
    const double m = 5.0 * (1.0 / 7.0);
    EXPECT_EQ(a[7], m);
    EXPECT_EQ(a[8], 6.0 - m * 8.0);
}

TEST(Lu, EqualRowsFailAtTheSecondColumn) {
    // Rows (1, 2) and (1, 2): the first column ties (row 0 stays), the multiplier is
    // exactly 1 and the remaining entry becomes exactly 0.
    double a[4] = {1, 2, 1, 2};
    int piv[2] = {-1, -1};
    EXPECT_FALSE(dk::luAny(2, a, piv));
    EXPECT_EQ(piv[0], 0);
    EXPECT_EQ(piv[1], -1);
    EXPECT_EQ(a[2], 1.0);
    EXPECT_EQ(a[3], 0.0);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[1], 2.0);
}

TEST(Lu, FactorsServeManyRightHandSides) {
    // A = [[0, 2, 1], [1, 1, 0], [3, 0, 1]] needs row interchanges; the right-hand
    // sides are A times known vectors (exact in doubles), solved one after the other.
    const double a0[9] = {0, 2, 1, 1, 1, 0, 3, 0, 1};
    double a[9];
    std::memcpy(a, a0, sizeof a);
    int piv[3];
    ASSERT_TRUE(dk::luAny(3, a, piv));
    double keep[9];
    std::memcpy(keep, a, sizeof a);
    const double ys[3][3] = {{1, 2, 3}, {-4, 0.5, 2}, {0, 0, 1}};
    for (const auto& y : ys) {
        double x[3];
        for (int i = 0; i < 3; ++i) x[i] = a0[i * 3] * y[0] + a0[i * 3 + 1] * y[1] + a0[i * 3 + 2] * y[2];
        dk::lusAny(3, a, piv, x);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], y[i], 1e-14) << "y=(" << y[0] << ", " << y[1] << ", " << y[2] << ") i=" << i;
        EXPECT_EQ(std::memcmp(keep, a, sizeof a), 0) << "the solve must not write the factors";
    }
}

}  // namespace
