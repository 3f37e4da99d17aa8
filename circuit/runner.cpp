// Runner set-up and the per-sample step: gather [x; u], predict the nonlinear port
// voltages, settle them group by group (sweeps, joint attempts, damped rescue), then
// read the outputs and advance the trapezoidal companion states.

// Products and state updates are written as separate multiplies and adds; keep them
// that way so results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")
// The copies of a few doubles per sample stay inline loops instead of library calls.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

#include "circuit/runner.h"

#include "circuit/cpu.h"
#include "circuit/fused.h"
#include "circuit/one_port.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace dk {

namespace {

// Rows per panel: a whole small product in one panel, 8 rows (four SSE2 registers,
// two AVX ones) otherwise.
int32_t panelRows(int32_t rows) { return rows <= 2 ? 2 : rows <= 4 ? 4 : 8; }

// Repacks a dense product (row-major full) into column-major panels, the rows past
// the last one of the last panel zero: two rows by two columns at a time, each pair
// of a column's values interleaved from the two rows (plain copies).
void pack(const Sys::Csr& m, Runner::Pack& p) {
    typedef double D2 __attribute__((vector_size(16)));
    p.rows = m.dense ? m.rows() : 0;
    p.cols = m.ncol;
    p.blk = panelRows(p.rows);
    if (p.rows == 0) {
        p.a.clear();
        return;
    }
    const int32_t B = p.blk, C = p.cols, R = p.rows;
    const int32_t panels = (R + B - 1) / B;
    p.a.resize(size_t(panels) * size_t(B) * size_t(C));
    const double* f = m.full.data();
    for (int32_t q = 0; q < panels; ++q) {
        double* panel = p.a.data() + size_t(q) * size_t(B) * size_t(C);
        for (int32_t k = 0; k < B; k += 2) {
            const int32_t r = q * B + k;
            double* dst = panel + k;
            if (r + 1 < R) {  // rows r and r + 1
                const double* s0 = f + size_t(r) * size_t(C);
                const double* s1 = s0 + C;
                int32_t j = 0;
                for (; j + 2 <= C; j += 2, dst += 2 * B) {
                    D2 a, b;
                    std::memcpy(&a, s0 + j, sizeof a);
                    std::memcpy(&b, s1 + j, sizeof b);
                    const D2 lo = {a[0], b[0]}, hi = {a[1], b[1]};
                    std::memcpy(dst, &lo, sizeof lo);
                    std::memcpy(dst + B, &hi, sizeof hi);
                }
                if (j < C) {
                    dst[0] = s0[j];
                    dst[1] = s1[j];
                }
            } else {  // the last row and a zero one, or two zero ones
                const double* s0 = r < R ? f + size_t(r) * size_t(C) : nullptr;
                for (int32_t j = 0; j < C; ++j, dst += B) {
                    dst[0] = s0 ? s0[j] : 0.0;
                    dst[1] = 0.0;
                }
            }
        }
    }
}

// Two or four doubles in one register: element-wise products and sums round exactly
// as scalar ones do, so every row sum is the plain left-to-right sum over j, whatever
// the vector width the processor offers.
typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));

