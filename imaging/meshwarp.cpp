/*
 * Warps pictures and masks backwards: for a destination pixel the code interpolates an offset from
 * the block grid, subtracts it from the position and reads the source there. accAt turns a
 * position into a fixed-point offset with its per-pixel increments, using nodeOf to find the
 * surrounding nodes. meshWarpRect cuts rows at the columns given by nextNodeX and hands the runs
 * to segment, which picks luma and chroma samplers by format and steps the offset along the row.
 * The mask, image and blend functions instead call accAt per pixel and take the nearest source
 * sample. ZELKShiftMask needs no grid, just one constant offset.
 */
#include "imaging/meshwarp.h"

#include "platform/mmem.h"

namespace {

// Offsets at the start of a segment: accumulators in 2^-(p+4) pixel and
// their per-pixel increments along the row.
struct Acc {
  int32_t ax, ay, dx, dy;
};

// One direction of the grid: nodes (border included), the origin and how
// far the last searched node stands before its nominal place.
struct Axis {
  int32_t half, shift, nodes, origin, cut;
};

// Both axes share half and shift, so blocks are square; node count, origin and cut differ per
// axis.
Axis axisX(const MeshGrid& m) { return Axis{m.half, m.shift, m.gw, m.originX, m.cutX}; }
Axis axisY(const MeshGrid& m) { return Axis{m.half, m.shift, m.gh, m.originY, m.cutY}; }

// Whether the last searched node stands before its nominal place, and where
// (in units where node k stands at k * 2^shift).
bool cutNode(const Axis& a, int64_t* at) {
  // The border node comes last, so the last searched one is nodes - 2. With 6 nodes, shift 4 and
  // cut 5 it is node 4, standing at 64 - 5 = 59.
  const int64_t last = a.nodes - 2;
  // A cut of a whole block or more is ignored, as is a grid with no node before the searched one;
  // the grid then counts as regular.
  if (a.cut <= 0 || a.cut >= (int32_t{1} << a.shift) || last < 1) return false;
  *at = (last << a.shift) - a.cut;
  return true;
}

// Node column or row of a coordinate, its fraction in 2^-shift and the
// length of its span in pixels (2^shift but between the last two searched
// nodes of a cut grid); past the grid's edge the edge node holds.
void nodeOf(const Axis& a, int32_t v, int32_t* g, int32_t* f, int32_t* span) {
  const int64_t B = int64_t{1} << a.shift;
  // Measured from node 0, which stands half a block before the origin: with shift 4 and half 8 the
  // origin itself gives c = 8, midway through the first block.
  int64_t c = static_cast<int64_t>(v) - a.origin + a.half, at;
  *span = static_cast<int32_t>(B);
  if (cutNode(a, &at)) {
    const int64_t start = at + a.cut - B;  // the node before the cut one
    // Inside the shortened span the fraction is stretched to the full 2^shift range, so
    // interpolation still arrives at the cut node. With 6 nodes, shift 4 and cut 5 the span runs
    // from 48 to 59; c = 53 gives node 3 and fraction 5 * 16 / 11 = 7.
    if (c >= start && c < at) {
      *g = a.nodes - 3;
      *f = static_cast<int32_t>(((c - start) << a.shift) / (at - start));
      *span = static_cast<int32_t>(at - start);
      return;
    }
    // With the same numbers 59 becomes 64, exactly node 4 with fraction 0.
    if (c >= at) c += a.cut;  // from the cut node on, whole blocks again
  }
  // The shift rounds down, so the fraction is not negative even for a negative c.
  int64_t gi = c >> a.shift;
  int64_t fi = c - (gi << a.shift);
  if (gi < 0) { gi = 0; fi = 0; }
  // The index stops at nodes - 2 so that accAt can still read the node row below and use the step
  // towards the border column. The full fraction 2^shift then yields the border node's own offset.
  if (gi > a.nodes - 2) { gi = a.nodes - 2; fi = B; }
  *g = static_cast<int32_t>(gi);
  *f = static_cast<int32_t>(fi);
}

// The first node position after x along a row.
int32_t nextNodeX(const MeshGrid& m, int32_t x) {
  const Axis a = axisX(m);
  const int64_t B = int64_t{1} << a.shift;
  int64_t c = static_cast<int64_t>(x) - a.origin + a.half, at, cut = 0;
  if (cutNode(a, &at)) {
    // In the shortened span the next node is the cut one, fewer than 2^shift pixels from the node
    // before it.
    if (c < at && c >= at + a.cut - B) return static_cast<int32_t>(x + (at - c));
    if (c >= at) cut = a.cut;
  }
  // Rounds to the block multiple strictly above, so the result is greater than x and the loop in
  // meshWarpRect advances. With shift 4 and no cut, c = 20 gives 32, that is x + 12.
  const int64_t next = (((c + cut) >> a.shift) + 1) << a.shift;
  return static_cast<int32_t>(x + (next - (c + cut)));
}

// Interpolates along x on the two node rows around y, then blends those rows by fy. Needs a grid
// of at least 2 x 2 nodes, because rows gy and gy + 1 are both read.
Acc accAt(const MeshGrid& m, int32_t x, int32_t y) {
  int32_t gx, fx, gy, fy, spanX, spanY;
  nodeOf(axisX(m), x, &gx, &fx, &spanX);
  nodeOf(axisY(m), y, &gy, &fy, &spanY);
  const int32_t n = gy * m.gw + gx, nb = n + m.gw;
  const int64_t B = int64_t{1} << m.shift;
  auto axis = [&](const int32_t* o, const int32_t* st, int32_t* acc, int32_t* inc) {
    // Stored offsets already carry a factor of 2^shift, and multiplying by B adds another; the
    // result must match the precision + 4 bits the callers shift out. With shift 4, an offset of 2
    // stored as 32, step 2 and fx = 8, t is 48 and t * B is 768 = 3 * 256, or 3 pixels.
    const int64_t t = static_cast<int64_t>(fx) * st[n] + o[n];
    const int64_t b = static_cast<int64_t>(fx) * st[nb] + o[nb];
    *acc = static_cast<int32_t>(t * B + fy * (b - t));
    // The step spreads over the span's pixels.
    *inc = static_cast<int32_t>((static_cast<int64_t>(st[n]) * B + static_cast<int64_t>(fy) * (st[nb] - st[n])) *
                                B / spanX);
  };
  Acc a;
  axis(m.offsetX, m.stepX, &a.ax, &a.dx);
  axis(m.offsetY, m.stepY, &a.ay, &a.dy);
  return a;
}

int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Bilinear sample on 4-bit weights. Columns and rows past the edge repeat
// the edge, so a zero fraction copies the pixel itself.
// The 4-bit-weighted blend of a 2 x 2 neighbourhood (s10 right of s00, s01
// below it).
inline uint8_t blend(int32_t s00, int32_t s10, int32_t s01, int32_t s11, int32_t fx16, int32_t fy16) {
  // Weights of 0 to 15 keep the final sum within 255 * 256, so the result fits a byte. Samples 100
  // and 200 with fx16 = 4 and fy16 = 0 give top = 2000 and 32000 >> 8 = 125.
  const int32_t top = 16 * s00 + fx16 * (s10 - s00);
  const int32_t bottom = 16 * s01 + fx16 * (s11 - s01);
  return static_cast<uint8_t>((16 * top + fy16 * (bottom - top)) >> 8);
}

uint8_t bilinear(const uint8_t* plane, int32_t pitch, int32_t W, int32_t H, int32_t ix, int32_t iy,
                 int32_t fx16, int32_t fy16, int32_t step) {
  // Clamping the neighbour separately makes x1 equal x0 at the right edge, so nothing past column
  // W - 1 is read.
  const int32_t x0 = clampTo(ix, W - 1), x1 = clampTo(ix + 1, W - 1);
  const int32_t y0 = clampTo(iy, H - 1), y1 = clampTo(iy + 1, H - 1);
  const uint8_t* r0 = plane + static_cast<ptrdiff_t>(y0) * pitch;
  const uint8_t* r1 = plane + static_cast<ptrdiff_t>(y1) * pitch;
  return blend(r0[x0 * step], r0[x1 * step], r1[x0 * step], r1[x1 * step], fx16, fy16);
}

struct Sub {
  int32_t ix, iy, fx, fy;
};

// Shifting the accumulator by the precision leaves sixteenths of a pixel. For x = 10 and an offset
// of 1.25 pixels, P = 160 - 20 = 140, so ix = 8 and fx = 12, that is 8.75.
Sub subOf(int32_t x, int32_t y, int32_t ax, int32_t ay, int32_t shift) {
  const int32_t P = 16 * x - (ax >> shift), Q = 16 * y - (ay >> shift);
  Sub s{P >> 4, Q >> 4, P & 15, Q & 15};
  // The low ends are clamped here because the direct path in sampleLine tests only the right and
  // bottom limits before reading.
  if (s.ix < 0) s.ix = 0;
  if (s.iy < 0) s.iy = 0;
  return s;
}

// The bilinear line over [x0, x1) with `step` bytes between luma samples:
// single pixels up to a multiple of four, groups of four sharing the first
// pixel's fractions, single pixels to the end.
void sampleLine(int32_t W, int32_t H, int32_t ax, int32_t ay, int32_t sx, int32_t sy, int32_t x0,
                int32_t y, int32_t x1, int32_t pitch, const uint8_t* plane, uint8_t* out,
                int32_t dstStep, int32_t srcStep, int32_t shift) {
  int32_t x = x0;
  // Accumulators and x must advance together, since the source position is computed from x and the
  // offset belonging to it.
  auto single = [&]() {
    const Sub s = subOf(x, y, ax, ay, shift);
    out[(x - x0) * dstStep] = bilinear(plane, pitch, W, H, s.ix, s.iy, s.fx, s.fy, srcStep);
    ax += sx;
    ay += sy;
    ++x;
  };
  for (int32_t k = x0 & 3; k > 0 && x < x1; --k) single();
  const int32_t groupEnd = x1 & ~3;
  // The second test is needed because x need not be a multiple of four here: x0 = 5 takes one
  // single pixel and groups start at 6. With x1 = 12 the group 6 to 9 runs, and 10 and 11 are left
  // to the final loop.
  while (x < groupEnd && x + 4 <= x1) {
    // The offset is held for the whole group, so its source positions lie exactly one column apart
    // and a right-hand pair of samples serves as the next left-hand pair.
    const Sub s = subOf(x, y, ax, ay, shift);
    if (int64_t{s.ix} + 4 < W && int64_t{s.iy} + 1 < H) {
      // All five columns and both rows inside: no edge to repeat.
      const uint8_t* r0 = plane + static_cast<ptrdiff_t>(s.iy) * pitch + static_cast<ptrdiff_t>(s.ix) * srcStep;
      const uint8_t* r1 = r0 + pitch;
      int32_t s00 = r0[0], s01 = r1[0];
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t s10 = r0[(k + 1) * srcStep], s11 = r1[(k + 1) * srcStep];
        out[(x - x0 + k) * dstStep] = blend(s00, s10, s01, s11, s.fx, s.fy);
        s00 = s10;
        s01 = s11;
      }
    } else {
      for (int32_t k = 0; k < 4; ++k)
        out[(x - x0 + k) * dstStep] = bilinear(plane, pitch, W, H, s.ix + k, s.iy, s.fx, s.fy, srcStep);
    }
    ax += 4 * sx;
    ay += 4 * sy;
    x += 4;
  }
  while (x < x1) single();
}

