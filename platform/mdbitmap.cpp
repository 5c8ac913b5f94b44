/*
 * Works out pitches and one heap block for a bitmap's planes, tests descriptors, paints rectangles
 * and does the size arithmetic of fitting and zooming. Allocation takes its layouts from the local
 * table in s_AllocRule, while the check and the fill ask MdUtilsFormatColorIDEx for subsampling,
 * so a new colour layout may need work in both places. All planes share one block that is freed
 * through plane[0], so that pointer has to keep the address the allocator returned. No state is
 * kept between calls; the functions meet in the MBITMAP the caller passes. FillColorFast does not
 * call MdBitmapCheck: it tests the pitches and pointers it needs itself.
 */
#include "platform/mdbitmap.h"

#include <cmath>
#include <cstdint>
#include <string.h>

#include "platform/mmem.h"

void Label_mdutils_4_0_48_05122011(void) {}

namespace {

// NV12 and NV21 get the same pitches and size; they differ in which chroma pointer receives the
// first interleaved byte.
enum class Kind { Single, Planar, NV12, NV21 };

// How one colour ID is laid out by MdBitmapAlloc.
struct AllocRule {
  Kind kind;
  int32_t bitsPerPixel;  // single plane: bits of one pixel
  bool paddedRows;       // rows of plane 0 rounded up to 16
  bool pitchW16;         // single plane: pitch is the width rounded to 16
  // Each value in the table divides 16, so dividing the padded width and height by them leaves no
  // remainder. A factor of 3 would lose chroma columns or rows.
  int32_t h, v;          // chroma subsampling of planar layouts
};

// Matches the whole ID, range bits included. The bare hexadecimal cases are the BT.601 full-range
// twins (0x1000 added) of the names beside them. For an ID that is not listed, *r stays unwritten,
// so the caller must test the result first.
bool s_AllocRule(MCOLORID id, AllocRule* r) {
  switch (id) {
    case MCOLORID_RGB565: case MCOLORID_BGR565:
      *r = {Kind::Single, 16, false, false, 1, 1};
      return true;
    case MCOLORID_RGB888: case MCOLORID_BGR888: case MCOLORID_RGB666: case MCOLORID_BGR666:
      *r = {Kind::Single, 24, false, false, 1, 1};
      return true;
    case MCOLORID_XRGB8888: case MCOLORID_XBGR8888: case MCOLORID_ARGB8888:
    case MCOLORID_ABGR8888: case MCOLORID_RGBA8888: case MCOLORID_BGRA8888:
      *r = {Kind::Single, 32, false, false, 1, 1};
      return true;
    case MCOLORID_INDEX8:
      *r = {Kind::Single, 8, false, false, 1, 1};
      return true;
    // The pair of 16 bits and padded rows is also how MdBitmapAlloc recognises packed 4:2:2;
    // RGB565 has 16 bits without the padding.
    case MCOLORID_YUYV: case MCOLORID_VYUY: case 0x50001010: case 0x50001610:
      *r = {Kind::Single, 16, true, false, 1, 1};
      return true;
    case MCOLORID_GRAY8: case 0x64001000:
      *r = {Kind::Single, 8, true, true, 1, 1};
      return true;
    case MCOLORID_I444: case 0x50001800:
      *r = {Kind::Planar, 8, true, true, 1, 1};
      return true;
    case MCOLORID_I440: case 0x50001801:
      *r = {Kind::Planar, 8, true, true, 1, 2};
      return true;
    case MCOLORID_I422: case 0x50001810:
      *r = {Kind::Planar, 8, true, true, 2, 1};
      return true;
    // YV12 needs no rule of its own: U and V planes are equal in size, and the swapped order
    // matters when pixels are written, not when they are allocated.
    case MCOLORID_I420: case 0x50001811: case MCOLORID_YV12:
      *r = {Kind::Planar, 8, true, true, 2, 2};
      return true;
    case MCOLORID_I411: case 0x50001830:
      *r = {Kind::Planar, 8, true, true, 4, 1};
      return true;
    case MCOLORID_PLANAR_H1V4: case 0x50001803:
      *r = {Kind::Planar, 8, true, true, 1, 4};
      return true;
    case MCOLORID_NV12: case 0x70001003:
      *r = {Kind::NV12, 8, true, true, 2, 2};
      return true;
    case MCOLORID_NV21: case 0x70001002:
      *r = {Kind::NV21, 8, true, true, 2, 2};
      return true;
    default:
      return false;
  }
}

int64_t s_Round16(int64_t v) { return (v + 15) & ~static_cast<int64_t>(15); }
int64_t s_CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// Sizes are computed in 64 bits and narrowed after the limits are tested. Example: I420 at 100 x
// 50 is padded to 112 x 64, so Y takes 112 * 64 = 7168 bytes and each chroma plane 56 * 32 = 1792,
// 10752 in all. NV12 reaches the same total with one 112 * 32 chroma plane.
MRESULT MdBitmapAlloc(MBITMAP* bmp) {
  if (!bmp) return MRC_INVALID_PARAM;
  const int64_t W = bmp->width, H = bmp->height;
  if (W <= 0 || H <= 0) return MRC_UNSUPPORTED;
  AllocRule rule;
  if (!s_AllocRule(bmp->colorID, &rule)) return MRC_UNSUPPORTED;
  const int64_t W16 = s_Round16(W), H16 = s_Round16(H);

  int64_t pitch[3];
  int64_t rows0 = rule.paddedRows ? H16 : H;
  int64_t rows12 = 0;
  if (rule.kind == Kind::Single) {
    // Unless the rule asks for the padded width, rows are rounded up to whole 4-byte words: 5
    // pixels of 24 bits are 120 bits, which gives 16 bytes, while a caller's own pitch may be as
    // low as 15.
    const int64_t def = rule.pitchW16 ? W16 : ((W * rule.bitsPerPixel + 31) >> 5) * 4;
    // Packed 4:2:2 needs whole pixel pairs.
    const int64_t minimum = rule.bitsPerPixel == 16 && rule.paddedRows ? ((W + 1) & ~1) * 2
                                                                       : s_CeilDiv(W * rule.bitsPerPixel, 8);
    // A negative pitch is below the minimum too, so bottom-up bitmaps cannot be allocated here,
    // although MdBitmapCheck and FillColorFast accept them.
    if (bmp->pitch[0] != 0 && bmp->pitch[0] < minimum) return MRC_INVALID_PARAM;
    pitch[0] = bmp->pitch[0] != 0 ? bmp->pitch[0] : def;
    pitch[1] = pitch[2] = 0;
  } else {
    const bool semi = rule.kind != Kind::Planar;
    const int64_t chromaDef = semi ? W16 : W16 / rule.h;
    const int64_t chromaMin = semi ? (W + 1) & ~1 : s_CeilDiv(W, rule.h);
    rows12 = H16 / rule.v;
    if (bmp->pitch[0] != 0 && bmp->pitch[1] != 0 && bmp->pitch[2] != 0) {
      if (bmp->pitch[0] < W || bmp->pitch[1] < chromaMin || bmp->pitch[2] < chromaMin)
        return MRC_INVALID_PARAM;
      for (int i = 0; i < 3; ++i) pitch[i] = bmp->pitch[i];
    } else {
      pitch[0] = W16;
      pitch[1] = pitch[2] = chromaDef;
    }
  }
  // A width just under the 32-bit limit rounds up to 2^31, which a pitch field cannot hold.
  for (int64_t p : pitch)
    if (p > INT32_MAX) return MRC_NO_MEMORY;
  for (int i = 0; i < 3; ++i) bmp->pitch[i] = static_cast<int32_t>(pitch[i]);

  int64_t size = pitch[0] * rows0;
  if (rule.kind == Kind::Planar)
    size += (pitch[1] + pitch[2]) * rows12;
  else if (rule.kind != Kind::Single)
    size += (pitch[1] > pitch[2] ? pitch[1] : pitch[2]) * rows12;  // one interleaved plane
  if (size > UINT32_MAX) return MRC_NO_MEMORY;

  auto* block = static_cast<uint8_t*>(MMemAllocZeroed(nullptr, static_cast<uint32_t>(size)));
  if (!block) return MRC_NO_MEMORY;
  // The old pointer goes to the heap's free, so plane[0] must be null or a block from the
  // null-context allocator on entry. A descriptor with an uninitialised plane[0], or one that
  // points to a caller's own buffer, must not be passed.
  if (bmp->plane[0]) MMemFree(nullptr, bmp->plane[0]);
  bmp->plane[0] = block;
  uint8_t* chroma = block + pitch[0] * rows0;
  switch (rule.kind) {
    case Kind::Single:
      // No stale pointers into a block freed above.
      bmp->plane[1] = bmp->plane[2] = nullptr;
      break;
    case Kind::Planar:
      bmp->plane[1] = chroma;
      bmp->plane[2] = chroma + pitch[1] * rows12;
      break;
    case Kind::NV12:  // plane 1 points to the first U byte
      bmp->plane[1] = chroma;
      bmp->plane[2] = chroma + 1;
      break;
    case Kind::NV21:  // plane 2 points to the first V byte
      bmp->plane[2] = chroma;
      bmp->plane[1] = chroma + 1;
      break;
  }
  return MRC_OK;
}

// Planes 1 and 2 point into the block of plane 0 and are not freed separately. Since the
// descriptor is zeroed, a second call finds a null pointer and frees nothing.
MRESULT MdBitmapFree(MBITMAP* bmp) {
  if (!bmp) return MRC_INVALID_PARAM;
  if (bmp->plane[0]) MMemFree(nullptr, bmp->plane[0]);
  memset(bmp, 0, sizeof(*bmp));
  return MRC_OK;
}

namespace {

// Bits per pixel of the sub-byte index and grey IDs, which the layout
// description reports as 8; 0 for any other ID.
int32_t s_SmallBits(MCOLORID id) {
  const uint32_t top = id >> 24;
  // The low digit of the top byte counts size classes from 1: 0x43 gives 1 << 2 = 4 bits. The
  // 16-bit grey class, 0x65, falls outside and is left to the layout description.
  if ((top >= 0x41 && top <= 0x44) || (top >= 0x61 && top <= 0x64)) return 1 << ((top & 0xF) - 1);
  return 0;
}

// Rows of span bytes, |pitch| apart, from base (upwards in memory for a
// negative pitch) stay inside the address space. rows >= 1, span >= 1.
bool s_PlaneFits(const uint8_t* base, int32_t pitch, int64_t rows, int64_t span) {
  const uint64_t b = reinterpret_cast<uintptr_t>(base);
  const uint64_t step = pitch < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(pitch)) : static_cast<uint64_t>(pitch);
  const uint64_t back = static_cast<uint64_t>(rows - 1) * step;  // < 2^62
  const uint64_t last = static_cast<uint64_t>(UINTPTR_MAX);
  if (pitch >= 0) return b + back + static_cast<uint64_t>(span) - 1 <= last;
  return back <= b && b + static_cast<uint64_t>(span) - 1 <= last;
}

// Widened before the sign change, because the magnitude of INT32_MIN does not fit in 32 bits.
bool s_PitchHolds(int32_t pitch, int64_t bytes) {
  return (pitch < 0 ? -static_cast<int64_t>(pitch) : static_cast<int64_t>(pitch)) >= bytes;
}

}  // namespace

