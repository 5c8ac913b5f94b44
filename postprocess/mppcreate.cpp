// Building one routine record: the conversion context (formats, steps,
// orientation, fit and crop geometry, lookup tables) and the routine choice.
#include <cstring>

#include "platform/mmem.h"
#include "postprocess/mppfixed.h"
#include "postprocess/mppgen.h"
#include "postprocess/mppint.h"

namespace {

constexpr int32_t kMaxExtent = MPP_MAX_EXTENT;

int32_t clamp128(int32_t v) { return v < -128 ? -128 : v > 128 ? 128 : v; }

bool isRgb(const MPP_PIXEL_INFO& p) { return p.code == MPP_CODE_RGB; }

bool isPalette(const MPP_PIXEL_INFO& p) { return p.code == MPP_CODE_RGB && p.bitsOrStd <= 8; }

bool hostile(const MPP_FORMAT* f) {
  return f->width <= 0 || f->height <= 0 || f->width > kMaxExtent || f->height > kMaxExtent;
}

bool offsetBad(int32_t v) { return v < 0 || v > kMaxExtent; }

uint32_t stepOf(int32_t from, int32_t to) {
  const double s = static_cast<double>(from) / static_cast<double>(to) * 65536.0;
  return s >= 2147483648.0 ? 0 : static_cast<uint32_t>(s);
}

bool isRgb565(const MPP_PIXEL_INFO& p) {
  return isRgb(p) && p.bitsOrStd == 16 && p.f4[2] == 0xF800 && p.f4[1] == 0x07E0 && p.f4[0] == 0x001F;
}

void setupSteps(MPP_CONVERT_CONTEXT* c) {
  const int32_t dW = c->r.transpose ? c->dst.height : c->dst.width;
  const int32_t dH = c->r.transpose ? c->dst.width : c->dst.height;
  c->r.hStep = stepOf(c->src.width, dW);
  c->r.vStep = stepOf(c->src.height, dH);
  c->r.hInv = stepOf(dW, c->src.width);
  c->r.vInv = stepOf(dH, c->src.height);
}

MRESULT setupLayouts(MPP_CONVERT_CONTEXT* c) {
  MPP_ROUTINE& r = c->r;
  if (!MFormatColorID_GetBPP(&c->src, &r.srcLayout) || !MFormatColorID_GetBPP(&c->dst, &r.dstLayout))
    return MRC_UNSUPPORTED;
  if (MInitConvertParam(&c->src, &r.srcLayout, &c->srcSampling) != MRC_OK ||
      MInitConvertParam(&c->dst, &r.dstLayout, &c->dstSampling) != MRC_OK)
    return MRC_UNSUPPORTED;
  if (isRgb(c->src) && !isPalette(c->src)) {
    for (int i = 0; i < 3; ++i) {
      c->srcCompWidth[i] = MGetMaskSize(c->src.f4[2 - i]);
      c->srcCompPos[i] = MGetMaskPos(c->src.f4[2 - i]);
    }
  }
  if (isRgb(c->dst)) {
    if (isPalette(c->dst)) return MRC_UNSUPPORTED;  // no conversion writes palette indices
    for (int i = 0; i < 3; ++i) {
      c->dstCompWidth[i] = MGetMaskSize(c->dst.f4[2 - i]);
      c->dstCompPos[i] = MGetMaskPos(c->dst.f4[2 - i]);
    }
  }
  return MRC_OK;
}

void adjustMode(MPP_CONVERT_CONTEXT* c) {
  const int32_t flags = c->param.orientation;
  const bool rotOk = flags == 0 || flags == 3 || flags == 5;
  const uint32_t sc = c->r.srcLayout.code, dc = c->r.dstLayout.code;
  int32_t& mode = c->mode;
  if (mode != 2 && mode != 3 && mode != 4) mode = 1;
  // The two-luma packed layout (Y0 Y1 U V) is read and written by the
  // per-pixel walk alone; the block code addresses packed luma by x-step.
  if (sc == MPP_CODE_PLANAR || sc == MPP_CODE_PLANAR_VFIRST || dc == MPP_CODE_PLANAR ||
      dc == MPP_CODE_PLANAR_VFIRST || isPalette(c->src) || sc == MPP_CODE_YYUV || dc == MPP_CODE_YYUV) {
    mode = 1;
    return;
  }
  // Whether a fixed routine serves what stays in mode 4 or 3 is the routine
  // choice's alone (kFixedRules).
  if (mode == 4 && !(c->smooth && sc == MPP_CODE_I420 && dc == MPP_CODE_I420 && rotOk)) mode = 3;
  if (mode != 3) return;
  if (sc == MPP_CODE_I420 && dc == MPP_CODE_NV12 && (c->smooth || !rotOk)) mode = 2;
  if (mode == 3 && isRgb(c->src) && dc == MPP_CODE_NV12 && c->srcCompPos[0] == 16 &&
      c->srcCompPos[1] == 8 && c->srcCompPos[2] == 0)
    mode = 2;
  if (mode == 3 && (c->smooth || c->r.srcLayout.packed || c->r.dstLayout.packed)) {
    if (!c->exact) mode = 2;
    if (c->smooth) return;
  }
  if (mode == 3 && (sc == MPP_CODE_NV21 || sc == MPP_CODE_NV12) && dc != MPP_CODE_I420) mode = 2;
}

int64_t roundDownTo(int64_t v, int32_t u) { return u ? v / u * u : v; }
int64_t roundUpTo(int64_t v, int32_t u) { return u ? (v + u - 1) / u * u : v; }

// fitUnit: the grid the margins and the drawn extent are rounded to, or -1
// for the grid of the routine's own mode.
void applyFit(MPP_CONVERT_CONTEXT* c, int32_t fitUnit) {
  MPP_ROUTINE& r = c->r;
  const int32_t fit = c->param.fit;
  if (!(fit & 3) || r.hStep == r.vStep) return;
  const bool t = r.transpose != 0;
  const int32_t u = fitUnit >= 0 ? fitUnit : c->mode == 2 ? 2 : c->mode == 3 ? 4 : 0;
  int32_t* dExtX = t ? &c->dst.height : &c->dst.width;  // extents along the source's x and y
  int32_t* dExtY = t ? &c->dst.width : &c->dst.height;
  int32_t* dOffX = t ? &c->param.dstOffsetY : &c->param.dstOffsetX;
  int32_t* dOffY = t ? &c->param.dstOffsetX : &c->param.dstOffsetY;
  const int64_t sW = c->src.width, sH = c->src.height;
  if (fit & 1) {
    const bool marginY = r.vStep < r.hStep;
    int32_t* ext = marginY ? dExtY : dExtX;
    int32_t* off = marginY ? dOffY : dOffX;
    int64_t n = marginY ? int64_t{*dExtX} * sH / sW : int64_t{*dExtY} * sW / sH;
    n = roundDownTo(n, u);
    int64_t m = (*ext + 1 - n) >> 1;
    m = roundUpTo(m, u);
    if (m < 0) m = 0;
    // No margin left after the rounding: the full extent is drawn, so the
    // steps stay apart (equal steps would read past the source's end).
    if (2 * m >= *ext) return;
    *off += static_cast<int32_t>(m);
    *ext -= static_cast<int32_t>(2 * m);
    if (marginY) { r.vStep = r.hStep; r.vInv = r.hInv; }
    else { r.hStep = r.vStep; r.hInv = r.vInv; }
    r.rDstOffX = c->param.dstOffsetX;
    r.rDstOffY = c->param.dstOffsetY;
  } else {
    const bool marginY = r.hStep < r.vStep;
    int32_t* ext = marginY ? &c->src.height : &c->src.width;
    int32_t* off = marginY ? &c->param.srcOffsetY : &c->param.srcOffsetX;
    int64_t n = marginY ? sW * *dExtY / *dExtX : sH * *dExtX / *dExtY;
    n = roundDownTo(n, u);
    int64_t m = roundDownTo((*ext + 1 - n) >> 1, u);
    if (m < 0) m = 0;
    if (2 * m >= *ext) m = 0;
    *off += static_cast<int32_t>(m);
    *ext -= static_cast<int32_t>(2 * m);
    if (marginY) { r.vStep = r.hStep; r.vInv = r.hInv; }
    else { r.hStep = r.vStep; r.hInv = r.vInv; }
    r.rSrcOffX = c->param.srcOffsetX;
    r.rSrcOffY = c->param.srcOffsetY;
  }
}

MRESULT setupCover(MPP_CONVERT_CONTEXT* c) {
  MPP_ROUTINE& r = c->r;
  if (!r.hStep || !r.vStep) return MRC_INVALID_PARAM;
  const int64_t hs = r.hStep, vs = r.vStep;
  const int64_t oX = r.rSrcOffX, oY = r.rSrcOffY, dX = r.rDstOffX, dY = r.rDstOffY;
  const MRECT s = r.srcRect;
  r.dstCover.left = static_cast<int32_t>((hs / 2 + 0x8000 + (s.left - oX) * 65536) / hs + dX);
  r.dstCover.right = static_cast<int32_t>(dX + 1 + (hs / 2 + 0x8000 + (s.right - 1 - oX) * 65536) / hs);
  r.dstCover.top = static_cast<int32_t>((vs / 2 + 0x8000 + (s.top - oY) * 65536) / vs + dY);
  r.dstCover.bottom = static_cast<int32_t>(dY + 1 + (vs / 2 + 0x8000 + (s.bottom - 1 - oY) * 65536) / vs);
  return MRC_OK;
}

bool noAdjust(const MPP_CONVERT_CONTEXT* c) {
  return !c->param.brightness && !c->param.contrast && !c->param.saturation;
}

// What each fixed routine asks of a conversion. A routine serves a
// conversion only when every requirement of its row holds; the first such
// row wins. Routines that copy chroma cells whole (kChromaGrid) need every
// area offset even, so that the cells of both planes begin where the areas
// do: from an odd offset a copied row of cells is one cell off on one side
// and runs past the plane's end. Unscaled and turned, the nearest routine
// gives each cell the sample the generated routine gives only when the
// cells also end where the areas do (kEvenSides): along a mirrored axis of
// odd extent the generated routine takes the cell's other sample.
enum FixedPixel : uint8_t { kPxOther, kPxI420, kPxNV12, kPxNV21, kPxYYUV, kPxRGB888, kPxRGB565 };

enum FixedScale : uint8_t { kUnscaled = 1, kScaled = 2, kAnyScale = 3 };

enum FixedNeeds : uint8_t {
  kChromaGrid = 1,  // source and destination offsets even along both axes
  kDiffusion = 2,   // error diffusion asked for
  kNearest = 4,     // nearest sampling (smoothing 1)
  kBt601Video = 8,  // BT.601 video-range source: the routine's constants
  kNoTable = 16,    // no YUV adjustment table: plain copies cannot apply one
  kEvenSides = 32,  // destination width and height even
  kNoAdjust = 64,   // no brightness, contrast or saturation: fixed constants cannot apply them
};

// What a chosen routine does with an asked-for error diffusion.
enum FixedDither : uint8_t {
  kDropsDither,  // converts without it: the handle reports no diffusion
  kDiffuses,
};

struct FixedRule {
  MPP_FIXED_ENTRY entry;
  FixedPixel src, dst;
  uint8_t orientations;  // bit n: orientation n
  int8_t mode;           // 0: any
  uint8_t scale;         // FixedScale
  uint8_t needs;         // FixedNeeds
  FixedDither dither;
};

constexpr uint8_t kUnturned = 1 << 0, kTurned90 = 1 << MPP_ORIENT_90, kTurned270 = 1 << MPP_ORIENT_270;
// Mirrored top to bottom, the band loop hands a routine the last row and a
// negative pitch: the plane copies then write their rows in reverse order.
constexpr uint8_t kMirroredUD = 1 << MPP_ORIENT_MIRROR_UD;

// MC_I420_NV12_NoResample_90 has no row: the unscaled turned rows take
// MC_I420_NV12_Resample_90, the same routine, which reads unscaled pictures
// at each pixel's own place.
constexpr FixedRule kFixedRules[] = {
    {MC_YYUV_RGB565_NoResample, kPxYYUV, kPxRGB565, kUnturned, 0, kUnscaled, kBt601Video | kNoAdjust, kDropsDither},
    {MC_I420_RGB565_NoResample, kPxI420, kPxRGB565, kUnturned, 3, kUnscaled, kBt601Video | kDiffusion | kNoAdjust,
     kDiffuses},
    {MC_I420_RGB565, kPxI420, kPxRGB565, kUnturned, 3, kScaled, kBt601Video | kDiffusion | kNoAdjust | kNearest,
     kDiffuses},
    {MC_RGB888_RGB565__Dither4X4_NoResample, kPxRGB888, kPxRGB565, kUnturned, 3, kUnscaled, kDiffusion | kNoAdjust,
     kDiffuses},
    {MC_RGB888_RGB565__Dither4X4, kPxRGB888, kPxRGB565, kUnturned, 3, kScaled, kDiffusion | kNoAdjust | kNearest,
     kDiffuses},
    {MC_I420_NV21_NoResampleRotate, kPxI420, kPxNV21, kUnturned, 3, kUnscaled, kNoTable | kChromaGrid, kDropsDither},
    {MC_NV21_I420_NoResample, kPxNV21, kPxI420, kUnturned, 3, kUnscaled, kNoTable | kChromaGrid, kDropsDither},
    {MC_NV12_I420_NoResample, kPxNV12, kPxI420, kUnturned, 3, kUnscaled, kNoTable | kChromaGrid, kDropsDither},
    {MC_NV21_I420_NoResample, kPxNV21, kPxI420, kMirroredUD, 3, kUnscaled, kNoTable | kChromaGrid | kEvenSides,
     kDropsDither},
    {MC_NV12_I420_NoResample, kPxNV12, kPxI420, kMirroredUD, 3, kUnscaled, kNoTable | kChromaGrid | kEvenSides,
     kDropsDither},
    {MC_I420_Bilinear, kPxI420, kPxI420, kUnturned, 4, kAnyScale, kNoTable, kDropsDither},
    {MC_I420_Bilinear_90, kPxI420, kPxI420, kTurned90, 4, kAnyScale, kNoTable, kDropsDither},
    {MC_I420_Bilinear_270, kPxI420, kPxI420, kTurned270, 4, kAnyScale, kNoTable, kDropsDither},
    {MC_I420_NV12_NoResample, kPxI420, kPxNV12, kUnturned, 3, kUnscaled, kNoTable | kChromaGrid, kDropsDither},
    {MC_I420_NV12_Resample, kPxI420, kPxNV12, kUnturned, 3, kScaled, kNoTable, kDropsDither},
    {MC_I420_NV12_Resample_90, kPxI420, kPxNV12, kTurned90, 3, kScaled, kNoTable, kDropsDither},
    {MC_I420_NV12_Resample_90, kPxI420, kPxNV12, kTurned90, 3, kUnscaled, kNoTable | kChromaGrid | kEvenSides,
     kDropsDither},
    {MC_I420_NV12_Resample_270, kPxI420, kPxNV12, kTurned270, 3, kScaled, kNoTable, kDropsDither},
    {MC_I420_NV12_Resample_270, kPxI420, kPxNV12, kTurned270, 3, kUnscaled, kNoTable | kChromaGrid | kEvenSides,
     kDropsDither},
};

FixedPixel fixedPixel(const MPP_PIXEL_INFO& p, uint32_t code) {
  switch (code) {
    case MPP_CODE_I420: return kPxI420;
    case MPP_CODE_NV12: return kPxNV12;
    case MPP_CODE_NV21: return kPxNV21;
    case MPP_CODE_YYUV: return kPxYYUV;
    default: break;
  }
  // The RGB routines read bytes B, G, R and write 5-6-5 with red on top.
  if (isRgb(p) && p.bitsOrStd == 24 && p.f4[2] == 0xFF0000 && p.f4[1] == 0xFF00 && p.f4[0] == 0xFF) return kPxRGB888;
  if (isRgb565(p)) return kPxRGB565;
  return kPxOther;
}

bool fixedNeedsHold(const MPP_CONVERT_CONTEXT* c, uint8_t needs) {
  const MPP_ROUTINE& r = c->r;
  if ((needs & kChromaGrid) && ((r.rDstOffX | r.rDstOffY | r.rSrcOffX | r.rSrcOffY) & 1)) return false;
  if ((needs & kDiffusion) && r.dither != 1) return false;
  if ((needs & kNoAdjust) && !noAdjust(c)) return false;
  if ((needs & kNearest) && c->param.smoothing != 1) return false;
  if ((needs & kBt601Video) && c->src.bitsOrStd != MPP_STD_601_VIDEO) return false;
  if ((needs & kNoTable) && c->adjust) return false;
  if ((needs & kEvenSides) && ((c->dst.width | c->dst.height) & 1)) return false;
  return true;
}

// The fixed routine's row for the context, or null for a generator.
const FixedRule* chooseFixed(const MPP_CONVERT_CONTEXT* c) {
  const FixedPixel src = fixedPixel(c->src, c->r.srcLayout.code), dst = fixedPixel(c->dst, c->r.dstLayout.code);
  const int32_t flags = c->param.orientation;
  if (flags < 0 || flags > 7) return nullptr;
  const uint8_t scale = c->exact ? kUnscaled : kScaled;
  for (const FixedRule& f : kFixedRules) {
    if (f.src == src && f.dst == dst && (f.orientations >> flags & 1) && (!f.mode || f.mode == c->mode) &&
        (f.scale & scale) && fixedNeedsHold(c, f.needs))
      return &f;
  }
  return nullptr;
}

MppGen chooseGenerator(const MPP_CONVERT_CONTEXT* c) {
  const bool exact = c->exact != 0;
  const bool packed = c->r.srcLayout.packed || c->r.dstLayout.packed;
  if (c->mode == 3) {
    if (!exact) {
      if (c->kind == 1) return (c->twice && c->dst.bitsOrStd == 16) ? MppGen::AnyToAny_2x2 : MppGen::AnyToRGB_2x2Stretch;
      if (c->kind == 0 || c->kind == 3) return MppGen::AnyToYUV_4x4Stretch;
      return MppGen::AnyToRGB_2x2Stretch;
    }
    const uint32_t dc = c->r.dstLayout.code;
    const bool semi = dc == MPP_CODE_NV21 || dc == MPP_CODE_NV12;
    if (packed || c->kind == 0 || (c->kind == 3 && semi && c->param.orientation != 0)) return MppGen::AnyToAnyFix;
    return MppGen::AnyToAny_2x2;
  }
  if (c->mode == 2 || c->mode == 4) return exact ? MppGen::AnyToAnyFix : MppGen::AnyToAnyStretch;
  return MppGen::AnyToAny;
}

MRESULT chooseRoutine(MPP_CONVERT_CONTEXT* c) {
  if (const FixedRule* f = chooseFixed(c)) {
    c->r.fixed = 1;
    c->r.entry = reinterpret_cast<void*>(f->entry);
    if (f->dither == kDropsDither) c->r.dither = 0;
    return MRC_OK;
  }
  if (c->mode == 4) c->mode = 3;  // a mode-4 pair no fixed routine serves
  MPP_GENERATOR gen = MppGenerators()[static_cast<int>(chooseGenerator(c))];
  const MRESULT rc = gen(c);
  if (rc != MRC_OK) return rc;
  return c->r.entry ? MRC_OK : MRC_UNSUPPORTED;
}

MRESULT buildContext(MPP_CONVERT_CONTEXT* c, const MPP_FORMAT* dst, const MPP_FORMAT* src, int32_t fitUnit) {
  MPP_ROUTINE& r = c->r;
  MRESULT rc = MMapPixel(&c->dst, dst);
  if (rc == MRC_OK) rc = MMapPixel(&c->src, src);
  if (rc != MRC_OK) return rc;
  MPP_PARAM& p = c->param;
  r.transpose = p.orientation & 1;
  r.mirrorLR = p.orientation & 2;
  r.mirrorUD = p.orientation & 4;
  c->notRgb16 = 1;
  c->mode = p.mode;
  p.brightness = clamp128(p.brightness);
  p.contrast = clamp128(p.contrast);
  p.saturation = clamp128(p.saturation);
  setupSteps(c);
  if (!r.hStep || !r.vStep || !r.hInv || !r.vInv) return MRC_INVALID_PARAM;
  const bool unit = r.hStep == 0x10000 && r.vStep == 0x10000;
  if (p.smoothing == 2) c->smooth = unit ? 0 : 1;
  if (isRgb(c->src)) c->smoothRgb[0] = c->smoothRgb[1] = c->smooth;
  if (p.level == 4) { c->level4 = 1; c->genLevel = 5; }
  else if (p.level == 3) c->genLevel = 3;
  else if (p.level == 2) c->genLevel = 1;
  c->noShrink = r.hStep <= 0x10000 && r.vStep <= 0x10000;
  c->twice = r.hStep == 0x8000 && r.vStep == 0x8000;
  c->exact = unit;
  if ((rc = setupLayouts(c)) != MRC_OK) return rc;
  r.rSrcOffX = p.srcOffsetX;
  r.rSrcOffY = p.srcOffsetY;
  r.rDstOffX = p.dstOffsetX;
  r.rDstOffY = p.dstOffsetY;
  const MRECT& sr = p.srcRect;
  if (!sr.left && !sr.top && !sr.right && !sr.bottom) {
    r.srcRect = {p.srcOffsetX, p.srcOffsetY, p.srcOffsetX + c->src.width, p.srcOffsetY + c->src.height};
  } else {
    // A source rectangle outside the source area would steer reads outside it.
    if (sr.left < p.srcOffsetX || sr.top < p.srcOffsetY || sr.right > p.srcOffsetX + c->src.width ||
        sr.bottom > p.srcOffsetY + c->src.height || sr.left >= sr.right || sr.top >= sr.bottom)
      return MRC_INVALID_PARAM;
    r.srcRect = sr;
  }
  for (int i = 0; i < 3; ++i) r.dstXStep[i] = r.dstLayout.xStep[i];
  r.dstSampling = c->dstSampling;
  const bool sRgb = isRgb(c->src), dRgb = isRgb(c->dst);
  c->kind = sRgb ? (dRgb ? 2 : 3) : (dRgb ? 1 : 0);
  if (c->kind == 1 && c->dst.bitsOrStd == 16) c->notRgb16 = 0;
  c->adjust = c->kind == 0 && (p.brightness || p.contrast || p.saturation ||
                               (c->src.bitsOrStd & 3) != (c->dst.bitsOrStd & 3));
  adjustMode(c);
  applyFit(c, fitUnit);
  if ((rc = MppBuildTables(c)) != MRC_OK) return rc;
  c->twice = r.hStep == 0x8000 && r.vStep == 0x8000;
  if (r.hStep == 0x10000 && r.vStep == 0x10000) {
    c->exact = 1;
    if (c->mode == 4) c->mode = 3;
  }
  if (c->adjust && c->exact && c->mode == 3) c->mode = 2;
  if (r.mirrorLR)
    for (int i = 0; i < 3; ++i) r.dstLayout.xStep[i] = -r.dstLayout.xStep[i];
  if (r.transpose) {
    for (int i = 0; i < 3; ++i) {
      const int32_t h = c->dstSampling.h[i];
      c->dstSampling.h[i] = c->dstSampling.v[i];
      c->dstSampling.v[i] = h;
    }
    const int32_t x = r.rDstOffX;
    r.rDstOffX = r.rDstOffY;
    r.rDstOffY = x;
  }
  if ((rc = setupCover(c)) != MRC_OK) return rc;
  c->enlargeH = c->smooth && r.hStep < 0x10000;
  c->enlargeV = c->smooth && r.vStep < 0x10000;
  return chooseRoutine(c);
}

}  // namespace

