// Mesh-warp samplers and drivers: identity and whole-pixel shifts in every
// layout on exactly sized planes (ASan sees any stray access), bytes beside
// the rectangle untouched, the grouping of four, odd segment ends, the copy
// without a mesh, the reduced 4:4:4 warp and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bestshot/fotrelwarp.h"
#include "bestshot/tests/testimages.h"

namespace {

using fotreltest::Img;
using fotreltest::kLayouts;
using fotreltest::halfRows;
using fotreltest::interleaved;

// A mesh of whole-pixel offsets (dx, dy) everywhere, in the form the
// alignment leaves (offsets shifted by 8, steps 0), covering w x h.
struct Mesh {
  std::vector<int32_t> g;
  FOTREL_BLOCKOFFSET m{};
  Mesh(int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t stepX = 0) {
    const int32_t gw = (w + 255) / 256 + 2, gh = (h + 255) / 256 + 2;
    const size_t n = size_t(gw) * gh;
    g.assign(4 * n, 0);
    std::fill(g.begin(), g.begin() + n, dx * 256);
    std::fill(g.begin() + n, g.begin() + 2 * n, dy * 256);
    std::fill(g.begin() + 2 * n, g.begin() + 3 * n, stepX);
    m.offsetX = g.data(), m.offsetY = g.data() + n, m.stepX = g.data() + 2 * n;
    m.stepY = g.data() + 3 * n;
    m.blockShift = 8, m.precision = 12, m.halfBlock = 128, m.blockMask = 127;
    m.gridWidth = gw, m.gridHeight = gh;
    m.safeLeft = std::max(0, dx), m.safeTop = std::max(0, dy);
    m.safeRight = w + std::min(0, dx), m.safeBottom = h + std::min(0, dy);
  }
};

inline int32_t clampTo(int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); }

// Strip byte ranges a rectangle [x0, x1) of output row r writes in plane p.
struct Span {
  int32_t begin, end;
};
Span written(uint32_t f, int32_t p, int32_t x0, int32_t x1) {
  if (f == 0x501) return {2 * x0, 2 * x1};
  if (p == 0) return {x0, x1};
  if (interleaved(f)) return {x0, x1 + (x1 & 1)};
  return {x0 >> 1, ((x1 - 1) >> 1) + 1};
}

// Source column of output pixel x under a whole-pixel shift dx: a single
// pixel clamps its own column; a group of four clamps its first column and
// reads the next three beside it (left of the frame: columns 0 .. 3), each
// held at the last column. Singles come before the first multiple of four
// and from x1 & ~3 on; the packed warper has groups only, from x0.
int32_t lumaColumn(bool packed, int32_t x, int32_t x0, int32_t x1, int32_t dx, int32_t W) {
  const bool single = !packed && (x < ((x0 + 3) & ~3) || x >= (x1 & ~3));
  if (single) return clampTo(x - dx, W - 1);
  const int32_t g = packed ? x0 + ((x - x0) & ~3) : (x & ~3);
  return std::min(clampTo(g - dx, W - 1) + (x - g), W - 1);
}

