#include <gtest/gtest.h>

#include <vector>

#include "bestshot/fotrelskin.h"

namespace {

// Semi-planar 4:2:2 frame of one colour; luma pattern from a function.
struct Frame {
  int32_t w, h;
  std::vector<uint8_t> y, c;
  PIXB_OFFSCREEN pix{};
  Frame(int32_t w_, int32_t h_, int32_t u, int32_t v) : w(w_), h(h_), y(w_ * h_, 100), c(w_ * h_) {
    for (int32_t i = 0; i < w * h; i += 2) {
      c[i] = uint8_t(u);
      c[i + 1] = uint8_t(v);
    }
    pix.format = PIXB_FORMAT_YCBCR422_YPUV;
    pix.width = w;
    pix.height = h;
    pix.plane[0] = y.data();
    pix.plane[1] = c.data();
    pix.pitch[0] = pix.pitch[1] = w;
  }
};

TEST(FotrelSkin, MeansRoundHalvesUp) {
  Frame f(8, 4, 120, 130);
  f.y[0] = 1;
  f.y[2] = 2;  // sum 3 over 2 samples of row 0
  int32_t my, mu, mv;
  FOTREL_SkinAverage(&f.pix, 0, 0, 4, 1, &my, &mu, &mv);
  EXPECT_EQ(my, 2);
  EXPECT_EQ(mu, 120);
  EXPECT_EQ(mv, 130);
  FOTREL_SkinAverage(&f.pix, 4, 0, 4, 1, &my, &mu, &mv);
  EXPECT_EQ(my, 0);
}

TEST(FotrelSkin, MaskFollowsTheChromaAndLumaWindows) {
  struct Case { int32_t du, dv, dy; bool skin; };
  const Case cases[] = {{7, -7, 31, true}, {8, 0, 0, false}, {0, -8, 0, false},
                        {0, 0, 32, false}, {-7, 7, -31, true}};
  for (const Case& k : cases) {
    Frame f(8, 4, 120 + k.du, 130 + k.dv);
    for (auto& v : f.y) v = uint8_t(100 + k.dy);
    std::vector<uint8_t> mask(9 * 4, 7);
    FOTREL_SkinBlurMerics(&f.pix, mask.data(), 0, 0, 8 - 1, 4, 100, 120, 130);
    EXPECT_EQ(mask[0], k.skin ? 255 : 0) << k.du << " " << k.dv << " " << k.dy;
    EXPECT_EQ(mask[1], k.skin ? 255 : 0);
  }
}

TEST(FotrelSkin, FlatTexturedAndTooSmallFaces) {
  Frame flat(32, 32, 120, 130);
  std::vector<uint8_t> mask(33 * 32);
  EXPECT_EQ(FOTREL_SkinBlurMerics(&flat.pix, mask.data(), 0, 0, 31, 32, 100, 120, 130), 0);
  Frame tex(32, 32, 120, 130);
  for (int32_t i = 0; i < 32 * 32; ++i) tex.y[i] = uint8_t(((i % 32) + i / 32) % 2 ? 80 : 120);
  EXPECT_EQ(FOTREL_SkinBlurMerics(&tex.pix, mask.data(), 0, 0, 31, 32, 100, 120, 130), 0)
      << "neighbours of a checkerboard are equal across the centre";
  for (int32_t i = 0; i < 32 * 32; ++i) tex.y[i] = uint8_t((i % 32) % 4 < 2 ? 70 : 130);
  EXPECT_EQ(FOTREL_SkinBlurMerics(&tex.pix, mask.data(), 0, 0, 31, 32, 100, 120, 130), 3600);
  EXPECT_EQ(FOTREL_SkinBlurMerics(&tex.pix, mask.data(), 0, 0, 31, 2, 100, 120, 130), 0);
  Frame off(32, 32, 140, 130);
  EXPECT_EQ(FOTREL_SkinBlurMerics(&off.pix, mask.data(), 0, 0, 31, 32, 100, 120, 130), 0);
}

TEST(FotrelSkin, StageStoresMetricAndReportsProgress) {
  Frame tex(32, 32, 120, 130);
  for (int32_t i = 0; i < 32 * 32; ++i) tex.y[i] = uint8_t((i % 32) % 4 < 2 ? 80 : 120);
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
  EXPECT_EQ(faces[0].metric, 1600u);  // origin half cleared too
  EXPECT_EQ(e.sharpnessDone, 0);
  e.callback = nullptr;
  EXPECT_EQ(FOTREL_GetFaceBlurInfo(&e, &set, &fs), 0);
  EXPECT_EQ(e.sharpnessDone, 1);
  PIXB_OFFSCREEN* none[1] = {nullptr};
  FOTREL_IMAGESET empty{none, nullptr, 0, 1};
  EXPECT_EQ(FOTREL_GetFaceBlurInfo(&e, &empty, &fs), 2);
}

// Two frames of one textured face: the left part of the scene has a weak
// texture, the right part a strong one (2 x 2 blocks of 100 +- a, so every
// sampled gradient is 8 a^2). Frame 1 is sharp (a = 3 and 12), the reference
// frame 0 blurred (a = 1 and 6); frame 1 shows the scene 4 pixels further
// right (global offset -4). The detector boxed the sharp face on the weak
// part and the blurred one on the strong part, so the boxes alone rank the
// blurred frame first (72 against 288). Measured over both boxes in both
// frames: sharp (72 + 1152) / 2 = 612, blurred (288 + 8) / 2 = 148. A
// carried-over face (the detector missed it in frame 2, the sharp frame
// again) lends no box but is measured over the same boxes, 612, and keeps
// its origin.
TEST(FotrelSkin, PersonIsMeasuredOverTheSameAreasInEveryFrame) {
  auto paint = [](Frame& f, int32_t shift, int32_t weak, int32_t strong) {
    for (int32_t y = 0; y < f.h; ++y)
      for (int32_t x = 0; x < f.w; ++x) {
        const int32_t a = x - shift < 48 ? weak : strong;
        f.y[size_t(y * f.w + x)] = uint8_t(100 + ((((x >> 1) + (y >> 1)) & 1) ? a : -a));
      }
  };
  Frame blurred(104, 48, 120, 130), sharp(104, 48, 120, 130);
  paint(blurred, 0, 1, 6);
  paint(sharp, 4, 3, 12);
  PIXB_OFFSCREEN* ims[3] = {&blurred.pix, &sharp.pix, &sharp.pix};
  FOTREL_IMAGESET set{ims, nullptr, 0, 3};
  FOTREL_FACEINFO faces[3] = {{52, 4, 92, 44, 1, 0, 0, 0},
                              {8, 4, 48, 44, 1, 0, 0, 0},
                              {60, 4, 100, 44, 1, 0, 0, 1u << 16}};  // carried over
  FOTREL_FACELIST lists[3] = {{&faces[0], 1}, {&faces[1], 1}, {&faces[2], 1}};
  FOTREL_FACESET fs{lists, 3, 0, 0};
  FOTREL_ENGINE e{};
  ASSERT_EQ(FOTREL_GetFaceBlurInfo(&e, &set, &fs), 0);
  EXPECT_EQ(faces[0].metric, 288u);
  EXPECT_EQ(faces[1].metric, 72u);
  faces[2].metric = 1u << 16;
  FOTREL_BLOCKOFFSET offsets[3] = {};
  offsets[1].globalX = offsets[2].globalX = -4;
  FOTREL_BLOCKOFFSET* offs[3] = {&offsets[0], &offsets[1], &offsets[2]};
  FOTREL_FACEHEADER header{lists, 3, 0, 0};
  e.faceLists = &header;
  e.blockOffsets = offs;
  e.faceCount = 1;
  e.imageCount = 3;
  e.refIndex = 0;
  ASSERT_EQ(FOTREL_PersonSharpness(&e, &set), 0);
  EXPECT_EQ(faces[0].metric, 148u);
  EXPECT_EQ(faces[1].metric, 612u);
  EXPECT_EQ(faces[2].metric, (1u << 16) | 612u);
  e.faceLists = nullptr;
  EXPECT_EQ(FOTREL_PersonSharpness(&e, &set), 2);
}

}  // namespace
