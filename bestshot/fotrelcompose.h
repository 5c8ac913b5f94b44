// Composition of the result picture: the reference with every person's
// chosen face cut from its frame through a soft mask, tone-matched to the
// reference by a ten-piece histogram table, warped and blended in.
#pragma once

#include "bestshot/fotrelmask.h"

// table: 256 entries, frame luma -> reference-like luma, from the luma
// histograms of the two working images (2 KiB taken from the pool). 0 or 4.
MRESULT FOTREL_GetMatchTable(MHandle pool, const PIXB_OFFSCREEN* reference,
                             const PIXB_OFFSCREEN* frame, uint8_t* table);
// FOTREL_GetMatchTable over the pixels where `changed` (one byte a pixel,
// the frames' width a row) is 0 alone, in both frames; the whole frames
// where fewer than a quarter of the pixels are left. 0, 2 or 4.
MRESULT FOTREL_GetMatchTableWhere(MHandle pool, const PIXB_OFFSCREEN* reference,
                                  const PIXB_OFFSCREEN* frame, const uint8_t* changed,
                                  uint8_t* table);
MRESULT FOTREL_GetHist(int32_t hist[256], const uint8_t* plane, int32_t width, int32_t height,
                       int32_t pitch);
// Maps each tenth of the frame's distribution (histFrame, n pixels) onto the
// same tenth of the reference's, linearly in between, with the outermost
// pieces re-sloped where the reference is brighter at the dark end or darker
// at the bright end. mode 2 also caps the reference's top level.
MRESULT FOTREL_GetMatchTableY(uint8_t table[256], const int32_t histFrame[256],
                              const int32_t histRef[256], int32_t n, int32_t mode);
void FOTREL_LumImageByTable(PIXB_OFFSCREEN* image, const uint8_t table[256]);

// Crop box: where every composed frame's mesh still covers the picture.
void FOTREL_CropSizeInit(FOTREL_ENGINE* engine);
// 0, or 5 when the engine has no block offsets.
MRESULT FOTREL_GetCropSize(FOTREL_ENGINE* engine, int32_t frame, FOTREL_RECT area);
void FOTREL_SetZeroByCrop(const FOTREL_ENGINE* engine, PIXB_OFFSCREEN* image);
