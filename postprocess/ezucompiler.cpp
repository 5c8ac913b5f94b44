// A32 encodings (ARM Architecture Reference Manual field layouts) and the
// constant, multiply and divide helpers of the code generators.
#include "postprocess/ezucompiler.h"

#include <cstring>

namespace {

uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

uint32_t condBits(int32_t cond) { return (u(cond) & 0xF) << 28; }

// Compare and test always set the flags.
uint32_t sBit(int32_t op, int32_t flag) { return (op >= 8 && op <= 11) ? 1u << 20 : (u(flag) & 1) << 20; }

// Counts the word in both passes, so the sizing pass arrives at the length the writing pass fills.
// Writing also uses up the pending condition and flag, so in a sequence of several words they
// reach the first word only.
int32_t emit(MDYN_EMITTER* em, uint32_t word) {
  em->count += 1;
  if (em->write) {
    *em->write++ = word;
    em->flag = 0;
    em->cond = MDYN_AL;
  }
  return 0;
}

// Chunk k of a value analysed by MGetBits, as (imm8, rot).
void chunk(uint32_t v, int32_t shift, int32_t k, int32_t* imm8, int32_t* rot) {
  // 0x1200 has shift 8, so chunk 0 is imm8 0x12 with rot 4, meaning 0x12 << 8. A chunk that starts
  // at bit 32 or beyond is answered as 0, since shifting a 32-bit value that far is undefined in
  // C++.
  const int32_t at = shift + 8 * k;
  *imm8 = at >= 32 ? 0 : static_cast<int32_t>((v >> at) & 0xFF);
  *rot = at >= 32 ? 0 : at / 2;
}

int32_t chunksOf(int32_t width) { return width <= 8 ? 1 : width <= 16 ? 2 : width <= 24 ? 3 : 4; }

// Applies v in 8-bit pieces: 0x12345 becomes 0x45, 0x2300 and 0x10000 in three words. The first
// word reads rn and the later ones accumulate in rd, so rd may equal rn.
int32_t addOrSub(int32_t op, int32_t rd, int32_t rn, uint32_t v, MDYN_EMITTER* em) {
  int32_t s;
  const int32_t w = MGetBits(v, &s);
  int32_t imm, rot;
  chunk(v, s, 0, &imm, &rot);
  MDynDPIEx2(op, rd, rn, imm, rot, em);
  for (int32_t k = 1; k < chunksOf(w); ++k) {
    chunk(v, s, k, &imm, &rot);
    MDynDPIEx2(op, rd, rd, imm, rot, em);
  }
  return 0;
}

constexpr uint32_t kUndefined = 0xE7F000F0;  // permanently undefined

}  // namespace

uint32_t MDynDPI(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t imm8, int32_t rot) {
  // rot counts bit pairs to the left, but the hardware field rotates right by pairs, hence 16 -
  // rot: rot 4 gives field 12, a right rotation by 24, which for an 8-bit value equals a left
  // shift by 8.
  const uint32_t rf = rot ? u(16 - rot) & 0xF : 0;
  return condBits(cond) | 1u << 25 | (u(op) & 0xF) << 21 | sBit(op, flag) | (u(rn) & 0xF) << 16 |
         (u(rd) & 0xF) << 12 | rf << 8 | (u(imm8) & 0xFF);
}

uint32_t MDynDPIS(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type,
                  int32_t amount) {
  // For LSR and ASR the architecture reads amount 0 as a shift by 32, so an unshifted operand has
  // to be passed as LSL 0.
  return condBits(cond) | (u(op) & 0xF) << 21 | sBit(op, flag) | (u(rn) & 0xF) << 16 | (u(rd) & 0xF) << 12 |
         (u(amount) & 0x1F) << 7 | (u(type) & 3) << 5 | (u(rm) & 0xF);
}

uint32_t MDynDPRS(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type,
                  int32_t rs) {
  if (op >= MDYN_QADD) {
    // The saturating codes rise in steps of two from 16, so MDYN_QDADD, 20, gives selector 2 at
    // bit 21. flag, type and rs play no part in this form.
    return condBits(cond) | 1u << 24 | (u(op - 16) / 2 & 3) << 21 | (u(rn) & 0xF) << 16 | (u(rd) & 0xF) << 12 |
           0x5u << 4 | (u(rm) & 0xF);
  }
  return condBits(cond) | (u(op) & 0xF) << 21 | sBit(op, flag) | (u(rn) & 0xF) << 16 | (u(rd) & 0xF) << 12 |
         (u(rs) & 0xF) << 8 | (u(type) & 3) << 5 | 1u << 4 | (u(rm) & 0xF);
}

