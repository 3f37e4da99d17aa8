// Gauss-Jordan in place over the fill pattern, giving invert()'s bits.
//
// invert() eliminates on [A | I]. At step j the pivot row's right half is non-zero
// only in the columns of the rows pivoted so far and its own, and every row that is
// not yet a pivot row still holds exactly its 1 of I there. So the right half can
// live in the columns of A that the elimination frees: column j of A is last read at
// step j, the column of the j-th pivot row's 1 is first written at step j. Numbering
// the right half's columns by pivot step (orig maps them back) and keeping the not
// yet written 1s implicit, step j is
//   rj = rj / rj[j] with rj[j] = 1/pivot, and for every other row l with f = rl[j] != 0,
//   rl = rl - f * rj with rl[j] = 0 - f / pivot,
// the same operations on the same values as invert()'s, except that invert() also
// subtracts f * 0 from entries here left alone. With f finite such a subtraction
// leaves a value unchanged, and a zero a zero of either sign; a zero's sign reaches
// no non-zero value (pivots are non-zero, and x - f*0 = x), so both give the same
// result unless it holds a zero. With f infinite or NaN, invert() writes NaN where
// this leaves a zero, but such an f always ends up as a non-finite or zero entry of
// the result here (its row receives 0 - f / pivot). Results with a zero or a
// non-finite entry are therefore recomputed by invert() itself.
//
// On top of that, each row carries a bit mask of the columns that can be non-zero
// (and each column one of its rows), grown as rows are combined: only the rows whose
// column j can be non-zero are looked at, and only the span of the pivot row's
// possible non-zeros is updated, four columns at a time. Entries outside the masks
// are exact zeros, where invert() subtracts f * 0 as above.

// Products and differences are written as separate operations; keep them that way so
// results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")

#include "circuit/sparse_inverse.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace dk {

