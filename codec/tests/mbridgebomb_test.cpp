// Header bombs through the bridges' frame load (DecodeJPEGEx): small files
// whose frame header claims a huge picture, bare or padded with application
// segments so that the stream is large enough to look plausible. Each is
// refused with 0x1006 (or 0x4 for a block a 32-bit process cannot hold)
// and the heap, counted through the memory functions, never holds more
// than the frame it was asked for; a bare bomb costs no frame at all, and a
// caller's own planes keep what they held below the first strip.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"

namespace {

// A 48 x 32 picture of some detail in sampling 0 (4:2:0), 3 (4:4:4) or 4
// (grey), its frame header claiming w x h, with `pad` bytes of APP15
// segments after SOI.
std::vector<uint8_t> bomb(int sampling, int w, int h, int pad) {
  auto jpg = encodePattern(
      48, 32,
      [](int x, int y, uint8_t* p) {
        p[0] = uint8_t(x * 5 + y * 3);
        p[1] = uint8_t(x * y);
        p[2] = uint8_t(200 - y * 4);
      },
      sampling);
  bool patched = false;
  for (size_t i = 2; i + 9 < jpg.size() && !patched; ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = uint8_t(h >> 8);
      jpg[i + 6] = uint8_t(h);
      jpg[i + 7] = uint8_t(w >> 8);
      jpg[i + 8] = uint8_t(w);
      patched = true;
    }
  EXPECT_TRUE(patched);
  std::vector<uint8_t> segs;
  while (pad > 0) {
    const int n = pad > 60000 ? 60000 : pad < 4 ? 4 : pad;
    segs.insert(segs.end(), {0xFF, 0xEF, uint8_t((n - 2) >> 8), uint8_t(n - 2)});
    segs.insert(segs.end(), size_t(n - 4), 0x5A);
    pad -= n;
  }
  jpg.insert(jpg.begin() + 2, segs.begin(), segs.end());
  return jpg;
}

int64_t frameBytes(MCOLORID colour, int64_t w, int64_t h) {
  return colour == MCOLORID_NV21 ? w * h * 3 / 2 : w * 2 * h;
}

class Bombs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KOMG_Create(nullptr, &mgr), 0);
    ASSERT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER), 0);
  }
  void TearDown() override { KOMG_Destroy(mgr); }
  KOMG_HMGR mgr = nullptr;
};

struct Case {
  int sampling;
  int w, h;
  int pad;  // bytes of APP segments
};

// Every bomb of the table through the frame load into a new block, NV21
// and YUYV: a clear refusal, nothing left with the caller, and a heap peak
// no larger than the frame asked for (a bare bomb: not even a frame).
TEST_F(Bombs, RefusedWithoutTheFrame) {
  const Case cases[] = {
      {0, 65500, 65500, 0}, {3, 65500, 65500, 0}, {4, 65500, 65500, 0}, {0, 32766, 32766, 0},
      {4, 32766, 32766, 0}, {0, 20000, 20000, 0}, {4, 20000, 20000, 0}, {0, 12000, 9000, 0},
      {3, 12000, 9000, 0},  {4, 12000, 9000, 0},
      // Padded past what the size check asks, so that the decode meets
      // the end of the data.
      {0, 12000, 9000, 20000}, {4, 12000, 9000, 20000}, {3, 20000, 20000, 60000},
      {0, 32766, 32766, 140000},
  };
  for (const Case& c : cases) {
    auto jpg = bomb(c.sampling, c.w, c.h, c.pad);
    for (MCOLORID colour : {MCOLORID_NV21, MCOLORID_YUYV}) {
      SCOPED_TRACE(::testing::Message() << "sampling " << c.sampling << " " << c.w << "x" << c.h << " pad "
                                        << c.pad << " colour " << colour);
      MBITMAP bmp{};
      bmp.colorID = colour;
      MBRIDGE_SIZE size{};
      int32_t ended = -1;
      MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), int32_t(jpg.size()));
      MMemHeapPeakReset();
      const int64_t base = MMemHeapPeak();
      const MRESULT rc = DecodeJPEGEx(mgr, s, &bmp, &size, &ended);
      const int64_t peak = MMemHeapPeak() - base;
      MStreamClose(s);
      const int64_t frame = frameBytes(colour, c.w, c.h);
      // A frame a 32-bit process cannot have (beyond 2 GiB, or more than
      // its address space holds) may be refused as memory, before any
      // decoding, with nothing held.
      if (rc == MRC_NO_MEMORY) {
        EXPECT_TRUE(frame > (1 << 30)) << frame;
        EXPECT_LT(peak, 4 << 20);
      } else {
        EXPECT_EQ(rc, MRC_READ_FAILED);
        EXPECT_EQ(ended, 1);
      }
      EXPECT_EQ(bmp.plane[0], nullptr);
      EXPECT_EQ(bmp.width, 0);
      EXPECT_EQ(bmp.colorID, colour);
      // A bare bomb is refused from its size and its bytes alone; a padded
      // one holds the frame and the decoder object's two bands of 128 rows
      // (three bytes a pixel with their margins), never a picture's worth.
      if (c.pad == 0) EXPECT_LT(peak, 4 << 20);
      else EXPECT_LE(peak, frame + 2 * 3 * int64_t(c.w) * 136 + (4 << 20));
    }
  }
}

