// Band streams (encoded separately, joined without decoding) and the
// encoder's MCU index.
#include "jpeg/jpgenc_int.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

// Band record offsets.
namespace {
// Joins two separately encoded JPEG bands without decoding their pictures, and keeps an index of
// MCU bit positions for an encoder. A band is a JPEG stream followed, after its EOI, by a record
// of its first MCU's coefficients, its row count, DC predictors and bit positions, then a 4-byte
// size word. The join resumes the bit writer where the first band's coded data ends, codes the
// second band's first MCU again, copies the remaining bits and writes a trailer, all in the first
// buffer. The index is one block allocated in advance, which JpgEncIdxUpdate fills as MCUs are
// coded.
constexpr int32_t kRecSize = 0, kRecBlocks = 4, kRecToCapture = 8, kRecRows = 12, kRecDc = 16,
                  kRecFirstEnd = 24, kRecEnd = 28;

// Where a band's EOI must stand according to its last 4 bytes; -1 when the
// band is too short or the size field points outside it.
int32_t findEoi(const uint8_t* band, int32_t length) {
  if (!band || length < 6) return -1;
  uint32_t size = JpgGetLE32(band + length - 4);
  if (size > uint32_t(length) - 6) return -1;
  // Backwards from the end stand the 4-byte size word, the record and the 2-byte EOI, hence the 6:
  // length 1000 and size 600 put the EOI at 394.
  int32_t eoi = length - int32_t(size) - 6;
  if (band[eoi] != 0xFF || band[eoi + 1] != 0xD9) return -1;
  return eoi;
}

// A record read back from a band: its size must be the joining encoder's,
// it must fill the band up to the trailing size word, its first MCU must be
// complete and its bit positions must lie inside the band's coded data.
int32_t checkRecord(const JPG_ENCODER* e, const uint8_t* band, int32_t length,
                    int32_t eoi) {
  const uint8_t* rec = band + eoi + 2;
  uint32_t s = uint32_t(JpgBandRecordSize(e->blocksPerMcu));
  if (uint32_t(length - eoi - 6) != s) return JPG_ERR_BAD_DATA;
  if (JpgGetLE32(rec + kRecSize) != s || JpgGetLE32(band + length - 4) != s)
    return JPG_ERR_BAD_DATA;
  if (JpgGetLE32(rec + kRecBlocks) != uint32_t(e->blocksPerMcu)) return JPG_ERR_BAD_DATA;
  if (JpgGetLE32(rec + kRecToCapture) != 0) return JPG_ERR_BAD_DATA;
  uint32_t rows = JpgGetLE32(rec + kRecRows);
  if (rows == 0 || rows > 65535) return JPG_ERR_BAD_DATA;
  uint32_t p = JpgGetLE32(rec + kRecFirstEnd), end = JpgGetLE32(rec + kRecEnd);
  // Bit positions count from the start of the stream, header included, so 8 * eoi is the first bit
  // of the EOI marker.
  if (p > end || end > 8u * uint32_t(eoi)) return JPG_ERR_BAD_DATA;
  return JPG_OK;
}
// Offset of the frame header's height field in a stream's header, or -1.
int32_t findFrameHeight(const uint8_t* s, int32_t length) {
  if (length < 4 || s[0] != 0xFF || s[1] != 0xD8) return -1;
  int32_t at = 2;
  while (at + 4 <= length) {
    if (s[at] != 0xFF) return -1;
    uint8_t m = s[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    int32_t seg = s[at + 2] << 8 | s[at + 3];
    if (seg < 2) return -1;
    // C0 to CF are frame headers except C4, C8 and CC. The height follows the marker (2 bytes),
    // the segment length (2) and the sample precision (1), hence at + 5.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
      return at + 5 + 2 <= length && seg >= 7 ? at + 5 : -1;
    if (m == 0xDA || m == 0xD9) return -1;
    at += 2 + seg;
  }
  return -1;
}
}  // namespace

int32_t JpgEncSetAttacher(JPG_ENCODER* e, int32_t flag) {
  // Turning band mode off keeps an existing record, so turning it on again continues with that
  // record instead of starting a new capture.
  if (!flag) {
    e->band = 0;
    return JPG_OK;
  }
  e->band = 1;
  if (!e->bandRec) {
    int32_t s = JpgBandRecordSize(e->blocksPerMcu);
    e->bandRec = static_cast<uint8_t*>(JpgEncAlloc(e, uint32_t(s)));
    if (!e->bandRec) {
      e->band = 0;
      return JPG_ERR_NO_MEMORY;
    }
    MMemSet(e->bandRec, 0, uint32_t(s));
    JpgPutLE32(e->bandRec + kRecSize, uint32_t(s));
    JpgPutLE32(e->bandRec + kRecBlocks, uint32_t(e->blocksPerMcu));
    JpgPutLE32(e->bandRec + kRecToCapture, uint32_t(e->blocksPerMcu));
    e->bw.restartInterval = 0;
    e->bw.countdown = 0;
  }
  return JPG_OK;
}

// Captures one block per call, after that block has been coded. With 6 blocks, k runs from 6 down
// to 1 and the slot b - k from 0 to 5; once k is 0, calls do nothing. The end position is
// rewritten each time, so the value that remains is the one after the MCU's last block.
void JpgEncMarkFisrtMCU(JpgBitWriter* bw, const int16_t* coef, uint8_t* record) {
  uint32_t k = JpgGetLE32(record + kRecToCapture);
  if (k == 0) return;
  uint32_t b = JpgGetLE32(record + kRecBlocks);
  uint8_t* dst = record + kBandHead + 128 * (b - k);
  for (int32_t i = 0; i < 64; ++i) JpgPutLE16(dst + 2 * i, coef[i]);
  JpgPutLE32(record + kRecToCapture, k - 1);
  JpgPutLE32(record + kRecFirstEnd, JpgEncBitPos(bw));
}

// Appends the second band: its first MCU coded again against the current DC
// predictors, then its coded bits after that MCU copied bit-exactly.
int32_t ozqJpgEncoderAttachStreamInternal(JPG_ENCODER* e, const uint8_t* second,
                                          int32_t secondLength,
                                          int32_t recordOffset) {
  int32_t eoi = recordOffset - 2;
  int32_t r = checkRecord(e, second, secondLength, eoi);
  if (r != JPG_OK) return r;
  uint32_t s = uint32_t(JpgBandRecordSize(e->blocksPerMcu));
  MMemCpy(e->readBack, second + recordOffset, s);
  const uint8_t* rec = e->readBack;
  // DC values are coded as differences from the component's previous block, so the first MCU's
  // bits depend on what precedes them. Later differences refer to blocks within the band and stay
  // valid as they are.
  for (int32_t b = 0; b < e->blocksPerMcu; ++b) {
    const uint8_t* src = rec + kBandHead + 128 * b;
    for (int32_t i = 0; i < 64; ++i) e->coef[i] = JpgGetLE16(src + 2 * i);
    JpgEncComponent& cp = e->comp[e->blocks[b].comp];
    r = JpgEncBlock_ARMV5(&e->bw, e->coef, &cp);
    if (r != JPG_OK) return r;
    if (e->band && e->bandRec) JpgEncMarkFisrtMCU(&e->bw, e->coef, e->bandRec);
  }
  uint32_t p = JpgGetLE32(rec + kRecFirstEnd), end = JpgGetLE32(rec + kRecEnd);
  // Bits [p, end) of the band, read with stuffed 00 bytes after FF dropped.
  // Positions count stuffed bytes, so the walk follows the raw bytes.
  uint32_t byte = p / 8, bit = p % 8;
  // The start may lie just behind an FF; without this look back, a stuffed 00 there would be
  // copied as coded data.
  bool afterFF = byte > 0 && second[byte - 1] == 0xFF;
  while (byte * 8 < end) {
    uint8_t v = second[byte];
    // Number of leading bits of this byte that belong to the band. For p = 19 and end = 37, byte 2
    // gives its last 5 bits, byte 3 all 8 and byte 4 its first 5, together 18. If p equals end
    // inside a byte, n is 0 and nothing is appended.
    uint32_t stop = end - byte * 8 < 8 ? end - byte * 8 : 8;
    if (afterFF && v == 0x00 && bit == 0) {
      afterFF = false;
      ++byte;
      continue;
    }
    afterFF = v == 0xFF;
    int32_t n = int32_t(stop - bit);
    if (n > 0) JpgEncAppendBits(&e->bw, uint32_t(v) >> (8 - stop), n);
    bit = 0;
    ++byte;
  }
  if (e->bw.remaining <= 0 && JpgHufFlush(&e->bw) != JPG_OK) return JPG_ERR_STREAM;
  if (e->bw.error != JPG_OK) return e->bw.error;
  if (e->band) {
    // The raw copy does not track DC values, so the predictors still stand at the first MCU. The
    // record supplies those at the band's end.
    for (int32_t c = 0; c < e->ncomp; ++c) e->comp[c].dcPred = JpgGetLE16(rec + kRecDc + 2 * c);
  }
  return JPG_OK;
}

// The buffer at first must have room for both lengths, since the joined stream is written over it.
// A nonzero bandMode makes the result a band that can be joined again. On failure *firstLength is
// unchanged, but the buffer may already be partly overwritten.
int32_t ozqJpgEncoderAttachStream(uint8_t* first, int32_t* firstLength,
                                  int32_t bandMode, const uint8_t* second,
                                  int32_t secondLength) {
  if (!first || !firstLength || !second) return JPG_ERR_INVALID_PARAM;
  int32_t len1 = *firstLength;
  if (len1 <= 0 || secondLength <= 0 || int64_t(len1) + secondLength > 0x7FFFFFFF)
    return JPG_ERR_INVALID_PARAM;
  int32_t eoi1 = findEoi(first, len1), eoi2 = findEoi(second, secondLength);
  if (eoi1 < 0 || eoi2 < 0) return JPG_ERR_BAD_DATA;

  MSTREAM* in = MStreamOpenFromMemoryBlock(first, len1);
  if (!in) return JPG_ERR_NO_MEMORY;
  JPG_DECODER_PARAM dp{};
  dp.stream = in;
  JPG_DECODER* dec = nullptr;
  int32_t r = ozqJpgDecoderCreate(&dec, &dp);
  MSTREAM* out = nullptr;
  JPG_ENCODER* e = nullptr;
  if (r == JPG_OK) {
    // The output may fill the first buffer up to both lengths.
    out = MStreamOpenFromMemoryBlock(first, len1 + secondLength);
    if (!out) r = JPG_ERR_NO_MEMORY;
  }
  if (r == JPG_OK) r = ozqJpgEncoderCreateFromDecoder(&e, dec, out, 1);
  if (r == JPG_OK) r = JpgEncSetAttacher(e, bandMode);
  if (r == JPG_OK) r = checkRecord(e, first, len1, eoi1);
  if (r == JPG_OK) r = checkRecord(e, second, secondLength, eoi2);
  // A band of unknown height wrote its own rows into the frame header, which
  // the joined stream keeps: it must then hold the rows of both streams.
  int32_t heightAt = findFrameHeight(first, eoi1);
  uint32_t rows = 0;
  if (r == JPG_OK && heightAt < 0) r = JPG_ERR_BAD_DATA;
  if (r == JPG_OK) {
    rows = JpgGetLE32(first + eoi1 + 2 + kRecRows) + JpgGetLE32(second + eoi2 + 2 + kRecRows);
    if (rows > 65535) r = JPG_ERR_VALUE_RANGE;
    else e->bandRows = int32_t(rows);
  }
  if (r == JPG_OK) {
    // Writing resumes over the first band's EOI and record, so the record is saved before any
    // output.
    uint32_t s = uint32_t(JpgBandRecordSize(e->blocksPerMcu));
    e->readBack = static_cast<uint8_t*>(JpgEncAlloc(e, s));
    if (!e->readBack) r = JPG_ERR_NO_MEMORY;
    else MMemCpy(e->readBack, first + eoi1 + 2, s);
  }
  if (r == JPG_OK) {
    // Continue writing at the first band's end of data.
    const uint8_t* rec = e->readBack;
    uint32_t e1 = JpgGetLE32(rec + kRecEnd);
    JpgBitWriter& bw = e->bw;
    // A byte that is only partly used goes back into the writer with its valid top bits: pending =
    // 3 gives the mask E0. Flushing then rewrites that byte in place.
    bw.pending = int32_t(e1 % 8);
    bw.flushed = e1 / 8;
    bw.pos = bw.buffer;
    bw.remaining = bw.nominal;
    bw.buffer[0] = bw.pending ? uint8_t(first[e1 / 8] & (0xFF00u >> bw.pending)) : 0;
    if (JpgStreamSeek(out, 0, int32_t(e1 / 8), nullptr) != 0) r = JPG_ERR_BAD_DATA;
    for (int32_t c = 0; c < e->ncomp; ++c) e->comp[c].dcPred = JpgGetLE16(rec + kRecDc + 2 * c);
    if (r == JPG_OK && bandMode) {
      // Must happen before the second band is attached, because that call reuses readBack for the
      // second record.
      MMemCpy(e->bandRec + kRecToCapture, rec + kRecToCapture, 4);
      MMemCpy(e->bandRec + kRecFirstEnd, rec + kRecFirstEnd, 4);
      MMemCpy(e->bandRec + kBandHead, rec + kBandHead, uint32_t(128 * e->blocksPerMcu));
    }
    // The first band's own header still stands at the start of the buffer.
    e->headerWritten = 1;
  }
  if (r == JPG_OK) r = ozqJpgEncoderAttachStreamInternal(e, second, secondLength, eoi2 + 2);
  if (r == JPG_OK) r = JpgEncWriteFileTrailer(e);
  if (r == JPG_OK) {
    uint32_t total = e->bw.flushed;
    if (total > uint32_t(len1) + uint32_t(secondLength)) r = JPG_ERR_STREAM;
    else *firstLength = int32_t(total);
  }
  // The height is only ever raised: bands of 480 and 240 rows turn a header height of 480 into
  // 720, while a header that already says 1080 is kept.
  if (r == JPG_OK && uint32_t(first[heightAt] << 8 | first[heightAt + 1]) < rows) {
    first[heightAt] = uint8_t(rows >> 8);
    first[heightAt + 1] = uint8_t(rows);
  }
  if (e) {
    e->trailerWritten = 1;  // nothing more to write when it is destroyed
    ozqJpgEncoderDestroy(e);
  }
  if (dec) ozqJpgDecoderDestroy(dec);
  if (out) MStreamClose(out);
  MStreamClose(in);
  return r;
}

// MCU index ---------------------------------------------------------------

static int32_t makeIndex(JPG_ENCODER* e, int32_t interval) {
  // Rounded up so that a short last group gets an entry: 40 MCUs at interval 16 give 3 per row.
  int32_t perRow = (e->mcusPerRow + interval - 1) / interval;
  int64_t entries = int64_t(perRow) * e->mcuRows;
  // A 16-byte header, then 4-byte positions, then 2-byte DC values per component: 90 entries with
  // 3 components take 16 + 360 + 540 = 916 bytes.
  int64_t size = 16 + 4 * entries + 2 * entries * e->ncomp;
  if (entries <= 0 || size > 0x7FFFFFFF) return JPG_ERR_INVALID_PARAM;
  uint8_t* b = static_cast<uint8_t*>(JpgEncAlloc(e, uint32_t(size)));
  if (!b) return JPG_ERR_NO_MEMORY;
  MMemSet(b, 0, uint32_t(size));
  JpgPutLE32(b, JPG_MCU_INDEX_MAGIC);
  JpgPutLE32(b + 4, uint32_t(interval));
  JpgPutLE32(b + 8, uint32_t(entries));
  JpgPutLE32(b + 12, uint32_t(entries * e->ncomp));
  e->index.interval = interval;
  e->index.perRow = perRow;
  e->index.toRecord = int32_t(entries);
  e->index.block = b;
  e->index.size = int32_t(size);
  return JPG_OK;
}

int32_t JpgEncSetIndexInterval(JPG_ENCODER* e, int32_t interval) {
  // An index that already exists wins, and the new interval is ignored without an error.
  if (e->index.block || interval == 0) return JPG_OK;
  if (interval < 0) return JPG_ERR_INVALID_PARAM;
  return makeIndex(e, interval);
}

int32_t JpgEncSetIndexByMemorySize(JPG_ENCODER* e, uint32_t budget) {
  // Cost of one entry in every MCU row, at 4 + 2 * ncomp bytes each: 3 components and 30 rows give
  // 300.
  uint32_t per = uint32_t(e->ncomp + 2) * 2u * uint32_t(e->mcuRows > 0 ? e->mcuRows : 1);
  uint32_t fit = budget / per;
  // A budget below that cost still gets one entry per row, with the whole row as interval.
  if (fit < 1) fit = 1;
  int32_t interval = int32_t(uint32_t(e->mcusPerRow) / fit);
  if (interval < 1) interval = 1;
  if (e->index.block) {
    if (e->index.interval == interval) return JPG_OK;
    JpgEncFree(e, e->index.block);
    // If the new allocation fails, the null block makes JpgEncIdxUpdate return early.
    e->index.block = nullptr;
  }
  return makeIndex(e, interval);
}

void JpgEncIdxUpdate(JPG_ENCODER* e) {
  JpgMcuIndex& ix = e->index;
  if (ix.toRecord <= 0 || !ix.block) return;
  uint32_t entries = JpgGetLE32(ix.block + 8);
  // With interval 16 and 3 entries per row, MCU 35 of row 2 falls in entry 2 + 3 * 2 = 8.
  uint32_t ent = uint32_t(e->mcuX / ix.interval + ix.perRow * e->mcuY);
  if (ent >= entries) return;
  uint8_t* pos = ix.block + 16 + 4 * ent;
  // Position 0 marks an empty entry, so the first call within a group sets it and later ones leave
  // it alone.
  if (JpgGetLE32(pos) != 0) return;
  JpgPutLE32(pos, JpgEncBitPos(&e->bw));
  uint8_t* dc = ix.block + 16 + 4 * entries + 2 * ent * uint32_t(e->ncomp);
  for (int32_t c = 0; c < e->ncomp; ++c) JpgPutLE16(dc + 2 * c, e->comp[c].dcPred);
  --ix.toRecord;
}
