/*
 * Picks source frames for painted regions, merges and prunes labelled regions, and pastes a rect
 * with a blurred border. Label maps, motion masks and boxes meet at reduced size: a crop origin in
 * full-size pixels is divided by the selector's ratio before a map is laid over a motion mask.
 * Region boxes include their right and bottom edges, while the MRECTs used for scanning exclude
 * them, hence the many + 1 steps. The overlap counters share one scan box, and the frame search
 * relies on them to reject frames before it asks for a grid.
 */
#include "objremove/regionutil.h"

#include "imaging/blockwarp.h"
#include "imaging/maskutil.h"
#include "imaging/meshwarp.h"
#include "imaging/regionops.h"
#include "objremove/framegrid.h"
#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

// Merge rule of MergeRegion: union extent below the two extents plus d.
bool near(const TRegion& i, const TRegion& j, int32_t d) {
  // Extents are right minus left, so the test comes down to a gap below d on both axes. Columns
  // 0..10 and 20..30 give 30 < 10 + 10 + d, which holds from d = 11 on; overlapping boxes pass
  // even with d = 0.
  const int32_t ux = maxi(i.right, j.right) - mini(i.left, j.left);
  const int32_t uy = maxi(i.bottom, j.bottom) - mini(i.top, j.top);
  return uy < (i.bottom - i.top) + (j.bottom - j.top) + d &&
         ux < (i.right - i.left) + (j.right - j.left) + d;
}

MRESULT merge(MHandle memory, TRegionLabel* set, uint8_t* mask, int32_t a, int32_t b, bool small) {
  if (!set || !mask || !set->regions) return MRC_INVALID_PARAM;
  const int32_t W = set->width, H = set->height;
  // For a large b the reach comes from a, and the boxes are padded by a at the end. With a = 3 and
  // b = 12, 12 > 10 gives d = 11 and m = 3; with b = 10 the reach is b itself and nothing is
  // padded.
  const bool wide = b > 2 * (a + 2);
  const int32_t d = wide ? 2 * a + 5 : b, m = wide ? a : 0;
  const int64_t whole = static_cast<int64_t>(W) * H;
  for (int32_t i = 0; i < set->count; ++i) {
    TRegion& ri = set->regions[i];
    if (ri.index < 0) continue;
    for (int32_t j = 0; j < set->count; ++j) {
      TRegion& rj = set->regions[j];
      if (j == i || rj.index < 0 || ri.index < 0) continue;
      // Both regions must cover at most one percent of the map: on 640 x 480 that is 3072 pixels
      // each. Areas are not summed on a merge, so the test keeps using the labelled ones.
      if (small && (100LL * ri.area > whole || 100LL * rj.area > whole)) continue;
      if (!near(ri, rj, d)) continue;
      // Region i is folded into j, not the reverse. If j comes later, the outer loop reaches it
      // with its grown box; if it came earlier, only later regions are still tested against it.
      rj.left = maxi(mini(ri.left, rj.left), 0);
      rj.top = maxi(mini(ri.top, rj.top), 0);
      rj.right = mini(maxi(ri.right, rj.right), W - 1);
      rj.bottom = mini(maxi(ri.bottom, rj.bottom), H - 1);
      // The negative index retires i at once: the inner loop skips its remaining partners, and no
      // later region can merge with it.
      ri.index = -1;
      MRECT u{rj.left, rj.top, rj.right, rj.bottom};
      MergeMaskInside(mask, W, H, &u);
    }
  }
  if (ZELKResetRegionLabel(memory, set) != MRC_OK) return MRC_NO_MEMORY;
  // Padding waits until all merging is done; applied earlier, it would widen the gaps that near()
  // accepts.
  for (int32_t i = 0; i < set->count; ++i) {
    TRegion& r = set->regions[i];
    r.left = maxi(r.left - m, 0);
    r.top = maxi(r.top - m, 0);
    r.right = mini(r.right + m, W - 1);
    r.bottom = mini(r.bottom + m, H - 1);
  }
  return MRC_OK;
}

