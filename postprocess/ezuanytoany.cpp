// Pixel-walk generators: one destination pixel per step in the source's
// orientation, nearest or bilinear 16.16 sampling. The per-pixel routine
// (mode 1, and the border strips of mode 256) writes the chroma of a
// subsampled destination at every pixel (the last write wins); the group
// routines (scaled modes 2 and 3, unscaled and exactly doubled block
// conversions) follow the chroma plan of their 2x2 groups: which pixel's
// source chroma a pixel uses and which pixel writes a shared sample.
#include "postprocess/ezucolor.h"
#include "postprocess/ezugen.h"
#include "postprocess/ezuwalk.h"
#include "postprocess/mppgen.h"

namespace {

using ezugen::branch;

constexpr int32_t kFlagsSrc = MDYN_SRC_SCALED | MDYN_SRC_PTRS | MDYN_SRC_PITCHES;
constexpr int32_t kFlagsDst = MDYN_DST_RECT | MDYN_DST_PTRS | MDYN_DST_PITCHES;

int32_t comps(const MPP_PIXEL_INFO& p) { return (p.code == MPP_CODE_RGB || p.code == MPP_CODE_GREY) ? 1 : 3; }

void storePixel(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = c->r;
  const bool t = r.transpose != 0;
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->curCol, em);
  MDynLSIOEx2(MDYN_LDR, 11, MDYN_SP, s.f->rect, em);
  MDynDPISEx2I3(MDYN_SUB, 11, 10, 11, em);
  if (t) {
    MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->dstPitch, em);
    MDynMulEx2(MDYN_MUL, 9, 10, 11, 0, em);
  } else {
    MMulConst(9, 11, 12, r.dstLayout.xStep[0], em);
  }
  if (s.g.dstSwap || s.g.dstTwoLuma) {
    // Swapped luma: the luma byte of the pair's other column, one x-step
    // right of an even destination column and left of an odd one. Two
    // luma bytes first: an odd column's byte one before its x-step. The
    // column's parity from the routine coordinate along the destination's
    // x (its row when transposing; counted from the far edge when mirrored).
    // The start pointer of an odd first column sits at the column's x-step
    // too, so the correction holds from any start.
    const int32_t span = 2 * c->param.dstOffsetX + c->dst.width;
    const int32_t step = r.dstXStep[0];
    MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, t ? s.f->curRow : s.f->curCol, em);
    if (r.mirrorLR) MDynDPIEx2(MDYN_ADD, 10, 10, (span - 1) & 1, 0, em);
    MDynDPIEx2(MDYN_TST, 0, 10, 1, 0, em);
    if (s.g.dstSwap) {
      MCond(MDYN_EQ, em);
      MDynDPIEx2(MDYN_ADD, 9, 9, step, 0, em);
    }
    MCond(MDYN_NE, em);
    MDynDPIEx2(MDYN_SUB, 9, 9, s.g.dstSwap ? step : 1, 0, em);
  }
  bool gate = false;
  if (s.g.dstComps == 3) {
    // r12 = the column's chroma sample counted from the band's first one:
    // (c + a) / h, a = the destination column phase of the band's first
    // column (the band may start, or end when mirrored, inside a cell).
    const int32_t h = c->dstSampling.h[1], v = c->dstSampling.v[1];
    MDynDPISEx2I3(MDYN_MOV, 12, 0, 11, em);
    if (h > 1) {
      MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->rect, em);
      MAddConst(10, 10, static_cast<uint32_t>(MDynPhase(s.xFlip, h)), em);
      if ((h & (h - 1)) == 0) {
        MDynDPIEx2(MDYN_AND, 10, 10, h - 1, 0, em);
      } else {
        MDivConst(12, 10, 2, static_cast<uint32_t>(h), em);
        MMulConst(12, 12, 2, h, em);
        MDynDPISEx2I3(MDYN_SUB, 10, 10, 12, em);
      }
      MDynDPISEx2I3(MDYN_ADD, 12, 11, 10, em);
    }
    if (s.plan.storeFirst) {
      // r2 = 0 only on the first column and row of a chroma sample's cell.
      // The band's first column and row count as a cell's first: a cell
      // cut by the band's edge is written by the pixels the band has.
      if (h == 2 || h == 4) {
        MDynDPIEx2(MDYN_CMP, 0, 11, 0, 0, em);
        MDynDPIEx2(MDYN_AND, 2, 12, h - 1, 0, em);
        MCond(MDYN_EQ, em);
        MDynDPIEx2(MDYN_MOV, 2, 0, 0, 0, em);
        gate = true;
      }
      if (v == 2 || v == 4) {
        MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->curRow, em);
        MDynLSIOEx2(MDYN_LDR, 1, MDYN_SP, s.f->rect + 4, em);
        MDynDPISEx2I3(MDYN_CMP, 0, 10, 1, em);
        MAddConst(10, 10, static_cast<uint32_t>(MDynPhase(s.yFlip, v)), em);
        MDynDPIEx2(MDYN_AND, 10, 10, v - 1, 0, em);
        MCond(MDYN_EQ, em);
        MDynDPIEx2(MDYN_MOV, 10, 0, 0, 0, em);
        if (gate) MDynDPISEx2I3(MDYN_ORR, 2, 2, 10, em);
        else MDynDPISEx2I3(MDYN_MOV, 2, 0, 10, em);
        gate = true;
      }
    }
    // Columns of the routine run along the destination's rows when it
    // transposes: the context's sampling is swapped accordingly.
    MDivConst(12, 12, 10, static_cast<uint32_t>(h), em);
    if (t) {
      MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->dstPitch + 4, em);
      MDynLSIOEx2(MDYN_LDR, 11, MDYN_SP, s.f->dstPitch + 8, em);
      MDynMulEx2(MDYN_MUL, 10, 12, 10, 0, em);
      MDynMulEx2(MDYN_MUL, 11, 12, 11, 0, em);
    } else {
      MMulConst(10, 12, 11, r.dstLayout.xStep[1], em);
    }
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_STR, 6, 3, 9, MDYN_LSL, 0, em);
    const int32_t cond = gate ? MDYN_EQ : MDYN_AL;
    if (gate) MDynDPIEx2(MDYN_CMP, 0, 2, 0, 0, em);
    MCond(cond, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_STR, 7, 4, 10, MDYN_LSL, 0, em);
    MCond(cond, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_STR, 8, 5, t ? 11 : 10, MDYN_LSL, 0, em);
    return;
  }
  MRGBANY(s, 12);
  switch (c->dst.code == MPP_CODE_GREY ? 8 : static_cast<int32_t>(c->dst.bitsOrStd)) {
    case 8:
      MFlag(MDYN_BYTE, em);
      MDynLSROEx2(MDYN_STR, 12, 3, 9, MDYN_LSL, 0, em);
      break;
    case 16:
      MFlag(MDYN_HALF, em);
      MDynLSROEx2(MDYN_STR, 12, 3, 9, MDYN_LSL, 0, em);
      break;
    case 32:
      MDynLSROEx2(MDYN_STR, 12, 3, 9, MDYN_LSL, 0, em);
      break;
    default:  // 24
      MDynDPISEx2(MDYN_MOV, 10, 0, 12, MDYN_LSR, 16, em);
      MDynDPISEx2(MDYN_MOV, 11, 0, 12, MDYN_LSR, 8, em);
      MFlag(MDYN_BYTE | MDYN_WB, em);
      MDynLSROEx2(MDYN_STR, 12, 9, 3, MDYN_LSL, 0, em);
      MFlag(MDYN_BYTE, em);
      MDynLSIOEx2(MDYN_STR, 11, 9, 1, em);
      MFlag(MDYN_BYTE, em);
      MDynLSIOEx2(MDYN_STR, 10, 9, 2, em);
      break;
  }
}

