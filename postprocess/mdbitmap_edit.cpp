// Crop, rotate, mirror and resample of bitmaps through cached mode-256
// handles.
#include <cstring>

#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "postprocess/mdedit.h"
#include "postprocess/mppcache.h"

namespace {

// Reduces flips, turns, crops, scaling and colour conversion to one operation: a source rectangle
// mapped into a destination rectangle with a turn and a mirror. CropRotFlip carries it out: it
// checks the bitmaps, fills the format and parameter blocks, merges turn and mirror into one
// orientation and runs a handle obtained through the cache manager. The plain entry points supply
// the rectangles and angles and pass on to it. A dithered request for a 16-bit RGB destination
// reaches it either directly or in two passes through DitherVia, with a planar bitmap in between.
bool IsSemiPlanar(MCOLORID id) { return id == MCOLORID_NV21 || id == MCOLORID_NV12; }

// Plane pointers at the rectangle's top-left corner. Semi-planar chroma
// starts at a whole chroma pair, so U and V never swap at an odd left.
MRESULT PlanesAt(const MBITMAP* b, const MRECT* r, uint8_t* out[3]) {
  int32_t hs = 1, vs = 1, bits = 8, planes = 1, step = 1;
  if (MdUtilsFormatColorIDEx(b->colorID, &hs, &vs, &bits, &planes, &step) != MRC_OK) return MRC_UNSUPPORTED;
  if (!b->plane[0] || hs < 1 || vs < 1) return MRC_INVALID_PARAM;
  // Packed 4:2:2 holds pixels in pairs: no plane pointer starts at the
  // second pixel of one (the pairs read or written from it would straddle
  // the rows and run past the last).
  if ((b->colorID >> 28) == 5 && bits == 16 && planes == 1 && (r->left & 1)) return MRC_INVALID_PARAM;
  // The products are formed in 64 bits, so a large row number times the pitch cannot overflow.
  // With 16 bits per pixel, left 10 adds 20 bytes.
  out[0] = b->plane[0] + int64_t{r->top} * b->pitch[0] + int64_t{r->left} * (bits / 8);
  out[1] = out[2] = nullptr;
  if (planes < 3) return MRC_OK;
  for (int k = 1; k < 3; ++k) {
    if (!b->plane[k]) return MRC_INVALID_PARAM;
    // Semi-planar columns divide before they multiply. With hs 2, step 2 and 8 bits, left 5 gives
    // (5 / 2) x 2 = 4, the start of a pair; the other formula would give 2 x 5 / 2 = 5, its second
    // byte.
    const int64_t col = IsSemiPlanar(b->colorID) ? int64_t{r->left / hs} * (step * bits / 8)
                                                 : (bits / 8) * (int64_t{step} * r->left / hs);
    out[k] = b->plane[k] + int64_t{r->top / vs} * b->pitch[k] + col;
  }
  return MRC_OK;
}

// Runs one conversion between the two rectangles. Bits of mirror above the lowest two are ignored.
// Codes from the set-up, the cache and the conversion pass through g_dwResampleReturn, so one that
// is not listed there comes back as MRC_INVALID_PARAM.
MRESULT CropRotFlip(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect, const MRECT* dstRect,
                    int32_t degrees, int32_t mirror, int32_t dither) {
  if (!src || !dst || !srcRect || !dstRect) return MRC_INVALID_PARAM;
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return MRC_INVALID_PARAM;
  // Tested before the rectangles: no rectangle is valid in an empty bitmap, so the later check
  // would answer MRC_INVALID_PARAM instead.
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) return MRC_UNSUPPORTED;
  if (!MdUtilIsRectValid(srcRect, src->width, src->height) || !MdUtilIsRectValid(dstRect, dst->width, dst->height))
    return MRC_INVALID_PARAM;
  if (MdBitmapCheck(src) != MRC_OK || MdBitmapCheck(dst) != MRC_OK) return MRC_INVALID_PARAM;
  MPP_PARAM param;
  MPP_FORMAT sf, df;
  memset(&param, 0, sizeof(param));
  memset(&sf, 0, sizeof(sf));
  memset(&df, 0, sizeof(df));
  MRESULT rc = MdUtilInitPPPara(src, dst, srcRect, dstRect, &param, &sf, &df);
  if (rc != MRC_OK) return MdUtilConvertErrorCode(rc, g_dwResampleReturn, 3);
  int32_t orient = 0;
  if (mirror & 1) orient = MPP_ORIENT_MIRROR_LR;
  if (mirror & 2) orient += MPP_ORIENT_MIRROR_UD;
  // The turn is XOR-ed over the mirror bits, so a bit set by both cancels out. Without a mirror,
  // 180 degrees gives 6, 270 gives 5 and 90 gives 3.
  if (degrees == 180) orient ^= 6;
  else if (degrees == 270) orient ^= 5;
  else if (degrees == 90) orient ^= 3;
  param.orientation = orient;
  param.level = 0;
  if (dither) param.dither = dither;
  uint8_t *sp[3], *dp[3];
  rc = PlanesAt(src, srcRect, sp);
  if (rc == MRC_OK) rc = PlanesAt(dst, dstRect, dp);
  if (rc != MRC_OK) return MdUtilConvertErrorCode(rc, g_dwResampleReturn, 3);
  MPP_WRAPPER* wrapper = nullptr;
  MPP_HANDLE* h = nullptr;
  rc = MdPPWrapperCreateEx(mgr, &wrapper, &df, &sf, &param, &h);
  // The plane pointers already start at the rectangles' corners and the formats carry the
  // rectangles' sizes, so null goes in for the rectangle. The pitches stay those of the whole
  // bitmaps, which steps each row over the pixels outside.
  if (rc == MRC_OK) rc = MPProcess(h, dp, nullptr, dst->pitch, sp, src->pitch);
  // Tested apart from rc, so the wrapper is also given back when the conversion fails.
  if (wrapper) MdPPWrapperDestroy(wrapper);
  return MdUtilConvertErrorCode(rc, g_dwResampleReturn, 3);
}