// Mean of the 5 x 5 window clipped to the plane, over a strip, in place.
void smoothStrip(uint8_t* plane, int32_t pitch, int32_t W, int32_t H, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1) {
  // The strip itself must lie inside the plane, as only the window is clipped. Working in place,
  // each mean takes in pixels already smoothed above and to the left.
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      int32_t sum = 0, count = 0;
      for (int32_t v = maxi(y - 2, 0); v <= mini(y + 2, H - 1); ++v)
        for (int32_t u = maxi(x - 2, 0); u <= mini(x + 2, W - 1); ++u) sum += plane[v * pitch + u], ++count;
      // Half the count is added to round to nearest. At a plane corner the window holds 9 pixels,
      // so a sum of 100 gives (100 + 4) / 9 = 11.
      plane[y * pitch + x] = static_cast<uint8_t>((sum + count / 2) / count);
    }
}

}  // namespace

MRECT RegionScanBox(const TRegionLabel* T, int32_t u) {
  const MRECT whole{0, 0, T->width, T->height};
  if (!T->regions || u < 0 || u >= T->count) return whole;
  const TRegion& g = T->regions[u];
  if (g.left > g.right || g.top > g.bottom) return whole;
  // The + 1 turns the inclusive edge into an exclusive one: right = 9 becomes 10. A box wholly
  // outside the map comes out empty or inverted, and the scanning loops then do nothing.
  return MRECT{maxi(g.left, 0), maxi(g.top, 0), mini(g.right + 1, T->width), mini(g.bottom + 1, T->height)};
}

int32_t CountRegionOnMask(const TRegionLabel* T, int32_t u, const uint8_t* m, int32_t rw, int32_t rh,
                          int32_t ox, int32_t oy) {
  const MRECT b = RegionScanBox(T, u);
  int32_t n = 0;
  for (int32_t y = b.top; y < b.bottom; ++y)
    for (int32_t x = b.left; x < b.right; ++x) {
      const int32_t rx = x + ox, ry = y + oy;
      if (rx >= rw || ry >= rh) continue;
      // Labels are the region index plus one, so region 0 is looked up as 1.
      n += T->labelMap[y * T->width + x] == u + 1 && m[ry * rw + rx] == 255;
    }
  return n;
}

int32_t CountRegionMaskOverlap(const ZELK_ENGINE* e, const TRegionLabel* T, int32_t u, int32_t frame) {
  if (!e || !e->selector || !T || !T->labelMap) return 0;
  const FrameSelector* f = e->selector;
  // Unusable input counts as zero overlap, which Manual_FindRefImg takes as a pass.
  if (!f->motionMasks || frame < 0 || frame >= f->frameCount || !f->motionMasks[frame]) return 0;
  return CountRegionOnMask(T, u, f->motionMasks[frame]->plane[0], f->rw, f->rh,
                           f->cropRect.left / f->ratio, f->cropRect.top / f->ratio);
}

int32_t CountRegionMaskOverlap2(const uint8_t* mask, const TRegionLabel* T, int32_t u) {
  if (!mask || !T || !T->labelMap || T->height <= 0) return 0;
  const MRECT b = RegionScanBox(T, u);
  int32_t n = 0;
  // The two buffers have different row lengths: the mask steps by stride, the label map by width.
  // Columns stop at the smaller limit so a mask row is not overrun.
  for (int32_t y = b.top; y < b.bottom; ++y)
    for (int32_t x = b.left; x < mini(b.right, T->stride); ++x)
      n += mask[y * T->stride + x] == 255 && T->labelMap[y * T->width + x] == u + 1;
  return n;
}