MRESULT MdBitmapCheck(const MBITMAP* bmp) {
  if (!bmp || bmp->width < 1 || bmp->height < 1 || !bmp->plane[0]) return MRC_INVALID_PARAM;
  const int64_t w = bmp->width, h = bmp->height;
  int32_t hs = 1, vs = 1, bits = s_SmallBits(bmp->colorID), planes = 1, step = 1;
  // s_SmallBits has to be asked first: the description would report 8 bits for a 1-bit image and
  // demand rows eight times too long. When it answers, the other values keep their defaults of one
  // plane without subsampling.
  if (!bits && MdUtilsFormatColorIDEx(bmp->colorID, &hs, &vs, &bits, &planes, &step) != MRC_OK) {
    // Unknown layout: at least one byte per row.
    return s_PitchHolds(bmp->pitch[0], 1) && s_PlaneFits(bmp->plane[0], bmp->pitch[0], h, 1) ? MRC_OK
                                                                                            : MRC_INVALID_PARAM;
  }
  const bool packed422 = (bmp->colorID >> 28) == 5 && bits == 16 && planes == 1;
  const int64_t row0 = packed422 ? ((w + 1) & ~int64_t{1}) * 2 : (w * bits + 7) / 8;
  if (!s_PitchHolds(bmp->pitch[0], row0) || !s_PlaneFits(bmp->plane[0], bmp->pitch[0], h, row0))
    return MRC_INVALID_PARAM;
  if (planes != 3) return MRC_OK;
  if (hs < 1 || vs < 1 || step < 1) return MRC_INVALID_PARAM;
  const int64_t cw = (w + hs - 1) / hs, ch = (h + vs - 1) / vs;
  // Semi-planar: each chroma pointer sees every step-th byte of a row of
  // cw interleaved pairs.
  const int64_t row = cw * step, span = (cw - 1) * step + 1;
  for (int k = 1; k < 3; ++k)
    if (!bmp->plane[k] || !s_PitchHolds(bmp->pitch[k], row) || !s_PlaneFits(bmp->plane[k], bmp->pitch[k], ch, span))
      return MRC_INVALID_PARAM;
  return MRC_OK;
}

