// Block generator for unscaled conversions and exact 2x enlargement into
// 16-bit RGB: the routine walks source and destination with plain pointers
// in 2x2 source blocks (YUV to RGB with optional error diffusion, RGB to
// RGB, RGB to YUV by the exact functions or the Q14 dual multiplies).
//
// A block covers whole chroma cells on both sides, so the routine takes the
// block path only for a rectangle of whole blocks on the cell grid; any
// other rectangle (odd extents, a start off the grid) goes to the per-pixel
// walk emitted behind it in the same code, which converts any rectangle
// without touching pixels outside it.
//
// Transposed, a block's routine columns run down the destination's rows:
// source pixels 1 and 2 land at each other's places, the destination
// pointers step by pitches along a block row and by x-steps from one block
// row to the next, and a destination row's pair of pixels (two 16-bit
// pixels, a packed 4:2:2 group) is completed by pixels 0 and 2, or 1 and 3.
#include "postprocess/ezucolor.h"
#include "postprocess/ezufast.h"
#include "postprocess/ezugen.h"
#include "postprocess/ezuwalk.h"
#include "postprocess/mppgen.h"

namespace {

using ezugen::addTo;
using ezugen::asr;
using ezugen::blockPrologue;
using ezugen::branch;
using ezugen::chromaTerms;
using ezugen::ldrSp;
using ezugen::loadGroup;
using ezugen::rowBelow;
using ezugen::storeGroup;
using ezugen::strSp;

constexpr int32_t kErr[3] = {1, 2, MDYN_LR};  // error registers (R, G, B) with diffusion

int32_t mod(int32_t a, int32_t m) { return ((a % m) + m) % m; }

struct Block : MDYN_BLOCK_GEN {
  bool twice, dither, dual, mirror, sameRgb, trans;
  int32_t sh[3], sv[3];             // log2 of the source's subsampling
  int32_t dh[3], dv[3];             // log2 of the destination's, in its own orientation
  int32_t sx[3], dx[3];             // x-steps (destination: magnitude)
  int32_t sSwap, dSwap;             // swapped-luma flags
  int32_t srcBytes;                 // RGB source bytes per pixel
  int32_t bw;                       // destination block width and height (2, or 4 when doubling)
  int32_t srcRow1, dstRow1;         // registers walking the block's second row (-1: none)
  // Packed 4:2:2 destination: a block row is one group, assembled in r4 and
  // stored as one word (r4, r5 are not walked); byte offsets in the group.
  bool word422;
  int32_t yo, uo, vo;
  int32_t dstWalked;                // destination plane pointers walked
  // guard: ((left + ax) & pmx) | ((top + ay) & pmy) | (w & bw - 1) | (h & bw - 1) == 0
  int32_t ax, ay, pmx, pmy;
  // frame slots (bytes from sp)
  int32_t fSrcPitch, fDstPitch, fSrcAdv, fDstAdv, fRowEnd, fRowBytes, fRows, fChroma, fSize;
  MDYN_FAST fast;      // the fast path in front of the block code (MDYN_FAST_NONE: none)
  int32_t labelBlock;  // where the block code starts
};

void byteOp(Block& b, int32_t op, int32_t rd, int32_t rn, int32_t off) {
  MFlag(MDYN_BYTE, b.em);
  MDynLSIOEx2(op, rd, rn, off, b.em);
}

// ------------------------------------------------------------- planning

bool plan(Block& b) {
  MPP_CONVERT_CONTEXT* c = b.c;
  const MPP_ROUTINE& r = c->r;
  b.trans = r.transpose != 0;
  if (MDynIsRgb(c->src.code) && c->src.bitsOrStd <= 8) return false;  // palette
  b.twice = !c->exact;
  if (b.twice && (b.kind != 1 || c->dst.bitsOrStd != 16)) return false;
  b.bw = b.twice ? 4 : 2;
  // The context's destination sampling is in the routine's orientation
  // (swapped when transposing).
  const int32_t* dstH = b.trans ? c->dstSampling.v : c->dstSampling.h;
  const int32_t* dstV = b.trans ? c->dstSampling.h : c->dstSampling.v;
  for (int32_t i = 0; i < 3; ++i) {
    b.sh[i] = MDynLog2(c->srcSampling.h[i]);
    b.sv[i] = MDynLog2(c->srcSampling.v[i]);
    b.dh[i] = MDynLog2(dstH[i]);
    b.dv[i] = MDynLog2(dstV[i]);
    // Blocks of 2x2 cover whole cells of chroma halved at most.
    auto cell = [](int32_t l) { return l == 0 || l == 1; };
    if ((i < b.srcN && (!cell(b.sh[i]) || !cell(b.sv[i]))) || (i < b.dstN && (!cell(b.dh[i]) || !cell(b.dv[i]))))
      return false;
    b.sx[i] = r.srcLayout.xStep[i];
    b.dx[i] = r.dstLayout.xStep[i] < 0 ? -r.dstLayout.xStep[i] : r.dstLayout.xStep[i];
  }
  b.mirror = r.mirrorLR != 0;
  b.sSwap = b.walk.g.srcSwap;
  b.dSwap = b.walk.g.dstSwap;
  b.srcBytes = MDynIsRgb(c->src.code) ? static_cast<int32_t>(c->src.bitsOrStd) / 8 : 1;
  // Band code 3: dual multiplies, except with mirroring (the plain
  // arithmetic then, like the mirrored plain conversion).
  b.dual = b.kind == 3 && c->param.level == 3 && !r.mirrorLR && !r.mirrorUD && !b.trans;
  b.sameRgb = b.kind == 2 && !b.walk.convert;
  // Second-row pointers where registers are free (RGB sources: r1, r2;
  // YUV to YUV: lr, r9; YUV to RGB without error diffusion: lr).
  b.srcRow1 = b.kind >= 2 ? 1 : (b.kind == 0 || !b.dither) ? MDYN_LR : -1;
  b.dstRow1 = b.kind == 0 ? 9 : b.kind >= 2 ? 2 : -1;
  b.word422 = (b.kind == 0 || b.kind == 3) && r.dstLayout.packed && b.dstN == 3 && b.dh[1] == 1 && b.dv[1] == 0 &&
              b.dx[0] == 2 && b.dx[1] == 4;
  b.yo = r.dstLayout.yOffset;
  b.uo = r.dstLayout.uOffset;
  b.vo = r.dstLayout.vOffset;
  b.dstWalked = b.word422 ? 1 : b.dstN;
  // Phases: source blocks on the source's chroma grid, destination blocks
  // on the destination's (cells start at the far edge of a mirrored axis;
  // transposed, the routine's x runs along the destination's y).
  const bool yuvSrc = b.kind <= 1 && b.srcN == 3, yuvDst = (b.kind == 0 || b.kind == 3) && b.dstN == 3;
  const int32_t destX = 2 * c->param.dstOffsetX + c->dst.width, destY = 2 * c->param.dstOffsetY + c->dst.height;
  const bool flipX = b.trans ? r.mirrorUD : r.mirrorLR, flipY = b.trans ? r.mirrorLR : r.mirrorUD;
  const int32_t spanX = flipX ? (b.trans ? destY : destX) : 0;
  const int32_t spanY = flipY ? (b.trans ? destX : destY) : 0;
  const int32_t rh = MDynLog2(c->dstSampling.h[1]), rv = MDynLog2(c->dstSampling.v[1]);
  struct Axis {
    int32_t* a;
    int32_t* pm;
    bool src, dst;
    int32_t dOff, sOff, span;
  } axes[2] = {{&b.ax, &b.pmx, yuvSrc && b.sh[1] > 0, yuvDst && rh > 0, r.rDstOffX, r.rSrcOffX, spanX},
               {&b.ay, &b.pmy, yuvSrc && b.sv[1] > 0, yuvDst && rv > 0, r.rDstOffY, r.rSrcOffY, spanY}};
  for (Axis& x : axes) {
    if (b.twice) {
      // Source column (u - offset) / 2 + source offset: whole, and even
      // for halved source chroma.
      *x.pm = x.src ? 3 : 1;
      *x.a = mod(-(x.dOff - (x.src ? 2 * x.sOff : 0)), *x.pm + 1);
      continue;
    }
    // Routine coordinate u: destination cells start where u = span (mod 2),
    // source cells where u - dOff + sOff is even.
    const int32_t want = x.dst ? mod(x.span, 2) : x.src ? mod(x.dOff - x.sOff, 2) : -1;
    if (x.src && x.dst && mod(x.dOff - x.sOff, 2) != want) return false;  // never aligned
    *x.pm = want < 0 ? 0 : 1;
    *x.a = want < 0 ? 0 : want;
  }
  // Frame.
  MDynFrameLayout frame;
  b.fSrcPitch = frame.take(3);
  b.fDstPitch = frame.take(3);
  b.fSrcAdv = frame.take(3);
  b.fDstAdv = frame.take(3);
  b.fRowEnd = frame.take(1);
  b.fRowBytes = frame.take(1);
  b.fRows = frame.take(1);
  b.fChroma = frame.take(2);  // chroma plane pointers while their registers carry errors
  b.fSize = frame.at;
  return true;
}

// ------------------------------------------------------------- set-up

void guard(Block& b) { ezugen::guardGroups(b, b.ax, b.ay, b.pmx, b.pmy, b.bw, b.labelWalk); }

// Row advance of one plane into its slot: (pitch << k) - bytes, bytes =
// width register x step >> h (exact: the width is a whole number of blocks).
void advance(Block& b, int32_t widthReg, int32_t step, int32_t h, int32_t k, int32_t pitchSlot, int32_t slot) {
  MMulConst(10, widthReg, 11, step, b.em);
  asr(b, 10, 10, h);
  ldrSp(b, 12, pitchSlot);
  MDynDPISEx2(MDYN_RSB, 12, 10, 12, MDYN_LSL, k, b.em);
  strSp(b, 12, slot);
}

void prologue(Block& b) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const MPP_ROUTINE& r = c->r;
  blockPrologue(b, b.fSize);  // r6-r9 = left, top, right, bottom
  MDynDPISEx2I3(MDYN_SUB, 8, 8, 6, em);  // width (destination pixels)
  MDynDPISEx2I3(MDYN_SUB, 9, 9, 7, em);  // height
  strSp(b, 9, b.fRows);
  // Destination pitches and planes; a mirrored block is written forwards
  // from its leftmost pixel while the pointers walk backwards.
  loadGroup(b, 1, b.dstN, 10);  // pitches into r10-r12
  loadGroup(b, 3, b.dstN, 3);
  storeGroup(b, 10, b.dstN, b.fDstPitch);
  if (b.mirror)
    for (int32_t i = 0; i < b.dstWalked; ++i) MSubConst(3 + i, 3 + i, static_cast<uint32_t>(((b.bw - 1) >> b.dh[i]) * b.dx[i]), em);
  // Source pitches and planes, moved to the rectangle's first source pixel.
  loadGroup(b, 2, b.srcN, 10);
  storeGroup(b, 10, b.srcN, b.fSrcPitch);
  ldrSp(b, 0, b.fSize + MDYN_SAVED_BYTES);
  loadGroup(b, 0, b.srcN, 0);
  MSubConst(6, 6, static_cast<uint32_t>(r.rDstOffX), em);
  MSubConst(7, 7, static_cast<uint32_t>(r.rDstOffY), em);
  if (b.twice) {
    MDynDPISEx2(MDYN_MOV, 6, 0, 6, MDYN_ASR, 1, em);
    MDynDPISEx2(MDYN_MOV, 7, 0, 7, MDYN_ASR, 1, em);
  }
  MAddConst(6, 6, static_cast<uint32_t>(r.rSrcOffX), em);
  MAddConst(7, 7, static_cast<uint32_t>(r.rSrcOffY), em);
  for (int32_t i = 0; i < b.srcN; ++i) {
    asr(b, 10, 7, b.sv[i]);
    asr(b, 11, 6, b.sh[i]);
    MMulConst(11, 11, 12, b.sx[i], em);
    ldrSp(b, 12, b.fSrcPitch + 4 * i);
    MDynMulEx2(MDYN_MLA, 11, 10, 12, 11, em);
    MDynDPISEx2I3(MDYN_ADD, i, i, 11, em);
  }
  // Source width in r7; bytes of a source row; row advances (two source
  // rows per block row, 2 or 4 destination rows).
  asr(b, 7, 8, b.twice ? 1 : 0);
  MMulConst(12, 7, 11, b.sx[0], em);
  strSp(b, 12, b.fRowBytes);
  for (int32_t i = 0; i < b.srcN; ++i)
    advance(b, 7, b.sx[i], b.sh[i], 1 - b.sv[i], b.fSrcPitch + 4 * i, b.fSrcAdv + 4 * i);
  const int32_t rowsLog = b.twice ? 2 : 1;
  for (int32_t i = 0; i < b.dstWalked; ++i) {
    if (!b.trans) {
      advance(b, 8, r.dstLayout.xStep[i], b.dh[i], rowsLog - b.dv[i], b.fDstPitch + 4 * i, b.fDstAdv + 4 * i);
      continue;
    }
    // Transposed: a block row went down width / v-sub rows of the plane;
    // the next starts bw / h-sub samples along.
    ldrSp(b, 12, b.fDstPitch + 4 * i);
    MDynMulEx2(MDYN_MUL, 10, 8, 12, 0, em);
    asr(b, 10, 10, b.dv[i]);
    MMoveConst(12, static_cast<uint32_t>((b.bw >> b.dh[i]) * r.dstLayout.xStep[i]), em);
    MDynDPISEx2I3(MDYN_SUB, 12, 12, 10, em);
    strSp(b, 12, b.fDstAdv + 4 * i);
  }
  if (b.kind == 1) {
    ezugen::yuvToRgbSetup(b, b.srcN == 1, 9, 10);
    if (b.dither) storeGroup(b, 1, 1, b.fChroma), strSp(b, 2, b.fChroma + 4);
  }
  if (b.kind == 0 && c->adjust) {  // r11: luma table, r10: chroma table
    ezugen::pcAddress(b, 11, b.tableAt);
    MDynDPIEx2(MDYN_ADD, 10, 11, 1, 4, em);  // + 256
  }
}

