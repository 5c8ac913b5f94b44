// Local alignment of burst frames against the reference: 256-pixel windows
// along the top row and the left and right columns of the block grid are
// matched by a coarse-to-fine search over gradient-sign bitmaps, and the
// rest of the grid is filled from lines fitted through those edges.
//
// Offsets follow the frame records: the frame shows at (x - ox, y - oy) what
// the reference shows at (x, y).
#pragma once

#include "bestshot/fotrelengine.h"
#include "imaging/bitalign.h"

// Gets the engine callback, the progress value and the user word; 6 stops the
// measurement.
typedef int32_t (*TOLV_FNPROGRESS)(FOTREL_FNPROGRESS callback, int32_t progress,
                                   void* userData);

// 224 bytes on the target; 32-bit words in this order.
typedef struct _tagTOLV_FOCUS {
  const uint8_t* bitTable;  // ZUB_Bit_Table
  int32_t reserved0[4];
  int32_t gridWidth;   // ceil(W / 256) + 2
  int32_t gridHeight;  // ceil(H / 256) + 2
  int32_t blockSize;   // 256
  int32_t halfBlock;
  int32_t blockMask;   // half block - 1
  int32_t blockShift;
  int32_t precision;   // 12
  int32_t reserved1[2];
  int32_t* offsetX[3];  // per slot (0 reference, 1 and 2 the frames), gw x gh
  int32_t* offsetY[3];
  int32_t* stepX[3];
  int32_t* stepY[3];
  int32_t globalOffset[3][2];  // full-resolution pixels
  int32_t pyramidMode;         // 0: two-by-two box pyramid
  int32_t bitmapMode;          // 1: gradient-sign maps
  int32_t levels;              // below the top, 3
  // Turn, zoom and shift of frames 1 and 2 measured for the whole frame,
  // {a, b, tx, ty} as the engine's motions; a window with nothing to
  // measure takes the model's offset where modelKnown is set.
  float model[2][4];
  int32_t modelKnown[2];
  int32_t reserved2[3];
  int32_t searchRange;
  int32_t workBytes;    // size of the work buffer (a reserved word of the layout)
  uint8_t* workBuffer;  // (gw gh 8 + 0x20000) x 4 bytes
  int32_t workUsed;     // running offset into the work buffer
  int32_t reserved4[3];
  int32_t progress;
} TOLV_FOCUS;

// 0; 2 for a NULL out or a size below 1; 4 (nothing kept).
MRESULT FOTRELTOLV_FOCUS_Init(MHandle pool, TOLV_FOCUS** out, int32_t width, int32_t height);
MRESULT FOTRELTOLV_FOCUS_Uninit(MHandle pool, TOLV_FOCUS* focus);

// Grid geometry of the reference only; 1.
MRESULT FOTREL_GetEdgeOffset(MHandle pool, TOLV_FOCUS* focus, const PIXB_OFFSCREEN* reference,
                             ...);
// Frames 1 and 2 against the reference; their global offsets in
// globalOffset[1..2] and the progress base in `progress` beforehand. safe
// rectangles {left, top, right, bottom}, exclusive, in output coordinates.
// 0; 2 for bad arguments (frames of another size or format, a grid past the
// work buffer); 6 when the progress function stops it; 4 from the search.
MRESULT FOTREL_GetEdgeOffsetThree(MHandle pool, TOLV_FOCUS* focus,
                                  const PIXB_OFFSCREEN* reference, const PIXB_OFFSCREEN* frame1,
                                  int32_t safe1[4], const PIXB_OFFSCREEN* frame2,
                                  int32_t safe2[4], FOTREL_FNPROGRESS callback,
                                  TOLV_FNPROGRESS function, void* userData);

// The window at (x, y) read in place: *out = first luma byte of that pixel.
MRESULT TOLV_CropImageToGrayImage(const uint8_t* plane, int32_t width, int32_t height,
                                  int32_t pitch, const uint8_t** out, int32_t windowWidth,
                                  int32_t windowHeight, int32_t unused, int32_t x, int32_t y,
                                  uint32_t format);
// Adds the slot's global offset, builds its steps, shifts its offsets by the
// block shift. 0; 2 when the slot's grids are missing.
MRESULT TOLV_SetDelta(MHandle pool, TOLV_FOCUS* focus, int32_t offsets[3][2], int32_t slot);
// Where the slot's warped positions stay inside a width x height source.
void TOLV_GetSafeRect(const TOLV_FOCUS* focus, int32_t rect[4], int32_t width, int32_t height,
                      int32_t slot);

// Pyramid search of frames 1 and 2 (frame 2 may be NULL) against the
// reference over width x height windows at `pitch`; sampleStep 2 reads the
// luma of packed 4:2:2. Maps come from the record's work buffer. Each
// present image needs a store of width x height / 3 bytes for its halved
// levels. 0, 4 when the work buffer is too small, 6 when stopped.
MRESULT TOLV_DownSampleAlignment3Image(MHandle pool, TOLV_FOCUS* focus,
                                       const uint8_t* const images[3], uint8_t* const stores[3],
                                       int32_t sampleStep, int32_t pitch, int32_t width,
                                       int32_t height, int32_t* x1, int32_t* y1, int32_t* x2,
                                       int32_t* y2, int32_t levels);
inline int32_t TOLV_ComputeBitmaps3Interleave_Grad(MHandle pool, TOLV_FOCUS*,
                                                   uint8_t* const images[3], int32_t depth,
                                                   int32_t pitch, int32_t width, int32_t height,
                                                   uint8_t* maps[3], int32_t mapWidth,
                                                   int32_t mapHeight, int32_t mapPitch,
                                                   int32_t mosaic, int32_t step) {
  return ZELK_ComputeBitmaps3Interleave_Grad(pool, nullptr, images, depth, 0, 0, 0, width, height,
                                             pitch, maps, mapWidth, mapHeight, mapPitch, mosaic,
                                             step);
}

// Repairs the measured edges of one grid (gw x gh ints) and fills the rest.
// axis 0 x, 1 y; threshold of the edge-agreement test.
void TOLV_InterplateLocalOffset(int32_t* grid, int32_t gw, int32_t gh, int32_t axis,
                                int32_t threshold);
