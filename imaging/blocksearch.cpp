// The block search on four workers: every block of the overlap is aligned by
// the bitmap search; 512-pixel grids are refined into 256-pixel ones.
#include <cstring>

#include "imaging/blockoffset.h"
#include "imaging/blockoffset_int.h"
#include "imaging/intmath.h"
#include "imaging/lithread.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kFine = 256;

// Frames the pass runs over and where its blocks lie.
struct Pass {
  uint8_t* const* planes;
  uint32_t format;
  int32_t width, height, pitch;
  int32_t refX0, refY0, frameX0, frameY0, areaWidth, areaHeight;
  int32_t thirdX0, thirdY0;
  int32_t blockSize, poolBlockSize;
  bool refine;
};

struct GridSet {
  int32_t* g[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t width = 0, height = 0;
  bool searched = false;  // the area holds a block each way
  // Where block (0, 0) starts in the reference, and how far the last
  // column's and row's blocks stand before their nominal places.
  int32_t originX = 0, originY = 0, cutX = 0, cutY = 0;
};

inline int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

void* runBlocks(BlockTask* t) {
  const int32_t B = t->blockSize;
  const int64_t pyramid = int64_t{B} * B * 4 / 3;
  uint8_t* images[3] = {t->area, t->area + pyramid, t->planes[2] ? t->area + 2 * pyramid : nullptr};
  for (int32_t b = t->first; b < t->last; ++b) {
    const int32_t i = b % t->columns, j = b / t->columns;
    // The last block of a row or column that reaches past the area is
    // searched where it ends at the area's edge: a turn moves the frame's
    // edges most, and an inner neighbour's offset there misplaces what is
    // taken from the frame by the turn times the distance (4-5 pixels at
    // the side of a 768-pixel frame turned 0.8 degrees). Only an area
    // narrower than a block leaves its cell to the border copy.
    if (B > t->areaWidth || B > t->areaHeight) continue;
    const int32_t bx = mini(i * B, t->areaWidth - B), by = mini(j * B, t->areaHeight - B);
    const int32_t cell = (j + 1) * t->gridWidth + i + 1;
    const int32_t ix = t->refine ? t->grids[0][cell] : 0, iy = t->refine ? t->grids[1][cell] : 0;
    const int32_t jx = t->refine ? t->grids[2][cell] : 0, jy = t->refine ? t->grids[3][cell] : 0;
    ZELK_CropImageToGrayImage(t->planes[0], t->width, t->height, t->pitch, images[0], B, B, B,
                              t->refX0 + bx, t->refY0 + by, t->format);
    ZELK_CropImageToGrayImage(t->planes[1], t->width, t->height, t->pitch, images[1], B, B, B,
                              t->frameX0 + bx - ix, t->frameY0 + by - iy, t->format);
    if (images[2])
      ZELK_CropImageToGrayImage(t->planes[2], t->width, t->height, t->pitch, images[2], B, B, B,
                                t->thirdX0 + bx - jx, t->thirdY0 + by - jy, t->format);
    std::memset(t->context.bias, 0, sizeof t->context.bias);
    int32_t d[4], state = 0;
    const int32_t rc = ZELK_DownSampleAlignment3Image(t->pool, &t->context, images, PIXB_FORMAT_GRAY,
                                                      0, B, B, B, B, B, B, &d[0], &d[1], &d[2],
                                                      &d[3], &state, t->context.levels);
    if (rc) {
      t->result = rc;
      return nullptr;
    }
    for (int32_t g = 0; g < 4; ++g) t->grids[g][cell] = (t->refine ? t->grids[g][cell] : 0) + d[g];
  }
  return nullptr;
}

// a / b rounded to the nearest whole number, halves away from zero (b > 0).
inline int64_t roundDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((b / 2 - a) / b); }

