#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "bestshot/fotrelsharp.h"

namespace {

// Semi-planar 4:2:2 frame of one colour; luma from a function.
struct Frame {
  int32_t w, h;
  std::vector<uint8_t> y, c;
  PIXB_OFFSCREEN pix{};
  Frame(int32_t w_, int32_t h_) : w(w_), h(h_), y(size_t(w_) * h_, 100), c(size_t(w_) * h_) {
    for (size_t i = 0; i < c.size(); i += 2) c[i] = 120, c[i + 1] = 130;
    pix.format = PIXB_FORMAT_YCBCR422_YPUV;
    pix.width = w;
    pix.height = h;
    pix.plane[0] = y.data();
    pix.plane[1] = c.data();
    pix.pitch[0] = pix.pitch[1] = w;
  }
  void paint(const std::function<int32_t(int32_t, int32_t)>& luma) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x) y[size_t(r) * w + x] = uint8_t(luma(x, r));
  }
};

// A texture of levels about 120 (within +-40): noise from a fixed LCG,
// smoothed `passes` times by [1 2 1] x [1 2 1] (more passes, a softer face).
std::vector<int32_t> texture(int32_t w, int32_t h, int32_t passes, uint32_t seed) {
  std::vector<double> t(size_t(w) * h);
  for (auto& v : t) {
    seed = seed * 1664525u + 1013904223u;
    v = double(seed >> 24) - 127.5;
  }
  for (int32_t p = 0; p < passes; ++p) {
    std::vector<double> s(t.size());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        double sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t xx = std::min(std::max(x + dx, 0), w - 1);
            const int32_t yy = std::min(std::max(y + dy, 0), h - 1);
            sum += (2 - dx * dx) * (2 - dy * dy) * t[size_t(yy) * w + xx];
          }
        s[size_t(y) * w + x] = sum / 16;
      }
    t.swap(s);
  }
  double peak = 0;
  for (double v : t) peak = std::max(peak, std::abs(v));
  std::vector<int32_t> out(t.size());
  for (size_t i = 0; i < t.size(); ++i) out[i] = int32_t(120 + 40 * t[i] / peak + 0.5);
  return out;
}

int32_t measure(const Frame& f, int32_t l, int32_t t, int32_t r, int32_t b) {
  const int32_t step = FOTREL_SharpnessStep(l, t, r, b);
  std::vector<int32_t> cells(size_t((r - l) / step) * ((b - t) / step) + 1, 7);
  return FOTREL_FaceSharpness(&f.pix, cells.data(), l, t, r, b);
}

TEST(FotrelSharpness, CellSideFollowsTheLongerSide) {
  struct Case { int32_t l, t, r, b, step; };
  const Case cases[] = {{0, 0, 50, 50, 1},     {0, 0, 191, 40, 1},   {10, 10, 202, 50, 2},
                        {0, 0, 40, 288, 3},    {-5, -5, 955, 900, 10}, {0, 0, 0, 0, 1}};
  for (const Case& k : cases)
    EXPECT_EQ(FOTREL_SharpnessStep(k.l, k.t, k.r, k.b), k.step) << k.l << " " << k.r << " " << k.b;
}

// Noise of about `sigma` levels (a sum of four uniform draws of a fixed
// LCG), the same for every call with the same seed.
std::vector<int32_t> noisy(const std::vector<int32_t>& t, double sigma, uint32_t seed) {
  std::vector<int32_t> out(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    double u = 0;
    for (int32_t k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      u += double(seed >> 8) / double(1u << 24) - 0.5;
    }
    out[i] = int32_t(std::lround(t[i] + sigma * std::sqrt(3.0) * u));
  }
  return out;
}

// The mean of n pixels along (dx, dy) centred on each pixel (clamped at the
// edges): a face that moved n pixels while the shutter was open.
std::vector<int32_t> motionBlurred(const std::vector<int32_t>& t, int32_t w, int32_t h, int32_t n,
                                   int32_t dx, int32_t dy) {
  std::vector<int32_t> out(t.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t sum = 0;
      for (int32_t k = -(n / 2); k < n - n / 2; ++k) {
        const int32_t xx = std::min(std::max(x + k * dx, 0), w - 1);
        const int32_t yy = std::min(std::max(y + k * dy, 0), h - 1);
        sum += t[size_t(yy) * w + xx];
      }
      out[size_t(y) * w + x] = (sum + n / 2) / n;
    }
  return out;
}

