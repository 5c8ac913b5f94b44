/*
 * Checks the bitmap edit functions and their helpers on small bitmaps built in plain vectors.
 * Buffers are filled with a known byte first, so a refused call can be shown to have left them
 * alone by scanning for that byte afterwards. In the refusals of the bitmap calls, code 2 mostly
 * answers bad arguments or descriptors, and 3 answers empty bitmaps, unsupported layouts or
 * bitmaps of different sizes. Calls that are meant to succeed come after the scans of the buffers
 * they may write. Tests that need a manager handle share one fixture, which makes a new handle for
 * each test.
 */
#include "postprocess/mdedit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/komg.h"
#include "platform/mcolor.h"

namespace {

// The table lists the codes a caller may see and the last argument says how many of its entries
// count. A listed code passes unchanged, an unlisted one such as 5 becomes 2, and 0 stays 0.
TEST(EditUtil, ErrorCodeFilter) {
  EXPECT_EQ(MdUtilConvertErrorCode(5, g_dwResampleReturn, 3), 2);
  EXPECT_EQ(MdUtilConvertErrorCode(4, g_dwResampleReturn, 3), 4);
  EXPECT_EQ(MdUtilConvertErrorCode(3, g_dwFillColorReturn, 3), 3);
  EXPECT_EQ(MdUtilConvertErrorCode(0, g_dwResampleReturn, 3), 0);
  // The same code 3 passes with the fill table and a count of 3, so both the table and the count
  // matter to the answer.
  EXPECT_EQ(MdUtilConvertErrorCode(3, g_dwResampleReturn, 2), 2);  // only the first two entries count
}

TEST(EditUtil, Rectangles) {
  // Right and bottom are exclusive: ok ends at 10 in a 10 x 10 bitmap and passes, while wide ends
  // one past it. empty has left equal to right, so it holds no pixel.
  const MRECT ok = {0, 0, 10, 10}, wide = {0, 0, 11, 10}, empty = {3, 3, 3, 5}, neg = {-1, 0, 4, 4};
  EXPECT_TRUE(MdUtilIsRectValid(&ok, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(&wide, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(&empty, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(&neg, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(nullptr, 10, 10));
  MRECT r = {1, 2, 5, 7};
  // The edges swap roles when mirrored in height 10: the new top is 10 - 7 = 3 and the new bottom
  // is 10 - 2 = 8, which keeps top below bottom and the height at 5.
  MdUtilFlipUpDownRect(10, &r);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.bottom, 8);
  EXPECT_EQ(r.left, 1);
}

TEST(EditUtil, CopyStreamWholeAndShortWrite) {
  std::vector<uint8_t> data(5000);
  // The pattern makes a wrong start visible: byte 0 is 0, but byte 1234 is 8638 modulo 256 = 190,
  // so a copy that began at the seek position would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  MSTREAM* src = MStreamOpenFromMemoryBlock(data.data(), static_cast<int32_t>(data.size()));
  ASSERT_NE(src, nullptr);
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 1234);  // the copy starts at the beginning anyway
  // A null block of size 0 opens a stream that grows as it is written, here to 5000 bytes.
  MSTREAM* grow = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_NE(grow, nullptr);
  EXPECT_EQ(MdUtilCopyStream(src, grow), MRC_OK);
  ASSERT_EQ(MStreamGetSize(grow), 5000);
  std::vector<uint8_t> back(5000);
  MStreamSeek(grow, MSTREAM_SEEK_BEGIN, 0);
  EXPECT_EQ(MStreamRead(grow, back.data(), 5000), 5000);
  EXPECT_EQ(back, data);
  // A destination that takes only 100 bytes: reported, no endless loop.
  std::vector<uint8_t> small(100);
  MSTREAM* fixed = MStreamOpenFromMemoryBlock(small.data(), 100);
  ASSERT_NE(fixed, nullptr);
  // The source was already copied once, so the comparison of the first 100 bytes also shows that
  // each copy rewinds it. What fitted before the failure stays in the destination.
  EXPECT_EQ(MdUtilCopyStream(src, fixed), MRC_WRITE_FAILED);
  EXPECT_EQ(memcmp(small.data(), data.data(), 100), 0);
  // The two null cases differ: no destination counts as success, no source is an invalid
  // parameter.
  EXPECT_EQ(MdUtilCopyStream(src, nullptr), MRC_OK);
  EXPECT_EQ(MdUtilCopyStream(nullptr, grow), MRC_INVALID_PARAM);
  MStreamClose(fixed);
  MStreamClose(grow);
  MStreamClose(src);
}

TEST(EditUtil, ParameterSetUp) {
  MBITMAP src = {}, dst = {};
  src.colorID = MCOLORID_I420;
  src.width = 64;
  src.height = 48;
  dst.colorID = MCOLORID_RGB565;
  dst.width = 32;
  dst.height = 24;
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  MPP_FORMAT sf = {}, df = {};
  const MRECT sr = {8, 4, 40, 28};
  // The source format takes the size of its rectangle, 40 - 8 = 32 by 28 - 4 = 24, not the 64 x 48
  // of the bitmap. A null rectangle stands for the whole bitmap, so the destination is 32 x 24
  // too.
  ASSERT_EQ(MdUtilInitPPPara(&src, &dst, &sr, nullptr, &p, &sf, &df), MRC_OK);
  EXPECT_EQ(sf.colorID, MCOLORID_I420);
  EXPECT_EQ(sf.width, 32);
  EXPECT_EQ(sf.height, 24);
  EXPECT_EQ(df.width, 32);
  EXPECT_EQ(df.height, 24);
  EXPECT_EQ(p.mode, 256);
  EXPECT_EQ(p.smoothing, 2);
  EXPECT_EQ(p.orientation, 0);
  dst.height = -24;
  // Negative heights are not treated alike: the destination's is refused, while the source's is
  // accepted below and reported as its absolute value, 48. A height of 0 is refused.
  EXPECT_EQ(MdUtilInitPPPara(&src, &dst, nullptr, nullptr, &p, &sf, &df), MRC_INVALID_PARAM);
  src.height = -48;
  ASSERT_EQ(MdUtilInitPPPara(&src, &dst, nullptr, nullptr, &p, &sf, &df), MRC_OK);
  EXPECT_EQ(sf.height, 48);
  src.height = 0;
  EXPECT_EQ(MdUtilInitPPPara(&src, &dst, nullptr, nullptr, &p, &sf, &df), MRC_INVALID_PARAM);
}

TEST(EditUtil, ColourIdsAndMark) {
  // The odd starting values show whether the call wrote: for ARGB8888 both outputs keep them, for
  // RGB565 both are replaced.
  MCOLORID out = 7;
  int32_t flag = 9;
  s_ChangeColorFormat(MCOLORID_ARGB8888, &out, &flag);
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(flag, 9);
  s_ChangeColorFormat(MCOLORID_RGB565, &out, &flag);
  EXPECT_EQ(out, MCOLORID_RGB565);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(MdUtilPixelFormatNew2Old(MCOLORID_RGB565), MdUtilsNewColorID2Old(MCOLORID_RGB565));
  int32_t w = 0, h = 0;
  EXPECT_EQ(MdUtilsGetLogoSize(&w, &h), MRC_OK);
  EXPECT_EQ(w, 62);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(MdUtilsGetLogoSize(nullptr, &h), MRC_INVALID_PARAM);
  EXPECT_EQ(MdUtilAddLogoEx(MCOLORID_BGR888), MRC_OK);
  EXPECT_EQ(MdUtilAddLogoEx(MCOLORID_I420), MRC_UNSUPPORTED);
}

// Supplies the manager handle and tight RGB888 bitmaps whose bytes all start as 7.
class EditBitmap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KOMG_Create(nullptr, &mgr_), MRC_OK); }
  void TearDown() override { KOMG_Destroy(mgr_); }
  // The bitmap points into px, so the vector must outlive it and must not be resized while it is
  // in use. The buffer is exactly w * h * 3 bytes, 72 for 6 x 4, with no slack after the last row.
  static MBITMAP Rgb(std::vector<uint8_t>* px, int32_t w, int32_t h) {
    px->assign(static_cast<size_t>(w) * h * 3, 7);
    return MBITMAP{MCOLORID_RGB888, w, h, {w * 3, 0, 0}, {px->data(), nullptr, nullptr}};
  }
  // Starts as null because gtest runs TearDown even when SetUp fails, and KOMG_Destroy would
  // otherwise be handed an indeterminate value.
  KOMG_HMGR mgr_ = nullptr;
};

