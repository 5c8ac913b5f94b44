#include <math.h>
#include <stdlib.h>

#include "imaging/diffmap.h"
#include "imaging/lithread.h"
#include "imaging/maskutil.h"
#include "imaging/morphology.h"
#include "imaging/regionops.h"
#include "objremove/framediff.h"
#include "objremove/orintmath.h"
#include "objremove/refwork.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kMotionPoolPerPixel = 8;  // bytes of each motion-map worker's pool
// On top: the difference map's two label sets of 1000 records and its run
// table cost the same at any size, and a pool that runs short gives an empty
// map without a word.
constexpr uint32_t kMotionPoolFixed =
    1000u * (2u * sizeof(TRegion) + sizeof(TRegionRun)) + 65536u;
constexpr int32_t kPersistentFrames = 4;
// Reference frames a burst is tried with before it is refused.
constexpr int32_t kReferenceTries = 2;
constexpr int32_t kSmallRegion = 300;
// A region is shifted scenery when this share (percent) of its pixels
// matches the background within a pixel, at the difference map's levels.
constexpr int32_t kSceneryShare = 90, kSceneryLuma = 15, kSceneryChroma = 5;
// Faint figures: luma over this many levels from the background, opened by
// kFaintOpening pixels.
constexpr int32_t kFaintLuma = 8, kFaintOpening = 4;
// ... and kept from 1/kFaintShare of the frame: half a person, as the
// faint edges of a figure fall below the level.
constexpr int32_t kFaintShare = 800;

void releaseWork(RefWork* w) {
  if (w->sets)
    for (int32_t i = 0; i < w->k; ++i) ZELKTRegionLabel_Clear(w->memory, &w->sets[i]);
  void* blocks[] = {w->sets, w->removable, w->used, w->persistent, w->sums};
  for (void* b : blocks)
    if (b) MMemFree(w->memory, b);
  *w = RefWork{};
}

void* zeroed(MHandle memory, uint32_t bytes) {
  void* p = MMemAlloc(memory, bytes);
  if (p) MMemSet(p, 0, bytes);
  return p;
}

MRESULT makeWork(RefWork* w, MHandle memory, int32_t k, int32_t rw, int32_t rh) {
  *w = RefWork{};
  w->memory = memory;
  w->k = k;
  w->sets = static_cast<TRegionLabel*>(zeroed(memory, k * sizeof(TRegionLabel)));
  w->removable = static_cast<uint8_t*>(zeroed(memory, uint32_t(k) * ZELK_REGIONS_PER_FRAME * k));
  w->used = static_cast<uint8_t*>(zeroed(memory, uint32_t(k)));
  w->persistent = static_cast<uint8_t*>(zeroed(memory, uint32_t(k) * ZELK_REGIONS_PER_FRAME));
  w->sums = static_cast<int32_t*>(zeroed(memory, 6u * k * sizeof(int32_t)));
  if (!w->sets || !w->removable || !w->used || !w->persistent || !w->sums) return MRC_NO_MEMORY;
  w->counts = w->sums + 2 * k;
  w->totals = w->counts + k;
  w->freed = w->totals + k;
  for (int32_t i = 0; i < k; ++i)
    if (ZELKTRegionLabel_Init(memory, &w->sets[i], 0, 0, rw, rh, rw, rh,
                              ZELK_REGIONS_PER_FRAME) != MRC_OK)
      return MRC_NO_MEMORY;
  return MRC_OK;
}

MRESULT motionMasks(FrameSelector* f, int32_t k) {
  if (f->motionMasks) return MRC_OK;
  const uint32_t bytes = uint32_t(k) * sizeof(PIXB_OFFSCREEN*);
  f->motionMasks = static_cast<PIXB_OFFSCREEN**>(zeroed(f->memory, bytes));
  if (!f->motionMasks) return MRC_NO_MEMORY;
  f->frameCount = k;
  for (int32_t i = 0; i < k; ++i) {
    f->motionMasks[i] = ZELKCreateImageYUV(f->memory, f->rw, f->rh, PIXB_FORMAT_GRAY, 1);
    if (!f->motionMasks[i]) return MRC_NO_MEMORY;
  }
  return MRC_OK;
}

