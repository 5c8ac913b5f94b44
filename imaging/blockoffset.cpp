// Block offsets: the alignment context, the result record, block crops, the
// fixed-point form of the grids and the entries the engines call.
#include "imaging/blockoffset.h"
#include "imaging/blockoffset_int.h"

#include <cstring>

#include "platform/mmem.h"

namespace {

constexpr int32_t kReciprocals = 768;

// Block geometry for one class of frame size. In both rows below, size is 1 << shift, half is size
// / 2 and mask is size - 1; keep these in step when changing a row.
struct Policy {
  int32_t size, half, mask, shift, precision, word0, word1;
};
constexpr Policy kSmallBlocks{256, 128, 127, 8, 12, 16, 8};
constexpr Policy kLargeBlocks{512, 256, 255, 9, 14, 18, 16};

inline int32_t shiftLeft(int32_t v, int32_t s) {
  if (s >= 32) return 0;
  if (s <= 0) return v;
  return int32_t(uint32_t(v) << s);
}

// Takes the pointer by reference and nulls it, so a second release of the same slot finds nothing
// to free.
void freeGrid(MHandle memory, int32_t*& grid) {
  if (grid) MMemFree(memory, grid);
  grid = nullptr;
}

// Only the luma plane is read; every layout whose plane 0 is luma counts.
int32_t lumaStep(uint32_t format) {
  // The result is the distance in bytes between luma samples: 2 where luma and chroma alternate, 1
  // for a luma plane of its own. 0 marks a layout that callers refuse.
  switch (format) {
    case PIXB_FORMAT_YCBYCR: return 2;
    case PIXB_FORMAT_YCBCR420_P: case PIXB_FORMAT_YCBCR422_P: case PIXB_FORMAT_YCBCR444_P:
    case PIXB_FORMAT_YCBCR420_YPUV: case PIXB_FORMAT_YCBCR420_YPVU: case PIXB_FORMAT_GRAY:
      return 1;
    default:
      return 0;
  }
}

// A null frame gets step 0 and fails before its other fields are read. The pitch must hold a full
// row of samples, so a 100-pixel YCBYCR row needs at least 200 bytes.
bool frameUsable(const __tag_PIXB_OFFSCREEN* f) {
  const int32_t step = f ? lumaStep(f->format) : 0;
  return step && f->plane[0] && f->width > 0 && f->height > 0 &&
         int64_t{f->pitch[0]} >= int64_t{f->width} * step;
}

}  // namespace

void setBlockPolicy(ZELK_FOCUS* c, bool large) {
  const Policy& p = large ? kLargeBlocks : kSmallBlocks;
  c->blockSize = p.size;
  c->halfBlock = p.half;
  c->blockMask = p.mask;
  c->blockShift = p.shift;
  c->precision = p.precision;
  c->policy[0] = p.word0;
  c->policy[1] = p.word1;
}

int32_t ZELKZELK_FOCUS_Init(MHandle memory, ZELK_FOCUS* context) {
  if (!context) return 2;
  // Clears without releasing, so a context that still owns buffers must go through
  // ZELKZELK_FOCUS_Uninit first. If the allocation below fails, the context stays zeroed and holds
  // nothing to release.
  std::memset(context, 0, sizeof *context);
  auto* r = static_cast<int16_t*>(MMemAlloc(memory, kReciprocals * sizeof(int16_t)));
  if (!r) return 4;
  r[0] = 0;
  // 32767 is the largest int16_t, so entry 1 just fits; entry 3 is 32767 / 3 = 10922. Entry 0 is
  // set apart to avoid dividing by zero.
  for (int32_t i = 1; i < kReciprocals; ++i) r[i] = int16_t(32767 / i);
  context->reciprocal = r;
  context->bitTable = ZUB_Bit_Table;
  return 0;
}

// The grids are separate allocations here, unlike those of a BlockOffset, so each is freed by
// itself. bitTable points to a shared table and is not released.
int32_t ZELKZELK_FOCUS_Uninit(MHandle memory, ZELK_FOCUS* context) {
  if (!context) return 2;
  if (context->reciprocal) MMemFree(memory, context->reciprocal);
  context->reciprocal = nullptr;
  for (int32_t s = 0; s < 3; ++s) {
    freeGrid(memory, context->offsetX[s]);
    freeGrid(memory, context->offsetY[s]);
    freeGrid(memory, context->stepX[s]);
    freeGrid(memory, context->stepY[s]);
  }
  if (context->workBuffer) MMemFree(memory, context->workBuffer);
  context->workBuffer = nullptr;
  return 0;
}

