// Replacement mask of one face from one frame: difference map, separation
// by person, then the seam path or the hole-fill path.
#include "bestshot/fotrelrepmask.h"

#include <algorithm>
#include <cstring>

#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrelcut.h"
#include "bestshot/fotreldiff.h"
#include "bestshot/fotrelsep.h"

namespace {
FOTREL_RECT maskRect(const FOTREL_ENGINE* e) {
  return {e->maskLeft, e->maskTop, e->maskRight, e->maskBottom};
}

// `o` cut to its largest part that lies off `f` with a one-pixel gap (the
// terminal rings of the two must not meet); false when nothing is left.
bool outside(FOTREL_RECT* o, const FOTREL_RECT& f) {
  if (o->right < f.left || o->left > f.right || o->bottom < f.top || o->top > f.bottom)
    return true;
  // The strips left of, right of, above and below f; they may overlap at the corners, and only one
  // is kept. With f at 40..80 on both axes and o at x 20..90, y 70..120, the areas are 900, 400,
  // none and 2660, so o becomes the strip below, y 82..120.
  const FOTREL_RECT parts[4] = {{o->left, o->top, std::min(o->right, f.left - 2), o->bottom},
                                {std::max(o->left, f.right + 2), o->top, o->right, o->bottom},
                                {o->left, o->top, o->right, std::min(o->bottom, f.top - 2)},
                                {o->left, std::max(o->top, f.bottom + 2), o->right, o->bottom}};
  int64_t best = 0;
  for (const FOTREL_RECT& p : parts) {
    const int64_t a = int64_t(p.right - p.left) * (p.bottom - p.top);
    if (p.right > p.left && p.bottom > p.top && a > best) best = a, *o = p;
  }
  return best > 0;
}

// State of one call: the maps, the face rectangles and the step results.
struct MaskCall {
  FOTREL_ENGINE* e;
  const PIXB_OFFSCREEN* ref;
  const PIXB_OFFSCREEN* img;
  int32_t w, h, face, frame, radius;
  uint8_t* A;
  uint8_t* B;
  FOTREL_RECT* rects;
  FOTREL_RECT crop;
  MPOINT offset;
  int32_t accept, other, limits[4];

