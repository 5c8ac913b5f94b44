// Marker writer: header segments, restart markers, trailer, size rewrite.
#include "jpeg/jpgenc_int.h"

namespace {

void put8(JpgBitWriter* bw, int32_t v) {
  uint8_t b = uint8_t(v);
  JpgHufDump(bw, &b, 1);
}

// JPEG header fields are big-endian: 320 (0x0140) goes out as 01 40.
void put16(JpgBitWriter* bw, int32_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  JpgHufDump(bw, b, 2);
}

void writeSof(JPG_ENCODER* e) {
  JpgBitWriter* bw = &e->bw;
  PutMarker(bw, 0xC0);
  // The length counts itself, precision, height, width, component count and 3 bytes per component:
  // 17 for three components, 11 for one.
  put16(bw, 8 + 3 * e->ncomp);
  put8(bw, 8);
  // Must be taken right here, between precision and height: JpgEncReWriteImageSize later
  // overwrites the four bytes at this offset.
  e->sofOffset = int32_t(JpgEncBitPos(bw) / 8);
  put16(bw, e->height > 0 ? e->height : 0);
  put16(bw, e->width);
  put8(bw, e->ncomp);
  for (int32_t c = 0; c < e->ncomp; ++c) {
    const JpgEncComponent& cp = e->comp[c];
    put8(bw, cp.id);
    put8(bw, cp.h << 4 | cp.v);
    put8(bw, cp.qt);
  }
}

void writeSos(JPG_ENCODER* e) {
  JpgBitWriter* bw = &e->bw;
  PutMarker(bw, 0xDA);
  put16(bw, 6 + 2 * e->ncomp);
  put8(bw, e->ncomp);
  for (int32_t c = 0; c < e->ncomp; ++c) {
    put8(bw, e->comp[c].id);
    put8(bw, e->comp[c].dct << 4 | e->comp[c].act);
  }
  put8(bw, bw->specStart);
  put8(bw, bw->specEnd);
  put8(bw, 0);
}

// The pending flag makes components that share a table write it once; JpgEncBuildCodeTables sets
// it again after a rebuild.
void writeDht(JPG_ENCODER* e, int32_t slot) {
  JpgHufSpec& s = e->huf[slot];
  if (!s.pending) return;
  int32_t n = 0;
  for (int l = 1; l <= 16; ++l) n += s.bits[l];
  JpgBitWriter* bw = &e->bw;
  PutMarker(bw, 0xC4);
  // 19 is 2 length bytes, 1 class and number byte and 16 counts; a table of 12 symbols gives 31.
  put16(bw, 19 + n);
  // The high nibble is the table class, 1 for AC: slot 5 becomes 0x11, AC table 1.
  put8(bw, slot >= 4 ? 16 + (slot - 4) : slot);
  JpgHufDump(bw, s.bits + 1, 16);
  JpgHufDump(bw, s.vals, n);
  s.pending = 0;
}

}  // namespace

void PutMarker(JpgBitWriter* bw, int32_t code) {
  uint8_t b[2] = {0xFF, uint8_t(code)};
  JpgHufDump(bw, b, 2);
}

int32_t JpgEncWriteHeader(JPG_ENCODER* e) {
  if (!e) return JPG_ERR_INVALID_PARAM;
  JpgBitWriter* bw = &e->bw;
  if (e->headerWritten) {
    if (e->param.headerFirst) {
      writeSof(e);
      writeSos(e);
    }
    return JPG_OK;
  }
  // With no height given, the frame header carries 0 and JpgEncImage adds up the lines it
  // receives.
  if (e->height <= 0) e->sizeUnknown = 1;
  e->writeApp0 = !(e->userHeader && e->userHeaderLen > 0);
  PutMarker(bw, 0xD8);
  if (e->writeApp0) {
    static constexpr uint8_t kApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F',
                                          'I',  'F',  0x00, 0x01, 0x01, 0x00,
                                          0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    JpgHufDump(bw, kApp0, 18);
  } else {
    JpgHufDump(bw, e->userHeader, e->userHeaderLen);
  }
  for (int32_t c = 0; c < e->ncomp; ++c) {
    int32_t slot = e->comp[c].qt;
    if (!e->dqtPending[slot]) continue;
    PutMarker(bw, 0xDB);
    put16(bw, 67);
    put8(bw, slot);
    // Tables are held in natural order but DQT wants zigzag order.
    for (int k = 0; k < 64; ++k) put8(bw, e->quant[slot][jpg_natural_order[k]] & 0xFF);
    e->dqtPending[slot] = 0;
  }
  writeSof(e);
  for (int32_t c = 0; c < e->ncomp; ++c) {
    writeDht(e, e->comp[c].dct);
    writeDht(e, 4 + e->comp[c].act);
  }
  if (bw->restartInterval) {
    PutMarker(bw, 0xDD);
    put16(bw, 4);
    put16(bw, bw->restartInterval);
  }
  bw->countdown = bw->restartInterval;
  // The scan header has to be last, since coded data follows it directly.
  writeSos(e);
  e->headerWritten = 1;
  return JPG_OK;
}

