// Gradient-sign maps, their shifted exclusive or and the popcount costs.
#include <cstring>

#include "imaging/bitalign.h"
#include "imaging/bitalign_int.h"
#include "imaging/intmath.h"
#include "platform/mmem.h"

namespace {

// Adds the lowest bit and recurses on the rest: bitCount(6) = 0 + bitCount(3) = 1 + bitCount(1) =
// 2. A negative b would never shift down to 0.
constexpr uint8_t bitCount(int b) {
  return b == 0 ? 0 : uint8_t((b & 1) + bitCount(b >> 1));
}


// Edge rows and columns of a w x h tile take their inner neighbours.
void copyEdges(uint8_t* tile, int32_t w, int32_t h, int32_t pitch) {
  for (int32_t y = 1; y < h - 1; ++y) {
    uint8_t* r = tile + intptr_t(y) * pitch;
    r[0] = r[1];
    r[w - 1] = r[w - 2];
  }
  // These rows are copied last, when rows 1 and h - 2 already have their end columns, so corner
  // (0, 0) receives the value of pixel (1, 1). Both w and h must be at least 3; the callers clear
  // smaller tiles instead.
  std::memcpy(tile, tile + pitch, size_t(w));
  std::memcpy(tile + intptr_t(h - 1) * pitch, tile + intptr_t(h - 2) * pitch, size_t(w));
}

// Clears only w bytes of each row, since in a mosaic the rest of the row belongs to other tiles.
void clearTile(uint8_t* tile, int32_t w, int32_t h, int32_t pitch) {
  for (int32_t y = 0; y < h; ++y) std::memset(tile + intptr_t(y) * pitch, 0, size_t(w));
}

// Popcount of the window [x0, x1) x [y0, y1) of a byte map.
int64_t countBytes(const uint8_t* map, int32_t pitch, const uint8_t* table, int32_t x0,
                   int32_t x1, int32_t y0, int32_t y1) {
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* r = map + intptr_t(y) * pitch;
    int32_t x = x0;
    for (; x + 4 <= x1; x += 4) sum += table[r[x]] + table[r[x + 1]] + table[r[x + 2]] + table[r[x + 3]];
    for (; x < x1; ++x) sum += table[r[x]];
  }
  return sum;
}

// Set bits for pixels [p0, p1) of a 1-bit row.
int64_t countBits(const uint8_t* row, const uint8_t* table, int32_t p0, int32_t p1) {
  if (p1 <= p0) return 0;
  const int32_t b0 = p0 >> 3, b1 = (p1 - 1) >> 3;
  // lead keeps the bits from p0 up, tail those up to p1 - 1. For p0 = 3 and p1 = 12, lead is 0xF8
  // on byte 0 and tail is 0x0F on byte 1, which covers 5 + 4 = 9 pixels.
  const uint8_t lead = uint8_t(0xFF << (p0 & 7)), tail = uint8_t(0xFF >> (7 - ((p1 - 1) & 7)));
  if (b0 == b1) return table[row[b0] & lead & tail];
  int64_t sum = table[row[b0] & lead] + table[row[b1] & tail];
  for (int32_t b = b0 + 1; b < b1; ++b) sum += table[row[b]];
  return sum;
}

// Splits the map into one tile for mode 0 and 4 x 4 tiles for other modes, then adds up what count
// returns for the same window in each. Columns and rows left over from the division are not
// counted.
template <typename Count>
int32_t windowedCost(int32_t width, int32_t height, int32_t dx, int32_t dy, int32_t mode,
                     Count count) {
  if (width <= 0 || height <= 0) return 0;
  const int32_t tiles = mode == 0 ? 1 : 4;
  const int32_t tw = width / tiles, th = height / tiles;
  // The window leaves out a one-pixel border and the strip uncovered by the shift, where pixels
  // would pair with another tile or with nothing. With tw = 32, dx = 3 gives columns 4 to 30 and
  // dx = -3 gives columns 1 to 27.
  const int32_t x0 = 1 + maxi(dx, 0), x1 = tw - 1 + mini(dx, 0);
  const int32_t y0 = 1 + maxi(dy, 0), y1 = th - 1 + mini(dy, 0);
  if (x1 <= x0 || y1 <= y0) return 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < tiles; ++i)
    for (int32_t k = 0; k < tiles; ++k) sum += count(k * tw + x0, k * tw + x1, i * th + y0, i * th + y1);
  return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

