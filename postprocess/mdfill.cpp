// Single-colour conversion to YUV and blended, optionally masked fills.
#include <cstring>

#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "postprocess/mdedit.h"
#include "postprocess/mppcache.h"

namespace {

// Lays one RGB colour over a rectangle of a bitmap. Fill checks the arguments, clamps the
// rectangle and hands it to FillI420 or FillPacked. Where the colour is mixed in, both take the
// pixel's share from Weight and apply it with Blend; at opacity 100 without a mask they overwrite
// instead. FillI420 first needs the colour as YUV, which Rgb2Yuv gets by converting a 1 x 1 image
// through a cached handle; the two public RGB to YUV functions are thin calls to it.
MRESULT Rgb2Yuv(KOMG_HMGR mgr, MCOLORID yuvId, uint8_t r, uint8_t g, uint8_t b, uint8_t* pY, uint8_t* pU,
                uint8_t* pV) {
  if (!pY || !pU || !pV) return MRC_INVALID_PARAM;
  // RGB888 holds blue in its first byte, the same order as ro = 2 and bo = 0 in FillPacked.
  uint8_t in[16] = {b, g, r};
  uint8_t out[3][16];
  memset(out, 0, sizeof(out));
  MPP_PARAM param;
  memset(&param, 0, sizeof(param));
  MPP_FORMAT sf = {MCOLORID_RGB888, 1, 1, nullptr}, df = {yuvId, 1, 1, nullptr};
  MPP_WRAPPER* wrapper = nullptr;
  MPP_HANDLE* h = nullptr;
  MRESULT rc = MdPPWrapperCreateEx(mgr, &wrapper, &df, &sf, &param, &h);
  if (rc == MRC_OK) {
    uint8_t* const dp[3] = {out[0], out[1], out[2]};
    uint8_t* const sp[3] = {in, nullptr, nullptr};
    const int32_t pitch[3] = {16, 16, 16};
    const MRECT all = {0, 0, 1, 1};
    rc = MPProcess(h, dp, &all, pitch, sp, pitch);
  }
  if (wrapper) MdPPWrapperDestroy(wrapper);
  // The outputs are written on success only, so after a failure they keep their old values.
  if (rc == MRC_OK) *pY = out[0][0], *pU = out[1][0], *pV = out[2][0];
  return rc;
}

// Weight in 2^-21 units: opacity x 81 x 256, or (255 - mask) x opacity x 81
// where the mask covers the pixel.
struct Weight {
  const MBITMAP* mask;
  int32_t opacity;
  int32_t at(int32_t col, int32_t row) const {
    // The mask is laid from the bitmap's top-left corner, not the rectangle's, as col and row are
    // bitmap coordinates. Pixels beyond a smaller mask get the plain opacity.
    if (mask && col < mask->width && row < mask->height)
      return (255 - mask->plane[0][int64_t{row} * mask->pitch[0] + col]) * opacity * 81;
    // Opacity 100 gives 2073600, a little below 2^21 = 2097152, so blending at this weight stops
    // just short of the full colour. Outright fills therefore bypass it.
    return opacity * 81 * 256;
  }
};

// At opacity 50, w is 1036800: from 100 towards 200 the step is 49.4, cut to 49, giving 149. The
// shift rounds down, so from 200 towards 100 the step becomes -50, giving 150. The largest
// product, 255 x 2073600, fits in 32 bits.
inline uint8_t Blend(int32_t v, int32_t c, int32_t w) { return static_cast<uint8_t>(v + (((c - v) * w) >> 21)); }

// Packed pixels: byte offsets of red, green and blue, or -1 for 5-6-5.
MRESULT FillPacked(MBITMAP* bmp, const MRECT& r, const int32_t c[3], const Weight& wt, bool outright) {
  const MCOLORID id = bmp->colorID;
  // The defaults describe RGB888, whose case below changes nothing.
  int32_t bytes = 3, ro = 2, bo = 0;
  bool alpha = false, is565 = false, redHigh = true;
  switch (id) {
    case MCOLORID_RGB565: is565 = true, bytes = 2; break;
    case MCOLORID_BGR565: is565 = true, bytes = 2, redHigh = false; break;
    case MCOLORID_RGB888: break;
    case MCOLORID_BGR888: ro = 0, bo = 2; break;
    case MCOLORID_ARGB8888: bytes = 4, alpha = true; break;
    case MCOLORID_ABGR8888: bytes = 4, alpha = true, ro = 0, bo = 2; break;
    default: return MRC_UNSUPPORTED;
  }
  if (is565 && outright && !wt.mask) {
    // Named by field position: hi goes to the top five bits and lo to the bottom five, so BGR565
    // passes blue first.
    const auto hi = static_cast<uint8_t>(redHigh ? c[0] : c[2]), lo = static_cast<uint8_t>(redHigh ? c[2] : c[0]);
    return FillColorFast(bmp, hi, static_cast<uint8_t>(c[1]), lo, &r);
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* px = bmp->plane[0] + int64_t{y} * bmp->pitch[0] + int64_t{r.left} * bytes;
    for (int32_t x = r.left; x < r.right; ++x, px += bytes) {
      const int32_t w = wt.at(x, y);
      if (is565) {
        uint16_t v;
        memcpy(&v, px, 2);
        const int32_t hi5 = v >> 11, g6 = (v >> 5) & 63, lo5 = v & 31;
        int32_t red = redHigh ? hi5 : lo5, blue = redHigh ? lo5 : hi5;
        // Repeating the top bits in the low ones spreads five bits over the full 8-bit range: 31
        // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. Green does the same from six bits.
        red = (red << 3) | (red >> 2), blue = (blue << 3) | (blue >> 2);
        const int32_t g8 = (g6 << 2) | (g6 >> 4);
        const int32_t nr = outright ? c[0] : Blend(red, c[0], w), ng = outright ? c[1] : Blend(g8, c[1], w),
                      nb = outright ? c[2] : Blend(blue, c[2], w);
        const int32_t nhi = (redHigh ? nr : nb) >> 3, nlo = (redHigh ? nb : nr) >> 3;
        v = static_cast<uint16_t>((nhi << 11) | ((ng >> 2) << 5) | nlo);
        memcpy(px, &v, 2);
        continue;
      }
      const int32_t idx[3] = {ro, 1, bo};
      for (int k = 0; k < 3; ++k) px[idx[k]] = outright ? static_cast<uint8_t>(c[k]) : Blend(px[idx[k]], c[k], w);
      // Under a mask the fourth byte keeps its value.
      if (alpha && !wt.mask) px[3] = 255;
    }
  }
  return MRC_OK;
}

MRESULT FillI420(KOMG_HMGR mgr, MBITMAP* bmp, MRECT r, const int32_t c[3], const Weight& wt, bool outright) {
  uint8_t yuv[3];
  const MRESULT rc = (bmp->colorID == MCOLORID_I420) ? MdUtilRGB2YUV(mgr, c[0], c[1], c[2], &yuv[0], &yuv[1], &yuv[2])
                                                     : MdUtilRGB2YUV_YCbCr(mgr, c[0], c[1], c[2], &yuv[0], &yuv[1], &yuv[2]);
  if (rc != MRC_OK) return rc;
  // Chroma cells start at even coordinates; the far edges stay where they
  // are so that an odd last row or column is filled too.
  r.left &= ~1, r.top &= ~1;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* py = bmp->plane[0] + int64_t{y} * bmp->pitch[0];
    uint8_t* pu = bmp->plane[1] + int64_t{y / 2} * bmp->pitch[1];
    uint8_t* pv = bmp->plane[2] + int64_t{y / 2} * bmp->pitch[2];
    for (int32_t x = r.left; x < r.right; ++x) {
      const int32_t w = wt.at(x, y);
      py[x] = outright ? yuv[0] : Blend(py[x], yuv[0], w);
      // Each 2x2 cell's chroma is written once, at its even column and row and with that pixel's
      // weight; pixel (6, 4) writes sample (3, 2). Writing at all four pixels would blend the
      // colour in repeatedly.
      if ((x | y) & 1) continue;
      pu[x / 2] = outright ? yuv[1] : Blend(pu[x / 2], yuv[1], w);
      pv[x / 2] = outright ? yuv[2] : Blend(pv[x / 2], yuv[2], w);
    }
  }
  return MRC_OK;
}

