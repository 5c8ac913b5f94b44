// Scan geometry and the multi-scan (progressive or sequential in several
// scans) decoding: every scan keeps its own reader and DC predictors and
// decodes its part of one frame MCU row into the coefficient row buffer.
#include <string.h>

#include "jpeg/jpgdecint.h"

namespace {

// Per-scan block lists and geometry; the scan's components are given.
void scanGeometry(JPG_COMPONENT** sc, int32_t ns, int32_t* blkComp, int32_t* blkX,
                  int32_t* blkY, int32_t* blocks, int32_t* perRow, int32_t* rows,
                  int32_t* partCol, int32_t* partRow, int32_t* mcuH) {
  int32_t b = 0, maxBx = 1, maxBy = 1, W = 0, H = 0;
  for (int32_t i = 0; i < ns; ++i) {
    JPG_COMPONENT* c = sc[i];
    c->bx = ns == 1 ? 1 : c->h;
    c->by = ns == 1 ? 1 : c->v;
    if (c->bx > maxBx) maxBx = c->bx;
    if (c->by > maxBy) maxBy = c->by;
    if (c->width > W) W = c->width;
    if (c->height > H) H = c->height;
    for (int32_t y = 0; y < c->by; ++y)
      for (int32_t x = 0; x < c->bx; ++x, ++b) {
        blkComp[b] = i;
        if (blkX) {
          blkX[b] = 8 * x;
          blkY[b] = 8 * y;
        }
      }
  }
  *blocks = b;
  *mcuH = 8 * maxBy;
  *perRow = JpgCeilDiv(W, 8 * maxBx);
  *rows = JpgCeilDiv(H, 8 * maxBy);
  *partCol = W / (8 * maxBx);
  *partRow = H / (8 * maxBy);
}

// The scan record of a multi-scan image, with its own reader from the
// current position of the main reader.
int32_t newScan(JPG_DECODER* d) {
  if (d->scanCount >= kJpgMaxScans) return JPG_ERR_UNSUPPORTED;
  JPG_SCAN* sc = (JPG_SCAN*)JpgDecAlloc(d, sizeof(JPG_SCAN));
  if (!sc) return JPG_ERR_NO_MEMORY;
  if (d->lastScan) d->lastScan->next = sc;
  else d->scans = sc;
  d->lastScan = sc;
  d->scanCount++;
  JPG_HUF_READER* r = &sc->rd;
  r->blockSize = 512;
  r->buffer = (uint8_t*)JpgDecAlloc(d, 512 + kJpgHistory + 2, false);
  if (!r->buffer) return JPG_ERR_NO_MEMORY;
  int32_t start = JpgRdBitPos(d->rd);
  JpgDecHufInit(r, d->rd->stream, d->streamCb, &d->streamAt, start >> 3);
  r->scanStart = start;
  memcpy(r->dc, d->rd->dc, sizeof r->dc);
  memcpy(r->ac, d->rd->ac, sizeof r->ac);
  // The tables in force now stay with this scan.
  for (auto& cls : d->lutOf)
    for (JPG_LUT_NODE* n : cls)
      if (n) n->pinned = 1;
  r->Ss = d->rd->Ss;
  r->Se = d->rd->Se;
  r->Ah = d->rd->Ah;
  r->Al = d->rd->Al;
  r->rstInterval = d->rd->rstInterval;
  r->rstCount = r->rstInterval;
  if (d->multiKind == 2) sc->op = kScanSeq;
  else if (r->Ah == 0) sc->op = r->Ss == 0 ? kScanDCFirst : kScanACFirst;
  else sc->op = r->Ss == 0 ? kScanDCRefine : kScanACRefine;
  sc->ncomp = d->nScanComp;
  JPG_COMPONENT* ptrs[4];
  for (int32_t i = 0; i < sc->ncomp; ++i) {
    sc->comp[i] = *d->scanComp[i];
    sc->comp[i].dcPred = 0;
    ptrs[i] = &sc->comp[i];
  }
  int32_t mcuH;
  scanGeometry(ptrs, sc->ncomp, sc->blkComp, nullptr, nullptr, &sc->blocks,
               &sc->mcusPerRow, &sc->mcuRows, &sc->partCol, &sc->partRow, &mcuH);
  int32_t b = 0;
  for (int32_t i = 0; i < sc->ncomp; ++i) {
    JPG_COMPONENT* c = &sc->comp[i];
    for (int32_t y = 0; y < c->by; ++y)
      for (int32_t x = 0; x < c->bx; ++x, ++b)
        sc->blkFrame[b] = c->blockOffset + y * c->h + x;
  }
  sc->mcuLimit = sc->mcusPerRow * sc->mcuRows;
  return 0;
}

// Decodes the scan's next MCU: column u of the frame MCU row, block row r
// inside it for a one-component scan. A failing block ends the scan there.
int32_t JpgDecPCoefMCU(JPG_DECODER* d, JPG_SCAN* sc, int32_t u, int32_t r) {
  int32_t m = sc->row * sc->mcusPerRow + sc->col;
  if (m >= sc->mcuLimit) return 0;
  JPG_HUF_READER* rd = &sc->rd;
  if (d->shift == 3 && (sc->op == kScanACFirst || sc->op == kScanACRefine)) return 0;
  if (rd->rstInterval) {
    if (rd->rstCount == 0) {
      JPG_COMPONENT* cs[4];
      for (int32_t i = 0; i < sc->ncomp; ++i) cs[i] = &sc->comp[i];
      JpgDecRestartReader(rd, cs, sc->ncomp);
    }
    rd->rstCount--;
  }
  if (JpgDecFill(d, rd)) {
    // The scan's data has run out (up to the next restart, or for good): it
    // adds nothing to these blocks.
    if (rd->ended) sc->mcuLimit = m;
    return 0;
  }
  for (int32_t b = 0; b < sc->blocks; ++b) {
    JPG_COMPONENT* c = &sc->comp[sc->blkComp[b]];
    int16_t* blk;
    int64_t at;
    if (sc->ncomp == 1) {
      // u / h and u % h without a division (the core has none: a library
      // call per block); h is 1 to 4.
      int32_t mcu = c->h == 1 ? u : c->h == 2 ? u >> 1 : c->h == 4 ? u >> 2 : u / c->h;
      int32_t fb = c->blockOffset + (u - mcu * c->h) + r * c->h;
      at = (int64_t)mcu * d->blocksPerMcu + fb;
    } else {
      at = (int64_t)u * d->blocksPerMcu + sc->blkFrame[b];
    }
    blk = d->rowBuf + at * 64;
    rd->extent = d->rowExtent + at;
    int32_t rc = 0;
    switch (sc->op) {
      case kScanSeq:
        memset(blk, 0, 128);
        *rd->extent = 63;
        rc = JpgDecBlock_ARMV5(rd, blk, c);
        break;
      case kScanDCFirst: rc = JpgDecBlockDCFirst(rd, blk, c); break;
      case kScanACFirst: rc = JpgDecBlockACFirst(rd, blk, c); break;
      case kScanDCRefine: rc = JpgDecBlockDCRefine(rd, blk, c); break;
      default: rc = JpgDecBlockACRefine(rd, blk, c); break;
    }
    if (rc) {
      rd->damage = 1;
      sc->mcuLimit = m;
      break;
    }
  }
  if (m + 1 == sc->mcusPerRow * sc->mcuRows) JpgRdScanTail(rd);
  JpgDecFill(d, rd);
  return 0;
}

void nextScanMcu(JPG_SCAN* sc) {
  if (++sc->col >= sc->mcusPerRow) {
    sc->col = 0;
    sc->row++;
  }
}

}  // namespace