// ------------------------------------------------------------- pixels

// Base register of destination plane 0 in block row dr.
int32_t dstRowBase(Block& b, int32_t dr) {
  if (!dr) return 3;
  if (b.dstRow1 >= 0) return b.dstRow1;
  rowBelow(b, 12, 3, b.fDstPitch);
  return 12;
}

// Destination row and column of source pixel p inside the block (in the
// destination's orientation; the column counted from the block's leftmost,
// where the pointers stand when mirrored).
int32_t dstRowOf(const Block& b, int32_t p) { return b.trans ? (p & 1) : (p >> 1); }
int32_t dstColOf(const Block& b, int32_t p) { return (b.trans ? (p >> 1) : (p & 1)) ^ (b.mirror ? 1 : 0); }
// The other pixel of p's destination row, and whether p comes first.
int32_t rowMate(const Block& b, int32_t p) { return b.trans ? p ^ 2 : p ^ 1; }
bool firstOfRow(const Block& b, int32_t p) { return p < rowMate(b, p); }

// Chroma sample of source pixel p (plane 1's cell inside the block).
int32_t srcCell(const Block& b, int32_t p) { return ((p >> 1) >> b.sv[1]) * 2 + ((p & 1) >> b.sh[1]); }
int32_t dstCell(const Block& b, int32_t p) {
  return (dstRowOf(b, p) >> b.dv[1]) * 2 + (dstColOf(b, p) >> b.dh[1]);
}

