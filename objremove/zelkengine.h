// The object-removal engine's context and per-burst record.
#pragma once

#include "imaging/imagelist.h"
#include "imaging/offscreen.h"
#include "imaging/regionlabel.h"

constexpr int32_t ZELK_MAX_OBJECTS = 30;

struct _tagBlockOffset;
typedef struct _tagBlockOffset BlockOffset;
struct _tagBKSimplifiedCodeBook;
typedef struct _tagBKSimplifiedCodeBook BKSimplifiedCodeBook;

typedef int32_t (*ZELK_FNPROGRESS)(int32_t progress, void* user);

typedef struct _tagFrameSelector {
  MHandle memory;                 // the engine pool
  ImageLink* imageLink;           // the engine's image list, never NULL
  TRegionLabel* regionsA;         // -> setA
  TRegionLabel* objectSet;        // -> setB
  void* tracker;
  void* backgroundModel;
  PIXB_OFFSCREEN* olderImages[2];  // destination, source of the rect-copy path
  PIXB_OFFSCREEN* background;     // 0x604, rw x rh
  int32_t ratio;                  // N
  MRECT cropRect;                 // full-frame coordinates, exclusive
  PIXB_OFFSCREEN** reducedFrames;  // 0x604, rw x rh, one a frame
  PIXB_OFFSCREEN** motionMasks;   // grey rw x rh, one a frame
  float* dx;                      // reduced pixels against frame 0; dy follows
  float* dy;
  int32_t frameCount;
  int32_t rw, rh;
  BlockOffset** blockOffsets;
  int32_t blockOffsetCount;
  int32_t created;
  PIXB_OFFSCREEN* objectMask;     // grey: 255 present, 128 removed
  PIXB_OFFSCREEN* edgeImage;
  int32_t* objectStates;          // 1 present, 0 removed
  int32_t referenceIndex;
  MRECT removedRects[ZELK_MAX_OBJECTS];        // result coordinates after the crop
  int32_t removedRectSource[ZELK_MAX_OBJECTS];  // source frame of each
  int32_t removedCount;                         // at most 30
  int32_t status;                 // burst status, MOR_TOO_LITTLE_REMOVED at creation
  BKSimplifiedCodeBook* codebook;
  uint8_t* referenceMotion;       // rw x rh
  TRegionLabel setA;
  TRegionLabel setB;
  // 1 when reduced frames 1.. were resampled onto frame 0's grid (their
  // turn, zoom and fraction of a pixel taken out): reduced frame i then
  // shows at x - round(dx[i]) exactly what frame 0 shows at x.
  int32_t reducedOnGrid;
  // How each reduced frame's light was brought onto frame 0's (lightmatch.h),
  // or null when no frame's was changed.
  struct _tagZELKLight* light;
} FrameSelector;

typedef struct _tagZELK_ENGINE {
  MHandle memory;                 // pool over the caller's block
  int32_t blockSize;
  ZELK_FNPROGRESS callback;
  void* userData;
  int32_t progress;
  int32_t mode;                   // 1 automatic, 0 manual
  PIXB_OFFSCREEN* autoResult;
  PIXB_OFFSCREEN* manualImage;
  MRECT objectRects[ZELK_MAX_OBJECTS];       // manual-image coordinates
  int32_t objectRemovedRect[ZELK_MAX_OBJECTS];  // -1 none
  int32_t objectSourceFrame[ZELK_MAX_OBJECTS];
  int32_t objectCount;
  // 1: one walker's share of a difference region that held several; it is
  // removed and restored on its own pixels, not over its rect.
  int32_t objectPiece[ZELK_MAX_OBJECTS];
  void* videoTracker;
  FrameSelector* selector;
  int32_t ratio;                  // N, at least 1
  ImageLink imageLink;
  int32_t alignBytes;
  int32_t previewFrameCount;      // frames since the last stored preview frame
  uint8_t* previewMask;           // width x height change mask of the preview path
  int32_t resultReady;            // 1 while the images hold the last run's result
} ZELK_ENGINE;
