#include "objremove/fixmask.h"

#include <gtest/gtest.h>

#include <vector>

#include "maskdraw.h"
#include "platform/mmem.h"

namespace {

using Rows = std::vector<std::string>;

struct LineCase {
  const char* name;
  Rows in;
  Rows out;
  int32_t count;
};

TEST(FixMask, SingleLinesAndPoints) {
  const LineCase cases[] = {
      {"isolated pixel", {".....", "..#..", "....."}, {".....", ".....", "....."}, 0},
      {"free line with a spur below",
       {".......", ".#####.", "...#...", "......."},
       {".......", ".......", ".......", "......."},
       5},
      {"free vertical line", {"...", ".#.", ".#.", ".#.", "..."}, {"...", "...", "...", "...", "..."}, 3},
      {"line touching two blobs diagonally",
       {"##.....##", "##.....##", "..#####..", "........."},
       {"##.....##", "##.....##", ".#######.", "........."},
       0},
      {"bar two pixels thick",
       {"........", ".######.", ".######.", "........"},
       {"........", ".######.", ".######.", "........"},
       0},
      {"solid rectangle",
       {".....", ".###.", ".###.", ".###.", "....."},
       {".....", ".###.", ".###.", ".###.", "....."},
       0},
  };
  for (const auto& c : cases) {
    Drawn d(c.in);
    EXPECT_EQ(removeSingleLineAndPointNew(d.m.data(), d.w, d.h), c.count) << c.name;
    EXPECT_EQ(d.rows(), c.out) << c.name;
  }
}

TEST(FixMask, ThinConnections) {
  const LineCase cases[] = {
      {"line hanging below a blob",
       {".......", "..###..", "..###..", "..###..", "...#...", "...#...", "...#...", "...#...", "......."},
       {".......", "..###..", "..###..", "..###..", ".......", ".......", ".......", ".......", "......."},
       3},
      {"bridge between two blobs",
       {"...........", ".###...###.", ".###...###.", ".#########.", ".###...###.", "..........."},
       {"...........", ".###...###.", ".###...###.", ".###...###.", ".###...###.", "..........."},
       3},
      {"bar two pixels thick",
       {"........", ".######.", ".######.", "........"},
       {"........", ".######.", ".######.", "........"},
       0},
  };
  for (const auto& c : cases) {
    Drawn d(c.in);
    EXPECT_EQ(removeLineConnectionNew(d.m.data(), d.w, d.h), c.count) << c.name;
    EXPECT_EQ(d.rows(), c.out) << c.name;
  }
}

TEST(FixMask, CodeMaps) {
  Drawn d({"##.", ".#.", "#.."});
  EXPECT_EQ(cvtMaskTo4Cnct(d.m.data(), d.w, d.h), 1);  // (0, 2) stands alone
  const std::vector<uint8_t> four = {CNCT_RIGHT, CNCT_LEFT | CNCT_DOWN, 0, 0, CNCT_UP, 0, 0, 0, 0};
  EXPECT_EQ(d.m, four);
  Drawn e({"##.", ".#.", "#.."});
  cvtMaskTo4Cnct(e.m.data(), e.w, e.h);
  cvt4CnctTo8Cnct(e.m.data(), e.w, e.h);
  // (0, 0) and (1, 1) meet diagonally although they share (1, 0).
  EXPECT_EQ(e.m[0], CNCT_RIGHT | CNCT_DOWNRIGHT);
  EXPECT_EQ(e.m[4], CNCT_UP | CNCT_UPLEFT);
  Drawn f({"##.", ".#.", "#.."});
  EXPECT_EQ(cal8CnctMask(&f.m[3], 3, 3, 1, 1), CNCT_UP | CNCT_UPLEFT | CNCT_DOWNLEFT);
  EXPECT_EQ(cal4CnctMask(&f.m[0], 3, 3, 0, 0), CNCT_RIGHT);
}

TEST(FixMask, SmallAndLineRegions) {
  // Kept when area > minimum and area > long side + max(short side, long / 2 - 1).
  const struct {
    int32_t w, h, minArea;
    bool stays;
  } cases[] = {{1, 20, 10, false},  // 20 <= 20 + max(1, 9)
               {20, 1, 10, false},
               {5, 5, 10, true},    // 25 > 5 + 5
               {2, 5, 10, false},   // area 10 never stays with minimum 10
               {3, 8, 5, true},     // 24 > 8 + 3
               {1, 4, 2, false},    // 4 <= 4 + max(1, 1)
               {6, 6, 40, false}};
  for (const auto& c : cases) {
    const int32_t W = 30, H = 30;
    std::vector<uint8_t> m(W * H, 0);
    for (int32_t y = 2; y < 2 + c.h; ++y)
      for (int32_t x = 3; x < 3 + c.w; ++x) m[y * W + x] = 255;
    const auto before = m;
    EXPECT_EQ(delLineAndSmallRegion(nullptr, m.data(), W, H, c.minArea), 0);
    if (c.stays) {
      EXPECT_EQ(m, before) << c.w << "x" << c.h;
    } else {
      EXPECT_EQ(m, std::vector<uint8_t>(W * H, 0)) << c.w << "x" << c.h;
    }
  }
}

TEST(FixMask, ExpandValues) {
  const int32_t table[][2] = {{1, 3}, {4, 10}, {5, 10}, {6, 11}, {10, 15}, {11, 15},
                              {20, 20}, {21, 19}, {33, 18}, {45, 17}, {57, 16},
                              {69, 15}, {80, 15}, {81, 15}, {5000, 15}};
  for (const auto& t : table) EXPECT_EQ(getExpandValue(t[0]), t[1]) << t[0];
}

TEST(FixMask, ConnectTwoPoints) {
  const int32_t W = 8, H = 8;
  std::vector<int16_t> m(W * H, 0);
  connectTwoPoints4(m.data(), W, 3, 3, 3, 3, -2, 1);
  EXPECT_EQ(m[3 * W + 3], -2);
  int32_t n = 0;
  for (auto v : m) n += v != 0;
  EXPECT_EQ(n, 1);
  std::fill(m.begin(), m.end(), 0);
  m[4 * W + 2] = 1;  // the kept label is never overwritten
  connectTwoPoints4(m.data(), W, 2, 6, 2, 1, -3, 1);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool on = x == 2 && y >= 1 && y <= 6;
      EXPECT_EQ(m[y * W + x], on ? (y == 4 ? 1 : -3) : 0) << x << "," << y;
    }
  // A slanted line: 4-connected from one end to the other.
  std::fill(m.begin(), m.end(), 0);
  connectTwoPoints4(m.data(), W, 0, 0, 6, 3, -1, 5);
  for (int32_t x = 0; x <= 6; ++x) {
    int32_t inColumn = 0;
    for (int32_t y = 0; y < H; ++y) inColumn += m[y * W + x] != 0;
    EXPECT_GE(inColumn, 1) << x;
  }
  EXPECT_EQ(m[0], -1);
  EXPECT_EQ(m[3 * W + 6], -1);
}

