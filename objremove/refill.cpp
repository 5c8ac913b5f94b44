// The fills checked and made again: a fill that brought a figure in, a
// region kept on purpose that a walker crosses, the holes a fill left where
// its source frame has movers of its own.
#include "imaging/morphology.h"
#include "objremove/orintmath.h"
#include "objremove/removalrun.h"
#include "platform/mmem.h"

namespace {

using Removal = ZELKRemoval;

// The figure a fill from frame u brings into each region it filled:
// where frame u shows at the place what no other frame but the reference
// shows (another walker at a busy spot that its own motion map missed),
// the fill holds a passer-by. A clean fill counts a few pixels (none in 49
// of 50 fills over the street video's bursts in eight shapes, at most 48,
// its light changed or not); one that brings a walker in, a hundred or
// more.
MRESULT fillFigures(const Removal& r, int32_t u, const TRegionLabel* ref, int32_t only, int32_t* figures) {
  ZELKContentMaps maps;
  MRESULT rc = ZELKMakeContentMaps(r.f, r.w->k, u, r.f->memory, &maps);
  for (int32_t U = 0; rc == MRC_OK && U < ref->count; ++U)
    if (only >= 0 ? U == only : r.blended[U] == u + 1)
      rc = ZELKFilledFigurePixels(r.f, &maps, r.strict, ref, U, r.h, &figures[U]);
  ZELKFreeContentMaps(&maps);
  return rc;
}

// Whether a figure of that size in a fill makes the removal no removal: a
// quarter of a person's.
bool figureRefuses(const Removal& r, int32_t figure) {
  return ZELKPersonSizedRegion(ZELK_FILL_FIGURE_WEIGHT * figure, r.f->rw * r.f->rh);
}

// Fills region U again from frame v, where v shows the place empty and the
// fill brings no figure that refuses. *taken: whether it was filled so;
// *figure: that fill's figure.
MRESULT refillFrom(Removal& r, const TRegionLabel* ref, int32_t U, int32_t v, bool* taken, int32_t* figure) {
  *taken = false;
  bool empty = false;
  MRESULT rc = ZELKShowsRegionEmpty(r.f, r.w, r.h, U, v, &empty);
  if (rc != MRC_OK || !empty) return rc;
  int32_t again[ZELK_REGIONS_PER_FRAME];
  again[U] = 0;
  if ((rc = fillFigures(r, v, ref, U, again)) != MRC_OK || figureRefuses(r, again[U])) return rc;
  *taken = true;
  *figure = again[U];
  return ZELKRemoveFromSource(r, v, U);
}

// How far from a region the removal filled a region kept on purpose is a
// part of the same figure: a sign or a pole in front of a person cuts him
// into his head above it and his legs below (6 reduced pixels at 768 x 576
// in the street video), and the map of movers into two regions, of which
// the lower, where other walkers pass, may be one that four frames move
// over. In reduced pixels, city-block, per 288 rows of the reduced frame.
constexpr int32_t kCutReach = 8, kCutRows = 288;
// ... and a part of someone who moves about, not a person standing, when
// what only the reference shows there is a fifth of it or more.
constexpr int32_t kCutShare = 5;

// near[U]: the frames (bit v for frame v, the first 32) whose fills of a
// region of the reference lie within kCutReach of region U, kept on purpose
// and not filled. 0 or 4.
MRESULT fillsNear(const Removal& r, const TRegionLabel* ref, uint32_t* near) {
  const int32_t rw = r.f->rw, rh = r.f->rh, px = rw * rh;
  auto* map = static_cast<uint8_t*>(MMemAlloc(r.f->memory, uint32_t(px)));
  if (!map) return MRC_NO_MEMORY;
  for (int32_t v = 0; v < mini(r.w->k, 32); ++v) {
    bool any = false;
    for (int32_t U = 0; U < ref->count && !any; ++U) any = r.blended[U] == v + 1;
    if (!any) continue;
    for (int32_t p = 0; p < px; ++p) {
      const int32_t label = ref->labelMap[p];
      map[p] = label > 0 && label <= ref->count && r.blended[label - 1] == v + 1 ? 255 : 0;
    }
    ZELKDilateK_RUQ(map, rw, rw, rh, maxi(kCutReach * rh / kCutRows, 1));
    for (int32_t p = 0; p < px; ++p) {
      const int32_t label = ref->labelMap[p];
      if (map[p] && label > 0 && label <= ref->count && !r.blended[label - 1]) near[label - 1] |= 1u << v;
    }
  }
  MMemFree(r.f->memory, map);
  return MRC_OK;
}

// Whether region U, beside a fill from one of the frames `near`, is a part
// of someone that fill took away: that frame shows at U what the reference
// does not over half of U (the man stood elsewhere in it; where he stands
// there in that frame too, its fill brought the rest of him back). maps:
// the reference's.
bool cutAway(const Removal& r, const ZELKContentMaps& maps, const TRegionLabel* ref, int32_t U, uint32_t near) {
  const int32_t px = r.f->rw * r.f->rh;
  for (int32_t v = 0; v < mini(r.w->k, 32); ++v) {
    if (!(near >> v & 1)) continue;
    int32_t unlike = 0;
    for (int32_t p = 0; p < px; ++p)
      unlike += ref->labelMap[p] == U + 1 && maps.maps[size_t(v) * px + p] >= ZELK_SAME_CONTENT;
    if (2 * unlike >= ref->regions[U].area) return true;
  }
  return false;
}

// Holes of fewer pixels are left: the edge of a source frame's mover along
// a region.
constexpr int32_t kHoleLeast = 4;

}  // namespace

