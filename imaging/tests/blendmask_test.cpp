/*
 * Checks the steps that prepare and finish a local blend of a source patch A into a destination
 * patch B. Luma differences B - A are measured along the patch edge and spread inward as
 * increments, while rings counted from the edge give each pixel its weight and range. The masks
 * decide which pixels take part: M1 blocks source pixels, M2 marks objects in the destination, and
 * K holds the combined marks on the patch. Further tests cover the choice between overlapping
 * masks, seam smoothing, masked copies and luma compensation. Images are small and synthetic, so
 * the expected values can be worked out by hand, and each test builds its own.
 */
#include "imaging/blendmask.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/lumincrement.h"
#include "imaging/maskcopy.h"
#include "imaging/seamsmooth.h"
#include "imaging/tests/poolroom.h"
#include "platform/mmem.h"

namespace {

// A planar 4:4:4 patch, pitch = width, every plane its own block.
struct Patch {
  // The planes in img point into the vectors p, which own the pixels. Don't copy a Patch or resize
  // p: img would go on pointing at the old storage.
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> p[3];
  Patch(int32_t w, int32_t h, uint8_t y, uint8_t u = 128, uint8_t v = 128) {
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = w;
    img.height = h;
    const uint8_t fill[3] = {y, u, v};
    for (int k = 0; k < 3; ++k) {
      p[k].assign(size_t(w) * h, fill[k]);
      img.plane[k] = p[k].data();
      img.pitch[k] = w;
    }
  }
  uint8_t& at(int k, int32_t x, int32_t y) { return p[k][size_t(y) * img.width + x]; }
};

// Textured luma so that region decisions have something to measure.
void texture(Patch& a, int seed) {
  // Values stay within 60 to 156, which leaves room for the tests to add or subtract a brightness
  // step without wrapping a byte.
  for (int32_t y = 0; y < a.img.height; ++y)
    for (int32_t x = 0; x < a.img.width; ++x)
      a.at(0, x, y) = static_cast<uint8_t>(60 + ((x * 37 + y * 91 + seed * 13) % 97));
}

TEST(LumIncrement, EdgeWalkGoesRoundAFullyUsablePatch) {
  const int32_t w = 6, h = 4;
  Patch A(w, h, 100), B(w, h, 104);
  std::vector<uint8_t> M1(w * h, 0), M2(w * h, 0);
  std::vector<int8_t> inc(w * h);
  std::vector<int32_t> xs(40), ys(40), is(40);
  // The last two numbers before the closing bracket are 40, the room in the three lists, and 1.
  // The walk needs 16 entries here.
  const int32_t n = getEdgePointList2_Localblend(M1.data(), M2.data(), 0, 0, w, h, 0, 0, w, h, w, h, w, h,
                                                 &A.img, &B.img, inc.data(), xs.data(), ys.data(),
                                                 is.data(), 40, 1);
  // Each corner is counted once: 2 * (6 + 4) - 4 = 16. Entries 0 to 5 are the bottom row, 6 to 8
  // the right column upward, 9 to 13 the top row leftward, 14 and 15 the left column downward.
  ASSERT_EQ(n, 2 * (w + h) - 4);
  EXPECT_EQ(xs[0], 0);
  EXPECT_EQ(ys[0], h - 1);
  EXPECT_EQ(xs[1], 1);  // rightward along the bottom row
  EXPECT_EQ(ys[1], h - 1);
  EXPECT_EQ(xs[w - 1], w - 1);
  EXPECT_EQ(ys[w], h - 2);  // then up the right column
  EXPECT_EQ(xs[n - 1], 0);  // and down the left column, next to the start
  EXPECT_EQ(ys[n - 1], h - 2);
  // The sign is destination minus source: 104 - 100 = 4.
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(is[i], 4);
  EXPECT_EQ(inc[1 * w + 2], LUMINC_NONE);  // inside: not measured
}

TEST(LumIncrement, ColourTestLimits) {
  struct Case { int dY, dCb, dCr, want; };
  // A point is usable while |dY| is below 40 and both chroma differences are below 8, so each
  // limit is tried on both of its sides. A refused point gets -128 whatever its luma difference
  // is: {0, 8, 0} fails though the luma is equal.
  const Case cases[] = {{39, 0, 0, 39}, {-39, 7, -7, -39}, {40, 0, 0, -128}, {50, 0, 0, -128},
                        {0, 8, 0, -128}, {0, -8, 0, -128}, {0, 0, 8, -128}, {5, 7, 7, 5}};
  for (const Case& c : cases) {
    Patch A(3, 3, 100), B(3, 3, static_cast<uint8_t>(100 + c.dY), static_cast<uint8_t>(128 + c.dCb),
                               static_cast<uint8_t>(128 + c.dCr));
    std::vector<uint8_t> M1(9, 0), M2(9, 0);
    std::vector<int8_t> inc(9);
    std::vector<int32_t> xs(24), ys(24), is(24);
    // A refused colour does not shorten the walk: the point stays in the list and carries -128 as
    // its increment, so the count is positive in every case.
    ASSERT_GT(getEdgePointList2_Localblend(M1.data(), M2.data(), 0, 0, 3, 3, 0, 0, 3, 3, 3, 3, 3, 3, &A.img,
                                           &B.img, inc.data(), xs.data(), ys.data(), is.data(), 24, 1),
              0);
    EXPECT_EQ(is[0], c.want) << c.dY << " " << c.dCb << " " << c.dCr;
  }
}

TEST(LumIncrement, MeanSmoothingAndInsertion) {
  Patch A(2, 2, 100), B(2, 2, 100);
  // The differences B - A are now 3 and 4 in the top row, -10 and 0 in the bottom row. K picks
  // those that enter the mean: 0 lets a pixel in, 255 keeps it out.
  B.at(0, 0, 0) = 103;
  B.at(0, 1, 0) = 104;
  B.at(0, 0, 1) = 90;
  std::vector<uint8_t> K = {0, 0, 0, 255};
  EXPECT_EQ(getMeanLumInc_Localblend(K.data(), &A.img, &B.img), -1);  // (3 + 4 - 10) / 3 = -1
  K = {0, 0, 255, 255};
  EXPECT_EQ(getMeanLumInc_Localblend(K.data(), &A.img, &B.img), 4);  // 7 / 2 = 3.5 -> 4
  K = {0, 255, 255, 255};
  // One free pixel does not make a mean: the result is 0, not its difference of 3.
  EXPECT_EQ(getMeanLumInc_Localblend(K.data(), &A.img, &B.img), 0);
  K = {255, 255, 255, 255};
  // With nothing free the result is 0 as well, so a caller can't tell this from a true mean of 0.
  EXPECT_EQ(getMeanLumInc_Localblend(K.data(), &A.img, &B.img), 0);

  int32_t x = 1, y = 1, v = -17, work;
  std::vector<int8_t> inc(4, 0);
  // A list of one point has no neighbours to average with, so the value stays -17. It is also
  // written into the map at (1, 1), index 1 * 2 + 1 = 3.
  smooth_Localblend(2, &work, &x, &y, &v, 1, inc.data());
  EXPECT_EQ(v, -17);
  EXPECT_EQ(inc[3], -17);

  // The list is sorted and holds four values; the array has six places because
  // insertData_Localblend grows the list by one per call and returns the new count. Equal values
  // are kept, and a value below all others goes to the front.
  int32_t list[6] = {1, 4, 4, 9};
  EXPECT_EQ(insertData_Localblend(list, 4, 4), 5);
  EXPECT_EQ(std::vector<int32_t>(list, list + 5), (std::vector<int32_t>{1, 4, 4, 4, 9}));
  EXPECT_EQ(insertData_Localblend(list, 5, 0), 6);
  EXPECT_EQ(list[0], 0);
}

TEST(LumIncrement, UniformStepGivesItsIncrementEverywhere) {
  // The destination 10 levels brighter than the source: +10 at every pixel;
  // source motion and other objects in the destination get none.
  const int32_t w = 12, h = 9;
  Patch A(w, h, 0), B(w, h, 0);
  texture(A, 1);
  for (int32_t i = 0; i < w * h; ++i) B.p[0][i] = static_cast<uint8_t>(A.p[0][i] + 10);
  std::vector<uint8_t> M1(w * h, 0), M2(w * h, 0), K(w * h, 0);
  // One pixel is blocked by each mask, and both must end as LUMINC_NONE. The others get 10
  // whatever their weights are, since edge values and mean are all 10 and a weighted mean of equal
  // values is that value.
  M1[4 * w + 5] = 255;
  M2[6 * w + 8] = 128;
  std::vector<int8_t> inc(w * h);
  ASSERT_EQ(createLumIncTable_Localblend(nullptr, nullptr, 2, nullptr, M1.data(), M2.data(), 0, 0, w, h, 0,
                                         0, w, h, w, h, w, h, K.data(), &A.img, &B.img, inc.data(), 2),
            0);
  for (int32_t i = 0; i < w * h; ++i) {
    if (i == 4 * w + 5 || i == 6 * w + 8) EXPECT_EQ(inc[i], LUMINC_NONE) << i;
    else EXPECT_EQ(inc[i], 10) << i;
  }
  // No usable pixel: 2, and the map all -128.
  std::vector<uint8_t> all(w * h, 255);
  // With every source pixel blocked there is nothing to measure. The return code 2 alone is not
  // enough: the map must be overwritten too, since it still holds the 10s of the call before.
  EXPECT_EQ(createLumIncTable_Localblend(nullptr, nullptr, 2, nullptr, all.data(), M2.data(), 0, 0, w, h,
                                         0, 0, w, h, w, h, w, h, K.data(), &A.img, &B.img, inc.data(), 2),
            2);
  for (int8_t v : inc) EXPECT_EQ(v, LUMINC_NONE);
}

// Inside a fully usable patch every pixel lies between the left and right
// border of its row and the top and bottom border of its column: its
// increment is the inverse-distance mean of those four edge values and the
// patch mean, written out here from the map's own (smoothed) border.
TEST(LumIncrement, InsideFollowsTheInverseDistanceWeights) {
  const int32_t w = 21, h = 11;
  Patch A(w, h, 0), B(w, h, 0);
  texture(A, 3);
  // A brightness step that grows to the right and down: the borders differ.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) B.at(0, x, y) = static_cast<uint8_t>(A.at(0, x, y) + x + 2 * y - 12);
  std::vector<uint8_t> M1(w * h, 0), M2(w * h, 0), K(w * h, 0);
  std::vector<int8_t> inc(w * h);
  // lumLen sets the weight of the patch mean, but values below 10 count as 10. So 2 gives 16 /
  // 321, about 0.05, and 14 gives 16 / 449, about 0.036: one length on each side of the limit.
  for (int32_t lumLen : {2, 14}) {
    ASSERT_EQ(createLumIncTable_Localblend(nullptr, nullptr, 2, nullptr, M1.data(), M2.data(), 0, 0, w, h,
                                           0, 0, w, h, w, h, w, h, K.data(), &A.img, &B.img, inc.data(),
                                           lumLen),
              0);
    const int32_t mean = getMeanLumInc_Localblend(K.data(), &A.img, &B.img);
    const double wM = 16.0 / (32.0 * (lumLen < 10 ? 10 : lumLen) + 1.0);
    // The border is read back from the finished map because smoothing has changed it; the raw
    // differences would not reproduce the inner values.
    auto at = [&](int32_t x, int32_t y) { return int32_t(inc[size_t(y) * w + x]); };
    // Close to 1 / d, but finite at d = 0. A pixel next to an edge gives that edge 16 / 17, far
    // more than the mean's weight, so the edges dominate near the border.
    auto weight = [](int32_t d) { return 16.0 / (16.0 * d + 1.0); };
    // If opposite borders were equal, swapping left with right or top with bottom would go
    // unnoticed.
    ASSERT_NE(at(0, h / 2), at(w - 1, h / 2));
    ASSERT_NE(at(w / 2, 0), at(w / 2, h - 1));
    for (int32_t y = 1; y < h - 1; ++y)
      for (int32_t x = 1; x < w - 1; ++x) {
        const double wL = weight(x), wR = weight(w - 1 - x), wU = weight(y), wD = weight(h - 1 - y);
        const double q = (at(0, y) * wL + at(w - 1, y) * wR + at(x, 0) * wU + at(x, h - 1) * wD + mean * wM) /
                         (wL + wR + wU + wD + wM);
        // The result is cut toward zero, not rounded. The small nudge away from zero keeps a
        // quotient that is a whole number, but comes out as 3.9999999999 in floating point, from
        // dropping to 3.
        EXPECT_EQ(at(x, y), int32_t(q + (q < 0 ? -1e-9 : 1e-9))) << x << "," << y << " lumLen " << lumLen;
      }
  }
}

TEST(LumIncrement, AHugeMeanIsClampedNotWrapped) {
  // Edges all rejected (dY 200), free pixels give mean 200: stored as 127.
  const int32_t w = 5, h = 5;
  Patch A(w, h, 20), B(w, h, 220);
  std::vector<uint8_t> M1(w * h, 0), M2(w * h, 0), K(w * h, 0);
  std::vector<int8_t> inc(w * h);
  ASSERT_EQ(createLumIncTable_Localblend(nullptr, nullptr, 1, nullptr, M1.data(), M2.data(), 0, 0, w, h, 0,
                                         0, w, h, w, h, w, h, K.data(), &A.img, &B.img, inc.data(), 2),
            0);
  // Without the clamp a mean of 200 stored in an int8_t would turn into -56 and darken the patch
  // instead of brightening it.
  for (int8_t v : inc) EXPECT_EQ(v, 127);
  // Now the difference is 0 - 20 = -20, below the limit of 40 in size, so the edge points are
  // usable again and agree with the mean.
  for (int32_t i = 0; i < w * h; ++i) B.p[0][i] = 0;
  ASSERT_EQ(createLumIncTable_Localblend(nullptr, nullptr, 1, nullptr, M1.data(), M2.data(), 0, 0, w, h, 0,
                                         0, w, h, w, h, w, h, K.data(), &A.img, &B.img, inc.data(), 2),
            0);
  for (int8_t v : inc) EXPECT_EQ(v, -20);  // within range: the mean itself
}

TEST(BlendMask, RingsAndTheirWeights) {
  struct Case { int32_t w, h, N, feather; int32_t L; };
  // L is the number of rings expected. In both cases the innermost ring gets none: a 6 x 6 patch
  // has rings 1 and 2 and a 2 x 2 core, and an 8 x 8 patch has rings 1 to 3 and a 2 x 2 core, even
  // with a feather of 10.
  const Case cases[] = {{6, 6, 2, 2, 2}, {8, 8, 2, 10, 3}};
  for (const Case& c : cases) {
    const int32_t N = c.N;
    PIXB_OFFSCREEN frame{};
    frame.width = 2 * N * c.w;
    frame.height = 2 * N * c.h;
    Patch A(c.w, c.h, 100), B(c.w, c.h, 100);
    // The masks cover the whole frame at 1/N, twice the patch in each direction, so the patch is
    // only their top left quarter and the mask's row length differs from the patch's.
    const int32_t rw = 2 * c.w, rh = 2 * c.h;
    std::vector<uint8_t> M1(rw * rh, 0), M2(rw * rh, 0);
    const MRECT r = {0, 0, N * c.w, N * c.h};
    std::vector<int8_t> inc(c.w * c.h);
    // The filling 9 is none of the expected weights or ranges, so a pixel that was not written is
    // noticed.
    std::vector<uint8_t> wt(c.w * c.h, 9), rg(c.w * c.h, 9), layers(c.w * c.h);
    ASSERT_EQ(GetBlendWeightAndLumIn_Localblend(nullptr, nullptr, &frame, &frame, &r, &r, M1.data(),
                                                M2.data(), N, c.feather, &A.img, &B.img, inc.data(),
                                                wt.data(), rg.data(), layers.data(), 0),
              0);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        // Distance to the nearest patch edge plus one: 1 on the edge itself.
        const int32_t ring = std::min(std::min(x, c.w - 1 - x), std::min(y, c.h - 1 - y)) + 1;
        const int32_t i = y * c.w + x;
        if (ring <= c.L) {
          EXPECT_EQ(layers[i], ring);
          // With N = 2 and two rings the weights are 2 and 4 against a range of 6, so they climb
          // in even steps and would reach the full range at the first pixel past the rings.
          EXPECT_EQ(wt[i], N * ring) << x << "," << y;
          EXPECT_EQ(rg[i], N * (c.L + 1));
        } else {
          EXPECT_EQ(wt[i], 255);
          EXPECT_EQ(rg[i], 255);
        }
      }
  }
}

