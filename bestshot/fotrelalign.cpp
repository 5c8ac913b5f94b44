// The alignment record, the edge measurement of two frames against the
// reference, and the grid conversions that hand the result to the warp.
#include "bestshot/fotrelalign.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/mmem.h"

namespace {

// Measures how far two frames are shifted against a reference, window by window, and turns the
// result into per-node maps. FOTRELTOLV_FOCUS_Init allocates the record with one work buffer that
// holds both the search's scratch stores and the maps, so the maps live only as long as the
// record. FOTREL_GetEdgeOffsetThree takes the global offsets already in the record and lets
// Measure fill cells along the top, left and right edges. It then has the maps interpolated,
// derives the safe rectangles and finally scales the maps. That order matters, because
// TOLV_GetSafeRect reads plain pixel offsets and TOLV_SetDelta replaces them with scaled totals.
constexpr int32_t kBlock = 256;
constexpr int32_t kBlockShift = 8;
constexpr int64_t kBlockArea = int64_t{kBlock} * kBlock;
// Maps are taken from here up to the grids at 8 B^2.
constexpr int64_t kMapStart = 4 * kBlockArea + 3072;
constexpr int64_t kGridStart = 8 * kBlockArea;
constexpr int64_t kStoreBytes = kBlockArea + kBlockArea / 3;
// The pyramid search keeps the halved levels of a window in its store: below
// B x B they take under B^2 / 3 bytes. The three stores end before the maps.
static_assert(kStoreBytes >= kBlockArea / 3, "a store holds a window's levels");
static_assert(3 * kStoreBytes <= kMapStart, "the stores end before the maps");

// Blocks needed to cover the side, rounded up, plus two: 1000 pixels give 4 + 2 = 6 nodes. Node n
// lies at n * 256 - 128, so node 0 falls outside the picture.
inline int32_t gridSide(int32_t pixels) { return (pixels + kBlock - 1) / kBlock + 2; }

int64_t workBytes(int32_t gw, int32_t gh) {
  // Equals kGridStart plus eight int32 maps (four for each of two frames), so a 6 x 6 grid takes
  // 524288 + 1152 bytes. It must change together with kGridStart and the map layout.
  return (int64_t{gw} * gh * 8 + 0x20000) * 4;
}

// Goes through unsigned because offsets may be negative, and shifting a negative signed value left
// is undefined before C++20.
inline int32_t shiftLeft(int32_t v, int32_t s) { return int32_t(uint32_t(v) << s); }

bool sameShape(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b) {
  // A null b counts as a mismatch, which makes the first frame mandatory. Equal pitch and format
  // let one step and one pitch serve all three windows.
  return b && b->plane[0] && a->width == b->width && a->height == b->height &&
         a->format == b->format && a->pitch[0] == b->pitch[0];
}

int32_t sampleStepOf(uint32_t format) { return format == PIXB_FORMAT_YCBYCR ? 2 : 1; }

// Formats whose luma is read in place. The reference is checked against this list and sameShape
// ties the other frames to it, so the windows cropped in Measure::block are set for each frame
// present.
bool lumaFormat(uint32_t format) {
  switch (format) {
    case 0x501: case 0x601: case 0x603: case 0x604: case 0x605:
    case 0x801: case 0x802: case 0x803:
      return true;
    default:
      return false;
  }
}

// Whether a window holds edges to measure by: of its samples on every
// fourth row and column, at least 1/48 with a luma step of more than 24
// levels across their neighbours (left to right plus top to bottom). Noise
// of a few levels and the slow shading of a plain backdrop have none; the
// search finds no offset there, only where its bits happen to agree.
bool textured(const uint8_t* window, int32_t pitch, int32_t step) {
  // The border of 4 keeps the neighbour reads inside the window. 62 rows of 62 samples make 3844,
  // so 81 edges pass (48 * 81 = 3888) and 80 do not (3840).
  int32_t edges = 0, samples = 0;
  for (int32_t y = 4; y < kBlock - 4; y += 4) {
    const uint8_t* row = window + intptr_t(y) * pitch;
    for (int32_t x = 4; x < kBlock - 4; x += 4, ++samples) {
      const uint8_t* p = row + intptr_t(x) * step;
      const int32_t gx = std::abs(int32_t(p[step]) - int32_t(p[-step]));
      const int32_t gy = std::abs(int32_t(p[pitch]) - int32_t(p[-pitch]));
      edges += gx + gy > 24;
    }
  }
  return 48 * edges >= samples;
}

struct Measure {
  MHandle pool;
  TOLV_FOCUS* focus;
  const PIXB_OFFSCREEN* image[3];
  int32_t* grid[2][4];  // per frame: offset x, offset y, step x, step y
  int32_t step;
  int32_t count = 0, total = 0, base = 0;
  FOTREL_FNPROGRESS callback = nullptr;
  TOLV_FNPROGRESS function = nullptr;
  void* user = nullptr;

