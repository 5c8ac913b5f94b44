// Bitmap buffers (one heap block for all planes, owned by plane[0]), solid
// fills and the size arithmetic of fitting and zooming.
#pragma once

#include "platform/mcolor.h"
#include "platform/mtypes.h"

// Build label of the module; does nothing.
void Label_mdutils_4_0_48_05122011(void);

// Allocates zeroed pixels for colorID, width and height of bmp. Zero pitches
// get the defaults (planar layouts: all three when any is 0), rows and
// planes are padded to multiples of 16 for YUV and grey layouts. A block
// already in plane[0] is freed once the new one exists. 2 for a null bitmap
// or caller pitches too small for the width; 3 for a size <= 0 or a colour
// without an allocation rule; 4 out of memory.
MRESULT MdBitmapAlloc(MBITMAP* bmp);
// Frees plane[0]'s block and zeroes the descriptor; 2 for null.
MRESULT MdBitmapFree(MBITMAP* bmp);

// Checks a caller's bitmap descriptor before anything reads or writes its
// pixels: 2 for a null bitmap, a width or height below 1, a missing plane,
// a pitch whose magnitude is below the row's bytes (packed 4:2:2 in whole
// pixel pairs, semi-planar chroma as interleaved pairs), or planes whose
// rows would run past either end of the address space. Negative pitches
// (rows going up in memory) pass. A colour ID without a known layout is
// left to the conversion that meets it: only its plane 0 is checked.
MRESULT MdBitmapCheck(const MBITMAP* bmp);

// Fills rect (inside the bitmap, right and bottom exclusive) with one colour.
// Packed RGB: b0, b1, b2 in memory order (24 and 32 bits, alpha 255) or as
// the 5-6-5 value with b0 in the top bits; 8-bit index and grey: b0; YUV
// layouts: Y = b0, U = b1, V = b2 in every plane. 2 for a null bitmap or
// rect, a rect outside the bitmap or reversed, missing planes or pitches
// too small; 3 for a layout it cannot fill.
MRESULT FillColorFast(MBITMAP* bmp, uint8_t b0, uint8_t b1, uint8_t b2, const MRECT* rect);

// Fits width x height into the box keeping the aspect ratio (sizes inside
// the box stay); *pScale (optional) is new over old. 2 for null sizes or a
// size or box <= 0.
MRESULT MdUtilsCalcFitinSize(int32_t boxW, int32_t boxH, int32_t* pW, int32_t* pH, double* pScale);
// Scales width x height so that it covers the box.
MRESULT MdUtilsCalcFitoutSize(int32_t boxW, int32_t boxH, int32_t* pW, int32_t* pH, double* pScale);
MRESULT _CalcFitImageSize(int32_t boxW, int32_t boxH, int32_t* pW, int32_t* pH, double* pScale,
                          MBool fitIn);
// Each edge becomes (int32)(edge * factor + 0.5), truncated toward zero and
// held to the 32-bit range; 2 for a null rect or a factor that is not finite.
MRESULT MdUtilsCalcZoomRegion(MRECT* rect, double factor);
// As the region, a result <= 0 becomes 1.
MRESULT MdUtilsCalcZoomSize(int32_t* pW, int32_t* pH, double factor);