// Expected strip of a whole-pixel shift (dx, dy) of src over the rect, with
// reads clamped to the frame; dx = dy = 0 is the identity.
void expectShifted(Img& src, Img& strip, int32_t dx, int32_t dy, int32_t x0, int32_t y0,
                   int32_t x1, int32_t y1, const char* what) {
  const uint32_t f = src.im.format;
  const int32_t W = src.im.width, H = src.im.height;
  int32_t bad = 0;
  for (int32_t y = y0; y < y1 && bad < 5; ++y) {
    const int32_t r = y - y0, sy = clampTo(y - dy, H - 1);
    for (int32_t x = x0; x < x1; ++x) {
      if (f == 0x501) {
        const uint8_t* srow = src.im.plane[0] + size_t(sy) * src.im.pitch[0];
        const uint8_t* drow = strip.im.plane[0] + size_t(r) * strip.im.pitch[0];
        // Chroma: Cb (even x) or Cr (odd x) of the pairs' grid at the pair's
        // position moved by half the shift, the mean of two pairs at a half.
        const int32_t odd = x & 1, pairs = odd ? W / 2 : (W + 1) / 2;
        const int32_t hp = 2 * (x >> 1) - dx;
        const int32_t pa = clampTo(hp >> 1, pairs - 1), pb = clampTo((hp >> 1) + (hp & 1), pairs - 1);
        const int32_t want = (srow[4 * pa + 1 + 2 * odd] + srow[4 * pb + 1 + 2 * odd]) / 2;
        const int32_t sx = lumaColumn(true, x, x0, x1, dx, W);
        if (drow[2 * x] != srow[2 * sx] || drow[2 * x + 1] != want) {
          ADD_FAILURE() << what << " YUYV pixel " << x << "," << y;
          ++bad;
        }
        continue;
      }
      const int32_t sx = lumaColumn(false, x, x0, x1, dx, W);
      if (strip.at(0, x, r) != src.at(0, sx, sy)) {
        ADD_FAILURE() << what << " luma " << x << "," << y << " got " << int(strip.at(0, x, r))
                      << " want " << int(src.at(0, sx, sy));
        ++bad;
      }
      if ((x & 1) || (halfRows(f) && (y & 1))) continue;
      // Chroma: the pair's own position moved by half the shift on the
      // chroma grid (and down by half where rows are halved); a half-sample
      // position is the mean of its two or four neighbours, each clamped to
      // the plane, rounded down.
      const int32_t cw = (W + 1) / 2, ch = halfRows(f) ? (H + 1) / 2 : H;
      const int32_t hx = x - dx, hy = halfRows(f) ? y - dy : 2 * (y - dy);  // in half samples
      const int32_t cols[2] = {clampTo(hx >> 1, cw - 1), clampTo((hx >> 1) + (hx & 1), cw - 1)};
      const int32_t srows[2] = {clampTo(hy >> 1, ch - 1), clampTo((hy >> 1) + (hy & 1), ch - 1)};
      const int32_t cr = halfRows(f) ? (y - (y0 + (y0 & 1))) / 2 : r;
      for (int32_t p = 1; p < src.planes(); ++p) {
        for (int32_t b = 0; b < (interleaved(f) ? 2 : 1); ++b) {
          const int32_t dcol = interleaved(f) ? x + b : x / 2;
          int32_t sum = 0;
          for (int32_t i = 0; i < 4; ++i) {
            const int32_t c = cols[i & 1];
            sum += src.at(p, interleaved(f) ? 2 * c + b : c, srows[i >> 1]);
          }
          if (strip.at(p, dcol, cr) != sum / 4) {
            ADD_FAILURE() << what << " chroma plane " << p << " at " << x << "," << y;
            ++bad;
          }
        }
      }
    }
  }
}

// Bytes of the strip outside what the rect writes keep the fill value.
void expectUntouchedBeside(Img& strip, int32_t x0, int32_t x1, int32_t rowsWritten,
                           uint8_t fill, const char* what) {
  const uint32_t f = strip.im.format;
  for (int32_t p = 0; p < strip.planes(); ++p) {
    const Span s = written(f, p, x0, x1);
    for (int32_t r = 0; r < strip.rows[p]; ++r) {
      const bool rowUsed = p == 0 || !halfRows(f) ? r < rowsWritten : r < (rowsWritten + 1) / 2;
      for (int32_t b = 0; b < strip.im.pitch[p]; ++b) {
        if (rowUsed && b >= s.begin && b < s.end) continue;
        if (strip.at(p, b, r) != fill) {
          ADD_FAILURE() << what << " plane " << p << " byte " << b << " row " << r << " written";
          return;
        }
      }
    }
  }
}

