/*
 * Blends a rectangle of one picture into another of the same size, steered by masks at 1/N
 * resolution. LocalBlend aligns copies of the rectangles, reduces both regions, fixes the masks
 * and hands over to the blend proper, which builds one byte per cell for the luma increments and
 * for the feather rings. A per-layout loop then decides for each pixel whether it is skipped,
 * replaced or mixed, and the seam is smoothed last, since that step averages blended pixels.
 * Working memory is taken before the destination is written, and a failure puts the masks back.
 */
#include "imaging/simpleblend.h"

#include "imaging/blendmask.h"
#include "imaging/localblend.h"
#include "imaging/reduce444.h"
#include "imaging/seamsmooth.h"
#include "platform/mmem.h"

namespace {

uint8_t* at(PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  // x counts bytes, so chroma callers pass a byte offset and not a chroma column.
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->pitch[plane] + x;
}
const uint8_t* at(const PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->pitch[plane] + x;
}

uint8_t mixP(int32_t src, int32_t dst, int32_t P, int32_t D) {
  // P = 0 keeps dst and P = D yields src; D must not be 0. With src 200, dst 100, P 11 and D 23
  // the result is 3400 / 23 = 147, truncated.
  const int32_t v = (src * P + dst * (D - P)) / D;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct Ctx {
  const PIXB_OFFSCREEN* src;
  PIXB_OFFSCREEN* dst;
  MRECT R1, R2;
  const uint8_t* M1;
  const uint8_t* M2;
  // w and h are the patch's size in cells, L the number of feather rings and D the denominator of
  // the mixing fraction; L and D are filled in after construction.
  int32_t srcRedW, srcRedH, dstRedW, dstRedH, N, w, h, L, D;
  // Signed luma increment per cell; the loops skip cells holding -128.
  const int8_t* inc;
  // Ring number per cell: 0 takes the source whole, 1 to L is mixed, and anything higher is left
  // alone by the 4:2:0 loop.
  const uint8_t* K;
  // Chroma grids of the source and the destination (both in the source's
  // layout), found once for the whole blend.
  PIXB_CHROMA sg, dg;
};

// The chroma bytes nearest a pixel in a 4:2:0 or 4:2:2 layout (two
// pointers; null when the image has no chroma grid).
void chromaOf(uint32_t f, const PIXB_CHROMA& g, const PIXB_OFFSCREEN* img, int32_t x, int32_t y,
              const uint8_t* out[2]) {
  if (!g.rows) {
    out[0] = out[1] = nullptr;
    return;
  }
  const int32_t c = g.byteOf(g.col(x)), r = g.row(y);
  if (f == 0x801 || f == 0x802) {
    out[0] = at(img, 1, c, r);
    out[1] = out[0] + 1;
  } else {
    out[0] = at(img, 1, c, r);
    out[1] = at(img, 2, c, r);
  }
}

void blendPixel(const Ctx& c, int32_t x, int32_t y, int32_t P, bool replace) {
  const uint32_t f = c.src->format;
  const int32_t x2 = x - c.R1.left + c.R2.left, y2 = y - c.R1.top + c.R2.top;
  // Unchecked index: the loops must first have ruled out cells beyond w and h and increments of
  // -128.
  const int32_t cell = ((y - c.R1.top) / c.N) * c.w + (x - c.R1.left) / c.N;
  // The increment is added to the source's luma and clamped before mixing; chroma gets no
  // increment.
  const int32_t v = *at(c.src, 0, x, y) + c.inc[cell];
  const int32_t Y = v < 0 ? 0 : (v > 255 ? 255 : v);
  uint8_t* yd = at(c.dst, 0, x2, y2);
  const uint8_t* cs[2];
  const uint8_t* cd[2];
  chromaOf(f, c.sg, c.src, x, y, cs);
  chromaOf(f, c.dg, c.dst, x2, y2, cd);
  *yd = replace ? static_cast<uint8_t>(Y) : mixP(Y, *yd, P, c.D);
  // A last odd column or row of the destination has no chroma of its own.
  if (!cs[0] || !cd[0] || !c.dg.has(x2, y2)) return;
  for (int k = 0; k < 2; ++k) {
    // The cast is sound because cd points into c.dst, which is writable; chromaOf serves both
    // images and so returns const pointers.
    uint8_t* d = const_cast<uint8_t*>(cd[k]);
    *d = replace ? *cs[k] : mixP(*cs[k], *d, P, c.D);
  }
}

// A pixel's mask cells, or false when either lies outside its grid.
bool masksAt(const Ctx& c, int32_t x, int32_t y, int32_t* m1, int32_t* m2) {
  const int32_t x2 = x - c.R1.left + c.R2.left, y2 = y - c.R1.top + c.R2.top;
  const int32_t sx = x / c.N, sy = y / c.N, dx = x2 / c.N, dy = y2 / c.N;
  // The grids are rounded down to an even number of cells, so edge pixels may have none: a width
  // of 100 with N = 8 gives 12 cells, and x = 97 falls in cell 12.
  if (sx >= c.srcRedW || sy >= c.srcRedH || dx >= c.dstRedW || dy >= c.dstRedH) return false;
  *m1 = c.M1[sy * c.srcRedW + sx];
  *m2 = c.M2[dy * c.dstRedW + dx];
  return true;
}

void blend420(const Ctx& c) {
  for (int32_t y = c.R1.top; y < c.R1.bottom; ++y)
    for (int32_t x = c.R1.left; x < c.R1.right; ++x) {
      const int32_t cx = (x - c.R1.left) / c.N, cy = (y - c.R1.top) / c.N;
      if (cx >= c.w || cy >= c.h) continue;
      int32_t m1, m2;
      if (c.inc[cy * c.w + cx] == -128 || !masksAt(c, x, y, &m1, &m2) || m1 != 0 || (m2 != 0 && m2 != 255))
        continue;
      const int32_t k = c.K[cy * c.w + cx];
      // P is ignored when replacing, hence the 0.
      if (m2 == 255 || k == 0) {
        blendPixel(c, x, y, 0, true);
      } else if (k <= c.L) {
        const int32_t dL = x - c.R1.left, dR = c.R1.right - 1 - x;
        const int32_t dT = y - c.R1.top, dB = c.R1.bottom - 1 - y;
        // The place within the cell is counted from the nearer side of the rectangle, so the
        // source's share grows inwards from either side.
        const int32_t hx = dL <= dR ? x % c.N : c.N - 1 - x % c.N;
        const int32_t vy = dT <= dB ? y % c.N : c.N - 1 - y % c.N;
        const int32_t mh = dL < dR ? dL : dR, mv = dT < dB ? dT : dB;
        // The nearer pair of sides picks the direction. With N = 8 and L = 3, ring 2 at place 3
        // gives P = 8 + 3 = 11 of D = 23; ring 3 at place 7 reaches 23, the whole source.
        blendPixel(c, x, y, c.N * (k - 1) + (mh < mv ? hx : vy), false);
      }
    }
}

void blend422(const Ctx& c) {
  for (int32_t y = c.R1.top; y < c.R1.bottom - c.N; ++y)
    for (int32_t x = c.R1.left; x < c.R1.right - c.N; ++x) {
      const int32_t cx = (x - c.R1.left) / c.N, cy = (y - c.R1.top) / c.N;
      if (cx >= c.w || cy >= c.h) continue;
      int32_t m1, m2;
      if (c.inc[cy * c.w + cx] == -128 || !masksAt(c, x, y, &m1, &m2) || m1 != 0) continue;
      if (m2 == 255) {
        blendPixel(c, x, y, 0, true);
      } else if (m2 == 0) {
        // The ring map plays no part here: P is the distance to the closest edge of the rectangle,
        // capped at D. With D = 23, a pixel 5 columns from the left edge takes 5/23 of the source,
        // and one 30 away from every edge takes it whole.
        const int32_t d[5] = {y - c.R1.top, c.D, c.R1.bottom - 1 - y, x - c.R1.left, c.R1.right - 1 - x};
        int32_t P = d[0];
        for (int32_t v : d) P = v < P ? v : P;
        blendPixel(c, x, y, P, false);
      }
    }
}

}  // namespace

MRESULT blendWithLumIncTableFANew_Localblend(MHandle memory, const PIXB_OFFSCREEN* source,
                                             PIXB_OFFSCREEN* destination, const MRECT* R1,
                                             const MRECT* R2, uint8_t* M1, uint8_t* M2, int32_t N,
                                             int32_t feather, const PIXB_OFFSCREEN* A,
                                             const PIXB_OFFSCREEN* B) {
  if (!source || !destination || !R1 || !R2 || !M1 || !M2 || !A || !B || N < 1) return MRC_INVALID_PARAM;
  const int32_t w = A->width, h = A->height;
  if (w <= 0 || h <= 0 || B->width != w || B->height != h) return MRC_INVALID_PARAM;
  Ctx c{source, destination, *R1, *R2, M1, M2,
        2 * (source->width / (2 * N)), 2 * (source->height / (2 * N)),
        2 * (destination->width / (2 * N)), 2 * (destination->height / (2 * N)), N, w, h, 0, 0,
        nullptr, nullptr, ZELKChromaOf(source->format, source->width, source->height),
        ZELKChromaOf(source->format, destination->width, destination->height)};
  const int32_t l1 = R1->left / N, t1 = R1->top / N, l2 = R2->left / N, t2 = R2->top / N;
  // Keeps each patch cell inside both mask grids, which the unchecked mask reads below depend on.
  if (l1 < 0 || t1 < 0 || l2 < 0 || t2 < 0 || l1 + w > c.srcRedW || t1 + h > c.srcRedH ||
      l2 + w > c.dstRedW || t2 + h > c.dstRedH)
    return MRC_INVALID_PARAM;
  const uint32_t px = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  int8_t* inc = static_cast<int8_t*>(MMemAlloc(memory, px));
  if (!inc) return MRC_NO_MEMORY;
  if (fixOverlapMask_Localblend(memory, M1, M2, N, l1, t1, R1->right / N, R1->bottom / N, l2, t2,
                                R2->right / N, R2->bottom / N, c.srcRedW, c.dstRedW, A, B) < 0) {
    MMemFree(memory, inc);
    return MRC_NO_MEMORY;
  }
  uint8_t* K = static_cast<uint8_t*>(MMemAlloc(memory, px));
  // The seam list too is taken before anything is written.
  const uint32_t listBytes = edgeSmoothListBytes(c.dstRedW, c.dstRedH);
  int16_t* list = listBytes ? static_cast<int16_t*>(MMemAlloc(memory, listBytes)) : nullptr;
  // A missing list counts as failure only when one was needed; for a size of 0 the smoothing
  // returns without touching anything.
  if (!K || (listBytes && !list)) {
    if (K) MMemFree(memory, K);
    if (list) MMemFree(memory, list);
    MMemFree(memory, inc);
    return MRC_NO_MEMORY;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Seeds the ring map: 255 marks cells to stay out of, 0 those still to be given a ring or
      // left as interior.
      const int32_t m1 = M1[(t1 + y) * c.srcRedW + l1 + x], m2 = M2[(t2 + y) * c.dstRedW + l2 + x];
      K[y * w + x] = (m1 == 255 || m2 == 128) ? 255 : 0;
    }
  // The feather in cells is limited to half the patch width, then raised to at least 2; the rings
  // use at most 3 of it. Feather 40, N = 8 and w = 30 give lumLen 5 and L = 3.
  const int32_t F = feather / N < w / 2 ? feather / N : w / 2;
  const int32_t lumLen = F > 2 ? F : 2;
  c.L = lumLen < 3 ? lumLen : 3;
  createLayerMask_Localblend(K, w, h, nullptr, c.L);
  MRESULT rc = createLumIncTable_Localblend(memory, nullptr, N, destination, M1, M2, l1, t1,
                                            R1->right / N, R1->bottom / N, l2, t2, R2->right / N,
                                            R2->bottom / N, c.srcRedW, c.srcRedH, c.dstRedW,
                                            c.dstRedH, K, A, B, inc, lumLen);
  if (rc == MRC_OK) {
    // Largest P the rings can produce: N * (L - 1) + (N - 1).
    c.D = N * c.L - 1;
    c.inc = inc;
    c.K = K;
    const uint32_t f = source->format;
    // Both pictures must share a layout, because the source's format also decides how the
    // destination's chroma is addressed.
    if (c.D > 0 && f == destination->format) {
      if (f == 0x801 || f == 0x802 || f == 0x601) blend420(c);
      else if (f == 0x603) blend422(c);
    }
    // The result can be dropped: with the list already allocated, the smoothing has no memory
    // failure to report.
    edgeSmooth_Localblend(memory, destination, M1, M2, N, c.srcRedW, c.srcRedH, c.dstRedW,
                          c.dstRedH, A, l1, t1, R1->right / N, R1->bottom / N, l2, t2,
                          R2->right / N, R2->bottom / N, K, list);
  }
  if (list) MMemFree(memory, list);
  MMemFree(memory, K);
  MMemFree(memory, inc);
  return rc;
}

MRESULT LocalBlend(MHandle memory, const PIXB_OFFSCREEN* source, PIXB_OFFSCREEN* destination,
                   MRECT* R1, MRECT* R2, uint8_t* M1, uint8_t* M2, int32_t N, int32_t feather) {
  if (!source || !destination || !R1 || !R2) return MRC_INVALID_PARAM;
  if (N < 1 || N > 14 || source->width != destination->width ||
      source->height != destination->height)
    return MRC_INVALID_PARAM;
  // The caller's rects change only when the blend is done.
  MRECT r1 = *R1, r2 = *R2;
  AlignRC(&r1, source->width, source->height, &r2, destination->width, destination->height, N);
  // Zeroed so that the plane[0] tests below can tell whether there is a buffer to free, even if
  // the first reduction fails.
  PIXB_OFFSCREEN A{}, B{};
  MRESULT rc = ZELK_ScaleCropImage(memory, source, &A, &r1, N, 1);
  if (rc == MRC_OK) rc = ZELK_ScaleCropImage(memory, destination, &B, &r2, N, 1);
  FixedMasks masks{memory, {M1, M2}, {2 * (source->width / (2 * N)), 2 * (destination->width / (2 * N))},
                   {2 * (source->height / (2 * N)), 2 * (destination->height / (2 * N))}};
  if (rc == MRC_OK) rc = masks.fix();
  if (rc == MRC_OK) {
    rc = blendWithLumIncTableFANew_Localblend(memory, source, destination, &r1, &r2, M1, M2, N,
                                              feather, &A, &B);
  }
  if (A.plane[0]) MMemFree(memory, A.plane[0]);
  if (B.plane[0]) MMemFree(memory, B.plane[0]);
  // Also reached when a reduction failed and fix() never ran, so restore() has to cope with that.
  if (rc != MRC_OK) masks.restore();
  if (rc == MRC_OK) *R1 = r1, *R2 = r2;
  return rc;
}
