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

// While modes 2 and 8 sweep the rotations, the faces each rotation's pass
// verifies are evidence, not results: they are taken out of the face list
// and the chroma mask is put back as the pass found it, so every rotation
// of a level searches the same windows and no face of one rotation raises
// the smallest face size searched in another. After the passes of a level
// one rule, the same for every rotation, weighs the evidence gathered so
// far (chooseRotation); the rotation it picks is searched alone from then
// on and takes its faces back.
struct Evidence {
  int32_t rotation;
  MRECT rect;
  int32_t view;
  int32_t level;  // pyramid levels searched before the one it was found on
};

struct Search {
  MHandle context;
  duqFaceEngine* e;
  duqFaceList* faces;
  GLIM_FDCALLBACK callback;
  MHandle user;
  Evidence* found;  // in the order found: level by level, rotation by rotation
  int32_t foundCount;
  int32_t foundCapacity;
  int32_t level;  // pyramid levels searched before the current one
  uint8_t* mask;  // the chroma mask as a sweeping pass found it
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

// A profile view (yaw 60 or -60) in rotation r: a coat, leaves or a wall
// pass a profile cascade now and then, so such a face alone is weak.
bool profileView(int32_t view, int32_t r) {
  const int32_t k = view - 16 * r;
  return k == 1 || k == 2;
}

// Puts the faces found in rotation r into the list as verified faces, up to
// the limit and none over another, the mask cleared under them.
void putBack(Search& s, int32_t r) {
  duqFaceEngine* e = s.e;
  duqFaceList* faces = s.faces;
  for (int32_t k = 0; k < s.foundCount; ++k) {
    const Evidence& h = s.found[k];
    if (h.rotation != r || duqLiveFaces(faces) >= e->maxFaces) continue;
    const duqFaceCand c = {0, h.view, h.rect.left, h.rect.top, h.rect.right - h.rect.left + 1,
                           h.rect.bottom - h.rect.top + 1, 0};
    if (duqCoversLiveFace(faces, c)) continue;
    const int32_t f = duqFreeSlot(faces);
    faces->states[f] = 1;
    faces->verified[f] = 1;
    faces->rects[f] = h.rect;
    faces->viewCodes[f] = h.view;
    if (f == faces->count) ++faces->count;
    duqClearMaskUnder(e, c.x, c.y, c.width);
  }
}

// Takes the faces of a sweeping pass in rotation r out of the list, the
// new ones kept as its evidence, and puts the mask back as the pass found
// it.
void gather(Search& s, int32_t r) {
  duqFaceList* faces = s.faces;
  for (int32_t i = 0; i < faces->count; ++i) {
    if (!faces->states[i]) continue;
    bool seen = false;
    for (int32_t k = 0; k < s.foundCount && !seen; ++k)
      seen = s.found[k].rotation == r && sameObject(s.found[k].rect, faces->rects[i]);
    if (!seen && s.foundCount < s.foundCapacity)
      s.found[s.foundCount++] = {r, faces->rects[i], faces->viewCodes[i], s.level};
    faces->states[i] = 0;
    faces->rects[i] = {0, 0, 0, 0};
  }
  std::memcpy(s.e->chromaMask->data, s.mask, size_t(maskBytes(s.e)));
}

// A face over an object that another rotation found first: a second
// reading of that object (a window upright over part of a profile face
// found turned, a small window inside a larger face).
bool contested(const Search& s, int32_t k) {
  const Evidence& f = s.found[k];
  for (int32_t j = 0; j < k; ++j)
    if (s.found[j].rotation != f.rotation && sameObject(s.found[j].rect, f.rect)) return true;
  return false;
}

// The rotation the evidence picks, 0 for none yet. Every rotation is
// weighed alike: by the number of its faces, then by how many of them are
// frontal or roll faces, then by which was found first. Contested faces
// count only beside one of their rotation's own: alone they leave the
// object to the rotation that found it first. A rotation is taken before
// the pyramid ends only with a frontal or roll face or two faces found on
// the current level (lone profile faces on several levels are no group);
// at the end (`last`) any face will do.
int32_t chooseRotation(const Search& s, bool last) {
  struct Tally {
    int32_t own, faces, strong, first, here;
  } t[4] = {};
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t k = s.foundCount - 1; k >= 0; --k) {
      const Evidence& f = s.found[k];
      Tally& c = t[f.rotation - 1];
      const bool second = contested(s, k);
      if (pass == 0) {
        c.own += !second;
        continue;
      }
      if (second && !c.own) continue;
      ++c.faces;
      c.strong += !profileView(f.view, f.rotation);
      c.here += f.level == s.level;
      c.first = k;
    }
  }
  int32_t best = 0;
  for (int32_t r = 2; r <= 4; ++r) {
    const Tally &a = t[r - 1], &b = t[best];
    if (a.faces > b.faces || (a.faces == b.faces && a.faces &&
                              (a.strong > b.strong || (a.strong == b.strong && a.first < b.first))))
      best = r - 1;
  }
  const Tally& w = t[best];
  if (!w.faces || (!last && w.here < 2 && !w.strong)) return 0;
  return best + 1;
}