MRECT Whole(const MBITMAP* b) { return MRECT{0, 0, b->width, b->height}; }

// Planar YUV in BT.601 video or full range, U or V first: the sources the
// dithered conversion reads directly.
bool IsPlanar601(MCOLORID id) {
  // Clearing the full-range flag and bit 0x200 first lets one label cover a layout in both ranges
  // and both chroma orders.
  switch (id & ~(MCOLORID_RANGE_BT601_FULL | 0x200u)) {
    case MCOLORID_I444: case MCOLORID_I440: case MCOLORID_I422: case MCOLORID_I420:
      return true;
    default:
      return false;
  }
}

bool Is565(MCOLORID id) { return id == MCOLORID_RGB565 || id == MCOLORID_BGR565; }

// Crop, turn and scale into a planar intermediate of the destination
// rectangle's size, then the dithered conversion of the whole intermediate
// into that rectangle, so that the destination around it stays as it was.
MRESULT DitherVia(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect, const MRECT* dstRect,
                  int32_t degrees, int32_t mirror, int32_t dither) {
  MBITMAP mid;
  memset(&mid, 0, sizeof(mid));
  // A source that is already planar BT.601 keeps its colour ID, so the first pass only moves and
  // scales pixels. Other sources become full-range I420, which the dithered pass can read
  // directly.
  const MCOLORID midId = IsPlanar601(src->colorID) ? src->colorID : (MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL);
  // V-first layouts share the allocation rule of their U-first twins.
  mid.colorID = midId & ~0x200u;
  mid.width = dstRect->right - dstRect->left;
  mid.height = dstRect->bottom - dstRect->top;
  MRESULT rc = MdBitmapAlloc(&mid);
  if (rc != MRC_OK) return MdUtilConvertErrorCode(rc, g_dwResampleReturn, 3);
  // The ID regains bit 0x200 once the planes exist, so both passes read and write the chroma in
  // the source's order.
  mid.colorID = midId;
  const MRECT whole = Whole(&mid);
  rc = MdBitmapCropRotFlipResample(mgr, src, &mid, srcRect, &whole, degrees, mirror);
  // Turn, mirror and scaling are done by now, so this pass gets 0 for both angles and rectangles
  // of equal size. It runs only if the first pass succeeded, and mid is freed either way.
  if (rc == MRC_OK) rc = MdBitmapCropRotFlipResampleEx_Dither(mgr, &mid, dst, &whole, dstRect, 0, 0, dither);
  MdBitmapFree(&mid);
  return rc;
}

}  // namespace

MRESULT MdBitmapCropRotFlipResample(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                                    const MRECT* dstRect, int32_t degrees, int32_t mirror) {
  return CropRotFlip(mgr, src, dst, srcRect, dstRect, degrees, mirror, 0);
}

