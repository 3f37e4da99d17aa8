// Compiled-system finishing and the sparse products: storage decision, products in
// both storage modes, and the layout of P, K, X and O.
#include "circuit/sys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One row of ncol columns with the given (column, value) entries.
dk::Sys::Csr oneRow(std::initializer_list<std::pair<int32_t, double>> e) {
    dk::Sys::Csr m;
    m.row = {0};
    for (auto& p : e) {
        m.col.push_back(p.first);
        m.val.push_back(p.second);
    }
    m.row.push_back(int32_t(m.val.size()));
    return m;
}

TEST(Csr, FreshMatrixIsEmptyAndSparse) {
    dk::Sys::Csr m;
    EXPECT_EQ(m.rows(), 0);
    EXPECT_EQ(m.ncol, 0);
    EXPECT_FALSE(m.dense);
    EXPECT_TRUE(m.row.empty() && m.col.empty() && m.val.empty() && m.full.empty());
}

// Dense storage needs allowDense, more than 7 columns, a row, and 10·nnz >= 6·rows·ncol.
TEST(Csr, DenseDecision) {
    struct Case {
        int32_t ncol, nnz;
        bool allow, dense;
    };
    const Case cases[] = {
        {8, 5, true, true},    // 50 >= 48
        {8, 4, true, false},   // 40 < 48
        {7, 7, true, false},   // too few columns, whatever the fill
        {8, 8, false, false},  // not allowed
        {10, 6, true, true},   // exactly 60 %
        {10, 5, true, false},
    };
    for (const Case& c : cases) {
        dk::Sys::Csr m;
        m.row = {0, c.nnz};
        for (int32_t k = 0; k < c.nnz; ++k) {
            m.col.push_back(k);
            m.val.push_back(1.0 + k);
        }
        m.fin(c.ncol, c.allow);
        EXPECT_EQ(m.ncol, c.ncol);
        EXPECT_EQ(m.dense, c.dense) << "ncol=" << c.ncol << " nnz=" << c.nnz << " allow=" << c.allow;
        EXPECT_EQ(m.full.size(), c.dense ? size_t(c.ncol) : 0u)
            << "ncol=" << c.ncol << " nnz=" << c.nnz << " allow=" << c.allow;
        if (c.dense) {
            for (int32_t k = 0; k < c.ncol; ++k)
                EXPECT_EQ(m.full[size_t(k)], k < c.nnz ? 1.0 + k : 0.0) << "column " << k;
        }
    }
}

TEST(Csr, ZeroRowMatrixStaysSparseAndWritesNothing) {
    dk::Sys::Csr m;
    m.row = {0};
    m.fin(12, true);
    EXPECT_FALSE(m.dense);
    EXPECT_EQ(m.rows(), 0);
    const double x[12] = {};
    double y[2] = {42.0, 43.0};
    m.apply(x, y);
    EXPECT_EQ(y[0], 42.0);
    EXPECT_EQ(y[1], 43.0);
}

TEST(Csr, RefinWithoutDenseClearsFull) {
    dk::Sys::Csr m = oneRow({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}});
    m.fin(8, true);
    ASSERT_TRUE(m.dense);
    m.fin(8, false);
    EXPECT_FALSE(m.dense);
    EXPECT_TRUE(m.full.empty());
}

// A 3-row matrix with 9 columns: a full row, an empty row and a row holding a NaN.
// The same products must come out in sparse and in dense storage.
TEST(Csr, ApplySameInBothModesIncludingEmptyRowAndNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dk::Sys::Csr m;
    m.row = {0};
    for (int32_t j = 0; j < 9; ++j) {
        m.col.push_back(j);
        m.val.push_back(0.5 * j - 1.25);
    }
    m.row.push_back(int32_t(m.val.size()));
    m.row.push_back(int32_t(m.val.size()));  // empty row
    for (int32_t j = 0; j < 9; ++j) {
        m.col.push_back(j);
        m.val.push_back(j == 4 ? nan : 1.0 / (1 + j));
    }
    m.row.push_back(int32_t(m.val.size()));

    double x[9];
    for (int j = 0; j < 9; ++j) x[j] = 0.3 * j - 1.1;
    // sequential sums of the elements above
    double ref0 = 0.0;
    for (int j = 0; j < 9; ++j) ref0 += (0.5 * j - 1.25) * x[j];

    for (bool dense : {false, true}) {
        m.fin(9, dense);
        ASSERT_EQ(m.dense, dense);  // 18 of 27 stored = 67 %
        double y[3] = {7.0, 7.0, 7.0};
        m.apply(x, y);
        EXPECT_NEAR(y[0], ref0, 1e-14) << "dense=" << dense;
        EXPECT_EQ(y[1], 0.0) << "dense=" << dense;
        EXPECT_TRUE(std::isnan(y[2])) << "dense=" << dense;
    }
}

