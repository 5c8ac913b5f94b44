// Fixed conversion routines for frequent pairs. Each takes the band
// rectangle (right and bottom exclusive), destination and source pitches,
// destination pointers at the rectangle's first pixel and source plane
// origins, and the routine record. Any width and height is served; nothing
// is written outside the rectangle.
#pragma once

#include "postprocess/mppint.h"

#define MPP_FIXED_ARGS                                                                            \
  const MRECT *rect, const int32_t *dstPitch, const int32_t *srcPitch, uint8_t *const *dst, \
      uint8_t *const *src, const MPP_ROUTINE *r

void MC_I420_RGB565(MPP_FIXED_ARGS);
void MC_I420_RGB565_NoResample(MPP_FIXED_ARGS);
void MC_RGB888_RGB565__Dither4X4(MPP_FIXED_ARGS);
void MC_RGB888_RGB565__Dither4X4_NoResample(MPP_FIXED_ARGS);
void MC_YYUV_RGB565_NoResample(MPP_FIXED_ARGS);
void MC_I420_NV12_NoResample(MPP_FIXED_ARGS);
void MC_I420_NV12_Resample(MPP_FIXED_ARGS);
void MC_I420_NV12_Resample_90(MPP_FIXED_ARGS);
void MC_I420_NV12_Resample_270(MPP_FIXED_ARGS);
// Never chosen: the unscaled turned rows of the routine choice take
// MC_I420_NV12_Resample_90, the same routine.
void MC_I420_NV12_NoResample_90(MPP_FIXED_ARGS);
void MC_I420_NV21_NoResampleRotate(MPP_FIXED_ARGS);
// Unscaled plane copies: NV21 or NV12 into I420.
void MC_NV21_I420_NoResample(MPP_FIXED_ARGS);
void MC_NV12_I420_NoResample(MPP_FIXED_ARGS);
void MC_I420_Bilinear(MPP_FIXED_ARGS);
void MC_I420_Bilinear_90(MPP_FIXED_ARGS);
void MC_I420_Bilinear_270(MPP_FIXED_ARGS);
