/*
 * Changes byte maps in place, in two main ways. The one-pixel cross operations run through
 * crossPasses, which hands a pixel and its current neighbours to a small lambda; ZELKErode_RUQ and
 * ZELKDilate_RUQ write marks that the neighbour tests still read as the old state, and a closing
 * eachPixel sweep turns the marks into final values. The k-step operations overwrite the map with
 * distances in a forward and a backward sweep and then compare them with k. ZELKErode_OnePixel_RUQ
 * reads from a copy instead of using marks, and the remaining functions threshold a map or average
 * its values.
 */
#include "imaging/morphology.h"

#include "platform/mmem.h"

namespace {

// Only the first n entries of v are valid, in the order left, right, up, down with absent
// neighbours left out, so an index alone does not tell a direction.
struct Cross {
  uint8_t v[4];
  int32_t n;
  int32_t sum;
  bool any(uint8_t x) const {
    for (int32_t i = 0; i < n; ++i)
      if (v[i] == x) return true;
    return false;
  }
};

Cross crossAt(const uint8_t* m, int32_t s, int32_t w, int32_t h, int32_t x, int32_t y) {
  Cross c{{0, 0, 0, 0}, 0, 0};
  const uint8_t* p = m + static_cast<ptrdiff_t>(y) * s + x;
  if (x > 0) c.v[c.n++] = p[-1];
  if (x < w - 1) c.v[c.n++] = p[1];
  if (y > 0) c.v[c.n++] = p[-s];
  if (y < h - 1) c.v[c.n++] = p[s];
  for (int32_t i = 0; i < c.n; ++i) c.sum += c.v[i];
  return c;
}

// Visits the pixels in the order the in-place cross operations rely on:
// top corners, top row, bottom corners, bottom row, left column, right
// column, inner rows. fn(pixel, neighbours, isCorner, isInner).
template <class Fn>
void crossPasses(uint8_t* m, int32_t s, int32_t w, int32_t h, Fn fn) {
  auto at = [&](int32_t x, int32_t y, bool corner, bool inner) {
    fn(m[static_cast<ptrdiff_t>(y) * s + x], crossAt(m, s, w, h, x, y), corner, inner);
  };
  at(0, 0, true, false);
  at(w - 1, 0, true, false);
  for (int32_t x = 1; x < w - 1; ++x) at(x, 0, false, false);
  at(0, h - 1, true, false);
  at(w - 1, h - 1, true, false);
  for (int32_t x = 1; x < w - 1; ++x) at(x, h - 1, false, false);
  for (int32_t y = 1; y < h - 1; ++y) at(0, y, false, false);
  for (int32_t y = 1; y < h - 1; ++y) at(w - 1, y, false, false);
  // Inner pixels have all four neighbours (crossAt without its edge tests).
  for (int32_t y = 1; y < h - 1; ++y) {
    uint8_t* row = m + static_cast<ptrdiff_t>(y) * s;
    for (int32_t x = 1; x < w - 1; ++x) {
      uint8_t* p = row + x;
      Cross c{{p[-1], p[1], p[-s], p[s]}, 4, 0};
      c.sum = c.v[0] + c.v[1] + c.v[2] + c.v[3];
      fn(*p, c, false, true);
    }
  }
}

// Sum tests of the cross operations: marks 254 read as set, marks 1 as unset.
bool hasUnset(const Cross& c) {
  // Three set neighbours sum to at least 3 * 254 = 762 and four to 1016, while a single 0 keeps
  // the sums at 510 and 765 or less. A corner looks for an exact 0, so a 254 does not count.
  if (c.n == 2) return c.any(0);
  return c.n == 3 ? c.sum <= 761 : c.sum <= 1015;
}

bool hasSet(const Cross& c, bool cornerByNonZero) {
  // Three marks of 1 sum to 3 and four to 4, so only a larger sum proves a neighbour that was set
  // before the pass.
  if (c.n == 2) return cornerByNonZero ? (c.v[0] != 0 || c.v[1] != 0) : c.any(255);
  return c.n == 3 ? c.sum > 3 : c.sum > 4;
}

template <class Fn>
void eachPixel(uint8_t* m, int32_t s, int32_t w, int32_t h, Fn fn) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = m + static_cast<ptrdiff_t>(y) * s;
    for (int32_t x = 0; x < w; ++x) fn(row[x], x, y);
  }
}

