// The bodies of the fused kernels (see fused.h), written once over the vector type V
// and included by the two files that build them for the baseline (V of two doubles)
// and for AVX2 (V of four; that file defines DK_FUSED_AVX2 first). Internal to each of
// those files: every function here has internal linkage, so that no AVX2 instance can
// stand in for a baseline one.
#pragma once

#include "circuit/fused.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#if defined(DK_FUSED_AVX2)
#include <immintrin.h>  // fused_avx2.cpp has it already, before its AVX2 part
#endif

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

// v = {*p, *p, ...}: in AVX2 one broadcast straight from memory. Each x is loaded on
// its own (left to itself the compiler loads several at once and shuffles them
// apart, which costs more).
inline void splatAt(V2& v, const double* p) {
    double a = *p;
    asm("" : "+x"(a));
    splat(v, a);
}
#if defined(DK_FUSED_AVX2)
inline void splatAt(V4& v, const double* p) { v = V4(_mm256_broadcast_sd(p)); }
#endif

// acc[r] += a[r][j]*x[j] for one column j of a panel of W vectors of L rows.
template <typename V, int W>
inline void panelCol(V (&acc)[W], const double* a, const double* xj) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    V b;
    splatAt(b, xj);
    for (int k = 0; k < W; ++k) {
        V ak;
        ld(ak, a + L * k);
        acc[k] += ak * b;
    }
}

// One panel, acc[r] += a[r][j]*x[j] for j = 0 .. C - 1 in order: every row's sum is
// the plain left-to-right sum over the columns. Four columns a turn, so that the loop's
// own count and jump weigh little beside the panel's arithmetic.
template <typename V, int W>
inline void panelCols(V (&acc)[W], const double* a, int32_t C, const double* x) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    int32_t j = 0;
    for (; j + 4 <= C; j += 4, a += 4 * L * W) {
        panelCol<V, W>(acc, a, x + j);
        panelCol<V, W>(acc, a + L * W, x + j + 1);
        panelCol<V, W>(acc, a + 2 * L * W, x + j + 2);
        panelCol<V, W>(acc, a + 3 * L * W, x + j + 3);
    }
    switch (C - j) {  // the last columns, in order
        case 3:
            panelCol<V, W>(acc, a, x + j);
            panelCol<V, W>(acc, a + L * W, x + j + 1);
            panelCol<V, W>(acc, a + 2 * L * W, x + j + 2);
            return;
        case 2:
            panelCol<V, W>(acc, a, x + j);
            panelCol<V, W>(acc, a + L * W, x + j + 1);
            return;
        case 1: panelCol<V, W>(acc, a, x + j); return;
        default: return;
    }
}

// y = A*[x; u] for the head's panels (x's nx columns, then u's), or y += A*x for the
// tail's (continuing the sums y holds), W vectors per panel.
template <typename V, int W, bool Head>
inline void panels(const PanelMat& m, const double* x, int32_t nx, const double* u, int32_t nu, double* y) {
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
            panelCols<V, W>(acc, a + std::size_t(nx) * std::size_t(B), nu, u);  // columns past u are zero
        } else {
            panelCols<V, W>(acc, a, C, x);
        }
        for (int k = 0; k < W; ++k) st(y + L * k, acc[k]);
    }
}

