// Image list: insertion copies, walking in both directions, removals and
// failed insertions that leave the list and the memory as they were.
#include "imaging/imagelist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/tests/poolroom.h"
#include "platform/mmem.h"

namespace {

// The caller owns the result and gives it back with ZELKFreeImage_XEL; nullptr means the image
// could not be made. The fill spans pitch times height, so padding at the row ends gets the value
// too.
PIXB_OFFSCREEN* makeGrey(int32_t w, int32_t h, uint8_t v) {
  PIXB_OFFSCREEN* im = nullptr;
  if (ZELKCreateImage_XEL(&im, w, h, 0x701, nullptr) != 0) return nullptr;
  memset(im->plane[0], v, size_t(im->pitch[0]) * h);
  return im;
}

// Each successful ZELKGetCurrentImage_XEL hands out the current image and moves current one node
// on; the call past the newest node returns 0 and ends the loop. The walk uses the list's own
// current, so a position held before it is lost.
std::vector<int32_t> walkForward(ImageLink& list) {
  std::vector<int32_t> seen;
  ZELKSetCurrentImageToFirstOne_XEL(&list);
  PIXB_OFFSCREEN* im = nullptr;
  int32_t v[2];
  while (ZELKGetCurrentImage_XEL(&list, &im, nullptr, v)) seen.push_back(v[0]);
  return seen;
}

TEST(ImageList, InsertKeepsCurrentUntilSetToFirst) {
  ImageLink list{};
  PIXB_OFFSCREEN* im = makeGrey(8, 4, 3);
  ASSERT_EQ(0, ZELKInsertImageToLink_XEL(&list, im, nullptr, 7, 8, nullptr));
  EXPECT_EQ(1, list.count);
  // This insertion does not set current, so the read below finds nothing and returns 0 until
  // current is put on the first node.
  EXPECT_EQ(nullptr, list.current);
  PIXB_OFFSCREEN* got = nullptr;
  int32_t v[2] = {0, 0};
  EXPECT_EQ(0, ZELKGetCurrentImage_XEL(&list, &got, nullptr, v));
  ZELKSetCurrentImageToFirstOne_XEL(&list);
  EXPECT_EQ(1, ZELKGetCurrentImage_XEL(&list, &got, nullptr, v));
  EXPECT_EQ(7, v[0]);
  EXPECT_EQ(8, v[1]);
  ASSERT_NE(nullptr, got);
  EXPECT_NE(im, got);  // a copy owned by the list
  EXPECT_EQ(3, got->plane[0][0]);
  // The only node has been handed out, so current has stepped past the end.
  EXPECT_EQ(nullptr, list.current);
  // The source and the stored copy are separate images, so each needs its own free.
  ZELKFreeImageLink_XEL(&list, nullptr);
  ZELKFreeImage_XEL(&im, nullptr);
  EXPECT_EQ(2, ZELKInsertImageToLink_XEL(nullptr, im, nullptr, 0, 0, nullptr));
}

TEST(ImageList, ElevenInsertionsThenRemoveFirst) {
  ImageLink list{};
  PIXB_OFFSCREEN* im = makeGrey(6, 6, 1);
  // Node k carries the values k and -k, so either value shows the order of a walk: once node 0 is
  // gone, forward gives 1 to 10 and backward -10 to -1.
  for (int32_t k = 0; k < 11; ++k)
    ASSERT_EQ(0, ZELKInsertImageToLink_XEL(&list, im, nullptr, k, -k, nullptr));
  EXPECT_EQ(11, list.count);
  EXPECT_EQ(0, ZELKRemoveFirstImage_XEL(&list, nullptr));
  EXPECT_EQ(10, list.count);
  // No call here has set current, yet removing the first node puts it on the new first one.
  EXPECT_EQ(list.first, list.current);
  EXPECT_EQ(1, list.first->valueA);
  EXPECT_EQ(nullptr, list.first->prev);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), walkForward(list));

  // Backwards from the newest, with masks absent.
  ZELKSetCurrentImageToLastOne_XEL(&list);
  std::vector<int32_t> back;
  PIXB_OFFSCREEN* got;
  // A non-null start value that is never dereferenced: the check in the loop passes only if the
  // call itself writes null for a node without a mask.
  uint8_t* mask = reinterpret_cast<uint8_t*>(1);
  int32_t v[2];
  while (ZELKGetCurrentImageINV_XEL(&list, &got, &mask, v)) {
    back.push_back(v[1]);
    EXPECT_EQ(nullptr, mask);
  }
  EXPECT_EQ((std::vector<int32_t>{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}), back);
  ZELKFreeImageLink_XEL(&list, nullptr);
  EXPECT_EQ(0, list.count);
  EXPECT_EQ(nullptr, list.first);
  EXPECT_EQ(nullptr, list.last);
  EXPECT_EQ(nullptr, list.current);
  ZELKFreeImage_XEL(&im, nullptr);
}

