// Frame difference maps: 255 where a frame shows something that the
// background (or another frame) does not, in a byte map of image 2's
// width x height (stride = width). offset = (dx, dy) of image 1 against
// image 2.
#pragma once

#include "imaging/offscreen.h"
#include "imaging/regionlabel.h"

// Return the mean luma offset of image 1 over image 2 (the second pass for
// _Optimized2). When a label set cannot be made the map comes back empty.
int32_t GetFrameDiffMap_Optimized2(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2]);
int32_t GetFrameDiffMap_Optimized(MHandle memory, const PIXB_OFFSCREEN* frame,
                                  const PIXB_OFFSCREEN* background, uint8_t* map,
                                  const int32_t offset[2]);
// 4 when its copy of the raw map cannot be allocated.
int32_t GetFrameDiffMap_Optimized1(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2]);
// The same; *outOfMemory tells whether any of its scratch could not be had
// (the map is then no answer: raw, or empty when the labels failed).
int32_t GetFrameDiffMap_Optimized1(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2], bool* outOfMemory);
int32_t GetFrameDiffMap_Optimized3(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2]);
// Two thirds of the mean raw difference under the final map; 0 (map empty)
// when its scratch cannot be had.
int32_t GetFrameDiffMap(MHandle memory, const PIXB_OFFSCREEN* image1,
                        const PIXB_OFFSCREEN* image2, uint8_t* map, const int32_t offset[2]);
// The refine members add to `out` around each region of `set` and never
// clear it. 0; 4 when out of memory (out keeps what was added so far).
int32_t RefineFrameDiffMap_optimized(MHandle memory, const PIXB_OFFSCREEN* image1,
                                     const PIXB_OFFSCREEN* image2, uint8_t* out,
                                     const TRegionLabel* set, const int32_t offset[2]);
int32_t RefineFrameDiffMap(MHandle memory, const PIXB_OFFSCREEN* image1,
                           const PIXB_OFFSCREEN* image2, uint8_t* out,
                           const TRegionLabel* set, const int32_t offset[2],
                           int32_t lumaOffset);
