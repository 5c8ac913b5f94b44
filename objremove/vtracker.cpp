/*
 * Tracks the shift of each frame by matching one-dimensional projection profiles of a few
 * rectangles against stored reference profiles. The first run after creation only fills the
 * references and reports no shift; later runs measure one axis, then move the other axis's
 * rectangles by that result before measuring them. The plain run leaves the references alone, so a
 * swap with the same frame has to follow when that frame is to become the new reference. The
 * preview path at the end uses this to keep a short list of stored frames, each with its offset
 * and change mask against the one stored before it.
 */
#include "objremove/vtracker.h"

#include <string.h>

#include <initializer_list>

#include "imaging/imagelist.h"
#include "objremove/framediff.h"
#include "objremove/projection.h"
#include "platform/mmem.h"

namespace {

// Compared after the increment, and the first frame sets the counter to 1: frames 1, 35, 70 and
// 105 are stored when none is forced.
constexpr int32_t kStoreEvery = 34;   // the counter passes this: store
constexpr int32_t kStoredFrames = 10;
constexpr int32_t kPreviewMaxOffset = 10;

// One kind of rectangle (horizontal: x offsets, vertical: y offsets).
struct Kind {
  int32_t count;
  MRECT* rects;
  // The pointers lead to the tracker's own tables, so an exchange or an offset written through a
  // Kind changes the tracker; only the counts and limits are copies.
  int32_t** current;
  int32_t** reference;
  int32_t* offsets;
  int32_t maxOffset;
  bool horizontal;
};

Kind horizontalKind(VideoTrackerPBM* t) {
  return Kind{t->horizontalCount, t->horizontalRects, t->horizontalCurrent,
              t->horizontalReference, t->horizontalOffsets, t->maxOffsetX, true};
}

Kind verticalKind(VideoTrackerPBM* t) {
  return Kind{t->verticalCount, t->verticalRects, t->verticalCurrent, t->verticalReference,
              t->verticalOffsets, t->maxOffsetY, false};
}

MRESULT project(const VideoTrackerPBM* t, const Kind& k, const PIXB_OFFSCREEN* img,
                const MRECT* r, int32_t* out, bool gradient) {
  if (gradient)
    return k.horizontal ? ZELKCalcIxHoriProj(img, r, out, t->memory)
                        : ZELKCalcIyVertProj(img, r, out, t->memory);
  return k.horizontal ? ZELKHoriProjectSingle_PBM(img, r, out)
                      : ZELKVertProjectSingle_PBM(img, r, out);
}

// The rect moved against the other kind's offset `d`.
MRECT moved(const VideoTrackerPBM* t, const Kind& k, const MRECT& r, int32_t d) {
  // A reference row lies at row minus d in the current frame: with d = 5, rows 40 to 200 are read
  // from 35 to 195. Clipping shortens only the side that is summed over, so the profile keeps its
  // length.
  if (k.horizontal) return MRECT{r.left, r.top - d > 0 ? r.top - d : 0, r.right,
                                 r.bottom - d < t->height ? r.bottom - d : t->height};
  return MRECT{r.left - d > 0 ? r.left - d : 0, r.top, r.right - d < t->width ? r.right - d : t->width,
               r.bottom};
}

// Only the row pointers change places, no profile is copied; the old reference becomes the buffer
// that the next measurement overwrites.
void exchange(const Kind& k, int32_t i) {
  int32_t* c = k.current[i];
  k.current[i] = k.reference[i];
  k.reference[i] = c;
}

// Measures every rect of a kind (moved by d against the other kind); with
// `swapPair` each pair is exchanged after its match, with `rebuild` the
// reference is recomputed from the image over the unmoved rect.
MRESULT measure(VideoTrackerPBM* t, const Kind& k, const PIXB_OFFSCREEN* img, int32_t d,
                bool gradient, bool swapPair, bool rebuild) {
  for (int32_t i = 0; i < k.count; ++i) {
    const MRECT r = moved(t, k, k.rects[i], d);
    MRESULT rc = project(t, k, img, &r, k.current[i], gradient);
    if (rc != MRC_OK) return rc;
    // The length comes from the unmoved rect, which equals the moved one along the profile's own
    // axis.
    const int32_t n = k.horizontal ? k.rects[i].right - k.rects[i].left
                                   : k.rects[i].bottom - k.rects[i].top;
    int32_t o = 0;
    // A failed match counts as no movement and does not end the run; only a failed projection
    // does.
    if (ZELKMatch1DBufferAllocated_PBM(k.reference[i], k.current[i], n, &o, k.maxOffset,
                                       t->scratch[0], t->scratch[1]) != MRC_OK)
      o = 0;
    k.offsets[i] = o;
    if (swapPair) exchange(k, i);
    // Must come after the match, which still needs the old reference that this overwrites.
    if (rebuild && (rc = project(t, k, img, &k.rects[i], k.reference[i], gradient)) != MRC_OK)
      return rc;
  }
  return MRC_OK;
}

MRESULT fillReferences(VideoTrackerPBM* t, const PIXB_OFFSCREEN* img, bool gradient) {
  for (const Kind& k : {horizontalKind(t), verticalKind(t)})
    for (int32_t i = 0; i < k.count; ++i)
      if (MRESULT rc = project(t, k, img, &k.rects[i], k.reference[i], gradient)) return rc;
  // Cleared only once every profile is filled, so after a failure the next run starts the filling
  // again.
  t->first = 0;
  return MRC_OK;
}

MRESULT run(VideoTrackerPBM* t, const PIXB_OFFSCREEN* img, int32_t offset[2], bool gradient,
            bool swap) {
  if (!t || !img || !offset || img->width != t->width || img->height != t->height)
    return MRC_INVALID_PARAM;
  offset[0] = offset[1] = 0;
  if (t->first) return fillReferences(t, img, gradient);
  const Kind h = horizontalKind(t), v = verticalKind(t);
  const Kind& firstKind = t->order == 0 ? h : v;
  const Kind& secondKind = t->order == 0 ? v : h;
  // The first kind is measured over its unmoved rects, so its current profiles can serve as
  // references by a mere exchange.
  MRESULT rc = measure(t, firstKind, img, 0, gradient, swap, false);
  if (rc != MRC_OK) return rc;
  // Only the first rect's offset steers the second kind and is reported; the offsets of further
  // rects stay in the tracker.
  const int32_t d = firstKind.count > 0 ? firstKind.offsets[0] : 0;
  // These profiles come from rects moved by d, so they cannot become references; with swap they
  // are projected anew at the unmoved place.
  rc = measure(t, secondKind, img, d, gradient, false, swap);
  if (rc != MRC_OK) return rc;
  offset[0] = h.count > 0 ? h.offsets[0] : 0;
  offset[1] = v.count > 0 ? v.offsets[0] : 0;
  return MRC_OK;
}

// Profile block of one kind: two pointer arrays, then count pairs of
// `length`-long profiles (current i, then reference i).
bool profileBlock(VideoTrackerPBM* t, int32_t count, int32_t length, int slot, int32_t*** current,
                  int32_t*** reference) {
  // With no rects the slot and both tables stay null from the cleared record, which the release
  // accepts.
  if (count <= 0) return true;
  // One rect of length 640 takes 2 pointers and 2 * 640 * 4 = 5120 bytes of profiles. The pointers
  // come first, which keeps them aligned at the block's start.
  const uint32_t bytes = 2u * count * sizeof(int32_t*) + 2u * count * length * 4u;
  auto* block = static_cast<uint8_t*>(MMemAlloc(t->memory, bytes));
  if (!block) return false;
  MMemSet(block, 0, bytes);
  t->blocks[slot] = block;
  *current = reinterpret_cast<int32_t**>(block);
  *reference = *current + count;
  auto* profiles = reinterpret_cast<int32_t*>(block + 2u * count * sizeof(int32_t*));
  for (int32_t i = 0; i < count; ++i) {
    (*current)[i] = profiles + 2 * i * length;
    (*reference)[i] = profiles + (2 * i + 1) * length;
  }
  return true;
}

}  // namespace

