// Per-sample simulation of a compiled system: sparse products, a linear predictor
// for the nonlinear ports, block Gauss-Seidel Newton solves per device group, a
// joint attempt and a damped rescue, then the trapezoidal state update.
#pragma once
#include "circuit/fused.h"
#include "circuit/sys.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace dk {

struct FusedHead;

// One nonlinear device: count (1..4) consecutive ports starting at first.
struct Dev {
    int32_t first = 0;
    int32_t count = 1;
    double* param = nullptr;  // owned by the model; read by the device law
    // A one-port device whose law gives exactly zero current and slope while its port
    // voltage v has |v| < quiet (0: no such range) is not called there: the runner
    // writes those zeros itself, which keeps a quiet limiter out of the per-sample cost.
    double quiet = 0.0;
};

// Device law: writes the count port currents to i and the count x count Jacobian
// (di_r / dv_c, row-major) to J, a buffer of 16 doubles.
using DevFn = void (*)(const Dev& d, const double* v, double* i, double* J);

// A record kept between steps that points into its runner's storage: a copy of the
// runner starts without it (its storage is elsewhere), and whatever may move the
// storage drops it.
struct QuietRecord {
    FusedQuiet q{};
    bool valid = false;
    QuietRecord() = default;
    QuietRecord(const QuietRecord&) {}
    QuietRecord& operator=(const QuietRecord&) {
        valid = false;
        return *this;
    }
};

struct Runner {
    struct Blk {
        int32_t port0 = 0;
        int32_t nports = 0;
    };
    // A dense product repacked for the per-sample kernel: panels of blk rows, each
    // panel column-major (blk consecutive values per column, zero-padded rows), so
    // that the kernel keeps blk row sums in registers and needs no horizontal sums.
    struct Pack {
        int32_t rows = 0;
        int32_t cols = 0;
        int32_t blk = 0;
        std::vector<double> a;
    };

    Sys sys;
    std::vector<double> x;      // trapezoidal history sources (states)
    std::vector<double> vp;     // nonlinear port voltages
    std::vector<double> ip;     // nonlinear port currents
    std::vector<double> vx;     // reactive port voltages of this sample
    std::vector<double> base;   // P*[x; u]
    std::vector<double> vlin;   // base + Mpp*ip
    std::vector<double> jrow;   // 16 per port: device Jacobian rows
    std::vector<double> jac, dv, res, iold, vsave;  // Newton workspace
    std::vector<double> vprev;  // port voltages of the previous sample
    std::vector<double> z;      // [x; u; ip]
    std::vector<double> kip;    // K*ip
    std::vector<double> xnew;   // inductor-group state scratch, sized from the system
    std::vector<int> piv;       // LU pivot record, np entries
    Pack packP, packK, packX, packO;  // the products that set() made dense, repacked
    // The fused products (when P, X and O are all worth storing densely; see
    // fused.h): F holds the rows of X, then O, then P over the columns of [x; u]; T the
    // rows of X and O over the columns of ip. Both in panels of up to 32 rows, laid out
    // alike, so that T's sums continue F's where the Newton solve left them.
    Pack packF, packT;
    std::vector<double> fz;  // F's row sums, then with T's columns added: [vx; out; base]
    std::vector<double> xu;  // [x; u] gathered for F, zero in F's columns past them
    void (*headFixed)(const FusedHead&) = nullptr;  // F's own AVX2 head, if its shape has one (fused.h)
    // The quiet step's record (fused.h), filled in by the first step after the
    // runner's storage last moved.
    QuietRecord quietRec;
    bool fused = false;  // set() found P, X and O worth storing densely: step() takes the fused path
    // The fused path may try the whole step at once while every limiter is quiet (see
    // fusedQuiet in fused.h): every nonlinear port is a one-port device in a group of
    // its own, Mpp is finite. portQuiet holds each port's quiet range, read from its
    // device when the system is loaded.
    bool lean = false;
    std::vector<double> portQuiet;
    // The plain path all the same: each product on its own (prepared by set()), every
    // device law called, every Newton sweep run; the reference the fast paths are
    // tested against.
    bool plain = false;
    // The widest vectors the fused kernels may use where the processor has them (an
    // Isa of circuit/cpu.h; tests and benchmarks lower it to compare the forms).
    int32_t widest = 1;
    std::vector<Dev> devs;
    DevFn devFn = nullptr;
    std::vector<int32_t> devGroup;
    std::vector<std::vector<int32_t>> grpDevs;
    std::vector<std::vector<int32_t>> grpPorts;
    std::vector<std::vector<Blk>> grpBlks;
    // When every ordinary group is one single-port device (ones), its port and device
    // per group, read by the sweeps without going through the group lists.
    bool ones = false;
    bool kFinite = false;  // every entry of Mpp is finite
    std::vector<int32_t> onePort, oneDev;
    int32_t maxIter = 12;
    int32_t jointTries = 4;
    int32_t sweeps = 6;
    double tol = 1e-5;
    double stepLimit = 30.0;
    bool damp = false;
    bool densify = true;
    // How the last sample was settled: 0 by the sweeps, 1 by a joint attempt, 2 by the
    // rescue, 3 not at all (committed with the rescue's last iterate). Diagnostics only.
    int32_t path = 0;