TEST_F(EditBitmap, BadArgumentsAnswerWithACodeAndWriteNothing) {
  std::vector<uint8_t> a, b;
  MBITMAP src = Rgb(&a, 6, 4), dst = Rgb(&b, 4, 6);
  const MRECT all = {0, 0, 6, 4};
  EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, nullptr, &dst, &all, &all, 0, 0), 2);
  EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, &src, &dst, nullptr, &all, 0, 0), 2);
  EXPECT_EQ(MdBitmapCrop(mgr_, &src, &dst, nullptr), 2);
  EXPECT_EQ(MdBitmapFlip(mgr_, &src, nullptr, 1), 2);
  EXPECT_EQ(MdBitmapRotate(mgr_, &src, &dst, -90), 2);
  EXPECT_EQ(MdBitmapColorConvert(mgr_, &src, &dst), 3);  // sizes differ
  MBITMAP empty = src;
  empty.width = 0;
  EXPECT_EQ(MdBitmapResample(mgr_, &empty, &dst), 3);
  // A quarter turn of 6 x 4 gives 4 x 6, the size of dst, so this call succeeds where the same
  // bitmaps were refused for colour conversion.
  EXPECT_EQ(MdBitmapRotate(mgr_, &src, &dst, 90), 0);
  for (uint8_t v : a) ASSERT_EQ(v, 7);
}

