/*
 * Marks where two pictures of one format and size differ after one is shifted against the other,
 * as a byte map with 0 for unchanged. A shift (dx, dy) pairs pixel (x, y) of image 2 with (x + dx,
 * y + dy) of image 1; the overlap helpers turn it into matching corners and a size. The comparers
 * then read both pictures through Luma and Chroma, which hide the pixel layout, and test each pair
 * against a threshold. Colour comparers first clear the map and write at image 2's positions; the
 * luma-only ones write from the map's own corner. No state outlives a call.
 */
#include "imaging/diffmap.h"

#include "platform/mmem.h"

namespace {

// Applied to each chroma byte in both directions, and a difference of exactly 5 still passes: 128
// against 133 is unchanged, 128 against 134 is changed.
constexpr int32_t kChromaTolerance = 5;

// Luma of plane 0: one byte a pixel, or two-pixel groups of four bytes with
// the lumas at bytes 0 and 2 (0x501, 0x502) or 1 and 3 (0x503, 0x504).
struct Luma {
  const uint8_t* p = nullptr;
  int32_t pitch = 0;
  int32_t packedOffset = -1;  // -1: one byte a pixel
  // For packed rows x >> 1 picks the four-byte group and x & 1 the luma in it: x = 5 with
  // packedOffset 1 reads byte 2 * 4 + 1 * 2 + 1 = 11. Coordinates are not checked, so callers must
  // keep the area inside the picture.
  int32_t at(int32_t x, int32_t y) const {
    const uint8_t* row = p + static_cast<ptrdiff_t>(y) * pitch;
    if (packedOffset < 0) return row[x];
    return row[(x >> 1) * 4 + (x & 1) * 2 + packedOffset];
  }
};

// False for a null picture, a missing plane 0 or a format outside these ranges. p and pitch may
// already be set by then, so the result has to be tested before at() is used.
bool lumaOf(const PIXB_OFFSCREEN* img, Luma* out) {
  if (!img || !img->plane[0]) return false;
  const uint32_t f = img->format;
  out->p = img->plane[0];
  out->pitch = img->pitch[0];
  if (f >= 0x600 && f <= 0x8FF) { out->packedOffset = -1; return true; }
  if (f == 0x501 || f == 0x502) { out->packedOffset = 0; return true; }
  if (f == 0x503 || f == 0x504) { out->packedOffset = 1; return true; }
  return false;
}

// None makes the colour comparers give up rather than fall back to luma. Cb420 compares plane 1
// only, not the third plane.
enum class ChromaKind { None, Full, SemiPlanar, Cb420 };

// with601 lets each caller decide whether 0x601 is accepted. The packed formats lumaOf knows give
// None here, so only the luma-only comparers handle them.
ChromaKind chromaKindOf(uint32_t f, bool with601) {
  if (f == 0x604 || f == 0x608) return ChromaKind::Full;
  if (f == 0x801 || f == 0x802) return ChromaKind::SemiPlanar;
  if (f == 0x601 && with601) return ChromaKind::Cb420;
  return ChromaKind::None;
}

// Chroma of pixel (j, i) of a compared area with corner (left, top): the
// semi-planar pair starts at the even column at or left of the corner. A
// last odd column or row reads the nearest sample of the image's chroma grid;
// an image without one (a 1-pixel-wide 4:2:0 frame) compares no chroma.
struct Chroma {
  ChromaKind kind = ChromaKind::None;
  const PIXB_OFFSCREEN* img = nullptr;
  int32_t left = 0, top = 0;
  PIXB_CHROMA g{};
  Chroma(ChromaKind k, const PIXB_OFFSCREEN* image, int32_t l, int32_t t)
      : kind(k), img(image), left(l), top(t) {
    if (image) g = ZELKChromaOf(image->format, image->width, image->height);
    // A grid with no rows, or a null image, switches chroma off here, so get() never clamps a row
    // index to -1.
    if (!g.rows) kind = ChromaKind::None;
  }
  // Returns how many bytes of out were filled (2, 1 or 0), which is how many chromaChanged
  // compares. (j, i) counts from the area's corner, not from the picture's.
  int32_t get(int32_t j, int32_t i, uint8_t out[2]) const {
    switch (kind) {
      case ChromaKind::Full: {
        const ptrdiff_t y = top + i, x = left + j;
        out[0] = img->plane[1][y * img->pitch[1] + x];
        out[1] = img->plane[2][y * img->pitch[2] + x];
        return 2;
      }
      case ChromaKind::SemiPlanar: {
        // Corner and step are halved separately, so both pictures move to their next chroma sample
        // at the same j and i even when one corner is odd and the other even. With left = 3,
        // columns j = 0 and 1 read sample 1, and j = 2 reads sample 2.
        const int32_t r = clampTo(top / 2 + i / 2, g.rows - 1);
        const uint8_t* row = img->plane[1] + static_cast<ptrdiff_t>(r) * img->pitch[1];
        const int32_t c = g.byteOf(clampTo(left / 2 + j / 2, g.cols - 1));
        out[0] = row[c];
        out[1] = row[c + 1];
        return 2;
      }
      case ChromaKind::Cb420: {
        const int32_t r = clampTo(top / 2 + i / 2, g.rows - 1);
        out[0] = img->plane[1][static_cast<ptrdiff_t>(r) * img->pitch[1] + clampTo(left / 2 + j / 2, g.cols - 1)];
        return 1;
      }
      default:
        return 0;
    }
  }

