// Frame change map and region merging.
#include "bestshot/fotreldiff.h"

#include <algorithm>

#include "imaging/diffmap.h"
#include "imaging/morphology.h"
#include "imaging/regionops.h"

namespace {
struct HolderScratch {
  explicit HolderScratch(FOTREL_MEMBLOCK* b) : block(b) {
    if (b) s = FOTREL_MemBlockScratch(b);
  }
  ~HolderScratch() {
    if (block) FOTREL_MemBlockTakeBack(block, s);
  }
  TRegionScratch* get() { return block ? &s : nullptr; }
  FOTREL_MEMBLOCK* block;
  TRegionScratch s{};
};
}  // namespace

int32_t FOTRELGetFrameDiffMap_Optimized(MHandle pool, FOTREL_MEMBLOCK* holder,
                                        TRegionLabel* set, const PIXB_OFFSCREEN* img1,
                                        const PIXB_OFFSCREEN* img2, uint8_t* map,
                                        const int32_t offset[2]) {
  if (!set || !img1 || !img2 || !map || !offset) return 0;
  const int32_t w = img2->width, h = img2->height;
  const int32_t b = FOTRELCalColorDiffMapBW_Pt_2threshold_RUQ(img1, img2, map, w,
                                                              offset[0], offset[1], 15);
  FOTRELErode_RUQ(map, w, w, h);
  FOTRELErode_RUQ(map, w, w, h);
  FOTRELDilate_RUQ(map, w, w, h);
  FOTRELDilate_RUQ(map, w, w, h);
  if (set->width != w || set->height != h || !set->labelMap) return b;
  HolderScratch scratch(holder);
  if (FOTRELTRegionLabel_RegionLabel(pool, scratch.get(), set, map, 8, 255, 1) != 0)
    return b;
  FOTRELSD_Filter_Size(pool, scratch.get(), set, w * h, 50, 5, std::max(w, h), 1);
  const int32_t n = w * h;
  for (int32_t i = 0; i < n; ++i) map[i] = set->labelMap[i] ? 255 : 0;
  return b;
}

MRESULT FOTRELMergeRegion(MHandle pool, FOTREL_MEMBLOCK* holder, TRegionLabel* set,
                          const uint8_t*, int32_t margin, int32_t gap) {
  if (!set || !set->regions) return 2;
  const int32_t reach = std::max(2 * margin + 5, gap);
  const int32_t W = set->width, H = set->height;
  for (int32_t i = 0; i < set->count; ++i) {
    const TRegion& a = set->regions[i];
    if (a.index < 0) continue;
    for (int32_t j = 0; j < set->count; ++j) {
      TRegion& c = set->regions[j];
      if (j == i || c.index < 0) continue;
      const int32_t l = std::min(a.left, c.left), t = std::min(a.top, c.top);
      const int32_t r = std::max(a.right, c.right), bt = std::max(a.bottom, c.bottom);
      const int32_t sumH = (a.bottom - a.top) + (c.bottom - c.top);
      const int32_t sumW = (a.right - a.left) + (c.right - c.left);
      if (bt - t < sumH + reach && r - l < sumW + reach) {
        c.left = std::max(l, 0);
        c.top = std::max(t, 0);
        c.right = std::min(r, W - 1);
        c.bottom = std::min(bt, H - 1);
        set->regions[i].index = -1;
      }
    }
  }
  HolderScratch scratch(holder);
  const MRESULT rc = FOTRELResetRegionLabel(pool, scratch.get(), set);
  if (rc) return rc;
  for (int32_t i = 0; i < set->count; ++i) {
    TRegion& g = set->regions[i];
    g.left = std::max(g.left - margin, 0);
    g.top = std::max(g.top - margin, 0);
    g.right = std::min(g.right + margin, W - 1);
    g.bottom = std::min(g.bottom + margin, H - 1);
  }
  return 0;
}

int32_t FOTRELGetCopyRect(int32_t s[4], int32_t width, int32_t height, int32_t d[4],
                          const int32_t offset[2], int32_t marginX, int32_t marginY) {
  s[0] = std::clamp(s[0] - marginX, 0, width);
  s[2] = std::clamp(s[2] + marginX, 0, width);
  s[1] = std::clamp(s[1] - marginY, 0, height);
  s[3] = std::clamp(s[3] + marginY, 0, height);
  d[0] = s[0] - offset[0];
  d[2] = s[2] - offset[0];
  d[1] = s[1] - offset[1];
  d[3] = s[3] - offset[1];
  if (d[2] < 2) return -1;
  if (d[0] >= width - 2) return -2;
  if (d[3] < 2) return -4;
  if (d[1] >= height - 2) return -3;
  if (d[0] < 0) {
    d[0] = 0;
    s[0] = s[2] - d[2];
  }
  if (d[1] < 0) {
    d[1] = 0;
    s[1] = s[3] - d[3];
  }
  if (d[2] >= width) {
    d[2] = width;
    s[2] = s[0] + width - d[0];
  }
  if (d[3] >= height) {
    d[3] = height;
    s[3] = s[1] + height - d[1];
  }
  return 0;
}
