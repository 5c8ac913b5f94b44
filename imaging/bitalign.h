// Bitmap alignment: integer translation between grey images from XOR costs of
// gradient-sign maps, searched coarse to fine over a two-by-two pyramid.
//
// Offsets (dx, dy): image 1 shows at (x - dx, y - dy) what image 0 shows at
// (x, y). Maps are one byte per pixel; a gradient-sign code holds bit 0 (above
// greater than below) and bit 1 (left greater than right).
#pragma once

#include "platform/mtypes.h"

// Entry b = number of set bits of b.
extern const uint8_t ZUB_Bit_Table[256];

// The alignment context: the words the search reads and the block-offset
// computation keeps (fields in this order).
typedef struct _tagZELK_FOCUS {
  const uint8_t* bitTable;  // ZUB_Bit_Table
  int16_t* reciprocal;      // 768 entries, 32767 / i; owned
  int32_t spare0[7];
  int32_t gridWidth;  // with one border cell on every side
  int32_t gridHeight;
  int32_t blockSize;   // 256 or 512 pixels
  int32_t halfBlock;
  int32_t blockMask;
  int32_t blockShift;  // log2 of the block size
  int32_t precision;
  int32_t policy[2];
  int32_t nodeOrigin[2];  // where the grids' first searched blocks start (x, y)
  int32_t nodeCut[2];     // how far the last searched block's middle stands
                          // before its nominal place (x, y; 0 up to a block)
  int32_t spare1[3];
  int32_t* offsetX[3];  // per slot, gw x gh, row by row
  int32_t* offsetY[3];
  int32_t* stepX[3];
  int32_t* stepY[3];
  int32_t globalOffset[3][2];  // full-size pixels; slot 0 is the reference
  int32_t pyramidMode;  // 0: averaged half-size copies behind each image;
                        // else the full image sampled every 2^depth
  int32_t mapKind;             // 1: gradient-sign, 0: median threshold
  int32_t levels;              // T
  int32_t thresholdWidth;      // median-threshold maps
  int32_t thresholdHeight;
  int32_t thresholdDivisor;
  int32_t threshold[3];
  int32_t* histogram[3];
  int32_t bias[2][2];  // counting-window shift for images 1 and 2
  int32_t searchRange;
  int32_t spare2;
  uint8_t* workBuffer;
  int32_t spare3;
  uint8_t* threadArea[3];
  int32_t lastWord;
} ZELK_FOCUS;

// Result codes beside 0: 2 for bad arguments, 3 for a map kind other than 0
// and 1, 4 when a work block cannot be had. With a non-zero pyramid mode the
// buffer triple is the full image that every level samples, and a level's
// pitch is the buffer's.
int32_t ZELK_DownSampleAlignment3Image(MHandle memory, ZELK_FOCUS* context, uint8_t* images[3],
                                       uint32_t format, int32_t depth, int32_t bufferWidth,
                                       int32_t bufferHeight, int32_t bufferPitch, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx1, int32_t* dy1,
                                       int32_t* dx2, int32_t* dy2, int32_t* thresholdState,
                                       int32_t levels);
int32_t ZELK_DownSampleAlignment2Image(MHandle memory, ZELK_FOCUS* context, uint8_t* images[2],
                                       uint32_t format, int32_t depth, int32_t bufferWidth,
                                       int32_t bufferHeight, int32_t bufferPitch, int32_t width,
                                       int32_t height, int32_t pitch, int32_t* dx, int32_t* dy,
                                       int32_t* thresholdState, int32_t levels);

// One pyramid level: the (width / 2) x (height / 2) rounded means of the
// 2 x 2 blocks of luma samples `step` bytes apart in rows `pitch` bytes
// apart, written at pitch width / 2.
void halveLumaPlane(const uint8_t* src, int32_t width, int32_t height, int32_t pitch,
                    int32_t step, uint8_t* dst);

// Gradient-sign maps of three (or two) images; a null image gets no map.
// Mode 0 maps the whole image, modes 1 to 3 a 4 x 4 mosaic of central cell
// windows at 1/2, 1/4, 1/8 of the size. Level sample (x, y) of a
// width x height level lies at image + (y << depth) * pitch +
// (x << depth) * sampleStep (depth 0 for a level of its own).
int32_t ZELK_ComputeBitmaps3Interleave_Grad(MHandle memory, ZELK_FOCUS* context,
                                            uint8_t* const images[3], int32_t depth,
                                            int32_t bufferWidth, int32_t bufferHeight,
                                            int32_t bufferPitch, int32_t width, int32_t height,
                                            int32_t pitch, uint8_t* maps[3], int32_t mapWidth,
                                            int32_t mapHeight, int32_t mapPitch, int32_t mode,
                                            int32_t sampleStep);
