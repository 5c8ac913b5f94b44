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

// A layout read straight off a new identifier's bit fields as mcolor.h lays
// them out: bits of a plane-0 pixel and, for planar YUV, the chroma
// subsampling and three planes (one plane reports no subsampling). false
// for fields that describe no layout the old numbering has.
struct Fields {
  int32_t h = 1, v = 1, bits = 8, planes = 1;
};
bool FromBitFields(MCOLORID id, Fields* f) {
  const uint32_t family = id >> 28, size = (id >> 24) & 0xF;
  *f = Fields();
  switch (family) {
    case 1:
    case 3:  // packed RGB: size class 4..7 = 8, 16, 24, 32 bits
      if (size < 4 || size > 7) return false;
      f->bits = 8 * static_cast<int32_t>(size - 3);
      return true;
    case 4:
    case 6:  // palette and grey: size class 1..5 = 1, 2, 4, 8, 16 bits
      if (size < 1 || size > 5) return false;
      f->bits = 1 << (size - 1);
      return true;
    case 5: {  // YUV: subsampling minus 1 in bits 4-7 and 0-3
      const int32_t h = static_cast<int32_t>((id >> 4) & 0xF) + 1, v = static_cast<int32_t>(id & 0xF) + 1;
      if (id & 0x800) {
        f->h = h, f->v = v, f->planes = 3;
        return true;
      }
      // Packed: a pixel's luma byte and its share of the cell's two
      // chroma bytes.
      f->bits = 8 + 16 / (h * v);
      return true;
    }
    default:
      return false;
  }
}

// The table maps each layout of the old numbering to the new identifier of
// the same layout: the old ID's own description (which the pair table does
// not enter) equals what the new ID's bit fields say, and the new ID is
// one the layout functions describe alike where they describe it.
TEST(ColorTable, EveryPairJoinsTheSameLayout) {
  for (int i = 0; i < MCOLOR_PAIR_COUNT; ++i) {
    const MCOLOR_PAIR& row = g_arrColorPair[i];
    Fields want;
    ASSERT_TRUE(FromBitFields(row.newID, &want)) << "row " << i << " " << Hex(row.newID);
    int32_t h = -1, v = -1, bits = -1, planes = -1;
    MdUtilsFormatOldColorID(row.oldID, &h, &v, &bits, &planes);
    EXPECT_EQ(h, want.h) << "row " << i << " old " << row.oldID << " new " << Hex(row.newID);
    EXPECT_EQ(v, want.v) << "row " << i << " old " << row.oldID << " new " << Hex(row.newID);
    EXPECT_EQ(bits, want.bits) << "row " << i << " old " << row.oldID << " new " << Hex(row.newID);
    EXPECT_EQ(planes, want.planes) << "row " << i << " old " << row.oldID << " new " << Hex(row.newID);
    // Colour depth of the old number: its plane-0 bits for RGB, palette and
    // grey (0 for YUV, whose depth that function does not report).
    if ((row.newID >> 28) != 5) {
      EXPECT_EQ(MdUtilsGetColorDepth(row.oldID), want.bits) << "row " << i;
    }
    if (MdUtilsFormatColorIDEx(row.newID, &h, &v, &bits, &planes, nullptr) == MRC_OK) {
      const bool packed = planes == 1;
      EXPECT_EQ(packed ? 1 : h, want.h) << "row " << i;
      EXPECT_EQ(packed ? 1 : v, want.v) << "row " << i;
      EXPECT_EQ(bits, (row.newID >> 28) == 6 ? 8 * ((want.bits + 7) / 8) : want.bits) << "row " << i;
      EXPECT_EQ(planes, want.planes) << "row " << i;
    }
  }
}

// An alias row holds the video-range twin of the full-range row before it:
// the same old ID, the same identifier but for the range bits.
TEST(ColorTable, AliasRowsAreTheVideoRangeTwinOfTheRowBefore) {
  int aliases = 0;
  EXPECT_EQ(g_arrColorPair[0].alias, 0u);
  for (int i = 1; i < MCOLOR_PAIR_COUNT; ++i) {
    const MCOLOR_PAIR &row = g_arrColorPair[i], &before = g_arrColorPair[i - 1];
    EXPECT_LE(row.alias, 1u) << "row " << i;
    if (!row.alias) continue;
    ++aliases;
    EXPECT_EQ(before.alias, 0u) << "row " << i;
    EXPECT_EQ(row.oldID, before.oldID) << "row " << i;
    EXPECT_EQ(row.newID & ~MCOLORID_RANGE_MASK, before.newID & ~MCOLORID_RANGE_MASK) << "row " << i;
    EXPECT_EQ(row.newID & MCOLORID_RANGE_MASK, MCOLORID_RANGE_BT601_VIDEO) << "row " << i;
    EXPECT_EQ(before.newID & MCOLORID_RANGE_MASK, MCOLORID_RANGE_BT601_FULL) << "row " << i;
  }
  EXPECT_GT(aliases, 0);
}

TEST(ColorTable, EveryRowConvertsBothWays) {
  const MCOLOR_PAIR* t = g_arrColorPair;
  for (int i = 0; i < MCOLOR_PAIR_COUNT; ++i) {
    const uint32_t oldId = t[i].oldID, newId = t[i].newID;
    // New to old: the first row with this new ID, alias rows included.
    uint32_t wantOld = 0;
    for (int k = 0; k < MCOLOR_PAIR_COUNT && !wantOld; ++k)
      if (t[k].newID == newId) wantOld = t[k].oldID;
    // Old to new: the first non-alias row with this old ID.
    uint32_t wantNew = 0;
    for (int k = 0; k < MCOLOR_PAIR_COUNT && !wantNew; ++k)
      if (t[k].oldID == oldId && t[k].alias == 0) wantNew = t[k].newID;
    EXPECT_NE(wantNew, 0u) << "row " << i << ": an old ID with alias rows only";
    EXPECT_EQ(MdUtilsNewColorID2Old(newId), wantOld) << "row " << i;
    EXPECT_EQ(MdUtilsOldColorID2New(oldId), wantNew) << "row " << i;
    // Old -> new -> old lands on the first old ID of that layout, which is
    // a fixed point.
    const uint32_t back = MdUtilsNewColorID2Old(MdUtilsOldColorID2New(oldId));
    EXPECT_EQ(MdUtilsNewColorID2Old(MdUtilsOldColorID2New(back)), back) << "row " << i;
    // Both range variants of a YUV layout give the same old ID.
    if (t[i].alias == 1) {
      EXPECT_EQ(MdUtilsNewColorID2Old(newId), MdUtilsNewColorID2Old(t[i - 1].newID));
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
      {0x50000831, 4, 2, 8, 3, 1},  {0x50000821, 3, 2, 8, 3, 1},  {0x50000802, 1, 3, 8, 3, 1},
      {0x50000812, 2, 3, 8, 3, 1},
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
  for (MCOLORID id : {MCOLORID_INDEX8, MCOLORID_INDEX1, 0x13000333u, 0x18000777u, 0x50000100u, 0x50000822u,
                      0x50000A03u, 0x50000833u, 0x50004811u, 0x70002002u, 0x70000004u, 0x70000005u, 0u,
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
