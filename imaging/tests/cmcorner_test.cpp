// Q14 product, patch sampler edges and the corner detector's contract.
// Patches and corners on real pictures are checked by vision_oracles.py.
#include "imaging/cmcorner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// C++ division cuts towards zero, so negatives are rounded up in size first: -15 gives -(16398 /
// 16384) = -1, as a floor should.
int64_t floorDiv16384(int64_t p) { return p >= 0 ? p / 16384 : -((-p + 16383) / 16384); }

TEST(CmEzuMul, IsTheFlooredQ14Product) {
  struct Case { int32_t a, b, want; };
  for (const Case c : {Case{16384, 16384, 16384}, Case{8192, 8192, 4096}, Case{-16384, 8192, -8192},
                       Case{3, 5, 0}, Case{-3, 5, -1}, Case{-3, -5, 0}, Case{0, -77, 0}}) {
    EXPECT_EQ(ZELKEZU_Mul(c.a, c.b), c.want) << c.a << " * " << c.b;
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Products reach 4000000 * 16384, far beyond 32 bits, so the reference is computed in int64_t.
    const int32_t a = int32_t(rng() % 8000001) - 4000000;      // Q14 pixel values
    const int32_t b = int32_t(rng() % 32769) - 16384;          // Q14 weights
    ASSERT_EQ(ZELKEZU_Mul(a, b), floorDiv16384(int64_t{a} * b)) << a << " * " << b;
    ASSERT_EQ(ZELKEZU_Mul(b, a), floorDiv16384(int64_t{a} * b)) << b << " * " << a;
  }
}

struct Picture {
  int32_t w, h;
  std::vector<uint8_t> px;
  // Coordinates outside are pulled to the nearest edge pixel; this is the reference for what the
  // sampler must do there.
  uint8_t at(int32_t x, int32_t y) const {
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return px[y * w + x];
  }
};

Picture randomPicture(int32_t w, int32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<uint8_t>(w * h)};
  for (auto& v : p.px) v = uint8_t(rng());
  return p;
}

std::vector<int32_t> patch(const Picture& p, int32_t ww, int32_t wh, float cx, float cy) {
  // Prefilled with -1, which no weighted mean of bytes can give, so an unwritten sample shows.
  std::vector<int32_t> out(ww * wh, -1);
  // The destination step is in bytes, and the results are integers in Q14, so pixel value 1 is
  // 16384.
  EXPECT_EQ(icmGetRectSubPix_8u32f_C1R(p.px.data(), p.w, {p.w, p.h}, out.data(), ww * 4, {ww, wh}, {cx, cy}), 0);
  return out;
}

TEST(CmRectSubPix, WholeAndHalfPixelsAreExact) {
  const Picture p = randomPicture(20, 16, 1);
  auto a = patch(p, 3, 3, 10.0f, 10.0f);
  for (int32_t j = 0; j < 3; ++j)
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(a[j * 3 + i], p.at(9 + i, 9 + j) * 16384);
  auto m = patch(p, 1, 1, 0.5f, 0.5f);
  // Each of the four pixels has weight 0.5 * 0.5, which is 4096 in Q14.
  EXPECT_EQ(m[0], (p.at(0, 0) + p.at(1, 0) + p.at(0, 1) + p.at(1, 1)) * 4096);
}

TEST(CmRectSubPix, FarOutsideRepeatsTheNearestEdge) {
  const Picture p = randomPicture(12, 9, 2);
  struct Case { float cx, cy; int32_t ex, ey; };  // edge pixel, -1 = follow the window
  // Values such as -1e30 don't fit an int32_t, so the sampler has to limit them before converting;
  // NaN is expected to act like a place left of the picture.
  for (const Case c : {Case{-500.5f, -300.25f, 0, 0}, Case{1e9f, 1e9f, 11, 8}, Case{-1e30f, 4.0f, 0, -1},
                       Case{6.0f, 77.7f, -1, 8}, Case{NAN, 3.0f, 0, -1}}) {
    auto v = patch(p, 3, 3, c.cx, c.cy);
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t i = 0; i < 3; ++i) {
        // The centre is converted only where the case says to follow the window, so the huge
        // values and NaN never reach the cast.
        const int32_t x = c.ex >= 0 ? c.ex : int32_t(c.cx) - 1 + i;
        const int32_t y = c.ey >= 0 ? c.ey : int32_t(c.cy) - 1 + j;
        EXPECT_EQ(v[j * 3 + i], p.at(x, y) * 16384) << c.cx << "," << c.cy << " sample " << i << "," << j;
      }
  }
}

