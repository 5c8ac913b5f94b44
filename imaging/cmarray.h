// Matrix and image headers of the fixed-point vision routines, their tables,
// the 32-byte-aligned allocator and the shared status codes.
#pragma once

#include <array>

#include "platform/mmem.h"
#include "platform/mtypes.h"

// Status codes of the vision routines: 0 success, negative failure.
enum : int32_t {
  CM_STS_OK = 0,
  CM_STS_BAD_SIZE = -1,        // width, step, window or kernel size
  CM_STS_NULL = -2,            // null argument or data; no memory for data
  CM_STS_NO_MEMORY = -3,       // no memory for a work buffer
  CM_STS_BAD_FLAG = -9,        // flags, criteria, pyramid declared but absent
  CM_STS_OUT_OF_RANGE = -11,   // count, level, anchor, aperture, order
  CM_STS_CHANNELS = -12,       // several channels where one is required
  CM_STS_BAD_ARG = -14,        // data state, small buffer, kernel, request
  CM_STS_CHANNEL_RANGE = -102, // channel count outside 1 to 4
  CM_STS_FORMAT = -104,        // element format or channel count
  CM_STS_SIZES = -105,         // sizes of two arrays differ
  CM_STS_TYPE = -108,          // data type, or depth codes differ
};

// Depth codes (type bits 0 to 2); bits 3 and 4 hold channels - 1.
enum : int32_t {
  CM_8U = 0, CM_8S = 1, CM_16U = 2, CM_16S = 3, CM_32S = 4, CM_32 = 5,
  CM_64 = 6, CM_NONE = 7,
};
constexpr int32_t cmMakeType(int32_t depth, int32_t channels) {
  return depth + 8 * (channels - 1);
}

// Image depths: bits per channel element, bit 31 for signed elements.
constexpr uint32_t CM_DEPTH_SIGN = 0x80000000u;
constexpr uint32_t CM_DEPTH_1U = 1, CM_DEPTH_8U = 8, CM_DEPTH_16U = 16,
                   CM_DEPTH_32 = 32, CM_DEPTH_8S = CM_DEPTH_SIGN | 8,
                   CM_DEPTH_16S = CM_DEPTH_SIGN | 16,
                   CM_DEPTH_32S = CM_DEPTH_SIGN | 32;

constexpr int32_t CM_MAT_MAGIC = 0x42420000;  // high half of a matrix type word
constexpr int32_t CM_MAT_CONTINUOUS = 0x200;
constexpr int32_t CM_IMAGE_TAG = 40;

typedef struct _tagcmSize {
  int32_t width;
  int32_t height;
} cmSize;

typedef struct _tagcmPoint {
  int32_t x;
  int32_t y;
} cmPoint;

typedef struct _tagcmPoint2D32f {
  float x;
  float y;
} cmPoint2D32f;

typedef struct _tagcmMat {
  int32_t type;        // 0x4242 << 16 | continuous flag | type code
  int32_t step;        // bytes per row; 0 for a one-row matrix
  int32_t* refCount;   // count at the head of an owned data block, or null
  uint8_t* data;
  int32_t rows;
  int32_t cols;
} cmMat;

typedef struct _tagcmImage {
  int32_t tag;          // always 40
  int32_t channels;
  uint32_t depth;       // CM_DEPTH_*
  uint32_t origin;      // kept, never read
  int32_t width;
  int32_t height;
  int32_t imageSize;    // height * rowStep bytes
  uint8_t* data;
  int32_t rowStep;      // multiple of the alignment
  uint8_t* dataOrigin;
} cmImage;

// Either header; the first word tells which.
typedef void cmArr;

extern const int32_t ZELK_icmPixSize[32];
extern const int8_t ZELK_icmDepthToType[18];
extern const int32_t ZELKkerX[3];
extern const int32_t ZELKkerY[3];
extern const std::array<int32_t, 256> ZELK_icm8x32fpTab;  // i * 16384

void* ZELKcmAlloc(MHandle context, uint32_t length);
void ZELKcmFree(MHandle context, void** pointer);

cmMat* ZELKcmInitMatHeader(cmMat* mat, int32_t rows, int32_t cols, int32_t type,
                           void* data, int32_t step);
cmSize ZELKcmGetSize(const cmArr* array);
cmMat* ZELKcmGetMat(cmArr* array, cmMat* storage);
cmImage* ZELKcmInitImageHeader(cmImage* image, cmSize size, uint32_t depth,
                               int32_t channels, int32_t origin, int32_t alignment);
cmImage* ZELKcmCreateImageHeader(MHandle context, cmSize size, uint32_t depth,
                                 int32_t channels);
cmMat* ZELKcmCreateMatHeader(MHandle context, int32_t rows, int32_t cols, int32_t type);
int32_t ZELKcmCreateData(MHandle context, cmArr* array);
cmImage* ZELKcmCreateImage(MHandle context, cmSize size, uint32_t depth, int32_t channels);
cmMat* ZELKcmCreateMat(MHandle context, int32_t rows, int32_t cols, int32_t type);
void cmDecRefData(MHandle context, cmMat* mat);
void ZELKcmReleaseData(MHandle context, cmArr* array);
void ZELKcmReleaseImageHeader(MHandle context, cmImage** image);
void ZELKcmReleaseImage(MHandle context, cmImage** image);
void ZELKcmReleaseMat(MHandle context, cmMat** mat);

// 1 when the array is a matrix header or an image header.
inline bool cmIsMat(const cmArr* a) {
  int32_t w;
  if (!a) return false;
  MMemCpy(&w, a, 4);
  return (static_cast<uint32_t>(w) >> 16) == 0x4242u;
}
inline bool cmIsImage(const cmArr* a) {
  int32_t w;
  if (!a) return false;
  MMemCpy(&w, a, 4);
  return w == CM_IMAGE_TAG;
}
inline int32_t cmMatDepth(const cmMat* m) { return m->type & 7; }
inline int32_t cmMatChannels(const cmMat* m) { return ((m->type >> 3) & 3) + 1; }
inline int32_t cmMatTypeCode(const cmMat* m) { return m->type & 31; }