void firstRowChroma(MDYN_WALK& s, int32_t rows);

// r(i) += (r6 / v-sub of plane i) x r(10 + i): plane i's pointer moved
// from its base to source row r6 (pitches in r10-r12; r8, r9 scratch).
void planeRow(MDYN_WALK& s, int32_t i) {
  const int32_t v = s.ctx->srcSampling.v[i];
  int32_t row = 6;
  if (v != 1) {
    MDivConst(9, 6, 8, static_cast<uint32_t>(v), s.em);
    row = 9;
  }
  MDynMulEx2(MDYN_MLA, i, row, 10 + i, i, s.em);
}

// MUpdateSrcPtrStretch: source row pointers of the next destination row;
// with smoothing the vertical fraction and plane 0's next-row offset (0 for
// a zero fraction, so no row below the last is read), with vertical edge
// handling the row clamped to the crop. chroma false: the chroma rows of a
// group's first row are left to firstRowChroma.
// The vertical position in r9 held to the source rectangle's rows where
// smoothing enlarges (r10 and r12 scratch); nearest rows are not held.
void holdRowToCrop(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  if (!s.smooth || !c->enlargeV) return;
  MMoveConst(12, static_cast<uint32_t>(c->r.srcRect.top) << 16, em);
  MMoveConst(10, static_cast<uint32_t>(c->r.srcRect.bottom - 1) << 16, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 12, em);
  MCond(MDYN_LT, em);
  MDynDPISEx2I3(MDYN_MOV, 9, 0, 12, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
  MCond(MDYN_GT, em);
  MDynDPISEx2I3(MDYN_MOV, 9, 0, 10, em);
}

void sourceRows(MDYN_WALK& s, bool chroma = true) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = c->r;
  const int32_t n = s.g.srcComps;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->yPos, em);
  MLoadM(0, s.f->srcBase, n, 12, em);
  MAddConst(9, 9, r.vStep, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, s.f->yPos, em);
  holdRowToCrop(s);
  MDynDPISEx2(MDYN_MOV, 6, 0, 9, MDYN_ASR, 16, em);
  if (s.smooth) {
    MDynDPISEx2(MDYN_SUB, 7, 9, 6, MDYN_LSL, 16, em);
    MDynLSIOEx2(MDYN_STR, 7, MDYN_SP, s.f->yFrac, em);
  }
  MLoadM(10, s.f->srcPitch, n, 9, em);
  for (int32_t i = 0; i < n; ++i) {
    planeRow(s, i);
    if (s.smooth && i == 0) {
      MDynDPIEx2(MDYN_CMP, 0, 7, 0, 0, em);
      MCond(MDYN_EQ, em);
      MDynDPIEx2(MDYN_MOV, 10, 0, 0, 0, em);
      MDynLSIOEx2(MDYN_STR, 10, MDYN_SP, s.f->srcNext0, em);
    }
  }
  MStoreM(0, s.f->srcRow0, n, 12, em);
  if (chroma) firstRowChroma(s, -1);
}

