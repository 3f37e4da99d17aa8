// The fused kernels for AVX2 (vectors of four doubles, no FMA), called only where the
// processor has AVX2. The whole file is built for AVX2, so that the kernels' vector
// code is AVX2 code from the start.

// Products and sums stay separate multiplies and adds, as in the plain path.
#pragma GCC optimize("fp-contract=off")
#pragma GCC target("avx2")
#define DK_FUSED_AVX2 1

#include "circuit/fused_kernels.h"

namespace dk {

void fusedHeadAvx2(const FusedHead& h) { headBy<V4>(h); }
void fusedTailAvx2(const FusedTail& t) { tailBy<V4>(t); }
int32_t fusedQuietAvx2(const FusedQuiet& q) { return quietBy<V4>(q); }

}  // namespace dk
