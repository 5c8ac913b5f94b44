// Codebook background: per pixel up to four colour codewords with the number
// of frames that matched each; the background takes the codeword seen most
// often, and pixels seen too rarely are refilled by a vote against the
// reliable background around them. Images are planar 4:4:4 (0x604).
#pragma once

#include "imaging/offscreen.h"
#include "objremove/zelkengine.h"

typedef struct _tagBKSimplifiedCodeBook {
  int32_t lumaThreshold;    // exclusive
  int32_t chromaThreshold;  // exclusive, Cb and Cr
  int32_t codewordCount;    // n
  PIXB_OFFSCREEN** codewords;  // n images like the first frame
  PIXB_OFFSCREEN** counts;     // n grey images; 0 = codeword not in use
  PIXB_OFFSCREEN* background;
  int32_t externalBackground;  // 1: the background belongs to the caller
  MHandle memory;
  int32_t frameCount;
  PIXB_OFFSCREEN* work;  // plane 0: best count, then unreliable mask; plane 1: its opening
} BKSimplifiedCodeBook;

// Codeword 0 = the first frame with count 1. 0; 2 for bad arguments (no
// frame, n outside 1..16, frame count outside 1..255); 4 when out of memory
// (nothing kept, *book NULL).
MRESULT CreateBKSimplifiedCodeBook(BKSimplifiedCodeBook** book, int32_t lumaThreshold,
                                   int32_t chromaThreshold, int32_t n,
                                   const PIXB_OFFSCREEN* first, PIXB_OFFSCREEN* background,
                                   MHandle memory, int32_t frameCount);
// Thresholds 20 and 8, four codewords.
MRESULT CreateBKSimplifiedCodeBook_default(BKSimplifiedCodeBook** book,
                                           const PIXB_OFFSCREEN* first,
                                           PIXB_OFFSCREEN* background, MHandle memory,
                                           int32_t frameCount);
// Adds a frame seen at offset (dx, dy): codebook pixel x matches frame pixel
// x - dx. 2 (nothing changed) for another size or format, a format other
// than 0x604, or an offset larger than the image; else 0.
MRESULT AccumulateHist_BKCodeBook(BKSimplifiedCodeBook* book, const PIXB_OFFSCREEN* frame,
                                  const int32_t offset[2]);
// Writes the background; *out (when given) receives its address. 2 when the
// codewords are not 0x604.
MRESULT GetBkGroundImage_BKCodeBook(BKSimplifiedCodeBook* book, PIXB_OFFSCREEN** out);
void ReleaseBKSimplifiedCodeBook(BKSimplifiedCodeBook** book);