// Returns 2 for unusable arguments and 4 when the temporary copy is too large or cannot be
// allocated. A shift beyond the map is no error: nothing is copied.
int32_t translate(MHandle memory, const uint8_t* source, uint8_t* destination, int32_t rowBytes,
                  int32_t rows, int32_t pitch, int32_t dx, int32_t dy, bool fillOnes) {
  if (!source || !destination || rowBytes <= 0 || rows <= 0 || pitch < rowBytes) return 2;
  void* temp = nullptr;
  // In place, bytes could be overwritten before they are read, so the move reads from a copy.
  // Bytes outside the moved block then keep their old values, and fillOnes is not applied.
  if (source == destination) {
    const int64_t bytes = int64_t{rows} * pitch;
    if (bytes > 0x40000000) return 4;
    temp = MMemAlloc(memory, uint32_t(bytes));
    if (!temp) return 4;
    std::memcpy(temp, source, size_t(bytes));
    source = static_cast<const uint8_t*>(temp);
  } else if (fillOnes) {
    for (int32_t y = 0; y < rows; ++y) std::memset(destination + intptr_t(y) * pitch, 1, size_t(rowBytes));
  }
  // These ranges name the source bytes that land inside the destination. With rowBytes = 10, dx =
  // 2 moves bytes 0-7 to 2-9, and dx = -2 moves bytes 2-9 to 0-7.
  const int32_t x0 = maxi(0, -dx), x1 = rowBytes - maxi(0, dx);
  const int32_t y0 = maxi(0, -dy), y1 = rows - maxi(0, dy);
  for (int32_t y = y0; y < y1 && x0 < x1; ++y)
    std::memcpy(destination + intptr_t(y + dy) * pitch + x0 + dx, source + intptr_t(y) * pitch + x0,
                size_t(x1 - x0));
  if (temp) MMemFree(memory, temp);
  return 0;
}

}  // namespace

const uint8_t ZUB_Bit_Table[256] = {
#define B4(n) bitCount(n), bitCount(n + 1), bitCount(n + 2), bitCount(n + 3)
#define B16(n) B4(n), B4(n + 4), B4(n + 8), B4(n + 12)
#define B64(n) B16(n), B16(n + 16), B16(n + 32), B16(n + 48)
    B64(0), B64(64), B64(128), B64(192)
#undef B64
#undef B16
#undef B4
};

// Bit 0 is set when the pixel at -verticalStride is brighter than the opposite one, bit 1 does the
// same for the horizontal pair, and equal pixels give 0. With 120 above, 100 below and 50 on both
// sides the result is 1. Neighbours are read unchecked, so source must start one sample inside the
// image.
int32_t ZELK_CalBinaryInterleave_Grad_line(const uint8_t* source, uint8_t* out,
                                           int32_t verticalStride, int32_t horizontalStride,
                                           int32_t step, int32_t count) {
  // count is the full tile width while out points at column 1, so count - 2 samples fill the inner
  // columns and leave both ends to copyEdges.
  for (int32_t n = 0; n < count - 2; ++n) {
    const uint8_t* s = source + intptr_t(n) * step;
    out[n] = uint8_t((s[-verticalStride] > s[verticalStride] ? 1 : 0) |
                     (s[-horizontalStride] > s[horizontalStride] ? 2 : 0));
  }
  return 0;
}

