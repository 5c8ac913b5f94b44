/*
 * Scores how alike two equally sized 8-bit YUV 4:4:4 crops are, from 100 for no measured
 * difference down towards 0. The rect-based entry points cut or scale both pictures to the same
 * size and hand them to getYuvSimI444. That builds a mask of pixels with no close colour match
 * nearby, then turns the mean smoothed colour distance over the mask into a score. A 0 also stands
 * for unusable input or a failed allocation. Crops and masks are allocated from the caller's
 * memory handle and must be released through the same handle.
 */
#include "objremove/yuvsim.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "imaging/reduce444.h"
#include "objremove/fixmask.h"
#include "platform/mmem.h"

namespace {

// Pixel offsets of filled discs, indexed by radius. Only the first count[r] entries of a row are
// meaningful, and row 0 stays empty.
struct DiscTable {
  int8_t dx[ZELK_DISC_MAX_RADIUS + 1][256];
  int8_t dy[ZELK_DISC_MAX_RADIUS + 1][256];
  int32_t count[ZELK_DISC_MAX_RADIUS + 1];
};

constexpr DiscTable buildDiscs() {
  DiscTable t{};
  for (int32_t r = 1; r <= ZELK_DISC_MAX_RADIUS; ++r) {
    int32_t n = 0;
    // Scans the bounding square row by row and keeps points within the radius, so r = 1 gives 5
    // offsets and r = 2 gives 13.
    for (int32_t y = -r; y <= r; ++y)
      for (int32_t x = -r; x <= r; ++x)
        if (x * x + y * y <= r * r) {
          t.dx[r][n] = static_cast<int8_t>(x);
          t.dy[r][n] = static_cast<int8_t>(y);
          ++n;
        }
    t.count[r] = n;
  }
  return t;
}

// Immutable: no initialisation at run time, so any thread may read it.
constexpr DiscTable kDiscs = buildDiscs();
// The count grows with the radius, so checking the largest disc covers the smaller ones.
static_assert(kDiscs.count[ZELK_DISC_MAX_RADIUS] <= 256, "disc table too small");

// Borrowed view of a crop: it copies pointers and pitches, not pixels, so the crop must outlive
// it. The accessors do no bounds checks.
struct Planes {
  const uint8_t *y, *cb, *cr;
  int32_t pitch[3];
  int32_t w, h;
  Planes(const PIXB_OFFSCREEN* c)
      : y(c->plane[0]), cb(c->plane[1]), cr(c->plane[2]),
        pitch{c->pitch[0], c->pitch[1], c->pitch[2]}, w(c->width), h(c->height) {}
  int32_t Y(int32_t x, int32_t r) const { return y[static_cast<ptrdiff_t>(r) * pitch[0] + x]; }
  int32_t U(int32_t x, int32_t r) const { return cb[static_cast<ptrdiff_t>(r) * pitch[1] + x]; }
  int32_t V(int32_t x, int32_t r) const { return cr[static_cast<ptrdiff_t>(r) * pitch[2] + x]; }
};

bool sameCrops(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b) {
  return a && b && a->plane[0] && a->plane[1] && a->plane[2] && b->plane[0] &&
         b->plane[1] && b->plane[2] && a->width == b->width && a->height == b->height &&
         a->width > 0 && a->height > 0;
}

inline int32_t clampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Integer square root, rounded down, found one result bit at a time from the top. For n = 10, the
// step at bit 4 leaves n = 6 and r = 4, then bit 1 leaves r = 3.
uint32_t isqrt(uint32_t n) {
  uint32_t r = 0;
  for (uint32_t bit = 1u << 30; bit; bit >>= 2) {
    if (n >= r + bit) {
      n -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

// First pixel of a's 5 x 5 neighbourhood of (x, y) that passes `near`.
template <typename Near>
bool searchNear(const Planes& a, int32_t x, int32_t y, Near near) {
  for (int32_t j = y - 2; j <= y + 2; ++j) {
    // Neighbours outside the picture are skipped, so a corner pixel tests 9 positions instead of
    // 25.
    if (j < 0 || j >= a.h) continue;
    for (int32_t i = x - 2; i <= x + 2; ++i) {
      if (i < 0 || i >= a.w) continue;
      if (near(i, j)) return true;
    }
  }
  return false;
}

}  // namespace

int32_t getDiscOffsets(int32_t r, const int8_t** dx, const int8_t** dy) {
  // An out-of-range radius returns 0 and leaves the output pointers untouched, so check the count
  // before using them.
  if (r < 1 || r > ZELK_DISC_MAX_RADIUS) return 0;
  if (dx) *dx = kDiscs.dx[r];
  if (dy) *dy = kDiscs.dy[r];
  return kDiscs.count[r];
}

int32_t getYuvDist(int32_t y1, int32_t cb1, int32_t cr1, int32_t y2, int32_t cb2,
                   int32_t cr2) {
  // The squares are formed in 64 bits so they cannot overflow, and the sum is capped before isqrt.
  // Differences of 2, 3 and 6 sum to 49 and give 7.
  const int64_t a = y1 - y2, b = cb1 - cb2, c = cr1 - cr2;
  const int64_t s = a * a + b * b + c * c;
  return static_cast<int32_t>(isqrt(s > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(s)));
}

// Estimates the mean brightness step from crop1 to crop2, using only pixels whose chroma nearly
// agrees. A pixel of 100 matched with 120 contributes +20.
int32_t getLumInc(const PIXB_OFFSCREEN* crop1, const PIXB_OFFSCREEN* crop2) {
  if (!sameCrops(crop1, crop2)) return 0;
  const Planes a(crop1), b(crop2);
  int64_t sum = 0;
  int32_t count = 0;
  for (int32_t y = 0; y < a.h; ++y)
    for (int32_t x = 0; x < a.w; ++x) {
      const int32_t yb = b.Y(x, y), ub = b.U(x, y), vb = b.V(x, y);
      const int32_t dy = a.Y(x, y) - yb;
      if (dy >= -39 && dy <= 39 && std::abs(a.U(x, y) - ub) <= 4 &&
          std::abs(a.V(x, y) - vb) <= 4) {
        ++count;
        sum += yb - a.Y(x, y);
        continue;
      }
      // Luma is never negative, so -1 can mark "no match". The search takes the first match in
      // scan order, not the closest.
      int32_t found = -1;
      searchNear(a, x, y, [&](int32_t i, int32_t j) {
        if (std::abs(a.Y(i, j) - yb) < 40 && std::abs(a.U(i, j) - ub) < 5 &&
            std::abs(a.V(i, j) - vb) < 5) {
          found = a.Y(i, j);
          return true;
        }
        return false;
      });
      if (found >= 0) {
        ++count;
        sum += yb - found;
      }
    }
  // More than half of the pixels, and at least two, must match; otherwise the offset is considered
  // unreliable and 0 is used.
  const int32_t half = a.w * a.h / 2;
  if (count <= (half > 1 ? half : 1)) return 0;
  return static_cast<int32_t>((sum + count / 2) / count);
}

// Marks with 255 each crop2 pixel that has no crop1 pixel within distance 15 in its 5 x 5
// neighbourhood, after brightness correction. Tolerates shifts of up to two pixels. The caller
// owns the returned mask, which is packed with a row length equal to the crop width.
uint8_t* createYuvMask(MHandle memory, const PIXB_OFFSCREEN* crop1,
                       const PIXB_OFFSCREEN* crop2) {
  if (!sameCrops(crop1, crop2)) return nullptr;
  const Planes a(crop1), b(crop2);
  uint8_t* mask = static_cast<uint8_t*>(
      MMemAlloc(memory, static_cast<uint32_t>(a.w) * static_cast<uint32_t>(a.h)));
  if (!mask) return nullptr;
  const int32_t inc = getLumInc(crop1, crop2);
  for (int32_t y = 0; y < a.h; ++y)
    for (int32_t x = 0; x < a.w; ++x) {
      const int32_t yb = b.Y(x, y), ub = b.U(x, y), vb = b.V(x, y);
      auto dist = [&](int32_t i, int32_t j) {
        return getYuvDist(clampByte(a.Y(i, j) + inc), a.U(i, j), a.V(i, j), yb, ub, vb);
      };
      uint8_t v = 0;
      // Testing the same position first avoids the neighbourhood search for pixels that already
      // match.
      if (dist(x, y) >= 16 &&
          !searchNear(a, x, y, [&](int32_t i, int32_t j) { return dist(i, j) <= 15; }))
        v = 255;
      mask[static_cast<ptrdiff_t>(y) * a.w + x] = v;
    }
  delLineAndSmallRegion(memory, mask, a.w, a.h, 5);
  return mask;
}

int32_t getMeanMaskDiff(const PIXB_OFFSCREEN* crop1, const PIXB_OFFSCREEN* crop2,
                        const uint8_t* mask, int32_t radius) {
  if (!sameCrops(crop1, crop2) || !mask) return 0;
  const Planes a(crop1), b(crop2);
  const int32_t m = a.w < a.h ? a.w : a.h;
  int32_t r = radius < 1 ? 1 : (radius > ZELK_DISC_MAX_RADIUS ? ZELK_DISC_MAX_RADIUS : radius);
  // Shrinks the disc for small crops. With radius 3, a shorter side of 12 gives 12 / 7 = 1, so r
  // becomes 2; a side of 21 keeps 3. This never enlarges r.
  if (m / (2 * r + 1) <= 2) r = m >= 6 ? m / 6 : 1;
  const int8_t *ddx = nullptr, *ddy = nullptr;
  const int32_t n = getDiscOffsets(r, &ddx, &ddy);
  int64_t total = 0;
  int32_t k = 0;
  // The margin of r keeps every disc sample inside the crop, so masked pixels nearer the border
  // are not counted.
  for (int32_t y = r; y < a.h - r; ++y)
    for (int32_t x = r; x < a.w - r; ++x) {
      if (!mask[static_cast<ptrdiff_t>(y) * a.w + x]) continue;
      int32_t s[6] = {0, 0, 0, 0, 0, 0};
      for (int32_t i = 0; i < n; ++i) {
        const int32_t px = x + ddx[i], py = y + ddy[i];
        s[0] += a.Y(px, py);
        s[1] += a.U(px, py);
        s[2] += a.V(px, py);
        s[3] += b.Y(px, py);
        s[4] += b.U(px, py);
        s[5] += b.V(px, py);
      }
      ++k;
      // Comparing disc means rather than single pixels damps noise. The offset from getLumInc is
      // not applied here; it only shapes the mask.
      total += getYuvDist(s[0] / n, s[1] / n, s[2] / n, s[3] / n, s[4] / n, s[5] / n);
    }
  int64_t d = 0;
  // Too few masked pixels count as no difference, which also avoids dividing by zero. In a 64 x 64
  // crop 31 pixels are ignored and 32 are used.
  if (!(k < 6 || (k < 32 && k < a.w * a.h / 64))) d = total / k;
  const double x = static_cast<double>(d) / 1.5 / 15.0;
  const double x2 = x * x;
  // Sixth-power falloff: d = 0 gives 100, d = 15 gives 91 and d = 45 gives 1, with the half-way
  // point at 22.5.
  return static_cast<int32_t>(100.0 / (1.0 + x2 * x2 * x2));
}

int32_t getYuvSimI444(MHandle memory, const PIXB_OFFSCREEN* crop1,
                      const PIXB_OFFSCREEN* crop2) {
  uint8_t* mask = createYuvMask(memory, crop1, crop2);
  if (!mask) return 0;
  const int32_t score = getMeanMaskDiff(crop1, crop2, mask, 3);
  MMemFree(memory, mask);
  return score;
}

PIXB_OFFSCREEN* createI444(MHandle memory, int32_t width, int32_t height) {
  // The size limit keeps three planes, at most 3 * 32767 * 32767 bytes, within uint32_t.
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return nullptr;
  PIXB_OFFSCREEN* c = static_cast<PIXB_OFFSCREEN*>(MMemAlloc(memory, sizeof(PIXB_OFFSCREEN)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  const uint32_t plane = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  uint8_t* block = static_cast<uint8_t*>(MMemAlloc(memory, 3 * plane));
  if (!block) {
    MMemFree(memory, c);
    return nullptr;
  }
  c->format = PIXB_FORMAT_YCBCR444_P;
  c->width = width;
  c->height = height;
  // All three planes share one block, with no row padding.
  for (int32_t i = 0; i < 3; ++i) {
    c->plane[i] = block + i * plane;
    c->pitch[i] = width;
  }
  return c;
}

void freeI444(MHandle memory, PIXB_OFFSCREEN* crop) {
  if (!crop) return;
  // Releasing plane[0] releases the whole block, so planes 1 and 2 must not be freed separately.
  MMemFree(memory, crop->plane[0]);
  MMemFree(memory, crop);
}

PIXB_OFFSCREEN* createCropI444(MHandle memory, const PIXB_OFFSCREEN* image,
                               const MRECT* rect) {
  if (!image || !rect || (image->format != PIXB_FORMAT_YCBCR444_P && image->format != 0x608) ||
      !image->plane[0] || !image->plane[1] || !image->plane[2])
    return nullptr;
  if (rect->left < 0 || rect->top < 0 || rect->right > image->width ||
      rect->bottom > image->height || rect->right <= rect->left || rect->bottom <= rect->top)
    return nullptr;
  const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
  PIXB_OFFSCREEN* c = createI444(memory, w, h);
  if (!c) return nullptr;
  // Copies row by row because the source pitch may differ from the packed width of the new crop.
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(c->plane[p] + static_cast<ptrdiff_t>(y) * w,
                  image->plane[p] + static_cast<ptrdiff_t>(rect->top + y) * image->pitch[p] +
                      rect->left,
                  static_cast<size_t>(w));
  return c;
}

int32_t getYuvSimRect(MHandle memory, const PIXB_OFFSCREEN* image1,
                      const PIXB_OFFSCREEN* image2, const TRegionLabel* set, int32_t index) {
  if (!set || !set->regions || index < 0 || index >= set->count) return 0;
  const TRegion& g = set->regions[index];
  // Region bounds are inclusive while crop rects exclude right and bottom, so a region from 2 to 5
  // becomes 2 to 6, four pixels wide.
  const MRECT box = {g.left, g.top, g.right + 1, g.bottom + 1};
  PIXB_OFFSCREEN* a = createCropI444(memory, image1, &box);
  PIXB_OFFSCREEN* b = createCropI444(memory, image2, &box);
  const int32_t score = (a && b) ? getYuvSimI444(memory, a, b) : 0;
  freeI444(memory, b);
  freeI444(memory, a);
  return score;
}

// Compares a rect of reduced2 with the same area of full1, whose coordinates are n times larger.
int32_t getYuvSim(MHandle memory, const PIXB_OFFSCREEN* full1,
                  const PIXB_OFFSCREEN* reduced2, const MRECT* rect, int32_t n) {
  if (!full1 || !reduced2 || !rect || n < 1) return 0;
  MRECT r = *rect;
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top) return 0;
  // Rounds width and height down to even, so 10 to 17 becomes 10 to 16, and with n = 2 the large
  // rect spans 20 to 32. A side of 1 becomes empty and ends in a score of 0.
  r.right = r.left + ((r.right - r.left) & ~1);
  r.bottom = r.top + ((r.bottom - r.top) & ~1);
  // The rect at n times its coordinates must itself be a rect of ints.
  if (int64_t{r.right} * n > INT32_MAX || int64_t{r.bottom} * n > INT32_MAX) return 0;
  const MRECT big = {r.left * n, r.top * n, r.right * n, r.bottom * n};
  PIXB_OFFSCREEN* a = static_cast<PIXB_OFFSCREEN*>(MMemAlloc(memory, sizeof(PIXB_OFFSCREEN)));
  if (!a) return 0;
  std::memset(a, 0, sizeof *a);
  if (ZELK_ScaleCropImage(memory, full1, a, &big, n, 1) != 0) {
    MMemFree(memory, a);
    return 0;
  }
  PIXB_OFFSCREEN* b = createCropI444(memory, reduced2, &r);
  int32_t score = 0;
  // The scaled size is set by another function, so it is checked before the crops are compared.
  if (b && b->width == a->width && b->height == a->height) score = getYuvSimI444(memory, a, b);
  freeI444(memory, b);
  // Relies on the scaled planes lying in one block that starts at plane[0], as freeI444 expects.
  freeI444(memory, a);
  return score;
}

// A null array or a count below 1 is ignored.
void zeroArray(int32_t* array, int32_t count) {
  if (array && count > 0) std::memset(array, 0, sizeof(int32_t) * static_cast<size_t>(count));
}
