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

// Part of the face changed in one frame: a hand of the skin's own light
// (with darker creases between its fingers) over the mouth or over the
// eyes, an object of the skin's light over the lower third; or the face's
// own expression: a smile (the mouth wider, its corners up), the mouth
// opened to talk, the eyes closed (lids of skin, a dark lash line), light
// falling from one side.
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

// A face as the coarse patch sees it (means over an eighth of the box), at
// the patch's points: the places across and down the box (-0.5 .. 0.5) of
// the grid points inside the ellipse of 0.9, in FOTREL_FacePatch's order.
// Skin darker toward the sides and the chin, hair across the top, the
// eyes, brows, the shadow under the nose and the lips as soft dark spots.
// `kind` changes part of it: a hand or an object of the skin's own light
// (the skin's own level there, the creases between the fingers a little
// darker) over the mouth, over the eyes or over the lower third; or the
// face's own expression: a smile (the lips wider and higher), the mouth
// opened (the lips darker and taller), the eyes closed (lids of skin, a
// thin dark lash line), both the eyes closed and the mouth changed, light
// falling from one side, the head tilted a little (the features turned by
// 5 degrees).
std::vector<double> coarseFace(const std::string& kind, double gain = 1, double lift = 0,
                               uint32_t seed = 0, double spread = 1.0) {
  std::vector<double> out;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, spread);
  for (int32_t j = 0; j < FOTREL_LIKE_GRID; ++j)
    for (int32_t i = 0; i < FOTREL_LIKE_GRID; ++i) {
      double u = (i + 0.5) / FOTREL_LIKE_GRID - 0.5, v = (j + 0.5) / FOTREL_LIKE_GRID - 0.5;
      if (4 * (u * u + v * v) > 0.81) continue;
      const double x = u, y = v;
      if (kind == "tilted") {
        const double t = 5 * M_PI / 180;
        u = x * std::cos(t) + y * std::sin(t), v = -x * std::sin(t) + y * std::cos(t);
      }
      auto spot = [&](double cx, double cy, double rx, double ry) {
        const double a = (u - cx) / rx, b = (v - cy) / ry;
        return std::exp(-0.5 * (a * a + b * b));
      };
      const double skin = 185 - 120 * u * u - 60 * std::max(0.0, v) * v;
      double l = skin;
      const double hair = 1 / (1 + std::exp((v + 0.36) / 0.03));  // a soft hairline
      l = hair * 60 + (1 - hair) * l;
      const bool closed = kind == "eyes closed" || kind == "eyes closed, mouth open" ||
                          kind == "eyes closed, smile";
      for (double side : {-0.18, 0.18}) {
        l -= (closed ? 40 : 70) * spot(side, -0.08, 0.07, 0.04);
        l -= 40 * spot(side, -0.18, 0.09, 0.03);
      }
      l -= 25 * spot(0, 0.12, 0.08, 0.04);
      if (kind == "smile" || kind == "eyes closed, smile")
        l -= 60 * spot(0, 0.27, 0.16, 0.05);
      else if (kind == "mouth open" || kind == "eyes closed, mouth open")
        l -= 90 * spot(0, 0.31, 0.12, 0.08);
      else
        l -= 60 * spot(0, 0.3, 0.12, 0.05);
      const double crease = std::fabs(std::fmod(10 * (y + 1), 1.0) - 0.5) < 0.1 ? 12 : 0;
      if (kind == "hand over the mouth" && std::fabs(x) < 0.22 && y > 0.2 && y < 0.4)
        l = skin - crease;
      if (kind == "hand over the eyes" && std::fabs(x) < 0.38 && y > -0.26 && y < 0.0)
        l = skin - crease;
      if (kind == "skin over the lower third" && y > 0.25) l = skin;
      if (kind == "light from the left") l *= 1 - 0.3 * (x + 0.5);
      out.push_back(gain * l + lift + noise(rng));
    }
  return out;
}

