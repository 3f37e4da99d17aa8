// Netlist + sample rate -> compiled system. The head discretises reactive elements
// (trapezoidal companions) and stamps the nodal matrix G; the tail projects S = G^-1.
// The compiler caches S so that resistor-only changes become Sherman-Morrison updates,
// and keeps every scratch buffer, so that recompiling into a system that already has
// its storage allocates nothing.
#pragma once
#include "circuit/mat.h"
#include "circuit/net.h"
#include "circuit/sparse_inverse.h"
#include "circuit/sys.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace dk {

using PortList = std::vector<std::pair<int32_t, int32_t>>;

// Scratch of the tail.
struct TailWork {
    std::vector<double> sb;  // S·b_j for every input j
    PortList pp, po;         // nonlinear ports and outputs as node pairs
    std::vector<int32_t> xc, xd, pc, pd;  // reactive and nonlinear ports' ends as S's stored columns
};

// Fills the system head (counts, T, gc, lg, lfirst) and the reactive port list, in
// the storage they have. An inductor group whose inductance matrix has no inverse
// gets an empty lg entry; compile() then reports the system as not ok. aug is the
// scratch of the inductance matrices' inversion.
void compileHeadOnly(const Net& net, double fs, Sys& sys, PortList& xports, std::vector<double>& aug);
// Stamps the nodal matrix G of a netlist whose head is in sys (G's storage is reused).
// With rowNz and at most 64 nodes, rowNz[i] receives the columns of row i that a stamp
// touched and the diagonal: every entry that can be non-zero, whatever the values
// (with more nodes, rowNz is emptied).
void stampNodal(const Net& net, const Sys& sys, Mat& G, std::vector<uint64_t>* rowNz = nullptr);
// The same stamps into G's bordered form (see gaussJordanInPlace): B becomes
// nn + 1 rows of borderedStride(nn) zeros with G in rows and columns 1..nn, and
// rowNz[i] the columns of row i + 1 that can be non-zero. At most 63 nodes.
void stampBordered(const Net& net, const Sys& sys, Mat& B, std::vector<uint64_t>& rowNz);
// Both of the above.
void compileHead(const Net& net, double fs, Sys& sys, PortList& xports, Mat& G);
// Fills the projections from S = G^-1, bordered with its columns moved (see
// Compiler::inv), finishes the sparse products and sets ok.
void compileTail(const Net& net, Sys& sys, const PortList& xports, const Mat& S, const int32_t* pos, TailWork& w);

struct Compiler {
    Net net;           // element lists of the netlist the cached inverse belongs to (no names)
    // Cached S = G^-1, bordered by a zero row and column for ground, as the full
    // inversion leaves it: nn + 1 rows of borderedStride(nn), node k's row is row k and
    // its column is column pos[k] (pos[0] = 0), so that ground terms read 0 instead of
    // being skipped.
    Mat inv;
    std::vector<int32_t> pos;
    double fs = 0.0;   // rate the cache was built for
    bool valid = false;
    int32_t upd = 0;   // incremental recompilations since the last full inversion
    int32_t maxUpd = 16;
    int32_t maxChg = 12;
    // Scratch of every compilation; never part of the cache's state.
    Mat G;
    std::vector<uint64_t> gNz;  // G's entries that can be non-zero, per row
    PortList xports;
    std::vector<double> x, y;  // a column and a row of S for the rank-one updates
    InvWork work;
    TailWork tail;

    // The reference path: a fresh system, the full inversion done by invert() (mat.h).
    Sys compile(const Net& n, double rate);
    // The same system into sys, in the storage sys already has: the same cache
    // decisions and the same bits as compile(), the full inversion done by
    // gaussJordanInPlace() in the cache itself (invert() where it leaves the bits to
    // it, or above 63 nodes). Allocates nothing once reserve() has sized the scratch
    // for n and sys holds a system of n's shape or was reserved for one (an inductor
    // group's matrix gets its storage the first time it comes). Returns sys.ok.
    bool compileInto(const Net& n, double rate, Sys& sys);
    // Sizes the scratch and the cached netlist's lists for netlists up to n's size;
    // the cache itself (valid, upd, inv's values) is left as it is.
    void reserve(const Net& n);
    // True when b may reuse a's inverse after resistor-value updates.
    static bool sameTopo(const Net& a, const Net& b);
};

}  // namespace dk