// With at least two rows and columns a corner has exactly 2 neighbours, an edge pixel 3 and an
// inner pixel 4, which is what hasUnset and hasSet choose their test by.
bool crossArgsOk(const uint8_t* m, int32_t w, int32_t h) { return m && w >= 2 && h >= 2; }

void dilateMarks(uint8_t* m, int32_t s, int32_t w, int32_t h) {
  crossPasses(m, s, w, h, [](uint8_t& p, const Cross& c, bool, bool) {
    // Writing 255 at once would let growth run along a row: in 255 0 0 the second pixel would
    // become set and then the third through it.
    if (p == 0 && hasSet(c, false)) p = 1;
  });
}

uint8_t low8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void ZELKErode_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height) {
  if (!crossArgsOk(map, width, height)) return;
  crossPasses(map, stride, width, height, [](uint8_t& p, const Cross& c, bool, bool) {
    if (p == 255 && hasUnset(c)) p = 254;
  });
  // Must wait until the passes are done: a 0 written during them would count as unset for the
  // pixels visited next.
  eachPixel(map, stride, width, height, [](uint8_t& p, int32_t, int32_t) { if (p == 254) p = 0; });
}

void ZELKDilate_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height) {
  if (!crossArgsOk(map, width, height)) return;
  dilateMarks(map, stride, width, height);
  eachPixel(map, stride, width, height, [](uint8_t& p, int32_t, int32_t) { if (p == 1) p = 255; });
}

void ZELKDilate_Ref_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                        const uint8_t* reference) {
  if (!crossArgsOk(map, width, height) || !reference) return;
  dilateMarks(map, stride, width, height);
  eachPixel(map, stride, width, height, [&](uint8_t& p, int32_t x, int32_t y) {
    if (p == 1 && reference[static_cast<ptrdiff_t>(y) * stride + x] == 0) p = 255;
  });
}

void ZELKDilate_RUQ2(uint8_t* map, int32_t stride, int32_t width, int32_t height, uint8_t v) {
  if (!crossArgsOk(map, width, height)) return;
  crossPasses(map, stride, width, height, [v](uint8_t& p, const Cross& c, bool, bool) {
    // With v = 1 four new neighbours sum to 4 and hasSet stays false, but one new inner neighbour
    // of 5 already satisfies it, so larger values carry on to the right and downward in the same
    // call.
    if (p == 0 && hasSet(c, true)) p = v;
  });
}

void ZELKErode_RUQ2(uint8_t* map, int32_t stride, int32_t width, int32_t height, uint8_t b) {
  if (!crossArgsOk(map, width, height)) return;
  const uint8_t mark = static_cast<uint8_t>(b - 60);
  crossPasses(map, stride, width, height, [mark](uint8_t& p, const Cross& c, bool corner, bool inner) {
    if (corner) {
      if (c.any(0)) p = 0;
    } else if (inner && p == 255) {
      for (int32_t i = 0; i < c.n; ++i)
        if (c.v[i] != 255 && c.v[i] != mark) { p = mark; break; }
    }
  });
}

void ZELKErodeK_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height, int32_t k) {
  if (!map || width <= 0 || height <= 0) return;
  const int32_t kk = k < 0 ? 0 : (k > 250 ? 250 : k);
  const ptrdiff_t s = stride;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& p = map[y * s + x];
      if (p == 0) continue;
      // This sweep counts steps to the nearest unset pixel above or to the left, with the outside
      // taken as unset; the second sweep adds below and right. In a fully set 5 x 5 map the rings
      // become 1, 2 and 3, so k = 1 keeps the inner 3 x 3 and k = 2 the centre.
      if (y == 0 || x == 0) { p = 1; continue; }
      int32_t up = (&p)[-s] + 1;
      if (up > 254) up = 254;
      const int32_t left = (&p)[-1] + 1;
      p = static_cast<uint8_t>(up < left ? up : left);
    }
  for (int32_t y = height - 1; y >= 0; --y)
    for (int32_t x = width - 1; x >= 0; --x) {
      uint8_t& p = map[y * s + x];
      if (p == 0) continue;
      if (y == height - 1 || x == width - 1) { p = 1; continue; }
      int32_t v = p;
      if ((&p)[s] + 1 < v) v = (&p)[s] + 1;
      if ((&p)[1] + 1 < v) v = (&p)[1] + 1;
      p = static_cast<uint8_t>(v);
    }
  eachPixel(map, stride, width, height, [kk](uint8_t& p, int32_t, int32_t) { p = p > kk ? 255 : 0; });
}