 private:
  // Limits the upper end only; area coordinates must not be negative.
  static int32_t clampTo(int32_t v, int32_t hi) { return v < hi ? v : hi; }
};

// The count from a governs the loop, which holds because callers have checked with sameShape that
// both pictures share format and size. With no chroma to read the count is 0 and the luma test
// alone decides.
bool chromaChanged(const Chroma& a, const Chroma& b, int32_t j, int32_t i) {
  uint8_t ca[2] = {0, 0}, cb[2] = {0, 0};
  const int32_t n = a.get(j, i, ca);
  b.get(j, i, cb);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t d = ca[k] - cb[k];
    if (d > kChromaTolerance || d < -kChromaTolerance) return true;
  }
  return false;
}

int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// The map has image 2's height and whole strides are cleared, so pixels outside the compared area
// read as unchanged. stride must therefore be the map's real row length.
void clearMap(uint8_t* map, int32_t stride, const PIXB_OFFSCREEN* img2) {
  if (map && img2 && stride > 0 && img2->height > 0)
    MMemSet(map, 0, static_cast<uint32_t>(stride) * static_cast<uint32_t>(img2->height));
}

bool sameShape(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b) {
  return a && b && a->format == b->format && a->width == b->width && a->height == b->height;
}

// Overlap for an offset from a W x H size: the corner in image 1, the corner
// in image 2 and the size (0 when empty).
struct Overlap {
  int32_t x1, y1, x2, y2, w, h;
};

// Example: W = 100 and dx = -30 give x1 = 0, x2 = 30, w = 70. A shift as large as the picture or
// larger gives size 0, which callers must test before using the corners.
Overlap overlapOf(int32_t W, int32_t H, int32_t dx, int32_t dy) {
  Overlap o;
  o.x1 = dx > 0 ? dx : 0;
  o.y1 = dy > 0 ? dy : 0;
  o.x2 = dx < 0 ? -dx : 0;
  o.y2 = dy < 0 ? -dy : 0;
  const int64_t adx = dx < 0 ? -static_cast<int64_t>(dx) : dx;
  const int64_t ady = dy < 0 ? -static_cast<int64_t>(dy) : dy;
  o.w = adx < W ? static_cast<int32_t>(W - adx) : 0;
  o.h = ady < H ? static_cast<int32_t>(H - ady) : 0;
  return o;
}

