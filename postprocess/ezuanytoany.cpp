// Per-pixel generator (one destination pixel per step, nearest source
// sample): the routine of mode 1, which mode 256 runs over its border strips,
// and the same walk for the unscaled routines of modes 2 and 3. Scaled
// interpolating conversions and palette sources are not generated yet and
// answer MRC_UNSUPPORTED.
#include "postprocess/ezudyncode.h"
#include "postprocess/mppgen.h"

namespace {

constexpr int32_t kFlagsSrc = MDYN_SRC_SCALED | MDYN_SRC_PTRS | MDYN_SRC_PITCHES;
constexpr int32_t kFlagsDst = MDYN_DST_RECT | MDYN_DST_PTRS | MDYN_DST_PITCHES;

struct Gen {
  MPP_CONVERT_CONTEXT* ctx;
  MDYN_GENSTATE g;
  MDYN_EMITTER* em;
  const MDYN_FRAME* f;
  int32_t labelRow, labelMain;  // instruction indices, kept over both passes
  int32_t tableAt;              // word index of the appended table
  bool convert;                 // RGB components are unpacked and packed again
  bool firstChroma;             // a subsampled chroma sample takes its group's first pixel
  bool failed;
};

bool isRgbCode(uint32_t code) { return code == MPP_CODE_RGB; }

int32_t comps(const MPP_PIXEL_INFO& p) { return (p.code == MPP_CODE_RGB || p.code == MPP_CODE_GREY) ? 1 : 3; }

int32_t swapOf(uint32_t code) { return (code >= 528 && code <= 531) ? 1 : 0; }

int32_t log2Exact(int32_t v) {
  for (int32_t k = 0; k < 31; ++k)
    if ((1 << k) == v) return k;
  return -1;
}

void branch(Gen& s, int32_t cond, int32_t label) {
  MCond(cond, s.em);
  MDynBIOEx2(MDYN_B, (label - (s.em->count + 2)) * 4, s.em);
}

// r9 = address of the appended table.
void tableAddress(Gen& s, int32_t rd) {
  const int32_t at = s.em->count;
  if (MAddPCWithConst(rd, (s.tableAt - (at + 2)) * 4, 16, s.em) != 0) s.failed = true;
}

// Nearest byte of a plane at column r12 (scaled by the x-step).
void loadByte(Gen& s, int32_t xStep, int32_t rd, int32_t swap) {
  if (swap) MDynDPIEx2(MDYN_EOR, 12, 12, swap, 0, s.em);
  const int32_t k = log2Exact(xStep);
  if (k >= 0) {
    MFlag(MDYN_BYTE, s.em);
    MDynLSROEx2(MDYN_LDR, rd, 0, 12, MDYN_LSL, k, s.em);
  } else {
    MMulConst(rd, 12, 9, xStep, s.em);
    MFlag(MDYN_BYTE, s.em);
    MDynLSROEx2(MDYN_LDR, rd, 0, rd, MDYN_LSL, 0, s.em);
  }
  if (swap) MDynDPIEx2(MDYN_EOR, 12, 12, swap, 0, s.em);
}

// Component of the packed pixel r9 into rd, top bit at bit 7.
void component(Gen& s, int32_t rd, int32_t pos, int32_t width) {
  const uint32_t mask = ((width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1)) << pos;
  MAndConst(rd, 9, mask, s.em);
  const int32_t sh = pos + width - 8;
  if (sh > 0) MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_LSR, sh, s.em);
  if (sh < 0) MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_LSL, -sh, s.em);
}