// Inputs of one warp call, shared by the segment functions. It borrows the pictures; top is the
// rect's first row, which a strip buffer stores as row 0.
struct Frame {
  const PIXB_OFFSCREEN* src;
  PIXB_OFFSCREEN* dst;
  int32_t W, H, top, mode, p;
  PIXB_CHROMA sc, dc;  // chroma grids of the source and the destination
  int32_t row(int32_t y) const { return mode == MESHWARP_IMAGE ? y : y - top; }
  // Here x is a byte offset, so callers scale it for interleaved and packed layouts.
  uint8_t* dstAt(int32_t plane, int32_t x, int32_t y) const {
    return dst->plane[plane] + static_cast<ptrdiff_t>(y) * dst->pitch[plane] + x;
  }
  const uint8_t* srcAt(int32_t plane, int32_t x, int32_t y) const {
    return src->plane[plane] + static_cast<ptrdiff_t>(y) * src->pitch[plane] + x;
  }
};

// Nearest chroma source position of a sample: whole pixels (I420) or
// sixteenths (the others), clamped inside the frame.
void chromaSource(const Frame& f, bool sixteenths, int32_t x, int32_t y, int32_t ax, int32_t ay,
                  int32_t* sx, int32_t* sy) {
  // The two forms round differently: with x = 10 and an offset of 20 sixteenths the first gives
  // 140 >> 4 = 8, the second 10 - (20 >> 4) = 9.
  if (sixteenths) {
    *sx = (16 * x - (ax >> f.p)) >> 4;
    *sy = (16 * y - (ay >> f.p)) >> 4;
  } else {
    *sx = x - (ax >> (f.p + 4));
    *sy = y - (ay >> (f.p + 4));
  }
  *sx = clampTo(*sx, f.W - 1);
  *sy = clampTo(*sy, f.H - 1);
}

