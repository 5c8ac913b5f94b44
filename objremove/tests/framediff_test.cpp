/*
 * Runs frame-difference functions on synthetic 160 x 120 planar images and checks which pixels
 * they mark. A test typically copies a shared smooth texture, changes known rectangles in the
 * copy, and passes both images with an offset to the function. The resulting map is then either
 * counted inside and outside the expected rectangle or probed at single pixels. Return codes are
 * checked too, including those for a memory pool that is too small and for images of different
 * sizes.
 */
#include "objremove/framediff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/mmem.h"

namespace {

constexpr int32_t W = 160, H = 120;

// The image header points into the vectors of the same object, so a Yuv must outlive every call
// that receives its img.
struct Yuv {
  std::vector<uint8_t> p[3];
  PIXB_OFFSCREEN img{};
  Yuv() {
    for (auto& plane : p) plane.assign(W * H, 0);
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = W;
    img.height = H;
    for (int32_t i = 0; i < 3; ++i) {
      img.plane[i] = p[i].data();
      img.pitch[i] = W;
    }
  }
  // Copying img alone would leave its plane pointers aimed at the source's vectors, so each is set
  // again once its vector is copied. Declaring this constructor also suppresses the implicit move,
  // so returning a Yuv by value keeps valid pointers as well.
  Yuv(const Yuv& o) : img(o.img) {
    for (int32_t i = 0; i < 3; ++i) {
      p[i] = o.p[i];
      img.plane[i] = p[i].data();
    }
  }
  uint8_t& at(int32_t plane, int32_t x, int32_t y) { return p[plane][y * W + x]; }
  // Changes luma only. With amplitude 3, the remainder modulo 7 gives 0..6 and the subtraction
  // shifts it to -3..3. A fixed seed repeats the same noise on every run.
  void noise(uint32_t seed, int32_t amplitude) {
    std::mt19937 rng(seed);
    for (auto& v : p[0]) {
      const int32_t n = static_cast<int32_t>(rng() % (2 * amplitude + 1)) - amplitude;
      v = static_cast<uint8_t>(std::min(255, std::max(0, v + n)));
    }
  }
  // The right and bottom bounds are exclusive. The sum is not clamped: the texture's luma lies in
  // 70..150, so the largest step used here, 60, reaches 210 and cannot wrap.
  void lumaBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t add) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) at(0, x, y) = static_cast<uint8_t>(at(0, x, y) + add);
  }
};

Yuv texture() {
  Yuv t;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      t.at(0, x, y) = static_cast<uint8_t>(110 + 40 * std::sin(x * 0.21) * std::cos(y * 0.17));
      t.at(1, x, y) = static_cast<uint8_t>(124 + (x / 8 + y / 8) % 5);
      t.at(2, x, y) = static_cast<uint8_t>(131 - (x / 8) % 4);
    }
  return t;
}

struct Counts {
  int32_t inside = 0, outside = 0, insideTotal = 0;
};

// Bounds are exclusive at the right and bottom, so 0, 0, 0, 0 is an empty rectangle that makes
// every pixel count as outside. Values other than 0 and 255 fail here, which exposes pixels a
// function never wrote.
Counts count(const std::vector<uint8_t>& m, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Counts c;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      EXPECT_TRUE(m[y * W + x] == 0 || m[y * W + x] == 255);
      if (in) {
        ++c.insideTotal;
        c.inside += m[y * W + x] != 0;
      } else {
        c.outside += m[y * W + x] != 0;
      }
    }
  return c;
}

const int32_t kZero[2] = {0, 0};

using Member = int32_t (*)(MHandle, const PIXB_OFFSCREEN*, const PIXB_OFFSCREEN*, uint8_t*,
                           const int32_t*);

