// Frame layout, prologue and epilogue of the generated routines.
#include "postprocess/ezudyncode.h"

namespace {

// Bytes of a row of plane i: width x x-step / h-sub.
void rowBytes(MDYN_EMITTER* em, int32_t xStep, int32_t hsub, int32_t scratch) {
  const int32_t t = xStep < 0 ? -xStep : xStep;
  // Leaves the result in r12 and takes the width from lr. When h-sub divides the step they fold
  // into one factor, so step 2 with h-sub 2 just copies the width. Step 1 with h-sub 2 needs the
  // division: width 10 gives 5.
  if (t % hsub == 0) {
    MMulConst(12, MDYN_LR, scratch, t / hsub, em);
  } else {
    MMulConst(12, MDYN_LR, scratch, t, em);
    MDivConst(12, 12, scratch, static_cast<uint32_t>(hsub), em);
  }
}

// Row advance of one plane: pitch x g / o minus the bytes a row consumed;
// transposed (destination only): g x t / o minus the width's columns.
void rowAdvance(MDYN_EMITTER* em, int32_t pitchReg, int32_t xStep, int32_t hsub, int32_t vsub, int32_t rows,
                bool transposed, int32_t slot, int32_t scratch) {
  if (!transposed) {
    rowBytes(em, xStep, hsub, scratch);
    // RSB forms (pitch << k) - r12. Two rows with v-sub 1 advance by two pitches; with v-sub 2, or
    // fewer rows than v-sub, the pitch stays unshifted.
    MDynDPISEx2(MDYN_RSB, 12, 12, pitchReg, MDYN_LSL, (rows >= vsub ? MDynLog2(rows / vsub) : 0), em);
  } else {
    MDivConst(12, pitchReg, scratch, static_cast<uint32_t>(hsub), em);
    // r12 becomes width x (pitch / h-sub), and the branches below turn it into k - r12.
    MDynMulEx2(MDYN_MUL, 12, MDYN_LR, 12, 0, em);
    const int32_t k = rows * xStep / vsub;
    if (k >= 0) {
      int32_t s;
      if (MGetBits(static_cast<uint32_t>(k), &s) <= 8) {
        MDynDPIEx2(MDYN_RSB, 12, 12, (k >> s) & 0xFF, s / 2, em);
      } else {
        MDynDPIEx2(MDYN_RSB, 12, 12, 0, 0, em);
        MAddConst(12, 12, static_cast<uint32_t>(k), em);
      }
    } else {
      // A negative k is no RSB immediate, so -k is added first and the sum negated, which again
      // gives k - r12.
      MAddConst(12, 12, static_cast<uint32_t>(-k), em);
      MDynDPIEx2(MDYN_RSB, 12, 12, 0, 0, em);
    }
  }
  MDynLSIOEx2(MDYN_STR, 12, MDYN_SP, slot, em);
}

}  // namespace

