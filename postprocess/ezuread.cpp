// Source readers of the pixel walk: nearest samples, bilinear samples of a
// byte plane and of the components of packed RGB pixels (16.16 positions,
// fractions 0..65535, arithmetic shifts, so every product fits 32 bits).
// Register use: r12 source column, r11 its fraction, r1 the next column,
// r0 the row pointer, lr the horizontal position.
#include "postprocess/ezugen.h"
#include "postprocess/ezuwalk.h"

namespace {

int32_t log2Exact(int32_t v) {
  for (int32_t k = 0; k < 31; ++k)
    if ((1 << k) == v) return k;
  return -1;
}

// The luma byte address of column `col` of the two-luma layout, 2c - (c & 1):
// c + (c & ~1).
void twoLumaAddress(MDYN_EMITTER* em, int32_t rd, int32_t col) {
  MDynDPIEx2(MDYN_BIC, rd, col, 1, 0, em);
  MDynDPISEx2I3(MDYN_ADD, rd, rd, col, em);
}

// Back from such an address to its column: (a + 1) >> 1.
void twoLumaColumn(MDYN_EMITTER* em, int32_t reg) {
  MDynDPIEx2(MDYN_ADD, reg, reg, 1, 0, em);
  MDynDPISEx2(MDYN_MOV, reg, 0, reg, MDYN_LSR, 1, em);
}

// MLoadByte: the byte of a plane at column r12 (scaled by the x-step; the
// two-luma layout's luma by its own address).
void MLoadByte(MDYN_WALK& s, int32_t xStep, int32_t rd, int32_t swap, bool twoLuma = false) {
  MDYN_EMITTER* em = s.em;
  if (twoLuma) {
    twoLumaAddress(em, rd, 12);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, rd, 0, rd, MDYN_LSL, 0, em);
    return;
  }
  if (swap) MDynDPIEx2(MDYN_EOR, 12, 12, swap, 0, em);
  const int32_t k = log2Exact(xStep);
  if (k >= 0) {
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, rd, 0, 12, MDYN_LSL, k, em);
  } else {
    MMulConst(rd, 12, 9, xStep, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, rd, 0, rd, MDYN_LSL, 0, em);
  }
  if (swap) MDynDPIEx2(MDYN_EOR, 12, 12, swap, 0, em);
}

// d = a + ((f x (b - a)) >> 16), with f in register fr; b is overwritten.
void lerp(MDYN_WALK& s, int32_t d, int32_t a, int32_t b, int32_t fr) {
  MDYN_EMITTER* em = s.em;
  MDynDPISEx2I3(MDYN_SUB, b, b, a, em);
  if (s.ctx->genLevel & 1) {
    MDynDSPMULEx2(MDYN_SMLAWY, d, fr, b, a, 0, 0, em);  // SMLAWB
  } else {
    MDynMulEx2(MDYN_MUL, b, fr, b, 0, em);
    MDynDPISEx2(MDYN_ADD, d, a, b, MDYN_ASR, 16, em);
  }
}

// MLoadBilinear: the four bytes around (r12, row) and (r1, row + 1) of the
// plane at r0, interpolated across (r11) and down (the row group's fraction).
void MLoadBilinear(MDYN_WALK& s, int32_t xStep, int32_t d, int32_t swap, bool twoLuma = false) {
  MDYN_EMITTER* em = s.em;
  MDynLSIOEx2(MDYN_LDR, d, MDYN_SP, s.f->srcNext0, em);
  if (swap) {
    MDynDPIEx2(MDYN_EOR, 12, 12, swap, 0, em);
    MDynDPIEx2(MDYN_EOR, 1, 1, swap, 0, em);
  }
  if (twoLuma) {
    // The two columns become byte addresses (r9 and r10 are loaded next).
    twoLumaAddress(em, 9, 12);
    MDynDPISEx2I3(MDYN_MOV, 12, 0, 9, em);
    twoLumaAddress(em, 9, 1);
    MDynDPISEx2I3(MDYN_MOV, 1, 0, 9, em);
    xStep = 1;
  }
  const int32_t k = log2Exact(xStep);
  if (k >= 0) {
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 9, 0, 12, MDYN_LSL, k, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 10, 0, 1, MDYN_LSL, k, em);
    MDynDPISEx2I3(MDYN_ADD, d, d, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 2, d, 12, MDYN_LSL, k, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, d, d, 1, MDYN_LSL, k, em);
  } else {
    MMulConst(10, 1, 9, xStep, em);
    MMulConst(2, 12, 9, xStep, em);
    MDynDPISEx2I3(MDYN_ADD, d, d, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 9, 0, 2, MDYN_LSL, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 2, d, 2, MDYN_LSL, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, d, d, 10, MDYN_LSL, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, 10, 0, 10, MDYN_LSL, 0, em);
  }
  lerp(s, 9, 9, 10, 11);  // top
  lerp(s, 10, 2, d, 11);  // bottom
  MDynLSIOEx2(MDYN_LDR, 2, MDYN_SP, s.f->yFrac, em);
  lerp(s, d, 9, 10, 2);
  if (swap) {
    MDynDPIEx2(MDYN_EOR, 12, 12, swap, 0, em);
    MDynDPIEx2(MDYN_EOR, 1, 1, swap, 0, em);
  }
  if (twoLuma) {
    twoLumaColumn(em, 12);
    twoLumaColumn(em, 1);
  }
}

