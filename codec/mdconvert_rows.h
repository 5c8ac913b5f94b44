// Building blocks of the row converters: readers turn one source pixel into
// three colour bytes in the member's natural order plus an alpha byte,
// writers store them; a member is one reader, one writer and a mode.
#pragma once

#include "codec/mdconvert.h"

namespace mdconv {

struct Px {
  uint8_t c[3];
  uint8_t a;
  bool col;    // colour bytes are written
  bool alpha;  // alpha byte is written (32-bit outputs)
};

enum Mode { kPlain = 0, kMasked = 1 };

inline uint8_t overWhiteOpacity(int v, int a) {
  if (a == 255) return (uint8_t)v;
  if (a == 0) return 255;
  return (uint8_t)(255 + ((a * (v - 255)) >> 8));
}
inline uint8_t overWhiteTransparency(int v, int a) {
  if (a == 0) return (uint8_t)v;
  if (a == 255) return 255;
  return (uint8_t)(v + (((255 - v) * a) >> 8));
}
// Colour of a 32-bit source pixel with alpha a laid over white.
inline void blendWhite(Px& p, int a, const MD_CONVERTER* ctx) {
  for (int k = 0; k < 3; ++k)
    p.c[k] = ctx->transValue == 255 ? overWhiteOpacity(p.c[k], a) : overWhiteTransparency(p.c[k], a);
}

// Pixel i of a sub-byte row: first pixel in the highest bits.
template <int Bits>
inline uint32_t subByte(const uint8_t* s, int32_t i) {
  if (Bits == 8) return s[i];
  const int32_t bit = i * Bits;
  return (s[bit >> 3] >> (8 - Bits - (bit & 7))) & ((1u << Bits) - 1);
}

}  // namespace mdconv
