// Netlist + sample rate -> compiled system. The head discretises reactive elements
// (trapezoidal companions) and stamps the nodal matrix G; the tail projects S = G^-1.
// The compiler caches S so that resistor-only changes become Sherman-Morrison updates.
#pragma once
#include "circuit/mat.h"
#include "circuit/net.h"
#include "circuit/sys.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace dk {

using PortList = std::vector<std::pair<int32_t, int32_t>>;

// Fills the system head (counts, T, gc, lg, lfirst), the reactive port list and G.
// An inductor group whose inductance matrix has no inverse gets an empty lg entry
// and stamps nothing; compile() then reports the system as not ok.
void compileHead(const Net& net, double fs, Sys& sys, PortList& xports, Mat& G);
// Fills the projections from S = G^-1, finishes the sparse products and sets ok.
void compileTail(const Net& net, Sys& sys, const PortList& xports, const Mat& S);

struct Compiler {
    Net net;           // netlist the cached inverse belongs to
    Mat inv;           // cached S = G^-1
    double fs = 0.0;   // rate the cache was built for
    bool valid = false;
    int32_t upd = 0;   // incremental recompilations since the last full inversion
    int32_t maxUpd = 16;
    int32_t maxChg = 12;

    Sys compile(const Net& n, double rate);
    // True when b may reuse a's inverse after resistor-value updates.
    static bool sameTopo(const Net& a, const Net& b);
};

}  // namespace dk
