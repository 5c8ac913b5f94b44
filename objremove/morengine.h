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
// callback's value). Mode 1 automatic, 0 manual (the objects are offered).
MRESULT ProcessFrames_MOR(ZELK_ENGINE* engine, const ZELK_IMAGESET* set, int32_t mode);
// The last run's result (the manual image in manual mode); 3 and NULL when
// no run has succeeded since the engine was made or since a run that
// failed after it began rewriting the images.
MRESULT GetResultImage_MOR(ZELK_ENGINE* engine, PIXB_OFFSCREEN** image);
MRESULT MarkMoveObject_MOR(ZELK_ENGINE* engine, PIXB_OFFSCREEN** image, ZELK_MARKINFO* info);
// Toggles objects of the manual mode: mode 0 the object under manual-image
// point (x, y); mode 1 the object `index` (-1: every object). 2 for bad
// arguments or a point outside the frame, MOR_NO_OBJECT_AT_POINT,
// MOR_OBJECT_REMOVED or MOR_OBJECT_RESTORED. The image, mask and edge
// outputs are set unless the engine or the set is NULL.
MRESULT RemoveMoveObject_MOR(ZELK_ENGINE* engine, PIXB_OFFSCREEN** image, int32_t* objectIndex,
                             PIXB_OFFSCREEN** mask, PIXB_OFFSCREEN** edge,
                             const ZELK_IMAGESET* set, int32_t mode, int32_t x, int32_t y,
                             int32_t index);
// label x 64 (8 bits) for labels >= 1, else 0; labels at the image's width.
void ConvetLabelToImage(PIXB_OFFSCREEN* image, const int16_t* labels);
