// Pieces of the bitmap alignment shared by its sources.
#pragma once

#include "imaging/bitalign.h"

// destination(x + dx, y + dy) = source(x, y) over the overlap of two 1-bit
// maps of `width` pixels by `rows` (pixel p of a row is bit p % 8 of byte
// p / 8, rows `pitch` bytes apart); every other bit of the destination is 0.
// Moves by pixels, where ZELK_Translate moves whole bytes.
void translateBitMap(const uint8_t* source, uint8_t* destination, int32_t width, int32_t rows,
                     int32_t pitch, int32_t dx, int32_t dy);

// One tile of the 4 x 4 mosaic of interleave modes 1 to 3: map pixels
// [mapX, mapX + width) x [mapY, mapY + height), read from the window that
// starts at (imageX, imageY) inside image cell (k, i).
struct MosaicTile {
  int32_t mapX, mapY, width, height, imageX, imageY;
};

// Visits the 16 tiles of a mapWidth x mapHeight mosaic of a width x height
// image, bands first; the last tile of a band or column takes the
// remainder. false for a mode outside 1 to 3.
template <typename Visit>
bool forEachMosaicTile(int32_t mode, int32_t width, int32_t height, int32_t mapWidth,
                       int32_t mapHeight, Visit visit) {
  const int32_t u = width / 4, v = height / 4;
  int32_t ou, ov;  // the window's offset in its cell: 1/4, 3/8 or 7/16
  switch (mode) {
    case 1: ou = u / 4, ov = v / 4; break;
    case 2: ou = 3 * u / 8, ov = 3 * v / 8; break;
    case 3: ou = 7 * u / 16, ov = 7 * v / 16; break;
    default: return false;
  }
  const int32_t bw = mapWidth / 4, bh = mapHeight / 4;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t k = 0; k < 4; ++k)
      visit(MosaicTile{k * bw, i * bh, bw + (k == 3 ? mapWidth % 4 : 0),
                       bh + (i == 3 ? mapHeight % 4 : 0), k * u + ou, i * v + ov});
  return true;
}