// Emits no code, but must run before MInitPara and MDynEpilogue, which read the slots and the
// size. Groups take three words even for one-component formats. With all flags set the frame is 56
// words, 224 bytes, so moving sp still takes one immediate.
void MInitStackBilinear(MPP_CONVERT_CONTEXT* ctx, int32_t srcFlags, int32_t dstFlags) {
  MDYN_FRAME* f = MDynFrame(ctx);
  MDynFrameLayout frame;
  f->curRow = f->curCol = f->xStart = f->spare = f->yPos = f->yFrac = -1;
  f->rowBytes = f->rowEnd = f->planeEnd = -1;
  f->srcBase = f->srcRow0 = f->srcRow1 = f->srcPitch = f->srcNext0 = f->srcNext1 = -1;
  f->dstPtr = f->dstPitch = f->dstAdvance = f->rect = -1;
  f->err = f->pairSrc = f->pairDst = f->pairPos = f->pairRow = -1;
  if (srcFlags & MDYN_SRC_SCALED) {
    f->curRow = frame.take(1);
    f->curCol = frame.take(1);
    f->xStart = frame.take(1);
    f->spare = frame.take(1);
    f->yPos = frame.take(1);
    f->yFrac = frame.take(2);
  } else {
    f->rowBytes = frame.take(1);
    f->rowEnd = frame.take(1);
    f->planeEnd = frame.take(1);
  }
  if (srcFlags & MDYN_SRC_PTRS) {
    f->srcBase = frame.take(3);
    f->srcRow0 = frame.take(3);
    f->srcRow1 = frame.take(3);
  }
  if (srcFlags & MDYN_SRC_PITCHES) {
    f->srcPitch = frame.take(3);
    f->srcNext0 = frame.take(3);
    f->srcNext1 = frame.take(3);
  }
  if (dstFlags & MDYN_DST_PTRS) f->dstPtr = frame.take(3);
  if (dstFlags & MDYN_DST_PITCHES) {
    // The advance slots are claimed together with the pitches, so a routine that uses
    // MDYN_DST_ADVANCE must request MDYN_DST_PITCHES here as well; srcNext0 depends on
    // MDYN_SRC_PITCHES in the same way.
    f->dstPitch = frame.take(3);
    f->dstAdvance = frame.take(3);
  }
  if (dstFlags & MDYN_DST_RECT) f->rect = frame.take(5);
  if (dstFlags & MDYN_DST_PAIRS) {
    f->err = frame.take(3);
    f->pairSrc = frame.take(6);
    f->pairDst = frame.take(6);
    f->pairPos = frame.take(1);
    f->pairRow = frame.take(1);
  }
  f->size = frame.at;
}

void MLoadM(int32_t first, int32_t slot, int32_t count, int32_t scratch, MDYN_EMITTER* em) {
  if (count == 1) {
    MDynLSIOEx2(MDYN_LDR, first, MDYN_SP, slot, em);
    return;
  }
  // Any count other than 1 moves three registers: first 9 gives mask 0xE00, r9-r11. The address is
  // formed before MFlag because emitting the add would clear the flag.
  MAddConst(scratch, MDYN_SP, static_cast<uint32_t>(slot), em);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_LDM, scratch, 7u << first, em);
}

void MStoreM(int32_t first, int32_t slot, int32_t count, int32_t scratch, MDYN_EMITTER* em) {
  if (count == 1) {
    MDynLSIOEx2(MDYN_STR, first, MDYN_SP, slot, em);
    return;
  }
  // scratch must not be one of the stored registers, as it is overwritten with the address first.
  MAddConst(scratch, MDYN_SP, static_cast<uint32_t>(slot), em);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_STM, scratch, 7u << first, em);
}

void MUpdatePtr(MPP_CONVERT_CONTEXT*, MDYN_GENSTATE* g, int32_t count, int32_t slot, int32_t r0, int32_t r1,
                int32_t r2) {
  const int32_t regs[3] = {r0, r1, r2};
  for (int32_t i = 0; i < (count == 1 ? 1 : 3); ++i) {
    // r12 carries the frame word, so none of the pointers may live there.
    MDynLSIOEx2(MDYN_LDR, 12, MDYN_SP, slot + 4 * i, g->em);
    MDynDPISEx2I3(MDYN_ADD, regs[i], regs[i], 12, g->em);
  }
}