// Moving regions of every frame on four workers, each with a private
// pool of rw x rh x 8 bytes and the fixed allowance.
MRESULT motionMaps(FrameSelector* f, RefWork* w) {
  const uint32_t bytes = uint32_t(f->rw) * f->rh * kMotionPoolPerPixel + kMotionPoolFixed;
  void* blocks[ZELK_WORKER_COUNT] = {};
  GFDParam p[ZELK_WORKER_COUNT];
  MRESULT rc = MRC_OK;
  for (int32_t t = 0; t < ZELK_WORKER_COUNT; ++t) {
    int32_t b = 0, e = 0;
    ZELKSplitFrames(0, w->k, t, &b, &e);
    MHandle pool = nullptr;
    if (rc == MRC_OK && e > b) {
      blocks[t] = MMemAlloc(f->memory, bytes);
      pool = blocks[t] ? MMemMgrCreate(blocks[t], bytes) : nullptr;
      if (!pool) rc = MRC_NO_MEMORY;
    }
    SetParametersForGFD(&p[t], pool, f, w->sets, b, rc == MRC_OK ? e : b);
  }
  if (rc == MRC_OK) rc = ZELKRunWorkerRecords(GetFrameDiffThreadRun, p, sizeof(GFDParam));
  for (int32_t t = 0; rc == MRC_OK && t < ZELK_WORKER_COUNT; ++t) rc = p[t].result;
  for (int32_t t = ZELK_WORKER_COUNT - 1; t >= 0; --t) {
    if (p[t].memory) MMemMgrDestroy(p[t].memory);
    if (blocks[t]) MMemFree(f->memory, blocks[t]);
  }
  return rc;
}

// P: 255 where at least four frames have a moving region.
uint8_t* persistentMap(const FrameSelector* f, const RefWork* w) {
  const uint32_t px = uint32_t(f->rw) * f->rh;
  auto* map = static_cast<uint8_t*>(zeroed(f->memory, px));
  if (!map) return nullptr;
  for (int32_t i = 0; i < w->k; ++i) accumulateMaskWithRegionLabel(map, &w->sets[i]);
  for (uint32_t p = 0; p < px; ++p) map[p] = map[p] >= kPersistentFrames ? 255 : 0;
  return map;
}

// Whether frame i shows region u of candidate j empty, f->objectSet holding
// frame i's movers less those that overlap j's: they cover under the
// region's limit of it, and what frame i shows there another frame shows
// too (a mover of frame i that its own map missed would be pasted in with
// the scene; the reference aside, whose mover a slow one may repeat).
bool showsRegionEmpty(const FrameSelector* f, const RefWork* w, int32_t j, int32_t u, int32_t i) {
  const TRegionLabel* sj = &w->sets[j];
  const int32_t a = sj->regions[u].area;
  const int32_t limit = a < kSmallRegion ? 10 : mini(a / 30, 100);
  return CountRegionOverlap(sj, u, f->objectSet) < limit && ZELKLonePixels(f, w->k, i, j, sj, u) < limit;
}

// f->objectSet: frame i's movers less those that overlap candidate j's.
MRESULT moversBeside(FrameSelector* f, RefWork* w, int32_t j, int32_t i) {
  static const int32_t zero[2] = {0, 0};
  if (ZELKCopyRegionAllItems(f->objectSet, &w->sets[i]) != MRC_OK) return MRC_NO_MEMORY;
  if (RemoveSingleObject(f->memory, f->objectSet, f->objectMask->plane[0], &w->sets[j], zero) != MRC_OK)
    return MRC_NO_MEMORY;
  return MRC_OK;
}