// A face changed as a frame of a burst changes it, against the face it must
// measure as (the sharp face, or the sharp face under the same noise): a
// lift leaves the measure exactly as it is, a gain but for the one level^2
// added to the variance; a blur, a motion blur across, down or slanting,
// lowers it, and so does either under sensor noise against the sharp face
// under the same noise (the noise's own high band must not make a soft face
// rank with the sharp one).
TEST(FotrelSharpness, ChangesOfAFaceAgainstItsSharpSelf) {
  const int32_t n = 80;
  const std::vector<int32_t> sharp = texture(n, n, 2, 11), soft = texture(n, n, 5, 11);
  auto remap = [&](double gain, double lift) {
    std::vector<int32_t> out(sharp.size());
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = int32_t(std::floor((sharp[i] - 120) * gain + 120 + lift));
    return out;
  };
  const auto across = motionBlurred(sharp, n, n, 7, 1, 0);
  struct Row {
    const char* name;
    std::vector<int32_t> luma, against;
    double low, high;  // bounds of the value as a share of the other's
  };
  const std::vector<Row> rows = {
      {"lift +60", remap(1, 60), sharp, 1, 1},
      {"gain x2 about 120", remap(2, 0), sharp, 0.98, 1.02},
      {"gain x0.5 about 120, lift -60", remap(0.5, -60), sharp, 0.95, 1.05},
      {"blur", soft, sharp, 0, 1.0 / 3},
      {"motion blur of 7 pixels across", across, sharp, 0, 0.75},
      {"motion blur of 7 pixels down", motionBlurred(sharp, n, n, 7, 0, 1), sharp, 0, 0.75},
      {"motion blur of 5 pixels slanting", motionBlurred(sharp, n, n, 5, 1, 1), sharp, 0, 0.75},
      {"blur, noise of 1 level", noisy(soft, 1, 7), noisy(sharp, 1, 7), 0, 0.75},
      {"blur, noise of 2 levels", noisy(soft, 2, 7), noisy(sharp, 2, 7), 0, 0.9},
      {"motion blur across, noise of 1 level", noisy(across, 1, 7), noisy(sharp, 1, 7), 0, 0.9},
  };
  Frame f(n, n);
  auto value = [&](const std::vector<int32_t>& luma) {
    f.paint([&](int32_t x, int32_t y) { return std::min(std::max(luma[size_t(y) * n + x], 0), 255); });
    return measure(f, 4, 4, 76, 76);
  };
  const int32_t v = value(sharp);
  ASSERT_GT(v, 100);
  ASSERT_LT(v, 10000);
  for (const Row& r : rows) {
    const int32_t m = value(r.luma), o = value(r.against);
    ASSERT_LT(o, 10000) << r.name << ": the measure's cap would hide the order";
    EXPECT_GE(m, int32_t(std::floor(r.low * o))) << r.name << ": " << m << " against " << o;
    EXPECT_LE(m, int32_t(std::ceil(r.high * o))) << r.name << ": " << m << " against " << o;
  }
}

// A face k times larger (every pixel a k x k block) whose box spans k x 96
// pixels or more is measured in cells of k x k: the value of the face at its
// own size, but for the rounding floor taken off the high band, which is
// 1/k^2 of a pixel's for a cell of k x k pixels (here the blocks are flat,
// so a little more is left of the band: under 1%).
TEST(FotrelSharpness, LargerFacesAreMeasuredInLargerCells) {
  const std::vector<int32_t> t = texture(100, 100, 2, 5);
  Frame small(100, 100);
  small.paint([&](int32_t x, int32_t y) { return t[size_t(y) * 100 + x]; });
  const int32_t v = measure(small, 2, 2, 98, 98);
  ASSERT_GT(v, 0);
  for (int32_t k : {2, 3}) {
    Frame big(100 * k, 100 * k);
    big.paint([&](int32_t x, int32_t y) { return t[size_t(y / k) * 100 + x / k]; });
    const int32_t b = measure(big, 2 * k, 2 * k, 98 * k, 98 * k);
    EXPECT_GT(b, v) << k;
    EXPECT_LE(b, v + v / 100) << k;
    // Off the cell grid by a pixel the cells mix neighbours: close, not equal.
    EXPECT_NEAR(measure(big, 2 * k + 1, 2 * k, 98 * k + 1, 98 * k), v, v / 2) << k;
  }
}

TEST(FotrelSharpness, FlatFineAndEmptyBoxes) {
  Frame f(64, 64);
  EXPECT_EQ(measure(f, 0, 0, 64, 64), 0) << "flat";
  // A checkerboard: every cell's high band is half the swing, as its
  // deviation: the ratio is about 1, beyond the cap.
  f.paint([](int32_t x, int32_t y) { return (x + y) % 2 ? 90 : 150; });
  EXPECT_EQ(measure(f, 0, 0, 64, 64), 10000);
  EXPECT_EQ(measure(f, 0, 0, 2, 64), 0) << "fewer than 3 cells across";
  EXPECT_EQ(measure(f, 10, 10, 10, 20), 0);
  EXPECT_EQ(measure(f, 70, 0, 90, 20), 0) << "wholly outside";
  EXPECT_EQ(measure(f, -40, -40, -10, -10), 0);
  // Half outside: only the cells inside (with their neighbours) count.
  EXPECT_EQ(measure(f, -32, 0, 32, 64), 10000);
  EXPECT_EQ(FOTREL_FaceSharpness(nullptr, nullptr, 0, 0, 8, 8), 0);
  int32_t cells[64];
  PIXB_OFFSCREEN other = f.pix;
  other.format = PIXB_FORMAT_B8G8R8;
  EXPECT_EQ(FOTREL_FaceSharpness(&other, cells, 0, 0, 8, 8), 0);
}