// Ends the interval on a byte boundary and numbers the markers 0 to 7 cyclically. DC prediction
// restarts from 0 as a decoder does after the marker, and the reloaded countdown lets the caller
// count the coming MCU.
int32_t JpgEncRestart(JPG_ENCODER* e) {
  JpgBitWriter* bw = &e->bw;
  JpgEncPadByte(bw);
  PutMarker(bw, 0xD0 + bw->restartNum);
  bw->restartNum = (bw->restartNum + 1) & 7;
  for (int32_t c = 0; c < e->ncomp; ++c) e->comp[c].dcPred = 0;
  bw->countdown = bw->restartInterval;
  return JPG_OK;
}

int32_t JpgEncWriteFileTrailer(JPG_ENCODER* e) {
  if (e->trailerWritten) return JPG_OK;
  JpgBitWriter* bw = &e->bw;
  uint8_t* rec = e->bandRec;
  if (e->band && rec) {
    // Taken before the padding below, so the record tells where the data ends to the bit.
    JpgPutLE32(rec + 28, JpgEncBitPos(bw));
    // Image rows the band's data holds: whole MCU rows, the last one cut at
    // the picture's height.
    int64_t coded = int64_t(e->mcuY) * 8 * e->vmax;
    if (coded > e->height) coded = e->height;
    JpgPutLE32(rec + 12, uint32_t(e->bandRows > 0 ? e->bandRows : int32_t(coded)));
    for (int32_t i = 16; i < 24; ++i) rec[i] = 0;
    for (int32_t c = 0; c < e->ncomp; ++c) JpgPutLE16(rec + 16 + 2 * c, e->comp[c].dcPred);
  }
  JpgEncPadByte(bw);
  PutMarker(bw, 0xD9);
  if (e->band && rec) {
    int32_t size = int32_t(JpgGetLE32(rec));
    JpgHufDump(bw, rec, size);
    // The record's first four bytes, its size, are repeated at the very end, so a reader can find
    // the record's start from the end of the file.
    JpgHufDump(bw, rec, 4);
  }
  int32_t r = JpgHufFlush(bw);
  if (r != JPG_OK) return r;
  // A flush that failed earlier (header or marker bytes) lost data.
  if (bw->error != JPG_OK) return bw->error;
  // A file stream reports bytes its buffer could not write only here.
  if (!bw->streamCb && !JpgStreamFlush(bw->stream, nullptr)) return JPG_ERR_STREAM;
  e->trailerWritten = 1;
  return JPG_OK;
}

// Writes straight to the stream and not through the bit writer, so the header must already have
// been flushed. Height precedes width as in writeSof, and the old stream position is restored for
// the writing that follows.
int32_t JpgEncReWriteImageSize(JPG_ENCODER* e, int32_t width, int32_t height) {
  void* s = e->bw.stream;
  JPG_STREAM_CALLBACK cb = e->bw.streamCb;
  int32_t here = JpgStreamTell(s, cb);
  if (JpgStreamSeek(s, 0, e->sofOffset, cb) != 0) return JPG_ERR_BAD_DATA;
  const uint8_t b[4] = {uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8),
                        uint8_t(width)};
  for (uint8_t v : b)
    if (JpgStreamWrite(s, &v, 1, cb) != 1) return JPG_ERR_BAD_DATA;
  JpgStreamSeek(s, 0, here, cb);
  return JPG_OK;
}