namespace {

// Writes the e-byte pattern px at every step bytes for columns [x0, x1) of
// rows [y0, y1).
void s_FillPlane(uint8_t* base, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const uint8_t* px, int32_t e, int32_t step) {
  if (x0 >= x1 || y0 >= y1) return;
  uint8_t* first = base + static_cast<ptrdiff_t>(y0) * pitch;
  for (int32_t x = x0; x < x1; ++x) memcpy(first + static_cast<ptrdiff_t>(x) * step, px, e);
  for (int32_t y = y0 + 1; y < y1; ++y) {
    uint8_t* row = base + static_cast<ptrdiff_t>(y) * pitch;
    if (step == e) {
      memcpy(row + static_cast<ptrdiff_t>(x0) * e, first + static_cast<ptrdiff_t>(x0) * e,
             static_cast<size_t>(x1 - x0) * e);
    } else {
      for (int32_t x = x0; x < x1; ++x) row[static_cast<ptrdiff_t>(x) * step] = *px;
    }
  }
}

int64_t s_Abs(int32_t v) { return v < 0 ? -static_cast<int64_t>(v) : v; }

// Packed 4:2:2, byte orders 0 (Y0 U Y1 V), 2 (Y0 V Y1 U), 4 (U Y0 V Y1) and
// 6 (V Y0 U Y1): each pixel gets its Y and the chroma of its pair.
void s_FillPacked422(const MBITMAP* bmp, uint32_t order, uint8_t y, uint8_t u, uint8_t v, const MRECT& r) {
  const bool lumaFirst = order < 4;
  const bool uFirst = order == 0 || order == 4;
  const int32_t yOff[2] = {lumaFirst ? 0 : 1, lumaFirst ? 2 : 3};
  const int32_t c0 = lumaFirst ? 1 : 0, c1 = c0 + 2;
  for (int32_t row = r.top; row < r.bottom; ++row) {
    uint8_t* line = bmp->plane[0] + static_cast<ptrdiff_t>(row) * bmp->pitch[0];
    for (int32_t x = r.left; x < r.right; ++x) {
      uint8_t* pair = line + static_cast<ptrdiff_t>(x & ~1) * 2;
      pair[yOff[x & 1]] = y;
      pair[c0] = uFirst ? u : v;
      pair[c1] = uFirst ? v : u;
    }
  }
}

}  // namespace