// The same luma in packed 4:2:2 (the bridge's frames) and in planes.
TEST(FotrelSharpness, PackedAndPlanarAgree) {
  const std::vector<int32_t> t = texture(60, 40, 2, 3);
  Frame planar(60, 40);
  planar.paint([&](int32_t x, int32_t y) { return t[size_t(y) * 60 + x]; });
  std::vector<uint8_t> packed(size_t(60) * 40 * 2);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      packed[size_t(y) * 120 + 2 * x] = uint8_t(t[size_t(y) * 60 + x]);
      packed[size_t(y) * 120 + 2 * x + 1] = x % 2 ? 130 : 120;
    }
  PIXB_OFFSCREEN p{};
  p.format = PIXB_FORMAT_YCBYCR;
  p.width = 60;
  p.height = 40;
  p.plane[0] = packed.data();
  p.pitch[0] = 120;
  std::vector<int32_t> cells(60 * 40);
  const int32_t v = FOTREL_FaceSharpness(&p, cells.data(), 3, 1, 57, 39);
  EXPECT_GT(v, 0);
  EXPECT_EQ(v, measure(planar, 3, 1, 57, 39));
}

TEST(FotrelSharpness, StageStoresMetricAndReportsProgress) {
  Frame tex(32, 32);
  const std::vector<int32_t> t = texture(32, 32, 2, 9);
  tex.paint([&](int32_t x, int32_t y) { return t[size_t(y) * 32 + x]; });
  const int32_t v = measure(tex, 0, 0, 31, 32);
  ASSERT_GT(v, 0);
  PIXB_OFFSCREEN* ims[2] = {&tex.pix, &tex.pix};
  FOTREL_IMAGESET set{ims, nullptr, 0, 2};
  FOTREL_FACEINFO faces[2] = {{0, 0, 31, 32, 1, 0, 0, 5u << 16}, {0, 0, 31, 32, 1, 0, 0, 0}};
  FOTREL_FACELIST lists[2] = {{&faces[0], 1}, {&faces[1], 1}};
  FOTREL_FACESET fs{lists, 2, 0, 0};
  FOTREL_ENGINE e{};
  static int calls;
  calls = 0;
  e.callback = [](int32_t, void*) { return ++calls == 2 ? 31 : 0; };
  EXPECT_EQ(FOTREL_GetFaceBlurInfo(&e, &set, &fs), 31);
  EXPECT_EQ(faces[0].metric, uint32_t(v));  // origin half cleared too
  EXPECT_EQ(e.sharpnessDone, 0);
  e.callback = nullptr;
  EXPECT_EQ(FOTREL_GetFaceBlurInfo(&e, &set, &fs), 0);
  EXPECT_EQ(e.sharpnessDone, 1);
  PIXB_OFFSCREEN* none[1] = {nullptr};
  FOTREL_IMAGESET empty{none, nullptr, 0, 1};
  EXPECT_EQ(FOTREL_GetFaceBlurInfo(&e, &empty, &fs), 2);
}