void component(MDYN_WALK& s, int32_t rd, int32_t rs, int32_t pos, int32_t width) {
  MDynComponent(rd, rs, pos, width, s.em);
}

// MBilinearSampleEx: a component of the four pixels r9 (P00), r10 (P10),
// r2 (P01), r1 (P11) into d; r0 and r12 are scratch, the pixels are kept.
void MBilinearSampleEx(MDYN_WALK& s, int32_t d, int32_t pos, int32_t width) {
  if (!s.smooth) {
    component(s, d, 9, pos, width);
    return;
  }
  component(s, d, 9, pos, width);
  component(s, 12, 10, pos, width);
  lerp(s, d, d, 12, 11);
  component(s, 12, 2, pos, width);
  component(s, 0, 1, pos, width);
  lerp(s, 12, 12, 0, 11);
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->yFrac, s.em);
  lerp(s, d, d, 12, 0);
}

// A little-endian 24-bit pixel at base + off into rd (r7, r8 scratch).
void load24(MDYN_WALK& s, int32_t rd, int32_t base, int32_t off) {
  MDYN_EMITTER* em = s.em;
  MDynDPISEx2I3(MDYN_ADD, 8, base, off, em);
  MFlag(MDYN_BYTE, em);
  MDynLSIOEx2(MDYN_LDR, rd, 8, 0, em);
  MFlag(MDYN_BYTE, em);
  MDynLSIOEx2(MDYN_LDR, 7, 8, 1, em);
  MFlag(MDYN_BYTE, em);
  MDynLSIOEx2(MDYN_LDR, 8, 8, 2, em);
  MDynDPISEx2(MDYN_ORR, rd, rd, 7, MDYN_LSL, 8, em);
  MDynDPISEx2(MDYN_ORR, rd, rd, 8, MDYN_LSL, 16, em);
}

// The index at byte column col of the row at base, shifted by register sh
// (first pixel in the top bits).
void paletteIndex(MDYN_WALK& s, int32_t rd, int32_t base, int32_t col, int32_t sh) {
  MDYN_EMITTER* em = s.em;
  const int32_t b = s.paletteBits;
  MFlag(MDYN_BYTE, em);
  MDynLSROEx2(MDYN_LDR, rd, base, col, MDYN_LSL, 0, em);
  if (b == 8) return;
  MDynDPRSEx2(MDYN_MOV, rd, 0, rd, MDYN_LSR, sh, em);
  MDynDPIEx2(MDYN_AND, rd, rd, (1 << b) - 1, 0, em);
}

// Bit shift (into sh) and byte column (in place) of the index at column col.
void indexPosition(MDYN_WALK& s, int32_t col, int32_t sh) {
  MDYN_EMITTER* em = s.em;
  const int32_t b = s.paletteBits, d = 8 / b - 1;
  if (b == 8) return;
  MDynDPIEx2(MDYN_AND, sh, col, d, 0, em);
  MDynDPIEx2(MDYN_RSB, sh, sh, d, 0, em);
  MMulConst(sh, sh, 9, b, em);
  MDivConst(col, col, 9, static_cast<uint32_t>(8 / b), em);
}

// MGetPalletteRGBIndex and the entries: P00 into r9 (and with smoothing
// P10, P01, P11 into r10, r2, r1) as 0x00RRGGBB words.
void loadPalette(MDYN_WALK& s) {
  MDYN_EMITTER* em = s.em;
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0, em);
  indexPosition(s, 12, 6);
  if (s.smooth) indexPosition(s, 1, 7);
  paletteIndex(s, 9, 0, 12, 6);
  if (s.smooth) {
    MDynLSIOEx2(MDYN_LDR, 8, MDYN_SP, s.f->srcNext0, em);
    MDynDPISEx2I3(MDYN_ADD, 8, 8, 0, em);
    paletteIndex(s, 10, 0, 1, 7);
    paletteIndex(s, 2, 8, 12, 6);
    paletteIndex(s, 1, 8, 1, 7);
  }
  ezugen::pcAddress(s, 8, s.paletteAt);
  MDynLSROEx2(MDYN_LDR, 9, 8, 9, MDYN_LSL, 2, em);
  if (s.smooth) {
    MDynLSROEx2(MDYN_LDR, 10, 8, 10, MDYN_LSL, 2, em);
    MDynLSROEx2(MDYN_LDR, 2, 8, 2, MDYN_LSL, 2, em);
    MDynLSROEx2(MDYN_LDR, 1, 8, 1, MDYN_LSL, 2, em);
  }
  MBilinearSampleEx(s, 6, 16, 8);
  MBilinearSampleEx(s, 7, 8, 8);
  MBilinearSampleEx(s, 8, 0, 8);
}

