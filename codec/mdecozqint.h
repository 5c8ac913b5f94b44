// State of the JPEG decoder component, shared by its property and its
// decoding halves.
#pragma once

#include "codec/mcodec.h"
#include "jpeg/jpgdec.h"

struct JpegDecoder {
  MCODEC_COMPONENT base;
  JPG_DECODER* dec;
  MMGR* mmgr;
  int32_t precision;
  int32_t components;
  int32_t width, height;
  int32_t decW, decH;
  MRECT requested;  // image coordinates, as given
  MRECT region;     // image coordinates, inside the image
  MRECT aligned;    // decode coordinates (image / scale), whole MCUs
  int32_t scale;
  MCODEC_PROGRESS progress;
  int32_t nativeColor;
  int32_t rgb;
  int32_t kindColor;
  int32_t hSub, vSub;
  int32_t planeSize[3];
  int32_t pitch[3];
  int32_t whole;  // 1 until the first decode or a region other than the image
  int32_t kind;
  int32_t mcusPerRow, mcuRows;
  int32_t mcuW, mcuH;  // image pixels
  MCODEC_COMPONENT_OPS opsTable;
};

// Floor and ceiling division for any sign, in 64 bits.
inline int64_t divFloor(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int64_t divCeil(int64_t a, int64_t b) { return -divFloor(-a, b); }

// Decodes the aligned rectangle into the caller's planes (Scanlines slot).
MRESULT MDecOzqScanlines(MHandle comp, uint8_t* plane[3], int32_t pitch[3], int32_t* firstLine,
                         int32_t* lineCount);