// Hands dither on without looking at the destination's format; choosing when to dither is left to
// MdBitmapCropRotFlipResampleEx.
MRESULT MdBitmapCropRotFlipResampleEx_Dither(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                                             const MRECT* dstRect, int32_t degrees, int32_t mirror,
                                             int32_t dither) {
  return CropRotFlip(mgr, src, dst, srcRect, dstRect, degrees, mirror, dither);
}

MRESULT MdBitmapCropRotFlipResampleEx(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                                      const MRECT* dstRect, int32_t degrees, int32_t mirror, int32_t dither) {
  // A null dst also takes this way, and CropRotFlip answers it with MRC_INVALID_PARAM.
  if (!dither || !dst || !Is565(dst->colorID))
    return MdBitmapCropRotFlipResample(mgr, src, dst, srcRect, dstRect, degrees, mirror);
  // These checks match those in CropRotFlip but are needed earlier here: the lines below read the
  // rectangles and the source's format, and DitherVia sizes and allocates a bitmap from dstRect.
  if (!src || !srcRect || !dstRect) return MRC_INVALID_PARAM;
  if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) return MRC_INVALID_PARAM;
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) return MRC_UNSUPPORTED;
  if (!MdUtilIsRectValid(srcRect, src->width, src->height) || !MdUtilIsRectValid(dstRect, dst->width, dst->height))
    return MRC_INVALID_PARAM;
  if (MdBitmapCheck(src) != MRC_OK || MdBitmapCheck(dst) != MRC_OK) return MRC_INVALID_PARAM;
  if (IsPlanar601(src->colorID) && srcRect->bottom == dstRect->bottom && degrees == 0 && !(mirror & 3))
    return MdBitmapCropRotFlipResampleEx_Dither(mgr, src, dst, srcRect, dstRect, 0, 0, dither);
  return DitherVia(mgr, src, dst, srcRect, dstRect, degrees, mirror, dither);
}

MRESULT MdBitmapFlip(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t mirror) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  const MRECT s = Whole(src), d = Whole(dst);
  return MdBitmapCropRotFlipResample(mgr, src, dst, &s, &d, 0, mirror);
}

MRESULT MdBitmapRotate(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t degrees) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  // The size of dst is taken as it stands. For a quarter turn without scaling its sides must be
  // exchanged: a 640 x 480 source needs a 480 x 640 destination.
  const MRECT s = Whole(src), d = Whole(dst);
  return MdBitmapCropRotFlipResample(mgr, src, dst, &s, &d, degrees, 0);
}

MRESULT MdBitmapCrop(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect) {
  if (!src || !dst || !srcRect) return MRC_INVALID_PARAM;
  // The destination rectangle comes from the sides: they must be sound
  // before they are subtracted.
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) return MRC_UNSUPPORTED;
  if (!MdUtilIsRectValid(srcRect, src->width, src->height)) return MRC_INVALID_PARAM;
  // The size equals that of srcRect, so nothing is scaled: {10, 20, 110, 70} gives {0, 0, 100,
  // 50}. A crop larger than dst fails the rectangle check in CropRotFlip.
  const MRECT d = {0, 0, srcRect->right - srcRect->left, srcRect->bottom - srcRect->top};
  return MdBitmapCropRotFlipResample(mgr, src, dst, srcRect, &d, 0, 0);
}

MRESULT MdBitmapResample(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  const MRECT s = Whole(src), d = Whole(dst);
  return MdBitmapCropRotFlipResample(mgr, src, dst, &s, &d, 0, 0);
}

MRESULT MdBitmapCropResample(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, const MRECT* srcRect,
                             const MRECT* dstRect) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  return MdBitmapCropRotFlipResample(mgr, src, dst, srcRect, dstRect, 0, 0);
}

MRESULT MdBitmapColorConvert(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  if (src->width != dst->width || src->height != dst->height) return MRC_UNSUPPORTED;
  return MdBitmapResample(mgr, src, dst);
}

MRESULT MdBitmapResampleEx(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t dither) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  const MRECT s = Whole(src), d = Whole(dst);
  return MdBitmapCropRotFlipResampleEx(mgr, src, dst, &s, &d, 0, 0, dither);
}

MRESULT MdBitmapColorConvertEx(KOMG_HMGR mgr, MBITMAP* src, MBITMAP* dst, int32_t dither) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  // Equal sizes also mean equal bottoms of the two whole rectangles, so a planar BT.601 source
  // needs no intermediate bitmap when it is dithered.
  if (src->width != dst->width || src->height != dst->height) return MRC_UNSUPPORTED;
  return MdBitmapResampleEx(mgr, src, dst, dither);
}