int32_t JpgDecSetScanInfo(JPG_DECODER* d) {
  scanGeometry(d->scanComp, d->nScanComp, d->blkComp, d->blkX, d->blkY, &d->scanBlocks,
               &d->scanMcusPerRow, &d->scanMcuRows, &d->partCol, &d->partRow,
               &d->scanMcuH);
  for (int32_t b = 0; b < d->scanBlocks; ++b) d->blkComp[b] = d->scanComp[d->blkComp[b]]->index;
  d->scanVmax = d->scanMcuH / 8;
  d->curCol = d->curRow = 0;
  d->seenSOS = 1;
  if (d->multiKind != 0) return newScan(d);
  return 0;
}

// The row buffer starts out clear so that no stale coefficient survives.
JPG_PAGE_ALIGNED void JpgDecPCoefRow(JPG_DECODER* d) {
  const size_t blocks = (size_t)d->blocksPerMcu * d->mcusPerRow;
  if (d->rowClean) memset(d->rowExtent, 0, blocks);
  else memset(d->rowBuf, 0, blocks * 129);
  d->rowClean = 0;
  JpgDecFill(d, d->rd);  // damage the header walk met
  for (JPG_SCAN* sc = d->scans; sc; sc = sc->next) {
    if (sc->ncomp == 1) {
      JPG_COMPONENT* c = &sc->comp[0];
      for (int32_t r = 0; r < c->v; ++r) {
        if (sc->row != d->curRow * c->v + r) continue;
        for (int32_t u = 0; u < sc->mcusPerRow; ++u) {
          JpgDecPCoefMCU(d, sc, u, r);
          nextScanMcu(sc);
        }
      }
    } else {
      if (sc->row != d->curRow) continue;
      for (int32_t u = 0; u < sc->mcusPerRow; ++u) {
        JpgDecPCoefMCU(d, sc, u, 0);
        nextScanMcu(sc);
      }
    }
  }
}