// The border cells of one line of n searched cells `stride` apart (cells 1
// to n; cell k's block middle at (k - 1) * B, the last one `cut` before
// that): each border cell stands a block beyond its neighbour and takes the
// offset of the line through the first and the last searched cell there, so
// a turn, which moves the offsets in proportion to the distance, is
// followed to the frame's edges. Offsets are whole pixels: first and last
// a pixel apart may be one shift rounded both ways (a frame moved by half a
// pixel), and a line drawn through them would put the border up to a pixel
// or two off, so the border copies its neighbour then; so it does where
// the first and last middles lie less than a block apart.
void extendLine(int32_t* line, int64_t stride, int32_t n, int32_t B, int32_t cut) {
  const int64_t first = line[stride], last = line[n * stride];
  const int64_t span = int64_t{n - 1} * B - cut, rise = last - first;
  const bool turned = span >= B && (rise >= 2 || rise <= -2);
  const int64_t step = turned ? roundDiv(rise * B, span) : 0;
  line[0] = int32_t(first - step);
  line[(n + 1) * stride] = int32_t(last + step);
}

// Border cells from the searched ones; when the area holds less than a
// block either way nothing was searched, and every cell copies its inner
// neighbour (the unsearched edge cells too).
void fillBorder(int32_t* g, const GridSet& s, int32_t B) {
  const int32_t gw = s.width, gh = s.height;
  if (s.searched) {
    for (int32_t r = 1; r < gh - 1; ++r) extendLine(g + int64_t{r} * gw, 1, gw - 2, B, s.cutX);
    for (int32_t c = 0; c < gw; ++c) extendLine(g + c, gw, gh - 2, B, s.cutY);
    return;
  }
  for (int32_t r = 1; r < gh - 1; ++r) {
    int32_t* row = g + int64_t{r} * gw;
    row[0] = row[1];
    row[gw - 2] = row[gw - 3];
    row[gw - 1] = row[gw - 3];
  }
  const size_t bytes = size_t(gw) * 4;
  std::memcpy(g, g + gw, bytes);
  std::memcpy(g + int64_t{gh - 2} * gw, g + int64_t{gh - 3} * gw, bytes);
  std::memcpy(g + int64_t{gh - 1} * gw, g + int64_t{gh - 3} * gw, bytes);
}

void freeGrids(MHandle memory, GridSet& s) {
  for (int32_t*& g : s.g) {
    if (g) MMemFree(memory, g);
    g = nullptr;
  }
}

// Four zeroed grids for an area of the given size starting at (x0, y0) of
// the reference.
int32_t makeGrids(MHandle memory, int32_t x0, int32_t y0, int32_t areaWidth, int32_t areaHeight,
                  int32_t B, GridSet& s) {
  const int32_t nx = maxi(1, ceilDiv(maxi(areaWidth, 0), B));
  const int32_t ny = maxi(1, ceilDiv(maxi(areaHeight, 0), B));
  s.width = nx + 2;
  s.height = ny + 2;
  // Every interior cell is searched when the area holds a block each way
  // (the last one at the area's edge).
  s.searched = areaWidth >= B && areaHeight >= B;
  s.originX = x0;
  s.originY = y0;
  s.cutX = s.searched ? nx * B - areaWidth : 0;
  s.cutY = s.searched ? ny * B - areaHeight : 0;
  const size_t bytes = size_t(s.width) * size_t(s.height) * 4;
  for (int32_t*& g : s.g) {
    g = static_cast<int32_t*>(MMemAlloc(memory, uint32_t(bytes)));
    if (!g) {
      freeGrids(memory, s);
      return 4;
    }
    std::memset(g, 0, bytes);
  }
  return 0;
}

