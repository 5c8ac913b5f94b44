// Grid operations: the shifted and whole-pixel forms, foreground rates, cell
// rectangles and the interpolation of covered blocks, checked on linear
// offset fields whose interpolation is exact.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/blockoffset.h"
#include "platform/mmem.h"

namespace {

// Owns one BlockOffset for the length of a test. It is created with a null memory handle, so the
// destructor frees it with null as well, even in tests that hand a pool to the interpolation.
struct Grid {
  BlockOffset* g = nullptr;
  Grid(int32_t gw, int32_t gh) {
    EXPECT_EQ(ZELK_CreateBlockOffset(nullptr, &g, gw, gh), 0);
    // Shift and size must agree: 1 << 8 is 256.
    g->blockShift = 8;
    g->blockSize = 256;
  }
  ~Grid() { ZELK_FreeBlockOffset(&g, nullptr); }
  int32_t& x(int32_t c, int32_t r) { return g->offsetX[r * g->gridWidth + c]; }
  int32_t& y(int32_t c, int32_t r) { return g->offsetY[r * g->gridWidth + c]; }
  // Copies offsetX, offsetY, stepX and stepY in that order, reading all of them through offsetX. A
  // test that nulls offsetX must put it back before calling this; a nulled stepY does no harm
  // here.
  std::vector<int32_t> all() const {
    const int32_t n = g->gridWidth * g->gridHeight;
    std::vector<int32_t> v(g->offsetX, g->offsetX + 4 * n);  // the four grids in one block
    return v;
  }
};

// x = 3 col - 2 row + 5, y = -col + 4 row.
int32_t linX(int32_t c, int32_t r) { return 3 * c - 2 * r + 5; }
int32_t linY(int32_t c, int32_t r) { return -c + 4 * r; }

TEST(BlockGrid, ReSetThenSetDelta2GivesBackTheGrid) {
  Grid a(6, 5);
  const int32_t gw = 6, gh = 5;
  for (int32_t r = 0; r < gh; ++r)
    for (int32_t c = 0; c < gw; ++c) {
      // Multiples of 256 lose no bits in the right shift by 8, so the later left shift can restore
      // them exactly, negative values included.
      a.x(c, r) = (linX(c, r) * 7 - 40) * 256;
      a.y(c, r) = (linY(c, r) * 5 - 9) * 256;
    }
  // Steps are whole-pixel differences to the right neighbour, here 21 in x and -5 in y. The last
  // column has no neighbour and keeps the 0 it was created with.
  for (int32_t r = 0; r < gh; ++r)
    for (int32_t c = 0; c + 1 < gw; ++c) {
      a.g->stepX[r * gw + c] = (a.x(c + 1, r) - a.x(c, r)) / 256;
      a.g->stepY[r * gw + c] = (a.y(c + 1, r) - a.y(c, r)) / 256;
    }
  const auto before = a.all();
  ASSERT_EQ(ZELK_ReSetDelta(nullptr, a.g), 0);
  EXPECT_EQ(a.x(2, 3), linX(2, 3) * 7 - 40);
  EXPECT_EQ(a.y(0, 0), -9);
  EXPECT_EQ(a.g->stepX[7], before[2 * gw * gh + 7]);  // steps untouched
  ASSERT_EQ(ZELK_SetDelta2(nullptr, a.g), 0);
  EXPECT_EQ(a.all(), before);
}

TEST(BlockGrid, MissingGridsAndShifts) {
  EXPECT_EQ(ZELK_ReSetDelta(nullptr, nullptr), 2);
  EXPECT_EQ(ZELK_SetDelta2(nullptr, nullptr), 2);
  Grid a(3, 3);
  a.x(1, 1) = -1000;
  a.y(1, 1) = 77;
  int32_t* keep = a.g->stepY;
  // Clearing the pointer detaches the grid but leaves its values in the shared block, so the
  // comparison below still covers them.
  a.g->stepY = nullptr;
  auto before = a.all();
  EXPECT_EQ(ZELK_SetDelta2(nullptr, a.g), 4);
  EXPECT_EQ(a.all(), before);
  a.g->stepY = keep;
  int32_t* ox = a.g->offsetX;
  a.g->offsetX = nullptr;
  EXPECT_EQ(ZELK_ReSetDelta(nullptr, a.g), 4);
  a.g->offsetX = ox;
  EXPECT_EQ(a.all(), before);
  // Arithmetic shift right; a left shift of 32 or more gives 0.
  a.g->blockShift = 3;
  ASSERT_EQ(ZELK_ReSetDelta(nullptr, a.g), 0);
  // -1000 >> 3 is exactly -125, while 77 >> 3 drops the fraction of 9.625 and gives 9.
  EXPECT_EQ(a.x(1, 1), -125);
  EXPECT_EQ(a.y(1, 1), 9);
  a.g->blockShift = 32;
  ASSERT_EQ(ZELK_SetDelta2(nullptr, a.g), 0);
  EXPECT_EQ(a.x(1, 1), 0);
  // The step is taken from the whole-pixel offsets, -125 - 0, so it survives although the shifted
  // offset itself has become 0.
  EXPECT_EQ(a.g->stepX[3], -125);  // (0, 1) -> (1, 1)
}

TEST(BlockGrid, ForegroundRates) {
  // 8 x 6 map, pitch 10: columns 2..5 of rows 1..3 set.
  std::vector<uint8_t> map(10 * 6, 0);
  // Row 2 holds 128 instead of 255: both count as one full foreground pixel, since the rate is a
  // share of pixels and not a mean value.
  for (int32_t y = 1; y <= 3; ++y)
    for (int32_t x = 2; x <= 5; ++x) map[y * 10 + x] = uint8_t(y == 2 ? 128 : 255);
  // Right and bottom are exclusive: {0, 0, 4, 2} spans 8 pixels, of which columns 2 and 3 of row 1
  // are set, giving 2/8. Empty and reversed rectangles give 0 instead of dividing by their area.
  struct Case {
    __tag_rect r;
    float rate;
  } cases[] = {
      {{0, 0, 8, 6}, 12.0f / 48}, {{2, 1, 6, 4}, 1.0f}, {{0, 0, 4, 2}, 2.0f / 8},
      {{3, 3, 3, 5}, 0.0f},        {{4, 4, 6, 2}, 0.0f}, {{5, 3, 7, 6}, 1.0f / 6},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(CalculateForegroundRate(map.data(), 10, c.r), c.rate)
        << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
}

TEST(BlockGrid, CellRectanglesInTheMap) {
  // One scale, map width over image width, serves both axes. In the second case it is 160/640 =
  // 0.25, so rows 256 to 512 become 64 to 128 and are cut at 120; a separate vertical scale would
  // have given 48 to 96.
  struct Case {
    int32_t col, row, mapW, mapH, imgW, imgH;
    __tag_rect want;
  } cases[] = {
      {1, 1, 160, 120, 640, 480, {0, 0, 64, 64}},
      {2, 2, 160, 120, 640, 640, {64, 64, 128, 120}},    // bottom clipped to the map
      {3, 1, 160, 120, 640, 480, {64, 0, 128, 64}},      // 768 > 640: one block left
      {1, 2, 160, 120, 640, 400, {0, 0, 64, 64}},        // 512 > 400: one block up
      {0, 0, 160, 120, 640, 480, {0, 0, 0, 0}},          // the border cell
      {2, 1, 100, 75, 640, 480, {40, 0, 80, 40}},        // scale 0.15625
      {2, 1, 1, 1, 640, 480, {0, 0, 0, 0}},              // too small to hold a block
  };
  for (const Case& c : cases) {
    // The -9 fill proves that the all-zero results are written by the call and not left over.
    __tag_rect r{-9, -9, -9, -9};
    SetAndScaleRect(c.col, c.row, 256, 256, c.mapW, c.mapH, c.imgW, c.imgH, &r);
    EXPECT_EQ(r.left, c.want.left) << c.col << "," << c.row;
    EXPECT_EQ(r.top, c.want.top) << c.col << "," << c.row;
    EXPECT_EQ(r.right, c.want.right) << c.col << "," << c.row;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.col << "," << c.row;
  }
}

// An 8 x 7 grid over a 1536 x 1280 image (6 x 5 blocks), map at 1/4.
struct Scene {
  Grid grid{8, 7};
  std::vector<uint8_t> map = std::vector<uint8_t>(384 * 320, 0);
  Scene() {
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t c = 0; c < 8; ++c) grid.x(c, r) = linX(c, r), grid.y(c, r) = linY(c, r);
  }
  // Cell (c, r) is block (c - 1, r - 1), 64 map pixels wide at 1/4 scale. Valid cells are 1..6 by
  // 1..5; a border cell has no pixels in the map.
  void markCell(int32_t c, int32_t r) {
    for (int32_t y = (r - 1) * 64; y < r * 64; ++y)
      for (int32_t x = (c - 1) * 64; x < c * 64; ++x) map[y * 384 + x] = 255;
  }
  int32_t run(__tag_rect rect, MHandle memory = nullptr) {
    return ZELK_InterpolationOffset(memory, grid.g, rect, map.data(), 384, 384, 320, 1536, 1280);
  }
};

// Blocks 1..4 by 1..3: cells 2..5 by 2..4.
constexpr __tag_rect kRect{256 + 10, 256 + 3, 4 * 256 + 100, 3 * 256 + 200};

TEST(BlockGrid, InterpolationRestoresALinearField) {
  Scene s;
  // The four corners stay background and carry the correction. Along row 2, x runs from 7 at
  // column 2 to 16 at column 5, so the covered cells between them must come back as 10 and 13.
  const int32_t fore[][2] = {{3, 2}, {4, 2}, {5, 3}, {4, 4}, {3, 4}, {2, 3}};
  for (auto& f : fore) s.markCell(f[0], f[1]), s.grid.x(f[0], f[1]) = 999, s.grid.y(f[0], f[1]) = -999;
  // These two cells are not marked in the map, yet they must be recomputed: the interior is filled
  // from the boundary whether covered or not.
  for (int32_t c : {3, 4}) s.grid.x(c, 3) = 555, s.grid.y(c, 3) = 555;  // interior
  ASSERT_EQ(s.run(kRect), 0);
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t c = 0; c < 8; ++c) {
      EXPECT_EQ(s.grid.x(c, r), linX(c, r)) << c << "," << r;
      EXPECT_EQ(s.grid.y(c, r), linY(c, r)) << c << "," << r;
    }
}

