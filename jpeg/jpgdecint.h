// Decoder state shared by the decoder's sources (and by transcoding paths
// that read a decoder's tables and coefficients).
#pragma once

#include <stdint.h>

#include "jpeg/jpgdec.h"

constexpr int32_t kJpgMaxBlocks = 48;   // blocks per MCU
constexpr int32_t kJpgMaxScans = 300;   // scans of one image
// Huffman lookup tables of one image: a redefined table is rebuilt in place
// unless a recorded scan still decodes with it, so each scan can pin at
// most its 4 DC and 4 AC tables.
constexpr int32_t kJpgMaxLuts = 8 * (kJpgMaxScans + 1);
// Entries of a Huffman lookup table: 256 first-level entries, the
// second-level tables and one entry shared by every bit string no code starts.
constexpr int32_t kJpgLutSize = 577;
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
// Quantisation tables: the 4 DQT slots, then one per component.
constexpr int32_t kJpgSlots = 4;
constexpr int32_t kJpgQuantTables = kJpgSlots + 4;
// Bits a bit string that starts no code takes (one more than the longest
// code, as a bit-by-bit search would read before giving up).
constexpr int32_t kJpgBadCodeBits = 17;
// Bytes between the last scan's last block and EOI not taken for damage.
constexpr int32_t kJpgTailSlack = 5;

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
  int32_t ended;        // the data has ended: a block took bits behind a final marker
  int32_t starved;      // a block took bits behind a marker (cleared at a restart
                        // unless the data has ended): the block is fill
  int32_t damage;       // sticky: a block starved, bytes were skipped, a restart
                        // marker was missing or a code matched no table entry
  uint32_t acc;         // bit buffer: low nbits bits unread
  int32_t nbits;
  int32_t used;         // bits of buffer[pos] consumed (with nbits == 0)
  int32_t ring[8];      // stream offsets of the bytes appended last, but for
  uint32_t ringHead;    // the last `run` ones:
  int32_t run;          // bytes appended last straight from the buffer, which
                        // lie just before pos (JpgRdRunToRing writes them)
  const uint16_t* dc[4];
  const uint16_t* ac[4];
  int32_t Se, Ss, Ah, Al;
  int32_t eobrun;
  // Progressive AC scans: the block's extent, a zigzag position no non-zero
  // AC term lies beyond (the decoders raise it as they set terms); refinement
  // passes stop there. Null: none kept.
  uint8_t* extent;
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
  // The component's quantisation table: its slot tq until its first scan,
  // then kJpgSlots + index, a copy of the slot as that scan found it (a DQT
  // may redefine the slot for later components).
  int32_t qt;
} JPG_COMPONENT;

typedef struct _tagJPG_HUFF_DEF {
  uint8_t bits[16];
  uint8_t vals[256];
} JPG_HUFF_DEF;

typedef struct _tagJPG_LUT_NODE {
  uint16_t lut[kJpgLutAlloc];
  struct _tagJPG_LUT_NODE* next;
  int32_t pinned;       // a recorded scan decodes with this table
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
  uint8_t* rowExtent;   // per block of rowBuf: its extent (JPG_HUF_READER)
  int32_t rowClean;     // every block of rowBuf is zero: the last row went out
  int32_t verdictRead;  // the scans were read on to their ends for the verdict
  int32_t resumeRow;    // the MCU row a strip decode goes on from after that
                        // whole at 1/1, whose kernels clear what they read
  int32_t seenSOI, seenSOF, seenDQT, seenDHT, seenSOS;
  int32_t shift;
  int32_t scaledW, scaledH;
  uint16_t (*quant)[64]; // kJpgQuantTables
  JPG_HUFF_DEF* dcDef;  // 4
  JPG_HUFF_DEF* acDef;  // 4
  int32_t* dqt;         // kJpgQuantTables x 64
  int32_t selLimit;
  JPG_LUT_NODE* luts;
  JPG_LUT_NODE* lutOf[2][4];  // current DC and AC table per selector
  int32_t lutCount;
  int32_t quantDefined;       // bit t: a DQT defined table t
  JPG_SCAN* scans;
  JPG_SCAN* lastScan;
  int32_t scanCount;
  void* encoder;
  int32_t multiKind;    // 0 single scan, 1 progressive, 2 sequential multi, 3 other
  int32_t rgb;
  int32_t jfif;         // a JFIF header came before the first scan
  int32_t adobe;        // an Adobe segment's colour transform + 1, 0 = none
  int32_t userWord;
  int32_t imageDone;    // the single scan has been decoded to its end
  // Per component and coefficient: 1 + the point transform of the last scan
  // that coded it, 0 before any scan did.
  uint8_t coefBits[4][64];
  int32_t dataEnd;      // the data read so far ended early or is damaged, the
                        // tail behind each scan read to its end included
                        // (JpgDecFill sets it)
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
  int32_t acLimit[kJpgQuantTables], dcLimit[kJpgQuantTables];
};