TEST(BlendMask, NarrowPatchesAndForeignObjects) {
  // 2 pixels high: no rings, free pixels take the source fully; M2 = 128
  // keeps the destination.
  PIXB_OFFSCREEN frame{};
  frame.width = 40;
  frame.height = 8;
  Patch A(10, 2, 100), B(10, 2, 100);
  std::vector<uint8_t> M1(20 * 4, 0), M2(20 * 4, 0);
  // The mask is 20 wide and the patch 10, so this pixel, (3, 1) in both, has index 23 here and 13
  // in the patch maps.
  M2[1 * 20 + 3] = 128;
  const MRECT r = {0, 0, 20, 4};
  std::vector<int8_t> inc(20);
  std::vector<uint8_t> wt(20), rg(20), layers(20);
  ASSERT_EQ(GetBlendWeightAndLumIn_Localblend(nullptr, nullptr, &frame, &frame, &r, &r, M1.data(), M2.data(),
                                              2, 4, &A.img, &B.img, inc.data(), wt.data(), rg.data(),
                                              layers.data(), 0),
            0);
  for (int32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(wt[i], i == 13 ? 0 : 255) << i;
    EXPECT_EQ(rg[i], i == 13 ? 0 : 255) << i;
  }
  // A patch that does not fit the reduced grid is refused.
  const MRECT far = {30, 0, 50, 4};
  // At N = 2 the patch would start at column 15 and, being 10 wide, end at 25, past the 20 columns
  // of the reduced frame.
  EXPECT_EQ(GetBlendWeightAndLumIn_Localblend(nullptr, nullptr, &frame, &frame, &far, &r, M1.data(),
                                              M2.data(), 2, 4, &A.img, &B.img, inc.data(), wt.data(),
                                              rg.data(), layers.data(), 0),
            2);
}

