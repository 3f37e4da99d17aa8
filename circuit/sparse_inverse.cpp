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
// the result here (its row receives 0 - f / pivot). Rows whose f is zero, which
// invert() skips, are eliminated all the same (no branch per row): x - 0*y is x
// where y is finite and x not zero, and NaN, which stays, where y is not finite; the
// zero written as the row's 0 - f / pivot is a zero of either sign again. Results
// with a zero or a non-finite entry are therefore recomputed by invert() itself.
//
// On top of that, each row carries a bit mask of the columns that can be non-zero
// (and each column one of its rows), grown as rows are combined: only the rows whose
// column j can be non-zero are looked at, and only the span of the pivot row's
// possible non-zeros is updated, four columns at a time. Entries outside the masks
// are exact zeros, where invert() subtracts f * 0 as above. The masks depend on the
// starting pattern and the pivots only, so an elimination records its steps and the
// next one with the same pattern follows them, looking the pivots up as it goes and
// carrying on with masks of its own from the first pivot that differs.
//
// The matrix is kept bordered by a zero row and column (ground, for the compiler) so
// that the compiler can keep the result where it was computed; its columns then stay
// in the order they were freed in, and pos says where each column went.

// Products and differences are written as separate operations; keep them that way so
// results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")

#include "circuit/sparse_inverse.h"

#include "circuit/cpu.h"

#include <cmath>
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

// Row i (0-based, of the matrix) of the bordered storage.
__attribute__((always_inline)) inline double* row(double* a, size_t s, int32_t i) { return a + size_t(i + 1) * s; }

// Step j's scaling and eliminations, the pivot row's G groups of four from column lo
// held in registers (G <= 7): rj = rj * d with d = 1/pivot, its column c = j + 1
// becoming d and its ground entry kept +0; then for every row l of rows but j whose
// f = rl[c] is not zero, rl = rl - f*rj and rl[c] = 0 - f*d. The lanes are set in
// registers rather than by scalar stores into the groups just written, which would
// hold the next loads of those groups up.
template <int G>
__attribute__((always_inline)) inline void scaleAndUpdate(double* a, size_t s, int32_t lo, int32_t j, uint64_t rows) {
    const size_t c = size_t(j) + 1;
    double* rj = row(a, s, j) + lo;
    const double d = 1.0 / rj[c - size_t(lo)];
    const V4 dv = {d, d, d, d};
    const V4 zero = {0.0, 0.0, 0.0, 0.0};
    const M4 lane = {0, 1, 2, 3};
    V4 y[G];
#pragma GCC unroll 8
    for (int32_t k = 0; k < G; ++k) {
        load4(y[k], rj + 4 * k);
        const M4 col = lane + (long long)(lo + 4 * k);
        y[k] = y[k] * dv;
        y[k] = col == (long long)c ? dv : y[k];
        y[k] = col == 0 ? zero : y[k];
        store4(rj + 4 * k, y[k]);
    }
    for (uint64_t r = rows & ~(uint64_t(1) << j); r != 0; r &= r - 1) {
        double* rl = row(a, s, __builtin_ctzll(r));
        const double f = rl[c];  // a zero f is applied too (see the top of the file)
        const V4 fv = {f, f, f, f};
        double* x = rl + lo;
#pragma GCC unroll 8
        for (int32_t k = 0; k < G; ++k) {
            V4 xv;
            load4(xv, x + 4 * k);
            store4(x + 4 * k, xv - fv * y[k]);
        }
        rl[c] = 0.0 - f * d;
    }
}