TEST(FixMask, ShadowTest) {
  const int32_t S = 40;
  std::vector<uint8_t> work(S * S, 0);
  int16_t l[256], r[256], t[256], b[256];
  int32_t count[256];
  // 3 x 20 candidate, 60 pixels: a shadow by the small-side rule.
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 3; ++x) work[(5 + y) * S + 5 + x] = 254;
  l[0] = 0; r[0] = S - 1; t[0] = 0; b[0] = S - 1;
  EXPECT_EQ(regionGrowInRect4(nullptr, work.data(), S, count, l, r, t, b, 0, 5, 5, 254), 59);
  EXPECT_EQ(l[0], 5); EXPECT_EQ(r[0], 7); EXPECT_EQ(t[0], 5); EXPECT_EQ(b[0], 24);
  EXPECT_EQ(isShadow(work.data(), S, count, l, r, t, b, 0), 1);
  EXPECT_EQ(cleanMark(work.data(), S, l, r, t, b, 0), 60);
  // Wide candidate whose column heights jump by 3: not a shadow.
  std::fill(work.begin(), work.end(), 0);
  for (int32_t x = 0; x < 12; ++x)
    for (int32_t y = 0; y < (x < 6 ? 6 : 9); ++y) work[(2 + y) * S + 2 + x] = 254;
  l[1] = 0; r[1] = S - 1; t[1] = 0; b[1] = S - 1;
  regionGrowInRect4(nullptr, work.data(), S, count, l, r, t, b, 1, 2, 2, 254);
  EXPECT_EQ(isShadow(work.data(), S, count, l, r, t, b, 1), 0);
  // The same band with even heights is one.
  std::fill(work.begin(), work.end(), 0);
  for (int32_t x = 0; x < 12; ++x)
    for (int32_t y = 0; y < 6 + (x & 1); ++y) work[(2 + y) * S + 2 + x] = 254;
  l[1] = 0; r[1] = S - 1; t[1] = 0; b[1] = S - 1;
  regionGrowInRect4(nullptr, work.data(), S, count, l, r, t, b, 1, 2, 2, 254);
  EXPECT_EQ(isShadow(work.data(), S, count, l, r, t, b, 1), 1);
}

