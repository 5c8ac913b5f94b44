// Block offsets: per-block local translation of a frame against the
// reference, searched by the bitmap alignment on four workers, and the grid
// operations the object-removal engine corrects it with.
//
// A grid cell (col, row) stands for the block whose top-left corner is
// (x0 + (col - 1) * 256, y0 + (row - 1) * 256) of the reference, (x0, y0)
// the origin, except the last column's and row's blocks, which end at the
// edge of what the two frames share (`cutX`, `cutY` pixels before their
// nominal place); row 0, column 0 and the last row and column are a border
// one block beyond them, holding the offset the searched cells' line gives
// there (a copy of the inner neighbour when the two differ by a pixel or
// less, or what the frames share is less than two blocks across). Offset
// grids hold the total offset (global + local) shifted left by the block
// shift: the frame shows at (x - ox / 256, y - oy / 256) what the reference
// shows at (x, y). Step grids hold the whole-pixel difference to the next
// column's offset (0 in the last column).
#pragma once

#include "imaging/bitalign.h"
#include "imaging/offscreen.h"
#include "platform/mtypes.h"

typedef struct _tagBlockOffset {
  int32_t user;  // free for the caller
  int32_t* offsetX;  // the four grids share one block, owned through offsetX
  int32_t* offsetY;
  int32_t* stepX;
  int32_t* stepY;
  int32_t globalDx;  // full-size pixels
  int32_t globalDy;
  int32_t globalDxN;  // divided by the caller's scale, truncating
  int32_t globalDyN;
  int32_t blockShift;
  int32_t precision;
  int32_t blockSize;
  int32_t halfBlock;
  int32_t blockMask;
  int32_t gridWidth;
  int32_t gridHeight;
  int32_t originX;  // x0, y0 above
  int32_t originY;
  int32_t cutX;
  int32_t cutY;
} BlockOffset;

// Grids of `frame` against `reference` around the global offset (pixels of
// these frames; N is the caller's scale to its working images, at least 1).
// 0, 2 for bad arguments, 4 when memory runs out or a block search failed;
// *grid is null on failure.
int32_t ZELKGetLocalOffsets(MHandle memory, BlockOffset** grid, int32_t globalDx, int32_t globalDy,
                            const __tag_PIXB_OFFSCREEN* reference, const __tag_PIXB_OFFSCREEN* frame,
                            int32_t N);
// Slot 1's grids into the context; slot 1's global offset must be set.
int32_t ZELKgetEdgeOffset(MHandle memory, ZELK_FOCUS* context,
                          const __tag_PIXB_OFFSCREEN* reference, const __tag_PIXB_OFFSCREEN* frame);
// The block search over the overlap (set by slot 1's global offset) on four
// workers: 0, 4 without memory, or the first failure of a worker. A third
// plane (same geometry) is searched in the same pass into slot 2's grids,
// its blocks placed by slot 2's global offset; the grids hold local offsets.
int32_t ZELK_Alignment3Image_fixbug(MHandle memory, ZELK_FOCUS* context, uint8_t* planes[3],
                                    uint32_t format, int32_t width, int32_t height, int32_t pitch);
// Worker entries; the argument is the worker's task record.
void* BlockAlignmentThreadRun(void* task);
void* SmallerBlockAlignmentThreadRun(void* task);
// Adds each slot's global offset, builds its steps, shifts its offsets.
int32_t ZELK_SetDelta(MHandle memory, ZELK_FOCUS* context, int32_t offsets[3][2]);
// Luma of the block at (x, y) into a grey buffer, 0 outside the image.
int32_t ZELK_CropImageToGrayImage(const uint8_t* plane, int32_t width, int32_t height,
                                  int32_t pitch, uint8_t* destination, int32_t blockWidth,
                                  int32_t blockRows, int32_t destinationPitch, int32_t x,
                                  int32_t y, uint32_t format);
int32_t ZELKZELK_FOCUS_Init(MHandle memory, ZELK_FOCUS* context);
int32_t ZELKZELK_FOCUS_Uninit(MHandle memory, ZELK_FOCUS* context);
int32_t ZELK_CreateBlockOffset(MHandle memory, BlockOffset** grid, int32_t gw, int32_t gh);
void ZELK_FreeBlockOffset(BlockOffset** grid, MHandle memory);
// One rectangle of the reference (right and bottom exclusive) against the
// rectangle of the same size at (x, y) of the frame.
int32_t ZELK_GetImageBlockOffset(MHandle memory, const __tag_PIXB_OFFSCREEN* reference,
                                 const __tag_PIXB_OFFSCREEN* frame, int32_t left, int32_t top,
                                 int32_t right, int32_t bottom, int32_t x, int32_t y,
                                 int32_t unused1, int32_t unused2, int32_t* dx, int32_t* dy);

// Offsets back to whole pixels (steps untouched): 0, 2 for a null record, 4
// when an offset grid is missing.
int32_t ZELK_ReSetDelta(MHandle memory, BlockOffset* grid);
// Fresh steps from whole-pixel offsets, then the shift: 0, 2, or 4 when a
// grid is missing.
int32_t ZELK_SetDelta2(MHandle memory, BlockOffset* grid);
// Offsets of the blocks the rectangle (image pixels, right and bottom
// exclusive) covers, interpolated from the boundary blocks that are at most
// half foreground. Offsets must be in whole pixels. A rectangle reaching past
// the grid is clipped to it; one wholly outside, or bad arguments, give 2.
int32_t ZELK_InterpolationOffset(MHandle memory, BlockOffset* grid, __tag_rect rect,
                                 const uint8_t* map, int32_t mapPitch, int32_t mapWidth,
                                 int32_t mapHeight, int32_t imageWidth, int32_t imageHeight);
// Share of non-zero map bytes in the rectangle; 0 for an empty one.
float CalculateForegroundRate(const uint8_t* map, int32_t pitch, __tag_rect rect);
// The map rectangle of grid cell (col, row).
void SetAndScaleRect(int32_t col, int32_t row, int32_t blockWidth, int32_t blockHeight,
                     int32_t mapWidth, int32_t mapHeight, int32_t imageWidth,
                     int32_t imageHeight, __tag_rect* rect);
