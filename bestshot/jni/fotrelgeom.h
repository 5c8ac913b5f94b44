// Geometry of the best-shot bridge: the widened, even-aligned crop of a
// candidate face for its thumbnail. Where the composed picture lands in a
// Java bitmap and the face rectangles mapped there are the shared
// letterbox's (codec/jni/mbridgeutil.h).
#pragma once

#include "platform/mtypes.h"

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