// Stores a start position with 16 fraction bits, (coordReg - dstOffset) x step + srcOffset, moved
// back as chosen below. Overwrites r10 and r11 but leaves coordReg intact.
void MInitSrc(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, uint32_t step, int32_t slot, int32_t dstOffset,
              int32_t srcOffset, int32_t coordReg) {
  MDYN_EMITTER* em = g->em;
  MMoveConst(11, step, em);
  MSubConst(10, coordReg, static_cast<uint32_t>(dstOffset), em);
  MDynMulEx2(MDYN_MUL, 10, 11, 10, 0, em);
  if (!ctx->smooth && !ctx->smoothRgb[0] && !ctx->smoothRgb[1]) {
    MDynDPISEx2I3(MDYN_SUB, 10, 10, 11, em);
  } else {
    // Aligns pixel centres, (x + 1/2) x step - 1/2, and goes back one whole step. For x = 0 and
    // step 2.0 this stores -1.5; one step later the position is 0.5, midway between source pixels
    // 0 and 1.
    MDynDPISEx2(MDYN_SUB, 10, 10, 11, MDYN_LSR, 1, em);
    MDynDPIEx2(MDYN_SUB, 10, 10, 2, 7, em);  // 0x8000
  }
  MAddConst(10, 10, static_cast<uint32_t>(srcOffset) << 16, em);
  MDynLSIOEx2(MDYN_STR, 10, MDYN_SP, slot, em);
}

void MInitPtrAndPitchY(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, int32_t flags, int32_t source) {
  MDYN_EMITTER* em = g->em;
  const MDYN_FRAME* f = MDynFrame(ctx);
  const MPP_ROUTINE& r = ctx->r;
  if (!source) {
    if (g->dstComps == 3) {
      MFlag(MDYN_IA, em);
      MDynLSMEx2(MDYN_LDM, 1, 0xE00, em);  // r9-r11 = pitches
      MFlag(MDYN_IA, em);
      // r3 is both the base and the first register loaded, which works because no write-back is
      // requested.
      MDynLSMEx2(MDYN_LDM, 3, 0x38, em);  // r3-r5 = planes
    } else {
      MDynLSIOEx2(MDYN_LDR, 9, 1, 0, em);
      MDynLSIOEx2(MDYN_LDR, 3, 3, 0, em);
    }
    if (flags & MDYN_DST_PITCHES) MStoreM(9, f->dstPitch, g->dstComps, 12, em);
    if (flags & MDYN_DST_PTRS) MStoreM(3, f->dstPtr, g->dstComps, 12, em);
    // lr must already hold the width, which rowAdvance reads.
    if (flags & MDYN_DST_ADVANCE) {
      for (int32_t i = 0; i < g->dstComps; ++i)
        rowAdvance(em, 9 + i, r.dstLayout.xStep[i], ctx->dstSampling.h[i], ctx->dstSampling.v[i], g->rowsPerGroup,
                   r.transpose != 0, f->dstAdvance + 4 * i, 1);  // r1 is free once the pitches are loaded
    }
    return;
  }
  if (flags & MDYN_SRC_CORNER) {
    // Left and top are copied out before the pitches overwrite r6-r8. This destroys the
    // destination pitches in r9 and r10, so the destination call has to come first.
    MDynDPISEx2I3(MDYN_MOV, 9, 0, 6, em);
    MDynDPISEx2I3(MDYN_MOV, 10, 0, 7, em);
    // Left 20 with destination offset 16 and source offset 4 gives source column 8.
    MSubConst(9, 9, static_cast<uint32_t>(r.rDstOffX - r.rSrcOffX), em);
    MSubConst(10, 10, static_cast<uint32_t>(r.rDstOffY - r.rSrcOffY), em);
  }
  if (g->srcComps == 3) {
    MFlag(MDYN_IA, em);
    // The pitches go first, because loading three planes overwrites r2, the pitch pointer.
    MDynLSMEx2(MDYN_LDM, 2, 0x1C0, em);  // r6-r8 = pitches
    MFlag(MDYN_IA, em);
    MDynLSMEx2(MDYN_LDM, 0, 0x7, em);  // r0-r2 = planes
  } else {
    MDynLSIOEx2(MDYN_LDR, 6, 2, 0, em);
    MDynLSIOEx2(MDYN_LDR, 0, 0, 0, em);
  }
  if (flags & MDYN_SRC_PITCHES) MStoreM(6, f->srcPitch, g->srcComps, 12, em);
  if (flags & MDYN_SRC_CORNER) {
    for (int32_t i = 0; i < g->srcComps; ++i) {
      // Distinct destination and operand registers: the divisions need no scratch.
      MDivConst(11, 10, 12, static_cast<uint32_t>(ctx->srcSampling.v[i]), em);
      MDivConst(12, 9, 12, static_cast<uint32_t>(ctx->srcSampling.h[i]), em);
      MMulConst(12, 12, 11, r.srcLayout.xStep[i], em);  // x-steps 1-4: shifts and adds only
      // r12 = pitch x (top / v) + (left / h) x step: top 6, left 10, both subsamplings 2, pitch 64
      // and step 1 give 197.
      MDynMulEx2(MDYN_MLA, 12, 6 + i, 11, 12, em);
      MDynDPISEx2I3(MDYN_ADD, i, i, 12, em);
    }
  }
  // Stored after the corner move, so the slots hold the moved pointers.
  if (flags & MDYN_SRC_PTRS) MStoreM(0, f->srcBase, g->srcComps, 12, em);
  if (flags & MDYN_SRC_ADVANCE) {
    for (int32_t i = 0; i < g->srcComps; ++i)
      rowAdvance(em, 6 + i, r.srcLayout.xStep[i], ctx->srcSampling.h[i], ctx->srcSampling.v[i], g->rowsPerGroup,
                 false, f->srcNext0 + 4 * i, 9);  // r9 is free after the corner
  }
}

