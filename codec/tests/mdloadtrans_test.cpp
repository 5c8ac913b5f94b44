// Transparency and callback loads: the alpha merge by its closed form, the
// BGRA load as the ARGB load with bytes 0 and 2 exchanged, and the callback
// load's strips, stop flag and return values.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/mdload.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mdbitmap.h"

namespace {

// Checks how pixels with alpha are blended into opaque rows, how the loads with transparency treat
// a JPEG, and how a load reports its progress to a callback. The blending test feeds hand-made
// pixels to s_MergerLine and compares with worked results. The loading tests take a generated
// picture from Env and compare with another load of the same stream. The callback keeps its record
// and its instructions in globals, so each run has to reset them before it starts.
std::vector<uint8_t> encode420(int w, int h) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 3), p[1] = (uint8_t)(y * 2), p[2] = (uint8_t)(90 + x - y);
  });
}

struct Env : JpegEnv {
  Env(int w, int h) : JpegEnv(encode420(w, h)) {}
};

TEST(MdLoadTrans, MergeByTheClosedForm) {
  // ARGB8888 bytes: B, G, R, A.
  uint8_t src[4 * 4] = {10, 20, 200, 128, 0, 0, 0, 128, 1, 2, 3, 0, 40, 80, 120, 255};
  uint8_t rgb[12] = {5, 6, 100, 250, 250, 255, 9, 9, 9, 0, 0, 0};  // B, G, R
  ASSERT_EQ(s_MergerLine(4, rgb, MCOLORID_RGB888, src, MCOLORID_ARGB8888), 0);
  EXPECT_EQ(rgb[2], 150);  // 100 + ((128 * 100) >> 8)
  // 128 x -255 = -32640, and the shift by 8 gives -128, not -127, so the result is 127.
  EXPECT_EQ(rgb[5], 127);  // 255 + ((128 * -255) >> 8)
  EXPECT_EQ(rgb[0], 5 + ((128 * (10 - 5)) >> 8));
  EXPECT_EQ(rgb[6], 9);  // alpha 0 keeps
  // Alpha 255 copies the source. The blend formula would give (255 x 40) >> 8 = 39.
  EXPECT_EQ(rgb[9], 40);
  EXPECT_EQ(rgb[11], 120);
  uint8_t bgr[3] = {0, 0, 0};
  ASSERT_EQ(s_MergerLine(1, bgr, MCOLORID_BGR888, src + 12, MCOLORID_ARGB8888), 0);
  // The destination has red first, so the source's red 120 lands in byte 0 and its blue 40 in byte
  // 2.
  EXPECT_EQ(bgr[0], 120);
  EXPECT_EQ(bgr[2], 40);
  uint16_t px[3] = {0xA5C3, 0x1234, 0};
  // src + 8 starts at the third pixel, so px[0] meets alpha 0 and px[1] meets alpha 255.
  ASSERT_EQ(s_MergerLine(2, (uint8_t*)px, MCOLORID_RGB565, src + 8, MCOLORID_ARGB8888), 0);
  EXPECT_EQ(px[0], 0xA5C3);  // alpha 0: bit for bit
  // The opaque pixel is cut to 5-6-5 without rounding: 0x7800 | 0x0280 | 5 = 0x7A85.
  EXPECT_EQ(px[1], (uint16_t)(((120 << 8) & 0xF800) | ((80 << 3) & 0x07E0) | (40 >> 3)));
  ASSERT_EQ(s_MergerLine(1, (uint8_t*)&px[2], MCOLORID_BGR565, src + 12, MCOLORID_ARGB8888), 0);
  EXPECT_EQ(px[2], (uint16_t)(((40 << 8) & 0xF800) | ((80 << 3) & 0x07E0) | (120 >> 3)));
  // Negative products shift toward minus infinity.
  uint8_t one[3] = {1, 1, 1};
  uint8_t dark[4] = {0, 0, 0, 1};
  // A division by 256 would round the -1 to 0 and leave the pixel at 1; the shift takes it down to
  // 0.
  ASSERT_EQ(s_MergerLine(1, one, MCOLORID_RGB888, dark, MCOLORID_ARGB8888), 0);
  EXPECT_EQ(one[0], 0);  // 1 + ((1 * -1) >> 8) = 1 - 1
  // Neither side accepts RGBA8888: this call has it as the destination, the next one as the
  // source.
  EXPECT_EQ(s_MergerLine(1, one, MCOLORID_RGBA8888, dark, MCOLORID_ARGB8888), MRC_INVALID_PARAM);
  EXPECT_EQ(s_MergerLine(1, one, MCOLORID_RGB888, dark, MCOLORID_RGBA8888), MRC_INVALID_PARAM);
  EXPECT_EQ(s_MergerBuffer(1, 2, nullptr, MCOLORID_RGB888, 3, dark, MCOLORID_ARGB8888, 4), MRC_INVALID_PARAM);
}

