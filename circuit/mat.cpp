// In-place Gauss-Jordan inverse of a dense matrix. Used by the compiler for the nodal
// matrix (once per full compilation) and for coupled-inductor matrices.
#include "circuit/mat.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace dk {

bool invert(Mat& m) {
    std::vector<double> aug;
    return invert(m, aug);
}

bool invert(Mat& m, std::vector<double>& aug) {
    const int32_t n = m.rows;
    if (n < 1) {
        m.cols = n;
        m.data.clear();
        return true;
    }
    // Every engine caller passes square matrices; anything else is refused rather than misread.
    if (m.cols != n || m.data.size() != size_t(n) * size_t(n)) return false;

    // Work on [A | W] side by side so that one row operation is one contiguous loop.
    const size_t w = size_t(n) * 2;
    aug.assign(size_t(n) * w, 0.0);
    for (int32_t i = 0; i < n; ++i) {
        const double* src = &m.data[size_t(i) * size_t(n)];
        double* dst = &aug[size_t(i) * w];
        for (int32_t j = 0; j < n; ++j) dst[j] = src[j];
        dst[size_t(n) + size_t(i)] = 1.0;
    }

    for (int32_t j = 0; j < n; ++j) {
        // Strictly greater magnitude wins, so on ties the upper row stays the pivot.
        int32_t p = j;
        double best = std::fabs(aug[size_t(j) * w + size_t(j)]);
        for (int32_t k = j + 1; k < n; ++k) {
            const double v = std::fabs(aug[size_t(k) * w + size_t(j)]);
            if (v > best) {
                best = v;
                p = k;
            }
        }
        if (best < 1e-300) return false;  // the only tolerance; NaN entries are not looked for
        double* rj = &aug[size_t(j) * w];
        if (p != j) {
            double* rp = &aug[size_t(p) * w];
            for (size_t c = 0; c < w; ++c) std::swap(rj[c], rp[c]);
        }
        // Columns left of j in A are never read again (each column is used only as the
        // factor of its own step), so the row operations start at column j; W is updated whole.
        const double d = 1.0 / rj[j];
        for (size_t c = size_t(j); c < w; ++c) rj[c] *= d;
        for (int32_t l = 0; l < n; ++l) {
            if (l == j) continue;
            double* rl = &aug[size_t(l) * w];
            const double f = rl[j];
            if (f == 0.0) continue;  // a NaN factor is not zero and is applied
            for (size_t c = size_t(j); c < w; ++c) rl[c] -= f * rj[c];
        }
    }

    for (int32_t i = 0; i < n; ++i) {
        const double* src = &aug[size_t(i) * w + size_t(n)];
        double* dst = &m.data[size_t(i) * size_t(n)];
        for (int32_t j = 0; j < n; ++j) dst[j] = src[j];
    }
    return true;
}

}  // namespace dk