// By reference rather than by value: a 32-byte vector passed around in the baseline
// build would need a different calling convention than in the AVX2 one.
template <typename V>
inline void load(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

inline void splat(V2& v, double a) { v = V2{a, a}; }
inline void splat(V4& v, double a) { v = V4{a, a, a, a}; }

// y[i] = sum_j A[i][j]*x[j], summed in column order, B rows at a time in registers
// (B = W * lanes of V).
template <int B, typename V>
inline void panels(const Runner::Pack& p, const double* x, double* y) {
    constexpr int L = int(sizeof(V) / sizeof(double));
    constexpr int W = B / L;
    const int32_t R = p.rows, C = p.cols;
    const double* a = p.a.data();
    for (int32_t r0 = 0; r0 < R; r0 += B, a += size_t(B) * size_t(C)) {
        V acc[W];
        for (int k = 0; k < W; ++k) acc[k] = V{};
#pragma GCC unroll 4
        for (int32_t j = 0; j < C; ++j) {
            V xj;
            splat(xj, x[j]);
            const double* aj = a + size_t(j) * B;
            for (int k = 0; k < W; ++k) {
                V ak;
                load(ak, aj + k * L);
                acc[k] += ak * xj;
            }
        }
        if (R - r0 >= B) {
            std::memcpy(y + r0, acc, sizeof acc);
        } else {
            double sum[B];
            std::memcpy(sum, acc, sizeof sum);
            for (int32_t r = 0; r < R - r0; ++r) y[r0 + r] = sum[r];
        }
    }
}

// The dense products are most of a step's arithmetic: built once for the baseline
// instruction set and once for AVX2 (no FMA in it), picked when the library loads.
// Both give the same bits.
__attribute__((target_clones("avx2", "default"), noinline)) void panelMul(const Runner::Pack& p, const double* x,
                                                                            double* y) {
    switch (p.blk) {
        case 2: panels<2, V2>(p, x, y); return;
        case 4: panels<4, V4>(p, x, y); return;
        default: panels<8, V4>(p, x, y); return;
    }
}

// The fused products (fused.h): up to 32 rows in one panel, so that all of the step's
// independent row sums advance together instead of one product's after another's
// (each row's sum is a chain of dependent additions; side by side they overlap). A
// panel's height is a whole number of four-row vectors.
int32_t fusedBlk(int32_t rows) {
    const int32_t b = (rows + 3) / 4 * 4;
    return b < 4 ? 4 : b > 32 ? 32 : b;
}

// The head's columns: [x; u], then zero ones up to a whole number of fours, so that
// the head may run over them in fours without a remainder.
int32_t headCols(int32_t nx, int32_t nu) { return (nx + nu + 3) / 4 * 4; }

// One block of the rows a fused pack stacks: rows of the system's matrices a and b
// side by side (b may be null), as the compressed products hold them.
struct Rows {
    const Mat* a;
    const Mat* b;
};

// Whether the block has the rows and columns the pack expects (a hand-made system
// whose matrices do not is not fused).
bool blockFits(const Rows& r, int32_t rows, int32_t colsA, int32_t colsB) {
    auto fits = [](const Mat* m, int32_t nr, int32_t nc) {
        return m->rows == nr && m->cols == nc && m->data.size() == size_t(nr) * size_t(nc);
    };
    return fits(r.a, rows, colsA) && (r.b == nullptr ? colsB == 0 : fits(r.b, rows, colsB));
}

// Packs the blocks' rows, one after another, into panels of p.blk rows, each panel
// column-major and width columns wide, straight from the system's matrices. Every
// block's rows are alike: the columns of a, then of b, then zeros up to width. The
// compressed form the products were decided on leaves out every zero of either sign,
// so a zero is packed as +0, as densifying it gives. This runs at every control
// update: two rows a turn, each column's pair of values stored together (a panel
// holds an even number of rows, so a pair never straddles two).
void packBlocks(Runner::Pack& p, std::initializer_list<Rows> blocks, int32_t width) {
    typedef double D2 __attribute__((vector_size(16)));
    typedef long long M2 __attribute__((vector_size(16)));
    int32_t rows = 0;
    for (const Rows& b : blocks) rows += b.a->rows;
    p.rows = rows;
    p.cols = width;
    p.blk = fusedBlk(rows);
    const size_t B = size_t(p.blk), C = size_t(width);
    const size_t panels = (size_t(rows) + B - 1) / B;
    p.a.resize(panels * B * C);
    if (rows == 0) return;
    const size_t na = size_t(blocks.begin()->a->cols);
    const size_t nb = blocks.begin()->b ? size_t(blocks.begin()->b->cols) : 0;
    // Row r of the stack: its values in a and in b, or null past the last row.
    auto row = [&](int32_t r, const double*& ra, const double*& rb) {
        ra = rb = nullptr;
        for (const Rows& b : blocks) {
            if (r < b.a->rows) {
                ra = b.a->data.data() + size_t(r) * na;
                rb = b.b ? b.b->data.data() + size_t(r) * nb : nullptr;
                return;
            }
            r -= b.a->rows;
        }
    };
    auto plus = [](D2 v) { return D2(M2(v) & M2(v != D2{0.0, 0.0})); };  // -0 to +0, the rest as it is
    // Columns of one matrix for the pair of rows (r1 null: a zero row), from dst on.
    auto put = [&](double* dst, const double* r0, const double* r1, size_t n) {
        if (r1 != nullptr) {
            for (size_t j = 0; j < n; ++j, dst += B) {
                const D2 v = plus(D2{r0[j], r1[j]});
                std::memcpy(dst, &v, sizeof v);
            }
        } else {
            for (size_t j = 0; j < n; ++j, dst += B) {
                const D2 v = plus(D2{r0[j], 0.0});
                std::memcpy(dst, &v, sizeof v);
            }
        }
        return dst;
    };
    for (size_t q = 0; q < panels; ++q) {
        double* const panel = p.a.data() + q * B * C;
        for (size_t k = 0; k < B; k += 2) {
            const int32_t r = int32_t(q * B + k);
            const double *a0, *b0, *a1, *b1;
            row(r, a0, b0);
            row(r + 1, a1, b1);
            double* dst = panel + k;
            if (a0 != nullptr) {
                dst = put(dst, a0, a1, na);
                if (nb > 0) dst = put(dst, b0, b1, nb);
            }
            for (const D2 z = {0.0, 0.0}; dst < panel + B * C; dst += B) std::memcpy(dst, &z, sizeof z);
        }
    }
}

}  // namespace