// Three cases matter for current when the last node goes: the list becomes empty (null), current
// was on that node (it moves to the new last), or current was elsewhere (it stays).
TEST(ImageList, RemoveLastNeverLeavesCurrentOnAFreedNode) {
  ImageLink list{};
  PIXB_OFFSCREEN* im = makeGrey(4, 4, 2);
  ASSERT_EQ(0, ZELKInsertImageToLink_XEL(&list, im, nullptr, 1, 0, nullptr));
  EXPECT_EQ(0, ZELKRemoveLastImage_XEL(&list, nullptr));
  EXPECT_EQ(0, list.count);
  EXPECT_EQ(nullptr, list.first);
  EXPECT_EQ(nullptr, list.last);
  EXPECT_EQ(nullptr, list.current);

  for (int32_t k = 0; k < 3; ++k)
    ASSERT_EQ(0, ZELKInsertImageToLink_XEL(&list, im, nullptr, k, 0, nullptr));
  ZELKSetCurrentImageToLastOne_XEL(&list);
  EXPECT_EQ(0, ZELKRemoveLastImage_XEL(&list, nullptr));
  EXPECT_EQ(2, list.count);
  EXPECT_EQ(list.last, list.current);
  EXPECT_EQ(nullptr, list.last->next);
  EXPECT_EQ(1, list.last->valueA);
  ZELKSetCurrentImageToFirstOne_XEL(&list);
  EXPECT_EQ(0, ZELKRemoveLastImage_XEL(&list, nullptr));  // current elsewhere stays
  EXPECT_EQ(list.first, list.current);
  ZELKFreeImageLink_XEL(&list, nullptr);
  EXPECT_EQ(0, ZELKRemoveFirstImage_XEL(&list, nullptr));  // empty: nothing
  EXPECT_EQ(0, ZELKRemoveLastImage_XEL(&list, nullptr));
  ZELKFreeImage_XEL(&im, nullptr);
}

TEST(ImageList, StoredCopyHasFourBytePitchesAndOwnMask) {
  // Source with 128-byte pitches over a caller's block.
  std::vector<uint8_t> y(128 * 10), c(128 * 5);
  // Byte k holds k modulo 256, so a copy that ignored the source pitch would show: row 1 starts
  // with y[128] = 128, while reading packed rows would give y[100] = 100.
  for (size_t k = 0; k < y.size(); ++k) y[k] = uint8_t(k);
  for (size_t k = 0; k < c.size(); ++k) c[k] = uint8_t(k * 5);
  PIXB_OFFSCREEN src{};
  uint8_t* const planes[2] = {y.data(), c.data()};
  const int32_t pitches[2] = {128, 128};
  ASSERT_EQ(0, ZELKSetImage_XEL(&src, 100, 10, 0x802, planes, pitches));
  std::vector<uint8_t> mask(100 * 10);
  for (size_t k = 0; k < mask.size(); ++k) mask[k] = k % 3 ? 255 : 0;

  ImageLink list{};
  ASSERT_EQ(0, ZELKInsertImageToLink_XEL(&list, &src, mask.data(), 4, 5, nullptr));
  mask.assign(mask.size(), 9);  // the list holds its own copy
  PIXB_OFFSCREEN* got = list.first->image;
  // The 28 spare bytes of each source row are dropped; 100 is already a multiple of four, so the
  // stored rows need no padding.
  EXPECT_EQ(100, got->pitch[0]);
  EXPECT_EQ(100, got->pitch[1]);
  for (int32_t row = 0; row < 10; ++row)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(y[row * 128 + x], got->plane[0][row * 100 + x]);
  for (int32_t row = 0; row < 5; ++row)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(c[row * 128 + x], got->plane[1][row * 100 + x]);
  for (int32_t k = 0; k < 1000; ++k) ASSERT_EQ(k % 3 ? 255 : 0, list.first->mask[k]);

  // A rect insertion into an empty list also sets current.
  ImageLink roi{};
  // Right and bottom are exclusive: 30 - 10 gives 20 columns, 8 - 2 gives 6 rows, and the copy
  // starts at column 10 of row 2.
  const MRECT r{10, 2, 30, 8};
  ASSERT_EQ(0, ZELKInsertImageToLinkROI_XEL(&roi, &src, nullptr, &r, 1, 2, nullptr));
  EXPECT_EQ(roi.first, roi.current);
  EXPECT_EQ(20, roi.first->image->width);
  EXPECT_EQ(6, roi.first->image->height);
  EXPECT_EQ(y[2 * 128 + 10], roi.first->image->plane[0][0]);
  ZELKFreeImageLink_XEL(&roi, nullptr);
  ZELKFreeImageLink_XEL(&list, nullptr);
}

// Every pool size from too small for anything to enough: an insertion either
// succeeds or returns 4 with the list unchanged and no block left behind
// (node, image copy and mask copy each fail somewhere along the way).
TEST(ImageList, FailedInsertionsLeaveListAndPoolAsTheyWere) {
  PIXB_OFFSCREEN* im = makeGrey(40, 20, 6);
  std::vector<uint8_t> mask(40 * 20, 255);
  int failures = 0;
  for (uint32_t size = 64; size <= 4096; size += 32) {
    std::vector<uint8_t> buf(size);
    MHandle pool = MMemMgrCreate(buf.data(), size);
    ASSERT_NE(nullptr, pool);
    // The largest free block before the insertion is the yardstick: it must be back at this size
    // after a failed insertion, and after the list is freed.
    const uint32_t room = largestFree(pool, size);
    ImageLink list{};
    const MRESULT rc = ZELKInsertImageToLink_XEL(&list, im, mask.data(), 1, 2, pool);
    if (rc == 0) {
      EXPECT_EQ(1, list.count);
      // Pixels and mask take 800 bytes each, so pools under 1600 bytes cannot hold both and many
      // sizes must have failed before the first success.
      ASSERT_GT(failures, 3);
      ZELKFreeImageLink_XEL(&list, pool);
      EXPECT_EQ(room, largestFree(pool, size));
      break;
    }
    ++failures;
    ASSERT_EQ(4, rc) << size;
    EXPECT_EQ(0, list.count);
    EXPECT_EQ(nullptr, list.first);
    EXPECT_EQ(room, largestFree(pool, size)) << size;
  }
  EXPECT_GT(failures, 0);
  ZELKFreeImage_XEL(&im, nullptr);
}

}  // namespace