  // Window origins of the reference that keep all three windows inside the
  // frames: every frame window sits at the reference's minus its offset.
  bool fit(int32_t axis, int32_t* v) const {
    const int32_t size = axis == 0 ? image[0]->width : image[0]->height;
    // A frame's window starts at v - g, which must lie in 0..size - 256. With size 1000, an offset
    // of 10 raises lo to 10, and an offset of -10 lowers hi to 734.
    int32_t lo = 0, hi = size - kBlock;
    for (int32_t s = 1; s <= 2; ++s) {
      if (!image[s]) continue;
      const int32_t g = focus->globalOffset[s][axis];
      lo = std::max(lo, g);
      hi = std::min(hi, size - kBlock + g);
    }
    // Reached when the side is shorter than a block or the offsets pull the windows too far apart.
    // The caller then falls back to the motion model.
    if (lo > hi) return false;
    *v = std::clamp(*v, lo, hi);
    return true;
  }

  // One measured cell: where no window fits, or the reference's window has
  // nothing to measure, the frame's model offset where it is known (else
  // the cell's values stay 0, or as measured).
  MRESULT block(int32_t col, int32_t row, int32_t x, int32_t y) {
    const int32_t gw = focus->gridWidth;
    if (fit(0, &x) && fit(1, &y)) {
      const uint8_t* win[3] = {nullptr, nullptr, nullptr};
      for (int32_t s = 0; s < 3; ++s) {
        if (!image[s]) continue;
        const PIXB_OFFSCREEN* im = image[s];
        TOLV_CropImageToGrayImage(im->plane[0], im->width, im->height, im->pitch[0], &win[s],
                                  kBlock, kBlock, 0, x - focus->globalOffset[s][0],
                                  y - focus->globalOffset[s][1], im->format);
      }
      uint8_t* stores[3];
      for (int32_t s = 0; s < 3; ++s) stores[s] = focus->workBuffer + s * kStoreBytes;
      int32_t r[4] = {0, 0, 0, 0};
      if (MRESULT rc = TOLV_DownSampleAlignment3Image(pool, focus, win, stores, step,
                                                      image[0]->pitch[0], kBlock, kBlock, &r[0],
                                                      &r[1], &r[2], &r[3], focus->levels))
        return rc;
      // The windows were already displaced by the global offsets, so the values stored are only
      // the remainder. TOLV_SetDelta adds the global part later.
      const int32_t cell = row * gw + col;
      for (int32_t f = 0; f < 2; ++f) {
        grid[f][0][cell] = r[2 * f];
        grid[f][1][cell] = r[2 * f + 1];
        grid[f][2][cell] = 0;
        grid[f][3][cell] = 0;
      }
      // Runs after the store so that a known model overwrites the measurement; without one, the
      // measured values stand.
      if (!textured(win[0], image[0]->pitch[0], step)) followModel(col, row);
    } else {
      followModel(col, row);
    }
    // Cells that fell back to the model count too, so progress still reaches its full share.
    return report(++count);
  }

