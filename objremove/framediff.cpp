/*
 * Marks where one picture differs from another in a byte map, with 255 at the pixels kept. The map
 * builders start from a colour difference; those that filter by region label what is left, drop
 * small or thin regions and repaint the map from the rest. The refine functions look again near
 * regions already found and add to the caller's map. The second picture sets the size and the row
 * stride throughout. Maps belong to the caller and are worked on in place, while scratch copies
 * and label sets are released before returning.
 */
#include "objremove/framediff.h"

#include <cstring>

#include "imaging/diffmap.h"
#include "imaging/maskutil.h"
#include "imaging/morphology.h"
#include "imaging/regionops.h"
#include "objremove/fixmask.h"
#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

// Both pictures must have the same size, since one width and height serve for both afterwards.
// Checking that b's sides are positive therefore covers a as well.
bool validPair(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b, const uint8_t* map,
               const int32_t* offset) {
  return a && b && map && offset && b->width > 0 && b->height > 0 &&
         a->width == b->width && a->height == b->height;
}

// Erosion comes first, so specks it wears away entirely leave nothing for the dilation to bring
// back. With 3 and 4 passes, what survives gets one more pass of growth than of wear.
void open(uint8_t* m, int32_t w, int32_t h, int32_t erosions, int32_t dilations) {
  for (int32_t i = 0; i < erosions; ++i) ZELKErode_RUQ(m, w, w, h);
  for (int32_t i = 0; i < dilations; ++i) ZELKDilate_RUQ(m, w, w, h);
}

// A label set over an area of a stride x height map, released on leaving.
struct Labels {
  // Kept because the destructor has to release the set through the handle that Init used.
  MHandle memory;
  // Zeroed up front because the destructor clears the set even when Init has failed. Hand a Labels
  // on by reference, as a copy would clear the same set a second time.
  TRegionLabel set{};
  bool ready = false;
  Labels(MHandle m, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t stride,
         int32_t height, int32_t capacity)
      : memory(m) {
    ready = ZELKTRegionLabel_Init(m, &set, x0, y0, w, h, stride, height, capacity) == 0;
  }
  ~Labels() { ZELKTRegionLabel_Clear(memory, &set); }
  // Labels 255, then drops regions by area [minArea, maxArea], at most
  // minSide wide or high, or reaching maxSide. false when out of memory.
  bool label(const uint8_t* map, int32_t connectivity, int32_t minArea, int32_t maxArea,
             int32_t minSide, int32_t maxSide) {
    // A failed Init is reported here, so callers need only the one check on label().
    if (!ready) return false;
    if (ZELKTRegionLabel_RegionLabel(memory, &set, map, connectivity, 255, 1) < 0) return false;
    // The size filter takes the larger area first, the reverse of this method's own parameters.
    return ZELKSD_Filter_Size(memory, &set, maxArea, minArea, minSide, maxSide, 1) >= 0;
  }
  bool labelled(int32_t x, int32_t y) const {
    return set.labelMap[static_cast<ptrdiff_t>(y) * set.width + x] > 0;
  }
  // 255 at the labelled pixels of the area; clear: 0 elsewhere in it.
  void paint(uint8_t* map, bool clear) const {
    for (int32_t y = 0; y < set.height; ++y)
      for (int32_t x = 0; x < set.width; ++x) {
        // Area coordinates are shifted by x0 and y0 to reach the full map. With x0 = 75, y0 = 10
        // and a stride of 640, area pixel (0, 0) is byte 10 * 640 + 75 = 6475.
        uint8_t& p = map[static_cast<ptrdiff_t>(set.y0 + y) * set.stride + set.x0 + x];
        if (labelled(x, y)) p = 255;
        else if (clear) p = 0;
      }
  }
};

void clearMap(uint8_t* map, int32_t w, int32_t h) {
  std::memset(map, 0, static_cast<size_t>(w) * static_cast<size_t>(h));
}