void loadRgb(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  if (s.paletteBits) {
    loadPalette(s);
    return;
  }
  const int32_t bytes = static_cast<int32_t>(c->src.bitsOrStd) / 8;
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0, em);
  if (bytes == 3) {
    if (s.smooth) MMulConst(1, 1, 9, 3, em);
    MMulConst(12, 12, 9, 3, em);
    load24(s, 9, 0, 12);
    if (s.smooth) {
      MDynLSIOEx2(MDYN_LDR, 6, MDYN_SP, s.f->srcNext0, em);
      MDynDPISEx2I3(MDYN_ADD, 6, 6, 0, em);
      load24(s, 10, 0, 1);
      load24(s, 2, 6, 12);
      load24(s, 1, 6, 1);
    }
  } else {
    const int32_t size = bytes == 2 ? MDYN_HALF : 0;
    MMulConst(12, 12, 9, bytes, em);
    MFlag(size, em);
    MDynLSROEx2(MDYN_LDR, 9, 0, 12, MDYN_LSL, 0, em);
    if (s.smooth) {
      MMulConst(1, 1, 10, bytes, em);
      MFlag(size, em);
      MDynLSROEx2(MDYN_LDR, 10, 0, 1, MDYN_LSL, 0, em);
      MDynLSIOEx2(MDYN_LDR, 6, MDYN_SP, s.f->srcNext0, em);
      MDynDPISEx2I3(MDYN_ADD, 6, 6, 0, em);
      MFlag(size, em);
      MDynLSROEx2(MDYN_LDR, 2, 6, 12, MDYN_LSL, 0, em);
      MFlag(size, em);
      MDynLSROEx2(MDYN_LDR, 1, 6, 1, MDYN_LSL, 0, em);
    }
  }
  if (!s.convert) {
    MDynDPISEx2I3(MDYN_MOV, 6, 0, 9, em);
    return;
  }
  MBilinearSampleEx(s, 6, c->srcCompPos[0], c->srcCompWidth[0]);
  MBilinearSampleEx(s, 7, c->srcCompPos[1], c->srcCompWidth[1]);
  MBilinearSampleEx(s, 8, c->srcCompPos[2], c->srcCompWidth[2]);
  if (bytes == 4 && c->dst.bitsOrStd == 32 && MDynIsRgb(c->dst.code))
    MBilinearSampleEx(s, 4, 48 - c->srcCompPos[0] - c->srcCompPos[1] - c->srcCompPos[2], c->srcCompWidth[2]);
}

// r10 = group position q of the current pixel; groups are aligned with the
// destination's 2x2 cells over the whole area, whatever rectangle is
// converted (one cut by the area's first column or row starts there), so a
// rectangle converts as the same pixels of the whole picture do.
void groupPosition(MDYN_WALK& s) {
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = s.ctx->r;
  MDynLSIOEx2(MDYN_LDR, 10, MDYN_SP, s.f->curCol, em);
  MCmpConst(10, 11, static_cast<uint32_t>(r.rDstOffX), em);
  MAddConst(10, 10, static_cast<uint32_t>(MDynPhase(s.xFlip, 2)), em);
  MDynDPIEx2(MDYN_AND, 10, 10, 1, 0, em);
  MCond(MDYN_EQ, em);
  MDynDPIEx2(MDYN_MOV, 10, 0, 0, 0, em);
  MDynLSIOEx2(MDYN_LDR, 11, MDYN_SP, s.f->curRow, em);
  MCmpConst(11, 0, static_cast<uint32_t>(r.rDstOffY), em);
  MAddConst(11, 11, static_cast<uint32_t>(MDynPhase(s.yFlip, 2)), em);
  MDynDPIEx2(MDYN_AND, 11, 11, 1, 0, em);
  MCond(MDYN_EQ, em);
  MDynDPIEx2(MDYN_MOV, 11, 0, 0, 0, em);
  MDynDPISEx2(MDYN_ORR, 10, 10, 11, MDYN_LSL, 1, em);
}

