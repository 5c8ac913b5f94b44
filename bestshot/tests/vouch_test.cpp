#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bestshot/fotrelvouch.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kW = 200, kH = 200;
const FOTREL_FACEINFO kBox{56, 50, 144, 150, 1, 0, 0, 0};

// A drawn face moved by (dx, dy) pixels, each pixel the mean of 4 x 4
// points inside it (so that a shift of a fraction of a pixel is exact):
// skin on a shaded wall, hair across the top, eyes, brows, a nose and a
// mouth, with `contrast` times the features' depth.
std::vector<double> face(double dx, double dy, double contrast = 1.0) {
  std::vector<double> p(size_t(kW) * kH);
  auto value = [&](double x, double y) {
    auto in = [&](double cx, double cy, double rx, double ry) {
      const double u = (x - cx) / rx, v = (y - cy) / ry;
      return u * u + v * v <= 1.0;
    };
    double v = 180 - (110 - 0.2 * x) * contrast;
    if (in(100, 100, 40, 50)) v = 180;
    if (in(100, 62, 44, 20) && y < 68) v = 180 - 140 * contrast;
    if (in(84, 92, 8, 4) || in(116, 92, 8, 4)) v = 180 - 140 * contrast;
    if (in(84, 81, 10, 2.5) || in(116, 81, 10, 2.5)) v = 180 - 100 * contrast;
    if (in(100, 108, 4, 9)) v = 180 - 30 * contrast;
    if (in(100, 126, 14, 4)) v = 180 - 60 * contrast;
    return v;
  };
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      double s = 0;
      for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i) s += value(x + (i + 0.5) / 4 - dx, y + (j + 0.5) / 4 - dy);
      p[size_t(y) * kW + x] = s / 16;
    }
  return p;
}

// A face out of focus: three passes of a running mean of 2 r + 1 pixels
// along the rows, then the columns (near a Gaussian of sqrt(r (r + 1))
// pixels: 1.4, 2.4, 3.5, 4.5 for r = 1 to 4), clamped at the edges.
std::vector<double> blurred(std::vector<double> p, int32_t r) {
  std::vector<double> q(p.size());
  for (int32_t pass = 0; pass < 6; ++pass) {
    const bool rows = pass < 3;
    const int32_t lines = rows ? kH : kW, len = rows ? kW : kH;
    for (int32_t a = 0; a < lines; ++a) {
      auto at = [&](int32_t b) -> double& {
        b = std::clamp(b, 0, len - 1);
        return rows ? p[size_t(a) * kW + b] : p[size_t(b) * kW + a];
      };
      for (int32_t b = 0; b < len; ++b) {
        double sum = 0;
        for (int32_t d = -r; d <= r; ++d) sum += at(b + d);
        (rows ? q[size_t(a) * kW + b] : q[size_t(b) * kW + a]) = sum / (2 * r + 1);
      }
    }
    p.swap(q);
  }
  return p;
}

// To bytes, with a gain, a lift and Gaussian noise of `noise` levels.
std::vector<uint8_t> bytes(const std::vector<double>& p, double gain = 1, double lift = 0,
                           double noise = 0, uint32_t seed = 3) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, 1);
  std::vector<uint8_t> out(p.size());
  for (size_t i = 0; i < p.size(); ++i)
    out[i] = uint8_t(std::clamp(p[i] * gain + lift + (noise > 0 ? noise * n(rng) : 0) + 0.5, 0.0, 255.0));
  return out;
}

FotrelLuma lumaOf(const std::vector<uint8_t>& p) {
  FotrelLuma l;
  l.base = p.data(), l.pitch = kW, l.step = 1, l.W = kW, l.H = kH;
  return l;
}

class FotrelVouch : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = MMemMgrCreate(block_.data(), uint32_t(block_.size())); }
  void TearDown() override { MMemMgrDestroy(pool_); }
  FOTREL_PLACEMENT measure(const std::vector<uint8_t>& picture, const std::vector<uint8_t>& ref,
                           const FOTREL_FACEINFO& box = kBox) {
    FOTREL_PLACEMENT at;
    EXPECT_EQ(FOTREL_PlacementOf(pool_, lumaOf(picture), lumaOf(ref), box, &at), 0);
    return at;
  }
  std::vector<uint8_t> block_ = std::vector<uint8_t>(size_t{4} << 20);
  MHandle pool_ = nullptr;
};

