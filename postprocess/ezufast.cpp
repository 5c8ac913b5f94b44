// Fast paths of the unscaled generator. A routine of mode 3 meets rectangles
// of whole 4x4 groups; for these conversions it moves such groups with word
// accesses instead of the 2x2 block code's bytes:
// - packed_to_rgb16, packed 4:2:2 into 16-bit RGB (2x2 groups, any turn
//   and mirror): a pixel pair of each source row as one word, two pixels
//   stored as one word;
// - packed_to_planes, packed 4:2:2 into three planes: a group row is two
//   words of the source; its luma bytes are gathered into one word, its
//   chroma into halfwords (repeated bytes into words for full-resolution
//   chroma); turned, each destination row's samples are loaded byte by
//   byte down the group's source rows and stored with the pitch as a
//   post-increment;
// - planes_to_packed, three planes into packed 4:2:2, unturned: a group
//   row's luma word and the chroma of its two pixel pairs (one halfword per
//   plane, or a word whose even samples are kept) give the row's two words;
//   the two rows that share a chroma row go in one step;
// - planes_to_planes, three planes into three planes, one plane after the
//   other: rows of a group are copied as words (chroma samples repeated or
//   every other one kept when the sampling differs), byte-reversed when
//   mirrored; a turned group of a plane of the same sampling in the
//   routine's orientation is transposed in registers (four rows of four
//   bytes into four columns).
// - semi_to_planes, semi-planar 4:2:0 (NV21, NV12) into three planes of
//   4:2:0, turned: luma as planes_to_planes turns it; the chroma pairs of
//   a group's two chroma rows give each destination plane two rows of two
//   samples, read byte by byte from the U and the V pointer (whichever
//   comes first in the pairs) and stored as halfwords.
// All give the block code's bytes: a shared destination chroma sample is
// the one of the cell's first source pixel (the even rows and columns).
// Each path's code lies in a namespace of its name with its own named
// register set; the prologue they share has its own.
#include "postprocess/ezufast.h"

#include <initializer_list>

#include "postprocess/ezugen.h"

