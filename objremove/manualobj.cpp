/*
 * Compares the manual image with the automatic result at 1/N size, turns the regions that differ
 * into tappable objects, and swaps one object's pixels between the two pictures on a tap.
 * GetMoveObjectEdge has to run first: it fills the label map, object mask, rects and states that
 * RemoveRecoverPositionObject reads. State 1 with mask value 255 means the reference is showing,
 * state 0 with 128 means the automatic result is. A tap copies by rect or by label, then repairs
 * neighbours whose pixels the rect also covered.
 */
#include "objremove/manualobj.h"

#include "imaging/diffmap.h"
#include "imaging/maskutil.h"
#include "imaging/morphology.h"
#include "imaging/reduce444.h"
#include "imaging/regionops.h"
#include "objremove/fixmask.h"
#include "objremove/orintmath.h"
#include "objremove/yuvsim.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kObjectCapacity = 1000;
constexpr int32_t kAlikeScore = 80;
// Widest feather in image pixels; copyImageWithBlend narrows it for rects under 32 pixels wide or
// high.
constexpr int32_t kFeatherMax = 16;

// Reduced 4:4:4 copy of an image, its own block.
MRESULT reduce(ZELK_ENGINE* e, const PIXB_OFFSCREEN* image, PIXB_OFFSCREEN* out) {
  *out = PIXB_OFFSCREEN{};
  const MRESULT rc = ZELK_ScaleCropImage(e->memory, image, out, nullptr, e->ratio, 1);
  // A scaler success without a plane is turned into an error, so callers may use plane[0] whenever
  // this gives MRC_OK.
  return rc == MRC_OK && out->plane[0] ? MRC_OK : (rc == MRC_OK ? MRC_INVALID_PARAM : rc);
}

// Offered regions whose result looks like the reference are no objects; the
// automatic result takes the reference back in the removed rect they match.
void dropAlikeRegions(ZELK_ENGINE* e, const PIXB_OFFSCREEN* redManual,
                      const PIXB_OFFSCREEN* redResult) {
  FrameSelector* f = e->selector;
  TRegionLabel* set = f->objectSet;
  const int32_t N = e->ratio;
  for (int32_t i = 0; i < set->count; ++i) {
    if (getYuvSimRect(e->memory, redResult, redManual, set, i) < kAlikeScore) continue;
    const TRegion& g = set->regions[i];
    MRECT rect{N * g.left, N * g.top, N * g.right + 1, N * g.bottom + 1};
    int32_t value = 0;
    const int32_t j = getRectIdx(f->removedRects, f->removedRectSource,
                                 mini(f->removedCount, ZELK_MAX_OBJECTS), &rect, &value, N,
                                 e->manualImage->width, e->manualImage->height);
    // This edits the automatic result itself, so a later removal there shows the reference too.
    // The reduced copies are not refreshed, so the remaining regions are still scored against the
    // result as it was before.
    if (j >= 0)
      ZELKCopyImageROIOddRect_XEL(e->autoResult, &f->removedRects[j], e->manualImage,
                                  &f->removedRects[j]);
    // The entry is only marked, which keeps i and count steady during the loop; the caller runs
    // ZELKResetRegionLabel right afterwards.
    set->regions[i].index = -1;
  }
}

void offerObjects(ZELK_ENGINE* e) {
  FrameSelector* f = e->selector;
  const TRegionLabel* set = f->objectSet;
  const int32_t N = e->ratio, W = e->manualImage->width, H = e->manualImage->height;
  const int32_t n = mini(set->count, ZELK_MAX_OBJECTS);
  for (int32_t i = 0; i < n; ++i) {
    const TRegion& g = set->regions[i];
    MRECT& r = e->objectRects[i];
    r = MRECT{N * g.left, N * g.top, N * g.right, N * g.bottom};
    e->objectSourceFrame[i] = -1;
    // Looked up before the border snap below, which would shift the rect away from the region. The
    // stored index later picks the copy: 0 or more gives a plain copy, a negative one a feathered
    // copy (see copyImage).
    e->objectRemovedRect[i] =
        getRectIdx(f->removedRects, f->removedRectSource, mini(f->removedCount, ZELK_MAX_OBJECTS),
                   &r, &e->objectSourceFrame[i], N, W, H);
    // A side closer than four reduced cells to the border is moved onto it, which also takes in
    // the columns and rows left over when the size is no multiple of N. With N = 4 and W = 642, a
    // left of 12 becomes 0 and a right of 628 (14 short) becomes 642.
    if (r.left < 4 * N) r.left = 0;
    if (r.top < 4 * N) r.top = 0;
    if (W - r.right < 4 * N) r.right = W;
    if (H - r.bottom < 4 * N) r.bottom = H;
  }
}

