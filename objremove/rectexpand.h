// Growth of a blend rect into the free space around its object, never into
// another object. Rects are exclusive on the right and bottom.
#pragma once

#include "imaging/regionlabel.h"
#include "platform/mtypes.h"

// Rect lists longer than this are not expanded.
constexpr int32_t ZELK_EXPAND_MAX_RECTS = 128;
// A staircase holds two seeds and one point per other rect of the list.
constexpr int32_t ZELK_STAIR_CAPACITY = ZELK_EXPAND_MAX_RECTS + 2;

// Reference regions (widened by 5) first, then the source frame's regions
// moved by (ox, oy); |R| + |S| rects, NULL when both are empty or out of memory.
MRECT* createRectList(MHandle memory, const TRegionLabel* source,
                      const TRegionLabel* reference, int32_t ox, int32_t oy);
int32_t isRectCross(const MRECT* a, const MRECT* b);
void initMaxRect(const MRECT* rect, int32_t width, int32_t height, float factor, MRECT* out);
void setMaxRect(const MRECT* list, int32_t count, int32_t index, int32_t width,
                int32_t height, MRECT* out);
void getExpandRect(MRECT* out, const MRECT* list, int32_t count, int32_t index,
                   const MRECT* bounds);
// Staircase of points with `first` ascending and `second` descending; the
// arrays must hold count + 1 points. Returns the new count.
int32_t insertZigzag(int32_t* first, int32_t* second, int32_t count, int32_t a, int32_t b);
void setFitRect(const MRECT* expanded, float factor, MRECT* rect);
int32_t getRectRelation(const MRECT* a, const MRECT* b);
