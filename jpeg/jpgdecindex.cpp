// MCU index of single-scan images: recording, memory budget, adoption of a
// caller's index, and positioning at an MCU for region decoding.
#include <string.h>

#include "jpeg/jpgdecint.h"

namespace {

// A linked index takes precedence, so recording goes on in the replacement while the index it
// hangs from stays available for seeks.
JPG_INDEX_DESC* activeIndex(JPG_DECODER* d) {
  if (!d->index) return nullptr;
  return d->index->link ? d->index->link : d->index;
}

void freeIndex(JPG_DECODER* d, JPG_INDEX_DESC* x) {
  if (!x) return;
  JpgDecFree(d, x->block);
  JpgDecFree(d, x);
}

// (Re)makes x as a fresh index of interval n; x keeps its old block when
// the allocation fails.
int32_t buildIndex(JPG_DECODER* d, JPG_INDEX_DESC* x, int32_t n) {
  uint32_t size = JpgMcuIndexSize(d->mcusPerRow, d->mcuRows, d->ncomp, n);
  // A size of 0 stands for an interval or geometry that cannot be indexed, or a block beyond
  // 0x7FFFFFFF bytes.
  if (!size) return JPG_ERR_NO_MEMORY;
  uint8_t* block = (uint8_t*)JpgDecAlloc(d, size);
  if (!block) return JPG_ERR_NO_MEMORY;
  JpgDecFree(d, x->block);
  x->block = block;
  x->size = size;
  x->interval = n;
  x->perRow = JpgCeilDiv(d->mcusPerRow, n);
  // With 10 MCUs per row, interval 4, 2 rows and 3 components, perRow is 3 (columns 0, 4 and 8)
  // and e is 6. The block then holds a 16-byte header, 24 bytes of positions and 36 bytes of DC
  // predictors, 76 in all.
  int32_t e = d->mcuRows * x->perRow;
  JPG_MCU_INDEX hdr = {JPG_MCU_INDEX_MAGIC, n, e, e * d->ncomp};
  memcpy(block, &hdr, sizeof hdr);
  x->pos = (uint32_t*)(block + 16);
  x->dc = (int16_t*)(block + 16 + 4 * e);
  x->toRecord = e;
  x->bitOffset = 0;
  return 0;
}

int32_t newIndex(JPG_DECODER* d, JPG_INDEX_DESC** out, int32_t n) {
  JPG_INDEX_DESC* x = (JPG_INDEX_DESC*)JpgDecAlloc(d, sizeof(JPG_INDEX_DESC));
  if (!x) return JPG_ERR_NO_MEMORY;
  int32_t rc = buildIndex(d, x, n);
  if (rc) {
    JpgDecFree(d, x);
    return rc;
  }
  *out = x;
  return 0;
}

// Size of the stream in bits, -1 when the stream cannot tell it.
int64_t streamBits(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  if (r->eof) return 8 * (int64_t)r->tailAt;
  d->streamAt = -1;  // the readers seek again before their next read
  if (JpgStreamSeek(r->stream, 1, 0, r->cb) != 0) return -1;
  int32_t end = JpgStreamTell(r->stream, r->cb);
  if (end < 0) return -1;
  d->streamAt = end;
  return 8 * (int64_t)end;
}

// Every recorded position of a caller's index, moved into this stream, must
// lie inside the scan's data; offset receives the move.
bool positionsFit(JPG_DECODER* d, const uint8_t* block, int32_t entries, int32_t* offset) {
  uint32_t first;
  memcpy(&first, block + 16, 4);
  // Entry 0 belongs to MCU 0, so it anchors the move: its position must land on this scan's first
  // data bit. With first 5000 and scanStart 5800 the shift is 800, and an entry of 9000 is checked
  // as 9800.
  if (first == 0) return false;
  const int64_t start = d->rd->scanStart;
  const int64_t shift = start - (int64_t)first;
  int64_t end = streamBits(d);
  // An unknown or very large end becomes the int32_t limit, because JpgDecSeekMCU hands positions
  // to the reader as int32_t.
  if (end < 0 || end > 0x7FFFFFFF) end = 0x7FFFFFFF;
  for (int32_t e = 0; e < entries; ++e) {
    uint32_t p;
    memcpy(&p, block + 16 + 4 * (int64_t)e, 4);
    // Position 0 means not recorded; seeks ignore such entries too.
    if (!p) continue;
    int64_t at = (int64_t)p + shift;
    if (at < start || at >= end) return false;
  }
  *offset = (int32_t)shift;
  return true;
}

// Restart number and countdown at the current MCU.
void restartFromPosition(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  int32_t R = r->rstInterval;
  if (!R) return;
  int32_t m = d->curRow * d->scanMcusPerRow + d->curCol;
  // No marker precedes the first MCU, so the general formula, which would give a count of 0, must
  // not be used here.
  if (m == 0) {
    r->rstNum = 0;
    r->rstCount = R;
  } else {
    // With R = 4, MCU 6 gives number 1 and count 2. MCU 4 gives number 0 and count 0: the marker
    // in front of it is still to be read.
    r->rstNum = ((m - 1) / R) & 7;
    r->rstCount = m % R ? R - m % R : 0;
  }
}

}  // namespace