TEST_F(EditBitmap, FillRefusals) {
  std::vector<uint8_t> a, m(12, 0);
  MBITMAP bmp = Rgb(&a, 5, 3);
  const MRECT r = {0, 0, 5, 3};
  MBITMAP mask = {MCOLORID_GRAY8, 4, 3, {4, 0, 0}, {m.data(), nullptr, nullptr}};
  EXPECT_EQ(MdBitmapFillColor(mgr_, nullptr, 0xFF, &r, nullptr, 100), 2);
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, nullptr, nullptr, 100), 2);
  // Opacity 0 is a success that draws nothing; the scan for 7 further down covers this call as
  // well as the refusals. Below 0 it is an error.
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, nullptr, 0), 0);
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, nullptr, -1), 2);
  mask.colorID = MCOLORID_RGB888;
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, &mask, 50), 2);
  mask.colorID = MCOLORID_GRAY8, mask.width = 0;
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, &mask, 50), 3);
  // Only the layout id changes, so the 3 comes from YUYV not being fillable.
  MBITMAP yuyv = bmp;
  yuyv.colorID = MCOLORID_YUYV;
  EXPECT_EQ(MdBitmapFillColor(mgr_, &yuyv, 0xFF, &r, nullptr, 50), 3);
  MBITMAP noPixels = bmp;
  noPixels.plane[0] = nullptr;
  EXPECT_EQ(MdBitmapFillColor(mgr_, &noPixels, 0, &r, nullptr, 100), 2);
  for (uint8_t v : a) ASSERT_EQ(v, 7);
  uint8_t y, u, v;
  EXPECT_EQ(MdUtilRGB2YUV(mgr_, 1, 2, 3, nullptr, &u, &v), 2);
  EXPECT_EQ(MdUtilRGB2YUV(mgr_, 0, 0, 0, &y, &u, &v), 0);
}


TEST_F(EditBitmap, HostileCropRectanglesAreRefusedBeforeAnyArithmetic) {
  std::vector<uint8_t> a, b;
  MBITMAP src = Rgb(&a, 6, 4), dst = Rgb(&b, 6, 4);
  // Plain subtraction would mislead here: INT_MAX - INT_MIN does not fit 32 bits, and INT_MIN - 5
  // would wrap to 2147483643, a width that looks valid. The edges must therefore be compared with
  // the bitmap before a size is computed. The last rows are ordinary misses: one column too far
  // left or right, empty, and reversed.
  const MRECT cases[] = {
      {INT_MIN, 0, INT_MAX, 4}, {0, INT_MIN, 6, INT_MAX}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
      {INT_MIN, INT_MIN, 1, 1}, {5, 0, INT_MIN, 4},          {0, 0, INT_MAX, INT_MAX},
      {-1, 0, 5, 4},            {0, 0, 7, 4},                 {2, 2, 2, 3},
      {3, 1, 2, 4},
  };
  for (const MRECT& r : cases) {
    EXPECT_EQ(MdBitmapCrop(mgr_, &src, &dst, &r), 2) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(MdBitmapCropResample(mgr_, &src, &dst, &r, &r), 2);
    EXPECT_EQ(MdBitmapCropRotFlipResampleEx(mgr_, &src, &dst, &r, &r, 0, 0, 1), 2);
  }
  for (uint8_t v : b) ASSERT_EQ(v, 7);
  // The empty-bitmap code still comes first.
  MBITMAP empty = src;
  empty.height = 0;
  // The rectangle is bad as well, yet the answer is 3 and not 2, which fixes the order of the two
  // checks.
  EXPECT_EQ(MdBitmapCrop(mgr_, &empty, &dst, &cases[0]), 3);
  // Flipping a hostile rectangle wraps instead of overflowing.
  MRECT r = {0, INT_MIN, 0, INT_MAX};
  // The new top is INT_MAX - INT_MAX = 0. The new bottom would be INT_MAX - INT_MIN, the
  // difference that does not fit.
  MdUtilFlipUpDownRect(INT_MAX, &r);
  EXPECT_EQ(r.top, 0);
  MPP_PARAM p;
  MPP_FORMAT sf, df;
  const MRECT wide = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  EXPECT_EQ(MdUtilInitPPPara(&src, &dst, &wide, &wide, &p, &sf, &df), MRC_OK);  // sizes only, no access
  const MRECT ok = {1, 1, 5, 3};
  // A proper rectangle on the same bitmaps is accepted, so the refusals above were due to the
  // rectangles. It may write to dst and so has to follow the scan of b.
  EXPECT_EQ(MdBitmapCrop(mgr_, &src, &dst, &ok), 0);
}