void readSource(Gen& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = c->r;
  MAddConst(MDYN_LR, MDYN_LR, r.hStep, em);
  MDynDPISEx2(MDYN_MOV, 12, 0, MDYN_LR, MDYN_ASR, 16, em);
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0, em);
  if (isRgbCode(c->src.code)) {
    const int32_t bytes = static_cast<int32_t>(c->src.bitsOrStd) / 8;
    MMulConst(12, 12, 9, bytes, em);
    if (bytes == 3) {
      MDynDPISEx2I3(MDYN_ADD, 8, 0, 12, em);
      MFlag(MDYN_BYTE, em);
      MDynLSIOEx2(MDYN_LDR, 9, 8, 0, em);
      MFlag(MDYN_BYTE, em);
      MDynLSIOEx2(MDYN_LDR, 7, 8, 1, em);
      MFlag(MDYN_BYTE, em);
      MDynLSIOEx2(MDYN_LDR, 8, 8, 2, em);
      MDynDPISEx2(MDYN_ORR, 9, 9, 7, MDYN_LSL, 8, em);
      MDynDPISEx2(MDYN_ORR, 9, 9, 8, MDYN_LSL, 16, em);
    } else {
      MFlag(bytes == 2 ? MDYN_HALF : 0, em);
      MDynLSROEx2(MDYN_LDR, 9, 0, 12, MDYN_LSL, 0, em);
    }
    if (!s.convert) {
      MDynDPISEx2I3(MDYN_MOV, 6, 0, 9, em);
      return;
    }
    component(s, 6, c->srcCompPos[0], c->srcCompWidth[0]);
    component(s, 7, c->srcCompPos[1], c->srcCompWidth[1]);
    component(s, 8, c->srcCompPos[2], c->srcCompWidth[2]);
    if (bytes == 4 && c->dst.bitsOrStd == 32 && isRgbCode(c->dst.code))
      component(s, 4, 48 - c->srcCompPos[0] - c->srcCompPos[1] - c->srcCompPos[2], c->srcCompWidth[2]);
    return;
  }
  loadByte(s, r.srcLayout.xStep[0], 6, s.g.srcSwap);
  if (s.g.srcComps == 1) {
    MMoveConst(7, 128, em);
    MMoveConst(8, 128, em);
    return;
  }
  MDivConst(12, 12, 9, static_cast<uint32_t>(c->srcSampling.h[1]), em);
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0 + 4, em);
  loadByte(s, r.srcLayout.xStep[1], 7, 0);
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0 + 8, em);
  loadByte(s, r.srcLayout.xStep[2], 8, 0);
}

// Weighted sum (coefficients on R, G, B) plus a constant, shifted, into rd.
void weighted(Gen& s, int32_t rd, int32_t kr, int32_t kg, int32_t kb, int32_t add, int32_t shift, bool clamp) {
  MDYN_EMITTER* em = s.em;
  MMoveConst(12, static_cast<uint32_t>(kr), em);
  MDynMulEx2(MDYN_MUL, rd, 6, 12, 0, em);
  MMoveConst(12, static_cast<uint32_t>(kg), em);
  MDynMulEx2(MDYN_MLA, rd, 7, 12, rd, em);
  MMoveConst(12, static_cast<uint32_t>(kb), em);
  MDynMulEx2(MDYN_MLA, rd, 8, 12, rd, em);
  MAddConst(rd, rd, static_cast<uint32_t>(add), em);
  if (clamp) {
    MCmpConst(rd, 12, 65280, em);
    MCond(MDYN_GT, em);
    MMoveConst(rd, 65280, em);  // one word: 0xFF00
  }
  MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_ASR, shift, em);
}

// The exact integer functions of each standard (R, G, B in r6-r8).
void rgbToYuv(Gen& s) {
  const uint32_t std = s.ctx->dst.bitsOrStd;
  const bool bt601 = (std & 0x10000) != 0, full = (std & 2) != 0;
  if (bt601 && !full) {
    weighted(s, 9, 65, 129, 25, 4096, 8, false);
    weighted(s, 10, -19, -37, 56, 16384, 7, false);
    weighted(s, 11, 56, -47, -9, 16384, 7, false);
  } else if (bt601) {
    weighted(s, 9, 77, 150, 29, 128, 8, true);
    weighted(s, 10, -43, -85, 128, 32768, 8, true);
    weighted(s, 11, 128, -107, -21, 32895, 8, true);
  } else if (!full) {
    weighted(s, 9, 47, 157, 16, 4096, 8, false);
    weighted(s, 10, -13, -43, 56, 16384, 7, false);
    weighted(s, 11, 56, -51, -5, 16384, 7, false);
  } else {
    weighted(s, 9, 54, 183, 18, 0, 8, false);
    weighted(s, 10, -29, -99, 128, 32768, 8, false);
    weighted(s, 11, 32, -29, -3, 8192, 6, false);
  }
  MDynDPISEx2I3(MDYN_MOV, 6, 0, 9, s.em);
  MDynDPISEx2I3(MDYN_MOV, 7, 0, 10, s.em);
  MDynDPISEx2I3(MDYN_MOV, 8, 0, 11, s.em);
}

