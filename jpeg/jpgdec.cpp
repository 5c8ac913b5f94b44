// Decoder API, header parsing, MCU decoding, multi-scan decoding and the
// MCU index.
#include "jpeg/jpgdec.h"

#include <string.h>

#include "jpeg/jpgdecint.h"

namespace {

constexpr int32_t kDefaultBlock = 4096;

// ---------------------------------------------------------------- memory

void* dalloc(JPG_DECODER* d, uint32_t size, bool zero = true) {
  void* p = JpgMemAlloc(size, d->alloc, d->slots, d->allocUser);
  if (p && zero) memset(p, 0, size);
  return p;
}

void dfree(JPG_DECODER* d, void* p) {
  JpgMemFree(p, d->release, d->slots, d->allocUser);
}

int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// ---------------------------------------------------------------- tables

void setDeQuant(JPG_DECODER* d, int32_t sel) {
  for (int32_t t = 0; t < 4; ++t) {
    if (sel >= 0 && t != sel) continue;
    int32_t acMax = 0;
    for (int32_t i = 0; i < 64; ++i) {
      int32_t v = (int32_t)d->quant[t][i] * jpg_idct_scale_tbl[d->shift][i];
      d->dqt[t * 64 + i] = v;
      if (i && v > acMax) acMax = v;
    }
    int32_t dc = d->dqt[t * 64];
    d->acLimit[t] = acMax ? (kJpgSmallProduct - 1) / acMax : 0x7FFFFFFF;
    d->dcLimit[t] = dc ? (kJpgSmallProduct - 1) / dc : 0x7FFFFFFF;
  }
}

// ---------------------------------------------------------------- headers

struct Seg {
  JPG_HUF_READER* r;
  int32_t u8() {
    int32_t b = JpgRdSegByte(r);
    return b < 0 ? 0 : b;
  }
  int32_t u16() {
    int32_t a = u8();
    return a << 8 | u8();
  }
  void skip(int32_t n) {
    while (n-- > 0 && JpgRdSegByte(r) >= 0) {
    }
  }
  bool bad() const { return r->overrun != 0; }
};

int32_t frameRules(JPG_DECODER* d) {
  JPG_COMPONENT* c = d->comp;
  if (d->ncomp == 1) c[0].h = c[0].v = 1;
  d->hmax = d->vmax = 1;
  int32_t blocks = 0;
  for (int32_t q = 0; q < d->ncomp; ++q) {
    if (c[q].h > d->hmax) d->hmax = c[q].h;
    if (c[q].v > d->vmax) d->vmax = c[q].v;
    c[q].blockOffset = blocks;
    c[q].dq = d->dqt + 64 * c[q].tq;
    blocks += c[q].h * c[q].v;
  }
  d->blocksPerMcu = blocks;
  if (blocks > kJpgMaxBlocks) return JPG_ERR_UNSUPPORTED;
  if (c[0].h != d->hmax || c[0].v != d->vmax) return JPG_ERR_UNSUPPORTED;
  if (d->ncomp == 3) {
    if (c[1].h != c[2].h || c[1].v != c[2].v) return JPG_ERR_UNSUPPORTED;
    if (d->hmax % c[1].h || d->vmax % c[1].v) return JPG_ERR_UNSUPPORTED;
  }
  if (d->hmax < 3 && d->vmax < 3) {
    d->kind = jpg_yuvsample_tbl[d->hmax + 3 * d->vmax];
    if (d->ncomp == 1) d->kind = JPG_SAMPLING_GREY;
    if (d->ncomp == 3 && d->kind == 0) {
      if (blocks == 8) {
        if (d->hmax / c[1].h == 2) d->kind = 1;
        else if (d->vmax / c[1].v == 2) d->kind = 2;
      } else if (blocks == 12) {
        d->kind = 3;
      }
    }
  } else {
    d->kind = JPG_SAMPLING_OTHER;
  }
  d->mcusPerRow = ceilDiv(d->width, 8 * d->hmax);
  d->mcuRows = ceilDiv(d->height, 8 * d->vmax);
  d->imageOp = 2;
  // Frame MCU block list and component sizes.
  int32_t b = 0;
  for (int32_t q = 0; q < d->ncomp; ++q) {
    c[q].width = ceilDiv(d->width * c[q].h, d->hmax);
    c[q].height = ceilDiv(d->height * c[q].v, d->vmax);
    for (int32_t y = 0; y < c[q].v; ++y)
      for (int32_t x = 0; x < c[q].h; ++x, ++b) {
        d->fblkComp[b] = q;
        d->fblkX[b] = 8 * x;
        d->fblkY[b] = 8 * y;
      }
  }
  return 0;
}

int32_t getSOF(JPG_DECODER* d, Seg& s, int32_t prog) {
  if (d->seenSOF) return JPG_ERR_BAD_DATA;
  int32_t lf = s.u16();
  int32_t p = s.u8();
  int32_t y = s.u16(), x = s.u16();
  int32_t nf = s.u8();
  if (s.bad()) return JPG_ERR_BAD_DATA;
  if (p != 8) return JPG_ERR_BAD_DATA;
  if (lf != 8 + 3 * nf || x <= 0 || y <= 0) return JPG_ERR_BAD_DATA;
  if (nf == 4) return JPG_ERR_UNSUPPORTED;
  if (nf == 0 || nf > 4) return JPG_ERR_BAD_DATA;
  d->precision = p;
  d->width = x;
  d->height = y;
  d->ncomp = nf;
  for (int32_t q = 0; q < nf; ++q) {
    JPG_COMPONENT* c = &d->comp[q];
    c->id = s.u8();
    int32_t hv = s.u8();
    c->h = hv >> 4;
    c->v = hv & 15;
    c->tq = s.u8();
    c->index = q;
    if (c->tq > 3) return JPG_ERR_BAD_DATA;
    // Sampling factors are 1-4; a zero would divide by zero later.
    if (nf > 1 && (c->h < 1 || c->h > 4 || c->v < 1 || c->v > 4))
      return JPG_ERR_BAD_DATA;
    for (int32_t o = 0; o < q; ++o)
      if (d->comp[o].id == c->id) return JPG_ERR_BAD_DATA;
  }
  if (s.bad()) return JPG_ERR_BAD_DATA;
  d->seenSOF = 1;
  d->progressive = prog;
  auto is = [](int32_t v, char ch) { return v == ch || v == ch + 32; };
  d->rgb = nf == 3 && is(d->comp[0].id, 'R') && is(d->comp[1].id, 'G') &&
           is(d->comp[2].id, 'B');
  return frameRules(d);
}

int32_t getDQT(JPG_DECODER* d, Seg& s) {
  int32_t rem = s.u16() - 2;
  while (rem > 0) {
    int32_t pq = s.u8();
    int32_t tq = pq & 15;
    if (tq > 3) return JPG_ERR_BAD_DATA;
    bool wide = (pq >> 4) != 0;
    for (int32_t k = 0; k < 64; ++k)
      d->quant[tq][jpg_natural_order[k]] = (uint16_t)(wide ? s.u16() : s.u8());
    if (s.bad()) return JPG_ERR_BAD_DATA;
    setDeQuant(d, tq);
    rem -= wide ? 129 : 65;
  }
  if (rem != 0 || s.bad()) return JPG_ERR_BAD_DATA;
  d->seenDQT = 1;
  return 0;
}

int32_t getDHT(JPG_DECODER* d, Seg& s) {
  int32_t rem = s.u16() - 2;
  while (rem >= 17) {
    int32_t tc = s.u8();
    bool isAc = (tc & 0x10) != 0;
    int32_t sel = isAc ? tc - 16 : tc;
    if (sel < 0 || sel > 3) return JPG_ERR_BAD_DATA;
    JPG_HUFF_DEF* def = isAc ? &d->acDef[sel] : &d->dcDef[sel];
    int32_t total = 0;
    for (int32_t i = 0; i < 16; ++i) total += def->bits[i] = (uint8_t)s.u8();
    rem -= 17;
    if (total > 256 || total > rem || s.bad()) return JPG_ERR_BAD_DATA;
    for (int32_t i = 0; i < total; ++i) {
      def->vals[i] = (uint8_t)s.u8();
      // Eight-bit samples give DC differences of at most 11 bits.
      if (!isAc && def->vals[i] > 11) return JPG_ERR_BAD_DATA;
    }
    if (s.bad()) return JPG_ERR_BAD_DATA;
    rem -= total;
    JPG_LUT_NODE* node = (JPG_LUT_NODE*)dalloc(d, sizeof(JPG_LUT_NODE));
    if (!node) return JPG_ERR_NO_MEMORY;
    node->next = d->luts;
    d->luts = node;
    int32_t rc = JpgBuildLut(def, node->lut);
    if (rc) return rc;
    if (isAc) d->rd->ac[sel] = node->lut;
    else d->rd->dc[sel] = node->lut;
  }
  if (rem != 0 || s.bad()) return JPG_ERR_BAD_DATA;
  d->seenDHT = 1;
  return 0;
}

// Per-scan block lists and geometry; the scan's components are given.
void scanGeometry(JPG_DECODER*, JPG_COMPONENT** sc, int32_t ns,
                  int32_t* blkComp, int32_t* blkX, int32_t* blkY,
                  int32_t* blocks, int32_t* perRow, int32_t* rows,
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
  *perRow = ceilDiv(W, 8 * maxBx);
  *rows = ceilDiv(H, 8 * maxBy);
  *partCol = W / (8 * maxBx);
  *partRow = H / (8 * maxBy);
}

int32_t newScan(JPG_DECODER* d) {
  if (d->scanCount >= kJpgMaxScans) return JPG_ERR_UNSUPPORTED;
  JPG_SCAN* sc = (JPG_SCAN*)dalloc(d, sizeof(JPG_SCAN));
  if (!sc) return JPG_ERR_NO_MEMORY;
  if (d->lastScan) d->lastScan->next = sc;
  else d->scans = sc;
  d->lastScan = sc;
  d->scanCount++;
  JPG_HUF_READER* r = &sc->rd;
  r->blockSize = 512;
  r->buffer = (uint8_t*)dalloc(d, 512 + kJpgHistory + 2, false);
  if (!r->buffer) return JPG_ERR_NO_MEMORY;
  int32_t start = JpgRdBitPos(d->rd);
  JpgRdBind(r, d->rd->stream, d->streamCb, &d->streamAt, start >> 3);
  r->scanStart = start;
  memcpy(r->dc, d->rd->dc, sizeof r->dc);
  memcpy(r->ac, d->rd->ac, sizeof r->ac);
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
  scanGeometry(d, ptrs, sc->ncomp, sc->blkComp, nullptr, nullptr, &sc->blocks,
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

int32_t getSOS(JPG_DECODER* d, Seg& s) {
  if (!d->seenSOF) return JPG_ERR_BAD_DATA;
  int32_t ls = s.u16();
  int32_t ns = s.u8();
  if (s.bad() || ns < 1 || ns > 4 || ls != 6 + 2 * ns) return JPG_ERR_BAD_DATA;
  JPG_HUF_READER* r = d->rd;
  for (int32_t i = 0; i < ns; ++i) {
    int32_t cs = s.u8(), t = s.u8();
    JPG_COMPONENT* c = nullptr;
    for (int32_t q = 0; q < d->ncomp; ++q)
      if (d->comp[q].id == cs) c = &d->comp[q];
    if (!c) return JPG_ERR_BAD_DATA;
    for (int32_t o = 0; o < i; ++o)
      if (d->scanComp[o] == c) return JPG_ERR_BAD_DATA;
    c->td = t >> 4;
    c->ta = t & 15;
    if (c->td >= d->selLimit || c->ta >= d->selLimit) return JPG_ERR_BAD_DATA;
    d->scanComp[i] = c;
  }
  int32_t ss = s.u8(), se = s.u8(), a = s.u8();
  if (s.bad()) return JPG_ERR_BAD_DATA;
  int32_t ah = a >> 4, al = a & 15;
  if (se > 63 || ss > se) return JPG_ERR_BAD_DATA;
  if (d->progressive) {
    // Spectral selection and successive approximation of T.81 G.1.1.
    if (ah > 13 || al > 13) return JPG_ERR_BAD_DATA;
    if (ss == 0 && se != 0) return JPG_ERR_BAD_DATA;
    if (ss > 0 && ns != 1) return JPG_ERR_BAD_DATA;
    if (ah != 0 && al != ah - 1) return JPG_ERR_BAD_DATA;
  }
  d->nScanComp = ns;
  // Every table the scan decodes with must exist.
  bool needDC = !d->progressive || (ss == 0 && ah == 0);
  bool needAC = !d->progressive || ss > 0;
  for (int32_t i = 0; i < ns; ++i) {
    JPG_COMPONENT* c = d->scanComp[i];
    if (needDC && !r->dc[c->td]) return JPG_ERR_BAD_DATA;
    if (needAC && !r->ac[c->ta]) return JPG_ERR_BAD_DATA;
  }
  r->Ss = ss;
  r->Se = d->progressive ? se : (se < jpg_scalese_tbl[d->shift] ? se : jpg_scalese_tbl[d->shift]);
  r->Ah = ah;
  r->Al = al;
  r->rstCount = r->rstInterval;
  r->rstNum = 0;
  r->eobrun = 0;
  d->state = 1;
  if (d->multiKind == 0) {
    r->scanStart = JpgRdBitPos(r);
    if (ns < d->ncomp) d->multiKind = 2;
  }
  // Scan geometry.
  scanGeometry(d, d->scanComp, ns, d->blkComp, d->blkX, d->blkY, &d->scanBlocks,
               &d->scanMcusPerRow, &d->scanMcuRows, &d->partCol, &d->partRow,
               &d->scanMcuH);
  for (int32_t b = 0; b < d->scanBlocks; ++b) d->blkComp[b] = d->scanComp[d->blkComp[b]]->index;
  d->scanVmax = d->scanMcuH / 8;
  d->curCol = d->curRow = 0;
  d->seenSOS = 1;
  if (d->multiKind != 0) return newScan(d);
  return 0;
}

int32_t readHeader(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  JpgRdAlign(r);
  Seg s{r};
  while (!d->seenSOI) {
    int32_t rc = r->marker ? 0 : JpgNextMarker(r);
    if (rc) return rc;
    int32_t m = r->marker;
    r->marker = 0;
    if (m == 0xD8) {
      d->seenSOI = 1;
      r->rstInterval = 0;
    }
  }
  for (;;) {
    if (!r->marker) {
      int32_t rc = JpgNextMarker(r);
      if (rc) return rc;
    }
    int32_t m = r->marker;
    r->marker = 0;
    int32_t rc = 0;
    switch (m) {
      case 0xD8:
        return JPG_ERR_BAD_DATA;
      case 0xC0:
        if (d->seenSOF) return JPG_ERR_BAD_DATA;
        d->selLimit = 2;
        rc = getSOF(d, s, 0);
        break;
      case 0xC1:
        if (d->seenSOF) return JPG_ERR_BAD_DATA;
        d->selLimit = 4;
        rc = getSOF(d, s, 0);
        break;
      case 0xC2:
        if (d->seenSOF) return JPG_ERR_BAD_DATA;
        d->selLimit = 4;
        d->multiKind = 1;
        rc = getSOF(d, s, 1);
        break;
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xC9:
      case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        if (!d->seenSOF) d->multiKind = 3;
        return JPG_ERR_UNSUPPORTED;
      case 0xCC:
        return JPG_ERR_UNSUPPORTED;
      case 0xC4:
        rc = getDHT(d, s);
        break;
      case 0xDB:
        rc = getDQT(d, s);
        break;
      case 0xDD: {
        int32_t len = s.u16();
        int32_t ri = s.u16();
        if (len != 4) return JPG_ERR_BAD_DATA;
        r->rstInterval = ri;
        break;
      }
      case 0xDC: {
        int32_t len = s.u16();
        int32_t h = s.u16();
        if (len != 4) return JPG_ERR_BAD_DATA;
        // A new height would change the geometry every buffer was sized for.
        (void)h;
        break;
      }
      case 0xDA:
        if (d->imageDone) {
          // Data after the single scan is not part of this image.
          d->state = 3;
          return 0;
        }
        rc = getSOS(d, s);
        if (rc) return rc;
        if (r->overrun) return JPG_ERR_BAD_DATA;
        if (d->multiKind == 0) return 0;
        break;
      case 0xD9:
        if (d->seenSOI && d->seenSOF && d->seenDQT && d->seenDHT && d->seenSOS) {
          d->state = 3;
          return 0;
        }
        break;
      case 0x01: case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4:
      case 0xD5: case 0xD6: case 0xD7:
        break;
      default:
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
          int32_t len = s.u16();
          s.skip(len - 2);
          if (r->overrun) return JPG_ERR_BAD_DATA;
          break;
        }
        return JPG_ERR_UNSUPPORTED;
    }
    if (rc) return rc;
    r->marker = 0;
    if (r->overrun) return JPG_ERR_BAD_DATA;
  }
}

// ---------------------------------------------------------------- restart

void restart(JPG_HUF_READER* r, JPG_COMPONENT** comps, int32_t n) {
  JpgRdAlign(r);
  int32_t num = r->rstNum;
  bool ok = r->marker != 0 || JpgNextMarker(r) == 0;
  while (ok) {
    int32_t m = r->marker;
    auto rst = [](int32_t k) { return 0xD0 + (k & 7); };
    if (m == rst(num)) {
      r->marker = 0;
      num = (num + 1) & 7;
      break;
    }
    if (m < 0xC0 || m == rst(num + 7) || m == rst(num + 6)) {
      r->marker = 0;
      ok = JpgNextMarker(r) == 0;
      continue;
    }
    if (m == rst(num + 1) || m == rst(num + 2) || m < 0xD0 || m > 0xD7) {
      num = (num + 1) & 7;
      break;
    }
    r->marker = 0;
    num = (num + 1) & 7;
    break;
  }
  if (!ok) r->marker = 0xD9;  // nothing more to decode
  r->rstNum = num;
  for (int32_t i = 0; i < n; ++i) comps[i]->dcPred = 0;
  r->rstCount = r->rstInterval;
  r->eobrun = 0;
}

inline void restartCheck(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  if (r->rstInterval) {
    if (r->rstCount == 0) restart(r, d->scanComp, d->nScanComp);
    r->rstCount--;
  }
}

// ---------------------------------------------------------------- output

JPG_IDCT_FN idctFor(int32_t shift) {
  static const JPG_IDCT_FN fns[4] = {JpgDQIDCT8_ARMV6, JpgDQIDCT4_ARMV6,
                                     JpgDQIDCT2_ARMV6, JpgDQIDCT1};
  return fns[shift];
}

void stuff(uint8_t* out, int32_t pitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) memset(out + y * pitch, 128, (size_t)w);
}

// Transforms (or greys) one block at MCU position (i, r) of the call,
// clipped to the component's size at the current scale. x0, y0: absolute
// sample position of the block.
void outBlock(JPG_DECODER* d, JPG_COMPONENT* c, int16_t* blk, int32_t bxPos,
              int32_t byPos, int32_t x0, int32_t y0, int32_t last, bool grey) {
  const int32_t s = d->shift, n = 8 >> s;
  uint8_t* out = c->plane + (int64_t)c->pitch * (byPos >> s) + (bxPos >> s);
  int32_t W = c->width, H = c->height;
  if ((W >> s) == 0) W = 1 << s;
  if ((H >> s) == 0) H = 1 << s;
  int32_t hc = x0 + 8 < W ? 0 : (x0 >= W ? 2 : 1);
  int32_t vc = y0 + 8 < H ? 0 : (y0 >= H ? 2 : 1);
  int32_t mode = jpg_mcumode_tbl[hc + 3 * vc];
  if (mode == 4) {
    memset(blk, 0, 128);
    return;
  }
  if (mode == 0) {
    if (grey) {
      stuff(out, c->pitch, n, n);
      memset(blk, 0, 128);
    } else {
      idctFor(s)(out, blk, 1, c->pitch, c->dq, c->dbl, last, d->scratch);
    }
    return;
  }
  int32_t cw = (mode & 1) ? ceilDiv(W - x0, 1 << s) : n;
  int32_t ch = (mode & 2) ? ceilDiv(H - y0, 1 << s) : n;
  if (cw > n) cw = n;
  if (ch > n) ch = n;
  if (grey) {
    stuff(out, c->pitch, cw, ch);
    memset(blk, 0, 128);
    return;
  }
  idctFor(s)(d->edge, blk, 1, n, c->dq, 0, last, d->scratch);
  for (int32_t y = 0; y < ch; ++y) memcpy(out + y * c->pitch, d->edge + y * n, (size_t)cw);
}

// ---------------------------------------------------------------- single scan MCUs

int32_t pixelMCU(JPG_DECODER* d, int32_t i, int32_t r) {
  restartCheck(d);
  JPG_HUF_READER* rd = d->rd;
  // MCUs inside the image go straight to the planes.
  const bool edge = d->curCol >= d->partCol || d->curRow >= d->partRow;
  const JPG_IDCT_FN idct = idctFor(d->shift);
  const int32_t s = d->shift;
  for (int32_t b = 0; b < d->scanBlocks; ++b) {
    JPG_COMPONENT* c = &d->comp[d->blkComp[b]];
    bool grey = JpgRdAtMarker(rd);
    JpgDecBlock(rd, d->coef, c);
    grey = grey || JpgRdPastMarker(rd);
    int32_t bx = i * 8 * c->bx + d->blkX[b], by = r * 8 * c->by + d->blkY[b];
    if (!edge && !grey) {
      uint8_t* out = c->plane + c->pitch * (by >> s) + (bx >> s);
      int32_t dc = d->coef[0];
      if (s == 0 && c->mag < d->acLimit[c->tq] && (dc < 0 ? -dc : dc) <= d->dcLimit[c->tq])
        JpgDQIDCT8Small(out, d->coef, c->pitch, c->dq, c->dbl, c->last, d->scratch);
      else
        idct(out, d->coef, 1, c->pitch, c->dq, c->dbl, c->last, d->scratch);
      continue;
    }
    int32_t x0 = d->curCol * 8 * c->bx + d->blkX[b];
    int32_t y0 = d->curRow * 8 * c->by + d->blkY[b];
    outBlock(d, c, d->coef, bx, by, x0, y0, c->last, grey);
  }
  return 0;
}

int32_t coefMCU(JPG_DECODER* d, int32_t i, int32_t r) {
  restartCheck(d);
  JPG_HUF_READER* rd = d->rd;
  int32_t se = rd->Se;
  rd->Se = 63;
  JPG_COMPONENT* c0 = &d->comp[0];
  int16_t* base = (int16_t*)c0->plane + (int64_t)r * c0->pitch + (int64_t)i * d->scanBlocks * 64;
  for (int32_t b = 0; b < d->scanBlocks; ++b) {
    int16_t* blk = base + 64 * b;
    memset(blk, 0, 128);
    JpgDecBlock(rd, blk, &d->comp[d->blkComp[b]]);
  }
  rd->Se = se;
  return 0;
}

int32_t passMCU(JPG_DECODER* d) {
  restartCheck(d);
  JPG_HUF_READER* rd = d->rd;
  int32_t se = rd->Se;
  rd->Se = 1;
  for (int32_t b = 0; b < d->scanBlocks; ++b)
    JpgDecBlock(rd, d->coef, &d->comp[d->blkComp[b]]);
  rd->Se = se;
  memset(d->coef, 0, 128);
  return 0;
}

JPG_INDEX_DESC* activeIndex(JPG_DECODER* d) {
  if (!d->index) return nullptr;
  return d->index->link ? d->index->link : d->index;
}

void idxUpdate(JPG_DECODER* d) {
  JPG_INDEX_DESC* x = activeIndex(d);
  if (!x || !x->toRecord || d->curCol % x->interval) return;
  int32_t e = d->curRow * x->perRow + d->curCol / x->interval;
  if (x->pos[e]) return;
  x->pos[e] = (uint32_t)JpgRdBitPos(d->rd);
  for (int32_t i = 0; i < d->nScanComp; ++i)
    x->dc[e * d->ncomp + i] = (int16_t)d->scanComp[i]->dcPred;
  x->toRecord--;
}

void advance(JPG_DECODER* d) {
  if (++d->curCol >= d->scanMcusPerRow) {
    d->curCol = 0;
    d->curRow++;
  }
}

// ---------------------------------------------------------------- multi-scan

int32_t scanMCU(JPG_DECODER* d, JPG_SCAN* sc, int32_t u, int32_t r) {
  int32_t m = sc->row * sc->mcusPerRow + sc->col;
  if (m >= sc->mcuLimit) return 0;
  JPG_HUF_READER* rd = &sc->rd;
  if (d->shift == 3 && (sc->op == kScanACFirst || sc->op == kScanACRefine)) return 0;
  if (rd->rstInterval) {
    if (rd->rstCount == 0) {
      JPG_COMPONENT* cs[4];
      for (int32_t i = 0; i < sc->ncomp; ++i) cs[i] = &sc->comp[i];
      restart(rd, cs, sc->ncomp);
    }
    rd->rstCount--;
  }
  for (int32_t b = 0; b < sc->blocks; ++b) {
    JPG_COMPONENT* c = &sc->comp[sc->blkComp[b]];
    int16_t* blk;
    if (sc->ncomp == 1) {
      int32_t mcu = u / c->h;
      int32_t fb = c->blockOffset + (u % c->h) + r * c->h;
      blk = d->rowBuf + ((int64_t)mcu * d->blocksPerMcu + fb) * 64;
    } else {
      blk = d->rowBuf + ((int64_t)u * d->blocksPerMcu + sc->blkFrame[b]) * 64;
    }
    int32_t rc = 0;
    switch (sc->op) {
      case kScanSeq:
        memset(blk, 0, 128);
        rc = JpgDecBlock(rd, blk, c);
        break;
      case kScanDCFirst: rc = JpgDecBlockDCFirst(rd, blk, c); break;
      case kScanACFirst: rc = JpgDecBlockACFirst(rd, blk, c); break;
      case kScanDCRefine: rc = JpgDecBlockDCRefine(rd, blk, c); break;
      default: rc = JpgDecBlockACRefine(rd, blk, c); break;
    }
    if (rc) {
      sc->mcuLimit = m;
      return 0;
    }
  }
  return 0;
}

// Decodes every scan's part of the decoder's current MCU row into the row
// buffer, which starts out clear so no stale coefficient survives.
void decodeScanRow(JPG_DECODER* d) {
  memset(d->rowBuf, 0, (size_t)d->blocksPerMcu * d->mcusPerRow * 128);
  for (JPG_SCAN* sc = d->scans; sc; sc = sc->next) {
    if (sc->ncomp == 1) {
      JPG_COMPONENT* c = &sc->comp[0];
      for (int32_t r = 0; r < c->v; ++r) {
        if (sc->row != d->curRow * c->v + r) continue;
        for (int32_t u = 0; u < sc->mcusPerRow; ++u) {
          scanMCU(d, sc, u, r);
          if (++sc->col >= sc->mcusPerRow) {
            sc->col = 0;
            sc->row++;
          }
        }
      }
    } else {
      if (sc->row != d->curRow) continue;
      for (int32_t u = 0; u < sc->mcusPerRow; ++u) {
        scanMCU(d, sc, u, 0);
        if (++sc->col >= sc->mcusPerRow) {
          sc->col = 0;
          sc->row++;
        }
      }
    }
  }
}

void pOutPixels(JPG_DECODER* d, int32_t mcu, int32_t i, int32_t r) {
  for (int32_t b = 0; b < d->blocksPerMcu; ++b) {
    JPG_COMPONENT* c = &d->comp[d->fblkComp[b]];
    int16_t* blk = d->rowBuf + ((int64_t)mcu * d->blocksPerMcu + b) * 64;
    int32_t bx = i * 8 * c->h + d->fblkX[b], by = r * 8 * c->v + d->fblkY[b];
    int32_t x0 = mcu * 8 * c->h + d->fblkX[b];
    int32_t y0 = d->curRow * 8 * c->v + d->fblkY[b];
    outBlock(d, c, blk, bx, by, x0, y0, 63, false);
  }
}

void pOutCoef(JPG_DECODER* d, int32_t mcu, int32_t i, int32_t r) {
  JPG_COMPONENT* c0 = &d->comp[0];
  int16_t* dst = (int16_t*)c0->plane + (int64_t)r * c0->pitch + (int64_t)i * d->blocksPerMcu * 64;
  memcpy(dst, d->rowBuf + (int64_t)mcu * d->blocksPerMcu * 64, (size_t)d->blocksPerMcu * 128);
}

void rewindScans(JPG_DECODER* d) {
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

// ---------------------------------------------------------------- whole image

int32_t decodeImage(JPG_DECODER* d, int32_t lines) {
  int32_t rowsDone = 0;
  for (;;) {
    switch (d->state) {
      case 0: {
        int32_t rc = readHeader(d);
        if (rc) return rc;
        if (d->state == 0) return JPG_ERR_BAD_DATA;
        break;
      }
      case 1:
        d->state = 2;
        break;
      case 2: {
        int32_t rows = ceilDiv(ceilDiv(d->scanVmax * lines, d->vmax), d->scanMcuH);
        for (; rowsDone < rows; ++rowsDone) {
          for (int32_t i = 0; i < d->scanMcusPerRow; ++i) {
            idxUpdate(d);
            if (d->imageOp == 2) pixelMCU(d, i, rowsDone);
            else passMCU(d);
            advance(d);
          }
          if (d->curRow >= d->scanMcuRows) {
            d->imageDone = 1;
            d->state = 0;
            rowsDone = rows;
            break;
          }
          if (d->progress && d->progress(100 * (rowsDone + 1) / rows, d->progressUser))
            return JPG_ERR_UNKNOWN;
        }
        if (d->state == 2) return 0;
        break;
      }
      case 3:
        return 0;
      case 4: {
        int32_t rows = ceilDiv(lines, 8 * d->vmax);
        for (int32_t k = 0; k < rows && d->curRow < d->mcuRows; ++k) {
          decodeScanRow(d);
          for (int32_t i = 0; i < d->mcusPerRow; ++i) pOutPixels(d, i, i, k);
          if (d->progress && d->progress(100 * k / rows, d->progressUser)) {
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

// ---------------------------------------------------------------- index

void freeIndex(JPG_DECODER* d, JPG_INDEX_DESC* x) {
  if (!x) return;
  dfree(d, x->block);
  dfree(d, x);
}

int32_t buildIndex(JPG_DECODER* d, JPG_INDEX_DESC* x, int32_t n) {
  uint32_t size = JpgMcuIndexSize(d->mcusPerRow, d->mcuRows, d->ncomp, n);
  if (!size) return JPG_ERR_NO_MEMORY;
  uint8_t* block = (uint8_t*)dalloc(d, size);
  if (!block) return JPG_ERR_NO_MEMORY;
  dfree(d, x->block);
  x->block = block;
  x->size = size;
  x->interval = n;
  x->perRow = ceilDiv(d->mcusPerRow, n);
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
  JPG_INDEX_DESC* x = (JPG_INDEX_DESC*)dalloc(d, sizeof(JPG_INDEX_DESC));
  if (!x) return JPG_ERR_NO_MEMORY;
  int32_t rc = buildIndex(d, x, n);
  if (rc) {
    dfree(d, x);
    return rc;
  }
  *out = x;
  return 0;
}

int32_t indexByMemory(JPG_DECODER* d, uint32_t budget) {
  if (d->multiKind != 0) return 0;
  uint32_t a = budget / ((uint32_t)(d->ncomp + 2) * 2u * (uint32_t)d->mcuRows);
  if (a < 1) a = 1;
  int32_t n = (int32_t)((uint32_t)d->mcusPerRow / a);
  if (n < 1) n = 1;
  JPG_INDEX_DESC* own = d->index;
  if (!own) return newIndex(d, &d->index, n);
  if (own->toRecord == 0) {
    if (own->interval <= n) return 0;
    JPG_INDEX_DESC* x = nullptr;
    int32_t rc = newIndex(d, &x, n);
    if (rc) return rc;
    freeIndex(d, own->link);
    own->link = x;
    return 0;
  }
  if (own->interval == n) return 0;
  return buildIndex(d, own, n);
}

int32_t adoptIndex(JPG_DECODER* d, const uint8_t* block, uint32_t size) {
  if (!block) return JPG_ERR_INVALID_PARAM;
  if (d->multiKind != 0) return JPG_ERR_UNSUPPORTED;
  JPG_MCU_INDEX hdr;
  if (size < sizeof hdr) return JPG_ERR_UNSUPPORTED;
  memcpy(&hdr, block, sizeof hdr);
  if (hdr.magic != JPG_MCU_INDEX_MAGIC || hdr.interval <= 0) return JPG_ERR_UNSUPPORTED;
  uint32_t want = JpgMcuIndexSize(d->mcusPerRow, d->mcuRows, d->ncomp, hdr.interval);
  if (want == 0 || want != size) return JPG_ERR_UNSUPPORTED;
  if (!d->index) {
    d->index = (JPG_INDEX_DESC*)dalloc(d, sizeof(JPG_INDEX_DESC));
    if (!d->index) return JPG_ERR_NO_MEMORY;
  }
  JPG_INDEX_DESC* x = d->index;
  if (x->size != size) {
    uint8_t* nb = (uint8_t*)dalloc(d, size, false);
    if (!nb) return JPG_ERR_NO_MEMORY;
    dfree(d, x->block);
    x->block = nb;
    x->size = size;
  }
  memcpy(x->block, block, size);
  int32_t e = d->mcuRows * ceilDiv(d->mcusPerRow, hdr.interval);
  x->interval = hdr.interval;
  x->perRow = ceilDiv(d->mcusPerRow, hdr.interval);
  x->pos = (uint32_t*)(x->block + 16);
  x->dc = (int16_t*)(x->block + 16 + 4 * e);
  x->toRecord = 0;
  x->bitOffset = d->rd->scanStart - (int32_t)x->pos[0];
  freeIndex(d, x->link);
  x->link = nullptr;
  return 0;
}

// ---------------------------------------------------------------- regions

void bindPlanes(JPG_DECODER* d, uint8_t** planes, int32_t* pitches) {
  static const int32_t layouts[6] = {1, 2, 3, 4, 0, 18};
  d->layout = layouts[d->kind];
  for (int32_t q = 0; q < d->ncomp; ++q) {
    int32_t p = d->kind == JPG_SAMPLING_GREY ? 0 : q;
    d->comp[q].plane = planes[p];
    d->comp[q].pitch = pitches[p];
  }
}

void restartFromPosition(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  int32_t R = r->rstInterval;
  if (!R) return;
  int32_t m = d->curRow * d->scanMcusPerRow + d->curCol;
  if (m == 0) {
    r->rstNum = 0;
    r->rstCount = R;
  } else {
    r->rstNum = ((m - 1) / R) & 7;
    r->rstCount = m % R ? R - m % R : 0;
  }
}

int32_t pDataLayer(JPG_DECODER* d, JPG_MCU_REQUEST* q) {
  if (q->kind == 0 || q->kind == 3) return JPG_ERR_UNSUPPORTED;
  if (q->row < d->curRow) rewindScans(d);
  while (d->curRow < q->row && d->curRow < d->mcuRows) {
    decodeScanRow(d);
    d->curRow++;
  }
  int32_t count = q->count, col = q->column, r = 0;
  while (count > 0 && d->curRow < d->mcuRows) {
    decodeScanRow(d);
    int32_t n = d->mcusPerRow - col;
    if (n > count) n = count;
    for (int32_t i = 0; i < n; ++i) {
      if (q->kind == 2) pOutPixels(d, col + i, i, r);
      else pOutCoef(d, col + i, i, r);
    }
    count -= n;
    col = 0;
    ++r;
    d->curRow++;
  }
  q->count = count;
  return 0;
}

void freeAll(JPG_DECODER* d) {
  JPG_MEM_SLOTS* slots = d->slots;
  dfree(d, d->comp);
  if (d->rd) dfree(d, d->rd->buffer);
  dfree(d, d->rd);
  if (d->index) freeIndex(d, d->index->link);
  freeIndex(d, d->index);
  for (JPG_SCAN* sc = d->scans; sc;) {
    JPG_SCAN* next = sc->next;
    dfree(d, sc->rd.buffer);
    dfree(d, sc);
    sc = next;
  }
  dfree(d, d->rowBuf);
  dfree(d, d->coef);
  dfree(d, d->quant);
  dfree(d, d->dcDef);
  for (JPG_LUT_NODE* n = d->luts; n;) {
    JPG_LUT_NODE* next = n->next;
    dfree(d, n);
    n = next;
  }
  JPG_FREE_CALLBACK release = d->release;
  void* user = d->allocUser;
  JpgMemFree(d, release, slots, user);
  if (slots) JpgMemFree(slots, nullptr, nullptr, nullptr);
}

}  // namespace

// Property records hand pointers over in 32-bit words.
static_assert(sizeof(void*) == 4, "the decoder's property records hold 32-bit pointers");

int32_t JpgDecRestart(JPG_DECODER* d) {
  restart(d->rd, d->scanComp, d->nScanComp);
  return 0;
}

int32_t JpgDecIdxUpdate(JPG_DECODER* d) {
  idxUpdate(d);
  return 0;
}

uint32_t JpgMcuIndexSize(int32_t mcusPerRow, int32_t mcuRows, int32_t comps,
                         int32_t interval) {
  if (interval <= 0 || mcusPerRow <= 0 || mcuRows <= 0) return 0;
  uint64_t e = (uint64_t)mcuRows * (uint64_t)ceilDiv(mcusPerRow, interval);
  uint64_t size = 16 + 4 * e + 2 * (uint64_t)comps * e;
  return size > 0x7FFFFFFF ? 0 : (uint32_t)size;
}

int32_t ozqJpgDecoderCreate(JPG_DECODER** out, JPG_DECODER_PARAM* param) {
  if (!out || !param) return JPG_ERR_INVALID_PARAM;
  *out = nullptr;
  JPG_MEM_SLOTS* slots = nullptr;
  if (param->alloc) {
    slots = (JPG_MEM_SLOTS*)JpgMemAlloc(sizeof(JPG_MEM_SLOTS), nullptr, nullptr, nullptr);
    if (!slots) return JPG_ERR_NO_MEMORY;
    memset(slots, 0, sizeof *slots);
  }
  JPG_DECODER* d = (JPG_DECODER*)JpgMemAlloc(sizeof(JPG_DECODER), param->alloc, slots,
                                             param->allocUser);
  if (!d) {
    if (slots) JpgMemFree(slots, nullptr, nullptr, nullptr);
    return JPG_ERR_NO_MEMORY;
  }
  memset(d, 0, sizeof *d);
  d->slots = slots;
  d->alloc = param->alloc;
  d->release = param->alloc ? param->release : nullptr;
  d->allocUser = param->allocUser;
  d->streamCb = param->streamCb;
  d->userWord = param->userWord;
  d->selLimit = 4;
  int32_t rc = JPG_ERR_NO_MEMORY;
  int32_t block = param->readBlockSize ? param->readBlockSize : kDefaultBlock;
  if (block < 128) block = 128;
  if (block > (1 << 24)) block = 1 << 24;
  do {
    d->comp = (JPG_COMPONENT*)dalloc(d, 4 * sizeof(JPG_COMPONENT));
    d->rd = (JPG_HUF_READER*)dalloc(d, sizeof(JPG_HUF_READER));
    if (!d->comp || !d->rd) break;
    d->rd->blockSize = block;
    d->rd->buffer = (uint8_t*)dalloc(d, (uint32_t)block + kJpgHistory + 2, false);
    d->coef = (int16_t*)dalloc(d, 128 + 64 + 4 * 64 * 4);
    d->quant = (uint16_t(*)[64])dalloc(d, 4 * 64 * 2);
    d->dcDef = (JPG_HUFF_DEF*)dalloc(d, 8 * sizeof(JPG_HUFF_DEF));
    if (!d->rd->buffer || !d->coef || !d->quant || !d->dcDef) break;
    d->edge = (uint8_t*)(d->coef + 64);
    d->dqt = (int32_t*)(d->edge + 64);
    d->acDef = d->dcDef + 4;
    d->streamAt = 0;
    JpgRdBind(d->rd, param->stream, d->streamCb, &d->streamAt, 0);
    rc = readHeader(d);
    if (rc) break;
    rc = JPG_ERR_BAD_DATA;
    if (!(d->seenSOI && d->seenSOF && d->seenDQT && d->seenDHT && d->seenSOS)) break;
    if (d->multiKind == 0) {
      if (param->indexInterval > 0) {
        rc = newIndex(d, &d->index, param->indexInterval);
        if (rc) break;
      }
    } else {
      param->indexInterval = 0;
      rc = JPG_ERR_NO_MEMORY;
      uint64_t bytes = (uint64_t)d->blocksPerMcu * (uint64_t)d->mcusPerRow * 128;
      if (bytes > 0x7FFFFFF0) break;
      d->rowBuf = (int16_t*)dalloc(d, (uint32_t)bytes, false);
      if (!d->rowBuf) break;
      d->state = 4;
      d->curRow = d->curCol = 0;
    }
    rc = 0;
    for (int32_t q = 0; q < d->ncomp && !rc; ++q) {
      JPG_COMPONENT* c = &d->comp[q];
      if (d->multiKind == 0 && (!d->rd->dc[c->td] || !d->rd->ac[c->ta])) rc = JPG_ERR_BAD_DATA;
    }
    // Every component of a single-scan image is in its scan.
    if (!rc && d->multiKind == 0 && d->nScanComp != d->ncomp) rc = JPG_ERR_BAD_DATA;
  } while (false);
  if (rc) {
    freeAll(d);
    return rc;
  }
  *out = d;
  return 0;
}

int32_t ozqJpgDecoderDestroy(JPG_DECODER* d) {
  if (!d) return JPG_ERR_INVALID_PARAM;
  freeAll(d);
  return 0;
}

int32_t ozqJpgDecoderScanlines(JPG_DECODER* d, uint8_t* planes[3], int32_t pitches[3],
                               int32_t*, int32_t* lineCount) {
  if (!d || !planes || !pitches || !lineCount) return JPG_ERR_INVALID_PARAM;
  if (d->kind < 0 || d->kind > 5) return JPG_ERR_UNSUPPORTED;
  bindPlanes(d, planes, pitches);
  int32_t lines = *lineCount;
  int32_t left = d->height - d->linesDone;
  if (lines > left) lines = left;
  if (lines < 0) lines = 0;
  *lineCount = lines;
  if (lines == 0) return 0;
  int32_t rc = decodeImage(d, lines);
  d->linesDone += lines;
  return rc;
}

int32_t ozqJpgDecoderDefaultScanlines(JPG_DECODER* d, uint8_t* planes[3], int32_t pitches[3],
                                      int32_t* first, int32_t* lineCount, void* stream) {
  if (!d || !stream) return JPG_ERR_INVALID_PARAM;
  if (d->multiKind != 0) return JPG_ERR_UNSUPPORTED;
  d->seenSOF = 0;
  d->state = 0;
  d->imageDone = 0;
  d->linesDone = 0;
  d->streamAt = 0;
  JpgRdBind(d->rd, stream, d->streamCb, &d->streamAt, 0);
  int32_t w = d->width, h = d->height, n = d->ncomp, k = d->kind;
  int32_t rc = readHeader(d);
  if (rc) return rc;
  if (d->state != 1) return JPG_ERR_BAD_DATA;
  // Planes sized for the first image must fit the new one.
  if (d->width != w || d->height != h || d->ncomp != n || d->kind != k ||
      d->nScanComp != d->ncomp)
    return JPG_ERR_UNSUPPORTED;
  for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = 0;
  int32_t lines = lineCount ? *lineCount : 0;
  rc = ozqJpgDecoderScanlines(d, planes, pitches, first, lineCount);
  if (!rc) d->linesDone -= lines < *lineCount ? lines : *lineCount;
  return rc;
}

int32_t ozqJpgDecoderReadMCUs(JPG_DECODER* d, JPG_MCU_REQUEST* q) {
  if (!d || !q) return JPG_ERR_INVALID_PARAM;
  if (q->kind < 0 || q->kind > 2) return JPG_ERR_UNSUPPORTED;
  if (q->column < 0 || q->row < 0 || q->column >= d->mcusPerRow || q->row >= d->mcuRows ||
      q->count < 0)
    return JPG_ERR_INVALID_PARAM;
  JPG_PLANES* io = (JPG_PLANES*)q->output;
  if (q->kind != 0 && (!io || !io->planes || !io->pitches)) return JPG_ERR_INVALID_PARAM;
  if (q->kind == 2) bindPlanes(d, io->planes, io->pitches);
  if (q->kind == 1)
    for (int32_t c = 0; c < d->ncomp; ++c) {
      d->comp[c].plane = io->planes[0];
      d->comp[c].pitch = io->pitches[0];
    }
  if (d->multiKind != 0) return pDataLayer(d, q);
  // The single scan must have been reached.
  if (d->state != 1 && d->state != 2 && !(d->imageDone)) return JPG_ERR_BAD_DATA;
  int32_t x = q->column, y = q->row;
  int32_t pass = 0;
  if (x != d->curCol || y != d->curRow || d->imageDone) {
    bool found = false;
    JPG_INDEX_DESC* descs[2] = {d->index ? d->index->link : nullptr, d->index};
    for (JPG_INDEX_DESC* xd : descs) {
      if (!xd || found) continue;
      int32_t e = y * xd->perRow + x / xd->interval;
      uint32_t p = xd->pos[e];
      if (!p) continue;
      JpgHufReset(d->rd, (int32_t)p + xd->bitOffset);
      for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = xd->dc[e * d->ncomp + i];
      d->curRow = y;
      d->curCol = xd->interval * (x / xd->interval);
      pass = x - d->curCol;
      found = true;
    }
    if (!found) {
      int32_t t = y * d->scanMcusPerRow + x;
      int32_t u = d->curRow * d->scanMcusPerRow + d->curCol;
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
    restartFromPosition(d);
  }
  for (int32_t i = 0; i < pass; ++i) {
    idxUpdate(d);
    passMCU(d);
    advance(d);
  }
  if (q->kind == 0) {
    q->output = d;
    q->count = 0;
    return 0;
  }
  int32_t i = 0, r = 0;
  while (q->count > 0 && d->curRow < d->scanMcuRows) {
    idxUpdate(d);
    if (q->kind == 2) pixelMCU(d, i, r);
    else coefMCU(d, i, r);
    q->count--;
    ++i;
    advance(d);
    if (d->curCol == 0) {
      i = 0;
      ++r;
    }
  }
  return 0;
}

int32_t ozqJpgDecoderGetProp(JPG_DECODER* d, int32_t id, void* buf, int32_t size) {
  if (!d || !buf) return JPG_ERR_INVALID_PARAM;
  int32_t v[2] = {0, 0};
  int32_t want = 4;
  switch (id) {
    case JPGDEC_PROP_IMAGE_SIZE: v[0] = d->width; v[1] = d->height; want = 8; break;
    case JPGDEC_PROP_PRECISION: v[0] = d->precision; break;
    case JPGDEC_PROP_SCALE: v[0] = 1 << d->shift; break;
    case JPGDEC_PROP_COMPONENTS: v[0] = d->ncomp; break;
    case JPGDEC_PROP_PROGRESS:
      return size == 8 ? 0 : JPG_ERR_INVALID_PARAM;
    case JPGDEC_PROP_SCALED_SIZE: {
      // Rounded up: the size the planes receive.
      int32_t m = (1 << d->shift) - 1;
      d->scaledW = (d->width + m) >> d->shift;
      d->scaledH = (d->height + m) >> d->shift;
      v[0] = d->scaledW;
      v[1] = d->scaledH;
      want = 8;
      break;
    }
    case JPGDEC_PROP_MCU_GRID: v[0] = d->mcusPerRow; v[1] = d->mcuRows; want = 8; break;
    case JPGDEC_PROP_MCU_SIZE: v[0] = 8 * d->hmax; v[1] = 8 * d->vmax; want = 8; break;
    case JPGDEC_PROP_BLOCKS_PER_MCU: v[0] = d->blocksPerMcu; break;
    case JPGDEC_PROP_SAMPLING: v[0] = d->kind; break;
    case JPGDEC_PROP_SUBSAMPLING:
      // A one-component image has no second component: report 1, 1.
      if (d->ncomp < 2) {
        v[0] = v[1] = 1;
      } else {
        v[0] = d->hmax / d->comp[1].h;
        v[1] = d->vmax / d->comp[1].v;
      }
      want = 8;
      break;
    case 0x100C:
      return 0;
    case JPGDEC_PROP_REWIND: {
      if (!d->index) return JPG_ERR_INVALID_PARAM;
      JpgHufReset(d->rd, d->rd->scanStart);
      for (int32_t i = 0; i < d->nScanComp; ++i) d->scanComp[i]->dcPred = 0;
      d->curRow = d->curCol = 0;
      d->rd->rstNum = 0;
      d->rd->rstCount = d->rd->rstInterval;
      d->rd->eobrun = 0;
      d->imageDone = 0;
      d->state = 2;
      d->imageOp = 0;
      int32_t rc = decodeImage(d, d->height);
      d->imageOp = 2;
      d->linesDone = d->height;
      return rc;
    }
    case JPGDEC_PROP_PROGRESSIVE: v[0] = d->multiKind; break;
    case JPGDEC_PROP_RGB: v[0] = d->rgb; break;
    case JPGDEC_PROP_MCU_INDEX: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      JPG_INDEX_DESC* x = nullptr;
      if (d->index && d->index->link && !d->index->link->toRecord) x = d->index->link;
      else if (d->index && !d->index->toRecord) x = d->index;
      if (!x) return JPG_ERR_NO_INDEX;
      uint32_t sz = x->size;
      void* p = x->block;
      memcpy(buf, &sz, 4);
      memcpy((uint8_t*)buf + 4, &p, 4);
      return 0;
    }
    default:
      return 0;
  }
  if (size != want) return JPG_ERR_INVALID_PARAM;
  memcpy(buf, v, (size_t)want);
  return 0;
}

int32_t ozqJpgDecoderSetProp(JPG_DECODER* d, int32_t id, void* buf, int32_t size) {
  if (!d || !buf) return JPG_ERR_INVALID_PARAM;
  switch (id) {
    case JPGDEC_PROP_IMAGE_SIZE:
    case JPGDEC_PROP_SCALED_SIZE:
    case JPGDEC_PROP_MCU_GRID:
    case JPGDEC_PROP_MCU_SIZE:
    case JPGDEC_PROP_SUBSAMPLING:
      return size == 8 ? 0 : JPG_ERR_INVALID_PARAM;
    case JPGDEC_PROP_PRECISION:
    case JPGDEC_PROP_COMPONENTS:
    case JPGDEC_PROP_BLOCKS_PER_MCU:
    case JPGDEC_PROP_SAMPLING:
    case JPGDEC_PROP_PROGRESSIVE:
    case JPGDEC_PROP_RGB:
      return size == 4 ? 0 : JPG_ERR_INVALID_PARAM;
    case JPGDEC_PROP_SCALE: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      int32_t v;
      memcpy(&v, buf, 4);
      int32_t s = v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -1;
      if (s < 0) return JPG_ERR_INVALID_PARAM;
      d->shift = s;
      setDeQuant(d, -1);
      if (d->multiKind == 0) d->rd->Se = jpg_scalese_tbl[s];
      // Coefficients stored outside the old scale's window must not leak in.
      memset(d->coef, 0, 128);
      return 0;
    }
    case JPGDEC_PROP_PROGRESS: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      memcpy(&d->progress, buf, 4);
      memcpy(&d->progressUser, (uint8_t*)buf + 4, 4);
      return 0;
    }
    case JPGDEC_PROP_MCU_INDEX: {
      if (size != 8) return JPG_ERR_INVALID_PARAM;
      uint32_t sz;
      uint8_t* p;
      memcpy(&sz, buf, 4);
      memcpy(&p, (uint8_t*)buf + 4, 4);
      return adoptIndex(d, p, sz);
    }
    case JPGDEC_PROP_STREAM: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      void* s;
      memcpy(&s, buf, 4);
      d->rd->stream = s;
      for (JPG_SCAN* sc = d->scans; sc; sc = sc->next) sc->rd.stream = s;
      d->streamAt = -1;
      return 0;
    }
    case JPGDEC_PROP_INDEX_MEMORY: {
      if (size != 4) return JPG_ERR_INVALID_PARAM;
      uint32_t b;
      memcpy(&b, buf, 4);
      return indexByMemory(d, b);
    }
    default:
      return 0;
  }
}
