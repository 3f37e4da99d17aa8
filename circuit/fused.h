// The fused step's two kernels, in a baseline form and an AVX2 one (no FMA) that give
// the same bits: the head forms [X; O; P]*[x; u] for all rows side by side, the tail
// adds the port currents' columns to X's and O's sums once the Newton solve is done,
// reads vx and the outputs off and advances the capacitors' histories. The products
// are packed in panels of blk rows (a multiple of four, at most 32), each panel
// column-major, so that a panel's row sums stay in registers.
#pragma once

#include <cstdint>

namespace dk {

// A packed product: rows x cols in panels of blk rows.
struct PanelMat {
    const double* a = nullptr;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t blk = 4;
};

// y = A*[x; u] with A's first nx columns for x and the rest for u; y has room for
// every panel's rows.
struct FusedHead {
    PanelMat A;
    const double* x;
    int32_t nx;
    const double* u;
    double* y;
};

// f += A*ip (f holds the head's sums, X's rows first, then O's); vx = f's first nx,
// out = its next no; xs[i] = -((gc[i] + gc[i])*vx[i] + xs[i]) for i < nc.
struct FusedTail {
    PanelMat A;
    const double* ip;
    double* f;
    double* vx;
    int32_t nx;
    double* out;
    int32_t no;
    double* xs;
    const double* gc;
    int32_t nc;
};

void fusedHeadBase(const FusedHead& h);
void fusedHeadAvx2(const FusedHead& h);
void fusedTailBase(const FusedTail& t);
void fusedTailAvx2(const FusedTail& t);

}  // namespace dk
