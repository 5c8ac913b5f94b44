// Single-scan MCU decoding into planes or coefficient buffers, pass-over
// decoding, and the whole-image decoder behind the scanline call.
#include <string.h>

#include "jpeg/jpgdecint.h"

namespace {

// Decodes the MCUs of one scan into samples in the component planes, into raw coefficient blocks,
// or into nothing but reader progress. JpgDecImage is a loop over d->state that reads headers and
// then decodes whole MCU rows, while JpgDecDataLayer serves requests counted in MCUs. In both,
// JpgDecIdxUpdate comes before each decoded MCU and JpgDecAdvance after it. Output position and
// image position are kept apart throughout: the first says where to write, the second what to
// clip. Blocks share the d->coef buffer, so a path that skips the transform has to clear its
// coefficients itself.
JPG_IDCT_FN idctFor(int32_t shift) {
  static const JPG_IDCT_FN fns[4] = {JpgDQIDCT8_ARMV6, JpgDQIDCT4_ARMV6,
                                     JpgDQIDCT2_ARMV6, JpgDQIDCT1};
  return fns[shift];
}

void greyFill(uint8_t* out, int32_t pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) memset(out + y * pitch, 128, (size_t)w);
}

// Must run once per MCU, before its first block. The restart comes before the decrement, so the
// count already includes the MCU about to be decoded; an interval of 0 turns the counting off.
inline void restartCheck(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  if (r->rstInterval) {
    if (r->rstCount == 0) JpgDecRestart(d);
    r->rstCount--;
  }
}

}  // namespace

// bxPos and byPos place the block in the output, x0 and y0 in the component's image, all in
// unscaled samples. Writing uses the first pair and clipping the second.
JPG_PAGE_ALIGNED void JpgDecOutBlock(JPG_DECODER* d, JPG_COMPONENT* c, int16_t* blk, int32_t bxPos,
                                     int32_t byPos, int32_t x0, int32_t y0, int32_t last, bool grey, bool small) {
  const int32_t s = d->shift, n = 8 >> s;
  uint8_t* out = c->plane + (int64_t)c->pitch * (byPos >> s) + (bxPos >> s);
  int32_t W = c->width, H = c->height;
  if ((W >> s) == 0) W = 1 << s;
  if ((H >> s) == 0) H = 1 << s;
  // Class 0 lies inside, 1 reaches the edge, 2 starts beyond it. The test is strict: with W 16, a
  // block at x0 8 is class 1 although all its columns are used.
  int32_t hc = x0 + 8 < W ? 0 : (x0 >= W ? 2 : 1);
  int32_t vc = y0 + 8 < H ? 0 : (y0 >= H ? 2 : 1);
  int32_t mode = jpg_mcumode_tbl[hc + 3 * vc];
  if (mode == 4) {
    // No samples are written, but the coefficients still have to go, or they would leak into the
    // next block decoded here.
    memset(blk, 0, 128);
    return;
  }
  if (mode == 0) {
    if (grey) {
      greyFill(out, c->pitch, n, n);
      memset(blk, 0, 128);
    } else if (small && s == 0) {
      JpgDQIDCT8Small(out, blk, c->pitch, c->dq, c->dbl, last, d->scratch);
    } else {
      idctFor(s)(out, blk, 1, c->pitch, c->dq, c->dbl, last, d->scratch);
    }
    return;
  }
  // Rounded up so that a partly covered sample is kept: W 21, x0 16 and shift 1 give ceil(5 / 2) =
  // 3 of the 4 columns.
  int32_t cw = (mode & 1) ? JpgCeilDiv(W - x0, 1 << s) : n;
  int32_t ch = (mode & 2) ? JpgCeilDiv(H - y0, 1 << s) : n;
  if (cw > n) cw = n;
  if (ch > n) ch = n;
  if (grey) {
    greyFill(out, c->pitch, cw, ch);
    memset(blk, 0, 128);
    return;
  }
  // The kernel writes a full n by n block, so it goes to d->edge first and only the visible cw by
  // ch part reaches the plane.
  idctFor(s)(d->edge, blk, 1, n, c->dq, 0, last, d->scratch);
  for (int32_t y = 0; y < ch; ++y) memcpy(out + y * c->pitch, d->edge + y * n, (size_t)cw);
}