// Chroma of a 4:2:0 segment (planar or interleaved) on an even row. Only
// samples inside the destination's chroma grid are written, and sources are
// read at the nearest sample inside the source's.
void chroma420(const Frame& f, uint32_t format, int32_t x0, int32_t x1, int32_t y, Acc a) {
  const bool semi = format != 0x601;
  const int32_t dy = f.row(y);
  if (!f.sc.rows || !f.dc.has(0, dy)) return;
  const int32_t dr = dy >> 1;
  const int32_t planes = semi ? 1 : 2, span = semi ? 2 : 1;
  // Sample columns; the bytes of a sample start at byteOf(column).
  auto copy = [&](int32_t dstCol, int32_t fromCol) {
    // Both columns are checked against the destination grid, because copy duplicates samples
    // already written there.
    if (dstCol < 0 || dstCol >= f.dc.cols || fromCol < 0 || fromCol >= f.dc.cols) return;
    for (int32_t k = 0; k < planes; ++k)
      for (int32_t b = 0; b < span; ++b)
        *f.dstAt(1 + k, f.dc.byteOf(dstCol) + b, dr) = *f.dstAt(1 + k, f.dc.byteOf(fromCol) + b, dr);
  };
  int32_t first = -1, prev = -1, last = -1;
  // Starts at the first even column at or after x0; x0 = 5 starts at 6.
  for (int32_t x = x0 + (x0 & 1); x < x1; x += 2) {
    int32_t sx, sy;
    chromaSource(f, semi, x, y, a.ax, a.ay, &sx, &sy);
    a.ax += 2 * a.dx;
    a.ay += 2 * a.dy;
    if (!f.dc.has(x, dy)) continue;
    const int32_t sc = f.sc.col(sx), sr = f.sc.row(sy);
    for (int32_t k = 0; k < planes; ++k) {
      const uint8_t* s = f.srcAt(1 + k, f.sc.byteOf(sc), sr);
      uint8_t* d = f.dstAt(1 + k, f.dc.byteOf(x >> 1), dr);
      for (int32_t b = 0; b < span; ++b) d[b] = s[b];
    }
    if (first < 0) first = x;
    prev = last;
    last = x;
  }
  // An odd start splits a column pair between two segments. For x0 = 5 sample 2, covering columns
  // 4 and 5, takes this segment's first sample, 3, replacing what the segment to the left wrote.
  if ((x0 & 1) && first >= 0) copy((x0 - 1) >> 1, first >> 1);
  // At the frame's right edge the last sample has no neighbour to share.
  if ((x1 & 1) && x1 < f.W && prev >= 0) copy(last >> 1, prev >> 1);
}