// When the current row starts a group (cells over the whole area; one cut
// by the area's first row starts there), its chroma row pointers become the
// group's: from r1 and r2 (rows -1) or from the chroma words of the pointer
// slots at rows. A rectangle starting on a group's second row finds the
// group's rows set by groupRowsBefore.
void firstRowChroma(MDYN_WALK& s, int32_t rows) {
  MDYN_EMITTER* em = s.em;
  if (s.g.srcComps != 3 || !s.plan.rowMask) return;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->curRow, em);
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->rect + 4, em);
  if (rows >= 0) {
    MDynLSIOEx2(MDYN_LDR, 1, MDYN_SP, rows + 4, em);
    MDynLSIOEx2(MDYN_LDR, 2, MDYN_SP, rows + 8, em);
  }
  MCmpConst(9, 11, static_cast<uint32_t>(s.ctx->r.rDstOffY), em);
  MAddConst(9, 9, static_cast<uint32_t>(MDynPhase(s.yFlip, 2)), em);
  MCond(MDYN_EQ, em);
  MDynDPIEx2(MDYN_MOV, 9, 0, 0, 0, em);
  MDynDPIEx2(MDYN_TST, 0, 9, 1, 0, em);
  MCond(MDYN_EQ, em);
  MDynLSIOEx2(MDYN_STR, 1, MDYN_SP, s.f->srcRow1 + 4, em);
  MCond(MDYN_EQ, em);
  MDynLSIOEx2(MDYN_STR, 2, MDYN_SP, s.f->srcRow1 + 8, em);
}

