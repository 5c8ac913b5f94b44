// Block generators for scaled conversions of mode 3 (nearest samples at
// 16.16 positions): YUV or RGB into RGB in 2x2 output blocks (YUV into
// 16-bit RGB with optional error diffusion), and YUV or RGB into YUV plane
// by plane in blocks of 4x4 luma positions (YUV to YUV through the
// adjustment table when there is one).
//
// The block code takes the part of a rectangle made of whole blocks from
// its top-left corner when the 2x2 cells the per-pixel walk uses for shared
// chroma line up with the blocks; it calls the walk emitted behind it in
// the same code for the columns right of that part and the rows below it.
// A rectangle smaller than a block or whose cells do not line up, and one
// of odd width with error diffusion (the residuals run along the rows), go
// to the walk as a whole; the walk converts any rectangle without touching
// pixels outside it. Both sample alike: a destination pixel u of a row
// takes the source column ((u - destination offset) x step + (source
// offset << 16)) >> 16, rows the same way; a chroma sample of a subsampled destination
// comes from the first pixel of its cell; into RGB with halved source
// chroma and no shrinking, a pixel shares the chroma of the block pixel in
// the first row or column; error diffusion runs top-left, top-right,
// bottom-left, bottom-right through each block along a pair of rows,
// restarting at every pair.
//
// Both work in the routine's orientation (the source's). Transposed, a
// routine column is a destination row: the destination pointers step by
// pitches along a block row and by x-steps from one block row to the next,
// a block's pixels 1 and 2 land at each other's places (the 2x2 blocks
// store pixel by pixel), and a 4x4 block's row word is built from one
// routine column. The context's destination sampling is already in the
// routine's orientation.
#include "postprocess/ezucolor.h"
#include "postprocess/ezugen.h"
#include "postprocess/ezuwalk.h"
#include "postprocess/mppgen.h"