TEST(BlendMask, EnclosedBlockerFilter) {
  struct Case { int32_t innerSide, bigArea; int32_t want; };
  // 40-pixel block inside; largest 100 (threshold 30) refuses; largest 400
  // (threshold 80) accepts.
  const Case cases[] = {{0, 100, 0}, {1, 100, -1}, {1, 400, 0}};
  // The inner block has 8 * 5 = 40 pixels. It is above the threshold of 30 and refused with -1 in
  // the second case, but below 80 in the third; the first has no inner block and passes.
  for (const Case& c : cases) {
    const int32_t w = 60, h = 40;
    std::vector<uint8_t> m(w * h, 0);
    // The large region is filled in rows of 20 from the top left corner, 5 rows for 100 pixels and
    // 20 for 400. Ten free columns part it from the inner block, so the two never join.
    for (int32_t i = 0; i < c.bigArea; ++i) m[(i / 20) * w + (i % 20)] = 255;  // touches the border
    if (c.innerSide)
      for (int32_t y = 20; y < 25; ++y)
        for (int32_t x = 30; x < 38; ++x) m[y * w + x] = 255;
    EXPECT_EQ(Filter_Vicious_Mask(nullptr, m.data(), w, h), c.want) << c.innerSide << " " << c.bigArea;
  }
}