  // A cell with nothing to measure: the offset the frame's turn, zoom and
  // shift give at the cell's node, against the frame's global offset,
  // where that motion is known.
  void followModel(int32_t col, int32_t row) {
    const int32_t cell = row * focus->gridWidth + col;
    // The node's own position is used, not the clamped window's: column 1 gives x = 128.
    const double x = double(col) * kBlock - kBlock / 2, y = double(row) * kBlock - kBlock / 2;
    for (int32_t f = 0; f < 2; ++f) {
      if (!image[f + 1] || !focus->modelKnown[f]) continue;
      const float* m = focus->model[f];
      const double fx = m[0] * x - m[1] * y + m[2], fy = m[1] * x + m[0] * y + m[3];
      // For a pure shift with m[2] = -10 and a global offset of 8, x - fx is 10 and the cell gets
      // 2, the same kind of remainder as a measured cell.
      grid[f][0][cell] = int32_t(std::lround(x - fx - focus->globalOffset[f + 1][0]));
      grid[f][1][cell] = int32_t(std::lround(y - fy - focus->globalOffset[f + 1][1]));
    }
  }

  MRESULT report(int32_t done) {
    if (!callback || !function) return 0;
    // This stage owns 22 points above base: with 9 cells, the fourth reports base + 9. Only a
    // return of 6 stops the run; other values are ignored.
    focus->progress = base + (total > 0 ? 22 * done / total : 22);
    return function(callback, focus->progress, user) == 6 ? 6 : 0;
  }
};

}  // namespace

MRESULT FOTRELTOLV_FOCUS_Init(MHandle pool, TOLV_FOCUS** out, int32_t width, int32_t height) {
  if (!out) return 2;
  *out = nullptr;
  if (width < 1 || height < 1) return 2;
  const int32_t gw = gridSide(width), gh = gridSide(height);
  const int64_t bytes = workBytes(gw, gh);
  // The size is kept in an int32 field, so larger requests are refused before anything is
  // allocated.
  if (bytes > 0x7FFFFFF0) return 4;
  auto* f = static_cast<TOLV_FOCUS*>(MMemAlloc(pool, sizeof(TOLV_FOCUS)));
  if (!f) return 4;
  std::memset(f, 0, sizeof(*f));
  f->workBuffer = static_cast<uint8_t*>(MMemAlloc(pool, uint32_t(bytes)));
  if (!f->workBuffer) {
    MMemFree(pool, f);
    return 4;
  }
  // FOTREL_GetEdgeOffsetThree clears the maps again itself, since a record can serve several
  // measurements.
  std::memset(f->workBuffer, 0, size_t(bytes));
  f->bitTable = ZUB_Bit_Table;
  f->gridWidth = gw;
  f->gridHeight = gh;
  f->blockSize = kBlock;
  f->halfBlock = kBlock / 2;
  f->blockMask = kBlock / 2 - 1;
  f->blockShift = kBlockShift;
  f->precision = 12;
  f->searchRange = 4;
  f->bitmapMode = 1;
  f->levels = 3;
  f->workBytes = int32_t(bytes);
  *out = f;
  return 0;
}

MRESULT FOTRELTOLV_FOCUS_Uninit(MHandle pool, TOLV_FOCUS* focus) {
  if (!focus) return 0;
  // The buffer goes first because its pointer is held in the record. Offset and step maps point
  // into it and must not be freed separately.
  if (focus->workBuffer) MMemFree(pool, focus->workBuffer);
  MMemFree(pool, focus);
  return 0;
}

MRESULT FOTREL_GetEdgeOffset(MHandle, TOLV_FOCUS* focus, const PIXB_OFFSCREEN* reference, ...) {
  if (!focus || !reference) return 1;
  focus->workUsed = 0;
  focus->gridWidth = gridSide(reference->width);
  focus->gridHeight = gridSide(reference->height);
  focus->searchRange = 4;
  focus->pyramidMode = 0;
  focus->bitmapMode = 1;
  return 1;
}

MRESULT TOLV_CropImageToGrayImage(const uint8_t* plane, int32_t, int32_t, int32_t pitch,
                                  const uint8_t** out, int32_t, int32_t, int32_t, int32_t x,
                                  int32_t y, uint32_t format) {
  // Nothing is copied: the window is a pointer into the frame, valid while the frame is, and is
  // walked with the frame's pitch. On a null plane or an unlisted format *out stays untouched
  // although 0 is returned, so callers preset it to null.
  if (!out || !plane) return 0;
  if (!lumaFormat(format)) return 0;
  *out = plane + intptr_t(y) * pitch + intptr_t(x) * sampleStepOf(format);
  return 0;
}

