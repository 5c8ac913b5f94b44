// Projection tracker: the global x and y offset of each new frame against a
// reference from luma (or gradient) projection profiles; a swap makes the
// measured frame the reference. Offsets: reference position = current
// position + offset.
#pragma once

#include "objremove/orengine.h"

struct _tagVideoTrackerPBM;
typedef int32_t (*ZELK_PBM_REGIONFN)(struct _tagVideoTrackerPBM* tracker);

typedef struct _tagVideoTrackerPBM {
  MHandle memory;
  int32_t size;  // of this record
  int32_t width, height;
  int32_t** horizontalCurrent;
  int32_t** horizontalReference;
  int32_t** verticalReference;
  int32_t** verticalCurrent;
  int32_t* scratch[4];  // max(width, height) entries each, one block
  MRECT* horizontalRects;
  MRECT* verticalRects;
  int32_t* horizontalOffsets;
  int32_t* verticalOffsets;
  int32_t maxOffsetX, maxOffsetY;
  int32_t horizontalCount, verticalCount;
  int32_t first;             // 1 until the references are filled
  int32_t rebuildVertical;   // swap recomputes instead of exchanging (order 0)
  int32_t rebuildHorizontal; // the same for the other order
  int32_t order;             // 0: x first
  ZELK_PBM_REGIONFN regionFn;
  void* blocks[2];           // horizontal and vertical profile blocks
} VideoTrackerPBM;

// 0; 2 for bad sizes or counts; 4 (handle NULL, nothing kept) out of memory.
MRESULT ZELKCreateVideoTrackerNxN_PBM(VideoTrackerPBM** tracker, int32_t width, int32_t height,
                                      int32_t horizontalCount, int32_t verticalCount,
                                      int32_t order, ZELK_PBM_REGIONFN regionFn, MHandle memory);
MRESULT ZELKCreateVideoTracker_PBM(VideoTrackerPBM** tracker, int32_t width, int32_t height,
                                   int32_t order, MHandle memory);
void ZELKReleaseVideoTracker_PBM(VideoTrackerPBM** tracker);
MRESULT ZELKVideoTrackerRun_PBM(VideoTrackerPBM* tracker, const PIXB_OFFSCREEN* image,
                                int32_t offset[2]);
MRESULT ZELKVideoTrackerGradientRun_PBM(VideoTrackerPBM* tracker, const PIXB_OFFSCREEN* image,
                                        int32_t offset[2], int32_t swap);
MRESULT ZELKVideoTrackerSwap_PBM(VideoTrackerPBM* tracker, const PIXB_OFFSCREEN* image);
VideoTrackerPBM* ZELKSetMaxOffet_PBM(VideoTrackerPBM* tracker, int32_t maxX, int32_t maxY);
VideoTrackerPBM* ZELKGetHoriProjRect_PBM(VideoTrackerPBM* tracker, MRECT** rects, int32_t* count);
VideoTrackerPBM* ZELKGetVertProjRect_PBM(VideoTrackerPBM* tracker, MRECT** rects, int32_t* count);
int32_t ZELKGetFrameWidth_PBM(const VideoTrackerPBM* tracker);
int32_t ZELKGetFrameHeight_PBM(const VideoTrackerPBM* tracker);
int32_t SetProjectionRegion(VideoTrackerPBM* tracker);

// Per-frame preview path: frames one by one; one in 35 (and every forced
// one) is stored in the engine's image list with its change mask, at most
// 10. 0; 2 for a NULL engine or image or another frame size; the tracker's
// error.
MRESULT ProcessFrame_MOR(ZELK_ENGINE* engine, const PIXB_OFFSCREEN* image, int32_t unused1,
                         int32_t unused2, int32_t force);