// MUpdateUVFix, load: the U and V bytes of source pixel p into r7, r8 (YUV
// sources; r6 and r12 serve as scratch before the luma is loaded).
void loadChroma(Block& b, int32_t p) {
  const int32_t rb = p >> 1, cb = p & 1;
  for (int32_t i = 1; i <= 2; ++i) {
    const int32_t off = (cb >> b.sh[i]) * b.sx[i];
    int32_t base = i;
    if (b.dither) {
      ldrSp(b, 12, b.fChroma + 4 * (i - 1));
      base = 12;
    }
    if ((rb >> b.sv[i]) != 0) {
      ldrSp(b, 6, b.fSrcPitch + 4 * i);
      MDynDPISEx2I3(MDYN_ADD, 12, base, 6, b.em);
      base = 12;
    }
    byteOp(b, MDYN_LDR, 6 + i, base, off);
  }
}

// MUpdateYFix, load: the luma byte of source pixel p into rd.
void loadLuma(Block& b, int32_t p, int32_t rd) {
  const int32_t off = ((p & 1) ^ b.sSwap) * b.sx[0];
  int32_t base = 0;
  if ((p >> 1) && b.srcRow1 >= 0) {
    base = b.srcRow1;
  } else if (p >> 1) {
    rowBelow(b, 12, 0, b.fSrcPitch);
    base = 12;
  }
  byteOp(b, MDYN_LDR, rd, base, off);
}