TEST(BlockGrid, AllForegroundBoundaryKeepsItsValues) {
  Scene s;
  for (int32_t r = 2; r <= 4; ++r)
    for (int32_t c = 2; c <= 5; ++c) s.markCell(c, r);
  // This corner lies on neither row 3 nor columns 3 and 4, so its 40 must not reach the interior
  // cells checked below.
  s.grid.x(2, 2) = 40;  // a boundary value that is kept
  s.grid.x(3, 3) = 555, s.grid.x(4, 3) = -555;
  ASSERT_EQ(s.run(kRect), 0);
  EXPECT_EQ(s.grid.x(2, 2), 40);
  // The interior averages the lines between the kept boundary cells.
  for (int32_t c : {3, 4}) {
    EXPECT_EQ(s.grid.x(c, 3), linX(c, 3));
    EXPECT_EQ(s.grid.y(c, 3), linY(c, 3));
  }
}

TEST(BlockGrid, OneBackgroundCellFeedsTheWholeBoundary) {
  Scene s;
  for (int32_t r = 2; r <= 4; ++r)
    for (int32_t c = 2; c <= 5; ++c)
      if (!(c == 5 && r == 3)) s.markCell(c, r);
  // Cell (5, 3) is the sole background cell on the boundary, so its offset (14, 7) spreads to the
  // whole rectangle, interior included.
  ASSERT_EQ(s.run(kRect), 0);
  for (int32_t r = 2; r <= 4; ++r)
    for (int32_t c = 2; c <= 5; ++c) {
      EXPECT_EQ(s.grid.x(c, r), linX(5, 3)) << c << "," << r;
      EXPECT_EQ(s.grid.y(c, r), linY(5, 3)) << c << "," << r;
    }
}