int32_t ZELK_ComputeBitmaps2Interleave_Grad(MHandle memory, ZELK_FOCUS* context,
                                            uint8_t* const images[2], int32_t depth,
                                            int32_t bufferWidth, int32_t bufferHeight,
                                            int32_t bufferPitch, int32_t width, int32_t height,
                                            int32_t pitch, uint8_t* maps[2], int32_t mapWidth,
                                            int32_t mapHeight, int32_t mapPitch, int32_t mode,
                                            int32_t sampleStep);
// Median-threshold maps (1 bit a pixel) of three images, sampled as above;
// layout 1 reads every byte, 2 every second (packed 4:2:2 luma), 3 the middle
// byte of three. Threshold state 0 measures the images, 1 takes the
// context's histograms (4 when one is missing), 2 keeps the context's
// thresholds; it is 2 afterwards. Mosaic tile pixel (c, r) reads the window
// sample (c, r).
int32_t ZELK_ComputeBitmaps3Interleave(MHandle memory, ZELK_FOCUS* context,
                                       uint8_t* const images[3], int32_t depth,
                                       int32_t bufferWidth, int32_t bufferHeight,
                                       int32_t bufferPitch, int32_t width, int32_t height,
                                       int32_t pitch, uint8_t* maps[3], int32_t mapWidth,
                                       int32_t mapHeight, int32_t mapPitch, int32_t mode,
                                       int32_t layout, int32_t* thresholdState);
int32_t ZELK_CalBinary_Grad(const uint8_t* image, int32_t pitch, int32_t sampleStep,
                            uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t mapPitch);
int32_t ZELK_CalBinaryInterleave_Grad(const uint8_t* image, int32_t width, int32_t height,
                                      int32_t pitch, int32_t sampleStep, uint8_t* map,
                                      int32_t mapWidth, int32_t mapHeight, int32_t mapPitch,
                                      int32_t mode);
// count - 2 codes; code n at source + n * step.
int32_t ZELK_CalBinaryInterleave_Grad_line(const uint8_t* source, uint8_t* out,
                                           int32_t verticalStride, int32_t horizontalStride,
                                           int32_t step, int32_t count);

// out(x, y) = a(x, y) ^ b(x - dx, y - dy) where both lie inside; other bytes
// of out keep their value.
int32_t ZELK_XOR_Grad(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t unused,
                      int32_t rows, int32_t rowBytes, int32_t dx, int32_t dy);
// out = a ^ b over rows x rowBytes contiguous bytes.
int32_t ZELK_XOR(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t unused, int32_t rows,
                 int32_t rowBytes);
// destination(x + dx, y + dy) = source(x, y) over the overlap. The plain form
// first fills a distinct destination with 1; the _Grad form leaves the bytes
// it does not cover. In place through a temporary copy (4 without memory).
int32_t ZELK_Translate_Grad(MHandle memory, const uint8_t* source, uint8_t* destination,
                            int32_t rowBytes, int32_t rows, int32_t pitch, int32_t dx,
                            int32_t dy);
int32_t ZELK_Translate(MHandle memory, const uint8_t* source, uint8_t* destination,
                       int32_t rowBytes, int32_t rows, int32_t pitch, int32_t dx, int32_t dy);

// Cost of a map for the shift (dx, dy): the popcount over columns
// [1 + max(dx, 0), width - 1 + min(dx, 0)) and the same rows, inside each of
// the 16 tiles for modes 1 to 3. The plain form counts 1-bit maps (pixel p
// of a row is bit p % 8 of byte p / 8).
int32_t ZELK_CountNonZero_Grad(const uint8_t* map, int32_t width, int32_t height, int32_t pitch,
                               const uint8_t* bitTable, int32_t dx, int32_t dy, int32_t mode);
int32_t ZELK_CountNonZero(const uint8_t* map, int32_t width, int32_t height, int32_t pitch,
                          const uint8_t* bitTable, int32_t dx, int32_t dy, int32_t mode);