// col and row count from the start of the output, absCol and absRow from the start of the scan;
// they differ when a call begins in the middle of the image.
void JpgDecGreyMcus(JPG_DECODER* d, int32_t col, int32_t absCol, int32_t cols, int32_t row,
                    int32_t absRow, int32_t rows) {
  if (cols <= 0 || rows <= 0) return;
  const int32_t s = d->shift;
  // One scan: the scan's blocks per MCU; several: the frame's.
  const bool multi = d->multiKind != 0;
  for (int32_t q = 0; q < d->ncomp; ++q) {
    JPG_COMPONENT* c = &d->comp[q];
    const int32_t mw = 8 * (multi ? c->h : c->bx), mh = 8 * (multi ? c->v : c->by);
    // Samples of the call's first MCU column and row before the image's.
    const int64_t offX = (int64_t)(absCol - col) * mw, offY = (int64_t)(absRow - row) * mh;
    const int64_t x0 = ((int64_t)col * mw) >> s, y0 = ((int64_t)row * mh) >> s;
    int64_t x1 = ((int64_t)(col + cols) * mw) >> s, y1 = ((int64_t)(row + rows) * mh) >> s;
    // The image's right end in output coordinates. Width 20, 8-sample MCUs, col 0 and absCol 2 at
    // full scale give 20 - 16 = 4, so only 4 of the MCU's 8 columns are filled.
    const int64_t wEnd = JpgCeilDiv(c->width, 1 << s) - (offX >> s);
    const int64_t hEnd = JpgCeilDiv(c->height, 1 << s) - (offY >> s);
    if (x1 > wEnd) x1 = wEnd;
    if (y1 > hEnd) y1 = hEnd;
    // A range wholly past the edge has x1 <= x0; the test keeps that negative width from reaching
    // the size_t cast.
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
      memset(c->plane + y * c->pitch + x0, 128, (size_t)(x1 - x0));
  }
}

JPG_PAGE_ALIGNED int32_t JpgDecYCbCrMCU(JPG_DECODER* d, int32_t i, int32_t r) {
  restartCheck(d);
  JPG_HUF_READER* rd = d->rd;
  if (rd->ended) {
    // Nothing behind the end of the data: the MCU is fill, not decoded.
    JpgDecFill(d, rd);
    JpgDecGreyMcus(d, i, d->curCol, 1, r, d->curRow, 1);
    return 0;
  }
  // MCUs inside the image go straight to the planes.
  const bool edge = d->curCol >= d->partCol || d->curRow >= d->partRow;
  const JPG_IDCT_FN idct = idctFor(d->shift);
  const int32_t s = d->shift;
  for (int32_t b = 0; b < d->scanBlocks; ++b) {
    JPG_COMPONENT* c = &d->comp[d->blkComp[b]];
    JpgDecBlock_ARMV5(rd, d->coef, c);
    // A block that needed bits behind a marker is fill.
    const bool grey = JpgDecFill(d, rd);
    int32_t bx = i * 8 * c->bx + d->blkX[b], by = r * 8 * c->by + d->blkY[b];
    if (!edge && !grey) {
      uint8_t* out = c->plane + c->pitch * (by >> s) + (bx >> s);
      int32_t dc = d->coef[0];
      if (s == 0 && c->last == 0) {
        // DC only: every sample (F(0,0) * D(0) + 2^24) >> 17, limited to
        // 0..255, written here rather than through a kernel call.
        int64_t t = ((int64_t)dc * c->dq[0] + (1 << 24)) >> 17;
        uint32_t w = 0x01010101u * (uint32_t)(t < 0 ? 0 : (t > 255 ? 255 : t));
        // Only the DC term was set, so clearing it alone leaves the buffer ready for the next
        // block.
        d->coef[0] = 0;
        for (int32_t y = 0; y < 8; ++y, out += c->pitch) {
          memcpy(out, &w, 4);
          memcpy(out + 4, &w, 4);
          // With dbl set the pitch spans two output lines, and the copy goes to the second, half a
          // pitch down.
          if (c->dbl) {
            memcpy(out + c->pitch / 2, &w, 4);
            memcpy(out + c->pitch / 2 + 4, &w, 4);
          }
        }
        continue;
      }
      // The small kernel needs both bounds of the component's quantization table to hold: AC
      // strictly below its limit, DC up to and including it.
      if (s == 0 && c->mag < d->acLimit[c->qt] && (dc < 0 ? -dc : dc) <= d->dcLimit[c->qt])
        JpgDQIDCT8Small(out, d->coef, c->pitch, c->dq, c->dbl, c->last, d->scratch);
      else
        idct(out, d->coef, 1, c->pitch, c->dq, c->dbl, c->last, d->scratch);
      continue;
    }
    int32_t x0 = d->curCol * 8 * c->bx + d->blkX[b];
    int32_t y0 = d->curRow * 8 * c->by + d->blkY[b];
    JpgDecOutBlock(d, c, d->coef, bx, by, x0, y0, c->last, grey);
  }
  return 0;
}