TEST(FotrelWarp, IdentityReproducesEveryLayoutAndSize) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{37, 23}, {64, 48}, {300, 9}, {531, 40}, {6, 2}};
  for (uint32_t f : kLayouts)
    for (const Size& s : sizes) {
      Img src(f, s.w, s.h, 7);
      Mesh mesh(s.w, s.h, 0, 0);
      // Strips of at most 32 rows, starting at even rows, as the blend runs.
      for (int32_t y0 = 0; y0 < s.h; y0 += 32) {
        const int32_t y1 = std::min(y0 + 32, s.h);
        Img strip(f, s.w, 32);
        strip.fill(0xA5);
        ASSERT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, 0, y0, s.w, y1), 0);
        const std::string what = "identity " + std::to_string(f) + " " + std::to_string(s.w) +
                                 "x" + std::to_string(s.h);
        expectShifted(src, strip, 0, 0, 0, y0, s.w, y1, what.c_str());
      }
    }
}

// A rectangle inside the frame: whole-pixel offsets move the content exactly
// (reads past the frame repeat its edge) and nothing beside the rectangle of
// the strip changes; the packed warper writes every pixel up to x1 and none
// past it.
TEST(FotrelWarp, WholePixelOffsetsMoveExactlyInsideTheRectangle) {
  struct Case {
    int32_t dx, dy, x0, x1;
  };
  const Case cases[] = {{3, -2, 8, 140}, {-5, 4, 2, 127}, {2, 0, 6, 13}, {0, 3, 10, 11},
                        {7, 1, 0, 200}, {-260, 0, 4, 200}, {4, 40, 120, 200}};
  for (uint32_t f : kLayouts)
    for (const Case& c : cases) {
      Img src(f, 200, 60, 3);
      Mesh mesh(200, 60, c.dx, c.dy);
      const int32_t y0 = 10, y1 = 41;
      Img strip(f, 200, 32);
      strip.fill(0x5A);
      ASSERT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, c.x0, y0, c.x1, y1), 0);
      const std::string what = "shift " + std::to_string(f) + " (" + std::to_string(c.dx) + "," +
                               std::to_string(c.dy) + ") [" + std::to_string(c.x0) + "," +
                               std::to_string(c.x1) + ")";
      if ((c.x1 & 1) == 0) expectShifted(src, strip, c.dx, c.dy, c.x0, y0, c.x1, y1, what.c_str());
      expectUntouchedBeside(strip, c.x0, c.x1, y1 - y0, 0x5A, what.c_str());
    }
}

// Luma bilinear rule: 16 p00 + fx (p01 - p00) ..., truncated.
int32_t bilinearPlane(Img& s, int32_t p, int32_t ix, int32_t iy, int32_t fx, int32_t fy) {
  const int32_t W = s.im.width, H = s.im.height;
  const int32_t x = clampTo(ix, W - 1), y = clampTo(iy, H - 1);
  const int32_t xr = clampTo(x + 1, W - 1), yb = clampTo(y + 1, H - 1);
  const int32_t top = 16 * s.at(p, x, y) + fx * (s.at(p, xr, y) - s.at(p, x, y));
  const int32_t bot = 16 * s.at(p, x, yb) + fx * (s.at(p, xr, yb) - s.at(p, x, yb));
  return (16 * top + fy * (bot - top)) >> 8;
}
int32_t bilinear(Img& s, int32_t ix, int32_t iy, int32_t fx, int32_t fy) {
  return bilinearPlane(s, 0, ix, iy, fx, fy);
}

// Offsets that grow by 1/16 pixel per pixel (step 16 at every node): single
// pixels before the first multiple of four take their own fractions; a group
// of four shares its first pixel's.
TEST(FotrelWarp, LeadingSinglesThenGroupsSharingTheFirstFraction) {
  for (int32_t x0 : {101, 102, 103, 104}) {
    Img src(0x601, 300, 40, 5);
    Mesh mesh(300, 40, 0, 0, 16);
    Img strip(0x601, 300, 32);
    ASSERT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, x0, 8, 126, 9), 0);
    // Segment [x0, 128): offset at x in 1/16 pixel = x + 128 (its in-block
    // position), so the source position is 16 x - (x + 128).
    auto pos = [](int32_t x) { return 16 * x - (x + 128); };
    for (int32_t x = x0; x < 120; ++x) {
      const int32_t g = x < ((x0 + 3) & ~3) ? x : (x & ~3);
      const int32_t p = pos(g);
      const int32_t want = bilinear(src, (p >> 4) + (x - g), 8, p & 15, 0);
      EXPECT_EQ(strip.at(0, x, 0), want) << "x0 " << x0 << " pixel " << x;
    }
  }
}