// Each entry point refuses descriptors whose planes cannot hold the
// bitmap, before it reads or writes a pixel (the buffers are exactly as
// large as their honest descriptors say, so ASan sees any access past them).
TEST_F(EditBitmap, BadDescriptorsAreRefusedByEveryEntryPoint) {
  std::vector<uint8_t> a, b, big, m(6 * 4, 0), y(6 * 4 + 2 * 3 * 2, 9);
  // The 70 x 30 bitmap has room for the mark. A bitmap that is too small also answers 2, which
  // would hide whether the descriptor was checked.
  const MBITMAP good = Rgb(&a, 6, 4), goodDst = Rgb(&b, 6, 4), goodBig = Rgb(&big, 70, 30);
  const MBITMAP mask = {MCOLORID_GRAY8, 6, 4, {6, 0, 0}, {m.data(), nullptr, nullptr}};
  struct Case {
    const char* what;
    void (*spoil)(MBITMAP*);
  } cases[] = {
      {"short rows", [](MBITMAP* p) { p->pitch[0] = 1; }},
      {"zero pitch", [](MBITMAP* p) { p->pitch[0] = 0; }},
      {"pitch INT_MIN", [](MBITMAP* p) { p->pitch[0] = INT_MIN; }},
      {"width past the rows", [](MBITMAP* p) { p->width = INT_MAX; }},
      {"no pixels", [](MBITMAP* p) { p->plane[0] = nullptr; }},
      {"rows past the end of memory", [](MBITMAP* p) { p->height = INT_MAX, p->pitch[0] = INT_MAX; }},
      {"rows below address 0", [](MBITMAP* p) { p->pitch[0] = -0x7FFFFF00; }},
  };
  const MRECT small = {0, 0, 2, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each case keep one spoiled field from carrying over into the next case.
    MBITMAP bad = good, badDst = goodDst, badMask = mask, badBig = goodBig, s = good, d = goodDst, mk = mask;
    c.spoil(&bad);
    c.spoil(&badDst);
    c.spoil(&badMask);
    c.spoil(&badBig);
    // The 2 x 2 rectangle lies inside the bitmap in every case, so the descriptor is the one thing
    // left to refuse.
    EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, &bad, &d, &small, &small, 0, 0), 2);
    EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, &s, &badDst, &small, &small, 0, 0), 2);
    EXPECT_EQ(MdBitmapCropRotFlipResampleEx_Dither(mgr_, &bad, &d, &small, &small, 0, 0, 1), 2);
    // Dither applies only to 16-bit RGB destinations, so the spoiled one is relabelled to get past
    // the plain route.
    MBITMAP d565 = badDst;
    d565.colorID = MCOLORID_RGB565;
    EXPECT_EQ(MdBitmapCropRotFlipResampleEx(mgr_, &s, &d565, &small, &small, 0, 0, 1), 2);
    EXPECT_EQ(MdBitmapCrop(mgr_, &bad, &d, &small), 2);
    EXPECT_EQ(MdBitmapFillColor(mgr_, &badDst, 0x123456, &small, nullptr, 50), 2);
    EXPECT_EQ(MdBitmapFillColor(mgr_, &badDst, 0, &small, nullptr, 100), 2);
    EXPECT_EQ(MdBitmapFillColor(mgr_, &d, 0x123456, &small, &badMask, 50), 2);
    EXPECT_EQ(MdGetMaskBuffer(&bad, 0, 0xFF, &mk), 2);
    EXPECT_EQ(MdGetMaskBuffer(&s, 0, 0xFF, &badMask), 2);
    EXPECT_EQ(MdUtilsAddLogo(&badBig, 0, 0), 2);
  }
  for (uint8_t v : a) ASSERT_EQ(v, 7);
  for (uint8_t v : b) ASSERT_EQ(v, 7);
  for (uint8_t v : big) ASSERT_EQ(v, 7);
  for (uint8_t v : m) ASSERT_EQ(v, 0);
  // Planar: missing or short chroma planes.
  MBITMAP i420 = {MCOLORID_I420, 6, 4, {6, 3, 3}, {y.data(), y.data() + 24, y.data() + 30}};
  MBITMAP d = goodDst;
  const MRECT whole = {0, 0, 6, 4};
  MBITMAP noV = i420;
  noV.plane[2] = nullptr;
  EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, &noV, &d, &whole, &whole, 0, 0), 2);
  MBITMAP shortU = i420;
  // Chroma rows need 6 / 2 = 3 bytes, so 2 is one short.
  shortU.pitch[1] = 2;
  EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, &shortU, &d, &whole, &whole, 0, 0), 2);
  EXPECT_EQ(MdBitmapFillColor(mgr_, &noV, 0x123456, &whole, nullptr, 50), 2);
  for (uint8_t v : b) ASSERT_EQ(v, 7);
  // The intact descriptor is accepted, which ties the refusals to the spoiled chroma planes. This
  // call writes b, so it comes after the scan.
  EXPECT_EQ(MdBitmapCropRotFlipResample(mgr_, &i420, &d, &whole, &whole, 0, 0), 0);
}

