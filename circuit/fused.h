// The fused step's kernels, in a baseline form and an AVX2 one (no FMA) that give the
// same bits: the head forms [X; O; P]*[x; u] for all rows side by side, the tail adds
// the port currents' columns to X's and O's sums once the Newton solve is done, reads
// vx and the outputs off and advances the capacitors' histories, and the quiet step
// does a whole step in one call while every limiter is quiet. The products are packed
// in panels of blk rows (a multiple of four, at most 32), each panel column-major, so
// that a panel's row sums stay in registers.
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

// y = A*[x; u] with A's first nx columns for x, the next nu for u and any further ones
// zero (A.cols may be rounded up to a whole number of fours); y has room for every
// panel's rows. xu, A.cols long and zero past [x; u], is where the head may gather them.
struct FusedHead;
typedef void (*HeadFn)(const FusedHead& h);
struct FusedHead {
    PanelMat A;
    const double* x;
    int32_t nx;
    const double* u;
    int32_t nu;
    double* xu;
    double* y;
    HeadFn fixed;  // a head built for A's shape (fusedHeadFixedAvx2), or null: the general one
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

// The whole step in its common case: every nonlinear port is a one-port device in a
// Newton group of its own, and every limiter stays quiet. In turn: the predictor
// (vp = 2*vp - vprev) and the test that every device is inside its quiet range, which
// need no product and so come first; the head, base = P's rows; with no current and
// no slope anywhere, Mpp*ip is exactly +0 and vlin = base + 0; each port either
// settled at once or settled by one Newton iteration (A = 1: d = -r, the step limit)
// that keeps it quiet; then the tail without the currents' columns (all zero, T
// finite). Element-wise over the ports: with no current anywhere, no port's solve
// moves another's vlin, so the order the sweeps take them in does not matter. Where
// the case does not hold, the kernel stops and says where (QuietStep); what it wrote
// up to there is what the general step writes.
struct FusedQuiet {
    FusedHead head;
    // the tail's copies and capacitors, as in FusedTail (f is head.y, nx head.nx)
    double* vx;
    double* out;
    int32_t no;
    double* xs;
    const double* gc;
    int32_t nc;
    int32_t np;
    double* vp;
    double* vprev;
    double* base;
    double* ip;
    double* jrow;  // 16 per port
    double* kip;
    double* vlin;
    const double* quiet;  // per port: its device's quiet range
    double tol;
    double limit;
};

// The most ports the quiet step takes (its values live in registers).
constexpr int32_t QUIET_MAX_PORTS = 8;

enum QuietStep : int32_t {
    QUIET_DONE = 0,       // the whole step is done
    QUIET_LOUD = 1,       // predicted: a port outside its quiet range; no device law evaluated and
                          // the head not formed yet (the laws may go first, so that their
                          // chain of dependent operations overlaps the head's products)
    QUIET_UNSETTLED = 2,  // predicted, every device quiet and vlin formed; not settled
};

// The AVX2 head built for one panel of rows <= blk rows over cols columns, with both
// known when compiled (blk and cols whole numbers of fours up to 32, [x; u] of used <=
// cols columns), or null where there is none. Called only where the processor has AVX2.
HeadFn fusedHeadFixedAvx2(int32_t rows, int32_t blk, int32_t cols, int32_t used);

void fusedHeadBase(const FusedHead& h);
void fusedHeadAvx2(const FusedHead& h);
void fusedTailBase(const FusedTail& t);
void fusedTailAvx2(const FusedTail& t);
int32_t fusedQuietBase(const FusedQuiet& q);
int32_t fusedQuietAvx2(const FusedQuiet& q);

}  // namespace dk
