// Finishing a compiled system: the transposed nonlinear block and the four sparse
// products the runner applies every sample, plus the sparse matrix kernels.
#include "circuit/sys.h"

#include <cstddef>

namespace dk {

void Sys::Csr::fin(int32_t n, bool allowDense) {
    ncol = n;
    const int64_t rows = int64_t(row.size()) - 1;
    const int64_t nnz = int64_t(val.size());
    // Dense only pays off once the row loop is long enough and mostly non-zero.
    if (allowDense && n > 7 && rows > 0 && 10 * nnz >= 6 * rows * int64_t(n)) {
        dense = true;
        full.assign(size_t(rows) * size_t(n), 0.0);
        for (int64_t i = 0; i < rows; ++i)
            for (int32_t k = row[size_t(i)]; k < row[size_t(i) + 1]; ++k)
                full[size_t(i) * size_t(n) + size_t(col[size_t(k)])] = val[size_t(k)];
    } else {
        dense = false;
        full.clear();
        full.shrink_to_fit();
    }
}

void Sys::Csr::apply(const double* x, double* y) const {
    const int32_t nr = rows();
    if (dense) {
        // y[i] = sum_j full[i][j]*x[j]; four independent partial sums let the adds overlap
        const int32_t n = ncol;
        const int32_t n4 = n & ~3;
        for (int32_t i = 0; i < nr; ++i) {
            const double* a = &full[size_t(i) * size_t(n)];
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int32_t j = 0;
            for (; j < n4; j += 4) {
                s0 += a[j] * x[j];
                s1 += a[j + 1] * x[j + 1];
                s2 += a[j + 2] * x[j + 2];
                s3 += a[j + 3] * x[j + 3];
            }
            for (; j < n; ++j) s0 += a[j] * x[j];
            y[i] = (s0 + s1) + (s2 + s3);
        }
        return;
    }
    // y[i] = sum_k val[k]*x[col[k]] over row i; two independent partial sums hide add latency
    const int32_t* c = col.data();
    const double* v = val.data();
    for (int32_t i = 0; i < nr; ++i) {
        int32_t k = row[size_t(i)];
        const int32_t e = row[size_t(i) + 1];
        double s0 = 0.0, s1 = 0.0;
        for (; k + 1 < e; k += 2) {
            s0 += v[k] * x[c[k]];
            s1 += v[k + 1] * x[c[k + 1]];
        }
        if (k < e) s0 += v[k] * x[c[k]];
        y[i] = s0 + s1;
    }
}

namespace {

// Appends the non-zero elements of row i of m, shifted by column offset off.
void addRow(Sys::Csr& s, const Mat& m, int32_t i, int32_t off) {
    const double* r = m.data.data() + size_t(i) * size_t(m.cols);
    for (int32_t j = 0; j < m.cols; ++j) {
        const double v = r[j];
        if (v != 0.0) {  // a NaN is stored, a negative zero is not
            s.col.push_back(off + j);
            s.val.push_back(v);
        }
    }
}

// Empties s and reserves room for rows x ncol entries, so the rows are appended
// without reallocation.
void reset(Sys::Csr& s, int32_t rows, int32_t ncol) {
    s.row.clear();
    s.col.clear();
    s.val.clear();
    s.row.reserve(size_t(rows) + 1);
    s.col.reserve(size_t(rows) * size_t(ncol));
    s.val.reserve(size_t(rows) * size_t(ncol));
}

}  // namespace

void Sys::finish() {
    MppT = Mat(np, np);
    for (int32_t i = 0; i < np; ++i)
        for (int32_t j = 0; j < np; ++j) MppT.at(i, j) = Mpp.at(j, i);

    // P = [Mpx | Mpu]
    reset(P, np, nx + nu);
    for (int32_t i = 0; i < np; ++i) {
        P.row.push_back(int32_t(P.val.size()));
        addRow(P, Mpx, i, 0);
        addRow(P, Mpu, i, nx);
    }
    P.row.push_back(int32_t(P.val.size()));

    // K = Mpp
    reset(K, np, np);
    for (int32_t i = 0; i < np; ++i) {
        K.row.push_back(int32_t(K.val.size()));
        addRow(K, Mpp, i, 0);
    }
    K.row.push_back(int32_t(K.val.size()));

    // X = [Mxx | Mxu | Mxp]
    reset(X, nx, nx + nu + np);
    for (int32_t i = 0; i < nx; ++i) {
        X.row.push_back(int32_t(X.val.size()));
        addRow(X, Mxx, i, 0);
        addRow(X, Mxu, i, nx);
        addRow(X, Mxp, i, nx + nu);
    }
    X.row.push_back(int32_t(X.val.size()));

    // O = [Mox | Mou | Mop]
    reset(O, no, nx + nu + np);
    for (int32_t i = 0; i < no; ++i) {
        O.row.push_back(int32_t(O.val.size()));
        addRow(O, Mox, i, 0);
        addRow(O, Mou, i, nx);
        addRow(O, Mop, i, nx + nu);
    }
    O.row.push_back(int32_t(O.val.size()));

    P.fin(nx + nu, false);
    K.fin(np, false);
    X.fin(nx + nu + np, false);
    O.fin(nx + nu + np, false);
}

}  // namespace dk
