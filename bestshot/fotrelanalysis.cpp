// Set-up, alignment, replacement analysis and candidate ranking of a burst.
#include "bestshot/fotrelanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bestshot/fotrelborrow.h"
#include "bestshot/fotreldiff.h"
#include "bestshot/fotrelscale.h"
#include "bestshot/fotrelsep.h"
#include "bestshot/fotrelwarp.h"
#include "imaging/cmtracker.h"
#include "platform/mmem.h"

namespace {

int32_t roundAway(float v) { return int32_t(v > 0 ? v + 0.5f : v - 0.5f); }

bool sameShape(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b) {
  return a && b && a->width == b->width && a->height == b->height && a->format == b->format;
}

// Working image of frame `index`: from the caller's working copy at scale 1
// or from the frame at 1/ratio.
MRESULT makeWorkImage(FOTREL_ENGINE* e, const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* work,
                      int32_t index) {
  PIXB_OFFSCREEN* dst = e->workImages ? e->workImages[index] : nullptr;
  if (!dst) return 2;
  const PIXB_OFFSCREEN* src = work ? work : frame;
  const int32_t n = work ? 1 : e->ratio;
  const int32_t rect[4] = {0, 0, e->workWidth * n - 1, e->workHeight * n - 1};
  if (!src || src->width < e->workWidth * n || src->height < e->workHeight * n) return 2;
  // A new reference changes every frame's change map.
  FOTREL_ForgetChangeMaps(e, index == e->refIndex ? -1 : index);
  return FOTREL_YOF_ScaleCropImage(e->pool, src, dst, rect, n, nullptr);
}

// Block shift, precision, half block, mask, grid size, grids and safe
// rectangle of alignment slot `slot` into the frame's record.
MRESULT copySlot(FOTREL_ENGINE* e, const TOLV_FOCUS* focus, int32_t slot, int32_t index,
                 const int32_t safe[4]) {
  FOTREL_BLOCKOFFSET* g = e->blockOffsets ? e->blockOffsets[index] : nullptr;
  if (!g) return 2;
  const int32_t n = focus->gridWidth * focus->gridHeight;
  if (n != g->gridWidth * g->gridHeight || !focus->offsetX[slot] || !focus->offsetY[slot] ||
      !focus->stepX[slot] || !focus->stepY[slot])
    return 2;
  g->blockShift = focus->blockShift;
  g->precision = focus->precision;
  g->halfBlock = focus->halfBlock;
  g->blockMask = focus->blockMask;
  g->gridWidth = focus->gridWidth;
  g->gridHeight = focus->gridHeight;
  const size_t bytes = sizeof(int32_t) * size_t(n);
  std::memcpy(g->offsetX, focus->offsetX[slot], bytes);
  std::memcpy(g->offsetY, focus->offsetY[slot], bytes);
  std::memcpy(g->stepX, focus->stepX[slot], bytes);
  std::memcpy(g->stepY, focus->stepY[slot], bytes);
  g->safeLeft = safe[0];
  g->safeTop = safe[1];
  g->safeRight = safe[2];
  g->safeBottom = safe[3];
  return 0;
}

// Size check, working image, progress +1, global offset into the record.
MRESULT prepareFrame(FOTREL_ENGINE* e, KOMG_Tracker* tracker, MHandle pool,
                     const PIXB_OFFSCREEN* reference, const PIXB_OFFSCREEN* frame,
                     const PIXB_OFFSCREEN* work, int32_t index, int32_t report) {
  if (!sameShape(reference, frame) || index < 0 || index >= e->imageCount) return 2;
  MRESULT rc = makeWorkImage(e, frame, work, index);
  if (rc) return rc;
  if (report && (rc = FOTREL_Report(e, 1))) return rc;
  int32_t full[2], working[2];
  rc = FOTREL_GetGlobalOffset_TwoImage(e, tracker, pool, full, working, index, report);
  if (rc) return rc;
  FOTREL_BLOCKOFFSET* g = e->blockOffsets ? e->blockOffsets[index] : nullptr;
  if (!g) return 2;
  g->globalX = full[0];
  g->globalY = full[1];
  g->workGlobalX = working[0];
  g->workGlobalY = working[1];
  return FOTREL_MeasureTurn(e, tracker, index);
}

int32_t floor8(int32_t v) { return int32_t(uint32_t(v) & ~7u); }

}  // namespace

