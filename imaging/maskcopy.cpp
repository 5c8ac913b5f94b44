/*
 * Copies mask-selected pixels between two frames and, separately, shifts one image's luma toward
 * another's. The exported copy functions only choose a Kind and hand over to copyWithMask, which
 * checks the rects, gets the chroma geometry of both frames and calls copyPixel for each pixel
 * whose mask cell is set. On the luma side, ZELKIlumCompensation turns a displacement into two
 * overlap rects of equal size, and IlumCompensationKer measures the mean difference there and adds
 * it to the image in place.
 */
#include "imaging/maskcopy.h"

namespace {

// Selects the byte layout in copyPixel. It is not compared with the images' format fields, so the
// caller must pick the function that fits both frames.
enum class Kind { I420, SemiPlanar, P422, Yuyv };

// Here x counts bytes, not pixels: packed rows pass 2 * x and chroma planes pass the result of
// byteOf. The range is the caller's duty.
uint8_t* at(const PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->pitch[plane] + x;
}

// Chroma of a pixel goes with it when the destination has a sample of its
// own for it; it is read from the source's nearest sample.
void copyPixel(Kind kind, const PIXB_OFFSCREEN* s, const PIXB_CHROMA& sg, int32_t sx, int32_t sy,
               PIXB_OFFSCREEN* d, const PIXB_CHROMA& dg, int32_t x, int32_t y) {
  // A packed pixel owns two bytes, so its luma and the chroma byte beside it move together and no
  // other plane is touched.
  if (kind == Kind::Yuyv) {
    *at(d, 0, 2 * x, y) = *at(s, 0, 2 * sx, sy);
    *at(d, 0, 2 * x + 1, y) = *at(s, 0, 2 * sx + 1, sy);
    return;
  }
  *at(d, 0, x, y) = *at(s, 0, sx, sy);
  // Luma is already written here, so a source without chroma rows still gives a luma-only copy.
  if (!dg.has(x, y) || !sg.rows) return;
  const int32_t dc = dg.byteOf(x >> dg.xShift), dr = y >> dg.yShift;
  const int32_t sc = sg.byteOf(sg.col(sx)), sr = sg.row(sy);
  // Both bytes of a pair move in stored order, which is why NV12 and NV21 can share this branch.
  if (kind == Kind::SemiPlanar) {
    *at(d, 1, dc, dr) = *at(s, 1, sc, sr);
    *at(d, 1, dc + 1, dr) = *at(s, 1, sc + 1, sr);
  } else {
    *at(d, 1, dc, dr) = *at(s, 1, sc, sr);
    *at(d, 2, dc, dr) = *at(s, 2, sc, sr);
  }
}

bool inside(const PIXB_OFFSCREEN* img, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return left >= 0 && top >= 0 && right <= img->width && bottom <= img->height;
}

MRESULT copyWithMask(Kind kind, const PIXB_OFFSCREEN* s, const MRECT* sp, PIXB_OFFSCREEN* d,
                     const MRECT* r, const uint8_t* mask, int32_t stride, int32_t k) {
  if (!s || !sp || !d || !r || !mask || k < 1) return MRC_INVALID_PARAM;
  const int32_t w = r->right - r->left, h = r->bottom - r->top;
  // An empty rect succeeds before the bounds test, wherever it lies.
  if (w <= 0 || h <= 0) return MRC_OK;
  // The source extent comes from the destination rect's size, so sp's right and bottom are not
  // read. Passing this test also makes x and y non-negative, which the divisions by k below rely
  // on.
  if (!inside(d, r->left, r->top, r->right, r->bottom) ||
      !inside(s, sp->left, sp->top, sp->left + w, sp->top + h))
    return MRC_INVALID_PARAM;
  const PIXB_CHROMA sg = ZELKChromaOf(s->format, s->width, s->height);
  const PIXB_CHROMA dg = ZELKChromaOf(d->format, d->width, d->height);
  for (int32_t y = r->top; y < r->bottom; ++y)
    for (int32_t x = r->left; x < r->right; ++x) {
      // The cell is found from the absolute destination position, not from the rect's corner. With
      // k = 4 and stride 10, pixel (9, 6) reads cell 1 * 10 + 2 = 12.
      if (mask[static_cast<ptrdiff_t>(y / k) * stride + x / k] == 0) continue;
      copyPixel(kind, s, sg, sp->left + x - r->left, sp->top + y - r->top, d, dg, x, y);
    }
  return MRC_OK;
}

}  // namespace

