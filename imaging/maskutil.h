// Byte-mask helpers: set, threshold, invert and count over a rectangle or the
// whole mask, fills between outermost set pixels, rectangle matching between
// frames, stored-object lookup, region contours and offset rounding.
// Rectangles are exclusive unless a function says otherwise.
#pragma once

#include "imaging/offscreen.h"
#include "imaging/regionlabel.h"

// With a null rect the whole stride x height mask is visited.
// Mode 1: non-zero -> value; mode 0: zero -> value; other modes: nothing.
MRESULT SetMask(uint8_t* mask, int32_t stride, int32_t height, const MRECT* rect,
                uint8_t value, int32_t mode);
// Mode 1: p >= t -> 255 else 0; other modes: 0 < p <= t -> 255 else 0.
MRESULT ThresholdMask(uint8_t* mask, int32_t stride, int32_t height,
                      const MRECT* rect, uint8_t t, int32_t mode);
// low <= p <= high -> 255 else 0.
MRESULT ThresholdMask2(uint8_t* mask, int32_t stride, int32_t height,
                       const MRECT* rect, uint8_t low, int32_t high);
// 0 -> 255, anything else -> 0.
MRESULT ReverseMask(uint8_t* mask, int32_t stride, int32_t height,
                    const MRECT* rect);
// Number of pixels >= t.
int32_t CountMask(const uint8_t* mask, int32_t stride, int32_t height,
                  const MRECT* rect, uint8_t t);
// Clears the rect clipped to the width (= stride) x height mask.
MRESULT UpdateForMask(uint8_t* mask, MRECT rect, int32_t width, int32_t height);
inline MRESULT UpdateForMask(uint8_t* mask, int32_t left, int32_t top, int32_t right,
                             int32_t bottom, int32_t width, int32_t height) {
  return UpdateForMask(mask, MRECT{left, top, right, bottom}, width, height);
}
// Pixels of rect 1 (clipped to mask 1) where mask 1 is 255 and mask 2 is
// non-zero at the same place relative to rect 2's corner; positions outside
// mask 2 count as zero.
int32_t AndMask(const uint8_t* mask1, MRECT rect1, int32_t width1,
                int32_t height1, const uint8_t* mask2, MRECT rect2,
                int32_t width2, int32_t height2);
// Fill inside the rect between the outermost 255 pixels of every row, then of
// every column; the rect becomes the filled box with inclusive right and
// bottom (inverted when nothing was filled). 0; 2 for a null mask or rect.
// FillHoleInside fills only what lies between set pixels in both directions.
// The rect is cut to the stride x height mask; 2 also for a stride or height
// below 1.
MRESULT FillHoleInside(uint8_t* mask, int32_t stride, int32_t height, MRECT* rect);
MRESULT MergeMaskInside(uint8_t* mask, int32_t stride, int32_t height, MRECT* rect);
// Widens src by the margins inside W x H and matches it into the other frame
// at -offset; both cut to equal size inside. 0, or -1 to -4 when the match
// keeps fewer than two columns or rows inside (left, right, top, bottom).
int32_t GetCopyRect(MRECT* src, int32_t width, int32_t height, MRECT* dst,
                    const int32_t offset[2], int32_t marginX, int32_t marginY);
// crossed = 1 and *out = the union when the rects overlap (within the
// tolerance) in both axes; else *out = b. Returns out.
MRECT* IsCrossed(MRECT* out, MRECT a, MRECT b, int32_t tolerance, int32_t* crossed);
// Index of the last stored rect that encloses the widened query (the query
// becomes the union with every match, *value the match's value); -1 when none.
int32_t getRectIdx(const MRECT* rects, const int32_t* values, int32_t count,
                   MRECT* rect, int32_t* value, int32_t factor, int32_t width,
                   int32_t height);
// Draws the region's outer contour (and the pixel right of each contour pixel
// after the start) into plane 0; returns the number of contour points.
int32_t markRegionEdge(const TRegionLabel* set, int32_t index,
                       PIXB_OFFSCREEN* image, uint8_t value);
// First pixel of the region in its inclusive box, in raster order. 0; 2 for a
// bad index or when the box holds none.
MRESULT GetRegionPoint(const TRegionLabel* set, int32_t index, MPOINT* point);
inline MRESULT GetRegionPoint(const TRegionLabel* set, int32_t index, int32_t point[2]) {
  MPOINT p{point[0], point[1]};
  const MRESULT rc = GetRegionPoint(set, index, &p);
  point[0] = p.x;
  point[1] = p.y;
  return rc;
}
// Flags the regions whose area is below 1/50 of the largest.
MRESULT CheckRegion(TRegionLabel* set);
// Offsets rounded half away from zero: reduced = (dx, dy), full = ratio x
// (dx, dy) formed in single precision.
int32_t* ConvertOffsetsFoat2Int(int32_t full[2], int32_t reduced[2], float dx,
                                float dy, int32_t ratio);