void MPPDestroyIn(MPP_ROUTINE* r) {
  if (!r) return;
  MCodeFree(r->code);
  MMemFree(nullptr, r);
}

MRESULT MPPCreateIn(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
                    MPP_ROUTINE** ppRoutine, int32_t fitUnit) {
  if (!dst || !src || !param || !ppRoutine) return MRC_INVALID_PARAM;
  if (!dst->width || !dst->height || !src->width || !src->height) return MRC_INVALID_PARAM;
  if (hostile(dst) || hostile(src) || offsetBad(param->srcOffsetX) || offsetBad(param->srcOffsetY) ||
      offsetBad(param->dstOffsetX) || offsetBad(param->dstOffsetY))
    return MRC_INVALID_PARAM;
  auto* routine = static_cast<MPP_ROUTINE*>(MMemAlloc(nullptr, sizeof(MPP_ROUTINE)));
  auto* c = static_cast<MPP_CONVERT_CONTEXT*>(MMemAlloc(nullptr, sizeof(MPP_CONVERT_CONTEXT)));
  if (!routine || !c) {
    MMemFree(nullptr, routine);
    MMemFree(nullptr, c);
    return MRC_NO_MEMORY;
  }
  memset(routine, 0, sizeof(*routine));
  memset(c, 0, sizeof(*c));
  c->param = *param;
  c->r.dither = ((dst->colorID >> 24) == 0x15) ? param->dither : 0;
  c->r.alpha = static_cast<uint32_t>(param->alpha) > 255u ? 255 : param->alpha;
  const MRESULT rc = buildContext(c, dst, src, fitUnit);
  MMemFree(nullptr, c->table);
  c->table = nullptr;
  if (rc != MRC_OK) {
    MCodeFree(c->r.code);
    MMemFree(nullptr, routine);
    MMemFree(nullptr, c);
    return rc;
  }
  *routine = c->r;
  routine->srcOffX = c->param.srcOffsetX;
  routine->srcOffY = c->param.srcOffsetY;
  routine->dstOffX = c->param.dstOffsetX;
  routine->dstOffY = c->param.dstOffsetY;
  routine->level = c->param.level;
  routine->srcW = c->src.width;
  routine->srcH = c->src.height;
  routine->dstW = c->dst.width;
  routine->dstH = c->dst.height;
  routine->orientation = c->param.orientation;
  routine->smoothing = c->param.smoothing;
  MMemFree(nullptr, c);
  *ppRoutine = routine;
  return MRC_OK;
}
