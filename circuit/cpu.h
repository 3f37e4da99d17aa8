// Which instruction-set extensions the processor offers, found once when the library
// loads, for the kernels that are built both for the baseline and for AVX2 (without
// FMA, so that both forms give the same bits).
#pragma once

#include <cstdint>

namespace dk {

extern const bool HAVE_AVX2;

// The vector widths a kernel may be built for, narrowest first, and the widest one
// this processor runs.
enum Isa : int32_t { ISA_BASE = 0, ISA_AVX2 = 1 };
extern const int32_t BEST_ISA;

}  // namespace dk
