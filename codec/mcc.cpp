// Colour-convert wrapper over the row converters and the post-processor.
#include "codec/mcc.h"

#include "platform/mmem.h"
#include "postprocess/mpp.h"

namespace {

// The ids the row converters can take at either end of a pair: the same set that
// MUtilsGetColorSpacePanes counts as one plane. An id added to one list probably has to go into
// the other too.
bool simpleId(MCOLORID_OLD id) { return (id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37); }

// Palette and grey layouts (family bits 30 of the new id).
bool paletteOrGrey(MCOLORID_OLD id) { return (MdUtilsOldColorID2New(id) & 0x40000000u) != 0; }

// Replaces the range bits only when an override is asked for and the top four bits of the id are
// 5, as in 0x50001811. An id of another family passes through unchanged, even with the override
// set.
MCOLORID withRange(MCOLORID id, int32_t override, uint32_t bits) {
  if (override && (id >> 28) == 5) id = (id & ~MCOLORID_RANGE_MASK) | (bits & MCOLORID_RANGE_MASK);
  return id;
}

// Rows of the rect from the planes' first rows, one converter call a row.
template <class F>
MRESULT eachRow(MCC_CONTEXT* cc, const MRECT* rect, F&& row) {
  if (!cc->converterMode) return MRC_INVALID_PARAM;
  if (!rect) return MRC_INVALID_PARAM;
  // Only the size of the rect counts: top 10 and bottom 12 give rows 0 and 1 of the planes as
  // passed in, so the callers' pointers must already stand at the first row to convert.
  const int32_t rows = rect->bottom - rect->top, width = rect->right - rect->left;
  // An empty or inverted rect is a success that converts nothing.
  if (rows <= 0 || width <= 0) return 0;
  for (int32_t y = 0; y < rows; ++y) row(y, width);
  return 0;
}

}  // namespace

MCOLORID MCC_NewColorID(MCOLORID_OLD id) {
  // These seven samplings arrive as new-form ids already, so they skip the table and only gain the
  // full-range bits.
  if (id == MCOLORID_PLANAR_H1V4 || id == MCOLORID_PLANAR_H2V4 || id == MCOLORID_PLANAR_H3V1 ||
      id == MCOLORID_PLANAR_H4V2 || id == MCOLORID_PLANAR_H3V2 || id == MCOLORID_PLANAR_H1V3 ||
      id == MCOLORID_PLANAR_H2V3)
    return (MCOLORID)id | MCOLORID_RANGE_BT601_FULL;
  return MdUtilsOldColorID2New(id);
}

MCC_CONTEXT* MCC_Init(KOMG_HMGR mgr, const MCC_SETTINGS* settings, const MRECT* dstRect,
                      const MPixel* dstPixel, const MRECT* srcRect, const MCOLORID_OLD* srcId,
                      int32_t rangeOverride, uint32_t rangeBits, int32_t alphaDstCheck) {
  if (!dstRect || !dstPixel || !srcRect || !srcId) return nullptr;
  MCC_CONTEXT* cc = static_cast<MCC_CONTEXT*>(MMemAlloc(nullptr, sizeof(MCC_CONTEXT)));
  if (!cc) return nullptr;
  // The zeroes matter later: converterMode 0 is what marks post-process mode, and a null wrapper
  // tells the failure path below and MCC_Release that there is nothing to destroy.
  MMemSet(cc, 0, sizeof(MCC_CONTEXT));
  const MCOLORID_OLD src = *srcId, dst = dstPixel->id;
  // Equal ids go to the row converters only for 29; 5 to 5, for example, is left to the
  // post-processor. Differing ids need both ends in the simple set, so 5 to 34 takes the
  // converters.
  bool conv = src == dst ? src == 29 : simpleId(src) && simpleId(dst);
  if (src == 17) conv = false;
  // With the check on, a 36 or 37 output keeps the row converter only for sources with bit 30 in
  // their new id; other sources move to post-process mode.
  if (alphaDstCheck && (dst == 36 || dst == 37) && !paletteOrGrey(src)) conv = false;
  if (conv) {
    cc->converterMode = 1;
    // The pair is packed into one key, source in the high half and destination in the low half: 5
    // to 34 gives 0x00050022. A pair that is refused fails the whole call, without a second try
    // through the post-processor.
    if (MdInitConvert((src << 16) | (dst & 0xFFFF), &cc->converter) != 0) {
      MMemFree(nullptr, cc);
      return nullptr;
    }
    return cc;
  }
  // The same override and range bits go to both formats, so they cannot give source and
  // destination different ranges.
  MPP_FORMAT df = {withRange(MCC_NewColorID(dst), rangeOverride, rangeBits), dstRect->right,
                   dstRect->bottom, nullptr};
  MPP_FORMAT sf = {withRange(MCC_NewColorID(src), rangeOverride, rangeBits), srcRect->right,
                   srcRect->bottom, nullptr};
  MPP_PARAM param;
  MMemSet(&param, 0, sizeof(param));
  param.mode = MPP_MODE_SPLIT;
  // Without settings the alpha is 255.
  param.alpha = settings ? (int32_t)settings->alpha : 255;
  if (MdPPWrapperCreateEx(mgr, &cc->wrapper, &df, &sf, &param, &cc->handle) != 0) {
    // The create call can fail after it has stored a wrapper, so the wrapper is destroyed before
    // the context that holds its only pointer here.
    if (cc->wrapper) MdPPWrapperDestroy(cc->wrapper);
    MMemFree(nullptr, cc);
    return nullptr;
  }
  return cc;
}