// Which frames free which regions of candidate j. Trimming frame i
// against j does not depend on the region, so it is done once per frame.
MRESULT candidateRegions(FrameSelector* f, RefWork* w, int32_t j, const uint8_t* P) {
  const TRegionLabel* sj = &w->sets[j];
  const int32_t n = sj->count;
  uint8_t openLocal[ZELK_REGIONS_PER_FRAME];  // 1 while a region still seeks a source
  for (int32_t u = 0; u < n; ++u) {
    const int32_t a = sj->regions[u].area;
    w->totals[j] += a;
    const int32_t K = CountMaskRegionOverlap(sj, u, P);
    *persistentAt(w, j, u) = K > (a < kSmallRegion ? 10 : a / 30) ? 1 : 0;
    openLocal[u] = !*persistentAt(w, j, u);
  }
  for (int32_t i = w->k - 1; i >= 0; --i) {
    if (i == j) continue;
    bool any = false;
    for (int32_t u = 0; u < n && !any; ++u) any = openLocal[u] != 0;
    if (!any) break;
    if (moversBeside(f, w, j, i) != MRC_OK) return MRC_NO_MEMORY;
    int32_t full[2], rel[2];
    ConvertOffsetsFoat2Int(full, rel, f->dx[i] - f->dx[j], f->dy[i] - f->dy[j], 1);
    for (int32_t u = 0; u < n; ++u) {
      if (!openLocal[u] || !showsRegionEmpty(f, w, j, u, i)) continue;
      const int32_t a = sj->regions[u].area;
      openLocal[u] = 0;
      w->freed[j] += a;
      *removableAt(w, j, u, i) = 1;
      w->sums[2 * j] += rel[0];
      w->sums[2 * j + 1] += rel[1];
      w->counts[j] += 1;
    }
  }
  return MRC_OK;
}

// Frame h as the reference: the frames its regions are filled from, then
// the removal into the result (again: after another reference was refused).
MRESULT removeWith(ZELK_ENGINE* e, const ZELK_IMAGESET* s, RefWork* w, int32_t h, bool still,
                   bool again, PIXB_OFFSCREEN* result) {
  FrameSelector* f = e->selector;
  f->status = still ? MOR_NO_MOVING_OBJECT : MOR_MOVING_OBJECTS;
  f->referenceIndex = h;
  markSources(w, h);
  return ZELKRemoveReferenceRegions(e, s, w, h, result, again);
}

MRESULT chooseAndRemove(ZELK_ENGINE* e, const ZELK_IMAGESET* s, RefWork* w, int32_t* refOut,
                        PIXB_OFFSCREEN* result) {
  FrameSelector* f = e->selector;
  const int32_t k = w->k;
  // The manual mode of an earlier run may have laid the working set over a
  // smaller area.
  TRegionLabel* ws = f->objectSet;
  if (ws->width != f->rw || ws->height != f->rh || ws->capacity < ZELK_REGIONS_PER_FRAME) {
    ZELKTRegionLabel_Clear(f->memory, ws);
    if (ZELKTRegionLabel_Init(f->memory, ws, 0, 0, f->rw, f->rh, f->rw, f->rh,
                              ZELK_REGIONS_PER_FRAME) != MRC_OK)
      return MRC_NO_MEMORY;
  }
  MRESULT rc = motionMasks(f, k);
  if (rc == MRC_OK) rc = motionMaps(f, w);
  if (rc != MRC_OK) return rc;
  if ((rc = ZELKReportProgress(e, e->progress + 10)) != 0) return rc;
  uint8_t* P = persistentMap(f, w);
  if (!P) return MRC_NO_MEMORY;
  for (int32_t j = 0; j < k && rc == MRC_OK; ++j) rc = candidateRegions(f, w, j, P);
  MMemFree(f->memory, P);
  if (rc != MRC_OK) return rc;
  int32_t still = 0;
  const int32_t h = ZELKChooseReference(w, f->rw * f->rh, &still);
  *refOut = h;
  if ((rc = ZELKReportProgress(e, e->progress + 5)) != 0) return rc;
  if ((rc = removeWith(e, s, w, h, still == k, false, result)) != MRC_OK) return rc;
  // The frame with the least left to remove kept a passer-by, or too little
  // could be removed from it; another frame may show the same walkers where
  // the rest of the burst shows their places empty. The next best are tried
  // in turn, up to kReferenceTries in all (progress stays at 90, where the
  // blends leave it); when every one is refused, the answer is the first
  // frame's refusal. Each try is one more chance for a check to miss a
  // passer-by, so the fills of a later one are held to the stricter figure
  // count.
  uint32_t tried = 1u << h;
  for (int32_t n = 1; n < kReferenceTries && f->status == MOR_TOO_LITTLE_REMOVED; ++n) {
    int32_t spare = 0;
    const int32_t next = ZELKChooseReference(w, f->rw * f->rh, &spare, tried);
    if (next < 0) break;
    tried |= 1u << next;
    rc = removeWith(e, s, w, next, false, true, result);
    if (rc != MRC_OK) break;
    if (f->status != MOR_TOO_LITTLE_REMOVED) *refOut = next;
  }
  if (rc != MRC_OK || tried == 1u << h || f->status != MOR_TOO_LITTLE_REMOVED) return rc;
  return ZELKRefuseWithReference(e, s, w, h, result);
}

}  // namespace

