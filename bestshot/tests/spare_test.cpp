/*
 * These tests check the mask and image helpers on hand-built buffers small enough to work out
 * every expected byte. The helpers return a status, 0 for success and other codes for the failures
 * provoked here, and write their results into the caller's buffers or the engine. Expectations are
 * written out from the coordinates rather than computed by a second helper. Several tests make a
 * chain of calls on one engine or buffer, so a later call depends on what earlier ones left there
 * and the order matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "bestshot/fotrelspare.h"
#include "platform/mmem.h"

namespace {

TEST(FotrelSpare, DifferenceBitsStoreAndRestoreMasks) {
  std::vector<uint8_t> pool(64 * 1024), mask(8 * 4, 0);
  FOTREL_ENGINE e{};
  e.pool = MMemMgrCreate(pool.data(), uint32_t(pool.size()));
  e.workWidth = 8;
  e.workHeight = 4;
  e.workMask = mask.data();
  // Nothing has been stored yet, so the read must report 5 rather than hand back an empty mask.
  EXPECT_EQ(FOTREL_GetImageDiffMaskFromBuffer(&e, 3), 5);
  std::vector<uint8_t> first(32, 0), second(32, 0);
  for (int32_t i = 0; i < 32; i += 3) first[i] = 255;
  for (int32_t i = 0; i < 32; i += 5) second[i] = 7;  // any non-zero counts
  mask = first;
  ASSERT_EQ(FOTREL_SetImageDiffMaskToBuffer(&e, 3), 0);
  mask = second;
  ASSERT_EQ(FOTREL_SetImageDiffMaskToBuffer(&e, 5), 0);
  ASSERT_EQ(FOTREL_SetImageDiffMaskToBuffer(&e, 9), 0);  // no bit to touch
  // The work mask still holds the second pattern, so equality with the first shows that the read
  // both sets and clears pixels.
  ASSERT_EQ(FOTREL_GetImageDiffMaskFromBuffer(&e, 3), 0);
  EXPECT_EQ(mask, first);
  ASSERT_EQ(FOTREL_GetImageDiffMaskFromBuffer(&e, 5), 0);
  // Only one bit per pixel survives storing, so the 7s come back as 255.
  for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(mask[i], i % 5 == 0 ? 255 : 0);
  // Index 9 reads as an empty mask with status 0, unlike the read before the first store, which
  // gave 5.
  ASSERT_EQ(FOTREL_GetImageDiffMaskFromBuffer(&e, 9), 0);
  EXPECT_EQ(mask, std::vector<uint8_t>(32, 0));
  // An empty mask replaces the one at index 3. Pixel 5 was set in the mask at index 5 only, so
  // reading it back as 255 shows that clearing one index leaves its neighbour's bits alone.
  mask.assign(32, 0);
  ASSERT_EQ(FOTREL_SetImageDiffMaskToBuffer(&e, 3), 0);  // overwrite clears the bit
  ASSERT_EQ(FOTREL_GetImageDiffMaskFromBuffer(&e, 5), 0);
  EXPECT_EQ(mask[5], 255);

  // A 256-byte pool cannot hold even one bit for each of the 10,000 pixels, so the store must
  // return 4 and leave bufA null.
  FOTREL_ENGINE tiny{};
  std::vector<uint8_t> small(256);
  tiny.pool = MMemMgrCreate(small.data(), uint32_t(small.size()));
  std::vector<uint8_t> big(100 * 100);
  tiny.workWidth = tiny.workHeight = 100;
  tiny.workMask = big.data();
  EXPECT_EQ(FOTREL_SetImageDiffMaskToBuffer(&tiny, 0), 4);
  EXPECT_EQ(tiny.bufA, nullptr);
}

TEST(FotrelSpare, MergeCutAndCompetingLabels) {
  const int32_t w = 6, h = 5;
  std::vector<uint8_t> dst(w * h, 0), src(w * h, 0);
  // 255 is merged but 128 is not: the merge does not take just any non-zero byte.
  src[3] = 255;
  src[4] = 128;
  ASSERT_EQ(FOTREL_AddMask(dst.data(), src.data(), w, h), 0);
  EXPECT_EQ(dst[3], 255);
  EXPECT_EQ(dst[4], 0);
  std::vector<uint8_t> all(w * h, 255), cut(w * h, 0);
  // Each cut pixel probes one side of the rectangle {-2, 0, 3, 3}. The left edge lies off the map
  // and must be clipped, and row 3 equals the bottom, which is exclusive.
  cut[1 * w + 1] = cut[1 * w + 4] = cut[3 * w + 2] = 1;
  FOTREL_MaskCut(all.data(), cut.data(), {-2, 0, 3, 3}, w);
  EXPECT_EQ(all[1 * w + 1], 0);
  EXPECT_EQ(all[1 * w + 4], 255);  // right of the rectangle
  EXPECT_EQ(all[3 * w + 2], 255);  // below it

  std::vector<uint8_t> label(w * h, 0), a(w * h, 0), b(w * h, 0);
  a[1] = 1;              // cross (1, 0) (0, 0) (2, 0) (1, 1); the row above is outside
  a[4 * w + 5] = 1;      // corner: two neighbours outside
  b[1 * w + 2] = 1;      // cross meets a's at (2, 0) and (1, 1)
  ASSERT_EQ(FOTREL_SetReplaceMask(label.data(), a.data(), w, h, 0, 0, w, h, 1), 0);
  ASSERT_EQ(FOTREL_SetReplaceMask(label.data(), b.data(), w, h, 0, 0, w, h, 2), 0);
  // Repeating label 1 must not win back the contested pixels: once two labels meet, 127 stays.
  ASSERT_EQ(FOTREL_SetReplaceMask(label.data(), a.data(), w, h, 0, 0, w, h, 1), 0);
  std::vector<uint8_t> want(w * h, 0);
  // A pixel claimed by one label holds 128 plus that label, so 129 for the first and 130 for the
  // second.
  for (int32_t i : {0, 1, 4 * w + 4, 4 * w + 5, 3 * w + 5}) want[i] = 129;
  for (int32_t i : {2, 1 * w + 1}) want[i] = 127;
  for (int32_t i : {1 * w + 2, 1 * w + 3, 2 * w + 2}) want[i] = 130;
  EXPECT_EQ(label, want);
  std::vector<uint8_t> none(w * h, 0);
  // The crosses of (1, 0) and (5, 4) would reach (2, 0) and (5, 3) inside the rectangle, yet
  // nothing is written: the source pixel itself must lie inside.
  ASSERT_EQ(FOTREL_SetReplaceMask(none.data(), a.data(), w, h, 2, 0, w, 4, 1), 0);
  EXPECT_EQ(none, std::vector<uint8_t>(w * h, 0));  // both sources outside the rectangle
}

TEST(FotrelSpare, MarkedBlocksOfASemiPlanarImage) {
  const int32_t w = 16, h = 8;
  std::vector<uint8_t> s0(w * h), s1(w * h / 2), d0(w * h, 0), d1(w * h / 2, 0);
  // Neither ramp wraps to 0 (they end at 128 and 164), so a copied byte always differs from the
  // zeroed destination.
  std::iota(s0.begin(), s0.end(), 1);
  std::iota(s1.begin(), s1.end(), 101);
  PIXB_OFFSCREEN src{PIXB_FORMAT_YCBCR420_YPUV, w, h, {s0.data(), s1.data()}, {w, w}};
  PIXB_OFFSCREEN dst{PIXB_FORMAT_YCBCR420_YPUV, w, h, {d0.data(), d1.data()}, {w, w}};
  // Entry 5 is column 1, row 1, hence luma columns 4 to 7 and rows 4 to 7.
  std::vector<uint8_t> blocks = {0, 0, 0, 0, 0, 1, 0, 0};  // 4 x 2 blocks of 4
  ASSERT_EQ(FOTREL_RecoveryRepalceFaceByMask(&src, &dst, blocks.data(), 4, 2, 4), 0);
  // The call consumes the block map: the mark is cleared once its block is copied.
  EXPECT_EQ(blocks, std::vector<uint8_t>(8, 0));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool in = x >= 4 && x < 8 && y >= 4;
      EXPECT_EQ(d0[y * w + x], in ? s0[y * w + x] : 0) << x << "," << y;
    }
  for (int32_t y = 0; y < h / 2; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Chroma has half the rows but interleaves two samples per pair, so the byte columns stay 4
      // to 7 while the rows become 2 and 3.
      const bool in = x >= 4 && x < 8 && y >= 2;
      EXPECT_EQ(d1[y * w + x], in ? s1[y * w + x] : 0) << x << "," << y;
    }
  EXPECT_EQ(FOTREL_RecoveryRepalceFaceByMask(&src, &dst, nullptr, 4, 2, 4), 2);
}

TEST(FotrelSpare, CopyOutsideTheCrop) {
  const int32_t w = 20, h = 16;
  std::vector<uint8_t> s(w * h * 3), d(w * h * 3, 0);
  std::iota(s.begin(), s.end(), 0);
  PIXB_OFFSCREEN src{PIXB_FORMAT_YCBCR444_P, w, h,
                     {s.data(), s.data() + w * h, s.data() + 2 * w * h}, {w, w, w}};
  PIXB_OFFSCREEN dst{PIXB_FORMAT_YCBCR444_P, w, h,
                     {d.data(), d.data() + w * h, d.data() + 2 * w * h}, {w, w, w}};
  FOTREL_ENGINE e{};
  e.ratio = 2;
  // Full-resolution {8, 6, 30, 24}: rows 0..3 and 11.. whole, columns 0..4
  // and 14.. on the rows between.
  ASSERT_EQ(FOTREL_CopyCropOutsideImage(&e, &src, &dst, 8, 6, 30, 24), 0);
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Halving the crop gives {4, 3, 15, 12}. The outermost ring inside it is copied too, so
        // only columns 5 to 13 and rows 4 to 10 stay untouched.
        const bool copied = y <= 3 || y >= 11 || x <= 4 || x >= 14;
        const size_t i = size_t(p) * w * h + y * w + x;
        EXPECT_EQ(d[i], copied ? s[i] : 0) << p << " " << x << "," << y;
      }
}

TEST(FotrelSpare, ChangeRegionAcceptance) {
  const int32_t w = 100, h = 80;
  std::vector<FOTREL_REPLACEFACEINFO> records(2);
  records[0].refFace = {40, 20, 60, 44, 1, 0, 0, 0};
  records[1].refFace = {70, 20, 76, 26, 1, 0, 0, 0};  // a small face beside it
  FOTREL_REPLACEFACESET set{records.data(), 2};
  FOTREL_ENGINE e{};
  e.ratio = 1;
  e.replaceSet = &set;
  std::vector<uint8_t> map(w * h, 0);
  // Right and bottom are inclusive here, matching the mask bounds expected from the engine below.
  auto fill = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    for (int32_t y = t; y <= b; ++y)
      for (int32_t x = l; x <= r; ++x) map[y * w + x] = 255;
  };
  fill(42, 22, 58, 40);  // the face's own change
  fill(5, 70, 15, 75);   // away from the face box: ignored
  int32_t accept = -1;
  const FOTREL_RECT crop{20, 5, 90, 75}, face{40, 20, 60, 44};
  ASSERT_EQ(FOTREL_ReplaceInfoByMask(&e, map.data(), w, h, crop, face, 0, 0, &accept), 0);
  EXPECT_EQ(accept, 1);
  EXPECT_EQ(e.maskLeft, 42);
  EXPECT_EQ(e.maskRight, 58);
  EXPECT_EQ(e.maskTop, 22);
  EXPECT_EQ(e.maskBottom, 40);

  // Overlaps the first change in column 58, rows 22 to 25, making one region that runs to column
  // 74 and so into the small face's box, which starts at 70. The bounds are still reported
  // although the change is refused.
  fill(58, 21, 74, 25);  // joins the change to the small face's box
  ASSERT_EQ(FOTREL_ReplaceInfoByMask(&e, map.data(), w, h, crop, face, 0, 0, &accept), 0);
  EXPECT_EQ(accept, 0);
  EXPECT_EQ(e.maskRight, 74);

  // A change reaching the crop's left edge near the image border (offset 0,
  // crop.left < 12) cannot be taken; nor can one beyond the offset's reach.
  std::vector<uint8_t> edge(w * h, 0);
  // The change starts at column 8, exactly the left edge of the first crop tried below.
  for (int32_t y = 30; y < 40; ++y)
    for (int32_t x = 8; x < 30; ++x) edge[y * w + x] = 255;
  ASSERT_EQ(FOTREL_ReplaceInfoByMask(&e, edge.data(), w, h, {8, 5, 90, 75}, {12, 25, 32, 45},
                                     0, 0, &accept), 0);
  EXPECT_EQ(accept, 0);
  ASSERT_EQ(FOTREL_ReplaceInfoByMask(&e, edge.data(), w, h, {4, 5, 90, 75}, {12, 25, 32, 45},
                                     0, 0, &accept), 0);
  EXPECT_EQ(accept, 1);  // 4 pixels in from the crop's edge
  FOTREL_BLOCKOFFSET g{};
  g.globalX = 6;  // the frame reaches 6 columns further: crop.left 8 <= 6 + 11
  FOTREL_BLOCKOFFSET* grids[1] = {&g};
  e.blockOffsets = grids;
  e.imageCount = 1;
  ASSERT_EQ(FOTREL_ReplaceInfoByMask(&e, edge.data(), w, h, {8, 5, 90, 75}, {12, 25, 32, 45},
                                     0, 0, &accept), 0);
  EXPECT_EQ(accept, 0);
  g.globalX = -3;  // offset below 1: only crop.left < 12 counts
  ASSERT_EQ(FOTREL_ReplaceInfoByMask(&e, edge.data(), w, h, {8, 5, 90, 75}, {12, 25, 32, 45},
                                     0, 0, &accept), 0);
  EXPECT_EQ(accept, 0);
  EXPECT_EQ(FOTREL_ReplaceInfoByMask(&e, nullptr, w, h, crop, face, 0, 0, &accept), 2);
}

}  // namespace
