#include "platform/mcolor.h"

const MCOLOR_PAIR g_arrColorPair[MCOLOR_PAIR_COUNT] = {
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

namespace {

struct Layout {
  int32_t h, v, bits, planes, chroma;
};

// Planar YUV identifiers (video range) and their chroma subsampling.
struct PlanarRow {
  MCOLORID id;
  int32_t h, v;
};
constexpr PlanarRow kPlanar[] = {
    {0x50000800, 1, 1}, {0x50000A00, 1, 1}, {0x50000801, 1, 2}, {0x50000A01, 1, 2},
    {0x50000803, 1, 4}, {0x50000810, 2, 1}, {0x50000A10, 2, 1}, {0x50000811, 2, 2},
    {0x50000A11, 2, 2}, {0x50000813, 2, 4}, {0x50000820, 3, 1}, {0x50000830, 4, 1},
    {0x50000831, 4, 2}, {0x50000821, 3, 2}, {0x50000802, 1, 3}, {0x50000812, 2, 3},
};

bool s_Describe(MCOLORID id, Layout* out) {
  const uint32_t family = id >> 28;
  const uint32_t sizeClass = (id >> 24) & 0xF;
  switch (family) {
    case 1:
    case 3:
      if (sizeClass < 4 || sizeClass > 7) return false;
      *out = {1, 1, static_cast<int32_t>(8 * (sizeClass - 3)), 1, 1};
      return true;
    case 6:
      // 16-bit grey holds two bytes per pixel; every smaller grey is
      // reported as 8 bits.
      *out = {1, 1, sizeClass == 5 ? 16 : 8, 1, 1};
      return true;
    case 5: {
      const MCOLORID k = id & ~MCOLORID_RANGE_MASK;
      if ((k & ~0x700u) == 0x50000010) {
        *out = {1, 1, 16, 1, 1};
        return true;
      }
      if (k == 0x50000000 || k == 0x50000200 || k == 0x50000400 || k == 0x50000600) {
        *out = {1, 1, 24, 1, 1};
        return true;
      }
      for (const PlanarRow& r : kPlanar) {
        if (r.id == k) {
          *out = {r.h, r.v, 8, 3, 1};
          return true;
        }
      }
      return false;
    }
    case 7:
      if (id == 0x70000002 || id == 0x70000003 || id == 0x70001002 || id == 0x70001003) {
        *out = {2, 2, 8, 3, 2};
        return true;
      }
      return false;
    default:
      return false;
  }
}

void s_Set(int32_t* p, int32_t value) {
  if (p) *p = value;
}


}  // namespace

MCOLORID_OLD MdUtilsNewColorID2Old(MCOLORID id) {
  for (const MCOLOR_PAIR& row : g_arrColorPair)
    if (row.newID == id) return row.oldID;
  return id;
}

MCOLORID MdUtilsOldColorID2New(MCOLORID_OLD id) {
  for (const MCOLOR_PAIR& row : g_arrColorPair)
    if (row.oldID == id && row.alias == 0) return row.newID;
  return id;
}

MRESULT MdUtilsFormatColorIDEx(MCOLORID id, int32_t* pHSub, int32_t* pVSub, int32_t* pBits,
                               int32_t* pPlanes, int32_t* pChromaBytes) {
  Layout l;
  if (!s_Describe(id, &l)) return MRC_UNSUPPORTED;
  s_Set(pHSub, l.h);
  s_Set(pVSub, l.v);
  s_Set(pBits, l.bits);
  s_Set(pPlanes, l.planes);
  s_Set(pChromaBytes, l.chroma);
  return MRC_OK;
}

MRESULT MdUtilsFormatColorID(MCOLORID id, int32_t* pHSub, int32_t* pVSub, int32_t* pBits,
                             int32_t* pPlanes) {
  return MdUtilsFormatColorIDEx(id, pHSub, pVSub, pBits, pPlanes, nullptr);
}

MCOLORID MdUtilsFormatOldColorID(MCOLORID_OLD id, int32_t* pHSub, int32_t* pVSub, int32_t* pBits,
                                 int32_t* pPlanes) {
  s_Set(pHSub, 1);
  s_Set(pVSub, 1);
  s_Set(pBits, 8);
  s_Set(pPlanes, 1);
  const MCOLORID result = MdUtilsOldColorID2New(id);
  auto planar = [&](int32_t h, int32_t v) {
    s_Set(pHSub, h);
    s_Set(pVSub, v);
    s_Set(pPlanes, 3);
  };
  switch (id) {
    case 1: case 2: case 3: case 4:
      s_Set(pBits, 24);
      break;
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 17: case 30: case 31: case 32: case 33: case 40: case 41:
      s_Set(pBits, 16);
      break;
    case 15: case 39:
      planar(2, 2);
      break;
    case 19:
      planar(1, 2);
      break;
    case 20:
      planar(2, 1);
      break;
    case 21:
      planar(1, 1);
      break;
    case 42:
      planar(4, 1);
      break;
    case 43:
      planar(1, 4);
      break;
    case 22: case 26:
      s_Set(pBits, 1);
      break;
    case 23: case 27:
      s_Set(pBits, 2);
      break;
    case 24: case 28:
      s_Set(pBits, 4);
      break;
    case 18: case 25: case 29:
      break;
    case 34: case 35: case 36: case 37:
      s_Set(pBits, 32);
      break;
    case 0x70000002: case 0x70000003: case 0x70001002: case 0x70001003:
      planar(2, 2);
      break;
    case 0x50000813:
      planar(2, 4);
      break;
    default:
      MdUtilsFormatColorID(id, pHSub, pVSub, pBits, pPlanes);
      break;
  }
  return result;
}

int32_t MdUtilsGetColorDepth(uint32_t id) {
  switch (id) {
    case 1: case 2: case 3: case 4:
      return 24;
    case 5: case 6: case 17: case 31: case 32: case 33:
      return 16;
    case 22: case 26:
      return 1;
    case 23: case 27:
      return 2;
    case 24: case 28:
      return 4;
    case 25: case 29:
      return 8;
    case 30:
      return 16;
    case 34: case 35: case 36: case 37:
    case MCOLORID_XRGB8888: case MCOLORID_XBGR8888:
    case MCOLORID_ARGB8888: case MCOLORID_ABGR8888:
    case MCOLORID_RGBA8888: case MCOLORID_BGRA8888:
      return 32;
    default:
      return 0;  // YUV layouts and new RGB forms other than 32-bit included
  }
}
