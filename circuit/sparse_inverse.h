// The compiler's full inversion of the nodal matrix: the Gauss-Jordan steps of
// invert() (mat.h), done in place and only over the entries that can be non-zero,
// with the same result bit for bit.
#pragma once
#include "circuit/mat.h"

#include <cstdint>
#include <vector>

namespace dk {

// Scratch of invertSparse; allocates nothing once reserved for the largest n.
struct InvWork {
    std::vector<double> a;        // the matrix in place, rows padded to a multiple of 4
    std::vector<int32_t> orig;    // orig[k]: original row of the k-th pivot
    std::vector<uint64_t> rowNz;  // per row: the columns that can be non-zero
    std::vector<uint64_t> colNz;  // per column: the rows that can be non-zero
    Mat m;                        // a copy of the matrix and invert()'s scratch, for the fallback
    std::vector<double> aug;
    Mat g;                        // the in-place form's copy of its matrix
    int64_t fallbacks = 0;        // inversions left to invert() after elimination (diagnostics)

    void reserve(int32_t n);
};

// The inverse of the n x n matrix g as invert() computes it, same bits, same
// failures, written to out (row i at out + i*ld; not g's own storage). In-place
// Gauss-Jordan (the inverse grows in the columns the elimination frees) performs
// invert()'s operations on every entry that can be non-zero and skips those on exact
// zeros, which change at most the sign of a zero; when the result holds a zero or a
// value that is not finite (the only results such a sign could reach), when n is
// above 64 or when an elimination step fails, invert() itself runs instead. rowNz, if
// given, holds per row a superset of its non-zero columns (as the stamps of a nodal
// matrix give it), else it is found from the values. A g that is not square is
// refused; n = 0 succeeds and writes nothing.
bool invertSparse(const Mat& g, const uint64_t* rowNz, double* out, size_t ld, InvWork& w);
// m = m^-1, exactly as invert(m) does it.
bool invertSparse(Mat& m, InvWork& w);

}  // namespace dk
