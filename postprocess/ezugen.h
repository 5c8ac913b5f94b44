// Emitter shorthands shared by the code generators: any generator record
// with an emitter pointer `em` (the per-pixel walk, the 2x2 block code, the
// stretch block code).
#pragma once

#include "postprocess/ezudyncode.h"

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

}  // namespace ezugen

