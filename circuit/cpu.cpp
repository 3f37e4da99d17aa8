// The processor's extensions, asked once at load (no call on any per-sample path).
#include "circuit/cpu.h"

namespace dk {

const bool HAVE_AVX2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
const int32_t BEST_ISA = HAVE_AVX2 ? ISA_AVX2 : ISA_BASE;

}  // namespace dk
