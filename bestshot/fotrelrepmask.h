// Replacement mask of one face taken from one frame: which working-size
// pixels around the face come from that frame. Either a seam cut through
// the pixels where the frames agree, or the difference region filled row by
// row and dilated. Maps are W x H bytes, stride W: 0 background, 255 taken,
// 128 kept but not this face's own difference, 1 somebody else's.
#pragma once

#include "bestshot/fotrelmask.h"

// Leaves the working mask and the engine's mask rectangle (aligned to 4,
// inside the crop). crop: full resolution, exclusive. 0, 2, 4 or a step's code.
MRESULT FOTREL_GetMask(FOTREL_ENGINE* engine, void*, void*, FOTREL_RECT crop, int32_t face,
                       int32_t frame);

MRESULT FOTREL_SetCropOutsideZero(FOTREL_ENGINE* engine, FOTREL_RECT rect, uint8_t* map,
                                  int32_t width, int32_t height);
void FOTREL_GetOriginalMask(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);
void FOTREL_TagOtherDiffExtend(FOTREL_ENGINE* engine, uint8_t* dst, const uint8_t* src,
                               int32_t width, int32_t height, uint8_t value);
MRESULT FOTREL_RemoveOtherFaceRectMask(FOTREL_ENGINE* engine, FOTREL_RECT, const FOTREL_RECT* rects,
                                       uint8_t* map, int32_t width, int32_t height, MPOINT,
                                       int32_t face);
// 1 when the mask rectangle is narrower than twice the face and lower than
// three times it, and the accept flag is positive.
int32_t FOTREL_OnlyFaceDiff(const FOTREL_ENGINE* engine, FOTREL_RECT face, int32_t orient,
                            int32_t accept);
// Whether the cut leaves out the head side of the outer rectangle. Defined
// by the mask's columns for upright faces; 1 for every other orientation.
int32_t FOTREL_MaskIsSmall(const FOTREL_ENGINE* engine, FOTREL_RECT outer, FOTREL_RECT face,
                           int32_t orient);
MRESULT FOTREL_AddMaskByFaceRect(uint8_t* mask, const uint8_t* blurred, const uint8_t* diff,
                                 FOTREL_RECT outer, FOTREL_RECT face, int32_t width,
                                 int32_t height, int32_t orient);
// Makes the mask row-convex around the face inside crop; sets the mask
// rectangle (inclusive spans).
MRESULT FOTREL_FillHoleInside(FOTREL_ENGINE* engine, uint8_t* mask, uint8_t* scratch,
                              int32_t width, int32_t height, FOTREL_RECT crop,
                              FOTREL_RECT face);
// Drops from a every region that overlaps b in at most 10 pixels.
MRESULT FOTREL_RemoveDiffmask(FOTREL_ENGINE* engine, uint8_t* a, const uint8_t* b,
                              FOTREL_RECT rect, int32_t width, int32_t height);
// Clears from the mask every region of the tag map not wholly at 255 in it.
MRESULT FOTREL_TagOtherDiffClip(FOTREL_ENGINE* engine, const uint8_t* tagMap, uint8_t* mask,
                                FOTREL_RECT rect, int32_t width, int32_t height);
MRESULT FOTREL_SetOutZero(MHandle pool, uint8_t* map, int32_t width, int32_t height,
                          FOTREL_RECT rect, int32_t margin);
// Bounding box (inclusive) of the pixels >= 128 inside rect, or the map's
// centre point when there are none.
MRESULT FOTREL_GetRectOfMask(FOTREL_ENGINE* engine, const uint8_t* map, int32_t width,
                             int32_t height, FOTREL_RECT rect);