// Before the first row: the chroma rows of the source row of the row above
// the rectangle (the vertical position the prologue leaves, one step before
// the first row's), as a group's chroma rows, for a rectangle that starts
// on a group's second row.
void groupRowsBefore(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  if (s.g.srcComps != 3 || !s.plan.rowMask) return;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->yPos, em);
  MLoadM(0, s.f->srcBase, 3, 12, em);
  // The row as sourceRows takes it, so the group's chroma is the whole
  // picture's.
  holdRowToCrop(s);
  MDynDPISEx2(MDYN_MOV, 6, 0, 9, MDYN_ASR, 16, em);
  // Above the area's first row (a rectangle from that row, which starts a
  // group and replaces these rows) nothing is read.
  MMoveConst(12, static_cast<uint32_t>(c->r.rSrcOffY), em);
  MDynDPISEx2I3(MDYN_CMP, 0, 6, 12, em);
  MCond(MDYN_LT, em);
  MDynDPISEx2I3(MDYN_MOV, 6, 0, 12, em);
  MLoadM(10, s.f->srcPitch, 3, 9, em);
  for (int32_t i = 1; i < 3; ++i) planeRow(s, i);
  MDynLSIOEx2(MDYN_STR, 1, MDYN_SP, s.f->srcRow1 + 4, em);
  MDynLSIOEx2(MDYN_STR, 2, MDYN_SP, s.f->srcRow1 + 8, em);
}

void rowEnd(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = c->r;
  const int32_t n = s.g.dstComps;
  MLoadM(3, s.f->dstPtr, n, 12, em);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = c->dstSampling.v[i];
    int32_t cond = MDYN_AL;
    if (v != 1) {
      MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->curRow, em);
      MAddConst(9, 9, static_cast<uint32_t>(1 + MDynPhase(s.yFlip, v)), em);
      if (v == 2) {
        MDynDPIEx2(MDYN_TST, 0, 9, 1, 0, em);
      } else {
        MDivConst(12, 9, 10, static_cast<uint32_t>(v), em);
        MMulConst(12, 12, 10, v, em);
        MDynDPISEx2I3(MDYN_CMP, 0, 9, 12, em);
      }
      cond = MDYN_EQ;
    }
    if (r.transpose) {
      // x-steps of 1 to 4 bytes (negated when mirrored): one instruction.
      const int32_t step = r.dstLayout.xStep[i];
      MCond(cond, em);
      MDynDPIEx2(step < 0 ? MDYN_SUB : MDYN_ADD, 3 + i, 3 + i, step < 0 ? -step : step, 0, em);
    } else {
      MDynLSIOEx2(MDYN_LDR, 12, MDYN_SP, s.f->dstPitch + 4 * i, em);
      MCond(cond, em);
      MDynDPISEx2I3(MDYN_ADD, 3 + i, 3 + i, 12, em);
    }
  }
  MStoreM(3, s.f->dstPtr, n, 12, em);
}

// AnyToAny_nXm: the code of one step.
void pixelStep(MDYN_WALK& s, bool edge) {
  MLoadDataStretch(s, edge);
  MConvertData(s);
  storePixel(s);
}

// r9 = current column + 1, stored back; flags of CMP r9, [slot].
void nextColumn(MDYN_WALK& s, int32_t limitSlot) {
  MDYN_EMITTER* em = s.em;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->curCol, em);
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, limitSlot, em);
  MDynDPIEx2(MDYN_ADD, 9, 9, 1, 0, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, s.f->curCol, em);
}