TEST(BlendMask, LayerPassesAndRegionMarks) {
  std::vector<uint8_t> m(7 * 7, 0);
  m[3 * 7 + 3] = 255;
  // The count covers both passes. The first takes the 24 border pixels and the 8 around the
  // blocked centre, the second the 16 left between them: 48, everything but the centre.
  EXPECT_EQ(createLayerMask_Localblend(m.data(), 7, 7, nullptr, 2), 48);
  EXPECT_EQ(m[2 * 7 + 2], 1);  // next to the blocked pixel
  EXPECT_EQ(m[0], 1);          // on the border
  EXPECT_EQ(m[1 * 7 + 1], 2);
  std::vector<uint8_t> small(2 * 5, 0);
  // A patch two pixels high gets no ring, because a ring would leave nothing inside it.
  EXPECT_EQ(setFirstLayer_Localblend(small.data(), 5, 2, nullptr, 1), 0);

  std::vector<uint8_t> src = {255, 255, 0, 0, 255, 0, 0, 0, 0};
  TRegionLabel set{};
  ASSERT_EQ(ZELKTRegionLabel_Init(nullptr, &set, 0, 0, 3, 3, 3, 3, 10), 0);
  // The three pixels set in src touch each other, so they form a single region.
  ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &set, src.data(), 8, 255, 1), 1);
  std::vector<uint8_t> out(9, 0);
  EXPECT_EQ(fillRegionMask(&set, 1, 0, out.data(), 3, 3), 3);
  EXPECT_EQ(out[4], 128);
  int16_t xs[3], ys[3];
  // Every pixel of so small a region lies on its edge, so all three are listed; the two arrays
  // have room for exactly that many.
  EXPECT_EQ(getRegionEdgeList_Localblend(&set, 1, xs, ys), 3);
  ZELKTRegionLabel_Clear(nullptr, &set);
}