MRESULT ZELKShowsRegionEmpty(FrameSelector* f, RefWork* w, int32_t j, int32_t u, int32_t i,
                             bool* empty) {
  *empty = false;
  if (i == j || i < 0 || i >= w->k || u < 0 || u >= w->sets[j].count) return MRC_OK;
  const MRESULT rc = moversBeside(f, w, j, i);
  if (rc == MRC_OK) *empty = showsRegionEmpty(f, w, j, u, i);
  return rc;
}

int32_t ZELKChooseReference(const RefWork* w, int32_t pixels, int32_t* stillFrames,
                            uint32_t passedOver) {
  int32_t bestUnremovable = pixels, bestTotal = 0, best = passedOver ? -1 : 0;
  double bestMean = 10000.0;
  *stillFrames = 0;
  for (int32_t j = 0; j < w->k; ++j) {
    if (passedOver >> j & 1) {
      *stillFrames += w->totals[j] == 0;
      continue;
    }
    const int32_t total = w->totals[j], unremovable = total - w->freed[j];
    const bool small = static_cast<int64_t>(total) * 3 < pixels;
    const bool hasMean = w->counts[j] >= 1;
    const double mean = hasMean ? (abs(w->sums[2 * j]) + abs(w->sums[2 * j + 1])) /
                                      static_cast<double>(w->counts[j])
                                : 0.0;
    if (total == 0) {
      ++*stillFrames;
    } else if (unremovable < bestUnremovable) {
      if (!small) continue;
      bestUnremovable = unremovable;
      bestTotal = total;
      best = j;
      if (hasMean) bestMean = mean;
    } else if (unremovable == bestUnremovable && small) {
      if (hasMean) {
        if (mean < bestMean) {
          best = j;
          bestMean = mean;
        } else if (mean == bestMean && total < bestTotal) {
          best = j;
          bestTotal = total;
        }
      } else if (total < bestTotal) {
        best = j;
        bestTotal = total;
      }
    }
  }
  return best;
}

namespace {

// Whether frame i's pixel at (x, y) of the background's grid (frame i moved
// by its whole offset) shows what the background shows within a pixel of
// it: the edges of still scenery that a shift's rounding or a turn of a few
// tenths of a degree moves by a pixel look like motion to the difference
// map, a mover does not match the scene around it.
bool sceneryNearby(const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* bg, int32_t x, int32_t y,
                   const int32_t off[2]) {
  const int32_t fx = x + off[0], fy = y + off[1];
  if (fx < 0 || fy < 0 || fx >= frame->width || fy >= frame->height) return true;
  const int32_t Y = frame->plane[0][fy * frame->pitch[0] + fx];
  const int32_t U = frame->plane[1][fy * frame->pitch[1] + fx];
  const int32_t V = frame->plane[2][fy * frame->pitch[2] + fx];
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t bx = x + dx, by = y + dy;
      if (bx < 0 || by < 0 || bx >= bg->width || by >= bg->height) continue;
      if (abs(Y - bg->plane[0][by * bg->pitch[0] + bx]) <= kSceneryLuma &&
          abs(U - bg->plane[1][by * bg->pitch[1] + bx]) <= kSceneryChroma &&
          abs(V - bg->plane[2][by * bg->pitch[2] + bx]) <= kSceneryChroma)
        return true;
    }
  return false;
}

