#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bestshot/fotrelsep.h"
#include "platform/mmem.h"

namespace {

// An engine at ratio 1 whose frames all show the same faces.
struct Fixture {
  int32_t w, h;
  std::vector<std::vector<FOTREL_FACEINFO>> faces;
  std::vector<FOTREL_FACELIST> lists;
  FOTREL_FACEHEADER header{};
  std::vector<int32_t> replaceRects, canReplace;
  FOTREL_ENGINE e{};
  std::vector<uint8_t> mask;

  Fixture(int32_t width, int32_t height, const std::vector<FOTREL_RECT>& rects,
          int32_t frames = 1)
      : w(width), h(height), mask(size_t(width) * height, 0) {
    for (int32_t f = 0; f < frames; ++f) {
      std::vector<FOTREL_FACEINFO> list;
      for (const FOTREL_RECT& r : rects) list.push_back({r.left, r.top, r.right, r.bottom, 1, 0, 0, 0});
      faces.push_back(list);
    }
    for (auto& l : faces) lists.push_back({l.data(), int32_t(l.size())});
    header = {lists.data(), frames, 0, 0};
    e.faceLists = &header;
    e.faceCount = int32_t(rects.size());
    e.workWidth = e.width = w;
    e.workHeight = e.height = h;
    e.ratio = 1;
    for (int32_t f = 0; f < frames; ++f)
      for (const FOTREL_RECT& r : rects)
        replaceRects.insert(replaceRects.end(), {r.left, r.top, r.right, r.bottom});
    canReplace.assign(size_t(frames) * rects.size(), -1);
    e.replaceRects = replaceRects.data();
    e.canReplace = canReplace.data();
  }
  void fill(int32_t l, int32_t t, int32_t r, int32_t b, uint8_t v = 255) {  // inclusive
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) mask[size_t(y) * w + x] = v;
  }
  uint8_t at(int32_t x, int32_t y) const { return mask[size_t(y) * w + x]; }
  FOTREL_RECT maskRect() const { return {e.maskLeft, e.maskTop, e.maskRight, e.maskBottom}; }
};