// Odd segment ends on chroma: with x0 odd the sample half covered on the
// left takes its right neighbour (interleaved: the second byte only); with x1
// odd inside the frame the last sample takes the one before it.
TEST(FotrelWarp, OddEndsTakeTheInnerChromaNeighbour) {
  for (uint32_t f : {0x801u, 0x803u, 0x601u, 0x603u}) {
    Img src(f, 64, 16, 9);
    Mesh mesh(64, 16, 0, 0);
    Img strip(f, 64, 16);
    strip.fill(0);
    ASSERT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, 5, 0, 13, 2), 0);
    if (interleaved(f)) {
      EXPECT_EQ(strip.at(1, 4, 0), 0) << f;  // outside the segment
      EXPECT_EQ(strip.at(1, 5, 0), src.at(1, 7, 0)) << f;
      EXPECT_EQ(strip.at(1, 6, 0), src.at(1, 6, 0)) << f;
      EXPECT_EQ(strip.at(1, 12, 0), src.at(1, 12, 0)) << f;
      EXPECT_EQ(strip.at(1, 13, 0), src.at(1, 11, 0)) << f;
    } else {
      for (int32_t p = 1; p <= 2; ++p) {
        EXPECT_EQ(strip.at(p, 2, 0), src.at(p, 3, 0)) << f;
        EXPECT_EQ(strip.at(p, 3, 0), src.at(p, 3, 0)) << f;
        EXPECT_EQ(strip.at(p, 6, 0), src.at(p, 5, 0)) << f;
      }
    }
  }
}

TEST(FotrelWarp, NoMeshCopiesTheRectangleIntoTheStrip) {
  for (uint32_t f : kLayouts) {
    Img src(f, 97, 70, 11);
    Img strip(f, 97, 32);
    strip.fill(0x33);
    ASSERT_EQ(FOTREL_rotateBlend_Line(nullptr, &src.im, &strip.im, 6, 34, 90, 66), 0);
    expectShifted(src, strip, 0, 0, 6, 34, 90, 66, "copy");
    expectUntouchedBeside(strip, 6, 90, 32, 0x33, "copy");
  }
}

// An odd first row still lands on strip row 0.
TEST(FotrelWarp, StripRowsStartAtZeroWhateverTheFirstRow) {
  Img src(0x803, 80, 50, 13);
  Mesh mesh(80, 50, 0, 0);
  Img strip(0x803, 80, 32);
  ASSERT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, 0, 7, 80, 20), 0);
  expectShifted(src, strip, 0, 0, 0, 7, 80, 20, "odd first row");
}

// A safe rectangle that claims the whole frame while the offsets reach 40
// pixels outside it: reads stay in the frame (ASan) and give the clamped
// result, the same as without a rectangle.
TEST(FotrelWarp, UntrustworthySafeRectangleNeverReadsOutside) {
  for (uint32_t f : kLayouts) {
    Img src(f, 120, 40, 17);
    Mesh lying(120, 40, -40, 30), honest(120, 40, -40, 30);
    lying.m.safeLeft = lying.m.safeTop = 0;
    lying.m.safeRight = 120, lying.m.safeBottom = 40;
    Mesh outside(120, 40, -40, 30);
    outside.m.safeLeft = -8, outside.m.safeRight = 500, outside.m.safeBottom = 900;
    Img a(f, 120, 32), b(f, 120, 32), c(f, 120, 32);
    ASSERT_EQ(FOTREL_rotateBlend_Line(&lying.m, &src.im, &a.im, 0, 4, 120, 36), 0);
    ASSERT_EQ(FOTREL_rotateBlend_Line(&honest.m, &src.im, &b.im, 0, 4, 120, 36), 0);
    ASSERT_EQ(FOTREL_rotateBlend_Line(&outside.m, &src.im, &c.im, 0, 4, 120, 36), 0);
    for (int32_t p = 0; p < a.planes(); ++p) {
      const size_t n = size_t(a.im.pitch[p]) * a.rows[p];
      EXPECT_TRUE(std::equal(a.im.plane[p], a.im.plane[p] + n, b.im.plane[p])) << f << " " << p;
      EXPECT_TRUE(std::equal(c.im.plane[p], c.im.plane[p] + n, b.im.plane[p])) << f << " " << p;
    }
    expectShifted(src, b, -40, 30, 0, 4, 120, 36, "far offsets");
  }
}

