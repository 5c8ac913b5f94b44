// Mask operations of the best-shot mask module that the composition does not
// call: a bit store of whole-image difference masks, map merges and cuts, a
// labelling aid for competing replacement regions, block and outside-of-crop
// image copies, and an acceptance test of a face from a change map.
#pragma once

#include "bestshot/fotrelmask.h"

// Bit `bit` (below 8) of working buffer A holds one stored working mask.
// Set: 0 or 4 (no buffer could be made); get: 0 or 5 (nothing stored yet).
MRESULT FOTREL_SetImageDiffMaskToBuffer(FOTREL_ENGINE* engine, int32_t bit);
MRESULT FOTREL_GetImageDiffMaskFromBuffer(FOTREL_ENGINE* engine, int32_t bit);

MRESULT FOTREL_AddMask(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
// Inside rect (exclusive; negative edges start at 0) dst = 0 where cut != 0.
void FOTREL_MaskCut(uint8_t* dst, const uint8_t* cut, FOTREL_RECT rect, int32_t stride);
// Every non-zero source pixel in [left, right) x [top, bottom) marks itself
// and its four neighbours: value + 128 on 0, 127 where another region holds
// it. height bounds the neighbours (rows of both maps).
MRESULT FOTREL_SetReplaceMask(uint8_t* label, const uint8_t* source, int32_t stride,
                              int32_t height, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t value);
// Copies every marked s x s block of a semi-planar 4:2:0 image (luma and the
// interleaved chroma rows at half height) and clears its mark.
MRESULT FOTREL_RecoveryRepalceFaceByMask(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst,
                                         uint8_t* blocks, int32_t columns, int32_t rows,
                                         int32_t size);
// Copies planes 0-2 outside the rectangle (full resolution, scaled by the
// engine's ratio): rows 0..top, a left part of left + 1 bytes and a right
// part from right - 1 on the rows between, rows from bottom - 1 on.
MRESULT FOTREL_CopyCropOutsideImage(FOTREL_ENGINE* engine, const PIXB_OFFSCREEN* src,
                                    PIXB_OFFSCREEN* dst, int32_t left, int32_t top,
                                    int32_t right, int32_t bottom);
// *accept = 0 when the face's change region collides with another record's
// face or runs into a border the frame's offset leaves uncovered. Sets the
// engine's mask rectangle (inclusive columns and rows of the change within
// the face box). 0, 2 (NULL map) or 4.
MRESULT FOTREL_ReplaceInfoByMask(FOTREL_ENGINE* engine, const uint8_t* changeMap,
                                 int32_t width, int32_t height, FOTREL_RECT crop,
                                 FOTREL_RECT face, int32_t faceIndex, int32_t frame,
                                 int32_t* accept);
