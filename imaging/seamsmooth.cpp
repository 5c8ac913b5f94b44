/*
 * Softens the seam that a local blend leaves in the full-resolution picture. The entry point walks
 * the patch's cells and gathers the reduced-grid points on the seam in a list with room for as
 * many points as the destination has cells. It then averages each pixel of the N x N block behind
 * each point. Pixels are rewritten in place, so later averages read earlier results and the order
 * of the list shapes the outcome. The sizing function must stay in step with the list's layout,
 * because a caller may allocate the list itself.
 */
#include "imaging/seamsmooth.h"

#include "platform/mmem.h"

namespace {

// Offsets are x first, then y; the centre is left out because the gathering loop lists it on its
// own.
constexpr int8_t kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                  {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

bool smoothable(uint32_t format) {
  return format == 0x801 || format == 0x802 || format == 0x601 || format == 0x603 || format == 0x501;
}

// Addresses of the luma and of the two chroma samples nearest pixel (x, y)
// (none when the image has no chroma grid).
struct Samples {
  uint8_t* y;
  uint8_t* c[2];
};

Samples samplesOf(PIXB_OFFSCREEN* img, const PIXB_CHROMA& g, int32_t x, int32_t y) {
  uint8_t* const* p = img->plane;
  const int32_t* pitch = img->pitch;
  Samples s{};
  // Packed 0x501 interleaves luma with chroma, so pixel x sits at byte 2 * x; the other layouts
  // hold one byte per luma pixel.
  s.y = p[0] + static_cast<ptrdiff_t>(y) * pitch[0] + (img->format == 0x501 ? 2 * x : x);
  if (!g.rows) return s;
  const int32_t cb = g.byteOf(g.col(x)), cr = g.row(y);
  switch (img->format) {
    case 0x801:
    case 0x802:
      s.c[0] = p[1] + static_cast<ptrdiff_t>(cr) * pitch[1] + cb;
      s.c[1] = s.c[0] + 1;
      break;
    case 0x501:
      s.c[0] = p[0] + static_cast<ptrdiff_t>(cr) * pitch[0] + cb;
      s.c[1] = s.c[0] + 2;
      break;
    default:
      s.c[0] = p[1] + static_cast<ptrdiff_t>(cr) * pitch[1] + cb;
      s.c[1] = p[2] + static_cast<ptrdiff_t>(cr) * pitch[2] + cb;
      break;
  }
  return s;
}

void smoothPixel(PIXB_OFFSCREEN* img, const PIXB_CHROMA& g, int32_t X, int32_t Y) {
  const int32_t W = img->width, H = img->height;
  // The window is clipped to the image: at X = 0 only columns 0 to 2 remain, so a corner averages
  // 9 pixels instead of 25.
  const int32_t x0 = X - 2 > 0 ? X - 2 : 0, y0 = Y - 2 > 0 ? Y - 2 : 0;
  const int32_t x1 = X + 3 < W ? X + 3 : W, y1 = Y + 3 < H ? Y + 3 : H;
  uint32_t sy = 0, sc[2] = {0, 0}, m = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const Samples s = samplesOf(img, g, x, y);
      sy += *s.y;
      // Chroma is added once per luma pixel, so a sample shared by several pixels of the window
      // weighs accordingly.
      if (s.c[0]) {
        sc[0] += *s.c[0];
        sc[1] += *s.c[1];
      }
      ++m;
    }
  if (m == 0) m = 1;
  // Adding m / 2 rounds to nearest: a sum of 63 over 25 pixels gives 75 / 25 = 3, where plain
  // division would give 2.
  const Samples s = samplesOf(img, g, X, Y);
  *s.y = static_cast<uint8_t>((sy + m / 2) / m);
  // A last odd column or row has no chroma of its own to write.
  if (!s.c[0] || !g.has(X, Y)) return;
  *s.c[0] = static_cast<uint8_t>((sc[0] + m / 2) / m);
  *s.c[1] = static_cast<uint8_t>((sc[1] + m / 2) / m);
}

}  // namespace