// Four workers over the interior blocks, each with its own pool and part of
// the work buffer; the first failure of any worker is the result.
int32_t runPass(MHandle memory, ZELK_FOCUS* context, const Pass& p, GridSet& s) {
  const int64_t pb2 = int64_t{p.poolBlockSize} * p.poolBlockSize;
  const int64_t areaBytes = (p.planes[2] ? 4 : 3) * pb2;  // a pyramid per frame
  const int32_t columns = s.width - 2, blocks = columns * (s.height - 2);
  context->workBuffer = static_cast<uint8_t*>(MMemAlloc(memory, uint32_t(4 * areaBytes)));
  if (!context->workBuffer) return 4;
  std::memset(context->workBuffer, 0, size_t(4 * areaBytes));
  BlockTask tasks[ZELK_WORKER_COUNT];
  std::memset(tasks, 0, sizeof tasks);
  int32_t rc = 0;
  for (int32_t k = 0; k < ZELK_WORKER_COUNT; ++k) {
    BlockTask& t = tasks[k];
    t.context = *context;
    t.area = context->workBuffer + k * areaBytes;
    for (int32_t n = 0; n < 3; ++n) t.planes[n] = p.planes[n];
    t.format = p.format;
    t.width = p.width, t.height = p.height, t.pitch = p.pitch;
    t.refX0 = p.refX0, t.refY0 = p.refY0, t.frameX0 = p.frameX0, t.frameY0 = p.frameY0;
    t.thirdX0 = p.thirdX0, t.thirdY0 = p.thirdY0;
    t.areaWidth = p.areaWidth, t.areaHeight = p.areaHeight;
    t.blockSize = p.blockSize;
    t.columns = columns;
    for (int32_t g = 0; g < 4; ++g) t.grids[g] = s.g[g];
    t.gridWidth = s.width;
    t.refine = p.refine;
    ZELKWorkerRange(blocks, k, &t.first, &t.last);
    t.poolBlock = MMemAlloc(memory, uint32_t(6 * pb2));
    t.pool = t.poolBlock ? MMemMgrCreate(t.poolBlock, uint32_t(6 * pb2)) : nullptr;
    if (!t.pool) {
      rc = 4;
      break;
    }
  }
  if (rc == 0)
    rc = ZELKRunWorkerRecords(p.refine ? SmallerBlockAlignmentThreadRun : BlockAlignmentThreadRun,
                              tasks, sizeof(BlockTask));
  for (BlockTask& t : tasks) {
    if (t.pool) MMemMgrDestroy(t.pool);
    if (t.poolBlock) MMemFree(memory, t.poolBlock);
    if (rc == 0 && t.result) rc = t.result;
  }
  MMemFree(memory, context->workBuffer);
  context->workBuffer = nullptr;
  if (rc) return rc;
  for (int32_t*& g : s.g) fillBorder(g, s, p.blockSize);
  return 0;
}

// Slot 1's and slot 2's grids become the set's.
void install(MHandle memory, ZELK_FOCUS* context, GridSet& s) {
  int32_t** slots[4] = {&context->offsetX[1], &context->offsetY[1], &context->offsetX[2],
                        &context->offsetY[2]};
  for (int32_t g = 0; g < 4; ++g) {
    if (*slots[g]) MMemFree(memory, *slots[g]);
    *slots[g] = s.g[g];
    s.g[g] = nullptr;
  }
  context->gridWidth = s.width;
  context->gridHeight = s.height;
  context->nodeOrigin[0] = s.originX;
  context->nodeOrigin[1] = s.originY;
  context->nodeCut[0] = s.cutX;
  context->nodeCut[1] = s.cutY;
}

// The caller's global offset of a slot; one beyond the frame counts as (0, 0).
void effectiveGlobal(const ZELK_FOCUS* c, int32_t width, int32_t height, int32_t* gx, int32_t* gy,
                     int32_t slot = 1) {
  *gx = c->globalOffset[slot][0];
  *gy = c->globalOffset[slot][1];
  if (*gx > width || *gx < -width || *gy > height || *gy < -height) *gx = *gy = 0;
}

}  // namespace

void* BlockAlignmentThreadRun(void* task) { return runBlocks(static_cast<BlockTask*>(task)); }

