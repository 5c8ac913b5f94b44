// Manual mode: the objects offered to the user (where the automatic result
// differs from the reference) and the toggling of one object by a tap.
// Object rects are in manual-image pixels (exclusive); the object mask,
// label map and edge image are at 1/N of the manual image, stride = width.
#pragma once

#include "objremove/orengine.h"

// 0; 2 when the two reduced images differ in size or cannot be made.
MRESULT GetMoveObjectEdge(ZELK_ENGINE* engine);
// 0, or 4 when the object states or a label set cannot be had.
MRESULT GetDiffEdgesBetweenFrames(ZELK_ENGINE* engine, const PIXB_OFFSCREEN* reducedManual,
                                  const PIXB_OFFSCREEN* reducedResult, uint8_t* mask,
                                  const int32_t offset[2]);
// Shares an object that holds several of the reference's motion regions
// (walkers) out among them, one object each; marks those objects as pieces.
// With the reduced manual image and result (width x height), a walker is
// the motion where the two differ, parted where figures only touch.
// 0, or 4 when its working memory cannot be had (the objects as they were).
MRESULT ZELKSplitObjectsByWalkers(ZELK_ENGINE* engine, int32_t width, int32_t height,
                                  const PIXB_OFFSCREEN* reducedManual = nullptr,
                                  const PIXB_OFFSCREEN* reducedResult = nullptr);
// Toggles the object under manual-image point (x, y): 2 (outside the mask),
// MOR_NO_OBJECT_AT_POINT, MOR_OBJECT_REMOVED or MOR_OBJECT_RESTORED.
MRESULT RemoveRecoverPositionObject(ZELK_ENGINE* engine, const ZELK_IMAGESET* set,
                                    int32_t* objectIndex, int32_t x, int32_t y);
// Shows the automatic result (Remove) or the reference (Recover) inside the
// rect; with a region set, crossing smaller objects are put right again.
MRESULT RemoveOneRegionImgData(ZELK_ENGINE* engine, const ZELK_IMAGESET* set, MRECT rect,
                               const TRegionLabel* regions, int32_t index);
MRESULT RecoverOneRegionImgData(ZELK_ENGINE* engine, const ZELK_IMAGESET* set, MRECT rect,
                                const TRegionLabel* regions, int32_t index);
MRESULT copyImage(ZELK_ENGINE* engine, PIXB_OFFSCREEN* destination, MRECT destinationRect,
                  const PIXB_OFFSCREEN* source, MRECT sourceRect, int32_t index);
// Feathered copy: where mask A (1/N geometry of the destination) is 0 the
// source is blended in, fully where mask B is set or 16 pixels (at most)
// inside the rect. 0; 2 for other formats, a missing rect or unequal sizes.
MRESULT copyImageWithBlend(const PIXB_OFFSCREEN* source, const MRECT* sourceRect,
                           PIXB_OFFSCREEN* destination, const MRECT* destinationRect,
                           const uint8_t* maskA, const uint8_t* maskB, int32_t N);