MRESULT FillColorFast(MBITMAP* bmp, uint8_t b0, uint8_t b1, uint8_t b2, const MRECT* rect) {
  if (!bmp || !rect) return MRC_INVALID_PARAM;
  const MRECT r = *rect;
  if (r.left < 0 || r.left > r.right || r.right > bmp->width || r.top < 0 || r.top > r.bottom ||
      r.bottom > bmp->height)
    return MRC_INVALID_PARAM;

  const MCOLORID id = bmp->colorID;
  // Used for grey and YUV alone. In RGB IDs bit 12 is the component order, so masking it would
  // turn BGR565 into RGB565; that is why the switch below compares the full ID.
  const MCOLORID noRange = id & ~MCOLORID_RANGE_MASK;
  uint8_t px[4];
  int32_t e = 0;
  switch (id) {
    case MCOLORID_RGB565: case MCOLORID_BGR565: {
      // Keeps the top 5, 6 and 5 bits: 255, 128, 8 become 0xF800 | 0x0400 | 0x0001 = 0xFC01.
      const uint16_t v = static_cast<uint16_t>(((b0 & 0xF8) << 8) | ((b1 & 0xFC) << 3) | (b2 >> 3));
      memcpy(px, &v, 2);  // processor byte order
      e = 2;
      break;
    }
    case MCOLORID_RGB888: case MCOLORID_BGR888: case MCOLORID_RGB666: case MCOLORID_BGR666:
      px[0] = b0, px[1] = b1, px[2] = b2;
      e = 3;
      break;
    case MCOLORID_XRGB8888: case MCOLORID_XBGR8888: case MCOLORID_ARGB8888: case MCOLORID_ABGR8888:
      px[0] = b0, px[1] = b1, px[2] = b2, px[3] = 255;
      e = 4;
      break;
    case MCOLORID_RGBA8888: case MCOLORID_BGRA8888:  // colour in the high three bytes
      px[0] = 255, px[1] = b0, px[2] = b1, px[3] = b2;
      e = 4;
      break;
    case MCOLORID_INDEX8:
      px[0] = b0;
      e = 1;
      break;
    default:
      if (noRange == MCOLORID_GRAY8) {
        px[0] = b0;
        e = 1;
      }
      break;
  }

  int32_t h = 1, v = 1, bits = 0, planes = 0, chromaStep = 1;
  bool packed422 = false;
  if (e == 0) {
    // YUV layouts: packed 4:2:2 in the four defined byte orders, planar and
    // semi-planar.
    const uint32_t family = id >> 28;
    // Clearing bits 9 and 10 folds the byte orders 0, 2, 4 and 6 into one value; an odd order
    // keeps bit 8 and does not match.
    if (family == 5 && (noRange & ~0x600u) == 0x50000010) {
      packed422 = true;
    } else if ((family == 5 || family == 7) &&
               MdUtilsFormatColorIDEx(id, &h, &v, &bits, &planes, &chromaStep) == MRC_OK && planes == 3) {
    } else {
      return MRC_UNSUPPORTED;
    }
  }
  // Placed after the layout test and before the plane tests: an empty rectangle succeeds even
  // without pixels, but still reports a layout that cannot be filled.
  if (r.left == r.right || r.top == r.bottom) return MRC_OK;

  if (!bmp->plane[0]) return MRC_INVALID_PARAM;
  if (packed422) {
    // Measured to the right edge of the rectangle, not the bitmap width, and in whole pairs: right
    // = 5 writes into the third pair and needs 12 bytes.
    if (s_Abs(bmp->pitch[0]) < ((static_cast<int64_t>(r.right) + 1) & ~1) * 2) return MRC_INVALID_PARAM;
    s_FillPacked422(bmp, (noRange >> 8) & 7, b0, b1, b2, r);
    return MRC_OK;
  }
  if (e != 0) {
    if (s_Abs(bmp->pitch[0]) < static_cast<int64_t>(r.right) * e) return MRC_INVALID_PARAM;
    s_FillPlane(bmp->plane[0], bmp->pitch[0], r.left, r.right, r.top, r.bottom, px, e, e);
    return MRC_OK;
  }

  // Planar and semi-planar: Y over the rectangle, U and V over every chroma
  // sample that the rectangle touches. Plane 1 holds V first when bit 9 is
  // set; semi-planar planes 1 and 2 point to the U and V bytes.
  const int32_t cx0 = r.left / h, cx1 = static_cast<int32_t>(s_CeilDiv(r.right, h));
  const int32_t cy0 = r.top / v, cy1 = static_cast<int32_t>(s_CeilDiv(r.bottom, v));
  const bool vFirst = (id >> 28) == 5 && (id & 0x200) != 0;
  const uint8_t c1 = vFirst ? b2 : b1, c2 = vFirst ? b1 : b2;
  // All three planes are tested before the first write, so a failure leaves the pixels as they
  // were.
  if (!bmp->plane[1] || !bmp->plane[2] || s_Abs(bmp->pitch[0]) < r.right ||
      s_Abs(bmp->pitch[1]) < static_cast<int64_t>(cx1) * chromaStep ||
      s_Abs(bmp->pitch[2]) < static_cast<int64_t>(cx1) * chromaStep)
    return MRC_INVALID_PARAM;
  s_FillPlane(bmp->plane[0], bmp->pitch[0], r.left, r.right, r.top, r.bottom, &b0, 1, 1);
  s_FillPlane(bmp->plane[1], bmp->pitch[1], cx0, cx1, cy0, cy1, &c1, 1, chromaStep);
  s_FillPlane(bmp->plane[2], bmp->pitch[2], cx0, cx1, cy0, cy1, &c2, 1, chromaStep);
  return MRC_OK;
}