void product(const Sys::Csr& m, const Runner::Pack& p, const double* x, double* y) {
    if (m.dense) {
        panelMul(p, x, y);
        return;
    }
    const int32_t nr = m.rows();
    const int32_t* rp = m.row.data();
    const int32_t* c = m.col.data();
    const double* v = m.val.data();
    for (int32_t i = 0; i < nr; ++i) {
        int32_t k = rp[i];
        const int32_t e = rp[i + 1];
        double s0 = 0.0, s1 = 0.0;
        for (; k + 1 < e; k += 2) {
            s0 += v[k] * x[c[k]];
            s1 += v[k + 1] * x[c[k + 1]];
        }
        if (k < e) s0 += v[k] * x[c[k]];
        y[i] = s0 + s1;
    }
}

namespace {

// True when every one of the n indices c[k] is in 0..cols-1; L at a time.
template <typename I, int L>
__attribute__((always_inline)) inline bool inRangeBy(const int32_t* c, size_t n, int32_t cols) {
    I zero, last;
    for (int l = 0; l < L; ++l) {
        zero[l] = 0;
        last[l] = cols - 1;
    }
    I out = zero;
    size_t k = 0;
    for (; k + L <= n; k += L) {
        I v;
        std::memcpy(&v, c + k, sizeof v);
        out |= (v < zero) | (v > last);
    }
    int32_t any = 0;
    for (int l = 0; l < L; ++l) any |= out[l];
    for (; k < n; ++k) any |= int32_t(c[k] < 0 || c[k] >= cols);
    return any == 0;
}
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int32_t I8 __attribute__((vector_size(32)));
__attribute__((noinline)) bool inRangeBase(const int32_t* c, size_t n, int32_t cols) {
    return inRangeBy<I4, 4>(c, n, cols);
}
__attribute__((target("avx2"), noinline)) bool inRangeAvx2(const int32_t* c, size_t n, int32_t cols) {
    return inRangeBy<I8, 8>(c, n, cols);
}
bool inRange(const int32_t* c, size_t n, int32_t cols) {
    return HAVE_AVX2 ? inRangeAvx2(c, n, cols) : inRangeBase(c, n, cols);
}

bool square(const Mat& m, int32_t n) {
    return m.rows == n && m.cols == n && m.data.size() == size_t(n) * size_t(n);
}

// The shapes step() relies on. A compiled system always has them; a hand-made or
// damaged one that does not is refused instead of being read out of bounds.
bool shapesAgree(const Sys& s) {
    if (s.nx < 0 || s.np < 0 || s.nu < 0 || s.no < 0 || s.nc < 0 || s.nc > s.nx) return false;
    if (s.gc.size() != size_t(s.nc) || s.lg.size() != s.lfirst.size()) return false;
    for (size_t b = 0; b < s.lg.size(); ++b) {
        const int32_t w = s.lg[b].rows;
        if (!square(s.lg[b], w) || s.lfirst[b] < 0 || s.lfirst[b] > s.nx - w) return false;
    }
    if (!square(s.Mpp, s.np) || !square(s.MppT, s.np)) return false;
    struct Want {
        const Sys::Csr* m;
        int32_t rows, cols;
    };
    const int32_t all = s.nx + s.nu + s.np;
    const Want want[] = {{&s.P, s.np, s.nx + s.nu}, {&s.K, s.np, s.np}, {&s.X, s.nx, all}, {&s.O, s.no, all}};
    for (const Want& w : want) {
        const Sys::Csr& m = *w.m;
        if (m.rows() != w.rows || m.ncol != w.cols || m.col.size() != m.val.size()) return false;
        if (w.rows > 0 && (m.row.front() != 0 || m.row.back() != int32_t(m.val.size()))) return false;
        if (!inRange(m.col.data(), m.col.size(), w.cols)) return false;
        if (m.dense && m.full.size() != size_t(w.rows) * size_t(w.cols)) return false;
    }
    return true;
}

}  // namespace