bool operator==(const FOTREL_RECT& a, const FOTREL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(FotrelSeparation, DistancesHeadsAndDirections) {
  struct D { FOTREL_RECT a, b; int32_t orient, d; };
  const D cases[] = {
      {{20, 20, 40, 44}, {22, 22, 37, 30}, 1, 0},
      // centres (30, 32) and (25, 65): ygap 33 - 17 = 16, no xgap
      {{20, 20, 40, 44}, {20, 60, 29, 69}, 1, 16},
      {{20, 20, 40, 44}, {20, 60, 29, 69}, 2, 32},
      // dx 60 > (20 + 15 + 1) / 2: xgap 42; rows overlap
      {{20, 20, 40, 44}, {82, 22, 97, 41}, 1, 84},
      {{20, 20, 40, 44}, {82, 22, 97, 41}, 3, 42},
  };
  for (const D& c : cases) EXPECT_EQ(FOTREL_RectDistance(c.a, c.b, c.orient), c.d);

  FOTREL_RECT head, hair;
  FOTREL_HeadRects({20, 20, 40, 44}, 1, &head, &hair);  // m = 20
  EXPECT_TRUE(head == (FOTREL_RECT{15, 10, 45, 54}));
  EXPECT_TRUE(hair == (FOTREL_RECT{15, 10, 45, 44}));
  FOTREL_HeadRects({20, 20, 40, 44}, 4, &head, &hair);
  EXPECT_TRUE(hair == (FOTREL_RECT{15, 20, 45, 54}));
  FOTREL_HeadRects({20, 20, 44, 40}, 2, &head, &hair);
  EXPECT_TRUE(head == (FOTREL_RECT{10, 15, 54, 45}));
  EXPECT_TRUE(hair == (FOTREL_RECT{20, 15, 54, 45}));
  FOTREL_HeadRects({20, 20, 44, 40}, 7, &head, &hair);
  EXPECT_TRUE(hair == (FOTREL_RECT{10, 15, 44, 45}));

  const FOTREL_RECT h{10, 10, 30, 30};  // centre (20, 20)
  const FOTREL_RECT above{0, 0, 5, 19}, below{0, 21, 5, 25};
  EXPECT_EQ(FOTREL_MaskIsUponHead(&above, &h, 1), 1);
  EXPECT_EQ(FOTREL_MaskIsUponHead(&below, &h, 1), 0);
  EXPECT_EQ(FOTREL_MaskIsUponHead(&below, &h, 4), 1);
  EXPECT_EQ(FOTREL_MaskIsUponHead(&above, &h, 2), 1);
  EXPECT_EQ(FOTREL_MaskIsUponHead(&above, &h, 3), 0);
  EXPECT_EQ(FOTREL_MaskIsUponHead(&above, &h, 9), 0);

  int32_t c = -1;
  FOTREL_IsCrossedDirect({0, 0, 10, 10}, {9, 50, 20, 60}, 0, 0, &c);
  EXPECT_EQ(c, 1);
  FOTREL_IsCrossedDirect({0, 0, 10, 10}, {9, 50, 20, 60}, 0, 1, &c);
  EXPECT_EQ(c, 0);
  FOTREL_IsCrossedDirect({0, 0, 10, 10}, {10, 0, 20, 10}, 1, 0, &c);
  EXPECT_EQ(c, 1);
}

TEST(FotrelSeparation, OthersWithinTheMarginOfARegion) {
  // Region tag 5 on 29..31 x 29..31. Its box grown by 12 is {17, 17, 43, 43},
  // read right and bottom exclusive; the box mean of the dilation is above 0
  // wherever its 25 x 25 window holds a column of the region.
  const int32_t w = 80, h = 60;
  std::vector<uint8_t> mask(w * h, 0);
  std::vector<uint32_t> label(w * h, 0);
  for (int32_t y = 29; y <= 31; ++y)
    for (int32_t x = 29; x <= 31; ++x) {
      label[y * w + x] = 5;
      mask[y * w + x] = 255;
    }
  auto probe = [&](int32_t x, uint32_t l, int32_t mode, FOTREL_RECT head) {
    std::vector<uint8_t> m = mask;
    std::vector<uint32_t> lb = label;
    m[30 * w + x] = 255;
    lb[30 * w + x] = l;
    int32_t r = -1;
    EXPECT_EQ(FOTREL_IsIntersectOthers(nullptr, nullptr, m.data(), w, h, w, lb.data(), 5,
                                       {29, 29, 31, 31}, head, 12, &r, mode), 0);
    return r;
  };
  const FOTREL_RECT all{0, 0, w, h}, left{0, 0, 35, h};
  EXPECT_EQ(probe(42, 7, 0, all), 1);
  EXPECT_EQ(probe(43, 7, 0, all), 0);   // past the grown box
  EXPECT_EQ(probe(40, 0, 0, all), 1);   // mode 0 counts unlabelled pixels
  EXPECT_EQ(probe(40, 0, 1, all), 0);   // mode 1 only labelled ones
  EXPECT_EQ(probe(40, 7, 1, all), 1);
  EXPECT_EQ(probe(40, 7, 1, left), 0);  // outside the head rectangle
  std::vector<uint8_t> m = mask;
  m[30 * w + 40] = 128;  // set pixels only
  std::vector<uint32_t> lb = label;
  lb[30 * w + 40] = 7;
  int32_t r = -1;
  ASSERT_EQ(FOTREL_IsIntersectOthers(nullptr, nullptr, m.data(), w, h, w, lb.data(), 5,
                                     {29, 29, 31, 31}, all, 12, &r, 0), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(FOTREL_IsIntersectOthers(nullptr, nullptr, nullptr, w, h, w, label.data(), 5,
                                     {29, 29, 31, 31}, all, 12, &r, 0), 2);
}

TEST(FotrelSeparation, TwoFacesSortTheRegions) {
  Fixture fx(120, 80, {{20, 20, 40, 44}, {80, 20, 100, 44}});
  fx.fill(22, 22, 37, 30);    // on the face and its hair: kept, box A
  fx.fill(82, 22, 97, 41);    // the neighbour's face: 1
  fx.fill(101, 5, 119, 5);    // 19 pixels nearest the neighbour: 0
  fx.fill(100, 75, 119, 75);  // 20 pixels nearest the neighbour: 1
  fx.fill(20, 60, 29, 69);    // 100 pixels off the head, below: 128
  fx.fill(50, 60, 58, 70);    // 99 pixels off the head: 0
  fx.fill(20, 0, 29, 9);      // 100 pixels on the head side: 0
  fx.fill(22, 47, 37, 52);    // in the head, not the hair, alone: 128
  const std::vector<uint8_t> before = fx.mask;

  int32_t accept = -1;
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, fx.mask.data(), 120, 80, 0,
                                         {0, 0, 120, 80}, nullptr,
                                         {0, 0}, 1, &accept), 2);  // no rectangles
  const FOTREL_RECT rects[2] = {{20, 20, 40, 44}, {80, 20, 100, 44}};
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, fx.mask.data(), 120, 80, 0,
                                         {0, 0, 120, 80}, rects, {0, 0}, 1, &accept), 0);
  EXPECT_EQ(accept, 1);
  EXPECT_TRUE(fx.maskRect() == (FOTREL_RECT{22, 22, 37, 30}));
  struct P { int32_t x, y; uint8_t v; };
  const P expect[] = {{22, 22, 255}, {37, 30, 255}, {90, 30, 1},  {110, 5, 0},
                      {110, 75, 1},  {25, 65, 128}, {54, 65, 0},  {25, 5, 0},
                      {30, 50, 128}, {0, 0, 0}};
  for (const P& p : expect) EXPECT_EQ(fx.at(p.x, p.y), p.v) << p.x << "," << p.y;

  // Measuring only: the map stays, every region off the head counts.
  fx.mask = before;
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, fx.mask.data(), 120, 80, 0,
                                         {0, 0, 120, 80}, rects, {0, 0}, 0, &accept), 0);
  EXPECT_EQ(fx.mask, before);
  EXPECT_EQ(accept, 1);
  EXPECT_TRUE(fx.maskRect() == (FOTREL_RECT{20, 0, 58, 70}));

  // A region nearest this face that lies in both faces' boxes.
  fx.mask.assign(fx.mask.size(), 0);
  fx.fill(30, 40, 90, 43);
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, fx.mask.data(), 120, 80, 0,
                                         {0, 0, 120, 80}, rects, {0, 0}, 1, &accept), 0);
  EXPECT_EQ(accept, 0);
  EXPECT_EQ(fx.at(60, 41), 255);
}

