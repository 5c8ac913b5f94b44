#include "imaging/blockoffset.h"
#include "imaging/lumincrement.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

// A grid of constant offset (dx, dy) pixels: destination (x, y) reads the
// source at (x - dx, y - dy).
struct Grid {
  BlockOffset* g = nullptr;
  Grid(int32_t dx, int32_t dy) {
    EXPECT_EQ(ZELK_CreateBlockOffset(nullptr, &g, 4, 3), 0);
    for (int32_t i = 0; i < 12; ++i) {
      g->offsetX[i] = dx * 256;
      g->offsetY[i] = dy * 256;
    }
    g->blockShift = 8;
    g->precision = 12;
    g->blockSize = 256;
    g->halfBlock = 128;
    g->blockMask = 127;
  }
  ~Grid() { ZELK_FreeBlockOffset(&g, nullptr); }
};

constexpr int32_t kCb = 100, kCr = 150;

// Luma 50 + x + y, flat chroma; planes sized exactly so a stray read shows.
struct Source {
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> y, c;
  Source(int32_t W, int32_t H, uint32_t format) : y(size_t(W) * H), c(size_t(W) * (H / 2)) {
    img.format = format;
    img.width = W;
    img.height = H;
    img.plane[0] = y.data();
    img.plane[1] = c.data();
    img.pitch[0] = img.pitch[1] = W;
    for (int32_t r = 0; r < H; ++r)
      for (int32_t x = 0; x < W; ++x) y[size_t(r) * W + x] = static_cast<uint8_t>(50 + x + r);
    const bool cbFirst = format == 0x801;
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
      c[i] = static_cast<uint8_t>(cbFirst ? kCb : kCr);
      c[i + 1] = static_cast<uint8_t>(cbFirst ? kCr : kCb);
    }
  }
};

struct Reduced {
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> p[3];
  Reduced(int32_t w, int32_t h, int32_t y0) {
    img.format = 0x604;
    img.width = w;
    img.height = h;
    const int32_t fill[3] = {y0, kCb, kCr};
    for (int k = 0; k < 3; ++k) {
      p[k].assign(size_t(w) * h, static_cast<uint8_t>(fill[k]));
      img.plane[k] = p[k].data();
      img.pitch[k] = w;
    }
  }
};

TEST(EdgeLumIn, WalkRecordsTheWholeBorderOnce) {
  // Masks 10 x 8, R1/N = (2, 3, 7, 6), R2/N one cell right and down; M2 set
  // on part of the border still counts.
  std::vector<uint8_t> M1(80, 0), M2(80, 0);
  M2[4 * 10 + 3] = 255;
  std::vector<int32_t> xs(64), ys(64);
  const int32_t n = getEdgePointList_Localblend(M1.data(), M2.data(), 2, 3, 7, 6, 3, 4, 8, 7, 10,
                                                8, xs.data(), ys.data(), 64);
  ASSERT_EQ(n, 2 * (5 + 3) - 4);
  EXPECT_EQ(xs[0], 0);
  EXPECT_EQ(ys[0], 2);
  std::set<std::pair<int32_t, int32_t>> got, want;
  for (int32_t i = 0; i < n; ++i) got.insert({xs[i], ys[i]});
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x)
      if (x == 0 || y == 0 || x == 4 || y == 2) want.insert({x, y});
  EXPECT_EQ(got, want);
  // Blocked cells in M1 or M2 = 128 leave the usable area.
  for (int32_t x = 2; x < 7; ++x) M1[5 * 10 + x] = 255;
  M2[4 * 10 + 8 - 1] = 128;
  const int32_t m = getEdgePointList_Localblend(M1.data(), M2.data(), 2, 3, 7, 6, 3, 4, 8, 7, 10,
                                                8, xs.data(), ys.data(), 64);
  for (int32_t i = 0; i < m; ++i) {
    EXPECT_LT(ys[i], 2);
    EXPECT_FALSE(xs[i] == 4 && ys[i] == 0);
  }
  EXPECT_GT(m, 0);
  EXPECT_EQ(getEdgePointList_Localblend(M1.data(), M2.data(), 2, 3, 7, 6, 3, 4, 8, 7, 10, 8,
                                        xs.data(), ys.data(), 3),
            3);
  EXPECT_EQ(getEdgePointList_Localblend(nullptr, M2.data(), 2, 3, 7, 6, 3, 4, 8, 7, 10, 8,
                                        xs.data(), ys.data(), 64),
            0);
}

