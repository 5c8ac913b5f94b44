// Skin mask and sharpness of detected faces: the mean colour of the central
// part of a face box, the pixels close to it, and the mean squared luma
// gradient over them (0..10000).
#pragma once

#include "bestshot/fotrelengine.h"

// 0, 2 (image 0 missing), 4 (pool exhausted) or the progress callback's value.
MRESULT FOTREL_GetFaceBlurInfo(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images,
                               FOTREL_FACESET* faces);
// Means over every second row and column of the box (right, bottom exclusive),
// rounded to nearest; zeros for an empty box or another format.
MRESULT FOTREL_SkinAverage(const PIXB_OFFSCREEN* image, int32_t left, int32_t top,
                           int32_t right, int32_t bottom, int32_t* meanY,
                           int32_t* meanU, int32_t* meanV);
// mask: (right - left + 1) x (bottom - top) bytes.
int32_t FOTREL_SkinBlurMerics(const PIXB_OFFSCREEN* image, uint8_t* mask, int32_t left,
                              int32_t top, int32_t right, int32_t bottom, int32_t meanY,
                              int32_t meanU, int32_t meanV);