void chroma422(const Frame& f, int32_t x0, int32_t x1, int32_t y, Acc a) {
  // Chroma has full vertical resolution here, so the row is not halved as it is in chroma420.
  const int32_t dr = f.row(y);
  if (!f.sc.rows) return;
  for (int32_t x = x0, j = 0; x < x1; x += 2, ++j) {
    int32_t sx, sy;
    chromaSource(f, true, x, y, a.ax, a.ay, &sx, &sy);
    a.ax += 2 * a.dx;
    a.ay += 2 * a.dy;
    // Counted from the segment's start: x0 = 5 writes columns 2, 3 and 4 for x = 5, 7 and 9.
    const int32_t dc = x0 / 2 + j;
    if (dc >= f.dc.cols || dr >= f.dc.rows) continue;
    const int32_t sc = f.sc.col(sx), sr = f.sc.row(sy);
    *f.dstAt(1, dc, dr) = *f.srcAt(1, sc, sr);
    *f.dstAt(2, dc, dr) = *f.srcAt(2, sc, sr);
  }
}

// Packed 4:2:2: groups of two macropixels; luma bilinear, chroma copied
// from the macropixels holding the sampled columns.
void segmentYuyv(const Frame& f, int32_t x0, int32_t x1, int32_t y, Acc a) {
  uint8_t* drow = f.dstAt(0, 0, f.row(y));
  for (int32_t x = x0; x < x1; x += 4) {
    const Sub s = subOf(x, y, a.ax, a.ay, f.p);
    // A last odd pixel takes its luma; it has no chroma of its own.
    const int32_t pixels = x1 - x >= 4 ? 4 : x1 - x;
    for (int32_t k = 0; k < pixels; ++k)
      drow[2 * (x + k)] = bilinear(f.src->plane[0], f.src->pitch[0], f.W, f.H, s.ix + k, s.iy, s.fx,
                                   s.fy, 2);
    const int32_t iy = clampTo(s.iy, f.H - 1);
    // Integer division drops an unpaired pixel: a tail of 3 pixels writes one chroma pair.
    for (int32_t m = 0; m < pixels / 2 && f.sc.cols; ++m) {
      const uint8_t* sm = f.srcAt(0, 4 * f.sc.col(s.ix + 2 * m), iy);
      // Luma occupies the even bytes of a four-byte macropixel and chroma bytes 1 and 3, so x must
      // be even for these two writes to land in one macropixel.
      drow[2 * (x + 2 * m) + 1] = sm[1];
      drow[2 * (x + 2 * m) + 3] = sm[3];
    }
    a.ax += 4 * a.dx;
    a.ay += 4 * a.dy;
  }
}