// The panel height picks the instance (W vectors of L rows, W * L = blk <= 32).
template <typename V, bool Head>
inline void byHeight(const PanelMat& m, const double* x, int32_t nx, const double* u, int32_t nu, double* y) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    switch (m.blk / L) {
        case 1: panels<V, 1, Head>(m, x, nx, u, nu, y); return;
        case 2: panels<V, 2, Head>(m, x, nx, u, nu, y); return;
        case 3: panels<V, 3, Head>(m, x, nx, u, nu, y); return;
        case 4: panels<V, 4, Head>(m, x, nx, u, nu, y); return;
        case 5: panels<V, 5, Head>(m, x, nx, u, nu, y); return;
        case 6: panels<V, 6, Head>(m, x, nx, u, nu, y); return;
        case 7: panels<V, 7, Head>(m, x, nx, u, nu, y); return;
        case 8: panels<V, 8, Head>(m, x, nx, u, nu, y); return;
        case 9: panels<V, (L == 2 ? 9 : 8), Head>(m, x, nx, u, nu, y); return;
        case 10: panels<V, (L == 2 ? 10 : 8), Head>(m, x, nx, u, nu, y); return;
        case 11: panels<V, (L == 2 ? 11 : 8), Head>(m, x, nx, u, nu, y); return;
        case 12: panels<V, (L == 2 ? 12 : 8), Head>(m, x, nx, u, nu, y); return;
        case 13: panels<V, (L == 2 ? 13 : 8), Head>(m, x, nx, u, nu, y); return;
        case 14: panels<V, (L == 2 ? 14 : 8), Head>(m, x, nx, u, nu, y); return;
        case 15: panels<V, (L == 2 ? 15 : 8), Head>(m, x, nx, u, nu, y); return;
        default: panels<V, 32 / L, Head>(m, x, nx, u, nu, y); return;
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
    if (h.fixed) {
        h.fixed(h);
        return;
    }
    byHeight<V, true>(h.A, h.x, h.nx, h.u, h.nu, h.y);
}

