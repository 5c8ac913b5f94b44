/*
 * Measures, for a list of points in a reduced image, how much brighter or darker the warped source
 * is there, and keeps the difference only where luma and chroma are already close.
 * getEdgePointListAndLumIn_Localblend collects the points and passes them to
 * getPointLumIn_Localblend, which tests each point against the M2 mask, averages a source window
 * with sumWindow through the mesh grid and subtracts the reduced image's sample. Results go both
 * to a per-point list and to a map of the reduced image's size, where LUMINC_NONE marks places
 * without a usable difference.
 */
#include "imaging/blockwarp.h"
#include "imaging/lumincrement.h"

#include "platform/mmem.h"

namespace {

// Sums of the source samples of one window through the grid.
struct WindowSum {
  int64_t y = 0, cb = 0, cr = 0;
  int32_t count = 0;
};

// Visits offsets -hN to hN - 1 on both axes: N = 8 gives 64 positions, N = 5 only 16 and N = 1
// none, so count can be 0 and must be tested before dividing.
WindowSum sumWindow(const MeshGrid& mesh, int32_t N, const PIXB_OFFSCREEN* src, int32_t cx,
                    int32_t cy) {
  WindowSum s;
  const int32_t hN = N / 2, q = mesh.precision;
  const bool cbFirst = src->format == PIXB_FORMAT_YCBCR420_YPUV;
  const PIXB_CHROMA g = ZELKChromaOf(src->format, src->width, src->height);
  for (int32_t j = -hN; j < hN; ++j)
    for (int32_t i = -hN; i < hN; ++i) {
      const int64_t x = static_cast<int64_t>(cx) + i, y = static_cast<int64_t>(cy) + j;
      if (x < INT32_MIN / 32 || x > INT32_MAX / 32 || y < INT32_MIN / 32 || y > INT32_MAX / 32)
        continue;
      int32_t ax, ay;
      meshOffsetAt(&mesh, static_cast<int32_t>(x), static_cast<int32_t>(y), &ax, &ay);
      // Whole source pixel under the 1/16-pixel position.
      const int64_t sx = (16 * x - (ax >> q)) >> 4, sy = (16 * y - (ay >> q)) >> 4;
      // The shift above rounds down, so x = 0 with a displacement of 8 sixteenths gives -8 >> 4 =
      // -1 and is dropped here instead of counting as column 0.
      if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
      if (!g.rows) continue;
      const uint8_t* c = src->plane[1] + static_cast<ptrdiff_t>(g.row(static_cast<int32_t>(sy))) * src->pitch[1] +
                         g.byteOf(g.col(static_cast<int32_t>(sx)));
      s.y += src->plane[0][sy * src->pitch[0] + sx];
      s.cb += cbFirst ? c[0] : c[1];
      s.cr += cbFirst ? c[1] : c[0];
      ++s.count;
    }
  return s;
}

}  // namespace

MRESULT getPointLumIn_Localblend(const BlockOffset* grid, int32_t N, const PIXB_OFFSCREEN* source,
                                 const uint8_t* M2, const PIXB_OFFSCREEN* reduced, int32_t l2,
                                 int32_t t2, int32_t maskStride, int32_t maskHeight,
                                 int8_t* increments, int32_t* incs, const int32_t* xs,
                                 const int32_t* ys, int32_t count) {
  MeshGrid mesh;
  if (!meshGridOf(grid, &mesh) || !source || !M2 || !reduced || !increments || !incs || !xs ||
      !ys || count < 0 || N < 1 || maskStride <= 0 || maskHeight <= 0 || reduced->width <= 0 ||
      reduced->height <= 0 || !reduced->plane[0] || !reduced->plane[1] || !reduced->plane[2] ||
      !source->plane[0] || source->width <= 0 || source->height <= 0)
    return MRC_INVALID_PARAM;
  const bool semiPlanar = source->format == PIXB_FORMAT_YCBCR420_YPUV ||
                          source->format == PIXB_FORMAT_YCBCR420_YPVU;
  if (semiPlanar && !source->plane[1]) return MRC_INVALID_PARAM;
  const int32_t w = reduced->width, h = reduced->height;
  // The map is packed at w bytes a row, whatever the reduced image's pitch. A source that is not
  // semi-planar still returns MRC_OK, with LUMINC_NONE everywhere.
  MMemSet(increments, LUMINC_NONE, static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
  for (int32_t k = 0; k < count; ++k) {
    const int32_t px = xs[k], py = ys[k];
    int32_t v = LUMINC_NONE;
    const int64_t mx = static_cast<int64_t>(l2) + px, my = static_cast<int64_t>(t2) + py;
    const bool inMap = px >= 0 && py >= 0 && px < w && py < h;
    const bool inMask = mx >= 0 && my >= 0 && mx < maskStride && my < maskHeight;
    // Points are relative to (l2, t2) in the mask, and mask cell (mx, my) stands for position (N *
    // mx, N * my); the limit on mx and my keeps that product within int32_t.
    if (inMap && inMask && semiPlanar && M2[my * maskStride + mx] == 0 &&
        mx <= INT32_MAX / N && my <= INT32_MAX / N) {
      const WindowSum s = sumWindow(mesh, N, source, static_cast<int32_t>(N * mx),
                                    static_cast<int32_t>(N * my));
      if (s.count > 0) {
        auto at = [&](int32_t p) {
          return static_cast<int32_t>(reduced->plane[p][static_cast<ptrdiff_t>(py) * reduced->pitch[p] + px]);
        };
        const int32_t dY = static_cast<int32_t>(s.y / s.count) - at(0);
        const int32_t dCb = static_cast<int32_t>(s.cb / s.count) - at(1);
        const int32_t dCr = static_cast<int32_t>(s.cr / s.count) - at(2);
        // A mean luma of 120 against 100 stores 20; 140 against 100 gives 40 and is refused, as is
        // a chroma gap of 8. Accepted values fit the map's int8_t.
        if (dY >= -39 && dY <= 39 && dCb >= -7 && dCb <= 7 && dCr >= -7 && dCr <= 7) v = dY;
      }
    }
    incs[k] = v;
    if (inMap) increments[static_cast<ptrdiff_t>(py) * w + px] = static_cast<int8_t>(v);
  }
  return MRC_OK;
}

int32_t getEdgePointListAndLumIn_Localblend(const BlockOffset* grid, int32_t N,
                                            const PIXB_OFFSCREEN* source, const uint8_t* M1,
                                            const uint8_t* M2, int32_t l1, int32_t t1, int32_t r1,
                                            int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                                            int32_t b2, int32_t maskStride, int32_t maskHeight,
                                            const PIXB_OFFSCREEN* reduced, int32_t,
                                            int8_t* increments, int32_t* xs, int32_t* ys,
                                            int32_t* incs, int32_t capacity, int32_t) {
  const int32_t n = getEdgePointList_Localblend(M1, M2, l1, t1, r1, b1, l2, t2, r2, b2, maskStride,
                                                maskHeight, xs, ys, capacity);
  // A refused call, including one for a negative n, is reported as 0 points, though xs and ys may
  // already be written.
  if (getPointLumIn_Localblend(grid, N, source, M2, reduced, l2, t2, maskStride, maskHeight,
                               increments, incs, xs, ys, n) != MRC_OK)
    return 0;
  return n;
}
