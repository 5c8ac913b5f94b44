/*
 * Drives the small building blocks for masks, rectangles, regions and scaling on tiny inputs whose
 * results can be worked out by hand. A typical test zero-initialises a plain struct, sets a few
 * fields, calls one routine and compares single pixels or edges. Pool memory is a local vector
 * wrapped by MMemMgrCreate, so the vector's size decides which allocations fail. In these tests a
 * return of 0 means success, 2 a rejected argument and 4 a pool that is too small. The second
 * namespace compares the labelled-box routines with a pixel-by-pixel model, once for 8-bit and
 * once for 32-bit labels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bestshot/fotreldiff.h"
#include "bestshot/fotrelmask.h"
#include "bestshot/fotrelregion.h"
#include "bestshot/fotrelscale.h"
#include "platform/mmem.h"

namespace {

// Two boxes count as crossed when they overlap or when the gap between them is below the tolerance
// t. With t = 0 a shared edge at 10 is no crossing, while starting at 9 is; a gap of 20 is too far
// for t = 5.
TEST(FotrelRecords, CrossingNeedsOverlapBeyondTheTolerance) {
  struct Case { int32_t a[4], b[4], t, crossed; };
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0},   // touching along an edge
      {{0, 0, 10, 10}, {9, 0, 20, 10}, 0, 1},
      {{0, 0, 10, 10}, {12, 0, 20, 10}, 3, 1},   // gap of 2 within tolerance 3
      {{0, 0, 10, 10}, {0, 30, 10, 40}, 5, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1, which is neither expected value, makes a call that leaves the flag unwritten
    // fail the comparison.
    int32_t out[4], crossed = -1;
    FOTREL_IsCrossed(out, c.a, c.b, c.t, &crossed);
    EXPECT_EQ(crossed, c.crossed);
    if (crossed) {
      // A crossing returns the union of both boxes, so the second case spans 0 to 20. Without a
      // crossing the output is a plain copy of b.
      EXPECT_EQ(out[0], std::min(c.a[0], c.b[0]));
      EXPECT_EQ(out[2], std::max(c.a[2], c.b[2]));
    } else {
      EXPECT_EQ(0, std::memcmp(out, c.b, sizeof(out)));
    }
  }
}

TEST(FotrelRecords, CarriedOverFaceIsNotDetected) {
  FOTREL_FACEINFO f{1, 2, 3, 4, 1, 0, 0, 500};
  EXPECT_EQ(FOTREL_IsFaceDetected(&f), 1);
  // The low 16 bits still hold 500, the value that counted as detected above; the 2 in the upper
  // half is what turns the answer to 0.
  f.metric = (2u << 16) | 500u;
  EXPECT_EQ(FOTREL_IsFaceDetected(&f), 0);
}

TEST(FotrelRecords, BlockOffsetAndWorkBlockFromAPool) {
  std::vector<uint8_t> buf(1 << 20);
  MHandle pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  FOTREL_BLOCKOFFSET* g = nullptr;
  ASSERT_EQ(FOTREL_CreateBlockOffset(pool, &g, 7, 5), 0);
  // 7 x 5 blocks make 35 entries, and the offsetY array starts right where the 35 entries of
  // offsetX end. Index 34 below is therefore the last block.
  EXPECT_EQ(g->offsetY - g->offsetX, 35);
  EXPECT_EQ(g->stepY[34], 0);
  FOTREL_FreeBlockOffset(&g, pool);
  EXPECT_EQ(g, nullptr);
  // A million entries in each of several arrays cannot fit into a pool of 1,048,576 bytes. The
  // call returns 4 and the pointer, nulled by the free above, has to stay null.
  EXPECT_EQ(FOTREL_CreateBlockOffset(pool, &g, 1000, 1000), 4);
  EXPECT_EQ(g, nullptr);

  FOTREL_MEMBLOCK mb;
  ASSERT_EQ(FOTREL_InitMemBlock(pool, &mb, 40, 30), 0);
  // 40 x 30 pixels at 12 bytes each plus 1024 give 15424 bytes. The change map takes the first
  // 1200 of them, which is why used starts at 1200 and changeMap equals the start of the arena.
  EXPECT_EQ(mb.capacity, 40 * 30 * 12 + 1024);
  EXPECT_EQ(mb.used, 40 * 30);
  EXPECT_EQ(mb.changeMap, mb.arena);
  const int32_t before = mb.used;
  EXPECT_NE(FOTREL_MemBlockTake(&mb, 100), nullptr);
  EXPECT_GT(mb.used, before);
  // Part of the arena is already taken, so a request for the full capacity must return null
  // instead of running past the end.
  EXPECT_EQ(FOTREL_MemBlockTake(&mb, uint32_t(mb.capacity)), nullptr);
  FOTREL_FreeMemBlock(pool, &mb);
  // 400 x 300 x 12 + 1024 is 1,441,024 bytes, more than the whole pool holds; the failed set-up
  // must leave arena null.
  EXPECT_EQ(FOTREL_InitMemBlock(pool, &mb, 400, 300), 4);
  EXPECT_EQ(mb.arena, nullptr);
}

// The full size is not a multiple of the ratio: 250 x 4 is 1000 and 187 x 4 is 748, against 1001
// and 751. A side lying on the working edge therefore has to go to the full edge, or the last
// columns and rows would drop out. Other sides are plain products, 3 x 4 = 12 and 4 x 4 = 16.
TEST(FotrelRects, ScaleUpMapsTheWorkingEdgeToTheFullEdge) {
  FOTREL_ENGINE e{};
  e.width = 1001;
  e.height = 751;
  e.workWidth = 250;
  e.workHeight = 187;
  const FOTREL_RECT w{3, 4, 250, 187};
  FOTREL_RECT full;
  FOTREL_ScaleUpRect(&e, &full, &w, 4);
  EXPECT_EQ(full.left, 12);
  EXPECT_EQ(full.top, 16);
  EXPECT_EQ(full.right, 1001);
  EXPECT_EQ(full.bottom, 751);
  FOTREL_RECT back;
  const FOTREL_RECT big{13, 9, 1001, 751};
  // The way back rounds down: 13 / 4 gives 3, 1001 / 4 gives 250 and 751 / 4 gives 187, so the
  // full edge lands on the working edge again.
  FOTREL_ScaleRect(&e, &big, &back, 4);
  EXPECT_EQ(back.left, 3);
  EXPECT_EQ(back.right, 250);
  EXPECT_EQ(back.bottom, 187);
}

TEST(FotrelRects, OverlapDistance) {
  // Centres 10 apart on 20-wide boxes: overlap 10, half 5; m = 20 >= 4 x 5.
  EXPECT_EQ(FOTREL_RectOverlapDistance({0, 0, 20, 20}, {10, 0, 30, 20}), 5);
  // Boxes that merely share the edge at 20 have no overlap, hence distance 0.
  EXPECT_EQ(FOTREL_RectOverlapDistance({0, 0, 20, 20}, {20, 0, 40, 20}), 0);
  // A thin box: m = 8 < 4 x o, so m / 4.
  EXPECT_EQ(FOTREL_RectOverlapDistance({0, 0, 20, 20}, {2, 0, 10, 20}), 2);
  FOTREL_RECT r{0, 0, 10, 10};
  EXPECT_EQ(FOTREL_GetArea(&r), 100);
  // Shrinking a 10 x 10 box by 6 leaves nothing. The area must come out as 0, although two
  // negative sides would multiply to a positive number.
  FOTREL_ShrinkRect(&r, 6);
  EXPECT_EQ(FOTREL_GetArea(&r), 0);
}

TEST(FotrelFilters, BoxBlurCornerCases) {
  std::vector<uint8_t> m = {0, 1, 7, 255, 128, 1};
  std::vector<uint8_t> keep = m;
  // Radius 0 has to succeed and leave the pixels exactly as they were, extreme values included.
  ASSERT_EQ(FOTREL_BoxBlur(nullptr, nullptr, m.data(), 3, 2, 0, 1), 0);
  EXPECT_EQ(m, keep);
  for (int mode : {2, 3}) {
    std::vector<uint8_t> ones(25, 255);
    // A plain 3 x 3 mean at the centre would be (8 x 255 + 1) / 9, about 226. Modes 2 and 3 must
    // give 0 there, so a nearly empty pixel is not filled up from its bright neighbours.
    ones[12] = 1;
    ASSERT_EQ(FOTREL_BoxBlur(nullptr, nullptr, ones.data(), 5, 5, 1, mode), 0);
    EXPECT_EQ(ones[12], 0) << mode;
  }
  // A null map and a width of 0 are both refused with 2.
  EXPECT_EQ(FOTREL_BoxBlur(nullptr, nullptr, nullptr, 5, 5, 1, 1), 2);
  EXPECT_EQ(FOTREL_BoxBlur(nullptr, nullptr, m.data(), 0, 5, 1, 1), 2);
}

TEST(FotrelFilters, LumDeltaFoldsLargeResiduals) {
  FOTREL_ENGINE e{};
  e.workWidth = 4;
  e.workHeight = 1;
  uint8_t table[256];
  // The table maps each level to itself, so the residuals are the bare differences reference minus
  // frame: 17, 32, -20 and 100.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i);
  uint8_t ry[4] = {117, 132, 80, 200}, fy[4] = {100, 100, 100, 100};
  PIXB_OFFSCREEN ref{}, fr{};
  ref.plane[0] = ry;
  ref.pitch[0] = 4;
  fr.plane[0] = fy;
  fr.pitch[0] = 4;
  int16_t out[4];
  // Radius 12 on a single row still averages; check the stored values
  // through a map whose blur keeps them: one pixel wide.
  e.workWidth = 1;
  // Each pixel is handed over as an image of its own by moving the plane pointers, so the blur has
  // no neighbours to mix in and out[i] depends on pixel i alone.
  for (int i = 0; i < 4; ++i) {
    PIXB_OFFSCREEN r1 = ref, f1 = fr;
    r1.plane[0] = ry + i;
    f1.plane[0] = fy + i;
    ASSERT_EQ(FOTREL_LumDelta(&e, nullptr, out + i, &r1, &f1, 0, 0, 0, 0, table), 0);
  }
  // A large residual folds back towards zero with its sign kept: 32 - 17 = 15 and -(32 - 20) =
  // -12. At 32 the fold reaches 0, and it stays 0 for the residual of 100.
  EXPECT_EQ(out[0], 15);   // residual 17
  EXPECT_EQ(out[1], 0);    // residual 32
  EXPECT_EQ(out[2], -12);  // residual -20
  EXPECT_EQ(out[3], 0);    // beyond 32
}

// Eight faces share one byte map, one bit per face. Face 9 is thus bit 1 of maps[1], since 9 = 8 +
// 1, and its pixels hold the value 2.
TEST(FotrelFilters, FaceNineUsesBitOneOfTheSecondMap) {
  std::vector<uint8_t> buf(1 << 16);
  FOTREL_ENGINE e{};
  e.pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  e.workWidth = 4;
  e.workHeight = 2;
  uint8_t* maps[2] = {nullptr, nullptr};
  uint8_t mask[8] = {0, 255, 0, 9, 0, 0, 255, 0};
  e.faceMasks = maps;
  e.workMask = mask;
  // Reading a face before its map has been created returns 5.
  EXPECT_EQ(FOTREL_GetFaceMaskFromBuffer(&e, 9), 5);
  ASSERT_EQ(FOTREL_SetFaceMaskToBuffer(&e, 9), 0);
  // Storing creates the map that is needed and leaves the slot of faces 0 to 7 null.
  ASSERT_NE(maps[1], nullptr);
  EXPECT_EQ(maps[0], nullptr);
  EXPECT_EQ(maps[1][1], 2);
  // Any nonzero mask value sets the bit, so the 9 in the mask is stored like a 255 and reads back
  // as 255 further down. The round trip keeps which pixels were set, not their levels.
  EXPECT_EQ(maps[1][3], 2);
  EXPECT_EQ(maps[1][0], 0);
  // The mask is wiped first, so the values compared below can come from the stored map alone.
  std::memset(mask, 0, sizeof(mask));
  ASSERT_EQ(FOTREL_GetFaceMaskFromBuffer(&e, 9), 0);
  const uint8_t want[8] = {0, 255, 0, 255, 0, 0, 255, 0};
  EXPECT_EQ(0, std::memcmp(mask, want, 8));
}

// Two boxes on rows 0..9: the first ends at column 10, the second starts at
// `left`; gap 3 means a reach of 5.
int32_t mergedCount(int32_t left) {
  TRegionLabel set{};
  EXPECT_EQ(FOTRELTRegionLabel_Init(nullptr, &set, 0, 0, 60, 20, 60, 20, 500), 0);
  std::vector<uint8_t> map(60 * 20, 0);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x <= 10; ++x) map[y * 60 + x] = 255;
    for (int x = left; x <= left + 8; ++x) map[y * 60 + x] = 255;
  }
  EXPECT_EQ(FOTRELTRegionLabel_RegionLabel(nullptr, nullptr, &set, map.data(), 8, 255, 1), 0);
  // Both boxes must be separate regions before merging, otherwise a final count of 1 would prove
  // nothing.
  EXPECT_EQ(set.count, 2);
  EXPECT_EQ(FOTRELMergeRegion(nullptr, nullptr, &set, map.data(), 0, 3), 0);
  const int32_t n = set.count;
  // Region edges are inclusive: a merged region runs from column 0 to left + 8, the last column
  // drawn.
  if (n == 1) {
    EXPECT_EQ(set.regions[0].left, 0);
    EXPECT_EQ(set.regions[0].right, left + 8);
  }
  FOTRELTRegionLabel_Clear(nullptr, &set);
  return n;
}

// The first box ends at column 10, so a start at 14 is 4 away and merges, while 15 is 5 away and
// does not: the reach itself is excluded. The second half grows one region by 4 in a 30 x 20 map.
// Left and top move from 25 and 15 to 21 and 11, while right and bottom already lie on the last
// column and row and stay at 29 and 19.
TEST(FotrelChangeMap, MergeReachAndClampedGrowth) {
  EXPECT_EQ(mergedCount(14), 1);
  EXPECT_EQ(mergedCount(15), 2);
  TRegionLabel set{};
  ASSERT_EQ(FOTRELTRegionLabel_Init(nullptr, &set, 0, 0, 30, 20, 30, 20, 500), 0);
  std::vector<uint8_t> map(30 * 20, 0);
  for (int y = 15; y < 20; ++y)
    for (int x = 25; x < 30; ++x) map[y * 30 + x] = 255;
  ASSERT_EQ(FOTRELTRegionLabel_RegionLabel(nullptr, nullptr, &set, map.data(), 8, 255, 1), 0);
  ASSERT_EQ(FOTRELMergeRegion(nullptr, nullptr, &set, map.data(), 4, 3), 0);
  ASSERT_EQ(set.count, 1);
  EXPECT_EQ(set.regions[0].left, 21);
  EXPECT_EQ(set.regions[0].top, 11);
  EXPECT_EQ(set.regions[0].right, 29);
  EXPECT_EQ(set.regions[0].bottom, 19);
  FOTRELTRegionLabel_Clear(nullptr, &set);
}

// The offset moves the source left edge from 2 to 2 - 8 = -6, which is clipped to 0. The source
// must give up the same 6 columns and start at 8, leaving 22 columns on both sides; unequal widths
// would make a copy read or write too far.
TEST(FotrelChangeMap, CopyRectClipsBothToOneWidth) {
  int32_t s[4] = {2, 10, 30, 40}, d[4];
  const int32_t off[2] = {8, 0};
  ASSERT_EQ(FOTRELGetCopyRect(s, 100, 80, d, off, 0, 0), 0);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[2] - d[0], s[2] - s[0]);
  EXPECT_EQ(s[0], 8);
  int32_t s2[4] = {0, 0, 5, 40}, d2[4];
  // Moved by 10, columns 0 to 5 land wholly left of the picture; nothing remains to copy and the
  // call returns -1.
  const int32_t far[2] = {10, 0};
  EXPECT_EQ(FOTRELGetCopyRect(s2, 100, 80, d2, far, 0, 0), -1);
}

// Working 4:4:4 images of a textured scene: the reference, and the frame of
// another exposure (level x gain + lift, clipped, rounded) with a mover (a
// block of other content on a sixth of the picture) and rows padded beyond
// the width. The match recovers gain and lift (closed form: the levels were
// made by it) within a level, and the view brings the frame back onto the
// reference's levels wherever neither was clipped; chroma about 128.
TEST(FotrelChangeMap, ExposureMatchUndoesGainAndLift) {
  struct Case {
    double gain, lift;
    bool identity;  // within the slack: left as it is
  };
  const Case cases[] = {{1.0, 0, true},     {1.01, 1, true},   {1.15, 0, false},
                        {1.4, 0, false},    {0.8, 0, false},   {1.0, 12, false},
                        {1.0, -20, false},  {1.1, 6, false},   {0.9, -4, false}};
  const int32_t w = 64, h = 48, pitch = 72;
  std::vector<uint8_t> ref(3 * pitch * h), frm(3 * pitch * h), room(3 * w * h);
  // Describes a buffer as three planes lying one after another, each pitch x h = 3456 bytes. The
  // result points into the vector, so that vector must not be resized while the image is in use.
  auto image = [&](std::vector<uint8_t>& buf) {
    PIXB_OFFSCREEN im{};
    im.format = PIXB_FORMAT_YCBCR444_P;
    im.width = w;
    im.height = h;
    for (int p = 0; p < 3; ++p) {
      im.plane[p] = buf.data() + p * pitch * h;
      im.pitch[p] = pitch;
    }
    return im;
  };
  // A fixed seed makes the texture the same on each run, so the tolerances below are checked
  // against constant data.
  uint32_t seed = 7;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Luma stays within 20 to 226, so the reference is not clipped itself; clipping comes from a
      // case's gain and lift.
      ref[y * pitch + x] = uint8_t(20 + (x * 3 + y * 2) % 200 + rnd() % 8);
      ref[pitch * h + y * pitch + x] = uint8_t(118 + rnd() % 20);
      ref[2 * pitch * h + y * pitch + x] = uint8_t(120 + rnd() % 16);
    }
  // F refers to frm by pointer, so refilling frm for each case changes what F shows without
  // building it again.
  const PIXB_OFFSCREEN R = image(ref), F = image(frm);
  for (const Case& c : cases) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Left half times top third is the sixth of the picture that moves. Its inverted luma fits
        // no common gain and lift, so the match has to tolerate such outliers.
        const bool mover = x < w / 2 && y < h / 3;
        const int a = mover ? 255 - ref[y * pitch + x] : ref[y * pitch + x];
        frm[y * pitch + x] = uint8_t(std::clamp(std::lround(a * c.gain + c.lift), 0L, 255L));
        for (int p = 1; p < 3; ++p) {
          // Chroma is scaled around its neutral level 128 and takes no lift. Values lie at most 10
          // from 128, so even gain 1.4 keeps them within a byte.
          const int v = ref[p * pitch * h + y * pitch + x] - 128;
          frm[p * pitch * h + y * pitch + x] = uint8_t(128 + std::lround(v * c.gain));
        }
      }
    int32_t gain = 0, lift = 0;
    FOTREL_ExposureMatch(&F, &R, &gain, &lift);
    if (c.identity) {
      // Gain is in 1/256 steps, so 256 means 1.0. The case 1.01 with lift 1 is near enough to no
      // change to be reported as exactly 256 and 0.
      EXPECT_EQ(gain, 256) << c.gain << " " << c.lift;
      EXPECT_EQ(lift, 0) << c.gain << " " << c.lift;
      continue;
    }
    EXPECT_NEAR(gain, c.gain * 256, 3) << c.gain << " " << c.lift;
    EXPECT_NEAR(lift, c.lift, 1.5) << c.gain << " " << c.lift;
    // Clearing the room keeps pixels written for the previous case from passing as this one's.
    std::fill(room.begin(), room.end(), 0);
    const PIXB_OFFSCREEN v = FOTREL_GainView(&F, gain, lift, room.data());
    // The view is packed without padding, so it is indexed with w below while ref and frm still
    // need pitch.
    ASSERT_EQ(v.pitch[0], w);
    int32_t worst = 0, worstChroma = 0;
    // Starting at row h / 3 = 16 leaves out the rows that contain the mover, whose content has no
    // counterpart in the reference.
    for (int y = h / 3; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int fv = frm[y * pitch + x];
        if (fv == 0 || fv == 255) continue;  // clipped: nothing to undo
        worst = std::max(worst, std::abs(v.plane[0][y * w + x] - ref[y * pitch + x]));
        for (int p = 1; p < 3; ++p)
          worstChroma = std::max(worstChroma, std::abs(v.plane[p][y * w + x] -
                                                       ref[p * pitch * h + y * pitch + x]));
      }
    EXPECT_LE(worst, 2) << c.gain << " " << c.lift;
    EXPECT_LE(worstChroma, 1) << c.gain << " " << c.lift;
  }
  // Too few comparable places (all clipped): left as it is.
  std::fill(frm.begin(), frm.end(), 255);
  // lift begins at 9 so that the 0 expected below must have been written by the call.
  int32_t gain = 0, lift = 9;
  FOTREL_ExposureMatch(&F, &R, &gain, &lift);
  EXPECT_EQ(gain, 256);
  EXPECT_EQ(lift, 0);
}

TEST(FotrelScaleCrop, NinePointMeanAndSubRectangle) {
  // 0x803 frame of flat 200 luma, N = 5 (9 points): 199.
  const int32_t w = 20, h = 10;
  std::vector<uint8_t> y(w * h, 200), c(w * h, 255);
  PIXB_OFFSCREEN src{};
  src.format = PIXB_FORMAT_YCBCR422_YPUV;
  src.width = w;
  src.height = h;
  src.plane[0] = y.data();
  // Both chroma channels of this format share plane 1, so the source needs two planes while the
  // 4:4:4 target has three.
  src.plane[1] = c.data();
  src.pitch[0] = src.pitch[1] = w;
  std::vector<uint8_t> big(3 * 16 * 16, 7);
  PIXB_OFFSCREEN large{};
  large.format = PIXB_FORMAT_YCBCR444_P;
  large.width = large.height = 16;
  for (int p = 0; p < 3; ++p) {
    large.plane[p] = big.data() + p * 256;
    large.pitch[p] = 16;
  }
  int32_t sr[4] = {0, 0, 19, 9};
  // The target rectangle is moved to even positions and written back: left 5 becomes 4 and top 3
  // becomes 2. Pixels are written in columns 4 to 7 and rows 2 to 3.
  int32_t dr[4] = {5, 3, 9, 5};
  ASSERT_EQ(FOTREL_ScaleCropImage(nullptr, &src, &large, sr, dr, 5, nullptr), 0);
  EXPECT_EQ(dr[0], 4);
  EXPECT_EQ(dr[1], 2);
  EXPECT_EQ(big[2 * 16 + 4], 199);
  EXPECT_EQ(big[3 * 16 + 7], 199);
  EXPECT_EQ(big[256 + 2 * 16 + 4], 254);  // nine samples of 255
  // The 7 from the initial fill must survive directly left, right and below the written area,
  // which shows that the copy stops at the rectangle.
  EXPECT_EQ(big[2 * 16 + 3], 7);
  EXPECT_EQ(big[2 * 16 + 8], 7);
  EXPECT_EQ(big[4 * 16 + 4], 7);
  // Left equals right, so there is nothing to scale; this counts as success and not as an error.
  int32_t empty[4] = {3, 3, 3, 9};
  EXPECT_EQ(FOTREL_ScaleCropImage(nullptr, &src, &large, empty, dr, 5, nullptr), 0);
}

TEST(FotrelScaleCrop, PlaneAllocationFailureKeepsNothing) {
  const int32_t w = 64, h = 64;
  std::vector<uint8_t> y(w * h, 10), c(w * h, 20);
  PIXB_OFFSCREEN src{};
  src.format = PIXB_FORMAT_YCBCR422_YPUV;
  src.width = w;
  src.height = h;
  src.plane[0] = y.data();
  src.plane[1] = c.data();
  src.pitch[0] = src.pitch[1] = w;
  // Room for about two planes of 32 x 32.
  for (uint32_t size : {1500u, 2600u, 3600u}) {
    std::vector<uint8_t> buf(size);
    MHandle pool = MMemMgrCreate(buf.data(), size);
    ASSERT_NE(pool, nullptr);
    PIXB_OFFSCREEN dst{};
    const MRC rc = FOTREL_YOF_ScaleCropImage(pool, &src, &dst, nullptr, 2, &dst);
    // A plane takes 32 x 32 = 1024 bytes and three take 3072, so 1500 and 2600 bytes cannot hold
    // them all. The test accepts either outcome and checks that the state fits the code returned.
    if (rc == 4) {
      // A pointer left in dst would refer to memory that has already gone back to the pool.
      EXPECT_EQ(dst.plane[0], nullptr);
      // Everything taken was given back: one plane still fits.
      void* p = MMemAlloc(pool, 1024);
      EXPECT_NE(p, nullptr) << size;
      MMemFree(pool, p);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(dst.plane[2][0], 20);
    }
  }
}

}  // namespace

namespace {
// A 7 x 5 map on rows of 9 in buffers that end right after the last pixel, so
// any access outside the map is an overrun (or lands in the unused columns,
// which the tests check are left alone).
constexpr int32_t kBoxW = 7, kBoxH = 5, kBoxStride = 9;
// 9 x 4 + 7 = 43 elements: the last row has no padding columns, so its final pixel is also the
// final element of the vector.
constexpr size_t kBoxSize = size_t(kBoxStride) * (kBoxH - 1) + kBoxW;

// Both ends of x0..x1 and y0..y1 belong to the box; name labels the case in failure messages.
struct BoxCase {
  const char* name;
  int32_t x0, x1, y0, y1;
};
// The boxes cross or miss the edges in different ways. The inverted one (4 down to 2) selects no
// pixel, and the last one overflows any code that computes a width or x1 + 1 before clipping.
constexpr BoxCase kBoxCases[] = {
    {"across left", -3, 2, 1, 3},           {"across right", 4, 12, 1, 3},
    {"across top", 1, 5, -4, 2},            {"across bottom", 1, 5, 3, 9},
    {"top-left corner", -2, 1, -2, 1},      {"bottom-right corner", 5, 10, 3, 8},
    {"all four edges", -5, 20, -5, 20},     {"left of the map", -9, -1, 0, 4},
    {"below the map", 0, 6, 5, 9},          {"inverted", 4, 2, 1, 3},
    {"whole int range", INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
};

// Bare comparisons without arithmetic keep the model correct even for bounds at INT32_MIN and
// INT32_MAX.
bool inBox(const BoxCase& c, int32_t x, int32_t y) {
  return x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
}

// Labels: tag on a checkerboard, 3 elsewhere; map values cycle through 255.
template <typename L>
void fillBoxMaps(std::vector<L>* label, std::vector<uint8_t>* map, L tag) {
  // The padding columns get labels and values too, so a routine that strays into them finds
  // matching tags and changes something visible. Map values are 255 or between 11 and 51, so the 0
  // and 77 written later cannot be there beforehand. The tag has to differ from 3.
  for (size_t i = 0; i < kBoxSize; ++i) {
    const int32_t x = int32_t(i % kBoxStride), y = int32_t(i / kBoxStride);
    (*label)[i] = (x + y) % 2 == 0 ? tag : L(3);
    (*map)[i] = uint8_t(i % 3 == 0 ? 255 : 10 + i);
  }
}

// Works out the expected counts and maps with one loop over the whole buffer, then runs the
// routines against them. The order matters: filling with 77 works on a copy, zeroing changes map
// itself, and clearing the labels comes last because the other calls select their pixels by label.
template <typename L>
void checkBoxRoutines(L tag) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.name);
    std::vector<L> label(kBoxSize), wantLabel(kBoxSize);
    std::vector<uint8_t> map(kBoxSize), wantMap(kBoxSize);
    fillBoxMaps(&label, &map, tag);
    int32_t notFull = 0, tagged = 0, taggedSet = 0;
    wantLabel = label;
    wantMap = map;
    std::vector<uint8_t> wantSet = map;
    for (size_t i = 0; i < kBoxSize; ++i) {
      const int32_t x = int32_t(i % kBoxStride), y = int32_t(i / kBoxStride);
      // Columns 7 and 8 are padding and are skipped here, so the model expects them to stay
      // unchanged.
      if (x >= kBoxW || !inBox(c, x, y) || label[i] != tag) continue;
      notFull += map[i] != 255;
      ++tagged;
      taggedSet += map[i] != 0;
      wantMap[i] = 0;
      wantSet[i] = 77;
      wantLabel[i] = 0;
    }
    EXPECT_EQ(FOTREL_RegionInMask(map.data(), kBoxW, kBoxH, kBoxStride, label.data(), tag,
                                  c.x0, c.x1, c.y0, c.y1),
              notFull);
    // The same box as an exclusive rect for the counting pair.
    const FOTREL_RECT rect{c.x0, c.y0, c.x1 == INT32_MAX ? INT32_MAX : c.x1 + 1,
                           c.y1 == INT32_MAX ? INT32_MAX : c.y1 + 1};
    // An upper bound of INT32_MAX is kept as it is when made exclusive, because adding 1 would
    // overflow; the column given up lies far beyond the 7-wide map.
    EXPECT_EQ(FOTREL_AndMask(rect, label.data(), kBoxW, kBoxH, kBoxStride, tag), tagged);
    EXPECT_EQ(FOTREL_MaskAndMask(rect, map.data(), label.data(), kBoxW, kBoxH, kBoxStride, tag),
              taggedSet);
    std::vector<uint8_t> set = map;
    EXPECT_EQ(FOTREL_SetRegionGrowLabel(nullptr, set.data(), kBoxW, kBoxH, kBoxStride, 77,
                                        label.data(), tag, c.x0, c.x1, c.y0, c.y1),
              0);
    EXPECT_EQ(set, wantSet);
    EXPECT_EQ(FOTREL_RegionToZero(map.data(), kBoxW, kBoxH, kBoxStride, label.data(), tag,
                                  c.x0, c.x1, c.y0, c.y1),
              0);
    EXPECT_EQ(map, wantMap);
    EXPECT_EQ(FOTREL_SetRegionGrowLabelTag(nullptr, map.data(), kBoxW, kBoxH, kBoxStride,
                                           label.data(), tag, c.x0, c.x1, c.y0, c.y1),
              0);
    EXPECT_EQ(label, wantLabel);
  }
  // Rows shorter than the width: nothing is touched.
  std::vector<L> label(kBoxSize);
  std::vector<uint8_t> map(kBoxSize);
  fillBoxMaps(&label, &map, tag);
  const std::vector<uint8_t> before = map;
  EXPECT_EQ(FOTREL_RegionToZero(map.data(), kBoxW, kBoxH, kBoxW - 1, label.data(), tag, 0,
                                kBoxW - 1, 0, kBoxH - 1),
            0);
  EXPECT_EQ(map, before);
}

// 70000 does not fit into 16 bits, so a routine that narrows 32-bit labels would find no match.
// Both tags also differ from 3, the other label, and from 0, the cleared one.
TEST(FotrelRegionBoxes, BoxesAcrossEveryEdgeStayInsideTheMap) {
  checkBoxRoutines<uint8_t>(5);
  checkBoxRoutines<uint32_t>(70000);
}
}  // namespace