TEST(BlendMask, OverlapIsTakenFromTheFrameThatFitsItsSurroundings) {
  // Both masks set on a block; the source there looks like its surroundings,
  // the destination does not: the source's motion mask is cleared there, so
  // the source is used.
  const int32_t w = 10, h = 10;
  Patch A(w, h, 100), B(w, h, 100);
  for (int32_t y = 3; y < 6; ++y)
    for (int32_t x = 3; x < 6; ++x) B.at(0, x, y) = 250;
  std::vector<uint8_t> M1(w * h, 0), M2(w * h, 0);
  for (int32_t y = 3; y < 6; ++y)
    for (int32_t x = 3; x < 6; ++x) M1[y * w + x] = M2[y * w + x] = 255;
  // The return value is the number of pixels decided, here the whole 3 x 3 block. The masks are
  // changed in place, which is why the same call further down finds no overlap and returns 0.
  EXPECT_EQ(fixOverlapMask_Localblend(nullptr, M1.data(), M2.data(), 1, 0, 0, w, h, 0, 0, w, h, w, w, &A.img,
                                      &B.img),
            9);
  EXPECT_EQ(M1[4 * w + 4], 0);
  EXPECT_EQ(M2[4 * w + 4], 255);
  // Nothing set in both: nothing changes.
  EXPECT_EQ(fixOverlapMask_Localblend(nullptr, M1.data(), M2.data(), 1, 0, 0, w, h, 0, 0, w, h, w, w, &A.img,
                                      &B.img),
            0);
}

