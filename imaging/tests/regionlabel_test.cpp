#include "imaging/regionlabel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/regionops.h"
#include "imaging/tests/poolroom.h"
#include "platform/mmem.h"

namespace {

// A byte map drawn from rows of text: '#' is 255, '.' is 0.
struct Drawn {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  explicit Drawn(std::initializer_list<const char*> rows) {
    for (const char* r : rows) {
      w = static_cast<int32_t>(std::string(r).size());
      for (int32_t x = 0; x < w; ++x) px.push_back(r[x] == '#' ? 255 : 0);
      ++h;
    }
  }
};

struct Set {
  TRegionLabel s{};
  Set(int32_t w, int32_t h, int32_t cap = 64) {
    EXPECT_EQ(ZELKTRegionLabel_Init(nullptr, &s, 0, 0, w, h, w, h, cap), 0);
  }
  ~Set() { ZELKTRegionLabel_Clear(nullptr, &s); }
  int16_t at(int32_t x, int32_t y) const { return s.labelMap[y * s.width + x]; }
};

int32_t label(Set& set, const Drawn& d, int32_t conn, int32_t relabel = 1) {
  return ZELKTRegionLabel_RegionLabel(nullptr, &set.s, d.px.data(), conn, 255, relabel);
}

TEST(RegionLabel, SmallDrawnMapsGetTheExpectedLabels) {
  {  // corner contact
    Drawn d({"#.", ".#"});
    Set a(2, 2), b(2, 2);
    EXPECT_EQ(label(a, d, 8), 1);
    EXPECT_EQ(label(b, d, 4), 2);
  }
  {  // a U whose arms meet below: one region, box over both arms
    Drawn d({"#...#", "#...#", "#####"});
    Set s(5, 3);
    ASSERT_EQ(label(s, d, 4), 1);
    const TRegion& g = s.s.regions[0];
    EXPECT_EQ(g.area, 9);
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.right, 4);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.bottom, 2);
  }
  {  // two areas starting in the top row: the right one is region 1
    Drawn d({"##..#", "##..#"});
    Set s(5, 2);
    ASSERT_EQ(label(s, d, 8), 2);
    EXPECT_EQ(s.at(4, 0), 1);
    EXPECT_EQ(s.at(0, 0), 2);
    EXPECT_EQ(s.s.regions[0].left, 4);
  }
  {  // capacity 3: two labels to hand out, the third run stays 0
    Drawn d({"#.#.#"});
    Set s(5, 1, 3);
    ASSERT_EQ(label(s, d, 4), 2);
    EXPECT_EQ(s.at(4, 0), 1);
    EXPECT_EQ(s.at(2, 0), 2);
    EXPECT_EQ(s.at(0, 0), 0);
  }
  {  // relabel 0 leaves the provisional labels, capacity - 1 downward
    Drawn d({"#.#.#"});
    Set s(5, 1, 10);
    ASSERT_EQ(label(s, d, 4, 0), 3);
    EXPECT_EQ(s.at(4, 0), 9);
    EXPECT_EQ(s.at(2, 0), 8);
    EXPECT_EQ(s.at(0, 0), 7);
  }
}

TEST(RegionLabel, CompactionAfterDeletingTheFirstRegion) {
  Drawn d({"#.#.#"});
  Set s(5, 1);
  ASSERT_EQ(label(s, d, 4), 3);
  s.s.regions[0].index = -1;  // the run at column 4
  ASSERT_EQ(ZELKResetRegionLabel(nullptr, &s.s), 0);
  EXPECT_EQ(s.s.count, 2);
  EXPECT_EQ(s.at(4, 0), 0);
  EXPECT_EQ(s.at(2, 0), 1);
  EXPECT_EQ(s.at(0, 0), 2);
  EXPECT_EQ(s.s.regions[0].index, 0);
  EXPECT_EQ(s.s.regions[1].left, 0);
}

TEST(RegionLabel, CentroidCoversTheWholeBox) {
  // A 3 x 3 square at (10, 20): all nine pixels count, so (11, 21); a one-row
  // region has a centroid too.
  std::vector<uint8_t> m(40 * 30, 0);
  for (int y = 20; y < 23; ++y)
    for (int x = 10; x < 13; ++x) m[y * 40 + x] = 255;
  for (int x = 2; x < 9; ++x) m[3 * 40 + x] = 255;
  Set s(40, 30);
  ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &s.s, m.data(), 4, 255, 1), 2);
  CalcCentroid(&s.s, 0);
  CalcCentroid(&s.s, 1);
  EXPECT_EQ(s.s.regions[0].centroidX, 5);
  EXPECT_EQ(s.s.regions[0].centroidY, 3);
  EXPECT_EQ(s.s.regions[1].centroidX, 11);
  EXPECT_EQ(s.s.regions[1].centroidY, 21);
  EXPECT_EQ(s.s.regions[1].centroidValid, 1);
}