TEST(FrameDiff, MovingSquareOverNoisyTexture) {
  const Yuv bg = texture();
  Yuv frame(bg);
  // The square moved into the frame: another colour and brightness.
  for (int32_t y = 40; y < 70; ++y)
    for (int32_t x = 60; x < 90; ++x) {
      // Luma is 188..200 against at most 150 in the texture, a gap of at least 38. Noise of up to
      // 3 on both images still leaves 32.
      frame.at(0, x, y) = static_cast<uint8_t>(200 - (x % 5) * 3);
      frame.at(1, x, y) = 100;
    }
  frame.noise(5, 3);
  Yuv noisyBg(bg);
  noisyBg.noise(6, 3);
  const struct {
    const char* name;
    Member member;
  } members[] = {{"Optimized2", GetFrameDiffMap_Optimized2},
                 {"Optimized", GetFrameDiffMap_Optimized},
                 {"Optimized1", GetFrameDiffMap_Optimized1},
                 {"Optimized3", GetFrameDiffMap_Optimized3},
                 {"plain", GetFrameDiffMap}};
  for (const auto& m : members) {
    // The filler 77 is neither 0 nor 255, so any pixel left unwritten fails in count.
    std::vector<uint8_t> map(W * H, 77);
    m.member(nullptr, &frame.img, &noisyBg.img, map.data(), kZero);
    const Counts c = count(map, 60, 40, 90, 70);
    // The square has 900 pixels, so at least 810 must be marked, and at most 192 of the 19200 may
    // be marked outside it.
    EXPECT_GE(c.inside * 10, c.insideTotal * 9) << m.name;
    EXPECT_LE(c.outside, W * H / 100) << m.name;
  }
}

TEST(FrameDiff, IdenticalAndGloballyBrighterFrames) {
  const Yuv bg = texture();
  std::vector<uint8_t> map(W * H, 9);
  EXPECT_EQ(GetFrameDiffMap_Optimized2(nullptr, &bg.img, &bg.img, map.data(), kZero), 0);
  EXPECT_EQ(count(map, 0, 0, 0, 0).outside, 0);
  for (int32_t add : {8, 12}) {
    Yuv frame(bg);
    frame.lumaBox(0, 0, W, H, add);
    std::fill(map.begin(), map.end(), 9);
    // Below the strong threshold everywhere: no seed, so even the weak
    // differences of +12 vanish. The second pass reports the offset over its
    // unchanged pixels, and with +12 none is unchanged.
    EXPECT_EQ(GetFrameDiffMap_Optimized2(nullptr, &frame.img, &bg.img, map.data(), kZero),
              add < 10 ? add : 0);
    EXPECT_EQ(count(map, 0, 0, 0, 0).outside, 0) << add;
  }
}

TEST(FrameDiff, SeedsAndTheirReach) {
  const Yuv bg = texture();
  struct Case {
    const char* name;
    int32_t sx0, sy0, sx1, sy1;  // strong blob
    int32_t bandTo;              // weak band right of it up to this column
    // A nearX of -1 skips that check. In the second case the blob ends before column 30: column 45
    // is within the reach of 25, while column 60 is weak too but beyond it.
    int32_t nearX, farX;         // weak pixels there are kept / dropped
    bool seed;
  } cases[] = {
      {"6 x 20 blob seeds nothing", 20, 30, 26, 50, 40, -1, 30, false},
      {"10 x 10 blob keeps weak differences within 25", 20, 30, 30, 40, 70, 45, 60, true},
      {"60 high blob widens by 30", 20, 20, 32, 80, 75, 60, 68, true},
  };
  for (const auto& c : cases) {
    Yuv frame(bg);
    frame.lumaBox(c.sx0, c.sy0, c.sx1, c.sy1, 40);
    // Weak band (+12) from the blob's right side, as high as the blob.
    frame.lumaBox(c.sx1, c.sy0, c.bandTo, c.sy1, 12);
    // Weak patch far from everything.
    frame.lumaBox(130, 90, 150, 110, 12);
    std::vector<uint8_t> map(W * H, 0);
    GetFrameDiffMap_Optimized2(nullptr, &frame.img, &bg.img, map.data(), kZero);
    const int32_t my = (c.sy0 + c.sy1) / 2;
    EXPECT_EQ(map[my * W + (c.sx0 + c.sx1) / 2], c.seed ? 255 : 0) << c.name;
    if (c.nearX >= 0) {
      EXPECT_EQ(map[my * W + c.nearX], 255) << c.name;
    }
    EXPECT_EQ(map[my * W + c.farX], 0) << c.name;
    EXPECT_EQ(map[100 * W + 140], 0) << c.name;
  }
}