MRESULT ZELKCreateVideoTrackerNxN_PBM(VideoTrackerPBM** out, int32_t width, int32_t height,
                                      int32_t nh, int32_t nv, int32_t order,
                                      ZELK_PBM_REGIONFN regionFn, MHandle memory) {
  if (!out) return MRC_INVALID_PARAM;
  *out = nullptr;
  // These bounds also keep the 32-bit byte counts below from overflowing: 64 rects of length 16384
  // need about 8 MB of profiles.
  if (width < 8 || height < 8 || width > 16384 || height > 16384 || nh < 0 || nv < 0 ||
      nh > 64 || nv > 64)
    return MRC_INVALID_PARAM;
  auto* t = static_cast<VideoTrackerPBM*>(MMemAlloc(memory, sizeof(VideoTrackerPBM)));
  if (!t) return MRC_NO_MEMORY;
  // The release tells what was allocated by non-null pointers, so the record must be zero before
  // any step can fail.
  MMemSet(t, 0, sizeof(VideoTrackerPBM));
  t->memory = memory;
  t->size = sizeof(VideoTrackerPBM);
  t->width = width;
  t->height = height;
  t->horizontalCount = nh;
  t->verticalCount = nv;
  t->order = order;
  t->first = 1;
  const int32_t longest = width > height ? width : height;
  bool ok = profileBlock(t, nh, width, 0, &t->horizontalCurrent, &t->horizontalReference) &&
            profileBlock(t, nv, height, 1, &t->verticalCurrent, &t->verticalReference);
  auto* scratch = ok ? static_cast<int32_t*>(MMemAlloc(memory, uint32_t(longest) * 16u)) : nullptr;
  // Both kinds share one block, the vertical rects following the horizontal ones; the extra 16
  // bytes keep the size above zero when both counts are 0.
  auto* rects = ok && scratch ? static_cast<MRECT*>(MMemAlloc(memory, uint32_t(nh + nv) * 16u + 16u)) : nullptr;
  auto* offsets = rects ? static_cast<int32_t*>(MMemAlloc(memory, uint32_t(nh + nv) * 4u + 4u)) : nullptr;
  for (int k = 0; scratch && k < 4; ++k) t->scratch[k] = scratch + k * longest;
  if (rects) {
    MMemSet(rects, 0, uint32_t(nh + nv) * 16u + 16u);
    t->horizontalRects = rects;
    t->verticalRects = rects + nh;
  }
  if (offsets) {
    MMemSet(offsets, 0, uint32_t(nh + nv) * 4u + 4u);
    t->horizontalOffsets = offsets;
    t->verticalOffsets = offsets + nh;
  }
  if (!offsets) {
    // Frees a half-built tracker, as each block is entered in the record as soon as it exists.
    ZELKReleaseVideoTracker_PBM(&t);
    return MRC_NO_MEMORY;
  }
  t->regionFn = regionFn ? regionFn : SetProjectionRegion;
  // Runs when the size, counts and zeroed rects are in place, but before the offset limits are
  // set.
  t->regionFn(t);
  // For 640 x 480 the search reaches 64 pixels in x and 24 in y.
  t->maxOffsetX = width / 10;
  t->maxOffsetY = height / 20;
  t->rebuildVertical = 1;
  t->rebuildHorizontal = 1;
  *out = t;
  return MRC_OK;
}

