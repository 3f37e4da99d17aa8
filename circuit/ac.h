// Small-signal AC analysis: the complex response of a netlist between two nodes
// when one input is driven with 1 V, by one dense complex nodal solve.
#pragma once
#include "circuit/net.h"

#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

namespace dk {

// conductances[k] is device k's n x n small-signal conductance (row-major) over
// the nonlinear ports portRanges[k] = (first port, n). Returns V(outA) - V(outB)
// (node numbers, 0 = ground) with every source and input-driven current source of
// `input` driven by 1 V and all other inputs at 0; a netlist without nodes gives 0.
std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& conductances,
                                const std::vector<std::pair<int32_t, int32_t>>& portRanges, double f,
                                int input, int outA, int outB);

}  // namespace dk