bool FOTREL_BeyondReach(const FOTREL_ENGINE* e, int32_t frame) {
  // A turn and a zoom move the frame's corners by |z e^(i t) - 1| of the
  // half diagonal from where its translation puts them, for a zoom z and a
  // turn t (the turn alone where the frame's motion is unknown). What the
  // block mesh leaves of that movement is found on the working image (the
  // frame reduced by the ratio) warped through the mesh: the change map,
  // and from it the region each person needs, is made there. Up to about
  // kReach working pixels at the corners the faces are offered and placed
  // from their sharp frames; past it the regions of neighbouring faces run
  // together, so that a face sharp only in that frame is not offered, or a
  // face lands a pixel or more off. Measured with the five faces in front
  // of a room and of a plain backdrop at ratios 1 to 16 (640x480 to
  // 5632x4224): 3 to 4 working pixels placed every face right at every
  // ratio, 5 or more did not.
  constexpr double kReach = 4.125;
  if (!e->turns || frame < 0 || frame >= e->imageCount) return false;
  const double half = 0.5 * std::sqrt(double(e->width) * e->width + double(e->height) * e->height);
  double a = 0, b = 0;
  if (e->motions && e->motionKnown && e->motionKnown[frame]) {
    a = double(e->motions[size_t(frame) * 4]), b = double(e->motions[size_t(frame) * 4 + 1]);
  } else {
    const double t = e->turns[frame] * (3.14159265358979 / 180000.0);
    a = std::cos(t), b = std::sin(t);
  }
  return std::hypot(a - 1.0, b) * half > kReach * std::max(e->ratio, 1);
}

MRESULT FOTREL_MeasureTurn(FOTREL_ENGINE* e, const KOMG_Tracker* tracker, int32_t frame) {
  if (!e->turns || frame < 0 || frame >= e->imageCount) return 2;
  float degrees = 0;
  bool known = false;
  KOMG_GetTurn(tracker, &degrees, &known);
  e->turns[frame] = known ? int32_t(std::lround(degrees * 1000.0f)) : 0;
  if (!e->motions || !e->motionKnown) return 0;
  float m[4];
  KOMG_GetMotion(tracker, m, &known);
  // Working pixel i covers full pixels [r i, r i + r): its centre is
  // r i + c, c = (r - 1) / 2.
  const float r = float(e->ratio), c = 0.5f * (r - 1.0f);
  float* out = e->motions + size_t(frame) * 4;
  out[0] = m[0];
  out[1] = m[1];
  out[2] = r * m[2] + c - (m[0] * c - m[1] * c);
  out[3] = r * m[3] + c - (m[1] * c + m[0] * c);
  e->motionKnown[frame] = known ? 1 : 0;
  return 0;
}

MRESULT FOTREL_Report(FOTREL_ENGINE* engine, int32_t step) {
  engine->progress += step;
  return engine->callback ? engine->callback(engine->progress, engine->userData) : 0;
}

MRESULT FOTREL_InitQUILTANEFromImage(FOTREL_ENGINE* e, const PIXB_OFFSCREEN* reference,
                                     const PIXB_OFFSCREEN* workRef) {
  if (!e || !reference) return 2;
  MRESULT rc = makeWorkImage(e, reference, workRef, e->refIndex);
  if (rc) return rc;
  const PIXB_OFFSCREEN* w = e->workImages[e->refIndex];
  if (w->pitch[0] != w->width) return 2;  // the tracker reads the plane unpadded
  if (!e->tracker) {
    rc = FOTRELKOMG_CreateTracker(&e->tracker, e->workWidth, e->workHeight, 4, 1, 1, e->pool);
    if (rc) return rc;
  }
  float dx = 0, dy = 0;
  rc = FOTRELKOMG_GlobalMatching(e->pool, e->tracker, w->plane[0], &dx, &dy);
  if (rc) return rc;
  if (!e->focus && FOTRELTOLV_FOCUS_Init(e->pool, &e->focus, e->width, e->height) != 0) return 4;
  for (int32_t i = 0; i < e->imageCount; ++i) {
    if (e->blockOffsets[i]) continue;
    if (FOTREL_CreateBlockOffset(e->pool, &e->blockOffsets[i], e->focus->gridWidth,
                                 e->focus->gridHeight) != 0)
      return 4;
  }
  return 0;
}