struct TwoThreshold {
  bool compensate;  // best-shot copy: brightness of the stable pixels first
};

// Fills the map with 0 or 255 and returns image 1's mean luma minus image 2's over the unmarked
// pixels. 0 is also the answer for refused input and for too few pixels, so it does not prove
// equal brightness.
int32_t twoThreshold(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2, uint8_t* map,
                     int32_t stride, int32_t dx, int32_t dy, int32_t t, TwoThreshold mode) {
  if (!img1 || !img2 || !map) return 0;
  // Cleared before the remaining checks, so a refusal further down leaves an empty map and not one
  // from an earlier call.
  clearMap(map, stride, img2);
  MRECT r1, r2;
  const int32_t off[2] = {dx, dy};
  if (ZELKCalOverlap(&r1, &r2, img1->width, img1->height, off) != MRC_OK) return 0;
  Luma l1, l2;
  const ChromaKind kind = chromaKindOf(img1->format, false);
  if (kind == ChromaKind::None || !sameShape(img1, img2) || !lumaOf(img1, &l1) || !lumaOf(img2, &l2))
    return 0;
  const Chroma c1{kind, img1, r1.left, r1.top}, c2{kind, img2, r2.left, r2.top};
  const int32_t w = r1.right - r1.left, h = r1.bottom - r1.top;
  // Only the low byte of the threshold counts: 300 acts as 44.
  const int32_t tt = t & 0xFF;
  int32_t raise1 = 0, raise2 = 0;
  if (mode.compensate) {
    uint64_t p1 = 0, p2 = 0, n = 0;
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) {
        const int32_t y1 = l1.at(r1.left + j, r1.top + i), y2 = l2.at(r2.left + j, r2.top + i);
        // The brightness estimate takes only pairs that are neither near black nor near white and
        // already lie within 24 of each other, so real changes do not pull it.
        if (y1 < 16 || y1 > 244 || y2 < 16 || y2 > 244 || absDiff(y1, y2) > 24) continue;
        p1 += y1;
        p2 += y2;
        ++n;
      }
    if (n == 0) return 0;
    // The darker picture is raised and the other stays as it is, so at most one raise is nonzero.
    // Taking the larger sum first keeps the unsigned subtraction from wrapping: sums 1050 and 1000
    // over 10 pixels give raise2 = 5.
    if (p1 > p2) raise2 = static_cast<int32_t>((p1 - p2) / n);
    else raise1 = static_cast<int32_t>((p2 - p1) / n);
  }
  uint64_t s1 = 0, s2 = 0, count = 0;
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* row = map + static_cast<ptrdiff_t>(r2.top + i) * stride + r2.left;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t y1 = l1.at(r1.left + j, r1.top + i), y2 = l2.at(r2.left + j, r2.top + i);
      if (absDiff(y1 + raise1, y2 + raise2) > tt || chromaChanged(c1, c2, j, i)) {
        row[j] = 255;
        continue;
      }
      row[j] = 0;
      // Such a pixel stays unmarked but is left out of the returned means, where clipped values
      // would distort the difference.
      if (y1 < 16 || y1 > 244 || y2 < 16 || y2 > 244) continue;
      // The sums use the lumas as read, without the raises, so the result still reports the full
      // brightness difference when compensation is on.
      s1 += y1;
      s2 += y2;
      ++count;
    }
  }
  // At least 101 pixels must contribute; with 100 the result is 0.
  if (count <= 100) return 0;
  // Each mean is truncated before subtracting: 100.9 and 99.1 give 100 - 99 = 1.
  return static_cast<int32_t>(s1 / count) - static_cast<int32_t>(s2 / count);
}

