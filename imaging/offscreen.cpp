// Off-screen image record: header fill, sizes, creation, copies and crops.
#include "imaging/offscreen.h"

#include "platform/mmem.h"

namespace {

constexpr int64_t kMaxBlock = 0x7FFFFFFF;

// One plane of a layout: bytes of a row are (w >> xShift) * bpp, rows are
// h >> yShift; a pixel column x starts at byte (x >> xShift) * bpp.
struct PlaneGeom {
  uint8_t bpp;
  uint8_t xShift;
  uint8_t yShift;
};

struct Geom {
  int32_t planes;
  PlaneGeom p[3];
};

uint32_t s_family(uint32_t format) { return format >> 8; }
uint32_t s_variant(uint32_t format) { return format & 0xFF; }

// The layouts this module accepts, tested in the order families 4, 5, 6, 8,
// grey, 3. A code above 0xFFFF matches no family.
bool s_geom(uint32_t format, Geom* g) {
  const uint32_t fam = s_family(format), v = s_variant(format);
  *g = Geom{1, {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  if (fam == 4) {
    if (v < 1 || v > 4) return false;
    g->p[0].bpp = 3;
    return true;
  }
  if (fam == 5) {
    if (v < 1 || v > 8) return false;
    g->p[0].bpp = 2;
    return true;
  }
  if (fam == 6) {
    if (v < 1 || v > 8) return false;
    g->planes = 3;
    PlaneGeom c{1, 0, 0};
    switch (v) {
      case 1: case 5: c = {1, 1, 1}; break;  // 4:2:0
      case 2: case 6: c = {1, 0, 1}; break;  // full width, half height
      case 3: case 7: c = {1, 1, 0}; break;  // 4:2:2
      default: break;                        // 4:4:4
    }
    g->p[1] = g->p[2] = c;
    return true;
  }
  if (fam == 8) {
    if (v < 1 || v > 3) return false;
    g->planes = 2;
    // The interleaved plane counts as one byte per luma column: a pair of chroma bytes serves two
    // pixels, so w pixels take w bytes. Variants 1 and 2 have half the rows, variant 3 all of
    // them.
    g->p[1] = PlaneGeom{1, 0, static_cast<uint8_t>(v <= 2 ? 1 : 0)};
    return true;
  }
  if (format == PIXB_FORMAT_GRAY) return true;
  if (fam == 3) {
    if (v < 1 || v > 4) return false;
    g->p[0].bpp = (v == 2 || v == 4) ? 4 : 3;
    return true;
  }
  return false;
}

// The shift comes before the multiplication, so an odd last column has no chroma sample: width 5
// with xShift 1 and bpp 1 gives 2 bytes.
int64_t s_rowBytes(const PlaneGeom& p, int32_t w) {
  return static_cast<int64_t>(w >> p.xShift) * p.bpp;
}
int32_t s_rows(const PlaneGeom& p, int32_t h) { return h >> p.yShift; }
int64_t s_pad4(int64_t n) { return (n + 3) & ~static_cast<int64_t>(3); }

// Copies `rows` rows of `bytes` bytes. Rows whose destination lies at or
// before their source go first in increasing order, the others after in
// decreasing order, so a move inside one plane (crop in place) never
// overwrites a source row before it is read, whatever the two pitches.
void s_moveRows(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp,
                uint32_t bytes, int32_t rows) {
  if (bytes == 0 || rows <= 0) return;
  auto at = [](auto* base, int32_t pitch, int32_t r) {
    return base + static_cast<ptrdiff_t>(pitch) * r;
  };
  // Compared as integers because < and > on pointers into different blocks have no specified
  // result in C++.
  auto after = [](const uint8_t* a, const uint8_t* b) {
    return reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b);
  };
  // Each row is moved by exactly one of the two loops. Cropping at column 2 while the pitch
  // shrinks from 8 to 4 moves row 0 from byte 2 to 0 and row 1 from 10 to 4, so this loop does it
  // all. MMemMove is used because the two places of one row may overlap.
  for (int32_t r = 0; r < rows; ++r)
    if (!after(at(d, dp, r), at(s, sp, r))) MMemMove(at(d, dp, r), at(s, sp, r), bytes);
  for (int32_t r = rows - 1; r >= 0; --r)
    if (after(at(d, dp, r), at(s, sp, r))) MMemMove(at(d, dp, r), at(s, sp, r), bytes);
}

struct Box {
  int32_t x, y, w, h;
};

// The checks both copies make first: same format, rects inside their
// images and of equal size.
MRESULT s_checkCopy(const PIXB_OFFSCREEN* dst, const MRECT* dr,
                    const PIXB_OFFSCREEN* src, const MRECT* sr, Box* db,
                    Box* sb) {
  if (!dst || !src || dst->format != src->format) return MRC_INVALID_PARAM;
  const MRECT dw{0, 0, dst->width, dst->height};
  const MRECT sw{0, 0, src->width, src->height};
  const MRECT& d = dr ? *dr : dw;
  const MRECT& s = sr ? *sr : sw;
  auto inside = [](const MRECT& r, const PIXB_OFFSCREEN* im) {
    return 0 <= r.left && r.left <= r.right && r.right <= im->width &&
           0 <= r.top && r.top <= r.bottom && r.bottom <= im->height;
  };
  if (!inside(d, dst) || !inside(s, src)) return MRC_INVALID_PARAM;
  if (d.right - d.left != s.right - s.left || d.bottom - d.top != s.bottom - s.top)
    return MRC_INVALID_PARAM;
  *db = Box{d.left, d.top, d.right - d.left, d.bottom - d.top};
  *sb = Box{s.left, s.top, s.right - s.left, s.bottom - s.top};
  return MRC_OK;
}

bool s_planesPresent(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                     const Geom& g) {
  for (int32_t i = 0; i < g.planes; ++i)
    if (!a->plane[i] || !b->plane[i]) return false;
  return true;
}

// Plane i of a rectangle, origins and sizes scaled by the plane's geometry.
void s_copyPlane(PIXB_OFFSCREEN* dst, const Box& d, const PIXB_OFFSCREEN* src,
                 const Box& s, const PlaneGeom& p, int32_t i) {
  // Odd origins round down: in a one-byte plane with both shifts 1, a rect at x = 5 of width 4
  // starts at chroma column 2 and takes 2 samples. s_copyOdd places such origins differently.
  const int64_t bytes = s_rowBytes(p, d.w);
  const int32_t rows = s_rows(p, d.h);
  uint8_t* dp = dst->plane[i] + static_cast<ptrdiff_t>(dst->pitch[i]) * (d.y >> p.yShift) +
                static_cast<ptrdiff_t>(d.x >> p.xShift) * p.bpp;
  const uint8_t* sp = src->plane[i] + static_cast<ptrdiff_t>(src->pitch[i]) * (s.y >> p.yShift) +
                      static_cast<ptrdiff_t>(s.x >> p.xShift) * p.bpp;
  s_moveRows(dp, dst->pitch[i], sp, src->pitch[i], static_cast<uint32_t>(bytes), rows);
}

// A subsampled axis of the odd-origin copy: an odd destination origin moves
// to the next chroma sample and loses one; the source origin rounds down.
struct Span {
  int32_t dst, src, count;
};
// For d = 3, s = 2, n = 5 the destination pixels 3 to 7 fully cover chroma samples 2 and 3, so the
// result is dst 2, src 1, count 2. One pixel at an odd origin gives count 0, and s_moveRows then
// copies nothing.
Span s_halfSpan(int32_t d, int32_t s, int32_t n) {
  const int32_t odd = d & 1;
  const int32_t count = (n - odd) / 2;
  return Span{(d + odd) / 2, s / 2, count < 0 ? 0 : count};
}

// Interleaved chroma row of w bytes, keeping each byte in the slot of its
// kind (Cb or Cr). `srcWidth` bytes of the source row are valid.
void s_interleavedRow(uint8_t* d, const uint8_t* srow, int32_t dx, int32_t sx,
                      int32_t w, int32_t srcWidth) {
  // An even destination column needs the first byte of a chroma pair, so an odd source column
  // steps back one: sx = 5 reads from 4.
  if ((dx & 1) == 0) {
    MMemCpy(d + dx, srow + (sx & ~1), static_cast<uint32_t>(w));
  } else if (sx & 1) {
    MMemCpy(d + dx, srow + sx, static_cast<uint32_t>(w));
  } else {
    int32_t k = 0;
    // Odd destination, even source: the bytes of each pair change places. With dx = 1, sx = 2 and
    // w = 4 the source bytes 3, 2, 5, 4 land in 1, 2, 3, 4.
    for (; k + 1 < w; k += 2) {
      d[dx + k] = srow[sx + k + 1];
      d[dx + k + 1] = srow[sx + k];
    }
    if (k < w) {
      // The byte after the rectangle; past the row's end, the previous byte
      // of the same kind.
      int32_t at = sx + k + 1;
      // With srcWidth 5, sx = 4 and w = 1 the wanted byte is 5, past the end, and byte 3 is the
      // same kind one pair earlier. A row of one byte has no such pair, and byte 0 is used.
      if (at >= srcWidth) at = at >= 2 ? at - 2 : at - 1;
      d[dx + k] = srow[at];
    }
  }
}

// Packed 4:2:2 row of w pixels between origins of different parity: every
// group of two pixels is rebuilt by a byte pattern relative to the source.
// A last single pixel takes the first two bytes of the pattern; a byte in
// the half of a pixel pair that lies past the row's end is taken `back`
// bytes earlier (the pair before, or the other chroma byte of a row of one
// pixel).
void s_packedRow(uint8_t* d, const uint8_t* s, int32_t w, const int8_t pat[4],
                 int32_t back) {
  int32_t g = 0;
  // pat holds offsets from s that may be negative. s_copyOdd picks negative entries only for an
  // odd source column, where the first half of the pixel pair lies just before s.
  for (; g + 1 < w; g += 2, d += 4, s += 4)
    for (int32_t b = 0; b < 4; ++b) d[b] = s[pat[b]];
  if (g < w)
    for (int32_t b = 0; b < 2; ++b) d[b] = s[pat[b] >= 2 ? pat[b] - back : pat[b]];
}

MRESULT s_copyOdd(PIXB_OFFSCREEN* dst, const Box& d, const PIXB_OFFSCREEN* src,
                  const Box& s, const Geom& g) {
  const uint32_t fam = s_family(src->format), v = s_variant(src->format);
  if (fam == 5) {
    if (((d.x ^ s.x) & 1) == 0) {
      s_copyPlane(dst, d, src, s, g.p[0], 0);
      return MRC_OK;
    }
    // Destination bytes from the source group; negative entries reach back
    // into the source pixel pair.
    static constexpr int8_t kPat[2][2][4] = {
        {{0, 3, 2, 1}, {0, -1, 2, 1}},   // 0x501, 0x502
        {{2, 1, 0, 3}, {-2, 1, 0, 3}}};  // 0x503, 0x504
    // The parities differ here, so the destination's parity also settles the source's: an odd d.x
    // picks entry 0, written for an even s.x. Luma bytes keep their place in each pattern; only
    // the chroma bytes come from elsewhere.
    const int8_t* pat = kPat[v >= 3][(d.x & 1) == 0];
    // Only from an even source origin does the last pixel reach forward,
    // into the pair that an odd-width row holds only half of at its end.
    const int32_t back = s.x + d.w < src->width ? 0 : s.x + d.w >= 2 ? 4 : 2;
    for (int32_t r = 0; r < d.h; ++r)
      s_packedRow(dst->plane[0] + static_cast<ptrdiff_t>(dst->pitch[0]) * (d.y + r) + 2 * d.x,
                  src->plane[0] + static_cast<ptrdiff_t>(src->pitch[0]) * (s.y + r) + 2 * s.x,
                  d.w, pat, back);
    return MRC_OK;
  }
  s_copyPlane(dst, d, src, s, g.p[0], 0);
  for (int32_t i = 1; i < g.planes; ++i) {
    const PlaneGeom& p = g.p[i];
    const Span rows = p.yShift ? s_halfSpan(d.y, s.y, d.h) : Span{d.y, s.y, d.h};
    if (fam == 8) {
      for (int32_t r = 0; r < rows.count; ++r)
        s_interleavedRow(dst->plane[i] + static_cast<ptrdiff_t>(dst->pitch[i]) * (rows.dst + r),
                         src->plane[i] + static_cast<ptrdiff_t>(src->pitch[i]) * (rows.src + r),
                         d.x, s.x, d.w, src->width);
      continue;
    }
    const Span cols = p.xShift ? s_halfSpan(d.x, s.x, d.w) : Span{d.x, s.x, d.w};
    s_moveRows(dst->plane[i] + static_cast<ptrdiff_t>(dst->pitch[i]) * rows.dst + cols.dst,
               dst->pitch[i],
               src->plane[i] + static_cast<ptrdiff_t>(src->pitch[i]) * rows.src + cols.src,
               src->pitch[i], static_cast<uint32_t>(cols.count), rows.count);
  }
  return MRC_OK;
}

MRESULT s_copy(PIXB_OFFSCREEN* dst, const MRECT* dr, const PIXB_OFFSCREEN* src,
               const MRECT* sr, bool odd) {
  Box d, s;
  const MRESULT rc = s_checkCopy(dst, dr, src, sr, &d, &s);
  if (rc != MRC_OK) return rc;
  Geom g;
  if (!s_geom(src->format, &g)) return MRC_UNSUPPORTED;
  // The odd copy has no byte order for the further packed layouts.
  if (odd && s_family(src->format) == 5 && s_variant(src->format) > 4) return MRC_UNSUPPORTED;
  // The order of the checks decides the result: an unknown format is refused even for an empty
  // rect, while an empty rect succeeds even if planes are missing.
  if (d.w == 0 || d.h == 0) return MRC_OK;
  if (!s_planesPresent(dst, src, g)) return MRC_INVALID_PARAM;
  if (odd) return s_copyOdd(dst, d, src, s, g);
  for (int32_t i = 0; i < g.planes; ++i) s_copyPlane(dst, d, src, s, g.p[i], i);
  return MRC_OK;
}

// h * R(n) with R rounding n up to a multiple of a.
int64_t s_r(int64_t n, int64_t a) { return (n + a - 1) / a * a; }

// For 0x601 at 6 x 4 with alignment 4 the luma rows take 8 bytes and the chroma rows 4, so the
// size is 4 * 8 + 2 * 2 * 4 = 48. Formats matched by no branch count as one byte per pixel, so a
// result here does not mean that s_geom accepts the format.
int64_t s_dataSize(int64_t w, int64_t h, uint32_t format, int64_t a) {
  const uint32_t fam = (format >> 8) & 0xFF, v = format & 0xFF;
  switch (fam) {
    case 1: return h * s_r(2 * w, a);
    case 2: case 4: return h * s_r(3 * w, a);
    case 3: return h * s_r(4 * w, a);
    case 5: return h * s_r(4 * (w / 2), a);
    case 6:
      switch (v) {
        case 1: case 5: return h * s_r(w, a) + 2 * (h / 2) * s_r(w / 2, a);
        case 2: case 6: return h * s_r(w, a) + 2 * (h / 2) * s_r(w, a);
        case 3: case 7: return h * s_r(w, a) + 2 * h * s_r(w / 2, a);
        case 4: case 8: return 3 * h * s_r(w, a);
        default: return h * s_r(w, a);
      }
    default: break;
  }
  if (format == 0x801 || format == 0x802) return h * s_r(w, a) + (h / 2) * s_r(2 * (w / 2), a);
  if (format == 0x803) return h * s_r(w, a) + h * s_r(2 * (w / 2), a);
  return h * s_r(w, a);
}

}  // namespace

int32_t isHalfHeight(uint32_t format, int32_t index) {
  if (index == 1 || index == 2) {
    if (format == 0x601 || format == 0x602 || format == 0x605 || format == 0x606) return 1;
  }
  if (index == 1 && s_family(format) == 8 && s_variant(format) <= 2) return 1;
  return 0;
}

PIXB_CHROMA ZELKChromaOf(uint32_t format, int32_t width, int32_t height) {
  PIXB_CHROMA c{0, 0, 1, 0, 1, 0};
  if (width <= 0 || height <= 0) return c;
  const int32_t half = width / 2;
  switch (format) {
    case 0x601: case 0x605: c = {half, height / 2, 1, 1, 1, 0}; break;
    case 0x602: case 0x606: c = {width, height / 2, 0, 1, 1, 0}; break;
    case 0x603: case 0x607: c = {half, height, 1, 0, 1, 0}; break;
    case 0x604: case 0x608: c = {width, height, 0, 0, 1, 0}; break;
    case 0x801: case 0x802: c = {half, height / 2, 1, 1, 2, 0}; break;
    case 0x803: c = {half, height, 1, 0, 2, 0}; break;
    case 0x501: case 0x502: c = {half, height, 1, 0, 4, 1}; break;
    case 0x503: case 0x504: c = {half, height, 1, 0, 4, 0}; break;
    default: break;
  }
  // One empty axis empties the other, so a test of either field is enough. A 0x601 image of 1 x 8
  // gives 0 columns and 4 rows and ends up as 0 x 0.
  if (c.cols == 0 || c.rows == 0) c.cols = c.rows = 0;
  return c;
}

int32_t GetImageDataSize(int32_t width, int32_t height, uint32_t format,
                         int32_t alignment) {
  if (width < 0 || height < 0 || alignment < 1) return -1;
  const int64_t n = s_dataSize(width, height, format, alignment);
  return n > kMaxBlock ? -1 : static_cast<int32_t>(n);
}

// The record does not store its alignment, so this looks for one whose computed size equals the
// bytes the pitches imply. Several can fit: 4 is tried first, then the smallest matching power of
// two wins. A 0x604 image 10 wide with pitches of 16 is reported as 8, though 16 fits too. Without
// a match the answer is 4.
int32_t ZELKGetAlignBytes(const PIXB_OFFSCREEN* image) {
  if (!image || image->width < 0 || image->height < 0) return 4;
  const uint32_t fam = (image->format >> 8) & 0xFF;
  const int32_t h = image->height;
  auto rows = [&](int32_t i) { return isHalfHeight(image->format, i) ? h / 2 : h; };
  int64_t sum = static_cast<int64_t>(image->pitch[0]) * h;
  if (fam == 6 || fam == 8) sum += static_cast<int64_t>(image->pitch[1]) * rows(1);
  if (fam == 6) sum += static_cast<int64_t>(image->pitch[2]) * rows(2);
  if (sum == s_dataSize(image->width, h, image->format, 4)) return 4;
  for (int32_t a = 1; a <= 128; a *= 2)
    if (sum == s_dataSize(image->width, h, image->format, a)) return a;
  return 4;
}

// Fills sizes, format and pitches but leaves the plane pointers alone. Nothing is written until
// every check has passed, so a failed call leaves the image and rows as they were. A 5 x 5 image
// of 0x601 gets pitches 8, 4, 4 and rows 5, 2, 2; unused planes get 0.
MRESULT SetImageHeaderReturnHeight(PIXB_OFFSCREEN* image, int32_t width,
                                   int32_t height, uint32_t format,
                                   int32_t rows[3]) {
  if (!image || !rows || width < 0 || height < 0) return MRC_INVALID_PARAM;
  Geom g;
  if (!s_geom(format, &g)) return MRC_UNSUPPORTED;
  int64_t pitch[3] = {0, 0, 0};
  for (int32_t i = 0; i < g.planes; ++i) {
    pitch[i] = s_pad4(s_rowBytes(g.p[i], width));
    if (pitch[i] > kMaxBlock) return MRC_INVALID_PARAM;
  }
  image->format = format;
  image->width = width;
  image->height = height;
  for (int32_t i = 0; i < 3; ++i) {
    image->pitch[i] = static_cast<int32_t>(pitch[i]);
    rows[i] = i < g.planes ? s_rows(g.p[i], height) : 0;
  }
  return MRC_OK;
}

MRESULT GetImageHeader(const PIXB_OFFSCREEN* image, int32_t rows[3],
                       int32_t spare[3], int32_t* planeCount) {
  if (!image || !rows || !spare || !planeCount) return MRC_INVALID_PARAM;
  for (int32_t i = 0; i < 3; ++i) spare[i] = rows[i] = 0;
  *planeCount = 1;
  Geom g;
  if (!s_geom(image->format, &g)) {
    // The outputs stay usable despite the error: one plane with all rows. ZELKSetImage_XEL ignores
    // the result and relies on this.
    rows[0] = image->height;
    return MRC_UNSUPPORTED;
  }
  *planeCount = g.planes;
  for (int32_t i = 0; i < g.planes; ++i) rows[i] = s_rows(g.p[i], image->height);
  return MRC_OK;
}

// Makes the record point at the caller's planes; no pixels are copied. Both arrays need as many
// entries as the format has planes, and record entries beyond that keep their former contents.
MRESULT ZELKSetImage_XEL(PIXB_OFFSCREEN* image, int32_t width, int32_t height,
                         uint32_t format, uint8_t* const planes[],
                         const int32_t pitches[]) {
  if (!image || !planes || !pitches) return MRC_INVALID_PARAM;
  image->width = width;
  image->height = height;
  image->format = format;
  int32_t rows[3], spare[3], count = 1;
  GetImageHeader(image, rows, spare, &count);
  for (int32_t i = 0; i < count; ++i) {
    image->plane[i] = planes[i];
    image->pitch[i] = pitches[i];
  }
  return MRC_OK;
}

MRESULT ZELKCreateImage_XEL(PIXB_OFFSCREEN** out, int32_t width, int32_t height,
                            uint32_t format, MHandle context) {
  if (!out) return MRC_INVALID_PARAM;
  *out = nullptr;
  PIXB_OFFSCREEN head;
  MMemSet(&head, 0, sizeof head);
  int32_t rows[3];
  const MRESULT rc = SetImageHeaderReturnHeight(&head, width, height, format, rows);
  if (rc != MRC_OK) return rc;
  int64_t size = 0;
  for (int32_t i = 0; i < 3; ++i) size += static_cast<int64_t>(head.pitch[i]) * rows[i];
  if (size > kMaxBlock) return MRC_NO_MEMORY;
  auto* image = static_cast<PIXB_OFFSCREEN*>(MMemAlloc(context, sizeof(PIXB_OFFSCREEN)));
  if (!image) return MRC_NO_MEMORY;
  // At least one byte, so that an empty image still owns a block.
  auto* block = static_cast<uint8_t*>(MMemAlloc(context, size ? static_cast<uint32_t>(size) : 1u));
  if (!block) {
    MMemFree(context, image);
    return MRC_NO_MEMORY;
  }
  *image = head;
  image->plane[0] = block;
  // A plane with pitch 0 is either absent from the layout or has no columns, and stays null. At 6
  // x 4 in 0x601 the planes start at bytes 0, 32 and 40.
  image->plane[1] = head.pitch[1] ? block + static_cast<ptrdiff_t>(head.pitch[0]) * rows[0] : nullptr;
  // Planes 1 and 2 have equal pitches in every three-plane layout, so plane 1 is not null when
  // this adds to it.
  image->plane[2] =
      head.pitch[2] ? image->plane[1] + static_cast<ptrdiff_t>(head.pitch[1]) * rows[1] : nullptr;
  *out = image;
  return MRC_OK;
}

PIXB_OFFSCREEN* ZELKCreateImageYUV(MHandle context, int32_t width,
                                   int32_t height, uint32_t format,
                                   int32_t alignment) {
  const uint32_t fam = s_family(format), v = s_variant(format);
  const bool accepted = (fam == 4 && v >= 1 && v <= 4) || (fam == 5 && v >= 1 && v <= 8) ||
                        (fam == 6 && v >= 1 && v <= 8) || format == PIXB_FORMAT_GRAY ||
                        (fam == 8 && v >= 1 && v <= 3);
  // Alignments above 128 would leave every pitch 0: refused like 0.
  if (!accepted || alignment < 1 || alignment > 128) return nullptr;
  // Measured with the requested size, before odd dimensions are rounded down, so rounding cannot
  // make the planes outgrow the block: 5 x 5 in 0x601 with alignment 4 allocates 56 bytes, and the
  // resulting 4 x 4 image uses 32.
  const int32_t size = GetImageDataSize(width, height, format, alignment);
  if (size < 0) return nullptr;
  auto* image = static_cast<PIXB_OFFSCREEN*>(MMemAlloc(context, sizeof(PIXB_OFFSCREEN)));
  if (!image) return nullptr;
  MMemSet(image, 0, sizeof *image);
  int32_t w = width, h = height;
  if (format != PIXB_FORMAT_GRAY && format != PIXB_FORMAT_YCBCR444_P) {
    w = 2 * (w / 2);
    h = 2 * (h / 2);
  }
  image->format = format;
  image->width = w;
  image->height = h;
  auto* block = static_cast<uint8_t*>(MMemAlloc(context, size ? static_cast<uint32_t>(size) : 1u));
  if (!block) {
    MMemFree(context, image);
    return nullptr;
  }
  const int64_t a = alignment;
  if (fam == 4) image->pitch[0] = static_cast<int32_t>(s_r(3 * static_cast<int64_t>(w), a));
  else if (fam == 5) image->pitch[0] = static_cast<int32_t>(s_r(4 * static_cast<int64_t>(w / 2), a));
  else image->pitch[0] = static_cast<int32_t>(s_r(w, a));
  // Odd variants of family 6 have half-width chroma, even ones full width.
  if (fam == 6)
    image->pitch[1] = image->pitch[2] = static_cast<int32_t>(s_r((v & 1) ? w / 2 : w, a));
  if (fam == 8) image->pitch[1] = static_cast<int32_t>(s_r(2 * static_cast<int64_t>(w / 2), a));
  const int32_t count = fam == 6 ? 3 : fam == 8 ? 2 : 1;
  uint8_t* at = block;
  for (int32_t i = 0; i < count; ++i) {
    image->plane[i] = at;
    at += static_cast<ptrdiff_t>(image->pitch[i]) * (isHalfHeight(format, i) ? h / 2 : h);
  }
  return image;
}

// The planes share the block that starts at plane[0], so that one pointer frees them all and must
// still be the start of an allocated block. The caller's pointer is cleared, which makes a second
// call do nothing.
void ZELKFreeImage_XEL(PIXB_OFFSCREEN** image, MHandle context) {
  if (!image || !*image) return;
  if ((*image)->plane[0]) MMemFree(context, (*image)->plane[0]);
  MMemFree(context, *image);
  *image = nullptr;
}

// Releases the pixels but not the record, and plane[0] keeps its old value: the planes must not be
// read afterwards, nor the record passed to ZELKFreeImage_XEL, until plane[0] is reset.
void ZELKFreeImageData_XEL(PIXB_OFFSCREEN* image, MHandle context) {
  if (image && image->plane[0]) MMemFree(context, image->plane[0]);
}

MRESULT ZELKCopyImageROI_XEL(PIXB_OFFSCREEN* dst, const MRECT* dstRect,
                             const PIXB_OFFSCREEN* src, const MRECT* srcRect) {
  return s_copy(dst, dstRect, src, srcRect, false);
}

// Differs from ZELKCopyImageROI_XEL in how subsampled chroma follows odd origins: there they round
// down, here the destination moves to the next sample. 0x505 to 0x508 are refused here only.
MRESULT ZELKCopyImageROIOddRect_XEL(PIXB_OFFSCREEN* dst, const MRECT* dstRect,
                                    const PIXB_OFFSCREEN* src,
                                    const MRECT* srcRect) {
  return s_copy(dst, dstRect, src, srcRect, true);
}

MRESULT ZELKCopyImage_XEL(PIXB_OFFSCREEN* dst, const PIXB_OFFSCREEN* src) {
  return ZELKCopyImageROI_XEL(dst, nullptr, src, nullptr);
}

MRESULT ZELKCloneImage_XEL(PIXB_OFFSCREEN** out, const PIXB_OFFSCREEN* src,
                           MHandle context) {
  if (!out) return MRC_INVALID_PARAM;
  *out = nullptr;
  if (!src) return MRC_INVALID_PARAM;
  // The clone gets its own 4-byte-aligned pitches, whatever the source has, so the two can differ
  // in pitch.
  MRESULT rc = ZELKCreateImage_XEL(out, src->width, src->height, src->format, context);
  if (rc != MRC_OK) return rc;
  rc = ZELKCopyImage_XEL(*out, src);
  if (rc != MRC_OK) ZELKFreeImage_XEL(out, context);
  return rc;
}

MRESULT ZELKCloneImageROI_XEL(PIXB_OFFSCREEN** out, const PIXB_OFFSCREEN* src,
                              const MRECT* rect, MHandle context) {
  if (!out) return MRC_INVALID_PARAM;
  *out = nullptr;
  if (!src || !rect) return MRC_INVALID_PARAM;
  // Taken in 64 bits because the rect is not checked yet and its edges may be far apart. Only the
  // size is tested here: columns 8 to 12 of an image 10 wide pass, the copy then refuses them, and
  // the new image is freed again.
  const int64_t w = static_cast<int64_t>(rect->right) - rect->left;
  const int64_t h = static_cast<int64_t>(rect->bottom) - rect->top;
  if (w < 0 || h < 0 || w > src->width || h > src->height) return MRC_INVALID_PARAM;
  MRESULT rc = ZELKCreateImage_XEL(out, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                   src->format, context);
  if (rc != MRC_OK) return rc;
  rc = ZELKCopyImageROI_XEL(*out, nullptr, src, rect);
  if (rc != MRC_OK) ZELKFreeImage_XEL(out, context);
  return rc;
}

MRESULT ZELKCropImage_XEL(PIXB_OFFSCREEN* image, const MRECT* rect) {
  if (!image || !rect) return MRC_INVALID_PARAM;
  const MRECT& r = *rect;
  if (!(0 <= r.left && r.left <= r.right && r.right <= image->width && 0 <= r.top &&
        r.top <= r.bottom && r.bottom <= image->height))
    return MRC_INVALID_PARAM;
  // tmp shares its plane pointers with image, so the copy below packs the rect to the front of the
  // same planes. image takes the new header only after success, and every refusal comes before a
  // pixel moves.
  PIXB_OFFSCREEN tmp = *image;
  int32_t rows[3];
  MRESULT rc = SetImageHeaderReturnHeight(&tmp, r.right - r.left, r.bottom - r.top,
                                          image->format, rows);
  if (rc != MRC_OK) return rc;
  Geom g;
  s_geom(image->format, &g);
  for (int32_t i = 0; i < g.planes; ++i) {
    if (image->pitch[i] < 0) return MRC_INVALID_PARAM;
    // Padding can make the new plane larger than the old one: 5 x 5 with pitch 5 holds 25 bytes,
    // but a crop to the full 5 x 5 wants pitch 8 and 40 bytes. Keeping each plane within its old
    // extent also stops it from overwriting the next plane before that one is copied.
    const int64_t had = static_cast<int64_t>(image->pitch[i]) * s_rows(g.p[i], image->height);
    if (static_cast<int64_t>(tmp.pitch[i]) * rows[i] > had) return MRC_INVALID_PARAM;
  }
  rc = ZELKCopyImageROI_XEL(&tmp, nullptr, image, rect);
  if (rc != MRC_OK) return rc;
  *image = tmp;
  return MRC_OK;
}
