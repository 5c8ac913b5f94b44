// Stepwise load: equal to the one-call load (private copy, straight into the
// caller's bitmap, planar targets), YUV strips with chroma tables, the scale
// and intermediate choice through the strip counts, refusals, an unfinished
// private copy leaving the caller's pixels, and the table line routine.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/mdload.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mdbitmap.h"

namespace {

// Runs JPEG loads one strip at a time and compares the pixels with those of a one-call load of the
// same picture. A start call hands back a context and a step count, runAll makes that many
// MdBitmapLoadDoStep calls, and MdBitmapLoadEnd finishes the load and releases the context.
// MdBitmapLoadEnd is also called on loads that were left unfinished or whose last step was
// refused. Env supplies the stream, the target bitmaps and the reference loads.
std::vector<uint8_t> encode420(int w, int h) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 2 + y), p[1] = (uint8_t)(40 + y), p[2] = (uint8_t)(180 - x / 2);
  });
}

struct Env : JpegEnv {
  Env(int w, int h) : JpegEnv(encode420(w, h)) {}
  // The bitmap comes back with pixels allocated, because the stepwise loads write into an existing
  // target. The caller frees it with MdBitmapFree.
  MBITMAP bitmap(MCOLORID id, int w, int h) {
    MBITMAP b;
    memset(&b, 0, sizeof b);
    b.colorID = id, b.width = w, b.height = h;
    EXPECT_EQ(MdBitmapAlloc(&b), 0);
    return b;
  }
  // Only the colour is set, so MdBitmapLoad picks the size and allocates the pixels. The caller
  // frees them.
  MBITMAP oneCall(MCOLORID id) {
    MBITMAP b;
    memset(&b, 0, sizeof b);
    b.colorID = id;
    EXPECT_EQ(MdBitmapLoad(mgr, s, MFILEFORMAT_JPEG, &b), 0);
    return b;
  }
};

// Compares the used bytes of each row and ignores padding, since the two pitches may differ. An
// ASSERT in here leaves only this function, so the calling test goes on to free its bitmaps.
void expectSame(const MBITMAP& a, const MBITMAP& b, int planes, int chromaRows, int chromaBytes) {
  int bytes0 = (int)(((int64_t)a.width * MdUtilsGetColorDepth(a.colorID) + 7) / 8);
  // A depth of 0 gives (0 + 7) / 8 = 0 bytes, and one byte per pixel is used for plane 0 instead.
  if (!bytes0) bytes0 = a.width;
  for (int q = 0; q < planes; ++q) {
    int rows = q ? chromaRows : a.height, bytes = q ? chromaBytes : bytes0;
    for (int y = 0; y < rows; ++y)
      ASSERT_EQ(memcmp(a.plane[q] + y * a.pitch[q], b.plane[q] + y * b.pitch[q], bytes), 0)
          << "plane " << q << " row " << y;
  }
}

// MdBitmapLoadEnd is reached only when each step returned 0; a failing step's code goes straight
// back to the caller.
MRESULT runAll(MDLOAD_CONTEXT* l, int steps) {
  for (int k = 0; k < steps; ++k) {
    MRESULT rc = MdBitmapLoadDoStep(l);
    if (rc) return rc;
  }
  return MdBitmapLoadEnd(l);
}

TEST(MdLoadStep, EqualsTheOneCallLoad) {
  Env e(90, 70);
  struct Case {
    // Chooses the start call: MdBitmapLoadStart for true, MdBitmapLoadStartEx for false. The
    // chroma numbers matter for I420 alone, where 90 x 70 halves to 45 bytes by 35 rows.
    MCOLORID id;
    bool privateCopy;
    int planes, chromaRows, chromaBytes;
  } cases[] = {{MCOLORID_RGB888, true, 1, 0, 0}, {MCOLORID_RGB565, false, 1, 0, 0},
               {MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL, false, 3, 35, 45},
               {MCOLORID_RGBA8888, true, 1, 0, 0}};
  for (const Case& c : cases) {
    MBITMAP want = e.oneCall(c.id);
    MBITMAP b = e.bitmap(c.id, 90, 70);
    MDLOAD_CONTEXT* l = nullptr;
    int32_t steps = 0;
    MRESULT rc = c.privateCopy ? MdBitmapLoadStart(e.mgr, e.s, MFILEFORMAT_JPEG, &b, 1, 1, &l, &steps)
                               : MdBitmapLoadStartEx(e.mgr, e.s, MFILEFORMAT_JPEG, &b, 1, 1, &l, &steps, 0);
    ASSERT_EQ(rc, 0) << std::hex << c.id;
    // 70 rows in strips of 16 make 5 steps, the last one with 6 rows.
    EXPECT_EQ(steps, 5);
    ASSERT_EQ(runAll(l, steps), 0);
    expectSame(b, want, c.planes, c.chromaRows, c.chromaBytes);
    MdBitmapFree(&b);
    MdBitmapFree(&want);
  }
}