void segment(const Frame& f, uint32_t format, int32_t x0, int32_t x1, int32_t y, const Acc& a) {
  if (format == 0x501) {
    segmentYuyv(f, x0, x1, y, a);
    return;
  }
  // In 0x604 all three planes are full size and take the bilinear path; the other formats reaching
  // this point have only plane 0 treated that way.
  const int32_t planes = format == 0x604 ? 3 : 1;
  for (int32_t k = 0; k < planes; ++k)
    ZELK_BlendingImageGray_Line_256_x(f.W, f.H, a.ax, a.ay, a.dx, a.dy, x0, y, x1, f.src->pitch[k],
                                      f.src->plane[k], f.dstAt(k, x0, f.row(y)), f.p);
  if (format == 0x601 || format == 0x801 || format == 0x802) {
    // One chroma row serves two picture rows and is filled from the even one.
    if ((y & 1) == 0) chroma420(f, format, x0, x1, y, a);
  } else if (format == 0x603) {
    chroma422(f, x0, x1, y, a);
  }
}

// Keep in step with the branches in segment: a format admitted here without one there would get
// plane 0 warped and no chroma.
bool warpable(uint32_t f) {
  return f == 0x601 || f == 0x801 || f == 0x802 || f == 0x603 || f == 0x501 || f == 0x604;
}

}  // namespace

void ZELK_BlendingImageGray_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                       int32_t stepX, int32_t stepY, int32_t x0, int32_t y,
                                       int32_t x1, int32_t pitch, const uint8_t* plane,
                                       uint8_t* destination, int32_t shift) {
  // Width and height of at least 1 keep the upper clamp bounds from going negative.
  if (!plane || !destination || W < 1 || H < 1 || x1 <= x0) return;
  sampleLine(W, H, accX, accY, stepX, stepY, x0, y, x1, pitch, plane, destination, 1, 1, shift);
}

