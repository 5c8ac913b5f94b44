/*
 * Checks the region, rectangle and paste helpers on small synthetic images whose results can be
 * worked out by hand. Tests on labelled regions draw boxes into a Labels map, label it, then hand
 * both the set and the map to the helper, so label() has to run before any merge or mask call. The
 * remaining tests lay images over local vectors, or use an engine or frame selector directly, and
 * compare return codes with the state left behind.
 */
#include "objremove/regionutil.h"

#include <gtest/gtest.h>

#include <vector>

#include "objremove/burst.h"
#include "objremove/rectcopy.h"
#include "platform/mmem.h"

namespace {

struct Labels {
  TRegionLabel set{};
  std::vector<uint8_t> map;
  Labels(int32_t w, int32_t h) : map(size_t(w) * h, 0) {
    EXPECT_EQ(ZELKTRegionLabel_Init(nullptr, &set, 0, 0, w, h, w, h, 100), 0);
  }
  ~Labels() { ZELKTRegionLabel_Clear(nullptr, &set); }
  // Rows are addressed through set.width, so the set must be initialised with the map's width
  // before a box is drawn.
  void box(int32_t l, int32_t t, int32_t r, int32_t b) {  // exclusive
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) map[y * set.width + x] = 255;
  }
  int32_t label() { return ZELKTRegionLabel_RegionLabel(nullptr, &set, map.data(), 8, 255, 1); }
};

TEST(RegionUtil, OverlapRectMovesTheSideTheOffsetPointsTo) {
  MRECT s{2, 10, 30, 40}, d{};
  const int32_t left[2] = {-5, 0};
  // The left edge would land at 2 - 5 = -3, so it is clipped to 0 and the source edge moves in by
  // the same 3, from 2 to 5.
  CalOverlapRect(&s, &d, 100, 80, left);
  EXPECT_EQ(d.left, 0);
  EXPECT_EQ(s.left, 5);
  EXPECT_EQ(d.right, 25);
  EXPECT_EQ(s.right, 30);
  MRECT s2{60, 70, 90, 78}, d2{};
  const int32_t down[2] = {15, 6};
  // The right edge would reach 90 + 15 = 105, five past the width, so the source edge drops to 85;
  // the bottom reaches 84 and drops by 4 in the same way.
  CalOverlapRect(&s2, &d2, 100, 80, down);
  EXPECT_EQ(d2.right, 100);
  EXPECT_EQ(s2.right, 85);
  EXPECT_EQ(d2.bottom, 80);
  EXPECT_EQ(s2.bottom, 74);
  EXPECT_EQ(d2.left, 75);
}

TEST(RegionUtil, MergingJoinsNearBoxesAndGrowsThem) {
  {
    Labels l(100, 60);
    l.box(10, 10, 20, 20);
    l.box(27, 15, 36, 22);  // near edges 19 and 27: 8 < 9
    l.box(70, 40, 80, 50);
    ASSERT_EQ(l.label(), 3);
    ASSERT_EQ(MergeRegion(nullptr, &l.set, l.map.data(), 2, 20), 0);
    ASSERT_EQ(l.set.count, 2);
    EXPECT_EQ(l.set.regions[0].left, 8);   // union 10..35 grown by 2
    EXPECT_EQ(l.set.regions[0].right, 37);
    // Region edges are inclusive: the union spans rows 10..21, and growing by 2 gives 8..23.
    EXPECT_EQ(l.set.regions[0].top, 8);
    EXPECT_EQ(l.set.regions[0].bottom, 23);
    EXPECT_EQ(l.map[15 * 100 + 24], 255);  // the gap is filled between the two
  }
  {
    Labels l(100, 60);
    l.box(10, 10, 20, 20);
    l.box(28, 15, 36, 22);  // gap 8, limit 6
    ASSERT_EQ(l.label(), 2);
    ASSERT_EQ(MergeRegion(nullptr, &l.set, l.map.data(), 2, 6), 0);
    EXPECT_EQ(l.set.count, 2);
    EXPECT_EQ(l.set.regions[0].left, 10);  // no growth
  }
  {
    Labels l(100, 60);
    l.box(10, 10, 20, 20);  // 100 pixels: more than 1 % of 6000
    l.box(24, 12, 28, 16);
    ASSERT_EQ(l.label(), 2);
    // The second box has only 16 pixels, so one large box is enough to keep the pair apart.
    ASSERT_EQ(MergeSmallRegion(nullptr, &l.set, l.map.data(), 2, 20), 0);
    EXPECT_EQ(l.set.count, 2);
  }
}

TEST(RegionUtil, PruningKeepsSupportedRegions) {
  // The region has 100 pixels, so 10 and 9 supporting pixels test the limit from both sides.
  for (int32_t supported : {10, 9}) {
    const int32_t W = 80, H = 60;
    std::vector<uint8_t> mask(W * H, 0), other(W * H, 0);
    for (int32_t y = 20; y < 30; ++y)
      for (int32_t x = 30; x < 40; ++x) mask[y * W + x] = 255;
    for (int32_t k = 0; k < supported; ++k) other[25 * W + 30 + k] = 1;
    mask[5 * W + 5] = 0;
    // The image lies over the mask's own buffer, so the pruning result is read back from mask.
    PIXB_OFFSCREEN img{0x701, W, H, {mask.data()}, {W}};
    const int32_t zero[2] = {0, 0};
    ASSERT_EQ(UpdateResultImg(nullptr, &img, other.data(), nullptr, mask.data(), zero), 0);
    EXPECT_EQ(mask[25 * W + 35], supported == 10 ? 255 : 0) << supported;
  }
}