namespace {

// What the kernels may prune in a block gathered from several scans: *last
// 0 when only the DC term is set, 9 when every term lies in the top-left
// 4x4 (the kernels' pruned passes give the full transform's samples then),
// else 63; and whether every |F * D| stays below kJpgSmallProduct. Only the
// terms up to the block's extent can be set.
void classifyBlock(const JPG_DECODER* d, const JPG_COMPONENT* c, const int16_t* blk, int32_t extent,
                   int32_t* last, bool* small) {
  int32_t any = 0, outer = 0, mag = 0;
  for (int32_t k = 1; k <= extent; ++k) {
    const int32_t at = jpg_natural_order[k], v = blk[at];
    any |= v;
    // Row or column 4 and beyond: bit 5 or bit 2 of the position.
    outer |= (at & 0x24) ? v : 0;
    mag |= v ^ (v >> 31);
  }
  *last = outer ? 63 : (any ? 9 : 0);
  const int32_t dc = blk[0];
  *small = mag < d->acLimit[c->qt] && (dc < 0 ? -dc : dc) <= d->dcLimit[c->qt];
}

}  // namespace

JPG_PAGE_ALIGNED void JpgDecPOutYCbCr(JPG_DECODER* d, int32_t mcu, int32_t i, int32_t r) {
  for (int32_t b = 0; b < d->blocksPerMcu; ++b) {
    JPG_COMPONENT* c = &d->comp[d->fblkComp[b]];
    int16_t* blk = d->rowBuf + ((int64_t)mcu * d->blocksPerMcu + b) * 64;
    int32_t bx = i * 8 * c->h + d->fblkX[b], by = r * 8 * c->v + d->fblkY[b];
    int32_t x0 = mcu * 8 * c->h + d->fblkX[b];
    int32_t y0 = d->curRow * 8 * c->v + d->fblkY[b];
    int32_t last;
    bool small;
    classifyBlock(d, c, blk, d->rowExtent[(int64_t)mcu * d->blocksPerMcu + b], &last, &small);
    if (d->shift == 0 && x0 + 8 < c->width && y0 + 8 < c->height) {
      // Inside the component at 1/1: straight into the plane.
      uint8_t* out = c->plane + (int64_t)c->pitch * by + bx;
      if (small) JpgDQIDCT8Small(out, blk, c->pitch, c->dq, c->dbl, last, d->scratch);
      else JpgDQIDCT8_ARMV6(out, blk, 1, c->pitch, c->dq, c->dbl, last, d->scratch);
      continue;
    }
    JpgDecOutBlock(d, c, blk, bx, by, x0, y0, last, false, small);
  }
}