// A frame of the caller's own size: a padded bomb stops at the first strip
// of 128 rows that holds fill, and the rows below keep the caller's bytes.
TEST_F(Bombs, CallersPlanesBelowTheFirstStripUntouched) {
  for (int sampling : {0, 3, 4}) {
    SCOPED_TRACE(sampling);
    auto jpg = bomb(sampling, 12000, 9000, 20000);
    const int32_t w = 1200, h = 900;
    std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2, 0xA5);
    MBITMAP bmp{};
    bmp.colorID = MCOLORID_NV21;
    bmp.width = w;
    bmp.height = h;
    bmp.pitch[0] = bmp.pitch[1] = bmp.pitch[2] = w;
    bmp.plane[0] = pixels.data();
    bmp.plane[2] = pixels.data() + size_t(w) * h;
    bmp.plane[1] = bmp.plane[2] + 1;
    MBRIDGE_SIZE size{};
    int32_t ended = -1;
    MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), int32_t(jpg.size()));
    EXPECT_EQ(DecodeJPEGEx(mgr, s, &bmp, &size, &ended), MRC_READ_FAILED);
    MStreamClose(s);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(bmp.plane[0], pixels.data());
    size_t kept = 0;
    for (size_t i = size_t(128) * w; i < size_t(w) * h; ++i) kept += pixels[i] == 0xA5;
    EXPECT_EQ(kept, size_t(w) * (h - 128));
    kept = 0;
    for (size_t i = size_t(w) * h + size_t(64) * w; i < pixels.size(); ++i) kept += pixels[i] == 0xA5;
    EXPECT_EQ(kept, pixels.size() - size_t(w) * h - size_t(64) * w);
  }
}

// The size check refuses no whole file: pictures of every sampling the
// encoder makes, small and large, flat (the fewest bits a block can take)
// and busy, decode whole.
TEST_F(Bombs, WholeFilesStillDecode) {
  for (int sampling : {0, 1, 2, 3, 4})
    for (int side : {16, 34, 640}) {
      SCOPED_TRACE(::testing::Message() << sampling << " " << side);
      auto flat = encodePattern(
          side * 2, side,
          [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 128; }, sampling);
      MBITMAP bmp{};
      bmp.colorID = MCOLORID_NV21;
      MBRIDGE_SIZE size{};
      int32_t ended = -1;
      MSTREAM* s = MStreamOpenFromMemoryBlock(flat.data(), int32_t(flat.size()));
      EXPECT_EQ(DecodeJPEGEx(mgr, s, &bmp, &size, &ended), 0);
      MStreamClose(s);
      EXPECT_EQ(ended, 0);
      EXPECT_EQ(size.width, side * 2);
      MMemFree(nullptr, bmp.plane[0]);
    }
}

}  // namespace