// The chosen side takes the box size and the other is derived from the same ratio. For 1600 x 900
// and a box of 800 x 600, the ratios are 2048 and 1536: fitting in gives 800 x 450 with scale 0.5,
// fitting out 1066 x 600 with scale 0.66625.
MRESULT _CalcFitImageSize(int32_t boxW, int32_t boxH, int32_t* pW, int32_t* pH, double* pScale,
                          MBool fitIn) {
  if (!pW || !pH || boxW <= 0 || boxH <= 0 || *pW <= 0 || *pH <= 0) return MRC_INVALID_PARAM;
  const int64_t w = *pW, h = *pH;
  double scale = 1.0;
  // Sizes within the box on both axes skip this block in either mode and keep scale 1.
  if (w > boxW || h > boxH) {
    // Ratios in 1/1024 of the box; a ratio that truncates to 0 (a size far
    // below the box) is replaced by the exact quotient.
    const int64_t rw = w * 1024 / boxW, rh = h * 1024 / boxH;
    // Fitting in divides by the larger ratio, which is at least 1024 here because one side exceeds
    // the box. A ratio of 0 can thus be chosen only when fitting out.
    const bool widthDecides = fitIn ? rw > rh : rw < rh;
    const auto clamp = [](int64_t x) { return x < 1 ? 1 : x > INT32_MAX ? INT32_MAX : x; };
    if (widthDecides) {
      const int64_t nh = clamp(rw > 0 ? h * 1024 / rw : h * boxW / w);
      *pW = boxW;
      *pH = static_cast<int32_t>(nh);
      // Measured on the derived side after truncation and clamping, so it can differ slightly from
      // box over old size on the other side.
      scale = static_cast<double>(nh) / static_cast<double>(h);
    } else {
      const int64_t nw = clamp(rh > 0 ? w * 1024 / rh : w * boxH / h);
      *pH = boxH;
      *pW = static_cast<int32_t>(nw);
      scale = static_cast<double>(nw) / static_cast<double>(w);
    }
  }
  if (pScale) *pScale = scale;
  return MRC_OK;
}

