// Colour emitters of the pixel walk: RGB to YUV by the exact integer
// functions of each standard, YUV to RGB through the lookup tables appended
// to the code, the YUV-to-YUV adjustment table and RGB packing.
#include "postprocess/ezucolor.h"
#include "postprocess/ezugen.h"
#include "postprocess/ezuwalk.h"

// Emits ARM instructions that convert one pixel; no pixel is converted while these functions
// themselves run. The walk keeps the three components in r6-r8, and MConvertData picks the
// conversion by the context's kind and leaves its results in those same registers. MRGBANY then
// packs them into one output register, or passes r6 through. The table-driven paths put the table
// base in r9 and overwrite r10, and YUV to RGB also takes r11, so nothing live may sit there
// across a conversion.
bool MDynIsRgb(uint32_t code) { return code == MPP_CODE_RGB; }

void MDynTableAddress(MDYN_WALK& s, int32_t rd) { ezugen::pcAddress(s, rd, s.tableAt); }

namespace {

// Weighted sum (coefficients on R, G, B) plus a constant, shifted, into rd.
void weighted(MDYN_EMITTER* em, int32_t rd, const int32_t rgb[3], const int32_t k[3], int32_t add, int32_t shift,
              bool clamp, int32_t scratch) {
  MMoveConst(scratch, static_cast<uint32_t>(k[0]), em);
  MDynMulEx2(MDYN_MUL, rd, rgb[0], scratch, 0, em);
  MMoveConst(scratch, static_cast<uint32_t>(k[1]), em);
  MDynMulEx2(MDYN_MLA, rd, rgb[1], scratch, rd, em);
  MMoveConst(scratch, static_cast<uint32_t>(k[2]), em);
  MDynMulEx2(MDYN_MLA, rd, rgb[2], scratch, rd, em);
  MAddConst(rd, rd, static_cast<uint32_t>(add), em);
  if (clamp) {
    // 65280 is 255 << 8, so with a shift of 8 the result tops out at 255. The shift that follows
    // has to run whether or not the cap applied.
    MCmpConst(rd, scratch, 65280, em);
    MCond(MDYN_GT, em);
    MMoveConst(rd, 65280, em);  // one word: 0xFF00
  }
  MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_ASR, shift, em);
}

// The exact integer functions: per standard Y, U, V as (kR, kG, kB, add,
// shift, clamp to 0xFF00).
struct Weights {
  int32_t k[3], add, shift;
  bool clamp;
};
// Bit 16 of std picks the 601 rows and bit 1 the full-range ones. Every chroma row sums to zero,
// so any grey leaves just the constant: 16384 >> 7, 32768 >> 8, 32895 >> 8 and 8192 >> 6 all give
// 128.
const Weights* weightsOf(uint32_t std) {
  static const Weights k601v[3] = {{{65, 129, 25}, 4096, 8, false},
                                   {{-19, -37, 56}, 16384, 7, false},
                                   {{56, -47, -9}, 16384, 7, false}};
  static const Weights k601f[3] = {{{77, 150, 29}, 128, 8, true},
                                   {{-43, -85, 128}, 32768, 8, true},
                                   {{128, -107, -21}, 32895, 8, true}};
  static const Weights k709v[3] = {{{47, 157, 16}, 4096, 8, false},
                                   {{-13, -43, 56}, 16384, 7, false},
                                   {{56, -51, -5}, 16384, 7, false}};
  static const Weights k709f[3] = {{{54, 183, 18}, 0, 8, false},
                                   {{-29, -99, 128}, 32768, 8, false},
                                   {{32, -29, -3}, 8192, 6, false}};
  const bool bt601 = (std & 0x10000) != 0, full = (std & 2) != 0;
  return bt601 ? (full ? k601f : k601v) : (full ? k709f : k709v);
}

void component(MDYN_EMITTER* em, uint32_t std, int32_t which, int32_t out, int32_t r, int32_t g, int32_t b,
               int32_t scratch) {
  const Weights& w = weightsOf(std)[which];
  const int32_t rgb[3] = {r, g, b};
  weighted(em, out, rgb, w.k, w.add, w.shift, w.clamp, scratch);
}

}  // namespace

void MDyRGBToY(MDYN_EMITTER* em, uint32_t std, int32_t out, int32_t r, int32_t g, int32_t b, int32_t scratch) {
  component(em, std, 0, out, r, g, b, scratch);
}

// U is finished before V reads R, G and B, so uOut must not be one of the inputs when both are
// requested.
void MDyRGBToUV(MDYN_EMITTER* em, uint32_t std, int32_t uOut, int32_t vOut, int32_t r, int32_t g, int32_t b,
                int32_t scratch) {
  if (uOut != MDYN_NONE) component(em, std, 1, uOut, r, g, b, scratch);
  if (vOut != MDYN_NONE) component(em, std, 2, vOut, r, g, b, scratch);
}