// Here the first component's plane holds int16_t coefficients and its pitch counts them. Blocks
// lie in scan order, 64 values each: with 6 blocks per MCU, MCU 2 starts 768 values into the row.
int32_t JpgDecCoefMCU(JPG_DECODER* d, int32_t i, int32_t r) {
  restartCheck(d);
  JPG_HUF_READER* rd = d->rd;
  int32_t se = rd->Se;
  // Widened to the full block for this MCU and put back below, because the reader is shared with
  // the other decode paths.
  rd->Se = 63;
  JPG_COMPONENT* c0 = &d->comp[0];
  int16_t* base = (int16_t*)c0->plane + (int64_t)r * c0->pitch + (int64_t)i * d->scanBlocks * 64;
  for (int32_t b = 0; b < d->scanBlocks; ++b) {
    int16_t* blk = base + 64 * b;
    memset(blk, 0, 128);
    JpgDecBlock_ARMV5(rd, blk, &d->comp[d->blkComp[b]]);
    // No coefficient from behind the end of the data.
    if (JpgDecFill(d, rd)) memset(blk, 0, 128);
  }
  rd->Se = se;
  return 0;
}

// Damage met while passing over counts as any other: a code out of step
// there leaves every later MCU out of step too.
int32_t JpgDecStreamMCU(JPG_DECODER* d) {
  JPG_HUF_READER* rd = d->rd;
  restartCheck(d);
  int32_t se = rd->Se;
  // The values are thrown away, but each block must still be read to move the reader past it.
  rd->Se = 1;
  for (int32_t b = 0; b < d->scanBlocks; ++b)
    JpgDecBlock_ARMV5(rd, d->coef, &d->comp[d->blkComp[b]]);
  rd->Se = se;
  // All the blocks went into the same buffer, so it is cleared once here before an MCU that needs
  // it empty.
  memset(d->coef, 0, 128);
  return 0;
}

// Setting imageDone first keeps JpgDecDataLayer from coming here twice. A header read that
// succeeds but leaves state at 0 counts as bad data.
int32_t JpgDecScanEnd(JPG_DECODER* d) {
  d->imageDone = 1;
  d->state = 0;
  JpgRdScanTail(d->rd);
  int32_t rc = JpgDecReadHeader(d);
  if (!rc && d->state == 0) rc = JPG_ERR_BAD_DATA;
  if (rc) d->rd->damage = 1;
  JpgDecFill(d, d->rd);
  return rc;
}