// The same for any number of groups g, the pivot row read from memory.
__attribute__((always_inline)) inline void scaleAndUpdateAny(double* a, size_t s, int32_t lo, int32_t hi, int32_t j,
                                                             uint64_t rows) {
    const size_t c = size_t(j) + 1;
    double* rj = row(a, s, j);
    const double d = 1.0 / rj[c];
    const V4 dv = {d, d, d, d};
    for (int32_t k = lo; k < hi; k += 4) {
        V4 x;
        load4(x, rj + k);
        store4(rj + k, x * dv);
    }
    rj[0] = 0.0;
    rj[c] = d;
    for (uint64_t r = rows & ~(uint64_t(1) << j); r != 0; r &= r - 1) {
        double* rl = row(a, s, __builtin_ctzll(r));
        const double f = rl[c];
        const V4 fv = {f, f, f, f};
        for (int32_t k = lo; k < hi; k += 4) {
            V4 xv, yv;
            load4(xv, rl + k);
            load4(yv, rj + k);
            store4(rl + k, xv - fv * yv);
        }
        rl[c] = 0.0 - f * d;
    }
}

// Pivot search at step j as invert() does it (strictly greater magnitude wins, ties
// keep the upper row) among row j and the rows of cand (rows whose column j is an
// exact zero can never win). Returns the pivot row and its magnitude in best.
__attribute__((always_inline)) inline int32_t pivotOf(const double* a, size_t s, int32_t j, uint64_t cand, double& best) {
    const size_t c = size_t(j) + 1;
    int32_t p = j;
    best = std::fabs(a[size_t(j + 1) * s + c]);
    for (uint64_t r = cand; r != 0; r &= r - 1) {
        const int32_t k = __builtin_ctzll(r);
        const double v = std::fabs(a[size_t(k + 1) * s + c]);
        if (v > best) {
            best = v;
            p = k;
        }
    }
    return p;
}

// Step j with its pivot row p: interchange, rj = rj / pivot (its column becoming
// 1/pivot, its ground entry kept +0), and the eliminations of rows.
__attribute__((always_inline)) inline void step(double* a, size_t s, int32_t j, int32_t p, int32_t lo, int32_t hi, uint64_t rows, int32_t* orig) {
    double* rj = row(a, s, j);
    if (p != j) {
        double* rp = row(a, s, p);
        for (size_t c = 0; c < s; c += 4) {
            V4 x, y;
            load4(x, rj + c);
            load4(y, rp + c);
            store4(rj + c, y);
            store4(rp + c, x);
        }
        std::swap(orig[j], orig[p]);
    }
    switch ((hi - lo) / 4) {
        case 1: scaleAndUpdate<1>(a, s, lo, j, rows); break;
        case 2: scaleAndUpdate<2>(a, s, lo, j, rows); break;
        case 3: scaleAndUpdate<3>(a, s, lo, j, rows); break;
        case 4: scaleAndUpdate<4>(a, s, lo, j, rows); break;
        case 5: scaleAndUpdate<5>(a, s, lo, j, rows); break;
        case 6: scaleAndUpdate<6>(a, s, lo, j, rows); break;
        case 7: scaleAndUpdate<7>(a, s, lo, j, rows); break;
        default: scaleAndUpdateAny(a, s, lo, hi, j, rows); break;
    }
}

