// Median-threshold maps and the sampled pyramid of the bitmap alignment:
// thresholds of images with known histograms, map bits, the pixel-wise
// translation against brute force, and searches with known shifts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/bitalign.h"
#include "imaging/bitalign_int.h"
#include "imaging/blockoffset.h"
#include "imaging/tests/blurnoise.h"

namespace {

struct Focus {
  ZELK_FOCUS c;
  Focus(int32_t mapKind, int32_t pyramidMode, int32_t levels = 4) {
    EXPECT_EQ(ZELKZELK_FOCUS_Init(nullptr, &c), 0);
    c.mapKind = mapKind;
    c.pyramidMode = pyramidMode;
    c.levels = levels;
  }
  ~Focus() { ZELKZELK_FOCUS_Uninit(nullptr, &c); }
};

int32_t bitAt(const std::vector<uint8_t>& map, int32_t pitch, int32_t x, int32_t y) {
  return (map[size_t(y) * pitch + x / 8] >> (x % 8)) & 1;
}

int32_t setBits(const std::vector<uint8_t>& map, int32_t w, int32_t h, int32_t pitch) {
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) n += bitAt(map, pitch, x, y);
  return n;
}

// Whole-image (mode 0) maps of up to three w x h grey images at pitch w.
struct Maps {
  std::vector<uint8_t> m[3];
  int32_t rc;
  Maps(ZELK_FOCUS* c, std::vector<uint8_t>* images[3], int32_t w, int32_t h, int32_t* state,
       int32_t mode = 0, int32_t mw = 0, int32_t mh = 0) {
    if (!mw) mw = w, mh = h;
    uint8_t* in[3];
    uint8_t* out[3];
    for (int32_t i = 0; i < 3; ++i) {
      m[i].assign(size_t(mw) * mh, 0xA5);
      in[i] = images[i] ? images[i]->data() : nullptr;
      out[i] = m[i].data();
    }
    rc = ZELK_ComputeBitmaps3Interleave(nullptr, c, in, 0, w, h, w, w, h, w, out, mw, mh, mw, mode,
                                        1, state);
  }
};

TEST(ThresholdMaps, ThresholdsOfKnownHistograms) {
  // Image 0 every grey value 4 times: the half count is reached at 127
  // exactly, so half the pixels lie above. Image 1: 30% at 10, 70% at 200:
  // its median 200 leaves none above, 199 nearer image 0's count. Image 2
  // all 255: 254, so every pixel lies above.
  const int32_t w = 64, h = 16;
  std::vector<uint8_t> ramp(w * h), two(w * h), white(w * h, 255);
  for (int32_t i = 0; i < w * h; ++i) ramp[i] = uint8_t(i % 256);
  for (int32_t i = 0; i < w * h; ++i) two[i] = i < w * h * 3 / 10 ? 10 : 200;
  std::vector<uint8_t>* images[3] = {&ramp, &two, &white};
  Focus f(0, 0);
  int32_t state = 0;
  Maps maps(&f.c, images, w, h, &state);
  ASSERT_EQ(maps.rc, 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(f.c.threshold[0], 127);
  EXPECT_EQ(f.c.threshold[1], 199);
  EXPECT_EQ(f.c.threshold[2], 254);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      ASSERT_EQ(bitAt(maps.m[0], w, x, y), ramp[i] > 127 ? 1 : 0);
      ASSERT_EQ(bitAt(maps.m[1], w, x, y), two[i] > 199 ? 1 : 0);
      ASSERT_EQ(bitAt(maps.m[2], w, x, y), 1);
    }
  EXPECT_EQ(setBits(maps.m[0], w, h, w), w * h / 2);
  // Only the first w / 8 bytes of a row carry bits.
  EXPECT_EQ(maps.m[0][w / 8], 0xA5);
}