MRESULT ZELKCreateVideoTracker_PBM(VideoTrackerPBM** out, int32_t width, int32_t height,
                                   int32_t order, MHandle memory) {
  return ZELKCreateVideoTrackerNxN_PBM(out, width, height, 1, 1, order, nullptr, memory);
}

void ZELKReleaseVideoTracker_PBM(VideoTrackerPBM** handle) {
  if (!handle || !*handle) return;
  VideoTrackerPBM* t = *handle;
  for (void* b : t->blocks)
    if (b) MMemFree(t->memory, b);
  if (t->scratch[0]) MMemFree(t->memory, t->scratch[0]);
  // The vertical rects and offsets, like scratch 1 to 3, point into the blocks of the first ones
  // and must not be freed themselves.
  if (t->horizontalRects) MMemFree(t->memory, t->horizontalRects);
  if (t->horizontalOffsets) MMemFree(t->memory, t->horizontalOffsets);
  MMemFree(t->memory, t);
  *handle = nullptr;
}

// Sets only the first rect of each kind; further ones stay as they were. For 640 x 480 the
// horizontal rect is x 0 to 640, y 40 to 200, and the vertical one x 160 to 480, y 0 to 400.
int32_t SetProjectionRegion(VideoTrackerPBM* t) {
  if (!t || !t->horizontalRects || !t->verticalRects) return MRC_INVALID_PARAM;
  const int32_t W = t->width, H = t->height;
  if (t->horizontalCount > 0) {
    const int32_t right = 2 * (W / 2) < W ? 2 * (W / 2) : W;
    // The mask rounds the column down to a multiple of 4: a width of 642 ends at 640.
    t->horizontalRects[0] = MRECT{0, H / 4 - (H / 3) / 2 > 0 ? H / 4 - (H / 3) / 2 : 0, right & ~3,
                                  H / 4 + (H / 3) / 2 < H ? H / 4 + (H / 3) / 2 : H};
  }
  if (t->verticalCount > 0) {
    const int32_t left = W / 2 - (W / 2) / 2 > 0 ? W / 2 - (W / 2) / 2 : 0;
    const int32_t right = W / 2 + (W / 2) / 2 < W ? W / 2 + (W / 2) / 2 : W;
    t->verticalRects[0] = MRECT{left & ~3, H / 3 - H / 2 > 0 ? H / 3 - H / 2 : 0, right & ~3,
                                H / 3 + H / 2 < H ? H / 3 + H / 2 : H};
  }
  return MRC_OK;
}

