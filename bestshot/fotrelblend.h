// Masked blend of one face region from a burst frame into the result: the
// frame is warped through its mesh one 32-row strip at a time, the reduced
// alpha, weight and increment maps are up-sampled one line per pair of rows,
// and the warped, tone-mapped pixels are mixed in with alpha; where the copy
// map is full they are copied outright.
#pragma once

#include "bestshot/fotrelengine.h"

// Three int16 lines of result width each (alpha, weight, increment), at
// absolute columns: the engine's strip buffer of 6 bytes per column.
// Maps are mapW x mapH (stride mapW) at 1/2^e of the result. rect {left,
// top, right, bottom}, exclusive, in result pixels; tone: 256 entries.
// Returns 0 (layouts other than 0x801, 0x802, 0x803, 0x601, 0x605, 0x603 and
// 0x501 are left as they are); 2 for missing buffers, images of different
// size or layout, a strip of another layout or under 32 rows, or e outside
// 0 .. 8. Nothing outside the rect (clipped to the result) changes.
MRESULT FOTREL_blend(FOTREL_ENGINE* engine, int16_t* lines, const PIXB_OFFSCREEN* source,
                     PIXB_OFFSCREEN* result, const int16_t* incMap, const uint8_t* alphaMap,
                     const uint8_t* weightMap, const uint8_t* copyMap, int32_t mapW,
                     int32_t mapH, const int32_t rect[4], const uint8_t* tone, int32_t e,
                     const FOTREL_BLOCKOFFSET* mesh);
// The same with the strip given; rect's left and top are made even in place.
MRESULT FOTREL_blendRect(FOTREL_ENGINE* engine, int16_t* lines, const PIXB_OFFSCREEN* source,
                         PIXB_OFFSCREEN* result, PIXB_OFFSCREEN* strip, const int16_t* incMap,
                         const uint8_t* alphaMap, const uint8_t* weightMap,
                         const uint8_t* copyMap, int32_t mapW, int32_t mapH, int32_t rect[4],
                         const uint8_t* tone, int32_t e, const FOTREL_BLOCKOFFSET* mesh);

// Map row F (fraction E of 2^e toward the next) up-sampled into line[from,
// to). The mask form also gives the blend range [lo, hi), multiples of 4.
void FOTREL_BlendingImageCalLineMask(int16_t* line, int32_t from, int32_t to, int32_t F,
                                     const uint8_t* map, int32_t mapW, int32_t mapH, int32_t E,
                                     int32_t e, int32_t* lo, int32_t* hi);
void FOTREL_BlendingImageCalLineBlending(int16_t* line, int32_t from, int32_t to, int32_t F,
                                         const uint8_t* map, int32_t mapW, int32_t mapH,
                                         int32_t E, int32_t e);
void FOTREL_BlendingDelataY(int16_t* line, int32_t from, int32_t to, int32_t F,
                            const int16_t* map, int32_t mapW, int32_t mapH, int32_t E, int32_t e);
// The first run of 255 in copy-map row F between left and right, in result
// columns shrunk inward to multiples of 4; start >= end when there is none.
void FOTREL_BlendingImageWhiteMask(int32_t left, int32_t right, int32_t F, const uint8_t* copyMap,
                                   int32_t mapW, int32_t mapH, int32_t e, int32_t* start,
                                   int32_t* end);

// Row blends over [from, to): result rows, strip rows, the result row y (4:2:0
// chroma on even rows only), the three lines and the tone table. Every pixel
// of the range is written and no other; a chroma sample covering a pixel of
// the range is written whole.
void FOTREL_LineBlendNV21NV12(uint8_t* luma, uint8_t* chroma, const uint8_t* stripLuma,
                              const uint8_t* stripChroma, int32_t y, int32_t from, int32_t to,
                              const int16_t* inc, const int16_t* weight, const int16_t* alpha,
                              const uint8_t* tone);
void FOTREL_LineBlendYPUV422(uint8_t* luma, uint8_t* chroma, const uint8_t* stripLuma,
                             const uint8_t* stripChroma, int32_t y, int32_t from, int32_t to,
                             const int16_t* inc, const int16_t* weight, const int16_t* alpha,
                             const uint8_t* tone);
void FOTREL_LineBlendYUYV(uint8_t* row, const uint8_t* stripRow, int32_t y, int32_t from,
                          int32_t to, const int16_t* inc, const int16_t* weight,
                          const int16_t* alpha, const uint8_t* tone);
void FOTREL_LineBlendI420(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* stripLuma,
                          const uint8_t* stripCb, const uint8_t* stripCr, int32_t y, int32_t from,
                          int32_t to, const int16_t* inc, const int16_t* weight,
                          const int16_t* alpha, const uint8_t* tone);
void FOTREL_LineBlendI422(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* stripLuma,
                          const uint8_t* stripCb, const uint8_t* stripCr, int32_t y, int32_t from,
                          int32_t to, const int16_t* inc, const int16_t* weight,
                          const int16_t* alpha, const uint8_t* tone);
void FOTREL_LineBlendNV21NV12_Copy(uint8_t* luma, uint8_t* chroma, const uint8_t* stripLuma,
                                   const uint8_t* stripChroma, int32_t y, int32_t from,
                                   int32_t to, const uint8_t* tone);
void FOTREL_LineBlendYPUV422_Copy(uint8_t* luma, uint8_t* chroma, const uint8_t* stripLuma,
                                  const uint8_t* stripChroma, int32_t y, int32_t from, int32_t to,
                                  const uint8_t* tone);
void FOTREL_LineBlendYUYV_Copy(uint8_t* row, const uint8_t* stripRow, int32_t y, int32_t from,
                               int32_t to, const uint8_t* tone);
void FOTREL_LineBlendI420_Copy(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* stripLuma,
                               const uint8_t* stripCb, const uint8_t* stripCr, int32_t y,
                               int32_t from, int32_t to, const uint8_t* tone);
void FOTREL_LineBlendI422_Copy(uint8_t* luma, uint8_t* cb, uint8_t* cr, const uint8_t* stripLuma,
                               const uint8_t* stripCb, const uint8_t* stripCr, int32_t y,
                               int32_t from, int32_t to, const uint8_t* tone);
