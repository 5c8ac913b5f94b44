// Pixel post-processor: converts pixel planes of one colour layout and size
// into another while it scales, turns by quarter turns, mirrors and crops.
// Each handle holds one routine (three in mode 256: border strips, an
// interior aligned to 2 pixels, an interior aligned to 4 pixels), a fixed
// routine or ARM code generated for the pair.
#pragma once

#include "platform/mtypes.h"

// Result codes besides 0: MRC_INVALID_PARAM (2), MRC_UNSUPPORTED (3, also
// for pairs whose code generator this build lacks), MRC_NO_MEMORY (4).

typedef struct _tagMPP_FORMAT {
  MCOLORID colorID;
  int32_t width;
  int32_t height;
  const uint32_t* palette;  // palette IDs only: 4-byte entries
} MPP_FORMAT;

// Parameter block: 18 signed words; words a caller does not use stay 0 (the
// block is part of the handle cache's key).
typedef struct _tagMPP_PARAM {
  int32_t smoothing;    // 2 interpolating, 1 plain sampling
  int32_t orientation;  // bit 0 transpose, bit 1 mirror left-right, bit 2 up-down
  int32_t level;        // code variants 2, 3, 4; 5 rounds the 4-aligned interior
  int32_t mode;         // 1, 2, 3, 4 or 256
  int32_t fit;          // bit 0 fit inside, bit 1 fill by cropping the source
  int32_t dither;       // 1: error diffusion into 16-bit RGB
  int32_t brightness;   // -128..128
  int32_t contrast;     // -128..128
  int32_t saturation;   // -128..128
  int32_t srcOffsetX, srcOffsetY;  // source area origin in the source planes
  int32_t dstOffsetX, dstOffsetY;  // destination area origin
  MRECT srcRect;        // part of the source to use; all 0 = the whole area
  int32_t alpha;        // fourth byte of 32-bit destinations (above 255: 255)
} MPP_PARAM;

// Planes are addressed at their picture's (0, 0): a caller holding only some
// rows or columns (a strip, a band) passes its buffer moved back by their
// offset, an address that may lie outside any memory and even wrap around
// the address space. Such a base and a sample's offset from it meet through
// integers, never through pointer arithmetic on the base.
inline uint8_t* MPlaneAt(uint8_t* base, int64_t offset) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset));
}
inline const uint8_t* MPlaneAt(const uint8_t* base, int64_t offset) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset));
}

// Largest width, height and offset a handle converts: 16.16 positions of
// its samples fit a signed 32-bit register.
constexpr int32_t MPP_MAX_EXTENT = 32767;

constexpr int32_t MPP_MODE_PIXEL = 1;
constexpr int32_t MPP_MODE_STRETCH = 2;
constexpr int32_t MPP_MODE_BLOCK = 3;
constexpr int32_t MPP_MODE_SMOOTH_I420 = 4;
constexpr int32_t MPP_MODE_SPLIT = 256;

constexpr int32_t MPP_ORIENT_TRANSPOSE = 1;
constexpr int32_t MPP_ORIENT_MIRROR_LR = 2;
constexpr int32_t MPP_ORIENT_MIRROR_UD = 4;
constexpr int32_t MPP_ORIENT_90 = 3;
constexpr int32_t MPP_ORIENT_180 = 6;
constexpr int32_t MPP_ORIENT_270 = 5;

struct _tagMPP_ROUTINE;
typedef struct _tagMPP_ROUTINE MPP_ROUTINE;

typedef struct _tagMPP_HANDLE {
  int32_t mode;
  MPP_ROUTINE* routine[3];
} MPP_HANDLE;

// Builds a handle converting src into dst (destination first). 0, 2 (null
// argument, zero or negative size, hostile size or offset, zero step), 3,
// 4 or a generator's code; *phHandle is null on failure. The records are
// only read.
MRESULT MPPCreate(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                  MPP_HANDLE** phHandle);
// Converts the destination rectangle (null: the whole destination area)
// from caller-owned planes. Planes: luma or pixel plane first; semi-planar
// layouts take plane 1 at the first U byte and plane 2 at the first V byte.
// 2 for a null handle, array or first plane pointer, else 0.
MRESULT MPProcess(const MPP_HANDLE* h, uint8_t* const dst[3], const MRECT* rect,
                  const int32_t dstPitch[3], uint8_t* const src[3], const int32_t srcPitch[3]);
// As MPProcess for destination planes that start at point pt of the area.
MRESULT MPProcessEx(const MPP_HANDLE* h, uint8_t* const dst[3], const MPOINT* pt, const MRECT* rect,
                    const int32_t dstPitch[3], uint8_t* const src[3], const int32_t srcPitch[3]);
// Maps a destination rectangle to the source rectangle it needs (source
// all zero) or a source rectangle to the destination it covers (destination
// all zero); 2 when both are non-zero or an argument is null.
MRESULT MPPAlign(const MPP_HANDLE* h, MRECT* dstRect, MRECT* srcRect);
MRESULT MPPDestroy(MPP_HANDLE* h);
// *pDither = 1 when every routine of the handle diffuses the error into
// 16-bit RGB (asked with param word 5), 0 when a routine was built without
// (a conversion the routines cannot diffuse: RGB sources other than RGB888
// into RGB565 unturned, interpolated samples, the walk behind exact
// doubling). 2 for a null argument, else 0.
MRESULT MPPGetDither(const MPP_HANDLE* h, int32_t* pDither);
// 1.0.8 and a nine-character revision text (with its zero) when length > 8.
MRESULT PostProcessGetVersionInfo(int32_t* pMajor, int32_t* pMinor, int32_t* pBuild, char* text,
                                  int32_t length);