TEST(RegionUtil, RemovesOnlyTheFirstRectAtAPoint) {
  ZELK_ENGINE e{};
  e.objectCount = 3;
  e.objectRects[0] = MRECT{0, 0, 10, 10};
  e.objectRects[1] = MRECT{5, 5, 20, 20};
  e.objectRects[2] = MRECT{30, 30, 40, 40};
  e.objectSourceFrame[1] = 4;
  // The point (7, 7) lies in both of the first two rects; only entry 0 goes, and the later rects
  // move down one place.
  ASSERT_EQ(RemoveOneRegionPoints(&e, 7, 7), 0);
  ASSERT_EQ(e.objectCount, 2);
  EXPECT_EQ(e.objectRects[0].left, 5);
  EXPECT_EQ(e.objectRects[1].left, 30);
  EXPECT_EQ(e.objectSourceFrame[1], 4);
  ASSERT_EQ(RemoveOneRegionPoints(&e, 100, 100), 0);
  EXPECT_EQ(e.objectCount, 2);
}

TEST(RegionUtil, SoftPasteSmoothsOnlySemiPlanarBorders) {
  const int32_t W = 40, H = 30;
  std::vector<uint8_t> a(W * H * 3 / 2), b(W * H * 3 / 2, 0);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 37 % 251);
  PIXB_OFFSCREEN src{0x802, W, H, {a.data(), a.data() + W * H}, {W, W}};
  PIXB_OFFSCREEN dst{0x802, W, H, {b.data(), b.data() + W * H}, {W, W}};
  const MRECT r{10, 8, 30, 24};
  ASSERT_EQ(rectSmooth(&src, &dst, &r, &r), 0);
  // First pixel of the left strip: every window pixel still as copied.
  int32_t sum = 0, n = 0;
  // Only column 10 in rows 8..10 holds pasted pixels, so 3 of the 25 window values are non-zero:
  // 162 + 136 + 110 = 408, and (408 + 12) / 25 gives 16.
  for (int32_t y = 6; y <= 10; ++y)
    for (int32_t x = 6; x <= 10; ++x) sum += x >= 10 && y >= 8 && y < 24 ? a[y * W + x] : 0, ++n;
  EXPECT_EQ(b[8 * W + 8], (sum + n / 2) / n);
  EXPECT_EQ(b[15 * W + 20], a[15 * W + 20]);  // inside, away from the border
  std::vector<uint8_t> c(W * H * 3, 0), d(W * H * 3, 0);
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 13 % 253);
  PIXB_OFFSCREEN s4{0x604, W, H, {c.data(), c.data() + W * H, c.data() + 2 * W * H}, {W, W, W}};
  PIXB_OFFSCREEN d4{0x604, W, H, {d.data(), d.data() + W * H, d.data() + 2 * W * H}, {W, W, W}};
  ASSERT_EQ(rectSmooth(&s4, &d4, &r, &r), 0);
  EXPECT_EQ(d[8 * W + 10], c[8 * W + 10]);
  // Two columns left of the rect, where the semi-planar case was smoothed, this format leaves the
  // target untouched.
  EXPECT_EQ(d[8 * W + 8], 0);
  EXPECT_EQ(rectSmooth(&s4, &dst, &r, &r), 3);
  const MRECT other{0, 0, 5, 5};
  // The rects measure 20 x 16 and 5 x 5, and differing sizes are refused.
  EXPECT_EQ(rectSmooth(&src, &dst, &r, &other), 2);
}

TEST(RegionUtil, OlderPathWithoutObjectsChangesNothing) {
  ImageLink link{};
  FrameSelector* f = nullptr;
  ASSERT_EQ(CreateFrameSelector(&f, &link, 0x802, 640, 480, 2, nullptr), 0);
  f->setB.count = 0;
  // With no objects in the sets the calls succeed even though they are given null pointers.
  EXPECT_EQ(DetectMovedObject_back(f, nullptr, nullptr, 10, 10, 0, 0), 0);
  EXPECT_EQ(f->setA.count, 0);
  EXPECT_EQ(DetectMovedObject(f, nullptr, nullptr, 3, 3, 0, 0), 0);
  const int32_t zero[2] = {0, 0};
  EXPECT_EQ(RemoveObjectsInForground(f, nullptr, nullptr, zero), 0);
  ReleaseFrameSelector(&f);
  EXPECT_EQ(f, nullptr);
}

TEST(RegionUtil, MaskAndOverlapCounts) {
  Labels l(20, 10);
  l.box(2, 2, 6, 6);
  ASSERT_EQ(l.label(), 1);
  std::vector<uint8_t> px(24 * 10, 7);
  // The pitch of 24 exceeds the width of 20, leaving four padding bytes per row that must keep
  // their 7.
  PIXB_OFFSCREEN img{0x701, 20, 10, {px.data()}, {24}};
  UpdateMask(&img, &l.set);
  EXPECT_EQ(px[3 * 24 + 3], 255);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[21], 7);  // padding
  std::vector<uint8_t> m(200, 0);
  m[3 * 20 + 3] = 255;
  m[3 * 20 + 4] = 255;
  // This pixel lies outside the region's box and must not be counted.
  m[0] = 255;
  EXPECT_EQ(CountRegionMaskOverlap2(m.data(), &l.set, 0), 2);
}

}  // namespace
