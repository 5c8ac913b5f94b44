// Light of the reduced frames matched onto frame 0's before the background
// and the difference maps see them.
#pragma once

#include "objremove/burst.h"

// Brings each of reduced frames 1 .. k - 1 (at its whole offset against
// frame 0) onto frame 0's light: first, where the light lies in bands
// across the rows (a rolling shutter under mains light), a gain per colour
// channel and row of frame 0's grid, each the median ratio along the row
// where 2 in 5 of its pixels agree on it, smoothed over 7 rows, taken when
// the rows' gains swing above and below their median by more than 2%
// more than four times; then a gain per colour channel in cells
// of 32 reduced pixels, each cell the median ratio of its pixels where at
// least 2 in 5 agree on it, smoothed over the cells and interpolated
// between them, when a sixth of the cells or more differ from 1 by more
// than 5%; then a tone table on the luma (the colour scaled with it), the
// median ratio of the two frames' luma in bands of 16 levels, when three
// bands or more differ by more than 2%. *matched: the frames changed. 0,
// or 4 (frames changed up to that one).
MRESULT ZELKMatchLight(FrameSelector* selector, int32_t k, int32_t* matched);

// What ZELKMatchLight did to each frame: its tone table, its gain field (3
// channels of rows x cols cells of 32 reduced pixels, 8.8, frame 0's grid)
// and its rows' gains (3 channels of height rows, 8.8, frame 0's grid);
// identity for frames left alone.
typedef struct _tagZELKLight {
  int32_t k, cols, rows, height;
  int32_t* gains;   // [frame][channel][row][col]
  int32_t* rowGains;  // [frame][channel][height]: the rows' gains, 8.8, times the field's
  uint8_t* tables;  // [frame][256]
  uint8_t* changed;  // [frame]: 1 when its light was changed
} ZELKLight;
void ZELKFreeLight(FrameSelector* selector);

// Frame h's light undone, made once for the copies of every source frame
// into it: 65536 / frame h's gains at each reduced pixel (3 a pixel, frame
// 0's grid) and its tone table inverted. undo stays null (and 0 is
// returned) when no frame's light was changed.
typedef struct _tagZELKLightTarget {
  int32_t h;
  int16_t* undo;
  uint8_t inverse[256];
} ZELKLightTarget;
MRESULT ZELKLightTargetMake(const FrameSelector* selector, int32_t h, MHandle memory,
                            ZELKLightTarget* target);
void ZELKLightTargetFree(ZELKLightTarget* target, MHandle memory);

// A copy of full-size frame u (packed 4:2:2 or NV21) in the target frame's
// light: frame u's match onto frame 0, then the target's undone, at each
// pixel the fields' gains where the scene point lies on frame 0's grid.
// *copy stays null (and 0 is returned) when neither frame's light was
// changed, the target has none, or the format is another; 4 when the copy
// cannot be allocated.
MRESULT ZELKLightCopy(const FrameSelector* selector, int32_t u, const ZELKLightTarget* target,
                      const PIXB_OFFSCREEN* frame, MHandle memory, PIXB_OFFSCREEN** copy);
