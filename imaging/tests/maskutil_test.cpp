/*
 * Checks the mask, rectangle, region and offset helpers against small inputs whose results can be
 * worked out by hand. Masks are flat byte vectors in row order, so pixel (x, y) sits at y * width
 * + x, and many helpers change them in place, which is why tests reload a mask before reusing it.
 * Rects passed in exclude their right and bottom edges. Most tests run a table of cases through
 * one helper and compare the return code, the pixels and any rect written back. The tests share no
 * state and can run in any order.
 */
#include "imaging/maskutil.h"
#include "imaging/morphology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns '#' into 255 and any other character into 0, appending the rows without padding. All rows
// need the same length, because the caller passes the width separately.
std::vector<uint8_t> draw(std::initializer_list<const char*> rows) {
  std::vector<uint8_t> m;
  for (const char* r : rows)
    for (size_t x = 0; x < std::string(r).size(); ++x) m.push_back(r[x] == '#' ? 255 : 0);
  return m;
}

TEST(MaskUtil, ThresholdExamples) {
  struct Case { int32_t mode; uint8_t t; std::vector<uint8_t> in, want; };
  // Mode 1 keeps values from the threshold up: with 200, 195 becomes 0 and 200 becomes 255. Mode 0
  // selects nonzero values up to and including the threshold: with 4, both 3 and 4 become 255,
  // while 0 and 5 end as 0.
  const Case cases[] = {
      {1, 200, {195, 200, 255}, {0, 255, 255}},
      {0, 4, {0, 3, 4, 5}, {0, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> m = c.in;
    ThresholdMask(m.data(), static_cast<int32_t>(m.size()), 1, nullptr, c.t, c.mode);
    EXPECT_EQ(m, c.want) << c.mode;
  }
  std::vector<uint8_t> m = {0, 10, 20, 30};
  // Both bounds are inclusive: 10 and 20 are kept, 0 and 30 are not.
  ThresholdMask2(m.data(), 4, 1, nullptr, 10, 20);
  EXPECT_EQ(m, (std::vector<uint8_t>{0, 255, 255, 0}));
  m = {0, 10, 0, 30};
  // Mode 0 fills only pixels that are zero, so 10 and 30 survive. Mode 1 below overwrites
  // everything, and mode 3 leaves the mask as it was.
  SetMask(m.data(), 4, 1, nullptr, 7, 0);
  EXPECT_EQ(m, (std::vector<uint8_t>{7, 10, 7, 30}));
  SetMask(m.data(), 2, 2, nullptr, 1, 1);
  EXPECT_EQ(m, (std::vector<uint8_t>{1, 1, 1, 1}));
  SetMask(m.data(), 2, 2, nullptr, 5, 3);
  EXPECT_EQ(m, (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(MaskUtil, WholeMaskOperationsReachTheLastRowAndColumn) {
  std::vector<uint8_t> m = {0, 9, 0, 9, 0, 0};  // 3 x 2
  EXPECT_EQ(CountMask(m.data(), 3, 2, nullptr, 1), 2);
  ReverseMask(m.data(), 3, 2, nullptr);
  EXPECT_EQ(m, (std::vector<uint8_t>{255, 0, 255, 0, 255, 255}));
  // Covers columns 1 and 2 of row 0, which hold 0 and 255 after the first reversal, so one pixel
  // counts and the second reversal swaps just these two.
  const MRECT r = {1, 0, 3, 1};
  EXPECT_EQ(CountMask(m.data(), 3, 2, &r, 255), 1);
  ReverseMask(m.data(), 3, 2, &r);
  EXPECT_EQ(m, (std::vector<uint8_t>{255, 255, 0, 0, 255, 255}));
}

TEST(MaskUtil, UpdateForMaskClearsUpToTheEdges) {
  struct Case { MRECT rect; int cleared; };
  const Case cases[] = {
      {{-3, -3, 10, 10}, 12},  // the whole 4 x 3 mask, last row included
      {{1, 1, 3, 3}, 4},
      {{2, 2, 2, 3}, 0},
      {{0, 3, 4, 5}, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> m(12, 255);
    EXPECT_EQ(UpdateForMask(m.data(), c.rect, 4, 3), 0);
    int zeros = 0;
    for (uint8_t p : m) zeros += p == 0;
    EXPECT_EQ(zeros, c.cleared) << c.rect.left << "," << c.rect.top;
  }
  std::vector<uint8_t> m(12, 255);
  // The overload with separate numbers clips too: only (3, 2), index 2 * 4 + 3 = 11, lies inside
  // the mask, and its left neighbour must stay set.
  EXPECT_EQ(UpdateForMask(m.data(), 3, 2, 9, 9, 4, 3), 0);
  EXPECT_EQ(m[11], 0);
  EXPECT_EQ(m[10], 255);
}

TEST(MaskUtil, AndMaskClipsAndStaysInsideTheSecondMask) {
  // Every pixel is set in both masks, so each expected count is simply the area left after
  // clipping.
  std::vector<uint8_t> a(16, 255), b(16, 1);  // 4 x 4 each
  struct Case { MRECT r1, r2; int32_t w2, h2, want; };
  const Case cases[] = {
      {{0, 0, 4, 4}, {0, 0, 4, 4}, 4, 4, 16},  // right = width stays
      {{0, 0, 9, 9}, {0, 0, 4, 4}, 4, 4, 16},  // beyond: cut at the edge, last row and column counted
      {{2, 2, 4, 4}, {-5, -5, 0, 0}, 4, 4, 4},
      {{0, 0, 4, 4}, {2, 2, 4, 4}, 4, 4, 4},   // mask 2 ends after two rows and columns
      {{0, 0, 4, 4}, {0, 0, 4, 4}, 4, 1, 4},   // mask 2 has one row
      {{3, 3, 1, 1}, {0, 0, 4, 4}, 4, 4, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AndMask(a.data(), c.r1, 4, 4, b.data(), c.r2, c.w2, c.h2), c.want)
        << c.r1.right << " " << c.r2.left;
}

TEST(MaskUtil, MergeAndFillInside) {
  const std::vector<uint8_t> ring = draw({"......", ".####.", ".#..#.", ".####.", "......"});
  std::vector<uint8_t> m = ring;
  MRECT r = {0, 0, 6, 5};
  EXPECT_EQ(MergeMaskInside(m.data(), 6, 5, &r), 0);
  EXPECT_EQ(m, draw({"......", ".####.", ".####.", ".####.", "......"}));
  // The rect comes back as inclusive bounds: the ring spans columns 1 to 4 and rows 1 to 3, so
  // right is 4 and not 5. Code that passes it on as an input rect has to allow for that.
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.right, 4);
  EXPECT_EQ(r.bottom, 3);
  // The cup is open at the top, so its inner background reaches the mask's edge and is not a hole.
  const std::vector<uint8_t> u = draw({".#..#.", ".#..#.", ".####."});
  m = u;
  r = {0, 0, 6, 3};
  EXPECT_EQ(FillHoleInside(m.data(), 6, 3, &r), 0);
  EXPECT_EQ(m, u);
  m = ring;
  r = {0, 0, 6, 5};
  FillHoleInside(m.data(), 6, 5, &r);
  EXPECT_EQ(m[2 * 6 + 2], 255);
  m.assign(30, 0);
  r = {0, 0, 6, 5};
  MergeMaskInside(m.data(), 6, 5, &r);
  EXPECT_EQ(r.left, 6);   // inverted: nothing filled
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(MergeMaskInside(nullptr, 6, 0, &r), 2);
  EXPECT_EQ(FillHoleInside(nullptr, 6, 0, &r), 2);
  EXPECT_EQ(FillHoleInside(m.data(), 6, 0, &r), 2);  // no rows to fill
  EXPECT_EQ(MergeMaskInside(m.data(), 0, 5, &r), 2);
}

// Rects reaching past an 8 x 6 mask (held in a block of exactly 48 bytes)
// act as the part inside it; nothing outside is read or written.
TEST(MaskUtil, RectsAreCutToTheMask) {
  // The closed outline gives the fill and merge something to do, and the two set corners in the
  // last row expose a cut that drops the last row or an outer column.
  const std::vector<uint8_t> base = draw({"........", ".######.", ".#....#.", ".#.##.#.", ".######.", "#......#"});
  const MRECT past[] = {{0, 0, 9, 6}, {0, 0, 8, 7}, {-1, -1, 8, 6}, {0, 0, 9, 7}, {-3, 2, 12, 40}};
  for (const MRECT& big : past) {
    // Each rect in the table reaches at least column 8 and row 6, so the right and bottom of the
    // cut are constants; a new entry that ends earlier would need a real minimum here.
    const MRECT cut = {big.left < 0 ? 0 : big.left, big.top < 0 ? 0 : big.top, 8, 6};
    const std::string tag = std::to_string(big.left) + "," + std::to_string(big.top) + "," +
                            std::to_string(big.right) + "," + std::to_string(big.bottom);
    std::vector<uint8_t> a = base, b = base;
    SetMask(a.data(), 8, 6, &big, 9, 0);
    SetMask(b.data(), 8, 6, &cut, 9, 0);
    EXPECT_EQ(a, b) << "SetMask " << tag;
    EXPECT_EQ(CountMask(base.data(), 8, 6, &big, 1), CountMask(base.data(), 8, 6, &cut, 1)) << tag;
    a = base, b = base;
    const std::vector<uint8_t> all(48, 255);
    EXPECT_EQ(ZELKdilateInMask(a.data(), all.data(), 8, 6, 1, &big),
              ZELKdilateInMask(b.data(), all.data(), 8, 6, 1, &cut)) << tag;
    EXPECT_EQ(a, b) << "dilate " << tag;
    a = base, b = base;
    // The calls write their result into the rect, so each works on a copy and the returned rects
    // are compared as well as the pixels.
    MRECT ra = big, rb = cut;
    ASSERT_EQ(FillHoleInside(a.data(), 8, 6, &ra), 0);
    ASSERT_EQ(FillHoleInside(b.data(), 8, 6, &rb), 0);
    EXPECT_EQ(a, b) << "fill " << tag;
    EXPECT_EQ(std::vector<int32_t>({ra.left, ra.top, ra.right, ra.bottom}),
              std::vector<int32_t>({rb.left, rb.top, rb.right, rb.bottom})) << tag;
    a = base, b = base;
    ra = big, rb = cut;
    MergeMaskInside(a.data(), 8, 6, &ra);
    MergeMaskInside(b.data(), 8, 6, &rb);
    EXPECT_EQ(a, b) << "merge " << tag;
  }
}

TEST(MaskUtil, CopyRectCases) {
  struct Case { MRECT src; int32_t off[2]; int32_t mx, my, rc; MRECT wantSrc, wantDst; };
  // The destination is the source minus the offset, in a 100 x 60 frame. Offset 15 moves 10..20 to
  // -5..5; the destination is cut to 0..5 and the source to 15..20 to match. When two or fewer
  // columns or rows would remain, the call refuses with a code for the side crossed (-1 left, -2
  // right, -3 bottom, -4 top) and both rects stay uncut.
  const Case cases[] = {
      {{10, 10, 20, 20}, {0, 0}, 5, 5, 0, {5, 5, 25, 25}, {5, 5, 25, 25}},
      {{0, 0, 10, 10}, {0, 0}, 5, 5, 0, {0, 0, 15, 15}, {0, 0, 15, 15}},
      {{10, 10, 20, 20}, {-88, 0}, 0, 0, -2, {10, 10, 20, 20}, {98, 10, 108, 20}},
      {{10, 10, 20, 20}, {20, 0}, 0, 0, -1, {10, 10, 20, 20}, {-10, 10, 0, 20}},
      {{10, 10, 20, 20}, {0, 19}, 0, 0, -4, {10, 10, 20, 20}, {10, -9, 20, 1}},
      {{10, 10, 20, 20}, {0, -48}, 0, 0, -3, {10, 10, 20, 20}, {10, 58, 20, 68}},
      {{10, 10, 20, 20}, {15, 0}, 0, 0, 0, {15, 10, 20, 20}, {0, 10, 5, 20}},
      {{90, 10, 100, 20}, {-5, -3}, 0, 0, 0, {90, 10, 95, 20}, {95, 13, 100, 23}},
  };
  for (const Case& c : cases) {
    MRECT s = c.src, d{};
    EXPECT_EQ(GetCopyRect(&s, 100, 60, &d, c.off, c.mx, c.my), c.rc) << c.off[0] << "," << c.off[1];
    EXPECT_EQ(std::vector<int32_t>({s.left, s.top, s.right, s.bottom}),
              std::vector<int32_t>({c.wantSrc.left, c.wantSrc.top, c.wantSrc.right, c.wantSrc.bottom}));
    EXPECT_EQ(std::vector<int32_t>({d.left, d.top, d.right, d.bottom}),
              std::vector<int32_t>({c.wantDst.left, c.wantDst.top, c.wantDst.right, c.wantDst.bottom}));
  }
}

TEST(MaskUtil, CrossedRects) {
  MRECT out;
  int32_t crossed = -1;
  const MRECT a = {0, 0, 10, 10}, b = {10, 0, 20, 10};
  // Rects that merely touch at x = 10 do not cross with 0 as the fourth argument; with 1 they do,
  // and the result spans both.
  IsCrossed(&out, a, b, 0, &crossed);
  EXPECT_EQ(crossed, 0);
  EXPECT_EQ(out.left, 10);
  IsCrossed(&out, a, b, 1, &crossed);
  EXPECT_EQ(crossed, 1);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.right, 20);
  IsCrossed(&out, a, MRECT{9, 9, 12, 12}, 0, &crossed);
  EXPECT_EQ(crossed, 1);
}

TEST(MaskUtil, StoredRectLookup) {
  MRECT q = {40, 40, 60, 60};
  int32_t value = -7;
  EXPECT_EQ(getRectIdx(nullptr, nullptr, 0, &q, &value, 1, 200, 200), -1);
  EXPECT_EQ(q.left, 40);
  EXPECT_EQ(value, -7);
  // Widened query: margins max(20 / 16, 5) = 5, so E = [35, 65).
  const MRECT rects[] = {{30, 30, 70, 70}, {0, 0, 10, 10}, {34, 34, 66, 66}, {36, 30, 70, 70}};
  const int32_t values[] = {11, 22, 33, 44};
  q = {40, 40, 60, 60};
  // Rects 0 and 2 enclose E; rect 3 starts at 36, past 35. Index and value come from rect 2, yet
  // the query's left and right become 30 and 70, so callers cannot assume it equals the rect at
  // the returned index.
  EXPECT_EQ(getRectIdx(rects, values, 4, &q, &value, 1, 200, 200), 2);
  EXPECT_EQ(value, 33);
  EXPECT_EQ(q.left, 30);
  EXPECT_EQ(q.right, 70);
  // Nothing encloses: -1, the value of the first crossing rect, rect kept.
  const MRECT only[] = {{0, 0, 5, 5}, {36, 30, 70, 70}};
  q = {40, 40, 60, 60};
  // Unlike the empty list above, a result of -1 here still changes the value.
  EXPECT_EQ(getRectIdx(only, values, 2, &q, &value, 1, 200, 200), -1);
  EXPECT_EQ(value, 22);
  EXPECT_EQ(q.left, 40);
}

struct LabelledSet {
  TRegionLabel s{};
  LabelledSet(const std::vector<uint8_t>& m, int32_t w, int32_t h) {
    ZELKTRegionLabel_Init(nullptr, &s, 0, 0, w, h, w, h, 64);
    ZELKTRegionLabel_RegionLabel(nullptr, &s, m.data(), 8, 255, 1);
  }
  // Clearing in the destructor releases the labels even when an ASSERT leaves the test early.
  ~LabelledSet() { ZELKTRegionLabel_Clear(nullptr, &s); }
};

TEST(MaskUtil, RegionContoursPointsAndSmallFlags) {
  const std::vector<uint8_t> m = draw({"#.......", "........", "...###..", "...###..", "...###..",
                                        "........", "##......"});
  LabelledSet ls(m, 8, 7);
  ASSERT_EQ(ls.s.count, 3);  // (0,0), the square, the bar
  std::vector<uint8_t> plane(8 * 7, 0);
  PIXB_OFFSCREEN img{};
  img.format = PIXB_FORMAT_GRAY;
  img.width = 8;
  img.height = 7;
  img.plane[0] = plane.data();
  img.pitch[0] = 8;
  EXPECT_EQ(markRegionEdge(&ls.s, 0, &img, 200), 1);
  EXPECT_EQ(plane[0], 200);
  // The 3 x 3 square has eight border pixels around its centre.
  EXPECT_EQ(markRegionEdge(&ls.s, 1, &img, 100), 8);
  EXPECT_EQ(plane[2 * 8 + 6], 100);  // right of the contour's right column
  EXPECT_EQ(plane[3 * 8 + 4], 100);  // right of (3, 3) on the left side
  EXPECT_EQ(plane[1 * 8 + 3], 0);
  EXPECT_EQ(plane[2 * 8 + 3], 100);  // the start
  MPOINT p{-1, -1};
  EXPECT_EQ(GetRegionPoint(&ls.s, 1, &p), 0);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 2);
  EXPECT_EQ(GetRegionPoint(&ls.s, 2, &p), 0);  // a one-row region has a point
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 6);
  int32_t xy[2] = {-1, -1};
  EXPECT_EQ(GetRegionPoint(&ls.s, 1, xy), 0);
  EXPECT_EQ(xy[0], 3);
  EXPECT_EQ(xy[1], 2);
  // Valid indices run from 0 to count - 1, so 3 is already refused.
  EXPECT_EQ(GetRegionPoint(&ls.s, 3, &p), 2);
  EXPECT_EQ(GetRegionPoint(&ls.s, -1, &p), 2);

  TRegion g[3] = {};
  g[0].area = 100;
  g[1].area = 1;
  g[2].area = 2;
  // Built directly over the local array, so no Clear call may be run on it. Beside an area of 100,
  // area 1 is flagged and area 2 is not.
  TRegionLabel set{g, nullptr, 0, 0, 1, 1, 1, 1, 3, 3};
  EXPECT_EQ(CheckRegion(&set), 0);
  EXPECT_EQ(g[0].smallPair[1], 0);
  EXPECT_EQ(g[1].smallPair[1], 1);
  EXPECT_EQ(g[2].smallPair[1], 0);
}

TEST(MaskUtil, OffsetRounding) {
  struct Case { float dx, dy; int32_t ratio, full0, full1, red0, red1; };
  // Halves round away from zero, and the full offset is rounded after multiplying: -2.5 * 3 = -7.5
  // gives -8, whereas the reduced -3 times 3 would give -9.
  const Case cases[] = {
      {-2.5f, 0.49f, 3, -8, 1, -3, 0},
      {2.5f, -0.5f, 2, 5, -1, 3, -1},
      {0.0f, -0.49f, 4, 0, -2, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t full[2], reduced[2];
    EXPECT_EQ(ConvertOffsetsFoat2Int(full, reduced, c.dx, c.dy, c.ratio), full);
    EXPECT_EQ(full[0], c.full0);
    EXPECT_EQ(full[1], c.full1);
    EXPECT_EQ(reduced[0], c.red0);
    EXPECT_EQ(reduced[1], c.red1);
  }
}

}  // namespace