uint32_t JpgMcuIndexSize(int32_t mcusPerRow, int32_t mcuRows, int32_t comps,
                         int32_t interval) {
  if (interval <= 0 || mcusPerRow <= 0 || mcuRows <= 0) return 0;
  // The products are formed in 64 bits so that the limit test below sees the true size.
  uint64_t e = (uint64_t)mcuRows * (uint64_t)JpgCeilDiv(mcusPerRow, interval);
  uint64_t size = 16 + 4 * e + 2 * (uint64_t)comps * e;
  return size > 0x7FFFFFFF ? 0 : (uint32_t)size;
}

// Must run before the current MCU is read, while reader position, predictors and curCol/curRow all
// still describe its start. Only columns that are multiples of the interval get an entry.
int32_t JpgDecIdxUpdate(JPG_DECODER* d) {
  JPG_INDEX_DESC* x = activeIndex(d);
  if (!x || !x->toRecord || d->curCol % x->interval) return 0;
  int32_t e = d->curRow * x->perRow + d->curCol / x->interval;
  // An MCU passed a second time keeps its entry; counting it again would bring toRecord to 0 too
  // early.
  if (x->pos[e]) return 0;
  x->pos[e] = (uint32_t)JpgRdBitPos(d->rd);
  for (int32_t i = 0; i < d->nScanComp; ++i)
    x->dc[e * d->ncomp + i] = (int16_t)d->scanComp[i]->dcPred;
  x->toRecord--;
  return 0;
}

int32_t JpgDecNewIndex(JPG_DECODER* d, int32_t interval) {
  return newIndex(d, &d->index, interval);
}

int32_t JpgDecSetIndexByMemorySize(JPG_DECODER* d, uint32_t budget) {
  if (d->multiKind != 0) return 0;
  // An entry costs 4 + 2 * ncomp bytes, so a is the number of entries each MCU row can afford. For
  // 3 components, 10 rows and a budget of 1000, a is 10; 40 MCUs per row then give interval 4.
  uint32_t a = budget / ((uint32_t)(d->ncomp + 2) * 2u * (uint32_t)d->mcuRows);
  if (a < 1) a = 1;
  int32_t n = (int32_t)((uint32_t)d->mcusPerRow / a);
  if (n < 1) n = 1;
  JPG_INDEX_DESC* own = d->index;
  if (!own) return newIndex(d, &d->index, n);
  // A complete index is kept while a finer one is recorded behind its link; one already as fine as
  // asked for needs no replacement.
  if (own->toRecord == 0) {
    if (own->interval <= n) return 0;
    JPG_INDEX_DESC* x = nullptr;
    int32_t rc = newIndex(d, &x, n);
    if (rc) return rc;
    freeIndex(d, own->link);
    own->link = x;
    return 0;
  }
  // An incomplete index of the same interval keeps its entries, while another interval starts
  // recording afresh.
  if (own->interval == n) return 0;
  return buildIndex(d, own, n);
}