uint32_t MDynMul(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn) {
  const bool mla = op == MDYN_MLA;
  return condBits(cond) | (mla ? 1u << 21 : 0) | (u(flag) & 1) << 20 | (u(rd) & 0xF) << 16 |
         (mla ? (u(rn) & 0xF) << 12 : 0) | (u(rs) & 0xF) << 8 | 0x9u << 4 | (u(rm) & 0xF);
}

uint32_t MDynMull(int32_t cond, int32_t flag, int32_t op, int32_t rdLo, int32_t rdHi, int32_t rm, int32_t rs) {
  return condBits(cond) | (u(op) & 7) << 21 | (u(flag) & 1) << 20 | (u(rdHi) & 0xF) << 16 | (u(rdLo) & 0xF) << 12 |
         (u(rs) & 0xF) << 8 | 0x9u << 4 | (u(rm) & 0xF);
}

uint32_t MDynLSIO(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t offset) {
  const uint32_t up = offset >= 0 ? 1u : 0u;
  // The offset is encoded as a magnitude plus an up bit: -4 gives up 0 and mag 4.
  const uint32_t mag = offset >= 0 ? u(offset) : 0u - u(offset);
  if (op == MDYN_PLD) return 0xF550F000u | up << 23 | (u(rn) & 0xF) << 16 | (mag & 0xFFF);
  // Post-indexing writes the base back by itself. For words and bytes, adding MDYN_WB to MDYN_POST
  // would select the architecture's unprivileged transfer instead.
  const uint32_t p = (flag & MDYN_POST) ? 0 : 1u;
  const uint32_t w = u(flag) & 1, l = op == MDYN_LDR ? 1u : 0u;
  const uint32_t sh = (u(flag) >> 5) & 3;
  const uint32_t common = condBits(cond) | p << 24 | up << 23 | w << 21 | l << 20 | (u(rn) & 0xF) << 16 |
                          (u(rd) & 0xF) << 12;
  // Halfword and signed transfers split an 8-bit offset into nibbles: mag 0x34 puts 3 at bits 8-11
  // and 4 at bits 0-3. Higher bits are dropped, so the reach is 255 bytes, against 4095 for the
  // form below.
  if (sh) return common | 1u << 22 | ((mag >> 4) & 0xF) << 8 | 1u << 7 | sh << 5 | 1u << 4 | (mag & 0xF);
  const uint32_t b = (u(flag) >> 4) & 1;
  return common | 1u << 26 | b << 22 | (mag & 0xFFF);
}

uint32_t MDynLSRO(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type,
                  int32_t amount) {
  const uint32_t up = rm >= 0 ? 1u : 0u;
  const uint32_t reg = u(rm >= 0 ? rm : -rm) & 0xF;
  if (op == MDYN_PLD)
    return 0xF750F000u | up << 23 | (u(rn) & 0xF) << 16 | (u(amount) & 0x1F) << 7 | (u(type) & 3) << 5 | reg;
  const uint32_t p = (flag & MDYN_POST) ? 0 : 1u;
  const uint32_t w = u(flag) & 1, l = op == MDYN_LDR ? 1u : 0u;
  const uint32_t sh = (u(flag) >> 5) & 3;
  const uint32_t common = condBits(cond) | p << 24 | up << 23 | w << 21 | l << 20 | (u(rn) & 0xF) << 16 |
                          (u(rd) & 0xF) << 12;
  // This form has no room for a shift: type and amount are ignored, so a scaled index must be
  // shifted beforehand.
  if (sh) return common | 1u << 7 | sh << 5 | 1u << 4 | reg;
  const uint32_t b = (u(flag) >> 4) & 1;
  return common | 3u << 25 | b << 22 | (u(amount) & 0x1F) << 7 | (u(type) & 3) << 5 | reg;
}

