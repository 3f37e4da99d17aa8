// The fused kernels for the baseline instruction set (vectors of two doubles).

// Products and sums stay separate multiplies and adds, as in the plain path.
#pragma GCC optimize("fp-contract=off")

#include "circuit/fused_kernels.h"

namespace dk {

void fusedHeadBase(const FusedHead& h) { headBy<V2>(h); }
void fusedTailBase(const FusedTail& t) { tailBy<V2>(t); }
int32_t fusedQuietBase(const FusedQuiet& q) { return quietBy<V2>(q); }

}  // namespace dk
