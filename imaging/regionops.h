// Filters and operations on region-label sets: size and shape filters,
// comparisons, drawing, hole filling, copies between sets, seed growth.
// Byte maps have the label map's size and a row stride of the set's width
// unless an argument says otherwise; region boxes are inclusive.
#pragma once

#include "imaging/regionlabel.h"

// Deletes (index -1) the regions whose area lies outside [minArea, maxArea],
// whose box span reaches maxSide or whose size in pixels is at most minSide;
// relabel > 0 compacts. The count afterwards; -4 when the compaction could
// not get its table (the deletions stay marked).
int32_t ZELKSD_Filter_Size(MHandle context, TRegionLabel* set, int32_t maxArea,
                           int32_t minArea, int32_t minSide, int32_t maxSide,
                           int32_t relabel);
int32_t FOTRELSD_Filter_Size(MHandle context, TRegionScratch* scratch,
                             TRegionLabel* set, int32_t maxArea, int32_t minArea,
                             int32_t minSide, int32_t maxSide, int32_t relabel);
// Deletes the regions with area * 30 < box span product.
int32_t ZELKSD_Filter_Shape(MHandle context, TRegionLabel* set, int32_t unused,
                            int32_t relabel);

// similar = 1 when the areas differ by at most 39 and both centroid
// coordinates by at most 19. 0; 2 for a bad index.
MRESULT ZELKIsRegionSimilar(TRegionLabel* a, int32_t ia, TRegionLabel* b,
                            int32_t ib, int32_t* similar);
int32_t ZELKGetMaxRegionArea(TRegionLabel set);
// Stores in growRadius the first ring radius (+1) at which a region of lower
// level lies around the points, at most maxRadius + 1.
void ZELKGetMaxRegionGrowRadius(TRegionLabel* set, int32_t index,
                                const MPOINT* points, int32_t pointCount,
                                int32_t maxRadius, int32_t level);
// Outer contour of the region at position label - 1, at most maxPoints.
int32_t ZELKTRegionLabel_GetEdgePointList(const TRegionLabel* set,
                                          MPOINT* points, int32_t maxPoints,
                                          int32_t label);
// Writes the low byte of value at every pixel of region index (map rows
// `stride` bytes apart). 0; 2 for a bad index.
MRESULT ZELKSetRegionMask(uint8_t* map, int32_t stride, const TRegionLabel* set,
                          int32_t index, int32_t value);
MRESULT ZELKCheckRegionCrossed(const TRegionLabel* set, int32_t ia, int32_t ib,
                               int32_t* crossed);
// In each region's box: 255 where the byte was 255 or lies between region
// pixels in both its row and its column, else 0.
MRESULT ZELKFillHoleInRegion(const TRegionLabel* set, uint8_t* map);
// Copies header (but for the destination's own arrays and capacity), records
// and labels. 0; 2 for null arguments; 9 when the source's regions or label
// map do not fit the destination's arrays (nothing copied).
MRESULT ZELKCopyRegionAllItems(TRegionLabel* dst, const TRegionLabel* src);
// Appends region index of src shifted by (dx, dy) and clipped, with label
// count + 1. 0; 2 when nothing of it lands inside or the index is bad; 9 when
// the destination is full.
MRESULT ZELKCopyRegion(TRegionLabel* dst, const TRegionLabel* src,
                       int32_t index, int32_t dx, int32_t dy);
// 255 for every non-zero pixel 4-connected to a 255 seed, 128 for the other
// non-zero pixels. 0; 2 for bad arguments; 4 when out of memory (map
// unchanged).
MRESULT ZELKASegRegionGrowLabel(MHandle context, uint8_t* map, int32_t width,
                                int32_t height);
// The engines' form with a connectivity word; growth is always 4-connected.
inline MRESULT ZELKASegRegionGrowLabel(MHandle context, uint8_t* map, int32_t width,
                                       int32_t height, int32_t /*connectivity*/) {
  return ZELKASegRegionGrowLabel(context, map, width, height);
}
// Pixels of region a (set A) whose place in set B, moved by the offset,
// holds region b; 0 when the moved box leaves B.
int32_t ZELKAndRegion(const TRegionLabel* a, int32_t ia, const TRegionLabel* b,
                      int32_t ib, MPOINT offset);