// Works in place and must run once per measurement: a second call would add the global offset to
// values already scaled.
MRESULT TOLV_SetDelta(MHandle, TOLV_FOCUS* focus, int32_t offsets[3][2], int32_t slot) {
  if (!focus || !offsets || slot < 0 || slot > 2) return 2;
  int32_t* ox = focus->offsetX[slot];
  int32_t* oy = focus->offsetY[slot];
  int32_t* sx = focus->stepX[slot];
  int32_t* sy = focus->stepY[slot];
  if (!ox || !oy || !sx || !sy) return 2;
  const int32_t gw = focus->gridWidth, gh = focus->gridHeight;
  const int32_t n = gw * gh;
  for (int32_t i = 0; i < n; ++i) {
    ox[i] += offsets[slot][0];
    oy[i] += offsets[slot][1];
  }
  for (int32_t r = 0; r < gh; ++r) {
    const int32_t row = r * gw;
    for (int32_t c = 0; c < gw - 1; ++c) {
      // Steps are taken before the offsets are scaled. With neighbours 3 and 5 the step is 2 and
      // the scaled offset 768; 128 pixels on, 768 + 2 * 128 = 1024, which is 4 in the same scale.
      sx[row + c] = ox[row + c + 1] - ox[row + c];
      sy[row + c] = oy[row + c + 1] - oy[row + c];
    }
    // The last column has no right neighbour, so its step is 0.
    sx[row + gw - 1] = 0;
    sy[row + gw - 1] = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    ox[i] = shiftLeft(ox[i], focus->blockShift);
    oy[i] = shiftLeft(oy[i], focus->blockShift);
  }
  return 0;
}

void TOLV_GetSafeRect(const TOLV_FOCUS* focus, int32_t rect[4], int32_t width, int32_t height,
                      int32_t slot) {
  if (!rect) return;
  rect[0] = rect[1] = rect[2] = rect[3] = 0;
  if (!focus || slot < 0 || slot > 2 || !focus->offsetX[slot] || !focus->offsetY[slot]) return;
  const int32_t n = focus->gridWidth * focus->gridHeight;
  // Starting from 0 keeps the rectangle within the frame even when all offsets share one sign.
  int32_t maxX = 0, minX = 0, maxY = 0, minY = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t hx = focus->globalOffset[slot][0] + focus->offsetX[slot][i];
    const int32_t hy = focus->globalOffset[slot][1] + focus->offsetY[slot][i];
    maxX = std::max(maxX, hx), minX = std::min(minX, hx);
    maxY = std::max(maxY, hy), minY = std::min(minY, hy);
  }
  // Left and top round up to a multiple of 4, right and bottom round down. For width 1000 and
  // horizontal offsets from -6 to 10, left is 12 and right is 992.
  rect[0] = (maxX + 3) & ~3;
  rect[1] = (maxY + 3) & ~3;
  rect[2] = (width + minX) & ~3;
  rect[3] = (height + minY) & ~3;
}