TEST(CmRectSubPix, NegativeCornersInterpolateWithFractionsInZeroToOne) {
  // Ramp 10 x per column, 3 y per row: inside, the patch is the plane itself;
  // left of or above the picture it repeats the edge.
  Picture p{8, 6, std::vector<uint8_t>(48)};
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) p.px[y * 8 + x] = uint8_t(10 * x + 3 * y);
  // Only the left and top limits are needed, as no window here reaches the far edges: the furthest
  // sample is at x = 3.75.
  auto plane = [](double x, double y) { return 10 * std::max(0.0, x) + 3 * std::max(0.0, y); };
  struct Case { float cx, cy; };
  for (const Case c : {Case{-0.25f, 2.0f}, Case{0.25f, -0.75f}, Case{-1.5f, -0.5f}, Case{1.75f, -2.25f}}) {
    auto v = patch(p, 5, 3, c.cx, c.cy);
    for (int32_t j = 0; j < 3; ++j)
      for (int32_t i = 0; i < 5; ++i) {
        // For cx = -0.25 the five samples run from -2.25 to 1.75, so the last one is 17.5 plus the
        // y part.
        const double want = plane(c.cx - 2 + i, c.cy - 1 + j);
        EXPECT_NEAR(v[j * 5 + i] / 16384.0, want, 2e-3) << c.cx << "," << c.cy << " sample " << i << "," << j;
      }
  }
  // The clamped and the direct route agree across the border.
  const Picture r = randomPicture(30, 20, 3);
  for (float x = -2.0f; x < 4.0f; x += 0.37f) {
    auto v = patch(r, 4, 4, x, 9.5f);
    for (int32_t j = 0; j < 4; ++j)
      for (int32_t i = 0; i < 4; ++i) {
        // (4 - 1) / 2 is 1 in whole numbers, so an even window starts one pixel before the centre,
        // not 1.5.
        const float cx = x - 1 + i, cy = 9.5f - 1 + j;
        // floor and not a cast: for -0.25 it gives -1 with fraction 0.75, where a cast would give
        // 0 and a negative fraction.
        const float fx = std::floor(cx), fy = std::floor(cy);
        // The fractions are cut to Q14 steps, so the reference uses weights of the sampler's
        // precision.
        const double tx = int32_t((cx - fx) * 16384.0f) / 16384.0, ty = int32_t((cy - fy) * 16384.0f) / 16384.0;
        const int32_t ix = int32_t(fx), iy = int32_t(fy);
        const double want = (1 - tx) * (1 - ty) * r.at(ix, iy) + tx * (1 - ty) * r.at(ix + 1, iy) +
                            (1 - tx) * ty * r.at(ix, iy + 1) + tx * ty * r.at(ix + 1, iy + 1);
        ASSERT_NEAR(v[j * 4 + i] / 16384.0, want, 255.0 / 16384) << x;
        ASSERT_GE(v[j * 4 + i], 0);
      }
  }
}

// A grey cmImage owning a copy of the picture.
struct GreyImage {
  cmImage* im;
  GreyImage(int32_t w, int32_t h, const std::vector<uint8_t>& px, int32_t channels = 1)
      : im(ZELKcmCreateImage(nullptr, {w, h}, CM_DEPTH_8U, channels)) {
    // Copied row by row, since rowStep is padded and may exceed w.
    for (int32_t y = 0; y < h; ++y) std::memcpy(im->data + y * im->rowStep, &px[y * w], w);
  }
  ~GreyImage() { ZELKcmReleaseImage(nullptr, &im); }
};

std::vector<uint8_t> squarePicture(int32_t w, int32_t h) {
  std::vector<uint8_t> px(w * h, 20);
  for (int32_t y = h / 4; y < 3 * h / 4; ++y)
    for (int32_t x = w / 4; x < 3 * w / 4; ++x) px[y * w + x] = 230;
  return px;
}

TEST(CmCorners, UniformPictureHasNone) {
  GreyImage g(40, 30, std::vector<uint8_t>(1200, 128));
  cmPoint2D32f pts[10];
  // Going in, count is the room in pts; coming out, it is the number found.
  int32_t count = 10;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(nullptr, g.im, pts, &count, 0.01f, 3), CM_STS_OK);
  EXPECT_EQ(count, 0);
}

