/*
 * Checks how a replacement mask is built, first through FOTREL_GetMask on synthetic two-frame
 * scenes and then through single steps on small hand-drawn maps. A Scene supplies identical noise
 * in both frames, and what a test draws into frame 1 is the difference to be found. Results come
 * back in two places, the mask pixels and the maskLeft, maskTop, maskRight and maskBottom fields
 * of the engine. Some routines leave inclusive bounds in those fields and others exclusive ones,
 * so the expected numbers differ in meaning between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bestshot/fotrelrepmask.h"
#include "bestshot/fotrelsep.h"
#include "bestshot/tests/testimages.h"
#include "platform/mmem.h"

namespace {

using fotreltest::Image444;

// Two working frames at ratio 1; frame 1 differs from the reference where
// the test draws.
struct Scene {
  // The engine, header, lists and image array point into other members of the same object. A Scene
  // must therefore stay where it was built: a copy's engine would still refer to the original's
  // header.
  int32_t w, h;
  Image444 ref, frame;
  std::vector<PIXB_OFFSCREEN*> images;
  std::vector<std::vector<FOTREL_FACEINFO>> faces;
  std::vector<FOTREL_FACELIST> lists;
  FOTREL_FACEHEADER header{};
  std::vector<uint8_t> mask, pool;
  FOTREL_ENGINE e{};

  Scene(int32_t width, int32_t height, const std::vector<FOTREL_RECT>& rects)
      : w(width), h(height), ref(width, height), frame(width, height),
        mask(size_t(width) * height), pool(8 << 20) {
    // The fixed seed gives repeatable levels of 90 to 97. Copying the reference afterwards makes
    // the frames equal, so draw() is what creates differences.
    std::mt19937 rng(42);
    for (uint8_t& v : ref.bytes) v = uint8_t(90 + rng() % 8);  // below the change threshold
    frame = ref;
    images = {&ref.img, &frame.img};
    for (int32_t f = 0; f < 2; ++f) {
      std::vector<FOTREL_FACEINFO> l;
      for (const FOTREL_RECT& r : rects) l.push_back({r.left, r.top, r.right, r.bottom, 1, 0, 0, 100});
      faces.push_back(l);
    }
    // The lists keep raw pointers to the face vectors, so those are filled completely first and
    // must not grow afterwards.
    for (auto& l : faces) lists.push_back({l.data(), int32_t(l.size())});
    header = {lists.data(), 2, 0, 0};
    e.pool = MMemMgrCreate(pool.data(), uint32_t(pool.size()));
    e.faceLists = &header;
    e.faceCount = int32_t(rects.size());
    e.imageCount = 2;
    e.refIndex = 0;
    // Ratio 1 makes full and working size equal, so faces, crops and mask pixels share one
    // coordinate system.
    e.ratio = 1;
    e.width = e.workWidth = w;
    e.height = e.workHeight = h;
    e.workImages = images.data();
    e.workMask = mask.data();
  }
  // Frame 1 brighter on [l, r] x [t, b].
  void draw(int32_t l, int32_t t, int32_t r, int32_t b) {
    // Both ends are included and nothing is clipped, so the box must lie inside the picture. Level
    // 200 is at least 103 above the noise.
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) frame.img.plane[0][y * w + x] = 200;
  }
  uint8_t at(int32_t x, int32_t y) const { return mask[size_t(y) * w + x]; }
  FOTREL_RECT maskRect() const { return {e.maskLeft, e.maskTop, e.maskRight, e.maskBottom}; }
};

bool same(const FOTREL_RECT& a, const FOTREL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(FotrelRepMask, SeamPathKeepsTheAreaWhereTheFramesAgree) {
  // Only the face changed: the cut costs nothing anywhere outside it, so the
  // source side is the outer rectangle {30, 10, 120, 110} less its border,
  // then the outside of crop {30, 10, 130, 110} is cleared with margin 4
  // (rows 10..13 keep their columns, rows from 106 go).
  Scene s(160, 120, {{60, 40, 90, 76}});
  s.draw(62, 42, 88, 74);
  ASSERT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, {30, 10, 130, 110}, 0, 1), 0);
  std::vector<uint8_t> want(160 * 120, 0);
  // The left margin applies from row 10 + 4 = 14, where the first kept column moves from 31 to 30
  // + 4 = 34. On the right the margin would begin at 130 - 4 = 126, beyond the last mask column
  // 119, so it takes nothing.
  for (int32_t y = 11; y <= 105; ++y)
    for (int32_t x = y < 14 ? 31 : 34; x <= 119; ++x) want[y * 160 + x] = 255;
  EXPECT_EQ(s.mask, want);
  // The bounds are looser than the pixels. Set rows end at 105 and the bound is 108, a multiple of
  // 4; left and top stop at the crop's own 30 and 10.
  EXPECT_TRUE(same(s.maskRect(), {30, 10, 120, 108}));
}

TEST(FotrelRepMask, SeamPathAvoidsADifferenceBand) {
  // The frames also differ in a band of columns 100..104 crossing the outer
  // rectangle; the cut keeps clear of the band and its one-pixel rim.
  Scene s(160, 120, {{60, 40, 90, 76}});
  s.draw(62, 42, 88, 74);
  s.draw(100, 0, 104, 119);
  ASSERT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, {30, 10, 130, 110}, 0, 1), 0);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 99; x <= 105; ++x) ASSERT_EQ(s.at(x, y), 0) << x << "," << y;
  EXPECT_EQ(s.at(75, 58), 255);
  // Column 98 touches the rim at 99 and is still set, so the cut runs right beside the band and
  // gives up no more than it has to.
  EXPECT_EQ(s.at(97, 58), 255);
  EXPECT_EQ(s.at(98, 58), 255);
}

TEST(FotrelRepMask, HoleFillPathTakesTheBodyAndDropsTheNeighbour) {
  // Face with shoulders twice its width: the hole-fill path. The neighbour's
  // own change is somebody else's and stays out.
  Scene s(200, 140, {{60, 30, 90, 66}, {150, 30, 180, 66}});
  s.draw(62, 32, 88, 64);
  s.draw(30, 64, 120, 90);
  s.draw(152, 32, 178, 64);
  const FOTREL_RECT crop{10, 5, 190, 135};
  ASSERT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, crop, 0, 1), 0);
  for (int32_t y = 30; y < 66; ++y)
    for (int32_t x = 60; x < 90; ++x) ASSERT_EQ(s.at(x, y), 255) << x << "," << y;
  // The body was drawn over columns 30 to 120, and the check covers 32 to 117, which leaves the
  // exact outline a few pixels of play.
  for (int32_t y = 66; y < 90; ++y)
    for (int32_t x = 32; x < 118; ++x) ASSERT_EQ(s.at(x, y), 255) << x << "," << y;
  for (int32_t y = 0; y < 140; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      // The neighbour's change starts at column 152, inside the crop, so the crop alone would not
      // remove it. Columns from 140 on must be empty all the same.
      const bool outside = x < crop.left || x >= crop.right || y < crop.top || y >= crop.bottom;
      if (outside || x >= 140) {
        ASSERT_EQ(s.at(x, y), 0) << x << "," << y;
      }
    }
  const FOTREL_RECT r = s.maskRect();
  // Each bound is either a multiple of 4 or a side of the crop, where rounding outwards was
  // stopped.
  for (int32_t v : {r.left, r.top}) EXPECT_TRUE(v % 4 == 0 || v == crop.left || v == crop.top);
  for (int32_t v : {r.right, r.bottom}) EXPECT_TRUE(v % 4 == 0 || v == crop.right || v == crop.bottom);
  EXPECT_LE(r.left, 32);
  EXPECT_GE(r.right, 118);
  EXPECT_GE(r.left, crop.left);
  EXPECT_LE(r.right, crop.right);
}

TEST(FotrelRepMask, FailuresAndEmptyFrames) {
  Scene s(96, 80, {{30, 20, 50, 44}});
  // The scene has one face and two frames, so face 1 and frame 2 are out of range and give 2, as
  // does a null engine.
  EXPECT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, {0, 0, 96, 80}, 1, 1), 2);
  EXPECT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, {0, 0, 96, 80}, 0, 2), 2);
  EXPECT_EQ(FOTREL_GetMask(nullptr, nullptr, nullptr, {0, 0, 96, 80}, 0, 1), 2);
  // No difference at all: the seam path runs on colour alone.
  ASSERT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, {0, 0, 96, 80}, 0, 0), 0);
  // (40, 32) is the centre of the face, which must be in the mask even when the frame is compared
  // with itself.
  EXPECT_EQ(s.at(40, 32), 255);
  // The picture has 96 x 80 = 7680 pixels, so a pool of 4096 bytes cannot hold even one byte map
  // of that size, and the call returns 4.
  std::vector<uint8_t> small(4096);
  s.e.pool = MMemMgrCreate(small.data(), uint32_t(small.size()));
  EXPECT_EQ(FOTREL_GetMask(&s.e, nullptr, nullptr, {0, 0, 96, 80}, 0, 1), 4);
}

TEST(FotrelRepMask, RowFillerMakesTheMaskRowConvex) {
  FOTREL_ENGINE e{};
  const int32_t w = 12, h = 12;
  std::vector<uint8_t> m(w * h, 0), scratch(w * h);
  for (int32_t x = 3; x <= 7; ++x) m[5 * w + x] = 255;
  // Two lone pixels are enough to span row 6 from column 1 to 10. The level 128 counts as set, and
  // the filled row comes out as 255 throughout.
  m[6 * w + 1] = 200;
  m[6 * w + 10] = 128;
  ASSERT_EQ(FOTREL_FillHoleInside(&e, m.data(), scratch.data(), w, h, {0, 0, w, h}, {4, 2, 6, 4}), 0);
  // Down: rows 2-3 [4, 5], row 5 [3, 7], row 6 [1, 10]. Up: row 5 meets
  // the previous span (1, 10) halfway: [2, 8]; rows 3 and 2 are narrower
  // than a quarter of it and take [2, 8] whole.
  const int32_t spans[12][2] = {{-1, -1}, {-1, -1}, {2, 8}, {2, 8}, {-1, -1}, {2, 8},
                                {1, 10},  {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      EXPECT_EQ(m[y * w + x], x >= spans[y][0] && x <= spans[y][1] && spans[y][0] >= 0 ? 255 : 0)
          << x << "," << y;
  // These bounds are inclusive: column 10 and row 6 are the last ones set.
  EXPECT_TRUE(same({e.maskLeft, e.maskTop, e.maskRight, e.maskBottom}, {1, 2, 10, 6}));
  std::vector<uint8_t> empty(w * h, 0);
  // With no set pixel and a face outside the area, the bounds come back inverted, left 10 above
  // right 6. A caller can recognise an empty mask by that.
  ASSERT_EQ(FOTREL_FillHoleInside(&e, empty.data(), scratch.data(), w, h, {6, 6, 10, 10},
                                  {0, 0, 2, 2}), 0);
  EXPECT_TRUE(same({e.maskLeft, e.maskTop, e.maskRight, e.maskBottom}, {10, 10, 6, 6}));
  EXPECT_EQ(FOTREL_FillHoleInside(&e, nullptr, scratch.data(), w, h, {0, 0, w, h}, {4, 2, 6, 4}), 2);
}

TEST(FotrelRepMask, RegionFiltersCountOverlaps) {
  FOTREL_ENGINE e{};
  const int32_t w = 24, h = 10;
  std::vector<uint8_t> a(w * h, 0), b(w * h, 0);
  // Draws with both ends included, unlike the rectangles passed to the routines, whose right and
  // bottom are exclusive.
  auto block = [&](std::vector<uint8_t>& m, int32_t l, int32_t t, int32_t r, int32_t bt, uint8_t v) {
    for (int32_t y = t; y <= bt; ++y)
      for (int32_t x = l; x <= r; ++x) m[y * w + x] = v;
  };
  // Overlaps are counted in the box less its last row and column.
  block(a, 1, 1, 5, 5, 255);    // 10 pixels: dropped
  // Two rows of 4 and one of 2 make 10 overlapping pixels. The second region has a third pixel in
  // its short row and reaches 11, the smallest count that is kept here.
  block(b, 1, 1, 4, 2, 9);
  block(b, 1, 3, 2, 3, 9);
  block(a, 8, 1, 12, 5, 255);   // 11 pixels: kept
  block(b, 8, 1, 11, 2, 9);
  block(b, 8, 3, 10, 3, 9);
  block(a, 15, 1, 19, 5, 255);  // 11 pixels, one in the last column: counts 10
  block(b, 15, 1, 18, 2, 9);
  block(b, 15, 3, 16, 3, 9);
  // Column 19 is the last one of its box, so this pixel is not counted and the region stays at 10.
  b[3 * w + 19] = 9;
  ASSERT_EQ(FOTREL_RemoveDiffmask(&e, a.data(), b.data(), {0, 0, w, h}, w, h), 0);
  EXPECT_EQ(a[3 * w + 3], 0);
  EXPECT_EQ(a[3 * w + 10], 255);
  EXPECT_EQ(a[3 * w + 17], 0);

  std::vector<uint8_t> tags(w * h, 0), mask(w * h, 0);
  block(tags, 1, 1, 5, 5, 255);
  block(mask, 0, 0, 6, 6, 255);   // wholly under the mask: stays
  block(tags, 8, 1, 12, 5, 255);
  block(mask, 8, 1, 12, 5, 255);
  mask[5 * w + 12] = 128;         // one pixel not 255: the region goes
  // A tagged region survives when the mask is 255 under all of its pixels. One deviating corner at
  // (12, 5) clears the whole second region, its centre (10, 3) included.
  ASSERT_EQ(FOTREL_TagOtherDiffClip(&e, tags.data(), mask.data(), {0, 0, w, h}, w, h), 0);
  EXPECT_EQ(mask[3 * w + 3], 255);
  EXPECT_EQ(mask[0], 255);
  EXPECT_EQ(mask[3 * w + 10], 0);
  EXPECT_EQ(mask[5 * w + 12], 0);
  EXPECT_EQ(FOTREL_RemoveDiffmask(&e, nullptr, b.data(), {0, 0, w, h}, w, h), 2);
}

TEST(FotrelRepMask, ClipsAndBoxes) {
  FOTREL_ENGINE e{};
  const int32_t w = 20, h = 16;
  std::vector<uint8_t> m(w * h, 255);
  // Rows above 4 are cleared, and rows 4 and 5 keep their full width. From row 4 + 2 = 6 the
  // columns are limited to 5 + 2 = 7 up to 15 - 2 = 13 exclusive, and rows from 12 - 2 = 10 on are
  // cleared.
  ASSERT_EQ(FOTREL_SetOutZero(nullptr, m.data(), w, h, {5, 4, 15, 12}, 2), 0);
  struct P { int32_t x, y; uint8_t v; };
  const P pts[] = {{10, 3, 0}, {10, 4, 255}, {0, 5, 255},  {19, 5, 255}, {6, 6, 0},
                   {7, 6, 255}, {12, 6, 255}, {13, 6, 0}, {10, 9, 255}, {10, 10, 0}};
  for (const P& p : pts) EXPECT_EQ(m[p.y * w + p.x], p.v) << p.x << "," << p.y;

  std::vector<uint8_t> c(w * h, 255);
  // Here there is no margin: columns 3 to 16 and rows 2 to 13 stay, and all the tested pixels just
  // outside become 0.
  ASSERT_EQ(FOTREL_SetCropOutsideZero(&e, {3, 2, 17, 14}, c.data(), w, h), 0);
  EXPECT_EQ(c[1 * w + 10], 0);
  EXPECT_EQ(c[2 * w + 2], 0);
  EXPECT_EQ(c[2 * w + 3], 255);
  EXPECT_EQ(c[13 * w + 16], 255);
  EXPECT_EQ(c[13 * w + 17], 0);
  EXPECT_EQ(c[14 * w + 10], 0);

  std::vector<uint8_t> g(w * h, 0);
  g[3 * w + 7] = 128;
  g[9 * w + 12] = 255;
  // 127 lies just below the level that counts, so this pixel must not stretch the box, while the
  // 128 at (7, 3) does.
  g[11 * w + 2] = 127;
  ASSERT_EQ(FOTREL_GetRectOfMask(&e, g.data(), w, h, {0, 0, w, h}), 0);
  EXPECT_TRUE(same({e.maskLeft, e.maskTop, e.maskRight, e.maskBottom}, {7, 3, 12, 9}));
  // From row 10 down there is only the 127, so the search finds nothing. All bounds then collapse
  // to the centre of the whole map, (20 / 2, 16 / 2), and not to that of the searched area.
  ASSERT_EQ(FOTREL_GetRectOfMask(&e, g.data(), w, h, {0, 10, w, h}), 0);
  EXPECT_TRUE(same({e.maskLeft, e.maskTop, e.maskRight, e.maskBottom}, {10, 8, 10, 8}));

  std::vector<uint8_t> orig(w * h);
  std::vector<uint8_t> src = {0, 1, 128, 254, 255};
  // Resizing keeps the first five values and fills the rest with 255. Only exact 255 passes into
  // the original mask, so even 254 turns into 0.
  src.resize(w * h, 255);
  FOTREL_GetOriginalMask(orig.data(), src.data(), w, h);
  EXPECT_EQ(std::vector<uint8_t>(orig.begin(), orig.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0, 0, 255, 255}));
  std::vector<uint8_t> ext(w * h, 7);
  // Pixels whose source equals the given tag 1 become 255; others, such as the 128 at index 2,
  // keep the 7 they had.
  FOTREL_TagOtherDiffExtend(&e, ext.data(), src.data(), w, h, 1);
  EXPECT_EQ(ext[1], 255);
  EXPECT_EQ(ext[2], 7);
}

TEST(FotrelRepMask, DecisionsOfTheSeamPath) {
  FOTREL_ENGINE e{};
  e.workWidth = 200;
  e.maskLeft = 40;
  e.maskRight = 90;
  e.maskTop = 10;
  e.maskBottom = 100;
  const FOTREL_RECT face{50, 20, 80, 60};  // 30 x 40
  // The mask is 90 - 40 = 50 wide, below twice the face width of 30, so the face alone has
  // changed. With the last argument 0 the same numbers give 0.
  EXPECT_EQ(FOTREL_OnlyFaceDiff(&e, face, 1, 1), 1);
  EXPECT_EQ(FOTREL_OnlyFaceDiff(&e, face, 1, 0), 0);
  e.maskRight = 110;  // 70 wide: not below 60
  EXPECT_EQ(FOTREL_OnlyFaceDiff(&e, face, 1, 1), 0);

  // ol and orr are the sides of the outer rectangle, ml and mr those of the mask. In the second
  // row the gaps are 20 on the left and 30 on the right, both above 12, so the mask is small; in
  // the third the right gap is 10 and it is not.
  struct S { int32_t ol, ml, orr, mr, orient, small; };
  const S cases[] = {
      {30, 40, 150, 140, 1, 0},   // outer left within 12 of the mask's
      {30, 50, 150, 120, 1, 1},   // right side left out
      {30, 50, 150, 140, 1, 0},
      {30, 50, 200, 190, 1, 1},   // the mask reaches the right edge
      {30, 5, 150, 140, 1, 0},    // mask left at 11 or less: not left out
      {30, 40, 150, 140, 2, 1},   // other orientations: always
  };
  for (const S& c : cases) {
    e.maskLeft = c.ml;
    e.maskRight = c.mr;
    EXPECT_EQ(FOTREL_MaskIsSmall(&e, {c.ol, 0, c.orr, 100}, face, c.orient), c.small)
        << c.ol << " " << c.ml << " " << c.mr;
  }

  const int32_t w = 40, h = 30;
  std::vector<uint8_t> blur(w * h, 255), diff(w * h, 255);
  // One pixel of the difference map is below 255, so it must be missing from whichever part
  // contains it.
  diff[5 * w + 5] = 128;
  for (int32_t orient : {1, 2, 3, 4, 7}) {
    std::vector<uint8_t> m(w * h, 0);
    ASSERT_EQ(FOTREL_AddMaskByFaceRect(m.data(), blur.data(), diff.data(), {0, 0, 50, 40},
                                       {10, 10, 20, 20}, w, h, orient), 0);
    int32_t n = 0;
    for (uint8_t v : m) n += v == 255;
    // The outer rectangle is clipped to the 40 x 30 map, and the face centre (15, 15) divides it.
    // Orientations 1 and 2 take the parts that hold (5, 5) and so lose one pixel, giving 599 and
    // 299. Orientations 3 and 4 give 500 and 600, and 7 adds nothing.
    const int32_t want[8] = {0, 40 * 15 - 1, 15 * 20 - 1, 25 * 20, 40 * 15, 0, 0, 0};
    EXPECT_EQ(n, want[orient]) << orient;
  }
  // A null mask is answered with 4 here, while FOTREL_RemoveDiffmask and FOTREL_FillHoleInside
  // answer theirs with 2.
  EXPECT_EQ(FOTREL_AddMaskByFaceRect(nullptr, blur.data(), diff.data(), {0, 0, 5, 5},
                                     {1, 1, 2, 2}, w, h, 1), 4);
}

}  // namespace
