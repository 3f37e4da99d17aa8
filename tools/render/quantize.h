// Float samples to integer ones for 16-, 24- and 32-bit files: scaled so that 1.0 is
// full scale (2^(bits-1), libsndfile's own reading convention), with optional TPDF
// dither, rounded to the nearest integer and clipped to the format's range. Rounding
// rather than truncating keeps the mean error at zero (no DC offset); the dither makes
// the error independent of the signal, so a very quiet sine stays a sine under noise
// instead of becoming a square wave of one or two steps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr {

struct Quantizer {
    int bits = 16;
    bool dither = true;
    double scale = 32768.0;  // 2^(bits-1)
    uint64_t rng = 0;        // xorshift64* state
};

// The same seed for every file: a render is reproducible bit for bit, alone or in a
// batch.
void quantInit(Quantizer& q, int bits, bool dither, uint64_t seed = 0x9E3779B97F4A7C15ull);

// Converts n samples (interleaved, any channel count) for sf_writef_int, which takes
// the sample in the top bits of an int: the integer value times 2^(32 - bits).
// NaN becomes 0, infinities full scale.
void quantize(Quantizer& q, const float* in, int32_t* out, size_t n);

}  // namespace kvr