void ZELKDilateK_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height, int32_t k) {
  if (!map || width <= 0 || height <= 0) return;
  const int32_t kk = k < 0 ? 0 : (k > 250 ? 250 : k);
  const ptrdiff_t s = stride;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& p = map[y * s + x];
      if (p == 255) { p = 0; continue; }
      // 254 stands for no set pixel found so far. With k = 2 the single row 0 0 0 255 0 holds 254
      // 254 254 0 1 after this sweep and 3 2 1 0 1 after the next, and ends as 0 255 255 255 255.
      int32_t v = 254;
      if (y > 0 && (&p)[-s] <= 252) v = (&p)[-s] + 1;
      if (x > 0 && (&p)[-1] + 1 < v) v = (&p)[-1] + 1;
      p = static_cast<uint8_t>(v);
    }
  for (int32_t y = height - 1; y >= 0; --y)
    for (int32_t x = width - 1; x >= 0; --x) {
      uint8_t& p = map[y * s + x];
      int32_t v = p;
      if (y < height - 1 && (&p)[s] + 1 < v) v = (&p)[s] + 1;
      if (x < width - 1 && (&p)[1] + 1 < v) v = (&p)[1] + 1;
      p = static_cast<uint8_t>(v);
    }
  eachPixel(map, stride, width, height, [kk](uint8_t& p, int32_t, int32_t) { p = p <= kk ? 255 : 0; });
}

int32_t ZELKdilateInMask(uint8_t* map, const uint8_t* mask, int32_t stride,
                         int32_t height, int32_t k, const MRECT* rect) {
  if (!map || !mask || k < 1 || k > 253) return 0;
  MRECT a = rect ? *rect : MRECT{0, 0, stride, height};
  // Only the part of the rect inside the stride x height map.
  if (a.left < 0) a.left = 0;
  if (a.top < 0) a.top = 0;
  if (a.right > stride) a.right = stride;
  if (a.bottom > height) a.bottom = height;
  if (a.right <= a.left || a.bottom <= a.top) return 0;
  const ptrdiff_t s = stride;
  for (int32_t y = a.top; y < a.bottom; ++y)
    for (int32_t x = a.left; x < a.right; ++x) {
      uint8_t& p = map[y * s + x];
      if (p != 0) { p = 0; continue; }
      // 255 means not reached, and since k is at most 253 such a pixel fails the p <= k test
      // later. Neighbours outside the rect are not read, so set pixels there do not grow into it.
      int32_t v = 255;
      if (x > a.left && (&p)[-1] + 1 < v) v = (&p)[-1] + 1;
      if (y > a.top && (&p)[-s] + 1 < v) v = (&p)[-s] + 1;
      p = low8(v);
    }
  for (int32_t y = a.bottom - 1; y >= a.top; --y)
    for (int32_t x = a.right - 1; x >= a.left; --x) {
      uint8_t& p = map[y * s + x];
      int32_t v = p;
      if (x < a.right - 1 && (&p)[1] + 1 < v) v = (&p)[1] + 1;
      if (y < a.bottom - 1 && (&p)[s] + 1 < v) v = (&p)[s] + 1;
      p = low8(v);
    }
  int32_t added = 0;
  for (int32_t y = a.top; y < a.bottom; ++y)
    for (int32_t x = a.left; x < a.right; ++x) {
      uint8_t& p = map[y * s + x];
      const bool in = mask[y * s + x] != 0;
      // A distance of 0 is a pixel that was set before: it is kept inside the mask, cleared
      // outside it and not counted as added.
      if (p == 0) p = in ? 255 : 0;
      else if (p <= k) { p = in ? 255 : 0; added += in; }
      else p = 0;
    }
  return added;
}

