// The face paste's luma read: a three-lobe Lanczos window on the warp's
// 1/16-pixel positions, against the window's closed form evaluated here in
// double precision (within a level: the read's weights are rounded to
// 1/8192); whole-pixel offsets copy; reads past the frame repeat its edge;
// chroma stays the plain warp's nearest sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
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

// sinc(x) sinc(x / 3) at the six taps about position p, normalised.
void lanczos(double p, int32_t* first, double w[6]) {
  const double pi = 3.14159265358979323846;
  const int32_t i = int32_t(std::floor(p));
  *first = i - 2;
  double sum = 0;
  for (int32_t k = 0; k < 6; ++k) {
    const double x = p - (i - 2 + k);
    w[k] = x == 0 ? 1 : 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
    sum += w[k];
  }
  for (int32_t k = 0; k < 6; ++k) w[k] /= sum;
}

// Every fraction k/16 along x and y: each output pixel is the closed-form
// Lanczos read of the source at (x - kx/16, y - ky/16), edge samples
// repeated, within a level.
TEST(FotrelSinc, EveryFractionReadsTheWindowedSinc) {
  for (uint32_t f : {0x501u, 0x801u, 0x601u})
    for (int32_t kx : {0, 1, 5, 8, 11, 15})
      for (int32_t ky : {0, 3, 8, 13}) {
        const int32_t W = 23, H = 17;
        Img src(f, W, H, 9 + kx + ky);
        Mesh mesh(W, H, 16 * kx, 16 * ky);
        Img strip(f, W, 32);
        ASSERT_EQ(FOTREL_rotateBlend_LineSharp(&mesh.m, &src.im, &strip.im, 0, 0, W, H), 0);
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            int32_t cx, cy;
            double wx[6], wy[6];
            lanczos(x - kx / 16.0, &cx, wx);
            lanczos(y - ky / 16.0, &cy, wy);
            double v = 0;
            for (int32_t j = 0; j < 6; ++j)
              for (int32_t i = 0; i < 6; ++i)
                v += wx[i] * wy[j] *
                     luma(src, std::min(std::max(cx + i, 0), W - 1),
                          std::min(std::max(cy + j, 0), H - 1));
            const double want = std::min(std::max(v, 0.0), 255.0);
            ASSERT_LE(std::abs(luma(strip, x, y) - want), 1.0)
                << "format " << f << " fraction " << kx << "/16, " << ky << "/16 at " << x << ","
                << y;
          }
      }
}

// Whole-pixel offsets copy the frame's pixels, with the frame's edge
// repeated past it; chroma is the plain warp's.
TEST(FotrelSinc, WholePixelsCopy) {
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
      for (int32_t p = 0; p < strip.planes(); ++p)
        for (int32_t r = 0; r < strip.rows[p] && r < H; ++r)
          for (int32_t b = 0; b < strip.im.pitch[p]; ++b) {
            if (p == 0 && (f != 0x501 || (b & 1) == 0)) continue;  // luma, checked above
            if (f == 0x501 && (b < 4 || b >= 2 * (W - 1))) continue;  // outside the rect
            ASSERT_EQ(strip.at(p, b, r), plain.at(p, b, r)) << f << " plane " << p << " byte " << b;
          }
    }
}

}  // namespace
