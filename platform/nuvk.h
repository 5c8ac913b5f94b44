// Points, rectangles (right and bottom exclusive), fit-in placement, file
// name helpers and version texts.
#pragma once

#include "platform/mtypes.h"

// Every function accepts null records: it then does nothing and returns
// null, 0 or the value stated.
MPOINT* NUVK_PointSet(MPOINT* pt, int32_t x, int32_t y);
MPOINT* NUVK_PointOffset(MPOINT* pt, int32_t dx, int32_t dy);
MBool NUVK_PointIsEqual(const MPOINT* pt, int32_t x, int32_t y);

MRECT* NUVK_SetRect(MRECT* rc, int32_t left, int32_t top, int32_t right, int32_t bottom);
MRECT* NUVK_SetRectEmpty(MRECT* rc);
MRECT* NUVK_OffsetRect(MRECT* rc, int32_t dx, int32_t dy);
// left -= dl, top -= dt, right += dr, bottom += db.
MRECT* NUVK_InflateRect(MRECT* rc, int32_t dl, int32_t dt, int32_t dr, int32_t db);
MRECT* NUVK_NormalizeRect(MRECT* rc);
MBool NUVK_PtInRect(const MRECT* rc, int32_t x, int32_t y);
MBool NUVK_IsRectEmpty(const MRECT* rc);  // 1 for null
MBool NUVK_IsRectNull(const MRECT* rc);   // all four values 0; 0 for null
MBool NUVK_EqualRect(const MRECT* a, const MRECT* b);  // 0 when either is null
int32_t NUVK_GetRectWidth(const MRECT* rc);
int32_t NUVK_GetRectHeight(const MRECT* rc);
// (width, height); (0, 0) for a null rect.
MPOINT* NUVK_GetRectSize(MPOINT* size, const MRECT* rc);
// (-1, -1) for a null rect.
MPOINT* NUVK_RectTopLeft(MPOINT* pt, const MRECT* rc);
MPOINT* NUVK_RectBottomRight(MPOINT* pt, const MRECT* rc);
MPOINT* NUVK_RectCenterPoint(MPOINT* pt, const MRECT* rc);
// 1 when the result is not empty; an empty result is set to all zeros and
// gives 0; 0 when any pointer is null. The result may alias a or b.
MBool NUVK_IntersectRect(MRECT* result, const MRECT* a, const MRECT* b);
MBool NUVK_UnionRect(MRECT* result, const MRECT* a, const MRECT* b);

// Bits and bytes per pixel of an old colour ID: 16 and 2 for the two
// 16-bit RGB layouts (5, 6), 24 and 3 for any other value.
int32_t NUVK_GetColorDepth(uint32_t oldColorID);
int32_t NUVK_GetPixelBytes(uint32_t oldColorID);

// Places a rectangle of rc's size inside outer (centred, scaled down to fit
// when it is larger); *pScale (optional) in thousandths. 2 for a null or
// empty rectangle.
MRESULT NUVK_GetFitinSize(const MRECT* outer, MRECT* rc, int32_t* pScale);

// Pointer to the extension's dot inside path, or null.
const char* NUVK_GetFileExt(const char* path);
// Splits a path shorter than NUVK_MAX_PATH bytes into directory (with its
// separator), name and extension (with its dot); each output (optional) must
// hold NUVK_MAX_PATH bytes. 2 for a null, empty or too long path; 4 when the
// scratch copy cannot be allocated on the context.
constexpr int32_t NUVK_MAX_PATH = 256;
MRESULT NUVK_SplitFullPath(MHandle memContext, const char* path, char* dir, char* name, char* ext);

// Decimal text of value, cut to fit length bytes with the terminator;
// returns the characters written (0 for a null buffer or length <= 0).
int32_t NUVK_U2Str(uint32_t value, char* buffer, int32_t length);
// "major.minor.build.text"; 2 for a null text or buffer or length <= 0, 9
// when the numbers do not fit; the text is cut to fit, never refused.
MRESULT NUVK_FormatVersionInfo(uint32_t major, uint32_t minor, uint32_t build, const char* text,
                               char* buffer, int32_t length);
// 1.2.0, text "01302007"; every output is optional. With a buffer, the
// result of formatting.
MRESULT NUVKUTILS_GetVersionInfo(int32_t* pMajor, int32_t* pMinor, int32_t* pBuild, char* buffer,
                                 int32_t length);