// Y, U, V (r6-r8) to R, G, B by the lookup tables: word sums in units of
// 2^-20 level, then the clamp bytes.
void yuvToRgb(Gen& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  tableAddress(s, 9);
  MAddConst(7, 7, static_cast<uint32_t>(c->cbPos), em);
  MDynLSROEx2(MDYN_LDR, 10, 9, 7, MDYN_LSL, 2, em);
  MAddConst(8, 8, static_cast<uint32_t>(c->crPos), em);
  MDynLSROEx2(MDYN_LDR, 11, 9, 8, MDYN_LSL, 2, em);
  MAddConst(6, 6, static_cast<uint32_t>(c->yPos), em);
  MDynLSROEx2(MDYN_LDR, 6, 9, 6, MDYN_LSL, 2, em);
  MDynDPISEx2I3(MDYN_ADD, 8, 6, 10, em);                   // B sum
  MDynDPISEx2I3(MDYN_ADD, 12, 10, 11, em);
  MDynDPISEx2(MDYN_ADD, 7, 6, 12, MDYN_LSL, 16, em);       // G sum
  MDynDPISEx2I3(MDYN_ADD, 6, 6, 11, em);                   // R sum
  const bool rgb16 = c->dst.bitsOrStd == 16;
  const int32_t regs[3] = {6, 7, 8};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t n = c->dstCompWidth[i];
    const int32_t sh = rgb16 ? 28 - n : 20;
    MDynDPISEx2(MDYN_MOV, regs[i], 0, regs[i], MDYN_LSR, sh, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, regs[i], 9, regs[i], MDYN_LSL, 0, em);
  }
}

void yuvToYuv(Gen& s, bool chroma) {
  MDYN_EMITTER* em = s.em;
  tableAddress(s, 9);
  MDynDPIEx2(MDYN_ADD, 10, 9, 1, 12, em);  // + 256
  MFlag(MDYN_BYTE, em);
  MDynLSROEx2(MDYN_LDR, 6, 9, 6, MDYN_LSL, 0, em);
  if (chroma) {
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 7, 10, 7, MDYN_LSL, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 8, 10, 8, MDYN_LSL, 0, em);
  }
}

// Packs r6-r8 into one destination RGB pixel in rd.
void MRGBANY(Gen& s, int32_t rd) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  if (!isRgbCode(c->dst.code) || !s.convert) {
    MDynDPISEx2I3(MDYN_MOV, rd, 0, 6, em);
    return;
  }
  const int32_t regs[3] = {6, 7, 8};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t w = c->dstCompWidth[i], p = c->dstCompPos[i];
    if (w != 8 && c->notRgb16) MDynDPISEx2(MDYN_MOV, regs[i], 0, regs[i], MDYN_LSR, 8 - w, em);
    if (i == 0) {
      if (c->dst.bitsOrStd == 32) {
        const int32_t fourth = 48 - c->dstCompPos[0] - c->dstCompPos[1] - c->dstCompPos[2];
        if (isRgbCode(c->src.code) && c->src.bitsOrStd == 32)
          MDynDPISEx2(MDYN_MOV, rd, 0, 4, MDYN_LSL, fourth, em);
        else
          MMoveConst(rd, static_cast<uint32_t>(c->r.alpha) << fourth, em);
        MDynDPISEx2(MDYN_ORR, rd, rd, regs[i], MDYN_LSL, p, em);
      } else {
        MDynDPISEx2(MDYN_MOV, rd, 0, regs[i], MDYN_LSL, p, em);
      }
    } else {
      MDynDPISEx2(MDYN_ORR, rd, rd, regs[i], MDYN_LSL, p, em);
    }
  }
}