MRESULT MdUtilsCalcFitinSize(int32_t boxW, int32_t boxH, int32_t* pW, int32_t* pH, double* pScale) {
  return _CalcFitImageSize(boxW, boxH, pW, pH, pScale, MTrue);
}

MRESULT MdUtilsCalcFitoutSize(int32_t boxW, int32_t boxH, int32_t* pW, int32_t* pH, double* pScale) {
  return _CalcFitImageSize(boxW, boxH, pW, pH, pScale, MFalse);
}

namespace {

// (int32)(value * factor + 0.5) truncated toward zero, held to the 32-bit
// range instead of an undefined conversion.
int32_t s_Zoom(int32_t value, double factor) {
  const double z = static_cast<double>(value) * factor + 0.5;
  // The limits are tested on the double, before the cast; a product that overflows to infinity is
  // caught here too.
  if (z >= 2147483647.0) return INT32_MAX;
  if (z <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(z);
}

}  // namespace

MRESULT MdUtilsCalcZoomRegion(MRECT* rect, double factor) {
  // NaN would pass both limit tests in s_Zoom and reach the cast, so it has to be refused here.
  if (!rect || !std::isfinite(factor)) return MRC_INVALID_PARAM;
  *rect = MRECT{s_Zoom(rect->left, factor), s_Zoom(rect->top, factor), s_Zoom(rect->right, factor),
                s_Zoom(rect->bottom, factor)};
  return MRC_OK;
}

MRESULT MdUtilsCalcZoomSize(int32_t* pW, int32_t* pH, double factor) {
  if (!pW || !pH || !std::isfinite(factor)) return MRC_INVALID_PARAM;
  const int32_t w = s_Zoom(*pW, factor), h = s_Zoom(*pH, factor);
  *pW = w > 0 ? w : 1;
  *pH = h > 0 ? h : 1;
  return MRC_OK;
}