void JpgDecPOutCoef(JPG_DECODER* d, int32_t mcu, int32_t i, int32_t r) {
  JPG_COMPONENT* c0 = &d->comp[0];
  int16_t* dst = (int16_t*)c0->plane + (int64_t)r * c0->pitch + (int64_t)i * d->blocksPerMcu * 64;
  memcpy(dst, d->rowBuf + (int64_t)mcu * d->blocksPerMcu * 64, (size_t)d->blocksPerMcu * 128);
}

void JpgDecPRewind(JPG_DECODER* d) {
  for (JPG_SCAN* sc = d->scans; sc; sc = sc->next) {
    sc->col = sc->row = 0;
    JpgHufReset(&sc->rd, sc->rd.scanStart);
    sc->rd.rstNum = 0;
    sc->rd.rstCount = sc->rd.rstInterval;
    sc->rd.eobrun = 0;
    for (int32_t i = 0; i < sc->ncomp; ++i) sc->comp[i].dcPred = 0;
  }
  d->curRow = d->curCol = 0;
}

bool JpgDecPScansDone(const JPG_DECODER* d) {
  for (const JPG_SCAN* sc = d->scans; sc; sc = sc->next) {
    // At 1/8 only the DC coefficients are used.
    if (d->shift == 3 && (sc->op == kScanACFirst || sc->op == kScanACRefine)) continue;
    if (sc->row * sc->mcusPerRow + sc->col < sc->mcuLimit) return false;
  }
  return true;
}

int32_t JpgDecPDataLayer(JPG_DECODER* d, JPG_MCU_REQUEST* q) {
  if (q->kind == 0 || q->kind == 3) return JPG_ERR_UNSUPPORTED;
  d->resumeRow = 0;
  if (q->row < d->curRow) JpgDecPRewind(d);
  while (d->curRow < q->row && d->curRow < d->mcuRows) {
    if (JpgDecPScansDone(d)) {
      d->curRow = q->row;
      break;
    }
    JpgDecPCoefRow(d);
    d->curRow++;
  }
  int32_t count = q->count, col = q->column, r = 0;
  while (count > 0 && d->curRow < d->mcuRows) {
    int32_t n = d->mcusPerRow - col;
    if (n > count) n = count;
    if (q->kind == 2 && JpgDecPScansDone(d)) {
      // Zero coefficients everywhere: mid-grey.
      JpgDecGreyMcus(d, 0, col, n, r, d->curRow, 1);
      count -= n;
      col = 0;
      ++r;
      d->curRow++;
      continue;
    }
    JpgDecPCoefRow(d);
    for (int32_t i = 0; i < n; ++i) {
      if (q->kind == 2) JpgDecPOutYCbCr(d, col + i, i, r);
      else JpgDecPOutCoef(d, col + i, i, r);
    }
    d->rowClean = q->kind == 2 && d->shift == 0 && n == d->mcusPerRow;
    count -= n;
    col = 0;
    ++r;
    d->curRow++;
  }
  q->count = count;
  return 0;
}

void JpgDecPVerdict(JPG_DECODER* d) {
  if (!d->scans || d->verdictRead || d->dataEnd) return;
  d->verdictRead = 1;
  if (JpgDecPScansDone(d)) return;
  const int32_t row = d->curRow;
  while (d->curRow < d->mcuRows && !JpgDecPScansDone(d)) {
    JpgDecPCoefRow(d);
    d->curRow++;
  }
  JpgDecPRewind(d);
  d->rowClean = 0;
  d->resumeRow = row;
}

void JpgDecPResume(JPG_DECODER* d) {
  while (d->curRow < d->resumeRow && d->curRow < d->mcuRows && !JpgDecPScansDone(d)) {
    JpgDecPCoefRow(d);
    d->curRow++;
  }
  if (d->curRow < d->resumeRow) d->curRow = d->resumeRow;
  d->resumeRow = 0;
}

void JpgDecFreeScans(JPG_DECODER* d) {
  for (JPG_SCAN* sc = d->scans; sc;) {
    JPG_SCAN* next = sc->next;
    JpgDecFree(d, sc->rd.buffer);
    JpgDecFree(d, sc);
    sc = next;
  }
  d->scans = d->lastScan = nullptr;
}
