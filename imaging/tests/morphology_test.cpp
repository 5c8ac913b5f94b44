#include "imaging/morphology.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Maps from rows of text: '#' 255, '.' 0.
std::vector<uint8_t> draw(std::initializer_list<const char*> rows, int32_t* w = nullptr,
                          int32_t* h = nullptr) {
  std::vector<uint8_t> m;
  int32_t n = 0, width = 0;
  for (const char* r : rows) {
    width = static_cast<int32_t>(std::string(r).size());
    for (int32_t x = 0; x < width; ++x) m.push_back(r[x] == '#' ? 255 : 0);
    ++n;
  }
  if (w) *w = width;
  if (h) *h = n;
  return m;
}

int count(const std::vector<uint8_t>& m, uint8_t v) {
  int n = 0;
  for (uint8_t p : m) n += p == v;
  return n;
}

TEST(Morphology, SinglePixelExamples) {
  const std::vector<uint8_t> one = draw({".....", ".....", "..#..", ".....", "....."});
  std::vector<uint8_t> m = one;
  ZELKErode_RUQ(m.data(), 5, 5, 5);
  EXPECT_EQ(count(m, 255), 0);
  m = one;
  ZELKDilate_RUQ(m.data(), 5, 5, 5);
  EXPECT_EQ(m, draw({".....", "..#..", ".###.", "..#..", "....."}));
  m = one;
  ZELKDilateK_RUQ(m.data(), 5, 5, 5, 2);
  EXPECT_EQ(count(m, 255), 13);
  m = one;
  std::vector<uint8_t> scratch(25);
  ZELKErode_OnePixel_RUQ(m.data(), scratch.data(), 5, 5, 5, 255);
  EXPECT_EQ(count(m, 0), 25);
}

TEST(Morphology, BordersAndBars) {
  // The outside never erodes: an all-set map stays.
  std::vector<uint8_t> full(12, 255);
  ZELKErode_RUQ(full.data(), 4, 4, 3);
  EXPECT_EQ(count(full, 255), 12);
  // A set corner with a set right and an unset lower neighbour goes.
  std::vector<uint8_t> m = draw({"##..", "....", "...."});
  ZELKErode_RUQ(m.data(), 4, 4, 3);
  EXPECT_EQ(m[0], 0);
  // A 3-pixel-wide bar: a line after one erosion, gone after two.
  int32_t w, h;
  m = draw({"..........", ".########.", ".########.", ".########.", ".........."}, &w, &h);
  ZELKErode_RUQ(m.data(), w, w, h);
  EXPECT_EQ(m, draw({"..........", "..........", "..######..", "..........", ".........."}));
  ZELKErode_RUQ(m.data(), w, w, h);
  EXPECT_EQ(count(m, 255), 0);
}

TEST(Morphology, KVariantsAtTheirLimits) {
  int32_t w, h;
  std::vector<uint8_t> src = draw({"####", "####", "####"}, &w, &h);
  src[5] = 128;
  std::vector<uint8_t> m = src;
  ZELKErodeK_RUQ(m.data(), w, w, h, 0);
  EXPECT_EQ(count(m, 255), 12);
  m = src;
  ZELKErodeK_RUQ(m.data(), w, w, h, 1);
  EXPECT_EQ(count(m, 255), 2);  // only the two inner pixels, 128 counting as set
  EXPECT_EQ(m[5], 255);
  EXPECT_EQ(m[6], 255);
  m = src;
  ZELKDilateK_RUQ(m.data(), w, w, h, 0);
  EXPECT_EQ(m[5], 0);
  EXPECT_EQ(count(m, 255), 11);
  // k = 300 acts as 250 on a long strip.
  std::vector<uint8_t> strip(300, 0), strip2;
  strip[0] = 255;
  strip2 = strip;
  ZELKDilateK_RUQ(strip.data(), 300, 300, 1, 300);
  ZELKDilateK_RUQ(strip2.data(), 300, 300, 1, 250);
  EXPECT_EQ(strip, strip2);
  EXPECT_EQ(count(strip, 255), 251);
}