  // Read from frame 0 whichever frame is the reference, so argumentsOk has to check list 0 as
  // well.
  int32_t orient() const { return e->faceLists->lists[0].faces[face].orient; }
  MRESULT seamPath();
  MRESULT holeFillPath();
};

MRESULT MaskCall::seamPath() {
  uint8_t* mask = e->workMask;
  FOTREL_RECT f = rects[face];
  const int32_t fw = f.right - f.left, fh = f.bottom - f.top;
  // The search area is the face box grown by its own size on each side, three times as wide and
  // high, then joined with the difference's rectangle and cut to the crop and the side limits.
  FOTREL_RECT E{f.left - fw, f.top - fh, f.right + fw, f.bottom + fh};
  const FOTREL_RECT m = maskRect(e);
  FOTREL_Union(&E, &m);
  FOTREL_Intersection(&E, &crop);
  E.left = std::max(E.left, limits[0]);
  E.right = std::min(E.right, limits[2]);
  const bool bothDetected =
      FOTREL_IsFaceDetected(&e->faceLists->lists[e->refIndex].faces[face]) &&
      FOTREL_IsFaceDetected(&e->faceLists->lists[frame].faces[face]);
  // Without a detected face in both frames the box is less exact. If another person is involved it
  // loses an eighth per side (40 wide becomes 30); otherwise it grows by up to half its size per
  // side, but not beyond the mask rectangle.
  if (!bothDetected) {
    if (other) {
      f = {f.left + fw / 8, f.top + fh / 8, f.right - fw / 8, f.bottom - fh / 8};
    } else {
      f = {std::max(f.left - fw / 2, m.left), std::max(f.top - fh / 2, m.top),
           std::min(f.right + fw / 2, m.right), std::min(f.bottom + fh / 2, m.bottom)};
      rects[face] = f;
      // The grown box may now cross its neighbours. This also shrinks their entries in rects,
      // which the obstacle loop below reads, so it has to come first.
      FOTREL_ShrinkAllFaceRect(e, rects, face);
      f = rects[face];
    }
  }
  // Has to run while the mask still holds the difference result; the memset further down clears it
  // for the cut.
  FOTREL_GetOriginalMask(A, mask, w, h);
  FotrelBorrow room(e->pool, nullptr);
  auto* obstacles = room.take<int32_t[4]>(uint32_t(e->faceCount));
  if (!obstacles) return 4;
  int32_t count = 0;
  for (int32_t j = 0; j < e->faceCount; ++j) {
    if (j == face || !FOTREL_RectsCross(rects[j], E)) continue;
    FOTREL_RECT o = rects[j];
    FOTREL_Intersection(&o, &E);
    // Another person's box keeps this person's paste away, but never out of
    // this person's own face: a box lying over the face (a false face on the
    // chin or shoulder) keeps only its largest part beside the face.
    if (!outside(&o, f)) continue;
    obstacles[count][0] = o.left;
    obstacles[count][1] = o.top;
    obstacles[count][2] = o.right;
    obstacles[count][3] = o.bottom;
    ++count;
  }
  e->maskLeft = E.left;
  e->maskTop = E.top;
  e->maskRight = E.right;
  e->maskBottom = E.bottom;
  std::memset(mask, 0, size_t(w) * h);
  const FOTREL_RECT full = E;  // the mask rectangle keeps the unclamped values
  // E.right can equal w and E.bottom h, one past the last pixel; the cut gets edges that are valid
  // indices.
  E.right = std::min(E.right, w - 1);
  E.bottom = std::min(E.bottom, h - 1);
  MRESULT rc = FOTRELPortionCut2(mask, ref, img, f, E, obstacles, count, e->pool);
  if (!rc) rc = FOTREL_RemoveDiffmask(e, A, mask, full, w, h);
  if (!rc) rc = FOTREL_BoxBlur(e->pool, nullptr, A, w, h, 2, 2);
  if (rc) return rc;
  // The wide blur goes into a copy, so the mask keeps its values for the measuring below; B is
  // used only if the region proves too small.
  std::memcpy(B, mask, size_t(w) * h);
  rc = FOTREL_BoxBlur(e->pool, nullptr, B, w, h, radius, 2);
  if (!rc) rc = FOTREL_GetRectOfMask(e, mask, w, h, E);
  if (!rc && FOTREL_MaskIsSmall(e, E, f, orient()))
    rc = FOTREL_AddMaskByFaceRect(mask, B, A, E, f, w, h, orient());
  return rc;
}

MRESULT MaskCall::holeFillPath() {
  uint8_t* mask = e->workMask;
  FOTREL_GetOriginalMask(B, mask, w, h);
  MRESULT rc = FOTREL_FillHoleInside(e, mask, B, w, h, crop, rects[face]);
  if (rc) return rc;
  // A has not been written on this path yet, so it is cleared before the other persons'
  // differences are tagged in it.
  std::memset(A, 0, size_t(w) * h);
  FOTREL_TagOtherDiffExtend(e, A, mask, w, h, FOTREL_MASK_OTHER);
  rc = FOTREL_BoxBlur(e->pool, nullptr, A, w, h, 2, 0);
  if (!rc) rc = FOTREL_BoxBlur(e->pool, nullptr, mask, w, h, radius, 2);
  // The other persons' boxes and tags are applied after the blur, which could otherwise spread
  // mask values back over them.
  if (!rc) rc = FOTREL_RemoveOtherFaceRectMask(e, crop, rects, mask, w, h, offset, face);
  if (!rc) rc = FOTREL_TagOtherDiffClip(e, A, mask, crop, w, h);
  return rc;
}

// The person's own face box (the reference's, at working size, inside the
// crop) is wholly in the mask whichever path made it and whatever other
// persons exist, but where another person's face box lies over it: there
// the path's own choice stands.
void coverOwnFace(const MaskCall& c) {
  const FOTREL_FACELIST& R = c.e->faceLists->lists[c.e->refIndex];
  FOTREL_RECT own;
  const FOTREL_RECT full{R.faces[c.face].left, R.faces[c.face].top, R.faces[c.face].right,
                         R.faces[c.face].bottom};
  FOTREL_ScaleRect(c.e, &full, &own, c.e->ratio);
  FOTREL_Intersection(&own, &c.crop);
  // A box lying outside the crop ends up inverted or empty, and the loops then write nothing.
  own = FOTREL_ClipRect(own, c.w, c.h);
  for (int32_t y = own.top; y < own.bottom; ++y)
    for (int32_t x = own.left; x < own.right; ++x) {
      bool shared = false;
      for (int32_t j = 0; j < c.e->faceCount && !shared; ++j) {
        const FOTREL_FACEINFO& o = R.faces[j];
        // Compared in full-size pixels, against boxes that were not rounded by scaling: at ratio 4
        // a face starting at 101 does not share x = 25 (100) but does share x = 26 (104).
        shared = j != c.face && x * c.e->ratio >= o.left && x * c.e->ratio < o.right &&
                 y * c.e->ratio >= o.top && y * c.e->ratio < o.bottom;
      }
      if (!shared) c.e->workMask[size_t(y) * c.w + x] = 255;
    }
}

// Each test protects the next: indices are checked before the lists and images are read through
// them. The size match matters because the maps are indexed by the reference's width and height.
// The reference itself is accepted as the frame.
bool argumentsOk(const FOTREL_ENGINE* e, int32_t face, int32_t frame) {
  if (!e || !e->workImages || !e->workMask || !e->faceLists || !e->faceLists->lists) return false;
  if (face < 0 || face >= e->faceCount || frame < 0 || frame >= e->imageCount) return false;
  if (e->refIndex < 0 || e->refIndex >= e->imageCount || e->faceLists->count < e->imageCount)
    return false;
  for (int32_t k : {0, e->refIndex, frame}) {
    const FOTREL_FACELIST& l = e->faceLists->lists[k];
    if (!l.faces || l.count < e->faceCount) return false;
  }
  const PIXB_OFFSCREEN* ref = e->workImages[e->refIndex];
  const PIXB_OFFSCREEN* img = e->workImages[frame];
  return ref && img && ref->width == e->workWidth && ref->height == e->workHeight &&
         img->width == ref->width && img->height == ref->height;
}
}  // namespace