// Drops the regions of frame i's set nearly all of whose pixels match the
// background within a pixel (still scenery a small misalignment moved: a
// shake leaves such strips at the textured places of every frame, and four
// of them make a place look busy); the mask is rewritten from the set.
// negated: frame i's whole offset negated, as the difference map takes it
// (frame i's pixel x + negated shows background pixel x).
MRESULT dropShiftedScenery(MHandle memory, const FrameSelector* f, int32_t i,
                           const int32_t negated[2], TRegionLabel* set, uint8_t* mask) {
  bool dropped = false;
  for (int32_t u = 0; u < set->count; ++u) {
    TRegion& r = set->regions[u];
    int32_t explained = 0;
    for (int32_t y = r.top; y <= r.bottom; ++y)
      for (int32_t x = r.left; x <= r.right; ++x)
        if (set->labelMap[y * set->width + x] == u + 1)
          explained += sceneryNearby(f->reducedFrames[i], f->background, x, y, negated);
    if (static_cast<int64_t>(explained) * 100 >= static_cast<int64_t>(r.area) * kSceneryShare) {
      r.index = -1;
      dropped = true;
    }
  }
  if (!dropped) return MRC_OK;
  if (ZELKResetRegionLabel(memory, set) != MRC_OK) return MRC_NO_MEMORY;
  const int32_t px = set->width * set->height;
  for (int32_t p = 0; p < px; ++p) mask[p] = set->labelMap[p] ? 255 : 0;
  return MRC_OK;
}

// Figures a little lighter or darker than the scene behind them (light
// clothes over a bright pavement: 9 to 15 levels of luma, colours alike)
// give the difference map no seed, which wants more than 15 levels, and so
// no region at all: a walker in one frame over such ground was in no map.
// Differences over 8 levels that stay after an opening by four pixels (a
// body, not noise or an edge), with their own pixels up to four more around
// them, and cover half a person's area (1/800 of the frame) are added to
// frame i's map as they are.
MRESULT addFaintFigures(MHandle memory, const FrameSelector* f, int32_t i, const int32_t off[2],
                        uint8_t* mask) {
  const int32_t w = f->rw, h = f->rh;
  auto* faint = static_cast<uint8_t*>(MMemAlloc(memory, 2u * uint32_t(w) * h));
  if (!faint) return MRC_NO_MEMORY;
  uint8_t* raw = faint + w * h;
  ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(f->reducedFrames[i], f->background, raw, w, off[0],
                                          off[1], kFaintLuma);
  MMemCpy(faint, raw, uint32_t(w) * h);
  // The bodies the opening keeps, then their own pixels around them (limbs
  // thinner than the opening).
  for (int32_t n = 0; n < kFaintOpening; ++n) ZELKErode_RUQ(faint, w, w, h);
  for (int32_t n = 0; n < 2 * kFaintOpening; ++n) ZELKDilate_RUQ(faint, w, w, h);
  for (int32_t p = 0; p < w * h; ++p) faint[p] = faint[p] && raw[p] ? 255 : 0;
  TRegionLabel set{};
  MRESULT rc = ZELKTRegionLabel_Init(memory, &set, 0, 0, w, h, w, h, ZELK_REGIONS_PER_FRAME);
  if (rc == MRC_OK && ZELKTRegionLabel_RegionLabel(memory, &set, faint, 8, 255, 1) < 0) rc = MRC_NO_MEMORY;
  if (rc == MRC_OK) {
    for (int32_t u = 0; u < set.count; ++u) {
      const TRegion& r = set.regions[u];
      if (static_cast<int64_t>(r.area) * kFaintShare < static_cast<int64_t>(w) * h || r.right - r.left + 1 >= maxi(w, h) ||
          r.bottom - r.top + 1 >= maxi(w, h))
        continue;
      for (int32_t y = r.top; y <= r.bottom; ++y)
        for (int32_t x = r.left; x <= r.right; ++x)
          if (set.labelMap[y * w + x] == u + 1) mask[y * w + x] = 255;
    }
  }
  ZELKTRegionLabel_Clear(memory, &set);
  MMemFree(memory, faint);
  return rc;
}

}  // namespace

