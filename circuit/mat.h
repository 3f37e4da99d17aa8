// Dense row-major matrix of doubles and its in-place Gauss-Jordan inverse.
// The compiler inverts the nodal matrix and inductance matrices with it; the
// per-sample path never touches it (it has its own LU kernels, see lu.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dk {

struct Mat {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<double> data;  // element (i, j) at data[i*cols + j]

    Mat() = default;
    Mat(int32_t r, int32_t c) : rows(r), cols(c), data(std::size_t(r > 0 ? r : 0) * std::size_t(c > 0 ? c : 0), 0.0) {}

    // r x c zeros in the storage already there (no allocation when it is large enough).
    void assign(int32_t r, int32_t c) {
        shape(r, c);
        if (!data.empty()) std::memset(data.data(), 0, data.size() * sizeof(double));  // all bits 0: +0.0
    }
    // r x c in the storage already there, for a caller that writes every element.
    void shape(int32_t r, int32_t c) {
        rows = r;
        cols = c;
        data.resize(std::size_t(r > 0 ? r : 0) * std::size_t(c > 0 ? c : 0));
    }

    double& at(int32_t i, int32_t j) { return data[std::size_t(i) * std::size_t(cols) + std::size_t(j)]; }
    double at(int32_t i, int32_t j) const { return data[std::size_t(i) * std::size_t(cols) + std::size_t(j)]; }
};

// Gauss-Jordan with partial pivoting (strictly greater magnitude wins, so ties keep
// the upper row); fails when the best pivot of a column is below 1e-300.
// On failure the contents are garbage and must not be used.
bool invert(Mat& m);
// The same, working in aug (2n^2 doubles), which allocates nothing once that large.
bool invert(Mat& m, std::vector<double>& aug);

}  // namespace dk