// Evens out the mean luma of the two areas, then marks what still differs. offsets receives the
// amounts added to image 1 and image 2, and stays (0, 0) when the input is refused. Callers check
// offsets for null; rect and its copy at point must lie inside the pictures, since nothing here
// clips them.
void compensated(int32_t offsets[2], const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                 uint8_t* map, int32_t stride, const MRECT* rect, const MPOINT* point,
                 int32_t t, bool with601) {
  offsets[0] = offsets[1] = 0;
  if (!img1 || !img2 || !map || !rect || !point) return;
  clearMap(map, stride, img2);
  Luma l1, l2;
  const ChromaKind kind = chromaKindOf(img1->format, with601);
  if (kind == ChromaKind::None || !sameShape(img1, img2) || !lumaOf(img1, &l1) || !lumaOf(img2, &l2))
    return;
  const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (w <= 0 || h <= 0) return;
  uint64_t s1 = 0, s2 = 0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      s1 += l1.at(rect->left + j, rect->top + i);
      s2 += l2.at(point->x + j, point->y + i);
    }
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The means cover the whole area, changed pixels included. Means of 110 and 120 give a = 10, b =
  // 0; at most one of the two is nonzero.
  const int32_t a = s2 >= s1 ? static_cast<int32_t>((s2 - s1) / n) : 0;
  const int32_t b = s2 >= s1 ? 0 : static_cast<int32_t>((s1 - s2) / n);
  const Chroma c1{kind, img1, rect->left, rect->top}, c2{kind, img2, point->x, point->y};
  const int32_t tt = t & 0xFF;
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* row = map + static_cast<ptrdiff_t>(point->y + i) * stride + point->x;
    for (int32_t j = 0; j < w; ++j) {
      const int32_t y1 = l1.at(rect->left + j, rect->top + i), y2 = l2.at(point->x + j, point->y + i);
      const bool marked = absDiff(y1 + a, y2 + b) > tt || chromaChanged(c1, c2, j, i);
      // A marked pixel stores the difference of the lumas as read, not 255. With a = 10 and
      // threshold 20, lumas 100 and 140 differ by 30 after compensation, so the pixel is marked
      // and stores 40.
      row[j] = marked ? static_cast<uint8_t>(absDiff(y1, y2)) : 0;
    }
  }
  offsets[0] = a;
  offsets[1] = b;
}

// Shift version of compensated; returns the offsets pointer it was given, null included.
int32_t* compensatedPt(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                       const PIXB_OFFSCREEN* img2, uint8_t* map, int32_t stride, int32_t dx,
                       int32_t dy, int32_t t, bool with601, int32_t emptyValue) {
  if (!offsets) return offsets;
  // emptyValue survives only when image 2 is missing or the shift leaves no overlap, and then the
  // map is not cleared either. Once compensated runs it resets both offsets to 0, so its own
  // refusals report 0.
  offsets[0] = offsets[1] = emptyValue;
  if (!img2) return offsets;
  const Overlap o = overlapOf(img2->width, img2->height, dx, dy);
  if (o.w <= 0 || o.h <= 0) return offsets;
  const MRECT rect = {o.x1, o.y1, o.x1 + o.w, o.y1 + o.h};
  const MPOINT point = {o.x2, o.y2};
  compensated(offsets, img1, img2, map, stride, &rect, &point, t, with601);
  return offsets;
}

}  // namespace

// Luma only, so packed formats work too. Writes rect's size and leaves the rest of the map as it
// was.
void ZELKCalDiffMapBW_RUQ(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                          uint8_t* map, int32_t stride, const MRECT* rect,
                          const MPOINT* point, int32_t t) {
  Luma l1, l2;
  if (!map || !rect || !point || !sameShape(img1, img2) || !lumaOf(img1, &l1) || !lumaOf(img2, &l2))
    return;
  const int32_t tt = t & 0xFF;
  for (int32_t y = rect->top; y < rect->bottom; ++y) {
    // Row 0 of the map is the top row of rect, unlike the colour comparers, which write at image
    // 2's coordinates.
    uint8_t* row = map + static_cast<ptrdiff_t>(y - rect->top) * stride;
    const int32_t y2 = point->y + (y - rect->top);
    for (int32_t j = 0; j < rect->right - rect->left; ++j)
      row[j] = absDiff(l1.at(rect->left + j, y), l2.at(point->x + j, y2)) > tt ? 255 : 0;
  }
}