// A map shorter than the working size: the face rectangles reaching below
// it are counted only over the map's rows (its labels end there).
TEST(FotrelSeparation, MapShorterThanTheWorkingSize) {
  Fixture fx(120, 80, {{20, 20, 40, 44}, {80, 20, 100, 44}});
  const int32_t h = 40;
  std::vector<uint8_t> mask(size_t(120) * h, 0);
  for (int32_t y = 30; y < h; ++y)
    for (int32_t x = 22; x <= 37; ++x) mask[size_t(y) * 120 + x] = 255;  // reaches the last row
  const FOTREL_RECT rects[2] = {{20, 20, 40, 44}, {80, 20, 100, 44}};
  int32_t accept = -1;
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, mask.data(), 120, h, 0, {0, 0, 120, h},
                                         rects, {0, 0}, 1, &accept), 0);
  EXPECT_EQ(accept, 1);
  EXPECT_EQ(mask[size_t(35) * 120 + 30], 255);  // nearest its own face: kept
  EXPECT_TRUE(fx.maskRect() == (FOTREL_RECT{22, 30, 37, 39}));
}

TEST(FotrelSeparation, TagsDoNotWrapAfter255Regions) {
  // Dot D is the first region; 255 dots follow in the same row; the L-shaped
  // region R after them (tag 258, which is D's tag modulo 256) holds D in its
  // box. D is dropped; R is kept at 128 and must not take D along.
  Fixture fx(600, 40, {{560, 2, 580, 22}});
  fx.fill(4, 30, 4, 30);
  for (int32_t x = 6; x <= 514; x += 2) fx.fill(x, 30, x, 30);
  fx.fill(520, 30, 521, 37);
  fx.fill(2, 36, 521, 37);
  const std::vector<uint8_t> before = fx.mask;
  const FOTREL_RECT rects[1] = {{560, 2, 580, 22}};
  int32_t accept = -1;
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, fx.mask.data(), 600, 40, 0,
                                         {0, 0, 600, 40}, rects, {0, 0}, 1, &accept), 0);
  EXPECT_EQ(accept, 1);
  EXPECT_EQ(fx.at(4, 30), 0);
  for (int32_t x = 6; x <= 514; x += 2) ASSERT_EQ(fx.at(x, 30), 0) << x;
  EXPECT_EQ(fx.at(520, 30), 128);
  EXPECT_EQ(fx.at(2, 37), 128);
  EXPECT_TRUE(fx.maskRect() == rects[0]);  // nothing attached to the head

  fx.mask = before;
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&fx.e, nullptr, fx.mask.data(), 600, 40, 0,
                                         {0, 0, 600, 40}, rects, {0, 0}, 0, &accept), 0);
  EXPECT_TRUE(fx.maskRect() == (FOTREL_RECT{2, 30, 521, 37}));

  // A map of more regions than any 16-bit tag: 300 x 300 isolated dots.
  Fixture big(600, 600, {{560, 2, 580, 22}});
  for (int32_t y = 40; y < 600; y += 2)
    for (int32_t x = 0; x < 540; x += 2) big.fill(x, y, x, y);
  big.fill(0, 596, 539, 599, 255);
  FOTREL_MEMBLOCK mb;  // the work block lends every region its queue
  ASSERT_EQ(FOTREL_InitMemBlock(nullptr, &mb, 600, 600), 0);
  ASSERT_EQ(FOTREL_RemoveFaceOutsideMask(&big.e, &mb, big.mask.data(), 600, 600, 0,
                                         {0, 0, 600, 600}, rects, {0, 0}, 1, &accept), 0);
  FOTREL_FreeMemBlock(nullptr, &mb);
  EXPECT_EQ(big.at(0, 40), 0);
  EXPECT_EQ(big.at(538, 592), 0);
  EXPECT_EQ(big.at(100, 597), 128);
}