// RGB source pixel p into r6-r8 (8-bit components, top-aligned), its
// fourth byte in r4 for 32-bit to 32-bit; or, copying, the raw pixel in r6.
void loadRgb(Block& b, int32_t p) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const int32_t base = (p >> 1) ? b.srcRow1 : 0, off = (p & 1) * b.srcBytes;
  const int32_t regs[3] = {6, 7, 8};
  bool bytes = b.srcBytes == 3;
  for (int32_t k = 0; k < 3; ++k) bytes = bytes && c->srcCompWidth[k] == 8 && c->srcCompPos[k] % 8 == 0;
  if (bytes) {
    for (int32_t k = 0; k < 3; ++k) byteOp(b, MDYN_LDR, regs[k], base, off + c->srcCompPos[k] / 8);
    return;
  }
  const int32_t pix = b.sameRgb ? 6 : 12;
  if (b.srcBytes == 3) {
    // lr as scratch: r9 and r10 may hold a destination row's first pixel.
    byteOp(b, MDYN_LDR, 12, base, off);
    byteOp(b, MDYN_LDR, MDYN_LR, base, off + 1);
    MDynDPISEx2(MDYN_ORR, 12, 12, MDYN_LR, MDYN_LSL, 8, em);
    byteOp(b, MDYN_LDR, MDYN_LR, base, off + 2);
    MDynDPISEx2(MDYN_ORR, 12, 12, MDYN_LR, MDYN_LSL, 16, em);
  } else {
    if (b.srcBytes == 2) MFlag(MDYN_HALF, em);
    MDynLSIOEx2(MDYN_LDR, pix, base, off, em);
  }
  if (b.sameRgb) return;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w = c->srcCompWidth[k], pos = c->srcCompPos[k];
    MAndConst(regs[k], 12, ((1u << w) - 1) << pos, em);
    const int32_t sh = pos + w - 8;
    if (sh > 0) MDynDPISEx2(MDYN_MOV, regs[k], 0, regs[k], MDYN_LSR, sh, em);
    if (sh < 0) MDynDPISEx2(MDYN_MOV, regs[k], 0, regs[k], MDYN_LSL, -sh, em);
  }
  if (b.srcBytes == 4 && c->dst.bitsOrStd == 32) {
    const int32_t fourth = 48 - c->srcCompPos[0] - c->srcCompPos[1] - c->srcCompPos[2];
    MDynDPISEx2(MDYN_MOV, 4, 0, 12, MDYN_LSR, fourth, em);
    MDynDPIEx2(MDYN_AND, 4, 4, 255, 0, em);
  }
}