namespace {

using ezugen::asr;
using ezugen::blockPrologue;
using ezugen::branch;
using ezugen::ldrSp;
using ezugen::storeGroup;
using ezugen::strSp;

// The register list of an LDM or STM: n registers from `first` up.
constexpr int32_t regList(int32_t first, int32_t n) { return ((1 << n) - 1) << first; }

int32_t lsFlags(int32_t access) { return access == 0 ? MDYN_BYTE : access == 1 ? MDYN_HALF : 0; }

// A data-processing immediate: imm8 rotated left by 2 rot bits.
struct Immediate {
  int32_t imm8, rot;
};
constexpr Immediate kLowByte = {0xFF, 0};    // 0x000000FF
constexpr Immediate kByte1 = {0xFF, 4};      // 0x0000FF00
constexpr Immediate kByte2 = {0xFF, 8};      // 0x00FF0000

void dpi(MDYN_FAST& f, int32_t op, int32_t rd, int32_t rn, Immediate imm) {
  MDynDPIEx2(op, rd, rn, imm.imm8, imm.rot, f.em);
}

// Load or store of `access` width at [rn, #off] (post-indexed when post).
void ldst(MDYN_FAST& f, int32_t op, int32_t access, int32_t rd, int32_t rn, int32_t off, bool post = false) {
  MFlag(lsFlags(access) | (post ? MDYN_POST : 0), f.em);
  MDynLSIOEx2(op, rd, rn, off, f.em);
}

// The same at [rn, rm] (post-indexed by rm when post).
void ldstReg(MDYN_FAST& f, int32_t op, int32_t access, int32_t rd, int32_t rn, int32_t rm, bool post = false) {
  MFlag(lsFlags(access) | (post ? MDYN_POST : 0), f.em);
  MDynLSROEx2(op, rd, rn, rm, MDYN_LSL, 0, f.em);
}

void dpis(MDYN_FAST& f, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t amount) {
  MDynDPISEx2(op, rd, rn, rm, type, amount, f.em);
}

// Bytes of x in reverse order (t: scratch).
void reverseWord(MDYN_FAST& f, int32_t x, int32_t t) {
  dpis(f, MDYN_EOR, t, x, x, MDYN_ROR, 16);
  dpi(f, MDYN_BIC, t, t, kByte2);
  dpis(f, MDYN_MOV, x, 0, x, MDYN_ROR, 8);
  dpis(f, MDYN_EOR, x, x, t, MDYN_LSR, 8);
}

// The two bytes of the halfword in x exchanged (bits above 15 undefined).
void reverseHalf(MDYN_FAST& f, int32_t x, int32_t t) {
  dpis(f, MDYN_MOV, t, 0, x, MDYN_LSR, 8);
  dpis(f, MDYN_ORR, x, t, x, MDYN_LSL, 8);
}

// Byte `from` of x ORed into `base` at byte `to`, the result in rd (base
// -1: rd takes the byte alone); rd != x, t scratch.
void placeByte(MDYN_FAST& f, int32_t rd, int32_t base, int32_t x, int32_t from, int32_t to, int32_t t) {
  const int32_t op = base < 0 ? MDYN_MOV : MDYN_ORR, rn = base < 0 ? 0 : base;
  if (to == 3 && from == 0) return dpis(f, op, rd, rn, x, MDYN_LSL, 24);  // the bytes above shift out
  if (from == 3) {  // the bytes below shift out
    if (to == 0) return dpis(f, op, rd, rn, x, MDYN_LSR, 8 * from);
    dpis(f, MDYN_MOV, t, 0, x, MDYN_LSR, 8 * from);
    return dpis(f, op, rd, rn, t, MDYN_LSL, 8 * to);
  }
  if (base < 0 && from == to) {
    MAndConst(rd, x, 0xFFu << (8 * from), f.em);
    return;
  }
  MAndConst(t, x, 0xFFu << (8 * from), f.em);
  dpis(f, op, rd, rn, t, to >= from ? MDYN_LSL : MDYN_LSR, 8 * (to >= from ? to - from : from - to));
}

// ------------------------------------------------------------- planning

bool planar3(const MPP_PLANE_LAYOUT& l) {
  return l.planeCount == 3 && !l.packed && l.code != MPP_CODE_NV21 && l.code != MPP_CODE_NV12;
}

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

// The byte offsets of a packed 4:2:2 group (layout l of colour code)
// into the record: the luma of the pair's first and second pixel, U and V.
void packedOffsets(MDYN_FAST& f, const MPP_PLANE_LAYOUT& l, uint32_t code) {
  const int32_t swap = MDynLumaSwap(code);
  f.lumaAt[0] = l.yOffset + 2 * swap;
  f.lumaAt[1] = l.yOffset + 2 * (1 - swap);
  f.uAt = l.uOffset;
  f.vAt = l.vOffset;
}

// The packed 4:2:2 source of packed_to_rgb16 and packed_to_planes: one plane of pixel pairs, a
// U and a V per pair; its byte offsets into the record.
bool packedSource(MDYN_FAST& f) {
  const MPP_PLANE_LAYOUT& s = f.c->r.srcLayout;
  if (!s.packed || s.planeCount != 1 || s.xStep[0] != 2 || s.xStep[1] != 4 || s.xStep[2] != 4) return false;
  if (f.sh[1] != 1 || f.sv[1] != 0 || f.sh[2] != 1 || f.sv[2] != 0) return false;
  f.srcYOffset = s.yOffset;
  packedOffsets(f, s, f.c->src.code);
  return true;
}

// Packed 4:2:2 into 16-bit RGB, any turn and mirror (the block code's
// conversion without error diffusion).
bool planPackedToRgb16(MDYN_FAST& f) {
  const MPP_CONVERT_CONTEXT* c = f.c;
  if (c->kind != 1 || c->dst.bitsOrStd != 16 || !MDynIsRgb(c->dst.code) || c->r.dstLayout.planeCount != 1)
    return false;
  if (!packedSource(f)) return false;
  f.passes = 1;
  return true;
}

bool planPlanesToPlanes(MDYN_FAST& f) {
  const MPP_ROUTINE& r = f.c->r;
  if (!planar3(r.srcLayout) || !planar3(r.dstLayout)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    if (r.srcLayout.xStep[i] != 1 || magnitude(r.dstLayout.xStep[i]) != 1) return false;
    // Chroma may be halved or doubled on the way, turned or not.
  }
  f.passes = 3;
  return true;
}

bool planPackedToPlanes(MDYN_FAST& f) {
  const MPP_ROUTINE& r = f.c->r;
  if (!planar3(r.dstLayout)) return false;
  for (int32_t i = 0; i < 3; ++i)
    if (magnitude(r.dstLayout.xStep[i]) != 1) return false;
  if (!packedSource(f)) return false;
  f.passes = 1;
  return true;
}

// Semi-planar 4:2:0 into three planes of 4:2:0, turned: the portrait
// camera frame. Chroma cells of both sides coincide (turned, in the
// routine's orientation), so the group's four cells are moved whole.
bool planSemiToPlanes(MDYN_FAST& f) {
  const MPP_ROUTINE& r = f.c->r;
  const MPP_PLANE_LAYOUT& s = r.srcLayout;
  if (!f.trans || (s.code != MPP_CODE_NV21 && s.code != MPP_CODE_NV12)) return false;
  if (s.packed || s.planeCount != 3 || s.xStep[0] != 1 || s.xStep[1] != 2 || s.xStep[2] != 2) return false;
  if (!planar3(r.dstLayout)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    if (magnitude(r.dstLayout.xStep[i]) != 1) return false;
    const int32_t want = i ? 1 : 0;
    if (f.sh[i] != want || f.sv[i] != want || f.dh[i] != want || f.dv[i] != want) return false;
  }
  f.passes = 2;
  return true;
}

bool planPlanesToPacked(MDYN_FAST& f) {
  const MPP_ROUTINE& r = f.c->r;
  const MPP_PLANE_LAYOUT& d = r.dstLayout;
  if (f.trans || !planar3(r.srcLayout) || !d.packed || d.planeCount != 1) return false;
  if (magnitude(d.xStep[0]) != 2 || magnitude(d.xStep[1]) != 4 || magnitude(d.xStep[2]) != 4) return false;
  if (f.dh[1] != 1 || f.dv[1] != 0 || f.dh[2] != 1 || f.dv[2] != 0) return false;
  for (int32_t i = 0; i < 3; ++i)
    if (r.srcLayout.xStep[i] != 1) return false;
  // Both chroma planes read alike, luma at full resolution.
  if (f.sh[0] || f.sv[0] || f.sh[1] != f.sh[2] || f.sv[1] != f.sv[2]) return false;
  f.dstYOffset = d.yOffset;
  packedOffsets(f, d, f.c->dst.code);
  f.passes = 1;
  return true;
}

// ------------------------------------------------------------- set-up

// Frame, pitches and the first row of every plane on both sides (the
// source moved to the rectangle's corner; a destination stored backwards
// moved to the first byte of its group row).
void prologue(MDYN_FAST& f) {
  // Registers: the routine's arguments r1 (destination pitches), r2 (source
  // pitches) and r3 (destination planes; the source planes' array comes from
  // the stack into r0); three pitches at a time in r10-r12; the destination
  // rows in r3-r5, the source rows in r0-r2; the rectangle's corner in r6,
  // r7 (destination, then source position), its width and height in r8, r9
  // (r8 scratch once they are stored).
  constexpr int32_t kDstPitches = 1, kSrcPitches = 2, kDstPlanes = 3, kSrcPlanes = 0, kPitches = 10;
  constexpr int32_t kDstRows = 3, kSrcRows = 0, kX = 6, kY = 7, kWidth = 8, kHeight = 9, kScratch = 8;
  MPP_CONVERT_CONTEXT* c = f.c;
  MDYN_EMITTER* em = f.em;
  const MPP_ROUTINE& r = c->r;
  blockPrologue(f, f.fSize);  // r6-r9 = left, top, right, bottom
  MDynDPISEx2I3(MDYN_SUB, kWidth, kWidth, kX, em);
  MDynDPISEx2I3(MDYN_SUB, kHeight, kHeight, kY, em);
  strSp(f, kWidth, f.fWidth);
  strSp(f, kHeight, f.fHeight);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_LDM, kDstPitches, regList(kPitches, 3), em);
  storeGroup(f, kPitches, 3, f.fDstPitch);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_LDM, kDstPlanes, regList(kDstRows, 3), em);
  if (f.path == MDYN_FAST_PACKED_TO_RGB16) {
    // A mirrored pair is one word whose second pixel lies below the first.
    if (f.flipX) MSubConst(kDstRows, kDstRows, 2, em);
  } else if (f.path == MDYN_FAST_PLANES_TO_PACKED) {
    // The row to the group's first byte: the pointer stands on the luma of
    // the rectangle's first pixel, which a mirrored group stores last of four.
    MSubConst(kDstRows, kDstRows, static_cast<uint32_t>(f.dstYOffset + (f.flipX ? 6 : 0)), em);
  } else if (f.flipX) {
    for (int32_t i = 0; i < 3; ++i) {
      // The samples one store moves along a destination row.
      const int32_t n = f.dst.samples[i][0];
      MSubConst(kDstRows + i, kDstRows + i, static_cast<uint32_t>(n - 1), em);
    }
  }
  storeGroup(f, kDstRows, 3, f.fDstRow);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_LDM, kSrcPitches, regList(kPitches, 3), em);
  storeGroup(f, kPitches, 3, f.fSrcPitch);
  ldrSp(f, kSrcPlanes, f.fSize + MDYN_SAVED_BYTES);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_LDM, kSrcPlanes, regList(kSrcRows, 3), em);
  // Source position of the rectangle's corner.
  MSubConst(kX, kX, static_cast<uint32_t>(r.rDstOffX), em);
  MSubConst(kY, kY, static_cast<uint32_t>(r.rDstOffY), em);
  MAddConst(kX, kX, static_cast<uint32_t>(r.rSrcOffX), em);
  MAddConst(kY, kY, static_cast<uint32_t>(r.rSrcOffY), em);
  if (f.path == MDYN_FAST_PACKED_TO_RGB16 || f.path == MDYN_FAST_PACKED_TO_PLANES) {
    // Plane 0 points at the first luma byte; groups of 4 bytes per 2 pixels.
    MDynDPISEx2(MDYN_ADD, kSrcRows, kSrcRows, kX, MDYN_LSL, 1, em);
    MDynMulEx2(MDYN_MLA, kSrcRows, kY, kPitches, kSrcRows, em);
    if (f.srcYOffset) MSubConst(kSrcRows, kSrcRows, static_cast<uint32_t>(f.srcYOffset), em);
    strSp(f, kSrcRows, f.fSrcRow);
    return;
  }
  for (int32_t i = 0; i < 3; ++i) {
    asr(f, kScratch, kY, f.sv[i]);
    MDynMulEx2(MDYN_MLA, kSrcRows + i, kScratch, kPitches + i, kSrcRows + i, em);
    asr(f, kScratch, kX, f.sh[i]);
    // Semi-planar chroma: a U and a V byte in each pair of the row.
    const bool pairs = f.path == MDYN_FAST_SEMI_TO_PLANES && i > 0;
    dpis(f, MDYN_ADD, kSrcRows + i, kSrcRows + i, kScratch, MDYN_LSL, pairs ? 1 : 0);
  }
  storeGroup(f, kSrcRows, 3, f.fSrcRow);
}

