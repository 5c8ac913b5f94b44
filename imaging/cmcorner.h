// Integer corner detection and the Q14 sub-pixel patch sampler.
#pragma once

#include "imaging/cmarray.h"

// floor(a * b / 16384) from 14-bit halves, without a 64-bit product.
int32_t ZELKEZU_Mul(int32_t a, int32_t b);

// Bilinear patch of `window` samples centred on `centre`, in Q14 (pixel value
// * 16384), edge pixels repeated outside the source. Always 0.
int32_t icmGetRectSubPix_8u32f_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize,
                                   int32_t* dst, int32_t dstStep, cmSize window,
                                   cmPoint2D32f centre);

// Up to *count strongest corners of an 8-bit one-channel image, as (column,
// row); *count holds the number wanted on entry and the number found on return.
int32_t ZELKcmGoodFeaturesToTrack(MHandle context, cmArr* image, cmPoint2D32f* corners,
                                  int32_t* count, float quality, int32_t minDistance);