// The tail after the products: vx = f's first nx, out = its next no, and
// xs[i] = -((gc[i] + gc[i])*vx[i] + xs[i]) for i < nc, element by element: in vectors
// as in scalars. Where nc is not a whole number of fours, the last four are computed
// first from the old states and stored last: an element both cover gets the same
// value twice.
inline void finish(const double* f, double* vx, int32_t nx, double* out, int32_t no, double* xs, const double* gc,
                   int32_t nc) {
    copyBy(vx, f, nx);
    copyBy(out, f + nx, no);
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

template <typename V>
inline void tailBy(const FusedTail& t) {
    byHeight<V, false>(t.A, t.ip, 0, nullptr, 0, t.f);
    finish(t.f, t.vx, t.nx, t.out, t.no, t.xs, t.gc, t.nc);
}

// The quiet step's ports as lanes: one port in a double, two side by side in a V2
// (element-wise, so a pair gives the bits each port gives alone). Masks are a bool
// or a vector of two 64-bit integers.
typedef long long I2 __attribute__((vector_size(16)));
template <typename T> struct Lanes;
template <> struct Lanes<double> {
    static double at(const double* p) { return *p; }
    static void put(double* p, double v) { *p = v; }
    static double all(double a) { return a; }
    static double abs(double v) { return std::fabs(v); }
    static bool every(bool m) { return m; }
    static double pick(bool m, double a, double b) { return m ? a : b; }
};
template <> struct Lanes<V2> {
    static V2 at(const double* p) {
        V2 v;
        ld(v, p);
        return v;
    }
    static void put(double* p, V2 v) { st(p, v); }
    static V2 all(double a) { return V2{a, a}; }
    static V2 abs(V2 v) {
        const long long m = 0x7fffffffffffffffLL;
        return V2(I2(v) & I2{m, m});
    }
    template <typename M> static bool every(M m) { return (m[0] & m[1]) != 0; }
    template <typename M> static V2 pick(M m, V2 a, V2 b) { return m ? a : b; }
};

// fn(T{}, k) over N ports: two at a time as a V2, the last alone as a double when N
// is odd.
template <int N, typename Fn>
inline void eachLane(Fn fn) {
    for (int k = 0; k + 2 <= N; k += 2) fn(V2{}, k);
    if (N % 2 == 1) fn(0.0, N - 1);
}

// The quiet step's port part, for N ports (fused.h), in two halves: the predictor and
// the quiet test, which need no product and so come before the head; then, with the
// head formed, base, vlin and the settle. N is known when compiled, so these few
// values stay in registers.
template <int N>
inline bool predictPorts(const FusedQuiet& q, double (&vn)[N]) {
    double* v = q.vp;
    double* vpr = q.vprev;
    const double* qr = q.quiet;
    bool quiet = true;
    eachLane<N>([&](auto lane, int k) {
        typedef Lanes<decltype(lane)> L;
        const auto old = L::at(v + k);
        const auto p = (old + old) - L::at(vpr + k);
        L::put(v + k, p);
        L::put(vpr + k, old);
        L::put(vn + k, p);
        quiet = quiet & L::every(L::abs(p) < L::at(qr + k));
    });
    return quiet;
}

template <int N>
inline int32_t settlePorts(const FusedQuiet& q, const double (&vn)[N]) {
    const double* fromP = q.head.y + q.head.nx + q.no;
    double* v = q.vp;
    double* bs = q.base;
    double* vl = q.vlin;
    const double* qr = q.quiet;
    for (int k = 0; k < N; ++k) {
        q.ip[k] = 0.0;
        q.jrow[std::size_t(k) * 16] = 0.0;
        q.kip[k] = 0.0;
    }
    double vlk[N];
    eachLane<N>([&](auto lane, int k) {
        typedef Lanes<decltype(lane)> L;
        const auto b = L::at(fromP + k);
        L::put(bs + k, b);
        const auto sum = b + L::all(0.0);
        L::put(vl + k, sum);
        L::put(vlk + k, sum);
    });
    // Each port settled at once, or moved by one Newton iteration with A = 1 that
    // leaves it quiet and within tolerance; decided for all before any is moved.
    double moved[N];
    bool fits = true;
    eachLane<N>([&](auto lane, int k) {
        typedef Lanes<decltype(lane)> L;
        const auto zero = L::all(0.0), eps = L::all(q.tol), limit = L::all(q.limit), huge = L::all(1e30);
        const auto p = L::at(vn + k), lin = L::at(vlk + k);
        const auto r = p - lin;
        const auto a = L::abs(r);
        const auto e = L::pick(a > zero, a, zero);  // the largest of 0 and |r|, a NaN giving 0
        const auto settled = eps > e;
        const auto d = -r;
        const auto m = e;  // |-r| is |r|
        const auto s = L::pick(m > limit, limit / m, L::all(1.0));
        const auto n = d * s + p;
        const auto a1 = L::abs(n - lin);
        const auto e1 = L::pick(a1 > zero, a1, zero);
        const auto newton = (L::abs(n) < L::at(qr + k)) & (e1 < huge) & (eps > e1);
        fits = fits & L::every((e < huge) & (settled | newton));
        L::put(moved + k, L::pick(settled, p, n));
    });
    if (!fits) return QUIET_UNSETTLED;
    for (int k = 0; k < N; ++k) v[k] = moved[k];
    return QUIET_DONE;
}

template <typename V, int N>
inline int32_t quietPorts(const FusedQuiet& q) {
    double vn[N];
    if (!predictPorts<N>(q, vn)) return QUIET_LOUD;
    headBy<V>(q.head);
    return settlePorts<N>(q, vn);
}

template <typename V>
inline int32_t quietBy(const FusedQuiet& q) {
    int32_t stage = QUIET_LOUD;
    switch (q.np) {  // the runner takes this path for 1 .. QUIET_MAX_PORTS ports
        case 1: stage = quietPorts<V, 1>(q); break;
        case 2: stage = quietPorts<V, 2>(q); break;
        case 3: stage = quietPorts<V, 3>(q); break;
        case 4: stage = quietPorts<V, 4>(q); break;
        case 5: stage = quietPorts<V, 5>(q); break;
        case 6: stage = quietPorts<V, 6>(q); break;
        case 7: stage = quietPorts<V, 7>(q); break;
        case 8: stage = quietPorts<V, 8>(q); break;
        default: break;
    }
    if (stage != QUIET_DONE) return stage;
    // The tail without the currents' columns: the currents are all zero and T is
    // finite, so each of those terms is +0 or -0, and adding one to a sum that began
    // at +0 (so is never -0) changes nothing.
    finish(q.head.y, q.vx, q.head.nx, q.out, q.no, q.xs, q.gc, q.nc);
    return QUIET_DONE;
}

}  // namespace
}  // namespace dk