// Luma and chroma of one pixel of a YUV layout, for the feathered copy.
struct Samples {
  uint8_t* p[3];
  // 3 with chroma, 1 for luma only (p[1] and p[2] are then null), 0 for a format that is not
  // handled.
  int32_t count;
};

// Chroma is handed out only at the pixel where its subsampled cell starts, so a loop over pixels
// writes each chroma sample once: in 4:2:0, (2, 2) gives three samples and (3, 2) only luma.
// Coordinates are not checked here; callers keep them inside the image.
Samples samplesAt(const PIXB_OFFSCREEN* img, int32_t x, int32_t y) {
  Samples s{{nullptr, nullptr, nullptr}, 1};
  const auto row = [&](int32_t plane, int32_t r) {
    return img->plane[plane] + static_cast<size_t>(r) * img->pitch[plane];
  };
  switch (img->format) {
    case PIXB_FORMAT_YCBCR444_P:
    case 0x608:
      s = Samples{{row(0, y) + x, row(1, y) + x, row(2, y) + x}, 3};
      break;
    // Both interleaved orders share this branch because the two chroma bytes are taken in memory
    // order, which is enough as long as source and destination have the same format. Pixel (6, 4)
    // uses bytes 6 and 7 of chroma row 2.
    case PIXB_FORMAT_YCBCR420_YPUV:
    case PIXB_FORMAT_YCBCR420_YPVU:
      s.p[0] = row(0, y) + x;
      if (x % 2 == 0 && y % 2 == 0) s = Samples{{s.p[0], row(1, y / 2) + x, row(1, y / 2) + x + 1}, 3};
      break;
    case PIXB_FORMAT_YCBCR420_P:
      s.p[0] = row(0, y) + x;
      if (x % 2 == 0 && y % 2 == 0) s = Samples{{s.p[0], row(1, y / 2) + x / 2, row(2, y / 2) + x / 2}, 3};
      break;
    case PIXB_FORMAT_YCBCR422_P:
      s.p[0] = row(0, y) + x;
      if (x % 2 == 0) s = Samples{{s.p[0], row(1, y) + x / 2, row(2, y) + x / 2}, 3};
      break;
    // Two bytes per pixel, with chroma shared by a pair: x = 4 has luma at byte 8 and chroma at
    // bytes 9 and 11.
    case PIXB_FORMAT_YCBYCR:
      s.p[0] = row(0, y) + 2 * x;
      if (x % 2 == 0) s = Samples{{s.p[0], s.p[0] + 1, s.p[0] + 3}, 3};
      break;
    default:
      s.count = 0;
  }
  return s;
}

// Has to list the same formats as samplesAt. One accepted here but unknown there would yield no
// samples, and the blend would report success without copying anything.
bool blendable(uint32_t f) {
  return f == PIXB_FORMAT_YCBCR444_P || f == 0x608 || f == PIXB_FORMAT_YCBCR420_YPUV ||
         f == PIXB_FORMAT_YCBCR420_YPVU || f == PIXB_FORMAT_YCBCR420_P ||
         f == PIXB_FORMAT_YCBCR422_P || f == PIXB_FORMAT_YCBYCR;
}

// Right and bottom are exclusive, and an empty rect counts as not inside.
bool inside(const MRECT& r, const PIXB_OFFSCREEN* img) {
  return r.left >= 0 && r.top >= 0 && r.right <= img->width && r.bottom <= img->height &&
         r.left < r.right && r.top < r.bottom;
}