// Packs r6-r8 into rd at bit offset `at` (0 or 16 for 16-bit pairs); the
// first pixel of a register sets it, the second is OR-ed in.
void pack(Block& b, int32_t rd, int32_t at, bool first) { ezugen::packPixel(b, rd, at, first, b.sameRgb); }

// Stores the packed pixel in r9 at destination column dc of block row dr
// (24- and 32-bit destinations).
void storeWide(Block& b, int32_t dr, int32_t dc) {
  const int32_t bytes = static_cast<int32_t>(b.c->dst.bitsOrStd) / 8;
  const int32_t base = dstRowBase(b, dr);
  ezugen::storePixel(b, 9, bytes, base, dc * bytes);
}

// The doubled 16-bit pixel in r9: a word of two pixels on destination rows
// 2 dr and 2 dr + 1, at column 2 dc.
void storeTwice(Block& b, int32_t dr, int32_t dc) {
  MDYN_EMITTER* em = b.em;
  MDynDPISEx2(MDYN_ORR, 9, 9, 9, MDYN_LSL, 16, em);
  ldrSp(b, 12, b.fDstPitch);
  int32_t base = 3;
  if (dr) {
    MDynDPISEx2(MDYN_ADD, 10, 3, 12, MDYN_LSL, 1, em);
    base = 10;
  }
  MDynLSIOEx2(MDYN_STR, 9, base, dc * 4, em);
  MDynDPISEx2I3(MDYN_ADD, 10, base, 12, em);
  MDynLSIOEx2(MDYN_STR, 9, 10, dc * 4, em);
}

// Stores the RGB pixel in r6-r8 (source pixel p) into the destination.
void storeRgb(Block& b, int32_t p) {
  const int32_t dr = dstRowOf(b, p), dc = dstColOf(b, p);
  if (b.twice) {
    pack(b, 9, 0, true);
    storeTwice(b, dr, dc);
    return;
  }
  if (b.c->dst.bitsOrStd != 16) {
    pack(b, 9, 0, true);
    storeWide(b, dr, dc);
    return;
  }
  // 16-bit: the row's two pixels form one word, stored after the second.
  const int32_t out = dr ? 10 : 9;
  pack(b, out, 16 * dc, firstOfRow(b, p));
  if (firstOfRow(b, p)) return;
  if (dr && b.dstRow1 >= 0) {
    MDynLSIOEx2(MDYN_STR, 10, b.dstRow1, 0, b.em);
  } else if (dr) {
    ldrSp(b, 12, b.fDstPitch);
    MDynLSROEx2(MDYN_STR, 10, 3, 12, MDYN_LSL, 0, b.em);
  } else {
    MDynLSIOEx2(MDYN_STR, 9, 3, 0, b.em);
  }
}

void MStoreDataFix(Block& b, int32_t p, int32_t lumaReg, int32_t chromaFirst);
void MUpdateYFix(Block& b, int32_t op, int32_t p, int32_t rd);
void MUpdateUVFix(Block& b, int32_t op, int32_t p, int32_t first);

void pixelYuvToRgb(Block& b, int32_t p) {
  if (b.srcN == 3 && (p == 0 || srcCell(b, p) != srcCell(b, p - 1))) {
    MUpdateUVFix(b, MDYN_LDR, p, 7);
    chromaTerms(b, 7, 8);
  }
  MUpdateYFix(b, MDYN_LDR, p, 6);
  ezugen::yuvToRgb(b, b.dither ? kErr : nullptr);
  MStoreDataFix(b, p, -1, -1);
}

// MRGB2YUVFix: Y, U, V of the RGB pixel in r6-r8 into r9, r10, r11 (chroma
// only when wanted), by the exact functions or the dual multiplies.
void MRGB2YUVFix(Block& b, bool chroma) {
  MDYN_EMITTER* em = b.em;
  const uint32_t std = b.c->dst.bitsOrStd;
  if (b.dual) {
    MDynDPISEx2(MDYN_ORR, MDYN_LR, 6, 7, MDYN_LSL, 16, em);
    MDyRGBToYUVDual(em, std, 0, 9, 8, MDYN_LR, 12);
    if (chroma) {
      MDyRGBToYUVDual(em, std, 1, 10, 8, MDYN_LR, 12);
      MDyRGBToYUVDual(em, std, 2, 11, 8, MDYN_LR, 12);
    }
    return;
  }
  MDyRGBToY(em, std, 9, 6, 7, 8, 12);
  if (chroma) MDyRGBToUV(em, std, 10, 11, 6, 7, 8, 12);
}

