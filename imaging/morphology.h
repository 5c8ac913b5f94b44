// Binary morphology on byte maps (0 unset, 255 set), in place: one-pixel
// erosion and dilation with the 4-neighbour cross, k-pixel variants through a
// city-block distance transform, and small statistics over difference maps.
// Neighbours outside the map count neither as set nor as unset; the cross
// operations and the peeling step expect stride = width and at least 2 x 2.
#pragma once

#include "platform/mtypes.h"

void ZELKErode_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height);
void ZELKDilate_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height);
// New pixels become 255 only where the reference is 0; elsewhere they keep 1.
void ZELKDilate_Ref_RUQ(uint8_t* map, int32_t stride, int32_t width,
                        int32_t height, const uint8_t* reference);
// Qualifying 0 pixels take v at once; later tests read it like any value.
void ZELKDilate_RUQ2(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                     uint8_t v);
// Marks with (b - 60) mod 256 the inner 255 pixels that touch a pixel that is
// neither 255 nor the mark; corners touching a 0 become 0.
void ZELKErode_RUQ2(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                    uint8_t b);
// Set pixels farther than min(k, 250) city-block steps from every unset pixel
// and from the outside survive as 255; all others become 0.
void ZELKErodeK_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                    int32_t k);
// 255 within min(k, 250) steps of a 255 pixel, 0 elsewhere.
void ZELKDilateK_RUQ(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                     int32_t k);
// Dilation by k (1..253) inside the rect (whole stride x height without one),
// kept where the mask is non-zero; returns the pixels added.
int32_t ZELKdilateInMask(uint8_t* map, const uint8_t* mask, int32_t stride,
                         int32_t height, int32_t k, const MRECT* rect);
// Peels one layer off the regions of value b, reading a copy in `scratch`
// (stride x height bytes; may be the map itself).
void ZELKErode_OnePixel_RUQ(uint8_t* map, uint8_t* scratch, int32_t stride,
                            int32_t width, int32_t height, uint8_t b);
// > t -> 255, else 0.
void ZELKReThreshold_RUQ(uint8_t* map, int32_t stride, int32_t width,
                         int32_t height, int32_t t);
// Non-zero -> 255; returns the mean of the former non-zero values.
int32_t ZELKBinalizeDiff(uint8_t* map, int32_t width, int32_t height);
// 2/3 of the mean non-zero difference where the mask is non-zero.
int32_t ZELKGetAvgDiffValue(const uint8_t* diff, const uint8_t* mask,
                            int32_t width, int32_t height);
