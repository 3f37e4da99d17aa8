// Rounding and TPDF dither of integer outputs (see quantize.h).
#include "tools/render/quantize.h"

#include <cmath>

namespace kvr {

namespace {

// xorshift64* (Vigna, "An experimental exploration of Marsaglia's xorshift
// generators, scrambled", 2016): fast, and far more than white enough for dither.
inline uint64_t next(uint64_t& s) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
}

// Uniform in [0, 1) from the top 53 bits.
inline double uniform(uint64_t& s) { return double(next(s) >> 11) * (1.0 / 9007199254740992.0); }

}  // namespace

void quantInit(Quantizer& q, int bits, bool dither, uint64_t seed) {
    q.bits = bits;
    q.dither = dither;
    q.scale = std::ldexp(1.0, bits - 1);
    q.rng = seed ? seed : 1;
}

void quantize(Quantizer& q, const float* in, int32_t* out, size_t n) {
    const double lo = -q.scale, hi = q.scale - 1.0;
    const double shift = std::ldexp(1.0, 32 - q.bits);
    uint64_t s = q.rng;
    for (size_t i = 0; i < n; ++i) {
        double y = double(in[i]) * q.scale;
        if (std::isnan(y)) y = 0.0;
        // TPDF: the sum of two independent uniform values, -1 .. +1 LSB, mean 0.
        if (q.dither) y += uniform(s) - uniform(s);
        y = std::nearbyint(y);  // round to nearest, ties to even: no bias
        y = y < lo ? lo : y > hi ? hi : y;
        out[i] = int32_t(y * shift);  // exact: at most 2^31 - 2^(32-bits) in magnitude
    }
    q.rng = s;
}

}  // namespace kvr