TEST(RegionLabel, LabelsGoPast255WithoutWrapping) {
  // 600 isolated pixels: labels up to 600 in the 16-bit map.
  const int32_t w = 60, h = 20;
  std::vector<uint8_t> m(w * h, 0);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) m[y * w + x] = 255;
  Set s(w, h, 1000);
  ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &s.s, m.data(), 8, 255, 1), 300);
  EXPECT_EQ(s.at(0, 18), 300);
  EXPECT_EQ(s.at(58, 0), 1);
  for (int k = 0; k < 300; ++k) EXPECT_EQ(s.s.regions[k].area, 1);
}

TEST(RegionLabel, InPlaceLabellerJoinsAndCompacts) {
  // Non-zero values of the label map itself; a U joins two starts.
  Drawn d({"#.#..#", "###..#", "......", "#....."});
  for (int conn : {4, 8}) {
    Set s(d.w, d.h);
    for (size_t i = 0; i < d.px.size(); ++i) s.s.labelMap[i] = d.px[i] ? 7 : 0;
    ASSERT_EQ(ZELKTRegionLabel_RegionLabel_Self(nullptr, &s.s, conn), 3);
    EXPECT_EQ(s.at(0, 0), 1);
    EXPECT_EQ(s.at(2, 0), 1);
    EXPECT_EQ(s.at(5, 0), 2);
    EXPECT_EQ(s.at(0, 3), 3);
    EXPECT_EQ(s.s.regions[0].area, 5);
    EXPECT_EQ(s.s.regions[0].right, 2);
    EXPECT_EQ(s.s.regions[2].index, 2);
  }
}

TEST(RegionLabel, AllocationFailuresAreReported) {
  std::vector<uint8_t> block(8192);
  MHandle pool = MMemMgrCreate(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_NE(pool, nullptr);
  TRegionLabel s{};
  EXPECT_EQ(ZELKTRegionLabel_Init(pool, &s, 0, 0, 100, 100, 100, 100, 10), 4);
  EXPECT_EQ(s.regions, nullptr);
  EXPECT_EQ(s.labelMap, nullptr);
  EXPECT_EQ(ZELKTRegionLabel_Init(pool, &s, 0, 0, 10, 10, 10, 10, 40000), 2);
  EXPECT_EQ(ZELKTRegionLabel_Init(pool, &s, 0, 0, 40000, 1, 40000, 1, 4), 2);
  // The set fits, the labeller's run table does not.
  ASSERT_EQ(ZELKTRegionLabel_Init(pool, &s, 0, 0, 20, 20, 20, 20, 60), 0);
  void* hog = MMemAlloc(pool, largestFree(pool, 8192));
  std::vector<uint8_t> m(400, 255);
  s.labelMap[0] = 77;
  EXPECT_EQ(ZELKTRegionLabel_RegionLabel(pool, &s, m.data(), 4, 255, 1), -4);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.labelMap[0], 77);
  MMemFree(pool, hog);
  ASSERT_EQ(ZELKTRegionLabel_RegionLabel(pool, &s, m.data(), 4, 255, 1), 1);
  hog = MMemAlloc(pool, largestFree(pool, 8192));
  s.regions[0].index = -1;
  EXPECT_EQ(ZELKResetRegionLabel(pool, &s), 4);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.labelMap[5], 1);
  EXPECT_EQ(ZELKSD_Filter_Size(pool, &s, 1000, 0, 0, 1000, 1), -4);
  MMemFree(pool, hog);
  ZELKTRegionLabel_Clear(pool, &s);
  MMemMgrDestroy(pool);
}