// Two changed regions one column apart, each grown by a pixel: the column
// between them is reached by both, and blocked (255: the object is in the
// source) wins over to-fill (128: the object is in the destination) whatever
// the order they are marked in. Both orders are tried.
TEST(BlendMask, BlockedWinsWhereGrownRegionsMeet) {
  const int32_t w = 26, h = 14;
  for (bool blockedLeft : {true, false}) {
    Patch A(w, h, 100), B(w, h, 100);
    // An object in A must be marked 255 and one in B 128, so swapping the two patches swaps which
    // mark lies on the left. References are needed: a copied Patch would still point at the
    // original's pixels.
    Patch& left = blockedLeft ? A : B;
    Patch& right = blockedLeft ? B : A;
    for (int32_t y = 4; y < 10; ++y) {
      for (int32_t x = 3; x < 11; ++x) left.at(0, x, y) = 200;
      for (int32_t x = 12; x < 20; ++x) right.at(0, x, y) = 200;
    }
    std::vector<uint8_t> K(w * h, 0);
    ASSERT_LT(fixSrcDstMask_Localblend(nullptr, K.data(), &A.img, &B.img), 10);
    const uint8_t leftMark = blockedLeft ? 255 : 128, rightMark = blockedLeft ? 128 : 255;
    // Column 11 lies between the regions, columns 3 to 10 and 12 to 19, and is reached only by
    // growing them. Columns 6 and 16 lie well inside and show the plain marks.
    for (int32_t y = 4; y < 10; ++y) {
      EXPECT_EQ(K[y * w + 11], 255) << "row " << y << (blockedLeft ? " blocked left" : " blocked right");
      EXPECT_EQ(K[y * w + 6], leftMark) << y;
      EXPECT_EQ(K[y * w + 16], rightMark) << y;
    }
    EXPECT_EQ(K[0], 0);
  }
}