MRESULT Fill(KOMG_HMGR mgr, MBITMAP* bmp, uint32_t colour, const MRECT* rect, const MBITMAP* mask, int32_t opacity) {
  if (!bmp || !rect || opacity < 0 || opacity > 100) return MRC_INVALID_PARAM;
  // With a mask the call goes on, and the mask and colour ID are still checked, although a weight
  // of 0 changes no pixel.
  if (opacity == 0 && !mask) return MRC_OK;
  if (bmp->width < 1 || bmp->height < 1) return MRC_UNSUPPORTED;
  if (MdBitmapCheck(bmp) != MRC_OK) return MRC_INVALID_PARAM;
  const MCOLORID id = bmp->colorID;
  const bool rgb = id == MCOLORID_RGB565 || id == MCOLORID_BGR565 || id == MCOLORID_RGB888 || id == MCOLORID_BGR888;
  // Rows going up in memory take the general path.
  if (rgb && colour == 0 && opacity == 100 && !mask && rect->left <= 0 && rect->top <= 0 &&
      rect->right >= bmp->width && rect->bottom >= bmp->height && bmp->pitch[0] > 0) {
    // Height times pitch also clears the padding at the row ends. Black is all zero bytes in these
    // four formats.
    memset(bmp->plane[0], 0, static_cast<size_t>(bmp->height) * static_cast<uint32_t>(bmp->pitch[0]));
    return MRC_OK;
  }
  MRECT r = *rect;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > bmp->width) r.right = bmp->width;
  if (r.bottom > bmp->height) r.bottom = bmp->height;
  if (mask) {
    if (mask->width < 1 || mask->height < 1) return MRC_UNSUPPORTED;
    if (mask->colorID != MCOLORID_GRAY8 || MdBitmapCheck(mask) != MRC_OK) return MRC_INVALID_PARAM;
  }
  // Comes after the mask checks, so a bad mask is reported even when the rectangle misses the
  // bitmap. Such a rectangle alone counts as success.
  if (r.right <= r.left || r.bottom <= r.top) return MRC_OK;
  const int32_t c[3] = {static_cast<int32_t>(colour & 255), static_cast<int32_t>((colour >> 8) & 255),
                        static_cast<int32_t>((colour >> 16) & 255)};
  const Weight wt = {mask, opacity};
  const bool outright = opacity == 100 && !mask;
  if (id == MCOLORID_I420 || id == (MCOLORID_I420 | 0x1000)) return FillI420(mgr, bmp, r, c, wt, outright);
  return FillPacked(bmp, r, c, wt, outright);
}

}  // namespace

MRESULT MdUtilRGB2YUV(KOMG_HMGR mgr, uint8_t r, uint8_t g, uint8_t b, uint8_t* pY, uint8_t* pU, uint8_t* pV) {
  return Rgb2Yuv(mgr, MCOLORID_I420, r, g, b, pY, pU, pV);
}

MRESULT MdUtilRGB2YUV_YCbCr(KOMG_HMGR mgr, uint8_t r, uint8_t g, uint8_t b, uint8_t* pY, uint8_t* pU,
                            uint8_t* pV) {
  // Takes the same path as MdUtilRGB2YUV; bit 0x1000 in the ID selects the full-range result.
  return Rgb2Yuv(mgr, MCOLORID_I420 | 0x1000, r, g, b, pY, pU, pV);
}

MRESULT MdBitmapFillColor(KOMG_HMGR mgr, MBITMAP* bmp, uint32_t colour, const MRECT* rect, const MBITMAP* mask,
                          int32_t opacity) {
  return MdUtilConvertErrorCode(Fill(mgr, bmp, colour, rect, mask, opacity), g_dwFillColorReturn, 3);
}