TEST(RegionLabel, BestShotScratchArena) {
  Drawn d({"#.#", "#.#"});
  Set s(3, 2);
  std::vector<uint8_t> arena(3 * 4 + 64 * sizeof(TRegionRun) + 64);
  TRegionScratch sc{arena.data(), static_cast<int32_t>(arena.size()), 16};
  EXPECT_EQ(FOTRELTRegionLabel_RegionLabel(nullptr, &sc, &s.s, d.px.data(), 4, 255, 1), 0);
  EXPECT_EQ(s.s.count, 2);
  EXPECT_EQ(sc.used, 16);
  // Too small an arena: 4, the offset given back, no regions.
  TRegionScratch tiny{arena.data(), 100, 16};
  EXPECT_EQ(FOTRELTRegionLabel_RegionLabel(nullptr, &tiny, &s.s, d.px.data(), 4, 255, 1), 4);
  EXPECT_EQ(tiny.used, 16);
  EXPECT_EQ(s.s.count, 0);
  ASSERT_EQ(FOTRELTRegionLabel_RegionLabel(nullptr, &sc, &s.s, d.px.data(), 4, 255, 1), 0);
  EXPECT_EQ(FOTRELSD_Filter_Size(nullptr, &sc, &s.s, 100, 0, 0, 100, 1), 2);
  s.s.regions[1].index = -1;
  EXPECT_EQ(FOTRELResetRegionLabel(nullptr, &sc, &s.s), 0);
  EXPECT_EQ(s.s.count, 1);
  EXPECT_EQ(sc.used, 16);
}

// ------------------------------------------------------------ region ops

TEST(RegionOps, SizeAndShapeFilters) {
  struct Case { int32_t w, h; bool keptMinSide2, keptMaxSide100; };
  const Case cases[] = {{2, 5, false, true}, {3, 5, true, true}, {101, 3, true, false}, {100, 3, true, true}};
  for (const Case& c : cases) {
    Set s(120, 10);
    std::vector<uint8_t> m(120 * 10, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) m[y * 120 + x] = 255;
    ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &s.s, m.data(), 4, 255, 1), 1);
    EXPECT_EQ(ZELKSD_Filter_Size(nullptr, &s.s, 100000, 0, 2, 100000, 0), 1);
    EXPECT_EQ(s.s.regions[0].index, c.keptMinSide2 ? 0 : -1) << c.w;
    s.s.regions[0].index = 0;
    EXPECT_EQ(ZELKSD_Filter_Size(nullptr, &s.s, 100000, 0, 0, 100, 1), c.keptMaxSide100 ? 1 : 0) << c.w;
  }
  // A diagonal of 100 pixels goes, a filled square stays.
  Set s(120, 120);
  std::vector<uint8_t> m(120 * 120, 0);
  for (int i = 0; i < 100; ++i) m[i * 120 + i] = 255;
  for (int y = 100; y < 110; ++y)
    for (int x = 105; x < 115; ++x) m[y * 120 + x] = 255;
  ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &s.s, m.data(), 8, 255, 1), 2);
  EXPECT_EQ(ZELKSD_Filter_Shape(nullptr, &s.s, 0, 1), 1);
  EXPECT_EQ(s.s.regions[0].area, 100);
  EXPECT_EQ(s.s.regions[0].left, 105);
}

TEST(RegionOps, SimilarityLimits) {
  struct Case { int32_t areaB, shift; int32_t similar; };
  const Case cases[] = {{139, 19, 1}, {140, 19, 0}, {100, 20, 0}, {61, -19, 1}};
  for (const Case& c : cases) {
    TRegion ra{}, rb{};
    ra.area = 100;
    ra.centroidX = 50;
    ra.centroidY = 50;
    ra.centroidValid = 1;
    rb = ra;
    rb.area = c.areaB;
    rb.centroidX += c.shift;
    rb.centroidY += c.shift;
    TRegionLabel a{&ra, nullptr, 0, 0, 1, 1, 1, 1, 1, 1};
    TRegionLabel b{&rb, nullptr, 0, 0, 1, 1, 1, 1, 1, 1};
    int32_t similar = -1;
    int16_t lm = 0;
    a.labelMap = b.labelMap = &lm;
    EXPECT_EQ(ZELKIsRegionSimilar(&a, 0, &b, 0, &similar), 0);
    EXPECT_EQ(similar, c.similar) << c.areaB << " " << c.shift;
  }
}

TEST(RegionOps, GrowRadiusAndContour) {
  Drawn d({".......", ".#...#.", ".......", "......."});
  Set s(7, 4);
  ASSERT_EQ(label(s, d, 8), 2);  // region 0 at (5,1), region 1 at (1,1)
  s.s.regions[0].level = 1;
  const MPOINT pts[] = {{1, 1}};
  struct Case { int32_t maxRadius, level, want; };
  const Case cases[] = {{0, 5, 1}, {5, 0, 6}, {5, 2, 5}};
  for (const Case& c : cases) {
    ZELKGetMaxRegionGrowRadius(&s.s, 1, pts, 1, c.maxRadius, c.level);
    EXPECT_EQ(s.s.regions[1].growRadius, c.want) << c.maxRadius << " " << c.level;
  }
  MPOINT out[8];
  EXPECT_EQ(ZELKTRegionLabel_GetEdgePointList(&s.s, out, 8, 1), 1);
  EXPECT_EQ(ZELKTRegionLabel_GetEdgePointList(&s.s, out, 1, 2), 1);
  EXPECT_EQ(out[0].x, 1);
  Drawn sq({"...", ".##", ".##"});
  Set t(3, 3);
  ASSERT_EQ(label(t, sq, 4), 1);
  EXPECT_EQ(ZELKTRegionLabel_GetEdgePointList(&t.s, out, 8, 1), 4);
}