// The whole elimination with its check; true on success (see gaussJordanInPlace).
__attribute__((always_inline)) inline bool solve(double* a, size_t s, int32_t n, const uint64_t* given, int32_t* pos,
                                                 InvWork& w) {
    int32_t* orig = w.orig.data();
    uint64_t* rowNz = w.rowNz.data();
    uint64_t* colNz = w.colNz.data();
    InvWork::Step* plan = w.plan.data();
    for (int32_t i = 0; i < n; ++i) orig[i] = i;

    int32_t j = 0;
    if (w.planN == n && w.planStride == s && std::memcmp(w.planStart.data(), given, size_t(n) * sizeof(uint64_t)) == 0) {
        // Follow the plan while its pivots are the ones the search finds.
        for (; j < n; ++j) {
            const InvWork::Step& st = plan[j];
            double best;
            if (pivotOf(a, s, j, st.cand, best) != st.pivot) break;
            if (best < 1e-300) return false;
            step(a, s, j, st.pivot, st.lo, st.hi, st.rows, orig);
        }
        if (j == n) {
            ++w.replays;
        } else {
            std::memcpy(rowNz, w.planMasks.data() + size_t(j) * 2 * size_t(n), size_t(n) * sizeof(uint64_t));
            std::memcpy(colNz, w.planMasks.data() + (size_t(j) * 2 + 1) * size_t(n), size_t(n) * sizeof(uint64_t));
        }
    } else {
        w.planN = 0;
        for (int32_t i = 0; i < n; ++i) colNz[i] = 0;
        for (int32_t i = 0; i < n; ++i) {
            rowNz[i] = given[i];
            for (uint64_t r = given[i]; r != 0; r &= r - 1) colNz[__builtin_ctzll(r)] |= uint64_t(1) << i;
        }
    }

    // From step j on with masks of its own, writing the plan.
    if (j < n) {
        w.planN = 0;
        for (; j < n; ++j) {
            std::memcpy(w.planMasks.data() + size_t(j) * 2 * size_t(n), rowNz, size_t(n) * sizeof(uint64_t));
            std::memcpy(w.planMasks.data() + (size_t(j) * 2 + 1) * size_t(n), colNz, size_t(n) * sizeof(uint64_t));
            const uint64_t bj = uint64_t(1) << j;
            const uint64_t cand = colNz[j] & ~((bj << 1) - 1);
            double best;
            const int32_t p = pivotOf(a, s, j, cand, best);
            if (best < 1e-300) return false;
            if (p != j) {
                std::swap(rowNz[j], rowNz[p]);
                const uint64_t bp = uint64_t(1) << p;
                for (int32_t c = 0; c < n; ++c) {
                    const uint64_t m = colNz[c];
                    const uint64_t differ = ((m >> j) ^ (m >> p)) & 1;
                    colNz[c] = m ^ ((bj | bp) & (uint64_t(0) - differ));
                }
            }
            // The span of the pivot row that can be non-zero, in whole groups of four
            // (storage columns: column k of the matrix is k + 1).
            const uint64_t nz = rowNz[j];
            const int32_t lo = (__builtin_ctzll(nz) + 1) & ~3;
            const int32_t hi = ((64 - __builtin_clzll(nz)) | 3) + 1;
            const uint64_t rows = colNz[j];
            step(a, s, j, p, lo, hi, rows, orig);
            plan[j] = {cand, rows, p, lo, hi};
            // Every row of rows can now be non-zero wherever rj can (those skipped for
            // f = 0 too: a superset does no harm).
            for (uint64_t r = rows & ~bj; r != 0; r &= r - 1) rowNz[__builtin_ctzll(r)] |= nz;
            for (uint64_t c = nz & ~bj; c != 0; c &= c - 1) colNz[__builtin_ctzll(c)] |= rows;
        }
        std::memcpy(w.planStart.data(), given, size_t(n) * sizeof(uint64_t));
        w.planN = n;
        w.planStride = s;
    }

    // A zero or a value that is not finite anywhere: let invert() decide those bits.
    // x*0 == 0 holds for finite x only. Whole groups of four stored columns, group by
    // group and two rows at a time, the ground column and the padding past column n
    // passing whatever they hold.
    const V4 zero = {0.0, 0.0, 0.0, 0.0};
    const M4 lane = {0, 1, 2, 3};
    M4 good0 = {-1, -1, -1, -1}, good1 = good0;
    for (size_t c = 0; c < s; c += 4) {
        const M4 col = lane + (long long)c;
        const M4 pass = (col == 0) | (col > (long long)n);
        const double* r = row(a, s, 0) + c;
        int32_t i = 0;
        for (; i + 2 <= n; i += 2, r += 2 * s) {
            V4 x, y;
            load4(x, r);
            load4(y, r + s);
            good0 &= ((x * zero == zero) & (x != zero)) | pass;
            good1 &= ((y * zero == zero) & (y != zero)) | pass;
        }
        if (i < n) {
            V4 x;
            load4(x, r);
            good0 &= ((x * zero == zero) & (x != zero)) | pass;
        }
    }
    const M4 good = good0 & good1;
    if ((good[0] & good[1] & good[2] & good[3]) == 0) return false;
    // Column k + 1 holds column orig[k] + 1 of the inverse.
    pos[0] = 0;
    for (int32_t k = 0; k < n; ++k) pos[orig[k] + 1] = k + 1;
    return true;
}

