// Working record of the pixel-walk generators (one destination pixel per
// step in the source's orientation) and the emitters they share: source
// readers, colour conversion, packing and stores.
#pragma once

#include "postprocess/ezudyncode.h"

// Which source pixel's chroma a pixel of a 2x2 group uses, by group position
// q = 2 x row bit + column bit (routine orientation): bit q of rowMask set
// takes the chroma rows of the group's first row, bit q of colMask the
// column of the pixel to the left.
struct MDYN_CHROMA_PLAN {
  int32_t rowMask, colMask;
  bool storeFirst;  // a shared destination chroma sample is written by its cell's first pixel only
};

struct MDYN_WALK {
  MPP_CONVERT_CONTEXT* ctx;
  MDYN_GENSTATE g;
  MDYN_EMITTER* em;
  const MDYN_FRAME* f;
  int32_t labelRow, labelEdge, labelMain, labelRowEnd;  // instruction indices, kept over both passes
  int32_t tableAt;   // word index of the appended table
  int32_t paletteAt;    // word index of the appended palette
  int32_t paletteBits;  // bits per index of a palette source, else 0
  bool convert;      // RGB components are unpacked and packed again
  bool smooth;       // plane 0 is sampled bilinearly
  bool edgeH;        // edge column loop (smoothing that enlarges horizontally)
  int32_t firstFast, lastFast;  // F and L: the columns the fast loop may take
  MDYN_CHROMA_PLAN plan;
  int32_t xFlip, yFlip;  // 0, or the destination span (2 x offset + extent) a mirrored axis is flipped in
  // Error diffusion into 16-bit RGB: rows are walked in pairs, each pair's
  // pixels in 2x2 cells (top-left, top-right, bottom-left, bottom-right;
  // a cell cut by the rectangle's right or bottom edge keeps the order of
  // the pixels it has), the residuals restarting at each pair.
  bool dither;
  int32_t labelPair, labelCols, labelSkip[4];
  bool failed;
};

bool MDynIsRgb(uint32_t code);
// 1 for the packed 4:2:2 layouts whose pairs store the second pixel's luma
// first (a pixel's luma byte at column x ^ 1), else 0.
inline int32_t MDynLumaSwap(uint32_t code) { return (code >= 528 && code <= 531) ? 1 : 0; }
// The packed layout whose pairs hold both luma bytes first (Y0 Y1 U V).
inline int32_t MDynTwoLuma(uint32_t code) { return code == MPP_CODE_YYUV ? 1 : 0; }

// Walk shapes: one pixel per step with the chroma of a subsampled
// destination written at every pixel; 2x2 groups of the scaled routine;
// the 2x2 stretch into RGB; a shared chroma sample written by its cell's
// first pixel.
enum class MDynWalkShape { PerPixel, Group, StretchRgb, Plain };
// Fills s for the walk routine of ctx (its frame laid out in the context):
// MRC_OK, or the code of a conversion the walk does not serve.
MRESULT MDynWalkPrepare(MPP_CONVERT_CONTEXT* ctx, MDynWalkShape shape, bool nearest, MDYN_WALK* s,
                        bool dither = false);
// One pass of the whole walk routine, from its prologue to its appended
// tables, at the emitter's position.
void MDynWalkEmit(MDYN_WALK& s);
// The phase k in 0..n-1 that aligns routine coordinate u with the
// destination's cells of n: (u + k) mod n = 0 exactly where a cell starts
// in the walk's order (span 0: not mirrored).
inline int32_t MDynPhase(int32_t span, int32_t n) { return span ? (n - span % n) % n : 0; }
// Source reader of one pixel, edge mode e: advances lr by the step, leaves
// Y, U, V or R, G, B in r6-r8 (a packed pixel needing no conversion in r6).
void MLoadDataStretch(MDYN_WALK& s, bool edge);
// Colour conversion of r6-r8 by the context's kind.
void MConvertData(MDYN_WALK& s);
// Packs r6-r8 into one destination RGB pixel in rd.
void MRGBANY(MDYN_WALK& s, int32_t rd);
// rd = address of the appended table (two-word PC-relative form).
void MDynTableAddress(MDYN_WALK& s, int32_t rd);
// rd = the component of packed pixel rs at bit `pos`, `width` bits wide,
// with its top bit at bit 7 and its low bits 0.
void MDynComponent(int32_t rd, int32_t rs, int32_t pos, int32_t width, MDYN_EMITTER* em);
// Packs the 8-bit components in r6-r8 into one destination RGB pixel in rd
// at bit offset `at`, OR-ed into rd unless `first` (a 32-bit destination
// sets rd: its fourth byte is a 32-bit RGB source's own, held in r4, or the
// context's alpha). `reduce` first shifts each component down to its field
// width (table outputs of YUV to 16-bit RGB already have them).
void MDynPackRgb(const MPP_CONVERT_CONTEXT* c, int32_t rd, int32_t at, bool first, bool reduce,
                 MDYN_EMITTER* em);
// Generates a routine in two passes: emit() counts the instructions, then
// writes them into code memory of that size; clearFailed() runs before the
// writing pass, failed() after it. Sets the context's routine memory and
// entry: MRC_OK, -1 without code memory, -2 when it cannot be locked or a
// pass failed.
template <class Emit, class ClearFailed, class Failed>
MRESULT MDynGenerate(MPP_CONVERT_CONTEXT* ctx, Emit emit, ClearFailed clearFailed, Failed failed) {
  MDYN_EMITTER* em = &ctx->emitter;
  *em = {0, nullptr, MDYN_AL, 0};
  emit();
  const uint32_t bytes = static_cast<uint32_t>(em->count) * 4;
  ctx->r.code = MCodeAlloc(bytes);
  if (!ctx->r.code) return -1;
  uint32_t* at = static_cast<uint32_t*>(MCodeLock(ctx->r.code, bytes));
  if (!at) return -2;
  *em = {0, at, MDYN_AL, 0};
  clearFailed();
  emit();
  if (MCodeUnlock(ctx->r.code) != 0 || failed() || static_cast<uint32_t>(em->count) * 4 != bytes) return -2;
  ctx->r.entry = at;
  return MRC_OK;
}