namespace {

using ezugen::addTo;
using ezugen::asr;
using ezugen::blockPrologue;
using ezugen::branch;
using ezugen::guardClose;
using ezugen::guardOpen;
using ezugen::ldrSp;
using ezugen::loadGroup;
using ezugen::storeGroup;
using ezugen::strSp;

struct Stretch : MDYN_BLOCK_GEN {
  bool rgbOut;  // 2x2 RGB blocks (else 4x4 luma blocks per plane)
  int32_t n;    // block size
  bool dither, mirror, convert, trans;
  int32_t sh[3], sv[3], dh[3], dv[3], sk[3];  // log2: subsampling, source x-steps
  int32_t xs[3];                              // destination x-steps (negative when mirrored)
  int32_t srcBytes, dstBytes;
  int32_t rowMask, colMask;  // into RGB: block pixels sharing chroma of the first row / column
  bool alignX, alignY;
  int32_t phX, phY;
  // frame slots (bytes from sp)
  int32_t fArgSrc, fArgDstPitch, fArgSrcPitch, fRect, fStripRect, fStripDst;
  int32_t fBase, fSrcPitch, fDst, fDstPitch, fX0, fY0, fY, fW, fH, fRows, fRowStart, fRowEnd, fRowPtr, fSize;
  int32_t regRow[3][2];  // into RGB: registers holding the source rows of a pair (-1: in the frame)
  int32_t labelSkip[2];
};

// rd = byte at [base + (index << k)].
void loadByte(Stretch& b, int32_t rd, int32_t base, int32_t index, int32_t k) {
  MFlag(MDYN_BYTE, b.em);
  MDynLSROEx2(MDYN_LDR, rd, base, index, MDYN_LSL, k, b.em);
}

// ------------------------------------------------------------- planning

bool plan(Stretch& b) {
  MPP_CONVERT_CONTEXT* c = b.c;
  const MPP_ROUTINE& r = c->r;
  b.rgbOut = b.kind == 1 || b.kind == 2;
  b.n = b.rgbOut ? 2 : 4;
  if (b.walk.paletteBits || b.walk.g.srcSwap || b.walk.g.dstSwap) return false;
  b.trans = r.transpose != 0;
  b.mirror = r.mirrorLR != 0;
  b.dither = b.walk.dither;
  b.convert = b.walk.convert;
  const bool rgbSrc = MDynIsRgb(c->src.code);
  b.srcBytes = rgbSrc ? static_cast<int32_t>(c->src.bitsOrStd) / 8 : 1;
  b.dstBytes = b.rgbOut ? static_cast<int32_t>(c->dst.bitsOrStd) / 8 : 1;
  if (rgbSrc && (b.srcBytes < 2 || b.srcBytes > 4)) return false;
  if (b.rgbOut && (b.dstBytes < 2 || b.dstBytes > 4)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    b.sh[i] = MDynLog2(c->srcSampling.h[i]);
    b.sv[i] = MDynLog2(c->srcSampling.v[i]);
    b.dh[i] = MDynLog2(c->dstSampling.h[i]);
    b.dv[i] = MDynLog2(c->dstSampling.v[i]);
    b.sk[i] = MDynLog2(r.srcLayout.xStep[i]);
    b.xs[i] = r.dstLayout.xStep[i];
    if (i < b.srcN && !rgbSrc && (b.sh[i] < 0 || b.sh[i] > 1 || b.sv[i] < 0 || b.sv[i] > 1 || b.sk[i] < 0))
      return false;
    if (i < b.dstN && !b.rgbOut && (b.dh[i] < 0 || b.dh[i] > 1 || b.dv[i] < 0 || b.dv[i] > 1)) return false;
  }
  if (b.srcN == 3 && !rgbSrc && (b.sh[1] != b.sh[2] || b.sv[1] != b.sv[2])) return false;
  if (b.dstN == 3 && !b.rgbOut && (b.dh[1] != b.dh[2] || b.dv[1] != b.dv[2])) return false;
  b.rowMask = b.walk.plan.rowMask;
  b.colMask = b.walk.plan.colMask;
  // The walk clamps the shared column to the source rectangle's left.
  if (b.colMask && r.srcRect.left > r.rSrcOffX) return false;
  b.phX = MDynPhase(b.walk.xFlip, 2);
  b.phY = MDynPhase(b.walk.yFlip, 2);
  if (b.rgbOut) {
    b.alignX = b.colMask != 0;
    b.alignY = b.rowMask != 0;
  } else {
    b.alignX = b.dstN == 3 && b.dh[1] > 0;
    b.alignY = b.dstN == 3 && b.dv[1] > 0;
  }
  // Registers of the source rows of a pair (into RGB).
  for (auto& row : b.regRow) row[0] = row[1] = -1;
  if (b.kind == 2) {
    b.regRow[0][0] = 0;
    b.regRow[0][1] = 1;
  } else if (b.kind == 1 && b.dither) {
    b.regRow[0][0] = MDYN_LR;
  } else if (b.kind == 1) {
    b.regRow[0][0] = 0;
    b.regRow[0][1] = 1;
    b.regRow[1][0] = 2;
    b.regRow[2][0] = MDYN_LR;
  }
  MDynFrameLayout frame;
  b.fArgSrc = frame.take(1);  // at sp: the walk's fifth argument when the block code calls it
  b.fArgDstPitch = frame.take(1);
  b.fArgSrcPitch = frame.take(1);
  b.fRect = frame.take(4);
  b.fStripRect = frame.take(4);
  b.fStripDst = frame.take(3);
  b.fBase = frame.take(3);
  b.fSrcPitch = frame.take(3);
  b.fDst = frame.take(3);
  b.fDstPitch = frame.take(3);
  b.fX0 = frame.take(1);
  b.fY0 = frame.take(1);
  b.fY = frame.take(1);
  b.fW = frame.take(1);
  b.fH = frame.take(1);
  b.fRows = frame.take(1);
  b.fRowStart = frame.take(1);
  b.fRowEnd = frame.take(1);
  b.fRowPtr = frame.take(6);  // into RGB: [plane][row] at 8 x plane + 4 x row; into YUV: the rows of a group
  b.fSize = frame.at;
  return true;
}

// ------------------------------------------------------------- set-up

// To the walk as a whole unless the rectangle holds at least one block,
// its cells line up with the walk's and, with error diffusion, its width is
// even.
void guard(Stretch& b) {
  MDYN_EMITTER* em = b.em;
  guardOpen(b);
  MDynDPIEx2(MDYN_CMP, 0, 6, b.n, 0, em);
  MCond(MDYN_GE, em);
  MDynDPIEx2(MDYN_CMP, 0, 7, b.n, 0, em);
  MCond(MDYN_LT, em);
  MDynDPIEx2(MDYN_MOV, 7, 0, 1, 0, em);
  MCond(MDYN_GE, em);
  if (b.dither) MDynDPIEx2(MDYN_AND, 7, 6, 1, 0, em);
  else MDynDPIEx2(MDYN_MOV, 7, 0, 0, 0, em);
  if (b.alignX) {
    MAddConst(4, 4, static_cast<uint32_t>(b.phX), em);
    MDynDPIEx2(MDYN_AND, 4, 4, 1, 0, em);
    MDynDPISEx2I3(MDYN_ORR, 7, 7, 4, em);
  }
  if (b.alignY) {
    MAddConst(5, 5, static_cast<uint32_t>(b.phY), em);
    MDynDPIEx2(MDYN_AND, 5, 5, 1, 0, em);
    MDynDPISEx2I3(MDYN_ORR, 7, 7, 5, em);
  }
  MDynDPIEx2(MDYN_CMP, 0, 7, 0, 0, em);
  guardClose(b, b.labelWalk);
}

// rd = (coord - destination offset) x step + (source offset << 16).
void startPosition(Stretch& b, int32_t rd, int32_t coord, int32_t dOff, int32_t sOff, uint32_t step) {
  MSubConst(rd, coord, static_cast<uint32_t>(dOff), b.em);
  MMoveConst(12, step, b.em);
  MDynMulEx2(MDYN_MUL, rd, 12, rd, 0, b.em);
  MAddConst(rd, rd, static_cast<uint32_t>(sOff) << 16, b.em);
}

void prologue(Stretch& b) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const MPP_ROUTINE& r = c->r;
  blockPrologue(b, b.fSize);  // r6-r9 = left, top, right, bottom
  MAddConst(MDYN_LR, MDYN_SP, static_cast<uint32_t>(b.fRect), em);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_STM, MDYN_LR, 0x3C0, em);
  strSp(b, 1, b.fArgDstPitch);
  strSp(b, 2, b.fArgSrcPitch);
  ldrSp(b, 12, b.fSize + MDYN_SAVED_BYTES);
  strSp(b, 12, b.fArgSrc);
  // The blocks' part: width and height rounded down to whole blocks.
  MDynDPISEx2I3(MDYN_SUB, 8, 8, 6, em);
  MDynDPISEx2I3(MDYN_SUB, 9, 9, 7, em);
  MDynDPIEx2(MDYN_BIC, 8, 8, b.n - 1, 0, em);
  MDynDPIEx2(MDYN_BIC, 9, 9, b.n - 1, 0, em);
  strSp(b, 8, b.fW);
  strSp(b, 9, b.fH);
  strSp(b, 9, b.fRows);
  startPosition(b, 10, 6, r.rDstOffX, r.rSrcOffX, r.hStep);
  strSp(b, 10, b.fX0);
  startPosition(b, 10, 7, r.rDstOffY, r.rSrcOffY, r.vStep);
  strSp(b, 10, b.fY0);
  strSp(b, 10, b.fY);
  // The caller's pitches and planes into the frame (pitches through r10-r12).
  loadGroup(b, 1, b.dstN, 10);
  storeGroup(b, 10, b.dstN, b.fDstPitch);
  loadGroup(b, 3, b.dstN, 3);
  storeGroup(b, 3, b.dstN, b.fDst);
  ldrSp(b, 0, b.fSize + MDYN_SAVED_BYTES);
  loadGroup(b, 2, b.srcN, 10);
  storeGroup(b, 10, b.srcN, b.fSrcPitch);
  loadGroup(b, 0, b.srcN, 0);
  storeGroup(b, 0, b.srcN, b.fBase);
}