// Fixes rotation r: it is searched alone from now on, its faces go back
// into the list and the others' are dropped.
void fixRotation(Search& s, int32_t r) {
  s.e->rotation = r;
  s.e->rotationState = 1;
  putBack(s, r);
}

// One rotation pass of a level.
void rotationPass(Search& s, int32_t i, bool& squaresStale) {
  duqFaceEngine* e = s.e;
  const int32_t mode = e->orientMode;
  const bool sweep = mode == 2 || mode == 8;
  const bool sweeping = sweep && e->rotationState == 0;
  int32_t r;
  if (sweep) {
    if (sweeping) e->rotation = i + 1;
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
  // While sweeping, the rotation's own faces hide their windows and claim
  // the candidates around them, as they will once it is fixed; in the
  // two-scale region the rotations share the window positions collected in
  // rotation 1's pass, so there they go back after the collection.
  if (sweeping) std::memcpy(s.mask, e->chromaMask->data, size_t(maskBytes(e)));
  const double F = e->pyramidFactor, F2 = e->secondFactor;
  if (sweeping && F > F2) putBack(s, r);
  if (F <= F2) {
    const bool fresh = e->phase == 0 && (r == 1 || !sweeping);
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
    if (sweeping) putBack(s, r);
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
      // A sweep runs every rotation of the level: the phase turns once, after
      // the last.
      const int32_t last = mode == 8 ? 4 : 3;
      if ((mode >= 3 && mode <= 7) || r == last || (!sweeping && group->total > 0))
        toggle(e->phase);
    }
  }
  DataAssociationandCallback(s.faces, e, group, e->scratchCands, s.context, &e->output,
                             s.callback, s.user);
  verifyOutputRectangle(s.context, s.faces, e, s.callback, s.user);
  squaresStale = true;  // the patch's squares overwrote the level's
  if (sweeping) gather(s, r);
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
  const bool sweep = mode == 2 || mode == 8;
  Search s{context, e, faces, callback, user, nullptr, 0, 0, 0, nullptr};
  if (ok && sweep) {
    // Room for a face list's worth in each rotation (up to 64 each: more
    // weigh nothing more).
    s.foundCapacity = R * (e->maxFaces < 64 ? e->maxFaces : 64);
    s.found = static_cast<Evidence*>(lomu_duqAlloc(int32_t(sizeof(Evidence)) * s.foundCapacity, context));
    s.mask = static_cast<uint8_t*>(lomu_duqAlloc(maskBytes(e), context));
    ok = s.found && s.mask;
  }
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
      const bool sweeping = sweep && e->rotationState == 0;
      for (int32_t i = 0; i < (sweeping ? R : 1); ++i) rotationPass(s, i, squaresStale);
      if (sweeping) {
        const int32_t r = chooseRotation(s, false);
        if (r) fixRotation(s, r);
      }
      ++s.level;
      stepFactor(e, R);
    }
    bool whole = true;
    if (sweep && e->rotationState == 0) {
      const int32_t r = chooseRotation(s, true);
      if (r) fixRotation(s, r);
    }
    if (sweep && e->rotationState == 0) {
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
  for (void* m : {static_cast<void*>(s.found), static_cast<void*>(s.mask)})
    if (m) lomu_duqFree(&m, context);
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