void SetParametersForGFD(GFDParam* p, MHandle memory, FrameSelector* f, TRegionLabel* sets,
                         int32_t first, int32_t end) {
  p->memory = memory;
  p->selector = f;
  p->regionSets = sets;
  p->firstFrame = first;
  p->endFrame = end;
  p->result = MRC_OK;
}

void* GetFrameDiffThreadRun(void* param) {
  auto* p = static_cast<GFDParam*>(param);
  FrameSelector* f = p->selector;
  for (int32_t i = p->firstFrame; i < p->endFrame; ++i) {
    int32_t full[2], off[2];
    ConvertOffsetsFoat2Int(full, off, f->dx[i], f->dy[i], 1);
    off[0] = -off[0];
    off[1] = -off[1];
    uint8_t* mask = f->motionMasks[i]->plane[0];
    GetFrameDiffMap_Optimized2(p->memory, f->reducedFrames[i], f->background, mask, off);
    if (ZELKTRegionLabel_RegionLabel(p->memory, &p->regionSets[i], mask, 8, 255, 1) < 0 ||
        dropShiftedScenery(p->memory, f, i, off, &p->regionSets[i], mask) != MRC_OK ||
        addFaintFigures(p->memory, f, i, off, mask) != MRC_OK) {
      p->result = MRC_NO_MEMORY;
      break;
    }
    ZELKDilateK_RUQ(mask, f->rw, f->rw, f->rh, 2);
    if (ZELKTRegionLabel_RegionLabel(p->memory, &p->regionSets[i], mask, 8, 255, 1) < 0) {
      p->result = MRC_NO_MEMORY;
      break;
    }
    ZELKDilateK_RUQ(mask, f->rw, f->rw, f->rh, 2);
  }
  return nullptr;
}

MRESULT GetBestReferenceImgAndRemoveObj_MinUnRemovalbeArea(ZELK_ENGINE* e,
                                                           const ZELK_IMAGESET* s,
                                                           int32_t* refOut,
                                                           PIXB_OFFSCREEN* result) {
  if (!e || !e->selector || !s || !refOut || !result) return MRC_INVALID_PARAM;
  FrameSelector* f = e->selector;
  RefWork w;
  MRESULT rc = makeWork(&w, f->memory, s->frameCount, f->rw, f->rh);
  if (rc == MRC_OK) rc = chooseAndRemove(e, s, &w, refOut, result);
  releaseWork(&w);
  return rc;
}

namespace {

// Whether region ai of A (not dropped) lies mostly inside region bi of B, at
// least 20 times larger, whose box lands on `rect` at the offset.
bool insideLarger(const TRegionLabel* A, int32_t ai, const TRegionLabel* B, int32_t bi,
                  const MRECT& rect, const int32_t offset[2]) {
  const TRegion& a = A->regions[ai];
  if (a.index < 0 || static_cast<int64_t>(B->regions[bi].area) < 20LL * a.area) return false;
  const bool crossX = a.left < rect.right && rect.left < a.right + 1;
  const bool crossY = a.top < rect.bottom && rect.top < a.bottom + 1;
  return crossX && crossY &&
         static_cast<int64_t>(ZELKAndRegion(B, bi, A, ai, MPOINT{offset[0], offset[1]})) * 5 >=
             a.area;
}

// Where region bi of B lands at the offset; false when nowhere.
bool landing(const TRegionLabel* B, int32_t bi, const int32_t offset[2], MRECT* rect) {
  const TRegion& b = B->regions[bi];
  MRECT box{b.left, b.top, b.right + 1, b.bottom + 1};
  return GetCopyRect(&box, B->width, B->height, rect, offset, 0, 0) == 0;
}

// drop[ai] = 1 for the regions of A that lie mostly inside a region of B at
// least 20 times larger.
void markSingleObjects(const TRegionLabel* A, const TRegionLabel* B, const int32_t offset[2],
                       uint8_t* drop) {
  for (int32_t bi = 0; bi < B->count; ++bi) {
    MRECT rect{};
    if (!landing(B, bi, offset, &rect)) continue;
    for (int32_t ai = 0; ai < A->count; ++ai)
      if (!drop[ai] && insideLarger(A, ai, B, bi, rect, offset)) drop[ai] = 1;
  }
}

}  // namespace

