// The composed picture checked against what it promises: each person taken
// from another frame must show, in the core of its face box, that frame
// (seen through the mesh the paste followed, at the reference's tone)
// rather than the reference, the face the other frames show there, and that
// face where the reference has it (fotrelvouch.cpp: placed so that its
// misplacement costs it little). A person whose face does not is composed
// back as the reference, and the caller reports it so.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrelapi.h"
#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrellike.h"
#include "bestshot/fotrelluma.h"
#include "bestshot/fotrelvouch.h"

namespace {

// Spread of the level differences (about their mean) under which the
// reference and the frame cannot be told apart in a core: either is the
// face the person was promised.
constexpr double kAlike = 2.0;
// Samples of a core at the most (every k-th row and column).
constexpr int32_t kSamples = 4096;
// Pixels the part of a face that changed may lie apart from the part left
// alone: a face moves as one piece.
constexpr double kOnePiece = 0.5;

struct Spread {
  double sum = 0, squares = 0;
  int64_t n = 0;
  void add(double d) { sum += d, squares += d * d, ++n; }
  double deviation() const {
    if (n < 1) return 0;
    const double m = sum / n;
    return std::sqrt(std::max(0.0, squares / n - m * m));
  }
};

// The frame's level at reference pixel (x, y) read through mesh (NULL: in
// place), at the reference's tone (tone: NULL where none is known).
double FrameAt(const FotrelLuma& img, const FOTREL_BLOCKOFFSET* mesh, const uint8_t* tone,
               int32_t x, int32_t y) {
  double ox = 0, oy = 0;
  if (mesh) FOTREL_MeshOffsetAt(mesh, x, y, &ox, &oy);
  double a = FotrelReadBetween(img, x - ox, y - oy);
  if (tone) {
    const int32_t lo = std::clamp(int32_t(a), 0, 255), hi = std::min(lo + 1, 255);
    a = tone[lo] + (a - lo) * (tone[hi] - tone[lo]);
  }
  return a;
}

// The person's face in the picture (box b of the reference) must be the
// face the other frames show, not only the frame chosen: its coarse patch
// agrees with those of the frames that show the person's face and no part
// of it stands covered (an occluder carried in with the paste does not). 0
// or 4.
// *changed gets which half of the face changed from the other frames'
// (FOTREL_ChangedHalf; 0 where none or not measured).
MRESULT ShowsOwnFace(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images, const FotrelLuma& res,
                     const FOTREL_FACEINFO& b, int32_t person, int32_t* holds, int32_t* changed) {
  *changed = 0;
  const int32_t frames = std::min(e->imageCount, FOTREL_LIKE_MAX_FRAMES);
  constexpr int32_t kMost = FOTREL_LIKE_GRID * FOTREL_LIKE_GRID;
  FotrelBorrow room(e->pool, nullptr);
  auto* patches = room.take<double>(uint32_t((FOTREL_LIKE_MAX_FRAMES + 1) * kMost));
  if (!patches) return 4;
  uint8_t present[FOTREL_LIKE_MAX_FRAMES] = {};
  int32_t count = 0, shown = 0;
  for (int32_t f = 0; f < frames; ++f) {
    FotrelLuma l;
    const bool own = e->unlike && e->unlike[size_t(f) * e->faceCount + person];
    const FOTREL_BLOCKOFFSET* mesh = f == e->refIndex ? nullptr : e->blockOffsets[f];
    if (own || !FotrelLumaOf(images->images[f], &l) || (f != e->refIndex && !mesh) ||
        (f != e->refIndex && FOTREL_BeyondReach(e, f)))
      continue;
    count = FOTREL_FacePatch(l, mesh, b, patches + size_t(f) * kMost);
    present[f] = 1;
    ++shown;
  }
  double* mine = patches + size_t(FOTREL_LIKE_MAX_FRAMES) * kMost;
  if (shown < 2 || count < 8 || FOTREL_FacePatch(res, nullptr, b, mine) != count) return 0;
  for (int32_t f = 1; f < frames; ++f)
    std::memmove(patches + size_t(f) * count, patches + size_t(f) * kMost,
                 sizeof(double) * size_t(count));
  if (!FOTREL_PatchAgrees(patches, present, frames, count, mine, -1, nullptr)) *holds = 0;
  *changed = FOTREL_ChangedHalf(patches, present, frames, count, mine, -1);
  return 0;
}

// Where the part of a face that changed (box `changed`) lies in the picture
// against the part left alone (box `kept`), both placed against the chosen
// frame's face where the frame's own motion puts it, at the reference's
// tone: the reference cannot show where a smile or an open mouth belongs,
// the frame can, and a face moves as one piece, so the two parts lie the
// same way from it (whatever the motion's own error there). Both are read
// over a window about the face's box b. *holds cleared where the two parts
// lie more than kOnePiece apart, or either could not be matched. 0 or 4.
MRESULT ChangedPartPlaced(FOTREL_ENGINE* e, const FotrelLuma& res, const FotrelLuma& img,
                          const FOTREL_BLOCKOFFSET* motion, const uint8_t* tone,
                          const FOTREL_FACEINFO& b, const FOTREL_FACEINFO& kept,
                          const FOTREL_FACEINFO& changed, int32_t* holds) {
  const int32_t mw = (b.right - b.left) / 4, mh = (b.bottom - b.top) / 4;
  const int32_t x0 = std::max(b.left - mw, 0), x1 = std::min(b.right + mw, res.W);
  const int32_t y0 = std::max(b.top - mh, 0), y1 = std::min(b.bottom + mh, res.H);
  if (x1 - x0 < 8 || y1 - y0 < 8) return 0;
  FotrelBorrow room(e->pool, nullptr);
  auto* seen = room.take<uint8_t>(uint32_t(x1 - x0) * uint32_t(y1 - y0));
  if (!seen) return 4;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x)
      seen[size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)] =
          uint8_t(std::clamp(FrameAt(img, motion, tone, x, y) + 0.5, 0.0, 255.0));
  FotrelLuma frame, picture = res;
  frame.base = seen, frame.pitch = x1 - x0, frame.step = 1, frame.W = x1 - x0, frame.H = y1 - y0;
  picture.base = res.base + intptr_t(y0) * res.pitch + intptr_t(x0) * res.step;
  picture.W = x1 - x0, picture.H = y1 - y0;
  FOTREL_PLACEMENT at[2];
  const FOTREL_FACEINFO* parts[2] = {&kept, &changed};
  for (int32_t i = 0; i < 2; ++i) {
    FOTREL_FACEINFO there = *parts[i];
    there.left -= x0, there.right -= x0, there.top -= y0, there.bottom -= y0;
    if (MRESULT rc = FOTREL_PlacementOf(e->pool, picture, frame, there, &at[i])) return rc;
    if (at[i].failed) *holds = 0;
  }
  if (at[0].measured && at[1].measured &&
      std::hypot(at[1].dx - at[0].dx, at[1].dy - at[0].dy) > kOnePiece)
    *holds = 0;
  return 0;
}

}  // namespace