TEST(FotrelSeparation, OtherFacesRegionsAreCutAtTheMiddle) {
  Fixture fx(200, 60, {{40, 10, 70, 40}, {120, 10, 150, 40}});
  const FOTREL_RECT rects[2] = {{40, 10, 70, 40}, {120, 10, 150, 40}};
  fx.fill(50, 20, 139, 29);   // from face 1's box into face 0's: eroded to 51..138 x 21..28
  fx.fill(160, 45, 170, 50);  // beyond the right limit: 1
  fx.fill(112, 45, 116, 50);  // inside the limits: kept
  int32_t other = 0, limits[4] = {-1, -1, -1, -1};
  ASSERT_EQ(FOTREL_RemoveOtherFaceMask(&fx.e, {0, 0, 200, 60}, rects, fx.mask.data(), 200, 60,
                                       {0, 0}, 0, &other, limits), 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(limits[0], 0);
  EXPECT_EQ(limits[2], 150);
  EXPECT_EQ(limits[1], -1);
  std::vector<uint8_t> want(200 * 60, 0);
  auto put = [&](int32_t l, int32_t t, int32_t r, int32_t b, uint8_t v) {
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) want[y * 200 + x] = v;
  };
  put(51, 21, 94, 28, 255);  // middle line (70 + 120 + 1) / 2 = 95
  put(95, 21, 138, 28, 1);
  put(161, 46, 169, 49, 1);
  put(113, 46, 115, 49, 255);
  EXPECT_EQ(fx.mask, want);

  // A region of the neighbour's box taller than a third of the map.
  fx.mask.assign(fx.mask.size(), 0);
  fx.fill(125, 5, 130, 55);
  ASSERT_EQ(FOTREL_RemoveOtherFaceMask(&fx.e, {0, 0, 200, 60}, rects, fx.mask.data(), 200, 60,
                                       {0, 0}, 0, &other, limits), 0);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(fx.at(127, 30), 1);

  // Alone: no limits, nothing beyond the middle lines.
  Fixture one(200, 60, {{40, 10, 70, 40}});
  one.fill(150, 20, 190, 50);
  other = 0;
  ASSERT_EQ(FOTREL_RemoveOtherFaceMask(&one.e, {0, 0, 200, 60}, rects, one.mask.data(), 200, 60,
                                       {0, 0}, 0, &other, limits), 0);
  EXPECT_EQ(limits[0], 0);
  EXPECT_EQ(limits[2], 200);
  EXPECT_EQ(one.at(170, 35), 255);
  EXPECT_EQ(FOTREL_RemoveOtherFaceMask(&one.e, {0, 0, 200, 60}, rects, nullptr, 200, 60,
                                       {0, 0}, 0, &other, limits), 2);
}

TEST(FotrelSeparation, CanReplaceFlagFromAChangeMap) {
  Fixture fx(120, 80, {{20, 20, 40, 44}, {80, 20, 100, 44}}, 2);
  fx.fill(22, 22, 37, 30);
  std::vector<uint8_t> buf(1 << 20);
  fx.e.pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  FOTREL_MEMBLOCK mb;
  ASSERT_EQ(FOTREL_InitMemBlock(fx.e.pool, &mb, 120, 80), 0);
  const int32_t used = mb.used;
  ASSERT_EQ(FOTREL_IsFaceCanReplaced(&fx.e, &mb, fx.mask.data(), 120, 80, 0, 1), 0);
  EXPECT_EQ(fx.canReplace[2], 1);
  EXPECT_EQ(mb.used, used);
  fx.faces[1][1].orient = 2;  // turned in frame 1 only
  ASSERT_EQ(FOTREL_IsFaceCanReplaced(&fx.e, nullptr, fx.mask.data(), 120, 80, 1, 1), 0);
  EXPECT_EQ(fx.canReplace[3], 0);
  EXPECT_EQ(FOTREL_IsFaceCanReplaced(&fx.e, &mb, fx.mask.data(), 120, 80, 2, 1), 2);
  mb.capacity = mb.used + 64;  // too little room for the labels
  EXPECT_EQ(FOTREL_IsFaceCanReplaced(&fx.e, &mb, fx.mask.data(), 120, 80, 0, 0), 4);
  EXPECT_EQ(mb.used, used);
  FOTREL_FreeMemBlock(fx.e.pool, &mb);
}

}  // namespace