// rd = address of the appended table (+ add).
void tableAddress(Stretch& b, int32_t rd, int32_t add) {
  ezugen::pcAddress(b, rd, b.tableAt);
  if (add) MAddConst(rd, rd, static_cast<uint32_t>(add), b.em);
}

// rd = plane base + ((y >> 16) >> v) x plane pitch (y in ry; r12 scratch).
void rowPointer(Stretch& b, int32_t rd, int32_t ry, int32_t plane, int32_t v) {
  asr(b, 12, ry, 16 + v);
  ldrSp(b, rd, b.fSrcPitch + 4 * plane);
  MDynMulEx2(MDYN_MUL, 12, 12, rd, 0, b.em);
  ldrSp(b, rd, b.fBase + 4 * plane);
  MDynDPISEx2I3(MDYN_ADD, rd, rd, 12, b.em);
}

// ------------------------------------------------------------- into RGB

// Block pixel p: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
// The block row and column whose source chroma pixel p takes.
int32_t chromaRow(const Stretch& b, int32_t p) { return ((b.rowMask >> p) & 1) ? 0 : p >> 1; }
int32_t chromaCol(const Stretch& b, int32_t p) { return ((b.colMask >> p) & 1) ? 0 : p & 1; }
bool loadsChroma(const Stretch& b, int32_t p) {
  if (b.srcN != 3) return false;
  return p == 0 || chromaRow(b, p) != chromaRow(b, p - 1) || chromaCol(b, p) != chromaCol(b, p - 1);
}
bool needsRow(const Stretch& b, int32_t plane, int32_t row) {
  if (plane == 0) return true;
  for (int32_t p = 0; p < 4; ++p)
    if (loadsChroma(b, p) && chromaRow(b, p) == row) return true;
  return false;
}