// Reader and block decoders (jpghuff.cpp).
void JpgDecHufInit(JPG_HUF_READER* r, void* stream, JPG_STREAM_CALLBACK cb,
               int32_t* sharedPos, int32_t start);
int32_t JpgRdByte(JPG_HUF_READER* r);   // raw byte, -1 past the end
// Byte of a marker segment: the appended FF D9 counts as past the end.
int32_t JpgRdSegByte(JPG_HUF_READER* r);
void JpgRdSync(JPG_HUF_READER* r);      // hands unread whole bytes back
// The one decision on missing data, made whenever the bits a block decoder
// took are handed back to the reader (before each refill and after each
// block): a block that took bits from the zero padding behind a marker
// starved. The data has ended when that marker is one no restart of the
// scan gets past: the end of the stream, EOI, any other segment, or any
// marker when the scan has no restart interval. A reader standing at such a
// marker has not ended: the scan's last blocks may need no bits (a pending
// end-of-band run).
inline void JpgRdTake(JPG_HUF_READER* r, int32_t nbits) {
  r->nbits = nbits;
  const int32_t m = r->marker;
  if (m && nbits < r->pad) {
    r->starved = r->damage = 1;
    if (r->rstInterval == 0 || (m >= 0xC0 && (m < 0xD0 || m > 0xD7))) r->ended = 1;
  }
}
void JpgRdAlign(JPG_HUF_READER* r);     // to the next byte boundary
// Behind a scan's last block: the reader moves to the next marker (left
// pending); bytes passed over on the way are damage. The one rule for the
// end of every scan's data, on every road that reads the scan to its end.
void JpgRdScanTail(JPG_HUF_READER* r);
int32_t JpgRdBitPos(JPG_HUF_READER* r);
void JpgHufReset(JPG_HUF_READER* r, int32_t bitPos);
// Finds the next marker; *skipped (may be null) receives the bytes passed
// over before it, fill bytes of the marker aside.
int32_t NextMarker(JPG_HUF_READER* r, int32_t* skipped = nullptr);
int32_t JpgDecBlock_ARMV5(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockDCFirst(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockACFirst(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockDCRefine(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
int32_t JpgDecBlockACRefine(JPG_HUF_READER* r, int16_t* blk, JPG_COMPONENT* c);
// The 1/1 kernel for blocks below kJpgSmallProduct, its samples side by side.
void JpgDQIDCT8Small(uint8_t* out, int16_t* coef, int32_t pitch,
                     const int32_t* dqt, int32_t dbl, int32_t last, int32_t* ws);
// Builds a lookup table; JPG_ERR_INVALID_PARAM for an over-full table.
// Codes of symbols above maxSymbol (DC sizes beyond what 8-bit samples
// give) match nothing: in data they are bad codes, which mark it damaged.
int32_t JpgBuildLut(const JPG_HUFF_DEF* def, uint16_t* lut, int32_t maxSymbol = 255);

// Memory of a decoder (blocks zeroed unless zero is false).
void* JpgDecAlloc(JPG_DECODER* d, uint32_t size, bool zero = true);
void JpgDecFree(JPG_DECODER* d, void* block);
// The one test for fill and the one place a reader's damage reaches the
// decoder's data-end flag: called for every MCU decoded for output.
inline bool JpgDecFill(JPG_DECODER* d, const JPG_HUF_READER* r) {
  if (r->damage | r->starved) d->dataEnd = 1;
  return r->starved != 0;
}
inline int32_t JpgCeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Headers and restarts (jpgdecmarker.cpp).
int32_t JpgDecReadHeader(JPG_DECODER* d);
int32_t JpgDecSetDeQuantScale(JPG_DECODER* d, int32_t sel);  // sel -1: every table
// Resynchronisation at the restart marker the current scan expects (DC
// predictors 0, countdown reloaded); returns 0. JpgDecRestartReader does the
// same for any reader and its scan's components.
int32_t JpgDecRestart(JPG_DECODER* d);
void JpgDecRestartReader(JPG_HUF_READER* r, JPG_COMPONENT** comps, int32_t n);

// Single-scan MCUs and the whole-image decoder (jpgdecmcu.cpp). MCU
// operations take the MCU column and row counted within the call.
int32_t JpgDecImage(JPG_DECODER* d, int32_t lines);
// The single scan's last MCU has been read (decoded or passed over, by any
// road): the scan's tail, then the segments up to the end of the image, by
// the header walk's rules; what they find reaches dataEnd. Any error there
// is returned and counts as damage too.
int32_t JpgDecScanEnd(JPG_DECODER* d);
int32_t JpgDecYCbCrMCU(JPG_DECODER* d, int32_t i, int32_t r);
int32_t JpgDecCoefMCU(JPG_DECODER* d, int32_t i, int32_t r);
int32_t JpgDecStreamMCU(JPG_DECODER* d);  // pass-over
// Inverse DCT (or grey) of one block into its component's plane, clipped to
// the component at the current scale; (bx, by) call-relative and (x0, y0)
// absolute sample position of the block. small: every |F * D| of the block
// is below kJpgSmallProduct (the 1/1 kernel may then skip its bounds).
void JpgDecOutBlock(JPG_DECODER* d, JPG_COMPONENT* c, int16_t* blk, int32_t bx,
                    int32_t by, int32_t x0, int32_t y0, int32_t last, bool grey,
                    bool small = false);
void JpgDecBindPlanes(JPG_DECODER* d, uint8_t** planes, int32_t* pitches);
// Mid-grey into the MCUs [col, col + cols) x [row, row + rows) of the call's
// planes, (absCol, absRow) being the image MCU at (col, row); clipped to
// every component at the current scale, as the block writer clips.
void JpgDecGreyMcus(JPG_DECODER* d, int32_t col, int32_t absCol, int32_t cols, int32_t row,
                    int32_t absRow, int32_t rows);
int32_t JpgDecDataLayer(JPG_DECODER* d, JPG_MCU_REQUEST* q);
inline void JpgDecAdvance(JPG_DECODER* d) {
  if (++d->curCol >= d->scanMcusPerRow) {
    d->curCol = 0;
    d->curRow++;
  }
}

// Multi-scan images (jpgdecscan.cpp).
int32_t JpgDecSetScanInfo(JPG_DECODER* d);
void JpgDecPCoefRow(JPG_DECODER* d);  // every scan's part of the current MCU row
// The whole decode's verdict for a decode that stopped short: every scan's
// entropy data is decoded on from where the decode stands to its end (no
// transforms), so that damage in any part of any scan reaches dataEnd,
// and the scans are rewound; a strip decode goes on from its row (the
// rows above are passed over again), a request names its own. Once.
void JpgDecPVerdict(JPG_DECODER* d);
// A strip decode after the verdict: the scans passed over up to resumeRow.
void JpgDecPResume(JPG_DECODER* d);
void JpgDecPOutYCbCr(JPG_DECODER* d, int32_t mcu, int32_t i, int32_t r);
void JpgDecPOutCoef(JPG_DECODER* d, int32_t mcu, int32_t i, int32_t r);
void JpgDecPRewind(JPG_DECODER* d);
// True when every scan has passed its last MCU or the end of its data.
bool JpgDecPScansDone(const JPG_DECODER* d);
int32_t JpgDecPDataLayer(JPG_DECODER* d, JPG_MCU_REQUEST* q);
void JpgDecFreeScans(JPG_DECODER* d);

// MCU index and region positioning (jpgdecindex.cpp). JpgDecIdxUpdate
// records the current MCU's entry when one is due and returns 0.
int32_t JpgDecIdxUpdate(JPG_DECODER* d);
int32_t JpgDecNewIndex(JPG_DECODER* d, int32_t interval);
int32_t JpgDecSetIndexInfo(JPG_DECODER* d, const uint8_t* block, uint32_t size);
int32_t JpgDecSetIndexByMemorySize(JPG_DECODER* d, uint32_t budget);
const JPG_INDEX_DESC* JpgDecCompleteIndex(const JPG_DECODER* d);
void JpgDecFreeIndexes(JPG_DECODER* d);
// Positions the single scan at MCU (x, y) through the index or by passing
// over MCUs.
int32_t JpgDecSeekMCU(JPG_DECODER* d, int32_t x, int32_t y);
