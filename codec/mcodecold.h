// Older codec object (MCODEC): a decoder component found for a stream, old
// colour ids, palettes and transparency of palette images, colour conversion
// of decoded rows through the colour-convert wrapper, chroma adjustment
// tables, and for the JPEG decoder the region-and-zoom decode (an output
// region of an output image of any size, strip by strip).
#pragma once

#include "codec/mcodec.h"
#include "codec/midec.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"

struct _tagMCODEC;
typedef struct _tagMCODEC MCODEC;

// Properties the object reads, keeps or passes on, beyond those of the
// components and of the decoder object (whose ids it shares: 3 takes an
// MCOLORID_OLD here, 4 is the transparent colour).
enum : uint32_t {
  MCODEC_PROP_BACKGROUND = 6,        // 4 bytes
  MCODEC_PROP_PALETTE_COUNT = 4096,  // 4 bytes
  MCODEC_PROP_PALETTE = 4097,        // entries B, G, R, X; at most 1,024 bytes
  MCODEC_PROP_FRAME_PALETTE = 4866,
  MCODEC_PROP_GIF_FRAME = 4869,      // MCODEC_GIF_FRAME, 32 bytes
  MCODEC_PROP_PASSES = 5121,
  MCODEC_PROP_TRANSPARENT = 5122,
  MCODEC_PROP_U_TABLE = 5385,        // 256 int32 offsets by luma
  MCODEC_PROP_V_TABLE = 5392,
  MCODEC_PROP_UV_TABLE_SWITCH = 5393,
  MCODEC_PROP_ICON_MASK = 5634,
  MCODEC_PROP_BMP_OPTION = 4611,
  MCODEC_PROP_ENC_INPUT_COLOR = 8194,
};

// Frame record of a GIF decoder.
typedef struct _tagMCODEC_GIF_FRAME {
  uint16_t left, top, width, height;
  uint8_t reserved0[8];
  int32_t localPalette;  // byte 16: non-zero when the frame has its own palette
  int32_t interlaced;    // byte 20: rows decoded one by one
  int32_t transparent;   // byte 24
  int32_t transIndex;    // byte 28
} MCODEC_GIF_FRAME;

// File type from the header; component id 0 searches. 3 for an unknown
// type, MRC_NO_COMPONENT when no component is registered for it.
MRESULT MCodec_DecodeCreate(KOMG_HMGR mgr, MSTREAM* stream, uint32_t componentId, MCODEC** codec);
// fileType 0 sniffs the header; a WBMP header with a name whose extension is
// not ".wbmp" searches with subtype 0.
MRESULT MCodec_CreateDecoderEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, int32_t value,
                               const uint32_t* exclude, int32_t excludeCount, MCODEC** codec);
MRESULT MCodec_CreateDecoderExWithFileName(KOMG_HMGR mgr, MSTREAM* stream, const char* fileName,
                                           uint32_t fileType, int32_t value,
                                           const uint32_t* exclude, int32_t excludeCount,
                                           MCODEC** codec);

MRESULT MCodec_GetProp(MCODEC* codec, uint32_t id, void* buffer, int32_t size);
MRESULT MCodec_SetProp(MCODEC* codec, uint32_t id, void* buffer, int32_t size);
MRESULT MOld_GetProp(MCODEC* codec, uint32_t id, void* buffer, int32_t size);
MRESULT MOld_SetProp(MCODEC* codec, uint32_t id, void* buffer, int32_t size);

// With an output region set on a JPEG decoder: the whole region in one call
// (the planes take its top-left pixel; *count becomes its height).
// Otherwise plain line decoding.
MRESULT MCodec_DecodeScanlines(MCODEC* codec, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                               int32_t* count);
MRESULT MOld_DecodeScanlines(MCODEC* codec, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                             int32_t* count);
// Rectangle (image coordinates, NULL = whole) zoomed by zoom <= 1 into one
// buffer of the output colour.
MRESULT MCodec_DecodeData(MCODEC* codec, double zoom, const MRECT* rect, uint8_t* dst,
                          int32_t dstPitch);

MRESULT MCodec_Destroy(MCODEC* codec);
MRESULT MOld_Destroy(MCODEC* codec);

// Decode size and IDCT scale index (divisor 1 << index) that cover an
// output of outW x outH from a source rectangle of srcW x srcH.
void GetDecodeScaleSize(int32_t imageW, int32_t imageH, int32_t srcW, int32_t srcH, int32_t outW,
                        int32_t outH, int32_t size[2], int32_t* scaleIndex);
// One heap block of lines x width pixels of colour (old id or new-form
// planar id), filled with 255; 3 for a colour without a rule.
MRESULT AllocBlockBuffer(const int32_t size[2], int32_t* lines, uint8_t* plane[3], int32_t pitch[3],
                         uint32_t colour);
void FreeBlockBuffer(uint8_t* plane[3]);