MRESULT RemendUserMask(ZELK_ENGINE* e, const BlockOffset* grid, uint8_t* mask, int32_t w,
                       int32_t h, int32_t frame) {
  if (!e || !e->selector || !grid || !mask) return MRC_INVALID_PARAM;
  FrameSelector* f = e->selector;
  if (!f->motionMasks || frame < 0 || frame >= f->frameCount) return MRC_INVALID_PARAM;
  const uint32_t px = uint32_t(f->rw) * f->rh;
  auto* scratch = static_cast<uint8_t*>(MMemAlloc(f->memory, px));
  if (!scratch) return MRC_NO_MEMORY;
  // Cleared so that no leftover byte can read as 255 and mark the user's mask.
  MMemSet(scratch, 0, px);
  MRESULT rc = ZELKShiftMask(f->memory, roundAway(f->dx[frame]), roundAway(f->dy[frame]),
                             f->motionMasks[frame]->plane[0], scratch, f->rw, f->rh);
  if (rc == MRC_OK) rc = ZELKrotateMask(f->memory, grid, scratch, scratch, f->rw, f->rh, f->ratio);
  if (rc == MRC_OK) {
    // Mask pixel (0, 0) lies at the crop origin: a crop left of 24 with ratio 4 gives ox = 6.
    const int32_t ox = f->cropRect.left / f->ratio, oy = f->cropRect.top / f->ratio;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (x + ox < f->rw && y + oy < f->rh && scratch[(y + oy) * f->rw + x + ox] == 255)
          mask[y * w + x] = 128;
  }
  MMemFree(f->memory, scratch);
  // Only a lack of memory is reported. Any other failure of the shift or rotation leaves the mask
  // unchanged and still returns MRC_OK.
  return rc == MRC_NO_MEMORY ? rc : MRC_OK;
}

int32_t FindMostLikelyRegion_Crossed(const ZELK_ENGINE* e, const TRegionLabel* T, int32_t u) {
  if (!e || !e->selector || !T) return -1;
  const TRegionLabel* objects = e->selector->objectSet;
  // The first object in list order that overlaps wins, not the one with the largest overlap. Its
  // index j also selects the source frame.
  for (int32_t j = 0; j < mini(objects->count, ZELK_MAX_OBJECTS); ++j)
    if (ZELKAndRegion(objects, j, T, u, MPOINT{0, 0}) > 0) return e->objectSourceFrame[j];
  return -1;
}

MRESULT UpdateResultImgSequ(void*, const PIXB_OFFSCREEN* image, const TRegionLabel* set,
                            int32_t index, const int32_t offset[2], int32_t k) {
  if (!image || !set || !offset || index < 0 || index >= set->count) return MRC_OK;
  const TRegion& g = set->regions[index];
  MRECT r{g.left * k, g.top * k, (g.right + 1) * k, (g.bottom + 1) * k}, out{};
  GetCopyRect(&r, image->width, image->height, &out, offset, 5, 5);  // computed, not used
  return MRC_OK;
}

MRESULT MergeRegion(MHandle memory, TRegionLabel* set, uint8_t* mask, int32_t a, int32_t b) {
  return merge(memory, set, mask, a, b, false);
}

MRESULT MergeSmallRegion(MHandle memory, TRegionLabel* set, uint8_t* mask, int32_t a, int32_t b) {
  return merge(memory, set, mask, a, b, true);
}

MRESULT RemoveOneRegionPoints(ZELK_ENGINE* e, int32_t x, int32_t y) {
  if (!e) return MRC_INVALID_PARAM;
  for (int32_t i = 0; i < e->objectCount; ++i) {
    const MRECT& r = e->objectRects[i];
    // All four edges count as inside. Where rects overlap, only the one with the lowest index is
    // removed.
    if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
    // Shifting the tail down keeps the order of the remaining rects.
    for (int32_t j = i; j + 1 < e->objectCount; ++j) e->objectRects[j] = e->objectRects[j + 1];
    --e->objectCount;
    break;
  }
  return MRC_OK;
}

