// Crop and integer reduction by N = 1 to 14 of packed 4:2:2, planar and
// semi-planar YUV frames into planar 4:4:4 (Y, Cb, Cr in planes 0, 1, 2).
#pragma once

#include "imaging/offscreen.h"

// Reduces `rect` (exclusive; NULL for the whole source) cut down to whole
// multiples of 2N by N into `dst`. With `allocate` non-zero dst becomes a
// 0x604 image of (W / N) x (H / N), pitch W / N, in one new block from
// `context`. 0, 2 (bad argument, N outside 1..14, rect outside the source),
// 3 (source format not reduced) or 4 (no memory; dst untouched).
MRESULT ZELK_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                            PIXB_OFFSCREEN* dst, const MRECT* rect, int32_t n,
                            int32_t allocate);

// Kernel rectangle: right and bottom are the last column and row (inclusive);
// width a positive multiple of 2N, height a positive multiple of N, inside
// the source (left even for the packed layout). Where a sampling grid reaches
// past the chroma of the frame (factor 1 at the side edges, odd widths and
// heights) the edge sample stands in. 0, 2 (bad argument, rectangle or N) or
// 3 (unsupported format).
MRESULT ZELKResampleKer(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst,
                        MRECT kernelRect, int32_t n);

// One routine per (factor, layout); each checks its arguments like
// ZELKResampleKer and writes nothing when they are refused.
#define ZELK_RESAMPLE_LAYOUTS(X, n) \
  X(n, YCBCR420_P)                  \
  X(n, YCBCR422_P)                  \
  X(n, YCBCR420_YPUV)               \
  X(n, YCBCR420_YPVU)               \
  X(n, YCBYCR)
#define ZELK_RESAMPLE_ALL(X)                                               \
  ZELK_RESAMPLE_LAYOUTS(X, 1) ZELK_RESAMPLE_LAYOUTS(X, 2)                  \
  ZELK_RESAMPLE_LAYOUTS(X, 3) ZELK_RESAMPLE_LAYOUTS(X, 4)                  \
  ZELK_RESAMPLE_LAYOUTS(X, 5) ZELK_RESAMPLE_LAYOUTS(X, 6)                  \
  ZELK_RESAMPLE_LAYOUTS(X, 7) ZELK_RESAMPLE_LAYOUTS(X, 8)                  \
  ZELK_RESAMPLE_LAYOUTS(X, 9) ZELK_RESAMPLE_LAYOUTS(X, 10)                 \
  ZELK_RESAMPLE_LAYOUTS(X, 11) ZELK_RESAMPLE_LAYOUTS(X, 12)                \
  ZELK_RESAMPLE_LAYOUTS(X, 13) ZELK_RESAMPLE_LAYOUTS(X, 14)

#define ZELK_RESAMPLE_DECLARE(n, layout)                                   \
  void ZELKResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,          \
                                       PIXB_OFFSCREEN* dst, const MRECT* kernelRect);
ZELK_RESAMPLE_ALL(ZELK_RESAMPLE_DECLARE)
#undef ZELK_RESAMPLE_DECLARE

// The best-shot library's copies: factors 1 to 8 of the planar and
// semi-planar layouts, 1 to 14 of the packed one, with the same contract.
// They differ in two routines: factor 1 of planar 4:2:0 averages chroma with
// the neighbouring pair like the other layouts' factor 1 (instead of
// repeating it), and packed factor 12 samples like factors 11, 13 and 14
// (luma columns 1, 4, 7, 10 of rows 0, 4, 8, chroma pairs {0, 2, 3, 5} and
// {6, 8, 9, 11}, (s * 87381) >> 20).
#define FOTREL_RESAMPLE_PLANAR(X, n) \
  X(n, YCBCR420_P)                   \
  X(n, YCBCR422_P)                   \
  X(n, YCBCR420_YPUV)                \
  X(n, YCBCR420_YPVU)
#define FOTREL_RESAMPLE_ALL(X)                                                       \
  FOTREL_RESAMPLE_PLANAR(X, 1) FOTREL_RESAMPLE_PLANAR(X, 2) FOTREL_RESAMPLE_PLANAR(X, 3) \
  FOTREL_RESAMPLE_PLANAR(X, 4) FOTREL_RESAMPLE_PLANAR(X, 5) FOTREL_RESAMPLE_PLANAR(X, 6) \
  FOTREL_RESAMPLE_PLANAR(X, 7) FOTREL_RESAMPLE_PLANAR(X, 8)                        \
  X(1, YCBYCR) X(2, YCBYCR) X(3, YCBYCR) X(4, YCBYCR) X(5, YCBYCR) X(6, YCBYCR)      \
  X(7, YCBYCR) X(8, YCBYCR) X(9, YCBYCR) X(10, YCBYCR) X(11, YCBYCR) X(12, YCBYCR)   \
  X(13, YCBYCR) X(14, YCBYCR)

#define FOTREL_RESAMPLE_DECLARE(n, layout)                                 \
  void FOTRELResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,        \
                                         PIXB_OFFSCREEN* dst, const MRECT* kernelRect);
FOTREL_RESAMPLE_ALL(FOTREL_RESAMPLE_DECLARE)
#undef FOTREL_RESAMPLE_DECLARE