uint32_t MDynLSM(int32_t cond, int32_t flag, int32_t op, int32_t rn, uint32_t regs) {
  const bool load = op == MDYN_LDM;
  const int32_t mode = flag & 0xF;
  uint32_t p, up;
  // Stack mode depends on the direction, decrement-before for stores and increment-after for
  // loads, so that a load undoes the matching store. In the other modes bit 0 is the up bit and
  // bit 1 the before bit: MDYN_DB, 2, gives up 0 and p 1.
  if (mode == MDYN_STACK) {
    p = load ? 0 : 1;
    up = load ? 1 : 0;
  } else {
    up = mode & 1;
    p = (mode >> 1) & 1;
  }
  const uint32_t w = (flag & MDYN_MWB) ? 1u : 0u;
  return condBits(cond) | 1u << 27 | p << 24 | up << 23 | w << 21 | (load ? 1u : 0u) << 20 | (u(rn) & 0xF) << 16 |
         (regs & 0xFFFF);
}

uint32_t MDynBIO(int32_t cond, int32_t op, int32_t offset) {
  // The field counts words and keeps the sign in 24 bits: offset -8 becomes 0xFFFFFE, a branch to
  // itself, because pc reads 8 bytes ahead.
  const uint32_t field = (u(offset) >> 2) & 0xFFFFFF;
  // This form switches to Thumb and has no condition. Bit 1 of the offset goes to bit 24, so
  // halfword-aligned targets can be reached.
  if (op == MDYN_BLX) return 0xFA000000u | ((u(offset) >> 1) & 1) << 24 | field;
  return condBits(cond) | 0x5u << 25 | (op == MDYN_BL ? 1u << 24 : 0) | field;
}

uint32_t MDynBRO(int32_t cond, int32_t op, int32_t rm) {
  return condBits(cond) | (op == MDYN_BLX ? 0x012FFF30u : 0x012FFF10u) | (u(rm) & 0xF);
}

uint32_t MDynDSPMUL(int32_t cond, int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, int32_t x, int32_t y) {
  // x picks the half of rm and y the half of rs, 1 being the top half. For MDYN_SMLALXY rd is the
  // high and rn the low accumulator word.
  const uint32_t c = condBits(cond), d = (u(rd) & 0xF) << 16, n = (u(rn) & 0xF) << 12, s = (u(rs) & 0xF) << 8,
                 m = u(rm) & 0xF, xb = (u(x) & 1) << 5, yb = (u(y) & 1) << 6;
  switch (op) {
    case MDYN_SMLAXY: return c | 0x01000000u | d | n | s | 1u << 7 | yb | xb | m;
    case MDYN_SMLALXY: return c | 0x01400000u | d | n | s | 1u << 7 | yb | xb | m;
    case MDYN_SMLAWY: return c | 0x01200000u | d | n | s | 1u << 7 | yb | m;
    case MDYN_SMULXY: return c | 0x01600000u | d | s | 1u << 7 | yb | xb | m;
    // The fixed bit 5 is what separates this instruction from MDYN_SMLAWY, which has the same base
    // opcode.
    case MDYN_SMULWY: return c | 0x01200000u | d | s | 1u << 7 | yb | 1u << 5 | m;
    case MDYN_SMLAD: return c | 0x07000000u | d | n | s | 1u << 4 | m;
    default: return kUndefined;
  }
}

int32_t MDynDPIEx2(int32_t op, int32_t rd, int32_t rn, int32_t imm8, int32_t rot, MDYN_EMITTER* em) {
  return emit(em, MDynDPI(em->cond, em->flag, op, rd, rn, imm8, rot));
}
int32_t MDynDPISEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t amount, MDYN_EMITTER* em) {
  return emit(em, MDynDPIS(em->cond, em->flag, op, rd, rn, rm, type, amount));
}
int32_t MDynDPISEx2I3(int32_t op, int32_t rd, int32_t rn, int32_t rm, MDYN_EMITTER* em) {
  return emit(em, MDynDPIS(em->cond, em->flag, op, rd, rn, rm, MDYN_LSL, 0));
}
int32_t MDynDPRSEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t rs, MDYN_EMITTER* em) {
  return emit(em, MDynDPRS(em->cond, em->flag, op, rd, rn, rm, type, rs));
}
int32_t MDynMulEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, MDYN_EMITTER* em) {
  return emit(em, MDynMul(em->cond, em->flag, op, rd, rm, rs, rn));
}
int32_t MDynMullEx2(int32_t op, int32_t rdLo, int32_t rdHi, int32_t rm, int32_t rs, MDYN_EMITTER* em) {
  return emit(em, MDynMull(em->cond, em->flag, op, rdLo, rdHi, rm, rs));
}
int32_t MDynLSIOEx2(int32_t op, int32_t rd, int32_t rn, int32_t offset, MDYN_EMITTER* em) {
  return emit(em, MDynLSIO(em->cond, em->flag, op, rd, rn, offset));
}
int32_t MDynLSROEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t amount, MDYN_EMITTER* em) {
  return emit(em, MDynLSRO(em->cond, em->flag, op, rd, rn, rm, type, amount));
}
int32_t MDynLSMEx2(int32_t op, int32_t rn, uint32_t regs, MDYN_EMITTER* em) {
  return emit(em, MDynLSM(em->cond, em->flag, op, rn, regs));
}
int32_t MDynBIOEx2(int32_t op, int32_t offset, MDYN_EMITTER* em) { return emit(em, MDynBIO(em->cond, op, offset)); }
int32_t MDynBROEx2(int32_t op, int32_t rm, MDYN_EMITTER* em) { return emit(em, MDynBRO(em->cond, op, rm)); }
int32_t MDynDSPMULEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, int32_t x, int32_t y,
                      MDYN_EMITTER* em) {
  return emit(em, MDynDSPMUL(em->cond, op, rd, rm, rs, rn, x, y));
}

