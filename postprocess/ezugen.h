// Emitter shorthands shared by the code generators: any generator record
// with an emitter pointer `em` (the per-pixel walk, the 2x2 block code, the
// stretch block code), and the set-up, loops and epilogue of the two block
// generators, whose records start with MDYN_BLOCK_GEN.
#pragma once

#include "postprocess/ezucolor.h"
#include "postprocess/ezudyncode.h"
#include "postprocess/ezuwalk.h"

// The part of a block generator's record both passes share with the code
// behind it: the per-pixel walk that takes every rectangle the block code
// does not.
struct MDYN_BLOCK_GEN {
  MPP_CONVERT_CONTEXT* c;
  MDYN_EMITTER* em;
  MDYN_WALK walk;
  bool use;                  // the block code exists
  int32_t kind, srcN, dstN;  // the context's kind; planes used
  int32_t labelRow, labelCol, labelWalk, tableAt;  // instruction indices, kept over both passes
  bool failed;
};

namespace ezugen {

// B<cond> to the instruction index `label` (recorded in the first pass for
// a forward branch).
template <class G>
void branch(G& g, int32_t cond, int32_t label) {
  MCond(cond, g.em);
  MDynBIOEx2(MDYN_B, (label - (g.em->count + 2)) * 4, g.em);
}

// rd = rm >> n (arithmetic); a plain move for n = 0 (ASR #0 encodes ASR #32).
template <class G>
void asr(G& g, int32_t rd, int32_t rm, int32_t n) {
  if (n) MDynDPISEx2(MDYN_MOV, rd, 0, rm, MDYN_ASR, n, g.em);
  else if (rd != rm) MDynDPISEx2I3(MDYN_MOV, rd, 0, rm, g.em);
}

// Frame slot loads and stores (byte offsets from sp).
template <class G>
void ldrSp(G& g, int32_t rd, int32_t slot) { MDynLSIOEx2(MDYN_LDR, rd, MDYN_SP, slot, g.em); }
template <class G>
void strSp(G& g, int32_t rd, int32_t slot) { MDynLSIOEx2(MDYN_STR, rd, MDYN_SP, slot, g.em); }

// rd = base + pitch of a plane (the pitch from its frame slot).
template <class G>
void rowBelow(G& g, int32_t rd, int32_t base, int32_t pitchSlot) {
  ldrSp(g, rd, pitchSlot);
  MDynDPISEx2I3(MDYN_ADD, rd, base, rd, g.em);
}

// rd = rn + v for a signed constant v; addTo(g, reg, v) adds to reg itself.
template <class G>
void addTo(G& g, int32_t rd, int32_t rn, int32_t v) {
  if (v >= 0) MAddConst(rd, rn, static_cast<uint32_t>(v), g.em);
  else MSubConst(rd, rn, static_cast<uint32_t>(-v), g.em);
}
template <class G>
void addTo(G& g, int32_t reg, int32_t v) { addTo(g, reg, reg, v); }

// Registers first .. first + count - 1 (count 1 or 3) into consecutive
// frame slots from `slot` (lr is scratch for three).
template <class G>
void storeGroup(G& g, int32_t first, int32_t count, int32_t slot) {
  if (count == 1) return strSp(g, first, slot);
  MAddConst(MDYN_LR, MDYN_SP, static_cast<uint32_t>(slot), g.em);
  MFlag(MDYN_IA, g.em);
  MDynLSMEx2(MDYN_STM, MDYN_LR, 7u << first, g.em);
}

// Registers first .. first + count - 1 (count 1 or 3) from the words at
// [base] (the caller's plane or pitch arrays).
template <class G>
void loadGroup(G& g, int32_t base, int32_t count, int32_t first) {
  if (count == 1) {
    MDynLSIOEx2(MDYN_LDR, first, base, 0, g.em);
    return;
  }
  MFlag(MDYN_IA, g.em);
  MDynLSMEx2(MDYN_LDM, base, 7u << first, g.em);
}

// rd = address of the word at instruction index `at` behind the code (an
// appended table or palette; two-word PC-relative form, fixed over both
// passes).
template <class G>
void pcAddress(G& g, int32_t rd, int32_t at) {
  if (MAddPCWithConst(rd, (at - (g.em->count + 2)) * 4, 16, g.em) != 0) g.failed = true;
}

// The block code appends a table: the YUV-to-RGB table, or the adjustment
// table of YUV to YUV.
inline bool hasTable(const MPP_CONVERT_CONTEXT* c) { return c->kind == 1 || (c->kind == 0 && c->adjust); }

// YUV to RGB in the block code's registers (r11: the table). chromaTerms:
// U, V in ru, rv into the chroma words r5, r4; yuvToRgb: Y in r6 with those
// words into R, G, B in r6-r8 (error diffusion through err when not null).
template <class G>
void chromaTerms(G& g, int32_t ru, int32_t rv) {
  MUV2CrCgCbOffsetEx(g.em, ru, rv, 5, 4, 11, g.c->cbPos, g.c->crPos);
}
template <class G>
void yuvToRgb(G& g, const int32_t* err) {
  MCrCgCbOffset2RGBEx(g.em, 6, 7, 8, 5, 4, 11, g.c->yPos, g.c->dstCompWidth, g.c->dst.bitsOrStd == 16, err);
}
// Set-up of YUV to RGB: r11 = the table; a grey source's chroma words of
// 128, once, through ru and rv.
template <class G>
void yuvToRgbSetup(G& g, bool grey, int32_t ru, int32_t rv) {
  pcAddress(g, 11, g.tableAt);
  if (!grey) return;
  MMoveConst(ru, 128, g.em);
  MMoveConst(rv, 128, g.em);
  chromaTerms(g, ru, rv);
}

// Packs R, G, B in r6-r8 into rd at bit offset `at` (the first pixel of rd
// sets it); `raw`: r6 holds a pixel already in the destination's layout.
template <class G>
void packPixel(G& g, int32_t rd, int32_t at, bool first, bool raw) {
  if (raw) {
    MDynDPISEx2(first ? MDYN_MOV : MDYN_ORR, rd, first ? 0 : rd, 6, MDYN_LSL, at, g.em);
    return;
  }
  MDynPackRgb(g.c, rd, at, first, g.c->notRgb16 != 0, g.em);
}

// Stores the packed pixel in rs (2, 3 or 4 bytes; 3: byte by byte, rs
// shifted down meanwhile) at [base + off].
template <class G>
void storePixel(G& g, int32_t rs, int32_t bytes, int32_t base, int32_t off) {
  if (bytes == 3) {
    for (int32_t k = 0; k < 3; ++k) {
      if (k) MDynDPISEx2(MDYN_MOV, rs, 0, rs, MDYN_LSR, 8, g.em);
      MFlag(MDYN_BYTE, g.em);
      MDynLSIOEx2(MDYN_STR, rs, base, off + k, g.em);
    }
    return;
  }
  if (bytes == 2) MFlag(MDYN_HALF, g.em);
  MDynLSIOEx2(MDYN_STR, rs, base, off, g.em);
}

// Loop ends: back to `label` while reg differs from the frame word at
// `slot`; the count at `slot` less n, back to `label` while not zero
// (through `scratch`, r12 unless the loop keeps it).
template <class G>
void loopUntil(G& g, int32_t reg, int32_t slot, int32_t label) {
  ldrSp(g, 12, slot);
  MDynDPISEx2I3(MDYN_CMP, 0, reg, 12, g.em);
  branch(g, MDYN_NE, label);
}
template <class G>
void countDown(G& g, int32_t slot, int32_t n, int32_t label, int32_t scratch = 12) {
  ldrSp(g, scratch, slot);
  MFlag(MDYN_SETFLAGS, g.em);
  MDynDPIEx2(MDYN_SUB, scratch, scratch, n, 0, g.em);
  strSp(g, scratch, slot);
  branch(g, MDYN_NE, label);
}

// Block guard, opening: r4-r7 kept on the stack, r4, r5 = left, top and
// r6, r7 = width, height of the rectangle r0 points at.
template <class G>
void guardOpen(G& g) {
  MFlag(MDYN_STACK | MDYN_MWB, g.em);
  MDynLSMEx2(MDYN_STM, MDYN_SP, 0xF0, g.em);  // r4-r7
  MFlag(MDYN_IA, g.em);
  MDynLSMEx2(MDYN_LDM, 0, 0xF0, g.em);  // left, top, right, bottom
  MDynDPISEx2I3(MDYN_SUB, 6, 6, 4, g.em);
  MDynDPISEx2I3(MDYN_SUB, 7, 7, 5, g.em);
}

// Block guard, closing: r4-r7 back, and to the walk at `label` when the
// flags say NE (the rectangle is not the block code's).
template <class G>
void guardClose(G& g, int32_t label) {
  MFlag(MDYN_STACK | MDYN_MWB, g.em);
  MDynLSMEx2(MDYN_LDM, MDYN_SP, 0xF0, g.em);
  branch(g, MDYN_NE, label);
}

// Guard of code for whole groups of `size` (2 or 4) pixels on the chroma
// grids: to `label` unless ((left + ax) & pmx) | ((top + ay) & pmy) |
// (width & size - 1) | (height & size - 1) is 0.
template <class G>
void guardGroups(G& g, int32_t ax, int32_t ay, int32_t pmx, int32_t pmy, int32_t size, int32_t label) {
  guardOpen(g);
  MAddConst(4, 4, static_cast<uint32_t>(ax), g.em);
  MAddConst(5, 5, static_cast<uint32_t>(ay), g.em);
  MDynDPIEx2(MDYN_AND, 4, 4, pmx, 0, g.em);
  MDynDPIEx2(MDYN_AND, 5, 5, pmy, 0, g.em);
  MDynDPIEx2(MDYN_AND, 6, 6, size - 1, 0, g.em);
  MDynDPIEx2(MDYN_AND, 7, 7, size - 1, 0, g.em);
  MDynDPISEx2I3(MDYN_ORR, 4, 4, 5, g.em);
  MDynDPISEx2I3(MDYN_ORR, 6, 6, 7, g.em);
  MFlag(MDYN_SETFLAGS, g.em);
  MDynDPISEx2I3(MDYN_ORR, 4, 4, 6, g.em);
  guardClose(g, label);
}

// Routine prologue of the block code: the saved registers, a frame of
// `frameBytes` and r6-r9 = left, top, right, bottom.
template <class G>
void blockPrologue(G& g, int32_t frameBytes) {
  MFlag(MDYN_STACK | MDYN_MWB, g.em);
  MDynLSMEx2(MDYN_STM, MDYN_SP, MDYN_SAVED_REGS, g.em);
  MSubConst(MDYN_SP, MDYN_SP, static_cast<uint32_t>(frameBytes), g.em);
  MFlag(MDYN_IA, g.em);
  MDynLSMEx2(MDYN_LDM, 0, 0x3C0, g.em);  // r6-r9
}

// Routine epilogue of the block code: the frame and saved registers
// released, then the appended table when there is one.
template <class G>
void blockEpilogue(G& g, int32_t frameBytes) {
  MAddConst(MDYN_SP, MDYN_SP, static_cast<uint32_t>(frameBytes), g.em);
  MFlag(MDYN_STACK | MDYN_MWB, g.em);
  MDynLSMEx2(MDYN_LDM, MDYN_SP, MDYN_RESTORED_REGS, g.em);
  if (!hasTable(g.c)) return;
  g.tableAt = g.em->count;
  MDynTableEx2(g.c->table, g.c->tableSize, g.em);
}

// Starts a block generator's record: the context, and the walk of the given
// shape behind the block code (diffusing when asked and it can). MRC_OK, or
// the walk's code of a conversion it does not serve.
inline MRESULT startBlocks(MDYN_BLOCK_GEN& g, MPP_CONVERT_CONTEXT* ctx, MDynWalkShape shape, bool dither) {
  g.c = ctx;
  g.em = &ctx->emitter;
  const MRESULT rc = MDynWalkPrepare(ctx, shape, true, &g.walk, dither);
  g.kind = ctx->kind;
  g.srcN = g.walk.g.srcComps;
  g.dstN = g.walk.g.dstComps;
  return rc;
}

// The block code (when it exists) and the per-pixel walk behind it that
// takes every rectangle the block code does not.
template <class G, class EmitBlocks>
void emitBlocksAndWalk(G& g, EmitBlocks emitBlocks) {
  if (g.use) emitBlocks(g);
  g.labelWalk = g.em->count;
  MDynWalkEmit(g.walk);
}

// Both passes of a block generator whose emitAll(g) writes the whole routine.
template <class G, class EmitAll>
MRESULT generateBlocks(G& g, EmitAll emitAll) {
  return MDynGenerate(
      g.c, [&] { emitAll(g); }, [&] { g.failed = g.walk.failed = false; },
      [&] { return g.failed || g.walk.failed; });
}

}  // namespace ezugen