MRESULT ZELKVideoTrackerRun_PBM(VideoTrackerPBM* t, const PIXB_OFFSCREEN* img, int32_t offset[2]) {
  return run(t, img, offset, false, false);
}

MRESULT ZELKVideoTrackerGradientRun_PBM(VideoTrackerPBM* t, const PIXB_OFFSCREEN* img,
                                        int32_t offset[2], int32_t swap) {
  return run(t, img, offset, true, swap != 0);
}

// Expects the image of the latest run, whose profiles still lie in the current buffers. A second
// call without a run between would exchange the old references back in.
MRESULT ZELKVideoTrackerSwap_PBM(VideoTrackerPBM* t, const PIXB_OFFSCREEN* img) {
  if (!t) return MRC_INVALID_PARAM;
  if (t->first) return MRC_OK;
  if (!img || img->width != t->width || img->height != t->height) return MRC_INVALID_PARAM;
  const Kind h = horizontalKind(t), v = verticalKind(t);
  const Kind& exchanged = t->order == 0 ? h : v;
  const Kind& other = t->order == 0 ? v : h;
  const bool rebuild = t->order == 0 ? t->rebuildVertical != 0 : t->rebuildHorizontal != 0;
  for (int32_t i = 0; i < exchanged.count; ++i) exchange(exchanged, i);
  for (int32_t i = 0; i < other.count; ++i) {
    if (!rebuild) {
      exchange(other, i);
      continue;
    }
    // The run measured this kind over moved rects, so its reference is projected again, from luma,
    // over the unmoved ones.
    if (MRESULT rc = project(t, other, img, &other.rects[i], other.reference[i], false)) return rc;
  }
  return MRC_OK;
}

// Replaces the limits set at creation and takes effect with the next run.
VideoTrackerPBM* ZELKSetMaxOffet_PBM(VideoTrackerPBM* t, int32_t maxX, int32_t maxY) {
  if (t) t->maxOffsetX = maxX, t->maxOffsetY = maxY;
  return t;
}

