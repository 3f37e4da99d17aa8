// Dense inverse: pivot rule, threshold and the small cases the compiler relies on.
#include "circuit/mat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

dk::Mat make(int32_t r, int32_t c, std::initializer_list<double> v) {
    dk::Mat m(r, c);
    m.data.assign(v.begin(), v.end());
    return m;
}

TEST(Invert, EmptyMatrixSucceedsAndStaysEmpty) {
    dk::Mat m;
    EXPECT_TRUE(dk::invert(m));
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_TRUE(m.data.empty());
}

// 1x1 cases around the absolute pivot threshold of 1e-300.
TEST(Invert, OneByOneAroundThreshold) {
    struct Case {
        double a;
        bool ok;
    };
    const Case cases[] = {{4.0, true}, {0.0, false}, {1e-301, false}, {1e-299, true}, {-1e-299, true}, {1e-300, true}};
    for (const Case& c : cases) {
        dk::Mat m = make(1, 1, {c.a});
        const bool ok = dk::invert(m);
        EXPECT_EQ(ok, c.ok) << "a=" << c.a;
        EXPECT_EQ(m.rows, 1) << "a=" << c.a;
        EXPECT_EQ(m.cols, 1) << "a=" << c.a;
        if (ok && c.ok) {
            ASSERT_EQ(m.data.size(), 1u);
            // reciprocal of the single element, to rounding
            EXPECT_NEAR(m.data[0] * c.a, 1.0, 1e-15) << "a=" << c.a;
        }
    }
    dk::Mat four = make(1, 1, {4.0});
    ASSERT_TRUE(dk::invert(four));
    EXPECT_EQ(four.data[0], 0.25);  // exact: 1/4 is representable
}

TEST(Invert, PermutationInvertsToItself) {
    dk::Mat m = make(2, 2, {0, 1, 1, 0});
    ASSERT_TRUE(dk::invert(m));
    EXPECT_EQ(m.data, (std::vector<double>{0, 1, 1, 0}));
}

// The pivot choice shows in the sign of an exact zero: when the second row is taken
// as the first pivot, element (0,0) of the result is a row of the identity scaled by a
// negative reciprocal (-0.0); when the first row stays, it comes out of a subtraction
// (+0.0). Both inverses are exact (small powers of two).
TEST(Invert, PivotRuleStrictlyGreaterKeepsUpperRowOnTies) {
    dk::Mat a = make(2, 2, {1, 2, -2, 0});  // |-2| > |1|: second row is the pivot
    ASSERT_TRUE(dk::invert(a));
    // closed form of the 2x2 inverse: [[0, -0.5], [0.5, 0.25]]
    EXPECT_EQ(a.data, (std::vector<double>{0, -0.5, 0.5, 0.25}));
    EXPECT_TRUE(std::signbit(a.data[0])) << "second row should have been chosen as pivot";

    dk::Mat b = make(2, 2, {2, 1, -2, 0});  // |2| == |-2|: first row stays
    ASSERT_TRUE(dk::invert(b));
    // closed form of the 2x2 inverse: [[0, -0.5], [1, 1]]
    EXPECT_EQ(b.data, (std::vector<double>{0, -0.5, 1, 1}));
    EXPECT_FALSE(std::signbit(b.data[0])) << "first row should have stayed the pivot";
}

TEST(Invert, SingularFailsKeepingShape) {
    dk::Mat m = make(2, 2, {1, 2, 2, 4});
    EXPECT_FALSE(dk::invert(m));
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 2);
    EXPECT_EQ(m.data.size(), 4u);
}

TEST(Invert, NonSquareIsRefused) {
    dk::Mat m = make(2, 3, {1, 0, 0, 0, 1, 0});
    EXPECT_FALSE(dk::invert(m));
    EXPECT_EQ(m.rows, 2);
    EXPECT_EQ(m.cols, 3);
}

// A diagonally dominant 6x6 matrix: A·inv(A) must be the identity to rounding.
TEST(Invert, ProductWithOriginalIsIdentity) {
    const int n = 6;
    dk::Mat a(n, n);
    uint32_t s = 12345;
    for (double& v : a.data) {
        s = s * 1664525u + 1013904223u;
        v = double(s >> 8) / double(1u << 24) - 0.5;
    }
    for (int i = 0; i < n; ++i) a.at(i, i) += 3.0;
    dk::Mat inv = a;
    ASSERT_TRUE(dk::invert(inv));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double t = 0.0;
            for (int k = 0; k < n; ++k) t += a.at(i, k) * inv.at(k, j);
            EXPECT_NEAR(t, i == j ? 1.0 : 0.0, 1e-14) << "i=" << i << " j=" << j;
        }
}

}  // namespace
