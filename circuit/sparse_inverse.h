// The compiler's full inversion of the nodal matrix: the Gauss-Jordan steps of
// invert() (mat.h), done in place and only over the entries that can be non-zero,
// with the same result bit for bit.
#pragma once
#include "circuit/mat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dk {

// Scratch of the inversion; allocates nothing once reserved for the largest n.
struct InvWork {
    std::vector<int32_t> orig;    // orig[k]: original row of the k-th pivot
    std::vector<uint64_t> rowNz;  // per row: the columns that can be non-zero
    std::vector<uint64_t> colNz;  // per column: the rows that can be non-zero
    // The last elimination's steps, replayed while its pivots repeat: which entries
    // can be non-zero follows from the starting pattern and the pivots alone.
    struct Step {
        uint64_t cand = 0;  // rows below the pivot position that take part in its search
        uint64_t rows = 0;  // rows the step eliminates from (the pivot row's bit included)
        int32_t pivot = 0;
        int32_t lo = 0, hi = 0;  // columns the pivot row can be non-zero in, whole groups of four
    };
    std::vector<Step> plan;
    std::vector<uint64_t> planStart;  // the pattern the plan starts from
    std::vector<uint64_t> planMasks;  // rowNz and colNz before each step, to go on without the plan
    int32_t planN = 0;                // n of the plan, 0 when there is none
    size_t planStride = 0;
    std::vector<double> a;            // invertSparse's bordered copy of its matrix
    std::vector<int32_t> pos;
    Mat m;                            // a copy of the matrix and invert()'s scratch, for the fallback
    std::vector<double> aug;
    int64_t fallbacks = 0;            // inversions left to invert() (diagnostics)
    int64_t replays = 0;              // eliminations that followed the plan to the end (diagnostics)
    // The baseline form of the elimination (and of the compiler's rank-one updates)
    // even where AVX2 is: tests compare the two.
    bool baseline = false;

    void reserve(int32_t n);
};

// Row stride of the bordered form of an n x n matrix: n + 1 rounded up to 4.
inline size_t borderedStride(int32_t n) { return (size_t(n > 0 ? n : 0) + 1 + 3) & ~size_t(3); }

// Gauss-Jordan in place on the bordered matrix at a: rows 0..n of stride s (see
// borderedStride), row and column 0 zero (ground), the matrix in rows and columns
// 1..n, the columns past n zero; n <= 64. Bit j of rowNz[i] says whether entry
// (i+1, j+1) can be non-zero; every entry that can must have its bit (a nodal
// matrix's stamps give such a pattern). On success (true) the interior holds the
// inverse with its columns moved, column c (1..n) in column pos[c] (pos[0] = 0),
// each value invert()'s bit for bit; row and column 0 stay zero. False when invert()
// has to decide (a pivot below 1e-300, or a zero or non-finite entry in the result):
// a is then garbage.
//
// It performs invert()'s operations on every entry that can be non-zero and skips
// those on exact zeros, which change at most the sign of a zero; the results such a
// sign could reach (a zero, or a value that is not finite) are left to invert().
bool gaussJordanInPlace(double* a, size_t s, int32_t n, const uint64_t* rowNz, int32_t* pos, InvWork& w);

// The inverse of the n x n matrix g as invert() computes it, same bits, same
// failures, written to out (row i at out + i*ld; not g's own storage), by
// gaussJordanInPlace() on a bordered copy, or by invert() itself above 64 rows or
// when gaussJordanInPlace() leaves it to invert(). rowNz as above, or null to find
// the pattern from the values. A g that is not square is refused; n = 0 succeeds
// and writes nothing.
bool invertSparse(const Mat& g, const uint64_t* rowNz, double* out, size_t ld, InvWork& w);
// m = m^-1, exactly as invert(m) does it.
bool invertSparse(Mat& m, InvWork& w);

}  // namespace dk