// A region (128 in the mask, as after its rebuild) with a band of the
// before map below it that the mask lost.
struct ShadowScene {
  static constexpr int32_t W = 40, H = 40;
  std::vector<uint8_t> before, mask;
  ShadowScene() : before(W * H, 0), mask(W * H, 0) {
    for (int32_t y = 10; y < 20; ++y)
      for (int32_t x = 12; x < 22; ++x) mask[y * W + x] = before[y * W + x] = 128;
    for (int32_t y = 20; y < 23; ++y)
      for (int32_t x = 12; x < 22; ++x) before[y * W + x] = 255;  // 3-row shadow
  }
};

TEST(FixMask, ShadowBandBelowIsRestored) {
  ShadowScene s;
  const MRECT window = {12, 10, 22, 20};
  // The band's three rows and the seed row under the region, 10 wide.
  EXPECT_EQ(fixShadow(nullptr, s.before.data(), s.mask.data(), &window, s.W, s.H), 40);
  for (int32_t y = 0; y < s.H; ++y)
    for (int32_t x = 0; x < s.W; ++x) {
      const bool in = x >= 12 && x < 22 && y >= 10 && y < 23;
      EXPECT_EQ(s.mask[y * s.W + x], in ? 255 : 0) << x << "," << y;
    }
}