// Every fill checked for a figure it brought in; a region whose fill holds
// one is filled again from another frame that shows the place empty and
// brings no figure, when there is one. *largest: the largest figure the
// fills keep.
MRESULT ZELKCheckedFills(ZELKRemoval& r, const TRegionLabel* ref, int32_t* largest) {
  const int32_t k = r.w->k;
  *largest = 0;
  if (k < 3) return MRC_OK;
  int32_t figures[ZELK_REGIONS_PER_FRAME] = {};
  MRESULT rc = MRC_OK;
  for (int32_t u = 0; u < k && rc == MRC_OK; ++u) {
    bool source = false;
    for (int32_t U = 0; U < ref->count; ++U) source |= r.blended[U] == u + 1;
    if (source) rc = fillFigures(r, u, ref, -1, figures);
  }
  for (int32_t U = 0; U < ref->count && rc == MRC_OK; ++U) {
    const int32_t first = r.blended[U] - 1;
    for (int32_t v = k - 1; v >= 0 && rc == MRC_OK && r.blended[U] && figureRefuses(r, figures[U]); --v) {
      if (v == r.h || v == first) continue;
      bool taken = false;
      int32_t figure = 0;
      rc = refillFrom(r, ref, U, v, &taken, &figure);
      if (rc == MRC_OK && taken && r.blended[U] == v + 1) figures[U] = figure;
    }
    *largest = maxi(*largest, figures[U]);
  }
  return rc;
}

// A region where four frames or more move is kept on purpose (a person
// standing, leaves, a busy spot), but a walker crossing it is no part of
// that: where the reference shows there a figure of a quarter of a person
// that no other frame shows, the region is filled from a frame that shows
// the place empty and brings no figure of its own, when one does. What
// stays is weighed by the kept check. *left: the largest such figure left.
MRESULT ZELKFillPersistent(ZELKRemoval& r, const TRegionLabel* ref, int32_t* left) {
  const int32_t k = r.w->k;
  *left = 0;
  if (k < 3) return MRC_OK;
  int32_t only[ZELK_REGIONS_PER_FRAME] = {};
  bool any = false;
  for (int32_t U = 0; U < ref->count; ++U)
    any |= !ref->regions[U].smallPair[1] && !r.blended[U] && *persistentAt(r.w, r.h, U);
  if (!any) return MRC_OK;
  // A part of someone the removal takes away is no person standing: such a
  // region is filled with the rest of him, or counts whole (below).
  uint32_t near[ZELK_REGIONS_PER_FRAME] = {};
  MRESULT rc = fillsNear(r, ref, near);
  if (rc != MRC_OK) return rc;
  ZELKContentMaps maps;
  rc = ZELKMakeContentMaps(r.f, k, r.h, r.f->memory, &maps);
  if (rc != MRC_OK) return rc;
  bool cut[ZELK_REGIONS_PER_FRAME] = {};
  for (int32_t U = 0; U < ref->count; ++U)
    if (!ref->regions[U].smallPair[1] && !r.blended[U] && *persistentAt(r.w, r.h, U)) {
      only[U] = ZELKOnlyShownPixelsOn(r.f, &maps, ref, U);
      cut[U] = near[U] && cutAway(r, maps, ref, U, near[U]);
    }
  ZELKFreeContentMaps(&maps);
  for (int32_t U = 0; U < ref->count && rc == MRC_OK; ++U) {
    // A person standing beside a walker the removal took is shown by the
    // other frames over most of his pixels (what the reference alone shows
    // of him is his edges' sway: 0-1% of the region of a man standing by
    // the street video's sign, 13% of one turning his head); a part of
    // someone who moves about, as his head or legs beside a sign, is the
    // reference's alone over a quarter of it or more.
    cut[U] = cut[U] && kCutShare * only[U] >= ref->regions[U].area;
    const bool crossed = cut[U] || figureRefuses(r, only[U]);
    for (int32_t v = k - 1; v >= 0 && rc == MRC_OK && !r.blended[U] && crossed; --v) {
      if (v == r.h) continue;
      bool taken = false;
      int32_t figure = 0;
      rc = refillFrom(r, ref, U, v, &taken, &figure);
    }
    // A part of a figure cut off counts whole: its other part is gone.
    if (!r.blended[U]) *left = maxi(*left, cut[U] ? ref->regions[U].area : only[U]);
  }
  return rc;
}

