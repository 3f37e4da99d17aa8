// The saved state of the product, the same text in every format: the parameter
// values as lines "id=value", nothing else. Reading accepts any subset of lines and
// gives the others their defaults; lines that are not ours are skipped, and a text
// with none of ours is refused.
#pragma once

#include "core/params.h"

#include <cstddef>

namespace kt {

// Longest text a state may have; anything longer is not ours.
inline constexpr size_t MAX_STATE = 65536;

// Writes the state of the values par into buf; its length, or 0 when it does not fit.
size_t writeState(const double* par, char* buf, size_t cap);
// Reads a state text of n bytes (NUL bytes are ordinary characters) into out, every
// value clamped to its range. False, leaving out alone, for a text that is too long
// or has no line of ours but is not blank (an empty text is the defaults).
bool readState(const char* text, size_t n, double* out);

}  // namespace kt