void convert(Gen& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  switch (c->kind) {
    case 1: yuvToRgb(s); break;
    case 0:
      if (c->adjust) yuvToYuv(s, s.g.srcComps == 3 && s.g.dstComps == 3);
      break;
    case 3: rgbToYuv(s); break;
    default: break;
  }
}

void storePixel(Gen& s) {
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
  } else if (s.g.dstSwap) {
    MDynDPIEx2(MDYN_EOR, 9, 11, s.g.dstSwap, 0, em);
    MMulConst(9, 9, 12, r.dstLayout.xStep[0], em);
  } else {
    MMulConst(9, 11, 12, r.dstLayout.xStep[0], em);
  }
  bool gate = false;
  if (s.g.dstComps == 3 && s.firstChroma) {
    // r2 = 0 only on the first column and row of a chroma sample's group
    // (unscaled block conversions keep that pixel's chroma).
    const int32_t h = c->dstSampling.h[1], v = c->dstSampling.v[1];
    if (h == 2 || h == 4) {
      MDynDPIEx2(MDYN_AND, 2, 11, h - 1, 0, em);
      gate = true;
    }
    if (v == 2 || v == 4) {
      MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->curRow, em);
      MDynDPIEx2(MDYN_AND, 10, 10, v - 1, 0, em);
      if (gate) MDynDPISEx2I3(MDYN_ORR, 2, 2, 10, em);
      else MDynDPISEx2I3(MDYN_MOV, 2, 0, 10, em);
      gate = true;
    }
  }
  if (s.g.dstComps == 3) {
    // Columns of the routine run along the destination's rows when it
    // transposes: the context's sampling is swapped accordingly.
    MDivConst(12, 11, 10, static_cast<uint32_t>(c->dstSampling.h[1]), em);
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

// Source row pointers of the next destination row (nearest rows).
void sourceRows(Gen& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const int32_t n = s.g.srcComps;
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->yPos, em);
  MLoadM(0, s.f->srcBase, n, 12, em);
  MAddConst(9, 9, c->r.vStep, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, s.f->yPos, em);
  MDynDPISEx2(MDYN_MOV, 6, 0, 9, MDYN_ASR, 16, em);
  MLoadM(10, s.f->srcPitch, n, 9, em);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = c->srcSampling.v[i];
    int32_t row = 6;
    if (v != 1) {
      MDivConst(9, 6, 7, static_cast<uint32_t>(v), em);
      row = 9;
    }
    MDynMulEx2(MDYN_MLA, i, row, 10 + i, i, em);
  }
  MStoreM(0, s.f->srcRow0, n, 12, em);
}

void rowEnd(Gen& s) {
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
      MDynDPIEx2(MDYN_ADD, 9, 9, 1, 0, em);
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

void emitRoutine(Gen& s) {
  MDYN_EMITTER* em = s.em;
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MInitPara(c, &s.g, kFlagsSrc, kFlagsDst);
  s.labelRow = em->count;
  sourceRows(s);
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->rect, em);
  MDynLSIOEx2(MDYN_LDR, MDYN_LR, MDYN_SP, s.f->xStart, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, s.f->curCol, em);
  s.labelMain = em->count;
  readSource(s);
  convert(s);
  storePixel(s);
  MDynLSIOEx2(MDYN_LDR, 9, MDYN_SP, s.f->curCol, em);
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->rect + 8, em);
  MDynDPIEx2(MDYN_ADD, 9, 9, 1, 0, em);
  MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, em);
  MDynLSIOEx2(MDYN_STR, 9, MDYN_SP, s.f->curCol, em);
  branch(s, MDYN_LT, s.labelMain);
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
}

}  // namespace

