// JPEG decoder: baseline, extended sequential and progressive streams into
// 8-bit planes, whole by strips or by runs of MCUs, at scale 1/1 to 1/8.
#pragma once

#include <stdint.h>

#include "jpeg/jpgcommon.h"

typedef struct _tagJPG_DECODER JPG_DECODER;

// Creation record: nine 32-bit words.
typedef struct _tagJPG_DECODER_PARAM {
  void* stream;               // MSTREAM, or the caller's object with streamCb
  int32_t indexInterval;      // MCU-index entry every n MCUs; 0 = none
  int32_t readBlockSize;      // bytes; 0 = 4,096; at least 128
  int32_t reserved3;
  int32_t userWord;           // kept, never read
  void* allocUser;
  JPG_ALLOC_CALLBACK alloc;   // null = platform heap
  JPG_FREE_CALLBACK release;  // used only with alloc
  JPG_STREAM_CALLBACK streamCb;  // null = platform streams
} JPG_DECODER_PARAM;

// Progress: (percent 0-100, user) -> non-zero stops with JPG_ERR_UNKNOWN.
typedef int32_t (*JPG_PROGRESS_CALLBACK)(int32_t percent, void* user);

enum {
  JPGDEC_PROP_IMAGE_SIZE = 0x1001,
  JPGDEC_PROP_PRECISION = 0x1002,
  JPGDEC_PROP_SCALE = 0x1003,
  JPGDEC_PROP_COMPONENTS = 0x1004,
  JPGDEC_PROP_PROGRESS = 0x1005,
  JPGDEC_PROP_SCALED_SIZE = 0x1006,
  JPGDEC_PROP_MCU_GRID = 0x1007,
  JPGDEC_PROP_MCU_SIZE = 0x1008,
  JPGDEC_PROP_BLOCKS_PER_MCU = 0x1009,
  JPGDEC_PROP_SAMPLING = 0x100A,
  JPGDEC_PROP_SUBSAMPLING = 0x100B,
  JPGDEC_PROP_REWIND = 0x100D,
  JPGDEC_PROP_PROGRESSIVE = 0x100E,
  JPGDEC_PROP_RGB = 0x100F,
  JPGDEC_PROP_MCU_INDEX = 0x1010,
  JPGDEC_PROP_STREAM = 0x1011,
  JPGDEC_PROP_INDEX_MEMORY = 0x1012,
  // 4 bytes, get only: 1 once any MCU the decoder wrote (pixels or
  // coefficients) lay behind the end of its scan's entropy data, which a
  // complete stream never shows. Such MCUs are not decoded: pixels are
  // mid-grey (128), coefficients 0, and a progressive scan that ends early
  // adds nothing further. The decode calls still return 0, so a caller
  // that wants the partial picture keeps it; one that does not asks this
  // after decoding. Sticky until ozqJpgDecoderDefaultScanlines starts
  // another stream. Damage sets it too: restart markers missing, doubled
  // or out of turn, bytes skipped, a code no table holds, a scan's data
  // left over behind its last block. An image of several scans
  // (progressive) needs every scan for any part of it, so asking this
  // reads every scan's entropy data on to its end (without transforms)
  // once the decode stopped short of it, and answers for all of it, as a
  // whole decode would; the decoder then stands at its first row again
  // (a later strip decode passes over the rows it had decoded). A single
  // scan's answer covers the MCUs read so far and, once its last MCU was
  // read, the rest of the stream.
  JPGDEC_PROP_DATA_END = 0x1013,
  // 4 bytes, get only: JPGDEC_PROP_DATA_END for what was read so far,
  // without reading on (a caller checking strip by strip for the end of
  // the data).
  JPGDEC_PROP_DATA_END_SO_FAR = 0x1014,
};

// Sampling kinds.
enum {
  JPG_SAMPLING_420 = 0,
  JPG_SAMPLING_422 = 1,
  JPG_SAMPLING_440 = 2,
  JPG_SAMPLING_444 = 3,
  JPG_SAMPLING_GREY = 4,
  JPG_SAMPLING_OTHER = 5,
};

// Request kinds of ozqJpgDecoderReadMCUs.
enum {
  JPG_REQ_STREAM = 0,
  JPG_REQ_COEF = 1,
  JPG_REQ_PIXELS = 2,
  JPG_REQ_RGB = 3,
};

// {pointer to the plane pointers[3], pointer to the pitches[3]}.
typedef struct _tagJPG_PLANES {
  uint8_t** planes;
  int32_t* pitches;
} JPG_PLANES;

typedef struct _tagJPG_MCU_REQUEST {
  int32_t kind;
  int32_t count;   // MCUs to decode
  int32_t column;  // first MCU column
  int32_t row;     // MCU row
  void* output;    // JPG_PLANES*; kind 0 receives the decoder handle
} JPG_MCU_REQUEST;

// MCU index block (native words): magic, interval, entries E, E * K, then
// E unsigned 32-bit bit positions, then E * K signed 16-bit DC predictors.
constexpr uint32_t JPG_MCU_INDEX_MAGIC = 0x18100c0d;
typedef struct _tagJPG_MCU_INDEX {
  uint32_t magic;
  int32_t interval;
  int32_t entries;
  int32_t dcCount;
} JPG_MCU_INDEX;

// Size in bytes of an index with interval n for an MCU grid (0 when n <= 0).
uint32_t JpgMcuIndexSize(int32_t mcusPerRow, int32_t mcuRows, int32_t comps,
                         int32_t interval);

int32_t ozqJpgDecoderCreate(JPG_DECODER** decoder,
                            JPG_DECODER_PARAM* param);
int32_t ozqJpgDecoderDestroy(JPG_DECODER* decoder);
int32_t ozqJpgDecoderScanlines(JPG_DECODER* decoder, uint8_t* planes[3],
                               int32_t pitches[3], int32_t* firstLine,
                               int32_t* lineCount);
int32_t ozqJpgDecoderDefaultScanlines(JPG_DECODER* decoder, uint8_t* planes[3],
                                      int32_t pitches[3], int32_t* firstLine,
                                      int32_t* lineCount, void* stream);
int32_t ozqJpgDecoderReadMCUs(JPG_DECODER* decoder, JPG_MCU_REQUEST* request);
int32_t ozqJpgDecoderGetProp(JPG_DECODER* decoder, int32_t id, void* buffer,
                             int32_t size);
int32_t ozqJpgDecoderSetProp(JPG_DECODER* decoder, int32_t id, void* buffer,
                             int32_t size);
