#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "platform/mcolor.h"

namespace {

// Hexadecimal text for messages (stream manipulators are function pointers,
// which the sanitizer flags on Thumb code).
std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

// The old/new pair table, typed independently: {old, new, alias}.
const uint32_t kPairs[57][3] = {
    {1, 0x16001777, 0},  {2, 0x16000777, 0},  {3, 0x16000555, 0},  {4, 0x16001555, 0},
    {5, 0x15000454, 0},  {6, 0x15001454, 0},  {7, 0x50001210, 0},  {7, 0x50000210, 1},
    {8, 0x50001010, 0},  {8, 0x50000010, 1},  {9, 0x50001410, 0},  {9, 0x50000410, 1},
    {10, 0x50001610, 0}, {10, 0x50000610, 1}, {11, 0x50001210, 0}, {11, 0x50000210, 1},
    {12, 0x50001010, 0}, {12, 0x50000010, 1}, {13, 0x50001610, 0}, {13, 0x50000610, 1},
    {14, 0x50001410, 0}, {14, 0x50000410, 1}, {15, 0x50001811, 0}, {15, 0x50000811, 1},
    {17, 0x15000333, 0}, {33, 0x15001333, 0}, {19, 0x50001801, 0}, {19, 0x50000801, 1},
    {20, 0x50001810, 0}, {20, 0x50000810, 1}, {21, 0x50001800, 0}, {21, 0x50000800, 1},
    {22, 0x41000000, 0}, {23, 0x42000000, 0}, {24, 0x43000000, 0}, {25, 0x44000000, 0},
    {26, 0x61000000, 0}, {27, 0x62000000, 0}, {28, 0x63000000, 0}, {29, 0x64001000, 0},
    {29, 0x64000000, 1}, {30, 0x65000000, 0}, {32, 0x15000444, 0}, {31, 0x15001444, 0},
    {36, 0x37001777, 0}, {37, 0x37000777, 0}, {36, 0x37005777, 0}, {39, 0x50001A11, 0},
    {39, 0x50000A11, 1}, {40, 0x50001510, 0}, {40, 0x50000510, 1}, {41, 0x50001710, 0},
    {41, 0x50000710, 1}, {42, 0x50001830, 0}, {42, 0x50000830, 1}, {43, 0x50001803, 0},
    {43, 0x50000803, 1},
};

TEST(ColorTable, HoldsTheFiftySevenPairsInOrder) {
  for (int i = 0; i < 57; ++i) {
    EXPECT_EQ(g_arrColorPair[i].oldID, kPairs[i][0]) << "row " << i;
    EXPECT_EQ(g_arrColorPair[i].newID, kPairs[i][1]) << "row " << i;
    EXPECT_EQ(g_arrColorPair[i].alias, kPairs[i][2]) << "row " << i;
  }
}

TEST(ColorTable, EveryRowConvertsBothWays) {
  for (int i = 0; i < 57; ++i) {
    const uint32_t oldId = kPairs[i][0], newId = kPairs[i][1];
    // New to old: the first row with this new ID, alias rows included.
    uint32_t wantOld = 0;
    for (const auto& r : kPairs)
      if (r[1] == newId) {
        wantOld = r[0];
        break;
      }
    // Old to new: the first non-alias row with this old ID.
    uint32_t wantNew = 0;
    for (const auto& r : kPairs)
      if (r[0] == oldId && r[2] == 0) {
        wantNew = r[1];
        break;
      }
    EXPECT_EQ(MdUtilsNewColorID2Old(newId), wantOld) << "row " << i;
    EXPECT_EQ(MdUtilsOldColorID2New(oldId), wantNew) << "row " << i;
    // Old -> new -> old lands on the first old ID of that layout, which is
    // a fixed point.
    const uint32_t back = MdUtilsNewColorID2Old(MdUtilsOldColorID2New(oldId));
    EXPECT_EQ(MdUtilsNewColorID2Old(MdUtilsOldColorID2New(back)), back) << "row " << i;
    // Both range variants of a YUV layout give the same old ID.
    if (kPairs[i][2] == 1) {
      EXPECT_EQ(MdUtilsNewColorID2Old(newId), MdUtilsNewColorID2Old(kPairs[i - 1][1]));
    }
  }
}

TEST(ColorTable, FullRangeTwinsAndAliasesConvertBothWays) {
  EXPECT_EQ(MdUtilsOldColorID2New(15), 0x50001811u);
  EXPECT_EQ(MdUtilsNewColorID2Old(0x50000811), 15u);
  EXPECT_EQ(MdUtilsNewColorID2Old(0x50001811), 15u);
  EXPECT_EQ(MdUtilsOldColorID2New(36), MCOLORID_ABGR8888);
  EXPECT_EQ(MdUtilsNewColorID2Old(MCOLORID_BGRA8888), 36u);
  EXPECT_EQ(MdUtilsNewColorID2Old(MCOLORID_ABGR8888), 36u);
  EXPECT_EQ(MdUtilsOldColorID2New(11), MdUtilsOldColorID2New(7));
  EXPECT_EQ(MdUtilsNewColorID2Old(MdUtilsOldColorID2New(11)), 7u);
  EXPECT_EQ(MdUtilsNewColorID2Old(MdUtilsOldColorID2New(14)), 9u);
  for (uint32_t absent : {16u, 18u, 34u, 35u, 38u, 0u, 44u}) EXPECT_EQ(MdUtilsOldColorID2New(absent), absent);
  for (uint32_t absent : {MCOLORID_XRGB8888, MCOLORID_RGBA8888, MCOLORID_NV21, MCOLORID_GRAY8 | 0x2000u})
    EXPECT_EQ(MdUtilsNewColorID2Old(absent), absent);
}

struct Desc {
  MCOLORID id;
  int32_t h, v, bits, planes, chroma;
};

TEST(ColorLayout, DescribedIdentifiers) {
  std::vector<Desc> cases = {
      {MCOLORID_RGB565, 1, 1, 16, 1, 1},   {MCOLORID_BGR444, 1, 1, 16, 1, 1},
      {MCOLORID_RGB888, 1, 1, 24, 1, 1},   {MCOLORID_XRGB8888, 1, 1, 32, 1, 1},
      {MCOLORID_RGBA8888, 1, 1, 32, 1, 1}, {0x14000332, 1, 1, 8, 1, 1},
      {MCOLORID_GRAY1, 1, 1, 8, 1, 1},     {MCOLORID_GRAY8, 1, 1, 8, 1, 1},
      {0x64001000, 1, 1, 8, 1, 1},         {MCOLORID_GRAY16, 1, 1, 16, 1, 1},
      {0x70000002, 2, 2, 8, 3, 2},         {0x70000003, 2, 2, 8, 3, 2},
      {0x70001002, 2, 2, 8, 3, 2},         {0x70001003, 2, 2, 8, 3, 2},
  };
  // YUV: every range variant is described like the video-range form.
  const Desc yuv[] = {
      {0x50000010, 1, 1, 16, 1, 1}, {0x50000110, 1, 1, 16, 1, 1}, {0x50000510, 1, 1, 16, 1, 1},
      {0x50000710, 1, 1, 16, 1, 1}, {0x50000000, 1, 1, 24, 1, 1}, {0x50000600, 1, 1, 24, 1, 1},
      {0x50000800, 1, 1, 8, 3, 1},  {0x50000A00, 1, 1, 8, 3, 1},  {0x50000801, 1, 2, 8, 3, 1},
      {0x50000A01, 1, 2, 8, 3, 1},  {0x50000803, 1, 4, 8, 3, 1},  {0x50000810, 2, 1, 8, 3, 1},
      {0x50000A10, 2, 1, 8, 3, 1},  {0x50000811, 2, 2, 8, 3, 1},  {0x50000A11, 2, 2, 8, 3, 1},
      {0x50000813, 2, 4, 8, 3, 1},  {0x50000820, 3, 1, 8, 3, 1},  {0x50000830, 4, 1, 8, 3, 1},
  };
  for (const Desc& d : yuv)
    for (uint32_t range : {0x0000u, 0x1000u, 0x2000u, 0x3000u}) cases.push_back(Desc{d.id | range, d.h, d.v, d.bits, d.planes, d.chroma});
  for (const Desc& d : cases) {
    int32_t h = -1, v = -1, bits = -1, planes = -1, chroma = -1;
    ASSERT_EQ(MdUtilsFormatColorIDEx(d.id, &h, &v, &bits, &planes, &chroma), 0) << Hex(d.id);
    EXPECT_EQ(h, d.h) << Hex(d.id);
    EXPECT_EQ(v, d.v) << Hex(d.id);
    EXPECT_EQ(bits, d.bits) << Hex(d.id);
    EXPECT_EQ(planes, d.planes) << Hex(d.id);
    EXPECT_EQ(chroma, d.chroma) << Hex(d.id);
    // The subsampling of planar YUV also reads straight off bits 4-7, 0-3.
    if (d.id >> 28 == 5 && (d.id & 0x800)) {
      EXPECT_EQ(h, static_cast<int32_t>((d.id >> 4) & 0xF) + 1);
      EXPECT_EQ(v, static_cast<int32_t>(d.id & 0xF) + 1);
    }
    h = -1;
    ASSERT_EQ(MdUtilsFormatColorID(d.id, &h, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(h, d.h);
    ASSERT_EQ(MdUtilsFormatColorIDEx(d.id, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
}

TEST(ColorLayout, UndescribedIdentifiersLeaveTheOutputsAlone) {
  for (MCOLORID id : {MCOLORID_INDEX8, MCOLORID_INDEX1, 0x13000333u, 0x18000777u, 0x50000100u, 0x50000802u,
                      0x50000A03u, 0x50000812u, 0x50004811u, 0x70002002u, 0x70000004u, 0x70000005u, 0u,
                      0x80000000u, 0x20000000u}) {
    int32_t h = -1, v = -1, bits = -1, planes = -1, chroma = -1;
    EXPECT_EQ(MdUtilsFormatColorIDEx(id, &h, &v, &bits, &planes, &chroma), 3) << Hex(id);
    EXPECT_TRUE(h == -1 && v == -1 && bits == -1 && planes == -1 && chroma == -1) << Hex(id);
  }
}

TEST(ColorLayout, OldIdentifiers) {
  struct Case {
    uint32_t oldId;
    int32_t h, v, bits, planes;
    MCOLORID result;
  } cases[] = {
      {1, 1, 1, 24, 1, 0x16001777},  {4, 1, 1, 24, 1, 0x16001555},  {5, 1, 1, 16, 1, 0x15000454},
      {11, 1, 1, 16, 1, 0x50001210}, {17, 1, 1, 16, 1, 0x15000333}, {30, 1, 1, 16, 1, 0x65000000},
      {41, 1, 1, 16, 1, 0x50001710}, {15, 2, 2, 8, 3, 0x50001811},  {39, 2, 2, 8, 3, 0x50001A11},
      {19, 1, 2, 8, 3, 0x50001801},  {20, 2, 1, 8, 3, 0x50001810},  {21, 1, 1, 8, 3, 0x50001800},
      {42, 4, 1, 8, 3, 0x50001830},  {43, 1, 4, 8, 3, 0x50001803},  {22, 1, 1, 1, 1, 0x41000000},
      {27, 1, 1, 2, 1, 0x62000000},  {24, 1, 1, 4, 1, 0x43000000},  {18, 1, 1, 8, 1, 18},
      {25, 1, 1, 8, 1, 0x44000000},  {29, 1, 1, 8, 1, 0x64001000},  {34, 1, 1, 32, 1, 34},
      {36, 1, 1, 32, 1, 0x37001777}, {16, 1, 1, 8, 1, 16},          {38, 1, 1, 8, 1, 38},
      {0x70000002, 2, 2, 8, 3, 0x70000002}, {0x70001003, 2, 2, 8, 3, 0x70001003},
      {0x50000813, 2, 4, 8, 3, 0x50000813}, {MCOLORID_I422 | 0x2000, 2, 1, 8, 3, MCOLORID_I422 | 0x2000},
      {MCOLORID_RGB888, 1, 1, 24, 1, MCOLORID_RGB888}, {MCOLORID_INDEX4, 1, 1, 8, 1, MCOLORID_INDEX4},
  };
  for (const Case& c : cases) {
    int32_t h = -1, v = -1, bits = -1, planes = -1;
    EXPECT_EQ(MdUtilsFormatOldColorID(c.oldId, &h, &v, &bits, &planes), c.result) << Hex(c.oldId);
    EXPECT_EQ(h, c.h) << Hex(c.oldId);
    EXPECT_EQ(v, c.v) << Hex(c.oldId);
    EXPECT_EQ(bits, c.bits) << Hex(c.oldId);
    EXPECT_EQ(planes, c.planes) << Hex(c.oldId);
    EXPECT_EQ(MdUtilsFormatOldColorID(c.oldId, nullptr, nullptr, nullptr, nullptr), c.result);
  }
}

TEST(ColorDepth, RgbPaletteGreyAnd32BitFormsOnly) {
  struct Case {
    uint32_t id;
    int32_t bits;
  } cases[] = {
      // Old numbering.
      {1, 24}, {2, 24}, {3, 24}, {4, 24}, {5, 16}, {6, 16}, {17, 16}, {31, 16}, {32, 16}, {33, 16},
      {22, 1}, {23, 2}, {24, 4}, {25, 8}, {26, 1}, {27, 2}, {28, 4}, {29, 8}, {30, 16},
      {34, 32}, {35, 32}, {36, 32}, {37, 32},
      // Old YUV layouts and numbers without a layout.
      {7, 0}, {8, 0}, {14, 0}, {15, 0}, {16, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 0}, {38, 0},
      {39, 0}, {40, 0}, {41, 0}, {42, 0}, {43, 0},
      // New identifiers: the 32-bit forms only.
      {MCOLORID_XRGB8888, 32}, {MCOLORID_XBGR8888, 32}, {MCOLORID_ARGB8888, 32},
      {MCOLORID_ABGR8888, 32}, {MCOLORID_RGBA8888, 32}, {MCOLORID_BGRA8888, 32},
      {MCOLORID_RGB565, 0}, {MCOLORID_BGR555, 0}, {MCOLORID_RGB888, 0}, {MCOLORID_BGR666, 0},
      {MCOLORID_INDEX1, 0}, {MCOLORID_INDEX8, 0}, {MCOLORID_GRAY4, 0}, {MCOLORID_GRAY16, 0},
      {0x64001000, 0}, {MCOLORID_YUYV, 0}, {0x50001610, 0}, {0x50000400, 0}, {MCOLORID_I420, 0},
      {MCOLORID_YV12, 0}, {0x50002811, 0}, {MCOLORID_I422, 0}, {MCOLORID_I444, 0},
      {MCOLORID_NV21, 0}, {MCOLORID_NV12, 0}, {0x70001002, 0},
      // No layout.
      {0, 0}, {44, 0}, {0x12000000, 0}, {0x50000802, 0}, {0x70000007, 0}, {0xF0000000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MdUtilsGetColorDepth(c.id), c.bits) << Hex(c.id);
}

}  // namespace