// Two frames of one face: the left part of the scene holds a soft texture,
// the right part a fine one. Frame 1 is sharp, the reference frame 0 the
// same scene blurred; frame 1 shows the scene 4 pixels further right
// (global offset -4). The detector boxed the sharp face on the soft part
// and the blurred one on the fine part, so the boxes alone rank the blurred
// frame first. Measured over both boxes in both frames the sharp frame
// ranks first. A carried-over face (the detector missed it in frame 2, the
// sharp frame again) lends no box but is measured over the same boxes, as
// frame 1, and keeps its origin. The exposure gain of a frame leaves the
// measure as it is.
TEST(FotrelSharpness, PersonIsMeasuredOverTheSameAreasInEveryFrame) {
  const std::vector<int32_t> softL = texture(120, 48, 5, 21), fineR = texture(120, 48, 1, 22);
  const std::vector<int32_t> softLb = texture(120, 48, 8, 21), fineRb = texture(120, 48, 4, 22);
  auto paint = [](Frame& f, int32_t shift, const std::vector<int32_t>& l,
                  const std::vector<int32_t>& r) {
    f.paint([&](int32_t x, int32_t y) {
      const int32_t sx = std::min(std::max(x - shift, 0), 119);
      return (sx < 56 ? l : r)[size_t(y) * 120 + sx];
    });
  };
  Frame blurred(120, 48), sharp(120, 48);
  paint(blurred, 0, softLb, fineRb);
  paint(sharp, 4, softL, fineR);
  PIXB_OFFSCREEN* ims[3] = {&blurred.pix, &sharp.pix, &sharp.pix};
  FOTREL_IMAGESET set{ims, nullptr, 0, 3};
  FOTREL_FACEINFO faces[3] = {{64, 4, 104, 44, 1, 0, 0, 0},
                              {10, 4, 50, 44, 1, 0, 0, 0},
                              {68, 4, 108, 44, 1, 0, 0, 1u << 16}};  // carried over
  FOTREL_FACELIST lists[3] = {{&faces[0], 1}, {&faces[1], 1}, {&faces[2], 1}};
  FOTREL_FACESET fs{lists, 3, 0, 0};
  FOTREL_ENGINE e{};
  ASSERT_EQ(FOTREL_GetFaceBlurInfo(&e, &set, &fs), 0);
  EXPECT_GT(faces[0].metric, faces[1].metric + 20) << "the boxes alone rank the blurred frame first";
  const int32_t blurredBoth = (measure(blurred, 64, 4, 104, 44) + measure(blurred, 6, 4, 46, 44) + 1) / 2;
  const int32_t sharpBoth = (measure(sharp, 68, 4, 108, 44) + measure(sharp, 10, 4, 50, 44) + 1) / 2;
  ASSERT_GT(sharpBoth, blurredBoth + 20);
  faces[2].metric = 1u << 16;
  FOTREL_BLOCKOFFSET offsets[3] = {};
  offsets[1].globalX = offsets[2].globalX = -4;
  FOTREL_BLOCKOFFSET* offs[3] = {&offsets[0], &offsets[1], &offsets[2]};
  FOTREL_FACEHEADER header{lists, 3, 0, 0};
  int32_t gains[3] = {256, 512, 128};
  e.faceLists = &header;
  e.blockOffsets = offs;
  e.gains = gains;
  e.faceCount = 1;
  e.imageCount = 3;
  e.refIndex = 0;
  ASSERT_EQ(FOTREL_PersonSharpness(&e, &set), 0);
  EXPECT_EQ(faces[0].metric, uint32_t(blurredBoth));
  EXPECT_EQ(faces[1].metric, uint32_t(sharpBoth));
  EXPECT_EQ(faces[2].metric, (1u << 16) | uint32_t(sharpBoth));
  e.faceLists = nullptr;
  EXPECT_EQ(FOTREL_PersonSharpness(&e, &set), 2);
}

}  // namespace

// Boxes of a person that land on the same pixels of a frame are measured
// once and counted once for each frame they came from; a box that differs
// in its right and bottom edges alone is measured on its own. Frames 0 and
// 1 boxed the face alike, frame 2 a box 6 pixels wider and 4 taller; every
// frame shows the same scene, so each frame's measure is the mean of the
// three boxes' measures (rounded as the engine rounds), 2a + b over 3.
TEST(FotrelSharpness, BoxesOnTheSamePixelsCountOncePerFrame) {
  const std::vector<int32_t> t = texture(120, 60, 2, 31);
  Frame scene(120, 60);
  scene.paint([&](int32_t x, int32_t y) { return t[size_t(y) * 120 + x]; });
  PIXB_OFFSCREEN* ims[3] = {&scene.pix, &scene.pix, &scene.pix};
  FOTREL_IMAGESET set{ims, nullptr, 0, 3};
  FOTREL_FACEINFO faces[3] = {{20, 6, 68, 54, 1, 0, 0, 0},
                              {20, 6, 68, 54, 1, 0, 0, 0},
                              {20, 6, 74, 58, 1, 0, 0, 0}};
  FOTREL_FACELIST lists[3] = {{&faces[0], 1}, {&faces[1], 1}, {&faces[2], 1}};
  const int32_t a = measure(scene, 20, 6, 68, 54), b = measure(scene, 20, 6, 74, 58);
  ASSERT_NE(a, b) << "the two boxes must measure apart for the test to tell them apart";
  FOTREL_BLOCKOFFSET offsets[3] = {};
  FOTREL_BLOCKOFFSET* offs[3] = {&offsets[0], &offsets[1], &offsets[2]};
  FOTREL_FACEHEADER header{lists, 3, 0, 0};
  FOTREL_ENGINE e{};
  e.faceLists = &header;
  e.blockOffsets = offs;
  e.faceCount = 1;
  e.imageCount = 3;
  e.refIndex = 0;
  ASSERT_EQ(FOTREL_PersonSharpness(&e, &set), 0);
  const uint32_t want = uint32_t((3 + 2 * (2 * a + b)) / 6);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(faces[i].metric & 0xFFFFu, want) << "frame " << i;
}