int32_t ZELK_CreateBlockOffset(MHandle memory, BlockOffset** grid, int32_t gw, int32_t gh) {
  if (!grid) return 2;
  *grid = nullptr;
  // At 16 bytes a cell, the cap of 0x4000000 cells keeps the block at 0x40000000 bytes or less, so
  // the 32-bit size computed below cannot wrap.
  if (gw <= 0 || gh <= 0 || int64_t{gw} * gh > 0x4000000) return 2;
  auto* g = static_cast<BlockOffset*>(MMemAlloc(memory, sizeof(BlockOffset)));
  if (!g) return 4;
  std::memset(g, 0, sizeof *g);
  const uint32_t cells = uint32_t(gw * gh);
  auto* block = static_cast<int32_t*>(MMemAlloc(memory, cells * 16));
  if (!block) {
    MMemFree(memory, g);
    return 4;
  }
  // Zeroing matters for the last column's steps, which ZELK_SetDelta2 does not write.
  std::memset(block, 0, size_t(cells) * 16);
  // offsetX has to stay at the start of the block, because ZELK_FreeBlockOffset releases all four
  // grids through it.
  g->offsetX = block;
  g->offsetY = block + cells;
  g->stepX = block + 2 * cells;
  g->stepY = block + 3 * cells;
  g->gridWidth = gw;
  g->gridHeight = gh;
  *grid = g;
  return 0;
}

void ZELK_FreeBlockOffset(BlockOffset** grid, MHandle memory) {
  if (!grid || !*grid) return;
  if ((*grid)->offsetX) MMemFree(memory, (*grid)->offsetX);
  MMemFree(memory, *grid);
  *grid = nullptr;
}

int32_t ZELK_CropImageToGrayImage(const uint8_t* plane, int32_t width, int32_t height,
                                  int32_t pitch, uint8_t* destination, int32_t blockWidth,
                                  int32_t blockRows, int32_t destinationPitch, int32_t x,
                                  int32_t y, uint32_t format) {
  const int32_t step = lumaStep(format);
  // An unsupported layout or a null pointer also returns 0 and leaves the destination untouched,
  // so the result does not tell whether pixels were copied.
  if (!step || !plane || !destination) return 0;
  for (int32_t r = 0; r < blockRows; ++r) {
    uint8_t* d = destination + intptr_t(r) * destinationPitch;
    const int64_t sy = int64_t{y} + r;
    if (sy < 0 || sy >= height) {
      std::memset(d, 0, size_t(blockWidth));
      continue;
    }
    const uint8_t* s = plane + sy * pitch;
    for (int32_t c = 0; c < blockWidth; ++c) {
      const int64_t sx = int64_t{x} + c;
      // Column 3 of a YCBYCR row is read from byte 6. Columns are tested one by one, so a block
      // may straddle the image edge.
      d[c] = sx >= 0 && sx < width ? s[sx * step] : 0;
    }
  }
  return 0;
}

