// Mesh warp of image regions through a grid of block offsets: each
// destination pixel takes the source at its position minus the offset
// interpolated bilinearly between the four surrounding grid nodes; luma is
// sampled bilinearly at 1/16 pixel, chroma by nearest neighbour.
//
// The grid is read as the delta step leaves it: offsets shifted left by the
// block shift s, steps holding the next column's offset minus this one in
// whole pixels. Node (col, row) stands at (ox + col * 2^s - h, oy + row * 2^s
// - h), (ox, oy) the origin, except the last searched column (gw - 2) and
// row (gh - 2), which stand cx and cy before that place (a last block
// searched where it ends at the edge of what the frames share), and the
// border column and row after them, one block beyond them.
#pragma once

#include "imaging/offscreen.h"

// A read-only view of a block-offset grid.
struct MeshGrid {
  const int32_t* offsetX;
  const int32_t* offsetY;
  const int32_t* stepX;
  const int32_t* stepY;
  int32_t shift;      // s: log2 of the block size
  int32_t precision;  // p: accumulators are in 2^-(p + 4) pixel
  int32_t half;       // h = 2^(s - 1)
  int32_t mask;       // h - 1
  int32_t gw, gh;     // nodes, border included
  int32_t originX = 0, originY = 0;  // ox, oy
  int32_t cutX = 0, cutY = 0;        // cx, cy: 0 up to 2^s - 1
};

// Warp modes: 1 writes rect row y at destination row y; any other value
// writes it at row y - top of a strip buffer.
constexpr int32_t MESHWARP_IMAGE = 1;
constexpr int32_t MESHWARP_STRIP = 0;

// One segment [x0, x1) of row y of an 8-bit plane; `destination` points at
// column x0 of the destination row. Reads only columns 0..W-1, rows 0..H-1.
void ZELK_BlendingImageGray_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                       int32_t stepX, int32_t stepY, int32_t x0, int32_t y,
                                       int32_t x1, int32_t pitch, const uint8_t* plane,
                                       uint8_t* destination, int32_t shift);

// Writes every pixel of the rect (exclusive) of `destination` in the source's
// layout (0x601, 0x801, 0x802, 0x603, 0x501, 0x604) and narrows the rect to
// where the source was sampled inside. 0; 2 for a grid under 2 x 2 nodes, a
// source under 5 x 2 pixels, a rect outside the source or, in 0x501, from an odd
// column; 3 for another
// layout. Nodes beyond the grid's edge hold the edge node's offset.
MRESULT meshWarpRect(const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                     PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);

// Accumulated offset at (x, y) in 2^-(p + 4) pixel, the edge node holding
// beyond the grid.
void meshOffsetAt(const MeshGrid* grid, int32_t x, int32_t y, int32_t* accX, int32_t* accY);

// Destination (x, y) = source (x + dx, y + dy), 0 outside, through a
// temporary (the two may be the same mask). 0; 4 when out of memory.
MRESULT ZELKShiftMask(MHandle memory, int32_t dx, int32_t dy, const uint8_t* source,
                      uint8_t* destination, int32_t width, int32_t height);
// A mask at 1/N of the frame through the grid, nearest sample, 0 outside.
// 0; 2 for a bad grid or N; 4 when out of memory (destination unchanged).
MRESULT meshRotateMask(MHandle memory, const MeshGrid* grid, const uint8_t* source,
                       uint8_t* destination, int32_t width, int32_t height, int32_t N);

// Planar three-plane image of width x height (pitch width) through the grid
// at 1/N, nearest sample; destination pixels whose source falls outside are
// left. Source and destination must differ. 0; 2 for bad arguments.
MRESULT meshRotateImage(const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* destination, int32_t width, int32_t height, int32_t N);
// Nearest-neighbour warp of semi-planar 4:2:0 images (0x801, 0x802) over an
// inclusive rect, skipping pixels whose source position is set in the mask
// (indexed with the source's luma pitch); the rect shrinks past the columns
// and rows whose source lies outside. 0; 2 for bad arguments.
MRESULT meshRotateBlend2(const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                         PIXB_OFFSCREEN* destination, MRECT* rect, const uint8_t* mask);