// rd = byte of source plane `plane`, pair row `row`, at column index r12.
void loadPlaneByte(Stretch& b, int32_t rd, int32_t plane, int32_t row) {
  const int32_t reg = b.regRow[plane][row];
  if (reg >= 0) return loadByte(b, rd, reg, 12, b.sk[plane]);
  ldrSp(b, rd, b.fRowPtr + 8 * plane + 4 * row);
  loadByte(b, rd, rd, 12, b.sk[plane]);
}

// r12 = source column (>> extra) of block column col (x of column 0 in r10).
void column(Stretch& b, int32_t col, int32_t extra) {
  if (col) {
    MAddConst(12, 10, b.c->r.hStep, b.em);
    asr(b, 12, 12, 16 + extra);
  } else {
    asr(b, 12, 10, 16 + extra);
  }
}

void component(Stretch& b, int32_t rd, int32_t rs, int32_t pos, int32_t width) {
  MDynComponent(rd, rs, pos, width, b.em);
}

// RGB source pixel at source row register base, column index in r12:
// raw pixel in r11 (24-bit: r5, lr scratch), components in r6-r8 (or the
// raw pixel in r6 when nothing converts), a 32-bit source's fourth byte in
// r4 for a 32-bit destination.
void loadRgbPixel(Stretch& b, int32_t base) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const int32_t pix = b.rgbOut ? 11 : 0;
  const int32_t t1 = b.rgbOut ? 5 : 7, t2 = b.rgbOut ? MDYN_LR : 8;
  if (b.srcBytes == 3) {
    MDynDPISEx2(MDYN_ADD, 12, 12, 12, MDYN_LSL, 1, em);
    MDynDPISEx2I3(MDYN_ADD, t2, base, 12, em);
    MFlag(MDYN_BYTE, em);
    MDynLSIOEx2(MDYN_LDR, pix, t2, 0, em);
    MFlag(MDYN_BYTE, em);
    MDynLSIOEx2(MDYN_LDR, t1, t2, 1, em);
    MFlag(MDYN_BYTE, em);
    MDynLSIOEx2(MDYN_LDR, t2, t2, 2, em);
    MDynDPISEx2(MDYN_ORR, pix, pix, t1, MDYN_LSL, 8, em);
    MDynDPISEx2(MDYN_ORR, pix, pix, t2, MDYN_LSL, 16, em);
  } else if (b.srcBytes == 2) {
    MDynDPISEx2(MDYN_MOV, 12, 0, 12, MDYN_LSL, 1, em);
    MFlag(MDYN_HALF, em);
    MDynLSROEx2(MDYN_LDR, pix, base, 12, MDYN_LSL, 0, em);
  } else {
    MDynLSROEx2(MDYN_LDR, pix, base, 12, MDYN_LSL, 2, em);
  }
  if (!b.convert) {
    MDynDPISEx2I3(MDYN_MOV, 6, 0, pix, em);
    return;
  }
  component(b, 6, pix, c->srcCompPos[0], c->srcCompWidth[0]);
  component(b, 7, pix, c->srcCompPos[1], c->srcCompWidth[1]);
  component(b, 8, pix, c->srcCompPos[2], c->srcCompWidth[2]);
  if (b.rgbOut && b.srcBytes == 4 && c->dst.bitsOrStd == 32)
    component(b, 4, pix, 48 - c->srcCompPos[0] - c->srcCompPos[1] - c->srcCompPos[2], c->srcCompWidth[2]);
}

// Packs r6-r8 into rd at bit offset `at`; the first pixel of rd sets it.
void pack(Stretch& b, int32_t rd, int32_t at, bool first) { ezugen::packPixel(b, rd, at, first, !b.convert); }

// Base register of the block's first destination row (r3) or second (r12
// = r3 + pitch; transposed: of its second column).
int32_t rowBase(Stretch& b, bool second) {
  if (!second) return 3;
  ezugen::rowBelow(b, 12, 3, b.fDstPitch);
  return 12;
}

