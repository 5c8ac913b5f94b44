// Baseline sequential JPEG encoder: one or three components of 8-bit
// samples, Huffman coded, written through the library's stream glue.
#pragma once

#include <stdint.h>

#include "jpeg/jpgcommon.h"
#include "jpeg/jpgdec.h"

// Creation record (eleven 32-bit words).
typedef struct _tagJPG_ENCODER_PARAM {
  void* stream;            // MSTREAM* (or the caller's object with streamCb)
  int32_t width;
  int32_t height;          // 0 or negative: counted while encoding
  int32_t bufferSize;      // bit writer's output buffer in bytes; 0 = 4096
  uint32_t format;         // input format 0-23
  int32_t sampling;        // 0 4:2:0, 1 4:2:2, 2 4:4:0, 3 4:4:4, 4 grey
  int32_t headerFirst;     // write and flush the header at creation
  void* allocUser;
  JPG_ALLOC_CALLBACK alloc;
  JPG_FREE_CALLBACK release;
  JPG_STREAM_CALLBACK streamCb;
} JPG_ENCODER_PARAM;

typedef struct _tagJPG_ENCODER JPG_ENCODER;

// Argument of ozqJpgEncoderWriteMCUs.
typedef struct _tagJPGENC_MCU_REQUEST {
  int32_t kind;   // 0 decoder stream, 1 coefficients, 2 YCbCr planes, 3 RGB565
  int32_t count;  // MCUs to encode; ends at -1
  int32_t mcuX;
  int32_t mcuY;
  void* data;     // kind 0: JPG_DECODER*; else JPG_PLANES*
} JPGENC_MCU_REQUEST;

// Progress function of JPGENC_PROP_PROGRESS: (percent, user) -> non-zero stops.
typedef int32_t (*JPGENC_PROGRESS)(int32_t percent, void* user);

enum {
  JPGENC_PROP_QUALITY = 0x2001,
  JPGENC_PROP_HEADER = 0x2002,
  JPGENC_PROP_PROGRESS = 0x2003,
  JPGENC_PROP_SCALE = 0x2004,
  JPGENC_PROP_SCALED_SIZE = 0x2005,
  JPGENC_PROP_THUMBNAIL_BUFFER = 0x2006,
  JPGENC_PROP_IMAGE_SIZE = 0x2007,
  JPGENC_PROP_RESTART_INTERVAL = 0x2008,
  JPGENC_PROP_SAMPLING = 0x2009,
  JPGENC_PROP_BUFFER_SIZE = 0x200A,
  JPGENC_PROP_DQT_ROTATION = 0x200B,
  JPGENC_PROP_FDCT_MODE = 0x200C,
  JPGENC_PROP_INDEX_INTERVAL = 0x200D,
  JPGENC_PROP_MCU_INDEX = 0x200E,
  JPGENC_PROP_INDEX_MEMORY = 0x200F,
  JPGENC_PROP_ATTACH = 0x2010,
  JPGENC_PROP_REWRITE_SIZE = 0x2011,
  JPGENC_PROP_FINISH = 0x2012,
};

// Input formats.
enum {
  JPGENC_FMT_GREY = 0,
  JPGENC_FMT_YUV420 = 1,
  JPGENC_FMT_YUV422 = 2,
  JPGENC_FMT_YUV440 = 3,
  JPGENC_FMT_YUV444 = 4,
  JPGENC_FMT_RGB_PLANAR = 5,
  JPGENC_FMT_COEF = 6,
  JPGENC_FMT_YUYV = 7,       // Y0 Cb Y1 Cr
  JPGENC_FMT_UYVY = 8,       // Cb Y0 Cr Y1
  JPGENC_FMT_YVYU = 9,       // Y0 Cr Y1 Cb
  JPGENC_FMT_VYUY = 10,      // Cr Y0 Cb Y1
  JPGENC_FMT_LI_YUYV = 11,   // line-interleaved 4:4:0
  JPGENC_FMT_LI_YVYU = 12,
  JPGENC_FMT_LI_UYVY = 13,
  JPGENC_FMT_LI_VYUY = 14,
  JPGENC_FMT_YUV_PACKED = 15,
  JPGENC_FMT_RGB24 = 16,
  JPGENC_FMT_STREAM = 17,
  JPGENC_FMT_DECODER = 18,
  JPGENC_FMT_NV12 = 21,
  JPGENC_FMT_NV21 = 22,
  JPGENC_FMT_RGB565 = 23,
};

int32_t ozqJpgEncoderCreate(JPG_ENCODER** handle, const JPG_ENCODER_PARAM* param);
int32_t ozqJpgEncoderCreateFromDecoder(JPG_ENCODER** handle, JPG_DECODER* source,
                                       void* stream, int32_t hufMode);
int32_t ozqJpgEncoderCreateFromEncoder(JPG_ENCODER** handle, JPG_ENCODER* source,
                                       void* stream, int32_t hufMode);
int32_t ozqJpgEncoderSetProp(JPG_ENCODER* enc, int32_t id, void* buffer,
                             int32_t size);
int32_t ozqJpgEncoderGetProp(JPG_ENCODER* enc, int32_t id, void* buffer,
                             int32_t size);
int32_t ozqJpgEncoderScanlines(JPG_ENCODER* enc, uint8_t** planes,
                               int32_t* pitches, int32_t* firstLine,
                               int32_t* lineCount);
int32_t ozqJpgEncoderDefaultScanlines(JPG_ENCODER* enc, uint8_t** planes,
                                      int32_t* pitches, int32_t* firstLine,
                                      int32_t* lineCount, void* stream);
int32_t ozqJpgEncoderWriteMCUs(JPG_ENCODER* enc, JPGENC_MCU_REQUEST* request);
int32_t ozqJpgEncoderAttachStream(uint8_t* first, int32_t* firstLength,
                                  int32_t bandMode, const uint8_t* second,
                                  int32_t secondLength);
int32_t ozqJpgEncoderDestroy(JPG_ENCODER* enc);
int32_t ozqJpgGetVersionInfo(int32_t* major, int32_t* minor, int32_t* build,
                             char* text, int32_t textSize);
