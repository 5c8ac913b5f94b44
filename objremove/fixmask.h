// Mask repair: strips isolated pixels, free one-pixel lines and thin
// bridges, drops small or line-shaped regions, and rebuilds eroded regions
// with their nearby fragments and shadow bands. Masks are packed (stride =
// width); 0 is unset, any other value set; results hold 0 and 255.
#pragma once

#include "imaging/regionlabel.h"
#include "platform/mtypes.h"

// Connectivity code bits: 4-neighbours, then the diagonals.
constexpr uint8_t CNCT_LEFT = 1, CNCT_RIGHT = 2, CNCT_UP = 4, CNCT_DOWN = 8;
constexpr uint8_t CNCT_UPRIGHT = 0x10, CNCT_DOWNRIGHT = 0x20, CNCT_DOWNLEFT = 0x40,
                  CNCT_UPLEFT = 0x80;

int32_t removeSingleLineAndPointNew(uint8_t* mask, int32_t width, int32_t height);
int32_t removeLineConnectionNew(uint8_t* mask, int32_t width, int32_t height);
// 0; 4 when the label set cannot be made (mask unchanged).
int32_t delLineAndSmallRegion(MHandle memory, uint8_t* mask, int32_t width,
                              int32_t height, int32_t minArea);
uint8_t* fixMaskWithMainRegion(MHandle memory, uint8_t* mask, int32_t width,
                               int32_t height);

int32_t cvtMaskTo4Cnct(uint8_t* mask, int32_t width, int32_t height);
void cvt4CnctTo8Cnct(uint8_t* map, int32_t width, int32_t height);
void cvt4Cnct2Mask(uint8_t* map, int32_t width, int32_t height);
// `row` addresses row y of the map.
int32_t cal4CnctMask(const uint8_t* row, int32_t width, int32_t height, int32_t x,
                     int32_t y);
int32_t cal8CnctMask(const uint8_t* row, int32_t width, int32_t height, int32_t x,
                     int32_t y);
int32_t fixPoint4Cnct(uint8_t* row, int32_t width, int32_t height, int32_t x, int32_t y);
int32_t removeSingleLineAndPoint4(uint8_t* map, int32_t width, int32_t height);
int32_t removeLineConnection8(uint8_t* map, int32_t width, int32_t height);

void connectTwoPoints4(int16_t* labels, int32_t width, int32_t x0, int32_t y0,
                       int32_t x1, int32_t y1, int16_t value, int16_t kept);
int32_t connectNearRegion(TRegionLabel* set, int32_t index, int32_t radius);
int32_t getRegionIdx(const TRegionLabel* set, int32_t x, int32_t y);
int32_t getExpandValue(int32_t side);
int32_t fixErodeMask(MHandle memory, const uint8_t* before, uint8_t* mask,
                     int32_t width, int32_t height);
// window: right and bottom exclusive; seed relative to the window.
int32_t fixSingleErodeRegion(MHandle memory, const uint8_t* before, uint8_t* mask,
                             int32_t stride, int32_t height, const MRECT* window,
                             int32_t seedX, int32_t seedY, int32_t radius);
int32_t fixShadow(MHandle memory, const uint8_t* before, uint8_t* mask,
                  const MRECT* window, int32_t stride, int32_t height);

// Candidate boxes of the shadow search: inclusive, int16, 256 entries each.
int32_t regionGrowInRect4(MHandle memory, uint8_t* work, int32_t stride, int32_t* count,
                          int16_t* left, int16_t* right, int16_t* top, int16_t* bottom,
                          int32_t index, int32_t seedX, int32_t seedY, uint8_t value);
int32_t isShadow(const uint8_t* work, int32_t stride, const int32_t* count,
                 const int16_t* left, const int16_t* right, const int16_t* top,
                 const int16_t* bottom, int32_t index);
int32_t cleanMark(uint8_t* work, int32_t stride, const int16_t* left, const int16_t* right,
                  const int16_t* top, const int16_t* bottom, int32_t index);