// Five frames' patches: the face in frames 0, 1, 3 and 4 (each of its own
// exposure and noise), `kind` in frame 2.
struct Patches {
  std::vector<double> at;
  uint8_t present[FOTREL_LIKE_MAX_FRAMES] = {1, 1, 1, 1, 1};
  int32_t count = 0;
  explicit Patches(const std::string& kind, double spread = 1.0) {
    const double gains[5] = {1.0, 0.9, 1.05, 1.1, 0.95}, lifts[5] = {0, 8, -5, -10, 4};
    for (int32_t f = 0; f < 5; ++f) {
      const std::vector<double> p =
          coarseFace(f == 2 ? kind : "", gains[f], lifts[f], uint32_t(f), spread);
      count = int32_t(p.size());
      at.insert(at.end(), p.begin(), p.end());
    }
  }
  const double* of(int32_t f) const { return at.data() + size_t(f) * count; }
};

// Something of the skin's own light over part of the face leaves the whole
// patch correlated with the others' (a hand over the mouth at 0.8 and more)
// but stands brighter where they show the face dark: the frame does not
// agree. The face's own changes (an expression, light from one side, a
// small tilt) agree, and the half they changed is told.
TEST(FotrelLike, APartCoveredDisagreesAnExpressionDoesNot) {
  const struct {
    const char* what;
    bool agrees;
    int32_t half;  // the half that changed (1 upper, 2 lower), -1 not asked
  } cases[] = {
      {"hand over the mouth", false, -1},
      {"hand over the eyes", false, -1},
      {"skin over the lower third", false, -1},
      {"smile", true, 2},
      {"mouth open", true, 2},
      {"eyes closed", true, 1},
      // Both halves changed: neither is the half to place the face by.
      {"eyes closed, mouth open", true, 0},
      {"eyes closed, smile", true, 0},
      {"light from the left", true, 0},
      {"tilted", true, -1},
      {"", true, 0},
  };
  for (const auto& c : cases) {
    const Patches p(c.what);
    double a = 0;
    const bool agrees = FOTREL_PatchAgrees(p.at.data(), p.present, 5, p.count, p.of(2), 2, &a);
    const double cover = FOTREL_LocalCover(p.at.data(), p.present, 5, p.count, p.of(2), 2);
    EXPECT_EQ(agrees, c.agrees) << c.what << ": correlation " << a << ", cover " << cover;
    if (!c.agrees) {
      // Refused for what covers a part, not for the whole's correlation.
      EXPECT_GE(a, FOTREL_LIKE_AGREE) << c.what;
      EXPECT_GT(cover, FOTREL_LIKE_COVER) << c.what;
    }
    if (c.half >= 0) {
      EXPECT_EQ(FOTREL_ChangedHalf(p.at.data(), p.present, 5, p.count, p.of(2), 2), c.half)
          << c.what;
    }
    // The frames that show the face still agree among themselves, the
    // changed one among them.
    EXPECT_TRUE(FOTREL_PatchAgrees(p.at.data(), p.present, 5, p.count, p.of(3), 3, nullptr))
        << c.what;
  }
  const Patches hand("hand over the mouth");
  // Frames whose parts all stand apart (small faces under noise: here 9
  // levels a point): a frame measured as covered as the others are among
  // themselves is not refused; a hand over the mouth stands out beyond that.
  const Patches noisy("", 9.0);
  const double floor = FOTREL_CoverFloor(noisy.at.data(), noisy.present, 5, noisy.count, 2);
  const double own = FOTREL_LocalCover(noisy.at.data(), noisy.present, 5, noisy.count, noisy.of(2), 2);
  EXPECT_GT(own, FOTREL_LIKE_COVER) << "floor " << floor;
  EXPECT_TRUE(FOTREL_PatchAgrees(noisy.at.data(), noisy.present, 5, noisy.count, noisy.of(2), 2,
                                 nullptr))
      << own << " against a floor of " << floor;
  EXPECT_LT(FOTREL_CoverFloor(hand.at.data(), hand.present, 5, hand.count, 2), 0.2);
  // Nothing to set against: one other frame, or a subject of no structure.
  const uint8_t two[FOTREL_LIKE_MAX_FRAMES] = {1, 0, 1, 0, 0};
  EXPECT_EQ(FOTREL_LocalCover(hand.at.data(), two, 5, hand.count, hand.of(2), 2), 0.0);
  const std::vector<double> flat(size_t(hand.count), 90.0);
  EXPECT_EQ(FOTREL_LocalCover(hand.at.data(), hand.present, 5, hand.count, flat.data(), 2), 0.0);
  // A patch not of the grid's points is not measured.
  EXPECT_EQ(FOTREL_LocalCover(hand.at.data(), hand.present, 5, hand.count - 1, hand.of(2), 2), 0.0);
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