// apply overwrites, it does not accumulate.
TEST(Csr, ApplyOverwrites) {
    dk::Sys::Csr m = oneRow({{1, 2.0}});
    m.fin(3, false);
    const double x[3] = {5.0, 3.0, 7.0};
    double y[1] = {100.0};
    m.apply(x, y);
    EXPECT_EQ(y[0], 6.0);
    m.apply(x, y);
    EXPECT_EQ(y[0], 6.0);
}

// A hand-filled system with nx = 2, nu = 1, np = 2, no = 1.
dk::Sys smallSys() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dk::Sys s;
    s.nx = 2;
    s.nu = 1;
    s.np = 2;
    s.no = 1;
    auto fill = [](dk::Mat& m, int32_t r, int32_t c, std::initializer_list<double> v) {
        m = dk::Mat(r, c);
        m.data.assign(v.begin(), v.end());
    };
    fill(s.Mxx, 2, 2, {1, 0, 0, 2});
    fill(s.Mxu, 2, 1, {3, -0.0});
    fill(s.Mxp, 2, 2, {4, 0, 0, 5});
    fill(s.Mpx, 2, 2, {6, 0, 0, 0});
    fill(s.Mpu, 2, 1, {7, 8});
    fill(s.Mpp, 2, 2, {9, 10, 11, 12});
    fill(s.Mox, 1, 2, {0, 13});
    fill(s.Mou, 1, 1, {nan});
    fill(s.Mop, 1, 2, {0, 14});
    return s;
}

TEST(SysFinish, LayoutOfTheFourProducts) {
    dk::Sys s = smallSys();
    s.finish();
    EXPECT_EQ(s.MppT.data, (std::vector<double>{9, 11, 10, 12}));

    // P = [Mpx | Mpu], nx+nu columns
    EXPECT_EQ(s.P.row, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(s.P.col, (std::vector<int32_t>{0, 2, 2}));
    EXPECT_EQ(s.P.val, (std::vector<double>{6, 7, 8}));
    EXPECT_EQ(s.P.ncol, 3);
    // K = Mpp
    EXPECT_EQ(s.K.row, (std::vector<int32_t>{0, 2, 4}));
    EXPECT_EQ(s.K.col, (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(s.K.ncol, 2);
    // X = [Mxx | Mxu | Mxp]; the negative zero of Mxu is not stored
    EXPECT_EQ(s.X.row, (std::vector<int32_t>{0, 3, 5}));
    EXPECT_EQ(s.X.col, (std::vector<int32_t>{0, 2, 3, 1, 4}));
    EXPECT_EQ(s.X.val, (std::vector<double>{1, 3, 4, 2, 5}));
    EXPECT_EQ(s.X.ncol, 5);
    // O = [Mox | Mou | Mop]; the NaN is stored
    EXPECT_EQ(s.O.row, (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(s.O.col, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_TRUE(std::isnan(s.O.val[1]));
    EXPECT_EQ(s.O.ncol, 5);
    for (const dk::Sys::Csr* m : {&s.P, &s.K, &s.X, &s.O}) {
        EXPECT_FALSE(m->dense);
        EXPECT_TRUE(m->full.empty());
    }
}

TEST(SysFinish, SecondFinishGivesTheSameResult) {
    dk::Sys s = smallSys();
    s.finish();
    const dk::Sys first = s;
    s.X.fin(s.X.ncol, true);  // as a runner may have done to its copy
    s.finish();
    for (auto pr : {std::make_pair(&first.P, &s.P), std::make_pair(&first.K, &s.K), std::make_pair(&first.X, &s.X),
                    std::make_pair(&first.O, &s.O)}) {
        EXPECT_EQ(pr.first->row, pr.second->row);
        EXPECT_EQ(pr.first->col, pr.second->col);
        EXPECT_EQ(pr.first->val.size(), pr.second->val.size());
        EXPECT_EQ(pr.first->ncol, pr.second->ncol);
        EXPECT_FALSE(pr.second->dense);
    }
    EXPECT_EQ(first.MppT.data, s.MppT.data);
}

TEST(SysFinish, NoPortsNoOutputsLeaveSingleRowStart) {
    dk::Sys s;
    s.nx = 1;
    s.nu = 1;
    s.Mxx = dk::Mat(1, 1);
    s.Mxx.data[0] = -0.5;
    s.Mxu = dk::Mat(1, 1);
    s.Mxu.data[0] = 0.25;
    s.Mxp = dk::Mat(1, 0);
    s.Mpx = dk::Mat(0, 1);
    s.Mpu = dk::Mat(0, 1);
    s.Mpp = dk::Mat(0, 0);
    s.Mox = dk::Mat(0, 1);
    s.Mou = dk::Mat(0, 1);
    s.Mop = dk::Mat(0, 0);
    s.finish();
    EXPECT_EQ(s.P.row, std::vector<int32_t>{0});
    EXPECT_EQ(s.K.row, std::vector<int32_t>{0});
    EXPECT_EQ(s.O.row, std::vector<int32_t>{0});
    EXPECT_EQ(s.X.row, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(s.MppT.rows, 0);
}

}  // namespace
