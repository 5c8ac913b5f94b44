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

TEST(OrEngine, RecordFieldOrder) {
  // The context's fields in their order.
  EXPECT_LT(offsetof(ZELK_ENGINE, memory), offsetof(ZELK_ENGINE, blockSize));
  EXPECT_LT(offsetof(ZELK_ENGINE, progress), offsetof(ZELK_ENGINE, mode));
  EXPECT_LT(offsetof(ZELK_ENGINE, mode), offsetof(ZELK_ENGINE, autoResult));
  EXPECT_LT(offsetof(ZELK_ENGINE, objectCount), offsetof(ZELK_ENGINE, videoTracker));
  EXPECT_LT(offsetof(ZELK_ENGINE, selector), offsetof(ZELK_ENGINE, ratio));
  EXPECT_LT(offsetof(ZELK_ENGINE, imageLink), offsetof(ZELK_ENGINE, alignBytes));
  EXPECT_LT(offsetof(FrameSelector, memory), offsetof(FrameSelector, imageLink));
  EXPECT_LT(offsetof(FrameSelector, ratio), offsetof(FrameSelector, cropRect));
  EXPECT_LT(offsetof(FrameSelector, created), offsetof(FrameSelector, objectMask));
  EXPECT_LT(offsetof(FrameSelector, removedCount), offsetof(FrameSelector, status));
  EXPECT_LT(offsetof(FrameSelector, referenceMotion), offsetof(FrameSelector, setA));
  EXPECT_EQ(sizeof(((ZELK_ENGINE*)nullptr)->objectRects) / sizeof(MRECT), 30u);
  EXPECT_EQ(sizeof(ZELK_MEMPARAM), 4 * sizeof(void*));
}

TEST(OrEngine, ToolkitLookupReadsTheEngineRecords) {
  // The toolkit's object lookup runs over the engine's own records.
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
}

}  // namespace