// Built twice: for the baseline instruction set and for AVX2 (no FMA in it), the
// latter used when the processor has it (cpu.h). Same bits.
__attribute__((noinline)) bool solveBase(double* a, size_t s, int32_t n, const uint64_t* nz, int32_t* pos,
                                         InvWork& w) {
    return solve(a, s, n, nz, pos, w);
}
__attribute__((noinline, target("avx2"))) bool solveAvx2(double* a, size_t s, int32_t n, const uint64_t* nz,
                                                        int32_t* pos, InvWork& w) {
    return solve(a, s, n, nz, pos, w);
}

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

void InvWork::reserve(int32_t n) {
    if (n < 1) return;
    const size_t m = size_t(n);
    orig.reserve(m);
    rowNz.reserve(m);
    colNz.reserve(m);
    plan.reserve(m);
    planStart.reserve(m);
    planMasks.reserve(2 * m * m);
    a.reserve((m + 1) * borderedStride(n));
    pos.reserve(m + 1);
    this->m.data.reserve(m * m);
    aug.reserve(m * m * 2);
}

bool gaussJordanInPlace(double* a, size_t s, int32_t n, const uint64_t* rowNz, int32_t* pos, InvWork& w) {
    if (n < 1) {
        if (n == 0) pos[0] = 0;
        return n == 0;
    }
    if (n > 64 || s < borderedStride(n) || s % 4 != 0) return false;
    w.orig.resize(size_t(n));
    w.rowNz.resize(size_t(n));
    w.colNz.resize(size_t(n));
    w.plan.resize(size_t(n));
    w.planStart.resize(size_t(n));
    w.planMasks.resize(2 * size_t(n) * size_t(n));
    const bool ok = HAVE_AVX2 && !w.baseline ? solveAvx2(a, s, n, rowNz, pos, w) : solveBase(a, s, n, rowNz, pos, w);
    if (!ok) w.planN = 0;  // a failed elimination leaves no plan
    return ok;
}

bool invertSparse(const Mat& g, const uint64_t* rowNz, double* out, size_t ld, InvWork& w) {
    const int32_t n = g.rows;
    if (g.cols != n || n < 0 || g.data.size() != size_t(n) * size_t(n)) return false;
    if (n == 0) return true;
    if (n > 64) return byInvert(g, out, ld, w);
    const size_t s = borderedStride(n);
    w.a.assign(size_t(n + 1) * s, 0.0);
    uint64_t nzs[64];
    for (int32_t i = 0; i < n; ++i) {
        const double* src = g.data.data() + size_t(i) * size_t(n);
        std::memcpy(w.a.data() + size_t(i + 1) * s + 1, src, size_t(n) * sizeof(double));
        uint64_t nz = 0;
        if (rowNz) {
            nz = rowNz[i];
        } else {
            for (int32_t j = 0; j < n; ++j)
                if (src[j] != 0.0) nz |= uint64_t(1) << j;
        }
        nzs[i] = nz;
    }
    w.pos.resize(size_t(n) + 1);
    if (!gaussJordanInPlace(w.a.data(), s, n, nzs, w.pos.data(), w)) return byInvert(g, out, ld, w);
    for (int32_t i = 0; i < n; ++i) {
        const double* r = w.a.data() + size_t(i + 1) * s;
        double* o = out + size_t(i) * ld;
        for (int32_t c = 0; c < n; ++c) o[c] = r[w.pos[size_t(c) + 1]];
    }
    return true;
}

bool invertSparse(Mat& m, InvWork& w) {
    if (m.rows < 1 || m.cols != m.rows || m.data.size() != size_t(m.rows) * size_t(m.cols)) return invert(m, w.aug);
    return invertSparse(m, nullptr, m.data.data(), size_t(m.rows), w);
}

}  // namespace dk