// Columns: with edge handling the interior [F, L) runs without clamps and
// the edge loop takes the rest; otherwise one loop.
void columns(MDYN_WALK& s) {
  MDYN_EMITTER* em = s.em;
  const MDYN_FRAME* f = s.f;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->rect, em);
  MDynLSIOEx2(MDYN_LDR, MDYN_LR, MDYN_SP, f->xStart, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curCol, em);
  if (!s.edgeH) {
    s.labelMain = em->count;
    pixelStep(s, false);
    nextColumn(s, f->rect + 8);
    branch(s, MDYN_LT, s.labelMain);
    return;
  }
  MCmpConst(9, 11, static_cast<uint32_t>(s.firstFast), em);
  branch(s, MDYN_LT, s.labelEdge);
  MCmpConst(9, 11, static_cast<uint32_t>(s.lastFast), em);
  branch(s, MDYN_LT, s.labelMain);
  s.labelEdge = em->count;
  pixelStep(s, true);
  nextColumn(s, f->rect + 16);
  branch(s, MDYN_GE, s.labelRowEnd);
  MCmpConst(9, 11, static_cast<uint32_t>(s.firstFast), em);
  branch(s, MDYN_LT, s.labelEdge);
  MCmpConst(9, 11, static_cast<uint32_t>(s.lastFast), em);
  branch(s, MDYN_GE, s.labelEdge);
  s.labelMain = em->count;
  pixelStep(s, false);
  nextColumn(s, f->rect + 8);
  branch(s, MDYN_LT, s.labelMain);
  MDynLSIOEx2(MDYN_LDR, 11, MDYN_SP, f->rect + 16, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 11, em);
  branch(s, MDYN_LT, s.labelEdge);
}

// Copies count words (1 or 3) between frame slots through r0-r2.
void copySlots(MDYN_WALK& s, int32_t from, int32_t to, int32_t count) {
  MLoadM(0, from, count, 12, s.em);
  MStoreM(0, to, count, 12, s.em);
}

// r9 = [slot] + 1; flags of CMP r9, [limit].
void nextOf(MDYN_WALK& s, int32_t slot, int32_t limit) {
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, slot, s.em);
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, limit, s.em);
  MDynDPIEx2(MDYN_ADD, 9, 9, 1, 0, s.em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, s.em);
}

// One row of a cell: the pixel at the current column and, when the
// rectangle has it, the one to its right (the column is left as it was).
void cellRow(MDYN_WALK& s, int32_t row, int32_t skip) {
  MDYN_EMITTER* em = s.em;
  const MDYN_FRAME* f = s.f;
  copySlots(s, f->pairSrc + 12 * row, f->srcRow0, s.g.srcComps);
  MLoadM(3, f->pairDst + 12 * row, s.g.dstComps, 12, em);
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->pairRow, em);
  if (row) MDynDPIEx2(MDYN_ADD, 9, 9, row, 0, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curRow, em);
  pixelStep(s, false);
  nextOf(s, f->curCol, f->rect + 8);
  branch(s, MDYN_GE, s.labelSkip[skip]);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curCol, em);
  pixelStep(s, false);
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->curCol, em);
  MDynDPIEx2(MDYN_SUB, 9, 9, 1, 0, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curCol, em);
  s.labelSkip[skip] = em->count;
}