MRESULT RemoveSingleObject(MHandle memory, TRegionLabel* A, uint8_t* mask, const TRegionLabel* B,
                           const int32_t offset[2]) {
  if (!A || !mask || !B || !offset || A->count > ZELK_REGIONS_PER_FRAME) return MRC_INVALID_PARAM;
  uint8_t drop[ZELK_REGIONS_PER_FRAME] = {};
  markSingleObjects(A, B, offset, drop);
  for (int32_t ai = 0; ai < A->count; ++ai)
    if (drop[ai]) A->regions[ai].index = -1;
  if (ZELKResetRegionLabel(memory, A) != MRC_OK) return MRC_NO_MEMORY;
  const int32_t px = A->width * A->height;
  for (int32_t p = 0; p < px; ++p) mask[p] = A->labelMap[p] ? 255 : 0;
  return MRC_OK;
}

MRESULT MaskBesideSingleObjects(const TRegionLabel* A, uint8_t* mask, const TRegionLabel* B,
                                const int32_t offset[2]) {
  if (!A || !mask || !B || !offset || A->count > ZELK_REGIONS_PER_FRAME) return MRC_INVALID_PARAM;
  uint8_t drop[ZELK_REGIONS_PER_FRAME] = {};
  markSingleObjects(A, B, offset, drop);
  const int32_t px = A->width * A->height;
  for (int32_t p = 0; p < px; ++p) {
    const int32_t v = A->labelMap[p];
    // A region dropped before (index < 0) is no mover either.
    mask[p] = v > 0 && v <= A->count && !drop[v - 1] && A->regions[v - 1].index >= 0 ? 255 : 0;
  }
  return MRC_OK;
}

int32_t CheckSingleObject(MHandle, const TRegionLabel* A, const TRegionLabel* B, int32_t bi,
                          const int32_t offset[2]) {
  if (!A || !B || !offset || bi < 0 || bi >= B->count) return 0;
  MRECT rect{};
  if (!landing(B, bi, offset, &rect)) return 0;
  for (int32_t ai = 0; ai < A->count; ++ai)
    if (insideLarger(A, ai, B, bi, rect, offset)) return 1;
  return 0;
}

int32_t CountRegionOverlap(const TRegionLabel* A, int32_t u, const TRegionLabel* B) {
  if (!A || !B || u < 0 || u >= A->count || B->width != A->width || B->height != A->height)
    return 0;
  const TRegion& r = A->regions[u];
  int32_t n = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const int32_t p = y * A->width + x;
      n += A->labelMap[p] == u + 1 && B->labelMap[p] != 0;
    }
  return n;
}

int32_t CountMaskRegionOverlap(const TRegionLabel* set, int32_t u, const uint8_t* mask) {
  if (!set || !mask || u < 0 || u >= set->count) return 0;
  const TRegion& r = set->regions[u];
  int32_t n = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const int32_t p = y * set->width + x;
      n += set->labelMap[p] == u + 1 && mask[p] != 0;
    }
  return n;
}

void accumulateMaskWithRegionLabel(uint8_t* map, const TRegionLabel* set) {
  if (!map || !set || !set->labelMap) return;
  const int32_t px = set->width * set->height;
  for (int32_t p = 0; p < px; ++p) map[p] = static_cast<uint8_t>(map[p] + (set->labelMap[p] != 0));
}

void accumulateMask(uint8_t* map, const uint8_t* source, int32_t width, int32_t height) {
  if (!map || !source || width < 0 || height < 0) return;
  const int32_t px = width * height;
  for (int32_t p = 0; p < px; ++p) map[p] = static_cast<uint8_t>(map[p] + (source[p] == 255));
}