// The overlap's corner lands at the map's first byte. Without an overlap the map is left
// untouched, so old content stays.
void ZELKCalDiffMapBW_Pt_RUQ(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                             uint8_t* map, int32_t stride, int32_t dx, int32_t dy,
                             int32_t t) {
  if (!img2) return;
  const Overlap o = overlapOf(img2->width, img2->height, dx, dy);
  if (o.w <= 0 || o.h <= 0) return;
  const MRECT rect = {o.x1, o.y1, o.x1 + o.w, o.y1 + o.h};
  const MPOINT point = {o.x2, o.y2};
  ZELKCalDiffMapBW_RUQ(img1, img2, map, stride, &rect, &point, t);
}

// Compares 2 x 2 block sums and writes one byte per block. The map has no stride: its rows follow
// each other at half the width of rect, so a 9-pixel-wide area gives rows of 4 bytes.
void ZELKCalDiffMapBWDownSample_RUQ(const PIXB_OFFSCREEN* img1,
                                    const PIXB_OFFSCREEN* img2, uint8_t* map,
                                    const MRECT* rect, const MPOINT* point) {
  Luma l1, l2;
  if (!map || !rect || !point || !sameShape(img1, img2) || !lumaOf(img1, &l1) || !lumaOf(img2, &l2))
    return;
  // An odd last row or column has no partner and is not compared.
  const int32_t bw = (rect->right - rect->left) / 2, bh = (rect->bottom - rect->top) / 2;
  for (int32_t by = 0; by < bh; ++by) {
    uint8_t* row = map + static_cast<ptrdiff_t>(by) * bw;
    for (int32_t bx = 0; bx < bw; ++bx) {
      int32_t s1 = 0, s2 = 0;
      for (int32_t k = 0; k < 4; ++k) {
        // Bit 0 of k selects the column and bit 1 the row within the block.
        const int32_t ox = 2 * bx + (k & 1), oy = 2 * by + (k >> 1);
        s1 += l1.at(rect->left + ox, rect->top + oy);
        s2 += l2.at(point->x + ox, point->y + oy);
      }
      // The division truncates, so block sums must differ by at least 204: 203 / 4 = 50 is
      // unchanged, 204 / 4 = 51 is marked.
      row[bx] = absDiff(s1, s2) / 4 > 50 ? 255 : 0;
    }
  }
}

// Lumas are compared as read, so an exposure change larger than the threshold marks the whole
// overlap.
int32_t ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(const PIXB_OFFSCREEN* img1,
                                                const PIXB_OFFSCREEN* img2,
                                                uint8_t* map, int32_t stride,
                                                int32_t dx, int32_t dy, int32_t t) {
  return twoThreshold(img1, img2, map, stride, dx, dy, t, TwoThreshold{false});
}

int32_t FOTRELCalColorDiffMapBW_Pt_2threshold_RUQ(const PIXB_OFFSCREEN* img1,
                                                  const PIXB_OFFSCREEN* img2,
                                                  uint8_t* map, int32_t stride,
                                                  int32_t dx, int32_t dy, int32_t t) {
  return twoThreshold(img1, img2, map, stride, dx, dy, t, TwoThreshold{true});
}