TEST(Morphology, DilateInMask) {
  std::vector<uint8_t> map(25, 0), mask(25, 255);
  map[12] = 255;
  std::vector<uint8_t> m = map;
  EXPECT_EQ(ZELKdilateInMask(m.data(), mask.data(), 5, 5, 0, nullptr), 0);
  EXPECT_EQ(ZELKdilateInMask(m.data(), mask.data(), 5, 5, 254, nullptr), 0);
  EXPECT_EQ(m, map);
  EXPECT_EQ(ZELKdilateInMask(m.data(), mask.data(), 5, 5, 1, nullptr), 4);
  EXPECT_EQ(count(m, 255), 5);
  std::vector<uint8_t> none(25, 0);
  m = map;
  EXPECT_EQ(ZELKdilateInMask(m.data(), none.data(), 5, 5, 3, nullptr), 0);
  EXPECT_EQ(count(m, 0), 25);
  // Only the rect is read and written.
  m = map;
  m[0] = 9;
  const MRECT r = {1, 1, 4, 4};
  EXPECT_EQ(ZELKdilateInMask(m.data(), mask.data(), 5, 5, 1, &r), 4);
  EXPECT_EQ(m[0], 9);
  const MRECT empty = {3, 3, 3, 5};
  EXPECT_EQ(ZELKdilateInMask(m.data(), mask.data(), 5, 5, 1, &empty), 0);
}

TEST(Morphology, MarkingErosionAndReferenceDilation) {
  int32_t w, h;
  std::vector<uint8_t> m = draw({"......", ".####.", ".####.", ".####.", ".####.", "......"}, &w, &h);
  ZELKErode_RUQ2(m.data(), w, w, h, 255);
  for (int y = 1; y <= 4; ++y)
    for (int x = 1; x <= 4; ++x)
      EXPECT_EQ(m[y * w + x], (y == 1 || y == 4 || x == 1 || x == 4) ? 195 : 255) << x << "," << y;
  ZELKErode_RUQ2(m.data(), w, w, h, 195);
  EXPECT_EQ(m[2 * w + 2], 135);
  // Reference dilation: new pixels under the reference keep 1 and are never
  // read as set by later calls.
  std::vector<uint8_t> d = draw({"....", ".#..", "....", "...."}, &w, &h);
  std::vector<uint8_t> ref(16, 0);
  ref[1] = 1;
  ZELKDilate_Ref_RUQ(d.data(), 4, 4, 4, ref.data());
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[4], 255);
  ZELKDilate_Ref_RUQ(d.data(), 4, 4, 4, ref.data());
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[2], 255);  // (2, 0) touches (2, 1), set by the first call
  // Dilation with a value: written at once, read as set afterwards.
  std::vector<uint8_t> v = draw({"#...", "....", "....", "...."});
  ZELKDilate_RUQ2(v.data(), 4, 4, 4, 9);
  EXPECT_EQ(v[1], 9);
  EXPECT_EQ(v[2], 9);  // the top row runs left to right after the corners
}

TEST(Morphology, PeelingAndStatistics) {
  std::vector<uint8_t> m(35, 0);
  m[17] = m[18] = m[19] = 255;  // a 3-pixel line in row 2 of a 7 x 5 map
  ZELKErode_OnePixel_RUQ(m.data(), m.data(), 7, 7, 5, 255);
  EXPECT_EQ(m[17], 127);
  EXPECT_EQ(m[18], 255);
  EXPECT_EQ(m[19], 127);
  std::vector<uint8_t> zero(12, 0);
  EXPECT_EQ(ZELKBinalizeDiff(zero.data(), 4, 3), 0);
  EXPECT_EQ(count(zero, 0), 12);
  std::vector<uint8_t> diff = {30, 60, 0, 90}, mask = {1, 255, 255, 0};
  EXPECT_EQ(ZELKGetAvgDiffValue(diff.data(), mask.data(), 2, 2), 30);
  EXPECT_EQ(ZELKBinalizeDiff(diff.data(), 2, 2), 60);
  EXPECT_EQ(diff, (std::vector<uint8_t>{255, 255, 0, 255}));
  std::vector<uint8_t> t = {62, 63, 64, 200};
  ZELKReThreshold_RUQ(t.data(), 2, 2, 2, 63);
  EXPECT_EQ(t, (std::vector<uint8_t>{0, 0, 255, 255}));
}

}  // namespace