TEST_F(EditBitmap, DitheredEntryPointsRouteAndRefuse) {
  std::vector<uint8_t> a, b, c(6 * 4 * 2, 7), e(6 * 4 * 2, 7);
  MBITMAP src = Rgb(&a, 6, 4), rgb = Rgb(&b, 6, 4);
  // Varied bytes replace the uniform 7s, so equal results mean equal pixels. They are written in
  // place, which keeps the pointer in src valid.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 37);
  MBITMAP d565 = {MCOLORID_RGB565, 6, 4, {12, 0, 0}, {c.data(), nullptr, nullptr}};
  MBITMAP plain565 = {MCOLORID_RGB565, 6, 4, {12, 0, 0}, {e.data(), nullptr, nullptr}};
  // Without dither, or into a layout other than 16-bit RGB: the plain call.
  EXPECT_EQ(MdBitmapResampleEx(mgr_, &src, &d565, 0), 0);
  EXPECT_EQ(MdBitmapResample(mgr_, &src, &plain565), 0);
  EXPECT_EQ(c, e);
  EXPECT_EQ(MdBitmapColorConvertEx(mgr_, &src, &rgb, 1), 0);
  EXPECT_EQ(a, b);
  // Refusals.
  MBITMAP other = {MCOLORID_RGB565, 5, 4, {12, 0, 0}, {c.data(), nullptr, nullptr}};
  EXPECT_EQ(MdBitmapColorConvertEx(mgr_, &src, &other, 1), 3);
  EXPECT_EQ(MdBitmapColorConvertEx(mgr_, nullptr, &other, 1), 2);
  EXPECT_EQ(MdBitmapResampleEx(mgr_, &src, nullptr, 1), 2);
  const MRECT all = {0, 0, 6, 4};
  EXPECT_EQ(MdBitmapCropRotFlipResampleEx(mgr_, &src, &d565, &all, &all, 45, 0, 1), 2);
  EXPECT_EQ(MdBitmapCropRotFlipResampleEx(mgr_, &src, &d565, nullptr, &all, 0, 0, 1), 2);
  MBITMAP empty = src;
  empty.width = 0;
  EXPECT_EQ(MdBitmapCropRotFlipResampleEx(mgr_, &empty, &d565, &all, &all, 0, 0, 1), 3);
  // Dithered through the intermediate: succeeds and leaves the rest alone.
  std::fill(c.begin(), c.end(), 7);
  const MRECT part = {1, 1, 5, 3};
  // Turned, mirrored and dithered into part only: columns 1 to 4 at two bytes each are bytes 2 to
  // 9 of rows 1 and 2. The loop below demands the old 7 everywhere else.
  EXPECT_EQ(MdBitmapCropRotFlipResampleEx(mgr_, &src, &d565, &all, &part, 90, 1, 1), 0);
  for (int32_t yy = 0; yy < 4; ++yy)
    for (int32_t xx = 0; xx < 12; ++xx)
      if (yy < 1 || yy >= 3 || xx < 2 || xx >= 10) { ASSERT_EQ(c[yy * 12 + xx], 7) << xx << "," << yy; }
}

