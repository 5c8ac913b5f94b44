// Steps of the block-offset computation shared by its sources.
#pragma once

#include "imaging/blockoffset.h"

// Block size and the words that go with it: 512-pixel blocks when `large`.
void setBlockPolicy(ZELK_FOCUS* context, bool large);
// Turns slot 1's grid of 512-pixel blocks into one of 256-pixel blocks,
// searched again around the coarse values.
int32_t refineBlocks(MHandle memory, ZELK_FOCUS* context, uint8_t* planes[3], uint32_t format,
                     int32_t width, int32_t height, int32_t pitch);