void ZELKErode_OnePixel_RUQ(uint8_t* map, uint8_t* scratch, int32_t stride,
                            int32_t width, int32_t height, uint8_t b) {
  if (!crossArgsOk(map, width, height) || !scratch) return;
  const ptrdiff_t s = stride;
  if (scratch != map) MMemCpy(scratch, map, static_cast<uint32_t>(s * height));
  const uint8_t half = static_cast<uint8_t>(b / 2);
  auto rd = [&](int32_t x, int32_t y) -> int32_t { return scratch[y * s + x]; };
  auto corner = [&](int32_t x, int32_t y, int32_t nx, int32_t ny) {
    if (rd(nx, y) == 0 || rd(x, ny) == 0) map[y * s + x] = 0;
  };
  auto peel = [&](int32_t x, int32_t y, int32_t sum) {
    // With b = 200 and zeros elsewhere, an isolated pixel becomes 0, one with a single neighbour
    // sums to 200 and becomes 100, and one with two sums to 400 and stays.
    if (rd(x, y) != b) return;
    if (sum == 0) map[y * s + x] = 0;
    else if (sum <= b) map[y * s + x] = half;
  };
  const int32_t w1 = width - 1, h1 = height - 1;
  corner(0, 0, 1, 1);
  corner(w1, 0, w1 - 1, 1);
  for (int32_t x = 1; x < w1; ++x) peel(x, 0, rd(x - 1, 0) + rd(x + 1, 0) + rd(x, 1));
  corner(0, h1, 1, h1 - 1);
  corner(w1, h1, w1 - 1, h1 - 1);
  for (int32_t x = 1; x < w1; ++x) peel(x, h1, rd(x - 1, h1) + rd(x + 1, h1) + rd(x, h1 - 1));
  for (int32_t y = 1; y < h1; ++y) {
    if (rd(0, y - 1) + rd(0, y + 1) + rd(1, y) < b) map[y * s] = 0;
    for (int32_t x = 1; x < w1; ++x)
      peel(x, y, rd(x - 1, y) + rd(x + 1, y) + rd(x, y - 1) + rd(x, y + 1));
    if (rd(w1, y - 1) + rd(w1, y + 1) + rd(w1 - 1, y) < b) map[y * s + w1] = 0;
  }
}

void ZELKReThreshold_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                         int32_t t) {
  if (!map) return;
  // t is compared as an int, so a negative t sets every pixel and 255 or more clears every one.
  eachPixel(map, stride, width, height, [t](uint8_t& p, int32_t, int32_t) { p = p > t ? 255 : 0; });
}

int32_t ZELKBinalizeDiff(uint8_t* map, int32_t width, int32_t height) {
  if (!map || width <= 0 || height < 1) return 0;
  uint64_t sum = 0, n = 0;
  eachPixel(map, width, width, height, [&](uint8_t& p, int32_t, int32_t) {
    if (p == 0) return;
    // Added before the overwrite, so values 10, 20 and 0 return 15 and leave 255, 255 and 0.
    sum += p;
    ++n;
    p = 255;
  });
  return n ? static_cast<int32_t>(sum / n) : 0;
}

int32_t ZELKGetAvgDiffValue(const uint8_t* diff, const uint8_t* mask, int32_t width,
                            int32_t height) {
  if (!diff || !mask || width <= 0 || height <= 0) return 0;
  uint64_t sum = 0, n = 0;
  const size_t px = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < px; ++i) {
    if (diff[i] == 0 || mask[i] == 0) continue;
    sum += diff[i];
    ++n;
  }
  const int32_t m = n ? static_cast<int32_t>(sum / n) : 0;
  // Both divisions truncate: differences 10 and 11 give a mean of 10 and a result of 6.
  return 2 * m / 3;
}