MRESULT ZELKCopyImageWithMask_I420(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k) {
  return copyWithMask(Kind::I420, source, sourcePoint, destination, rect, mask, stride, k);
}

MRESULT ZELKCopyImageWithMask_NV12(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k) {
  return copyWithMask(Kind::SemiPlanar, source, sourcePoint, destination, rect, mask, stride, k);
}

MRESULT ZELKCopyImageWithMask_NV21(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k) {
  return copyWithMask(Kind::SemiPlanar, source, sourcePoint, destination, rect, mask, stride, k);
}

MRESULT ZELKCopyImageWithMask_422P(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k) {
  return copyWithMask(Kind::P422, source, sourcePoint, destination, rect, mask, stride, k);
}

MRESULT ZELKCopyImageWithMask_YUYV(const PIXB_OFFSCREEN* source, const MRECT* sourcePoint,
                                   PIXB_OFFSCREEN* destination, const MRECT* rect,
                                   const uint8_t* mask, int32_t stride, int32_t k) {
  return copyWithMask(Kind::Yuyv, source, sourcePoint, destination, rect, mask, stride, k);
}

// Both rects must already lie within their images. The size comes from referenceRect, and a return
// of 0 can mean either no difference or nothing done.
int32_t IlumCompensationKer(PIXB_OFFSCREEN* image, const PIXB_OFFSCREEN* reference,
                            MRECT imageRect, MRECT referenceRect) {
  if (!image || !reference) return 0;
  const uint32_t f = reference->format;
  if (f != 0x601 && f != 0x604 && f != 0x608 && f != 0x801 && f != 0x802) return 0;
  const int32_t w = referenceRect.right - referenceRect.left;
  const int32_t h = referenceRect.bottom - referenceRect.top;
  if (w <= 0 || h <= 0) return 0;
  uint64_t si = 0, sr = 0;
  // The sums must be complete before the second loop starts writing, since the offset depends on
  // the unchanged luma.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      si += *at(image, 0, imageRect.left + x, imageRect.top + y);
      sr += *at(reference, 0, referenceRect.left + x, referenceRect.top + y);
    }
  const int64_t n = static_cast<int64_t>(w) * h;
  // The signed casts allow a negative difference when the image is the brighter one. Division
  // truncates toward zero: -7 over 4 pixels gives -1.
  const int32_t off = static_cast<int32_t>((static_cast<int64_t>(sr) - static_cast<int64_t>(si)) / n);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = at(image, 0, imageRect.left + x, imageRect.top + y);
      // The sum is formed in int and then clamped, so 250 + 10 ends as 255 instead of wrapping to
      // 4.
      const int32_t v = *p + off;
      *p = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  return off;
}

int32_t ZELKIlumCompensation(PIXB_OFFSCREEN* image, const PIXB_OFFSCREEN* reference, int32_t dx,
                             int32_t dy) {
  if (!image || !reference) return MRC_INVALID_PARAM;
  const int32_t W = image->width, H = image->height;
  MRECT ri, rr;
  // Splits one axis into the overlap as seen by each image, both parts size - |d| long. With size
  // 100, d = 30 gives image 0..70 and reference 30..100; d = -30 gives image 30..100 and reference
  // 0..70.
  auto span = [](int32_t d, int32_t size, int32_t* i0, int32_t* i1, int32_t* r0, int32_t* r1) {
    if (d > 0) { *i0 = 0; *i1 = size - d; *r0 = d; *r1 = size; }
    else { *i0 = -d; *i1 = size; *r0 = 0; *r1 = size + d; }
  };
  span(dx, W, &ri.left, &ri.right, &rr.left, &rr.right);
  span(dy, H, &ri.top, &ri.bottom, &rr.top, &rr.bottom);
  // The spans were built from the image's size alone, so a reference too small to hold its part is
  // refused here, like an empty overlap.
  if (ri.right <= ri.left || ri.bottom <= ri.top || rr.right > reference->width ||
      rr.bottom > reference->height)
    return MRC_UNSUPPORTED;
  return IlumCompensationKer(image, reference, ri, rr);
}