int32_t MCond(int32_t cond, MDYN_EMITTER* em) {
  // Ignored in the sizing pass, because emit resets the condition only when it writes and a
  // recorded one would linger.
  if (em && em->write) em->cond = cond;
  return 0;
}

int32_t MFlag(int32_t flag, MDYN_EMITTER* em) {
  if (em && em->write) em->flag = flag;
  return 0;
}

// Spans the highest set bit down to the lowest one, rounded down to an even position because
// immediates rotate by even amounts. 0x1200 has bits 12 and 9, giving shift 8 and width 5. A lone
// bit at an odd position has width 2: 8 gives shift 2. Zero counts as width 1, so it still costs
// callers one immediate.
int32_t MGetBits(uint32_t v, int32_t* pShift) {
  if (!v) {
    *pShift = 0;
    return 1;
  }
  int32_t h = 31;
  while (!(v >> h)) --h;
  int32_t s = 0;
  if (!(v & 1)) {
    int32_t lo = 0;
    while (!((v >> lo) & 1)) ++lo;
    s = lo & ~1;
  }
  *pShift = s;
  return h + 1 - s;
}

// Takes one to four words depending on the value, so both passes must be given the same value.
int32_t MMoveConst(int32_t rd, uint32_t v, MDYN_EMITTER* em) {
  int32_t s;
  // Small negative values take a single MVN: -2 has the complement 1, while building it from
  // chunks would cost four words.
  if (static_cast<int32_t>(v) < 0 && MGetBits(~v, &s) <= 8) {
    return MDynDPIEx2(MDYN_MVN, rd, 0, static_cast<int32_t>((~v >> s) & 0xFF), s / 2, em);
  }
  const int32_t w = MGetBits(v, &s);
  int32_t imm, rot;
  chunk(v, s, 0, &imm, &rot);
  MDynDPIEx2(MDYN_MOV, rd, 0, imm, rot, em);
  for (int32_t k = 1; k < chunksOf(w); ++k) {
    chunk(v, s, k, &imm, &rot);
    MDynDPIEx2(MDYN_ADD, rd, rd, imm, rot, em);
  }
  return 0;
}

int32_t MAddConst(int32_t rd, int32_t rn, uint32_t v, MDYN_EMITTER* em) {
  // Nothing is emitted here, so a pending condition or flag stays set for the next instruction.
  if (!v && rd == rn) return 0;
  int32_t s;
  // Adding 0xFFFFFFFC becomes one subtraction of 4. The two functions cannot call each other
  // endlessly: the negated value has its top bit clear, except for 0x80000000, whose width of 2
  // fails this test.
  if (MGetBits(v, &s) > 24 && (v >> 31)) return MSubConst(rd, rn, 0u - v, em);
  return addOrSub(MDYN_ADD, rd, rn, v, em);
}

int32_t MSubConst(int32_t rd, int32_t rn, uint32_t v, MDYN_EMITTER* em) {
  if (!v && rd == rn) return 0;
  int32_t s;
  if (MGetBits(v, &s) > 24 && (v >> 31)) return MAddConst(rd, rn, 0u - v, em);
  return addOrSub(MDYN_SUB, rd, rn, v, em);
}