// Where a fill's source frame has a mover of its own inside the region
// (another passer-by over up to a thirtieth of it, which the source choice
// allows), the blend kept the reference: a piece of the walker (his shoes,
// where another passer-by of the source frame walks). Those pixels are
// filled again from the frame that shows most of them as the scene: not
// moving there, and showing what another frame but the reference shows,
// when it shows three quarters of them so. A hole that no frame shows so
// stays, and the kept check weighs it.
MRESULT ZELKFillHoles(ZELKRemoval& r, const TRegionLabel* ref) {
  FrameSelector* f = r.f;
  const int32_t k = r.w->k, px = f->rw * f->rh;
  if (k < 3) return MRC_OK;
  // Each region's holes; then, frame by frame, those the frame does not
  // move over (what it can show as the scene at most).
  int32_t count[ZELK_REGIONS_PER_FRAME] = {};
  auto holeLabel = [&](int32_t q, int32_t* p) {
    *p = r.holes[q] ? ZELKOnFrameZero(r, q) : -1;
    const int32_t label = *p < 0 ? 0 : ref->labelMap[*p];
    return label > 0 && label <= ref->count && r.blended[label - 1] ? label : 0;
  };
  bool any = false;
  for (int32_t q = 0; q < px; ++q) {
    int32_t p;
    if (const int32_t label = holeLabel(q, &p)) any |= ++count[label - 1] >= kHoleLeast;
  }
  if (!any) return MRC_OK;
  int32_t seen[ZELK_REGIONS_PER_FRAME] = {}, from[ZELK_REGIONS_PER_FRAME];
  for (int32_t U = 0; U < ref->count; ++U) from[U] = -1;
  MRESULT rc = MRC_OK;
  for (int32_t v = k - 1; v >= 0 && rc == MRC_OK; --v) {
    if (v == r.h) continue;
    const int16_t* own = r.w->sets[v].labelMap;
    auto open = [&](int32_t q, int32_t* p) {
      const int32_t label = holeLabel(q, p);
      return label && count[label - 1] >= kHoleLeast && r.blended[label - 1] != v + 1 && !own[*p] ? label : 0;
    };
    // A frame that cannot beat the best so far with three quarters of a
    // region's holes is not looked at closer: its content maps are costly.
    int32_t bare[ZELK_REGIONS_PER_FRAME] = {};
    for (int32_t q = 0; q < px; ++q) {
      int32_t p;
      if (const int32_t label = open(q, &p)) ++bare[label - 1];
    }
    bool worth = false;
    for (int32_t U = 0; U < ref->count && !worth; ++U)
      worth = bare[U] > seen[U] && 4 * bare[U] >= 3 * count[U];
    if (!worth) continue;
    ZELKContentMaps maps;
    if ((rc = ZELKMakeContentMaps(f, k, v, f->memory, &maps)) != MRC_OK) break;
    int32_t scene[ZELK_REGIONS_PER_FRAME] = {};
    for (int32_t q = 0; q < px; ++q) {
      int32_t p;
      const int32_t label = open(q, &p);
      if (!label) continue;
      bool shown = false;
      for (int32_t j = 0; j < k && !shown; ++j)
        shown = j != v && j != r.h && maps.maps[size_t(j) * px + p] < ZELK_SAME_CONTENT;
      scene[label - 1] += shown;
    }
    ZELKFreeContentMaps(&maps);
    for (int32_t U = 0; U < ref->count; ++U)
      if (scene[U] > seen[U]) seen[U] = scene[U], from[U] = v;
  }
  for (int32_t U = 0; U < ref->count && rc == MRC_OK; ++U)
    if (from[U] >= 0 && 4 * seen[U] >= 3 * count[U]) rc = ZELKRemoveFromSource(r, from[U], U, true);
  return rc;
}