// The sharp face pasted off by a known fraction of a pixel against the
// reference's blurred face in place: the measure finds that shift (the
// closed form: the shift the face was drawn at), whatever the blur, the
// tone and a little noise, within 0.15 pixel (the blur is not the
// Gaussian the measure models).
TEST_F(FotrelVouch, FindsTheShiftOfASharpFaceAgainstABlurredOne) {
  const struct {
    double dx, dy;
    int32_t radius;
    double gain, lift, noise;
  } cases[] = {
      {0, 0, 2, 1, 0, 0},      {0.5, -0.3, 2, 1, 0, 0}, {-0.25, 0.4, 1, 1, 0, 0},
      {1.2, 0.8, 3, 1, 0, 0},  {-0.7, 0, 1, 0.8, 20, 0}, {0.3, 0.3, 3, 1.1, -8, 2},
      {0, -1.5, 4, 1, 0, 1},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> reference = bytes(blurred(face(0, 0), c.radius));
    const std::vector<uint8_t> picture = bytes(face(c.dx, c.dy), c.gain, c.lift, c.noise);
    const FOTREL_PLACEMENT at = measure(picture, reference);
    ASSERT_TRUE(at.measured) << c.dx << "," << c.dy;
    EXPECT_NEAR(at.dx, c.dx, 0.15) << "blur " << c.radius << " shift " << c.dx << "," << c.dy;
    EXPECT_NEAR(at.dy, c.dy, 0.15) << "blur " << c.radius << " shift " << c.dx << "," << c.dy;
    EXPECT_LT(at.spread, 0.1);
    EXPECT_EQ(at.inside, 1.0);
  }
}

// How sure the shift is follows the face's texture and the noise: a face
// of little contrast under noise is held less than a clear one.
TEST_F(FotrelVouch, AFaintNoisyFaceIsHeldLessSurely) {
  auto spreadOf = [&](double contrast, double noise) {
    const FOTREL_PLACEMENT at = measure(bytes(face(0, 0, contrast), 1, 0, noise, 3),
                                        bytes(blurred(face(0, 0, contrast), 3), 1, 0, noise, 4));
    EXPECT_TRUE(at.measured) << contrast << " " << noise;
    return at.spread;
  };
  const double clear = spreadOf(1, 3), faint = spreadOf(0.04, 3);
  EXPECT_GT(faint, 1.5 * clear);
  EXPECT_GT(faint, 0.1);
}

// A box reaching out of the frame is measured on what lies inside and says
// how much that is; one under 8 pixels, or all outside, or against a
// reference face of no structure, is not measured.
TEST_F(FotrelVouch, ABoxOutOfTheFrameSaysHowMuchOfItIsInside) {
  const std::vector<uint8_t> reference = bytes(blurred(face(0, 0), 2));
  const std::vector<uint8_t> picture = bytes(face(0.5, 0));
  const FOTREL_PLACEMENT half = measure(picture, reference, FOTREL_FACEINFO{56, -120, 144, 80, 1, 0, 0, 0});
  EXPECT_TRUE(half.measured);
  EXPECT_GT(half.inside, 0.2);
  EXPECT_LT(half.inside, 0.6);
  EXPECT_FALSE(measure(picture, reference, FOTREL_FACEINFO{-300, 50, -200, 150, 1, 0, 0, 0}).measured);
  EXPECT_FALSE(measure(picture, reference, FOTREL_FACEINFO{56, 50, 62, 150, 1, 0, 0, 0}).measured);
  // A reference face blurred flat holds no shift: not measured, it stands.
  const std::vector<uint8_t> flat(size_t(kW) * kH, 125);
  const FOTREL_PLACEMENT none = measure(picture, flat);
  EXPECT_FALSE(none.measured);
  EXPECT_FALSE(none.failed);
  EXPECT_TRUE(FOTREL_PlacementVouched(none));
  // Pictures of different sizes are not compared.
  std::vector<uint8_t> other(size_t(kW) * kH);
  FotrelLuma small = lumaOf(other);
  small.W = kW / 2;
  FOTREL_PLACEMENT at;
  EXPECT_EQ(FOTREL_PlacementOf(pool_, small, lumaOf(reference), kBox, &at), 0);
  EXPECT_FALSE(at.measured);
}