TEST(FixMask, ShadowPassesSkippedAtEdges) {
  // The window starts at column 0 and ends on the last row: no left pass and
  // no pass below, so the band left of the region stays out; the right pass
  // finds nothing. The region's 128 marks become 255.
  const int32_t W = 30, H = 20;
  std::vector<uint8_t> before(W * H, 0), mask(W * H, 0);
  for (int32_t y = 5; y < H; ++y)
    for (int32_t x = 3; x < 10; ++x) mask[y * W + x] = before[y * W + x] = 128;
  for (int32_t y = 5; y < H; ++y) before[y * W + 1] = before[y * W + 2] = 255;
  const MRECT window = {0, 5, 10, H};
  EXPECT_EQ(fixShadow(nullptr, before.data(), mask.data(), &window, W, H), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      EXPECT_EQ(mask[y * W + x], (y >= 5 && x >= 3 && x < 10) ? 255 : 0) << x << "," << y;
  // The same band right of the region is found by the right pass: the seed
  // column and the two band columns, 15 rows.
  std::vector<uint8_t> before2(W * H, 0), mask2(W * H, 0);
  for (int32_t y = 5; y < H; ++y)
    for (int32_t x = 3; x < 10; ++x) mask2[y * W + x] = before2[y * W + x] = 128;
  for (int32_t y = 5; y < H; ++y) before2[y * W + 10] = before2[y * W + 11] = 255;
  EXPECT_EQ(fixShadow(nullptr, before2.data(), mask2.data(), &window, W, H), 45);
  EXPECT_EQ(mask2[12 * W + 11], 255);
  EXPECT_EQ(mask2[12 * W + 12], 0);
}

TEST(FixMask, MainRegionRepairKeepsBlobsDropsLinesAndSpecks) {
  const int32_t W = 60, H = 50;
  std::vector<uint8_t> m(W * H, 0);
  auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) m[y * W + x] = 200;  // any non-zero is set
  };
  fill(10, 10, 22, 24);   // blob
  fill(35, 10, 47, 24);   // second blob
  fill(22, 16, 35, 17);   // one-pixel bridge between them
  fill(5, 40, 25, 41);    // free line
  fill(50, 2, 51, 3);     // speck
  fill(52, 30, 54, 32);   // 2 x 2 blob: eroded away, nothing to regrow from
  fixMaskWithMainRegion(nullptr, m.data(), W, H);
  for (auto v : m) ASSERT_TRUE(v == 0 || v == 255);
  auto at = [&](int32_t x, int32_t y) { return m[y * W + x]; };
  EXPECT_EQ(at(16, 17), 255);
  EXPECT_EQ(at(41, 17), 255);
  EXPECT_EQ(at(10, 10), 255);  // corners rebuilt to the shape before erosion
  EXPECT_EQ(at(46, 23), 255);
  // The bridge was part of both blobs before the erosion: it is regrown.
  EXPECT_EQ(at(28, 16), 255);
  EXPECT_EQ(at(28, 15), 0);
  EXPECT_EQ(at(15, 40), 0);  // line gone
  EXPECT_EQ(at(50, 2), 0);   // speck gone
  EXPECT_EQ(at(52, 30), 0);
  EXPECT_EQ(at(9, 17), 0);   // nothing grows outside the old shape
}

TEST(FixMask, MainRegionRepairWithoutMemoryLeavesMaskUntouched) {
  alignas(8) static uint8_t pool[1024];
  MHandle mem = MMemMgrCreate(pool, sizeof pool);
  ASSERT_NE(mem, nullptr);
  const int32_t W = 64, H = 64;
  std::vector<uint8_t> m(W * H, 0);
  for (int32_t x = 5; x < 30; ++x) m[20 * W + x] = 7;  // a line that would go
  const auto before = m;
  EXPECT_EQ(fixMaskWithMainRegion(mem, m.data(), W, H), m.data());
  EXPECT_EQ(m, before);
  // Window map refused: the re-growth reports 4.
  std::vector<uint8_t> b2(W * H, 0), m2(W * H, 0);
  for (int32_t y = 10; y < 30; ++y)
    for (int32_t x = 10; x < 30; ++x) b2[y * W + x] = m2[y * W + x] = 255;
  const MRECT win = {0, 0, W, H};
  EXPECT_EQ(fixSingleErodeRegion(mem, b2.data(), m2.data(), W, H, &win, 10, 10, 2), 4);
}

TEST(FixMask, NearFragmentsJoinTheirRegion) {
  // Fragments one pixel apart are joined; one 4 rows away is not.
  Drawn d({"..............",
           ".###.###......",
           ".###.###......",
           ".###.###......",
           "..............",
           "..............",
           "..............",
           "..............",
           ".###..........",
           ".###.........."});
  TRegionLabel set{};
  ASSERT_EQ(ZELKTRegionLabel_Init(nullptr, &set, 0, 0, d.w, d.h, d.w, d.h, 16), 0);
  ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &set, d.m.data(), 4, 255, 1), 3);
  const int32_t idx = getRegionIdx(&set, 1, 1);
  ASSERT_GE(idx, 0);
  const int32_t area = connectNearRegion(&set, idx, 2);
  EXPECT_EQ(getRegionIdx(&set, 6, 2), idx);
  EXPECT_NE(getRegionIdx(&set, 1, 8), idx);
  EXPECT_GE(area, 18 + 2);  // both squares and the joining line
  EXPECT_EQ(getRegionIdx(&set, 0, 0), -1);
  ZELKTRegionLabel_Clear(nullptr, &set);
}

}  // namespace