// ------------------------------------------------------------- three planes into three planes

namespace planes_to_planes {

// Registers of every shape: r0 the source row, r2 the source pitch and r1,
// r4 its double and treble, r3 the destination row, r5 the destination
// pitch, r6-r9 a group's rows, r10 scratch, lr the end of the source row.
constexpr int32_t kSrc = 0, kSrc2 = 1, kSrcPitch = 2, kDst = 3, kSrc3 = 4, kDstPitch = 5, kTmp = 10, kEnd = MDYN_LR;
constexpr int32_t kData[4] = {6, 7, 8, 9};
// r11 and r12 by shape. Unturned: the doubled and trebled destination pitch.
namespace unturned {
constexpr int32_t kDst2 = 11, kDst3 = 12;
}
// Turned, the same sampling: the transposition's masks 0x00FF00FF and
// 0x0000FFFF.
namespace transposed {
constexpr int32_t kMaskB = 11, kMaskH = 12;
}
// Turned and resampled: the word being built and scratch.
namespace gathered {
constexpr int32_t kOut = 11, kPart = 12;
}

// Offset register of row k of a group (0: none; 1: the pitch; 2 and 3 the
// doubled and tripled pitch).
int32_t rowReg(int32_t k, int32_t pitch, int32_t twice, int32_t thrice) {
  return k == 1 ? pitch : k == 2 ? twice : thrice;
}

// Four rows of four bytes in a, b, c, d into four columns (a: the first
// bytes of the rows, in row order): byte pairs, then halfword pairs,
// exchanged through one scratch register.
void transpose4(MDYN_FAST& f, const int32_t* row) {
  const int32_t a = row[0], b = row[1], c = row[2], d = row[3];
  for (const int32_t* p : {row, row + 2}) {
    dpis(f, MDYN_EOR, kTmp, p[1], p[0], MDYN_LSR, 8);
    dpis(f, MDYN_AND, kTmp, kTmp, transposed::kMaskB, MDYN_LSL, 0);
    dpis(f, MDYN_EOR, p[1], p[1], kTmp, MDYN_LSL, 0);
    dpis(f, MDYN_EOR, p[0], p[0], kTmp, MDYN_LSL, 8);
  }
  const int32_t pairs[2][2] = {{a, c}, {b, d}};
  for (const auto& p : pairs) {
    dpis(f, MDYN_EOR, kTmp, p[1], p[0], MDYN_LSR, 16);
    dpis(f, MDYN_AND, kTmp, kTmp, transposed::kMaskH, MDYN_LSL, 0);
    dpis(f, MDYN_EOR, p[1], p[1], kTmp, MDYN_LSL, 0);
    dpis(f, MDYN_EOR, p[0], p[0], kTmp, MDYN_LSL, 16);
  }
}

// Two rows of two bytes (halfwords in a, b) into two columns: the first in
// a, the second in kTmp (bits above 15 undefined).
void transpose2(MDYN_FAST& f, int32_t a, int32_t b) {
  dpi(f, MDYN_AND, kTmp, b, kByte1);
  dpis(f, MDYN_ORR, kTmp, kTmp, a, MDYN_LSR, 8);
  dpi(f, MDYN_AND, a, a, kLowByte);
  dpis(f, MDYN_ORR, a, a, b, MDYN_LSL, 8);
}

// The samples of source row x into rd for a destination row: the same
// (ns = nd), each repeated (2 into 4) or the even ones (4 into 2), bytes
// reversed for a destination stored backwards. rd may be x.
void resampleRow(MDYN_FAST& f, int32_t rd, int32_t x, int32_t ns, int32_t nd) {
  if (ns < nd) {  // x = s0 s1 (a halfword) into s0 s0 s1 s1
    dpis(f, MDYN_MOV, kTmp, 0, x, MDYN_LSR, 8);
    dpis(f, MDYN_ORR, kTmp, kTmp, kTmp, MDYN_LSL, 8);
    dpi(f, MDYN_AND, rd, x, kLowByte);
    dpis(f, MDYN_ORR, rd, rd, rd, MDYN_LSL, 8);
    dpis(f, MDYN_ORR, rd, rd, kTmp, MDYN_LSL, 16);
  } else if (ns > nd) {  // s0 s1 s2 s3 into s0 s2
    dpi(f, MDYN_AND, kTmp, x, kByte2);
    dpi(f, MDYN_AND, rd, x, kLowByte);
    dpis(f, MDYN_ORR, rd, rd, kTmp, MDYN_LSR, 8);
  } else if (rd != x) {
    dpis(f, MDYN_MOV, rd, 0, x, MDYN_LSL, 0);
  }
  if (f.flipX && nd == 4) reverseWord(f, rd, kTmp);
  if (f.flipX && nd == 2) reverseHalf(f, rd, kTmp);
}

// One unturned 4x4 group of plane i: the source rows the destination rows
// take (a destination row without a source row of its own repeats the one
// above; source rows without a destination row are not read) into r6-r9,
// then each destination row resampled and stored.
void rows(MDYN_FAST& f, int32_t i) {
  const int32_t ns = f.src.samples[i][0], sacc = f.src.access[i][0];
  const int32_t nd = f.dst.samples[i][0], dacc = f.dst.access[i][0];
  const int32_t srows = 4 >> f.sv[i], drows = 4 >> f.dv[i];
  int32_t srcOf[4] = {0, 0, 0, 0}, uses[4] = {0, 0, 0, 0};
  for (int32_t k = 0; k < drows; ++k) ++uses[srcOf[k] = (k << f.dv[i]) >> f.sv[i]];
  // Rows 1.. by address, row 0 post-indexed past the group.
  for (int32_t k = srows - 1; k > 0; --k)
    if (uses[k]) ldstReg(f, MDYN_LDR, sacc, kData[k], kSrc, rowReg(k, kSrcPitch, kSrc2, kSrc3));
  ldst(f, MDYN_LDR, sacc, kData[0], kSrc, ns, true);
  // Registers of rows not read hold the rows made from a source row that
  // another destination row still takes.
  int32_t spare[4], nSpare = 0, out[4];
  for (int32_t k = 0; k < 4; ++k)
    if (k >= srows || !uses[k]) spare[nSpare++] = kData[k];
  const bool change = ns != nd || (f.flipX && nd > 1);
  for (int32_t k = 0; k < drows; ++k) {
    const int32_t x = kData[srcOf[k]];
    out[k] = x;
    if (!change) continue;
    if (--uses[srcOf[k]] > 0) out[k] = spare[--nSpare];
    resampleRow(f, out[k], x, ns, nd);
  }
  for (int32_t k = drows - 1; k > 0; --k)
    ldstReg(f, MDYN_STR, dacc, out[k], kDst, rowReg(k, kDstPitch, unturned::kDst2, unturned::kDst3));
  ldst(f, MDYN_STR, dacc, out[0], kDst, f.flipX ? -nd : nd, true);
}

// One turned 4x4 group of plane i: source rows into r6-r9, transposed.
void turnedGroup(MDYN_FAST& f, int32_t i) {
  const int32_t n = f.src.samples[i][0], rows = 4 >> f.sv[i], acc = f.src.access[i][0];
  // Rows 1.. by address, row 0 post-indexed past the group.
  for (int32_t k = rows - 1; k > 0; --k) ldstReg(f, MDYN_LDR, acc, kData[k], kSrc, rowReg(k, kSrcPitch, kSrc2, kSrc3));
  ldst(f, MDYN_LDR, acc, kData[0], kSrc, n, true);
  // Column j of the group is destination row j, its samples in
  // source-row order (reversed for a destination stored backwards).
  int32_t order[4];
  for (int32_t k = 0; k < rows; ++k) order[k] = kData[f.flipX ? rows - 1 - k : k];
  if (n == 4) transpose4(f, order);
  if (n == 2) {
    transpose2(f, order[0], order[1]);
    order[1] = kTmp;
  }
  for (int32_t k = 0; k < n; ++k) ldstReg(f, MDYN_STR, acc, order[k], kDst, kDstPitch, true);
}

// A turned plane whose sampling in the routine's orientation is not the
// source's (chroma halved or doubled on the way, or a plane not square in
// samples): destination sample (r, c) in the routine's orientation is the
// source sample of its cell's first pixel; destination row c takes the
// samples of column c, gathered byte by byte from the source rows they
// come from (reversed for a destination stored backwards), stored with the
// pitch as a post-increment.
void turnedResampled(MDYN_FAST& f, int32_t i) {
  const int32_t ns = f.src.samples[i][0], sacc = f.src.access[i][0], srows = 4 >> f.sv[i];
  // Routine-orientation destination: rows of a group from the
  // destination's columns, columns from its rows.
  const int32_t dvR = f.dh[i], dhR = f.dv[i], nr = 4 >> dvR, nc = 4 >> dhR;
  const int32_t dacc = nr == 4 ? 2 : nr == 2 ? 1 : 0;
  bool need[4] = {false, false, false, false};
  for (int32_t r = 0; r < nr; ++r) need[(r << dvR) >> f.sv[i]] = true;
  // Rows 1.. by address, row 0 post-indexed past the group.
  for (int32_t k = srows - 1; k > 0; --k)
    if (need[k]) ldstReg(f, MDYN_LDR, sacc, kData[k], kSrc, rowReg(k, kSrcPitch, kSrc2, kSrc3));
  ldst(f, MDYN_LDR, sacc, kData[0], kSrc, ns, true);
  for (int32_t c = 0; c < nc; ++c) {
    const int32_t from = (c << dhR) >> f.sh[i];
    for (int32_t r = 0; r < nr; ++r) {
      const int32_t to = f.flipX ? nr - 1 - r : r;
      placeByte(f, gathered::kOut, r ? gathered::kOut : -1, kData[(r << dvR) >> f.sv[i]], from, to, gathered::kPart);
    }
    ldstReg(f, MDYN_STR, dacc, gathered::kOut, kDst, kDstPitch, true);
  }
}

// Turned plane of halved chroma, two groups at once: two source rows of
// four samples into four destination rows of two (destination row j gets
// sample j of each row), the byte pairs exchanged through one scratch
// register.
void turnedGroupPair(MDYN_FAST& f) {
  ldstReg(f, MDYN_LDR, 2, kData[1], kSrc, kSrcPitch);
  ldst(f, MDYN_LDR, 2, kData[0], kSrc, 4, true);
  const int32_t a = kData[f.flipX ? 1 : 0], b = kData[f.flipX ? 0 : 1];
  dpis(f, MDYN_EOR, kTmp, b, a, MDYN_LSR, 8);
  dpis(f, MDYN_AND, kTmp, kTmp, transposed::kMaskB, MDYN_LSL, 0);
  dpis(f, MDYN_EOR, b, b, kTmp, MDYN_LSL, 0);
  dpis(f, MDYN_EOR, a, a, kTmp, MDYN_LSL, 8);
  ldstReg(f, MDYN_STR, 1, a, kDst, kDstPitch, true);
  ldstReg(f, MDYN_STR, 1, b, kDst, kDstPitch, true);
  dpis(f, MDYN_MOV, a, 0, a, MDYN_LSR, 16);
  ldstReg(f, MDYN_STR, 1, a, kDst, kDstPitch, true);
  dpis(f, MDYN_MOV, b, 0, b, MDYN_LSR, 16);
  ldstReg(f, MDYN_STR, 1, b, kDst, kDstPitch, true);
}

void pass(MDYN_FAST& f, int32_t i) {
  MDYN_EMITTER* em = f.em;
  const int32_t rowsLog = 2 - f.sv[i];
  ldrSp(f, kSrcPitch, f.fSrcPitch + 4 * i);
  ldrSp(f, kDstPitch, f.fDstPitch + 4 * i);
  dpis(f, MDYN_MOV, kSrc2, 0, kSrcPitch, MDYN_LSL, 1);
  dpis(f, MDYN_ADD, kSrc3, kSrc2, kSrcPitch, MDYN_LSL, 0);
  // Turned, the plane's sampling in the routine's orientation is the
  // source's and the plane square in samples (transposed in registers), or
  // it is resampled on the way.
  const bool resampled = f.trans && (f.dv[i] != f.sh[i] || f.dh[i] != f.sv[i] || f.sh[i] != f.sv[i]);
  if (f.trans && !resampled) {
    MMoveConst(transposed::kMaskB, 0x00FF00FF, em);
    MMoveConst(transposed::kMaskH, 0x0000FFFF, em);
  } else if (!f.trans) {
    dpis(f, MDYN_MOV, unturned::kDst2, 0, kDstPitch, MDYN_LSL, 1);
    dpis(f, MDYN_ADD, unturned::kDst3, unturned::kDst2, kDstPitch, MDYN_LSL, 0);
  }
  ldrSp(f, kTmp, f.fHeight);
  strSp(f, kTmp, f.fRows);
  const int32_t rowLoop = em->count;
  ldrSp(f, kSrc, f.fSrcRow + 4 * i);
  ldrSp(f, kDst, f.fDstRow + 4 * i);
  ldrSp(f, kEnd, f.fWidth);
  // Turned planes of halved chroma go by pairs of groups (the loop ends
  // before a last single group, which follows it when the width asks).
  const bool wide = f.trans && !resampled && f.src.samples[i][0] == 2;
  if (wide) {
    asr(f, kEnd, kEnd, f.sh[i]);
    MDynDPIEx2(MDYN_BIC, kEnd, kEnd, 3, 0, em);
    MDynDPISEx2I3(MDYN_ADD, kEnd, kSrc, kEnd, em);
    MDynDPISEx2I3(MDYN_CMP, 0, kSrc, kEnd, em);
    branch(f, MDYN_EQ, f.labelTail[i]);
  } else {
    dpis(f, MDYN_ADD, kEnd, kSrc, kEnd, f.sh[i] ? MDYN_ASR : MDYN_LSL, f.sh[i]);
  }
  const int32_t colLoop = em->count;
  if (wide) turnedGroupPair(f);
  else if (resampled) turnedResampled(f, i);
  else if (f.trans) turnedGroup(f, i);
  else rows(f, i);
  MDynDPISEx2I3(MDYN_CMP, 0, kSrc, kEnd, em);
  branch(f, MDYN_NE, colLoop);
  if (wide) {
    f.labelTail[i] = em->count;
    ldrSp(f, kTmp, f.fWidth);
    MFlag(MDYN_SETFLAGS, em);
    MDynDPIEx2(MDYN_AND, kTmp, kTmp, 4, 0, em);  // a group of 4 pixels left over
    branch(f, MDYN_EQ, f.labelNext[i]);
    turnedGroup(f, i);
    f.labelNext[i] = em->count;
  }
  // Next group row: the plane's rows of a group down the source; down the
  // destination, or along it when turned.
  ldrSp(f, kSrc, f.fSrcRow + 4 * i);
  dpis(f, MDYN_ADD, kSrc, kSrc, kSrcPitch, MDYN_LSL, rowsLog);
  strSp(f, kSrc, f.fSrcRow + 4 * i);
  ldrSp(f, kDst, f.fDstRow + 4 * i);
  if (f.trans) {
    const int32_t along = f.dst.samples[i][0];  // the samples a destination row takes from a group
    if (f.flipX) MSubConst(kDst, kDst, static_cast<uint32_t>(along), em);
    else MAddConst(kDst, kDst, static_cast<uint32_t>(along), em);
  } else {
    dpis(f, MDYN_ADD, kDst, kDst, kDstPitch, MDYN_LSL, 2 - f.dv[i]);
  }
  strSp(f, kDst, f.fDstRow + 4 * i);
  ezugen::countDown(f, f.fRows, 4, rowLoop, kTmp);
}

}  // namespace planes_to_planes

