#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bestshot/fotreldetect.h"

namespace {

std::vector<MRECT> sorted(std::vector<MRECT> r) {
  std::vector<int32_t> codes(r.size());
  for (size_t i = 0; i < r.size(); ++i) codes[i] = int32_t(i);
  GLIM_FACERES res{r.data(), int32_t(r.size()), codes.data()};
  SortFaceInfo(&res);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(codes[i] >= 0, true);
  return r;
}

TEST(FotrelDetect, SortLeftToRightThenTopToBottom) {
  // Lefts 29 apart: the upper one first.
  auto a = sorted({{100, 140, 150, 190}, {129, 100, 180, 150}});
  EXPECT_EQ(a[0].left, 129);
  // Lefts 30 apart: the left one first whatever the tops.
  auto b = sorted({{130, 10, 180, 60}, {100, 140, 150, 190}});
  EXPECT_EQ(b[0].left, 100);
  auto c = sorted({{300, 0, 350, 50}, {10, 0, 60, 50}, {150, 0, 200, 50}});
  EXPECT_EQ(c[0].left, 10);
  EXPECT_EQ(c[1].left, 150);
  EXPECT_EQ(c[2].left, 300);
}

// Injected detector: frame j reports j faces at fixed places, code 13 for the
// second face, and detection fails on frame 3.
struct Fake {
  static int inits, uninits;
  static MRESULT init(MHandle ctx, MHandle* e, int32_t mode, int32_t scale, int32_t maxFaces) {
    ++inits;
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(mode, 8);
    EXPECT_EQ(scale, 30);
    EXPECT_EQ(maxFaces, 10);
    *e = ctx;
    return 0;
  }
  static MRESULT detect(MHandle, MHandle, PIXB_OFFSCREEN* im, GLIM_FACERES* r) {
    if (im->width == 3) return 7;
    r->count = im->width;
    for (int32_t k = 0; k < r->count; ++k) {
      r->rects[k] = MRECT{200 - 50 * k, 10, 240 - 50 * k, 50};
      r->orientations[k] = k == 1 ? 13 : 5;
    }
    return 0;
  }
  static MRESULT uninit(MHandle, MHandle) {
    ++uninits;
    return 0;
  }
};
int Fake::inits, Fake::uninits;

TEST(FotrelDetect, AdapterFillsListsInOrderAndStopsAtAFailure) {
  const FOTREL_DETECTOR det = {&Fake::init, &Fake::detect, &Fake::uninit};
  PIXB_OFFSCREEN ims[5] = {};
  for (int i = 0; i < 5; ++i) ims[i].width = i == 3 ? 3 : (i == 0 ? 0 : 2);
  PIXB_OFFSCREEN* ptrs[5] = {&ims[0], &ims[1], &ims[2], &ims[3], &ims[4]};
  FOTREL_IMAGESET set{ptrs, nullptr, 0, 5};
  std::vector<FOTREL_FACEINFO> store(50, FOTREL_FACEINFO{9, 9, 9, 9, 9, 9, 9, 77});
  FOTREL_FACELIST lists[5];
  for (int i = 0; i < 5; ++i) lists[i] = {&store[10 * i], -1};
  EXPECT_EQ(FOTREL_DetectFaceWith(&det, &set, lists), 7);
  EXPECT_EQ(Fake::inits, 1);
  EXPECT_EQ(Fake::uninits, 1);
  EXPECT_EQ(lists[0].count, 0);
  ASSERT_EQ(lists[1].count, 2);
  EXPECT_EQ(lists[1].faces[0].left, 150);  // sorted left to right
  EXPECT_EQ(lists[1].faces[0].orient, 0);  // code 13 stored as 0
  EXPECT_EQ(lists[1].faces[1].orient, 5);
  EXPECT_EQ(lists[1].faces[1].scoreA, 0);
  EXPECT_EQ(lists[1].faces[1].metric, 77u);  // not written
  EXPECT_EQ(lists[3].count, -1);
  EXPECT_EQ(lists[4].count, -1);  // after the failure: untouched
}

TEST(FotrelDetect, NoDetectionRoutineIsReportedNotFaked) {
  PIXB_OFFSCREEN im{};
  PIXB_OFFSCREEN* ptrs[1] = {&im};
  FOTREL_IMAGESET set{ptrs, nullptr, 0, 1};
  FOTREL_FACEINFO faces[10];
  FOTREL_FACELIST list{faces, -1};
  if (FOTREL_DefaultDetector()->detect == nullptr) {
    EXPECT_EQ(FOTREL_DetectFace(&set, &list), 3);
    EXPECT_EQ(list.count, -1);
  }
}

// The shared group-photo bursts need the real detector and trained models.
TEST(FotrelDetect, SharedBurstsFindTheTruthFaces) {
  const std::string truth = std::string(TARVEX_DATA_DIR) + "/bursts/bestshot/group-1/truth.txt";
  FILE* f = std::fopen(truth.c_str(), "r");
  if (!f) GTEST_SKIP() << "no burst data at " << truth;
  std::fclose(f);
  if (FOTREL_DefaultDetector()->detect == nullptr)
    GTEST_SKIP() << "the face detector's still-image search is not built yet and its "
                    "built-in models are placeholders";
  FAIL() << "detection on the shared bursts is not wired yet";
}

}  // namespace