MRESULT UpdateResultImg(MHandle memory, const PIXB_OFFSCREEN* image, const uint8_t* other, void*,
                        uint8_t* mask, const int32_t offset[2]) {
  if (!image || !other || !mask || !offset) return MRC_INVALID_PARAM;
  const int32_t W = image->width, H = image->height;
  TRegionLabel set{};
  if (ZELKTRegionLabel_Init(memory, &set, 0, 0, W, H, W, H, 500) != MRC_OK) return MRC_NO_MEMORY;
  if (ZELKTRegionLabel_RegionLabel(memory, &set, mask, 4, 255, 1) < 0) {
    ZELKTRegionLabel_Clear(memory, &set);
    return MRC_NO_MEMORY;
  }
  for (int32_t i = 0; i < set.count; ++i) {
    const TRegion& g = set.regions[i];
    MRECT box{g.left, g.top, g.right + 1, g.bottom + 1}, moved{};
    if (GetCopyRect(&box, W, H, &moved, offset, 0, 0) != 0) continue;
    const int32_t n = AndMask(mask, box, W, H, other, moved, W, H);
    // A region is left alone when at least a tenth of its area is also set in the other mask at
    // the moved place. For an area of 640 the limit is 64, so 63 shared pixels lead to the update.
    if (n >= g.area / 10) continue;
    // Built afresh from the region, because box was handed to GetCopyRect by pointer; this call
    // uses a margin of 10 instead of 0.
    MRECT wide{g.left, g.top, g.right + 1, g.bottom + 1}, unused{};
    GetCopyRect(&wide, W, H, &unused, offset, 10, 10);
    UpdateForMask(mask, wide, W, H);
  }
  ZELKTRegionLabel_Clear(memory, &set);
  return MRC_OK;
}

MRESULT rectSmooth(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, const MRECT* sr, const MRECT* dr) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  const uint32_t f = src->format;
  if (f != dst->format || !(f == 0x604 || f == 0x603 || f == 0x801 || f == 0x802))
    return MRC_UNSUPPORTED;
  const MRECT a = sr ? *sr : MRECT{0, 0, src->width, src->height};
  const MRECT b = dr ? *dr : MRECT{0, 0, dst->width, dst->height};
  // The copy does not scale, so both rects must have the same size.
  if (a.right - a.left != b.right - b.left || a.bottom - a.top != b.bottom - b.top)
    return MRC_INVALID_PARAM;
  if (MRESULT rc = ZELKCopyImageROIOddRect_XEL(dst, &b, src, &a)) return rc;
  if (f != 0x801 && f != 0x802) return MRC_OK;
  const int32_t W = dst->width, H = dst->height, p = dst->pitch[0];
  uint8_t* y = dst->plane[0];
  // Each strip straddles an edge, two pixels outside and three inside: a left edge at 100 smooths
  // columns 98 to 102. It must follow the copy, since the means mix pasted and surrounding pixels.
  smoothStrip(y, p, W, H, maxi(b.left - 2, 0), b.top, mini(b.left + 3, W), b.bottom);
  smoothStrip(y, p, W, H, maxi(b.right - 3, 0), b.top, mini(b.right + 2, W), b.bottom);
  // The horizontal strips run after the vertical ones, so the inner corners are smoothed twice.
  smoothStrip(y, p, W, H, b.left, maxi(b.top - 2, 0), b.right, mini(b.top + 3, H));
  smoothStrip(y, p, W, H, b.left, maxi(b.bottom - 3, 0), b.right, mini(b.bottom + 2, H));
  return MRC_OK;
}

int32_t Manual_FindRefImg(ZELK_ENGINE* e, const ZELK_IMAGESET* s, const TRegionLabel* T, int32_t u) {
  if (!e || !e->selector || !s) return -1;
  for (int32_t f = 0; f < s->frameCount; ++f) {
    // Up to 10 moving pixels under the region are tolerated. Counting first means a grid is
    // requested only for frames that pass, and the lowest frame index that gets one is returned.
    if (f == e->selector->referenceIndex || CountRegionMaskOverlap(e, T, u, f) > 10) continue;
    if (ZELKFrameGrid(e, f, s, s->frames[e->selector->referenceIndex])) return f;
  }
  return -1;
}
