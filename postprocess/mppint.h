// Inner records of the post-processor: pixel descriptions, plane layouts,
// the conversion context a routine is built from and the routine record the
// band loop and the fixed routines read.
#pragma once

#include "platform/mtypes.h"
#include "postprocess/ezucompiler.h"
#include "postprocess/mcode.h"
#include "postprocess/mpp.h"

// Internal pixel codes.
constexpr uint32_t MPP_CODE_RGB = 256;
constexpr uint32_t MPP_CODE_GREY = 640;
constexpr uint32_t MPP_CODE_I420 = 1025;
constexpr uint32_t MPP_CODE_PLANAR = 1024;
constexpr uint32_t MPP_CODE_PLANAR_VFIRST = 768;
constexpr uint32_t MPP_CODE_NV21 = 0x70000002;
constexpr uint32_t MPP_CODE_NV12 = 0x70000003;
constexpr uint32_t MPP_CODE_YYUV = 0x70000008;

// Colour-standard codes: upper half the standard, bit 0 video range, bit 1
// full range.
constexpr uint32_t MPP_STD_601_VIDEO = 0x10001;
constexpr uint32_t MPP_STD_601_FULL = 0x10002;
constexpr uint32_t MPP_STD_709_VIDEO = 0x20001;
constexpr uint32_t MPP_STD_709_FULL = 0x20002;

typedef struct _tagMPP_PIXEL_INFO {
  uint32_t code;
  int32_t width;
  int32_t height;
  uint32_t bitsOrStd;  // RGB, palette: bits per pixel; YUV, grey: standard code
  uint32_t f4[3];      // RGB: B, G, R masks; YUV: horizontal subsampling of planes 0-2
  int32_t vsub0;       // YUV: vertical subsampling of plane 0
  union {
    int32_t vsub1;
    const uint32_t* palette;
  };
  int32_t vsub2;
} MPP_PIXEL_INFO;

typedef struct _tagMPP_PLANE_LAYOUT {
  uint32_t code;
  int32_t xStep[3];  // bytes
  int32_t pitch[3];
  uint8_t* plane[3];
  int32_t packed;
  int32_t planar;
  int32_t planeCount;
  int32_t yOffset, uOffset, vOffset;  // bytes inside a packed group
  int32_t bpp;
} MPP_PLANE_LAYOUT;

typedef struct _tagMPP_SAMPLING {
  int32_t h[3];
  int32_t v[3];
} MPP_SAMPLING;

struct _tagMPP_ROUTINE {
  int32_t fixed;              // 0: the entry takes the routine as sixth argument
  void* entry;                // 1: null converts nothing
  int32_t srcOffX, srcOffY;   // 2, 3: after the fill fit
  int32_t dstOffX, dstOffY;   // 4, 5: after the inside fit
  int32_t level;              // 6
  int32_t srcW, srcH;         // 7, 8
  int32_t dstW, dstH;         // 9, 10
  int32_t orientation;        // 11
  int32_t smoothing;          // 12
  MPP_PLANE_LAYOUT srcLayout; // 13-29
  MPP_PLANE_LAYOUT dstLayout; // 30-46: x-steps negated when mirroring left-right
  int32_t dstXStep[3];        // 47-49: never negated
  MPP_SAMPLING dstSampling;   // 50-55: not swapped by transposition
  MCODE_MEM* code;            // 56
  int32_t transpose, mirrorLR, mirrorUD;  // 57-59
  uint32_t hStep, vStep;      // 60, 61: source per destination pixel, 16.16
  uint32_t hInv, vInv;        // 62, 63
  int32_t rDstOffX, rDstOffY; // 64, 65: swapped when transposing
  int32_t rSrcOffX, rSrcOffY; // 66, 67
  MRECT srcRect;              // 68-71: source plane coordinates
  MRECT dstCover;             // 72-75: destination range the source rectangle covers
  int32_t dither;             // 76: 1 when the routine diffuses the error
  int32_t alpha;              // 77
  int32_t whole;              // 78: 1 when a transposed routine has a fast path: bands of 1024 rows
};