MRESULT FOTREL_CheckPerson(MHandle handle, const FOTREL_IMAGESET* images,
                           const PIXB_OFFSCREEN* result, int32_t person, int32_t frame,
                           int32_t* holds) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!holds) return 2;
  *holds = 1;
  if (!e || !images || !images->images || images->imageCount != e->imageCount || !e->faceLists ||
      !e->faceLists->lists || person < 0 || person >= e->faceCount || frame < 0 ||
      frame >= e->imageCount)
    return 2;
  if (frame == e->refIndex || e->faceCount == 1) return 0;  // the frame is handed out whole
  const FOTREL_FACELIST& R = e->faceLists->lists[e->refIndex];
  FotrelLuma res, ref, img;
  if (!R.faces || person >= R.count || !FotrelLumaOf(result, &res) ||
      !FotrelLumaOf(images->images[e->refIndex], &ref) ||
      !FotrelLumaOf(images->images[frame], &img) || res.W != ref.W || res.H != ref.H)
    return 2;
  const FOTREL_FACEINFO& b = R.faces[person];
  const int32_t w = b.right - b.left, h = b.bottom - b.top;
  const int32_t x0 = std::max(b.left + w / 4, 0), x1 = std::min(b.right - w / 4, res.W);
  const int32_t y0 = std::max(b.top + h / 4, 0), y1 = std::min(b.bottom - h / 4, res.H);
  if (x1 <= x0 || y1 <= y0) return 0;
  FOTREL_BLOCKOFFSET* placed = nullptr;
  if (MRESULT rc = FOTREL_PlacedMesh(e, frame, person, &placed)) return rc;
  const FOTREL_BLOCKOFFSET* mesh = placed ? placed : e->blockOffsets[frame];
  const uint8_t* tone = e->matchReady && e->matchTables && e->matchReady[frame]
                            ? e->matchTables[frame] : nullptr;
  const int64_t area = int64_t{x1 - x0} * (y1 - y0);
  const int32_t k = std::max<int32_t>(1, int32_t(std::ceil(std::sqrt(double(area) / kSamples))));
  // Spreads (about their means) of the differences: the blend's local
  // tone steps move a face's levels by an offset, not its detail.
  Spread toFrame, toRef, apart;
  for (int32_t y = y0; y < y1; y += k)
    for (int32_t x = x0; x < x1; x += k) {
      const double a = FrameAt(img, mesh, tone, x, y);
      const double v = res.at(x, y), r = ref.at(x, y);
      toFrame.add(v - a), toRef.add(v - r), apart.add(a - r);
    }
  if (placed) FOTREL_FreeBlockOffset(&placed, e->pool);
  if (apart.deviation() >= kAlike && toFrame.deviation() >= toRef.deviation()) *holds = 0;
  int32_t changed = 0;
  if (*holds) {
    if (MRESULT rc = ShowsOwnFace(e, images, res, b, person, holds, &changed)) return rc;
  }
  // The face where the reference has it, to a fraction of a pixel: the
  // reference is the one frame the placement cannot move.
  if (*holds) {
    FOTREL_PLACEMENT at;
    if (MRESULT rc = FOTREL_PlacementOf(e->pool, res, ref, b, &at)) return rc;
    if (!FOTREL_PlacementVouched(at)) *holds = 0;
    // A face of another expression than the reference's (one half of it
    // changed: a smile, the mouth open, the eyes closed) draws the fit over
    // the whole box toward what changed: it is measured again over the
    // three fifths of the box the change left alone, and stands where it
    // is placed there, and where the part that changed lies as that part
    // does from the chosen frame's face (a registration drawn by the change
    // moves the changed part off while the rest stays in place).
    if (!*holds && changed) {
      FOTREL_FACEINFO part = b, rest = b;
      const int32_t kept = (3 * (b.bottom - b.top) + 4) / 5;
      if (changed == 2)
        part.bottom = b.top + kept, rest.top = part.bottom;
      else
        part.top = b.bottom - kept, rest.bottom = part.top;
      FOTREL_PLACEMENT there;
      if (MRESULT rc = FOTREL_PlacementOf(e->pool, res, ref, part, &there)) return rc;
      if (there.measured && !there.failed && FOTREL_PlacementVouched(there)) *holds = 1;
      if (*holds) {
        if (MRESULT rc =
                ChangedPartPlaced(e, res, img, e->blockOffsets[frame], tone, b, part, rest, holds))
          return rc;
      }
    }
  }
  return 0;
}