// The walk with error diffusion (nearest sampling): each pair of rows is
// converted cell by cell, so that the residuals run as in the block code.
void emitPairs(MDYN_WALK& s) {
  MDYN_EMITTER* em = s.em;
  MPP_CONVERT_CONTEXT* c = s.ctx;
  const MDYN_FRAME* f = s.f;
  MInitPara(c, &s.g, kFlagsSrc, kFlagsDst);
  groupRowsBefore(s);
  s.labelRow = em->count;
  for (int32_t k = 0; k < 3; ++k) MMoveConst(k, MDynDitherStart(c->dstCompWidth[k]), em);
  MStoreM(0, f->err, 3, 12, em);
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->curRow, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->pairRow, em);
  // The pair's first row, then its second when the rectangle has one.
  sourceRows(s);
  copySlots(s, f->srcRow0, f->pairSrc, s.g.srcComps);
  copySlots(s, f->dstPtr, f->pairDst, s.g.dstComps);
  nextOf(s, f->curRow, f->rect + 12);
  branch(s, MDYN_GE, s.labelCols);
  rowEnd(s);
  nextOf(s, f->curRow, f->rect + 12);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curRow, em);
  // The second row's chroma rows wait until the pair's cells are done: when
  // it starts a group (the mirrored axis the rows run along has an odd
  // span, or the rectangle starts on an odd row), the first row still
  // belongs to the group before and uses that group's rows.
  sourceRows(s, false);
  copySlots(s, f->srcRow0, f->pairSrc + 12, s.g.srcComps);
  copySlots(s, f->dstPtr, f->pairDst + 12, s.g.dstComps);
  s.labelCols = em->count;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->rect, em);
  MDynLSIOEx2(MDYN_LDR, MDYN_LR, MDYN_SP, f->xStart, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curCol, em);
  s.labelPair = em->count;
  MDynLSIOEx2(MDYN_STR, MDYN_LR, MDYN_SP, f->pairPos, em);
  cellRow(s, 0, 0);
  nextOf(s, f->pairRow, f->rect + 12);
  branch(s, MDYN_GE, s.labelSkip[2]);
  MDynLSIOEx2(MDYN_LDR, MDYN_LR, MDYN_SP, f->pairPos, em);
  cellRow(s, 1, 1);
  s.labelSkip[2] = em->count;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->curCol, em);
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, f->rect + 8, em);
  MDynDPIEx2(MDYN_ADD, 9, 9, 2, 0, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curCol, em);
  branch(s, MDYN_LT, s.labelPair);
  if (s.g.srcComps == 3 && s.plan.rowMask) {
    // The current row is the pair's last: its chroma rows when it is the
    // second and starts a group.
    MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, f->curRow, em);
    MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, f->pairRow, em);
    MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
    branch(s, MDYN_EQ, s.labelSkip[3]);
    firstRowChroma(s, f->pairSrc + 12);
    s.labelSkip[3] = em->count;
  }
  // Past the pair's last row (the destination pointers stand on it).
  rowEnd(s);
  nextOf(s, f->curRow, f->rect + 12);
  MCond(MDYN_LT, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, f->curRow, em);
  branch(s, MDYN_LT, s.labelRow);
  MDynEpilogue(c, &s.g);
  if (c->table) {
    s.tableAt = em->count;
    MDynTableEx2(c->table, c->tableSize, em);
  }
}

void emitRoutine(MDYN_WALK& s) {
  MDYN_EMITTER* em = s.em;
  MPP_CONVERT_CONTEXT* c = s.ctx;
  if (s.dither) return emitPairs(s);
  MInitPara(c, &s.g, kFlagsSrc, kFlagsDst);
  groupRowsBefore(s);
  if (s.edgeH) {
    // The fast loop ends at L; the rectangle's own right stays in its slot.
    MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->rect + 8, em);
    MMoveConst(10, static_cast<uint32_t>(s.lastFast), em);
    MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
    MCond(MDYN_GT, em);
    MDynLSIOEx2(MDYN_STR, 10, MDYN_SP, s.f->rect + 8, em);
  }
  s.labelRow = em->count;
  sourceRows(s);
  columns(s);
  s.labelRowEnd = em->count;
  rowEnd(s);
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->curRow, em);
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->rect + 12, em);
  MDynDPIEx2(MDYN_ADD, 9, 9, 1, 0, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
  MCond(MDYN_LT, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, s.f->curRow, em);
  branch(s, MDYN_LT, s.labelRow);
  MDynEpilogue(c, &s.g);
  if (c->table) {
    s.tableAt = em->count;
    MDynTableEx2(c->table, c->tableSize, em);
  }
  if (s.paletteBits) {
    s.paletteAt = em->count;
    MDynTableEx2(c->src.palette, 4 << s.paletteBits, em);
  }
}

bool halvedH(const MPP_SAMPLING& smp) { return smp.h[1] > 1; }
bool halvedV(const MPP_SAMPLING& smp) { return smp.v[1] > 1; }