// Warps the rect row by row, then narrows it. The offset is linear along x only between node
// columns, so accumulators are computed afresh at each segment start and merely stepped inside it.
// Narrowing changes the returned rect alone; the pixels of the original rect have been written by
// then.
MRESULT meshWarpRect(const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                     PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  if (!grid || !source || !destination || !rect || !grid->offsetX || !grid->offsetY ||
      !grid->stepX || !grid->stepY || grid->gw < 2 || grid->gh < 2 || grid->shift < 1 ||
      grid->shift > 16)
    return MRC_INVALID_PARAM;
  if (!warpable(source->format) || destination->format != source->format) return MRC_UNSUPPORTED;
  const int32_t W = source->width, H = source->height;
  MRECT& r = *rect;
  if (W < 5 || H < 2 || r.left < 0 || r.top < 0 || r.right > W || r.bottom > H ||
      r.right > destination->width)
    return MRC_INVALID_PARAM;
  // Packed 4:2:2 keeps its chroma in pairs of columns: a rect starts on one.
  if (source->format == 0x501 && (r.left & 1)) return MRC_INVALID_PARAM;
  // Image mode writes at the rect's own rows, so its bottom must fit; a strip starts at row 0, so
  // only the rect's height must.
  if (mode == MESHWARP_IMAGE ? r.bottom > destination->height : r.bottom - r.top > destination->height)
    return MRC_INVALID_PARAM;
  const Frame f{source, destination, W, H, r.top, mode, grid->precision,
                ZELKChromaOf(source->format, W, H),
                ZELKChromaOf(destination->format, destination->width, destination->height)};
  // Starting the extremes at 0 makes the left and top limits below at least 1, even when no offset
  // is positive.
  int32_t maxX = 0, maxY = 0, minX = 0, minY = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x0 = r.left; x0 < r.right;) {
      int32_t x1 = nextNodeX(*grid, x0);
      if (x1 > r.right) x1 = r.right;
      const Acc a = accAt(*grid, x0, y);
      if (a.ax > maxX) maxX = a.ax;
      if (a.ax < minX) minX = a.ax;
      if (a.ay > maxY) maxY = a.ay;
      if (a.ay < minY) minY = a.ay;
      segment(f, source->format, x0, x1, y, a);
      x0 = x1;
    }
  }
  const int32_t q = grid->precision + 4;
  const int32_t eL = (maxX >> q) + 1, eT = (maxY >> q) + 1;
  const int32_t eR = (minX >> q) + 1, eB = (minY >> q) + 1;
  // A positive offset reads further left, so the limit is its whole pixels plus one, rounded up to
  // even. An offset of 6.3 pixels gives eL = 7 and left = 8; with no positive offset a left of 0
  // becomes 2.
  if (r.left < eL) r.left = eL + (eL & 1);
  if (r.top < eT) r.top = eT + (eT & 1);
  // Negative offsets read further right. With W and right at 640 and a minimum of -2.5 pixels, eR
  // = -3 + 1 = -2; 642 >= 637 holds, so right = -2 + 636 = 634.
  if (r.right - eR >= W - 3) r.right = (eR & ~1) + W - 4;
  if (r.bottom - eB >= H - 1) r.bottom = (eB & ~1) + H - 2;
  return MRC_OK;
}

void meshOffsetAt(const MeshGrid* grid, int32_t x, int32_t y, int32_t* accX, int32_t* accY) {
  // The grid must be non-null and hold at least 2 x 2 nodes, as accAt reads it directly.
  const Acc a = accAt(*grid, x, y);
  *accX = a.ax;
  *accY = a.ay;
}

MRESULT ZELKShiftMask(MHandle memory, int32_t dx, int32_t dy, const uint8_t* source,
                      uint8_t* destination, int32_t width, int32_t height) {
  if (!source || !destination || width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  const uint64_t px = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The cap keeps the size within the 32-bit allocation argument and y * width + x within int32.
  if (px > 0x7FFFFFF0u) return MRC_NO_MEMORY;
  uint8_t* tmp = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(px)));
  if (!tmp) return MRC_NO_MEMORY;
  MMemSet(tmp, 0, static_cast<uint32_t>(px));
  for (int32_t y = 0; y < height; ++y) {
    // Reading at y + dy moves content up for a positive dy: with dy = 2, source row 2 lands in row
    // 0. Skipped rows keep the zeros set above.
    const int64_t sy = static_cast<int64_t>(y) + dy;
    if (sy < 0 || sy >= height) continue;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = static_cast<int64_t>(x) + dx;
      if (sx >= 0 && sx < width) tmp[y * width + x] = source[sy * width + sx];
    }
  }
  MMemCpy(destination, tmp, static_cast<uint32_t>(px));
  MMemFree(memory, tmp);
  return MRC_OK;
}

MRESULT meshRotateMask(MHandle memory, const MeshGrid* grid, const uint8_t* source,
                       uint8_t* destination, int32_t width, int32_t height, int32_t N) {
  if (!grid || !source || !destination || width <= 0 || height <= 0 || N < 1 || grid->gw < 2 ||
      grid->gh < 2 || !grid->offsetX || !grid->offsetY || !grid->stepX || !grid->stepY)
    return MRC_INVALID_PARAM;
  const uint64_t px = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (px > 0x7FFFFFF0u) return MRC_NO_MEMORY;
  uint8_t* tmp = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(px)));
  if (!tmp) return MRC_NO_MEMORY;
  MMemSet(tmp, 0, static_cast<uint32_t>(px));
  const int32_t q = grid->precision + 4;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The grid is laid out in frame pixels, so mask positions are scaled up by N before the
      // lookup.
      const Acc a = accAt(*grid, x * N, y * N);
      // The offset is first floored to whole frame pixels, then divided with truncation towards
      // zero: with N = 4, 10.5 pixels gives 10 / 4 = 2 and -2.5 gives -3 / 4 = 0.
      const int32_t dx = (a.ax >> q) / N, dy = (a.ay >> q) / N;
      const int64_t sx = static_cast<int64_t>(x) - dx, sy = static_cast<int64_t>(y) - dy;
      if (sx >= 0 && sx < width && sy >= 0 && sy < height) tmp[y * width + x] = source[sy * width + sx];
    }
  // Copying only after the full pass lets source and destination be the same mask.
  MMemCpy(destination, tmp, static_cast<uint32_t>(px));
  MMemFree(memory, tmp);
  return MRC_OK;
}