void redrawEdge(ZELK_ENGINE* e, int32_t i, uint8_t value) {
  FrameSelector* f = e->selector;
  // The edge image is optional: when its allocation fails the objects still work, just without
  // drawn edges.
  if (f->edgeImage) markRegionEdge(f->objectSet, i, f->edgeImage, value);
}

// Object i of the manual mode: narrower or lower than object k.
bool smaller(const ZELK_ENGINE* e, int32_t i, int32_t k) {
  const MRECT &a = e->objectRects[i], &b = e->objectRects[k];
  // Either side is enough, so a 10 x 50 and a 50 x 10 object are each smaller than the other,
  // while equal sizes are not smaller.
  return a.right - a.left < b.right - b.left || a.bottom - a.top < b.bottom - b.top;
}

void maskRect(ZELK_ENGINE* e, MRECT rect, uint8_t value) {
  PIXB_OFFSCREEN* m = e->selector->objectMask;
  const int32_t N = e->ratio;
  // Division rounds down, and the far sides are clamped because a rect snapped to the image border
  // can reach past the last mask cell.
  const MRECT r{rect.left / N, rect.top / N, mini(rect.right / N, m->width),
                mini(rect.bottom / N, m->height)};
  SetMask(m->plane[0], m->width, m->height, &r, value, 1);
}

// Object i's own pixels (its label at 1/N, the last row and column of the
// map standing for the image's rest) from `src` at (x + dx, y + dy).
void copyOwnPixels(ZELK_ENGINE* e, const PIXB_OFFSCREEN* src, int32_t dx, int32_t dy, int32_t i) {
  const TRegionLabel* set = e->selector->objectSet;
  PIXB_OFFSCREEN* dst = e->manualImage;
  const TRegion& g = set->regions[i];
  const int32_t N = e->ratio, w = set->width, h = set->height;
  // With N = 4, a 642 pixel wide image and a 160 column map, a region ending in column 159 runs to
  // x = 642 instead of 640; the lookup below clamps those last two pixels back to column 159.
  const int32_t x1 = g.right + 1 >= w ? dst->width : N * (g.right + 1);
  const int32_t y1 = g.bottom + 1 >= h ? dst->height : N * (g.bottom + 1);
  for (int32_t y = N * g.top; y < mini(y1, dst->height); ++y) {
    // The shift into the source may lead outside it, so such rows, and such pixels below, keep
    // what they show.
    if (y + dy < 0 || y + dy >= src->height) continue;
    const int16_t* row = set->labelMap + mini(y / N, h - 1) * w;
    for (int32_t x = N * g.left; x < mini(x1, dst->width); ++x) {
      if (row[mini(x / N, w - 1)] != i + 1 || x + dx < 0 || x + dx >= src->width) continue;
      const Samples to = samplesAt(dst, x, y), from = samplesAt(src, x + dx, y + dy);
      // The smaller count keeps null chroma pointers from being followed where one of the two
      // pixels carries only luma.
      for (int32_t c = 0; c < mini(to.count, from.count); ++c) *to.p[c] = *from.p[c];
    }
  }
}

bool piece(const ZELK_ENGINE* e, int32_t i) {
  return i >= 0 && i < ZELK_MAX_OBJECTS && e->objectPiece[i];
}