// Chroma source of each group position: visiting order ord (position per
// pixel), load flags per pixel; a pixel that loads nothing keeps the chroma
// of the last pixel that did. Pixels whose chroma is not used (used[i]
// false) keep their own.
MDYN_CHROMA_PLAN planFromLoads(const int32_t ord[4], const bool load[4], const bool used[4], bool* ok) {
  MDYN_CHROMA_PLAN p = {0, 0, true};
  int32_t last = ord[0];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t q = ord[i];
    if (load[i]) last = q;
    if (!used[i]) continue;
    const int32_t rb = q >> 1, cb = q & 1, rs = last >> 1, cs = last & 1;
    if (rs > rb || cs > cb) *ok = false;  // a later row or column: not expressible
    if (rs < rb) p.rowMask |= 1 << q;
    if (cs < cb) p.colMask |= 1 << q;
  }
  return p;
}

// The 2x2 chroma plan of the scaled group routine: order and flags as its
// group emitters set them (positions 1 and 2 exchanged for full-width,
// half-height source chroma, or else under transposition).
MDYN_CHROMA_PLAN MCalcUpdateUVFlagAndOrder(const MPP_CONVERT_CONTEXT* c, bool* ok) {
  const MPP_SAMPLING& ss = c->srcSampling;
  const bool tall = ss.h[1] == 1 && ss.v[1] == 2;
  int32_t ord[4] = {0, 1, 2, 3};
  if (tall || c->r.transpose) {
    ord[1] = 2;
    ord[2] = 1;
  }
  bool hh = halvedH(ss), vh = halvedV(ss);
  if (tall) {
    const bool t = hh;
    hh = vh;
    vh = t;
  }
  bool load[4] = {true, true, true, true};
  if (c->src.code == MPP_CODE_GREY) load[1] = load[2] = load[3] = false;
  if ((c->kind == 1 || c->kind == 0) && c->noShrink) {
    if (hh) load[1] = load[3] = false;
    if (vh) load[2] = load[3] = false;
  }
  bool used[4] = {true, true, true, true};
  if (c->kind == 0) {
    // A pixel that writes no chroma loads none.
    for (int32_t i = 1; i < 4; ++i) {
      const int32_t q = ord[i];
      if (((q & 1) && halvedH(c->dstSampling)) || ((q >> 1) && halvedV(c->dstSampling))) load[i] = used[i] = false;
    }
  }
  if (c->kind != 0 && c->kind != 1) return {0, 0, true};
  return planFromLoads(ord, load, used, ok);
}

// The chroma plan of the 2x2 stretch into RGB: a pixel whose source chroma
// sample lies in the group's first row or column (halved chroma) takes it
// from there, unless the step shrinks on either axis.
MDYN_CHROMA_PLAN stretchRgbPlan(const MPP_CONVERT_CONTEXT* c) {
  if (c->kind != 1 || c->src.code == MPP_CODE_GREY || !c->noShrink) return {0, 0, true};
  return {halvedV(c->srcSampling) ? 0xC : 0, halvedH(c->srcSampling) ? 0xA : 0, true};
}

}  // namespace