uint32_t edgeSmoothListBytes(int32_t dstRedW, int32_t dstRedH) {
  if (dstRedW <= 0 || dstRedH <= 0) return 0;
  const uint64_t cap = static_cast<uint64_t>(dstRedW) * static_cast<uint64_t>(dstRedH);
  // Four bytes per cell hold two 16-bit coordinates, so a 12 x 10 grid needs 480; the limit keeps
  // the product below 2^31.
  return cap > 0x1FFFFFFFu ? 0 : static_cast<uint32_t>(cap * 4u);
}

MRESULT edgeSmooth_Localblend(MHandle memory, PIXB_OFFSCREEN* destination, const uint8_t* M1,
                              const uint8_t* M2, int32_t N, int32_t srcRedW, int32_t srcRedH,
                              int32_t dstRedW, int32_t dstRedH, const PIXB_OFFSCREEN* patch,
                              int32_t l1, int32_t t1, int32_t, int32_t, int32_t l2, int32_t t2,
                              int32_t, int32_t, const uint8_t* layers, int16_t* given) {
  if (!destination || !M1 || !M2 || !patch || !layers || N < 1 || dstRedW <= 0 || dstRedH <= 0)
    return MRC_OK;
  if (!smoothable(destination->format)) return MRC_OK;
  const PIXB_CHROMA grid = ZELKChromaOf(destination->format, destination->width, destination->height);
  const int32_t w = patch->width, h = patch->height;
  const uint32_t bytes = edgeSmoothListBytes(dstRedW, dstRedH);
  if (bytes == 0) return MRC_OK;
  const uint32_t cap = bytes / 4u;
  int16_t* list = given ? given : static_cast<int16_t*>(MMemAlloc(memory, bytes));
  if (!list) return MRC_NO_MEMORY;
  int16_t* xs = list;
  // The x values fill the first half and the y values the second. Coordinates are narrowed to 16
  // bits, so reduced sides must not exceed 32768.
  int16_t* ys = list + cap;
  uint32_t count = 0;
  auto push = [&](int32_t x, int32_t y) {
    if (count >= cap) return;
    xs[count] = static_cast<int16_t>(x);
    ys[count] = static_cast<int16_t>(y);
    ++count;
  };
  for (int32_t r = 0; r < h; ++r)
    for (int32_t q = 0; q < w; ++q) {
      const int32_t dx = l2 + q, dy = t2 + r;
      if (layers[r * w + q] != 1 || dx >= dstRedW || dy >= dstRedH) continue;
      if (M2[static_cast<ptrdiff_t>(dy) * dstRedW + dx] == 0) continue;
      push(dx, dy);
      for (const auto& o : kAround) {
        const int32_t nx = dx + o[0], ny = dy + o[1];
        if (nx < 0 || ny < 0 || nx >= srcRedW || ny >= srcRedH) continue;
        // Moves the neighbour from the destination's grid to the source's: with l1 = 10 and l2 =
        // 4, column 6 becomes 12.
        const int32_t sx = nx + l1 - l2, sy = ny + t1 - t2;
        if (sx < 0 || sy < 0 || sx >= srcRedW || sy >= srcRedH) continue;
        if (M1[static_cast<ptrdiff_t>(sy) * srcRedW + sx] != 255) continue;
        bool listed = false;
        // Only recent entries are searched, which keeps the cost per point constant; a point
        // listed twice is smoothed twice.
        const int32_t from = count > 10 ? static_cast<int32_t>(count) - 10 : 0;
        for (int32_t i = from; i <= static_cast<int32_t>(count) - 2 && !listed; ++i)
          listed = xs[i] == nx && ys[i] == ny;
        if (!listed) push(nx, ny);
      }
    }
  // Only blocks inside the destination are touched.
  for (uint32_t i = 0; i < count; ++i)
    for (int32_t Y = N * ys[i]; Y < N * ys[i] + N && Y < destination->height; ++Y)
      for (int32_t X = N * xs[i]; X < N * xs[i] + N && X < destination->width; ++X)
        smoothPixel(destination, grid, X, Y);
  // A list passed in still belongs to the caller.
  if (!given) MMemFree(memory, list);
  return MRC_OK;
}