// Here the caller supplies the brightness correction, added to image 2's luma. The compared size
// comes from rect1; rect2 contributes only its corner, which also places the result in the map.
void ZELKCalColorDiffMap_RUQ(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                             uint8_t* map, int32_t stride, const MRECT* rect1,
                             const MRECT* rect2, int32_t t, int32_t offset) {
  if (!map || !rect1 || !rect2 || !img2) return;
  clearMap(map, stride, img2);
  Luma l1, l2;
  const ChromaKind kind = img1 ? chromaKindOf(img1->format, false) : ChromaKind::None;
  if (kind == ChromaKind::None || !sameShape(img1, img2) || !lumaOf(img1, &l1) || !lumaOf(img2, &l2))
    return;
  const Chroma c1{kind, img1, rect1->left, rect1->top}, c2{kind, img2, rect2->left, rect2->top};
  const int32_t w = rect1->right - rect1->left, h = rect1->bottom - rect1->top;
  const int32_t tt = t & 0xFF;
  for (int32_t i = 0; i < h; ++i) {
    uint8_t* row = map + static_cast<ptrdiff_t>(rect2->top + i) * stride + rect2->left;
    for (int32_t j = 0; j < w; ++j) {
      // 64 bits keep the sum from overflowing whatever offset is passed.
      const int64_t y2 = static_cast<int64_t>(l2.at(rect2->left + j, rect2->top + i)) + offset;
      const int64_t d = l1.at(rect1->left + j, rect1->top + i) - y2;
      // A luma pushed below zero counts as changed whatever the threshold: 10 with offset -20 is
      // marked even against a luma of 0.
      const bool changed = y2 < 0 || d > tt || d < -tt || chromaChanged(c1, c2, j, i);
      row[j] = changed ? 255 : 0;
    }
  }
}

void ZELKCalColorDiffMapBW_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                               const PIXB_OFFSCREEN* img2, uint8_t* map,
                               int32_t stride, const MRECT* rect,
                               const MPOINT* point, int32_t t) {
  // Passing true accepts 0x601, compared by luma and plane 1.
  if (offsets) compensated(offsets, img1, img2, map, stride, rect, point, t, true);
}

void FOTRELCalColorDiffMapBW_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                                 const PIXB_OFFSCREEN* img2, uint8_t* map,
                                 int32_t stride, const MRECT* rect,
                                 const MPOINT* point, int32_t t) {
  // With false, 0x601 is refused: the map is cleared and the offsets are 0.
  if (offsets) compensated(offsets, img1, img2, map, stride, rect, point, t, false);
}

int32_t* ZELKCalColorDiffMapBW_Pt_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                                      const PIXB_OFFSCREEN* img2, uint8_t* map,
                                      int32_t stride, int32_t dx, int32_t dy,
                                      int32_t t) {
  return compensatedPt(offsets, img1, img2, map, stride, dx, dy, t, true, 0);
}

// Real offsets lie in 0 to 255, so -1000 in both tells a caller that nothing overlapped, which the
// 0 of the ZELK variant cannot.
int32_t* FOTRELCalColorDiffMapBW_Pt_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                                        const PIXB_OFFSCREEN* img2, uint8_t* map,
                                        int32_t stride, int32_t dx, int32_t dy,
                                        int32_t t) {
  return compensatedPt(offsets, img1, img2, map, stride, dx, dy, t, false, -1000);
}

// Gives the overlap as one rectangle per picture, both of the same size. Width 100 and x = -30
// give columns 0 to 70 in image 1 and 30 to 100 in image 2, right edges excluded. On failure
// neither rectangle is written.
MRESULT ZELKCalOverlap(MRECT* rect1, MRECT* rect2, int32_t width, int32_t height,
                       const int32_t offset[2]) {
  if (!rect1 || !rect2 || !offset) return MRC_INVALID_PARAM;
  const int64_t dx = offset[0], dy = offset[1];
  // A shift of exactly the width or height passes and yields empty rectangles, so success does not
  // promise any pixels. The test runs in 64 bits, and what passes fits the narrowing below.
  if (dx > width || dx < -static_cast<int64_t>(width) || dy > height ||
      dy < -static_cast<int64_t>(height))
    return MRC_INVALID_PARAM;
  const int32_t x = static_cast<int32_t>(dx), y = static_cast<int32_t>(dy);
  if (x > 0) { rect1->left = x; rect1->right = width; rect2->left = 0; rect2->right = width - x; }
  else { rect1->left = 0; rect1->right = width + x; rect2->left = -x; rect2->right = width; }
  if (y > 0) { rect1->top = y; rect1->bottom = height; rect2->top = 0; rect2->bottom = height - y; }
  else { rect1->top = 0; rect1->bottom = height + y; rect2->top = -y; rect2->bottom = height; }
  return MRC_OK;
}