void MDyRGBToYUVDual(MDYN_EMITTER* em, uint32_t std, int32_t which, int32_t out, int32_t b, int32_t rg,
                     int32_t scratch) {
  const int16_t* k = MppRgb2YuvCoefficients(std) + 3 * which;
  // The offset in Q14: 128 for chroma, 0 for full-range luma, 16 for limited-range luma.
  const uint32_t start = which ? 128u << 14 : ((std & 2) ? 0u : 16u << 14);
  MMoveConst(scratch, static_cast<uint32_t>(static_cast<int32_t>(k[2])), em);
  MMoveConst(out, start, em);
  MDynDSPMULEx2(MDYN_SMLAXY, out, b, scratch, out, 0, 0, em);
  // The cast to uint16_t keeps the sign bits of a negative R coefficient out of the upper half,
  // which holds the G coefficient. Scratch can be reloaded here because the B product is already
  // in out.
  MMoveConst(scratch, (static_cast<uint32_t>(static_cast<uint16_t>(k[0]))) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(k[1])) << 16), em);
  MDynDSPMULEx2(MDYN_SMLAD, out, rg, scratch, out, 0, 0, em);
  MDynDPISEx2(MDYN_MOV, out, 0, out, MDYN_ASR, 14, em);
}

// Positions count words, since the index is scaled by 4. uw is loaded before v is read, so it must
// be neither v nor tbl.
void MUV2CrCgCbOffsetEx(MDYN_EMITTER* em, int32_t u, int32_t v, int32_t vw, int32_t uw, int32_t tbl, int32_t uPos,
                        int32_t vPos) {
  MAddConst(u, u, static_cast<uint32_t>(uPos), em);
  MDynLSROEx2(MDYN_LDR, uw, tbl, u, MDYN_LSL, 2, em);
  MAddConst(v, v, static_cast<uint32_t>(vPos), em);
  MDynLSROEx2(MDYN_LDR, vw, tbl, v, MDYN_LSL, 2, em);
}

void MCrCgCbOffset2RGBEx(MDYN_EMITTER* em, int32_t y, int32_t g, int32_t b, int32_t vw, int32_t uw, int32_t tbl,
                         int32_t yPos, const int32_t widths[3], bool rgb16, const int32_t* err) {
  MAddConst(y, y, static_cast<uint32_t>(yPos), em);
  MDynLSROEx2(MDYN_LDR, y, tbl, y, MDYN_LSL, 2, em);
  MDynDPISEx2I3(MDYN_ADD, b, y, uw, em);                // B sum
  // Each chroma word carries two contributions: B and R add it as it stands, while G takes the low
  // halves, which the shift by 16 moves up as it pushes the high halves out.
  MDynDPISEx2I3(MDYN_ADD, g, uw, vw, em);
  MDynDPISEx2(MDYN_ADD, g, y, g, MDYN_LSL, 16, em);     // G sum
  // R comes last because it overwrites the luma word that the B and G sums need.
  MDynDPISEx2I3(MDYN_ADD, y, y, vw, em);                // R sum
  const int32_t regs[3] = {y, g, b};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t n = widths[i];
    if (err && n < 8) {
      // The bits the reduction to n bits drops carry into the next pixel.
      MDynDPISEx2I3(MDYN_ADD, regs[i], regs[i], err[i], em);
      // With n = 5 the mask is 7 << 20: a sum at level 77 (binary 1001101) leaves 5 << 20 for the
      // next pixel. Fractions below one level are not carried.
      MDynDPIEx2(MDYN_AND, err[i], regs[i], (1 << (8 - n)) - 1, 10, em);  // << 20
    }
    MDynDPISEx2(MDYN_MOV, regs[i], 0, regs[i], MDYN_LSR, rgb16 ? 28 - n : 20, em);
    MFlag(MDYN_BYTE, em);
    MDynLSROEx2(MDYN_LDR, regs[i], tbl, regs[i], MDYN_LSL, 0, em);
  }
}

