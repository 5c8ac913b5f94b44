// Decoder state shared by the decoder's sources (and by transcoding paths
// that read a decoder's tables and coefficients).
#pragma once

#include <stdint.h>

#include "jpeg/jpgdec.h"

constexpr int32_t kJpgMaxBlocks = 48;   // blocks per MCU
constexpr int32_t kJpgMaxScans = 300;   // scans of one image
constexpr int32_t kJpgLutSize = 576;    // entries of a Huffman lookup table
// Behind the lookup table: entries decoding a whole short code and its
// magnitude bits from the next kJpgFastBits bits (value << 8 | run << 4 |
// bits used; value 0 for symbol 0, the entry 0 when the slow path must
// decode).
constexpr int32_t kJpgFastBits = 10;
constexpr int32_t kJpgFastAt = kJpgLutSize;
constexpr int32_t kJpgLutAlloc = kJpgLutSize + (1 << kJpgFastBits);
// Blocks whose every |coefficient * dequantiser| is below this take the
// 1/1 kernel without range bounds (no bound can be met).
constexpr int32_t kJpgSmallProduct = 1 << 27;
constexpr int32_t kJpgHistory = 32;     // bytes kept before the current one

// Buffered bit reader over the stream. Offsets are relative to the byte the
// stream stood at when the decoder was created.
typedef struct _tagJPG_HUF_READER {
  void* stream;
  JPG_STREAM_CALLBACK cb;
  int32_t* sharedPos;   // stream offset the stream stands at (-1 unknown)
  uint8_t* buffer;      // blockSize + history + 2 (appended FF D9)
  int32_t blockSize;
  int32_t base;         // offset of buffer[0]
  int32_t len;          // valid bytes in the buffer
  int32_t pos;          // current byte index
  int32_t eof;          // the stream has ended (FF D9 appended)
  int32_t tailAt;       // offset of the appended FF D9
  int32_t overrun;      // a read went past the appended FF D9
  int32_t marker;       // pending marker, 0 = none
  int32_t markerPos;    // stream offset of the marker's first FF
  int32_t pad;          // zero bits behind the last data bit (marker met)
  uint32_t acc;         // bit buffer: low nbits bits unread
  int32_t nbits;
  int32_t used;         // bits of buffer[pos] consumed (with nbits == 0)
  int32_t ring[8];      // stream offsets of the bytes appended last
  uint32_t ringHead;
  const uint16_t* dc[4];
  const uint16_t* ac[4];
  int32_t Se, Ss, Ah, Al;
  int32_t eobrun;
  int32_t scanStart;    // bit position of the scan's first data bit
  int32_t rstNum;       // expected restart number 0-7
  int32_t rstInterval;  // MCUs; 0 = none
  int32_t rstCount;     // MCUs before the next restart marker
} JPG_HUF_READER;

typedef struct _tagJPG_COMPONENT {
  uint8_t* plane;
  int32_t pitch;
  int32_t width, height;  // samples
  int32_t id, index;
  int32_t h, v;
  int32_t tq, td, ta;
  int32_t dcPred;
  int32_t last;
  int32_t mag;            // OR of |AC| - (AC < 0) over the block: |AC| <= mag + 1
  int32_t bx, by;         // blocks of the component in one scan MCU
  int32_t blockOffset;    // first block inside the frame MCU
  int32_t* dq;
  int32_t dbl;
} JPG_COMPONENT;

typedef struct _tagJPG_HUFF_DEF {
  uint8_t bits[16];
  uint8_t vals[256];
} JPG_HUFF_DEF;

typedef struct _tagJPG_LUT_NODE {
  uint16_t lut[kJpgLutAlloc];
  struct _tagJPG_LUT_NODE* next;
} JPG_LUT_NODE;

typedef struct _tagJPG_INDEX_DESC {
  int32_t interval;
  int32_t perRow;        // entries per MCU row
  uint32_t* pos;         // bit positions
  int16_t* dc;           // K per entry
  int32_t toRecord;      // 0 = complete
  int32_t bitOffset;     // added to positions when seeking
  uint8_t* block;        // the JPG_MCU_INDEX block
  uint32_t size;
  struct _tagJPG_INDEX_DESC* link;
} JPG_INDEX_DESC;

enum JpgScanOp { kScanSeq = 0, kScanDCFirst, kScanACFirst, kScanDCRefine, kScanACRefine };

typedef struct _tagJPG_SCAN {
  int32_t col, row;
  int32_t mcusPerRow, mcuRows;
  int32_t partCol, partRow;
  int32_t ncomp;
  int32_t blocks;
  JPG_COMPONENT comp[4];         // copies: selectors and own DC predictors
  int32_t blkComp[kJpgMaxBlocks];  // index into comp[]
  int32_t blkFrame[kJpgMaxBlocks]; // block number inside the frame MCU
  int32_t op;
  JPG_HUF_READER rd;
  struct _tagJPG_SCAN* next;
  int32_t mcuLimit;
} JPG_SCAN;