MRESULT MDynWalkPrepare(MPP_CONVERT_CONTEXT* ctx, MDynWalkShape shape, bool nearest, MDYN_WALK* out,
                        bool dither) {
  const bool smooth = !nearest && ctx->smooth;
  const bool palette = MDynIsRgb(ctx->src.code) && ctx->src.bitsOrStd <= 8;
  if (palette && !ctx->src.palette) return MRC_INVALID_PARAM;
  if ((ctx->kind == 1 || (ctx->kind == 0 && ctx->adjust)) && !ctx->table) return MRC_NO_MEMORY;
  // The clamp tables serve 5- and 6-bit fields of 16-bit destinations only.
  if (ctx->kind == 1 && ctx->dst.bitsOrStd == 16)
    for (int32_t w : ctx->dstCompWidth)
      if (w != 5 && w != 6) return MRC_UNSUPPORTED;
  MDYN_WALK s = {};
  s.ctx = ctx;
  s.em = &ctx->emitter;
  s.g.em = s.em;
  s.g.srcComps = comps(ctx->src);
  s.g.dstComps = comps(ctx->dst);
  s.g.srcSwap = MDynLumaSwap(ctx->src.code);
  s.g.dstSwap = MDynLumaSwap(ctx->dst.code);
  s.g.srcTwoLuma = MDynTwoLuma(ctx->src.code);
  s.g.dstTwoLuma = MDynTwoLuma(ctx->dst.code);
  s.g.rowsPerGroup = 1;
  s.smooth = smooth;
  s.paletteBits = palette ? static_cast<int32_t>(ctx->src.bitsOrStd) : 0;
  const bool sameRgb = MDynIsRgb(ctx->src.code) && MDynIsRgb(ctx->dst.code) &&
                       ctx->src.bitsOrStd == ctx->dst.bitsOrStd && ctx->src.f4[0] == ctx->dst.f4[0] &&
                       ctx->src.f4[1] == ctx->dst.f4[1] && (ctx->src.bitsOrStd == 16 || ctx->src.bitsOrStd == 32);
  s.convert = !sameRgb || smooth;
  s.edgeH = smooth && ctx->enlargeH;
  // Routine rows and columns run backwards through the destination when
  // mirrored: the destination's cells then start at the area's far edge.
  const MPP_ROUTINE& r = ctx->r;
  const int32_t spanX = 2 * ctx->param.dstOffsetX + ctx->dst.width;
  const int32_t spanY = 2 * ctx->param.dstOffsetY + ctx->dst.height;
  const bool flipX = r.transpose ? r.mirrorUD : r.mirrorLR, flipY = r.transpose ? r.mirrorLR : r.mirrorUD;
  s.xFlip = flipX ? (r.transpose ? spanY : spanX) : 0;
  s.yFlip = flipY ? (r.transpose ? spanX : spanY) : 0;
  s.firstFast = ctx->r.dstCover.left;
  s.lastFast = ctx->r.dstCover.right - 1;
  bool ok = true;
  switch (shape) {
    case MDynWalkShape::PerPixel: s.plan = {0, 0, false}; break;
    case MDynWalkShape::Plain: s.plan = {0, 0, true}; break;
    case MDynWalkShape::Group: s.plan = MCalcUpdateUVFlagAndOrder(ctx, &ok); break;
    case MDynWalkShape::StretchRgb: s.plan = stretchRgbPlan(ctx); break;
  }
  if (!ok) return MRC_UNSUPPORTED;
  // Error diffusion: YUV into 16-bit RGB, nearest samples, no palette.
  s.dither = dither && ctx->kind == 1 && ctx->dst.bitsOrStd == 16 && !smooth;
  MInitStackBilinear(ctx, kFlagsSrc, kFlagsDst | (s.dither ? MDYN_DST_PAIRS : 0));
  s.f = MDynFrame(ctx);
  *out = s;
  return MRC_OK;
}

void MDynWalkEmit(MDYN_WALK& s) { emitRoutine(s); }

namespace {

MRESULT compile(MPP_CONVERT_CONTEXT* ctx, MDynWalkShape shape, bool nearest, bool dither = false) {
  MDYN_WALK s;
  const MRESULT rc = MDynWalkPrepare(ctx, shape, nearest, &s, dither);
  if (rc != MRC_OK) return rc;
  if (!s.dither) ctx->r.dither = 0;  // what the handle reports to its caller
  return MDynGenerate(
      ctx, [&] { MDynWalkEmit(s); }, [&] { s.failed = false; }, [&] { return s.failed; });
}

}  // namespace

// Both diffuse the error into 16-bit RGB when asked, from nearest samples.
MRESULT MppCompileAnyToAny1x1(MPP_CONVERT_CONTEXT* ctx) {
  return compile(ctx, MDynWalkShape::PerPixel, false, ctx->r.dither == 1);
}

MRESULT MppCompileAnyToAnyStretch(MPP_CONVERT_CONTEXT* ctx) {
  if (ctx->exact) return compile(ctx, MDynWalkShape::Plain, true, ctx->r.dither == 1);
  return compile(ctx, MDynWalkShape::Group, false, ctx->r.dither == 1);
}