// A refused index, for any reason, leaves the decoder's index as it was.
int32_t JpgDecSetIndexInfo(JPG_DECODER* d, const uint8_t* block, uint32_t size) {
  if (!block) return JPG_ERR_INVALID_PARAM;
  if (d->multiKind != 0) return JPG_ERR_UNSUPPORTED;
  JPG_MCU_INDEX hdr;
  if (size < sizeof hdr) return JPG_ERR_UNSUPPORTED;
  memcpy(&hdr, block, sizeof hdr);
  if (hdr.magic != JPG_MCU_INDEX_MAGIC || hdr.interval <= 0) return JPG_ERR_UNSUPPORTED;
  uint32_t want = JpgMcuIndexSize(d->mcusPerRow, d->mcuRows, d->ncomp, hdr.interval);
  // The exact size match ensures that the position and DC arrays computed from this decoder's
  // geometry lie inside the caller's block.
  if (want == 0 || want != size) return JPG_ERR_UNSUPPORTED;
  int32_t perRow = JpgCeilDiv(d->mcusPerRow, hdr.interval);
  int32_t e = d->mcuRows * perRow;
  int32_t offset = 0;
  if (!positionsFit(d, block, e, &offset)) return JPG_ERR_UNSUPPORTED;
  JPG_INDEX_DESC* x = d->index;
  uint8_t* nb = nullptr;
  // Allocation comes before any change to the descriptor, so a failure leaves the old index
  // intact. A block of equal size is reused.
  if (!x || x->size != size) {
    nb = (uint8_t*)JpgDecAlloc(d, size, false);
    if (!nb) return JPG_ERR_NO_MEMORY;
  }
  if (!x) {
    x = (JPG_INDEX_DESC*)JpgDecAlloc(d, sizeof(JPG_INDEX_DESC));
    if (!x) {
      JpgDecFree(d, nb);
      return JPG_ERR_NO_MEMORY;
    }
    d->index = x;
  }
  if (nb) {
    JpgDecFree(d, x->block);
    x->block = nb;
    x->size = size;
  }
  memcpy(x->block, block, size);
  x->interval = hdr.interval;
  x->perRow = perRow;
  x->pos = (uint32_t*)(x->block + 16);
  x->dc = (int16_t*)(x->block + 16 + 4 * e);
  x->toRecord = 0;
  // The copied positions stay as the caller gave them; the move is applied at each seek.
  x->bitOffset = offset;
  freeIndex(d, x->link);
  x->link = nullptr;
  return 0;
}

const JPG_INDEX_DESC* JpgDecCompleteIndex(const JPG_DECODER* d) {
  if (!d->index) return nullptr;
  if (d->index->link && !d->index->link->toRecord) return d->index->link;
  return d->index->toRecord ? nullptr : d->index;
}

void JpgDecFreeIndexes(JPG_DECODER* d) {
  if (d->index) freeIndex(d, d->index->link);
  freeIndex(d, d->index);
  d->index = nullptr;
}

// Restores the nearest entry at or before the target in its row, or else starts from the current
// MCU or the scan's start, then passes over the MCUs in between.
int32_t JpgDecSeekMCU(JPG_DECODER* d, int32_t x, int32_t y) {
  int32_t pass = 0;
  if (x != d->curCol || y != d->curRow || d->imageDone) {
    bool found = false;
    // The linked index is tried first, and the older one serves where the link has no entry yet.
    JPG_INDEX_DESC* descs[2] = {d->index ? d->index->link : nullptr, d->index};
    for (JPG_INDEX_DESC* xd : descs) {
      if (!xd || found) continue;
      int32_t e = y * xd->perRow + x / xd->interval;
      uint32_t p = xd->pos[e];
      if (!p) continue;
      JpgHufReset(d->rd, (int32_t)((int64_t)p + xd->bitOffset));
      for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = xd->dc[e * d->ncomp + i];
      d->curRow = y;
      // For x = 10 and interval 4 the entry is that of column 8, leaving 2 MCUs to pass over.
      d->curCol = xd->interval * (x / xd->interval);
      pass = x - d->curCol;
      found = true;
    }
    if (!found) {
      int32_t t = y * d->scanMcusPerRow + x;
      int32_t u = d->curRow * d->scanMcusPerRow + d->curCol;
      // Reading only goes forward, so a target behind the current MCU, or a scan already finished,
      // means starting again with zero predictors.
      if (t < u || d->imageDone) {
        d->curRow = d->curCol = 0;
        JpgHufReset(d->rd, d->rd->scanStart);
        for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = 0;
        pass = t;
      } else {
        pass = t - u;
      }
    }
    d->imageDone = 0;
    d->state = 2;
    d->rd->eobrun = 0;
    // Derives the restart state from curRow and curCol, so it has to follow their update.
    restartFromPosition(d);
  }
  for (int32_t i = 0; i < pass; ++i) {
    if (d->rd->ended) {
      // Nothing behind the end of the data to pass over.
      int64_t m = (int64_t)d->curRow * d->scanMcusPerRow + d->curCol + (pass - i);
      // The position still moves to the target: at MCU 15 with 8 left and 10 per row, m is 23,
      // which is row 2, column 3.
      d->curRow = (int32_t)(m / d->scanMcusPerRow);
      d->curCol = (int32_t)(m % d->scanMcusPerRow);
      break;
    }
    // Recording before each pass-over lets seeks fill the index as well.
    JpgDecIdxUpdate(d);
    JpgDecStreamMCU(d);
    JpgDecAdvance(d);
  }
  return 0;
}
