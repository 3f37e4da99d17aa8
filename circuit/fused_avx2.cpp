// The fused kernels for AVX2 (vectors of four doubles, no FMA), called only where the
// processor has AVX2. The whole file is built for AVX2, so that the kernels' vector
// code is AVX2 code from the start. The library headers come first, outside the AVX2
// part: an inline function of theirs built here for AVX2 could otherwise stand in for
// the baseline one everywhere. Everything after them has internal linkage but the
// entry points.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <utility>

// Products and sums stay separate multiplies and adds, as in the plain path.
#pragma GCC optimize("fp-contract=off")
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define DK_FUSED_AVX2 1

#include "circuit/fused_kernels.h"

namespace dk {

namespace {

// The head with its panel's shape known when compiled: one panel of W vectors of four
// rows over C columns, C a whole number of fours. [x; u] is gathered into xu, zero past
// them; the zero columns add +0*0 to sums that began at +0 (so never -0), which
// changes none of them. What is left to run is the products themselves, each row's sum
// still the plain left-to-right sum over the columns.
template <int W, int C>
void headFixed(const FusedHead& h) {
    copyBy(h.xu, h.x, h.nx);
    copyBy(h.xu + h.nx, h.u, h.nu);
    const double* xu = h.xu;
    const double* a = h.A.a;
    __m256d acc[W];
    for (int k = 0; k < W; ++k) acc[k] = _mm256_setzero_pd();
#pragma GCC unroll 32
    for (int j = 0; j < C; ++j) {
        const __m256d b = _mm256_broadcast_sd(xu + j);
        for (int k = 0; k < W; ++k)
            acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(_mm256_loadu_pd(a + 4 * (j * W + k)), b));
    }
    for (int k = 0; k < W; ++k) _mm256_storeu_pd(h.y + 4 * k, acc[k]);
}

// The fixed heads, fn[W - 1][C / 4 - 1] for one to eight vectors of rows and four to 32
// columns (a table type of this file's own, so that nothing of it is shared with other
// files).
struct HeadRow {
    HeadFn fn[8];
};
struct HeadTable {
    HeadRow row[8];
};
template <int W, int... Q>
constexpr HeadRow headRow(std::integer_sequence<int, Q...>) {
    return {{&headFixed<W, 4 * (Q + 1)>...}};
}
template <int... P>
constexpr HeadTable headTable(std::integer_sequence<int, P...>) {
    return {{headRow<P + 1>(std::make_integer_sequence<int, 8>{})...}};
}
constexpr HeadTable FIXED_HEADS = headTable(std::make_integer_sequence<int, 8>{});

}  // namespace

HeadFn fusedHeadFixedAvx2(int32_t rows, int32_t blk, int32_t cols, int32_t used) {
    const bool fits = rows >= 1 && rows <= blk && blk % 4 == 0 && blk >= 4 && blk <= 32 && cols % 4 == 0 &&
                      cols >= 4 && cols <= 32 && used >= 0 && used <= cols;
    return fits ? FIXED_HEADS.row[blk / 4 - 1].fn[cols / 4 - 1] : nullptr;
}

void fusedHeadAvx2(const FusedHead& h) { headBy<V4>(h); }
void fusedTailAvx2(const FusedTail& t) { tailBy<V4>(t); }
int32_t fusedQuietAvx2(const FusedQuiet& q) { return quietBy<V4>(q); }

}  // namespace dk

#if defined(__clang__)
#pragma clang attribute pop
#endif