// What a shift costs the face, worked out here from the picture itself:
// the mean squared change of its levels over the ellipse when read
// (dx, dy) away (bilinear): the source of a face lying (dx, dy) from it.
double shiftCost(const std::vector<uint8_t>& p, double dx, double dy) {
  const FotrelLuma l = lumaOf(p);
  const double w = kBox.right - kBox.left, h = kBox.bottom - kBox.top;
  double sum = 0;
  int32_t n = 0;
  for (int32_t y = kBox.top; y < kBox.bottom; ++y)
    for (int32_t x = kBox.left; x < kBox.right; ++x) {
      const double u = (x - kBox.left - 0.5 * w) / (0.85 * 0.5 * w);
      const double v = (y - kBox.top - 0.5 * h) / (0.85 * 0.5 * h);
      if (u * u + v * v > 1) continue;
      const double d = FotrelReadBetween(l, x + dx, y + dy) - l.at(x, y);
      sum += d * d, ++n;
    }
  return sum / n;
}

// The rule: a face whose placement costs it more than half the error of a
// face 28 dB from its source (computed here for the true shift) is not
// vouched for; faces in place, or off where it does not show (a faint
// face), are.
TEST_F(FotrelVouch, VouchesOnlyForFacesPlacedWithinTheirBudget) {
  const double budget = 0.5 * 255.0 * 255.0 / std::pow(10.0, 2.8);
  const struct {
    double dx, dy, contrast;
  } cases[] = {{0, 0, 1}, {0.25, -0.2, 1}, {0.5, 0.3, 1}, {-0.9, 0.6, 1}, {1.3, 0, 1},
               {0, -2, 1}, {1.6, -1.2, 1}, {0.5, 0, 0.1}, {1.6, -1.2, 0.1}};
  int32_t vouched = 0, refused = 0;
  for (const auto& c : cases) {
    const std::vector<uint8_t> reference = bytes(blurred(face(0, 0, c.contrast), 2));
    const std::vector<uint8_t> picture = bytes(face(c.dx, c.dy, c.contrast));
    const FOTREL_PLACEMENT at = measure(picture, reference);
    ASSERT_TRUE(at.measured);
    const double cost = shiftCost(picture, c.dx, c.dy);
    // The engine's cost (its shift made longer by twice its standard
    // error) against the true shift's.
    EXPECT_GE(at.cost, 0.7 * cost) << c.dx << "," << c.dy << " contrast " << c.contrast;
    EXPECT_LE(at.cost, 2.0 * cost + 8.0) << c.dx << "," << c.dy << " contrast " << c.contrast;
    // Clear of the limits the rule must agree with the truth.
    if (cost < 0.6 * budget) {
      EXPECT_TRUE(FOTREL_PlacementVouched(at)) << c.dx << "," << c.dy << " cost " << cost;
    }
    if (cost > 1.5 * budget) {
      EXPECT_FALSE(FOTREL_PlacementVouched(at)) << c.dx << "," << c.dy << " cost " << cost;
    }
    (FOTREL_PlacementVouched(at) ? vouched : refused) += 1;
  }
  EXPECT_GE(vouched, 3);
  EXPECT_GE(refused, 3);
  // A face that could not be matched is not vouched for; one too small to
  // measure stands.
  FOTREL_PLACEMENT failed;
  failed.failed = 1;
  EXPECT_FALSE(FOTREL_PlacementVouched(failed));
  EXPECT_TRUE(FOTREL_PlacementVouched(FOTREL_PLACEMENT{}));
}

}  // namespace