// The seed-and-grow map from its seeds on: weak differences kept near the
// seeds, peeled, regrown from the strong cores and filtered again.
int32_t growFromSeeds(MHandle memory, const PIXB_OFFSCREEN* frame,
                      const PIXB_OFFSCREEN* background, uint8_t* m, const int32_t* offset,
                      Labels& seeds) {
  const int32_t w = background->width, h = background->height, side = maxi(w, h);
  // This writes over the map in which the seeds were labelled, so their regions must already be
  // held in the label set. Passing 10 instead of 15 lets in the weaker differences around them.
  const int32_t luma =
      ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(frame, background, m, w, offset[0], offset[1], 10);
  // The whole map has to be handled at 128 before the seed boxes at 255, as the cut at 200 below
  // tells the two levels apart.
  SetMask(m, w, h, nullptr, 128, 1);
  for (int32_t i = 0; i < seeds.set.count; ++i) {
    const TRegion& g = seeds.set.regions[i];
    // The margin follows the height alone, for the sides too, and is at least 25. A seed from row
    // 100 to 180 gets 80 / 2 = 40, one from row 100 to 130 gets 25.
    const int32_t grow = g.bottom - g.top >= 50 ? (g.bottom - g.top) / 2 : 25;
    // The widened box is inclusive: right + grow is the last column kept.
    const MRECT box = {maxi(g.left - grow, 0), maxi(g.top - grow, 0),
                       mini(g.right + grow + 1, w), mini(g.bottom + grow + 1, h)};
    SetMask(m, w, h, &box, 255, 1);
  }
  ThresholdMask(m, w, h, nullptr, 200, 1);
  ZELKErode_OnePixel_RUQ(m, m, w, w, h, 255);
  ZELKErode_OnePixel_RUQ(m, m, w, w, h, 127);
  ZELKReThreshold_RUQ(m, w, w, h, 63);
  ZELKErode_RUQ2(m, w, w, h, 255);
  ZELKErode_RUQ2(m, w, w, h, 195);
  // From here on a failure empties the map but still returns luma, so the return value does not
  // reveal it.
  if (ZELKASegRegionGrowLabel(memory, m, w, h, 4) != 0) {
    clearMap(m, w, h);
    return luma;
  }
  Labels grown(memory, 0, 0, w, h, w, h, 1000);
  // Softer limits than for the seeds: area 20 instead of 30 and side 3 instead of 5. With
  // 4-connectivity, pieces that touch only at a corner count as separate regions.
  if (!grown.label(m, 4, 20, w * h, 3, side)) {
    clearMap(m, w, h);
    return luma;
  }
  // Painted with clear, so that regions the filter dropped are gone before holes are filled.
  grown.paint(m, true);
  ZELKFillHoleInRegion(&grown.set, m);
  return luma;
}

}  // namespace

int32_t GetFrameDiffMap_Optimized2(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2]) {
  if (!validPair(frame, background, map, offset)) return 0;
  const int32_t w = background->width, h = background->height;
  // This pass only yields the seeds. Its luma is discarded because growFromSeeds measures it
  // again.
  ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(frame, background, map, w, offset[0], offset[1], 15);
  open(map, w, h, 3, 3);
  Labels seeds(memory, 0, 0, w, h, w, h, 1000);
  if (!seeds.label(map, 8, 30, w * h, 5, maxi(w, h))) {
    clearMap(map, w, h);
    return 0;
  }
  return growFromSeeds(memory, frame, background, map, offset, seeds);
}

// Opening is the only filter here, so the memory handle is ignored, and a blob that outlasts the
// erosions stays whatever its size.
int32_t GetFrameDiffMap_Optimized(MHandle, const PIXB_OFFSCREEN* frame,
                                  const PIXB_OFFSCREEN* background, uint8_t* map,
                                  const int32_t offset[2]) {
  if (!validPair(frame, background, map, offset)) return 0;
  const int32_t w = background->width, h = background->height;
  const int32_t luma = ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(frame, background, map, w,
                                                               offset[0], offset[1], 15);
  open(map, w, h, 3, 4);
  return luma;
}

int32_t GetFrameDiffMap_Optimized1(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2]) {
  // The sixth argument picks the overload below; without it this function would call itself.
  return GetFrameDiffMap_Optimized1(memory, frame, background, map, offset, nullptr);
}

int32_t GetFrameDiffMap_Optimized1(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2], bool* outOfMemory) {
  bool spare = false;
  // Pointing at spare lets the later lines write the flag without testing for null.
  if (!outOfMemory) outOfMemory = &spare;
  *outOfMemory = false;
  // Bad arguments leave the flag false, so it speaks of memory alone.
  if (!validPair(frame, background, map, offset)) return 0;
  const int32_t w = background->width, h = background->height;
  const int32_t luma = ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(frame, background, map, w,
                                                               offset[0], offset[1], 15);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(n)));
  if (!raw) {
    *outOfMemory = true;
    // A 4 could also be a measured luma offset, so only the flag settles which it is.
    return 4;
  }
  // Copied before the erosion writes over map, because the dilation takes the raw map as its mask.
  std::memcpy(raw, map, n);
  ZELKErodeK_RUQ(map, w, w, h, 2);
  ZELKdilateInMask(map, raw, w, h, 3, nullptr);
  MMemFree(memory, raw);
  Labels labels(memory, 0, 0, w, h, w, h, 1000);
  if (!labels.label(map, 8, 30, w * h, 5, maxi(w, h))) {
    *outOfMemory = true;
    clearMap(map, w, h);
    return luma;
  }
  labels.paint(map, true);
  return luma;
}

int32_t GetFrameDiffMap_Optimized3(MHandle memory, const PIXB_OFFSCREEN* frame,
                                   const PIXB_OFFSCREEN* background, uint8_t* map,
                                   const int32_t offset[2]) {
  if (!validPair(frame, background, map, offset)) return 0;
  const int32_t w = background->width, h = background->height;
  const int32_t luma = ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(frame, background, map, w,
                                                               offset[0], offset[1], 15);
  fixMaskWithMainRegion(memory, map, w, h);
  return luma;
}