// Packed 4:2:2 destination: the group word of pixel p's destination row
// (r4; transposed, the rows fill alternately: r4 and r5).
int32_t groupReg(const Block& b, int32_t p) { return b.trans ? 4 + dstRowOf(b, p) : 4; }

// Merges byte v at group byte `at` into pixel p's group word (the row's
// first pixel sets it).
void mergeByte(Block& b, int32_t p, int32_t v, int32_t at, bool first) {
  const int32_t g = groupReg(b, p);
  MDynDPISEx2(first ? MDYN_MOV : MDYN_ORR, g, first ? 0 : g, v, MDYN_LSL, 8 * at, b.em);
}

// After a row's second pixel: the group word to its row.
void storeWord(Block& b, int32_t p) {
  if (!b.word422 || firstOfRow(b, p)) return;
  MDynLSIOEx2(MDYN_STR, groupReg(b, p), dstRowBase(b, dstRowOf(b, p)), -b.yo, b.em);
}

// MUpdateUVFix, store: r(first), r(first + 1) as the U and V of destination
// pixel p.
void storeChroma(Block& b, int32_t p, int32_t first) {
  if (b.word422) {
    mergeByte(b, p, first, b.uo, false);
    mergeByte(b, p, first + 1, b.vo, false);
    return;
  }
  const int32_t dr = dstRowOf(b, p), dc = dstColOf(b, p);
  for (int32_t i = 1; i <= 2; ++i) {
    int32_t base = 3 + i;
    if ((dr >> b.dv[i]) != 0) {
      rowBelow(b, 12, 3 + i, b.fDstPitch + 4 * i);
      base = 12;
    }
    byteOp(b, MDYN_STR, first + i - 1, base, (dc >> b.dh[i]) * b.dx[i]);
  }
}

// MUpdateYFix, store: the luma in rd at destination pixel p.
void storeLuma(Block& b, int32_t p, int32_t rd) {
  const int32_t dr = dstRowOf(b, p), dc = dstColOf(b, p);
  if (b.word422) {
    mergeByte(b, p, rd, b.yo + 2 * (dc ^ b.dSwap), firstOfRow(b, p));
    return;
  }
  const int32_t base = dstRowBase(b, dr);
  byteOp(b, MDYN_STR, rd, base, (dc ^ b.dSwap) * b.dx[0]);
}

// The luma byte of a group pixel: loaded from source pixel p (MDYN_LDR) or
// stored at destination pixel p (MDYN_STR).
void MUpdateYFix(Block& b, int32_t op, int32_t p, int32_t rd) {
  if (op == MDYN_LDR) loadLuma(b, p, rd);
  else storeLuma(b, p, rd);
}

// The chroma bytes of a group pixel: source pixel p's into r7, r8
// (MDYN_LDR), or r(first), r(first + 1) to destination pixel p (MDYN_STR).
void MUpdateUVFix(Block& b, int32_t op, int32_t p, int32_t first) {
  if (op == MDYN_LDR) loadChroma(b, p);
  else storeChroma(b, p, first);
}

// The store of destination pixel p: an RGB pixel from r6-r8; a YUV pixel's
// luma from lumaReg and chroma from chromaFirst (each when not -1), then a
// packed 4:2:2 group completed by its row's second pixel.
void MStoreDataFix(Block& b, int32_t p, int32_t lumaReg, int32_t chromaFirst) {
  if (b.kind == 1 || b.kind == 2) return storeRgb(b, p);
  if (lumaReg >= 0) MUpdateYFix(b, MDYN_STR, p, lumaReg);
  if (chromaFirst >= 0) MUpdateUVFix(b, MDYN_STR, p, chromaFirst);
  storeWord(b, p);
}

// MYUV2YUVLookUp: the luma in r6 (r11: the luma table) or the chroma in r7,
// r8 (r10: the chroma table) through the adjustment table.
void MYUV2YUVLookUp(Block& b, bool chroma) {
  for (int32_t rd = chroma ? 7 : 6; rd <= (chroma ? 8 : 6); ++rd) {
    MFlag(MDYN_BYTE, b.em);
    MDynLSROEx2(MDYN_LDR, rd, chroma ? 10 : 11, rd, MDYN_LSL, 0, b.em);
  }
}

bool storesChroma(const Block& b, int32_t p) {
  if (b.dstN != 3) return false;
  for (int32_t q = 0; q < p; ++q)
    if (dstCell(b, q) == dstCell(b, p)) return false;
  return true;
}

