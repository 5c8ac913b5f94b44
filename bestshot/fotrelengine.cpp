// Face-rectangle helpers, block-offset grids and the analysis work block.
#include "bestshot/fotrelengine.h"

#include <algorithm>
#include <cstring>

#include "imaging/offscreen.h"
#include "platform/mmem.h"

// Supplies the face-rectangle tests and manages two kinds of memory: zeroed block-offset grids and
// the work block of an analysis. The work block is an arena with the change map at its bottom.
// Room above the map is taken directly, or the block is lent out as a scratch and its used count
// copied back afterwards. Create and free calls must get the same pool.
void FOTREL_IsCrossed(int32_t out[4], const int32_t a[4], const int32_t b[4],
                      int32_t t, int32_t* crossed) {
  const int64_t ul = std::min(a[0], b[0]), ut = std::min(a[1], b[1]);
  const int64_t ur = std::max(a[2], b[2]), ub = std::max(a[3], b[3]);
  const int64_t sumW = int64_t(a[2]) - a[0] + (int64_t(b[2]) - b[0]);
  const int64_t sumH = int64_t(a[3]) - a[1] + (int64_t(b[3]) - b[1]);
  // Copied before out is written, so out may be the same array as b.
  const int32_t bb[4] = {b[0], b[1], b[2], b[3]};
  // With heights that pass, x spans 0..10 and 12..20 give a union of 20 against summed widths of
  // 18: t = 5 crosses them (20 < 23), t = 2 does not.
  if (ub - ut < sumH + t && ur - ul < sumW + t) {
    out[0] = int32_t(ul);
    out[1] = int32_t(ut);
    out[2] = int32_t(ur);
    out[3] = int32_t(ub);
    *crossed = 1;
  } else {
    std::memcpy(out, bb, sizeof(bb));
    *crossed = 0;
  }
}

int32_t FOTREL_IsFaceDetected(const FOTREL_FACEINFO* face) {
  return (face->metric >> 16) == 0 ? 1 : 0;
}

// Entries carried over from other frames are not counted, and a list too short to hold p adds
// nothing; p must not be negative.
int32_t FOTREL_TimesFound(const FOTREL_ENGINE* e, int32_t p) {
  int32_t n = 0;
  const int32_t lists = e->faceLists ? std::min(e->imageCount, e->faceLists->count) : 0;
  for (int32_t i = 0; i < lists; ++i) {
    const FOTREL_FACELIST& l = e->faceLists->lists[i];
    if (p < l.count && FOTREL_IsFaceDetected(&l.faces[p])) ++n;
  }
  return n;
}

MRESULT FOTREL_CreateBlockOffset(MHandle pool, FOTREL_BLOCKOFFSET** grid,
                                 int32_t gridWidth, int32_t gridHeight) {
  if (!grid) return 2;
  *grid = nullptr;
  if (gridWidth < 0 || gridHeight < 0) return 2;
  const uint64_t cells = uint64_t(gridWidth) * uint64_t(gridHeight);
  const uint64_t bytes = cells * 4u * sizeof(int32_t);
  if (bytes > 0x7FFFFFF0u) return 4;
  auto* g = static_cast<FOTREL_BLOCKOFFSET*>(MMemAlloc(pool, sizeof(FOTREL_BLOCKOFFSET)));
  if (!g) return 4;
  std::memset(g, 0, sizeof(*g));
  // An empty grid still asks for 4 bytes, so a null result here means failure only.
  auto* block = static_cast<int32_t*>(MMemAlloc(pool, bytes ? uint32_t(bytes) : 4u));
  if (!block) {
    MMemFree(pool, g);
    return 4;
  }
  std::memset(block, 0, bytes);
  g->offsetX = block;
  // For 10 x 6 cells the grids start at ints 0, 60, 120 and 180 of a 960-byte block.
  g->offsetY = block + cells;
  g->stepX = block + 2 * cells;
  g->stepY = block + 3 * cells;
  g->gridWidth = gridWidth;
  g->gridHeight = gridHeight;
  *grid = g;
  return 0;
}

void FOTREL_FreeBlockOffset(FOTREL_BLOCKOFFSET** grid, MHandle pool) {
  if (!grid || !*grid) return;
  MMemFree(pool, (*grid)->offsetX);
  MMemFree(pool, *grid);
  *grid = nullptr;
}

MRESULT FOTREL_InitMemBlock(MHandle pool, FOTREL_MEMBLOCK* block,
                            int32_t workWidth, int32_t workHeight) {
  if (!block) return 2;
  // This wipes the labels too, so the caller must set them up after this call.
  std::memset(block, 0, sizeof(*block));
  if (workWidth <= 0 || workHeight <= 0 || workWidth > TREGION_MAX_SIDE ||
      workHeight > TREGION_MAX_SIDE)
    return 2;
  const uint64_t pixels = uint64_t(workWidth) * uint64_t(workHeight);
  const uint64_t bytes = pixels * 12u + 1024u;
  if (bytes > 0x7FFFFFF0u) return 4;
  block->arena = static_cast<uint8_t*>(MMemAlloc(pool, uint32_t(bytes)));
  if (!block->arena) return 4;
  if (FOTRELCreateImage_XEL(&block->warpImage, workWidth, workHeight,
                            PIXB_FORMAT_YCBCR444_P, pool) != 0) {
    MMemFree(pool, block->arena);
    std::memset(block, 0, sizeof(*block));
    return 4;
  }
  block->changeMap = block->arena;
  block->capacity = int32_t(bytes);
  // Counting the change map as used keeps later takers from overwriting it.
  block->used = int32_t(pixels);
  return 0;
}

void FOTREL_FreeMemBlock(MHandle pool, FOTREL_MEMBLOCK* block) {
  if (!block) return;
  FOTRELFreeImage_XEL(&block->warpImage, pool);
  MMemFree(pool, block->arena);
  block->arena = nullptr;
  block->changeMap = nullptr;
  block->capacity = 0;
  block->used = 0;
}

TRegionScratch FOTREL_MemBlockScratch(const FOTREL_MEMBLOCK* block) {
  return TRegionScratch{block->arena, block->capacity, block->used};
}

// Until this runs the block knows nothing of room the scratch's user took, and FOTREL_MemBlockTake
// could hand it out again.
void FOTREL_MemBlockTakeBack(FOTREL_MEMBLOCK* block, const TRegionScratch& scratch) {
  block->used = scratch.used;
}

uint8_t* FOTREL_MemBlockTake(FOTREL_MEMBLOCK* block, uint32_t bytes) {
  if (!block || !block->arena || block->used < 0) return nullptr;
  // A used count of 13 puts the next piece at 16. A refused request leaves the count unchanged.
  const uint64_t at = (uint64_t(uint32_t(block->used)) + 7u) & ~uint64_t(7);
  const uint64_t end = at + (bytes ? bytes : 4u);
  if (end > uint64_t(block->capacity < 0 ? 0 : block->capacity)) return nullptr;
  block->used = int32_t(end);
  return block->arena + at;
}
