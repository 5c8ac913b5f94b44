// Geometry of the best-shot bridge: where the composed picture lands in a
// Java bitmap (fitted inside, centred), face rectangles mapped there, and
// the widened, even-aligned crop of a candidate face for its thumbnail.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagFOTREL_LETTERBOX {
  int32_t drawnWidth, drawnHeight;  // picture size inside the bitmap
  int32_t offsetX, offsetY;         // top-left of the picture in the bitmap
} FOTREL_LETTERBOX;

// Frame iw x ih into bitmap bw x bh (all > 0): full height when the bitmap
// is relatively wider, else full width; half the free space on each side.
inline FOTREL_LETTERBOX FotrelLetterBox(int32_t iw, int32_t ih, int32_t bw, int32_t bh) {
  FOTREL_LETTERBOX b{};
  if (int64_t(bh) * iw < int64_t(bw) * ih) {
    b.drawnWidth = int32_t(int64_t(bh) * iw / ih);
    b.drawnHeight = bh;
    b.offsetX = (bw - b.drawnWidth) / 2;
  } else {
    b.drawnWidth = bw;
    b.drawnHeight = int32_t(int64_t(bw) * ih / iw);
    b.offsetY = (bh - b.drawnHeight) / 2;
  }
  return b;
}

// Frame rectangle -> bitmap rectangle (each side scaled, truncated, shifted).
inline MRECT FotrelMapRect(const FOTREL_LETTERBOX& b, int32_t iw, int32_t ih, MRECT r) {
  auto mx = [&](int32_t x) { return int32_t(int64_t(b.drawnWidth) * x / iw) + b.offsetX; };
  auto my = [&](int32_t y) { return int32_t(int64_t(b.drawnHeight) * y / ih) + b.offsetY; };
  return MRECT{mx(r.left), my(r.top), mx(r.right), my(r.bottom)};
}

// Face (left, top, right, bottom) widened by a quarter of its width on every
// side, left and top moved to even positions, width and height kept even,
// clipped to the w x h frame. Empty (right <= left) when nothing is left.
inline MRECT FotrelThumbCrop(MRECT face, int32_t w, int32_t h) {
  const int32_t q = (face.right - face.left) >> 2;
  int32_t l = face.left - q, t = face.top - q;
  if (l & 1) {
    l--;
    t--;
  }
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  int32_t r = face.right + q < w ? face.right + q : w;
  if ((r - l) & 1) r--;
  int32_t b = face.bottom + q < h ? face.bottom + q : h;
  if ((b - t) & 1) b--;
  if (r <= l || b <= t) return MRECT{0, 0, 0, 0};
  return MRECT{l, t, r, b};
}