MRESULT FOTREL_GetGlobalOffset_TwoImage(FOTREL_ENGINE* e, KOMG_Tracker* tracker, MHandle pool,
                                        int32_t full[2], int32_t working[2], int32_t frame,
                                        int32_t report) {
  working[0] = working[1] = 0;
  full[0] = full[1] = 0;
  const PIXB_OFFSCREEN* w = e->workImages[frame];
  float dx = 0, dy = 0;
  MRESULT rc = FOTRELKOMG_GlobalMatching(pool, tracker, w->plane[0], &dx, &dy);
  // Offset unknown for this frame (a flat reference, too few agreeing
  // points): the frame keeps (0, 0) and the analysis goes on, as in object
  // removal.
  if (rc == KOMG_STS_TOO_FEW_POINTS) dx = dy = 0;
  else if (rc) return rc;
  working[0] = roundAway(dx);
  working[1] = roundAway(dy);
  full[0] = roundAway(dx * float(e->ratio));
  full[1] = roundAway(dy * float(e->ratio));
  return report ? FOTREL_Report(e, 3) : 0;
}

MRESULT FOTREL_GetLocalOffset_ThreeImage(FOTREL_ENGINE* e, TOLV_FOCUS* focus, MHandle pool,
                                         const PIXB_OFFSCREEN* reference,
                                         const PIXB_OFFSCREEN* frame1, int32_t index1,
                                         const PIXB_OFFSCREEN* frame2, int32_t index2) {
  const FOTREL_BLOCKOFFSET* g1 = e->blockOffsets[index1];
  const FOTREL_BLOCKOFFSET* g2 = frame2 ? e->blockOffsets[index2] : nullptr;
  focus->globalOffset[1][0] = g1->globalX;
  focus->globalOffset[1][1] = g1->globalY;
  focus->globalOffset[2][0] = g2 ? g2->globalX : 0;
  focus->globalOffset[2][1] = g2 ? g2->globalY : 0;
  focus->progress = e->progress;
  const int32_t frames[2] = {index1, frame2 ? index2 : -1};
  for (int32_t f = 0; f < 2; ++f) {
    const bool known = frames[f] >= 0 && e->motions && e->motionKnown && e->motionKnown[frames[f]];
    focus->modelKnown[f] = known ? 1 : 0;
    for (int32_t k = 0; k < 4; ++k)
      focus->model[f][k] = known ? e->motions[size_t(frames[f]) * 4 + k] : (k == 0 ? 1.0f : 0.0f);
  }
  int32_t safe1[4] = {0, 0, 0, 0}, safe2[4] = {0, 0, 0, 0};
  // The block search reports nothing in this engine.
  MRESULT rc = FOTREL_GetEdgeOffsetThree(pool, focus, reference, frame1, safe1, frame2, safe2,
                                         nullptr, nullptr, nullptr);
  e->progress = focus->progress;
  if (rc) return rc;
  rc = copySlot(e, focus, 1, index1, safe1);
  if (!rc && frame2) rc = copySlot(e, focus, 2, index2, safe2);
  return rc;
}

// A single frame gets the same block search as a pair (with no second
// frame): the geometry-only variant would leave the frame with the grids of
// the previous pair, or none, and without its global offset in the mesh.
MRESULT FOTREL_GetLocalOffset_TwoImage(FOTREL_ENGINE* e, TOLV_FOCUS* focus, MHandle pool,
                                       const PIXB_OFFSCREEN* reference,
                                       const PIXB_OFFSCREEN* frame, int32_t index) {
  return FOTREL_GetLocalOffset_ThreeImage(e, focus, pool, reference, frame, index, nullptr, -1);
}

