// The face paste's luma read: the cubic keeps what a read between pixels
// can keep. It reproduces any quadratic exactly, where a bilinear read at
// half a pixel is off by a quarter of the curve's second step; a whole-pixel
// offset copies; reads past the frame repeat its edge; chroma stays the
// nearest sample as in the plain warp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bestshot/fotrelwarp.h"
#include "bestshot/tests/testimages.h"

namespace {

using fotreltest::Img;

// A mesh moving everything by (ox, oy) in 1/256 pixel.
struct Mesh {
  std::vector<int32_t> g;
  FOTREL_BLOCKOFFSET m{};
  Mesh(int32_t w, int32_t h, int32_t ox, int32_t oy) {
    const int32_t gw = (w + 255) / 256 + 2, gh = (h + 255) / 256 + 2;
    const size_t n = size_t(gw) * gh;
    g.assign(4 * n, 0);
    std::fill(g.begin(), g.begin() + n, ox);
    std::fill(g.begin() + n, g.begin() + 2 * n, oy);
    m.offsetX = g.data(), m.offsetY = g.data() + n, m.stepX = g.data() + 2 * n;
    m.stepY = g.data() + 3 * n;
    m.blockShift = 8, m.precision = 12, m.halfBlock = 128, m.blockMask = 127;
    m.gridWidth = gw, m.gridHeight = gh;
    m.safeLeft = 0, m.safeTop = 0, m.safeRight = w, m.safeBottom = h;
  }
};

uint8_t& luma(Img& im, int32_t x, int32_t y) {
  return im.im.format == 0x501 ? im.at(0, 2 * x, y) : im.at(0, x, y);
}

// Luma 3 v^2 along x or y (v the column or row): at every fraction k/16 the
// strip holds 3 (v - k/16)^2 rounded, wherever the four taps lie inside.
TEST(FotrelCubic, QuadraticsComeBackExactlyAtEveryFraction) {
  for (uint32_t f : {0x501u, 0x801u, 0x601u})
    for (bool across : {true, false})
      for (int32_t k = 0; k < 16; ++k) {
        const int32_t W = across ? 10 : 12, H = across ? 8 : 10;
        Img src(f, W, H, 5);
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) luma(src, x, y) = uint8_t(3 * (across ? x * x : y * y));
        Mesh mesh(W, H, across ? 16 * k : 0, across ? 0 : 16 * k);
        Img strip(f, W, 32);
        ASSERT_EQ(FOTREL_rotateBlend_LineSharp(&mesh.m, &src.im, &strip.im, 0, 0, W, H), 0);
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            const int32_t v = across ? x : y;
            if (v < 2 || v > (across ? W : H) - 2) continue;  // a tap past the edge
            const double at = v - k / 16.0;
            const int32_t want = int32_t(std::lround(3 * at * at));
            ASSERT_EQ(int32_t(luma(strip, x, y)), want)
                << "format " << f << (across ? " across" : " down") << " fraction " << k
                << "/16 at " << x << "," << y;
          }
      }
}

// Whole-pixel offsets copy the frame's pixels, luma and chroma alike, with
// the frame's edge repeated past it.
TEST(FotrelCubic, WholePixelsCopy) {
  for (uint32_t f : {0x501u, 0x801u, 0x803u, 0x601u, 0x603u})
    for (const auto& d : {std::pair<int32_t, int32_t>{3, -2}, {-5, 4}, {0, 0}}) {
      const int32_t W = 46, H = 30;
      Img src(f, W, H, 11);
      Mesh mesh(W, H, 256 * d.first, 256 * d.second);
      Img strip(f, W, 32), plain(f, W, 32);
      ASSERT_EQ(FOTREL_rotateBlend_LineSharp(&mesh.m, &src.im, &strip.im, 2, 0, W - 1, H), 0);
      ASSERT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &plain.im, 2, 0, W - 1, H), 0);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 2; x < W - 1; ++x) {
          const int32_t sx = std::min(std::max(x - d.first, 0), W - 1);
          const int32_t sy = std::min(std::max(y - d.second, 0), H - 1);
          ASSERT_EQ(luma(strip, x, y), luma(src, sx, sy)) << f << " at " << x << "," << y;
        }
      // Chroma is the plain warp's.
      for (int32_t p = 0; p < strip.planes(); ++p)
        for (int32_t r = 0; r < strip.rows[p] && r < H; ++r)
          for (int32_t b = 0; b < strip.im.pitch[p]; ++b) {
            if (f == 0x501 && (b & 1) == 0) continue;  // packed luma, checked above
            if (p == 0 && f != 0x501) continue;
            const bool inside = f == 0x501 ? b >= 4 && b < 2 * (W - 1) : true;
            if (!inside) continue;
            ASSERT_EQ(strip.at(p, b, r), plain.at(p, b, r)) << f << " plane " << p << " byte " << b;
          }
    }
}

}  // namespace