struct _tagJPG_DECODER {
  // Frame.
  int32_t precision, width, height, linesDone, layout, kind, imageOp;
  int32_t hmax, vmax, ncomp, blocksPerMcu;
  JPG_COMPONENT* comp;  // 4 records
  JPG_HUF_READER* rd;
  JPG_INDEX_DESC* index;
  // Scan geometry.
  int32_t scanVmax, scanMcuH, mcusPerRow, mcuRows, curCol, curRow;
  int32_t scanMcusPerRow, scanMcuRows, partCol, partRow;
  // Blocks.
  int16_t* coef;        // 64 coefficients + 64-byte edge scratch
  uint8_t* edge;
  int32_t state;
  int32_t nScanComp;
  int32_t scanBlocks;
  JPG_COMPONENT* scanComp[4];
  int32_t blkComp[kJpgMaxBlocks];  // component index of each MCU block
  int32_t blkX[kJpgMaxBlocks], blkY[kJpgMaxBlocks];
  // Frame MCU block lists (multi-scan output).
  int32_t fblkComp[kJpgMaxBlocks], fblkX[kJpgMaxBlocks], fblkY[kJpgMaxBlocks];
  // Parser state.
  int32_t progressive;
  int16_t* rowBuf;
  int32_t seenSOI, seenSOF, seenDQT, seenDHT, seenSOS;
  int32_t shift;
  int32_t scaledW, scaledH;
  uint16_t (*quant)[64];
  JPG_HUFF_DEF* dcDef;  // 4
  JPG_HUFF_DEF* acDef;  // 4
  int32_t* dqt;         // 4 x 64
  int32_t selLimit;
  JPG_LUT_NODE* luts;
  JPG_SCAN* scans;
  JPG_SCAN* lastScan;
  int32_t scanCount;
  void* encoder;
  int32_t multiKind;    // 0 single scan, 1 progressive, 2 sequential multi, 3 other
  int32_t rgb;
  int32_t userWord;
  int32_t imageDone;    // the single scan has been decoded to its end
  // Bindings.
  JPG_PROGRESS_CALLBACK progress;
  void* progressUser;
  void* allocUser;
  JPG_ALLOC_CALLBACK alloc;
  JPG_FREE_CALLBACK release;
  JPG_MEM_SLOTS* slots;
  JPG_STREAM_CALLBACK streamCb;
  int32_t streamAt;     // shared stream position of all readers
  int32_t scratch[64];
  // Per table: largest |AC| and |DC| whose products stay below
  // kJpgSmallProduct.
  int32_t acLimit[4], dcLimit[4];
};

// Reader and block decoders (jpghuff.cpp).
void JpgRdBind(JPG_HUF_READER* r, void* stream, JPG_STREAM_CALLBACK cb,
               int32_t* sharedPos, int32_t start);
int32_t JpgRdByte(JPG_HUF_READER* r);   // raw byte, -1 past the end
// Byte of a marker segment: the appended FF D9 counts as past the end.
int32_t JpgRdSegByte(JPG_HUF_READER* r);
void JpgRdSync(JPG_HUF_READER* r);      // hands unread whole bytes back
// True once every data bit before the pending marker has been used.
inline bool JpgRdAtMarker(const JPG_HUF_READER* r) { return r->marker && r->nbits <= r->pad; }
// True when a block read into the zero padding behind the marker.
inline bool JpgRdPastMarker(const JPG_HUF_READER* r) { return r->marker && r->nbits < r->pad; }
void JpgRdAlign(JPG_HUF_READER* r);     // to the next byte boundary
int32_t JpgRdBitPos(JPG_HUF_READER* r);
void JpgHufReset(JPG_HUF_READER* r, int32_t bitPos);
int32_t JpgNextMarker(JPG_HUF_READER* r);
int32_t JpgDecBlock(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockDCFirst(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockACFirst(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockDCRefine(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockACRefine(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
// The 1/1 kernel for blocks below kJpgSmallProduct (step 1).
void JpgDQIDCT8Small(uint8_t* out, int16_t* coef, int32_t pitch,
                     const int32_t* dqt, int32_t dbl, int32_t last, int32_t* ws);
// Builds a lookup table; JPG_ERR_INVALID_PARAM for an over-full table.
int32_t JpgBuildLut(const JPG_HUFF_DEF* def, uint16_t* lut);

// Decoder steps (jpgdec.cpp): resynchronisation at the restart marker the
// current scan expects (DC predictors 0, countdown reloaded), and the MCU
// index entry of the current MCU when one is due. Both return 0.
int32_t JpgDecRestart(JPG_DECODER* d);
int32_t JpgDecIdxUpdate(JPG_DECODER* d);