// Stores the converted pixel p (r6-r8).
void storeRgbPixel(Stretch& b, int32_t p) {
  const int32_t rb = p >> 1, cb = p & 1;
  if (b.trans) {
    // Column cb of the block is destination row cb, its row rb the
    // destination column rb: each pixel stored on its own.
    pack(b, 9, 0, true);
    ezugen::storePixel(b, 9, b.dstBytes, rowBase(b, cb), rb * b.xs[0]);
    return;
  }
  if (b.dstBytes == 2) {
    // The two pixels of a block row form one word at the row's lower address.
    pack(b, 9, 16 * (cb ^ (b.mirror ? 1 : 0)), cb == 0);
    if (cb) ezugen::storePixel(b, 9, 4, rowBase(b, rb), b.mirror ? b.xs[0] : 0);
    return;
  }
  pack(b, 9, 0, true);
  ezugen::storePixel(b, 9, b.dstBytes, rowBase(b, rb), cb * b.xs[0]);
}

void pixelYuvToRgb(Stretch& b, int32_t p) {
  static constexpr int32_t kErr[3] = {0, 1, 2};
  if (loadsChroma(b, p)) {
    column(b, chromaCol(b, p), b.sh[1]);
    loadPlaneByte(b, 7, 1, chromaRow(b, p));
    loadPlaneByte(b, 8, 2, chromaRow(b, p));
    ezugen::chromaTerms(b, 7, 8);
  }
  column(b, p & 1, 0);
  loadPlaneByte(b, 6, 0, p >> 1);
  ezugen::yuvToRgb(b, b.dither ? kErr : nullptr);
  storeRgbPixel(b, p);
}

void pixelRgbToRgb(Stretch& b, int32_t p) {
  column(b, p & 1, 0);
  loadRgbPixel(b, b.regRow[0][p >> 1]);
  storeRgbPixel(b, p);
}

void emitRgb(Stretch& b) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const MPP_ROUTINE& r = c->r;
  if (b.kind == 1) ezugen::yuvToRgbSetup(b, b.srcN == 1, 7, 8);
  strSp(b, 3, b.fRowStart);
  b.labelRow = em->count;
  // Source rows of the pair.
  ldrSp(b, 9, b.fY);
  for (int32_t row = 0; row < 2; ++row) {
    if (row) MAddConst(9, 9, r.vStep, em);
    for (int32_t i = 0; i < b.srcN; ++i) {
      if (!needsRow(b, i, row)) continue;
      const int32_t reg = b.regRow[i][row];
      rowPointer(b, reg >= 0 ? reg : 10, 9, i, b.sv[i]);
      if (reg < 0) strSp(b, 10, b.fRowPtr + 8 * i + 4 * row);
    }
  }
  MAddConst(9, 9, r.vStep, em);
  strSp(b, 9, b.fY);
  ldrSp(b, 12, b.fW);
  if (b.trans) {
    ldrSp(b, 9, b.fDstPitch);
    MDynMulEx2(MDYN_MUL, 12, 12, 9, 0, em);
  } else {
    MMulConst(12, 12, 9, b.xs[0], em);
  }
  MDynDPISEx2I3(MDYN_ADD, 12, 3, 12, em);
  strSp(b, 12, b.fRowEnd);
  if (b.dither)
    for (int32_t k = 0; k < 3; ++k) MMoveConst(k, MDynDitherStart(c->dstCompWidth[k]), em);
  ldrSp(b, 10, b.fX0);
  b.labelCol = em->count;
  for (int32_t p = 0; p < 4; ++p) {
    if (b.kind == 1) pixelYuvToRgb(b, p);
    else pixelRgbToRgb(b, p);
  }
  MAddConst(10, 10, 2 * r.hStep, em);
  // The next block two destination pixels on (transposed: two rows down),
  // the next pair of rows two rows down (transposed: two pixels on).
  if (b.trans) {
    ldrSp(b, 12, b.fDstPitch);
    MDynDPISEx2(MDYN_ADD, 3, 3, 12, MDYN_LSL, 1, em);
  } else {
    addTo(b, 3, 3, 2 * b.xs[0]);
  }
  ezugen::loopUntil(b, 3, b.fRowEnd, b.labelCol);
  ldrSp(b, 3, b.fRowStart);
  if (b.trans) {
    addTo(b, 3, 3, 2 * b.xs[0]);
  } else {
    ldrSp(b, 12, b.fDstPitch);
    MDynDPISEx2(MDYN_ADD, 3, 3, 12, MDYN_LSL, 1, em);
  }
  strSp(b, 3, b.fRowStart);
  ezugen::countDown(b, b.fRows, 2, b.labelRow);
}

// ------------------------------------------------------------- into YUV