namespace {

// The number of ordinary device groups the runner would use with s, or -1 when it
// must refuse s (see set()).
int32_t groupsFor(const Runner& r, const Sys& s) {
    if (!s.ok || !shapesAgree(s)) return -1;
    if (!r.devs.empty() && r.devFn == nullptr) return -1;
    int32_t G = 0;
    for (size_t d = 0; d < r.devs.size(); ++d) {
        const Dev& v = r.devs[d];
        // The device law writes at most 4 x 4 Jacobian entries into a 16-double buffer.
        if (v.count < 1 || v.count > 4 || v.first < 0 || v.first > s.np - v.count) return -1;
        const int32_t g = d < r.devGroup.size() ? r.devGroup[d] : 0;  // no entry: group 0
        if (g < 0) return -1;
        G = std::max(G, g + 1);
    }
    return G;
}

// Everything after the system itself is in place: products repacked, scratch sized,
// states kept or cleared, device groups listed. Allocates nothing when every buffer
// already has the room.
void load(Runner& r, int32_t G) {
    r.quietRec.valid = false;
    Sys& sys = r.sys;
    const size_t nx = size_t(sys.nx), np = size_t(sys.np), nu = size_t(sys.nu);
    // Where P, X and O are all worth storing densely, the step takes the fused path:
    // its packs come straight from the system's matrices, and the compressed products
    // are left as they are (nothing reads a dense copy of them). Otherwise they are
    // densified where worth it and packed for the plain path. K is small and applied
    // the same way on both paths.
    const Rows fx = {&sys.Mxx, &sys.Mxu}, fo = {&sys.Mox, &sys.Mou}, fp = {&sys.Mpx, &sys.Mpu};
    const Rows tx = {&sys.Mxp, nullptr}, to = {&sys.Mop, nullptr};
    r.fused = !r.plain && r.densify && sys.P.worthDense(sys.P.ncol) && sys.X.worthDense(sys.X.ncol) &&
              sys.O.worthDense(sys.O.ncol) && blockFits(fx, sys.nx, sys.nx, sys.nu) &&
              blockFits(fo, sys.no, sys.nx, sys.nu) && blockFits(fp, sys.np, sys.nx, sys.nu) &&
              blockFits(tx, sys.nx, sys.np, 0) && blockFits(to, sys.no, sys.np, 0);
    if (r.densify) {
        sys.K.fin(sys.K.ncol, true);
        if (!r.fused) {
            sys.P.fin(sys.P.ncol, true);
            sys.X.fin(sys.X.ncol, true);
            sys.O.fin(sys.O.ncol, true);
        }
    }
    pack(sys.K, r.packK);
    if (r.fused) {
        packBlocks(r.packF, {fx, fo, fp}, headCols(sys.nx, sys.nu));
        packBlocks(r.packT, {tx, to}, sys.np);
        r.xu.assign(size_t(r.packF.cols), 0.0);
        r.headFixed = BEST_ISA >= ISA_AVX2 ? fusedHeadFixedAvx2(r.packF.rows, r.packF.blk, r.packF.cols,
                                                                sys.nx + sys.nu)
                                           : nullptr;
        const int32_t B = r.packF.blk;
        r.fz.assign(size_t((r.packF.rows + B - 1) / B) * size_t(B), 0.0);
        for (Runner::Pack* q : {&r.packP, &r.packX, &r.packO}) {
            q->rows = 0;
            q->a.clear();
        }
    } else {
        pack(sys.P, r.packP);
        pack(sys.X, r.packX);
        pack(sys.O, r.packO);
        r.packF.rows = r.packT.rows = 0;
        r.headFixed = nullptr;
    }
    if (r.vp.size() != np) {
        r.vp.assign(np, 0.0);
        r.ip.assign(np, 0.0);
    }
    r.vx.assign(nx, 0.0);
    r.base.assign(np, 0.0);
    if (r.jrow.size() != 16 * np) r.jrow.assign(16 * np, 0.0);
    r.jac.assign(np * np, 0.0);
    r.dv.assign(np, 0.0);
    r.vsave.assign(np, 0.0);
    r.res.assign(np, 0.0);
    r.vlin.assign(np, 0.0);
    r.iold.assign(np, 0.0);
    r.vprev = r.vp;  // the first predictor after a set repeats the last solution
    r.piv.assign(np, 0);
    // Inductor groups may have any number of windings: their update goes through a
    // scratch buffer as long as the largest group.
    size_t wmax = 0;
    for (const Mat& l : sys.lg) wmax = std::max(wmax, size_t(l.rows));
    r.xnew.assign(wmax, 0.0);

    // Ordinary groups 0..G-1 plus the joint group G that holds every device.
    r.grpDevs.resize(size_t(G) + 1);
    r.grpPorts.resize(size_t(G) + 1);
    r.grpBlks.resize(size_t(G) + 1);
    for (size_t g = 0; g <= size_t(G); ++g) {
        r.grpDevs[g].clear();
        r.grpPorts[g].clear();
        r.grpBlks[g].clear();
    }
    for (size_t d = 0; d < r.devs.size(); ++d) {
        const Dev& v = r.devs[d];
        const size_t own = size_t(d < r.devGroup.size() ? r.devGroup[d] : 0);
        for (size_t g : {own, size_t(G)}) {
            r.grpDevs[g].push_back(int32_t(d));
            for (int32_t p = 0; p < v.count; ++p) r.grpPorts[g].push_back(v.first + p);
            r.grpBlks[g].push_back({v.first, v.count});
        }
    }
    r.kFinite = true;
    for (double v : sys.K.val) r.kFinite = r.kFinite && std::isfinite(v);
    r.ones = G > 0;
    r.onePort.resize(size_t(G));
    r.oneDev.resize(size_t(G));
    for (size_t g = 0; g < size_t(G); ++g) {
        const bool one = r.grpPorts[g].size() == 1;
        r.ones = r.ones && one;
        r.onePort[g] = one ? r.grpPorts[g][0] : -1;
        r.oneDev[g] = one ? r.grpDevs[g][0] : -1;
    }
    // The quiet step: every port exactly one group's one port, every such group's
    // Newton step with a zero slope exactly the residual (A = 1 - Mpp[p][p]*0 = 1).
    r.portQuiet.assign(np, 0.0);
    bool tFinite = true;  // the quiet step skips T's columns: all currents are zero
    for (double v : r.packT.a) tFinite = tFinite && std::isfinite(v);
    r.lean = r.fused && r.ones && r.kFinite && tFinite && size_t(G) == np && r.devs.size() == np &&
             np <= size_t(QUIET_MAX_PORTS);
    for (size_t g = 0; g < size_t(G) && r.lean; ++g) {
        const size_t p = size_t(r.onePort[g]);
        const double quiet = r.devs[size_t(r.oneDev[g])].quiet;
        r.lean = r.portQuiet[p] == 0.0 && quiet > 0.0 && 1.0 - sys.Mpp.data[p * np + p] * 0.0 == 1.0;
        r.portQuiet[p] = quiet;
    }
    r.z.assign(nx + nu + np, 0.0);
    r.kip.assign(np, 0.0);
    r.path = 0;
}

// The room pack() needs for m's shape when it is dense.
size_t packSize(const Sys::Csr& m) {
    const int32_t rows = m.rows(), B = panelRows(rows);
    return rows > 0 && m.ncol > 0 ? size_t((rows + B - 1) / B) * size_t(B) * size_t(m.ncol) : 0;
}

}  // namespace