    // Loads a system, keeping x when nx is unchanged and vp/ip when np is unchanged.
    // Refuses (returns false, keeps everything as it was) a system that is not ok or
    // whose devices do not fit it: a device with other than 1..4 ports, with ports
    // outside the system or with a negative group number, devices without a law, or
    // matrices whose shapes disagree with the system's counts.
    bool set(const Sys& s);
    // The same, but the system changes places with the runner's own instead of being
    // copied: s receives the previous system, whose storage a compiler can then fill
    // again. Allocates nothing once reserve() has sized the runner for s's shape.
    bool take(Sys& s);
    // Reserves the runner's system and scratch for systems of like's shape (every
    // product as if dense), without changing any state.
    void reserve(const Sys& like);
    // One sample: in holds nu inputs, out receives one value per output. The fused
    // path and the plain one give the same bits.
    void step(const double* in, double* out);
    // n samples one after another: in holds n times nu inputs, out receives n times no
    // outputs; the same as n calls of step(), with less to set up per sample.
    void steps(const double* in, double* out, int32_t n);
    // The quiet step may be tried (see lean): no damping, two sweeps of two iterations
    // at least.
    bool quietOk() const { return lean && !damp && sweeps >= 2 && maxIter >= 2; }
    // The step's general paths, out of line so that the quiet step's loop stays small:
    // stage is where the quiet step stopped (a QuietStep of fused.h), or -1 when it was
    // not tried.
    void stepOn(const double* in, double* out, int32_t stage);
    // The Newton settle of the port voltages from the predictor (sweeps, joint
    // attempts, the rescue), with base and vlin in place.
    void settle();
    // What settle() does once the sweeps have failed: the joint attempts, then the
    // damped rescue (path says which settled the sample).
    void settleJointly();
    // settle()'s sweeps when every ordinary group is one single-port device: the same
    // operations as solveOne() group after group; true when they settled every group.
    bool sweepOnes();
    // The same sweeps for a lean runner, the port count known when compiled (lean.cpp),
    // after forming vlin from the device laws at the prediction when predict is set:
    // the bits of predictCurrents() (whose laws the caller has evaluated) and
    // sweepOnes() with less around them.
    bool sweepLean(bool predict);
    // Newton solve of one device group; returns its residual at entry.
    double solveGroup(int group);
    // The group's Newton Jacobian, n x n row-major, n = grpPorts[group].size().
    void buildA(int group, double* A) const;
    // Device law of device d at vp: writes its ip entries and its jrow rows.
    void evalDev(int32_t d);
    // solveGroup for a group of one single-port device without line search, and for
    // any other non-empty group.
    double solveOne(int group);
    double solveAny(int group);
    // Re-evaluates the group's devices and carries every changed port current into
    // vlin of all ports (one rank-one update with a row of MppT per changed port).
    void evalGroup(int group);
};

// y = A*x for one of the system's products (P, K, X or O) in the storage set() chose
// for it: the repacked panels p when dense (each row summed left to right), the
// compressed rows otherwise (two interleaved partial sums).
void product(const Sys::Csr& m, const Runner::Pack& p, const double* x, double* y);

// Two runners stepped together, one sample each: the same bits as a.step(inA, outA)
// and b.step(inB, outB). Where both are lean with as many ports and the same solver
// settings (the two channels of a stereo instance), their limiters' Newton solves take
// turns iteration by iteration, so that the two chains of dependent operations overlap.
void stepPair(Runner& a, Runner& b, const double* inA, const double* inB, double* outA, double* outB);
// n samples of each the same way: the same as a.steps(inA, outA, n) and
// b.steps(inB, outB, n), each sample stepped for both before the next.
void stepsPair(Runner& a, Runner& b, const double* inA, const double* inB, double* outA, double* outB, int32_t n);
// The lean sweeps of two such runners side by side (lean.cpp): done[k] as sweepLean()
// returns it for each.
void sweepLeanPair(Runner& a, Runner& b, bool predictA, bool predictB, bool (&done)[2]);

// Inline: it runs for every device at the start of every sample and after every
// Newton update.
inline void Runner::evalDev(int32_t d) {
    const Dev& v = devs[size_t(d)];
    if (!plain && v.count == 1 && std::fabs(vp[size_t(v.first)]) < v.quiet) {
        ip[size_t(v.first)] = 0.0;
        jrow[size_t(v.first) * 16] = 0.0;
        return;
    }
    double J[16];
    devFn(v, vp.data() + v.first, ip.data() + v.first, J);
    double* jr = jrow.data() + size_t(v.first) * 16;
    const int32_t c = v.count;
    if (c == 1) {
        jr[0] = J[0];
        return;
    }
    for (int32_t r = 0; r < c; ++r)
        for (int32_t k = 0; k < c; ++k) jr[r * 16 + k] = J[r * c + k];
}

}  // namespace dk