MRESULT MCC_Process(MCC_CONTEXT* cc, uint8_t* const dst[3], const MRECT* rect, const int32_t dstPitch[3],
                    int32_t, uint8_t* const src[3], const int32_t srcPitch[3]) {
  if (!cc || !dst || !src || !dstPitch || !srcPitch) return MRC_INVALID_PARAM;
  // In this mode rect goes on unchecked; in converter mode eachRow refuses a null one.
  if (!cc->converterMode) return MPProcess(cc->handle, dst, rect, dstPitch, src, srcPitch);
  return eachRow(cc, rect, [&](int32_t y, int32_t width) {
    // The cast widens the product before the multiplication: with 64-bit pointers, row 50000 at
    // pitch 50000 is 2500000000, beyond int32_t. Only plane 0 is read and written.
    MdConvertLine(src[0] + (intptr_t)y * srcPitch[0], dst[0] + (intptr_t)y * dstPitch[0], width, cc->converter);
  });
}

MRESULT MCC_Process_ICO(MCC_CONTEXT* cc, uint8_t* const dst[3], const MRECT* rect, const int32_t dstPitch[3],
                        int32_t, uint8_t* const src[3], const int32_t srcPitch[3], uint8_t* const mask[3],
                        const int32_t maskPitch[3]) {
  if (!cc || !dst || !src || !dstPitch || !srcPitch || !mask || !maskPitch) return MRC_INVALID_PARAM;
  // The masked form exists for the row converters only; a post-process context is refused.
  if (!cc->converterMode) return MRC_INVALID_PARAM;
  return eachRow(cc, rect, [&](int32_t y, int32_t width) {
    // The mask advances with its own pitch, in step with the source and destination rows.
    MdConvertLine_ICO(src[0] + (intptr_t)y * srcPitch[0], mask[0] + (intptr_t)y * maskPitch[0],
                      dst[0] + (intptr_t)y * dstPitch[0], width, cc->converter);
  });
}

void MCC_Release(MCC_CONTEXT* cc) {
  if (!cc) return;
  // The mode decides which member is live, so it must not change after MCC_Init. The handle gets
  // no release of its own here.
  if (cc->converterMode) MdUninitConvert(cc->converter);
  else if (cc->wrapper) MdPPWrapperDestroy(cc->wrapper);
  MMemFree(nullptr, cc);
}

// Builds setters that pass one value to the row converter and then return 0. A null or
// post-process context gets MRC_UNSUPPORTED and nothing is stored.
#define MCC_FORWARD(name, target, T)             \
  MRESULT name(MCC_CONTEXT* cc, T v) {           \
    if (!cc || !cc->converterMode) return MRC_UNSUPPORTED; \
    target(cc->converter, v);                    \
    return 0;                                    \
  }
MCC_FORWARD(MCC_SetTransColor, MdSetTransColor, uint8_t)
MCC_FORWARD(MCC_SetBackGroundColor, MdSetBackGroundColor, uint32_t)
MCC_FORWARD(MCC_SetbTransColorGif, MdSetbTransColorGif, uint32_t)
MCC_FORWARD(MCC_SetbTransColorPng, MdSetbTransColorPng, uint32_t)
MCC_FORWARD(MCC_SetdwTransColorGif, MdSetdwTransColorGif, uint32_t)
MCC_FORWARD(MCC_SetbSupportTransparency, MdSetbSupportTransparency, uint32_t)
MCC_FORWARD(MCC_SetbTransColorICO, MdSetbICOTransColor, uint32_t)
#undef MCC_FORWARD