TEST(FotrelWarp, RefusalsWriteNothing) {
  Img src(0x801, 64, 32);
  Mesh mesh(64, 32, 0, 0);
  Img strip(0x801, 64, 32), narrow(0x801, 40, 32), other(0x601, 64, 32);
  strip.fill(1);
  struct Case {
    int32_t x0, y0, x1, y1;
  };
  const Case rects[] = {{-2, 0, 10, 4}, {0, 0, 65, 4}, {0, 30, 10, 33}, {10, 0, 10, 4},
                        {0, 0, 64, 0}};
  for (const Case& r : rects) {
    EXPECT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, r.x0, r.y0, r.x1, r.y1), 2);
    EXPECT_EQ(FOTREL_rotateBlend_Line(nullptr, &src.im, &strip.im, r.x0, r.y0, r.x1, r.y1), 2);
  }
  EXPECT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &strip.im, 0, 0, 64, 33), 2);  // 33 rows
  EXPECT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &narrow.im, 0, 0, 64, 8), 2);
  EXPECT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &src.im, &other.im, 0, 0, 64, 8), 2);
  FOTREL_BLOCKOFFSET bad = mesh.m;
  bad.offsetY = nullptr;
  EXPECT_EQ(FOTREL_rotateBlend_Line(&bad, &src.im, &strip.im, 0, 0, 64, 8), 2);
  bad = mesh.m;
  bad.gridHeight = 1;
  EXPECT_EQ(FOTREL_rotateBlend_Line(&bad, &src.im, &strip.im, 0, 0, 64, 8), 2);
  bad = mesh.m;
  bad.blockShift = 40;
  EXPECT_EQ(FOTREL_rotateBlend_Line(&bad, &src.im, &strip.im, 0, 0, 64, 8), 2);
  expectUntouchedBeside(strip, 0, 0, 0, 1, "refused");
  // A layout the warp does not serve is left as it is.
  Img grey(0x701, 64, 32), greyStrip(0x701, 64, 32);
  greyStrip.fill(9);
  EXPECT_EQ(FOTREL_rotateBlend_Line(&mesh.m, &grey.im, &greyStrip.im, 0, 0, 64, 8), 0);
  EXPECT_EQ(greyStrip.at(0, 5, 5), 9);
}

// Grids beyond the frame (a mesh made for a smaller frame) hold their edge
// nodes; nothing is read past the grids.
TEST(FotrelWarp, RowsPastTheGridHoldTheEdgeNodes) {
  Img src(0x601, 700, 600, 19);
  Mesh small(200, 100, 2, 1);  // 3 x 3 nodes
  Img strip(0x601, 700, 32);
  ASSERT_EQ(FOTREL_rotateBlend_Line(&small.m, &src.im, &strip.im, 0, 560, 700, 592), 0);
  expectShifted(src, strip, 2, 1, 0, 560, 700, 592, "past the grid");
}

