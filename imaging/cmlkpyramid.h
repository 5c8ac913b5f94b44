// Pyramidal Lucas-Kanade optical flow over 8-bit grey images.
#pragma once

#include "imaging/cmarray.h"

// Termination criteria types.
enum : int32_t { CM_TERMCRIT_ITER = 1, CM_TERMCRIT_EPS = 2 };

// Flags: the pyramid of A (bit 0) or B (bit 1) is already in its buffer;
// points B hold initial guesses (bit 2).
enum : int32_t {
  CM_LKFLOW_PYR_A_READY = 1, CM_LKFLOW_PYR_B_READY = 2, CM_LKFLOW_INITIAL_GUESSES = 4,
};

// Bytes of levels 1 to `levels` of the pyramid of a width x height image:
// level l is ((W + 1) / 2 per level) wide, its rows padded to a multiple of 8.
int64_t cmLKPyramidBytes(int32_t width, int32_t height, int32_t levels);

// Tracks `count` points of A into B. The window is (2wx + 1) x (2wy + 1)
// pixels; levels 0 (the image) to `levels` (at most 31). status gets 1 (tracked) or 0
// (lost), error the root of the summed squared window residue in grey
// levels; both may be null.
int32_t ZELKcmCalcOpticalFlowPyrLK(MHandle context, cmArr* imageA, cmArr* imageB,
                                   cmArr* pyramidA, cmArr* pyramidB,
                                   const cmPoint2D32f* pointsA, cmPoint2D32f* pointsB,
                                   int32_t count, int32_t wx, int32_t wy, int32_t levels,
                                   uint8_t* status, float* error, int32_t criteriaType,
                                   int32_t maxIterations, float epsilon, int32_t flags);