// Places a window around (cx, cy), in image 1 for mode 0 and in image 2 otherwise, and derives the
// partner rectangle from the shift. A window wholly outside the overlap comes out with right below
// left or bottom below top, which the callers' size tests must treat as empty.
void ZELKCreateCompareRect_RUQ(int32_t width, int32_t height, const int32_t offset[2],
                               int32_t cx, int32_t cy, int32_t windowWidth,
                               int32_t windowHeight, MRECT* rect1, MRECT* rect2,
                               int32_t mode) {
  if (!offset || !rect1 || !rect2) return;
  // Halving drops an odd pixel: a 31-pixel window spans 30.
  const int32_t hw = windowWidth / 2, hh = windowHeight / 2;
  const int32_t ox = offset[0], oy = offset[1];
  MRECT r = {cx - hw > 0 ? cx - hw : 0, cy - hh > 0 ? cy - hh : 0,
             cx + hw < width ? cx + hw : width, cy + hh < height ? cy + hh : height};
  if (mode == 0) {
    // Trims to the part that has a partner in image 2. Width 100, ox = 30, cx = 35 and a 20-pixel
    // window give 25 to 45, trimmed to 30 to 45, with 0 to 15 in image 2.
    if (ox > 0 && r.left < ox) r.left = ox;
    if (ox < 0 && r.right > width + ox) r.right = width + ox;
    if (oy > 0 && r.top < oy) r.top = oy;
    if (oy < 0 && r.bottom > height + oy) r.bottom = height + oy;
    *rect1 = r;
    *rect2 = MRECT{r.left - ox, r.top - oy, r.right - ox, r.bottom - oy};
  } else {
    // Same trimming with the signs swapped, since the window now lies in image 2 and its partner
    // is found by adding the shift.
    if (ox < 0 && r.left < -ox) r.left = -ox;
    if (ox > 0 && r.right > width - ox) r.right = width - ox;
    if (oy < 0 && r.top < -oy) r.top = -oy;
    if (oy > 0 && r.bottom > height - oy) r.bottom = height - oy;
    *rect2 = r;
    *rect1 = MRECT{r.left + ox, r.top + oy, r.right + ox, r.bottom + oy};
  }
}

// Changes plane 0 in place and leaves chroma alone. The format is checked before delta, so an
// unsupported format fails even when delta is 0.
MRESULT ZELKCompensateBrightness(PIXB_OFFSCREEN* image, int32_t delta) {
  if (!image) return MRC_INVALID_PARAM;
  const uint32_t f = image->format;
  if (f != 0x601 && f != 0x604 && f != 0x701 && f != 0x801 && f != 0x802) return MRC_INVALID_PARAM;
  if (delta == 0 || !image->plane[0]) return MRC_OK;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->plane[0] + static_cast<ptrdiff_t>(y) * image->pitch[0];
    for (int32_t x = 0; x < image->width; ++x) {
      const int64_t v = static_cast<int64_t>(row[x]) + delta;
      // Saturates instead of wrapping: 250 + 10 becomes 255. Clipped lumas are lost, so applying
      // -delta afterwards does not restore the picture.
      row[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  return MRC_OK;
}

MRESULT FOTRELCompensateBrightness(PIXB_OFFSCREEN* /*image*/, int32_t /*delta*/) {
  return MRC_INVALID_PARAM;
}
