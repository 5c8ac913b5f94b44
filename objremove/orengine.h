// Object-removal engine: caller records, status and result codes, and the
// parameter records of the worker threads. The context ZELK_ENGINE and the
// per-burst FrameSelector are in objremove/zelkengine.h.
#pragma once

#include "imaging/lithread.h"
#include "objremove/zelkengine.h"

typedef struct _tagZELK_MEMPARAM {
  uint8_t* buffer;
  int32_t size;  // bytes
  ZELK_FNPROGRESS callback;
  void* userData;
} ZELK_MEMPARAM;

typedef struct _tagZELK_IMAGESET {
  PIXB_OFFSCREEN** frames;         // all of frames[0]'s size and format
  PIXB_OFFSCREEN** reducedFrames;  // or NULL
  int32_t ratio;                   // of the reduced frames
  int32_t frameCount;
} ZELK_IMAGESET;

typedef struct _tagZELK_MARKINFO {
  PIXB_OFFSCREEN* objectMask;
  PIXB_OFFSCREEN* edgeImage;
  MRECT* objectRects;
  int32_t objectCount;
  int32_t referenceIndex;
} ZELK_MARKINFO;

// Burst status.
constexpr int32_t MOR_NO_MOVING_OBJECT = 0x8000;
constexpr int32_t MOR_MOVING_OBJECTS = 0x8001;
constexpr int32_t MOR_TOO_LITTLE_REMOVED = 0x8003;
// Results of a tap.
constexpr int32_t MOR_NO_OBJECT_AT_POINT = 0x7000;
constexpr int32_t MOR_OBJECT_REMOVED = 0x7001;
constexpr int32_t MOR_OBJECT_RESTORED = 0x7002;
// Errors; a progress callback's non-zero value is passed on as it is.
constexpr int32_t MOR_ERR_PARAM = 2;
constexpr int32_t MOR_ERR_TOO_LARGE = 3;  // reduction ratio 15 or more
constexpr int32_t MOR_ERR_NO_MEMORY = 4;
constexpr int32_t MOR_CANCELLED = 12;     // the bridge's callback value

constexpr int32_t ZELK_SELECTOR_SET_CAPACITY = 500;

typedef struct _tagDSIParam {
  MHandle memory;  // NULL: the plain heap
  PIXB_OFFSCREEN** frames;
  PIXB_OFFSCREEN** suppliedReduced;  // always NULL
  PIXB_OFFSCREEN** reducedOut;
  int32_t rw, rh;
  int32_t ratio;
  int32_t firstFrame, endFrame;  // [first, end)
  MRESULT result;  // 0, or the first failure of the worker
} DSIParam;

typedef struct _tagOffsetComputationThreadParam {
  FrameSelector* selector;
  MHandle memory;  // the thread's own pool
  void* tracker;
  int32_t* status;  // per frame
  int32_t* turn;    // per frame: how far its turn and zoom move the reduced frame's
                    // corners, thousandths of a pixel
  int32_t firstFrame, endFrame;
  int32_t done;  // 1 at the end
  MRESULT result;
} OffsetComputationThreadParam;

typedef struct _tagGFDParam {
  MHandle memory;  // the thread's own pool
  FrameSelector* selector;
  TRegionLabel* regionSets;  // one a frame
  int32_t firstFrame, endFrame;
  MRESULT result;
} GFDParam;

// Frames [*first, *end) of worker `thread` (0..3) when `count` frames from
// `base` on are split over the four workers.
void ZELKSplitFrames(int32_t base, int32_t count, int32_t thread, int32_t* first,
                     int32_t* end);
// The stored removed object (getRectIdx over the burst's removed rects, at
// most ZELK_MAX_OBJECTS) whose widened rect encloses the query; -1 when none
// or before an automatic result exists.
int32_t getRectIdxMOR(const ZELK_ENGINE* engine, MRECT* rect);