namespace {

// Four doubles: element-wise products and differences round as scalar ones do.
typedef double V4 __attribute__((vector_size(32)));
typedef long long M4 __attribute__((vector_size(32)));  // comparison results

// By reference rather than by value: a 32-byte vector passed around in the baseline
// build would need a different calling convention than in the AVX2 one.
inline void load4(V4& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store4(double* p, const V4& v) { std::memcpy(p, &v, sizeof v); }

size_t stride(int32_t n) { return (size_t(n) + 3) & ~size_t(3); }

// rl[c] = rl[c] - f*rj[c] for the G groups of four from c = lo, and rl[j] = 0 - f*d,
// for every row l of rows but j whose f = rl[j] is not zero; each such row can then
// be non-zero wherever rj can. G = 0: any number of groups, given in g.
template <int G>
inline void update(double* a, size_t s, size_t lo, int32_t g, int32_t j, uint64_t rows, uint64_t nz, double d,
                   uint64_t* rowNz) {
    const double* rj = a + size_t(j) * s + lo;
    const int32_t groups = G > 0 ? G : g;
    for (uint64_t r = rows & ~(uint64_t(1) << j); r != 0; r &= r - 1) {
        const int32_t l = __builtin_ctzll(r);
        double* rl = a + size_t(l) * s;
        const double f = rl[j];
        if (f == 0.0) continue;  // as invert() skips it; a NaN factor is applied
        const V4 fv = {f, f, f, f};
        double* x = rl + lo;
        for (int32_t k = 0; k < groups; ++k) {
            V4 xv, yv;
            load4(xv, x + 4 * k);
            load4(yv, rj + 4 * k);
            store4(x + 4 * k, xv - fv * yv);
        }
        rl[j] = 0.0 - f * d;
        rowNz[l] |= nz;
    }
}

// The whole inversion for n <= 64: g into w.a (rows padded with zeros to stride s),
// the masks (from given, else from the values), the elimination, the check and the
// result into out. 0 when out holds the inverse, 1 when invert() has to decide (a
// pivot below 1e-300, or a zero or non-finite entry in the result; out may then be
// partly written).
__attribute__((always_inline)) inline int solve(const Mat& g, const uint64_t* given, double* out, size_t ld,
                                                InvWork& w) {
    const int32_t n = g.rows;
    const size_t s = stride(n);
    double* a = w.a.data();
    int32_t* orig = w.orig.data();
    uint64_t* rowNz = w.rowNz.data();
    uint64_t* colNz = w.colNz.data();
    const V4 zero = {0.0, 0.0, 0.0, 0.0};
    for (int32_t i = 0; i < n; ++i) {
        colNz[i] = 0;
        orig[i] = i;
    }
    for (int32_t i = 0; i < n; ++i) {
        const double* src = g.data.data() + size_t(i) * size_t(n);
        double* dst = a + size_t(i) * s;
        size_t c = 0;
        for (; c + 4 <= size_t(n); c += 4) {
            V4 x;
            load4(x, src + c);
            store4(dst + c, x);
        }
        for (; c < size_t(n); ++c) dst[c] = src[c];
        for (; c < s; ++c) dst[c] = 0.0;
        uint64_t nz = 0;
        if (given) {
            nz = given[i];
        } else {
            // The row's non-zeros, four columns at a time (the padding is zero).
            for (c = 0; c < s; c += 4) {
                V4 x;
                load4(x, dst + c);
                const M4 m = (x != zero) & M4{1, 2, 4, 8};
                nz |= uint64_t(m[0] | m[1] | m[2] | m[3]) << c;
            }
        }
        rowNz[i] = nz;
        for (uint64_t r = nz; r != 0; r &= r - 1) colNz[__builtin_ctzll(r)] |= uint64_t(1) << i;
    }

    for (int32_t j = 0; j < n; ++j) {
        const uint64_t bj = uint64_t(1) << j;
        // Pivot search as invert() does it, strictly greater magnitude wins; rows whose
        // column j is an exact zero can never win, so only the others are read.
        int32_t p = j;
        double best = std::fabs(a[size_t(j) * s + size_t(j)]);
        for (uint64_t r = colNz[j] & ~((bj << 1) - 1); r != 0; r &= r - 1) {
            const int32_t k = __builtin_ctzll(r);
            const double v = std::fabs(a[size_t(k) * s + size_t(j)]);
            if (v > best) {
                best = v;
                p = k;
            }
        }
        if (best < 1e-300) return 1;
        double* rj = a + size_t(j) * s;
        if (p != j) {
            double* rp = a + size_t(p) * s;
            for (size_t c = 0; c < s; c += 4) {
                V4 x, y;
                load4(x, rj + c);
                load4(y, rp + c);
                store4(rj + c, y);
                store4(rp + c, x);
            }
            std::swap(orig[j], orig[p]);
            std::swap(rowNz[j], rowNz[p]);
            const uint64_t bp = uint64_t(1) << p;
            for (int32_t c = 0; c < n; ++c) {
                const uint64_t m = colNz[c];
                const uint64_t differ = ((m >> j) ^ (m >> p)) & 1;
                colNz[c] = m ^ ((bj | bp) & (uint64_t(0) - differ));
            }
        }
        // The span of the pivot row that can be non-zero, in whole groups of four.
        const uint64_t nz = rowNz[j];
        const size_t lo = size_t(__builtin_ctzll(nz)) & ~size_t(3);
        const size_t hi = (size_t(63 - __builtin_clzll(nz)) | 3) + 1;
        const int32_t groups = int32_t((hi - lo) / 4);

        // rj = rj / pivot, its own column becoming 1/pivot
        const double d = 1.0 / rj[j];
        const V4 dv = {d, d, d, d};
        for (size_t c = lo; c < hi; c += 4) {
            V4 x;
            load4(x, rj + c);
            store4(rj + c, x * dv);
        }
        rj[j] = d;

        // rl = rl - f*rj for every other row with f = rl[j] != 0, rl[j] = 0 - f*d
        const uint64_t rows = colNz[j];
        switch (groups) {
            case 1: update<1>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            case 2: update<2>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            case 3: update<3>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            case 4: update<4>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            case 5: update<5>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            case 6: update<6>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            case 7: update<7>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
            default: update<0>(a, s, lo, groups, j, rows, nz, d, rowNz); break;
        }
        // Every row of rows can now be non-zero wherever rj can (those skipped for
        // f = 0 too: a superset does no harm).
        for (uint64_t c = nz & ~bj; c != 0; c &= c - 1) colNz[__builtin_ctzll(c)] |= rows;
    }

    // The result into out, checked on the way: a zero or a value that is not finite
    // anywhere leaves the bits to invert(). x*0 == 0 holds for finite x only; the
    // padding is set to 1 to pass. Column k of the result is column orig[k] of the
    // inverse: whole rows first, then the columns the row interchanges moved.
    M4 good = {-1, -1, -1, -1};
    const size_t whole = size_t(n) & ~size_t(3);
    for (int32_t i = 0; i < n; ++i) {
        double* r = a + size_t(i) * s;
        double* o = out + size_t(i) * ld;
        for (size_t c = size_t(n); c < s; ++c) r[c] = 1.0;
        for (size_t c = 0; c < s; c += 4) {
            V4 x;
            load4(x, r + c);
            good &= (x * zero == zero) & (x != zero);
            if (c < whole) store4(o + c, x);
        }
        for (size_t c = whole; c < size_t(n); ++c) o[c] = r[c];
    }
    if ((good[0] & good[1] & good[2] & good[3]) == 0) return 1;
    int32_t moved[64], nm = 0;
    for (int32_t k = 0; k < n; ++k)
        if (orig[k] != k) moved[nm++] = k;
    for (int32_t i = 0; i < n && nm > 0; ++i) {
        const double* r = a + size_t(i) * s;
        double* o = out + size_t(i) * ld;
        for (int32_t q = 0; q < nm; ++q) o[orig[moved[q]]] = r[moved[q]];
    }
    return 0;
}

// Built twice: for the baseline instruction set and for AVX2 (no FMA in it), the
// latter picked once at load when the processor has it. Same bits.
__attribute__((noinline)) int solveBase(const Mat& g, const uint64_t* nz, double* out, size_t ld, InvWork& w) {
    return solve(g, nz, out, ld, w);
}
__attribute__((noinline, target("avx2"))) int solveAvx2(const Mat& g, const uint64_t* nz, double* out, size_t ld,
                                                       InvWork& w) {
    return solve(g, nz, out, ld, w);
}
const bool HAVE_AVX2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);

}  // namespace

