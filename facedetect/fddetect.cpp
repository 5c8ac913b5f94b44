// Pyramid driver of one detection and the detection entry point.
#include <cstring>

#include "facedetect/fdapi.h"
#include "facedetect/fdintegral.h"
#include "facedetect/fdpyramid.h"
#include "facedetect/fdsearch.h"
#include "facedetect/fdsparse.h"
#include "facedetect/fdzoom.h"

namespace {

constexpr double kStep = 0.8333333333333334;  // nearest double to 1 / 1.2
constexpr double kMinFactor = 0.9999999999999998;

duqSeq* newSeq(duqMemStorage* s, MHandle context) {
  return lomu_duqCreateSeq(0, int32_t(sizeof(duqSeq)), int32_t(sizeof(duqFaceCand)), s, context);
}

void toggle(int32_t& phase) { phase = phase == 0 ? 1 : 0; }

bool storedEmpty(const duqFaceEngine* e, int32_t rotation) {
  for (int32_t r = 0; r < 4; ++r) {
    if (rotation && r != rotation - 1) continue;
    for (int32_t k = 0; k < 5; ++k)
      if (e->storedCounts[r][k]) return false;
  }
  return true;
}

// Level image, its integrals (squares only in phase 0) and box means.
void buildLevel(duqFaceEngine* e, bool squares) {
  const int32_t w = e->levelWidth, h = e->levelHeight;
  duqImage* L = e->planes[0];
  kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(
      L->data, L->step, reinterpret_cast<uint16_t*>(e->levelSum->data), e->levelSum->step,
      e->levelSum->step * e->levelSum->height,
      squares ? reinterpret_cast<uint32_t*>(e->squareSum->data) : nullptr, e->squareSum->step,
      e->squareSum->step * e->squareSum->height, w, h);
  for (int32_t k = 1; k <= 3; ++k)
    lomu_ComputeimgpyramidbasedonIntegral(e->planes[k], e->levelSum, w, h, k, 0, 0);
}

void bindSparse(duqFaceEngine* e) {
  for (auto* c : e->sparse) duqSetImagesForSparseClassifierCascade(c, 1.0);
}

void collect(duqFaceEngine* e, int32_t r, int32_t step) {
  int32_t& count = e->candidateCounts[r - 1];
  GetFaceCandidatesomni(e, e->candidates[r - 1], &count, (e->levelHeight - 20) * 1024, step,
                        (e->levelWidth - 20) * 1024, duqCandidateCapacity(e) / 2);
  lomu_ComputeSparseInvVar_32shift(e->sparse[0], 4, e->candidates[r - 1], count);
}

// Profile faces (yaw 60 or -60 views) found alone while modes 2 and 8 sweep
// a rotation other than upright. One profile window is weak evidence:
// clothing, leaves or a wall pass a profile cascade turned or upside down
// now and then, on a coarser level than the real faces of a group, and the
// rotation it fixed would hold for the rest of the search. Such a face is
// held out of the face list while the sweep goes on; the rotation with the
// most held faces is taken only when nothing else fixes one.
constexpr int32_t kHeldFaces = 16;

struct HeldFace {
  int32_t rotation;
  MRECT rect;
  int32_t view;
};

struct Search {
  MHandle context;
  duqFaceEngine* e;
  duqFaceList* faces;
  GLIM_FDCALLBACK callback;
  MHandle user;
  int32_t total;  // running sum of face states
  HeldFace held[kHeldFaces];
  int32_t heldCount;
  uint8_t* mask;  // copy of the chroma mask before a verification
};

int64_t overlapArea(const MRECT& a, const MRECT& b) {
  const int32_t l = a.left > b.left ? a.left : b.left, t = a.top > b.top ? a.top : b.top;
  const int32_t r = a.right < b.right ? a.right : b.right;
  const int32_t d = a.bottom < b.bottom ? a.bottom : b.bottom;
  return r >= l && d >= t ? int64_t(r - l + 1) * (d - t + 1) : 0;
}

// The same object: the rects overlap by more than half of the smaller one.
bool sameObject(const MRECT& a, const MRECT& b) {
  const int64_t sa = int64_t(a.right - a.left + 1) * (a.bottom - a.top + 1);
  const int64_t sb = int64_t(b.right - b.left + 1) * (b.bottom - b.top + 1);
  return 2 * overlapArea(a, b) > (sa < sb ? sa : sb);
}

int32_t maskBytes(const duqFaceEngine* e) { return e->chromaMask->step * e->chromaMask->height; }

// Holds a face unless the same object is held in its rotation already.
void hold(Search& s, int32_t r, const MRECT& rect, int32_t view) {
  for (int32_t k = 0; k < s.heldCount; ++k)
    if (s.held[k].rotation == r && sameObject(s.held[k].rect, rect)) return;
  if (s.heldCount < kHeldFaces) s.held[s.heldCount++] = {r, rect, view};
}

bool heldOver(const Search& s, const MRECT& rect) {
  for (int32_t k = 0; k < s.heldCount; ++k)
    if (sameObject(s.held[k].rect, rect)) return true;
  return false;
}

// The rotation with the most held faces (the first held on a tie), 0 none.
int32_t heldRotation(const Search& s) {
  int32_t best = 0, bestCount = 0;
  for (int32_t k = 0; k < s.heldCount; ++k) {
    int32_t n = 0;
    for (int32_t j = 0; j < s.heldCount; ++j) n += s.held[j].rotation == s.held[k].rotation;
    if (n > bestCount) {
      best = s.held[k].rotation;
      bestCount = n;
    }
  }
  return best;
}

// Puts the held faces of rotation r back as verified faces, up to the limit,
// but none over a live face.
void restoreHeld(Search& s, int32_t r) {
  duqFaceList* faces = s.faces;
  for (int32_t k = 0; k < s.heldCount; ++k) {
    const HeldFace& h = s.held[k];
    if (h.rotation != r || duqLiveFaces(faces) >= s.e->maxFaces) continue;
    bool covered = false;
    for (int32_t i = 0; i < faces->count && !covered; ++i)
      covered = faces->states[i] && sameObject(faces->rects[i], h.rect);
    if (covered) continue;
    int32_t f = 0;
    while (f < faces->count && faces->states[f]) ++f;
    faces->states[f] = 1;
    faces->verified[f] = 1;
    faces->rects[f] = h.rect;
    faces->viewCodes[f] = h.view;
    if (f == faces->count) ++faces->count;
    duqClearMaskUnder(s.e, h.rect.left, h.rect.top, h.rect.right - h.rect.left + 1);
  }
}

// After the verification of a sweep's pass in rotation r (no face live
// before it): true when the faces now live fix r. Upright needs one face;
// another rotation a frontal or roll face, or two faces at once. A lone
// profile face is held and taken out of the face list, and the chroma mask
// the verification cleared under it is put back.
bool fixesRotation(Search& s, int32_t r) {
  duqFaceList* faces = s.faces;
  duqFaceEngine* e = s.e;
  int32_t live = 0, lone = -1;
  bool profile = true;
  for (int32_t i = 0; i < faces->count; ++i) {
    if (!faces->states[i]) continue;
    ++live;
    lone = i;
    const int32_t k = faces->viewCodes[i] - 16 * r;
    profile = profile && (k == 1 || k == 2);
  }
  if (live == 0) return false;
  if (r == 1 && live == 1 && profile && s.mask && heldOver(s, faces->rects[lone])) {
    // The object a profile window found first in another rotation, now a
    // profile window upright: the first reading stands, this one goes.
    faces->states[lone] = 0;
    faces->rects[lone] = {0, 0, 0, 0};
    std::memcpy(e->chromaMask->data, s.mask, size_t(maskBytes(e)));
    return false;
  }
  if (r == 1 || live >= 2 || !profile || !s.mask) {
    restoreHeld(s, r);  // profile faces held earlier in the rotation now fixed
    return true;
  }
  hold(s, r, faces->rects[lone], faces->viewCodes[lone]);
  faces->states[lone] = 0;
  faces->rects[lone] = {0, 0, 0, 0};
  std::memcpy(e->chromaMask->data, s.mask, size_t(maskBytes(e)));
  return false;
}

// One rotation pass of a level; true when a face fixed the rotation.
bool rotationPass(Search& s, int32_t i, bool& squaresStale) {
  duqFaceEngine* e = s.e;
  const int32_t mode = e->orientMode;
  const bool sweep = mode == 2 || mode == 8;
  int32_t r;
  if (sweep) {
    if (e->rotationState == 0) e->rotation = i + 1;
    r = e->rotation;
  } else if (mode >= 3 && mode <= 5) {
    r = mode - 2;
    e->rotation = r;
  } else {
    r = e->rotation;
  }
  const int32_t step = e->levelFactor1024 > 1843.2 ? 1024 : 1536;
  const int32_t xEnd = e->levelWidth - 20, yEnd = e->levelHeight - 20;
  duqSeq* group = e->rotationCands[r - 1];
  const double F = e->pyramidFactor, F2 = e->secondFactor;
  if (F <= F2) {
    const bool fresh = e->phase == 0 && (r == 1 || e->rotationState != 0 || !sweep);
    bool search = true;
    if (fresh) {
      search = xEnd >= 0 && yEnd >= 0;
      if (search) {
        if (squaresStale) buildLevel(e, true);
        squaresStale = false;
        bindSparse(e);
        std::memset(e->storedCounts, 0, sizeof(e->storedCounts));
        collect(e, 1, step);
      }
    }
    if (search) {
      const int32_t cap = duqCandidateCapacity(e);
      for (int32_t k = 0; k < 5; ++k)
        FaceBasedSearching_oneloop_2scale_sparse(s.context, s.faces, e->sparse[k],
                                                 e->candidates[0], r, e->candidateCounts[0],
                                                 e->allCands, e, 2, k, cap);
      ReduceSearchSpace(s.context, e->allCands, group, e);
    }
  } else {
    if (xEnd >= 0 && yEnd >= 0) {
      if (squaresStale) buildLevel(e, true);
      squaresStale = false;
      std::memset(e->storedCounts[r - 1], 0, sizeof(e->storedCounts[0]));
      bindSparse(e);
      collect(e, r, step);
      const int32_t cap = duqCandidateCapacity(e);
      for (int32_t k = 0; k < 5; ++k) {
        duqSeq* out = k == 0 ? e->allCands : e->cascadeCands[k - 1];
        FaceBasedSearching_oneloop_sparse(s.context, s.faces, e->sparse[k], e->candidates[r - 1],
                                          r, e->candidateCounts[r - 1], out, e, 2, k, cap);
        ReduceSearchSpace(s.context, out, group, e);
      }
    }
    const double gap = F2 * 1.2 - F;
    if (gap > -2.220446049250313e-16 && gap < 2.220446049250313e-16) {
      const int32_t last = mode == 8 ? 4 : 3;
      if ((mode >= 3 && mode <= 7) || r == last || group->total > 0) toggle(e->phase);
    }
  }
  DataAssociationandCallback(s.faces, e, group, e->scratchCands, s.context, &e->output,
                             s.callback, s.user);
  const bool judged =
      sweep && e->rotationState == 0 && (r != 1 || s.heldCount > 0) && duqLiveFaces(s.faces) > 0;
  if (judged) {
    if (!s.mask) s.mask = static_cast<uint8_t*>(lomu_duqAlloc(maskBytes(e), s.context));
    if (s.mask) std::memcpy(s.mask, e->chromaMask->data, size_t(maskBytes(e)));
  }
  verifyOutputRectangle(s.context, s.faces, e, s.callback, s.user);
  squaresStale = true;  // the patch's squares overwrote the level's
  for (int32_t f = 0; f < s.faces->count; ++f) s.total += s.faces->states[f];
  if (sweep && s.total && duqLiveFaces(s.faces) && e->rotationState == 0 &&
      (!judged || fixesRotation(s, r))) {
    e->rotationState = 1;
    return true;
  }
  return false;
}

// A face found in the last rotation of a sweep keeps that rotation and
// steps once, as when it is found in an earlier one.
void stepFactor(duqFaceEngine* e, int32_t R) {
  const bool sweep = e->orientMode == 2 || e->orientMode == 8;
  const bool fixed = sweep && e->rotationState != 0;
  if (!fixed && e->rotation < R) return;
  if (sweep && !fixed) e->rotation = 1;
  e->pyramidFactor *= kStep;
  if (e->pyramidFactor <= e->secondFactor) toggle(e->phase);
  if (e->phase == 1 && storedEmpty(e, fixed ? e->rotation : 0)) {
    e->phase = 0;
    e->pyramidFactor *= kStep;
  }
}

void copyAll(const duqSeq* from, duqSeq* to, MHandle context) {
  for (int32_t i = 0; i < from->total; ++i)
    lomu_duqSeqPush(to, lomu_duqGetSeqElem(from, i, nullptr), context);
}

// No face during the sweeps: the leftovers of rotations 1, 2, 3 in turn.
bool threePartEnd(Search& s, duqMemStorage* storage) {
  duqFaceEngine* e = s.e;
  duqSeq* parts[3] = {newSeq(storage, s.context), newSeq(storage, s.context),
                      newSeq(storage, s.context)};
  if (!parts[0] || !parts[1] || !parts[2]) return false;
  for (int32_t i = 0; i < e->allCands->total; ++i) {
    const auto* c = static_cast<const duqFaceCand*>(lomu_duqGetSeqElem(e->allCands, i, nullptr));
    const int32_t p = c->view < 31 ? 0 : c->view < 47 ? 1 : 2;
    if (!lomu_duqSeqPush(parts[p], c, s.context)) return false;
  }
  lomu_duqClearSeq(e->allCands);
  e->rotation = 1;
  for (int32_t p = 0; p < 3; ++p) {
    duqSeq* group = e->rotationCands[p];
    ReduceSearchSpace(s.context, parts[p], group, e);
    DataAssociationandCallback(s.faces, e, group, e->scratchCands, s.context, &e->output,
                               s.callback, s.user);
    if (group->total == 0) {
      copyAll(parts[p], e->allCands, s.context);
      continue;
    }
    e->rotationState = 2;
    e->rotation = p + 1;
    lomu_duqClearSeq(e->scratchCands);
    copyAll(parts[p], e->scratchCands, s.context);
    break;
  }
  for (auto* p : parts) lomu_duqClearSeq(p);
  return true;
}

}  // namespace

