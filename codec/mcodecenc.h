// The older codec object (MCODEC) as an encoder: it finds the encoder
// component of a file type, lets the component choose the colour it takes
// and converts the caller's lines into that colour before handing them on.
#pragma once

#include "codec/mcodecold.h"

// Encoder properties of the components and the objects above them.
enum : uint32_t {
  MCODEC_PROP_ENC_8193 = 8193,              // refused by the JPEG encoder
  MCODEC_PROP_ENC_VALUE_PAIR = 8195,        // 8 bytes, stored only
  MCODEC_PROP_JPEG_QUALITY = 8449,          // 4 bytes, 0-100
  MCODEC_PROP_JPEG_HEADER = 8450,           // bytes written after SOI instead of APP0
  MCODEC_PROP_BMP_ENC_OPTION = 8707,        // 4 bytes
  MCODEC_PROP_ENC_SCALE = 8964,             // 4 bytes: 0, 1, 2, 4, 8
  MCODEC_PROP_ENC_SCALED_SIZE = 8965,       // 8 bytes
  MCODEC_PROP_ENC_INPUT_PLANES = 8966,      // pair of pointers
  MCODEC_PROP_INDEX_INTERVAL = 5638,        // 4 bytes, MCUs
  MCODEC_PROP_BAND_MODE = 5641,             // 4 bytes; band streams end with a trailer
};

// Record given to MCodec_EncodeCreate and to an encoder component's Init.
typedef struct _tagMCODEC_ENCODE_PARAM {
  MSTREAM* stream;
  int32_t width;
  int32_t height;
  MCOLORID_OLD colour;  // lines' colour; replaced by the component's choice
  int32_t value[2];     // 1000, 1000 from the savers, 100, 100 from MIEnc
  int32_t reserved[4];
} MCODEC_ENCODE_PARAM;

// Colour with its description for the post-processor.
typedef struct _tagMCODEC_COLOUR {
  MCOLORID_OLD old;
  MCOLORID id;  // new form
  int32_t h, v, bits, planes;
} MCODEC_COLOUR;

// What an encoding MCODEC keeps beside the shared record (its enc word):
// the colour the component takes and the colour of the caller's lines.
typedef struct _tagMCODEC_ENCODER {
  MCODEC_COLOUR encColour, lineColour;
} MCODEC_ENCODER;

// Encoder for fileType (or the component id given), bound to param->stream.
// 2 for a zero width or height, 3 for a type without a codec subtype, the
// search result (0x80000) when no encoder is registered, 4 out of memory.
MRESULT MCodec_EncodeCreate(KOMG_HMGR mgr, MCODEC_ENCODE_PARAM* param, uint32_t fileType,
                            uint32_t componentId, MCODEC** codec);
// Encodes *lineCount lines of the caller's colour, converting them to the
// component's colour in chunks of 32 lines.
MRESULT MCodec_EncodeScanlines(MCODEC* codec, uint8_t* plane[3], int32_t pitch[3],
                               int32_t* lineCount);
// Lines already in the component's colour.
MRESULT MOld_EncodeScanlines(MCODEC* codec, uint8_t* plane[3], int32_t pitch[3],
                             int32_t* lineCount);
// Every line of a one-plane image from one buffer.
MRESULT MCodec_EncodeData(MCODEC* codec, uint8_t* data, int32_t pitch);
// MCodec_SetProp 8194 of an encoder: the colour of the lines to come.
MRESULT MCodecSetEncInputColour(MCODEC* codec, void* buffer, int32_t size);
// The encoder state of an encoding codec; NULL for a decoder.
const MCODEC_ENCODER* MCodecEncoderState(const MCODEC* codec);