// Closed form: with N = 4 the window of cell (mx, my) covers source columns
// 4 mx - 2 - dx .. 4 mx + 1 - dx and the same rows, so the mean luma is
// 50 + 4 (mx + my) - dx - dy - 1 exactly.
TEST(EdgeLumIn, IncrementsThroughTheGrid) {
  struct Case {
    uint32_t format;
    int32_t dx, dy;
  };
  for (const Case c : {Case{0x802, 0, 0}, Case{0x801, 3, -2}, Case{0x802, -5, 4}}) {
    SCOPED_TRACE(c.dx);
    Grid grid(c.dx, c.dy);
    Source src(96, 64, c.format);
    const int32_t l2 = 5, t2 = 4;
    Reduced red(6, 5, 70);
    std::vector<uint8_t> M2(24 * 16, 0);
    M2[(t2 + 1) * 24 + l2 + 3] = 255;
    std::vector<int8_t> map(30, 9);
    const int32_t xs[] = {0, 3, 5, 2, 0};
    const int32_t ys[] = {0, 1, 4, 2, 4};
    red.p[0][2 * 6 + 2] = 150;     // luma off by more than 39
    red.p[2][4 * 6 + 0] = kCr + 8;  // Cr off by 8
    auto mean = [&](int32_t px, int32_t py) { return 50 + 4 * (l2 + px + t2 + py) - c.dx - c.dy - 1; };
    red.p[0][4 * 6 + 5] = static_cast<uint8_t>(mean(5, 4) + 39);
    int32_t incs[5];
    ASSERT_EQ(getPointLumIn_Localblend(grid.g, 4, &src.img, M2.data(), &red.img, l2, t2, 24, 16,
                                       map.data(), incs, xs, ys, 5),
              0);
    EXPECT_EQ(incs[0], mean(0, 0) - 70);
    EXPECT_EQ(incs[1], -128);  // M2 set
    EXPECT_EQ(incs[2], -39);
    EXPECT_EQ(incs[3], -128);
    EXPECT_EQ(incs[4], -128);
    for (int32_t i = 0; i < 30; ++i) {
      int32_t want = -128;
      for (int32_t k = 0; k < 5; ++k)
        if (ys[k] * 6 + xs[k] == i) want = incs[k];
      EXPECT_EQ(map[i], want) << i;
    }
  }
}

// Windows at the frame's edge average only the samples inside the source.
TEST(EdgeLumIn, FrameEdgeWindowsReadOnlyInside) {
  Source src(16, 12, 0x802);
  Reduced red(4, 3, 50);
  std::vector<uint8_t> M2(4 * 3, 0);
  const int32_t xs[] = {0, 3, 3};
  const int32_t ys[] = {0, 2, 0};
  int32_t incs[3];
  std::vector<int8_t> map(12);
  {
    // Cell (0, 0): columns and rows -2..1, only 0..1 inside: mean 51.
    // Cell (3, 2): columns 10..13 and rows 6..9, all inside: 50 + 20 - 1.
    Grid grid(0, 0);
    ASSERT_EQ(getPointLumIn_Localblend(grid.g, 4, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                       map.data(), incs, xs, ys, 3),
              0);
    EXPECT_EQ(incs[0], 1);
    EXPECT_EQ(incs[1], 19);
    // Cell (3, 0): rows -2..1 -> 0..1, columns 10..13: 50 + 11.5 + 0.5.
    EXPECT_EQ(incs[2], 12);
  }
  {
    // Shifted right by 3: cell (3, 2) reads columns 7..10.
    // Shifted down past the frame: nothing inside.
    Grid right(3, 0), away(0, -40);
    ASSERT_EQ(getPointLumIn_Localblend(right.g, 4, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                       map.data(), incs, xs, ys, 3),
              0);
    EXPECT_EQ(incs[1], 16);  // 50 + 8.5 + 7.5 - 50
    ASSERT_EQ(getPointLumIn_Localblend(away.g, 4, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                       map.data(), incs, xs, ys, 3),
              0);
    for (int32_t v : incs) EXPECT_EQ(v, -128);
  }
  {
    // Points and mask positions past the maps are -128, never read.
    Grid grid(0, 0);
    const int32_t bx[] = {-1, 4, 2};
    const int32_t by[] = {0, 0, 7};
    ASSERT_EQ(getPointLumIn_Localblend(grid.g, 4, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                       map.data(), incs, bx, by, 3),
              0);
    for (int32_t v : incs) EXPECT_EQ(v, -128);
    for (int8_t v : map) EXPECT_EQ(v, -128);
    // N = 1 has an empty window.
    ASSERT_EQ(getPointLumIn_Localblend(grid.g, 1, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                       map.data(), incs, xs, ys, 3),
              0);
    for (int32_t v : incs) EXPECT_EQ(v, -128);
  }
}

