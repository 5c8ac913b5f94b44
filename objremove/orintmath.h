// Small integer helpers shared by the engine's source files.
#pragma once

#include <stdint.h>

#include "imaging/intmath.h"

// Nearest integer, halves away from zero (reduced-pixel offsets).
inline int32_t roundAway(float v) { return static_cast<int32_t>(v < 0 ? v - 0.5f : v + 0.5f); }

// floor(n / d) for 0 <= n < 2^16 and 1 <= d <= 256 as a multiply by
// inverseOf(d) (2^24 / d rounded up) and a shift: exact over that whole
// range, and no library division on cores without a divider.
inline uint32_t inverseOf(uint32_t d) { return (uint32_t{1} << 24) / d + 1u; }
inline uint32_t divideBy(uint32_t n, uint32_t inverse) {
  return static_cast<uint32_t>((uint64_t{n} * inverse) >> 24);
}
