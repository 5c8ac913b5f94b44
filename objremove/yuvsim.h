// Similarity of two images inside a region, 0 (different) to 100 (alike),
// after a global brightness change is taken out.
#pragma once

#include "imaging/offscreen.h"
#include "imaging/regionlabel.h"

// Discs of radius 1..ZELK_DISC_MAX_RADIUS, at most 256 offsets each.
constexpr int32_t ZELK_DISC_MAX_RADIUS = 9;

int32_t getYuvSimRect(MHandle memory, const PIXB_OFFSCREEN* image1,
                      const PIXB_OFFSCREEN* image2, const TRegionLabel* set, int32_t index);
int32_t getYuvSimI444(MHandle memory, const PIXB_OFFSCREEN* crop1,
                      const PIXB_OFFSCREEN* crop2);
uint8_t* createYuvMask(MHandle memory, const PIXB_OFFSCREEN* crop1,
                       const PIXB_OFFSCREEN* crop2);
int32_t getLumInc(const PIXB_OFFSCREEN* crop1, const PIXB_OFFSCREEN* crop2);
// The radius is cut to ZELK_DISC_MAX_RADIUS.
int32_t getMeanMaskDiff(const PIXB_OFFSCREEN* crop1, const PIXB_OFFSCREEN* crop2,
                        const uint8_t* mask, int32_t radius);
int32_t getYuvDist(int32_t y1, int32_t cb1, int32_t cr1, int32_t y2, int32_t cb2,
                   int32_t cr2);
// Offsets of the disc of radius r (1..9) in row order; returns their count
// (0 for another radius). The table is built at compile time and shared.
int32_t getDiscOffsets(int32_t r, const int8_t** dx, const int8_t** dy);
// 0x604 crop of an exclusive rect of a 0x604 or 0x608 image, its three
// planes in one block; NULL when the rect is not inside or out of memory.
PIXB_OFFSCREEN* createCropI444(MHandle memory, const PIXB_OFFSCREEN* image,
                               const MRECT* rect);
PIXB_OFFSCREEN* createI444(MHandle memory, int32_t width, int32_t height);
void freeI444(MHandle memory, PIXB_OFFSCREEN* crop);
int32_t getYuvSim(MHandle memory, const PIXB_OFFSCREEN* full1,
                  const PIXB_OFFSCREEN* reduced2, const MRECT* rect, int32_t n);
void zeroArray(int32_t* array, int32_t count);