// Object j shown again as the automatic result has it (removed) or as the
// reference does, after a tap on another object's rect changed part of it:
// on its own pixels, as the rect of a large object (a shake's residue
// along a kerb) can hold a walker removed beside it, whose pixels must stay
// as they are. By its rect where there is no label map to go by.
void showAgain(ZELK_ENGINE* e, const ZELK_IMAGESET* s, int32_t j, bool removed) {
  FrameSelector* f = e->selector;
  const bool reference = s && s->frames && f->referenceIndex >= 0 && f->referenceIndex < s->frameCount;
  const PIXB_OFFSCREEN* src = removed ? e->autoResult : reference ? s->frames[f->referenceIndex] : nullptr;
  if (src && f->objectSet->labelMap && j < f->objectSet->count && src->format == e->manualImage->format) {
    // The automatic result shares the manual image's coordinates, whereas the reference is an
    // uncropped frame and needs the crop offset.
    copyOwnPixels(e, src, removed ? 0 : f->cropRect.left, removed ? 0 : f->cropRect.top, j);
    ZELKSetRegionMask(f->objectMask->plane[0], f->objectMask->width, f->objectSet, j, removed ? 128 : 255);
  } else if (removed) {
    // Passing no region set makes the callee stop after its own rect. With a set it would look for
    // crossing objects again and could call back here without end. Object states are left
    // untouched.
    RemoveOneRegionImgData(e, s, e->objectRects[j], nullptr, j);
  } else {
    RecoverOneRegionImgData(e, s, e->objectRects[j], nullptr, j);
  }
}

}  // namespace

MRESULT GetMoveObjectEdge(ZELK_ENGINE* e) {
  if (!e || !e->selector || !e->manualImage || !e->autoResult) return MRC_INVALID_PARAM;
  FrameSelector* f = e->selector;
  PIXB_OFFSCREEN redManual{}, redResult{};
  MRESULT rc = reduce(e, e->manualImage, &redManual);
  if (rc == MRC_OK) rc = reduce(e, e->autoResult, &redResult);
  const int32_t w = redManual.width, h = redManual.height;
  // Checked before the mask is described anew, since its block cannot hold more than rw x rh
  // bytes.
  if (rc == MRC_OK && (w != redResult.width || h != redResult.height || w > f->rw || h > f->rh))
    rc = MRC_INVALID_PARAM;
  if (rc == MRC_OK) {
    ZELKFreeImage_XEL(&f->edgeImage, f->memory);
    f->edgeImage = ZELKCreateImageYUV(f->memory, w, h, PIXB_FORMAT_GRAY, 1);
    if (f->edgeImage) MMemSet(f->edgeImage->plane[0], 0, static_cast<uint32_t>(w) * h);
    // The mask's block holds rw x rh bytes; it is described at the manual
    // image's reduced size.
    PIXB_OFFSCREEN* m = f->objectMask;
    m->width = w;
    m->height = h;
    // The stride must equal the width, because the steps that follow index the mask as one packed
    // w x h array.
    m->pitch[0] = w;
    const int32_t zero[2] = {0, 0};
    rc = GetDiffEdgesBetweenFrames(e, &redManual, &redResult, m->plane[0], zero);
  }
  // Reached on success and failure alike; the plane tests cover a copy that was not made.
  if (redManual.plane[0]) MMemFree(e->memory, redManual.plane[0]);
  if (redResult.plane[0]) MMemFree(e->memory, redResult.plane[0]);
  return rc;
}