// ------------------------------------------------------------- semi-planar 4:2:0 into three planes, turned

namespace semi_to_planes {

// Registers of the chroma pass: r0, r1 the U pointer in the group's two
// chroma rows, r2, r4 the V pointer in them, r3 and r5 the destination U
// and V rows, r6-r9 loaded samples, r10 and r11 the destination U and V
// pitches, r12 scratch, lr the end of the first U row.
constexpr int32_t kU0 = 0, kU1 = 1, kV0 = 2, kDstU = 3, kV1 = 4, kDstV = 5, kPitchU = 10, kPitchV = 11, kTmp = 12,
                  kEnd = MDYN_LR;
constexpr int32_t kS00 = 6, kS10 = 7, kS01 = 8, kS11 = 9;  // sample (chroma row, cell) of the group

// One plane's four cells of the group: destination row k (in the routine's
// orientation) takes cell k of both chroma rows, the first row's sample
// first (last for a destination stored backwards), as one halfword stored
// with the pitch as a post-increment.
void cells(MDYN_FAST& f, int32_t row0, int32_t row1, int32_t dst, int32_t pitch) {
  ldst(f, MDYN_LDR, 0, kS01, row0, 2);
  ldst(f, MDYN_LDR, 0, kS11, row1, 2);
  ldst(f, MDYN_LDR, 0, kS00, row0, 4, true);
  ldst(f, MDYN_LDR, 0, kS10, row1, 4, true);
  const int32_t pairs[2][2] = {{kS00, kS10}, {kS01, kS11}};
  for (const auto& p : pairs) {
    const int32_t first = p[f.flipX ? 1 : 0], second = p[f.flipX ? 0 : 1];
    dpis(f, MDYN_ORR, kTmp, first, second, MDYN_LSL, 8);
    ldstReg(f, MDYN_STR, 1, kTmp, dst, pitch, true);
  }
}

void chromaPass(MDYN_FAST& f) {
  MDYN_EMITTER* em = f.em;
  ldrSp(f, kPitchU, f.fDstPitch + 4);
  ldrSp(f, kPitchV, f.fDstPitch + 8);
  ldrSp(f, kTmp, f.fHeight);
  strSp(f, kTmp, f.fRows);
  const int32_t rowLoop = em->count;
  ldrSp(f, kU0, f.fSrcRow + 4);
  ldrSp(f, kV0, f.fSrcRow + 8);
  ldrSp(f, kTmp, f.fSrcPitch + 4);
  MDynDPISEx2I3(MDYN_ADD, kU1, kU0, kTmp, em);
  ldrSp(f, kTmp, f.fSrcPitch + 8);
  MDynDPISEx2I3(MDYN_ADD, kV1, kV0, kTmp, em);
  ldrSp(f, kDstU, f.fDstRow + 4);
  ldrSp(f, kDstV, f.fDstRow + 8);
  // A group of four pixels holds two pairs: four bytes of the row.
  ldrSp(f, kEnd, f.fWidth);
  MDynDPISEx2I3(MDYN_ADD, kEnd, kU0, kEnd, em);
  const int32_t colLoop = em->count;
  cells(f, kU0, kU1, kDstU, kPitchU);
  cells(f, kV0, kV1, kDstV, kPitchV);
  MDynDPISEx2I3(MDYN_CMP, 0, kU0, kEnd, em);
  branch(f, MDYN_NE, colLoop);
  // Next group row: two chroma rows down the source; two samples along
  // the destination rows (back when mirrored).
  for (int32_t i = 1; i < 3; ++i) {
    const int32_t row = i == 1 ? kU0 : kV0, dst = i == 1 ? kDstU : kDstV;
    ldrSp(f, row, f.fSrcRow + 4 * i);
    ldrSp(f, kTmp, f.fSrcPitch + 4 * i);
    dpis(f, MDYN_ADD, row, row, kTmp, MDYN_LSL, 1);
    strSp(f, row, f.fSrcRow + 4 * i);
    ldrSp(f, dst, f.fDstRow + 4 * i);
    if (f.flipX) MSubConst(dst, dst, 2, em);
    else MAddConst(dst, dst, 2, em);
    strSp(f, dst, f.fDstRow + 4 * i);
  }
  ezugen::countDown(f, f.fRows, 4, rowLoop, kTmp);
}

}  // namespace semi_to_planes