TEST(CmCorners, DistanceZeroRepeatsTheStrongest) {
  GreyImage g(40, 32, squarePicture(40, 32));
  cmPoint2D32f pts[6];
  int32_t count = 6;
  // With no minimum distance the chosen point does not rule itself out, so it fills every slot.
  ASSERT_EQ(ZELKcmGoodFeaturesToTrack(nullptr, g.im, pts, &count, 0.01f, 0), CM_STS_OK);
  ASSERT_EQ(count, 6);
  for (int32_t i = 1; i < 6; ++i) {
    EXPECT_EQ(pts[i].x, pts[0].x);
    EXPECT_EQ(pts[i].y, pts[0].y);
  }
  count = 6;
  ASSERT_EQ(ZELKcmGoodFeaturesToTrack(nullptr, g.im, pts, &count, 0.01f, 5), CM_STS_OK);
  EXPECT_EQ(count, 4);  // the square's four corners
}

TEST(CmCorners, RefusalsLeaveCountZeroAndNoMemoryBehind) {
  std::vector<uint8_t> mem(256 * 1024);
  MHandle pool = MMemMgrCreate(mem.data(), uint32_t(mem.size()));
  const MMEMPOOL* hdr = static_cast<const MMEMPOOL*>(pool);
  auto pristine = [&] { return hdr->bumpStart == 0 && hdr->freeHeadUnits == 0; };
  std::vector<uint8_t> px = squarePicture(48, 40);
  cmPoint2D32f pts[8];

  GreyImage three(16, 16, std::vector<uint8_t>(256 * 3, 9), 3);
  int32_t count = 8;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, three.im, pts, &count, 0.1f, 2), CM_STS_CHANNELS);
  EXPECT_EQ(count, 0);
  GreyImage g(48, 40, px);
  count = 8;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, g.im, nullptr, &count, 0.1f, 2), CM_STS_NULL);
  EXPECT_EQ(count, 0);
  count = 0;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, g.im, pts, &count, 0.1f, 2), CM_STS_BAD_ARG);
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, g.im, pts, nullptr, 0.1f, 2), CM_STS_NULL);
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, nullptr, pts, &count, 0.1f, 2), CM_STS_NULL);
  // This header has no pixels, and a 1-bit depth has no matrix type either; the result is the same
  // code as for a null image.
  cmImage bits;
  ZELKcmInitImageHeader(&bits, {8, 8}, CM_DEPTH_1U, 1, 0, 4);
  count = 8;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, &bits, pts, &count, 0.1f, 2), CM_STS_NULL);
  EXPECT_TRUE(pristine());

  // Success gives all memory back too; a pool too small for the work buffer
  // fails cleanly.
  count = 8;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(pool, g.im, pts, &count, 0.1f, 2), CM_STS_OK);
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(pristine());
  // Enough for one 32-bit value per pixel (7680 bytes) and 600 more, but not for all the detector
  // needs. bumpStart back at 0 then shows that the failed call kept nothing.
  std::vector<uint8_t> small(48 * 40 * 4 + 600);
  MHandle tight = MMemMgrCreate(small.data(), uint32_t(small.size()));
  count = 8;
  EXPECT_EQ(ZELKcmGoodFeaturesToTrack(tight, g.im, pts, &count, 0.1f, 2), CM_STS_NULL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(static_cast<const MMEMPOOL*>(tight)->bumpStart, 0u);
}

TEST(CmCorners, NoInteriorNoCorner) {
  struct Case { int32_t w, h; };
  for (const Case c : {Case{2, 30}, Case{30, 2}}) {
    std::vector<uint8_t> px(c.w * c.h);
    // The values vary and the quality limit is 0, so only the lack of a pixel with neighbours on
    // all sides can keep the count at 0.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 97) % 251);
    GreyImage g(c.w, c.h, px);
    cmPoint2D32f pts[4];
    int32_t count = 4;
    EXPECT_EQ(ZELKcmGoodFeaturesToTrack(nullptr, g.im, pts, &count, 0.0f, 1), CM_STS_OK);
    EXPECT_EQ(count, 0) << c.w << "x" << c.h;
  }
}

}  // namespace