TEST(BlockGrid, RectangleInsideOneBlockChangesNothing) {
  for (int fore = 0; fore < 2; ++fore) {
    Scene s;
    if (fore) s.markCell(3, 3);
    s.grid.x(3, 3) = 1234;
    const auto before = s.grid.all();
    // Both corners fall in block (2, 2), which is cell (3, 3). A single cell has no neighbours in
    // the rectangle to interpolate from, so 1234 stays whether the cell is covered or not.
    ASSERT_EQ(s.run({2 * 256 + 5, 2 * 256 + 5, 2 * 256 + 50, 2 * 256 + 60}), 0);
    EXPECT_EQ(s.grid.all(), before);
  }
}

TEST(BlockGrid, RectanglesPastTheGridAreClippedOrRefused) {
  Scene s;
  auto before = s.grid.all();
  // Wholly outside, reversed or bad arguments: refused, nothing changes.
  for (__tag_rect r : {__tag_rect{9000, 0, 9500, 100}, __tag_rect{0, 7000, 50, 7100},
                       __tag_rect{-500, -500, -10, -10}, __tag_rect{300, 300, 200, 400}})
    EXPECT_EQ(s.run(r), 2);
  EXPECT_EQ(ZELK_InterpolationOffset(nullptr, s.grid.g, kRect, nullptr, 384, 384, 320, 1536, 1280), 2);
  EXPECT_EQ(ZELK_InterpolationOffset(nullptr, s.grid.g, kRect, s.map.data(), 384, 384, 320, 0, 1280), 2);
  EXPECT_EQ(s.grid.all(), before);
  // Reaching past the right and bottom edges: clipped to the last cells; a
  // linear field stays linear.
  s.markCell(5, 3);
  s.grid.x(5, 3) = 999;
  // Clipping leaves cells 4..6 by 3..5. The covered cell (5, 3) sits on the top edge between x
  // values 11 and 17, which gives back 14.
  ASSERT_EQ(s.run({3 * 256, 2 * 256, 40000, 30000}), 0);
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(s.grid.x(c, r), linX(c, r)) << c << "," << r;
  // Negative left and top start at the first block.
  Scene t;
  t.markCell(2, 1);
  t.grid.x(2, 1) = 999;
  ASSERT_EQ(t.run({-300, -300, 3 * 256, 2 * 256}), 0);
  EXPECT_EQ(t.grid.x(2, 1), linX(2, 1));
}

TEST(BlockGrid, InterpolationWithoutMemoryChangesNothing) {
  Scene s;
  s.markCell(3, 2);
  s.grid.x(3, 2) = 999;
  auto before = s.grid.all();
  // 96 bytes are enough to create the pool but not for the working memory, so the call must fail
  // with 4 before it has altered the grid.
  std::vector<uint8_t> block(96);
  MHandle pool = MMemMgrCreate(block.data(), uint32_t(block.size()));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(s.run(kRect, pool), 4);
  EXPECT_EQ(s.grid.all(), before);
  MMemMgrDestroy(pool);
}

}  // namespace
