// Dense LU kernels of the Newton solver: one template instantiated for every size
// 1..32 (fixed stride and bounds, so the compiler unrolls the small ones) and a
// generic form above, both reached through a table indexed by the size.

// Every product and difference must stay a separate rounding so that all forms (and
// any reference loop) give the same bits; a fused multiply-add would change them.
#pragma GCC optimize("fp-contract=off")

#include "circuit/lu.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace dk {

namespace {

constexpr int MAX_FIXED = 32;

// ai[j] -= m*ak[j] for j = j0 .. n-1. The fixed sizes use a plain loop the compiler
// unrolls; the generic form takes two columns per step (one-column remainder) to
// halve the loop overhead of the long rows.
template <int N>
inline void rowUpdate(int n, int j0, double* ai, const double* ak, double m) {
    if constexpr (N > 0) {
        (void)n;
        for (int j = j0; j < N; ++j) ai[j] = ai[j] - m * ak[j];
    } else {
        int j = j0;
        for (; j + 1 < n; j += 2) {
            const double u0 = ai[j] - m * ak[j];
            const double u1 = ai[j + 1] - m * ak[j + 1];
            ai[j] = u0;
            ai[j + 1] = u1;
        }
        if (j < n) ai[j] = ai[j] - m * ak[j];
    }
}

// N > 0: size fixed at compile time; N == 0: the generic form with run-time size nrun.
template <int N>
bool factor(int nrun, double* a, int* piv) {
    const int n = N > 0 ? N : nrun;
    for (int k = 0; k < n; ++k) {
        double* ak = a + size_t(k) * size_t(n);
        // Strictly greater magnitude wins: ties keep the upper row, a NaN is never taken.
        int p = k;
        double best = std::fabs(ak[k]);
        for (int i = k + 1; i < n; ++i) {
            const double v = std::fabs(a[size_t(i) * size_t(n) + size_t(k)]);
            if (v > best) {
                best = v;
                p = i;
            }
        }
        if (best < 1e-300) return false;
        piv[k] = p;
        if (p != k) {
            // Whole rows, multipliers included, so L stays consistent with the record.
            double* ap = a + size_t(p) * size_t(n);
            for (int j = 0; j < n; ++j) std::swap(ak[j], ap[j]);
        }
        if (k == n - 1) return true;
        const double r = 1.0 / ak[k];  // one division per column
        for (int i = k + 1; i < n; ++i) {
            double* ai = a + size_t(i) * size_t(n);
            const double m = ai[k] * r;
            ai[k] = m;
            if (m == 0.0) continue;  // either sign of zero; a NaN multiplier is applied
            rowUpdate<N>(n, k + 1, ai, ak, m);
        }
    }
    return true;
}

template <int N>
void solve(int nrun, const double* lu, const int* piv, double* x) {
    const int n = N > 0 ? N : nrun;
    for (int k = 0; k < n; ++k) {
        const int p = piv[k];
        if (p != k) std::swap(x[k], x[p]);
    }
    // Forward substitution with the unit lower factor, each x[i] in increasing k.
    for (int k = 0; k + 1 < n; ++k) {
        const double xk = x[k];
        for (int i = k + 1; i < n; ++i) x[i] = x[i] - lu[size_t(i) * size_t(n) + size_t(k)] * xk;
    }
    // Back substitution, a true division by the stored diagonal.
    for (int i = n - 1; i >= 0; --i) {
        const double* li = lu + size_t(i) * size_t(n);
        double s = x[i];
        for (int j = i + 1; j < n; ++j) s = s - li[j] * x[j];
        x[i] = s / li[i];
    }
}

using FactorFn = bool (*)(int, double*, int*);
using SolveFn = void (*)(int, const double*, const int*, double*);

template <size_t... I>
constexpr std::array<FactorFn, sizeof...(I) + 1> factorTable(std::index_sequence<I...>) {
    return {{nullptr, &factor<int(I) + 1>...}};
}
template <size_t... I>
constexpr std::array<SolveFn, sizeof...(I) + 1> solveTable(std::index_sequence<I...>) {
    return {{nullptr, &solve<int(I) + 1>...}};
}

constexpr auto FACTOR = factorTable(std::make_index_sequence<MAX_FIXED>());
constexpr auto SOLVE = solveTable(std::make_index_sequence<MAX_FIXED>());

}  // namespace

bool luAny(int n, double* a, int* piv) {
    if (n <= 0) return true;
    if (n <= MAX_FIXED) return FACTOR[size_t(n)](n, a, piv);
    return factor<0>(n, a, piv);
}

void lusAny(int n, const double* lu, const int* piv, double* x) {
    if (n <= 0) return;
    if (n <= MAX_FIXED) {
        SOLVE[size_t(n)](n, lu, piv, x);
        return;
    }
    solve<0>(n, lu, piv, x);
}

}  // namespace dk
