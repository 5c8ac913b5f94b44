// The face engine record, its face list and the result record. The search,
// grouping and verification work on these; the zooms of fdzoom.h read the
// input, factor, working size and level fields.
#pragma once

#include "facedetect/duqimage.h"
#include "facedetect/duqmem.h"
#include "facedetect/duqseq.h"
#include "imaging/offscreen.h"
#include "platform/mtypes.h"

struct _tagduqLUTCascade;
struct _tagduqSparseCascade;

// Rects inclusive (right and bottom are the face's last column and row).
typedef struct _tagGLIM_FACERES {
  MRECT* rects;
  int32_t count;
  int32_t* orientations;  // 1 to 12, 0 unknown
} GLIM_FACERES;

typedef struct _tagduqFaceList {
  int32_t count;
  MRECT* rects;       // working-image coordinates, inclusive
  int32_t* states;    // 0 empty or dropped, 1 found in this call, 2 handed out
  int32_t* verified;
  int32_t* viewCodes;
} duqFaceList;

typedef struct _tagduqFaceCand {
  int32_t score;
  int32_t view;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;  // group number during verification
  int32_t count;
} duqFaceCand;

// Packed position: x | y << the engine's row shift (duqIntegralRowShift).
typedef struct _tagduqSparseWindow {
  int32_t position;
  int32_t invNorm;
} duqSparseWindow;

typedef struct _tagduqFaceEngine {
  duqMemManager* mem;
  const PIXB_OFFSCREEN* input;
  duqImage* chromaMask;      // one byte per 2 x 2 working pixels
  duqImage* patchSum;        // 51 x 51, 32-bit
  duqImage* squareSum;       // row entries x (g + 3), 32-bit
  duqImage* levelSum;        // row entries x (g + 3), 16-bit
  duqImage* patch;           // 50 x 50 grey
  int32_t scale;
  GLIM_FACERES output;
  float factor;              // input-to-working, then the current pyramid factor
  uint32_t format;
  int32_t orientMode;
  int32_t inputWidth;
  int32_t inputHeight;
  int32_t rotation;          // 1 to 4
  int32_t maxFaces;
  int32_t priority;
  int32_t outLimit;
  duqSparseWindow* candidates[4];
  int32_t storedCounts[4][5];
  int32_t candidateCounts[4];
  int32_t nextGroup;
  duqImage* grey;            // g x g; the used part is workWidth x workHeight
  int32_t workWidth;
  int32_t workHeight;
  float inputFactor;
  int32_t levelWidth;
  int32_t levelHeight;
  int32_t levelFactor1024;
  double pyramidFactor;
  double secondFactor;
  int32_t rotationState;
  struct _tagduqLUTCascade* lut[5];
  duqSeq* allCands;
  duqSeq* rotationCands[4];
  duqSeq* scratchCands;
  duqSeq* foundAreas;
  duqSeq* cascadeCands[4];
  struct _tagduqSparseCascade* sparse[5];
  duqImage* planes[4];       // level image and its 2x2, 4x4, 8x8 box means
  double minFactor;
  int32_t largestFace;
  int32_t phase;
  duqMemStorage* storage;
  int32_t rowShift;          // integral rows hold 1 << rowShift entries
} duqFaceEngine;
