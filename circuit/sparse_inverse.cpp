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

// By reference rather than by value: a 32-byte vector passed around in the baseline
// build would need a different calling convention than in the AVX2 one.
inline void load4(V4& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store4(double* p, const V4& v) { std::memcpy(p, &v, sizeof v); }

// The elimination on w.a (n rows of stride s); false when a pivot is below 1e-300.
__attribute__((always_inline)) inline bool eliminate(int32_t n, size_t s, InvWork& w) {
    double* a = w.a.data();
    int32_t* orig = w.orig.data();
    uint64_t* rowNz = w.rowNz.data();
    uint64_t* colNz = w.colNz.data();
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
        if (best < 1e-300) return false;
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
                if (((m & bj) != 0) != ((m & bp) != 0)) colNz[c] = m ^ (bj | bp);
            }
        }
        // The span of the pivot row that can be non-zero, in whole groups of four.
        const uint64_t nz = rowNz[j];
        const size_t lo = size_t(__builtin_ctzll(nz)) & ~size_t(3);
        const size_t hi = (size_t(63 - __builtin_clzll(nz)) | 3) + 1;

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
        for (uint64_t r = rows & ~bj; r != 0; r &= r - 1) {
            const int32_t l = __builtin_ctzll(r);
            double* rl = a + size_t(l) * s;
            const double f = rl[j];
            if (f == 0.0) continue;  // as invert() skips it; a NaN factor is applied
            const V4 fv = {f, f, f, f};
            for (size_t c = lo; c < hi; c += 4) {
                V4 x, y;
                load4(x, rl + c);
                load4(y, rj + c);
                store4(rl + c, x - fv * y);
            }
            rl[j] = 0.0 - f * d;
            rowNz[l] |= nz;
        }
        for (uint64_t c = nz; c != 0; c &= c - 1) colNz[__builtin_ctzll(c)] |= rows;
    }
    return true;
}

// The elimination built twice: for the baseline instruction set and for AVX2 (no FMA
// in it), the latter picked once at load when the processor has it. Same bits.
__attribute__((noinline)) bool eliminateBase(int32_t n, size_t s, InvWork& w) { return eliminate(n, s, w); }
__attribute__((noinline, target("avx2"))) bool eliminateAvx2(int32_t n, size_t s, InvWork& w) {
    return eliminate(n, s, w);
}
const bool HAVE_AVX2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);

size_t stride(int32_t n) { return (size_t(n) + 3) & ~size_t(3); }

}  // namespace

void InvWork::reserve(int32_t n) {
    if (n < 1) return;
    a.reserve(size_t(n) * stride(n));
    orig.reserve(size_t(n));
    rowNz.reserve(size_t(n));
    colNz.reserve(size_t(n));
    aug.reserve(size_t(n) * size_t(n) * 2);
}

bool invertSparse(Mat& m, InvWork& w) {
    const int32_t n = m.rows;
    if (n < 1 || n > 64 || m.cols != n || m.data.size() != size_t(n) * size_t(n)) return invert(m, w.aug);
    const size_t s = stride(n);
    w.a.resize(size_t(n) * s);
    w.orig.resize(size_t(n));
    w.rowNz.assign(size_t(n), 0);
    w.colNz.assign(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        const double* src = m.data.data() + size_t(i) * size_t(n);
        double* dst = w.a.data() + size_t(i) * s;
        uint64_t nz = 0;
        for (int32_t j = 0; j < n; ++j) {
            dst[j] = src[j];
            if (src[j] != 0.0) {
                nz |= uint64_t(1) << j;
                w.colNz[size_t(j)] |= uint64_t(1) << i;
            }
        }
        for (size_t j = size_t(n); j < s; ++j) dst[j] = 0.0;
        w.rowNz[size_t(i)] = nz;
        w.orig[size_t(i)] = i;
    }

    const bool done = HAVE_AVX2 ? eliminateAvx2(n, s, w) : eliminateBase(n, s, w);
    if (!done) {
        ++w.fallbacks;
        return invert(m, w.aug);
    }
    // Column k of the result is column orig[k] of the inverse. A zero or a value that
    // is not finite anywhere: let invert() decide those bits.
    for (int32_t i = 0; i < n; ++i) {
        const double* r = w.a.data() + size_t(i) * s;
        for (int32_t k = 0; k < n; ++k)
            if (!(std::fabs(r[k]) <= 1.79769313486231570815e308) || r[k] == 0.0) {
                ++w.fallbacks;
                return invert(m, w.aug);
            }
    }
    for (int32_t i = 0; i < n; ++i) {
        const double* r = w.a.data() + size_t(i) * s;
        double* out = m.data.data() + size_t(i) * size_t(n);
        for (int32_t k = 0; k < n; ++k) out[w.orig[size_t(k)]] = r[k];
    }
    return true;
}

}  // namespace dk
