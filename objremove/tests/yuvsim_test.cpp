#include "objremove/yuvsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "platform/mmem.h"

namespace {

// A 0x604 image over its own vectors.
struct Yuv {
  int32_t w, h;
  std::vector<uint8_t> p[3];
  PIXB_OFFSCREEN img{};
  Yuv(int32_t width, int32_t height, uint32_t seed = 1) : w(width), h(height) {
    std::mt19937 rng(seed);
    for (auto& plane : p) plane.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Smooth texture with a little noise: lumas 60..190, chroma near 128.
        p[0][y * w + x] = static_cast<uint8_t>(125 + 50 * std::sin(x * 0.3) * std::cos(y * 0.2) +
                                               static_cast<int32_t>(rng() % 7) - 3);
        p[1][y * w + x] = static_cast<uint8_t>(120 + (x + y) % 9);
        p[2][y * w + x] = static_cast<uint8_t>(130 + (x * 3 + y) % 7);
      }
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = w;
    img.height = h;
    for (int32_t i = 0; i < 3; ++i) {
      img.plane[i] = p[i].data();
      img.pitch[i] = w;
    }
  }
  Yuv(const Yuv& o) : w(o.w), h(o.h), img(o.img) {
    for (int32_t i = 0; i < 3; ++i) {
      p[i] = o.p[i];
      img.plane[i] = p[i].data();
    }
  }
};

TEST(YuvSim, Distance) {
  EXPECT_EQ(getYuvDist(0, 0, 0, 3, 4, 0), 5);
  EXPECT_EQ(getYuvDist(10, 10, 10, 11, 11, 11), 1);  // sqrt(3) truncated
  EXPECT_EQ(getYuvDist(0, 0, 0, 255, 255, 255), 441);
}

TEST(YuvSim, DiscTable) {
  for (int32_t r = 1; r <= ZELK_DISC_MAX_RADIUS; ++r) {
    const int8_t *dx, *dy;
    const int32_t n = getDiscOffsets(r, &dx, &dy);
    int32_t expected = 0;
    for (int32_t y = -r; y <= r; ++y)
      for (int32_t x = -r; x <= r; ++x) expected += x * x + y * y <= r * r;
    ASSERT_EQ(n, expected) << r;
    ASSERT_LE(n, 256);
    for (int32_t i = 1; i < n; ++i)  // row order
      EXPECT_TRUE(dy[i] > dy[i - 1] || (dy[i] == dy[i - 1] && dx[i] > dx[i - 1]));
  }
  EXPECT_EQ(getDiscOffsets(ZELK_DISC_MAX_RADIUS + 1, nullptr, nullptr), 0);
}

TEST(YuvSim, EqualAndBrighterCrops) {
  Yuv a(40, 30);
  EXPECT_EQ(getLumInc(&a.img, &a.img), 0);
  uint8_t* m = createYuvMask(nullptr, &a.img, &a.img);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::count(m, m + 40 * 30, 0), 40 * 30);
  MMemFree(nullptr, m);
  EXPECT_EQ(getYuvSimI444(nullptr, &a.img, &a.img), 100);
  Yuv b(a);
  for (auto& v : b.p[0]) v = static_cast<uint8_t>(v + 10);
  EXPECT_EQ(getLumInc(&a.img, &b.img), 10);
  m = createYuvMask(nullptr, &a.img, &b.img);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::count(m, m + 40 * 30, 0), 40 * 30);
  MMemFree(nullptr, m);
  EXPECT_EQ(getYuvSimI444(nullptr, &a.img, &b.img), 100);
}

// Flat chroma, crop 2 = crop 1 with Cb raised by d everywhere: nothing
// matches, not even near by, so no
// brightness change is taken out, every pixel differs and every disc mean
// differs by exactly d: the score is (int)(100 / (1 + (d / 22.5)^6)).
TEST(YuvSim, ScoreClosedForm) {
  for (int32_t d : {16, 20, 22, 23, 25, 30, 40, 60}) {
    Yuv a(48, 36, 3);
    std::fill(a.p[1].begin(), a.p[1].end(), 120);
    std::fill(a.p[2].begin(), a.p[2].end(), 130);
    Yuv b(a);
    for (auto& v : b.p[1]) v = static_cast<uint8_t>(v + d);
    const double x = d / 1.5 / 15.0;
    const int32_t expected = static_cast<int32_t>(100.0 / (1.0 + std::pow(x, 6)));
    EXPECT_EQ(getYuvSimI444(nullptr, &a.img, &b.img), expected) << d;
  }
}