TEST(FrameDiff, OffsetMovesTheComparison) {
  // Frame = background shifted by (3, 2) plus a square: with the offset only
  // the square differs.
  const Yuv bg = texture();
  Yuv frame(bg);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      for (int32_t p = 0; p < 3; ++p) {
        // Clamping repeats the background's border pixels where the shift would read outside the
        // image.
        const int32_t sx = std::min(W - 1, std::max(0, x - 3));
        const int32_t sy = std::min(H - 1, std::max(0, y - 2));
        frame.at(p, x, y) = bg.p[p][sy * W + sx];
      }
  frame.lumaBox(70, 50, 95, 80, 60);
  std::vector<uint8_t> map(W * H, 0);
  const int32_t offset[2] = {3, 2};
  GetFrameDiffMap_Optimized2(nullptr, &frame.img, &bg.img, map.data(), offset);
  // The map is in background coordinates: the box at 70..95, 50..80 in the frame appears shifted
  // back by (3, 2), at 67..92, 48..78.
  const Counts c = count(map, 67, 48, 92, 78);
  EXPECT_GE(c.inside * 10, c.insideTotal * 9);
  EXPECT_LE(c.outside, 60);
}

TEST(FrameDiff, RefineAddsAroundRegions) {
  const Yuv bg = texture();
  Yuv frame(bg);
  frame.lumaBox(60, 40, 90, 70, 50);
  TRegion g{};
  // Right and bottom are inclusive here: 65..84 by 45..64 is 20 x 20, hence the area of 400. The
  // changed box extends 5 pixels further on each side.
  g.left = 65; g.top = 45; g.right = 84; g.bottom = 64; g.area = 400;
  TRegionLabel set{};
  set.regions = &g;
  set.count = 1;
  for (int32_t which = 0; which < 2; ++which) {
    std::vector<uint8_t> out(W * H, 0);
    out[5 * W + 5] = 255;  // never cleared
    const int32_t rc =
        which == 0 ? RefineFrameDiffMap_optimized(nullptr, &frame.img, &bg.img, out.data(), &set, kZero)
                   : RefineFrameDiffMap(nullptr, &frame.img, &bg.img, out.data(), &set, kZero, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out[5 * W + 5], 255);
    // The preset pixel lies outside the box and would otherwise be counted there.
    out[5 * W + 5] = 0;
    const Counts c = count(out, 60, 40, 90, 70);
    // 80 percent of 900 is 720, more than the region's own 400 pixels, so the function has to mark
    // pixels around the region to pass.
    EXPECT_GE(c.inside * 10, c.insideTotal * 8) << which;
    EXPECT_EQ(c.outside, 0) << which;
  }
}

TEST(FrameDiff, OutOfMemory) {
  const Yuv bg = texture();
  Yuv frame(bg);
  frame.lumaBox(60, 40, 90, 70, 50);
  // One byte per pixel already takes 19200 bytes, so a full-size map cannot come from this pool.
  alignas(8) static uint8_t pool[2048];
  MHandle mem = MMemMgrCreate(pool, sizeof pool);
  ASSERT_NE(mem, nullptr);
  std::vector<uint8_t> map(W * H, 0);
  EXPECT_EQ(GetFrameDiffMap_Optimized1(mem, &frame.img, &bg.img, map.data(), kZero), 4);
  // The seed-and-grow map cannot label: it reports nothing rather than noise.
  GetFrameDiffMap_Optimized2(mem, &frame.img, &bg.img, map.data(), kZero);
  EXPECT_EQ(count(map, 0, 0, 0, 0).outside, 0);
  TRegion g{};
  g.left = 65; g.top = 45; g.right = 84; g.bottom = 64;
  TRegionLabel set{};
  set.regions = &g;
  set.count = 1;
  EXPECT_EQ(RefineFrameDiffMap(mem, &frame.img, &bg.img, map.data(), &set, kZero, 0), 4);
  // Images of different sizes are refused without touching the map.
  Yuv small;
  // Only the header's width changes; the planes keep their full size.
  small.img.width = W / 2;
  std::fill(map.begin(), map.end(), 3);
  EXPECT_EQ(GetFrameDiffMap_Optimized2(nullptr, &frame.img, &small.img, map.data(), kZero), 0);
  EXPECT_EQ(map[0], 3);
}

}  // namespace
