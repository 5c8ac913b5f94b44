// Best shot's names for the imaging toolkit routines it calls unchanged:
// thin wrappers, so the engine's code keeps its own names while the toolkit
// knows nothing of the engine.
#pragma once

#include "imaging/cmtracker.h"
#include "imaging/morphology.h"
#include "imaging/offscreen.h"
#include "imaging/regionlabel.h"

// Forwards image, region label, morphology and tracker calls to the ZELK routines with the same
// arguments in the same order, handing back any MRESULT unchanged. The wrappers hold no state and
// check nothing, so handling of null or bad sizes is left to the toolkit.
inline MRESULT FOTRELCreateImage_XEL(PIXB_OFFSCREEN** out, int32_t width, int32_t height,
                                     uint32_t format, MHandle context) {
  return ZELKCreateImage_XEL(out, width, height, format, context);
}
// Takes the address of the caller's pointer and returns no status.
inline void FOTRELFreeImage_XEL(PIXB_OFFSCREEN** image, MHandle context) {
  ZELKFreeImage_XEL(image, context);
}
inline MRESULT FOTRELCopyImage_XEL(PIXB_OFFSCREEN* dst, const PIXB_OFFSCREEN* src) {
  return ZELKCopyImage_XEL(dst, src);
}
inline MRESULT FOTRELCopyImageROIOddRect_XEL(PIXB_OFFSCREEN* dst, const MRECT* dstRect,
                                             const PIXB_OFFSCREEN* src, const MRECT* srcRect) {
  return ZELKCopyImageROIOddRect_XEL(dst, dstRect, src, srcRect);
}

// Seven int32_t arguments follow each other, so a swapped pair still compiles; keep the order of
// origin, size, stride, source height and capacity.
inline MRESULT FOTRELTRegionLabel_Init(MHandle context, TRegionLabel* set, int32_t x0, int32_t y0,
                                       int32_t width, int32_t height, int32_t stride,
                                       int32_t sourceHeight, int32_t capacity) {
  return ZELKTRegionLabel_Init(context, set, x0, y0, width, height, stride, sourceHeight,
                               capacity);
}
inline void FOTRELTRegionLabel_Clear(MHandle context, TRegionLabel* set) {
  ZELKTRegionLabel_Clear(context, set);
}

// There is no destination argument: the result replaces map, so keep a copy if the original is
// still needed.
inline void FOTRELErode_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height) {
  ZELKErode_RUQ(map, stride, width, height);
}
inline void FOTRELDilate_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height) {
  ZELKDilate_RUQ(map, stride, width, height);
}

inline void FOTRELKOMG_DestroyTracker(MHandle memory, KOMG_Tracker** tracker) {
  ZELKKOMG_DestroyTracker(memory, tracker);
}