TEST(MdLoadTrans, BgraIsArgbWithBytesExchanged) {
  Env e(40, 24);
  MBITMAP argb = blankBitmap(MCOLORID_ARGB8888), bgra = blankBitmap(MCOLORID_BGRA8888);
  ASSERT_EQ(MdBitmapLoadWithTransColor(e.mgr, e.s, 0, &argb), 0);
  ASSERT_EQ(MdBitmapLoadWithTransColor(e.mgr, e.s, 0, &bgra), 0);
  ASSERT_EQ(bgra.width, 40);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t* a = argb.plane[0] + y * argb.pitch[0] + x * 4;
      const uint8_t* b = bgra.plane[0] + y * bgra.pitch[0] + x * 4;
      ASSERT_TRUE(a[0] == b[2] && a[1] == b[1] && a[2] == b[0] && a[3] == b[3]) << x << "," << y;
    }
  // A JPEG is never transparent: the 24-bit load equals the plain load.
  MBITMAP plain = blankBitmap(MCOLORID_RGB888), trans = blankBitmap(MCOLORID_RGB888);
  ASSERT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &plain), 0);
  ASSERT_EQ(MdBitmapLoadWithTransColor(e.mgr, e.s, 0, &trans), 0);
  for (int y = 0; y < 24; ++y) ASSERT_EQ(memcmp(plain.plane[0] + y * plain.pitch[0], trans.plane[0] + y * trans.pitch[0], 120), 0);
  for (MBITMAP* m : {&argb, &bgra, &plain, &trans}) MdBitmapFree(m);
}

// The callback gets a single integer of user data, so what it saw is kept here. Entries are added
// in call order and must be cleared before each load.
std::vector<int32_t> g_seen;
// Both count calls from 1. The size is compared after the push, so it is at least 1 and a 0
// switches the action off.
int32_t g_stopAfter, g_returnAfter;
// Records value as it is for status 1 and negated for another status, so a wrong status shows up
// in the expected list. The stop flag and the return value are two separate ways to end a load,
// and the tests use one at a time.
int32_t recordingCallback(int32_t status, int32_t value, int32_t user, int32_t* stop) {
  EXPECT_EQ(user, 77);
  g_seen.push_back(status == 1 ? value : -value);
  if ((int32_t)g_seen.size() == g_stopAfter) *stop = 1;
  return (int32_t)g_seen.size() == g_returnAfter ? 7 : 0;
}

TEST(MdLoadTrans, CallbackLoadStrips) {
  Env e(48, 100);
  MBITMAP want = blankBitmap(MCOLORID_RGB565);
  ASSERT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &want), 0);
  g_seen.clear();
  g_stopAfter = g_returnAfter = 0;
  MBITMAP all = blankBitmap(MCOLORID_RGB565);
  ASSERT_EQ(MdUtilsLoadWithCallBack(e.mgr, e.s, 0, &all, recordingCallback, 77), 0);
  // The values are rows finished so far, not strip heights: 100 rows in strips of 32 end with a
  // strip of 4.
  EXPECT_EQ(g_seen, (std::vector<int32_t>{32, 64, 96, 100}));
  for (int y = 0; y < 100; ++y) ASSERT_EQ(memcmp(all.plane[0] + y * all.pitch[0], want.plane[0] + y * want.pitch[0], 96), 0);
  // Stopped after the first strip: 0, only 32 rows written.
  std::vector<uint8_t> pixels(96 * 100, 0xE7);
  MBITMAP mine = blankBitmap(MCOLORID_RGB565, 48, 100);
  mine.plane[0] = pixels.data();
  mine.pitch[0] = 96;
  g_seen.clear();
  // g_returnAfter is still 0 from the run before, so only the stop flag acts here.
  g_stopAfter = 1;
  // A stop asked for through the flag is a success for the caller; only the untouched rows tell
  // that the picture is incomplete.
  ASSERT_EQ(MdUtilsLoadWithCallBack(e.mgr, e.s, 0, &mine, recordingCallback, 77), 0);
  EXPECT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(memcmp(pixels.data(), want.plane[0], 96), 0);
  EXPECT_EQ(memcmp(pixels.data() + 31 * 96, want.plane[0] + 31 * want.pitch[0], 96), 0);
  // Row 31 is the last one of the first strip, so each byte from 32 x 96 on must still hold the
  // fill.
  for (size_t i = 32 * 96; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0xE7);
  // A callback's own value (7, outside the table) ends the load as 2 and
  // releases pixels the load allocated.
  g_seen.clear();
  g_stopAfter = 0;
  g_returnAfter = 2;
  // Has no pixels of its own, so the load allocates them and must also release them when the
  // callback ends it.
  MBITMAP fresh = blankBitmap(MCOLORID_RGB565);
  EXPECT_EQ(MdUtilsLoadWithCallBack(e.mgr, e.s, 0, &fresh, recordingCallback, 77), MRC_INVALID_PARAM);
  EXPECT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(fresh.plane[0], nullptr);
  // Without a callback.
  MBITMAP quiet = blankBitmap(MCOLORID_RGB565);
  ASSERT_EQ(MdUtilsLoadWithCallBack(e.mgr, e.s, 0, &quiet, nullptr, 0), 0);
  // Row 99 lies in the short last strip, which shows that the load ran to the end without a
  // callback.
  EXPECT_EQ(memcmp(quiet.plane[0] + 99 * quiet.pitch[0], want.plane[0] + 99 * want.pitch[0], 96), 0);
  // mine is left out because a vector owns its pixels, and fresh because the failed load already
  // released them.
  for (MBITMAP* m : {&want, &all, &quiet}) MdBitmapFree(m);
  EXPECT_EQ(MdUtilsLoad2WithCallBack(e.mgr, "/nonexistent.jpg", 0, &quiet, nullptr, 0), MRC_OPEN_FAILED);
}

}  // namespace
