// Reduction of an inclusive rectangle of a frame by an integer factor N into
// planar 4:4:4 (Y, Cb, Cr in planes 0, 1, 2), alone or into part of a larger
// 4:4:4 image.
#pragma once

#include "imaging/offscreen.h"
#include "imaging/reduce444.h"

// rect {x0, y0, x1, y1} inclusive, NULL for the whole source; trimmed to
// whole blocks of 2N. allocate non-NULL: dst becomes 0x604 with three
// separate plane blocks. 0; 2 for N < 1, a rectangle outside the source or a
// destination without room; 4 when a plane block cannot be had (none kept,
// dst untouched). An unserved format or N writes nothing and gives 0.
MRC FOTREL_YOF_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                              PIXB_OFFSCREEN* dst, const int32_t* rect, int32_t n,
                              const void* allocate);
// Writes into dstRect of a large 4:4:4 image (x0, y0 made even in place).
MRC FOTREL_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                          PIXB_OFFSCREEN* large, int32_t* srcRect, int32_t* dstRect,
                          int32_t n, const void* allocate);

#define FOTREL_RESAMPLE_DECLARE(n, layout)                                  \
  void FOTRELResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,         \
                                         PIXB_OFFSCREEN* dst, const int32_t* rect);
#define FOTREL_RESAMPLE_1TO8(X, layout)                                      \
  X(1, layout) X(2, layout) X(3, layout) X(4, layout) X(5, layout) X(6, layout) \
  X(7, layout) X(8, layout)
FOTREL_RESAMPLE_1TO8(FOTREL_RESAMPLE_DECLARE, YCBCR420_P)
FOTREL_RESAMPLE_1TO8(FOTREL_RESAMPLE_DECLARE, YCBCR422_P)
FOTREL_RESAMPLE_1TO8(FOTREL_RESAMPLE_DECLARE, YCBCR420_YPUV)
FOTREL_RESAMPLE_1TO8(FOTREL_RESAMPLE_DECLARE, YCBCR420_YPVU)
FOTREL_RESAMPLE_1TO8(FOTREL_RESAMPLE_DECLARE, YCBYCR)
FOTREL_RESAMPLE_1TO8(FOTREL_RESAMPLE_DECLARE, YCBCR422_YPUV)
FOTREL_RESAMPLE_DECLARE(16, YCBCR422_YPUV)
FOTREL_RESAMPLE_DECLARE(16, YCBCR422_P)