// ------------------------------------------------------------- packed 4:2:2 into 16-bit RGB

namespace packed_to_rgb16 {

// Registers: r0 and r1 the group's two source rows, r2 the second
// destination row (turned: the destination pitch), r3 the first, r4 and r5
// the chroma words of a pair, r6-r8 the pixel (Y, U, V in, R, G, B out),
// r9 and r10 the rows' pixel pairs, r11 the YUV-to-RGB table, r12 and r9
// packed pixels, lr the end of the source row.
constexpr int32_t kRow0 = 0, kRow1 = 1, kDst1 = 2, kDst0 = 3, kPixY = 6, kPixU = 7, kPixV = 8, kPair0 = 9,
                  kPair1 = 10, kTable = 11, kPacked = 12, kEnd = MDYN_LR;

// MGetYUVMember: byte `at` of the pair word w into rd.
void getByte(MDYN_FAST& f, int32_t rd, int32_t w, int32_t at) {
  if (at == 3) return dpis(f, MDYN_MOV, rd, 0, w, MDYN_LSR, 24);
  int32_t from = w;
  if (at) {
    dpis(f, MDYN_MOV, rd, 0, w, MDYN_LSR, 8 * at);
    from = rd;
  }
  MDynDPIEx2(MDYN_AND, rd, from, 255, 0, f.em);
}

// MPacketYUVTORGB: pixel k (0, 1) of the pair in w into R, G, B in r6-r8;
// the pair's chroma words first, for pixel 0 only.
void pairPixel(MDYN_FAST& f, int32_t w, int32_t k) {
  if (!k) {
    getByte(f, kPixU, w, f.uAt);
    getByte(f, kPixV, w, f.vAt);
    ezugen::chromaTerms(f, kPixU, kPixV);
  }
  getByte(f, kPixY, w, f.lumaAt[k]);
  ezugen::yuvToRgb(f, nullptr);
}

// The halfword of a word a pixel takes: pixel `slot` (0 first along the
// destination row) in the low half, the other in the high half; mirrored,
// the other way round.
int32_t halfOf(const MDYN_FAST& f, int32_t slot) { return 16 * (slot ^ (f.flipX ? 1 : 0)); }

// MStoreRGB16, unturned: a row's pair as one word at its row, the pointer
// past it (backwards when mirrored).
void pairRow(MDYN_FAST& f, int32_t w, int32_t d) {
  for (int32_t k = 0; k < 2; ++k) {
    pairPixel(f, w, k);
    ezugen::packPixel(f, kPacked, halfOf(f, k), k == 0, false);
  }
  ldst(f, MDYN_STR, 2, kPacked, d, f.flipX ? -4 : 4, true);
}

// One 2x2 group: a pixel pair from each source row. Turned, pixel k of
// both rows forms the word of destination row k (row 0's pixel first),
// stored with the pitch as post-increment.
void MPacketYUVTORGBGroup(MDYN_FAST& f) {
  ldst(f, MDYN_LDR, 2, kPair0, kRow0, 4, true);
  ldst(f, MDYN_LDR, 2, kPair1, kRow1, 4, true);
  if (!f.trans) {
    pairRow(f, kPair0, kDst0);
    pairRow(f, kPair1, kDst1);
    return;
  }
  // Row 0: pixel 0 into r12, pixel 1 into r9 (the pair word is spent once
  // its second luma is out).
  const int32_t out[2] = {kPacked, kPair0};
  for (int32_t row = 0; row < 2; ++row) {
    const int32_t w = row ? kPair1 : kPair0;
    for (int32_t k = 0; k < 2; ++k) {
      pairPixel(f, w, k);
      ezugen::packPixel(f, out[k], halfOf(f, row), row == 0, false);
    }
  }
  for (int32_t k = 0; k < 2; ++k) ldstReg(f, MDYN_STR, 2, out[k], kDst0, kDst1, true);
}

void emit(MDYN_FAST& f) {
  MDYN_EMITTER* em = f.em;
  ezugen::pcAddress(*f.owner, kTable, f.owner->tableAt);
  if (f.trans) ldrSp(f, kDst1, f.fDstPitch);
  ldrSp(f, kPacked, f.fHeight);
  strSp(f, kPacked, f.fRows);
  const int32_t rowLoop = em->count;
  ldrSp(f, kRow0, f.fSrcRow);
  ezugen::rowBelow(f, kRow1, kRow0, f.fSrcPitch);
  ldrSp(f, kDst0, f.fDstRow);
  if (!f.trans) ezugen::rowBelow(f, kDst1, kDst0, f.fDstPitch);
  ldrSp(f, kEnd, f.fWidth);
  dpis(f, MDYN_ADD, kEnd, kRow0, kEnd, MDYN_LSL, 1);  // 2 bytes a pixel
  const int32_t colLoop = em->count;
  MPacketYUVTORGBGroup(f);
  MDynDPISEx2I3(MDYN_CMP, 0, kRow0, kEnd, em);
  branch(f, MDYN_NE, colLoop);
  // Next pair of rows: two source rows down; two destination rows down, or
  // turned two pixels along (back when mirrored).
  ldrSp(f, kRow0, f.fSrcRow);
  ldrSp(f, kPacked, f.fSrcPitch);
  dpis(f, MDYN_ADD, kRow0, kRow0, kPacked, MDYN_LSL, 1);
  strSp(f, kRow0, f.fSrcRow);
  ldrSp(f, kDst0, f.fDstRow);
  if (f.trans) {
    ezugen::addTo(f, kDst0, f.flipX ? -4 : 4);
  } else {
    ldrSp(f, kPacked, f.fDstPitch);
    dpis(f, MDYN_ADD, kDst0, kDst0, kPacked, MDYN_LSL, 1);
  }
  strSp(f, kDst0, f.fDstRow);
  ezugen::countDown(f, f.fRows, 2, rowLoop, kPacked);
}

}  // namespace packed_to_rgb16