TEST(RegionOps, HoleFillingDrawingAndCrossing) {
  Drawn ring({"#####", "#...#", "#.#.#", "#...#", "#####"});
  Set s(5, 5);
  ASSERT_EQ(label(s, ring, 4), 2);
  std::vector<uint8_t> map = ring.px;
  ASSERT_EQ(ZELKFillHoleInRegion(&s.s, map.data()), 0);
  for (uint8_t p : map) EXPECT_EQ(p, 255);  // the ring's inside, last row and column too
  int32_t crossed = -1;
  EXPECT_EQ(ZELKCheckRegionCrossed(&s.s, 0, 1, &crossed), 0);
  EXPECT_EQ(crossed, 1);
  std::vector<uint8_t> drawn(25, 0);
  EXPECT_EQ(ZELKSetRegionMask(drawn.data(), 5, &s.s, 1, 0x17F), 0);
  EXPECT_EQ(drawn[12], 0x7F);
  EXPECT_EQ(drawn[0], 0);
  EXPECT_EQ(ZELKSetRegionMask(drawn.data(), 5, &s.s, 2, 1), 2);
  // A U: nothing inside it lies between pixels in its column.
  Drawn u({"#.#", "#.#", "###"});
  Set us(3, 3);
  ASSERT_EQ(label(us, u, 4), 1);
  map = u.px;
  ZELKFillHoleInRegion(&us.s, map.data());
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[4], 0);
}

TEST(RegionOps, CopyRegionShiftsClipsAndKeepsSixteenBitLabels) {
  Drawn d({"......", "...###", "...###"});
  Set src(6, 3), dst(6, 3, 400);
  ASSERT_EQ(label(src, d, 4), 1);
  for (int i = 0; i < 18; ++i) dst.s.labelMap[i] = 0;
  // dx = -5 from left 3: source column 5 lands on column 0.
  ASSERT_EQ(ZELKCopyRegion(&dst.s, &src.s, 0, -5, 0), 0);
  EXPECT_EQ(dst.at(0, 1), 1);
  EXPECT_EQ(dst.at(1, 1), 0);
  EXPECT_EQ(dst.s.regions[0].right, 0);
  EXPECT_EQ(ZELKCopyRegion(&dst.s, &src.s, 0, 7, 0), 2);
  EXPECT_EQ(dst.s.count, 1);
  // Shifted right: the box is cut at the last column, which is copied.
  ASSERT_EQ(ZELKCopyRegion(&dst.s, &src.s, 0, 2, 1), 0);
  EXPECT_EQ(dst.s.regions[1].right, 5);
  EXPECT_EQ(dst.s.regions[1].bottom, 2);
  EXPECT_EQ(dst.at(5, 2), 2);
  // Into a set holding 255 regions: the new one is 256, not 0.
  dst.s.count = 255;
  ASSERT_EQ(ZELKCopyRegion(&dst.s, &src.s, 0, 0, 0), 0);
  EXPECT_EQ(dst.at(3, 1), 256);
  // A full destination refuses.
  dst.s.count = 400;
  EXPECT_EQ(ZELKCopyRegion(&dst.s, &src.s, 0, 0, 0), 9);
  EXPECT_EQ(ZELKCopyRegion(&dst.s, &src.s, 3, 0, 0), 2);
}

TEST(RegionOps, CopyAllItemsRefusesWhatDoesNotFit) {
  Drawn d({"#.#.#.#"});
  Set src(7, 1, 10), small(7, 1, 3), tiny(3, 1, 10), big(9, 2, 20);
  ASSERT_EQ(label(src, d, 4), 4);
  EXPECT_EQ(ZELKCopyRegionAllItems(&small.s, &src.s), 9);
  EXPECT_EQ(small.s.count, 0);
  EXPECT_EQ(ZELKCopyRegionAllItems(&tiny.s, &src.s), 9);
  ASSERT_EQ(ZELKCopyRegionAllItems(&big.s, &src.s), 0);
  EXPECT_EQ(big.s.count, 4);
  EXPECT_EQ(big.s.width, 7);
  EXPECT_EQ(big.s.capacity, 20);  // its own arrays' size
  EXPECT_EQ(big.s.labelMap[6], 1);
  EXPECT_EQ(big.s.regions[3].left, 0);
}

