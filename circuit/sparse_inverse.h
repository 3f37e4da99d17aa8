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
    std::vector<double> aug;      // invert()'s own scratch, for the fallback
    int64_t fallbacks = 0;        // inversions left to invert() after elimination (diagnostics)

    void reserve(int32_t n);
};

// The inverse of m as invert(m) computes it, same bits, same failures. In-place
// Gauss-Jordan (the inverse grows in the columns the elimination frees) performs
// invert()'s operations on every entry that can be non-zero and skips those on exact
// zeros, which change at most the sign of a zero; when the result holds a zero or a
// value that is not finite (the only results such a sign could reach), when n is
// above 64 or when an elimination step fails, invert() itself runs instead.
bool invertSparse(Mat& m, InvWork& w);

}  // namespace dk
