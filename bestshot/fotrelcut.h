// Seam cut of a replaced face: a minimum cut over the colour differences of
// two working images, divided by their local contrast, between the face's
// border (source) and the outer border and other people's boxes (sink).
// Rectangles here hold the INCLUSIVE last column and row.
#pragma once

#include "bestshot/fotrelgraph.h"
#include "bestshot/fotrelmask.h"

// Capacity tying a border node to its terminal.
constexpr uint16_t FOTREL_TERMINAL_CAP = 4096;

// Arc weight between pixels s and t of two 0x604 images read with `pitch`:
// squared differences over both pixels and planes / (3 (gA + gB + 2)).
uint16_t FOTRELcut_weight(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                          int32_t pitch, int32_t sx, int32_t sy, int32_t tx, int32_t ty);

// Every node on the border of rect (relative to origin's left and top) gets
// the two terminal capacities.
void set_terminal_rect(GridGraph_2D_4C* g, FOTREL_RECT rect, FOTREL_RECT origin,
                       uint16_t source, uint16_t sink);

// Keeps the 4-connected component of 255 pixels holding the seed; 0 or 4.
MRESULT FOTRELflood_fill(int32_t seedX, int32_t seedY, uint8_t* map, int32_t width,
                         int32_t height, MHandle pool);

// mask (image A's width x height, stride width) = 255 on the source side of
// the cut around `inner`, reduced to the component holding its centre.
// 0, 2 (bad image or rectangle) or 4 (nothing written).
MRESULT FOTRELPortionCut2(uint8_t* mask, const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                          FOTREL_RECT inner, FOTREL_RECT outer,
                          const int32_t (*obstacles)[4], int32_t obstacleCount,
                          MHandle pool);

// The cut over the pixels of `allowed` (255; stride image A's width) only;
// *weak = 1 when the flow is below twice the number of augmenting paths.
MRESULT FOTRELPortionCut3(int32_t* weak, uint8_t* mask, const uint8_t* allowed,
                          const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                          FOTREL_RECT inner, FOTREL_RECT outer, MHandle pool);

// Mean squared central gradient of plane 0 inside rect, 0..10000; 0 for a
// rectangle under three rows or outside the image.
int32_t FOTRELimage_Blur_Metrics(const PIXB_OFFSCREEN* image, FOTREL_RECT rect);