bool Runner::set(const Sys& s) {
    // Validate everything before touching anything: a refused system leaves the runner
    // exactly as it was, still running its previous circuit.
    const int32_t G = groupsFor(*this, s);
    if (G < 0) return false;
    if (x.empty() || x.size() != size_t(s.nx)) x.assign(size_t(s.nx), 0.0);
    sys = s;
    load(*this, G);
    return true;
}

bool Runner::take(Sys& s) {
    const int32_t G = groupsFor(*this, s);
    if (G < 0) return false;
    if (x.empty() || x.size() != size_t(s.nx)) x.assign(size_t(s.nx), 0.0);
    sys.swap(s);
    load(*this, G);
    return true;
}

void Runner::reserve(const Sys& like) {
    quietRec.valid = false;
    sys.reserve(like);
    const size_t nx = size_t(like.nx), np = size_t(like.np), nu = size_t(like.nu);
    for (std::vector<double>* v : {&x, &vx}) v->reserve(nx);
    for (std::vector<double>* v : {&vp, &ip, &base, &vlin, &dv, &res, &iold, &vsave, &vprev, &kip}) v->reserve(np);
    jrow.reserve(16 * np);
    jac.reserve(np * np);
    piv.reserve(np);
    z.reserve(nx + nu + np);
    onePort.reserve(np);
    oneDev.reserve(np);
    portQuiet.reserve(np);
    size_t wmax = 0;
    for (const Mat& l : like.lg) wmax = std::max(wmax, size_t(l.rows));
    xnew.reserve(wmax);
    packP.a.reserve(packSize(like.P));
    packK.a.reserve(packSize(like.K));
    packX.a.reserve(packSize(like.X));
    packO.a.reserve(packSize(like.O));
    // The fused packs as if every product were dense.
    const int32_t rows = like.np + like.nx + like.no, B = fusedBlk(rows);
    const size_t height = size_t((rows + B - 1) / B) * size_t(B);
    packF.a.reserve(height * size_t(headCols(like.nx, like.nu)));
    xu.reserve(size_t(headCols(like.nx, like.nu)));
    packT.a.reserve(height * np);
    fz.reserve(height);
}