MRESULT FOTREL_HoldResult(MHandle handle, const FOTREL_IMAGESET* images,
                          const FOTREL_FACESET* faces, int32_t count, int32_t* frames,
                          PIXB_OFFSCREEN** result, int32_t* changed) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!e || !frames || !result || !*result || !changed || count < 0 || count > e->faceCount)
    return 2;
  *changed = 0;
  // A person composed back as the reference may open another's face to
  // the reference (the blends of the persons it crosses are made again):
  // the check runs again until it holds for everyone left.
  for (int32_t round = 0; round <= count; ++round) {
    int32_t failed = -1;
    for (int32_t p = 0; p < count && failed < 0; ++p) {
      int32_t holds = 1;
      if (MRESULT rc = FOTREL_CheckPerson(e, images, *result, p, frames[p], &holds)) return rc;
      if (!holds) failed = p;
    }
    if (failed < 0) return 0;
    if (MRESULT rc = FOTREL_GetResultImg(e, images, faces, failed, e->refIndex, result)) return rc;
    frames[failed] = e->refIndex;
    *changed = 1;
  }
  return 0;
}

MRESULT FOTREL_HoldChoices(MHandle handle, const FOTREL_IMAGESET* images,
                           const FOTREL_FACESET* faces, FOTREL_REPLACEFACESET* chosen,
                           PIXB_OFFSCREEN** result, int32_t* changed) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!e || !chosen || !changed || chosen->count < 0 || chosen->count > e->faceCount ||
      (chosen->count > 0 && !chosen->records))
    return 2;
  *changed = 0;
  const int32_t count = chosen->count;
  for (int32_t p = 0; p < count; ++p) {
    const FOTREL_REPLACEFACEINFO& r = chosen->records[p];
    if (!r.candidateFrames || r.bestCandidate < 0 || r.bestCandidate >= r.candidateCount)
      return 2;
  }
  FotrelBorrow room(e->pool, nullptr);
  int32_t* frames = room.take<int32_t>(uint32_t(count > 0 ? count : 1));
  if (!frames) return 4;
  for (int32_t p = 0; p < count; ++p) {
    const FOTREL_REPLACEFACEINFO& r = chosen->records[p];
    frames[p] = r.candidateFrames[r.bestCandidate];
  }
  if (MRESULT rc = FOTREL_HoldResult(e, images, faces, count, frames, result, changed)) return rc;
  // A person sent back points to its reference candidate and face.
  for (int32_t p = 0; p < count && *changed; ++p) {
    FOTREL_REPLACEFACEINFO& r = chosen->records[p];
    if (r.candidateFrames[r.bestCandidate] == frames[p]) continue;
    for (int32_t k = 0; k < r.candidateCount; ++k)
      if (r.candidateFrames[k] == frames[p]) r.bestCandidate = k;
    r.curFace = e->faceLists->lists[frames[p]].faces[p];
  }
  return 0;
}