// The reduced 4:4:4 warp: identity and a whole-pixel shift at e = 0 and 1;
// at e = 1 full-resolution offsets are halved. Other layouts are untouched.
TEST(FotrelWarp, ReducedWarpOfWorkingImages) {
  struct Case {
    int32_t e, dx, dy, rx, ry;
  };
  const Case cases[] = {{0, 0, 0, 0, 0}, {0, 3, -2, 3, -2}, {1, 0, 0, 0, 0}, {1, 4, -6, 2, -3},
                        {2, -8, 4, -2, 1}};
  for (const Case& c : cases) {
    const int32_t w = 181, h = 77, R = 1 << c.e;
    Img src(0x604, w, h, 23), dst(0x604, w, h);
    Mesh mesh(w * R, h * R, c.dx, c.dy);
    FOTREL_ENGINE engine{};
    engine.shift = c.e;
    engine.ratio = R;
    engine.workWidth = w;
    engine.workHeight = h;
    ASSERT_EQ(FOTREL_RotateBlend_optimized(&engine, &mesh.m, &src.im, &dst.im), 0);
    int32_t bad = 0;
    for (int32_t p = 0; p < 3 && bad < 5; ++p)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t sx = lumaColumn(false, x, 0, w, c.rx, w), sy = clampTo(y - c.ry, h - 1);
          if (dst.at(p, x, y) != src.at(p, sx, sy) && bad++ < 5)
            ADD_FAILURE() << "e " << c.e << " plane " << p << " at " << x << "," << y;
        }
  }
  Img nv(0x801, 64, 32), out(0x801, 64, 32);
  out.fill(4);
  Mesh mesh(64, 32, 1, 1);
  FOTREL_ENGINE engine{};
  EXPECT_EQ(FOTREL_RotateBlend_optimized(&engine, &mesh.m, &nv.im, &out.im), 0);
  EXPECT_EQ(out.at(0, 10, 10), 4);
}

// Offsets growing along x by 8 full pixels per block (node c holds 8 c,
// steps 8): at full size the offset at X is (X + 128) / 32 pixels, so a
// working image at 1/2 samples pixel x at 16 x - floor((x + 64) / 2)
// sixteenths, continuous across block edges; groups of four share the
// position of their first pixel.
TEST(FotrelWarp, ReducedWarpFollowsTheStepsWithinBlocks) {
  const int32_t w = 300, h = 8;
  Img src(0x604, w, h, 31), dst(0x604, w, h);
  Mesh mesh(2 * w, 2 * h, 0, 0, 8);
  for (int32_t r = 0; r < mesh.m.gridHeight; ++r)
    for (int32_t c = 0; c < mesh.m.gridWidth; ++c)
      mesh.m.offsetX[r * mesh.m.gridWidth + c] = 8 * c * 256;
  mesh.m.safeLeft = mesh.m.safeTop = mesh.m.safeRight = mesh.m.safeBottom = 0;
  FOTREL_ENGINE engine{};
  engine.shift = 1;
  engine.ratio = 2;
  engine.workWidth = w;
  engine.workHeight = h;
  ASSERT_EQ(FOTREL_RotateBlend_optimized(&engine, &mesh.m, &src.im, &dst.im), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t g = x & ~3;
      const int32_t p = 16 * g - (g + 64) / 2;
      const int32_t want = bilinearPlane(src, 1, std::max(p >> 4, 0) + (x - g), y, p & 15, 0);
      ASSERT_EQ(dst.at(1, x, y), want) << x << "," << y;
    }
}

TEST(FotrelWarp, WholeVariantCutsTheRectangleToEights) {
  Img src(0x802, 120, 64, 29), dst(0x802, 120, 64);
  dst.fill(0);
  Mesh mesh(120, 64, -3, 2);
  int32_t rect[4] = {13, 21, 100, 63};
  ASSERT_EQ(FOTREL_RotateBlend_optimized_Whole(nullptr, &mesh.m, &src.im, &dst.im, rect), 0);
  EXPECT_EQ(rect[0], 8);
  EXPECT_EQ(rect[1], 16);
  EXPECT_EQ(rect[2], 96);
  EXPECT_EQ(rect[3], 56);
  // Absolute rows: dst row y holds output row y.
  for (int32_t y = 16; y < 56; ++y)
    for (int32_t x = 8; x < 96; ++x)
      ASSERT_EQ(dst.at(0, x, y), src.at(0, clampTo(x + 3, 119), clampTo(y - 2, 63))) << x << "," << y;
  EXPECT_EQ(dst.at(0, 50, 10), 0);
}

}  // namespace