int32_t MAndConst(int32_t rd, int32_t rn, uint32_t mask, MDYN_EMITTER* em) {
  int32_t s;
  if (MGetBits(mask, &s) <= 8) return MDynDPIEx2(MDYN_AND, rd, rn, static_cast<int32_t>((mask >> s) & 0xFF), s / 2, em);
  // Wider masks: clear the complement's chunks.
  const uint32_t inv = ~mask;
  // Mask 0xFFFF00FF has the complement 0xFF00 and takes one BIC. A mask of all ones leaves 0 to
  // clear, and the BIC then just copies rn to rd.
  const int32_t w = MGetBits(inv, &s);
  int32_t imm, rot;
  chunk(inv, s, 0, &imm, &rot);
  MDynDPIEx2(MDYN_BIC, rd, rn, imm, rot, em);
  for (int32_t k = 1; k < chunksOf(w); ++k) {
    chunk(inv, s, k, &imm, &rot);
    MDynDPIEx2(MDYN_BIC, rd, rd, imm, rot, em);
  }
  return 0;
}

int32_t MCmpConst(int32_t rn, int32_t rx, uint32_t v, MDYN_EMITTER* em) {
  int32_t s;
  if (MGetBits(v, &s) <= 8) return MDynDPIEx2(MDYN_CMP, 0, rn, static_cast<int32_t>((v >> s) & 0xFF), s / 2, em);
  // rx is overwritten for wide values and must differ from rn. A pending condition would attach to
  // the first word of the constant, not to the compare.
  MMoveConst(rx, v, em);
  return MDynDPISEx2I3(MDYN_CMP, 0, rn, rx, em);
}

int32_t MAddPCWithConst(int32_t rd, int32_t offset, int32_t form, MDYN_EMITTER* em) {
  if (form != 8 && form != 16) return 1;
  const int32_t words = form == 8 ? 1 : 2;
  int32_t s;
  const int32_t w = MGetBits(u(offset), &s);
  // The reach is tested only when writing, so a provisional offset may be passed while sizing.
  if (em->write && (offset < 0 || w > form)) {
    for (int32_t i = 0; i < words; ++i) emit(em, kUndefined);
    return 1;
  }
  int32_t imm, rot;
  chunk(u(offset), s, 0, &imm, &rot);
  MDynDPIEx2(MDYN_ADD, rd, MDYN_PC, imm, rot, em);
  if (words == 2) {
    // Written even when the chunk is 0, to keep the count fixed. Offset 0x1234 splits into 0x234
    // and 0x1000.
    chunk(u(offset), s, 1, &imm, &rot);
    MDynDPIEx2(MDYN_ADD, rd, rd, imm, rot, em);
  }
  return 0;
}

int32_t MMulConst(int32_t rd, int32_t rn, int32_t rx, int32_t f, MDYN_EMITTER* em) {
  const uint32_t a = f < 0 ? 0u - u(f) : u(f);
  int32_t t;
  MGetBits(a, &t);
  uint32_t q = a >> t;
  // The shift is even, so q can keep a factor of two: 8 arrives as t 2, q 2 and is folded to t 3,
  // q 1. Factor 6 keeps q 6 and takes the multiply at the end.
  if (q == 2) {
    ++t;
    q = 1;
  }
  if (q == 0) return MDynDPIEx2(MDYN_MOV, rd, 0, 0, 0, em);
  if (q == 1 || q == 3 || q == 5 || q == 9) {
    if (q == 1) {
      if (!(rd == rn && t == 0)) MDynDPISEx2(MDYN_MOV, rd, 0, rn, MDYN_LSL, t, em);
    } else {
      const int32_t k = q == 3 ? 1 : q == 5 ? 2 : 3;
      if (t == 0) {
        MDynDPISEx2(MDYN_ADD, rd, rn, rn, MDYN_LSL, k, em);
      } else if (rd == rn) {
        // With a single register the shift has to come first, since the original rn is gone after
        // the first write.
        MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_LSL, t, em);
        MDynDPISEx2(MDYN_ADD, rd, rd, rd, MDYN_LSL, k, em);
      } else {
        MDynDPISEx2(MDYN_MOV, rd, 0, rn, MDYN_LSL, t, em);
        // Factor 12 has t 2 and k 1: (n << 2) + (n << 3).
        MDynDPISEx2(MDYN_ADD, rd, rd, rn, MDYN_LSL, t + k, em);
      }
    }
    if (f < 0) MDynDPIEx2(MDYN_RSB, rd, rd, 0, 0, em);
    return 0;
  }
  // The constant needs a register other than rn: rd serves unless the two coincide, and then rx is
  // overwritten. The operand order keeps rd out of the rm position, which MUL does not allow
  // before ARMv6.
  if (rd == rn) {
    MMoveConst(rx, u(f), em);
    return MDynMulEx2(MDYN_MUL, rd, rx, rd, 0, em);
  }
  MMoveConst(rd, u(f), em);
  return MDynMulEx2(MDYN_MUL, rd, rn, rd, 0, em);
}

