#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bestshot/fotrellike.h"

namespace {

constexpr int32_t kW = 160, kH = 160;
// The face box of every frame.
const FOTREL_FACEINFO kBox{40, 36, 120, 124, 1, 0, 0, 0};

// A plane of a drawn face: a light ellipse of skin on a darker, shaded
// wall, hair across the top, two dark eyes, brows and a mouth.
std::vector<uint8_t> face() {
  std::vector<uint8_t> p(size_t(kW) * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      auto in = [&](double cx, double cy, double rx, double ry) {
        const double u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v <= 1.0;
      };
      double v = 60 + 0.2 * x;
      if (in(80, 80, 36, 46)) v = 190;
      if (in(80, 46, 40, 18) && y < 52) v = 35;
      if (in(66, 72, 7, 4) || in(94, 72, 7, 4)) v = 40;
      if (in(66, 62, 9, 2) || in(94, 62, 9, 2)) v = 70;
      if (in(80, 104, 12, 4)) v = 120;
      p[size_t(y) * kW + x] = uint8_t(v);
    }
  return p;
}

// Box blur of radius r (a face out of focus).
std::vector<uint8_t> blurred(const std::vector<uint8_t>& p, int32_t r) {
  std::vector<uint8_t> out(p.size());
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      int32_t s = 0, n = 0;
      for (int32_t j = -r; j <= r; ++j)
        for (int32_t i = -r; i <= r; ++i) {
          const int32_t xx = std::clamp(x + i, 0, kW - 1), yy = std::clamp(y + j, 0, kH - 1);
          s += p[size_t(yy) * kW + xx], ++n;
        }
      out[size_t(y) * kW + x] = uint8_t((s + n / 2) / n);
    }
  return out;
}

std::vector<uint8_t> toned(std::vector<uint8_t> p, double gain, double lift, double noise) {
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0, noise);
  for (uint8_t& v : p) v = uint8_t(std::clamp(v * gain + lift + (noise > 0 ? n(rng) : 0) + 0.5, 0.0, 255.0));
  return p;
}

std::vector<uint8_t> shifted(const std::vector<uint8_t>& p, int32_t dx, int32_t dy) {
  std::vector<uint8_t> out(p.size());
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      out[size_t(y) * kW + x] =
          p[size_t(std::clamp(y - dy, 0, kH - 1)) * kW + size_t(std::clamp(x - dx, 0, kW - 1))];
  return out;
}

// What stands where the face belongs: a shirt of sharp checks over the
// whole box, a dark post over its middle, the face squeezed to its left
// side with dark hair beside it (the head turned away). (A hand of the
// skin's own light over the mouth alone leaves the coarse patch at 0.93:
// see the limits in docs/bestshot.md.)
std::vector<uint8_t> covered(std::vector<uint8_t> p, const std::string& kind) {
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t& v = p[size_t(y) * kW + x];
      if (kind == "shirt" && x >= 30 && x < 140 && y >= 20)
        v = ((x / 12 + y / 12) % 2) ? 70 : 150;
      if (kind == "post" && x >= 70 && x < 90) v = 45;
    }
  if (kind == "profile") {
    const std::vector<uint8_t> src = p;
    for (int32_t y = kBox.top; y < kBox.bottom; ++y)
      for (int32_t x = kBox.left; x < kBox.right; ++x) {
        const int32_t from = kBox.left + (x - kBox.left) * 2;
        p[size_t(y) * kW + x] = from < kBox.right ? src[size_t(y) * kW + from] : 35;
      }
  }
  return p;
}

double agreementOf(const std::vector<std::vector<uint8_t>>& frames, int32_t subject) {
  constexpr int32_t kMost = FOTREL_LIKE_GRID * FOTREL_LIKE_GRID;
  std::vector<double> patches(frames.size() * kMost);
  uint8_t present[FOTREL_LIKE_MAX_FRAMES] = {};
  int32_t count = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    FotrelLuma l;
    l.base = frames[f].data(), l.pitch = kW, l.step = 1, l.W = kW, l.H = kH;
    // Every frame gives the same count: packed count apart from the first.
    const int32_t n = FOTREL_FacePatch(l, nullptr, kBox, patches.data() + f * size_t(count));
    EXPECT_TRUE(f == 0 || n == count);
    count = n;
    present[f] = 1;
  }
  return FOTREL_Agreement(patches.data(), present, int32_t(frames.size()), count,
                          patches.data() + size_t(subject) * count, subject);
}

// Frame 2 of five, the others the face blurred by 2 to 4 pixels (frame 0
// sharp): a frame that shows the same face, however sharp, toned, noisy or
// a pixel or two off, agrees; one that shows something else in front of it
// or the head turned away does not.
TEST(FotrelLike, AFrameAgreesOnlyWhereItShowsTheSameFace) {
  const std::vector<uint8_t> sharp = face();
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
    bool agrees;
  } cases[] = {
      {"the same face, sharp", sharp, true},
      {"blurred by 5 pixels", blurred(sharp, 5), true},
      {"darker and lifted", toned(sharp, 0.7, 20, 0), true},
      {"brighter with noise of 4 levels", toned(sharp, 1.25, -10, 4), true},
      {"2 pixels off", shifted(sharp, 2, -1), true},
      {"a shirt in front", covered(sharp, "shirt"), false},
      {"a post over its middle", covered(sharp, "post"), false},
      {"the head turned away", covered(sharp, "profile"), false},
  };
  for (const auto& c : cases) {
    const std::vector<std::vector<uint8_t>> frames = {sharp, blurred(sharp, 2), c.frame,
                                                      blurred(sharp, 3), blurred(sharp, 4)};
    const double a = agreementOf(frames, 2);
    EXPECT_EQ(a >= FOTREL_LIKE_AGREE, c.agrees) << c.what << ": " << a;
    // The frames that show the face still agree among themselves.
    EXPECT_GE(agreementOf(frames, 3), FOTREL_LIKE_AGREE) << c.what;
  }
}

TEST(FotrelLike, PatchesOfNoStructureNeitherAgreeNorDisagree) {
  const double flat[8] = {50, 50, 50, 50, 50, 50, 50, 50};
  const double ramp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(FOTREL_PatchCorrelation(flat, ramp, 8), 1.0);
  const double down[8] = {80, 70, 60, 50, 40, 30, 20, 10};
  EXPECT_LT(FOTREL_PatchCorrelation(ramp, down, 8), -0.99);
  // A box under 8 pixels has no patch.
  std::vector<uint8_t> p(64, 7);
  FotrelLuma l;
  l.base = p.data(), l.pitch = 8, l.step = 1, l.W = 8, l.H = 8;
  double out[FOTREL_LIKE_GRID * FOTREL_LIKE_GRID];
  EXPECT_EQ(FOTREL_FacePatch(l, nullptr, FOTREL_FACEINFO{0, 0, 7, 7, 1, 0, 0, 0}, out), 0);
}

}  // namespace