// ------------------------------------------------------------- packed 4:2:2 into three planes

namespace packed_to_planes {

// Registers of both shapes: r0 the group's first source row, r2 the source
// pitch, r3-r5 the planes' group starts, lr the end of the source row.
constexpr int32_t kSrc = 0, kSrcPitch = 2, kDstPlanes = 3, kEnd = MDYN_LR;

namespace unturned {

// r1 a lower row, r6 and r7 the two words of a row, r8 the gathered word,
// r9 scratch, r10 = 255, r11 the luma pitch, r12 a row offset (the row
// loop's scratch).
constexpr int32_t kRow = 1, kW0 = 6, kW1 = 7, kOut = 8, kPart = 9, kByte = 10, kLumaPitch = 11, kOff = 12,
                  kScratch = kOff;

// MGetYUVMemberEx: byte `at` of word 0 or 1 of the group row into rd.
void getMember(MDYN_FAST& f, int32_t rd, int32_t word, int32_t at) {
  const int32_t src = word ? kW1 : kW0;
  if (at == 3) dpis(f, MDYN_MOV, rd, 0, src, MDYN_LSR, 24);
  else dpis(f, MDYN_AND, rd, kByte, src, at ? MDYN_LSR : MDYN_LSL, 8 * at);
}

// The samples of one destination row of plane i from the row's words into
// kOut: luma 4; chroma 2 (or each repeated for a full-resolution plane), in
// pixel order, reversed for a destination stored backwards.
void gatherRow(MDYN_FAST& f, int32_t i) {
  int32_t bytes[4], words[4], n = 0;
  for (int32_t p = 0; p < (i ? 2 : 4); ++p) {
    bytes[n] = i == 0 ? f.lumaAt[p & 1] : i == 1 ? f.uAt : f.vAt;
    words[n++] = i == 0 ? p >> 1 : p;
  }
  const bool repeat = i > 0 && f.dh[i] == 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t s = f.flipX ? n - 1 - k : k;
    const int32_t rd = k ? kPart : kOut;
    getMember(f, rd, words[s], bytes[s]);
    if (repeat) dpis(f, MDYN_ORR, rd, rd, rd, MDYN_LSL, 8);
    if (k) dpis(f, MDYN_ORR, kOut, kOut, kPart, MDYN_LSL, repeat ? 16 * k : 8 * k);
  }
}

// Row `row` (1-3) of destination plane i: its offset from the plane's
// group start into kOff (luma: from the pitch register).
void rowOffset(MDYN_FAST& f, int32_t i, int32_t row) {
  int32_t pitch = kLumaPitch;
  if (i) {
    ldrSp(f, kOff, f.fDstPitch + 4 * i);
    pitch = kOff;
  }
  if (row == 2) dpis(f, MDYN_MOV, kOff, 0, pitch, MDYN_LSL, 1);
  if (row == 3) dpis(f, MDYN_ADD, kOff, pitch, pitch, MDYN_LSL, 1);
  if (row == 1 && i) return;
  if (row == 1) dpis(f, MDYN_MOV, kOff, 0, pitch, MDYN_LSL, 0);
}

// MPacket422ToPlanarYUVFix: one 4x4 group, row by row: the row's two words,
// then each plane's samples of that row (chroma of a plane with halved
// vertical resolution from the even rows).
void MPacket422ToPlanarYUVFix(MDYN_FAST& f) {
  MDYN_EMITTER* em = f.em;
  for (int32_t k = 0; k < 4; ++k) {
    int32_t base = kSrc;
    if (k) {
      dpis(f, MDYN_ADD, kRow, k == 1 ? kSrc : kRow, kSrcPitch, MDYN_LSL, 0);
      base = kRow;
    }
    ldst(f, MDYN_LDR, 2, kW1, base, 4);
    ldst(f, MDYN_LDR, 2, kW0, base, 0);
    for (int32_t i = 0; i < 3; ++i) {
      if (!f.dst.samples[i][k]) continue;
      gatherRow(f, i);
      const int32_t acc = f.dst.access[i][k], row = k >> f.dv[i];
      if (!row) {
        ldst(f, MDYN_STR, acc, kOut, kDstPlanes + i, 0);
        continue;
      }
      if (i == 0 && row == 1) {
        ldstReg(f, MDYN_STR, acc, kOut, kDstPlanes, kLumaPitch);
        continue;
      }
      rowOffset(f, i, row);
      ldstReg(f, MDYN_STR, acc, kOut, kDstPlanes + i, kOff);
    }
  }
  MAddConst(kSrc, kSrc, 8, em);
  for (int32_t i = 0; i < 3; ++i) {
    const uint32_t n = static_cast<uint32_t>(f.dst.samples[i][0]);
    if (f.flipX) MSubConst(kDstPlanes + i, kDstPlanes + i, n, em);
    else MAddConst(kDstPlanes + i, kDstPlanes + i, n, em);
  }
}

}  // namespace unturned

