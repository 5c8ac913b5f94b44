// Region utilities of the manual mode, which the Java side does not reach:
// source-frame choice for a painted region, region merging and pruning, and
// a pasted rect with a softened border.
#pragma once

#include "imaging/blockoffset.h"
#include "objremove/orengine.h"

// Rows [top, bottom) and columns [left, right) of the label map that can
// hold region u's pixels: its box, clipped to the map; the whole map for a
// region index or box the set does not vouch for.
MRECT RegionScanBox(const TRegionLabel* painted, int32_t u);
// How many of region u's pixels are 255 in the rw x rh mask m, the label
// map's (0, 0) lying at (ox, oy) of the mask.
int32_t CountRegionOnMask(const TRegionLabel* painted, int32_t u, const uint8_t* m, int32_t rw,
                          int32_t rh, int32_t ox, int32_t oy);
int32_t Manual_FindRefImg(ZELK_ENGINE* engine, const ZELK_IMAGESET* set, const TRegionLabel* painted,
                          int32_t u);
int32_t CountRegionMaskOverlap(const ZELK_ENGINE* engine, const TRegionLabel* painted, int32_t u,
                               int32_t frame);
int32_t CountRegionMaskOverlap2(const uint8_t* mask, const TRegionLabel* painted, int32_t u);
MRESULT RemendUserMask(ZELK_ENGINE* engine, const BlockOffset* grid, uint8_t* mask, int32_t width,
                       int32_t height, int32_t frame);
int32_t FindMostLikelyRegion_Crossed(const ZELK_ENGINE* engine, const TRegionLabel* painted,
                                     int32_t u);
MRESULT UpdateResultImgSequ(void* unused, const PIXB_OFFSCREEN* image, const TRegionLabel* set,
                            int32_t index, const int32_t offset[2], int32_t k);
MRESULT MergeRegion(MHandle memory, TRegionLabel* set, uint8_t* mask, int32_t a, int32_t b);
MRESULT MergeSmallRegion(MHandle memory, TRegionLabel* set, uint8_t* mask, int32_t a, int32_t b);
MRESULT RemoveOneRegionPoints(ZELK_ENGINE* engine, int32_t x, int32_t y);
MRESULT UpdateResultImg(MHandle memory, const PIXB_OFFSCREEN* image, const uint8_t* otherMask,
                        void* unused, uint8_t* mask, const int32_t offset[2]);
MRESULT rectSmooth(const PIXB_OFFSCREEN* source, PIXB_OFFSCREEN* destination,
                   const MRECT* sourceRect, const MRECT* destinationRect);