// M is first a working mask and ends as the object mask. The order matters: differences are
// cleaned and labelled, small and alike regions dropped, the rest grown and labelled again,
// walkers split, and only then are edges, states and rects derived from the final labels.
MRESULT GetDiffEdgesBetweenFrames(ZELK_ENGINE* e, const PIXB_OFFSCREEN* redManual,
                                  const PIXB_OFFSCREEN* redResult, uint8_t* M, const int32_t*) {
  FrameSelector* f = e->selector;
  const int32_t w = redManual->width, h = redManual->height;
  const uint32_t px = static_cast<uint32_t>(w) * h;
  // The reference motion buffer is overwritten here. What is left in it serves copyImage as mask
  // A, where set cells are not blended.
  uint8_t* S = f->referenceMotion;
  ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(redManual, redResult, M, w, 0, 0, 10);
  removeSingleLineAndPointNew(M, w, h);
  ZELKErode_RUQ2(M, w, w, h, 255);
  if (ZELKASegRegionGrowLabel(e->memory, M, w, h, 4) != MRC_OK) return MRC_NO_MEMORY;
  ThresholdMask(M, w, h, nullptr, 200, 1);
  ZELKDilate_RUQ(M, w, w, h);
  // Kept from before the filtering, so that differences outside the surviving regions can be told
  // apart further down.
  MMemCpy(S, M, px);
  TRegionLabel* set = f->objectSet;
  ZELKTRegionLabel_Clear(f->memory, set);
  if (ZELKTRegionLabel_Init(f->memory, set, 0, 0, w, h, w, h, kObjectCapacity) != MRC_OK ||
      ZELKTRegionLabel_RegionLabel(f->memory, set, M, 4, 255, 1) < 0)
    return MRC_NO_MEMORY;
  // The size limit follows the scene: a largest region of 150 gives 15, one of 900 gives the cap
  // of 20. A scene with only small regions thus keeps its larger ones.
  const int32_t largest = ZELKGetMaxRegionArea(*set);
  if (ZELKSD_Filter_Size(f->memory, set, w * h, mini(largest / 10, 20), 2, w, 1) < 0)
    return MRC_NO_MEMORY;
  dropAlikeRegions(e, redManual, redResult);
  if (ZELKResetRegionLabel(f->memory, set) != MRC_OK) return MRC_NO_MEMORY;
  // Having no objects is not an error: the status tells why, and the call still succeeds with a
  // count of 0.
  if (set->count == 0 && f->status != MOR_NO_MOVING_OBJECT) f->status = MOR_TOO_LITTLE_REMOVED;
  for (uint32_t p = 0; p < px; ++p) M[p] = set->labelMap[p] ? 255 : 0;
  ZELKFillHoleInRegion(set, M);
  // S now holds the differences that belong to no surviving region; it is the reference for the
  // four growth passes on M.
  for (uint32_t p = 0; p < px; ++p) S[p] = M[p] == 0 && S[p] == 255 ? 255 : 0;
  for (int32_t k = 0; k < 4; ++k) ZELKDilate_Ref_RUQ(M, w, w, h, S);
  // Growth can make regions meet, so the earlier labels no longer fit and the mask is labelled
  // afresh before the split.
  if (ZELKTRegionLabel_RegionLabel(f->memory, set, M, 4, 255, 1) < 0 ||
      ZELKSplitObjectsByWalkers(e, w, h, redManual, redResult) != MRC_OK)
    return MRC_NO_MEMORY;
  for (int32_t i = 0; i < set->count; ++i) redrawEdge(e, i, 255);
  const int32_t n = mini(set->count, ZELK_MAX_OBJECTS);
  // At least one element is requested, so zero objects does not look like a failed allocation. The
  // old array is freed only once the new one exists.
  auto* states = static_cast<int32_t*>(MMemAlloc(f->memory, (n ? n : 1) * sizeof(int32_t)));
  if (!states) return MRC_NO_MEMORY;
  // Each object starts with the reference showing, so its first tap removes it.
  for (int32_t i = 0; i < n; ++i) states[i] = 1;
  if (f->objectStates) MMemFree(f->memory, f->objectStates);
  f->objectStates = states;
  offerObjects(e);
  e->objectCount = n;
  return MRC_OK;
}

MRESULT RemoveRecoverPositionObject(ZELK_ENGINE* e, const ZELK_IMAGESET* s, int32_t* index,
                                    int32_t x, int32_t y) {
  if (!e || !e->selector || !e->selector->objectMask || e->ratio < 1) return MRC_INVALID_PARAM;
  FrameSelector* f = e->selector;
  const PIXB_OFFSCREEN* m = f->objectMask;
  // Tested before dividing: with a ratio of 4, x = -3 would round to cell 0 and count as a hit.
  if (x < 0 || y < 0) return MRC_INVALID_PARAM;
  const int32_t xr = x / e->ratio, yr = y / e->ratio;
  if (xr >= m->width || yr >= m->height) return MRC_INVALID_PARAM;
  const TRegionLabel* set = f->objectSet;
  // The lookup below uses the mask's width as the label map's stride, so the two sizes must agree.
  if (!set->labelMap || set->width != m->width || set->height != m->height)
    return MOR_NO_OBJECT_AT_POINT;
  // With a ratio of 4 and a width of 160, point (130, 50) falls in cell (32, 12), entry 1952.
  // Label 1 is object 0.
  const int32_t label = set->labelMap[yr * m->width + xr];
  // Regions past the 30 offered objects have no rect and are not objects.
  if (label < 1 || label > e->objectCount) return MOR_NO_OBJECT_AT_POINT;
  const int32_t i = label - 1;
  if (index) *index = i;
  const MRECT rect = e->objectRects[i];
  if (f->objectStates[i] == 1) {
    RemoveOneRegionImgData(e, s, rect, set, i);
    f->objectStates[i] = 0;
    redrawEdge(e, i, 128);
    return MOR_OBJECT_REMOVED;
  }
  RecoverOneRegionImgData(e, s, rect, set, i);
  f->objectStates[i] = 1;
  redrawEdge(e, i, 255);
  return MOR_OBJECT_RESTORED;
}

