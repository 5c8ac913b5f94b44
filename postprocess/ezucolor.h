// Colour emitters shared by the generators: RGB to Y, U, V by the exact
// integer functions of each standard (or the Q14 dual multiplies), and the
// table-driven YUV to RGB step with optional error diffusion.
#pragma once

#include "postprocess/ezucompiler.h"

// out = luma of R, G, B (8-bit registers) in the destination standard std.
// out must differ from r, g, b and scratch; scratch is clobbered.
void MDyRGBToY(MDYN_EMITTER* em, uint32_t std, int32_t out, int32_t r, int32_t g, int32_t b, int32_t scratch);
// uOut, vOut = chroma (either may be MDYN_NONE).
void MDyRGBToUV(MDYN_EMITTER* em, uint32_t std, int32_t uOut, int32_t vOut, int32_t r, int32_t g, int32_t b,
                int32_t scratch);
// out = component `which` (0 Y, 1 U, 2 V) by the dual multiplies: start +
// B x cB (SMLABB), then R x cR + G x cG (SMLAD on rg = R | G << 16), >> 14
// (arithmetic), no rounding term.
void MDyRGBToYUVDual(MDYN_EMITTER* em, uint32_t std, int32_t which, int32_t out, int32_t b, int32_t rg,
                     int32_t scratch);

constexpr int32_t MDYN_NONE = 0xFFFFFF;

// Chroma words: uw = word[U + uPos], vw = word[V + vPos] of the table at
// tbl (the U and V registers are advanced by the positions).
void MUV2CrCgCbOffsetEx(MDYN_EMITTER* em, int32_t u, int32_t v, int32_t vw, int32_t uw, int32_t tbl, int32_t uPos,
                        int32_t vPos);
// y (becomes R), g, b = clamped components: luma word of y, the three sums
// with the chroma words uw, vw, error diffusion into err[3] when err is not
// null, then the clamp bytes at sum >> (28 - n) (n < 8) or sum >> 20.
void MCrCgCbOffset2RGBEx(MDYN_EMITTER* em, int32_t y, int32_t g, int32_t b, int32_t vw, int32_t uw, int32_t tbl,
                         int32_t yPos, const int32_t widths[3], bool rgb16, const int32_t* err);
// Start value of the error register of an n-bit channel.
inline uint32_t MDynDitherStart(int32_t n) { return n >= 8 ? 0u : static_cast<uint32_t>(((1 << (8 - n)) - 1) / 2) << 20; }