namespace turned {

// r1, r11 and r12 the three rows below the group's first, r6-r8 the
// planes' pitches, r9 a loaded sample, r10 the gathered samples of a
// destination row (the row loop's scratch).
constexpr int32_t kRow1 = 1, kDstPitches = 6, kSample = 9, kGathered = 10, kRow2 = 11, kRow3 = 12,
                  kScratch = kGathered;

// One turned 4x4 group: destination sample (r, c) of plane i in the
// routine's orientation is the source sample of its cell's first pixel
// (row r << dh, column c << dv; chroma: that pixel's pair's). Destination
// row c takes column c's samples, loaded byte by byte from the group's
// source rows (reversed for a destination stored backwards) and stored with
// the plane's pitch as a post-increment.
void turnedGroup(MDYN_FAST& f) {
  dpis(f, MDYN_ADD, kRow1, kSrc, kSrcPitch, MDYN_LSL, 0);
  dpis(f, MDYN_ADD, kRow2, kRow1, kSrcPitch, MDYN_LSL, 0);
  dpis(f, MDYN_ADD, kRow3, kRow2, kSrcPitch, MDYN_LSL, 0);
  const int32_t rowBase[4] = {kSrc, kRow1, kRow2, kRow3};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t nr = 4 >> f.dh[i], nc = 4 >> f.dv[i];
    const int32_t acc = nr == 4 ? 2 : nr == 2 ? 1 : 0;
    for (int32_t c = 0; c < nc; ++c) {
      const int32_t col = c << f.dv[i];
      const int32_t at = 4 * (col >> 1) + (i == 0 ? f.lumaAt[col & 1] : i == 1 ? f.uAt : f.vAt);
      for (int32_t r = 0; r < nr; ++r) {
        const int32_t to = f.flipX ? nr - 1 - r : r;
        ldst(f, MDYN_LDR, 0, kSample, rowBase[r << f.dh[i]], at);
        dpis(f, r ? MDYN_ORR : MDYN_MOV, kGathered, r ? kGathered : 0, kSample, MDYN_LSL, 8 * to);
      }
      ldstReg(f, MDYN_STR, acc, kGathered, kDstPlanes + i, kDstPitches + i, true);
    }
  }
  MAddConst(kSrc, kSrc, 8, f.em);
}

}  // namespace turned

void emit(MDYN_FAST& f) {
  MDYN_EMITTER* em = f.em;
  // Turned, the destination pitches stay in registers; unturned, the luma
  // pitch and the byte mask do.
  const int32_t scratch = f.trans ? turned::kScratch : unturned::kScratch;
  ldrSp(f, kSrcPitch, f.fSrcPitch);
  if (f.trans) {
    for (int32_t i = 0; i < 3; ++i) ldrSp(f, turned::kDstPitches + i, f.fDstPitch + 4 * i);
  } else {
    ldrSp(f, unturned::kLumaPitch, f.fDstPitch);
    MMoveConst(unturned::kByte, 255, em);
  }
  ldrSp(f, scratch, f.fHeight);
  strSp(f, scratch, f.fRows);
  const int32_t rowLoop = em->count;
  ldrSp(f, kSrc, f.fSrcRow);
  for (int32_t i = 0; i < 3; ++i) ldrSp(f, kDstPlanes + i, f.fDstRow + 4 * i);
  ldrSp(f, kEnd, f.fWidth);
  dpis(f, MDYN_ADD, kEnd, kSrc, kEnd, MDYN_LSL, 1);
  const int32_t colLoop = em->count;
  if (f.trans) turned::turnedGroup(f);
  else unturned::MPacket422ToPlanarYUVFix(f);
  MDynDPISEx2I3(MDYN_CMP, 0, kSrc, kEnd, em);
  branch(f, MDYN_NE, colLoop);
  // Next group row: four source rows down; the destination rows down, or
  // turned the samples a destination row takes from a group along the
  // destination rows (back when mirrored).
  ldrSp(f, kSrc, f.fSrcRow);
  dpis(f, MDYN_ADD, kSrc, kSrc, kSrcPitch, MDYN_LSL, 2);
  strSp(f, kSrc, f.fSrcRow);
  for (int32_t i = 0; i < 3; ++i) {
    ldrSp(f, kDstPlanes + i, f.fDstRow + 4 * i);
    if (f.trans) {
      const uint32_t along = static_cast<uint32_t>(f.dst.samples[i][0]);
      if (f.flipX) MSubConst(kDstPlanes + i, kDstPlanes + i, along, em);
      else MAddConst(kDstPlanes + i, kDstPlanes + i, along, em);
    } else {
      ldrSp(f, scratch, f.fDstPitch + 4 * i);
      dpis(f, MDYN_ADD, kDstPlanes + i, kDstPlanes + i, scratch, MDYN_LSL, 2 - f.dv[i]);
    }
    strSp(f, kDstPlanes + i, f.fDstRow + 4 * i);
  }
  ezugen::countDown(f, f.fRows, 4, rowLoop, scratch);
}

}  // namespace packed_to_planes

// ------------------------------------------------------------- three planes into packed 4:2:2

namespace planes_to_packed {

// Registers: r0 and r4 the luma rows, r1 and r2 the chroma rows (U, V; the
// source rows r0-r2 are the planes' in order), r3 and r5 the destination
// rows (r4 and r5 only when two rows share a chroma row), r6 and r7 the
// chroma of the group's two pixel pairs in their bytes of a destination
// word, r8 and r9 loaded samples, r10 scratch, r11 a byte mask (0x00FF00FF
// or 0xFF00FF00), r12 the word being built, lr the end of the luma row.
constexpr int32_t kYa = 0, kU = 1, kV = 2, kDa = 3, kYb = 4, kDb = 5, kC0 = 6, kC1 = 7, kLoad0 = 8, kLoad1 = 9,
                  kScratch = 10, kMask = 11, kWord = 12, kEnd = MDYN_LR;
constexpr int32_t kSrcRows = kYa;  // r0-r2: the rows of planes 0-2

// The chroma of one step into r6 (pixels 0 and 1) and r7 (pixels 2 and 3),
// each sample at its byte of the destination word: a pair's chroma is its
// first pixel's (the even samples of full-resolution chroma).
void chromaWords(MDYN_FAST& f) {
  // The plane whose byte comes first in the destination group, at byte
  // `at` (0 or 1), and the other at at + 2.
  const bool uFirst = f.uAt < f.vAt;
  const int32_t first = uFirst ? kU : kV, second = uFirst ? kV : kU, at = uFirst ? f.uAt : f.vAt;
  const int32_t n = f.src.samples[1][0], acc = f.src.access[1][0];
  ldst(f, MDYN_LDR, acc, kLoad0, first, n, true);
  ldst(f, MDYN_LDR, acc, kLoad1, second, n, true);
  if (n == 2) {
    // Halfwords f0 f1 and s0 s1 into one word f0 f1 s0 s1; the mask keeps
    // f(k) and s(k) at bytes at and at + 2.
    dpis(f, MDYN_ORR, kLoad0, kLoad0, kLoad1, MDYN_LSL, 16);
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t shift = 8 * (at - k);
      dpis(f, MDYN_AND, k ? kC1 : kC0, kMask, kLoad0, shift < 0 ? MDYN_LSR : MDYN_LSL, shift < 0 ? -shift : shift);
    }
    return;
  }
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t rd = k ? kC1 : kC0;
    placeByte(f, rd, -1, kLoad0, 2 * k, at, kScratch);
    placeByte(f, rd, rd, kLoad1, 2 * k, at + 2, kScratch);
  }
}

