// Masked copies of a region between two frames of one layout, where a byte
// mask at 1/k of the destination is set, and the mean-luma compensation of
// two overlapping images.
#pragma once

#include "imaging/offscreen.h"

// Copies every pixel (x, y) of the destination rect (exclusive) whose cell
// mask[(y / k) * stride + x / k] is non-zero from the source at the same
// place relative to sourcePoint's left and top; chroma with each selected
// pixel. 0; 2 for bad arguments or rects that leave either image.
MRESULT ZELKCopyImageWithMask_I420(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k);
MRESULT ZELKCopyImageWithMask_NV12(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k);
MRESULT ZELKCopyImageWithMask_NV21(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k);
MRESULT ZELKCopyImageWithMask_422P(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k);
MRESULT ZELKCopyImageWithMask_YUYV(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k);

// Adds to the image's luma the mean luma difference to the reference over
// their overlap (image (x, y) against reference (x + dx, y + dy)); returns
// the offset, or 3 when the overlap is empty.
int32_t ZELKIlumCompensation(PIXB_OFFSCREEN* image, const PIXB_OFFSCREEN* reference, int32_t dx,
                             int32_t dy);
// Of imageRect only left and top are read; the offset, 0 for an unsupported
// reference layout.
int32_t IlumCompensationKer(PIXB_OFFSCREEN* image, const PIXB_OFFSCREEN* reference,
                            MRECT imageRect, MRECT referenceRect);