int32_t ZELK_CalBinary_Grad(const uint8_t* image, int32_t pitch, int32_t sampleStep,
                            uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t mapPitch) {
  if (mapWidth < 3 || mapHeight < 3) {
    clearTile(map, mapWidth, mapHeight, mapPitch);
    return 0;
  }
  for (int32_t y = 1; y < mapHeight - 1; ++y)
    ZELK_CalBinaryInterleave_Grad_line(image + intptr_t(y) * pitch + sampleStep,
                                       map + intptr_t(y) * mapPitch + 1, pitch, sampleStep,
                                       sampleStep, mapWidth);
  copyEdges(map, mapWidth, mapHeight, mapPitch);
  return 0;
}

// Each tile is built like a small map with its own copied edges, so no gradient is taken across
// the seam between two windows.
int32_t ZELK_CalBinaryInterleave_Grad(const uint8_t* image, int32_t width, int32_t height,
                                      int32_t pitch, int32_t sampleStep, uint8_t* map,
                                      int32_t mapWidth, int32_t mapHeight, int32_t mapPitch,
                                      int32_t mode) {
  const bool known = forEachMosaicTile(mode, width, height, mapWidth, mapHeight, [&](const MosaicTile& t) {
    uint8_t* tile = map + intptr_t(t.mapY) * mapPitch + t.mapX;
    const int32_t tw = t.width, th = t.height, col = t.imageX, row = t.imageY;
    // Tiles too small for an inner sample, or windows that would leave a
    // small image, stay 0.
    if (tw < 3 || th < 3 || col < 1 || row < 0 || col + tw - 2 > width - 1 ||
        row + th - 1 > height - 1) {
      clearTile(tile, tw, th, mapPitch);
      return;
    }
    // Inner columns 1 to tw - 2 take image samples col to col + tw - 3, whose neighbours reach
    // from col - 1 to col + tw - 2. Rows are read from row to row + th - 1. The bounds test above
    // follows from these limits.
    for (int32_t tr = 1; tr < th - 1; ++tr)
      ZELK_CalBinaryInterleave_Grad_line(image + intptr_t(row + tr) * pitch + intptr_t(col) * sampleStep,
                                         tile + intptr_t(tr) * mapPitch + 1, pitch, sampleStep,
                                         sampleStep, tw);
    copyEdges(tile, tw, th, mapPitch);
  });
  return known ? 0 : 2;
}

int32_t ZELK_ComputeBitmaps3Interleave_Grad(MHandle, ZELK_FOCUS*, uint8_t* const images[3],
                                            int32_t depth, int32_t, int32_t, int32_t,
                                            int32_t width, int32_t height, int32_t levelPitch,
                                            uint8_t* maps[3], int32_t mapWidth, int32_t mapHeight,
                                            int32_t mapPitch, int32_t mode, int32_t levelStep) {
  if (depth < 0 || depth > 30) return 2;
  // Each depth doubles the distance between samples: levelPitch 640 and levelStep 1 at depth 2
  // give a stride of 2560 and a step of 4. The products are checked in 64 bits before they are
  // narrowed.
  const int64_t rowStride = int64_t{levelPitch} << depth, step = int64_t{levelStep} << depth;
  if (rowStride > INT32_MAX || step > INT32_MAX) return 2;
  const int32_t pitch = int32_t(rowStride), sampleStep = int32_t(step);
  for (int32_t n = 0; n < 3; ++n) {
    // An absent image or map is skipped, not reported, which lets the two-image variant pass
    // nullptr as its third pair.
    if (!images[n] || !maps[n]) continue;
    const int32_t rc = mode == 0 ? ZELK_CalBinary_Grad(images[n], pitch, sampleStep, maps[n],
                                                       mapWidth, mapHeight, mapPitch)
                                 : ZELK_CalBinaryInterleave_Grad(images[n], width, height, pitch,
                                                                 sampleStep, maps[n], mapWidth,
                                                                 mapHeight, mapPitch, mode);
    if (rc) return rc;
  }
  return 0;
}

