// Finishing a compiled system: the transposed nonlinear block and the four sparse
// products the runner applies every sample, plus the sparse matrix kernels.
#include "circuit/sys.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace dk {

bool Sys::Csr::worthDense(int32_t n) const {
    const int64_t rows = int64_t(row.size()) - 1;
    const int64_t nnz = int64_t(val.size());
    // Dense only pays off once the row loop is long enough and mostly non-zero.
    return n > 7 && rows > 0 && 10 * nnz >= 6 * rows * int64_t(n);
}

void Sys::Csr::fin(int32_t n, bool allowDense) {
    ncol = n;
    const int64_t rows = int64_t(row.size()) - 1;
    if (allowDense && worthDense(n)) {
        dense = true;
        full.resize(size_t(rows) * size_t(n));
        double* __restrict f = full.data();
        const int32_t* rp = row.data();
        const int32_t* c = col.data();
        const double* __restrict v = val.data();
        for (int64_t i = 0; i < rows; ++i, f += n) {
            const int32_t k0 = rp[i], k1 = rp[i + 1];
            if (k1 - k0 == n) {  // a whole row: its values in order
                std::memcpy(f, v + k0, size_t(n) * sizeof(double));
                continue;
            }
            for (int32_t j = 0; j < n; ++j) f[j] = 0.0;
            for (int32_t k = k0; k < k1; ++k) f[c[k]] = v[k];
        }
    } else {
        dense = false;
        full.clear();  // its storage stays for the next time the product is dense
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

// Row-wise concatenation of up to three matrices with the same row count, as
// compressed rows: every element that is not zero (a NaN is stored, a negative zero
// is not), columns ascending. Written through pointers into room for every element
// (each is written, the position only advancing past a non-zero), then trimmed, so
// the storage s already has is reused.
// val[j] = r[j] and col[j] = off + j for j < n, two at a time (the baseline vector
// width); true when one of the values is zero (of either sign).
inline bool copyRow(const double* r, int32_t n, int32_t off, double* val, int32_t* col) {
    typedef double V2 __attribute__((vector_size(16)));
    typedef long long M2 __attribute__((vector_size(16)));
    if (n < 4) {  // the small blocks (inputs, nonlinear ports): plainly
        bool any = false;
        for (int32_t j = 0; j < n; ++j) {
            val[j] = r[j];
            col[j] = off + j;
            any = any || r[j] == 0.0;
        }
        return any;
    }
    const V2 zero = {0.0, 0.0};
    M2 z = {0, 0};
    int32_t j = 0;
    for (; j + 2 <= n; j += 2) {
        V2 x;
        std::memcpy(&x, r + j, sizeof x);
        std::memcpy(val + j, &x, sizeof x);
        col[j] = off + j;
        col[j + 1] = off + j + 1;
        z |= x == zero;
    }
    bool any = (z[0] | z[1]) != 0;
    if (j < n) {
        val[j] = r[j];
        col[j] = off + j;
        any = any || r[j] == 0.0;
    }
    return any;
}

struct Part {
    const Mat* m;
    int32_t off;  // column of its first column
};

template <size_t N>
void concat(Sys::Csr& s, int32_t rows, const Part (&parts)[N]) {
    size_t room = 0;
    for (const Part& p : parts) room += size_t(rows > 0 ? rows : 0) * size_t(p.m->cols > 0 ? p.m->cols : 0);
    s.row.resize(size_t(rows > 0 ? rows : 0) + 1);
    s.col.resize(room);
    s.val.resize(room);
    int32_t* __restrict rp = s.row.data();
    int32_t* const col0 = s.col.data();
    int32_t* __restrict col = col0;
    double* __restrict val = s.val.data();
    for (int32_t i = 0; i < rows; ++i) {
        rp[i] = int32_t(col - col0);
        for (const Part& p : parts) {
            const int32_t nc = p.m->cols, off = p.off;
            const double* __restrict r = p.m->data.data() + size_t(i) * size_t(nc);
            // Every element copied as if none were zero; where one is, the row part is
            // done again, leaving the zeros out.
            if (!copyRow(r, nc, off, val, col)) {
                col += nc;
                val += nc;
                continue;
            }
            for (int32_t j = 0; j < nc; ++j) {
                const double v = r[j];
                const size_t step = v != 0.0 ? 1 : 0;
                *col = off + j;
                *val = v;
                col += step;
                val += step;
            }
        }
    }
    const size_t nnz = size_t(col - col0);
    rp[rows > 0 ? rows : 0] = int32_t(nnz);
    s.col.resize(nnz);
    s.val.resize(nnz);
}

}  // namespace

void Sys::finish() {
    MppT.shape(np, np);
    for (int32_t i = 0; i < np; ++i)
        for (int32_t j = 0; j < np; ++j) MppT.at(i, j) = Mpp.at(j, i);

    const Part p[] = {{&Mpx, 0}, {&Mpu, nx}};                    // P = [Mpx | Mpu]
    const Part k[] = {{&Mpp, 0}};                                // K = Mpp
    const Part x[] = {{&Mxx, 0}, {&Mxu, nx}, {&Mxp, nx + nu}};  // X = [Mxx | Mxu | Mxp]
    const Part o[] = {{&Mox, 0}, {&Mou, nx}, {&Mop, nx + nu}};  // O = [Mox | Mou | Mop]
    concat(P, np, p);
    concat(K, np, k);
    concat(X, nx, x);
    concat(O, no, o);

    P.fin(nx + nu, false);
    K.fin(np, false);
    X.fin(nx + nu + np, false);
    O.fin(nx + nu + np, false);
}

void Sys::swap(Sys& o) {
    std::swap(nx, o.nx);
    std::swap(np, o.np);
    std::swap(nu, o.nu);
    std::swap(no, o.no);
    std::swap(nc, o.nc);
    std::swap(T, o.T);
    Mat* mine[] = {&Mxx, &Mxu, &Mxp, &Mpx, &Mpu, &Mpp, &Mox, &Mou, &Mop, &MppT};
    Mat* theirs[] = {&o.Mxx, &o.Mxu, &o.Mxp, &o.Mpx, &o.Mpu, &o.Mpp, &o.Mox, &o.Mou, &o.Mop, &o.MppT};
    for (size_t k = 0; k < 10; ++k) {
        std::swap(mine[k]->rows, theirs[k]->rows);
        std::swap(mine[k]->cols, theirs[k]->cols);
        mine[k]->data.swap(theirs[k]->data);
    }
    gc.swap(o.gc);
    lg.swap(o.lg);
    lfirst.swap(o.lfirst);
    Csr* csr[] = {&P, &K, &X, &O};
    Csr* ref[] = {&o.P, &o.K, &o.X, &o.O};
    for (size_t k = 0; k < 4; ++k) {
        csr[k]->row.swap(ref[k]->row);
        csr[k]->col.swap(ref[k]->col);
        csr[k]->val.swap(ref[k]->val);
        std::swap(csr[k]->ncol, ref[k]->ncol);
        std::swap(csr[k]->dense, ref[k]->dense);
        csr[k]->full.swap(ref[k]->full);
    }
    std::swap(ok, o.ok);
}

void Sys::reserve(const Sys& like) {
    Mat* mine[] = {&Mxx, &Mxu, &Mxp, &Mpx, &Mpu, &Mpp, &Mox, &Mou, &Mop, &MppT};
    const Mat* theirs[] = {&like.Mxx, &like.Mxu, &like.Mxp, &like.Mpx, &like.Mpu,
                           &like.Mpp, &like.Mox, &like.Mou, &like.Mop, &like.MppT};
    for (size_t k = 0; k < 10; ++k) mine[k]->data.reserve(theirs[k]->data.size());
    gc.reserve(like.gc.size());
    lfirst.reserve(like.lfirst.size());
    lg.reserve(like.lg.size());
    for (size_t k = 0; k < lg.size() && k < like.lg.size(); ++k) lg[k].data.reserve(like.lg[k].data.size());
    Csr* csr[] = {&P, &K, &X, &O};
    const Csr* ref[] = {&like.P, &like.K, &like.X, &like.O};
    for (size_t k = 0; k < 4; ++k) {
        const size_t all = size_t(ref[k]->rows()) * size_t(ref[k]->ncol > 0 ? ref[k]->ncol : 0);
        csr[k]->row.reserve(ref[k]->row.size());
        csr[k]->col.reserve(all);
        csr[k]->val.reserve(all);
        csr[k]->full.reserve(all);
    }
}

}  // namespace dk