TEST(EdgeLumIn, RefusalsAndOtherLayouts) {
  Grid grid(0, 0);
  Source src(16, 12, 0x802);
  Reduced red(4, 3, 50);
  std::vector<uint8_t> M2(12, 0);
  std::vector<int8_t> map(12, 5);
  const int32_t xs[] = {1}, ys[] = {1};
  int32_t inc = 7;
  EXPECT_EQ(getPointLumIn_Localblend(nullptr, 4, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                     map.data(), &inc, xs, ys, 1),
            2);
  EXPECT_EQ(getPointLumIn_Localblend(grid.g, 0, &src.img, M2.data(), &red.img, 0, 0, 4, 3,
                                     map.data(), &inc, xs, ys, 1),
            2);
  EXPECT_EQ(getPointLumIn_Localblend(grid.g, 4, &src.img, M2.data(), &red.img, 0, 0, 0, 3,
                                     map.data(), &inc, xs, ys, 1),
            2);
  EXPECT_EQ(inc, 7);
  EXPECT_EQ(map[0], 5);
  PIXB_OFFSCREEN planar = src.img;
  planar.format = 0x601;
  EXPECT_EQ(getPointLumIn_Localblend(grid.g, 4, &planar, M2.data(), &red.img, 0, 0, 4, 3,
                                     map.data(), &inc, xs, ys, 1),
            0);
  EXPECT_EQ(inc, -128);
}

TEST(EdgeLumIn, WalkThenMeasure) {
  // Usable area = the whole R1/N = (1, 1, 5, 4) of 8 x 6 masks, R2/N the
  // same; constant grid (2, 1); the reduced image 10 darker than the mean
  // of each cell's window.
  Grid grid(2, 1);
  Source src(32, 24, 0x801);
  std::vector<uint8_t> M1(48, 0), M2(48, 0);
  Reduced red(4, 3, 0);
  for (int32_t py = 0; py < 3; ++py)
    for (int32_t px = 0; px < 4; ++px)
      red.p[0][size_t(py) * 4 + px] = static_cast<uint8_t>(50 + 4 * (1 + px + 1 + py) - 3 - 1 - 10);
  std::vector<int8_t> map(12);
  std::vector<int32_t> xs(16), ys(16), incs(16);
  const int32_t n = getEdgePointListAndLumIn_Localblend(
      grid.g, 4, &src.img, M1.data(), M2.data(), 1, 1, 5, 4, 1, 1, 5, 4, 8, 6, &red.img, 0,
      map.data(), xs.data(), ys.data(), incs.data(), 16, 0);
  ASSERT_EQ(n, 2 * (4 + 3) - 4);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(incs[i], 10);
    EXPECT_EQ(map[size_t(ys[i]) * 4 + xs[i]], 10);
  }
  EXPECT_EQ(map[1 * 4 + 1], -128);  // inside, not on the edge
  EXPECT_EQ(getEdgePointListAndLumIn_Localblend(
                nullptr, 4, &src.img, M1.data(), M2.data(), 1, 1, 5, 4, 1, 1, 5, 4, 8, 6, &red.img,
                0, map.data(), xs.data(), ys.data(), incs.data(), 16, 0),
            0);
}

}  // namespace
