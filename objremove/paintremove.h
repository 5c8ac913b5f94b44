// Removal by a user-painted mask (w x h = 2 (W / 2N) x 2 (H / 2N) of the
// manual image, painted from 120 up): mode 1 fills each painted region from
// another frame of the burst, mode 0 puts the automatic result back under
// the painting. No caller in the system reaches this path.
#pragma once

#include "imaging/blockoffset.h"
#include "objremove/orengine.h"

// 0, MOR_NO_OBJECT_AT_POINT (nothing visible could be done), 2, 3 or 4. A
// request that fails (2, 3, 4) leaves the manual image as it was: the areas
// its regions are blended into are copied first and put back when a later
// region fails, for want of memory above all (4). The painting is only read
// (rows at its pitch, at least its width).
MRESULT ManualRemoveMoveObject_MOR(ZELK_ENGINE* engine, PIXB_OFFSCREEN** image,
                                   const ZELK_IMAGESET* set, PIXB_OFFSCREEN* userMask,
                                   int32_t mode);
MRESULT ManualUndoRegion(ZELK_ENGINE* engine, const uint8_t* userMask);
MRESULT ManualDoRegion(ZELK_ENGINE* engine, const ZELK_IMAGESET* set, const uint8_t* userMask);
MRESULT ManualDoRegion_SelectFarthestImgWithUserMask(ZELK_ENGINE* engine, const ZELK_IMAGESET* set,
                                                     const uint8_t* userMask);
MRESULT ManualDoRegion_ThreeSame(ZELK_ENGINE* engine, const ZELK_IMAGESET* set,
                                 const uint8_t* userMask);
// The manual-image area ZELKBlendPainted may write for region g (reaching
// past the image where the region comes near its border).
MRECT ZELKPaintedArea(const ZELK_ENGINE* engine, const TRegion& g);
// Blends the manual-image rect of painted region g (reduced pixels; the
// rect reaches the border when within three of them) from `frame`, which is
// read through the manual image's crop window so that both sides have one
// geometry; D and P are the source and destination masks of the blend
// (reduced; D cleared by the caller). 0, or the blend's error.
MRESULT ZELKBlendPainted(ZELK_ENGINE* engine, const BlockOffset* grid, const PIXB_OFFSCREEN* frame,
                         const TRegion& g, uint8_t* D, uint8_t* P);
// A blend result that only says this region cannot be filled (-1 refused,
// 2 no usable edge or rect): nothing was written and other regions may
// still be. Any other failure, running out of memory above all, ends the
// request with its own code.
inline bool paintedRegionUnfillable(MRESULT rc) { return rc == -1 || rc == MRC_INVALID_PARAM; }
int32_t FindMostLikelyRegion(const ZELK_ENGINE* engine, const TRegionLabel* painted, int32_t i);
// The frame's grid against the reference (ZELKFrameGrid; *why as there).
BlockOffset* GetTargetImgBlockOffset(ZELK_ENGINE* engine, int32_t frame, const ZELK_IMAGESET* set,
                                     MRESULT* why = nullptr);
// Moving pixels of the frame's motion mask (moved onto the reference by the
// grid) under painted region i, worked out at the region's own pixels only
// (it takes no memory).
int32_t CheckRemoved(ZELK_ENGINE* engine, const BlockOffset* grid, const TRegionLabel* painted,
                     int32_t i, int32_t frame);
int32_t CheckRemoved2(const ZELK_ENGINE* engine, const TRegionLabel* painted, int32_t i,
                      int32_t frame);
// 1 when two planar 4:4:4 images of one size differ only in scattered pixels.
int32_t IsImageSimilar(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b, PIXB_OFFSCREEN* work);
MRESULT CopyImageWithMask(const PIXB_OFFSCREEN* source, const MRECT* sourceRect,
                          PIXB_OFFSCREEN* destination, const MRECT* destinationRect,
                          const uint8_t* mask, int32_t maskWidth, int32_t k);
MRESULT RemendUserMask_AddMask(uint8_t* mask, int32_t width, int32_t height, const uint8_t* other);
MRESULT RemendUserMask_AddAutoMask2(const ZELK_ENGINE* engine, uint8_t* mask, int32_t width,
                                    int32_t height, const uint8_t* reducedMap);
MRESULT RemendUserMask_RemoveAutoMask(uint8_t* mask, int32_t width, int32_t height,
                                      const uint8_t* other, uint8_t value);
MRESULT RemendUserMask_RemoveAutoMask2(uint8_t* mask, int32_t width, int32_t height,
                                       const uint8_t* other, uint8_t value);
// 1 when fewer than a tenth of the listed pixels of X lie in textured
// surroundings (3 x 3 window sum above 35 per pixel); 0 for an empty list.
int32_t getEdgeDiff(const PIXB_OFFSCREEN* x, const int16_t* xs, const int16_t* ys, int32_t n);
