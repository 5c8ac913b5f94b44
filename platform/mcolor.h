// Colour identifiers (MCOLORID), the old numbering (MCOLORID_OLD) and the
// description of pixel layouts.
//
// MCOLORID bit fields:
//   28-31 family: 1 packed RGB, 3 packed 32-bit RGB with alpha, 4 palette,
//         5 YUV, 6 grey, 7 semi-planar YUV
//   24-27 size class: RGB 4..7 = 8, 16, 24, 32 bits; palette and grey
//         1..5 = 1, 2, 4, 8, 16 bits
//   12-13 YUV, grey, semi-planar: colour standard and range
//   RGB: bit 12 component order reversed, bit 14 colour in the high three
//         bytes of 32; bits 8-11, 4-7, 0-3 component widths minus 1
//   YUV: bit 11 planar; packed byte order in bits 8-10; planar bit 9 V plane
//         first; bits 4-7 and 0-3 horizontal and vertical chroma
//         subsampling minus 1
//   semi-planar: bits 0-3: 2 NV21 (V, U interleaved), 3 NV12 (U, V), 4 and 5
//         the 4:2:2 forms
#pragma once

#include "platform/mtypes.h"

typedef uint32_t MCOLORID_OLD;

constexpr MCOLORID MCOLORID_RGB565 = 0x15000454;
constexpr MCOLORID MCOLORID_BGR565 = 0x15001454;
constexpr MCOLORID MCOLORID_RGB555 = 0x15000444;
constexpr MCOLORID MCOLORID_BGR555 = 0x15001444;
constexpr MCOLORID MCOLORID_RGB444 = 0x15000333;
constexpr MCOLORID MCOLORID_BGR444 = 0x15001333;
constexpr MCOLORID MCOLORID_RGB888 = 0x16000777;  // bytes B, G, R
constexpr MCOLORID MCOLORID_BGR888 = 0x16001777;  // bytes R, G, B
constexpr MCOLORID MCOLORID_RGB666 = 0x16000555;
constexpr MCOLORID MCOLORID_BGR666 = 0x16001555;
constexpr MCOLORID MCOLORID_XRGB8888 = 0x17000777;
constexpr MCOLORID MCOLORID_XBGR8888 = 0x17001777;
constexpr MCOLORID MCOLORID_ARGB8888 = 0x37000777;
constexpr MCOLORID MCOLORID_ABGR8888 = 0x37001777;
constexpr MCOLORID MCOLORID_RGBA8888 = 0x37004777;
constexpr MCOLORID MCOLORID_BGRA8888 = 0x37005777;
constexpr MCOLORID MCOLORID_INDEX1 = 0x41000000;
constexpr MCOLORID MCOLORID_INDEX2 = 0x42000000;
constexpr MCOLORID MCOLORID_INDEX4 = 0x43000000;
constexpr MCOLORID MCOLORID_INDEX8 = 0x44000000;
constexpr MCOLORID MCOLORID_GRAY1 = 0x61000000;
constexpr MCOLORID MCOLORID_GRAY2 = 0x62000000;
constexpr MCOLORID MCOLORID_GRAY4 = 0x63000000;
constexpr MCOLORID MCOLORID_GRAY8 = 0x64000000;
constexpr MCOLORID MCOLORID_GRAY16 = 0x65000000;
constexpr MCOLORID MCOLORID_YUYV = 0x50000010;
constexpr MCOLORID MCOLORID_YVYU = 0x50000210;
constexpr MCOLORID MCOLORID_UYVY = 0x50000410;
constexpr MCOLORID MCOLORID_VYUY = 0x50000610;
constexpr MCOLORID MCOLORID_I444 = 0x50000800;
constexpr MCOLORID MCOLORID_I440 = 0x50000801;
constexpr MCOLORID MCOLORID_I422 = 0x50000810;
constexpr MCOLORID MCOLORID_I420 = 0x50000811;
constexpr MCOLORID MCOLORID_I411 = 0x50000830;
constexpr MCOLORID MCOLORID_PLANAR_H1V4 = 0x50000803;
constexpr MCOLORID MCOLORID_PLANAR_H2V4 = 0x50000813;
constexpr MCOLORID MCOLORID_PLANAR_H3V1 = 0x50000820;
// Chroma of one sample per 4 x 2, 3 x 2, 1 x 3 and 2 x 3 pixels.
constexpr MCOLORID MCOLORID_PLANAR_H4V2 = 0x50000831;
constexpr MCOLORID MCOLORID_PLANAR_H3V2 = 0x50000821;
constexpr MCOLORID MCOLORID_PLANAR_H1V3 = 0x50000802;
constexpr MCOLORID MCOLORID_PLANAR_H2V3 = 0x50000812;
constexpr MCOLORID MCOLORID_YV12 = 0x50000A11;
constexpr MCOLORID MCOLORID_NV21 = 0x70000002;
constexpr MCOLORID MCOLORID_NV12 = 0x70000003;

// Range bits (12-13) of YUV, grey and semi-planar identifiers.
constexpr MCOLORID MCOLORID_RANGE_MASK = 0x3000;
constexpr MCOLORID MCOLORID_RANGE_BT601_VIDEO = 0x0000;
constexpr MCOLORID MCOLORID_RANGE_BT601_FULL = 0x1000;
constexpr MCOLORID MCOLORID_RANGE_BT709_VIDEO = 0x2000;
constexpr MCOLORID MCOLORID_RANGE_BT709_FULL = 0x3000;

// One row of the old/new table; alias rows (flag 1) hold the video-range
// twin of the row before and serve the new-to-old direction only.
typedef struct _tagMCOLOR_PAIR {
  MCOLORID_OLD oldID;
  MCOLORID newID;
  uint32_t alias;
} MCOLOR_PAIR;

constexpr int32_t MCOLOR_PAIR_COUNT = 57;
extern const MCOLOR_PAIR g_arrColorPair[MCOLOR_PAIR_COUNT];

// First row with this new ID (alias rows included); unknown IDs unchanged.
MCOLORID_OLD MdUtilsNewColorID2Old(MCOLORID id);
// First non-alias row with this old ID; unknown IDs unchanged.
MCOLORID MdUtilsOldColorID2New(MCOLORID_OLD id);

// Chroma subsampling, bits per pixel of plane 0, plane count and bytes per
// chroma sample position; every output is optional and written only on
// success. 3 for an identifier without a description. The range bits of
// YUV identifiers are ignored.
MRESULT MdUtilsFormatColorIDEx(MCOLORID id, int32_t* pHSub, int32_t* pVSub, int32_t* pBits,
                               int32_t* pPlanes, int32_t* pChromaBytes);
MRESULT MdUtilsFormatColorID(MCOLORID id, int32_t* pHSub, int32_t* pVSub, int32_t* pBits,
                             int32_t* pPlanes);
// Describes an old ID (new-form IDs are described as they are) and returns
// the new ID; the outputs default to 1, 1, 8 bits, 1 plane.
MCOLORID MdUtilsFormatOldColorID(MCOLORID_OLD id, int32_t* pHSub, int32_t* pVSub, int32_t* pBits,
                                 int32_t* pPlanes);
// Bits per pixel: the RGB, palette and grey layouts of the old numbering
// and the 32-bit new forms; 0 for everything else (YUV of either numbering,
// new forms of other depths).
int32_t MdUtilsGetColorDepth(uint32_t id);
