// The bodies of the fused kernels (see fused.h), written once over the vector type V
// and included by the two files that build them for the baseline (V of two doubles)
// and for AVX2 (V of four). Internal to each of those files: every function here has
// internal linkage, so that no AVX2 instance can stand in for a baseline one.
#pragma once

#include "circuit/fused.h"

#include <cstddef>
#include <cstdint>

namespace dk {
namespace {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
// The same at any 8-byte boundary: loads and stores of whole registers.
typedef double V2u __attribute__((vector_size(16), aligned(8)));
typedef double V4u __attribute__((vector_size(32), aligned(8)));
template <typename V> struct Unaligned;
template <> struct Unaligned<V2> { typedef V2u T; };
template <> struct Unaligned<V4> { typedef V4u T; };

template <typename V>
inline void ld(V& v, const double* p) {
    v = *reinterpret_cast<const typename Unaligned<V>::T*>(p);
}
template <typename V>
inline void st(double* p, const V& v) {
    *reinterpret_cast<typename Unaligned<V>::T*>(p) = v;
}
inline void splat(V2& v, double a) { v = V2{a, a}; }
inline void splat(V4& v, double a) { v = V4{a, a, a, a}; }

// One panel of W vectors of L rows, acc[r] += a[r][j]*x[j] for j = 0 .. C - 1 in
// order: every row's sum is the plain left-to-right sum over the columns. Each x[j]
// is loaded on its own and broadcast (left to itself the compiler loads several x at
// once and shuffles them apart, which costs more).
template <typename V, int W>
inline void panelCols(V (&acc)[W], const double* a, int32_t C, const double* x) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    for (int32_t j = 0; j < C; ++j, a += L * W) {
        double xj = x[j];
        asm("" : "+x"(xj));
        V b;
        splat(b, xj);
        for (int k = 0; k < W; ++k) {
            V ak;
            ld(ak, a + L * k);
            acc[k] += ak * b;
        }
    }
}

// y = A*[x; u] for the head's panels (x's nx columns, then u's), or y += A*x for the
// tail's (continuing the sums y holds), W vectors per panel.
template <typename V, int W, bool Head>
inline void panels(const PanelMat& m, const double* x, int32_t nx, const double* u, double* y) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    const int32_t B = L * W, C = m.cols;
    const double* a = m.a;
    for (int32_t r0 = 0; r0 < m.rows; r0 += B, a += std::size_t(B) * std::size_t(C), y += B) {
        V acc[W];
        for (int k = 0; k < W; ++k) {
            if (Head)
                acc[k] = V{};
            else
                ld(acc[k], y + L * k);
        }
        if (Head) {
            panelCols<V, W>(acc, a, nx, x);
            panelCols<V, W>(acc, a + std::size_t(nx) * std::size_t(B), C - nx, u);
        } else {
            panelCols<V, W>(acc, a, C, x);
        }
        for (int k = 0; k < W; ++k) st(y + L * k, acc[k]);
    }
}

// The panel height picks the instance (W vectors of L rows, W * L = blk <= 32).
template <typename V, bool Head>
inline void byHeight(const PanelMat& m, const double* x, int32_t nx, const double* u, double* y) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    switch (m.blk / L) {
        case 1: panels<V, 1, Head>(m, x, nx, u, y); return;
        case 2: panels<V, 2, Head>(m, x, nx, u, y); return;
        case 3: panels<V, 3, Head>(m, x, nx, u, y); return;
        case 4: panels<V, 4, Head>(m, x, nx, u, y); return;
        case 5: panels<V, 5, Head>(m, x, nx, u, y); return;
        case 6: panels<V, 6, Head>(m, x, nx, u, y); return;
        case 7: panels<V, 7, Head>(m, x, nx, u, y); return;
        case 8: panels<V, 8, Head>(m, x, nx, u, y); return;
        case 9: panels<V, (L == 2 ? 9 : 8), Head>(m, x, nx, u, y); return;
        case 10: panels<V, (L == 2 ? 10 : 8), Head>(m, x, nx, u, y); return;
        case 11: panels<V, (L == 2 ? 11 : 8), Head>(m, x, nx, u, y); return;
        case 12: panels<V, (L == 2 ? 12 : 8), Head>(m, x, nx, u, y); return;
        case 13: panels<V, (L == 2 ? 13 : 8), Head>(m, x, nx, u, y); return;
        case 14: panels<V, (L == 2 ? 14 : 8), Head>(m, x, nx, u, y); return;
        case 15: panels<V, (L == 2 ? 15 : 8), Head>(m, x, nx, u, y); return;
        default: panels<V, 32 / L, Head>(m, x, nx, u, y); return;
    }
}

// op(i) for i = k .. n - 1 where n - k < 4 (the elements left after whole vectors),
// without a loop for the compiler to vectorise behind run-time checks.
template <typename Op>
inline void rest(int32_t k, int32_t n, Op op) {
    switch (n - k) {
        case 3: op(k + 2); [[fallthrough]];
        case 2: op(k + 1); [[fallthrough]];
        case 1: op(k); [[fallthrough]];
        default: break;
    }
}

// dst[i] = src[i], i < n, four at a time; the last four again where n is not a whole
// number of fours (a copy written twice is the same copy).
inline void copyBy(double* dst, const double* src, int32_t n) {
    if (n < 4) {
        rest(0, n, [&](int32_t i) { dst[i] = src[i]; });
        return;
    }
    V4 v;
    for (int32_t k = 0; k + 4 <= n; k += 4) {
        ld(v, src + k);
        st(dst + k, v);
    }
    ld(v, src + n - 4);
    st(dst + n - 4, v);
}
template <typename V>
inline void headBy(const FusedHead& h) {
    byHeight<V, true>(h.A, h.x, h.nx, h.u, h.y);
}

template <typename V>
inline void tailBy(const FusedTail& t) {
    byHeight<V, false>(t.A, t.ip, 0, nullptr, t.f);
    const double* f = t.f;
    copyBy(t.vx, f, t.nx);
    copyBy(t.out, f + t.nx, t.no);
    // x <- -(2*gc*vx + x), element by element: in vectors as in scalars. Where nc is
    // not a whole number of fours, the last four are computed first from the old
    // states and stored last: an element both cover gets the same value twice.
    double* xs = t.xs;
    const double* gc = t.gc;
    const int32_t nc = t.nc;
    auto update = [&](int32_t k, V4& y) {
        V4 g, v, x;
        ld(g, gc + k);
        ld(v, f + k);
        ld(x, xs + k);
        y = -((g + g) * v + x);
    };
    if (nc < 4) {
        rest(0, nc, [&](int32_t i) { xs[i] = -((gc[i] + gc[i]) * f[i] + xs[i]); });
        return;
    }
    V4 last, y;
    update(nc - 4, last);
    for (int32_t k = 0; k + 4 <= nc; k += 4) {
        update(k, y);
        st(xs + k, y);
    }
    st(xs + nc - 4, last);
}

}  // namespace
}  // namespace dk