void MInitPara(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, int32_t srcFlags, int32_t dstFlags) {
  MDYN_EMITTER* em = g->em;
  const MDYN_FRAME* f = MDynFrame(ctx);
  const MPP_ROUTINE& r = ctx->r;
  MFlag(MDYN_STACK | MDYN_MWB, em);
  MDynLSMEx2(MDYN_STM, MDYN_SP, MDYN_SAVED_REGS, em);
  MSubConst(MDYN_SP, MDYN_SP, static_cast<uint32_t>(f->size), em);
  MFlag(MDYN_IA, em);
  MDynLSMEx2(MDYN_LDM, 0, 0x3C0, em);  // r6-r9 = left, top, right, bottom
  // Start positions and rectangle go to the frame now, since the pitch loads below reuse r6-r9.
  if (srcFlags & MDYN_SRC_SCALED) {
    MInitSrc(ctx, g, r.hStep, f->xStart, r.rDstOffX, r.rSrcOffX, 6);
    MInitSrc(ctx, g, r.vStep, f->yPos, r.rDstOffY, r.rSrcOffY, 7);
    MDynLSIOEx2(MDYN_STR, 7, MDYN_SP, f->curRow, em);
  }
  if (dstFlags & MDYN_DST_RECT) {
    MAddConst(12, MDYN_SP, static_cast<uint32_t>(f->rect), em);
    MFlag(MDYN_IA, em);
    MDynLSMEx2(MDYN_STM, 12, 0x3C0, em);
    MDynLSIOEx2(MDYN_STR, 8, MDYN_SP, f->rect + 16, em);
  }
  // Comes before the pointer setup, whose row advances are computed from lr.
  MDynDPISEx2I3(MDYN_SUB, MDYN_LR, 8, 6, em);
  MInitPtrAndPitchY(ctx, g, dstFlags, 0);
  // The stack argument now lies above the frame and the 40 bytes of saved registers. r0 is free
  // for it because the rectangle has been read.
  MDynLSIOEx2(MDYN_LDR, 0, MDYN_SP, f->size + MDYN_SAVED_BYTES, em);
  MInitPtrAndPitchY(ctx, g, srcFlags, 1);
}

void MDynEpilogue(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g) {
  // sp has to be back at the saved registers before the load, which pops the saved lr into pc and
  // so also returns.
  MAddConst(MDYN_SP, MDYN_SP, static_cast<uint32_t>(MDynFrame(ctx)->size), g->em);
  MFlag(MDYN_STACK | MDYN_MWB, g->em);
  MDynLSMEx2(MDYN_LDM, MDYN_SP, MDYN_RESTORED_REGS, g->em);
}
