// Bitmap tools of the two Java bridges: JPEG decoding into a packed 4:2:2 or
// NV21 bitmap, colour conversion with scaling of one bitmap into another, and
// bitmap descriptors with pixels from the process heap. Both camera
// libraries link these; nothing here knows an engine.
#pragma once

#include "platform/komg.h"
#include "platform/mstream.h"
#include "platform/mtypes.h"

typedef struct _tagMBRIDGE_SIZE {
  int32_t width;
  int32_t height;
} MBRIDGE_SIZE;

// Decodes one JPEG stream into bmp. An empty descriptor (width x height 0)
// of colour MCOLORID_YUYV or MCOLORID_NV21 (any range bits) gets the JPEG's
// size, the colour with the full-range BT.601 bits (the JPEG's samples
// unconverted) and one new process-heap block in plane[0] (NV21: luma,
// then V U pairs; plane[2] the first V byte, plane[1] = plane[2] + 1),
// which the caller frees with MMemFree(NULL, plane[0]); the size goes to
// *size too. A descriptor with a size keeps its planes and colour and is
// decoded scaled to that size. 0, the decoder object's error, 2 for a null
// argument or an empty descriptor of another colour, 3 for an odd width
// (odd height for NV21), 4 when the block cannot be had, 0x1006 when the
// data ends before the last pixel or is damaged: a header claiming more
// pixels than the stream's bytes can code is refused before any block is
// had, and otherwise the decode stops at the first strip of 128 rows
// behind which the decoder cannot vouch for the picture (the rows below
// are not written). On failure an empty descriptor stays empty (no block).
MRESULT DecodeJPEG(KOMG_HMGR mgr, MSTREAM* stream, MBITMAP* bmp, MBRIDGE_SIZE* size);
// DecodeJPEG that also tells why: *dataEnded (may be null) becomes 1 when
// the decode was refused with 0x1006 because the data ended early or is
// damaged, else 0.
MRESULT DecodeJPEGEx(KOMG_HMGR mgr, MSTREAM* stream, MBITMAP* bmp, MBRIDGE_SIZE* size,
                     int32_t* dataEnded);

// The size in the frame header of a JPEG stream, without decoding or
// allocating pixels, so that a caller can refuse a frame before
// DecodeJPEG allocates its block. The stream is put back at its start.
// 0, 2 for a null argument, or the decoder object's error.
MRESULT GetJPEGSize(KOMG_HMGR mgr, MSTREAM* stream, MBRIDGE_SIZE* size);

// Where a picture of W x H lies when it is drawn into a w x h bitmap keeping
// its aspect ratio and centred: full height when the bitmap is relatively
// wider, else full width; shown size sw x sh at offset (ox, oy), half the
// free space on each side (rounded down).
typedef struct _tagMBRIDGE_LETTERBOX {
  int32_t W, H;    // picture
  int32_t sw, sh;  // shown size
  int32_t ox, oy;  // left and top margins
} MBRIDGE_LETTERBOX;

// 2 for a size <= 0 on either side or a null lb.
MRESULT MBridgeLetterbox(int32_t W, int32_t H, int32_t w, int32_t h, MBRIDGE_LETTERBOX* lb);
// A picture rect (exclusive) in bitmap pixels: each side scaled, truncated
// and shifted.
MRECT MBridgeRectToBitmap(const MBRIDGE_LETTERBOX* lb, MRECT r);
// The picture point under bitmap point (x, y); 2 for a point in the margins
// or outside the bitmap of size (w, h).
MRESULT MBridgeTapToPicture(const MBRIDGE_LETTERBOX* lb, int32_t w, int32_t h, int32_t x, int32_t y,
                            MPOINT* out);

// Converts src into dst through the pixel post-processor: flags are its
// orientation bits, smoothing 1 (sampling) or 2 (interpolating), fit 0
// stretch, 1 fit inside and centred (the uncovered destination is not
// written), 2 fill by cutting the source centrally. 0, 2 for a null or
// pixel-less bitmap, or the post-processor's code.
MRESULT ConvertCS(MBITMAP* dst, const MBITMAP* src, int32_t flags, int32_t smoothing, int32_t fit);

// A new descriptor from the process heap with colour, width and height and
// every other field 0. When width x height is non-zero, 16-bit RGB 565 and
// packed YUYV get pitch[0] = ((width x 16 + 31) >> 5) x 4 and 32-bit RGB
// colours pitch[0] = width x 4, each with an uninitialised block of
// pitch[0] x height bytes in plane[0]; other colours get no pixels. NULL for
// a negative size, a block beyond 2 GiB or no memory. Release with
// UTIL_MBitmapRelease.
MBITMAP* UTIL_MBitmapCreate(int32_t width, int32_t height, MCOLORID colour);
// Frees plane[0]'s block (when set) and the descriptor; NULL is ignored.
void UTIL_MBitmapRelease(MBITMAP* bmp);
// The bytes the bridges hand to Java: a JPEG (quality 90, encoded from an
// RGBA copy) of an image, in a new heap block the caller frees with
// MMemFree(nullptr, block). 0 with the block and its size; otherwise no
// block (null, size 0) and 4 when memory ran out, or the conversion's or the
// encoder's code.
MRESULT MBridgeJpegBytes(KOMG_HMGR mgr, const MBITMAP* image, uint8_t** bytes, int32_t* size);