MRESULT lomu_duqHaarDetectObjects(MHandle context, MHandle handle, duqMemStorage** storage,
                                  GLIM_FDCALLBACK callback, MHandle user) {
  auto* h = static_cast<duqFaceHandle*>(handle);
  duqFaceEngine* e = h->engine;
  duqFaceList* faces = h->faces;
  duqMemStorage* st = *storage;
  const int32_t mode = e->orientMode;
  const int32_t R = mode == 8 ? 4 : mode == 2 ? 3 : 1;
  if (mode == 6) e->rotation = 4;
  e->nextGroup = 1;
  e->allCands = newSeq(st, context);
  e->foundAreas = newSeq(st, context);
  e->scratchCands = newSeq(st, context);
  bool ok = e->allCands && e->foundAreas && e->scratchCands;
  for (auto*& q : e->rotationCands) ok = ok && (q = newSeq(st, context)) != nullptr;
  for (auto*& q : e->cascadeCands) ok = ok && (q = newSeq(st, context)) != nullptr;
  MRESULT result = MRC_OK;
  Search s{context, e, faces, callback, user, 0, {}, 0, nullptr};
  if (ok) {
    for (int32_t i = 0; i < e->maxFaces; ++i) faces->states[i] = 0;
    e->phase = 0;
    std::memset(e->storedCounts, 0, sizeof(e->storedCounts));
    for (int32_t r = 0; r < 3; ++r) e->candidateCounts[r] = 0;
    const double F2 = e->secondFactor > 0 ? e->secondFactor / 1.2 : e->pyramidFactor;
    e->secondFactor = F2 / 1.2 / 1.2;
    for (bool first = true; first || e->pyramidFactor >= e->minFactor; first = false) {
      UpdateMaxFaceFactor(e, faces);
      const double F = e->pyramidFactor;
      e->factor = float(F);
      e->levelWidth = int32_t(float(e->workWidth) / e->factor);
      e->levelHeight = int32_t(float(e->workHeight) / e->factor);
      e->levelFactor1024 = int32_t(F * 1024);
      ZoomFDAndToGray_YUV422(e, faces, 0);
      duqPadSmallLevel(e->planes[0], &e->levelWidth, &e->levelHeight);
      for (auto* c : e->sparse) {
        c->levelWidth = e->levelWidth;
        c->levelHeight = e->levelHeight;
      }
      buildLevel(e, e->phase == 0);
      bool squaresStale = e->phase != 0;
      for (int32_t i = 0; i < R; ++i) {
        const bool fixed = e->rotationState != 0;
        if (rotationPass(s, i, squaresStale) || fixed || R == 1) break;
      }
      stepFactor(e, R);
    }
    bool whole = true;
    if ((mode == 2 || mode == 8) && e->rotationState == 0 && s.heldCount) {
      // Nothing stronger turned up: the held faces fix their rotation.
      e->rotation = heldRotation(s);
      e->rotationState = 1;
      restoreHeld(s, e->rotation);
    }
    if ((mode == 2 || mode == 8) && e->rotationState == 0) {
      whole = threePartEnd(s, st);
    } else {
      const int32_t r = e->rotation;
      lomu_duqClearSeq(e->foundAreas);
      for (int32_t i = 0; i < e->allCands->total; ++i) {
        const auto* c = static_cast<const duqFaceCand*>(lomu_duqGetSeqElem(e->allCands, i, nullptr));
        if (c->view >= 16 * r - 1 && c->view <= 16 * r + 15) lomu_duqSeqPush(e->foundAreas, c, context);
      }
      ReduceSearchSpace(context, e->foundAreas, e->rotationCands[r - 1], e);
      lomu_duqClearSeq(e->allCands);
      copyAll(e->foundAreas, e->allCands, context);
      DataAssociationandCallback(faces, e, e->rotationCands[r - 1], e->scratchCands, context,
                                 &e->output, callback, user);
    }
    if (whole) {
      verifyOutputRectangle(context, faces, e, callback, user);
      if (e->rotationState == 2) copyAll(e->scratchCands, e->allCands, context);
      duqFinalCompletion(faces, e, e->allCands, e->scratchCands, context);
    }
  } else {
    result = MRC_NO_MEMORY;
  }
  duqSeq** all[] = {&e->allCands, &e->foundAreas, &e->scratchCands};
  for (auto** q : all) {
    if (*q) lomu_duqClearSeq(*q);
    *q = nullptr;
  }
  for (auto*& q : e->rotationCands) {
    if (q) lomu_duqClearSeq(q);
    q = nullptr;
  }
  for (auto*& q : e->cascadeCands) {
    if (q) lomu_duqClearSeq(q);
    q = nullptr;
  }
  if (s.mask) {
    void* m = s.mask;
    lomu_duqFree(&m, context);
  }
  lomu_duqReleaseMemStorage(storage, context);
  e->storage = nullptr;
  return result;
}

