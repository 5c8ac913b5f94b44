// Rectangle arithmetic between full resolution and the working size, region
// growing with tags, box filters, the luminance-correction map of a replaced
// face and the per-face mask store. Rectangles {left, top, right, bottom},
// right and bottom exclusive unless a line says inclusive.
#pragma once

#include "bestshot/fotrelengine.h"

typedef struct _tagFOTREL_RECT {
  int32_t left, top, right, bottom;
} FOTREL_RECT;

void FOTREL_MoveRect(FOTREL_RECT* rect, int32_t dx, int32_t dy);
void FOTREL_Union(FOTREL_RECT* rect, const FOTREL_RECT* other);
void FOTREL_Intersection(FOTREL_RECT* rect, const FOTREL_RECT* other);
int32_t FOTREL_GetArea(const FOTREL_RECT* rect);
void FOTREL_ScaleRect(const FOTREL_ENGINE* engine, const FOTREL_RECT* src,
                      FOTREL_RECT* dst, int32_t ratio);
void FOTREL_ScaleUpRect(const FOTREL_ENGINE* engine, FOTREL_RECT* dst,
                        const FOTREL_RECT* src, int32_t ratio);
void FOTREL_ShrinkRect(FOTREL_RECT* rect, int32_t d);
int32_t FOTREL_RectOverlapDistance(FOTREL_RECT a, FOTREL_RECT b);
// The two rects cross (FOTREL_IsCrossed without tolerance).
bool FOTREL_RectsCross(const FOTREL_RECT& a, const FOTREL_RECT& b);
// rect cut to [0, w) x [0, h); empty (right <= left or bottom <= top) when
// it lies outside.
FOTREL_RECT FOTREL_ClipRect(FOTREL_RECT rect, int32_t w, int32_t h);
// First byte of row `row` of plane `plane`.
inline uint8_t* FOTREL_RowOf(const PIXB_OFFSCREEN* im, int32_t plane, int32_t row) {
  return im->plane[plane] + intptr_t(row) * im->pitch[plane];
}

// Per face i of the reference list: union of its rectangle where it is shown
// now and in `frame` moved by (offX, offY), clipped, at working size.
void FOTREL_GetAllFaceRect(const FOTREL_ENGINE* engine, int32_t offX, int32_t offY,
                           FOTREL_RECT* rects, int32_t frame, int32_t face);
void FOTREL_ShrinkAllFaceRect(const FOTREL_ENGINE* engine, FOTREL_RECT* rects,
                              int32_t face);
int32_t FOTREL_IsIntersectFace(const FOTREL_ENGINE* engine, int32_t face);

// Breadth-first growth from the seed; boxes inclusive. Mode 0 joins data >=
// threshold, 1 <=, 2 ==. 0, or 4 when the queue cannot be had; grows nothing
// for NULL maps, another connectivity, tag 0 or a seed outside the map.
MRESULT FOTREL_SegRegionGrowLabel(MHandle pool, FOTREL_MEMBLOCK* scratch,
                                  const uint8_t* data, int32_t width, int32_t height,
                                  int32_t stride, uint8_t* label, uint8_t tag,
                                  int32_t seedX, int32_t seedY, int32_t connectivity,
                                  int32_t threshold, int32_t* minX, int32_t* maxX,
                                  int32_t* minY, int32_t* maxY, int32_t mode,
                                  int32_t* count);
// The box routines below work on the inclusive box x0..x1, y0..y1 clipped to
// the width x height map (nothing when stride < width).
MRESULT FOTREL_SetRegionGrowLabel(void*, uint8_t* map, int32_t width, int32_t height,
                                  int32_t stride, uint8_t value, const uint8_t* label,
                                  uint8_t tag, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
MRESULT FOTREL_SetRegionGrowLabelTag(void*, const uint8_t* map, int32_t width,
                                     int32_t height, int32_t stride, uint8_t* label,
                                     uint8_t tag, int32_t x0, int32_t x1, int32_t y0,
                                     int32_t y1);
int32_t FOTREL_RegionInMask(const uint8_t* mask, int32_t width, int32_t height,
                            int32_t stride, const uint8_t* label, uint8_t tag, int32_t x0,
                            int32_t x1, int32_t y0, int32_t y1);
MRESULT FOTREL_RegionToZero(uint8_t* map, int32_t width, int32_t height, int32_t stride,
                            const uint8_t* label, uint8_t tag, int32_t x0, int32_t x1,
                            int32_t y0, int32_t y1);
// Pixels of the exclusive rect, clipped to the width x height map, whose
// label is tag (and, for MaskAndMask, whose map value is non-zero).
int32_t FOTREL_AndMask(FOTREL_RECT rect, const uint8_t* label, int32_t width, int32_t height,
                       int32_t stride, uint8_t tag);
int32_t FOTREL_MaskAndMask(FOTREL_RECT rect, const uint8_t* map, const uint8_t* label,
                           int32_t width, int32_t height, int32_t stride, uint8_t tag);
// The same for a rect the caller keeps inside a map of rows `stride` long.
int32_t FOTREL_AndMask(FOTREL_RECT rect, const uint8_t* label, int32_t stride, uint8_t tag);
int32_t FOTREL_MaskAndMask(FOTREL_RECT rect, const uint8_t* map, const uint8_t* label,
                           int32_t stride, uint8_t tag);

// Box mean of radius r through an integral image of replicated edges. Modes:
// 0 sets 255 where the mean > 0; 1 the mean; 2 clears 1s, else 255 where the
// mean > 1; 3 255 where the pixel is not 1 and the mean > 250, else 0.
MRESULT FOTREL_BoxBlur(MHandle pool, FOTREL_MEMBLOCK* scratch, uint8_t* map,
                       int32_t width, int32_t height, int32_t radius, int32_t mode);
MRESULT FOTREL_BoxBlur16(MHandle pool, int16_t* map, int32_t width, int32_t height,
                         int32_t radius);

MRESULT FOTREL_LumDelta(FOTREL_ENGINE* engine, void*, int16_t* out,
                        const PIXB_OFFSCREEN* ref, const PIXB_OFFSCREEN* frame,
                        int32_t, int32_t, int32_t, int32_t, const uint8_t table[256]);
MRESULT FOTREL_LumTransformRegion(FOTREL_ENGINE* engine, FOTREL_RECT rect);
MRESULT FOTREL_LumTransformForRegion(FOTREL_ENGINE* engine, FOTREL_RECT rect,
                                     int32_t frame);

// Face f lives in bit f % 8 of map f / 8. Set: 0 or 4; get: 0 or 5 (no map).
MRESULT FOTREL_SetFaceMaskToBuffer(FOTREL_ENGINE* engine, int32_t face);
MRESULT FOTREL_GetFaceMaskFromBuffer(FOTREL_ENGINE* engine, int32_t face);
