// The wrapper's stop flag: each object's own, polled by the engine's
// progress reports and before each face of the result is composed.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <string>

#include "bestshot/jni/cfotrel.h"
#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "platform/komg.h"
#include "platform/mmem.h"
#include "platform/mstream.h"
#include "platform/tests/sanitized.h"

namespace {

TEST(FotrelStop, ProgressReportsFollowTheObjectsOwnFlag) {
  CFotrel a, b;
  std::atomic<bool> stopA{false}, stopB{false};
  EXPECT_EQ(CFotrel::fotrel_callback(1, &a), 0);  // no flag
  a.setStopFlag(&stopA);
  b.setStopFlag(&stopB);
  stopA.store(true);
  EXPECT_EQ(CFotrel::fotrel_callback(2, &a), FOTREL_CANCELLED);
  EXPECT_EQ(CFotrel::fotrel_callback(3, &a), FOTREL_CANCELLED);  // until the bridge lowers it
  EXPECT_EQ(CFotrel::fotrel_callback(4, &b), 0);  // another object runs on
  EXPECT_EQ(CFotrel::fotrel_callback(5, nullptr), 0);
  stopA.store(false);
  EXPECT_EQ(CFotrel::fotrel_callback(6, &a), 0);
}

// A cancel that arrives after the analysis (the last part of a run is the
// composition of the result) stops the run there: the composition polls
// the flag, so the run reports 31 instead of a result. The burst is a
// shared one decoded at an eighth of its size (200 x 140): a stop between
// compositions does not depend on the frames' size, and faces are found
// there too (the engine's analysis costs a third of a quarter-size run's).
// Under the sanitizers the frames are the part of those that holds the
// faces (160 x 110 from column 40 and row 10): the same stops, at three
// fifths of the analysis.
struct Part {
  int32_t x, y, width, height;  // x even: YUYV pairs stay whole
};
constexpr Part kSanitizedPart{40, 10, 160, 110};

TEST(FotrelStop, CompositionStopsWhenTheFlagIsRaised) {
  const std::string dir = std::string(TARVEX_DATA_DIR) + "/bursts/bestshot/group-3/";
  FILE* probe = fopen((dir + "f1.jpg").c_str(), "rb");
  if (!probe) GTEST_SKIP() << "no burst data at " << dir;
  fclose(probe);
  KOMG_HMGR mgr = nullptr;
  ASSERT_EQ(KOMG_Create(nullptr, &mgr), MRC_OK);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  PIXB_OFFSCREEN frames[FOTREL_FRAMES] = {};
  uint8_t* pixels[FOTREL_FRAMES] = {};
  for (int i = 0; i < FOTREL_FRAMES; ++i) {
    MSTREAM* s = MStreamOpenFromFileS((dir + "f" + std::to_string(i + 1) + ".jpg").c_str(), 1);
    ASSERT_NE(s, nullptr);
    MBRIDGE_SIZE size{};
    ASSERT_EQ(GetJPEGSize(mgr, s, &size), MRC_OK);
    MBITMAP bmp{};
    bmp.colorID = FOTREL_FRAME_COLOUR;
    bmp.width = (size.width / 8) & ~1;
    bmp.height = size.height / 8;
    bmp.pitch[0] = bmp.width * 2;
    bmp.plane[0] = static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(bmp.pitch[0] * bmp.height)));
    ASSERT_NE(bmp.plane[0], nullptr);
    ASSERT_EQ(DecodeJPEG(mgr, s, &bmp, &size), MRC_OK);
    MStreamClose(s);
    pixels[i] = bmp.plane[0];
    Part part{0, 0, bmp.width, bmp.height};
    if (kSanitized) {
      part = kSanitizedPart;
      ASSERT_LE(part.x + part.width, bmp.width);
      ASSERT_LE(part.y + part.height, bmp.height);
    }
    frames[i].format = PIXB_FORMAT_YCBYCR;
    frames[i].width = part.width;
    frames[i].height = part.height;
    frames[i].pitch[0] = bmp.pitch[0];
    frames[i].plane[0] = bmp.plane[0] + part.y * bmp.pitch[0] + part.x * 2;
  }
  CFotrel c;
  std::atomic<bool> stop{false};
  c.setStopFlag(&stop);
  ASSERT_EQ(c.init(), MRC_OK);
  ASSERT_EQ(c.process(frames), MRC_OK);
  ASSERT_GT(c.faceCount(), 0);
  MBITMAP out{};
  stop.store(true);
  EXPECT_EQ(c.getResultImg(&out), FOTREL_CANCELLED);
  stop.store(false);
  ASSERT_EQ(c.getResultImg(&out), MRC_OK);
  EXPECT_EQ(out.width, frames[0].width);
  // A pick recomposes too, and is stopped the same way.
  stop.store(true);
  EXPECT_EQ(c.getResultImg(0, 0, &out), FOTREL_CANCELLED);
  stop.store(false);
  EXPECT_EQ(c.getResultImg(0, 0, &out), MRC_OK);
  c.uninit();
  for (uint8_t* p : pixels) MMemFree(nullptr, p);
  KOMG_Destroy(mgr);
}

}  // namespace
