// Colour conversion of decoded rows: the row converters for pairs of simple
// packed layouts, a post-process handle from the cache for everything else.
#pragma once

#include "codec/mdconvert.h"
#include "platform/mcolor.h"
#include "platform/mtypes.h"
#include "postprocess/mppcache.h"

typedef struct _tagMCC_CONTEXT {
  MPP_HANDLE* handle;      // post-process mode
  MD_CONVERTER* converter;  // converter mode
  uint32_t converterMode;
  MPP_WRAPPER* wrapper;
} MCC_CONTEXT;

typedef struct _tagMPixel {
  MCOLORID_OLD id;
  uint32_t bits;
  uint32_t mask[3];
  uint32_t reserved[2];
} MPixel;

// The part of the codec object's settings the wrapper reads.
typedef struct _tagMCC_SETTINGS {
  uint32_t alpha;  // fourth byte of 32-bit outputs in post-process mode
} MCC_SETTINGS;

// New-form id of a colour as the codecs number it: old numbers through the
// platform's table, whose YUV numbers are full range (I420 is 0x50001811);
// the JPEG decoder's samplings without an old number (1x4, 2x4, 3x1) come
// as new-form ids without range bits and are full range as well.
MCOLORID MCC_NewColorID(MCOLORID_OLD id);

// Rects: only right and bottom are read, as width and height. NULL when out
// of memory, for a converter pair without a member, or when no handle.
MCC_CONTEXT* MCC_Init(KOMG_HMGR mgr, const MCC_SETTINGS* settings, const MRECT* dstRect,
                      const MPixel* dstPixel, const MRECT* srcRect, const MCOLORID_OLD* srcId,
                      int32_t rangeOverride, uint32_t rangeBits, int32_t alphaDstCheck);
MRESULT MCC_Process(MCC_CONTEXT* cc, uint8_t* const dst[3], const MRECT* rect, const int32_t dstPitch[3],
                    int32_t unused, uint8_t* const src[3], const int32_t srcPitch[3]);
MRESULT MCC_Process_ICO(MCC_CONTEXT* cc, uint8_t* const dst[3], const MRECT* rect, const int32_t dstPitch[3],
                        int32_t unused, uint8_t* const src[3], const int32_t srcPitch[3],
                        uint8_t* const mask[3], const int32_t maskPitch[3]);
void MCC_Release(MCC_CONTEXT* cc);
MRESULT MCC_SetTransColor(MCC_CONTEXT* cc, uint8_t value);
MRESULT MCC_SetBackGroundColor(MCC_CONTEXT* cc, uint32_t colour);
MRESULT MCC_SetbTransColorGif(MCC_CONTEXT* cc, uint32_t flag);
MRESULT MCC_SetbTransColorPng(MCC_CONTEXT* cc, uint32_t flag);
MRESULT MCC_SetdwTransColorGif(MCC_CONTEXT* cc, uint32_t index);
MRESULT MCC_SetbSupportTransparency(MCC_CONTEXT* cc, uint32_t flag);
MRESULT MCC_SetAlpha(MCC_CONTEXT* cc, uint32_t mode, uint32_t alpha);
MRESULT MCC_SetbTransColorICO(MCC_CONTEXT* cc, uint32_t flag);
MRESULT MCC_SetPalette(MCC_CONTEXT* cc, const uint8_t* palette, const uint8_t* dstPalette);
MRESULT MCC_SetFillMode(MCC_CONTEXT* cc, int32_t mode);
MRESULT MCC_Align(MCC_CONTEXT* cc, MRECT* dstRect, MRECT* srcRect);

int32_t MUtilsGetColorSpacePanes(MCOLORID_OLD id);
MRESULT MUtilsFormat2MPixel(MCOLORID_OLD id, MPixel* pixel);