TEST(EditMask, Refusals) {
  // The mask starts as 0x5A, which is neither 0 nor 255, so any write by a refused call would
  // show.
  std::vector<uint8_t> px(4 * 3 * 3, 0), m(4 * 3, 0x5A);
  MBITMAP rgb = {MCOLORID_RGB888, 4, 3, {12, 0, 0}, {px.data(), nullptr, nullptr}};
  MBITMAP mask = {MCOLORID_GRAY8, 4, 3, {4, 0, 0}, {m.data(), nullptr, nullptr}};
  EXPECT_EQ(MdGetMaskBuffer(nullptr, 0, 1, &mask), 2);
  EXPECT_EQ(MdGetMaskBuffer(&rgb, 0, 1, nullptr), 2);
  EXPECT_EQ(MdGetMaskBuffer(&rgb, 0x00123456, 0x00123456, &mask), 2);
  EXPECT_EQ(MdGetMaskBuffer(&rgb, 0x01123456, 0x02123456, &mask), 2);  // differ only above the colour bits
  MBITMAP bgr = rgb;
  bgr.colorID = MCOLORID_BGR888;
  EXPECT_EQ(MdGetMaskBuffer(&bgr, 0, 1, &mask), 3);
  MBITMAP notGrey = mask;
  notGrey.colorID = MCOLORID_INDEX8;
  EXPECT_EQ(MdGetMaskBuffer(&rgb, 0, 1, &notGrey), 3);
  MBITMAP smaller = mask;
  smaller.height = 2;
  EXPECT_EQ(MdGetMaskBuffer(&rgb, 0, 1, &smaller), 2);
  for (uint8_t v : m) ASSERT_EQ(v, 0x5A);
  EXPECT_EQ(MdGetMaskBuffer(&rgb, 0xFFFFFF, 0, &mask), 0);
  for (uint8_t v : m) ASSERT_EQ(v, 255);  // every pixel is colour B
}

TEST(EditMark, RefusalsAndClamping) {
  std::vector<uint8_t> px(63 * 21 * 2, 0x77);
  // The logo size is 62 x 20, and the bitmap must be larger by at least one in both directions: 63
  // x 21 is the smallest accepted, and 62 columns or 20 rows are refused below.
  MBITMAP b = {MCOLORID_RGB565, 63, 21, {126, 0, 0}, {px.data(), nullptr, nullptr}};
  EXPECT_EQ(MdUtilsAddLogo(nullptr, 0, 0), 2);
  MBITMAP narrow = b;
  narrow.width = 62;
  EXPECT_EQ(MdUtilsAddLogo(&narrow, 0, 0), 2);
  MBITMAP low = b;
  low.height = 20;
  EXPECT_EQ(MdUtilsAddLogo(&low, 0, 0), 2);
  MBITMAP yuyv = b;
  yuyv.colorID = MCOLORID_YUYV;
  EXPECT_EQ(MdUtilsAddLogo(&yuyv, 0, 0), 3);
  for (uint8_t v : px) ASSERT_EQ(v, 0x77);
  // Far outside: clamped to (1, 1), the last place with two spare pixels.
  EXPECT_EQ(MdUtilsAddLogo(&b, INT_MAX, INT_MAX), 0);
  for (int32_t x = 0; x < 63; ++x) ASSERT_EQ(px[x * 2], 0x77) << x;            // row 0 untouched
  for (int32_t y = 0; y < 21; ++y) ASSERT_EQ(px[y * 126 + 0], 0x77) << y;      // column 0 untouched
  // Two bytes per pixel and 126 per row put this at row 1, column 2.
  EXPECT_EQ(px[1 * 126 + 2 * 2 + 0], 0x00);  // frame edge (1 + 1, 1): black
  EXPECT_EQ(px[19 * 126 + 61 * 2], 0x77);    // stamp ends at column 60, row 18
}

}  // namespace