// Sample i of a block row (of n) merged into r9 at its byte, or stored at
// once when the plane's samples are not adjacent bytes. r1: the row's address.
void putSample(Stretch& b, int32_t g, int32_t v, int32_t i, int32_t n) {
  MDYN_EMITTER* em = b.em;
  const int32_t xs = b.xs[g];
  if (xs != 1 && xs != -1) {
    MFlag(MDYN_BYTE, em);
    MDynLSIOEx2(MDYN_STR, v, 1, i * xs, em);
    return;
  }
  const int32_t at = b.mirror ? n - 1 - i : i;
  if (i == 0) MDynDPISEx2(MDYN_MOV, 9, 0, v, MDYN_LSL, 8 * at, em);
  else MDynDPISEx2(MDYN_ORR, 9, 9, v, MDYN_LSL, 8 * at, em);
}

// Stores the row word r9 of n samples at r1.
void putRow(Stretch& b, int32_t g, int32_t n) {
  MDYN_EMITTER* em = b.em;
  const int32_t xs = b.xs[g];
  if (xs != 1 && xs != -1) return;
  const int32_t off = b.mirror ? -(n - 1) : 0;
  if (n == 2) MFlag(MDYN_HALF, em);
  if (n == 1) MFlag(MDYN_BYTE, em);
  MDynLSIOEx2(MDYN_STR, 9, 1, off, em);
}

// One block of plane g: n x m samples of destination plane g at r3 (n
// along the routine's rows). A row word holds the samples of one routine
// row, or of one routine column when transposing; r1 steps from word to
// word by the pitch in r2.
void blockYuv(Stretch& b, int32_t g) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const int32_t n = 4 >> b.dh[g], m = 4 >> b.dv[g];
  const int32_t words = b.trans ? n : m, per = b.trans ? m : n;
  const int32_t cols[4] = {4, 5, 6, 7};
  MDynDPISEx2I3(MDYN_MOV, 1, 0, 3, em);
  if (b.kind == 0 && g > 0 && b.srcN != 3) {
    // Grey source: chroma 128 everywhere.
    for (int32_t j = 0; j < words; ++j) {
      if (j) MDynDPISEx2I3(MDYN_ADD, 1, 1, 2, em);
      if (b.xs[g] == 1 || b.xs[g] == -1) {
        MMoveConst(9, 0x80808080u >> (8 * (4 - per)), em);
        putRow(b, g, per);
      } else {
        MMoveConst(9, 128, em);
        for (int32_t i = 0; i < per; ++i) {
          MFlag(MDYN_BYTE, em);
          MDynLSIOEx2(MDYN_STR, 9, 1, i * b.xs[g], em);
        }
      }
    }
    MAddConst(10, 10, 4 * c->r.hStep, em);
    return;
  }
  if (b.kind == 0 && b.trans) {
    // The group's source rows stand in r4-r7: a column's samples, one
    // from each row, make a word.
    const int32_t gs = b.srcN == 3 ? g : 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i) MDynDPISEx2I3(MDYN_ADD, 1, 1, 2, em);
      asr(b, 8, 10, 16 + b.sh[gs]);
      MDynDPISEx2I3(MDYN_ADD, 10, 10, 11, em);
      for (int32_t j = 0; j < m; ++j) {
        loadByte(b, 12, cols[j], 8, b.sk[gs]);
        if (c->adjust) loadByte(b, 12, MDYN_LR, 12, 0);
        putSample(b, g, 12, j, m);
      }
      putRow(b, g, m);
    }
    return;
  }
  if (b.kind == 0) {
    const int32_t gs = b.srcN == 3 ? g : 0;
    for (int32_t i = 0; i < n; ++i) {
      asr(b, cols[i], 10, 16 + b.sh[gs]);
      MDynDPISEx2I3(MDYN_ADD, 10, 10, 11, em);
    }
    for (int32_t j = 0; j < m; ++j) {
      if (j) MDynDPISEx2I3(MDYN_ADD, 1, 1, 2, em);
      ldrSp(b, 8, b.fRowPtr + 4 * j);
      for (int32_t i = 0; i < n; ++i) {
        loadByte(b, 12, 8, cols[i], b.sk[gs]);
        if (c->adjust) loadByte(b, 12, MDYN_LR, 12, 0);
        putSample(b, g, 12, i, n);
      }
      putRow(b, g, n);
    }
    return;
  }
  // RGB to YUV: the component of plane g of each sample's pixel.
  const uint32_t std = c->dst.bitsOrStd;
  auto sample = [&](int32_t k, int32_t count) {
    loadRgbPixel(b, 4);
    if (g == 0) MDyRGBToY(em, std, 5, 6, 7, 8, 12);
    else if (g == 1) MDyRGBToUV(em, std, 5, MDYN_NONE, 6, 7, 8, 12);
    else MDyRGBToUV(em, std, MDYN_NONE, 5, 6, 7, 8, 12);
    putSample(b, g, 5, k, count);
  };
  if (b.trans) {
    // A routine column per word: x stays put down the column's rows.
    for (int32_t i = 0; i < n; ++i) {
      if (i) MDynDPISEx2I3(MDYN_ADD, 1, 1, 2, em);
      for (int32_t j = 0; j < m; ++j) {
        ldrSp(b, 4, b.fRowPtr + 4 * j);
        asr(b, 12, 10, 16);
        sample(j, m);
      }
      putRow(b, g, m);
      MDynDPISEx2I3(MDYN_ADD, 10, 10, 11, em);
    }
    return;
  }
  for (int32_t j = 0; j < m; ++j) {
    if (j) MDynDPISEx2I3(MDYN_ADD, 1, 1, 2, em);
    ldrSp(b, 4, b.fRowPtr + 4 * j);
    MDynDPISEx2I3(MDYN_MOV, MDYN_LR, 0, 10, em);
    for (int32_t i = 0; i < n; ++i) {
      asr(b, 12, MDYN_LR, 16);
      if (i + 1 < n) MDynDPISEx2I3(MDYN_ADD, MDYN_LR, MDYN_LR, 11, em);
      sample(i, n);
    }
    putRow(b, g, n);
  }
  MAddConst(10, 10, 4 * c->r.hStep, em);
}