JPG_PAGE_ALIGNED int32_t JpgDecImage(JPG_DECODER* d, int32_t lines) {
  int32_t rowsDone = 0;
  for (;;) {
    switch (d->state) {
      case 0: {
        int32_t rc = JpgDecReadHeader(d);
        if (rc) return rc;
        if (d->state == 0) return JPG_ERR_BAD_DATA;
        break;
      }
      case 1:
        d->state = 2;
        break;
      case 2: {
        // Converts image lines to this scan's MCU rows: 480 lines with vmax 2, scanVmax 1 and
        // 8-line MCUs give 240 scan lines, so 30 rows.
        int32_t rows = JpgCeilDiv(JpgCeilDiv(d->scanVmax * lines, d->vmax), d->scanMcuH);
        for (; rowsDone < rows; ++rowsDone) {
          if (d->rd->ended) {
            // The data has ended: the rows left in this call are fill.
            int32_t left = d->scanMcuRows - d->curRow, n = rows - rowsDone;
            if (n > left) n = left;
            if (d->imageOp == 2) {
              JpgDecFill(d, d->rd);
              JpgDecGreyMcus(d, 0, 0, d->scanMcusPerRow, rowsDone, d->curRow, n);
            }
            d->curCol = 0;
            d->curRow += n;
            // The loop's own increment adds the last row: for n = 5, 4 here and 1 there.
            rowsDone += n - 1;
          } else {
            for (int32_t i = 0; i < d->scanMcusPerRow; ++i) {
              JpgDecIdxUpdate(d);
              if (d->imageOp == 2) JpgDecYCbCrMCU(d, i, rowsDone);
              else JpgDecStreamMCU(d);
              JpgDecAdvance(d);
            }
          }
          if (d->curRow >= d->scanMcuRows) {
            int32_t rc = JpgDecScanEnd(d);
            if (rc) return rc;
            rowsDone = rows;
            break;
          }
          if (d->progress && d->progress(100 * (rowsDone + 1) / rows, d->progressUser))
            return JPG_ERR_UNKNOWN;
        }
        // State 2 means the scan has rows left for a later call; otherwise the scan has ended and
        // the new state is handled next.
        if (d->state == 2) return 0;
        break;
      }
      case 3:
        return 0;
      case 4: {
        // JpgDecPVerdict may have run the scans to their end and rewound them; this brings them
        // back to the row where output stopped.
        if (d->resumeRow) JpgDecPResume(d);
        int32_t rows = JpgCeilDiv(lines, 8 * d->vmax);
        for (int32_t k = 0; k < rows && d->curRow < d->mcuRows; ++k) {
          if (JpgDecPScansDone(d)) {
            // No scan has data left: the rows are all zero coefficients.
            int32_t n = rows - k, left = d->mcuRows - d->curRow;
            if (n > left) n = left;
            JpgDecGreyMcus(d, 0, 0, d->mcusPerRow, k, d->curRow, n);
            d->curRow += n;
            break;
          }
          JpgDecPCoefRow(d);
          for (int32_t i = 0; i < d->mcusPerRow; ++i) JpgDecPOutYCbCr(d, i, i, k);
          // Lets the next JpgDecPCoefRow clear just the extents instead of the coefficients too;
          // claimed only after a whole row went out at full scale.
          d->rowClean = d->shift == 0;
          if (d->progress && d->progress(100 * k / rows, d->progressUser)) {
            // The row is already written, so it counts even when the callback stops the decode,
            // and a later call goes on with the next one.
            d->curRow++;
            return JPG_ERR_UNKNOWN;
          }
          d->curRow++;
        }
        return 0;
      }
      default:
        return JPG_ERR_BAD_DATA;
    }
  }
}

void JpgDecBindPlanes(JPG_DECODER* d, uint8_t** planes, int32_t* pitches) {
  static const int32_t layouts[6] = {1, 2, 3, 4, 0, 18};
  d->layout = layouts[d->kind];
  for (int32_t q = 0; q < d->ncomp; ++q) {
    // A grey image has all its components share the first plane and pitch.
    int32_t p = d->kind == JPG_SAMPLING_GREY ? 0 : q;
    d->comp[q].plane = planes[p];
    d->comp[q].pitch = pitches[p];
  }
}

// i and r start at 0 wherever curCol stands, so the output is packed from its top left corner. If
// the scan ends first, q->count keeps the number of MCUs not delivered.
int32_t JpgDecDataLayer(JPG_DECODER* d, JPG_MCU_REQUEST* q) {
  int32_t i = 0, r = 0;
  while (q->count > 0 && d->curRow < d->scanMcuRows) {
    if (q->kind == JPG_REQ_PIXELS && d->rd->ended) {
      // The rest of the request's row is fill.
      int32_t n = d->scanMcusPerRow - d->curCol;
      if (n > q->count) n = q->count;
      JpgDecFill(d, d->rd);
      JpgDecGreyMcus(d, i, d->curCol, n, r, d->curRow, 1);
      q->count -= n;
      i += n;
      d->curCol += n;
      if (d->curCol >= d->scanMcusPerRow) {
        d->curCol = 0;
        d->curRow++;
        i = 0;
        ++r;
      }
      continue;
    }
    JpgDecIdxUpdate(d);
    if (q->kind == JPG_REQ_PIXELS) JpgDecYCbCrMCU(d, i, r);
    else JpgDecCoefMCU(d, i, r);
    q->count--;
    ++i;
    JpgDecAdvance(d);
    // Column 0 after the advance means the scan row wrapped, so the output moves to its next row
    // as well.
    if (d->curCol == 0) {
      i = 0;
      ++r;
    }
  }
  // A request that reached the scan's last MCU reads on to the end of the
  // image: its verdict is the whole decode's. What goes wrong there is
  // damage (the MCUs were handed out).
  if (d->curRow >= d->scanMcuRows && !d->imageDone) JpgDecScanEnd(d);
  return 0;
}