MRESULT RemoveOneRegionImgData(ZELK_ENGINE* e, const ZELK_IMAGESET* s, MRECT rect,
                               const TRegionLabel* regions, int32_t i) {
  FrameSelector* f = e->selector;
  // A walker's share of a region is taken on its own pixels: the rect may
  // hold its neighbours.
  if (piece(e, i) && f->objectSet->labelMap && e->autoResult->format == e->manualImage->format) {
    copyOwnPixels(e, e->autoResult, 0, 0, i);
    ZELKSetRegionMask(f->objectMask->plane[0], f->objectMask->width, f->objectSet, i, 128);
    return MRC_OK;
  }
  copyImage(e, e->manualImage, rect, e->autoResult, rect, i);
  if (!regions) {
    maskRect(e, rect, 128);
    return MRC_OK;
  }
  // The rect copy may have overwritten neighbours that still show the reference. Pieces and
  // smaller objects are put back; larger whole ones stay as the copy left them.
  for (int32_t j = 0; j < e->objectCount; ++j) {
    if (j == i || f->objectStates[j] != 1) continue;
    int32_t crossed = 0;
    MRECT u;
    IsCrossed(&u, e->objectRects[j], rect, 0, &crossed);
    if (crossed && (piece(e, j) || smaller(e, j, i))) showAgain(e, s, j, false);
  }
  // Marked after the neighbours, so that this object's own cells end at 128 even where a neighbour
  // was restored by its rect.
  ZELKSetRegionMask(f->objectMask->plane[0], f->objectMask->width, regions, i, 128);
  return MRC_OK;
}

MRESULT RecoverOneRegionImgData(ZELK_ENGINE* e, const ZELK_IMAGESET* s, MRECT rect,
                                const TRegionLabel* regions, int32_t i) {
  FrameSelector* f = e->selector;
  // Without a valid reference frame nothing can be restored, so this returns before any pixel or
  // mask cell changes.
  if (!s || !s->frames || f->referenceIndex < 0 || f->referenceIndex >= s->frameCount)
    return MRC_INVALID_PARAM;
  const PIXB_OFFSCREEN* reference = s->frames[f->referenceIndex];
  if (piece(e, i) && f->objectSet->labelMap && reference->format == e->manualImage->format) {
    copyOwnPixels(e, reference, f->cropRect.left, f->cropRect.top, i);
    ZELKSetRegionMask(f->objectMask->plane[0], f->objectMask->width, f->objectSet, i, 255);
    return MRC_OK;
  }
  // Object rects are relative to the crop: with a crop starting at 8, a left of 40 is read from
  // column 48 of the reference.
  const MRECT from{rect.left + f->cropRect.left, rect.top + f->cropRect.top,
                   rect.right + f->cropRect.left, rect.bottom + f->cropRect.top};
  ZELKCopyImageROIOddRect_XEL(e->manualImage, &rect, s->frames[f->referenceIndex], &from);
  if (!regions) {
    maskRect(e, rect, 255);
    return MRC_OK;
  }
  for (int32_t j = 0; j < e->objectCount; ++j) {
    // Mirror of the removal: here the neighbours already removed are shown again from the
    // automatic result.
    if (j == i || f->objectStates[j] != 0) continue;
    int32_t crossed = 0;
    MRECT u;
    IsCrossed(&u, e->objectRects[j], rect, 0, &crossed);
    if (crossed && (piece(e, j) || smaller(e, j, i))) showAgain(e, s, j, true);
  }
  ZELKSetRegionMask(f->objectMask->plane[0], f->objectMask->width, regions, i, 255);
  return MRC_OK;
}

