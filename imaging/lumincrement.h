// Luminance increments of a pasted patch: the luma difference between the
// destination patch and the aligned source patch measured along the edge of
// the usable area, smoothed along the edge and interpolated inside. Patches
// are planar 4:4:4 images of w x h pixels with pitch w; masks live on the
// reduced frame grids (source stride srcRedW, destination stride dstRedW).
// (l1, t1, r1, b1) and (l2, t2, r2, b2) are the region rectangles R1 / N and
// R2 / N on those grids, right and bottom exclusive.
#pragma once

#include "imaging/offscreen.h"

struct _tagBlockOffset;
typedef struct _tagBlockOffset BlockOffset;

// No increment at this cell.
constexpr int8_t LUMINC_NONE = -128;

// Row and column index of the edge points: lists sorted ascending, all in one
// pool of 2n values (row lists first; rowList[0] is the pool).
typedef struct _tagCurveEdge {
  int32_t** rowList;   // maxY + 1 lists, the column lists directly behind
  int32_t** colList;
  int32_t* rowCount;   // maxY + 1 counts, the column counts directly behind
  int32_t* colCount;
  int32_t minX, maxX, minY, maxY;
} CurveEdge;

// Fills `increments` (w x h signed bytes, pitch w). 0; 2 when no edge point
// is found (the map all -128); 4 when out of memory. The grid, N, the
// destination image, r2, b2 and the reduced heights do not enter.
MRESULT createLumIncTable_Localblend(MHandle memory, const BlockOffset* grid, int32_t N,
                                     const PIXB_OFFSCREEN* destination, const uint8_t* M1,
                                     const uint8_t* M2, int32_t l1, int32_t t1, int32_t r1,
                                     int32_t b1, int32_t l2, int32_t t2, int32_t r2, int32_t b2,
                                     int32_t srcRedW, int32_t srcRedH, int32_t dstRedW,
                                     int32_t dstRedH, const uint8_t* K, const PIXB_OFFSCREEN* A,
                                     const PIXB_OFFSCREEN* B, int8_t* increments, int32_t lumLen);
// Clears the map to -128, walks the edge of the usable area and records the
// points (patch coordinates) and their measured increments; returns n.
int32_t getEdgePointList2_Localblend(const uint8_t* M1, const uint8_t* M2, int32_t l1, int32_t t1,
                                     int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                                     int32_t b2, int32_t srcRedW, int32_t srcRedH, int32_t dstRedW,
                                     int32_t dstRedH, const PIXB_OFFSCREEN* A,
                                     const PIXB_OFFSCREEN* B, int8_t* increments, int32_t* xs,
                                     int32_t* ys, int32_t* incs, int32_t capacity,
                                     int32_t recordAll);
// Mean of B - A luma over the pixels with K = 0, rounded half away from
// zero; 0 when at most one pixel is free.
int32_t getMeanLumInc_Localblend(const uint8_t* K, const PIXB_OFFSCREEN* A,
                                 const PIXB_OFFSCREEN* B);
CurveEdge* createCurveEdge_Localblend(MHandle memory, const int32_t* xs, const int32_t* ys,
                                      int32_t count);
void freeCurveEdge_Localblend(MHandle memory, CurveEdge* edge);
// Inserts after equal values; returns count + 1.
int32_t insertData_Localblend(int32_t* list, int32_t count, int32_t value);
// Rejected increments take the mean, then four smoothing passes. 0; 4 when
// the work array cannot be had (left unsmoothed).
MRESULT fixCurveEdge_Localblend(MHandle memory, int32_t w, const int32_t* xs, const int32_t* ys,
                                int32_t* incs, int32_t count, int8_t* increments, int32_t mean);
void smooth_Localblend(int32_t w, int32_t* work, const int32_t* xs, const int32_t* ys,
                       int32_t* incs, int32_t count, int8_t* increments);

// The same walk over masks sharing one stride and height (M2 indexed at the
// walked point moved from R1/N to R2/N): every point, start included, in
// patch coordinates; returns the count.
int32_t getEdgePointList_Localblend(const uint8_t* M1, const uint8_t* M2, int32_t l1, int32_t t1,
                                    int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                                    int32_t b2, int32_t maskStride, int32_t maskHeight,
                                    int32_t* xs, int32_t* ys, int32_t capacity);
// Increments of listed points measured through the grid: the source luma and
// chroma (semi-planar 0x801 / 0x802 only) averaged over the N x N window
// around each point's destination cell, mapped to the source, minus the
// reduced image (planar 4:4:4, one map cell per pixel, map stride = its
// width). Samples mapped outside the source are skipped; -128 when M2 is set
// at the point, the window has no sample, or the colour test fails. The map
// is cleared to -128 first. 0; 2 for bad arguments (nothing written).
MRESULT getPointLumIn_Localblend(const BlockOffset* grid, int32_t N, const PIXB_OFFSCREEN* source,
                                 const uint8_t* M2, const PIXB_OFFSCREEN* reduced, int32_t l2,
                                 int32_t t2, int32_t maskStride, int32_t maskHeight,
                                 int8_t* increments, int32_t* incs, const int32_t* xs,
                                 const int32_t* ys, int32_t count);
// getEdgePointList_Localblend then getPointLumIn_Localblend; the number of
// points (0 when an argument is bad). The unnamed places are not used.
int32_t getEdgePointListAndLumIn_Localblend(const BlockOffset* grid, int32_t N,
                                            const PIXB_OFFSCREEN* source, const uint8_t* M1,
                                            const uint8_t* M2, int32_t l1, int32_t t1, int32_t r1,
                                            int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                                            int32_t b2, int32_t maskStride, int32_t maskHeight,
                                            const PIXB_OFFSCREEN* reduced, int32_t,
                                            int8_t* increments, int32_t* xs, int32_t* ys,
                                            int32_t* incs, int32_t capacity, int32_t);
