// Burst frames as the Java bridges decode them (packed 4:2:2 for best shot,
// NV21 for object removal, full-range BT.601), seen by the engines as
// images, and a PPM view of such an image. Shared by the engines' ARM
// drivers and their benchmark.
#pragma once

#include "codec/mcodec.h"
#include "platform/mstream.h"
#include "imaging/offscreen.h"

// Decodes the JPEG of `s` into a new block as `colour` (MCOLORID_YUYV or
// MCOLORID_NV21) and describes it in `frame`; the caller frees
// frame->plane[0] with MMemFree. On failure nothing is kept.
MRESULT BurstDecodeFrame(KOMG_HMGR mgr, MSTREAM* s, MCOLORID colour, PIXB_OFFSCREEN* frame);

// The same from a file.
MRESULT BurstDecodeFile(KOMG_HMGR mgr, const char* path, MCOLORID colour, PIXB_OFFSCREEN* frame);

// Writes a packed 4:2:2 or NV21 image as a binary PPM (full-range BT.601).
bool BurstWritePpm(const char* path, const PIXB_OFFSCREEN* img);
