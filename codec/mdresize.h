// Resize of a JPEG to a new size and, with a byte budget, the highest
// quality (90 down to 40) whose file fits.
#pragma once

#include "platform/komg.h"
#include "platform/mstream.h"

// 2, 4, 3, 0x1001, 0x1008, 0x1005, 0x1006, 0x1007.
extern const MRESULT g_dwFileResizeReturn[8];

// budget <= 0: one encode at quality 90. 2 when no quality of at least 40
// fits. The file form leaves no output file behind on failure.
MRESULT MdFileResize(KOMG_HMGR mgr, const char* srcPath, int32_t width, int32_t height, int32_t budget,
                     const char* outPath);
MRESULT MdFileResizeStream(KOMG_HMGR mgr, MSTREAM* src, int32_t width, int32_t height, int32_t budget,
                           MSTREAM* out);