MRESULT FOTREL_AlignmentInfoFromImageThree(FOTREL_ENGINE* e, TOLV_FOCUS* focus,
                                           KOMG_Tracker* tracker, MHandle pool,
                                           const PIXB_OFFSCREEN* reference, const PIXB_OFFSCREEN*,
                                           const PIXB_OFFSCREEN* frame1,
                                           const PIXB_OFFSCREEN* work1, int32_t index1,
                                           const PIXB_OFFSCREEN* frame2,
                                           const PIXB_OFFSCREEN* work2, int32_t index2,
                                           int32_t report) {
  MRESULT rc = prepareFrame(e, tracker, pool, reference, frame1, work1, index1, report);
  if (!rc) rc = prepareFrame(e, tracker, pool, reference, frame2, work2, index2, report);
  if (!rc)
    rc = FOTREL_GetLocalOffset_ThreeImage(e, focus, pool, reference, frame1, index1, frame2,
                                          index2);
  return rc;
}

MRESULT FOTREL_AlignmentInfoFromImage(FOTREL_ENGINE* e, TOLV_FOCUS* focus, KOMG_Tracker* tracker,
                                      MHandle pool, const PIXB_OFFSCREEN* reference,
                                      const PIXB_OFFSCREEN*, const PIXB_OFFSCREEN* frame,
                                      const PIXB_OFFSCREEN* work, int32_t index, int32_t report) {
  MRESULT rc = prepareFrame(e, tracker, pool, reference, frame, work, index, report);
  if (!rc) rc = FOTREL_GetLocalOffset_TwoImage(e, focus, pool, reference, frame, index);
  return rc;
}

MRESULT FOTREL_CalAlignmentInfoFromImage(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images,
                                         int32_t refIndex) {
  if (e->firstFrame >= images->imageCount) return 1;
  const PIXB_OFFSCREEN* ref = images->images[refIndex];
  int32_t pending = -1;
  bool any = false;
  auto work = [&](int32_t i) {
    return images->reducedImages ? images->reducedImages[i] : nullptr;
  };
  for (int32_t i = e->firstFrame; i < images->imageCount; ++i) {
    if (i == refIndex || !images->images[i]) continue;
    any = true;
    if (pending < 0) {
      pending = i;
      continue;
    }
    const MRESULT rc = FOTREL_AlignmentInfoFromImageThree(
        e, e->focus, e->tracker, e->pool, ref, ref, images->images[pending], work(pending),
        pending, images->images[i], work(i), i, 1);
    if (rc) return rc;
    pending = -1;
  }
  if (!any) return 1;
  if (pending >= 0)
    return FOTREL_AlignmentInfoFromImage(e, e->focus, e->tracker, e->pool, ref, ref,
                                         images->images[pending], work(pending), pending, 1);
  return 0;
}

MRESULT FOTREL_CreateMemBlock(FOTREL_ENGINE* e, FOTREL_MEMBLOCK* block) {
  MRESULT rc = FOTREL_InitMemBlock(e->pool, block, e->workWidth, e->workHeight);
  if (rc) return rc == 2 ? 2 : 4;
  if (FOTRELTRegionLabel_Init(e->pool, &block->labels, 0, 0, e->workWidth, e->workHeight,
                              e->workWidth, e->workHeight, 500) != 0) {
    FOTREL_FreeMemBlock(e->pool, block);
    return 4;
  }
  return 0;
}

void FOTREL_ReleaseMemBlock(FOTREL_ENGINE* e, FOTREL_MEMBLOCK* block) {
  FOTRELTRegionLabel_Clear(e->pool, &block->labels);
  FOTREL_FreeMemBlock(e->pool, block);
}

MRESULT FOTREL_CalFaceReplacedInfoFromImage(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images,
                                            int32_t refIndex) {
  FOTREL_MEMBLOCK block;
  MRESULT rc = FOTREL_CreateMemBlock(e, &block);
  if (rc) return rc;
  bool any = false;
  for (int32_t i = e->firstFrame; i < images->imageCount && !rc; ++i) {
    if (i == refIndex || !images->images[i]) continue;
    any = true;
    rc = FOTREL_FaceFromImage(e, &block, i, 1);
  }
  FOTREL_ReleaseMemBlock(e, &block);
  if (rc) return rc;
  return any ? 0 : 1;
}

