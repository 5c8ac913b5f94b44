/*
 * Checks three pieces of face handling with small hand-computed rectangles: the upright box and
 * overlap area, the search for the best matching face, and the allocation of face lists from a
 * memory pool. The cases are independent, each building its own input.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bestshot/fotrelface.h"
#include "platform/mmem.h"

namespace {

TEST(FotrelFace, UprightRectangleOfCode12) {
  const FOTREL_FACEINFO f{100, 100, 141, 141, 12, 0, 0, 0};
  FOTREL_FACEINFO u;
  FOTREL_GetZeroAngleRect(&u, &f);
  EXPECT_EQ(u.left, 80);   // 41 / 2 = 20 to the left
  EXPECT_EQ(u.top, 90);    // 41 / 4 = 10 up
  // The size is kept: 80 + 41 = 121 across, 90 + 41 = 131 down.
  EXPECT_EQ(u.right, 121);
  EXPECT_EQ(u.bottom, 131);
  const FOTREL_FACEINFO g{0, 0, 10, 10, 1, 0, 0, 0};
  // Two 10 x 10 squares offset by 5 both ways share 5 x 5; offset by 10 they only touch, which
  // counts as 0.
  EXPECT_EQ(FOTREL_Area(&g, &g, 5, 5), 25);
  EXPECT_EQ(FOTREL_Area(&g, &g, 10, 0), 0);
}

TEST(FotrelFace, LargerUprightOverlapWinsAndLeavesTheOtherFree) {
  const FOTREL_FACEINFO f{100, 100, 140, 140, 1, 0, 0, 0};
  // Overlaps with f are 30 x 40 = 1200, 38 x 39 = 1482 and none.
  FOTREL_FACEINFO cand[3] = {{110, 100, 150, 140, 1, 0, 0, 0},
                             {102, 101, 142, 141, 1, 0, 0, 0},
                             {400, 400, 440, 440, 1, 0, 0, 0}};
  FOTREL_FACELIST list{cand, 3};
  int32_t taken[3] = {0, 0, 0}, best = -9;
  ASSERT_EQ(FOTREL_FindBestMatchFace(&f, &list, taken, &best, 0, 0), 0);
  EXPECT_EQ(best, 1);
  EXPECT_EQ(taken[0], 0);
  EXPECT_EQ(taken[1], 1);
  ASSERT_EQ(FOTREL_FindBestMatchFace(&f, &list, taken, &best, 0, 0), 0);
  EXPECT_EQ(best, 0);  // the taken entry is skipped
  // Only the disjoint candidate is free, so the call still returns 0 but reports index -1.
  int32_t none[3] = {1, 1, 0};
  ASSERT_EQ(FOTREL_FindBestMatchFace(&f, &list, none, &best, 0, 0), 0);
  EXPECT_EQ(best, -1);
}

TEST(FotrelFace, ListsFromThePoolAndBack) {
  std::vector<uint8_t> buf(4096);
  FOTREL_ENGINE e{};
  e.pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  FOTREL_FACEHEADER h{};
  ASSERT_EQ(FOTREL_CreateFaceInfo(&e, &h, 3, 10), 0);
  EXPECT_EQ(h.count, 3);
  EXPECT_EQ(h.lists[2].count, 0);
  FOTREL_FreeFaceInfo(&e, &h);
  EXPECT_EQ(h.lists, nullptr);
  EXPECT_EQ(FOTREL_CreateFaceInfo(&e, &h, 30, 30), 4);
  EXPECT_EQ(h.lists, nullptr);
  ASSERT_EQ(FOTREL_CreateFaceInfo(&e, &h, 3, 10), 0);  // nothing leaked
  FOTREL_FreeFaceInfo(&e, &h);
}

}  // namespace