TEST(ThresholdMaps, ThresholdStates) {
  const int32_t w = 32, h = 8;
  std::vector<uint8_t> ramp(w * h), dark(w * h, 20);
  for (int32_t i = 0; i < w * h; ++i) ramp[i] = uint8_t(i);
  std::vector<uint8_t>* images[3] = {&ramp, &dark, nullptr};
  Focus f(0, 0);
  // State 2 keeps the context's thresholds.
  f.c.threshold[0] = 200, f.c.threshold[1] = 19;
  int32_t state = 2;
  Maps kept(&f.c, images, w, h, &state);
  ASSERT_EQ(kept.rc, 0);
  EXPECT_EQ(setBits(kept.m[0], w, h, w), 55);  // 201 .. 255
  EXPECT_EQ(setBits(kept.m[1], w, h, w), w * h);
  // State 1 takes the context's histograms: 4 while one is missing.
  state = 1;
  EXPECT_EQ(Maps(&f.c, images, w, h, &state).rc, 4);
  std::vector<int32_t> h0(256, 1), h1(256, 0);
  h1[90] = 256;
  f.c.histogram[0] = h0.data();
  f.c.histogram[1] = h1.data();
  Maps given(&f.c, images, w, h, &state);
  ASSERT_EQ(given.rc, 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(f.c.threshold[0], 127);
  EXPECT_EQ(f.c.threshold[1], 89);  // 0 and 256 below: a tie takes the lower
  f.c.histogram[0] = f.c.histogram[1] = nullptr;
  state = 3;
  EXPECT_EQ(Maps(&f.c, images, w, h, &state).rc, 2);
}

TEST(ThresholdMaps, LargeImagesAreSampledEveryFourth) {
  // Every fourth sample of every fourth row is 0, the rest 255: the sparse
  // histogram sees only 0s, so everything non-zero lies above.
  const int32_t w = 1028, h = 1028;
  std::vector<uint8_t> img(size_t(w) * h, 255);
  for (int32_t y = 0; y < h; y += 4)
    for (int32_t x = 0; x < w; x += 4) img[size_t(y) * w + x] = 0;
  std::vector<uint8_t>* images[3] = {&img, nullptr, nullptr};
  Focus f(0, 0);
  int32_t state = 0;
  ASSERT_EQ(Maps(&f.c, images, w, h, &state).rc, 0);
  EXPECT_EQ(f.c.threshold[0], 0);
  // 1024 wide: every sample counts, and 15 of 16 are 255.
  std::vector<uint8_t> small(size_t(1024) * 1024, 255);
  for (int32_t y = 0; y < 1024; y += 4)
    for (int32_t x = 0; x < 1024; x += 4) small[size_t(y) * 1024 + x] = 0;
  images[0] = &small;
  state = 0;
  ASSERT_EQ(Maps(&f.c, images, 1024, 1024, &state).rc, 0);
  EXPECT_EQ(f.c.threshold[0], 254);
}

TEST(ThresholdMaps, MosaicTakesCentralCellWindows) {
  // Mode 2 of a 64 x 48 image: tiles of 4 x 3 bits; tile (0, 0) reads the
  // window at (6, 4), so a bright pixel at (7, 4) is bit (1, 0) and one at
  // (10, 4) lies outside every window.
  const int32_t w = 64, h = 48;
  std::vector<uint8_t> img(w * h, 50);
  img[4 * w + 7] = 200;
  img[4 * w + 10] = 200;
  std::vector<uint8_t>* images[3] = {&img, nullptr, nullptr};
  Focus f(0, 0);
  int32_t state = 0;
  Maps maps(&f.c, images, w, h, &state, 2, 16, 12);
  ASSERT_EQ(maps.rc, 0);
  EXPECT_EQ(f.c.threshold[0], 50);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x)
      EXPECT_EQ(bitAt(maps.m[0], 16, x, y), x == 1 && y == 0 ? 1 : 0) << x << "," << y;
}

TEST(ThresholdMaps, BitTranslationMovesPixels) {
  const int32_t w = 21, h = 7, pitch = 4;
  std::mt19937 rng(5);
  std::vector<uint8_t> src(pitch * h);
  for (auto& b : src) b = uint8_t(rng());
  for (int32_t dy = -3; dy <= 3; ++dy)
    for (int32_t dx = -9; dx <= 9; ++dx) {
      std::vector<uint8_t> dst(pitch * h, 0xFF);
      translateBitMap(src.data(), dst.data(), w, h, pitch, dx, dy);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t sx = x - dx, sy = y - dy;
          const int32_t want = sx >= 0 && sx < w && sy >= 0 && sy < h ? bitAt(src, pitch, sx, sy) : 0;
          ASSERT_EQ(bitAt(dst, pitch, x, y), want) << dx << "," << dy << " at " << x << "," << y;
        }
    }
}

struct Search {
  int32_t rc, d[4];
};

// The three-image search on frames of the texture; image 1 (x - dx, y - dy)
// = image 0 (x, y).
Search search3(ZELK_FOCUS* c, const BlurNoise& tex, int32_t w, int32_t h, int32_t dx, int32_t dy,
               bool third, int32_t levels) {
  const int32_t m = 40;
  auto a = tex.frame(w, h, m, m), b = tex.frame(w, h, m + dx, m + dy);
  auto t = tex.frame(w, h, m - 4, m + 2);
  uint8_t* images[3] = {a.data(), b.data(), third ? t.data() : nullptr};
  Search r{};
  int32_t state = 0;
  r.rc = ZELK_DownSampleAlignment3Image(nullptr, c, images, 0x701, 0, w, h, w, w, h, w, &r.d[0],
                                        &r.d[1], &r.d[2], &r.d[3], &state, levels);
  return r;
}