int32_t GetFrameDiffMap(MHandle memory, const PIXB_OFFSCREEN* image1,
                        const PIXB_OFFSCREEN* image2, uint8_t* map, const int32_t offset[2]) {
  if (!validPair(image1, image2, map, offset)) return 0;
  const int32_t w = image2->width, h = image2->height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  int32_t means[2] = {0, 0};
  ZELKCalColorDiffMapBW_Pt_RUQ(means, image1, image2, map, w, offset[0], offset[1], 15);
  uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(n)));
  if (!raw) {
    clearMap(map, w, h);
    return 0;
  }
  // Binarising replaces the raw difference values, which the average at the end still needs.
  std::memcpy(raw, map, n);
  ZELKBinalizeDiff(map, w, h);
  open(map, w, h, 3, 4);
  int32_t result = 0;
  {
    Labels labels(memory, 0, 0, w, h, w, h, 500);
    if (labels.label(map, 8, 50, w * h, 5, w)) {
      labels.paint(map, true);
      // Averaged only after painting, so that the raw values are taken under the final regions.
      result = ZELKGetAvgDiffValue(raw, map, w, h);
    } else {
      clearMap(map, w, h);
    }
  }
  MMemFree(memory, raw);
  return result;
}

int32_t RefineFrameDiffMap_optimized(MHandle memory, const PIXB_OFFSCREEN* image1,
                                     const PIXB_OFFSCREEN* image2, uint8_t* out,
                                     const TRegionLabel* set, const int32_t offset[2]) {
  // A set without a regions array is refused with 2, while one with a count of 0 passes and leaves
  // out untouched.
  if (!validPair(image1, image2, out, offset) || !set || !set->regions) return 2;
  const int32_t w = image2->width, h = image2->height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint8_t* scratch = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(n)));
  if (!scratch) return 4;
  // Computed once for the whole picture. The windows below are peeled in place, so where two
  // overlap the later one works on what the earlier one left.
  ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(image1, image2, scratch, w, offset[0], offset[1], 10);
  int32_t rc = 0;
  for (int32_t i = 0; i < set->count && rc == 0; ++i) {
    const TRegion& g = set->regions[i];
    const int32_t x0 = maxi(g.left - 25, 0), y0 = maxi(g.top - 25, 0);
    // right and bottom are inclusive, hence 26 for an exclusive end with a margin of 25. Columns
    // 10 to 40 give x0 = 0 and x1 = 66.
    const int32_t x1 = mini(g.right + 26, w), y1 = mini(g.bottom + 26, h);
    // A region lying wholly beyond the picture leaves an empty window and is passed over without
    // an error.
    if (x1 <= x0 || y1 <= y0) continue;
    uint8_t* win = scratch + static_cast<ptrdiff_t>(y0) * w + x0;
    ZELKErode_OnePixel_RUQ(win, win, w, x1 - x0, y1 - y0, 255);
    ZELKErode_OnePixel_RUQ(win, win, w, x1 - x0, y1 - y0, 127);
    ZELKReThreshold_RUQ(win, w, x1 - x0, y1 - y0, 63);
    Labels labels(memory, x0, y0, x1 - x0, y1 - y0, w, h, 1000);
    // The set carries the window's corner, so label and paint take the full maps, not win.
    if (!labels.label(scratch, 4, 20, w * h, 5, w)) {
      rc = 4;
      break;
    }
    labels.paint(out, false);
  }
  MMemFree(memory, scratch);
  return rc;
}

int32_t RefineFrameDiffMap(MHandle memory, const PIXB_OFFSCREEN* image1,
                           const PIXB_OFFSCREEN* image2, uint8_t* out,
                           const TRegionLabel* set, const int32_t offset[2],
                           int32_t lumaOffset) {
  if (!validPair(image1, image2, out, offset) || !set || !set->regions) return 2;
  const int32_t w = image2->width, h = image2->height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint8_t* scratch = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(n)));
  if (!scratch) return 4;
  int32_t rc = 0;
  for (int32_t i = 0; i < set->count && rc == 0; ++i) {
    const TRegion& g = set->regions[i];
    MRECT r1{}, r2{};
    // The centre is halved in whole pixels, and 40 adds a margin of 20 on each side. Columns 100
    // to 149 give centre 124 and width 50 + 40 = 90.
    ZELKCreateCompareRect_RUQ(w, h, offset, (g.left + g.right) / 2, (g.top + g.bottom) / 2,
                              g.right - g.left + 1 + 40, g.bottom - g.top + 1 + 40, &r1, &r2, 1);
    ZELKCalColorDiffMap_RUQ(image1, image2, scratch, w, &r1, &r2, 10, lumaOffset);
    Labels labels(memory, 0, 0, w, h, w, h, 500);
    // Stricter than in RefineFrameDiffMap_optimized: area 50 and side 10 against 20 and 5.
    if (!labels.label(scratch, 4, 50, w * h, 10, w)) {
      rc = 4;
      break;
    }
    // Painting without clear keeps what earlier regions added.
    labels.paint(out, false);
  }
  MMemFree(memory, scratch);
  return rc;
}