TEST(MdLoadStep, YuvStripsAndChromaTables) {
  Env e(96, 64);
  MBITMAP want = e.oneCall(MCOLORID_RGB565);
  MBITMAP plain = e.bitmap(MCOLORID_RGB565, 96, 64), zero = e.bitmap(MCOLORID_RGB565, 96, 64),
          down = e.bitmap(MCOLORID_RGB565, 96, 64);
  // A table holds one offset for each of the 256 chroma values. Zeros must change nothing, and
  // -300 is larger than any byte, so every U is clamped to 0 whatever it was.
  std::vector<int32_t> zeros(256, 0), minus(256, -300);
  MDLOAD_CONTEXT* l = nullptr;
  int32_t steps = 0;
  ASSERT_EQ(MdBitmapLoadStartEx(e.mgr, e.s, MFILEFORMAT_JPEG, &plain, 1, 1, &l, &steps, 1), 0);
  ASSERT_EQ(runAll(l, steps), 0);
  ASSERT_EQ(MdBitmapLoadStartExWithUVOffsetTable(e.mgr, e.s, MFILEFORMAT_JPEG, &zero, 1, 1, &l, &steps, 1,
                                                 zeros.data(), zeros.data()), 0);
  ASSERT_EQ(runAll(l, steps), 0);
  ASSERT_EQ(MdBitmapLoadStartExWithUVOffsetTable(e.mgr, e.s, MFILEFORMAT_JPEG, &down, 1, 1, &l, &steps, 1,
                                                 minus.data(), nullptr), 0);
  ASSERT_EQ(runAll(l, steps), 0);
  expectSame(zero, plain, 1, 0, 0);
  int worst = 0;
  long blue = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      uint16_t a = ((uint16_t*)(plain.plane[0] + y * plain.pitch[0]))[x];
      uint16_t b = ((uint16_t*)(want.plane[0] + y * want.pitch[0]))[x];
      // The difference is counted in steps of each 5-6-5 field, not in 8-bit levels.
      worst = std::max({worst, std::abs((a >> 11) - (b >> 11)), std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
                        std::abs((a & 31) - (b & 31))});
      // The blue fields cannot be negative, so a sum of 0 proves that each pixel has no blue.
      blue += ((uint16_t*)(down.plane[0] + y * down.pitch[0]))[x] & 31;
    }
  EXPECT_LE(worst, 1);  // the strips are dithered into 5-6-5
  // U at 0 everywhere: blue = Y - 227, below zero for this picture.
  EXPECT_EQ(blue, 0);
  for (MBITMAP* b : {&want, &plain, &zero, &down}) MdBitmapFree(b);
}

TEST(MdLoadStep, ScaleAndIntermediateChoice) {
  Env e(1000, 1000);
  MBITMAP small = e.bitmap(MCOLORID_RGB565, 100, 100), tiny = e.bitmap(MCOLORID_RGB565, 50, 50);
  // The fill covers the padding too, so the check after the early end notices a write anywhere in
  // the caller's bitmap.
  memset(small.plane[0], 0x5A, (size_t)small.pitch[0] * 100);
  MDLOAD_CONTEXT* l = nullptr;
  int32_t steps = 0;
  // 125 >= 100 keeps scale 8; 1008 / 8 / 2 = 63 < 100: a private copy.
  ASSERT_EQ(MdBitmapLoadStart(e.mgr, e.s, 0 + MFILEFORMAT_JPEG, &small, 8, 2, &l, &steps), 0);
  // The private copy has the target's 100 rows, and strips of 16 make that 7 steps.
  EXPECT_EQ(steps, 7);
  EXPECT_NE(l->own, nullptr);
  EXPECT_EQ(l->own->width, 100);
  EXPECT_EQ(MdBitmapLoadEnd(l), 0);  // unfinished: nothing handed over
  for (int i = 0; i < small.pitch[0] * 100; ++i) ASSERT_EQ(small.plane[0][i], 0x5A);
  ASSERT_EQ(MdBitmapLoadStart(e.mgr, e.s, MFILEFORMAT_JPEG, &tiny, 8, 2, &l, &steps), 0);
  // For this target 63 does cover the 50, and the private copy is 88 x 88, larger than the target.
  // Its 88 rows make 6 steps.
  EXPECT_EQ(steps, 6);
  EXPECT_EQ(l->own->width, 88);
  EXPECT_EQ(l->own->height, 88);
  EXPECT_EQ(MdBitmapLoadEnd(l), 0);
  MdBitmapFree(&small);
  MdBitmapFree(&tiny);
}