void emitYuvPlane(Stretch& b, int32_t g) {
  MPP_CONVERT_CONTEXT* c = b.c;
  MDYN_EMITTER* em = b.em;
  const MPP_ROUTINE& r = c->r;
  const int32_t n = 4 >> b.dh[g], m = 4 >> b.dv[g];
  const bool rows = !(b.kind == 0 && g > 0 && b.srcN != 3);
  const int32_t gs = b.srcN == 3 ? g : 0;
  ldrSp(b, 3, b.fDst + 4 * g);
  strSp(b, 3, b.fRowStart);
  ldrSp(b, 2, b.fDstPitch + 4 * g);
  ldrSp(b, 12, b.fY0);
  strSp(b, 12, b.fY);
  ldrSp(b, 12, b.fH);
  strSp(b, 12, b.fRows);
  MMoveConst(11, r.hStep << b.dh[g], em);
  if (b.kind == 0 && c->adjust) tableAddress(b, MDYN_LR, g ? 256 : 0);
  b.labelRow = em->count;
  ldrSp(b, 9, b.fY);
  if (rows) {
    // Transposed YUV to YUV keeps the group's rows in r4-r7.
    const bool inRegs = b.trans && b.kind == 0;
    for (int32_t j = 0; j < m; ++j) {
      if (j) MAddConst(9, 9, r.vStep << b.dv[g], em);
      rowPointer(b, inRegs ? 4 + j : 8, 9, gs, b.sv[gs]);
      if (!inRegs) strSp(b, 8, b.fRowPtr + 4 * j);
    }
    ldrSp(b, 9, b.fY);
  }
  MAddConst(9, 9, 4 * r.vStep, em);
  strSp(b, 9, b.fY);
  ldrSp(b, 12, b.fW);
  asr(b, 12, 12, b.dh[g]);
  if (b.trans) MDynMulEx2(MDYN_MUL, 12, 12, 2, 0, em);
  else MMulConst(12, 12, 9, b.xs[g], em);
  MDynDPISEx2I3(MDYN_ADD, 12, 3, 12, em);
  strSp(b, 12, b.fRowEnd);
  ldrSp(b, 10, b.fX0);
  b.labelCol = em->count;
  blockYuv(b, g);
  // The next block n samples on (transposed: n rows of the plane down),
  // the next group m rows down (transposed: m samples on).
  if (b.trans) MDynDPISEx2(MDYN_ADD, 3, 3, 2, MDYN_LSL, n == 4 ? 2 : 1, em);
  else addTo(b, 3, 3, n * b.xs[g]);
  ezugen::loopUntil(b, 3, b.fRowEnd, b.labelCol);
  ldrSp(b, 3, b.fRowStart);
  if (b.trans) addTo(b, 3, 3, m * b.xs[g]);
  else MDynDPISEx2(MDYN_ADD, 3, 3, 2, MDYN_LSL, m == 4 ? 2 : 1, em);
  strSp(b, 3, b.fRowStart);
  ezugen::countDown(b, b.fRows, 4, b.labelRow);
}

// ------------------------------------------------------------- routine