int32_t ZELK_ComputeBitmaps2Interleave_Grad(MHandle memory, ZELK_FOCUS* context,
                                            uint8_t* const images[2], int32_t depth,
                                            int32_t bufferWidth, int32_t bufferHeight,
                                            int32_t bufferPitch, int32_t width, int32_t height,
                                            int32_t pitch, uint8_t* maps[2], int32_t mapWidth,
                                            int32_t mapHeight, int32_t mapPitch, int32_t mode,
                                            int32_t sampleStep) {
  uint8_t* const three[3] = {images[0], images[1], nullptr};
  uint8_t* out[3] = {maps[0], maps[1], nullptr};
  return ZELK_ComputeBitmaps3Interleave_Grad(memory, context, three, depth, bufferWidth,
                                             bufferHeight, bufferPitch, width, height, pitch, out,
                                             mapWidth, mapHeight, mapPitch, mode, sampleStep);
}

// Computes out(x, y) = a(x, y) ^ b(x - dx, y - dy) where both exist. Bytes outside that overlap
// are not written, so counting must use the same dx and dy to leave them out.
int32_t ZELK_XOR_Grad(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t, int32_t rows,
                      int32_t rowBytes, int32_t dx, int32_t dy) {
  const int32_t x0 = maxi(0, dx), x1 = rowBytes + mini(0, dx);
  const int32_t y0 = maxi(0, dy), y1 = rows + mini(0, dy);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* ra = a + intptr_t(y) * rowBytes;
    // Subtracting dx here lets a and b share the index x. With dx = 3 and rowBytes = 20, x runs
    // from 3 to 19 and reads b from 0 to 16.
    const uint8_t* rb = b + intptr_t(y - dy) * rowBytes - dx;
    uint8_t* ro = out + intptr_t(y) * rowBytes;
    for (int32_t x = x0; x < x1; ++x) ro[x] = uint8_t(ra[x] ^ rb[x]);
  }
  return 0;
}

int32_t ZELK_XOR(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t, int32_t rows,
                 int32_t rowBytes) {
  const int64_t n = rows > 0 && rowBytes > 0 ? int64_t{rows} * rowBytes : 0;
  for (int64_t i = 0; i < n; ++i) out[i] = uint8_t(a[i] ^ b[i]);
  return 0;
}

int32_t ZELK_Translate_Grad(MHandle memory, const uint8_t* source, uint8_t* destination,
                            int32_t rowBytes, int32_t rows, int32_t pitch, int32_t dx,
                            int32_t dy) {
  return translate(memory, source, destination, rowBytes, rows, pitch, dx, dy, false);
}

int32_t ZELK_Translate(MHandle memory, const uint8_t* source, uint8_t* destination,
                       int32_t rowBytes, int32_t rows, int32_t pitch, int32_t dx, int32_t dy) {
  return translate(memory, source, destination, rowBytes, rows, pitch, dx, dy, true);
}

// One byte is one pixel here. On the exclusive or of two gradient maps with a popcount table, a
// byte adds 0 to 2, the number of directions whose signs disagree.
int32_t ZELK_CountNonZero_Grad(const uint8_t* map, int32_t width, int32_t height, int32_t pitch,
                               const uint8_t* bitTable, int32_t dx, int32_t dy, int32_t mode) {
  return windowedCost(width, height, dx, dy, mode, [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    return countBytes(map, pitch, bitTable, x0, x1, y0, y1);
  });
}

// Pixels are packed eight to a byte here, so width and dx are in pixels while pitch is in bytes.
int32_t ZELK_CountNonZero(const uint8_t* map, int32_t width, int32_t height, int32_t pitch,
                          const uint8_t* bitTable, int32_t dx, int32_t dy, int32_t mode) {
  return windowedCost(width, height, dx, dy, mode, [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    int64_t sum = 0;
    for (int32_t y = y0; y < y1; ++y) sum += countBits(map + intptr_t(y) * pitch, bitTable, x0, x1);
    return sum;
  });
}
