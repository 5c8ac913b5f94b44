// Steps of the block-offset computation shared by its sources.
#pragma once

#include "imaging/blockoffset.h"

// One worker's share of a block pass.
struct BlockTask {
  MHandle pool;
  void* poolBlock;
  ZELK_FOCUS context;  // the worker's own copy
  uint8_t* area;       // 3 x B^2 bytes: two block pyramids (4 x B^2, three)
  const uint8_t* planes[3];
  uint32_t format;
  int32_t width, height, pitch;
  int32_t refX0, refY0;      // where block (0, 0) starts in the reference
  int32_t frameX0, frameY0;  // and in the frame, before the cell's own offset
  int32_t thirdX0, thirdY0;  // and in the third frame (planes[2], may be null)
  int32_t areaWidth, areaHeight;
  int32_t blockSize;
  int32_t columns;  // interior blocks per grid row
  int32_t* grids[4];  // x and y of slot 1, x and y of slot 2
  int32_t gridWidth;
  bool refine;  // search around the cell's value and add to it
  int32_t first, last;
  int32_t result;
};

// Block size and the words that go with it: 512-pixel blocks when `large`.
void setBlockPolicy(ZELK_FOCUS* context, bool large);
// Turns slot 1's grid of 512-pixel blocks into one of 256-pixel blocks,
// searched again around the coarse values.
int32_t refineBlocks(MHandle memory, ZELK_FOCUS* context, uint8_t* planes[3], uint32_t format,
                     int32_t width, int32_t height, int32_t pitch);