// The walk over the columns right of the blocks' part (right) or the rows
// below it, when there are any: its rectangle, the destination pointers at
// the strip's first pixel, and the call (source planes at sp).
void remainder(Stretch& b, bool right) {
  MDYN_EMITTER* em = b.em;
  const int32_t k = right ? 0 : 1;
  // r4-r7: the strip's left, top, right, bottom; r8: the blocks' extent.
  ldrSp(b, right ? 4 : 5, b.fRect + (right ? 0 : 4));
  ldrSp(b, right ? 6 : 7, b.fRect + (right ? 8 : 12));
  ldrSp(b, 8, right ? b.fW : b.fH);
  const int32_t start = right ? 4 : 5, end = right ? 6 : 7;
  MDynDPISEx2I3(MDYN_ADD, start, start, 8, em);
  MDynDPISEx2I3(MDYN_CMP, 0, start, end, em);
  branch(b, MDYN_EQ, b.labelSkip[k]);
  if (right) {
    ldrSp(b, 5, b.fRect + 4);
    ldrSp(b, 7, b.fH);
    MDynDPISEx2I3(MDYN_ADD, 7, 5, 7, em);
  } else {
    ldrSp(b, 4, b.fRect);
    ldrSp(b, 6, b.fRect + 8);
  }
  MAddConst(MDYN_LR, MDYN_SP, static_cast<uint32_t>(b.fStripRect), em);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_STM, MDYN_LR, 0xF0, em);
  for (int32_t i = 0; i < b.dstN; ++i) {
    ldrSp(b, 12, b.fDst + 4 * i);
    asr(b, 9, 8, right ? (b.rgbOut ? 0 : b.dh[i]) : (b.rgbOut ? 0 : b.dv[i]));
    // Along the routine's rows by x-steps, down them by pitches (the other
    // way round when transposing).
    if (right != b.trans) {
      MMulConst(9, 9, 10, b.xs[i], em);
    } else {
      ldrSp(b, 10, b.fDstPitch + 4 * i);
      MDynMulEx2(MDYN_MUL, 9, 9, 10, 0, em);
    }
    MDynDPISEx2I3(MDYN_ADD, 12, 12, 9, em);
    strSp(b, 12, b.fStripDst + 4 * i);
  }
  MAddConst(0, MDYN_SP, static_cast<uint32_t>(b.fStripRect), em);
  ldrSp(b, 1, b.fArgDstPitch);
  ldrSp(b, 2, b.fArgSrcPitch);
  MAddConst(3, MDYN_SP, static_cast<uint32_t>(b.fStripDst), em);
  MDynBIOEx2(MDYN_BL, (b.labelWalk - (em->count + 2)) * 4, em);
  b.labelSkip[k] = em->count;
}

void emitBlocks(Stretch& b) {
  guard(b);
  prologue(b);
  if (b.rgbOut) {
    emitRgb(b);
  } else {
    for (int32_t g = 0; g < b.dstN; ++g) emitYuvPlane(b, g);
  }
  remainder(b, true);
  remainder(b, false);
  ezugen::blockEpilogue(b, b.fSize);
}

MRESULT compileStretch(MPP_CONVERT_CONTEXT* ctx, bool dither) {
  Stretch b = {};
  const bool rgb = ctx->kind == 1 || ctx->kind == 2;
  const MRESULT rc = ezugen::startBlocks(b, ctx, rgb ? MDynWalkShape::StretchRgb : MDynWalkShape::Plain, dither);
  if (rc != MRC_OK) return rc;
  b.use = plan(b);
  if (!b.walk.dither) ctx->r.dither = 0;
  return ezugen::generateBlocks(b, [](Stretch& s) { ezugen::emitBlocksAndWalk(s, emitBlocks); });
}

}  // namespace

// Compile_AnyToRGB_2x2Stretch: YUV or RGB into RGB; YUV into 16-bit RGB
// diffuses the error through each 2x2 block when asked.
MRESULT MppCompileAnyToRGB2x2Stretch(MPP_CONVERT_CONTEXT* ctx) {
  if (ctx->kind != 1 && ctx->kind != 2) return MRC_UNSUPPORTED;
  return compileStretch(ctx, ctx->r.dither == 1);
}

// Compile_AnyToYUV_4x4Stretch: each destination plane in 4x4 luma blocks; a
// chroma sample of a cell from the cell's top-left pixel.
MRESULT MppCompileAnyToYUV4x4Stretch(MPP_CONVERT_CONTEXT* ctx) {
  if (ctx->kind != 0 && ctx->kind != 3) return MRC_UNSUPPORTED;
  return compileStretch(ctx, false);
}
