// Integer helpers shared by the region and strip decoders of the decoder
// object and of the older codec object's zoom decode.
#pragma once

#include <stdint.h>

#include "platform/mcolor.h"

// a / b rounded up, for a >= 0 and b > 0.
inline int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

inline int32_t clampI(int64_t v, int64_t lo, int64_t hi) {
  return (int32_t)(v < lo ? lo : v > hi ? hi : v);
}

// Bytes of one chroma sample position of a colour: 2 for interleaved UV.
inline int32_t chromaBytes(MCOLORID id) {
  int32_t c = 1;
  MdUtilsFormatColorIDEx(id, nullptr, nullptr, nullptr, nullptr, &c);
  return c;
}
