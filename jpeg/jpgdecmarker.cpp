// Decoder headers: marker segments, frame rules, tables and restarts.
#include <string.h>

#include "jpeg/jpgdecint.h"

namespace {

// Bytes of one marker segment; reads past the end give 0 and set overrun.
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

int32_t GetSOF(JPG_DECODER* d, Seg& s, int32_t prog);
int32_t JpgDecSetFrameInfo(JPG_DECODER* d);
int32_t JpgDecSetHuffTable(JPG_DECODER* d, int32_t sel, int32_t isAc);

int32_t JpgDecSetFrameInfo(JPG_DECODER* d) {
  JPG_COMPONENT* c = d->comp;
  if (d->ncomp == 1) c[0].h = c[0].v = 1;
  d->hmax = d->vmax = 1;
  int32_t blocks = 0;
  for (int32_t q = 0; q < d->ncomp; ++q) {
    if (c[q].h > d->hmax) d->hmax = c[q].h;
    if (c[q].v > d->vmax) d->vmax = c[q].v;
    c[q].blockOffset = blocks;
    c[q].qt = c[q].tq;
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
  d->mcusPerRow = JpgCeilDiv(d->width, 8 * d->hmax);
  d->mcuRows = JpgCeilDiv(d->height, 8 * d->vmax);
  d->imageOp = 2;
  // Frame MCU block list and component sizes.
  int32_t b = 0;
  for (int32_t q = 0; q < d->ncomp; ++q) {
    c[q].width = JpgCeilDiv(d->width * c[q].h, d->hmax);
    c[q].height = JpgCeilDiv(d->height * c[q].v, d->vmax);
    for (int32_t y = 0; y < c[q].v; ++y)
      for (int32_t x = 0; x < c[q].h; ++x, ++b) {
        d->fblkComp[b] = q;
        d->fblkX[b] = 8 * x;
        d->fblkY[b] = 8 * y;
      }
  }
  return 0;
}

int32_t GetSOF(JPG_DECODER* d, Seg& s, int32_t prog) {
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
  memset(d->coefBits, 0, sizeof d->coefBits);
  return JpgDecSetFrameInfo(d);
}

// Whether a three-component frame holds R, G, B rather than Y, Cb, Cr, as
// the segments before the first scan tell: an Adobe segment's transform 0
// means RGB and any other YCbCr, whatever the ids (unless a JFIF header,
// which means YCbCr, came too); otherwise ids R, G, B (either case) mean
// RGB.
void decideColour(JPG_DECODER* d) {
  auto is = [](int32_t v, char ch) { return v == ch || v == ch + 32; };
  if (d->ncomp != 3) d->rgb = 0;
  else if (d->adobe && !d->jfif) d->rgb = d->adobe == 1;
  else d->rgb = is(d->comp[0].id, 'R') && is(d->comp[1].id, 'G') && is(d->comp[2].id, 'B');
}

// Reads what an application segment of n bytes says about the colour
// space (a JFIF header, an Adobe transform); returns the bytes read.
int32_t readAppColour(JPG_DECODER* d, Seg& s, int32_t m, int32_t n) {
  static const char kJfif[5] = {'J', 'F', 'I', 'F', 0};
  static const char kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
  const bool app0 = m == 0xE0 && n >= 14, app14 = m == 0xEE && n >= 12;
  if (!app0 && !app14) return 0;
  const char* tag = app0 ? kJfif : kAdobe;
  bool match = true;
  for (int32_t i = 0; i < 5; ++i) match = s.u8() == (uint8_t)tag[i] && match;
  if (!match || app0) {
    if (match) d->jfif = 1;
    return 5;
  }
  // Version, two flag words, then the transform.
  for (int32_t i = 0; i < 6; ++i) s.u8();
  d->adobe = 1 + s.u8();
  return 12;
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
    JpgDecSetDeQuantScale(d, tq);
    d->quantDefined |= 1 << tq;
    rem -= wide ? 129 : 65;
  }
  if (rem != 0 || s.bad()) return JPG_ERR_BAD_DATA;
  d->seenDQT = 1;
  return 0;
}

// Builds the lookup table of one DC (isAc 0) or AC table definition. A table
// that no recorded scan uses is rebuilt in place; otherwise a new one is
// made, so that earlier scans keep theirs.
int32_t JpgDecSetHuffTable(JPG_DECODER* d, int32_t sel, int32_t isAc) {
  JPG_LUT_NODE*& slot = d->lutOf[isAc][sel];
  JPG_LUT_NODE* node = slot && !slot->pinned ? slot : nullptr;
  if (!node) {
    if (d->lutCount >= kJpgMaxLuts) return JPG_ERR_UNSUPPORTED;
    node = (JPG_LUT_NODE*)JpgDecAlloc(d, sizeof(JPG_LUT_NODE), false);
    if (!node) return JPG_ERR_NO_MEMORY;
    node->pinned = 0;
    node->next = d->luts;
    d->luts = node;
    d->lutCount++;
    slot = node;
  }
  JPG_HUFF_DEF* def = isAc ? &d->acDef[sel] : &d->dcDef[sel];
  // Eight-bit samples give DC differences of at most 11 bits.
  int32_t rc = JpgBuildLut(def, node->lut, isAc ? 255 : 11);
  if (rc) {
    // An over-full table: the slot holds none, so that a scan that
    // decodes with it is refused when its header is read (one that does
    // not may come).
    slot = nullptr;
    if (isAc) d->rd->ac[sel] = nullptr;
    else d->rd->dc[sel] = nullptr;
    node->pinned = 1;
    return rc == JPG_ERR_INVALID_PARAM ? 0 : rc;
  }
  if (isAc) d->rd->ac[sel] = node->lut;
  else d->rd->dc[sel] = node->lut;
  return 0;
}

int32_t getDHT(JPG_DECODER* d, Seg& s) {
  int32_t rem = s.u16() - 2;
  while (rem >= 17) {
    int32_t tc = s.u8();
    int32_t isAc = (tc & 0x10) != 0;
    int32_t sel = isAc ? tc - 16 : tc;
    if (sel < 0 || sel > 3) return JPG_ERR_BAD_DATA;
    JPG_HUFF_DEF* def = isAc ? &d->acDef[sel] : &d->dcDef[sel];
    int32_t total = 0;
    for (int32_t i = 0; i < 16; ++i) total += def->bits[i] = (uint8_t)s.u8();
    rem -= 17;
    if (total > 256 || total > rem || s.bad()) return JPG_ERR_BAD_DATA;
    for (int32_t i = 0; i < total; ++i) {
      def->vals[i] = (uint8_t)s.u8();
      // No DC difference has more than 15 bits at any precision; sizes
      // of 12 to 15 may be listed, and are damage only where data uses
      // them (JpgDecSetHuffTable).
      if (!isAc && def->vals[i] > 15) return JPG_ERR_BAD_DATA;
    }
    if (s.bad()) return JPG_ERR_BAD_DATA;
    rem -= total;
    int32_t rc = JpgDecSetHuffTable(d, sel, isAc);
    if (rc) return rc;
  }
  if (rem != 0 || s.bad()) return JPG_ERR_BAD_DATA;
  d->seenDHT = 1;
  return 0;
}

// Records which coefficients the scan codes to which bit; a scan that
// refines a bit no earlier scan left, codes a band again from the start, or
// codes AC before the component's DC marks the data damaged (a scan lost).
void noteProgression(JPG_DECODER* d, int32_t ns, int32_t ss, int32_t se, int32_t ah,
                     int32_t al) {
  for (int32_t i = 0; i < ns; ++i) {
    uint8_t* bits = d->coefBits[d->scanComp[i]->index];
    bool bad = ss > 0 && bits[0] == 0;
    for (int32_t k = ss; k <= se; ++k) {
      bad = bad || ah != (bits[k] ? bits[k] - 1 : 0) || (ah == 0 && bits[k]);
      bits[k] = (uint8_t)(al + 1);
    }
    if (bad) d->rd->damage = 1;
  }
}

// At the end of the image: a component that no scan gave its DC.
void checkScansComplete(JPG_DECODER* d) {
  for (int32_t q = 0; q < d->ncomp; ++q)
    if (d->coefBits[q][0] == 0) d->rd->damage = 1;
}

// Every coefficient of every component has had a scan code it down to its
// last bit.
bool everyCoefficient(const JPG_DECODER* d) {
  for (int32_t q = 0; q < d->ncomp; ++q)
    for (int32_t k = 0; k < 64; ++k)
      if (d->coefBits[q][k] != 1) return false;
  return true;
}

// The stream ends without an end of image (at a marker, or inside a segment
// behind the scans): the image is whole when every coefficient arrived, and
// damaged otherwise (scans lost behind the end). Whether each scan's data
// arrived whole its readers decide as they decode it.
void endWithoutEoi(JPG_DECODER* d) {
  if (!everyCoefficient(d)) d->rd->damage = 1;
  checkScansComplete(d);
}

int32_t getSOS(JPG_DECODER* d, Seg& s) {
  if (!d->seenSOF) return JPG_ERR_BAD_DATA;
  if (!d->seenSOS) decideColour(d);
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
  // A component keeps the quantisation table its first scan finds in its
  // slot; a slot not defined by then is an error.
  for (int32_t i = 0; i < ns; ++i) {
    JPG_COMPONENT* c = d->scanComp[i];
    if (c->qt >= kJpgSlots) continue;
    if (!(d->quantDefined & (1 << c->tq))) return JPG_ERR_BAD_DATA;
    c->qt = kJpgSlots + c->index;
    memcpy(d->quant[c->qt], d->quant[c->tq], sizeof d->quant[0]);
    JpgDecSetDeQuantScale(d, c->qt);
    c->dq = d->dqt + 64 * c->qt;
  }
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
  noteProgression(d, ns, d->progressive ? ss : 0, d->progressive ? se : 63,
                  d->progressive ? ah : 0, d->progressive ? al : 0);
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
  return JpgDecSetScanInfo(d);
}

// Acts on the segment of marker m; done is set where the header reader
// stops (at the scan of a single-scan image, or at the end of the image).
int32_t readSegment(JPG_DECODER* d, Seg& s, int32_t m, bool* done) {
  JPG_HUF_READER* r = d->rd;
  if (d->imageDone && (m == 0xC4 || m == 0xDD)) {
    // Behind the single scan: tables and intervals for no data of this
    // image, which a later pass over the scan must not take.
    s.skip(s.u16() - 2);
    return s.bad() ? JPG_ERR_BAD_DATA : 0;
  }
  switch (m) {
    case 0xD8:
      return JPG_ERR_BAD_DATA;
    case 0xC0: case 0xC1: case 0xC2:
      if (d->seenSOF) return JPG_ERR_BAD_DATA;
      d->selLimit = m == 0xC0 ? 2 : 4;
      if (m == 0xC2) d->multiKind = 1;
      return GetSOF(d, s, m == 0xC2);
    case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xC9:
    case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      if (!d->seenSOF) d->multiKind = 3;
      return JPG_ERR_UNSUPPORTED;
    case 0xCC:
      return JPG_ERR_UNSUPPORTED;
    case 0xC4:
      return getDHT(d, s);
    case 0xDB:
      return getDQT(d, s);
    case 0xDD: {
      int32_t len = s.u16();
      int32_t ri = s.u16();
      if (len != 4) return JPG_ERR_BAD_DATA;
      r->rstInterval = ri;
      return 0;
    }
    case 0xDC: {
      // DNL is read and ignored: a new height would change the geometry
      // every buffer was sized for.
      int32_t len = s.u16();
      s.u16();
      return len != 4 ? JPG_ERR_BAD_DATA : 0;
    }
    case 0xDA: {
      if (d->imageDone) {
        // Data after the single scan is not part of this image.
        d->state = 3;
        *done = true;
        return 0;
      }
      int32_t rc = getSOS(d, s);
      if (rc) return rc;
      if (r->overrun) return JPG_ERR_BAD_DATA;
      *done = d->multiKind == 0;
      return 0;
    }
    case 0xD9:
      // The reader's own EOI behind the last byte: the file has none.
      if (r->eof && r->markerPos == r->tailAt && d->seenSOF) endWithoutEoi(d);
      else if (d->seenSOF) checkScansComplete(d);
      if (d->seenSOI && d->seenSOF && d->seenDQT && d->seenDHT && d->seenSOS) {
        d->state = 3;
        *done = true;
      }
      return 0;
    case 0x01: case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4:
    case 0xD5: case 0xD6: case 0xD7:
      return 0;
    default:
      if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
        int32_t len = s.u16();
        s.skip(len - 2 - readAppColour(d, s, m, len - 2));
        if (!r->overrun) return 0;
        if (!d->seenSOS) return JPG_ERR_BAD_DATA;
        // Behind the scans the stream ends inside an application segment
        // or comment: as at an end without EOI.
        endWithoutEoi(d);
        d->state = 3;
        *done = true;
        return 0;
      }
      return JPG_ERR_UNSUPPORTED;
  }
}

}  // namespace

