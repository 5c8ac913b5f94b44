// Flat interface of the object-removal engine over a caller's memory block.
#pragma once

#include "objremove/orengine.h"

// *engine NULL first; 4 when the context cannot be allocated.
MRESULT Init_MOR(ZELK_ENGINE** engine, const ZELK_MEMPARAM* param);
void UnInit_MOR(ZELK_ENGINE** engine);
// 4 when the block is smaller than 15 MiB plus the frames weighted by their
// layout; 2 for a bad set.
MRESULT CheckMemory(const ZELK_ENGINE* engine, const ZELK_IMAGESET* set);
// The burst status (0x8000, 0x8001, 0x8003) or an error (2, 3, 4, the
// callback's value). Mode 1 automatic.
MRESULT ProcessFrames_MOR(ZELK_ENGINE* engine, const ZELK_IMAGESET* set, int32_t mode);
MRESULT GetResultImage_MOR(ZELK_ENGINE* engine, PIXB_OFFSCREEN** image);
MRESULT MarkMoveObject_MOR(ZELK_ENGINE* engine, PIXB_OFFSCREEN** image, ZELK_MARKINFO* info);
