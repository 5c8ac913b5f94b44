// Members of the row converters and the palette lookup they share.
#pragma once

#include "codec/mdconvert.h"

// Entry n (B, G, R, A) of the context's palette; without one, 1-bit rows
// use black and white, 2-bit rows the levels 0, 64, 128, 192 (alpha equal
// to the level), deeper rows a grey ramp.
const uint8_t* paletteEntry(const MD_CONVERTER* ctx, int bits, uint32_t n);

#define MD_DECL(name) void name(const uint8_t* s, uint8_t* d, int32_t n, MD_CONVERTER* c);
#define MD_DECL_M(name) MD_DECL(name) MD_DECL(name##WithMask)
#define MD_DECL_ICO(name) \
  void name##_ICO(const uint8_t* s, const uint8_t* m, uint8_t* d, int32_t n, MD_CONVERTER* c);

MD_DECL_M(_MdConvertReverse888)
MD_DECL_M(_MdConvertRGB888ToRGB565)
MD_DECL(_MdConverR8G8B8ToGREY)
MD_DECL(_MdConvertR8G8B8ToGRAY8)
MD_DECL(_MdConvertB8G8R8ToGRAY8)
MD_DECL_M(_MdConvertRGB888ToA8B8G8R8)
MD_DECL_M(_MdConvertRGB888ToR8G8B8A8)
MD_DECL_ICO(_MdConvertRGB888ToR8G8B8A8)
MD_DECL(_MdConvertRGB565ToRGB888)
MD_DECL(_MdConvertReverse565)
MD_DECL(_MdConvertR5G6B5ToGRAY8)
MD_DECL(_MdConvertB5G6R5ToGRAY8)
#define MD_DECL_INDEX(B)                     \
  MD_DECL_M(_MdConvertIndex##B##ToRGB888)    \
  MD_DECL_M(_MdConvertIndex##B##ToRGB565)    \
  MD_DECL_M(_MdConvertIndex##B##ToRGBA8888)  \
  MD_DECL_ICO(_MdConvertIndex##B##ToRGBA8888)
MD_DECL_INDEX(1)
MD_DECL_INDEX(2)
MD_DECL_INDEX(4)
MD_DECL_INDEX(8)
MD_DECL(_MdConverINDEX4ToGREY)
MD_DECL(_MdConvertIndex8ToGRAY8)
MD_DECL_M(_MdConvertIndex8ToARGB8888)
#define MD_DECL_GRAY(B)                    \
  MD_DECL_M(_MdConvertGray##B##ToRGB888)   \
  MD_DECL_M(_MdConvertGray##B##ToRGB565)   \
  MD_DECL_M(_MdConvertGray##B##ToRGBA8888)
MD_DECL_GRAY(1)
MD_DECL_GRAY(2)
MD_DECL_GRAY(4)
MD_DECL_GRAY(8)
MD_DECL_GRAY(16)
MD_DECL(_MdConvertGRAY8ToGRAY8)
MD_DECL(_MdConvertB5G5R5ToRGB888)
MD_DECL(_MdConvertB5G5R5ToRGB565)
MD_DECL(_MdConvertB4G4R4ToRGB888)
MD_DECL(_MdConvertB4G4R4ToRGB565)
MD_DECL_M(_MdConvertA8B8G8R8ToRGB888)
MD_DECL(_MdConvertA8B8G8R8ToRGB565)
MD_DECL_M(_MdConvertA8R8G8B8ToB8G8R8A8)
MD_DECL_M(_MdConvertB8G8R8A8ToRGB888)
MD_DECL_M(_MdConvertR8G8B8A8ToRGB565)
MD_DECL_M(_MdConvertB8G8R8A8ToRGB565)
MD_DECL_M(_MdConvertR8G8B8A8ToB8G8R8A8)

// Colour byte v of a palette entry with opacity a laid over white.
inline uint8_t mdOverWhite(int v, int a) { return (uint8_t)(255 + ((a * (v - 255)) >> 8)); }
