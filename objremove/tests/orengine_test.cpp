#include "objremove/orengine.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "imaging/maskutil.h"

namespace {

TEST(OrEngine, FramesSplitOverFourWorkers) {
  // k items: the first k mod 4 workers take floor(k / 4) + 1, in order.
  for (int32_t k = 0; k <= 13; ++k) {
    int32_t next = 3;
    for (int32_t t = 0; t < 4; ++t) {
      int32_t first = -1, end = -1;
      ZELKSplitFrames(3, k, t, &first, &end);
      EXPECT_EQ(first, next) << k << " " << t;
      EXPECT_EQ(end - first, k / 4 + (t < k % 4 ? 1 : 0)) << k << " " << t;
      next = end;
    }
    EXPECT_EQ(next, 3 + k);
  }
}

// What the records fix beyond their own declaration: the memory parameters
// are four words, as callers fill them, and 30 object rects.
TEST(OrEngine, RecordSizes) {
  EXPECT_EQ(sizeof(((ZELK_ENGINE*)nullptr)->objectRects) / sizeof(MRECT), size_t(ZELK_MAX_OBJECTS));
  EXPECT_EQ(ZELK_MAX_OBJECTS, 30);
  EXPECT_EQ(sizeof(ZELK_MEMPARAM), 4 * sizeof(void*));
}

TEST(OrEngine, ObjectLookupReadsTheEngineRecords) {
  // The engine's object lookup runs the toolkit's rect lookup over its own records.
  FrameSelector f{};
  f.removedRects[0] = {30, 30, 70, 70};
  f.removedRectSource[0] = 2;
  f.removedCount = 1;
  PIXB_OFFSCREEN result{};
  result.width = 200;
  result.height = 200;
  ZELK_ENGINE e{};
  e.selector = &f;
  e.ratio = 1;
  e.autoResult = &result;
  MRECT q = {40, 41, 59, 60};  // widened by 5, inside the stored rect
  EXPECT_EQ(getRectIdxMOR(&e, &q), 0);
  q = {150, 150, 160, 160};
  EXPECT_EQ(getRectIdxMOR(&e, &q), -1);
  f.removedCount = 1000;  // bounded by the 30 stored objects
  q = {40, 40, 60, 60};
  EXPECT_EQ(getRectIdxMOR(&e, &q), 0);
  e.autoResult = nullptr;  // no automatic result yet
  EXPECT_EQ(getRectIdxMOR(&e, &q), -1);
}

}  // namespace