// Builds the change map in workMask, cuts it to the crop, separates this person from the others,
// then lets one of the two paths shape it. The result is workMask plus the mask rectangle in the
// engine. Returns 2 for bad arguments, 4 when a buffer cannot be had, or the code of the step that
// failed.
MRESULT FOTREL_GetMask(FOTREL_ENGINE* e, void*, void*, FOTREL_RECT cropArg, int32_t face,
                       int32_t frame) {
  if (!argumentsOk(e, face, frame)) return 2;
  MaskCall c{};
  c.e = e;
  c.ref = e->workImages[e->refIndex];
  c.img = e->workImages[frame];
  // The frame at the reference's exposure and white balance, as the
  // analysis compared them.
  FotrelBorrow viewRoom(e->pool, nullptr);
  // Declared at function level, like its pixel room, because c.img points to it until the chosen
  // path has finished.
  PIXB_OFFSCREEN seen;
  if (FOTREL_NeedsView(e, frame)) {
    auto* room = viewRoom.take<uint8_t>(3u * uint32_t(c.img->width) * uint32_t(c.img->height));
    if (!room) return 4;
    seen = FOTREL_FrameView(e, frame, c.img, room);
    c.img = &seen;
  }
  c.w = c.ref->width;
  c.h = c.ref->height;
  c.face = face;
  c.frame = frame;
  // In full-size pixels the blur stays comparable: 12 at ratio 4 and 6 at ratio 8 both reach 48.
  c.radius = e->ratio <= 7 ? 12 : 6;
  const size_t n = size_t(c.w) * c.h;
  FotrelBorrow maps(e->pool, nullptr);
  c.A = maps.take<uint8_t>(uint32_t(2 * n));
  if (!c.A) return 4;
  c.B = c.A + n;
  std::memset(e->workMask, 0, n);
  const int32_t zero[2] = {0, 0};
  if (!FOTREL_KeptChangeMap(e, frame, e->workMask))
    FOTRELGetFrameDiffMap_Optimized(e->pool, nullptr, &e->labels, c.img, c.ref, e->workMask, zero);
  FotrelBorrow rectRoom(e->pool, nullptr);
  c.rects = rectRoom.take<FOTREL_RECT>(uint32_t(e->faceCount));
  if (!c.rects) return 4;
  FOTREL_ScaleRect(e, &cropArg, &c.crop, e->ratio);
  FOTREL_SetCropOutsideZero(e, c.crop, e->workMask, c.w, c.h);
  const FOTREL_BLOCKOFFSET* g = e->blockOffsets ? e->blockOffsets[frame] : nullptr;
  c.offset = frame == e->refIndex || !g ? MPOINT{0, 0} : MPOINT{g->globalX, g->globalY};
  // The boxes must be built and pulled apart before the two removal steps, which take them as
  // input and set accept, other and the limits.
  FOTREL_GetAllFaceRect(e, c.offset.x, c.offset.y, c.rects, frame, face);
  FOTREL_ShrinkAllFaceRect(e, c.rects, face);
  // Starts at the full width, so seamPath's side limits cut nothing unless the removal step
  // narrows them.
  c.limits[0] = 0;
  c.limits[2] = c.w;
  MRESULT rc = FOTREL_RemoveFaceOutsideMask(e, nullptr, e->workMask, c.w, c.h, face, c.crop,
                                            c.rects, c.offset, 1, &c.accept);
  if (!rc)
    rc = FOTREL_RemoveOtherFaceMask(e, c.crop, c.rects, e->workMask, c.w, c.h, c.offset, face,
                                    &c.other, c.limits);
  if (rc) return rc;
  const bool seam = c.other == 1 || FOTREL_OnlyFaceDiff(e, c.rects[face], c.orient(), c.accept);
  rc = seam ? c.seamPath() : c.holeFillPath();
  if (rc) return rc;
  // Comes before the final clearing and measuring, so that the mask rectangle takes in the face
  // pixels added here.
  coverOwnFace(c);
  FOTREL_SetOutZero(e->pool, e->workMask, c.w, c.h, c.crop, 4);
  FOTREL_GetRectOfMask(e, e->workMask, c.w, c.h, c.crop);
  // Rounds outward to multiples of 4 with at least one pixel of margin: left 37 gives 36 and 36
  // gives 32, right 60 or 61 gives 64. The crop has the last word, so an edge stopped by it need
  // not be a multiple of 4.
  e->maskLeft = std::max((e->maskLeft - 1) & ~3, c.crop.left);
  e->maskTop = std::max((e->maskTop - 1) & ~3, c.crop.top);
  e->maskRight = std::min((e->maskRight + 4) & ~3, c.crop.right);
  e->maskBottom = std::min((e->maskBottom + 4) & ~3, c.crop.bottom);
  return 0;
}