MRESULT MCC_SetAlpha(MCC_CONTEXT* cc, uint32_t mode, uint32_t alpha) {
  // In post-process mode the alpha is fixed by the settings given to MCC_Init and cannot be
  // changed here.
  if (!cc || !cc->converterMode) return MRC_UNSUPPORTED;
  MdSetAlpha(cc->converter, mode, alpha);
  return 0;
}

MRESULT MCC_SetPalette(MCC_CONTEXT* cc, const uint8_t* palette, const uint8_t* dstPalette) {
  if (!cc || !cc->converterMode) return MRC_UNSUPPORTED;
  // Unlike the forwarded setters, this one and MCC_SetFillMode hand back the converter's own
  // result.
  return MdSetPallette(cc->converter, palette, dstPalette);
}

MRESULT MCC_SetFillMode(MCC_CONTEXT* cc, int32_t mode) {
  if (!cc || !cc->converterMode) return MRC_UNSUPPORTED;
  return MdSetFillMode(cc->converter, mode);
}

MRESULT MCC_Align(MCC_CONTEXT* cc, MRECT* dstRect, MRECT* srcRect) {
  if (!cc) return MRC_INVALID_PARAM;
  // The reverse of the setters: only a post-process context has a handle to align for.
  if (cc->converterMode) return MRC_UNSUPPORTED;
  return MPPAlign(cc->handle, dstRect, srcRect);
}

int32_t MUtilsGetColorSpacePanes(MCOLORID_OLD id) {
  // Packed ids have one plane and 15 and 19 to 21 have three. Anything else gives 0, including the
  // new-form ids that MUtilsFormat2MPixel accepts.
  if ((id >= 1 && id <= 6) || id == 17 || id == 18 || (id >= 22 && id <= 37)) return 1;
  if (id == 15 || (id >= 19 && id <= 21)) return 3;
  return 0;
}

MRESULT MUtilsFormat2MPixel(MCOLORID_OLD id, MPixel* p) {
  if (!p) return MRC_INVALID_PARAM;
  // Cleared before the search, so an unsupported id leaves a zeroed record behind.
  MMemSet(p, 0, sizeof(MPixel));
  struct Row {
    uint32_t id, bits, m0, m1, m2;
  };
  // Each row holds id, bits per pixel and three channel masks. Ids 5 and 6 are both 16 bits with
  // the outer masks exchanged: 0x1F, 0x7E0, 0xF800 against 0xF800, 0x7E0, 0x1F. The rows from 15
  // on are accepted with 0 bits, so a row size cannot be computed from bits for them.
  static const Row kRows[] = {
      {1, 24, 0xFF, 0xFF00, 0xFF0000}, {2, 24, 0xFF0000, 0xFF00, 0xFF}, {3, 24, 0x3F000, 0xFC0, 0x3F},
      {4, 24, 0x3F, 0xFC0, 0x3F000},   {5, 16, 0x1F, 0x7E0, 0xF800},     {6, 16, 0xF800, 0x7E0, 0x1F},
      {17, 16, 0xF, 0xF0, 0xF00},      {18, 8, 0, 0, 0},                 {22, 1, 0xFF, 0xFF, 0xFF},
      {23, 2, 0xFF, 0xFF, 0xFF},       {24, 4, 0xFF, 0xFF, 0xFF},        {25, 8, 0xFF, 0xFF, 0xFF},
      {26, 1, 0, 0, 0},                {27, 2, 0, 0, 0},                 {28, 4, 0, 0, 0},
      {29, 8, 0, 0, 0},                {30, 16, 0, 0, 0},                {31, 16, 0x7C00, 0x3E0, 0x1F},
      {32, 16, 0x1F, 0x3E0, 0x7C00},   {33, 16, 0xF00, 0xF0, 0xF},       {34, 32, 0, 0, 0},
      {35, 32, 0, 0, 0},               {36, 32, 0, 0, 0},                {37, 32, 0, 0, 0},
      {15, 0, 0, 0, 0},                {19, 0, 0, 0, 0},                 {20, 0, 0, 0, 0},
      {21, 0, 0, 0, 0},                {0x50000803, 0, 0, 0, 0},         {0x50000813, 0, 0, 0, 0},
      {0x50000820, 0, 0, 0, 0},
  };
  for (const Row& r : kRows) {
    if (r.id != id) continue;
    p->id = id;
    p->bits = r.bits;
    p->mask[0] = r.m0, p->mask[1] = r.m1, p->mask[2] = r.m2;
    return 0;
  }
  return MRC_UNSUPPORTED;
}