TEST(BlendMask, OutOfMemoryIsReported) {
  const int32_t w = 30, h = 30;
  Patch A(w, h, 0), B(w, h, 0);
  // Different seeds give the patches different luma, so there is something to label and the code
  // has to ask for memory.
  texture(A, 2);
  texture(B, 5);
  std::vector<uint8_t> K(w * h, 0);
  std::vector<uint8_t> block(2048);
  MHandle pool = MMemMgrCreate(block.data(), 2048);
  ASSERT_NE(pool, nullptr);
  // This function reports lack of memory as a negative number, -4, while
  // GetBlendWeightAndLumIn_Localblend further down returns 4. On failure K must be left unchanged.
  EXPECT_EQ(fixSrcDstMask_Localblend(pool, K.data(), &A.img, &B.img), -4);
  for (uint8_t k : K) EXPECT_EQ(k, 0);
  PIXB_OFFSCREEN frame{};
  frame.width = 60;
  frame.height = 60;
  std::vector<uint8_t> M1(w * h, 0), M2(w * h, 0);
  const MRECT r = {0, 0, 60, 60};
  std::vector<int8_t> inc(w * h);
  std::vector<uint8_t> wt(w * h), rg(w * h), layers(w * h);
  EXPECT_EQ(GetBlendWeightAndLumIn_Localblend(pool, nullptr, &frame, &frame, &r, &r, M1.data(), M2.data(), 2,
                                              4, &A.img, &B.img, inc.data(), wt.data(), rg.data(),
                                              layers.data(), 0),
            4);
  MMemMgrDestroy(pool);
}

// ------------------------------------------------------------ seams

struct Nv21 {
  // Two-plane 4:2:0 image for both 0x801 and 0x802: full-size luma and one plane of chroma byte
  // pairs. Odd sizes round up, so 9 x 7 has chroma rows of 10 bytes and 4 of them. As in Patch,
  // img points into the vectors and must not outlive them or be copied along.
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> y, c;
  Nv21(uint32_t format, int32_t w, int32_t h) : y(size_t(w) * h), c(size_t((w + 1) / 2 * 2) * ((h + 1) / 2)) {
    img.format = format;
    img.width = w;
    img.height = h;
    img.plane[0] = y.data();
    img.plane[1] = c.data();
    img.pitch[0] = w;
    img.pitch[1] = (w + 1) / 2 * 2;
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i * 53) % 200);
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(100 + (i * 7) % 50);
  }
};

