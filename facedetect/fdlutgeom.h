// Scaled and turned geometry of the LUT Haar features (internal).
#pragma once

#include "facedetect/fdcascade.h"

// Half-open pixel box relative to the window's top-left corner.
struct FdBox {
  int32_t x0, y0, x1, y1;
};

// The boxes of one feature: 0 left/top half, 1 right/bottom half (kinds 0,
// 1); 0 middle, 1 whole (2, 3); 0 whole (4); 0 A, 1 B (5, 6); 0 whole or
// rest, 1 part (7 to 10).
struct FdShape {
  FdBox box[2];
  int32_t boxes;
};

// Rectangles at factor F (1/1024) in rotation 1.
FdShape duqScaledShape(int32_t kind, const duqHaarFeature& f, int32_t F);
// The same boxes for a window of side ws turned into rotation 1 .. 4.
FdShape duqTurnShape(int32_t kind, const FdShape& s, int32_t rotation, int32_t ws);
// Entry words of a turned shape for integral rows of `row` elements;
// returns the number of words (3, 4 or 6).
int32_t duqEncodeEntry(int32_t kind, const FdShape& s, int32_t row, int32_t* words);
// Packed word of a turned shape at factor 1.0 for the short-stage path.
uint32_t duqPackFeature(int32_t kind, const FdShape& s, int32_t rotation);