typedef struct _tagMPP_CONVERT_CONTEXT {
  int32_t tableSize;          // 0: 0, 512, 3552 or 4352
  uint8_t* table;             // 1: freed when the build ends
  int32_t cbPos, crPos, yPos; // 2-4: in 32-bit entries
  int32_t adjust;             // 5: YUV-to-YUV table exists
  int32_t rgb2yuvTable;       // 6: always 0
  int32_t notRgb16;           // 7: 0 for YUV to 16-bit RGB
  int32_t kind;               // 8: 0 YUV-YUV, 1 YUV-RGB, 2 RGB-RGB, 3 RGB-YUV
  int32_t twice;              // 9: both steps 0x8000
  int32_t exact;              // 10: both steps 0x10000
  int32_t smooth;             // 11
  int32_t smoothRgb[2];       // 12, 13
  int32_t mode;               // 14
  int32_t level4;             // 15
  int32_t noShrink;           // 16
  int32_t genLevel;           // 17
  MDYN_EMITTER emitter;       // 18-21
  int32_t frame[35];          // 22-56
  MPP_SAMPLING srcSampling;   // 57-62
  int32_t srcCompWidth[3];    // 63-65: R, G, B
  int32_t srcCompPos[3];      // 66-68
  MPP_SAMPLING dstSampling;   // 69-74: swapped by transposition
  int32_t dstCompWidth[3];    // 75-77
  int32_t dstCompPos[3];      // 78-80
  MPP_PIXEL_INFO dst;         // 81-90
  MPP_PIXEL_INFO src;         // 91-100
  MPP_PARAM param;            // 101-118
  int32_t enlargeH, enlargeV; // 119, 120
  MPP_ROUTINE r;              // 121-198
} MPP_CONVERT_CONTEXT;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MPP_PIXEL_INFO) == 10 * 4, "pixel info");
static_assert(sizeof(MPP_PLANE_LAYOUT) == 17 * 4, "plane layout");
static_assert(sizeof(MPP_ROUTINE) == 79 * 4, "routine record");
static_assert(sizeof(MPP_CONVERT_CONTEXT) == 200 * 4, "conversion context");
#endif

// A generated routine (AAPCS: the fifth argument on the stack).
typedef void (*MPP_ENTRY)(const MRECT* rect, const int32_t* dstPitch, const int32_t* srcPitch,
                          uint8_t* const* dst, uint8_t* const* src);
// A fixed routine: the same with the routine record.
typedef void (*MPP_FIXED_ENTRY)(const MRECT* rect, const int32_t* dstPitch, const int32_t* srcPitch,
                                uint8_t* const* dst, uint8_t* const* src, const MPP_ROUTINE* r);

// Format mapping and tables.
MRESULT MMapPixel(MPP_PIXEL_INFO* info, const MPP_FORMAT* fmt);
int32_t MFormatColorID_GetBPP(const MPP_PIXEL_INFO* info, MPP_PLANE_LAYOUT* layout);
MRESULT MInitConvertParam(const MPP_PIXEL_INFO* info, MPP_PLANE_LAYOUT* layout, MPP_SAMPLING* sampling);
MRESULT MInitConvertData(uint32_t code, MPP_PLANE_LAYOUT* layout, uint8_t* const planes[3],
                         const int32_t pitches[3]);
int32_t MGetMaskSize(uint32_t mask);
int32_t MGetMaskPos(uint32_t mask);
int32_t MUL16x32_8Bit(int32_t factor, int32_t value);
int32_t MCMul(const MPP_CONVERT_CONTEXT* ctx, int32_t coefficient, MBool chroma);
int32_t MCAdd(const MPP_CONVERT_CONTEXT* ctx, int32_t term, int32_t chromaCoefficient);
// YUV-to-RGB coefficients (16.16) of a standard code: Y gain, Cr to R, Cr to
// G, Cb to B, Cb to G, R offset, G offset, B offset.
const int32_t* MppYuv2RgbCoefficients(uint32_t std);
// RGB-to-YUV multiply-accumulate coefficients (Q14): Y from R, G, B; U; V.
const int16_t* MppRgb2YuvCoefficients(uint32_t std);
// Lookup tables of the context's kind into ctx->table (no table when the
// allocation fails). 0 or 4.
MRESULT MppBuildTables(MPP_CONVERT_CONTEXT* ctx);

// Builds one routine record. fitUnit: the grid (0, 2 or 4 pixels) a fit's
// margins are rounded to, or -1 for the grid of the routine's mode; the
// three routines of a mode-256 handle share one, so they draw one geometry.
MRESULT MPPCreateIn(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                    MPP_ROUTINE** ppRoutine, int32_t fitUnit = -1);
void MPPDestroyIn(MPP_ROUTINE* r);
MRESULT MPProcessIn(const MPP_ROUTINE* r, uint8_t* const dst[3], const MRECT* rect,
                    const int32_t dstPitch[3], uint8_t* const src[3], const int32_t srcPitch[3]);