MRESULT copyImage(ZELK_ENGINE* e, PIXB_OFFSCREEN* dst, MRECT dstRect, const PIXB_OFFSCREEN* src,
                  MRECT srcRect, int32_t i) {
  // An object matched to a removed rect is copied whole. The others, and an index out of range, go
  // through the feathered copy, which softens the rect's border.
  if (i >= 0 && i < ZELK_MAX_OBJECTS && e->objectRemovedRect[i] >= 0) {
    ZELKCopyImageROIOddRect_XEL(dst, &dstRect, src, &srcRect);
    return MRC_OK;
  }
  copyImageWithBlend(src, &srcRect, dst, &dstRect, e->selector->referenceMotion,
                     e->selector->objectMask->plane[0], e->ratio);
  return MRC_OK;
}

MRESULT copyImageWithBlend(const PIXB_OFFSCREEN* src, const MRECT* srcRect, PIXB_OFFSCREEN* dst,
                           const MRECT* dstRect, const uint8_t* maskA, const uint8_t* maskB,
                           int32_t N) {
  if (!src || !dst || !srcRect || !dstRect || !maskA || !maskB || N < 1 ||
      src->format != dst->format || !blendable(src->format))
    return MRC_INVALID_PARAM;
  const int32_t sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
  if (sw != dstRect->right - dstRect->left || sh != dstRect->bottom - dstRect->top ||
      !inside(*srcRect, src) || !inside(*dstRect, dst))
    return MRC_INVALID_PARAM;
  // A 100 x 80 rect gets 16, a 20 x 60 rect 10, and a rect one pixel wide or high 0.
  const int32_t fw = mini(mini(sw / 2, sh / 2), kFeatherMax);
  // Mask size rebuilt from the image, rounded down to even: 642 pixels with N = 4 give 160
  // columns. It must match the real stride of both masks, or m would address the wrong cells.
  const int32_t ws = 2 * (dst->width / (2 * N)), lastRow = 2 * (dst->height / (2 * N)) - 1;
  const int32_t lastCol = ws - 1;
  // An image narrower or lower than 2N has no mask cell to look up.
  if (ws < 1 || lastRow < 0) return MRC_INVALID_PARAM;
  for (int32_t i = 0; i < sh; ++i) {
    const int32_t y = dstRect->top + i;
    for (int32_t x = dstRect->left; x < dstRect->right; ++x) {
      const int32_t m = ws * mini(y / N, lastRow) + mini(x / N, lastCol);
      if (maskA[m]) continue;
      // Distance to the nearest side of the rect, capped at fw. For a 100 x 80 rect, column 4 of
      // row 30 has d = 4, so a source of 200 over 100 gives (4 * 200 + 12 * 100) / 16 = 125. On
      // the outermost pixels d is 0 and the destination stays, unless mask B is set. When fw is 0,
      // d equals it everywhere, so the plain copy is taken and the division by fw is not reached.
      const int32_t d = mini(mini(mini(i, fw), sh - 1 - i),
                             mini(x - dstRect->left, dstRect->right - x - 1));
      const Samples to = samplesAt(dst, x, y);
      const Samples from = samplesAt(src, srcRect->left + x - dstRect->left, srcRect->top + i);
      const int32_t n = mini(to.count, from.count);
      for (int32_t c = 0; c < n; ++c) {
        *to.p[c] = d == fw || maskB[m] ? *from.p[c]
                                       : static_cast<uint8_t>((d * *from.p[c] + (fw - d) * *to.p[c]) / fw);
      }
    }
  }
  return MRC_OK;
}