namespace {

// The exact integer functions of each standard (R, G, B in r6-r8).
void rgbToYuv(MDYN_WALK& s) {
  const uint32_t std = s.ctx->dst.bitsOrStd;
  MDyRGBToY(s.em, std, 9, 6, 7, 8, 12);
  MDyRGBToUV(s.em, std, 10, 11, 6, 7, 8, 12);
  MDynDPISEx2I3(MDYN_MOV, 6, 0, 9, s.em);
  MDynDPISEx2I3(MDYN_MOV, 7, 0, 10, s.em);
  MDynDPISEx2I3(MDYN_MOV, 8, 0, 11, s.em);
}

// Y, U, V (r6-r8) to R, G, B by the lookup tables: word sums in units of
// 2^-20 level, then the clamp bytes.
void yuvToRgb(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDynTableAddress(s, 9);
  MUV2CrCgCbOffsetEx(s.em, 7, 8, 11, 10, 9, c->cbPos, c->crPos);
  // With error diffusion the residuals live in the frame; r0-r2 are free
  // between the source reads and the store.
  static constexpr int32_t kErr[3] = {0, 1, 2};
  if (s.dither) MLoadM(0, s.f->err, 3, 12, s.em);
  MCrCgCbOffset2RGBEx(s.em, 6, 7, 8, 11, 10, 9, c->yPos, c->dstCompWidth, c->dst.bitsOrStd == 16,
                      s.dither ? kErr : nullptr);
  // The updated residuals must go back to the frame, or the next pixel would load stale ones.
  if (s.dither) MStoreM(0, s.f->err, 3, 12, s.em);
}

// Luma uses the first 256 table bytes; U and V share the next 256, so U = 128 reads byte 384. r10
// holds that second base, as a register-offset load has no room for an extra constant.
void yuvToYuv(MDYN_WALK& s, bool chroma) {
  MDYN_EMITTER* em = s.em;
  MDynTableAddress(s, 9);
  MDynDPIEx2(MDYN_ADD, 10, 9, 1, 4, em);  // + 256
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

// Isolates a bit field and aligns its top bit to bit 7. For pos 11, width 5 the mask is 0xF800 and
// the shift is right by 8; for pos 0, width 5 it is left by 3, so 31 becomes 248. Low bits are not
// filled in, and fields wider than 8 bits lose their lowest ones.
void MDynComponent(int32_t rd, int32_t rs, int32_t pos, int32_t width, MDYN_EMITTER* em) {
  const uint32_t mask = ((width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1)) << pos;
  MAndConst(rd, rs, mask, em);
  const int32_t sh = pos + width - 8;
  if (sh > 0) MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_LSR, sh, em);
  if (sh < 0) MDynDPISEx2(MDYN_MOV, rd, 0, rd, MDYN_LSL, -sh, em);
}

void MDynPackRgb(const MPP_CONVERT_CONTEXT* c, int32_t rd, int32_t at, bool first, bool reduce,
                 MDYN_EMITTER* em) {
  bool set = !first;
  if (c->dst.bitsOrStd == 32) {
    // The byte positions 0, 8, 16 and 24 add up to 48, so the remainder is the free byte: 16, 8
    // and 0 give 24.
    const int32_t fourth = 48 - c->dstCompPos[0] - c->dstCompPos[1] - c->dstCompPos[2];
    if (MDynIsRgb(c->src.code) && c->src.bitsOrStd == 32)
      MDynDPISEx2(MDYN_MOV, rd, 0, 4, MDYN_LSL, fourth, em);
    else
      MMoveConst(rd, static_cast<uint32_t>(c->r.alpha) << fourth, em);
    set = true;
  }
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w = c->dstCompWidth[k], reg = 6 + k;
    // Shifts the component register in place, so its 8-bit value is gone afterwards. Without
    // reduce, components must already fit their widths or they would spill into neighbouring
    // fields.
    if (w != 8 && reduce) MDynDPISEx2(MDYN_MOV, reg, 0, reg, MDYN_LSR, 8 - w, em);
    // The first write must be a MOV to clear what rd held; later ones OR into it. rd must
    // therefore not be a component register still to be read.
    MDynDPISEx2(set ? MDYN_ORR : MDYN_MOV, rd, set ? rd : 0, reg, MDYN_LSL, c->dstCompPos[k] + at, em);
    set = true;
  }
}

void MRGBANY(MDYN_WALK& s, int32_t rd) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  MDYN_EMITTER* em = s.em;
  if (!MDynIsRgb(c->dst.code) || !s.convert) {
    MDynDPISEx2I3(MDYN_MOV, rd, 0, 6, em);
    return;
  }
  MDynPackRgb(c, rd, 0, true, c->notRgb16 != 0, em);
}

void MConvertData(MDYN_WALK& s) {
  MPP_CONVERT_CONTEXT* c = s.ctx;
  switch (c->kind) {
    case 1: yuvToRgb(s); break;
    case 0:
      // Chroma is adjusted only when source and destination both have three components; otherwise
      // just r6 goes through the table.
      if (c->adjust) yuvToYuv(s, s.g.srcComps == 3 && s.g.dstComps == 3);
      break;
    case 3: rgbToYuv(s); break;
    default: break;
  }
}