int32_t MDivConst(int32_t rd, int32_t rn, int32_t rx, uint32_t d, MDYN_EMITTER* em) {
  int32_t t;
  int32_t w = MGetBits(d, &t);
  if (d && (d >> t) == 2) {
    ++t;
    w = 1;
  }
  // Divisor 0 is handled like 1 and gives a copy.
  if (w == 1 || d <= 1) {
    if (t == 0) return rd == rn ? 0 : MDynDPISEx2I3(MDYN_MOV, rd, 0, rn, em);
    // ASR rounds towards minus infinity, so -1 / 2 gives -1, unlike C division.
    return MDynDPISEx2(MDYN_MOV, rd, 0, rn, MDYN_ASR, t, em);
  }
  if (d == 3) {
    // Multiplies n + 1 by 5, 17 and 257, together 21845 = (2^16 - 1) / 3, then drops 16 bits. The
    // + 1 makes up for the reciprocal being too small: n = 3 gives 87380 >> 16 = 1, where 65535 >>
    // 16 would give 0.
    MDynDPIEx2(MDYN_ADD, rd, rn, 1, 0, em);
    MDynDPISEx2(MDYN_ADD, rd, rd, rd, MDYN_LSL, 2, em);
    MDynDPISEx2(MDYN_ADD, rd, rd, rd, MDYN_LSL, 4, em);
    MDynDPISEx2(MDYN_ADD, rd, rd, rd, MDYN_LSL, 8, em);
    return MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_ASR, 16, em);
  }
  // n / d = (n + (n m' >> 16)) >> l with m = 2^16 + m' = ceil(2^(16+l) / d),
  // 2^(l-1) < d < 2^l: exact for 0 <= n < 2^16, and n m' stays below 2^32.
  int32_t l = 0;
  while ((1u << l) < d) ++l;
  // For d = 5, l is 3, m is 104858 and m' is 39322. Then n = 9 gives 353898 >> 16 = 5 and (9 + 5)
  // >> 3 = 1.
  const uint64_t m = ((uint64_t{1} << (16 + l)) + d - 1) / d;
  const uint32_t mLow = static_cast<uint32_t>(m - 65536);
  // rn must survive until the final add, so the product is formed elsewhere; rx is touched only
  // when rd and rn coincide.
  const int32_t tmp = rd != rn ? rd : rx;
  MMoveConst(tmp, mLow, em);
  MDynMulEx2(MDYN_MUL, tmp, rn, tmp, 0, em);
  MDynDPISEx2(MDYN_ADD, rd, rn, tmp, MDYN_LSR, 16, em);
  return MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_LSR, l, em);
}

int32_t MDynTableEx2(const void* data, int32_t length, MDYN_EMITTER* em) {
  // Rounds up to whole words: 10 bytes take 3 words, and the last 2 bytes keep what the buffer
  // held.
  const int32_t words = (length + 3) / 4;
  em->count += words;
  if (em->write) {
    memcpy(em->write, data, static_cast<size_t>(length));
    em->write += words;
  }
  return 0;
}

// Puts the last word in front of the n words before it: A B C D with n = 2 becomes A D B C. The
// length does not change, so sizing has nothing to do. Words move verbatim, so a pc-relative
// instruction among them would refer to a shifted address.
int32_t MDynCodeMove2(int32_t n, MDYN_EMITTER* em) {
  if (!em->write || n <= 0 || n >= em->count) return 0;
  uint32_t* last = em->write - 1;
  const uint32_t word = *last;
  memmove(last - n + 1, last - n, static_cast<size_t>(n) * 4);
  *(last - n) = word;
  return 0;
}