MRESULT FOTREL_FaceFromImage(FOTREL_ENGINE* e, FOTREL_MEMBLOCK* block, int32_t frame,
                             int32_t report) {
  const FOTREL_BLOCKOFFSET* g = e->blockOffsets[frame];
  if (!g) return 2;
  return FOTREL_GetRefCurAllRect(e, block, g->globalX, g->globalY, g->workGlobalX,
                                 g->workGlobalY, frame, report);
}

void FOTREL_GetFaceOutside(const FOTREL_FACELIST* ref, const FOTREL_FACELIST* frame,
                           int32_t count, int32_t k, int32_t dx, int32_t dy, int32_t u[4],
                           int32_t g[4]) {
  auto area = [&](int32_t j, int32_t o[4]) {
    const FOTREL_FACEINFO& r = ref->faces[j];
    const FOTREL_FACEINFO& f = frame->faces[j];
    o[0] = std::min(r.left, f.left + dx);
    o[1] = std::min(r.top, f.top + dy);
    o[2] = std::max(r.right, f.right + dx);
    o[3] = std::max(r.bottom, f.bottom + dy);
  };
  area(k, u);
  const int32_t w = u[2] - u[0], h = u[3] - u[1];
  int32_t L = u[0] - 2 * w, T = u[1] - 2 * w, R = u[2] + 2 * w, B = u[3] + 2 * w;
  for (int32_t j = 0; j < count; ++j) {
    if (j == k) continue;
    int32_t o[4];
    area(j, o);
    if (o[2] < u[0]) L = std::max(L, o[0]);
    else if (o[0] > u[2]) R = std::min(R, o[2]);
    else if (o[3] < u[1]) T = std::max(T, o[1]);
    else if (o[1] > u[3]) B = std::min(B, o[3]);
  }
  g[0] = std::min(L, u[0] - w / 2);
  g[1] = std::min(T, u[1] - h);
  g[2] = std::max(R, u[2] + w / 2);
  g[3] = std::max(B, u[3] + h);
}

void FOTREL_ReplaceRectFrom(const int32_t u[4], const int32_t g[4], int32_t J, int32_t width,
                            int32_t height, int32_t out[4]) {
  out[0] = std::max(0, floor8(std::min(u[0] - J, g[0]) - 1));
  out[1] = std::max(0, floor8(std::min(u[1] - J, g[1]) - 1));
  out[2] = std::min(width, floor8(std::max(u[2] + J, g[2]) + 1));
  out[3] = std::min(height, floor8(std::max(u[3] + J, g[3]) + 1));
}