MRESULT FOTREL_GetEdgeOffsetThree(MHandle pool, TOLV_FOCUS* focus,
                                  const PIXB_OFFSCREEN* reference, const PIXB_OFFSCREEN* frame1,
                                  int32_t safe1[4], const PIXB_OFFSCREEN* frame2,
                                  int32_t safe2[4], FOTREL_FNPROGRESS callback,
                                  TOLV_FNPROGRESS function, void* userData) {
  if (!focus || !focus->workBuffer || !reference || !reference->plane[0] || !safe1 ||
      (frame2 && !safe2) || !sameShape(reference, frame1) || (frame2 && !sameShape(reference, frame2)))
    return 2;
  const int32_t W = reference->width, H = reference->height;
  if (W < 1 || H < 1 || !lumaFormat(reference->format) ||
      int64_t{reference->pitch[0]} < int64_t{W} * sampleStepOf(reference->format))
    return 2;
  const int32_t gw = gridSide(W), gh = gridSide(H);
  const int64_t cells = int64_t{gw} * gh;
  // The buffer was sized for the dimensions given to Init, so a reference needing a larger grid is
  // refused here.
  if (kGridStart + cells * 8 * 4 > focus->workBytes) return 2;

  focus->workUsed = 0;
  focus->gridWidth = gw;
  focus->gridHeight = gh;
  focus->searchRange = 4;
  focus->pyramidMode = 0;
  focus->bitmapMode = 1;
  focus->levels = 3;
  focus->workUsed = int32_t(kMapStart);

  Measure m{pool, focus, {reference, frame1, frame2}, {}, sampleStepOf(reference->format), 0, 0, 0};
  m.callback = callback;
  m.function = function;
  m.user = userData;
  // Progress continues from what earlier stages left in the record.
  m.base = focus->progress;
  auto* grids = reinterpret_cast<int32_t*>(focus->workBuffer + kGridStart);
  std::memset(grids, 0, size_t(cells * 8 * 4));
  for (int32_t f = 0; f < 2; ++f)
    for (int32_t k = 0; k < 4; ++k) m.grid[f][k] = grids + (f * 4 + k) * cells;

  const int32_t* g1 = focus->globalOffset[1];
  const int32_t* g2 = focus->globalOffset[2];
  // Inset by the larger shift of either frame, so windows at both edges stay inside all frames:
  // offsets 12 and -20 give 20.
  const int32_t mx = std::max(std::abs(g1[0]), frame2 ? std::abs(g2[0]) : 0);
  const int32_t my = std::max(std::abs(g1[1]), frame2 ? std::abs(g2[1]) : 0);
  // Smaller frames are not measured and their maps stay 0. Above these limits both grid sides are
  // at least 4, so each loop below runs at least once.
  if (W > 400 && H > 300) {
    m.total = (gw - 3) + 2 * (gh - 3);
    // Pulls the last row up to the lower inset. With H = 800 and my = 20, min(532, 524) gives 524.
    const int32_t lastY = std::min(my + (gh - 4) * kBlock, H - kBlock - my);
    auto rowY = [&](int32_t k) { return k == gh - 4 ? lastY : my + k * kBlock; };
    for (int32_t k = 0; k <= gw - 4; ++k)
      if (MRESULT rc = m.block(1 + k, 1, mx + k * kBlock, my)) return rc;
    // The two upper corner cells are measured again by the column passes, and the later result
    // replaces the first. The total above counts these repeats.
    for (int32_t k = 0; k <= gh - 4; ++k)
      if (MRESULT rc = m.block(1, 1 + k, mx, rowY(k))) return rc;
    for (int32_t k = 0; k <= gh - 4; ++k)
      if (MRESULT rc = m.block(gw - 3, 1 + k, W - kBlock - mx, rowY(k))) return rc;
  }

  const int32_t threshold = kBlock == 256 ? 20 : 15;
  for (int32_t f = 0; f < 2; ++f) {
    TOLV_InterplateLocalOffset(m.grid[f][0], gw, gh, 0, threshold);
    TOLV_InterplateLocalOffset(m.grid[f][1], gw, gh, 1, threshold);
  }

  // The reference has no maps, so TOLV_SetDelta refuses slot 0 and TOLV_GetSafeRect gives it an
  // empty rectangle.
  focus->offsetX[0] = focus->offsetY[0] = focus->stepX[0] = focus->stepY[0] = nullptr;
  for (int32_t f = 0; f < 2; ++f) {
    focus->offsetX[f + 1] = m.grid[f][0];
    focus->offsetY[f + 1] = m.grid[f][1];
    focus->stepX[f + 1] = m.grid[f][2];
    focus->stepY[f + 1] = m.grid[f][3];
  }
  focus->globalOffset[0][0] = focus->globalOffset[0][1] = 0;
  if (!frame2) focus->globalOffset[2][0] = focus->globalOffset[2][1] = 0;
  if (callback && function) {
    // Brings progress to the stage's full share even when no cell was measured. A cancel here
    // returns before the rectangles are written and the maps scaled.
    focus->progress = m.base + 22;
    if (function(callback, focus->progress, userData) == 6) return 6;
  }

  TOLV_GetSafeRect(focus, safe1, W, H, 1);
  TOLV_SetDelta(pool, focus, focus->globalOffset, 1);
  if (frame2) {
    TOLV_GetSafeRect(focus, safe2, W, H, 2);
    TOLV_SetDelta(pool, focus, focus->globalOffset, 2);
  }
  return 0;
}
