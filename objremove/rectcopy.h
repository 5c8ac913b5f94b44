// The older rect-copy path, which the Java side does not reach: objects
// compared between the selector's sets A and B, and a moved object removed
// by copying a rect around it at a frame offset.
#pragma once

#include "objremove/orengine.h"

void UpdateMask(PIXB_OFFSCREEN* image, const TRegionLabel* set);
void CalOverlapRect(MRECT* source, MRECT* destination, int32_t width, int32_t height,
                    const int32_t offset[2]);
MRESULT RemoveObjectsInBackGround(FrameSelector* selector, void* unused, PIXB_OFFSCREEN* image,
                                  const TRegionLabel* set, int32_t index, const int32_t offset[2]);
MRESULT DetectMovedObject(FrameSelector* selector, PIXB_OFFSCREEN* image, void* unused,
                          int32_t dx, int32_t dy, int32_t minLevel, int32_t minRadius);
MRESULT DetectMovedObject_back(FrameSelector* selector, PIXB_OFFSCREEN* image1,
                               PIXB_OFFSCREEN* image2, int32_t dx, int32_t dy, int32_t minLevel,
                               int32_t minRadius);
MRESULT RemoveObjectsInForground(FrameSelector* selector, void* unused, PIXB_OFFSCREEN* image,
                                 const int32_t offset[2]);