TEST(RegionOps, SeedGrowth) {
  const std::vector<uint8_t> in = {
      128, 128, 0,   0,   0,
      128, 255, 0,   128, 0,
      0,   128, 0,   0,   128,
      0,   0,   0,   0,   0};
  const std::vector<uint8_t> want = {
      255, 255, 0,   0,   0,
      255, 255, 0,   128, 0,
      0,   255, 0,   0,   128,
      0,   0,   0,   0,   0};
  std::vector<uint8_t> m = in;
  ASSERT_EQ(ZELKASegRegionGrowLabel(nullptr, m.data(), 5, 4), 0);
  EXPECT_EQ(m, want);
  m = in;
  ASSERT_EQ(ZELKASegRegionGrowLabel(nullptr, m.data(), 5, 4, 4), 0);
  EXPECT_EQ(m, want);
  // Out of memory: 4 and the map unchanged.
  std::vector<uint8_t> block(1024);
  MHandle pool = MMemMgrCreate(block.data(), 1024);
  ASSERT_NE(pool, nullptr);
  std::vector<uint8_t> large(100 * 100, 255);
  EXPECT_EQ(ZELKASegRegionGrowLabel(pool, large.data(), 100, 100), 4);
  EXPECT_EQ(large[0], 255);
  MMemMgrDestroy(pool);
}

// Tiny and odd maps whose pixel count is not a multiple of 4: the queue of a
// seed that reaches every pixel must fit the working block (the sanitizer
// build sees the block end exactly, the process heap being the context).
TEST(RegionOps, SeedGrowthOnTinyAndOddMapsStaysInsideItsBlock) {
  const int32_t sizes[][2] = {{1, 1}, {3, 3}, {5, 3}, {7, 1}, {1, 7}, {9, 9}, {2, 1}, {13, 5}};
  for (const auto& wh : sizes) {
    const int32_t w = wh[0], h = wh[1];
    std::vector<uint8_t> all(static_cast<size_t>(w) * h, 255);
    ASSERT_EQ(ZELKASegRegionGrowLabel(nullptr, all.data(), w, h), 0) << w << "x" << h;
    EXPECT_EQ(all, std::vector<uint8_t>(all.size(), 255)) << w << "x" << h;
    // One seed in the last pixel, the rest moving: every pixel is reached.
    std::vector<uint8_t> seeded(all.size(), 128);
    seeded.back() = 255;
    ASSERT_EQ(ZELKASegRegionGrowLabel(nullptr, seeded.data(), w, h, 4), 0);
    EXPECT_EQ(seeded, std::vector<uint8_t>(all.size(), 255)) << w << "x" << h;
  }
}

TEST(RegionOps, AndRegionCountsTheWholeRegionAndStaysInside) {
  Drawn d({"......", ".###..", ".###..", "......"});
  Set a(6, 4), b(6, 4);
  ASSERT_EQ(label(a, d, 4), 1);
  ASSERT_EQ(label(b, d, 4), 1);
  EXPECT_EQ(ZELKAndRegion(&a.s, 0, &a.s, 0, MPOINT{0, 0}), 6);
  EXPECT_EQ(ZELKAndRegion(&a.s, 0, &b.s, 0, MPOINT{1, 0}), 4);
  // Offsets that carry the box off B give 0 without reading outside.
  for (MPOINT off : {MPOINT{6, 0}, MPOINT{-6, 0}, MPOINT{0, 5}, MPOINT{0, -4}, MPOINT{100000, -100000}})
    EXPECT_EQ(ZELKAndRegion(&a.s, 0, &b.s, 0, off), 0) << off.x << "," << off.y;
  // A smaller B is read with its own width and height.
  Set c(3, 2);
  Drawn e({"###", "###"});
  ASSERT_EQ(label(c, e, 4), 1);
  EXPECT_EQ(ZELKAndRegion(&a.s, 0, &c.s, 0, MPOINT{1, 1}), 6);
  EXPECT_EQ(ZELKAndRegion(&a.s, 5, &c.s, 0, MPOINT{0, 0}), 0);
  EXPECT_EQ(ZELKGetMaxRegionArea(a.s), 6);
}

}  // namespace
