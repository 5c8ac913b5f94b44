// Region growing over 32-bit labels: a call that tags every region of a
// working map it scans needs more tags than a byte holds (a map of W x H can
// hold W x H / 4 separate regions of 8-connected pixels).
#pragma once

#include "bestshot/fotrelmask.h"

MRESULT FOTREL_SegRegionGrowLabel(MHandle pool, FOTREL_MEMBLOCK* scratch,
                                  const uint8_t* data, int32_t width, int32_t height,
                                  int32_t stride, uint32_t* label, uint32_t tag,
                                  int32_t seedX, int32_t seedY, int32_t connectivity,
                                  int32_t threshold, int32_t* minX, int32_t* maxX,
                                  int32_t* minY, int32_t* maxY, int32_t mode,
                                  int32_t* count);
// The box routines below work on the inclusive box x0..x1, y0..y1 clipped to
// the width x height map (nothing when stride < width).
MRESULT FOTREL_SetRegionGrowLabel(void*, uint8_t* map, int32_t width, int32_t height,
                                  int32_t stride, uint8_t value, const uint32_t* label,
                                  uint32_t tag, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
MRESULT FOTREL_SetRegionGrowLabelTag(void*, const uint8_t* map, int32_t width,
                                     int32_t height, int32_t stride, uint32_t* label,
                                     uint32_t tag, int32_t x0, int32_t x1, int32_t y0,
                                     int32_t y1);
int32_t FOTREL_RegionInMask(const uint8_t* mask, int32_t width, int32_t height,
                            int32_t stride, const uint32_t* label, uint32_t tag, int32_t x0,
                            int32_t x1, int32_t y0, int32_t y1);
MRESULT FOTREL_RegionToZero(uint8_t* map, int32_t width, int32_t height, int32_t stride,
                            const uint32_t* label, uint32_t tag, int32_t x0, int32_t x1,
                            int32_t y0, int32_t y1);
// Pixels of the exclusive rect, clipped to the width x height map, whose
// label is tag (and, for MaskAndMask, whose map value is non-zero).
int32_t FOTREL_AndMask(FOTREL_RECT rect, const uint32_t* label, int32_t width, int32_t height,
                       int32_t stride, uint32_t tag);
int32_t FOTREL_MaskAndMask(FOTREL_RECT rect, const uint8_t* map, const uint32_t* label,
                           int32_t width, int32_t height, int32_t stride, uint32_t tag);
// The same for a rect the caller keeps inside a map of rows `stride` long.
int32_t FOTREL_AndMask(FOTREL_RECT rect, const uint32_t* label, int32_t stride, uint32_t tag);
int32_t FOTREL_MaskAndMask(FOTREL_RECT rect, const uint8_t* map, const uint32_t* label,
                           int32_t stride, uint32_t tag);
