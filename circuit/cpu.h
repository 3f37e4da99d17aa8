// Which instruction-set extensions the processor offers, found once when the library
// loads, for the kernels that are built both for the baseline and for AVX2 (without
// FMA, so that both forms give the same bits).
#pragma once

namespace dk {

extern const bool HAVE_AVX2;

}  // namespace dk