void InvWork::reserve(int32_t n) {
    if (n < 1) return;
    a.reserve(size_t(n) * stride(n));
    orig.reserve(size_t(n));
    rowNz.reserve(size_t(n));
    colNz.reserve(size_t(n));
    m.data.reserve(size_t(n) * size_t(n));
    g.data.reserve(size_t(n) * size_t(n));
    aug.reserve(size_t(n) * size_t(n) * 2);
}

namespace {

// invert() on a copy of g, the result written to out.
bool byInvert(const Mat& g, double* out, size_t ld, InvWork& w) {
    ++w.fallbacks;
    w.m = g;
    if (!invert(w.m, w.aug)) return false;
    const size_t n = size_t(g.rows);
    for (size_t i = 0; i < n; ++i) std::memcpy(out + i * ld, w.m.data.data() + i * n, n * sizeof(double));
    return true;
}

}  // namespace

bool invertSparse(const Mat& g, const uint64_t* rowNz, double* out, size_t ld, InvWork& w) {
    const int32_t n = g.rows;
    if (g.cols != n || n < 0 || g.data.size() != size_t(n) * size_t(n)) return false;
    if (n == 0) return true;
    if (n > 64) return byInvert(g, out, ld, w);
    w.a.resize(size_t(n) * stride(n));
    w.orig.resize(size_t(n));
    w.rowNz.resize(size_t(n));
    w.colNz.resize(size_t(n));
    if ((HAVE_AVX2 ? solveAvx2(g, rowNz, out, ld, w) : solveBase(g, rowNz, out, ld, w)) == 0) return true;
    return byInvert(g, out, ld, w);
}

bool invertSparse(Mat& m, InvWork& w) {
    if (m.rows < 1 || m.cols != m.rows || m.data.size() != size_t(m.rows) * size_t(m.cols)) return invert(m, w.aug);
    w.g = m;  // the result may be partly written before invert() is left to decide
    return invertSparse(w.g, nullptr, m.data.data(), size_t(m.rows), w);
}

}  // namespace dk
