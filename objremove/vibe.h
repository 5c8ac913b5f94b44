// Sample-based background extractor: every canvas pixel keeps 20 colour
// samples; a frame pixel is background when at least 2 samples lie within a
// colour distance of 15, and background pixels randomly refresh one of their
// samples and one of a neighbour's. The canvas is larger than the frame by a
// margin on each side so that frames can be placed at their global offset.
// Frames: semi-planar 4:2:0 (0x801, 0x802) or planar 4:4:4 (0x604, 0x608).
#pragma once

#include "imaging/offscreen.h"

// Marsaglia's five-word xorshift (shifts 7, 13, 6). Each model carries its
// own state, so that models of different engines never share a sequence.
typedef struct _tagVibeRandom {
  uint32_t x, y, z, w, v;
} VibeRandom;

typedef struct _tagVibeModel {
  PIXB_OFFSCREEN** samples;       // sampleCount canvas-sized images
  PIXB_OFFSCREEN* segmentation;   // grey, frame-sized: 0 or foregroundValue
  PIXB_OFFSCREEN* initialised;    // grey, canvas-sized: 1 once seeded
  int32_t sampleCount;
  int32_t radius;                 // exclusive colour distance
  int32_t minMatches;
  int32_t updateFactor;           // refresh probability 1 / updateFactor
  int32_t marginX, marginY;
  int32_t foregroundValue;
  int32_t sameFormat;             // 1: samples in the frame's format, else grey
  MHandle memory;
  int32_t update;
  VibeRandom random;
} VibeModel;

constexpr int32_t VIBE_SAMPLES = 20;

// The generator from its published start words.
void VibeRandomInit(VibeRandom* state);
// The next draw modulo bound (bound >= 1).
uint32_t getRandomNumber(VibeRandom* state, uint32_t bound);
// A neighbour index 0..7 (clockwise from above); the step is turned back
// inside [0, width) x [0, height).
int32_t getRandomNeighbrCoorRelative(VibeRandom* state, int32_t x, int32_t y, int32_t* dx,
                                     int32_t* dy, int32_t width, int32_t height);
int32_t getRandomNeighbrCoordinate(VibeRandom* state, int32_t x, int32_t y, int32_t* nx,
                                   int32_t* ny, int32_t width, int32_t height);

// 0; 2 for bad arguments (no frame, an unsupported format, negative
// margins); 4 when out of memory (*model NULL, nothing kept).
MRESULT CreateBackgroundExtract_VIBE(VibeModel** model, const PIXB_OFFSCREEN* first,
                                     int32_t marginX, int32_t marginY, MHandle memory);
// Segments a frame placed at (dx, dy) and updates the samples; *segmentation
// receives the model's segmentation image. 2 for a NULL model or a frame of
// another size; other formats are ignored (0).
MRESULT ExtractBackground_VIBE(VibeModel* model, const PIXB_OFFSCREEN* frame, int32_t dx,
                               int32_t dy, PIXB_OFFSCREEN** segmentation);
void ReleaseBackgroundExtract_VIBE(VibeModel** model);

// Seeds the canvas pixels of [sx0, sx1) x [sy0, sy1) that have no samples
// yet from the frame rectangle [x0, x1) x [y0, y1) of the same size.
void InitSamples(VibeModel* model, const PIXB_OFFSCREEN* frame, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1);
// The frame rectangle and the canvas rectangle it covers (both exclusive,
// equal size) for a frame placed at (dx, dy).
void CalcValidRect(MRECT* frameRect, MRECT* canvasRect, int32_t width, int32_t height,
                   int32_t canvasWidth, int32_t canvasHeight, int32_t marginX, int32_t marginY,
                   int32_t dx, int32_t dy);
// Zeroes the segmentation outside [x0, x1) x [y0, y1).
void ClearSegMap(PIXB_OFFSCREEN* segmentation, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Luma (and the chroma pair unless the sample is grey) of a semi-planar frame
// pixel into the sample; other frame formats: nothing.
void CopyPixel(PIXB_OFFSCREEN* sample, int32_t sx, int32_t sy, const PIXB_OFFSCREEN* frame,
               int32_t fx, int32_t fy);
// The older extraction without canvas and offset (semi-planar frames only).
MRESULT ExtractBackground_VIBE_backup(VibeModel* model, const PIXB_OFFSCREEN* frame, int32_t,
                                      int32_t, PIXB_OFFSCREEN** segmentation);