TEST(YuvSim, RadiusFollowsCropSize) {
  // Mask of every pixel, Cb raised by 30: the score counts pixels at least r
  // from the border, so k tells the radius. 5 x 5 uses radius 1 (9 pixels),
  // 12 x 40 radius 2 (8 x 36 pixels).
  for (auto wh : {std::pair<int32_t, int32_t>{5, 5}, {12, 40}, {40, 40}}) {
    Yuv a(wh.first, wh.second, 5);
    Yuv b(a);
    for (auto& v : b.p[1]) v = static_cast<uint8_t>(v + 30);
    std::vector<uint8_t> mask(static_cast<size_t>(a.w) * a.h, 255);
    const int32_t score = getMeanMaskDiff(&a.img, &b.img, mask.data(), 3);
    EXPECT_EQ(score, static_cast<int32_t>(100.0 / (1.0 + std::pow(30 / 1.5 / 15.0, 6))))
        << wh.first << "x" << wh.second;
    // Leave exactly the pixels that radius r counts: 5 of them give 100.
    const int32_t m = std::min(a.w, a.h);
    const int32_t r = m / 7 <= 2 ? (m >= 6 ? m / 6 : 1) : 3;
    EXPECT_EQ(r, wh.first == 5 ? 1 : (wh.first == 12 ? 2 : 3));
    std::fill(mask.begin(), mask.end(), 0);
    for (int32_t i = 0; i < 5; ++i) mask[static_cast<size_t>(r) * a.w + r + i % (a.w - 2 * r)] = 255;
    mask[static_cast<size_t>(r) * a.w + r] = 255;
    EXPECT_EQ(getMeanMaskDiff(&a.img, &b.img, mask.data(), 3), 100);
  }
}

TEST(YuvSim, FewDifferingPixelsScoreFull) {
  Yuv a(40, 40, 9);
  Yuv b(a);
  for (int32_t i = 0; i < 5; ++i) b.p[1][(10 + i) * 40 + 10 + 3 * i] = 255;
  EXPECT_EQ(getYuvSimI444(nullptr, &a.img, &b.img), 100);
}

TEST(YuvSim, RegionBoxAndCrops) {
  Yuv a(64, 48, 4);
  Yuv b(a);
  for (int32_t y = 10; y < 30; ++y)
    for (int32_t x = 20; x < 44; ++x) b.p[2][y * 64 + x] = static_cast<uint8_t>(b.p[2][y * 64 + x] + 40);
  TRegion g{};
  g.left = 20; g.top = 10; g.right = 43; g.bottom = 29; g.area = 24 * 20;
  TRegionLabel set{};
  set.regions = &g;
  set.count = 1;
  const int32_t expected = static_cast<int32_t>(100.0 / (1.0 + std::pow(40 / 1.5 / 15.0, 6)));
  EXPECT_EQ(getYuvSimRect(nullptr, &a.img, &b.img, &set, 0), expected);
  EXPECT_EQ(getYuvSimRect(nullptr, &a.img, &b.img, &set, 1), 0);
  const MRECT outside = {50, 40, 70, 48};
  EXPECT_EQ(createCropI444(nullptr, &a.img, &outside), nullptr);
  const MRECT inside = {3, 4, 9, 7};
  PIXB_OFFSCREEN* c = createCropI444(nullptr, &a.img, &inside);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width, 6);
  EXPECT_EQ(c->plane[1], c->plane[0] + 18);
  EXPECT_EQ(c->plane[2][2 * 6 + 5], a.p[2][6 * 64 + 8]);
  freeI444(nullptr, c);
  freeI444(nullptr, nullptr);
  // A pool too small for the crops: 0.
  alignas(8) static uint8_t pool[512];
  MHandle mem = MMemMgrCreate(pool, sizeof pool);
  EXPECT_EQ(getYuvSimRect(mem, &a.img, &b.img, &set, 0), 0);
}

TEST(YuvSim, ScoresAgreeAcrossThreads) {
  Yuv a(48, 36, 21);
  std::vector<Yuv> others;
  for (int32_t d : {10, 20, 30, 40}) {
    others.emplace_back(a);
    for (auto& v : others.back().p[1]) v = static_cast<uint8_t>(v + d);
  }
  int32_t alone[4], together[4];
  for (int32_t i = 0; i < 4; ++i) alone[i] = getYuvSimI444(nullptr, &a.img, &others[i].img);
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int32_t k = 0; k < 3; ++k)
        together[i] = getYuvSimI444(nullptr, &a.img, &others[i].img);
    });
  for (auto& t : threads) t.join();
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(together[i], alone[i]);
}

// Rects that are empty, start left of or above the image, or whose scaled
// copy would not fit an int give 0 without touching either image.
TEST(YuvSim, ScaledRectRefusals) {
  Yuv a(64, 48, 5);
  const MRECT bad[] = {{10, 10, 10, 20},          {10, 20, 20, 10},       {-4, 0, 8, 8},
                       {0, -4, 8, 8},             {INT32_MIN, 0, 8, 8},   {0, 0, INT32_MAX, 8},
                       {0x10000000, 0, 0x10000004, 4}};
  for (const MRECT& r : bad) EXPECT_EQ(getYuvSim(nullptr, &a.img, &a.img, &r, 8), 0) << r.left;
}

TEST(YuvSim, ZeroArray) {
  int32_t v[5] = {1, 2, 3, 4, 5};
  zeroArray(v, 4);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], 5);
}

}  // namespace