MRESULT FOTREL_GetRefCurAllRect(FOTREL_ENGINE* e, FOTREL_MEMBLOCK* block, int32_t gx,
                                int32_t gy, int32_t, int32_t, int32_t frame, int32_t report) {
  PIXB_OFFSCREEN* work = e->workImages[frame];
  MRESULT rc = FOTREL_RotateBlend_optimized(e, e->blockOffsets[frame], work, block->warpImage);
  if (!rc) rc = FOTRELCopyImage_XEL(work, block->warpImage);
  if (rc) return rc;
  if (report && (rc = FOTREL_Report(e, 1))) return rc;

  const int32_t W = e->workWidth, H = e->workHeight;
  std::memset(block->changeMap, 0, size_t(W) * H);
  const int32_t zero[2] = {0, 0};
  // A frame of another exposure is brought to the reference's first: the
  // change map's own brightness step is one offset for all levels, which
  // leaves the bright parts of a brighter frame (faces among them) marked
  // as changed.
  int32_t gain, lift;
  FOTREL_ExposureMatch(work, e->workImages[e->refIndex], &gain, &lift);
  if (e->gains) e->gains[frame] = gain;
  if (e->lifts) e->lifts[frame] = lift;
  FotrelBorrow viewRoom(e->pool, nullptr);
  PIXB_OFFSCREEN seen = *work;
  auto* room = viewRoom.take<uint8_t>(3u * uint32_t(W) * uint32_t(H));
  if (!room) return 4;
  // A white balance that drifts moves the chroma of every place by a few
  // levels, past the change map's chroma threshold on the backdrop and the
  // faces alike: each colour channel's gain is matched too, on the frame
  // at the reference's exposure.
  seen = FOTREL_GainView(work, gain, lift, room);
  int32_t* balance = e->balances ? e->balances + size_t(frame) * 3 : nullptr;
  if (balance) FOTREL_BalanceMatch(&seen, e->workImages[e->refIndex], balance);
  if (!FOTREL_NeedsView(e, frame)) seen = *work;
  else if (balance) FOTREL_BalanceView(&seen, balance);
  bool whole = false;
  e->lumOffsets[frame] = FOTRELGetFrameDiffMap_Optimized(
      e->pool, block, &block->labels, &seen, e->workImages[e->refIndex], block->changeMap, zero,
      &whole);
  // The composition's masks of this frame start from the same map (the
  // same aligned frame at the gain and lift kept here).
  FOTREL_KeepChangeMap(e, frame, block->changeMap, whole && e->gains && e->lifts);
  if (report && (rc = FOTREL_Report(e, 2))) return rc;

  {
    TRegionScratch s = FOTREL_MemBlockScratch(block);
    rc = FOTRELTRegionLabel_RegionLabel(e->pool, &s, &block->labels, block->changeMap, 8, 255, 1);
    FOTREL_MemBlockTakeBack(block, s);
  }
  if (!rc) rc = FOTRELMergeRegion(e->pool, block, &block->labels, block->changeMap, 0, 3);
  if (rc) return rc;
  if (report && (rc = FOTREL_Report(e, 1))) return rc;

  const FOTREL_FACELIST* R = &e->faceLists->lists[e->refIndex];
  const FOTREL_FACELIST* F = &e->faceLists->lists[frame];
  const int32_t J = 8 * e->ratio;
  for (int32_t k = 0; k < e->faceCount; ++k) {
    int32_t u[4], g[4];
    FOTREL_GetFaceOutside(R, F, e->faceCount, k, gx, gy, u, g);
    for (int32_t i = 0; i < block->labels.count; ++i) {
      const TRegion& r = block->labels.regions[i];
      if (r.index < 0) continue;
      const int32_t box[4] = {r.left * e->ratio, r.top * e->ratio, r.right * e->ratio,
                              r.bottom * e->ratio};
      int32_t b[4], crossed = 0;
      FOTREL_IsCrossed(b, box, g, 0, &crossed);
      if (!crossed) continue;
      int32_t v[4];
      FOTREL_IsCrossed(v, b, u, 0, &crossed);
      if (crossed) std::memcpy(u, v, sizeof(v));
    }
    FOTREL_ReplaceRectFrom(u, g, J, e->width, e->height,
                           e->replaceRects + (size_t(frame) * e->faceCount + k) * 4);
  }
  if ((rc = FOTREL_GetReplaceFaceTag(e, block, 0, 0, frame))) return rc;
  return report ? FOTREL_Report(e, 1) : 0;
}

MRESULT FOTREL_GetReplaceFaceTag(FOTREL_ENGINE* e, FOTREL_MEMBLOCK* block, int32_t, int32_t,
                                 int32_t frame) {
  for (int32_t k = 0; k < e->faceCount; ++k) {
    const MRESULT rc = FOTREL_IsFaceCanReplaced(e, block, block->changeMap, e->workWidth,
                                                e->workHeight, k, frame);
    if (rc) return rc;
  }
  return 0;
}

int32_t FOTREL_IsBestThanRef(const FOTREL_FACEINFO* best, const FOTREL_FACEINFO* candidate) {
  if (uint32_t(candidate->scoreB) != uint32_t(best->scoreB))
    return uint32_t(candidate->scoreB) > uint32_t(best->scoreB) ? 1 : 0;
  const int32_t sb = int32_t(best->metric & 0xFFFF), sk = int32_t(candidate->metric & 0xFFFF);
  const int32_t m = std::min(std::max(sb, sk), 40), d = std::abs(sk - sb);
  if (10 * d < m) return uint32_t(candidate->scoreA) > uint32_t(best->scoreA) ? 1 : 0;
  return sk > sb ? 1 : 0;
}