MRESULT meshRotateImage(const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* destination, int32_t width, int32_t height, int32_t N) {
  if (!grid || !source || !destination || source == destination || width <= 0 || height <= 0 ||
      N < 1 || grid->gw < 2 || grid->gh < 2 || width > source->width || height > source->height ||
      width > destination->width || height > destination->height)
    return MRC_INVALID_PARAM;
  for (int32_t k = 0; k < 3; ++k)
    if (!source->plane[k] || !destination->plane[k]) return MRC_INVALID_PARAM;
  const int32_t q = grid->precision + 4;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Acc a = accAt(*grid, x * N, y * N);
      const int64_t sx = static_cast<int64_t>(x) - (a.ax >> q) / N;
      const int64_t sy = static_cast<int64_t>(y) - (a.ay >> q) / N;
      if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
      // Rows are addressed by width, not by the planes' pitch fields, so all three planes must be
      // full size and tightly packed for this width.
      for (int32_t k = 0; k < 3; ++k)
        destination->plane[k][static_cast<ptrdiff_t>(y) * width + x] =
            source->plane[k][sy * width + sx];
    }
  return MRC_OK;
}

MRESULT meshRotateBlend2(const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                         PIXB_OFFSCREEN* destination, MRECT* rect, const uint8_t* mask) {
  if (!grid || !source || !destination || !rect || grid->gw < 2 || grid->gh < 2) return MRC_INVALID_PARAM;
  // Other formats succeed without drawing, and the rect stays as given.
  if (source->format != 0x801 && source->format != 0x802) return MRC_OK;
  const int32_t W = source->width, H = source->height;
  MRECT& r = *rect;
  if (r.left < 0 || r.top < 0 || r.right >= destination->width || r.bottom >= destination->height)
    return MRC_INVALID_PARAM;
  // The limits are collected in a copy because r still bounds the loops.
  MRECT out = r;
  const PIXB_CHROMA sc = ZELKChromaOf(source->format, W, H);
  const PIXB_CHROMA dc = ZELKChromaOf(destination->format, destination->width, destination->height);
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const Acc a = accAt(*grid, x, y);
      const int32_t sx = (16 * x - (a.ax >> grid->precision)) >> 4;
      const int32_t sy = (16 * y - (a.ay >> grid->precision)) >> 4;
      // One pixel is enough to move a limit: left ends at the highest column, right at the lowest,
      // where some row's source falls off that side.
      if (sx < 0 && x > out.left) out.left = x;
      if (sy < 0 && y > out.top) out.top = y;
      if (sx >= W && x < out.right) out.right = x;
      if (sy >= H && y < out.bottom) out.bottom = y;
      if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
      // The mask is looked up at the source position, not the destination one; a set entry leaves
      // both luma and chroma of the destination pixel untouched.
      if (mask && mask[static_cast<ptrdiff_t>(sy) * source->pitch[0] + sx] != 0) continue;
      destination->plane[0][static_cast<ptrdiff_t>(y) * destination->pitch[0] + x] =
          source->plane[0][static_cast<ptrdiff_t>(sy) * source->pitch[0] + sx];
      if (!dc.has(x, y) || !sc.rows) continue;
      uint8_t* d = destination->plane[1] + static_cast<ptrdiff_t>(dc.row(y)) * destination->pitch[1] +
                   dc.byteOf(dc.col(x));
      const uint8_t* s = source->plane[1] + static_cast<ptrdiff_t>(sc.row(sy)) * source->pitch[1] +
                         sc.byteOf(sc.col(sx));
      // The interleaved pair is copied in the source's byte order.
      d[0] = s[0];
      d[1] = s[1];
    }
  r = out;
  return MRC_OK;
}