TEST(MdLoadStep, Refusals) {
  Env e(32, 32);
  MBITMAP b = e.bitmap(MCOLORID_RGB565, 32, 32);
  // Starts non-null so that the refused start can be seen to clear it.
  MDLOAD_CONTEXT* l = (MDLOAD_CONTEXT*)&b;
  int32_t steps = 0;
  EXPECT_EQ(MdBitmapLoadStart(e.mgr, e.s, MFILEFORMAT_JPEG, &b, 3, 1, &l, &steps), MRC_INVALID_PARAM);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(MdBitmapLoadStart(e.mgr, e.s, MFILEFORMAT_JPEG, &b, 1, 3, &l, &steps), MRC_INVALID_PARAM);
  // The format is judged first: a null manager, a null stream and a scale of 3 are all passed as
  // well, and the answer is still MRC_UNSUPPORTED.
  EXPECT_EQ(MdBitmapLoadStart(nullptr, nullptr, MFILEFORMAT_PNG, &b, 3, 1, &l, &steps), MRC_UNSUPPORTED);
  EXPECT_EQ(MdBitmapLoadDoStep(nullptr), MRC_INVALID_PARAM);
  // Ending nothing counts as success, unlike a step on a null context.
  EXPECT_EQ(MdBitmapLoadEnd(nullptr), 0);
  ASSERT_EQ(MdBitmapLoadStartEx(e.mgr, e.s, MFILEFORMAT_JPEG, &b, 1, 1, &l, &steps, 0), 0);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(MdBitmapLoadDoStep(l), 0);
  EXPECT_EQ(MdBitmapLoadDoStep(l), 0);
  EXPECT_EQ(MdBitmapLoadDoStep(l), MRC_INVALID_PARAM);  // past the last strip; End still owns it
  EXPECT_EQ(MdBitmapLoadEnd(l), 0);
  MdBitmapFree(&b);
}

TEST(MdLoadStep, LoadExGoesStepwiseFor565) {
  Env e(80, 48);
  MBITMAP want = e.oneCall(MCOLORID_RGB888);
  MBITMAP a = e.bitmap(MCOLORID_RGB888, 80, 48), b = e.bitmap(MCOLORID_RGB565, 80, 48);
  ASSERT_EQ(MdBitmapLoadEx(e.mgr, e.s, 0, &a, 1), 0);  // not 16-bit: the one-call load
  expectSame(a, want, 1, 0, 0);
  ASSERT_EQ(MdBitmapLoadEx(e.mgr, e.s, 0, &b, 1), 0);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 80; ++x) {
      uint16_t p = ((uint16_t*)(b.plane[0] + y * b.pitch[0]))[x];
      const uint8_t* q = want.plane[0] + y * want.pitch[0] + x * 3;  // B, G, R
      // The 5-bit fields are scaled by 8 and green by 4 to compare with 8-bit values. Cutting off
      // three bits loses up to 7, and the bound of 15 leaves room for one more step of 8 from
      // dithering.
      worst = std::max({worst, std::abs((p >> 11) * 8 - q[2]), std::abs(((p >> 5) & 63) * 4 - q[1]),
                        std::abs((p & 31) * 8 - q[0])});
    }
  EXPECT_LE(worst, 15);
  EXPECT_EQ(MdBitmapLoadEx2(e.mgr, "/nonexistent.jpg", 0, &b, 1), MRC_OPEN_FAILED);
  for (MBITMAP* m : {&want, &a, &b}) MdBitmapFree(m);
}

TEST(MdLoadStep, TableLineRoutine) {
  uint8_t chroma[6] = {10, 20, 250, 128, 0, 77};
  // The 9s sit between the values that a step of 2 reads. Reading one would add table[9] = 1000
  // and turn the expected 25 into 255.
  const uint8_t luma[12] = {0, 9, 1, 9, 2, 9, 3, 9, 4, 9, 5, 9};
  int32_t table[256] = {};
  table[0] = -20, table[1] = 5, table[2] = 10, table[3] = -300, table[4] = 300, table[9] = 1000;
  EXPECT_EQ(s_AdjustInLineWithTable(chroma, luma, table, 5, 0, 1, 2), 0);
  // The luma value picks the offset and the sum is clamped to a byte: 10 - 20 gives 0, 20 + 5
  // gives 25, 250 + 10 gives 255, 128 - 300 gives 0 and 0 + 300 gives 255. The sixth value is past
  // the count of 5 and stays 77.
  const uint8_t want[6] = {0, 25, 255, 0, 255, 77};
  EXPECT_EQ(memcmp(chroma, want, 6), 0);
}

}  // namespace