void* SmallerBlockAlignmentThreadRun(void* task) {
  return runBlocks(static_cast<BlockTask*>(task));
}

int32_t ZELK_Alignment3Image_fixbug(MHandle memory, ZELK_FOCUS* context, uint8_t* planes[3],
                                    uint32_t format, int32_t width, int32_t height, int32_t pitch) {
  if (!context || !planes || !planes[0] || !planes[1] || width <= 0 || height <= 0 ||
      (context->blockSize != 256 && context->blockSize != 512))
    return 2;
  const int32_t B = context->blockSize;
  int32_t gx, gy, hx, hy;
  effectiveGlobal(context, width, height, &gx, &gy);
  effectiveGlobal(context, width, height, &hx, &hy, 2);
  // The blocks cover the overlap with the frame; the third frame's blocks
  // lie where its own global offset puts them (0 outside it).
  const int32_t x0 = gx > 0 ? gx : 0, y0 = gy > 0 ? gy : 0;
  Pass p{planes, format, width, height, pitch,
         x0, y0, x0 - gx, y0 - gy,
         gx > 0 ? width - gx : width + gx, gy > 0 ? height - gy : height + gy,
         x0 - hx, y0 - hy, B, B, false};
  std::memset(context->bias, 0, sizeof context->bias);
  context->pyramidMode = 0;
  context->mapKind = 1;
  context->levels = 4;
  context->searchRange = 4;
  GridSet s;
  if (makeGrids(memory, x0, y0, p.areaWidth, p.areaHeight, B, s)) return 4;
  if (int32_t rc = runPass(memory, context, p, s)) {
    freeGrids(memory, s);
    return rc;
  }
  install(memory, context, s);
  context->lastWord = 41;
  return 0;
}

int32_t refineBlocks(MHandle memory, ZELK_FOCUS* context, uint8_t* planes[3], uint32_t format,
                     int32_t width, int32_t height, int32_t pitch) {
  const int32_t ogw = context->gridWidth, ogh = context->gridHeight;
  const int32_t* ox = context->offsetX[1];
  const int32_t* oy = context->offsetY[1];
  if (!ox || !oy || ogw < 3 || ogh < 3) return 2;
  int32_t gx, gy;
  effectiveGlobal(context, width, height, &gx, &gy);
  // The part of the reference whose counterpart lies inside the frame for
  // every block.
  int32_t mx = 0, lx = 0, my = 0, ly = 0;
  for (int64_t i = 0; i < int64_t{ogw} * ogh; ++i) {
    mx = maxi(mx, gx + ox[i]), lx = mini(lx, gx + ox[i]);
    my = maxi(my, gy + oy[i]), ly = mini(ly, gy + oy[i]);
  }
  GridSet s;
  if (makeGrids(memory, mx, my, width + lx - mx, height + ly - my, kFine, s)) return 4;
  int32_t* const old[4] = {context->offsetX[1], context->offsetY[1], context->offsetX[2],
                           context->offsetY[2]};
  for (int32_t row = 1; row < s.height - 1; ++row)
    for (int32_t col = 1; col < s.width - 1; ++col) {
      const int32_t oc = mini((col - 1) / 2 + 1, ogw - 2), orow = mini((row - 1) / 2 + 1, ogh - 2);
      for (int32_t g = 0; g < 4; ++g)
        s.g[g][row * s.width + col] = old[g] ? old[g][orow * ogw + oc] : 0;
    }
  int32_t hx, hy;
  effectiveGlobal(context, width, height, &hx, &hy, 2);
  Pass p{planes, format, width, height, pitch, mx, my, mx - gx, my - gy,
         width + lx - mx, height + ly - my, mx - hx, my - hy, kFine, 512, true};
  if (int32_t rc = runPass(memory, context, p, s)) {
    freeGrids(memory, s);
    return rc;
  }
  install(memory, context, s);
  return 0;
}