// YUV to YUV: copies, through the adjustment table when there is one; a
// shared destination chroma sample from its cell's first source pixel.
void pixelYuvToYuv(Block& b, int32_t p) {
  MDYN_EMITTER* em = b.em;
  const bool table = b.c->adjust != 0;
  MUpdateYFix(b, MDYN_LDR, p, 6);
  if (table) MYUV2YUVLookUp(b, false);
  if (!storesChroma(b, p)) return MStoreDataFix(b, p, 6, -1);
  // The luma leaves r6 before the chroma loads use it.
  MUpdateYFix(b, MDYN_STR, p, 6);
  if (b.srcN == 3) {
    MUpdateUVFix(b, MDYN_LDR, p, 7);
    if (table) MYUV2YUVLookUp(b, true);
  } else {
    MMoveConst(7, 128, em);
    MMoveConst(8, 128, em);
  }
  MStoreDataFix(b, p, -1, 7);
}

void pixelRgbToYuv(Block& b, int32_t p) {
  const bool chroma = storesChroma(b, p);
  loadRgb(b, p);
  MRGB2YUVFix(b, chroma);
  MStoreDataFix(b, p, 9, chroma ? 10 : -1);
}

void pixelRgbToRgb(Block& b, int32_t p) {
  loadRgb(b, p);
  MStoreDataFix(b, p, -1, -1);
}

// ------------------------------------------------------------- loops

// IncrDstPtr: the destination pointers past one block: bw pixels along the
// row, or, transposed, bw destination rows down (bw / v-sub rows of a
// plane).
void IncrDstPtr(Block& b) {
  const MPP_ROUTINE& r = b.c->r;
  if (!b.trans) {
    if (b.dstRow1 >= 0) addTo(b, b.dstRow1, b.bw * r.dstLayout.xStep[0]);
    for (int32_t i = 0; i < b.dstWalked; ++i) addTo(b, 3 + i, (b.bw >> b.dh[i]) * r.dstLayout.xStep[i]);
    return;
  }
  const int32_t bwLog = b.twice ? 2 : 1;
  for (int32_t i = 0; i < b.dstWalked; ++i) {
    ldrSp(b, 12, b.fDstPitch + 4 * i);
    MDynDPISEx2(MDYN_ADD, 3 + i, 3 + i, 12, MDYN_LSL, bwLog - b.dv[i], b.em);
    if (i == 0 && b.dstRow1 >= 0) MDynDPISEx2(MDYN_ADD, b.dstRow1, b.dstRow1, 12, MDYN_LSL, bwLog, b.em);
  }
}

// MDYN_PLD at level 4: at the start of a block row, a preload every 32
// bytes over the source rows the row pair reads (both rows of a plane with
// full vertical resolution, the first of a halved one). r9-r11 are kept on
// the stack meanwhile.
void preloadRows(Block& b) {
  MDYN_EMITTER* em = b.em;
  constexpr int32_t kKept = 12;  // r9-r11
  MFlag(MDYN_STACK | MDYN_MWB, em);
  MDynLSMEx2(MDYN_STM, MDYN_SP, 0xE00, em);
  for (int32_t i = 0; i < b.srcN; ++i) {
    // Bytes of a row of plane i: the source width times its step.
    ldrSp(b, 11, kKept + b.fRowBytes);
    if (b.sx[i] != b.sx[0]) MMulConst(11, 11, 9, b.sx[i], em);  // plane 0 steps 1 byte then
    asr(b, 11, 11, b.sh[i]);
    for (int32_t row = 0; row < (b.sv[i] ? 1 : 2); ++row) {
      int32_t base = i;
      if (row) {
        ldrSp(b, 10, kKept + b.fSrcPitch + 4 * i);
        MDynDPISEx2I3(MDYN_ADD, 10, i, 10, em);
        base = 10;
      }
      MMoveConst(9, 0, em);
      const int32_t loop = em->count;
      MDynLSROEx2(MDYN_PLD, 0, base, 9, MDYN_LSL, 0, em);
      MDynDPIEx2(MDYN_ADD, 9, 9, 32, 0, em);
      MDynDPISEx2I3(MDYN_CMP, 0, 9, 11, em);
      branch(b, MDYN_LT, loop);
    }
  }
  MFlag(MDYN_STACK | MDYN_MWB, em);
  MDynLSMEx2(MDYN_LDM, MDYN_SP, 0xE00, em);
}

// AnyToAny2X2Fix: the four pixels of one 2x2 block in source order.
void AnyToAny2X2Fix(Block& b) {
  for (int32_t p = 0; p < 4; ++p) {
    switch (b.kind) {
      case 0: pixelYuvToYuv(b, p); break;
      case 1: pixelYuvToRgb(b, p); break;
      case 2: pixelRgbToRgb(b, p); break;
      default: pixelRgbToYuv(b, p); break;
    }
  }
}