namespace {

// Appends face k of frame's list to person k's candidates and re-ranks:
// with `byFlag` the persons whose can-replace flag is set for the frame,
// otherwise every detected face.
void AppendCandidates(FOTREL_ENGINE* e, int32_t frame, bool byFlag) {
  FOTREL_REPLACEFACESET* set = e->replaceSet;
  if (!set || !set->records || !e->faceLists || frame < 0 || frame >= e->faceLists->count) return;
  if (byFlag && !e->canReplace) return;
  const FOTREL_FACELIST& list = e->faceLists->lists[frame];
  const int32_t n = std::min(set->count, list.count);
  for (int32_t k = 0; k < n; ++k) {
    const bool take = byFlag ? e->canReplace[size_t(frame) * e->faceCount + k] != 0
                             : FOTREL_IsFaceDetected(&list.faces[k]) != 0;
    if (!take) continue;
    FOTREL_REPLACEFACEINFO& r = set->records[k];
    if (r.candidateCount >= e->imageCount) continue;  // one slot per frame
    r.candidates[r.candidateCount] = list.faces[k];
    r.candidateFrames[r.candidateCount] = frame;
    if (FOTREL_IsBestThanRef(&r.candidates[r.bestCandidate], &list.faces[k]))
      r.bestCandidate = r.candidateCount;
    r.candidateCount += 1;
  }
}

// The candidate order applied to candidates[0..count) in turn, as they were
// appended: within the dead band the earlier one stays best.
int32_t RankCandidates(const FOTREL_FACEINFO* candidates, int32_t count) {
  int32_t best = 0;
  for (int32_t j = 1; j < count; ++j)
    if (FOTREL_IsBestThanRef(&candidates[best], &candidates[j])) best = j;
  return best;
}

}  // namespace

MRESULT FOTREL_GetRefReplaceFace(FOTREL_ENGINE* e, int32_t frame) {
  AppendCandidates(e, frame, true);
  return 0;
}

MRESULT FOTREL_GetRefBestFaceDetected(FOTREL_ENGINE* e, int32_t, int32_t, int32_t frame) {
  AppendCandidates(e, frame, false);
  return 0;
}

int32_t ResetReplaceFaceInfo(FOTREL_ENGINE* e, const PIXB_OFFSCREEN* image) {
  if (!e || !image || !e->replaceSet || !e->replaceSet->records || !e->replaceRects) return 0;
  FOTREL_REPLACEFACESET* set = e->replaceSet;
  const int32_t band = 30 * std::max(e->ratio, 1);
  const int32_t faces = std::min(set->count, e->faceCount);
  for (int32_t k = 0; k < faces; ++k) {
    FOTREL_REPLACEFACEINFO& r = set->records[k];
    int32_t kept = 0;
    bool dropping = false;
    for (int32_t j = 0; j < r.candidateCount; ++j) {
      const int32_t f = r.candidateFrames[j];
      if (f != e->refIndex) {
        if (f < 0 || f >= e->imageCount) {
          dropping = true;
        } else {
          const int32_t* rr = e->replaceRects + (size_t(f) * e->faceCount + k) * 4;
          FOTREL_FACEINFO& c = r.candidates[j];
          c.left = rr[0], c.top = rr[1], c.right = rr[2], c.bottom = rr[3];
          // Right and bottom are exclusive: the band starts at width - band.
          if (c.left < band || c.top < band || c.right > image->width - band ||
              c.bottom > image->height - band)
            dropping = true;
        }
        if (dropping) continue;
      }
      if (kept != j) {
        r.candidates[kept] = r.candidates[j];
        r.candidateFrames[kept] = r.candidateFrames[j];
      }
      ++kept;
    }
    if (kept != r.candidateCount) {
      r.candidateCount = kept;
      r.bestCandidate = RankCandidates(r.candidates, kept);
    }
  }
  return set->count;
}