void Runner::settle() {
    // Groups: 0..G-1 ordinary, G joint; none at all before the first accepted system.
    const int32_t G = int32_t(grpDevs.size()) - 1;
    if (G < 0) return;
    bool done = false;
    path = 0;
    if (ones && !damp) {
        done = sweepOnes();
    } else {
        for (int32_t s = 0; s < sweeps && !done; ++s) {
            double worst = 0.0;
            for (int32_t g = 0; g < G; ++g) {
                // solveGroup without its range check (g is a valid ordinary group)
                const size_t n = grpPorts[size_t(g)].size();
                const double r = n == 1 && !damp ? solveOne(g) : n == 0 ? 0.0 : solveAny(g);
                if (r > worst) worst = r;
            }
            done = tol > worst;  // every group was within tolerance when its turn came
        }
    }
    if (!done) settleJointly();
}

void Runner::settleJointly() {
    const int32_t np = sys.np;
    double* v = vp.data();
    const double* vpr = vprev.data();
    const double* bs = base.data();
    double* vl = vlin.data();
    double* kp = kip.data();
    const double* cur = ip.data();
    const int32_t ndev = int32_t(devs.size());
    const int32_t G = int32_t(grpDevs.size()) - 1;
    bool done = false;
    path = 1;
    for (int32_t t = 0; t < jointTries && !done; ++t) done = tol > solveGroup(G);
    if (!done) {
        // Rescue: back to the previous sample's solution, then a damped joint solve
        // with a longer iteration budget; the settings are restored afterwards.
        path = 2;
        for (int32_t k = 0; k < np; ++k) v[k] = vpr[k];
        for (int32_t d = 0; d < ndev; ++d) evalDev(d);
        product(sys.K, packK, cur, kp);
        for (int32_t k = 0; k < np; ++k) vl[k] = kp[k] + bs[k];
        const int32_t keepIter = maxIter;
        const double keepLimit = stepLimit;
        const bool keepDamp = damp;
        damp = true;
        maxIter = 60;
        stepLimit = 10.0;
        for (int32_t t = 0; t < 4 && !done; ++t) done = tol > solveGroup(G);
        maxIter = keepIter;
        stepLimit = keepLimit;
        damp = keepDamp;
        if (!done) path = 3;  // committed with the last iterate all the same
    }
}

