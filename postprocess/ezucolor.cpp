// Colour emitters of the pixel walk: RGB to YUV by the exact integer
// functions of each standard, YUV to RGB through the lookup tables appended
// to the code, the YUV-to-YUV adjustment table and RGB packing.
#include "postprocess/ezuwalk.h"

bool MDynIsRgb(uint32_t code) { return code == MPP_CODE_RGB; }

void MDynTableAddress(MDYN_WALK& s, int32_t rd) {
  const int32_t at = s.em->count;
  if (MAddPCWithConst(rd, (s.tableAt - (at + 2)) * 4, 16, s.em) != 0) s.failed = true;
}

namespace {

// Weighted sum (coefficients on R, G, B) plus a constant, shifted, into rd.
void weighted(MDYN_WALK& s, int32_t rd, int32_t kr, int32_t kg, int32_t kb, int32_t add, int32_t shift, bool clamp) {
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
void rgbToYuv(MDYN_WALK& s) {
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
void yuvToRgb(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  MDynTableAddress(s, 9);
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

void yuvToYuv(MDYN_WALK& s, bool chroma) {
  MDYN_EMITTER* em = s.em;
  MDynTableAddress(s, 9);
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

}  // namespace

void MRGBANY(MDYN_WALK& s, int32_t rd) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  if (!MDynIsRgb(c->dst.code) || !s.convert) {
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
        if (MDynIsRgb(c->src.code) && c->src.bitsOrStd == 32)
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

void MConvertData(MDYN_WALK& s) {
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