void emitBlock(Block& b) {
  MDYN_EMITTER* em = b.em;
  guard(b);
  prologue(b);
  b.labelRow = em->count;
  if (b.c->level4) preloadRows(b);
  ldrSp(b, 12, b.fRowBytes);
  MDynDPISEx2I3(MDYN_ADD, 12, 0, 12, em);
  strSp(b, 12, b.fRowEnd);
  if (b.dither)
    for (int32_t k = 0; k < 3; ++k) MMoveConst(kErr[k], MDynDitherStart(b.c->dstCompWidth[k]), em);
  if (b.srcRow1 >= 0) rowBelow(b, b.srcRow1, 0, b.fSrcPitch);
  if (b.dstRow1 >= 0) rowBelow(b, b.dstRow1, 3, b.fDstPitch);
  b.labelCol = em->count;
  AnyToAny2X2Fix(b);
  // Next block: two source pixels, bw destination pixels.
  for (int32_t i = 0; i < b.srcN; ++i) {
    const int32_t bytes = (2 * b.sx[i]) >> b.sh[i];
    if (b.dither && i > 0) {
      ldrSp(b, 12, b.fChroma + 4 * (i - 1));
      addTo(b, 12, bytes);
      strSp(b, 12, b.fChroma + 4 * (i - 1));
    } else {
      addTo(b, i, bytes);
    }
  }
  if (b.srcRow1 >= 0) addTo(b, b.srcRow1, 2 * b.sx[0]);
  IncrDstPtr(b);
  ezugen::loopUntil(b, 0, b.fRowEnd, b.labelCol);
  for (int32_t i = 0; i < b.srcN; ++i) {
    ldrSp(b, 12, b.fSrcAdv + 4 * i);
    if (b.dither && i > 0) {
      ldrSp(b, 9, b.fChroma + 4 * (i - 1));
      MDynDPISEx2I3(MDYN_ADD, 9, 9, 12, em);
      strSp(b, 9, b.fChroma + 4 * (i - 1));
    } else {
      MDynDPISEx2I3(MDYN_ADD, i, i, 12, em);
    }
  }
  for (int32_t i = 0; i < b.dstWalked; ++i) {
    ldrSp(b, 12, b.fDstAdv + 4 * i);
    MDynDPISEx2I3(MDYN_ADD, 3 + i, 3 + i, 12, em);
  }
  ezugen::countDown(b, b.fRows, b.bw, b.labelRow);
  ezugen::blockEpilogue(b, b.fSize);
}

void emitAll(Block& b) {
  if (b.fast.path) MDynFastEmit(b.fast, b.labelBlock);
  b.labelBlock = b.em->count;
  ezugen::emitBlocksAndWalk(b, emitBlock);
}

}  // namespace

namespace {

MRESULT compileBlocks(MPP_CONVERT_CONTEXT* ctx, bool dither) {
  Block b = {};
  b.dither = dither && ctx->kind == 1 && ctx->r.dither == 1 && ctx->dst.bitsOrStd == 16;
  // The walk diffuses at 1:1; doubled, it would diffuse over destination
  // pixels where the block code diffuses over source pixels, so it does not.
  const MRESULT rc = ezugen::startBlocks(b, ctx, MDynWalkShape::Plain, b.dither && ctx->exact);
  if (rc != MRC_OK) return rc;
  b.use = plan(b);
  if (b.use && MDynFastPlan(ctx, &b, b.dither, b.ax, b.ay, b.pmx, b.pmy, &b.fast)) ctx->r.whole = b.fast.trans;
  // Diffused only when every rectangle is: the block code and the walk.
  if ((b.use && !b.dither) || !b.walk.dither) ctx->r.dither = 0;
  return ezugen::generateBlocks(b, emitAll);
}

}  // namespace

// Compile_AnyToAny_2x2: unscaled conversions into or out of RGB, and YUV to
// 16-bit RGB at exactly twice the size; error diffusion into 16-bit RGB
// when asked (the block code and the walk behind it diffuse alike, so a
// rectangle converts the same whichever of them takes it).
MRESULT MppCompileAnyToAny2x2(MPP_CONVERT_CONTEXT* ctx) {
  if (!ctx->exact && !(ctx->twice && ctx->kind == 1)) return MRC_UNSUPPORTED;
  return compileBlocks(ctx, true);
}

// Compile_AnyToAnyFix: every unscaled pair, packed and semi-planar layouts
// and YUV to YUV included; error diffusion into 16-bit RGB when asked, as
// Compile_AnyToAny_2x2 diffuses.
MRESULT MppCompileAnyToAnyFix(MPP_CONVERT_CONTEXT* ctx) {
  if (!ctx->exact) return MRC_UNSUPPORTED;
  return compileBlocks(ctx, true);
}
