// Small bitmap tools of the best-shot bridge: rectangle crop of a packed
// bitmap, plain copies of YUV bitmaps, and the debug helpers that dump
// pictures and raw buffers to files.
#pragma once

#include "platform/komg.h"
#include "platform/mtypes.h"

// Copies rect (right and bottom exclusive) of the source's plane 0 to the
// top-left of the destination's plane 0; bytes per pixel = source pitch /
// source width. 2 for a null bitmap or plane, a zero width, a rect outside
// the source or larger than the destination; 0 otherwise (an empty rect
// copies nothing).
MRESULT UIUtil_BitmapCrop(const MBITMAP* src, MBITMAP* dst, MRECT rect);

// Copies I420, NV21 and UYVY pixels between bitmaps of one colour and size
// (other colours copy nothing). 2 unless both exist with plane 0, the same
// colour and size, and pitches that hold a row.
MRESULT MBitmapCopy(MBITMAP* dst, const MBITMAP* src);

// Bits per pixel of a colour (24 for colours it does not know).
int32_t GetColorDepth(MCOLORID colour);

// Both BGRA8888 of one size: every byte of an image pixel is ANDed with the
// first byte of the mask pixel at the same place. 2 otherwise.
MRESULT MergeBitmapWithMask(MBITMAP* image, const MBITMAP* mask);

// RGB565 into a 32-bit ARGB8888 or BGRA8888 bitmap of the same size, with
// the given alpha as the fourth byte. 2 for null or a size mismatch, 3 for
// other colours.
MRESULT MConvertBitmapToARGB32(int32_t unused, const MBITMAP* src, uint8_t alpha, MBITMAP* dst);

constexpr int32_t FOTREL_NAME_BUFFER = 256;
constexpr MRESULT FOTREL_NAME_EXISTS = 4098;

// buffer (256 bytes) = name without its last 4 characters + "_" + n + ".jpg",
// cut to the buffer. 4098 when a file of that name exists, else 0.
MRESULT RenameImage(char* buffer, int32_t n, const char* name);
// Saves the bitmap as JPEG under the first free name of RenameImage (an
// NV21 bitmap is converted to XRGB8888 first). 0, 2 for null arguments, or
// the conversion's or the save's result.
MRESULT SaveData(KOMG_HMGR mgr, MBITMAP* bmp, const char* name, char* buffer);
// Writes length bytes to path; 0 when the file cannot be opened, else the
// result of closing it.
int32_t DUMP2FILE(const char* path, const void* data, int32_t length);