// Flags: NE when bit r10 of mask is set.
void testPlan(MDYN_WALK& s, int32_t mask) {
  MDynDPIEx2(MDYN_MOV, 11, 0, mask, 0, s.em);
  MDynDPRSEx2(MDYN_MOV, 11, 0, 11, MDYN_LSR, 10, s.em);
  MDynDPIEx2(MDYN_TST, 0, 11, 1, 0, s.em);
}

void loadChroma(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = c->r;
  const MDYN_CHROMA_PLAN& p = s.plan;
  if (p.rowMask || p.colMask) groupPosition(s);
  if (p.colMask) {
    // The column of the pixel to the left, clamped like the pixel's own.
    MSubConst(9, MDYN_LR, r.hStep, em);
    MDynDPISEx2(MDYN_MOV, 9, 0, 9, MDYN_ASR, 16, em);
    MMoveConst(0, static_cast<uint32_t>(r.srcRect.left), em);
    MDynDPISEx2I3(MDYN_CMP, 0, 9, 0, em);
    MCond(MDYN_LT, em);
    MDynDPISEx2I3(MDYN_MOV, 9, 0, 0, em);
    testPlan(s, p.colMask);
    MCond(MDYN_NE, em);
    MDynDPISEx2I3(MDYN_MOV, 12, 0, 9, em);
  }
  MDivConst(12, 12, 9, static_cast<uint32_t>(c->srcSampling.h[1]), em);
  if (p.rowMask) testPlan(s, p.rowMask);
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0 + 4, em);
  MDynLSIOEx2(MDYN_LDR, 1, MDYN_SP, s.f->srcRow0 + 8, em);
  if (p.rowMask) {
    MCond(MDYN_NE, em);
    MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow1 + 4, em);
    MCond(MDYN_NE, em);
    MDynLSIOEx2(MDYN_LDR, 1, MDYN_SP, s.f->srcRow1 + 8, em);
  }
  MLoadByte(s, r.srcLayout.xStep[1], 7, 0);
  MDynDPISEx2I3(MDYN_MOV, 0, 0, 1, em);
  MLoadByte(s, r.srcLayout.xStep[2], 8, 0);
}

}  // namespace

void MLoadDataStretch(MDYN_WALK& s, bool edge) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  const MPP_ROUTINE& r = c->r;
  MAddConst(MDYN_LR, MDYN_LR, r.hStep, em);
  MDynDPISEx2(MDYN_MOV, 12, 0, MDYN_LR, MDYN_ASR, 16, em);
  if (s.smooth) {
    // At a step of exactly one the fraction is always 0: the next column
    // is the same one, so the last column never reads past the row.
    const bool unit = r.hStep == 0x10000;
    if (!edge) {
      MDynDPISEx2(MDYN_SUB, 11, MDYN_LR, 12, MDYN_LSL, 16, em);
      if (unit) MDynDPISEx2I3(MDYN_MOV, 1, 0, 12, em);
      else MDynDPIEx2(MDYN_ADD, 1, 12, 1, 0, em);
    } else {
      // Columns left of the crop read its first column with fraction 0;
      // the next column never passes the crop's last.
      MMoveConst(11, static_cast<uint32_t>(r.srcRect.left), em);
      MDynDPISEx2I3(MDYN_CMP, 0, 11, 12, em);
      MCond(MDYN_LE, em);
      MDynDPISEx2(MDYN_SUB, 11, MDYN_LR, 12, MDYN_LSL, 16, em);
      MCond(MDYN_GT, em);
      MDynDPISEx2I3(MDYN_MOV, 12, 0, 11, em);
      MCond(MDYN_GT, em);
      MDynDPIEx2(MDYN_MOV, 11, 0, 0, 0, em);
      MMoveConst(1, static_cast<uint32_t>(r.srcRect.right - 1), em);
      MDynDPISEx2I3(MDYN_CMP, 0, 1, 12, em);
      MCond(MDYN_GT, em);
      MDynDPIEx2(MDYN_ADD, 1, 12, 1, 0, em);
    }
  }
  if (MDynIsRgb(c->src.code)) {
    loadRgb(s);
    return;
  }
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, s.f->srcRow0, em);
  if (s.smooth) MLoadBilinear(s, r.srcLayout.xStep[0], 6, s.g.srcSwap, s.g.srcTwoLuma);
  else MLoadByte(s, r.srcLayout.xStep[0], 6, s.g.srcSwap, s.g.srcTwoLuma);
  if (s.g.srcComps == 1) {
    MMoveConst(7, 128, em);
    MMoveConst(8, 128, em);
    return;
  }
  loadChroma(s);
}
