// Difference maps of two frames of the same layout and size: 255 where a
// pixel changed, 0 where it did not. Pixel (x, y) of image 1 matches
// (x - dx, y - dy) of image 2. Luma changes when |Y1 - Y2| > t (low byte of
// t), a chroma component when it differs by more than 5.
#pragma once

#include "imaging/offscreen.h"

// Luma maps (0x600..0x8FF, packed 0x501..0x504). The map's origin is the
// compared area's corner; nothing is cleared.
void ZELKCalDiffMapBW_RUQ(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                          uint8_t* map, int32_t stride, const MRECT* rect,
                          const MPOINT* point, int32_t t);
void ZELKCalDiffMapBW_Pt_RUQ(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                             uint8_t* map, int32_t stride, int32_t dx, int32_t dy,
                             int32_t t);
// Half resolution over 2 x 2 blocks: 255 when the mean block difference
// exceeds 50; rows of w / 2 bytes. Only whole blocks are compared.
void ZELKCalDiffMapBWDownSample_RUQ(const PIXB_OFFSCREEN* img1,
                                    const PIXB_OFFSCREEN* img2, uint8_t* map,
                                    const MRECT* rect, const MPOINT* point);
// Colour map over the overlap (0x801, 0x802, 0x604, 0x608), in image 2's
// coordinates after clearing image 2's height x stride bytes; returns the
// mean luma of image 1 minus image 2 over more than 100 unchanged pixels
// with both lumas in 16..244, else 0.
int32_t ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(const PIXB_OFFSCREEN* img1,
                                                const PIXB_OFFSCREEN* img2,
                                                uint8_t* map, int32_t stride,
                                                int32_t dx, int32_t dy, int32_t t);
// 255 where |Y1 - (Y2 + offset)| > t or a chroma component differs by more
// than 5 (the map is cleared first, in image 2's coordinates).
void ZELKCalColorDiffMap_RUQ(const PIXB_OFFSCREEN* img1, const PIXB_OFFSCREEN* img2,
                             uint8_t* map, int32_t stride, const MRECT* rect1,
                             const MRECT* rect2, int32_t t, int32_t offset);
// Brightness-compensated map: |Y1 - Y2| where a test marks the pixel, else
// 0; offsets[0] = image 2's mean excess, offsets[1] = image 1's.
void ZELKCalColorDiffMapBW_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                               const PIXB_OFFSCREEN* img2, uint8_t* map,
                               int32_t stride, const MRECT* rect,
                               const MPOINT* point, int32_t t);
int32_t* ZELKCalColorDiffMapBW_Pt_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                                      const PIXB_OFFSCREEN* img2, uint8_t* map,
                                      int32_t stride, int32_t dx, int32_t dy,
                                      int32_t t);
// Overlap of two W x H images for the offset. 0; 2 when it exceeds the size
// (rects not written).
MRESULT ZELKCalOverlap(MRECT* rect1, MRECT* rect2, int32_t width, int32_t height,
                       const int32_t offset[2]);
// Compare windows of equal size around (cx, cy), in image 1 (mode 0) or in
// image 2 (any other mode).
void ZELKCreateCompareRect_RUQ(int32_t width, int32_t height, const int32_t offset[2],
                               int32_t cx, int32_t cy, int32_t windowWidth,
                               int32_t windowHeight, MRECT* rect1, MRECT* rect2,
                               int32_t mode);
// Adds delta to every luma, clamped. 0; 2 for another layout.
MRESULT ZELKCompensateBrightness(PIXB_OFFSCREEN* image, int32_t delta);

// Best-shot copies: the two-threshold map compensates the brightness of the
// stable pixels first, the compensated map has no 0x601 branch and reports
// -1000, -1000 for an empty overlap, and the luma shift is refused.
int32_t FOTRELCalColorDiffMapBW_Pt_2threshold_RUQ(const PIXB_OFFSCREEN* img1,
                                                  const PIXB_OFFSCREEN* img2,
                                                  uint8_t* map, int32_t stride,
                                                  int32_t dx, int32_t dy, int32_t t);
void FOTRELCalColorDiffMapBW_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                                 const PIXB_OFFSCREEN* img2, uint8_t* map,
                                 int32_t stride, const MRECT* rect,
                                 const MPOINT* point, int32_t t);
int32_t* FOTRELCalColorDiffMapBW_Pt_RUQ(int32_t offsets[2], const PIXB_OFFSCREEN* img1,
                                        const PIXB_OFFSCREEN* img2, uint8_t* map,
                                        int32_t stride, int32_t dx, int32_t dy,
                                        int32_t t);
MRESULT FOTRELCompensateBrightness(PIXB_OFFSCREEN* image, int32_t delta);

inline MRESULT CalOverlap(MRECT* rect1, MRECT* rect2, int32_t width, int32_t height,
                          const int32_t offset[2]) {
  return ZELKCalOverlap(rect1, rect2, width, height, offset);
}