struct KnownShift {
  int32_t mapKind, pyramidMode, levels, w, h, dx, dy;
  bool exact;  // else within one pixel: the finest level searched is half size
};

TEST(ThresholdMaps, SearchesFindKnownShifts) {
  const BlurNoise tex(1200, 800, 31);
  const KnownShift cases[] = {
      {0, 0, 4, 200, 160, 3, -2, true},   {0, 0, 4, 457, 333, -7, 6, true},
      {0, 0, 4, 640, 480, 13, -14, true}, {1, 1, 3, 200, 160, 3, -5, true},
      {0, 1, 3, 256, 200, -7, 4, true},   {1, 1, 4, 300, 240, 6, -8, true},
      {1, 1, 4, 300, 240, 5, -3, false},  {0, 1, 4, 320, 256, -9, 7, false},
      {1, 1, 6, 1100, 700, 10, -6, true}, {0, 1, 6, 1100, 700, -12, 8, true},
  };
  for (const KnownShift& k : cases) {
    Focus f(k.mapKind, k.pyramidMode, k.levels);
    const Search r = search3(&f.c, tex, k.w, k.h, k.dx, k.dy, true, k.levels);
    ASSERT_EQ(r.rc, 0);
    const int32_t tol = k.exact ? 0 : 1;
    EXPECT_LE(std::abs(r.d[0] - k.dx), tol) << k.mapKind << k.pyramidMode << " " << k.w << " " << k.dx;
    EXPECT_LE(std::abs(r.d[1] - k.dy), tol) << k.mapKind << k.pyramidMode << " " << k.w << " " << k.dy;
    EXPECT_LE(std::abs(r.d[2] + 4), tol);
    EXPECT_LE(std::abs(r.d[3] - 2), tol);
  }
}

TEST(ThresholdMaps, EdgeCasesOfBothPaths) {
  const BlurNoise tex(400, 300, 32);
  for (int32_t kind : {0, 1})
    for (int32_t mode : {0, 1}) {
      Focus f(kind, mode);
      // Identical frames and a null third image.
      Search r = search3(&f.c, tex, 200, 160, 0, 0, false, 4);
      ASSERT_EQ(r.rc, 0);
      EXPECT_EQ(r.d[0], 0);
      EXPECT_EQ(r.d[1], 0);
      EXPECT_EQ(r.d[2], 0);
      EXPECT_EQ(r.d[3], 0);
      // Flat frames keep (0, 0).
      std::vector<uint8_t> flat(200 * 160 * 2, 90), flat2 = flat;
      uint8_t* images[3] = {flat.data(), flat2.data(), nullptr};
      int32_t d[4], state = 0;
      ASSERT_EQ(ZELK_DownSampleAlignment3Image(nullptr, &f.c, images, 0x701, 0, 200, 160, 200, 200,
                                               160, 200, &d[0], &d[1], &d[2], &d[3], &state, 4),
                0);
      EXPECT_EQ(d[0], 0);
      EXPECT_EQ(d[1], 0);
      // Tiny frames run once around (0, 0).
      for (int32_t s : {1, 2, 3}) {
        std::vector<uint8_t> t1(s * s * 2, 3), t2(s * s * 2, 200);
        uint8_t* tiny[3] = {t1.data(), t2.data(), nullptr};
        state = 0;
        EXPECT_EQ(ZELK_DownSampleAlignment3Image(nullptr, &f.c, tiny, 0x701, 0, s, s, s, s, s, s,
                                                 &d[0], &d[1], &d[2], &d[3], &state, 4),
                  0);
      }
    }
}

TEST(ThresholdMaps, SampledTwoImageSearch) {
  // The sampled pyramid's top level hands on the doubled estimate: two-pixel
  // steps, as with the averaged pyramid.
  const BlurNoise tex(400, 300, 33);
  Focus f(1, 1);
  for (int32_t dx : {-6, 0, 4})
    for (int32_t dy : {-4, 2}) {
      auto a = tex.frame(200, 160, 40, 40), b = tex.frame(200, 160, 40 + dx, 40 + dy);
      uint8_t* images[2] = {a.data(), b.data()};
      int32_t rx = 99, ry = 99, state = 0;
      ASSERT_EQ(ZELK_DownSampleAlignment2Image(nullptr, &f.c, images, 0x701, 0, 200, 160, 200, 200,
                                               160, 200, &rx, &ry, &state, 4),
                0);
      EXPECT_EQ(rx, dx);
      EXPECT_EQ(ry, dy);
    }
}

}  // namespace