namespace {

// The predictor and the linear part of the port equations, once base is in place:
// vp = 2*vp - vprev (linear extrapolation from the last two samples), the device laws
// at vp, vlin = base + Mpp*ip.
inline void predictCurrents(Runner& r);
inline void predict(Runner& r) {
    const int32_t np = r.sys.np;
    double* __restrict v = r.vp.data();
    double* __restrict vpr = r.vprev.data();
    for (int32_t k = 0; k < np; ++k) {
        const double old = v[k];
        v[k] = (old + old) - vpr[k];
        vpr[k] = old;
    }
    predictCurrents(r);
}

// The predictor's second half: the device laws at the predicted vp, vlin.
inline void predictCurrents(Runner& r) {
    const int32_t ndev = int32_t(r.devs.size());
    for (int32_t d = 0; d < ndev; ++d) r.evalDev(d);
    linearPart<0>(r);
}

// The inductor groups' trapezoidal update from this sample's reactive port voltages
// vx: x <- 2*lg*vx + x, over each group's windings, from the old states.
inline void advanceInductors(Runner& r) {
    Sys& sys = r.sys;
    double* __restrict xs = r.x.data();
    const double* __restrict vr = r.vx.data();
    const size_t nl = sys.lg.size();
    double* xn = r.xnew.data();
    for (size_t b = 0; b < nl; ++b) {
        const Mat& L = sys.lg[b];
        const int32_t f = sys.lfirst[b];
        const int32_t w = L.rows;
        const double* lr = L.data.data();
        for (int32_t k = 0; k < w; ++k, lr += w) {
            double s = 0.0;
            for (int32_t j = 0; j < w; ++j) s += vr[f + j] * lr[j];
            xn[k] = (s + s) + xs[f + k];
        }
        for (int32_t k = 0; k < w; ++k) xs[f + k] = xn[k];
    }
}

// The AVX2 form of the fused kernels where the processor has it and the runner may
// use it.
bool useAvx2(const Runner& r) { return BEST_ISA >= ISA_AVX2 && r.widest >= ISA_AVX2; }

// The fused head: [vx; out; base] = [X; O; P] over [x; u] as one product, all rows
// side by side, and base = P's rows.
inline void headAndBase(Runner& r, const double* in) {
    const Runner::Pack& F = r.packF;
    const int32_t nx = r.sys.nx;
    const bool wide = useAvx2(r);
    const FusedHead head = {{F.a.data(), F.rows, F.cols, F.blk}, r.x.data(), nx, in, r.sys.nu, r.xu.data(),
                            r.fz.data(), wide ? r.headFixed : nullptr};
    (wide ? fusedHeadAvx2 : fusedHeadBase)(head);
    const double* fromP = r.fz.data() + nx + r.sys.no;
    double* bs = r.base.data();
    for (int32_t k = 0; k < r.sys.np; ++k) bs[k] = fromP[k];
}

// The fused step's first part: the head, then the predictor.
inline void fusedBegin(Runner& r, const double* in) {
    headAndBase(r, in);
    predict(r);
}

// Its last part, after the solve: the columns of ip added to the sums of X's and O's
// rows, in the order the plain path adds them, and the states advanced.
inline void fusedEnd(Runner& r, double* out) {
    const Runner::Pack& T = r.packT;
    const FusedTail tail = {{T.a.data(), T.rows, T.cols, T.blk},
                            r.ip.data(),
                            r.fz.data(),
                            r.vx.data(),
                            r.sys.nx,
                            out,
                            r.sys.no,
                            r.x.data(),
                            r.sys.gc.data(),
                            r.sys.nc};
    (useAvx2(r) ? fusedTailAvx2 : fusedTailBase)(tail);
    advanceInductors(r);
}

// A loud lean step's first part once the quiet step has predicted: the device laws at
// the predicted voltages, which need no product, go before the head, so that the
// chain of dependent operations in each law overlaps the head's products.
inline void lawsAtPrediction(Runner& r) {
    const int32_t ndev = int32_t(r.devs.size());
    for (int32_t d = 0; d < ndev; ++d) r.evalDev(d);
}

// The quiet step's record (fused.h) for r, filled in anew only where r's storage has
// moved since (the pointers into it stay valid while nothing moves it); the settings
// a caller may change between steps are read each time. The input and output
// pointers are the caller's to set per sample.
inline FusedQuiet& quietRecordOf(Runner& r, bool wide) {
    FusedQuiet& q = r.quietRec.q;
    if (!r.quietRec.valid) {
        const Sys& sys = r.sys;
        const Runner::Pack& F = r.packF;
        q = {{{F.a.data(), F.rows, F.cols, F.blk}, r.x.data(), sys.nx, nullptr, sys.nu, r.xu.data(), r.fz.data(),
              nullptr},
             r.vx.data(),
             nullptr,
             sys.no,
             r.x.data(),
             sys.gc.data(),
             sys.nc,
             sys.np,
             r.vp.data(),
             r.vprev.data(),
             r.base.data(),
             r.ip.data(),
             r.jrow.data(),
             r.kip.data(),
             r.vlin.data(),
             r.portQuiet.data(),
             0.0,
             0.0};
        r.quietRec.valid = true;
    }
    q.head.fixed = wide ? r.headFixed : nullptr;
    q.tol = r.tol;
    q.limit = r.stepLimit;
    return q;
}

}  // namespace

__attribute__((noinline)) void Runner::stepOn(const double* in, double* out, int32_t stage) {
    const int32_t nx = sys.nx, nu = sys.nu, np = sys.np;
    if (stage >= 0) {  // what the quiet step left to do
        if (stage == QUIET_LOUD) {
            lawsAtPrediction(*this);
            headAndBase(*this, in);
        }
        if (!sweepLean(stage == QUIET_LOUD)) settleJointly();
        fusedEnd(*this, out);
        return;
    }
    if (fused) {
        fusedBegin(*this, in);
        settle();
        fusedEnd(*this, out);
        return;
    }
    // The plain path: z = [x; u; ip]; the current block still holds last sample's ip,
    // which P skips. base = Mpx*x + Mpu*u
    double* __restrict zp = z.data();
    for (int32_t k = 0; k < nx; ++k) zp[k] = x[size_t(k)];
    for (int32_t k = 0; k < nu; ++k) zp[nx + k] = in[k];
    product(sys.P, packP, zp, base.data());
    predict(*this);
    settle();
    const double* cur = ip.data();
    for (int32_t k = 0; k < np; ++k) zp[nx + nu + k] = cur[k];
    // vx = Mxx*x + Mxu*u + Mxp*ip and out = Mox*x + Mou*u + Mop*ip, both from the
    // state at the start of the sample
    product(sys.X, packX, zp, vx.data());
    product(sys.O, packO, zp, out);
    // capacitors: x <- -(2*gc*vx + x)  (trapezoidal companion history)
    const double* __restrict vr = vx.data();
    const double* __restrict gc = sys.gc.data();
    double* __restrict xw = x.data();
    for (int32_t s = 0; s < sys.nc; ++s) xw[s] = -((gc[s] + gc[s]) * vr[s] + xw[s]);
    advanceInductors(*this);
}

