/*
 * Checks the rectangle code that grows an object's rect into the free space around it without
 * running into other objects. The tests follow its steps: relation tests between two rects, the
 * outer bounds set by image and neighbours, the staircase of obstacle corners, the growth itself,
 * the gradual fit of one rect to another, and the list built from labelled regions. Right and
 * bottom edges are exclusive, and a grown rect may reach one unit into a neighbour. Exact cases
 * use hand-worked numbers, while random ones compare with a slow independent form or check the
 * limits that growth has to keep.
 */
#include "objremove/rectexpand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/mmem.h"

// This and the printer below stay outside the unnamed namespace so that the test library's
// templates can find them through the argument type.
inline bool operator==(const MRECT& a, const MRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& o, const MRECT& r) {
  return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {


// Overlap of two exclusive rects along one axis, in units.
int32_t overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  // The result is not clamped: touching spans give 0 and a gap gives a negative number, such as 20
  // - 25 = -5 for 10..20 and 25..30.
  return std::min(a1, b1) - std::max(a0, b0);
}

TEST(RectExpand, CrossAndRelation) {
  const MRECT a = {10, 10, 20, 20};
  const struct {
    MRECT b;
    int32_t cross;
  } cases[] = {{{19, 19, 30, 30}, 1},  // one unit in both axes
               {{20, 10, 30, 20}, 0},  // touching
               {{0, 0, 100, 100}, 1},
               {{12, 25, 18, 30}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(isRectCross(&a, &c.b), c.cross) << c.b;
    // Closed form: at least one unit of overlap in both axes.
    const bool inter = overlap(a.left, a.right, c.b.left, c.b.right) >= 1 &&
                       overlap(a.top, a.bottom, c.b.top, c.b.bottom) >= 1;
    EXPECT_EQ(isRectCross(&a, &c.b) == 1, inter) << c.b;
  }
  const MRECT far = {40, 40, 50, 50}, inside = {12, 12, 15, 15};
  // Each result joins one bit for x and one for y. Both far and touching lie past the right side
  // and share bit 1; far is also below, which gives 32, while touching is level with a and gives
  // 256.
  EXPECT_EQ(getRectRelation(&a, &far), 32 | 1);
  EXPECT_EQ(getRectRelation(&a, &inside), 512 | 16);
  const MRECT touching = {20, 10, 30, 20};  // |10 + 10 - 2| = 18 < 20 = |dcx|
  EXPECT_EQ(getRectRelation(&a, &touching), 1 | 256);
}

TEST(RectExpand, MaxRectBounds) {
  const MRECT r = {100, 100, 110, 104};
  MRECT out;
  initMaxRect(&r, 1000, 1000, 5.0f, &out);
  // Each side moves out by five times the rect's own size on that axis: 10 wide gives 100 - 50 and
  // 110 + 50, 4 high gives 100 - 20 and 104 + 20. The smaller image below then cuts right and
  // bottom to 120 and 110.
  EXPECT_EQ(out, (MRECT{50, 80, 160, 124}));
  setMaxRect(&r, 1, 0, 1000, 1000, &out);
  EXPECT_EQ(out, (MRECT{50, 80, 160, 124}));
  initMaxRect(&r, 120, 110, 5.0f, &out);
  EXPECT_EQ(out, (MRECT{50, 80, 120, 110}));
  // Neighbours left, right, above and below pull the bounds in.
  const MRECT list[] = {r, {60, 100, 70, 104}, {140, 90, 150, 110}, {100, 85, 110, 90},
                        {95, 115, 115, 118}};
  setMaxRect(list, 5, 0, 1000, 1000, &out);
  // Each bound ends one unit inside the neighbour's near edge: 70 - 1, 90 - 1, 140 + 1 and 115 +
  // 1.
  EXPECT_EQ(out, (MRECT{69, 89, 141, 116}));
}

TEST(RectExpand, LoneObjectGrowsToBounds) {
  const MRECT list[] = {{40, 40, 50, 50}};
  const MRECT bounds = {10, 20, 90, 70};
  MRECT out;
  getExpandRect(&out, list, 1, 0, &bounds);
  EXPECT_EQ(out, bounds);
  // Without bounds there is no limit to grow to, and the object comes back unchanged.
  getExpandRect(&out, list, 1, 0, nullptr);
  EXPECT_EQ(out, list[0]);
}

TEST(RectExpand, ObstacleOnTheLeftStopsTheLeftSide) {
  // The obstacle's rows 38 to 52 cover all the object's rows 40 to 50, so the left side cannot get
  // past it, whatever top and bottom do.
  const MRECT list[] = {{40, 40, 50, 50}, {20, 38, 30, 52}};
  const MRECT bounds = {0, 0, 100, 100};
  MRECT out;
  getExpandRect(&out, list, 2, 0, &bounds);
  EXPECT_EQ(out.left, 29);  // Q.right - 1
  EXPECT_EQ(out.right, 100);
}

TEST(RectExpand, Staircase) {
  std::mt19937 rng(7);
  for (int32_t round = 0; round < 200; ++round) {
    std::vector<std::pair<int32_t, int32_t>> all;
    int32_t a[ZELK_STAIR_CAPACITY], b[ZELK_STAIR_CAPACITY], n = 0;
    const int32_t points = 1 + rng() % 40;
    for (int32_t i = 0; i < points; ++i) {
      // Up to 40 points on a 30 x 30 grid bring repeated points and shared coordinates into many
      // rounds.
      const int32_t x = rng() % 30, y = rng() % 30;
      all.push_back({x, y});
      // The two arrays and the count form one staircase, with first values rising and second
      // values falling. After (3,5), the point (4,6) is dropped because (3,5) is no larger in both
      // values, while (2,7) is kept.
      n = insertZigzag(a, b, n, x, y);
    }
    // Independent form: the points that no other point lies below in both
    // values, one per distinct first value.
    std::vector<std::pair<int32_t, int32_t>> minimal;
    for (auto p : all) {
      // Equal points do not rule each other out, or a repeated point would vanish altogether; the
      // search below keeps one copy of it.
      bool dominated = false;
      for (auto q : all)
        if (q != p && q.first <= p.first && q.second <= p.second) dominated = true;
      if (!dominated && std::find(minimal.begin(), minimal.end(), p) == minimal.end())
        minimal.push_back(p);
    }
    // No two remaining points share a first value, so this sort gives one definite order to
    // compare with.
    std::sort(minimal.begin(), minimal.end());
    ASSERT_EQ(n, static_cast<int32_t>(minimal.size())) << round;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(a[i], minimal[i].first);
      EXPECT_EQ(b[i], minimal[i].second);
    }
  }
}

// Object at the lower right of the bounds, 127 obstacles on a diagonal in
// its up-left quadrant, each one step of the staircase: 2 seeds + 127
// points. The list holds 128 rects, the most that is expanded.
TEST(RectExpand, FullStaircaseOfObstacles) {
  std::vector<MRECT> list;
  const int32_t base = 1000;
  list.push_back({base, base, base + 10, base + 10});
  for (int32_t k = 0; k < ZELK_EXPAND_MAX_RECTS - 1; ++k) {
    // As k rises, x falls from 996 to 114 while y climbs from 114 to 996, so no corner makes
    // another redundant and each one has to stay in the staircase.
    const int32_t x = base - 4 - 7 * k, y = base - 4 - 7 * (ZELK_EXPAND_MAX_RECTS - 2 - k);
    list.push_back({x - 2, y - 2, x, y});
  }
  const MRECT bounds = {0, 0, base + 20, base + 20};
  MRECT out;
  getExpandRect(&out, list.data(), static_cast<int32_t>(list.size()), 0, &bounds);
  EXPECT_LE(out.left, list[0].left);
  EXPECT_LE(out.top, list[0].top);
  EXPECT_EQ(out.right, bounds.right);
  EXPECT_EQ(out.bottom, bounds.bottom);
  for (size_t j = 1; j < list.size(); ++j) {
    const MRECT& q = list[j];
    EXPECT_TRUE(overlap(out.left, out.right, q.left, q.right) <= 1 ||
                overlap(out.top, out.bottom, q.top, q.bottom) <= 1)
        << j << " " << out;
  }
  // One rect more: returned unchanged.
  list.push_back({0, 0, 1, 1});
  getExpandRect(&out, list.data(), static_cast<int32_t>(list.size()), 0, &bounds);
  EXPECT_EQ(out, list[0]);
}

// Random scenes: the grown rect holds its object, stays in the bounds and
// overlaps no other rect by more than one unit in both axes.
TEST(RectExpand, GrowthNeverEntersAnotherObject) {
  std::mt19937 rng(11);
  for (int32_t round = 0; round < 300; ++round) {
    std::vector<MRECT> list;
    const int32_t count = 1 + rng() % 20;
    while (static_cast<int32_t>(list.size()) < count) {
      const int32_t x = rng() % 180, y = rng() % 180;
      // Sides are 3 to 17 long and start at 179 at most, so each rect ends by 196, inside the 200
      // x 200 image.
      const MRECT r = {x, y, x + 3 + static_cast<int32_t>(rng() % 15),
                       y + 3 + static_cast<int32_t>(rng() % 15)};
      bool clash = false;
      // Crossing rects are thrown away and drawn again. If the object already overlapped another,
      // the final check could not hold even without growth.
      for (const auto& q : list) clash = clash || isRectCross(&q, &r);
      if (!clash) list.push_back(r);
    }
    MRECT bounds, out;
    setMaxRect(list.data(), count, 0, 200, 200, &bounds);
    getExpandRect(&out, list.data(), count, 0, &bounds);
    const MRECT& o = list[0];
    ASSERT_TRUE(out.left <= o.left && out.top <= o.top && out.right >= o.right &&
                out.bottom >= o.bottom)
        << round;
    ASSERT_TRUE(out.left >= bounds.left && out.top >= bounds.top &&
                out.right <= bounds.right && out.bottom <= bounds.bottom)
        << round << " " << out << " " << bounds;
    for (int32_t j = 1; j < count; ++j) {
      const MRECT& q = list[j];
      ASSERT_TRUE(overlap(out.left, out.right, q.left, q.right) <= 1 ||
                  overlap(out.top, out.bottom, q.top, q.bottom) <= 1)
          << round << " " << j << " " << out << " " << q;
    }
  }
}

TEST(RectExpand, FitRect) {
  const MRECT e = {10, 10, 50, 50};
  MRECT g = e;
  setFitRect(&e, 0.5f, &g);
  // A rect that already fits must not move.
  EXPECT_EQ(g, e);
  // The far sides cover half the distance: right goes from 44 to 47, still 3 away, and bottom from
  // 40 to 45.
  g = {13, 12, 44, 40};
  setFitRect(&e, 0.5f, &g);
  // 3 away moves by 1 and stays 2 away; 2 away moves by 1 and snaps.
  EXPECT_EQ(g, (MRECT{12, 10, 47, 45}));
}

TEST(RectExpand, RectList) {
  TRegionLabel s{}, r{};
  TRegion rs[1] = {}, rr[2] = {};
  rs[0].left = 5; rs[0].top = 6; rs[0].right = 9; rs[0].bottom = 10;
  rr[0].left = 2; rr[0].top = 3; rr[0].right = 7; rr[0].bottom = 8;
  rr[1].left = 90; rr[1].top = 50; rr[1].right = 97; rr[1].bottom = 58;
  s.regions = rs; s.count = 1; s.stride = 100; s.sourceHeight = 60;
  r.regions = rr; r.count = 2;
  MRECT* list = createRectList(nullptr, &s, &r, -7, 3);
  ASSERT_NE(list, nullptr);
  // The regions of r come first, with inclusive ends made exclusive and a margin of 5 added: right
  // is 7 + 1 + 5 = 13 and left 2 - 5 is cut to 0. The second one is cut at the image size, 100 x
  // 60.
  EXPECT_EQ(list[0], (MRECT{0, 0, 13, 14}));
  EXPECT_EQ(list[1], (MRECT{85, 45, 100, 60}));
  // The region of s follows, moved by (-7, 3) and without a margin: left 5 - 7 is cut to 0, top is
  // 6 + 3 = 9, right 9 - 7 + 1 = 3 and bottom 10 + 3 + 1 = 14.
  EXPECT_EQ(list[2], (MRECT{0, 9, 3, 14}));
  // The caller owns the list and frees it with the same null handle it was created with.
  MMemFree(nullptr, list);
  s.count = 0;
  r.count = 0;
  // With no regions on either side there is no list, so callers have to expect null here.
  EXPECT_EQ(createRectList(nullptr, &s, &r, 0, 0), nullptr);
}

}  // namespace