int32_t JpgDecSetDeQuantScale(JPG_DECODER* d, int32_t sel) {
  if (!d) return JPG_ERR_INVALID_PARAM;
  for (int32_t t = 0; t < kJpgQuantTables; ++t) {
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
  return 0;
}

int32_t JpgDecReadHeader(JPG_DECODER* d) {
  JPG_HUF_READER* r = d->rd;
  JpgRdAlign(r);
  Seg s{r};
  while (!d->seenSOI) {
    int32_t rc = r->marker ? 0 : NextMarker(r);
    if (rc) return rc;
    int32_t m = r->marker;
    r->marker = 0;
    if (m == 0xD8) {
      d->seenSOI = 1;
      r->rstInterval = 0;
    }
  }
  // Behind a scan's header (and its restarts) lies its data; bytes passed
  // over anywhere else are damage (a scan whose header was lost, say).
  bool inScan = false;
  for (;;) {
    if (!r->marker) {
      int32_t skipped = 0;
      int32_t rc = NextMarker(r, &skipped);
      if (rc) return rc;
      if (skipped && !inScan) r->damage = 1;
    }
    int32_t m = r->marker;
    r->marker = 0;
    inScan = m == 0xDA || (inScan && m >= 0xD0 && m <= 0xD7);
    bool done = false;
    int32_t rc = readSegment(d, s, m, &done);
    if (rc || done) return rc;
    r->marker = 0;
    if (r->overrun) return JPG_ERR_BAD_DATA;
  }
}

void JpgDecRestartReader(JPG_HUF_READER* r, JPG_COMPONENT** comps, int32_t n) {
  JpgRdAlign(r);
  int32_t num = r->rstNum, skipped = 0;
  bool ok = r->marker != 0 || NextMarker(r, &skipped) == 0;
  // Bytes the interval's blocks left, or any marker but the one expected:
  // the data is damaged even where the blocks decoded.
  bool damaged = skipped != 0;
  while (ok) {
    int32_t m = r->marker;
    auto rst = [](int32_t k) { return 0xD0 + (k & 7); };
    if (m == rst(num)) {
      r->marker = 0;
      num = (num + 1) & 7;
      break;
    }
    damaged = true;
    if (m < 0xC0 || m == rst(num + 7) || m == rst(num + 6)) {
      r->marker = 0;
      ok = NextMarker(r) == 0;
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
  if (damaged) r->damage = 1;
  r->starved = r->ended;
  r->rstNum = num;
  for (int32_t i = 0; i < n; ++i) comps[i]->dcPred = 0;
  r->rstCount = r->rstInterval;
  r->eobrun = 0;
}

int32_t JpgDecRestart(JPG_DECODER* d) {
  JpgDecRestartReader(d->rd, d->scanComp, d->nScanComp);
  return 0;
}
