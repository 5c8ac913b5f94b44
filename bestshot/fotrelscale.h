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
// dst untouched), 2 for a format or N without a member (nothing written).
MRC FOTREL_YOF_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                              PIXB_OFFSCREEN* dst, const int32_t* rect, int32_t n,
                              const void* allocate);
// Writes into dstRect of a large 4:4:4 image (x0, y0 made even in place).
MRC FOTREL_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                          PIXB_OFFSCREEN* large, int32_t* srcRect, int32_t* dstRect,
                          int32_t n, const void* allocate);

// Members this library adds to the toolkit's family: semi-planar 4:2:2 at
// N = 1..8 and 16, and N = 16 of every other served layout (0x501, 0x601,
// 0x603, 0x605, 0x801, 0x802). rect {x0, y0, x1, y1} inclusive.
#define FOTREL_SCALE_DECLARE(n, layout)                                     \
  void FOTRELResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,         \
                                         PIXB_OFFSCREEN* dst, const int32_t* rect);
FOTREL_SCALE_DECLARE(1, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(2, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(3, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(4, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(5, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(6, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(7, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(8, YCBCR422_YPUV)
FOTREL_SCALE_DECLARE(16, YCBCR422_YPUV)
#undef FOTREL_SCALE_DECLARE
void FOTRELResampleImage16(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, const int32_t* rect);

// The other members are imaging's (reduce444.h), taken here with the
// {x0, y0, x1, y1} array instead of an MRECT; 0x605 is read as 0x601.
#define FOTREL_SCALE_WRAP(n, layout)                                              \
  inline void FOTRELResampleImage##n##_##layout(const PIXB_OFFSCREEN* src,        \
                                                PIXB_OFFSCREEN* dst, const int32_t* rect) { \
    if (!src || !rect) return;                                                    \
    PIXB_OFFSCREEN view = *src;                                                   \
    if (view.format == 0x605) view.format = PIXB_FORMAT_YCBCR420_P;               \
    const MRECT k{rect[0], rect[1], rect[2], rect[3]};                            \
    FOTRELResampleImage##n##_##layout(&view, dst, &k);                            \
  }
FOTREL_RESAMPLE_ALL(FOTREL_SCALE_WRAP)
#undef FOTREL_SCALE_WRAP
