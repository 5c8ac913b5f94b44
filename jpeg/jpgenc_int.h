// Encoder state shared by the encoder's source files.
#pragma once

#include <stdint.h>

#include "jpeg/jpgenc.h"

struct JpgHufCode {
  uint16_t len;  // 0 = symbol has no code
  uint16_t code;
};

struct JpgHufSpec {
  uint8_t bits[17];  // bits[L] = codes of length L; bits[0] unused
  uint8_t vals[256];
  int32_t pending;   // built, DHT not yet written
};

// Slack behind the nominal output buffer. A block is started only when the
// buffer still has room for its worst case (DC 27 bits, 63 x 26 AC bits,
// every byte stuffed: 424 bytes), so no block can run past the end.
constexpr int32_t kJpgBlockWorstBytes = 432;
constexpr int32_t kJpgWriterSlack = 512;

struct JpgBitWriter {
  void* stream;
  uint8_t* buffer;       // nominal + slack bytes
  int32_t nominal;
  uint32_t flushed;      // bytes handed to the stream so far
  uint8_t* pos;          // byte holding the pending bits
  int32_t pending;       // 0-7 bits placed from the top of *pos
  int32_t remaining;     // nominal - bytes in the buffer; may go negative
  JpgHufCode* dc[4];     // 12 entries each
  JpgHufCode* ac[4];     // 256 entries each
  int32_t specStart, specEnd;
  int32_t restartNum, restartInterval, countdown;
  JPG_STREAM_CALLBACK streamCb;
  int32_t error;         // first flush failure of marker output
};

struct JpgEncComponent {
  uint8_t* plane;        // first sample of the current rows (int16 for coefficients)
  int32_t pitch;         // bytes (16-bit units for coefficient input)
  int32_t width;
  int32_t lines;
  int32_t id;
  int32_t index;
  int32_t h, v;
  int32_t qt, dct, act;
  const uint16_t* mult;  // 64 multipliers + 64 rounding terms
  int16_t dcPred;
  int32_t lastPos;
  int32_t thRows;        // reduced output: rows done, pitch, pointer, row shift
  int32_t thPitch;
  uint8_t* thPtr;        // current rows: thBase + thRows * thPitch
  uint8_t* thBase;
  int32_t thShift;
  int32_t* recon;
  int32_t step;          // bytes between horizontally adjacent samples
};

struct JpgEncBlockPos {
  int32_t comp;
  int32_t x, y;
};

struct JpgMcuIndex {
  int32_t interval;
  int32_t perRow;
  int32_t toRecord;
  uint8_t* block;        // JPG_MCU_INDEX
  int32_t size;
};

typedef void (*JpgFdctFn)(int16_t* out, const uint8_t* src, int32_t step,
                          int32_t pitch, const uint16_t* mult);
struct _tagJPG_ENCODER;
typedef int32_t (*JpgMcuFn)(struct _tagJPG_ENCODER* e, int32_t col, int32_t row);

struct _tagJPG_ENCODER {
  JPG_ENCODER_PARAM param;
  JPG_MEM_SLOTS* slots;

  // Geometry.
  int32_t width, height;
  uint32_t format;
  int32_t sampling, layer;
  int32_t hmax, vmax, ncomp, blocksPerMcu;
  JpgEncComponent comp[3];
  JpgEncBlockPos blocks[48];
  int32_t mcuX, mcuY;
  int32_t callLines;     // image lines and columns the current call covers
  int32_t callWidth;
  int32_t fullMcusPerRow, fullMcuRows, mcusPerRow, mcuRows;

  JpgBitWriter bw;

  // Tables.
  uint16_t quant[4][64];
  int32_t dqtPending[4];
  uint16_t mult[4][128];
  int32_t recon[4][64];
  JpgHufSpec huf[8];       // DC 0-3, AC 0-3
  JpgHufCode dcCode[4][12];
  JpgHufCode acCode[4][256];
  int32_t quality;
  int32_t fdctMode;
  JpgFdctFn fdct;
  JpgMcuFn mcuFn;
  JPG_DECODER* source;
  int32_t scale;           // -1 off, else power 0-3
  int32_t scratch[64];

  int16_t coef[64];
  uint8_t edge[64];
  uint8_t* sampleBuf[3];   // RGB input: one MCU of samples per component

  // RGB input during a call.
  const uint8_t* rgb[3];
  int32_t rgbPitch;

  // Header state.
  const uint8_t* userHeader;
  int32_t userHeaderLen;
  int32_t writeApp0;
  int32_t headerWritten, trailerWritten, sizeUnknown;
  int32_t sofOffset;
  int32_t countedHeight;

  JPGENC_PROGRESS progress;
  void* progressUser;

  // Band mode.
  int32_t band;
  uint8_t* bandRec;
  uint8_t* readBack;
  int32_t bandRows;        // rows of a joined stream (0: the rows coded here)

  JpgMcuIndex index;
};

// Little-endian words of band records and MCU indexes.
inline uint32_t JpgGetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}
inline void JpgPutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void JpgPutLE16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint32_t(v) >> 8);
}
inline int16_t JpgGetLE16(const uint8_t* p) {
  return int16_t(uint16_t(p[0] | p[1] << 8));
}

// Memory of an encoder.
void* JpgEncAlloc(JPG_ENCODER* e, uint32_t size);
void JpgEncFree(JPG_ENCODER* e, void* block);

