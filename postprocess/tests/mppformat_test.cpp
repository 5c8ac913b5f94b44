/*
 * Checks the steps that turn a colour id and the caller's buffers into what a conversion works on.
 * An id is first mapped to a pixel description, from which the layout test derives sample size,
 * sampling and plane pointers, in that order. The remaining tests cover the bit-mask helpers and
 * the fixed-point product on their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mcolor.h"
#include "postprocess/mppint.h"

namespace {

// The description is zeroed first, so a field the mapping leaves alone reads as 0. Callers look at
// rc before relying on it.
MPP_PIXEL_INFO mapped(MCOLORID id, MRESULT* rc) {
  MPP_PIXEL_INFO info;
  memset(&info, 0, sizeof(info));
  const MPP_FORMAT f = {id, 10, 6, nullptr};
  *rc = MMapPixel(&info, &f);
  return info;
}

TEST(MapPixel, RgbMasks) {
  const struct {
    MCOLORID id;
    uint32_t bits, r, g, b;
  } cases[] = {
      {MCOLORID_RGB565, 16, 0xF800, 0x07E0, 0x001F},
      {MCOLORID_BGR565, 16, 0x001F, 0x07E0, 0xF800},
      {MCOLORID_RGB888, 24, 0xFF0000, 0xFF00, 0xFF},
      {MCOLORID_BGR888, 24, 0xFF, 0xFF00, 0xFF0000},
      {MCOLORID_RGBA8888, 32, 0xFF000000, 0x00FF0000, 0x0000FF00},
      {MCOLORID_XRGB8888, 32, 0xFF0000, 0xFF00, 0xFF},
      {MCOLORID_RGB555, 16, 0x7C00, 0x03E0, 0x001F},
  };
  for (const auto& c : cases) {
    MRESULT rc;
    const MPP_PIXEL_INFO p = mapped(c.id, &rc);
    ASSERT_EQ(rc, MRC_OK) << std::hex << c.id;
    EXPECT_EQ(p.code, MPP_CODE_RGB);
    EXPECT_EQ(p.bitsOrStd, c.bits) << std::hex << c.id;
    // The masks are stored blue first: f4[0] is blue, f4[1] green and f4[2] red, whatever their
    // order in the pixel.
    EXPECT_EQ(p.f4[2], c.r) << std::hex << c.id;
    EXPECT_EQ(p.f4[1], c.g) << std::hex << c.id;
    EXPECT_EQ(p.f4[0], c.b) << std::hex << c.id;
    EXPECT_EQ(p.width, 10);
    EXPECT_EQ(p.height, 6);
  }
}

TEST(MapPixel, YuvCodesAndStandards) {
  // For YUV the shared fields change meaning: bitsOrStd holds the colour standard and f4[1] the
  // horizontal subsampling. In the ids, 0x1000 selects full range and 0x2000 the 709 matrix, so
  // 0x50003811 means both.
  const struct {
    MCOLORID id;
    uint32_t code, std;
    int32_t hsub, vsub;
  } cases[] = {
      {MCOLORID_I420, 1025, MPP_STD_601_VIDEO, 2, 2},
      {0x50001811, 1025, MPP_STD_601_FULL, 2, 2},
      {0x50002811, 1025, MPP_STD_709_VIDEO, 2, 2},
      {0x50003811, 1025, MPP_STD_709_FULL, 2, 2},
      {MCOLORID_YV12, 769, MPP_STD_601_VIDEO, 2, 2},
      {MCOLORID_PLANAR_H2V4, 1024, MPP_STD_601_VIDEO, 2, 4},
      {MCOLORID_YUYV, 513, MPP_STD_601_VIDEO, 2, 1},
      {0x50000110, 529, MPP_STD_601_VIDEO, 2, 1},
      {MCOLORID_NV21, 0x70000002, MPP_STD_601_VIDEO, 2, 2},
      {0x70001003, 0x70000003, MPP_STD_601_FULL, 2, 2},
      {MCOLORID_GRAY8, 640, MPP_STD_601_VIDEO, 1, 1},
  };
  for (const auto& c : cases) {
    MRESULT rc;
    const MPP_PIXEL_INFO p = mapped(c.id, &rc);
    ASSERT_EQ(rc, MRC_OK) << std::hex << c.id;
    EXPECT_EQ(p.code, c.code) << std::hex << c.id;
    EXPECT_EQ(p.bitsOrStd, c.std) << std::hex << c.id;
    EXPECT_EQ(static_cast<int32_t>(p.f4[1]), c.hsub) << std::hex << c.id;
    EXPECT_EQ(p.vsub1, c.vsub) << std::hex << c.id;
  }
  // A known leading digit is not enough: 0x50000100 is refused although 0x50000110 maps.
  for (MCOLORID bad : {0x42000000u, 0x65000000u, 0x20000000u, 0x80000000u, 0x50000100u, 0x70000007u, 0x14000444u}) {
    MRESULT rc;
    mapped(bad, &rc);
    EXPECT_EQ(rc, MRC_UNSUPPORTED) << std::hex << bad;
  }
}

TEST(Layout, PlanesOfTheCallersBuffers) {
  uint8_t buf[64];
  uint8_t* planes[3] = {buf, buf + 20, buf + 40};
  const int32_t pitches[3] = {8, 4, 4};
  MRESULT rc;
  MPP_PIXEL_INFO p = mapped(MCOLORID_YV12, &rc);
  MPP_PLANE_LAYOUT l;
  memset(&l, 0, sizeof(l));
  MPP_SAMPLING s;
  ASSERT_EQ(MFormatColorID_GetBPP(&p, &l), 8);
  ASSERT_EQ(MInitConvertParam(&p, &l, &s), MRC_OK);
  // Has to come last, since it takes l.code, which the memset left at 0 for the earlier calls to
  // fill.
  MInitConvertData(l.code, &l, planes, pitches);
  EXPECT_EQ(l.plane[1], buf + 40);  // V plane first: the pointers swap, pitches stay
  EXPECT_EQ(l.plane[2], buf + 20);
  EXPECT_EQ(l.planar, 1);
  p = mapped(MCOLORID_UYVY, &rc);
  // Clears what the planar layout left behind, so that the packed results come from this run
  // alone.
  memset(&l, 0, sizeof(l));
  ASSERT_EQ(MFormatColorID_GetBPP(&p, &l), 16);
  ASSERT_EQ(MInitConvertParam(&p, &l, &s), MRC_OK);
  MInitConvertData(l.code, &l, planes, pitches);
  // UYVY stores U, Y, V, Y, so luma starts at byte 1 and the chroma planes at 0 and 2 of the same
  // buffer. All use its pitch of 8, and chroma advances 4 bytes per pixel pair.
  EXPECT_EQ(l.plane[0], buf + 1);
  EXPECT_EQ(l.plane[1], buf + 0);
  EXPECT_EQ(l.plane[2], buf + 2);
  EXPECT_EQ(l.pitch[2], 8);
  EXPECT_EQ(l.xStep[1], 4);
  EXPECT_EQ(l.packed, 1);
  EXPECT_EQ(s.h[1], 2);
}

TEST(Masks, SizeAndPosition) {
  EXPECT_EQ(MGetMaskSize(0xF800), 5);
  EXPECT_EQ(MGetMaskPos(0xF800), 11);
  EXPECT_EQ(MGetMaskSize(0xFF000000), 8);
  EXPECT_EQ(MGetMaskPos(0xFF000000), 24);
  // An empty mask has no lowest set bit to find; both helpers must still return, with 0.
  EXPECT_EQ(MGetMaskPos(0), 0);
  EXPECT_EQ(MGetMaskSize(0), 0);
}

TEST(Adjust, ByteWiseProduct) {
  // |f| |v| / 256 with the lowest byte's product rounded.
  EXPECT_EQ(MUL16x32_8Bit(256, 0x123456), 0x123456);
  // 128 stands for one half: 3 * 128 / 256 = 1.5 rounds to 2, and 1 * 128 / 256 = 0.5 rounds to 1.
  EXPECT_EQ(MUL16x32_8Bit(128, 3), 2);
  EXPECT_EQ(MUL16x32_8Bit(128, 1), 1);
  EXPECT_EQ(MUL16x32_8Bit(-256, 1000), -1000);
  EXPECT_EQ(MUL16x32_8Bit(256, -1000), -1000);
  EXPECT_EQ(MUL16x32_8Bit(-512, -1000), 2000);
  EXPECT_EQ(MUL16x32_8Bit(0, 123456), 0);
}

}  // namespace
