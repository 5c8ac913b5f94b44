// Integral images of the pyramid levels and of the verification window, and
// the box-mean planes the sparse features read.
#pragma once

#include <array>

#include "facedetect/duqimage.h"

// v * v for every byte value.
extern const std::array<int32_t, 256> lomu_duq8x32fSqrTab;

// Integral rows hold 1 << shift entries: at least 512 and room for a padded
// level of a working side g (g + 12 pixels, g + 13 entries). Window
// positions are packed x | y << shift, so a packed position is also the
// window's element index in those rows.
int32_t duqIntegralRowShift(int32_t side);

// 16-bit wrapping integral (H + 1 rows at dstStep bytes, then a 32-bit
// running row of dstStep / 2 words) and, when sq is given, the low 32 bits
// of the squared integral (H + 1 rows at sqStep bytes, then a 64-bit running
// row of sqStep / 4 values). Buffer sizes are in bytes. Returns 0, or 2 with
// nothing written when a size or step does not fit the buffers.
int32_t kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* src, int32_t srcStep,
                                                      uint16_t* dst, int32_t dstStep,
                                                      int32_t dstBytes, uint32_t* sq,
                                                      int32_t sqStep, int32_t sqBytes,
                                                      int32_t width, int32_t height);
// As above without the 64-bit running row: the squared buffer needs only
// its H + 1 rows.
int32_t kroIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep,
                                                 uint16_t* dst, int32_t dstStep,
                                                 int32_t dstBytes, uint32_t* sq, int32_t sqStep,
                                                 int32_t sqBytes, int32_t width, int32_t height);
// Halved pixels (p >> 1); FT without, FD with the 64-bit running row.
int32_t kroIntegralImage_8u16u_32s_C1R_FT(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                          int32_t dstStep, int32_t dstBytes, uint32_t* sq,
                                          int32_t sqStep, int32_t sqBytes, int32_t width,
                                          int32_t height);
int32_t kroIntegralImage_8u16u_32s_C1R_FD(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                          int32_t dstStep, int32_t dstBytes, uint32_t* sq,
                                          int32_t sqStep, int32_t sqBytes, int32_t width,
                                          int32_t height);

// Means of the 2^k x 2^k blocks at full resolution from the 16-bit integral
// record; the last 2^k - 1 columns are 0 and the bottom 2^k - 1 rows are not
// written. Nothing is written when the records cannot hold width x height.
void lomu_ComputeimgpyramidbasedonIntegral(duqImage* dst, const duqImage* integral,
                                           int32_t width, int32_t height, int32_t k, int32_t x0,
                                           int32_t y0);

// 32-bit integral (exactly one more row and column than the image) and
// optionally the 32-bit squared integral (at least that size).
void lomu_duqIntegral_smallrect(const void* image, void* sum, void* sqsum);
// The same with a sum of at least that size and a squared integral of 32-
// or 64-bit elements.
void lomu_duqIntegral(const void* image, void* sum, void* sqsum);
