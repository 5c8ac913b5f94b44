// Change map of two aligned working images and the merging of the boxes of
// its changed regions.
#pragma once

#include "bestshot/fotrelengine.h"

// holder: the analysis work block whose arena lends the labeller its tables,
// or NULL for the pool. The map (stride = image 2's width) ends 255 on the
// changed regions that survive the morphology and the size filter. Returns
// the brightness offset of image 1 against image 2.
int32_t FOTRELGetFrameDiffMap_Optimized(MHandle pool, FOTREL_MEMBLOCK* holder,
                                        TRegionLabel* set, const PIXB_OFFSCREEN* img1,
                                        const PIXB_OFFSCREEN* img2, uint8_t* map,
                                        const int32_t offset[2]);

// Merges boxes (inclusive) that lie within max(2m + 5, gap) of each other,
// compacts the set and grows every box by m inside the set's area.
MRESULT FOTRELMergeRegion(MHandle pool, FOTREL_MEMBLOCK* holder, TRegionLabel* set,
                          const uint8_t* map, int32_t margin, int32_t gap);

// Source rect S widened by the margins, destination D = S - offset, both cut
// to equal size inside W x H. 0, or -1 to -4 when D degenerates at the right,
// left, bottom or top border.
int32_t FOTRELGetCopyRect(int32_t rect[4], int32_t width, int32_t height,
                          int32_t out[4], const int32_t offset[2], int32_t marginX,
                          int32_t marginY);
