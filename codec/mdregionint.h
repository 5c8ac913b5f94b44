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

// r widened by pad on each side, inside a w x h picture.
inline MRECT MdWidenRect(const MRECT& r, int32_t pad, int32_t w, int32_t h) {
  return {clampI((int64_t)r.left - pad, 0, w), clampI((int64_t)r.top - pad, 0, h),
          clampI((int64_t)r.right + pad, 0, w), clampI((int64_t)r.bottom + pad, 0, h)};
}

// r at IDCT divisor scale in the coordinates of the w x h image, inside it.
inline MRECT MdScaleRect(const MRECT& r, int32_t scale, int32_t w, int32_t h) {
  return {clampI((int64_t)r.left * scale, 0, w), clampI((int64_t)r.top * scale, 0, h),
          clampI((int64_t)r.right * scale, 0, w), clampI((int64_t)r.bottom * scale, 0, h)};
}

// The frame a conversion at the decoded size (no scaling, no turn) works
// in when the picture is too long for the converter: the region on a
// 16-sample grid, 16 samples wider on each side, inside the w x h picture,
// so that every converted pixel sees the neighbours it would see in the
// whole frame.
inline MRECT MdConvWindow(const MRECT& r, int32_t w, int32_t h) {
  auto down = [](int64_t v) { return (int32_t)(v < 16 ? 0 : (v - 16) & ~15LL); };
  auto up = [](int64_t v, int32_t end) { return (int32_t)(v + 31 > end ? end : (v + 31) & ~15LL); };
  return {down(r.left), down(r.top), up(r.right, w), up(r.bottom, h)};
}

inline MRECT MdShiftRect(const MRECT& r, int32_t dx, int32_t dy) {
  return {r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
}
