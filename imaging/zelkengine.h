// The object-removal engine's context and per-burst record, as far as the
// toolkit reads them (the object lookup of maskutil.h). The engine keeps the
// full records; these fields come first in them.
#pragma once

#include "imaging/offscreen.h"

constexpr int32_t ZELK_MAX_OBJECTS = 30;

typedef struct _tagFrameSelector {
  MRECT removedRects[ZELK_MAX_OBJECTS];       // removed-object rectangles
  int32_t removedRectSource[ZELK_MAX_OBJECTS];  // per-object state
  int32_t removedCount;                        // at most 30
} FrameSelector;

typedef struct _tagZELK_ENGINE {
  FrameSelector* selector;   // current burst's record
  int32_t ratio;             // reduction ratio, at least 1
  PIXB_OFFSCREEN* autoResult;  // cropped copy of the reference frame
} ZELK_ENGINE;