int32_t ZELK_SetDelta(MHandle memory, ZELK_FOCUS* context, int32_t offsets[3][2]) {
  if (!context || !offsets) return 2;
  const int32_t gw = context->gridWidth, gh = context->gridHeight;
  const int64_t cells = gw > 0 && gh > 0 ? int64_t{gw} * gh : 0;
  // Slots without offset grids are skipped and end with no steps. A slot's memory is obtained
  // before its offsets change, but slots already finished stay shifted when a later one fails, so
  // a failed call cannot simply be repeated.
  for (int32_t s = 0; s < 3; ++s) {
    int32_t* ox = context->offsetX[s];
    int32_t* oy = context->offsetY[s];
    freeGrid(memory, context->stepX[s]);
    freeGrid(memory, context->stepY[s]);
    if (!ox || !oy || cells == 0) continue;
    auto* sx = static_cast<int32_t*>(MMemAlloc(memory, uint32_t(cells * 4)));
    auto* sy = static_cast<int32_t*>(MMemAlloc(memory, uint32_t(cells * 4)));
    if (!sx || !sy) {
      if (sx) MMemFree(memory, sx);
      if (sy) MMemFree(memory, sy);
      return 4;
    }
    std::memset(sx, 0, size_t(cells) * 4);
    std::memset(sy, 0, size_t(cells) * 4);
    for (int64_t i = 0; i < cells; ++i) {
      ox[i] = int32_t(uint32_t(ox[i]) + uint32_t(offsets[s][0]));
      oy[i] = int32_t(uint32_t(oy[i]) + uint32_t(offsets[s][1]));
    }
    for (int32_t r = 0; r < gh; ++r)
      for (int32_t c = 0; c + 1 < gw; ++c) {
        const int64_t at = int64_t{r} * gw + c;
        // Steps are taken between the sum and the shift, so they are in whole pixels: neighbours 5
        // and 7 give a step of 2 and, with a shift of 8, are then stored as 1280 and 1792.
        sx[at] = int32_t(uint32_t(ox[at + 1]) - uint32_t(ox[at]));
        sy[at] = int32_t(uint32_t(oy[at + 1]) - uint32_t(oy[at]));
      }
    for (int64_t i = 0; i < cells; ++i) {
      ox[i] = shiftLeft(ox[i], context->blockShift);
      oy[i] = shiftLeft(oy[i], context->blockShift);
    }
    context->stepX[s] = sx;
    context->stepY[s] = sy;
  }
  return 0;
}

int32_t ZELKgetEdgeOffset(MHandle memory, ZELK_FOCUS* context,
                          const __tag_PIXB_OFFSCREEN* reference, const __tag_PIXB_OFFSCREEN* frame) {
  if (!context || !frameUsable(reference) || !frameUsable(frame) ||
      reference->width != frame->width || reference->height != frame->height ||
      reference->pitch[0] != frame->pitch[0] || reference->format != frame->format)
    return 2;
  const int64_t pixels = int64_t{reference->width} * reference->height;
  // From 4,000,000 pixels on, the 512-pixel blocks are used: 2000 x 2000 gets them, 1920 x 1080
  // (2,073,600) does not.
  setBlockPolicy(context, pixels > 3999999);
  uint8_t* planes[3] = {reference->plane[0], frame->plane[0], nullptr};
  if (int32_t rc = ZELK_Alignment3Image_fixbug(memory, context, planes, reference->format,
                                               reference->width, reference->height,
                                               reference->pitch[0]))
    return rc;
  // Large blocks are only a first pass: refineBlocks runs after them, and the return to the small
  // policy makes ZELK_SetDelta shift by 8 rather than 9.
  if (context->blockSize == kLargeBlocks.size) {
    if (int32_t rc = refineBlocks(memory, context, planes, reference->format, reference->width,
                                  reference->height, reference->pitch[0]))
      return rc;
    setBlockPolicy(context, false);
  }
  // Slot 0 is the reference itself, so its global offset is forced to 0; the other two keep
  // theirs.
  int32_t offsets[3][2] = {{0, 0},
                           {context->globalOffset[1][0], context->globalOffset[1][1]},
                           {context->globalOffset[2][0], context->globalOffset[2][1]}};
  std::memcpy(context->globalOffset, offsets, sizeof offsets);
  return ZELK_SetDelta(memory, context, offsets);
}

