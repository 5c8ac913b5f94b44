// Row blends and row copies of the masked face blend, one routine for all
// layouts parameterised by where luma and chroma of a pixel live. Groups of
// four pixels from the range start: the group's first weight decides whether
// the increments apply; the chroma sample of pixels x, x + 1 mixes with the
// alpha of x + 1. The last group stops at the range end.
#include "bestshot/fotrelblend.h"

namespace {

enum class Kind { Semi, Planar, Packed };

struct Row {
  Kind kind;
  uint8_t* luma;            // result row (the packed row for Packed)
  uint8_t* chroma[2];       // Semi: the interleaved row; Planar: Cb, Cr
  const uint8_t* sLuma;     // strip rows, same shapes
  const uint8_t* sChroma[2];
  bool chromaRow;
};

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t mix(int32_t a, int32_t v, int32_t o) {
  return uint8_t((a * v + (256 - a) * o + 128) >> 8);
}

// Chroma bytes of pixel j, or of the sample covering it: `body` gets the
// result byte and the strip byte.
template <typename Body>
void chromaOfPair(const Row& r, int32_t j, Body body) {
  switch (r.kind) {
    case Kind::Semi: {
      const int32_t b = j & ~1;
      body(r.chroma[0][b], r.sChroma[0][b]);
      body(r.chroma[0][b + 1], r.sChroma[0][b + 1]);
      break;
    }
    case Kind::Planar:
      for (int32_t p = 0; p < 2; ++p) body(r.chroma[p][j >> 1], r.sChroma[p][j >> 1]);
      break;
    case Kind::Packed:
      // Each pixel owns one chroma byte: Cb for even pixels, Cr for odd.
      body(r.luma[2 * j + 1], r.sLuma[2 * j + 1]);
      break;
  }
}

inline uint8_t& lumaOf(const Row& r, int32_t x) { return r.kind == Kind::Packed ? r.luma[2 * x] : r.luma[x]; }
inline uint8_t stripLumaOf(const Row& r, int32_t x) {
  return r.kind == Kind::Packed ? r.sLuma[2 * x] : r.sLuma[x];
}

// Pixels whose chroma is written: one per sample (the sample's first pixel
// in the range) except packed rows, where every pixel carries its own byte.
inline bool ownsChroma(const Row& r, int32_t j, int32_t from) {
  return r.kind == Kind::Packed || (j & 1) == 0 || j == from;
}

void blendRow(const Row& r, int32_t from, int32_t to, const int16_t* inc, const int16_t* weight,
              const int16_t* alpha, const uint8_t* T) {
  if (!T || from >= to) return;
  for (int32_t x = from; x < to; x += 4) {
    const int32_t n = to - x < 4 ? to - x : 4;
    const bool lum = weight[x] != 0;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t j = x + k;
      int32_t v = T[stripLumaOf(r, j)];
      if (lum) v = clamp255(v + ((int32_t(weight[j]) * inc[j]) >> 8));
      uint8_t& o = lumaOf(r, j);
      o = mix(alpha[j], v, o);
      if (!r.chromaRow || !ownsChroma(r, j, from)) continue;
      const int32_t second = (j | 1) < to ? (j | 1) : to - 1;
      const int32_t a = alpha[second];
      chromaOfPair(r, j, [a](uint8_t& q, uint8_t s) { q = mix(a, s, q); });
    }
  }
}

void copyRow(const Row& r, int32_t from, int32_t to, const uint8_t* T) {
  if (!T || from >= to) return;
  for (int32_t j = from; j < to; ++j) {
    lumaOf(r, j) = T[stripLumaOf(r, j)];
    if (r.chromaRow && ownsChroma(r, j, from))
      chromaOfPair(r, j, [](uint8_t& q, uint8_t s) { q = s; });
  }
}

Row semiRow(uint8_t* luma, uint8_t* chroma, const uint8_t* sl, const uint8_t* sc, bool chromaRow) {
  return Row{Kind::Semi, luma, {chroma, nullptr}, sl, {sc, nullptr}, chromaRow};
}
Row planarRow(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* sl, const uint8_t* scb,
              const uint8_t* scr, bool chromaRow) {
  return Row{Kind::Planar, luma, {cb, cr}, sl, {scb, scr}, chromaRow};
}

}  // namespace

