#include "postprocess/mdedit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/komg.h"
#include "platform/mcolor.h"

namespace {

TEST(EditUtil, ErrorCodeFilter) {
  EXPECT_EQ(MdUtilConvertErrorCode(5, g_dwResampleReturn, 3), 2);
  EXPECT_EQ(MdUtilConvertErrorCode(4, g_dwResampleReturn, 3), 4);
  EXPECT_EQ(MdUtilConvertErrorCode(3, g_dwFillColorReturn, 3), 3);
  EXPECT_EQ(MdUtilConvertErrorCode(0, g_dwResampleReturn, 3), 0);
  EXPECT_EQ(MdUtilConvertErrorCode(3, g_dwResampleReturn, 2), 2);  // only the first two entries count
}

TEST(EditUtil, Rectangles) {
  const MRECT ok = {0, 0, 10, 10}, wide = {0, 0, 11, 10}, empty = {3, 3, 3, 5}, neg = {-1, 0, 4, 4};
  EXPECT_TRUE(MdUtilIsRectValid(&ok, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(&wide, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(&empty, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(&neg, 10, 10));
  EXPECT_FALSE(MdUtilIsRectValid(nullptr, 10, 10));
  MRECT r = {1, 2, 5, 7};
  MdUtilFlipUpDownRect(10, &r);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.bottom, 8);
  EXPECT_EQ(r.left, 1);
}

TEST(EditUtil, CopyStreamWholeAndShortWrite) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  MSTREAM* src = MStreamOpenFromMemoryBlock(data.data(), static_cast<int32_t>(data.size()));
  ASSERT_NE(src, nullptr);
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 1234);  // the copy starts at the beginning anyway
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
  EXPECT_EQ(MdUtilCopyStream(src, fixed), MRC_WRITE_FAILED);
  EXPECT_EQ(memcmp(small.data(), data.data(), 100), 0);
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
  EXPECT_EQ(MdUtilInitPPPara(&src, &dst, nullptr, nullptr, &p, &sf, &df), MRC_INVALID_PARAM);
  src.height = -48;
  ASSERT_EQ(MdUtilInitPPPara(&src, &dst, nullptr, nullptr, &p, &sf, &df), MRC_OK);
  EXPECT_EQ(sf.height, 48);
  src.height = 0;
  EXPECT_EQ(MdUtilInitPPPara(&src, &dst, nullptr, nullptr, &p, &sf, &df), MRC_INVALID_PARAM);
}

TEST(EditUtil, ColourIdsAndMark) {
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

class EditBitmap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KOMG_Create(nullptr, &mgr_), MRC_OK); }
  void TearDown() override { KOMG_Destroy(mgr_); }
  static MBITMAP Rgb(std::vector<uint8_t>* px, int32_t w, int32_t h) {
    px->assign(static_cast<size_t>(w) * h * 3, 7);
    return MBITMAP{MCOLORID_RGB888, w, h, {w * 3, 0, 0}, {px->data(), nullptr, nullptr}};
  }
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
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, nullptr, 0), 0);
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, nullptr, -1), 2);
  mask.colorID = MCOLORID_RGB888;
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, &mask, 50), 2);
  mask.colorID = MCOLORID_GRAY8, mask.width = 0;
  EXPECT_EQ(MdBitmapFillColor(mgr_, &bmp, 0xFF, &r, &mask, 50), 3);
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

}  // namespace