namespace {

// A sample the quiet step did not finish goes on in stepOn(); one it finished only
// has its inductors left to advance.
inline void finishAlone(Runner& r, int32_t stage, const double* in, double* out) {
    if (stage != QUIET_DONE)
        r.stepOn(in, out, stage);
    else if (!r.sys.lg.empty())
        advanceInductors(r);
}

// n samples through the quiet step where it may be tried, each one it does not finish
// going on in stepOn(). Inline in both callers: with n = 1 the loop folds away.
__attribute__((always_inline)) inline void run(Runner& r, const double* in, double* out, int32_t n) {
    const int32_t nu = r.sys.nu, no = r.sys.no;
    if (!r.quietOk()) {
        for (int32_t k = 0; k < n; ++k) r.stepOn(in + size_t(k) * size_t(nu), out + size_t(k) * size_t(no), -1);
        return;
    }
    // Nothing a step does moves the runner's storage or its settings (the rescue puts
    // back what it changes), so one record serves every sample.
    const bool wide = useAvx2(r);
    int32_t (*const quiet)(const FusedQuiet&) = wide ? fusedQuietAvx2 : fusedQuietBase;
    FusedQuiet& q = quietRecordOf(r, wide);
    for (int32_t k = 0; k < n; ++k) {
        q.head.u = in + size_t(k) * size_t(nu);
        q.out = out + size_t(k) * size_t(no);
        r.path = 0;
        finishAlone(r, quiet(q), q.head.u, q.out);
    }
}

// Whether two runners may take the paired step: both may take the quiet step (so each
// has one group per port), with as many ports and the same sweep budget (the sweeps go
// group by group side by side).
bool pairable(const Runner& a, const Runner& b) {
    return a.quietOk() && b.quietOk() && a.sys.np == b.sys.np && a.sweeps == b.sweeps;
}

// n samples of two runners, each sample stepped for both before the next: the quiet
// steps, then where both are loud the device laws at both predictions and the two
// heads, then the sweeps side by side; where only one is loud, it goes on alone.
// Inline in both callers, as run() is.
__attribute__((always_inline)) inline void runPair(Runner& a, Runner& b, const double* inA, const double* inB,
                                                   double* outA, double* outB, int32_t n) {
    const int32_t nuA = a.sys.nu, noA = a.sys.no, nuB = b.sys.nu, noB = b.sys.no;
    const bool wideA = useAvx2(a), wideB = useAvx2(b);
    int32_t (*const quietA)(const FusedQuiet&) = wideA ? fusedQuietAvx2 : fusedQuietBase;
    int32_t (*const quietB)(const FusedQuiet&) = wideB ? fusedQuietAvx2 : fusedQuietBase;
    FusedQuiet& qa = quietRecordOf(a, wideA);
    FusedQuiet& qb = quietRecordOf(b, wideB);
    for (int32_t k = 0; k < n; ++k) {
        qa.head.u = inA + size_t(k) * size_t(nuA);
        qa.out = outA + size_t(k) * size_t(noA);
        qb.head.u = inB + size_t(k) * size_t(nuB);
        qb.out = outB + size_t(k) * size_t(noB);
        a.path = b.path = 0;
        const int32_t sa = quietA(qa);
        const int32_t sb = quietB(qb);
        if (sa != QUIET_DONE && sb != QUIET_DONE) {
            if (sa == QUIET_LOUD) lawsAtPrediction(a);
            if (sb == QUIET_LOUD) lawsAtPrediction(b);
            if (sa == QUIET_LOUD) headAndBase(a, qa.head.u);
            if (sb == QUIET_LOUD) headAndBase(b, qb.head.u);
            bool done[2];
            sweepLeanPair(a, b, sa == QUIET_LOUD, sb == QUIET_LOUD, done);
            if (!done[0]) a.settleJointly();
            fusedEnd(a, qa.out);
            if (!done[1]) b.settleJointly();
            fusedEnd(b, qb.out);
            continue;
        }
        finishAlone(a, sa, qa.head.u, qa.out);
        finishAlone(b, sb, qb.head.u, qb.out);
    }
}

}  // namespace

void stepPair(Runner& a, Runner& b, const double* inA, const double* inB, double* outA, double* outB) {
    if (!pairable(a, b)) {
        a.step(inA, outA);
        b.step(inB, outB);
        return;
    }
    runPair(a, b, inA, inB, outA, outB, 1);
}

void stepsPair(Runner& a, Runner& b, const double* inA, const double* inB, double* outA, double* outB, int32_t n) {
    if (!pairable(a, b)) {
        a.steps(inA, outA, n);
        b.steps(inB, outB, n);
        return;
    }
    runPair(a, b, inA, inB, outA, outB, n);
}

void Runner::step(const double* in, double* out) { run(*this, in, out, 1); }

void Runner::steps(const double* in, double* out, int32_t n) { run(*this, in, out, n); }

}  // namespace dk
