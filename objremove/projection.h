// Luma projections of a rectangle (column sums: a profile along x; row sums:
// a profile along y), their gradient variants, and one-dimensional matchers.
// Rectangles are exclusive. Offset convention of every matcher: for profiles
// A and B the offset o is the one for which A[x] matches B[x - o].
// Results: 0; 2 bad argument; 3 unsupported format; 4 out of memory; 5 the
// profiles cannot be matched.
#pragma once

#include "imaging/offscreen.h"

constexpr MRESULT PBM_NO_MATCH = 5;

MRESULT ZELKHoriProjectSingle_PBM(const PIXB_OFFSCREEN* image, const MRECT* rect,
                                  int32_t* projection);
// Rows top, top + 2, ... only.
MRESULT ZELKHoriProjectSingleInterval_PBM(const PIXB_OFFSCREEN* image, const MRECT* rect,
                                          int32_t* projection);
MRESULT ZELKVertProjectSingle_PBM(const PIXB_OFFSCREEN* image, const MRECT* rect,
                                  int32_t* projection);
// Word-wide column sums of `rows` rows: add, never clear. `width` pixels per
// row from `first` on; the caller keeps first and stride 4-byte aligned.
// The big-endian members read words stored most significant byte first.
void s_HoriProjectSingle_PBM_gray(int32_t width, int32_t rows, const uint8_t* first,
                                  int32_t stride, int32_t* projection);
void s_HoriProjectSingle_PBM_gray_bigend(int32_t width, int32_t rows, const uint8_t* first,
                                         int32_t stride, int32_t* projection);
void s_HoriProjectSingle_PBM_yuyv(int32_t width, int32_t rows, const uint8_t* first,
                                  int32_t stride, int32_t* projection);
void s_HoriProjectSingle_PBM_yuyv_bigend(int32_t width, int32_t rows, const uint8_t* first,
                                         int32_t stride, int32_t* projection);
void s_HoriProjectSingle_PBM_uyvy(int32_t width, int32_t rows, const uint8_t* first,
                                  int32_t stride, int32_t* projection);
void s_HoriProjectSingle_PBM_uyvy_bigend(int32_t width, int32_t rows, const uint8_t* first,
                                         int32_t stride, int32_t* projection);

// Gradient profiles (entry k belongs to column / row k + 1; the last two stay 0).
MRESULT ZELKCalcIxHoriProj(const PIXB_OFFSCREEN* image, const MRECT* rect, int32_t* projection,
                           MHandle memory);
MRESULT ZELKCalcIyVertProj(const PIXB_OFFSCREEN* image, const MRECT* rect, int32_t* projection,
                           MHandle memory);
// Per-pixel gradients; map row y - top holds row y + 1, entry x column x + 1.
MRESULT ZELKCalcIxIy(const PIXB_OFFSCREEN* image, const MRECT* rect, int32_t* gx, int32_t* gy,
                     int32_t stride, MHandle memory);

// Integer search within +-maxShift around the guess *offset, brightness
// compensated. 0 or 5 (offset unchanged). The profiles are restored.
MRESULT ZELKMatch1DBufferAllocated_PBM(int32_t* a, int32_t* b, int32_t n, int32_t* offset,
                                       int32_t maxShift, int32_t* unused1, int32_t* unused2);
// cost holds 2 maxShift + 1 entries.
MRESULT ComputeOffsetSubPixel_WUF(const int32_t* a, const int32_t* b, int32_t n,
                                  float* integerOffset, float* subPixelOffset, int32_t maxShift,
                                  int32_t* cost);
// gradient and resampled hold n entries each.
MRESULT ZELKComputeOffset_Iter(const int32_t* a, const int32_t* b, int32_t n, float* offset,
                               int32_t* gradient, int32_t* resampled);
void SmoothArray(int32_t* destination, const int32_t* source, int32_t n);
MRESULT ComputeErrorDirect(const int32_t* a, const int32_t* b, int32_t n, int32_t* step);
MRESULT ZELKComputeOffset_Gradient(const int32_t* a, const int32_t* b, int32_t n, int32_t* offset,
                                   int32_t maxShift, int32_t* work1, int32_t* work2);
// Both offsets of image 2 against image 1 (NULL rect: the whole image).
MRESULT ComputeImagesOffset_PBM(const PIXB_OFFSCREEN* image1, const MRECT* rect1,
                                const PIXB_OFFSCREEN* image2, const MRECT* rect2,
                                const int32_t maxShift[2], MHandle memory, int32_t offset[2]);