// The array handed out stays the tracker's: it ends with the release, and writing to it moves the
// measured regions.
VideoTrackerPBM* ZELKGetHoriProjRect_PBM(VideoTrackerPBM* t, MRECT** rects, int32_t* count) {
  if (rects) *rects = t ? t->horizontalRects : nullptr;
  if (count) *count = t ? t->horizontalCount : 0;
  return t;
}

VideoTrackerPBM* ZELKGetVertProjRect_PBM(VideoTrackerPBM* t, MRECT** rects, int32_t* count) {
  if (rects) *rects = t ? t->verticalRects : nullptr;
  if (count) *count = t ? t->verticalCount : 0;
  return t;
}

int32_t ZELKGetFrameWidth_PBM(const VideoTrackerPBM* t) { return t ? t->width : 0; }
int32_t ZELKGetFrameHeight_PBM(const VideoTrackerPBM* t) { return t ? t->height : 0; }

MRESULT ProcessFrame_MOR(ZELK_ENGINE* e, const PIXB_OFFSCREEN* f, int32_t, int32_t, int32_t force) {
  if (!e || !f) return MRC_INVALID_PARAM;
  auto* t = static_cast<VideoTrackerPBM*>(e->videoTracker);
  int32_t offset[2] = {0, 0};
  if (!t) {
    if (!e->autoResult) {
      ZELKCreateImage_XEL(&e->autoResult, f->width, f->height, f->format, e->memory);
      ZELKCreateImage_XEL(&e->manualImage, f->width, f->height, f->format, e->memory);
    }
    MRESULT rc = ZELKCreateVideoTracker_PBM(&t, f->width, f->height, 0, e->memory);
    if (rc != MRC_OK) return rc;
    ZELKSetMaxOffet_PBM(t, kPreviewMaxOffset, kPreviewMaxOffset);
    // This first run only fills the references, which makes this frame the one that later offsets
    // refer to.
    if ((rc = ZELKVideoTrackerRun_PBM(t, f, offset)) != MRC_OK) {
      ZELKReleaseVideoTracker_PBM(&t);
      return rc;
    }
    const uint32_t px = static_cast<uint32_t>(f->width) * f->height;
    if (!e->previewMask) e->previewMask = static_cast<uint8_t*>(MMemAlloc(e->memory, px));
    if (!e->previewMask) {
      ZELKReleaseVideoTracker_PBM(&t);
      return MRC_NO_MEMORY;
    }
    MMemSet(e->previewMask, 0, px);
    // Handed to the engine only after the run and the mask have succeeded, so an earlier failure
    // lets the next frame start afresh.
    e->videoTracker = t;
    rc = ZELKInsertImageToLink_XEL(&e->imageLink, f, e->previewMask, 0, 0, e->memory);
    e->previewFrameCount = 1;
    return rc;
  }
  MRESULT rc = ZELKVideoTrackerRun_PBM(t, f, offset);
  if (rc != MRC_OK) return rc;
  bool store = force != 0;
  // A forced frame is stored without resetting the counter, so the regular rhythm goes on
  // unchanged.
  if (++e->previewFrameCount > kStoreEvery) {
    e->previewFrameCount = 0;
    store = true;
  }
  if (!store) return MRC_OK;
  // The references change only when a frame is stored, so the offset just measured is the one
  // against the last stored image.
  if (e->imageLink.last)
    GetFrameDiffMap(e->memory, e->imageLink.last->image, f, e->previewMask, offset);
  if ((rc = ZELKInsertImageToLink_XEL(&e->imageLink, f, e->previewMask, offset[0], offset[1],
                                      e->memory)) != MRC_OK)
    return rc;
  if (e->imageLink.count > kStoredFrames) ZELKRemoveFirstImage_XEL(&e->imageLink, e->memory);
  // Reached only after the insertion succeeded; swapping earlier would let the references run
  // ahead of the list's last image.
  return ZELKVideoTrackerSwap_PBM(t, f);
}