// Set-up and tables.
int32_t JpgEncInit(JPG_ENCODER** handle, const JPG_ENCODER_PARAM* param,
                   JPG_DECODER* source, int32_t hufMode);
int32_t JpgEncInitFromEnc(JPG_ENCODER** handle, const JPG_ENCODER_PARAM* param,
                          JPG_ENCODER* source, int32_t hufMode);
void JpgEncRelease(JPG_ENCODER* e);
int32_t JpgSetQuality(JPG_ENCODER* e, int32_t quality);
void JpgEncBuildMultipliers(JPG_ENCODER* e);
void JpgEncBuildRecon(JPG_ENCODER* e);
int32_t JpgEncSetSampling(JPG_ENCODER* e, int32_t mode);
void JpgEncSetGeometry(JPG_ENCODER* e, int32_t width, int32_t height);
void JpgEncBuildBlockList(JPG_ENCODER* e);
int32_t JpgEncTransposeTables(JPG_ENCODER* e, int32_t degrees);
int32_t JpgEncSetFdctMode(JPG_ENCODER* e, int32_t mode);
int32_t JpgEncBuildCodeTables(JPG_ENCODER* e);

// Forward DCT and block coding.
void JpgFDCTQ_ARMV6(int16_t* out, const uint8_t* src, int32_t step,
                    int32_t pitch, const uint16_t* mult);
void JpgFDCTQ_HQ_ARMV6(int16_t* out, const uint8_t* src, int32_t step,
                       int32_t pitch, const uint16_t* mult);
int32_t JpgEncBlock_ARMV5(JpgBitWriter* bw, const int16_t* coef,
                          JpgEncComponent* comp);
int32_t JpgHufFlush(JpgBitWriter* bw);
int32_t JpgHufDump(JpgBitWriter* bw, const uint8_t* bytes, int32_t length);
int32_t JpgEncHufInit(JpgBitWriter* bw, void* stream);
uint32_t JpgEncBitPos(const JpgBitWriter* bw);
void JpgEncPadByte(JpgBitWriter* bw);
void JpgEncAppendBits(JpgBitWriter* bw, uint32_t bits, int32_t count);

// Markers.
void PutMarker(JpgBitWriter* bw, int32_t code);
int32_t JpgEncWriteHeader(JPG_ENCODER* e);
int32_t JpgEncRestart(JPG_ENCODER* e);
int32_t JpgEncWriteFileTrailer(JPG_ENCODER* e);
int32_t JpgEncReWriteImageSize(JPG_ENCODER* e, int32_t width, int32_t height);

// MCU loop and input.
int32_t JpgEncSetPlanes(JPG_ENCODER* e, uint8_t** planes, const int32_t* pitches,
                        int32_t firstLine);
// Extent of one call in image samples (width x lines) and each component's
// share of it; the coefficient layer takes one whole MCU.
void JpgEncSetCallExtent(JPG_ENCODER* e, int32_t width, int32_t lines);
int32_t JpgEncImage(JPG_ENCODER* e, int32_t width, int32_t lines);
int32_t JpgEncYCbCrMCU(JPG_ENCODER* e, int32_t col, int32_t row);
int32_t JpgEncYCbCrLastMCU(JPG_ENCODER* e, int32_t col, int32_t row);
int32_t JpgEncRGBMCU(JPG_ENCODER* e, int32_t col, int32_t row);
int32_t JpgEncCoefMCU(JPG_ENCODER* e, int32_t col, int32_t row);
int32_t JpgEncStreamMCU(JPG_ENCODER* e, int32_t col, int32_t row);
void JpgEncRGB2YCbCr(JPG_ENCODER* e, int32_t col, int32_t row);
void JpgEncCSC_RGB565_YUV420_ARMV6(const uint8_t* src, uint8_t* y, uint8_t* cb,
                                   uint8_t* cr, int32_t pitch);
void JpgEncCSC_RGB565_YUV420_LastMCU(const uint8_t* src, uint8_t* y,
                                     uint8_t* cb, uint8_t* cr, int32_t pitch,
                                     int32_t cols, int32_t rows);
int32_t JpgEncDataLayer(JPG_ENCODER* e, JPGENC_MCU_REQUEST* req);
int32_t JpgEncStreamLayer(JPG_ENCODER* e, JPGENC_MCU_REQUEST* req);
int32_t JpgEncSetThumbnail(JPG_ENCODER* e, uint8_t** planes, int32_t* pitches);
void JpgEncAdvanceThumbnail(JPG_ENCODER* e, int32_t lines);

// Band streams and MCU index.
int32_t JpgEncSetAttacher(JPG_ENCODER* e, int32_t flag);
void JpgEncMarkFisrtMCU(JpgBitWriter* bw, const int16_t* coef, uint8_t* record);
int32_t ozqJpgEncoderAttachStreamInternal(JPG_ENCODER* e, const uint8_t* second,
                                          int32_t secondLength,
                                          int32_t recordOffset);
int32_t JpgEncSetIndexInterval(JPG_ENCODER* e, int32_t interval);
int32_t JpgEncSetIndexByMemorySize(JPG_ENCODER* e, uint32_t budget);
void JpgEncIdxUpdate(JPG_ENCODER* e);

// Band record layout.
constexpr int32_t kBandHead = 32;
inline int32_t JpgBandRecordSize(int32_t blocksPerMcu) {
  return blocksPerMcu * 128 + kBandHead;
}