// One luma row of the group (its word post-indexed from the row register)
// into two destination words, stored at the destination row register
// (advanced past the group): pixels 0 and 1 with r6's chroma, 2 and 3 with
// r7's; mirrored, the pixels of a pair trade places and the pairs too.
void lumaRow(MDYN_FAST& f, int32_t y, int32_t d) {
  ldst(f, MDYN_LDR, 2, kLoad0, y, 4, true);
  for (int32_t pair = 0; pair < 2; ++pair) {
    const int32_t left = 2 * pair + (f.flipX ? 1 : 0), right = 2 * pair + (f.flipX ? 0 : 1);
    placeByte(f, kWord, pair ? kC1 : kC0, kLoad0, left, f.lumaAt[0], kScratch);
    placeByte(f, kWord, kWord, kLoad0, right, f.lumaAt[1], kScratch);
    if (!f.flipX) ldst(f, MDYN_STR, 2, kWord, d, 4, true);
    else if (!pair) ldst(f, MDYN_STR, 2, kWord, d, 4);
    else ldst(f, MDYN_STR, 2, kWord, d, -8, true);
  }
}

void emit(MDYN_FAST& f) {
  MDYN_EMITTER* em = f.em;
  const bool pairRows = f.sv[1] == 1;  // two luma rows a step share a chroma row
  const bool low = (f.uAt < f.vAt ? f.uAt : f.vAt) == 0;
  MMoveConst(kMask, low ? 0x00FF00FFu : 0xFF00FF00u, em);
  ldrSp(f, kWord, f.fHeight);
  strSp(f, kWord, f.fRows);
  const int32_t rowLoop = em->count;
  for (int32_t i = 0; i < 3; ++i) ldrSp(f, kSrcRows + i, f.fSrcRow + 4 * i);
  ldrSp(f, kDa, f.fDstRow);
  if (pairRows) {
    ezugen::rowBelow(f, kYb, kYa, f.fSrcPitch);
    ezugen::rowBelow(f, kDb, kDa, f.fDstPitch);
  }
  ldrSp(f, kEnd, f.fWidth);
  MDynDPISEx2I3(MDYN_ADD, kEnd, kYa, kEnd, em);
  const int32_t colLoop = em->count;
  chromaWords(f);
  lumaRow(f, kYa, kDa);
  if (pairRows) lumaRow(f, kYb, kDb);
  MDynDPISEx2I3(MDYN_CMP, 0, kYa, kEnd, em);
  branch(f, MDYN_NE, colLoop);
  // Next step: one or two luma and destination rows, one chroma row.
  const int32_t rowsLog = pairRows ? 1 : 0;
  for (int32_t i = 0; i < 3; ++i) {
    ldrSp(f, kSrcRows + i, f.fSrcRow + 4 * i);
    ldrSp(f, kWord, f.fSrcPitch + 4 * i);
    dpis(f, MDYN_ADD, kSrcRows + i, kSrcRows + i, kWord, MDYN_LSL, i ? 0 : rowsLog);
    strSp(f, kSrcRows + i, f.fSrcRow + 4 * i);
  }
  ldrSp(f, kDa, f.fDstRow);
  ldrSp(f, kWord, f.fDstPitch);
  dpis(f, MDYN_ADD, kDa, kDa, kWord, MDYN_LSL, rowsLog);
  strSp(f, kDa, f.fDstRow);
  ezugen::countDown(f, f.fRows, 1 << rowsLog, rowLoop, kWord);
}

}  // namespace planes_to_packed

}  // namespace

void MCalPixelInfo(int32_t planes, int32_t width, int32_t rows, int32_t direction, const int32_t h[3],
                   const int32_t v[3], MDYN_PIXEL_INFO* info) {
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 4; ++k) {
      const bool used = i < planes && k < rows && (k & ((1 << v[i]) - 1)) == 0;
      const int32_t n = used ? width >> h[i] : 0;
      info->samples[i][k] = n;
      info->access[i][k] = direction > 0 && n == 4 ? 2 : direction > 0 && n == 2 ? 1 : 0;
    }
  }
}

bool MDynFastPlan(MPP_CONVERT_CONTEXT* ctx, MDYN_BLOCK_GEN* owner, bool dither, int32_t ax, int32_t ay, int32_t pmx,
                  int32_t pmy, MDYN_FAST* f) {
  *f = MDYN_FAST{};
  f->c = ctx;
  f->em = &ctx->emitter;
  f->owner = owner;
  const MPP_ROUTINE& r = ctx->r;
  if (ctx->mode != 3 || ctx->adjust || !ctx->exact) return false;
  // Error diffusion carries from pixel to pixel in the block code's order;
  // those routines keep to it.
  if (ctx->kind != 0 && (ctx->kind != 1 || dither)) return false;
  f->trans = r.transpose != 0;
  f->flipX = r.dstLayout.xStep[0] < 0;
  // The context's destination sampling is in the routine's orientation.
  const int32_t* dstH = f->trans ? ctx->dstSampling.v : ctx->dstSampling.h;
  const int32_t* dstV = f->trans ? ctx->dstSampling.h : ctx->dstSampling.v;
  for (int32_t i = 0; i < 3; ++i) {
    f->sh[i] = MDynLog2(ctx->srcSampling.h[i]);
    f->sv[i] = MDynLog2(ctx->srcSampling.v[i]);
    f->dh[i] = MDynLog2(dstH[i]);
    f->dv[i] = MDynLog2(dstV[i]);
    for (int32_t l : {f->sh[i], f->sv[i], f->dh[i], f->dv[i]})
      if (l != 0 && l != 1) return false;
  }
  if (ctx->kind == 1) {
    if (!planPackedToRgb16(*f)) return false;
    f->path = MDYN_FAST_PACKED_TO_RGB16;
  } else if (planPlanesToPlanes(*f)) f->path = MDYN_FAST_PLANES_TO_PLANES;
  else if (planSemiToPlanes(*f)) f->path = MDYN_FAST_SEMI_TO_PLANES;
  else if (planPackedToPlanes(*f)) f->path = MDYN_FAST_PACKED_TO_PLANES;
  else if (planPlanesToPacked(*f)) f->path = MDYN_FAST_PLANES_TO_PACKED;
  else return false;
  MCalPixelInfo(f->path == MDYN_FAST_PACKED_TO_PLANES ? 1 : 3, 4, 4, 1, f->sh, f->sv, &f->src);
  MCalPixelInfo(3, 4, 4, 1, f->dh, f->dv, &f->dst);
  f->ax = ax;
  f->ay = ay;
  f->pmx = pmx;
  f->pmy = pmy;
  MDynFrameLayout frame;
  f->fSrcPitch = frame.take(3);
  f->fDstPitch = frame.take(3);
  f->fSrcRow = frame.take(3);
  f->fDstRow = frame.take(3);
  f->fRows = frame.take(1);
  f->fWidth = frame.take(1);
  f->fHeight = frame.take(1);
  f->fSize = frame.at;
  return true;
}

void MDynFastEmit(MDYN_FAST& f, int32_t next) {
  // Whole groups starting on both sides' chroma grids.
  ezugen::guardGroups(f, f.ax, f.ay, f.pmx, f.pmy, f.path == MDYN_FAST_PACKED_TO_RGB16 ? 2 : 4, next);
  prologue(f);
  switch (f.path) {
    case MDYN_FAST_PACKED_TO_RGB16: packed_to_rgb16::emit(f); break;
    case MDYN_FAST_PACKED_TO_PLANES: packed_to_planes::emit(f); break;
    case MDYN_FAST_PLANES_TO_PACKED: planes_to_packed::emit(f); break;
    case MDYN_FAST_PLANES_TO_PLANES:
      for (int32_t i = 0; i < f.passes; ++i) planes_to_planes::pass(f, i);
      break;
    case MDYN_FAST_SEMI_TO_PLANES:
      planes_to_planes::pass(f, 0);
      semi_to_planes::chromaPass(f);
      break;
    case MDYN_FAST_NONE: break;
  }
  MAddConst(MDYN_SP, MDYN_SP, static_cast<uint32_t>(f.fSize), f.em);
  MFlag(MDYN_STACK | MDYN_MWB, f.em);
  MDynLSMEx2(MDYN_LDM, MDYN_SP, MDYN_RESTORED_REGS, f.em);
}