void FOTREL_LineBlendNV21NV12(uint8_t* luma, uint8_t* chroma, const uint8_t* sl,
                              const uint8_t* sc, int32_t y, int32_t from, int32_t to,
                              const int16_t* inc, const int16_t* weight, const int16_t* alpha,
                              const uint8_t* tone) {
  blendRow(semiRow(luma, chroma, sl, sc, (y & 1) == 0), from, to, inc, weight, alpha, tone);
}

void FOTREL_LineBlendYPUV422(uint8_t* luma, uint8_t* chroma, const uint8_t* sl,
                             const uint8_t* sc, int32_t, int32_t from, int32_t to,
                             const int16_t* inc, const int16_t* weight, const int16_t* alpha,
                             const uint8_t* tone) {
  blendRow(semiRow(luma, chroma, sl, sc, true), from, to, inc, weight, alpha, tone);
}

// Packed rows spelled out (blendRow and copyRow with the layout fixed): each
// pixel owns its chroma byte, mixed with the alpha of the pair's second pixel.
void FOTREL_LineBlendYUYV(uint8_t* row, const uint8_t* strip, int32_t, int32_t from, int32_t to,
                          const int16_t* inc, const int16_t* weight, const int16_t* alpha,
                          const uint8_t* tone) {
  if (!tone || from >= to) return;
  for (int32_t x = from; x < to; x += 4) {
    const int32_t n = to - x < 4 ? to - x : 4;
    const bool lum = weight[x] != 0;
    for (int32_t j = x; j < x + n; ++j) {
      int32_t v = tone[strip[2 * j]];
      if (lum) v = clamp255(v + ((int32_t(weight[j]) * inc[j]) >> 8));
      row[2 * j] = mix(alpha[j], v, row[2 * j]);
      const int32_t second = (j | 1) < to ? (j | 1) : to - 1;
      row[2 * j + 1] = mix(alpha[second], strip[2 * j + 1], row[2 * j + 1]);
    }
  }
}

void FOTREL_LineBlendI420(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* sl,
                          const uint8_t* scb, const uint8_t* scr, int32_t y, int32_t from,
                          int32_t to, const int16_t* inc, const int16_t* weight,
                          const int16_t* alpha, const uint8_t* tone) {
  blendRow(planarRow(luma, cb, cr, sl, scb, scr, (y & 1) == 0), from, to, inc, weight, alpha,
           tone);
}

void FOTREL_LineBlendI422(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* sl,
                          const uint8_t* scb, const uint8_t* scr, int32_t, int32_t from,
                          int32_t to, const int16_t* inc, const int16_t* weight,
                          const int16_t* alpha, const uint8_t* tone) {
  blendRow(planarRow(luma, cb, cr, sl, scb, scr, true), from, to, inc, weight, alpha, tone);
}

void FOTREL_LineBlendNV21NV12_Copy(uint8_t* luma, uint8_t* chroma, const uint8_t* sl,
                                   const uint8_t* sc, int32_t y, int32_t from, int32_t to,
                                   const uint8_t* tone) {
  copyRow(semiRow(luma, chroma, sl, sc, (y & 1) == 0), from, to, tone);
}

void FOTREL_LineBlendYPUV422_Copy(uint8_t* luma, uint8_t* chroma, const uint8_t* sl,
                                  const uint8_t* sc, int32_t, int32_t from, int32_t to,
                                  const uint8_t* tone) {
  copyRow(semiRow(luma, chroma, sl, sc, true), from, to, tone);
}

void FOTREL_LineBlendYUYV_Copy(uint8_t* row, const uint8_t* strip, int32_t, int32_t from,
                               int32_t to, const uint8_t* tone) {
  if (!tone || from >= to) return;
  for (int32_t j = from; j < to; ++j) {
    row[2 * j] = tone[strip[2 * j]];
    row[2 * j + 1] = strip[2 * j + 1];
  }
}

void FOTREL_LineBlendI420_Copy(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* sl,
                               const uint8_t* scb, const uint8_t* scr, int32_t y, int32_t from,
                               int32_t to, const uint8_t* tone) {
  copyRow(planarRow(luma, cb, cr, sl, scb, scr, (y & 1) == 0), from, to, tone);
}

void FOTREL_LineBlendI422_Copy(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* sl,
                               const uint8_t* scb, const uint8_t* scr, int32_t, int32_t from,
                               int32_t to, const uint8_t* tone) {
  copyRow(planarRow(luma, cb, cr, sl, scb, scr, true), from, to, tone);
}