namespace {

// Planes and pitches that the reduction of `image`'s format reads: luma (or
// the packed plane) and chroma, each non-null with a pitch that holds a row
// of the (even-rounded) width. False for a format the reduction does not
// know, which would leave the working image unwritten.
bool planesUsable(const PIXB_OFFSCREEN* image, int32_t width) {
  auto ok = [&](int32_t k, int64_t rowBytes) {
    return image->plane[k] != nullptr && image->pitch[k] > 0 && image->pitch[k] >= rowBytes;
  };
  switch (image->format) {
    case PIXB_FORMAT_B8G8R8: return ok(0, 3 * int64_t(width));
    case PIXB_FORMAT_YCBYCR: return ok(0, 2 * int64_t(width));
    case PIXB_FORMAT_YCBCR420_P:
    case PIXB_FORMAT_YCBCR422_P:
      return ok(0, width) && ok(1, width / 2) && ok(2, width / 2) && image->pitch[2] == image->pitch[1];
    case PIXB_FORMAT_YCBCR420_YPUV:
    case PIXB_FORMAT_YCBCR420_YPVU:
    case PIXB_FORMAT_YCBCR422_YPUV:
      return ok(0, width) && ok(1, width);
    default: return false;
  }
}

}  // namespace

MRESULT GLIM_StillImageFaceDetection(MHandle context, MHandle handle, PIXB_OFFSCREEN* image,
                                     GLIM_FACERES* result, GLIM_FDCALLBACK callback,
                                     MHandle user) {
  auto* h = static_cast<duqFaceHandle*>(handle);
  if (!h || !h->engine || !h->faces || !image || !result || !result->rects ||
      !result->orientations)
    return MRC_INVALID_PARAM;
  // An empty or negative size is no picture at all, not one without faces.
  if (image->width <= 0 || image->height <= 0) return MRC_INVALID_PARAM;
  if (image->width > 1 && !planesUsable(image, image->width & ~1)) return MRC_INVALID_PARAM;
  duqFaceEngine* e = h->engine;
  duqFaceList* faces = h->faces;
  image->width &= ~1;
  image->height &= ~1;
  const int32_t W = image->width, H = image->height;
  // Too narrow a picture (one pixel wide rounds to none) or beyond 7:1 holds
  // no face the search could see: a success that says so.
  if (W <= 0 || H <= 0 || int64_t(W) * 7 < H || int64_t(H) * 7 < W) {
    result->count = 0;
    return MRC_OK;
  }
  if (e->scale < 2) e->scale = 2;
  const float c = 20.0f * float(e->scale);
  const int32_t longer = W > H ? W : H;
  const float m = float(longer) > c ? float(longer) / c : 1.0f;
  e->inputFactor = e->factor = m;
  e->inputWidth = W;
  e->inputHeight = H;
  e->format = image->format;
  e->rotation = 1;
  e->rotationState = 0;
  const int32_t g = e->grey->width;
  int32_t u = int32_t(float(W) / m + 0.5f) & ~1, v = int32_t(float(H) / m + 0.5f) & ~1;
  if (u > g) u = g & ~1;
  if (v > g) v = g & ~1;
  if (u < 2 || v < 2) {
    result->count = 0;
    return MRC_OK;
  }
  e->workWidth = u;
  e->workHeight = v;
  e->chromaMask->width = u / 2;
  e->chromaMask->height = v / 2;
  duqPyramidFactors(u, v, &e->pyramidFactor, &e->secondFactor);
  e->minFactor = kMinFactor;
  e->largestFace = 0;
  e->storage = lomu_duqCreateMemStorage(0, context);
  if (!e->storage) return MRC_NO_MEMORY;
  for (int32_t i = 0; i < e->maxFaces; ++i) {
    faces->states[i] = faces->verified[i] = faces->viewCodes[i] = 0;
    faces->rects[i] = {0, 0, 0, 0};
  }
  faces->count = 0;
  e->input = image;
  ZoomFDAndToGray_YUV422(e, faces, 1);
  const MRESULT r = lomu_duqHaarDetectObjects(context, handle, &e->storage, callback, user);
  lomu_duqFDExpSmooth(&e->output, faces, e);
  const int64_t f = int64_t(m * 1024.0f);
  int32_t n = e->output.count < e->maxFaces ? e->output.count : e->maxFaces;
  if (n < 0) n = 0;
  for (int32_t i = 0; i < n; ++i) {
    const MRECT q = e->output.rects[i];
    result->rects[i] = {int32_t((f * q.left) >> 10), int32_t((f * q.top) >> 10),
                        int32_t((f * q.right) >> 10), int32_t((f * q.bottom) >> 10)};
    result->orientations[i] = e->output.orientations[i];
  }
  result->count = n;
  return r;
}