TEST(SeamSmooth, CornerWindowAndUntouchedCases) {
  Nv21 d(0x802, 9, 7);
  const std::vector<uint8_t> y0 = d.y, c0 = d.c;
  Patch patch(3, 3, 0);
  std::vector<uint8_t> M1(16, 0), M2(16, 0), layers(9, 0);
  // No first-ring pixel in the destination's mask: unchanged.
  layers[0] = 1;
  // Being in the first ring is not enough: a pixel is smoothed only if M2 is set there too, and M2
  // is still all zero.
  edgeSmooth_Localblend(nullptr, &d.img, M1.data(), M2.data(), 1, 4, 4, 4, 4, &patch.img, 0, 0, 3, 3, 0, 0,
                        3, 3, layers.data());
  EXPECT_EQ(d.y, y0);
  // The corner (0, 0) at N = 1: the 3 x 3 window's rounded mean.
  M2[0] = 255;
  edgeSmooth_Localblend(nullptr, &d.img, M1.data(), M2.data(), 1, 4, 4, 4, 4, &patch.img, 0, 0, 3, 3, 0, 0,
                        3, 3, layers.data());
  uint32_t s = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) s += y0[y * 9 + x];
  // At the image corner the window is moved inside, to columns and rows 0 to 2, instead of being
  // centred or cut. Adding 4 before dividing by 9 rounds to nearest.
  EXPECT_EQ(d.y[0], (s + 4) / 9);
  EXPECT_EQ(d.y[1], y0[1]);
  // Layouts without a seam routine are left alone.
  Patch full(9, 7, 0);
  texture(full, 3);
  const std::vector<uint8_t> f0 = full.p[0];
  // The masks still select the corner, so only the 4:4:4 format can be the reason that nothing
  // changes.
  edgeSmooth_Localblend(nullptr, &full.img, M1.data(), M2.data(), 1, 4, 4, 4, 4, &patch.img, 0, 0, 3, 3, 0,
                        0, 3, 3, layers.data());
  EXPECT_EQ(full.p[0], f0);
}

// ------------------------------------------------------ masked copies

TEST(MaskCopy, OneCellCopiesAKByKBlock) {
  Nv21 s(0x801, 16, 12), d(0x801, 16, 12);
  for (auto& v : d.y) v = 0;
  for (auto& v : d.c) v = 0;
  std::vector<uint8_t> mask(4 * 3, 0);
  mask[1 * 4 + 2] = 1;  // pixels x 8..11, y 4..7
  const MRECT r = {0, 0, 16, 12};
  ASSERT_EQ(ZELKCopyImageWithMask_NV21(&s.img, &r, &d.img, &r, mask.data(), 4, 4), 0);
  int copied = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x >= 8 && x < 12 && y >= 4 && y < 8;
      EXPECT_EQ(d.y[y * 16 + x], in ? s.y[y * 16 + x] : 0);
      copied += in;
    }
  EXPECT_EQ(copied, 16);
  // Chroma has half the resolution: byte 8 of row 2 starts the pair belonging to luma (8, 4), the
  // first pixel of the copied cell.
  EXPECT_EQ(d.c[2 * 16 + 8], s.c[2 * 16 + 8]);
  // The source has 100 here, so a 0 shows that chroma outside the cell was not copied.
  EXPECT_EQ(d.c[0], 0);
  const MRECT out = {10, 0, 20, 12};
  // The rectangle ends at column 20 of an image 16 wide, which is refused with 2.
  EXPECT_EQ(ZELKCopyImageWithMask_NV12(&s.img, &out, &d.img, &out, mask.data(), 4, 4), 2);
}

TEST(MaskCopy, LumaCompensation) {
  Patch img(8, 6, 0), ref(8, 6, 0);
  texture(ref, 4);
  for (int i = 0; i < 48; ++i) img.p[0][i] = static_cast<uint8_t>(ref.p[0][i] - 10);
  // With 8 as the third argument the call returns 3 and applies no step: the next call still finds
  // the full difference of 10.
  EXPECT_EQ(ZELKIlumCompensation(&img.img, &ref.img, 8, 0), 3);
  EXPECT_EQ(ZELKIlumCompensation(&img.img, &ref.img, 0, 0), 10);
  // Adding the returned 10 restores the reference exactly, since no value was near 0 or 255.
  EXPECT_EQ(img.p[0], ref.p[0]);
  Patch grey(4, 4, 9);
  grey.img.format = PIXB_FORMAT_GRAY;
  // The luma planes differ widely, 9 against 60 and more, yet the result is 0 because the two
  // formats are not the same.
  EXPECT_EQ(IlumCompensationKer(&img.img, &grey.img, MRECT{0, 0, 4, 4}, MRECT{0, 0, 4, 4}), 0);
}

}  // namespace
