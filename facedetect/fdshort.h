// LUT Haar stage sums from packed feature words over the 16-bit integral,
// with integral rows of 256 (_8) or 512 (_9) entries. Kept for callers
// outside the detector.
#pragma once

#include "facedetect/fdcascade.h"

typedef struct _tagduqShortWindow {
  int32_t offset;  // the window's top-left entry in the 16-bit integral
  int32_t invDev;
} duqShortWindow;

typedef struct _tagduqDevRequest {
  int32_t position;
  int32_t result;
} duqDevRequest;

int32_t duqComputeShortStageSum_8(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum2_8(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum3_8(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum4_8(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum_9(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum2_9(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum3_9(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);
int32_t duqComputeShortStageSum4_9(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0);

// Stages first .. count - 1; the score divides by the full stage count.
// Scale index 0 only; a window whose block reads leave the 16-bit integral
// gives 0 and leaves the score.
int32_t runClassifier_8(const duqLUTCascade* cascade, const duqShortWindow* window,
                        int32_t scaleIndex, int32_t rotation, int32_t* score, int32_t first);
int32_t runClassifier_9(const duqLUTCascade* cascade, const duqShortWindow* window,
                        int32_t scaleIndex, int32_t rotation, int32_t* score, int32_t first);

// Inverse deviations of 18 x 18 inner windows; FT reads positions on a
// 256-entry grid for the squared integral, FD uses them as they are.
void ComputeInvVar_FT(const duqLUTCascade* cascade, int32_t unused, duqDevRequest* requests,
                      int32_t count);
void ComputeInvVar_FD(const duqLUTCascade* cascade, int32_t unused, duqDevRequest* requests,
                      int32_t count);