namespace {

MRESULT compile(MPP_CONVERT_CONTEXT* ctx, bool firstChroma) {
  const bool smooth = ctx->smooth || ctx->smoothRgb[0] || ctx->smoothRgb[1];
  const bool palette = isRgbCode(ctx->src.code) && ctx->src.bitsOrStd <= 8;
  if (smooth || palette || (swapOf(ctx->dst.code) && ctx->r.transpose)) return MRC_UNSUPPORTED;
  if ((ctx->kind == 1 || (ctx->kind == 0 && ctx->adjust)) && !ctx->table) return MRC_NO_MEMORY;
  // The clamp tables serve 5- and 6-bit fields of 16-bit destinations only.
  if (ctx->kind == 1 && ctx->dst.bitsOrStd == 16)
    for (int32_t w : ctx->dstCompWidth)
      if (w != 5 && w != 6) return MRC_UNSUPPORTED;
  Gen s = {};
  s.ctx = ctx;
  s.em = &ctx->emitter;
  s.g.em = s.em;
  s.g.srcComps = comps(ctx->src);
  s.g.dstComps = comps(ctx->dst);
  s.g.srcSwap = swapOf(ctx->src.code);
  s.g.dstSwap = swapOf(ctx->dst.code);
  s.g.rowsPerGroup = 1;
  const bool sameRgb = isRgbCode(ctx->src.code) && isRgbCode(ctx->dst.code) &&
                       ctx->src.bitsOrStd == ctx->dst.bitsOrStd && ctx->src.f4[0] == ctx->dst.f4[0] &&
                       ctx->src.f4[1] == ctx->dst.f4[1] && (ctx->src.bitsOrStd == 16 || ctx->src.bitsOrStd == 32);
  s.convert = !sameRgb;
  s.firstChroma = firstChroma;
  MInitStackBilinear(ctx, kFlagsSrc, kFlagsDst);
  s.f = MDynFrame(ctx);
  *s.em = {0, nullptr, MDYN_AL, 0};
  emitRoutine(s);
  const uint32_t bytes = static_cast<uint32_t>(s.em->count) * 4;
  ctx->r.code = MCodeAlloc(bytes);
  if (!ctx->r.code) return -1;
  uint32_t* at = static_cast<uint32_t*>(MCodeLock(ctx->r.code, bytes));
  if (!at) return -2;
  *s.em = {0, at, MDYN_AL, 0};
  s.failed = false;
  emitRoutine(s);
  if (MCodeUnlock(ctx->r.code) != 0 || s.failed || static_cast<uint32_t>(s.em->count) * 4 != bytes) return -2;
  ctx->r.entry = at;
  return MRC_OK;
}

// Unscaled conversions: every destination pixel reads its own source pixel,
// so interpolation changes nothing and is switched off while generating; a
// chroma sample shared by a 2x2 (or 2x1) group takes the group's first pixel.
MRESULT compileUnscaled(MPP_CONVERT_CONTEXT* ctx) {
  if (!ctx->exact) return MRC_UNSUPPORTED;
  const int32_t saved[3] = {ctx->smooth, ctx->smoothRgb[0], ctx->smoothRgb[1]};
  ctx->smooth = ctx->smoothRgb[0] = ctx->smoothRgb[1] = 0;
  const MRESULT rc = compile(ctx, true);
  ctx->smooth = saved[0];
  ctx->smoothRgb[0] = saved[1];
  ctx->smoothRgb[1] = saved[2];
  return rc;
}

}  // namespace

MRESULT MppCompileAnyToAny1x1(MPP_CONVERT_CONTEXT* ctx) { return compile(ctx, false); }

MRESULT MppCompileAnyToAnyFix(MPP_CONVERT_CONTEXT* ctx) { return compileUnscaled(ctx); }

MRESULT MppCompileAnyToAny2x2(MPP_CONVERT_CONTEXT* ctx) { return compileUnscaled(ctx); }