int32_t ZELKGetLocalOffsets(MHandle memory, BlockOffset** grid, int32_t globalDx, int32_t globalDy,
                            const __tag_PIXB_OFFSCREEN* reference, const __tag_PIXB_OFFSCREEN* frame,
                            int32_t N) {
  if (!grid) return 2;
  *grid = nullptr;
  if (N < 1) return 2;
  ZELK_FOCUS context;
  if (ZELKZELK_FOCUS_Init(memory, &context)) return 4;
  // Must come after Init, which clears the context, and before the search, which needs slot 1's
  // global offset to find the overlap.
  context.globalOffset[1][0] = globalDx;
  context.globalOffset[1][1] = globalDy;
  int32_t rc = ZELKgetEdgeOffset(memory, &context, reference, frame);
  BlockOffset* g = nullptr;
  if (rc == 0) rc = ZELK_CreateBlockOffset(memory, &g, context.gridWidth, context.gridHeight);
  if (rc == 0) {
    g->globalDx = globalDx;
    g->globalDy = globalDy;
    // The division truncates towards zero: -7 with N = 2 gives -3.
    g->globalDxN = globalDx / N;
    g->globalDyN = globalDy / N;
    g->blockShift = context.blockShift;
    g->precision = context.precision;
    g->blockSize = context.blockSize;
    g->halfBlock = context.halfBlock;
    g->blockMask = context.blockMask;
    g->originX = context.nodeOrigin[0];
    g->originY = context.nodeOrigin[1];
    g->cutX = context.nodeCut[0];
    g->cutY = context.nodeCut[1];
    // The record was created with the context's grid size, so one byte count fits every copy.
    // Copying leaves the record independent of the context, which is released below.
    const size_t bytes = size_t(context.gridWidth) * size_t(context.gridHeight) * 4;
    std::memcpy(g->offsetX, context.offsetX[1], bytes);
    std::memcpy(g->offsetY, context.offsetY[1], bytes);
    std::memcpy(g->stepX, context.stepX[1], bytes);
    std::memcpy(g->stepY, context.stepY[1], bytes);
  }
  ZELKZELK_FOCUS_Uninit(memory, &context);
  // g is non-null only when every step succeeded, so an error leaves no record behind. Failures
  // other than 2 are folded into 4.
  if (rc) return rc == 2 ? 2 : 4;
  *grid = g;
  return 0;
}

int32_t ZELK_GetImageBlockOffset(MHandle memory, const __tag_PIXB_OFFSCREEN* reference,
                                 const __tag_PIXB_OFFSCREEN* frame, int32_t left, int32_t top,
                                 int32_t right, int32_t bottom, int32_t x, int32_t y, int32_t,
                                 int32_t, int32_t* dx, int32_t* dy) {
  if (!dx || !dy || !frameUsable(reference) || !frameUsable(frame) ||
      frame->width != reference->width || frame->height != reference->height ||
      frame->pitch[0] != reference->pitch[0] || frame->format != reference->format)
    return 2;
  const int64_t w = int64_t{right} - left, h = int64_t{bottom} - top;
  if (w <= 0 || h <= 0 || 5 * w * h > 0x40000000) return 2;
  ZELK_FOCUS context;
  if (ZELKZELK_FOCUS_Init(memory, &context)) return 4;
  context.mapKind = 1;
  context.searchRange = 4;
  context.levels = 6;
  const int64_t area = w * h;
  auto* buffer = static_cast<uint8_t*>(MMemAlloc(memory, uint32_t(5 * area)));
  int32_t rc = 4;
  if (buffer) {
    std::memset(buffer, 0, size_t(5 * area));
    // The buffer holds five areas, and the second crop begins 4/3 areas in, which leaves a third
    // of an area spare behind the first. For 30 x 10 pixels it starts at byte 400 of 1500.
    uint8_t* images[3] = {buffer, buffer + 4 * area / 3, nullptr};
    ZELK_CropImageToGrayImage(reference->plane[0], reference->width, reference->height,
                              reference->pitch[0], images[0], int32_t(w), int32_t(h), int32_t(w),
                              left, top, reference->format);
    ZELK_CropImageToGrayImage(frame->plane[0], reference->width, reference->height,
                              reference->pitch[0], images[1], int32_t(w), int32_t(h), int32_t(w), x,
                              y, reference->format);
    int32_t unused[2], state = 0;
    // The crops hold one byte a pixel whatever the frames' layout, hence the grey format and the
    // pitch of w. This result is returned unchanged; the 4 set above stands when the buffer could
    // not be allocated.
    rc = ZELK_DownSampleAlignment3Image(memory, &context, images, PIXB_FORMAT_GRAY, 0, int32_t(w),
                                        int32_t(h), int32_t(w), int32_t(w), int32_t(h), int32_t(w),
                                        dx, dy, &unused[0], &unused[1], &state, context.levels);
    MMemFree(memory, buffer);
  }
  ZELKZELK_FOCUS_Uninit(memory, &context);
  return rc;
}
