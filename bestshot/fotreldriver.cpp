// Engine creation and release, the analysis pipeline with its progress
// reports and burst judgements, the per-person results and the version.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrelapi.h"
#include "bestshot/fotreldiff.h"
#include "bestshot/fotrelface.h"
#include "bestshot/fotrellike.h"
#include "bestshot/fotrelsharp.h"
#include "imaging/cmtracker.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kMinBlock = 0x12FFFFF;  // the block must be larger than this
constexpr int32_t kProgressDone = 100;

template <typename T>
bool take(MHandle pool, T** p, size_t count, bool zero = true) {
  if (*p) return true;
  const uint64_t bytes = uint64_t(count ? count : 1) * sizeof(T);
  if (bytes > 0x7FFFFFF0u) return false;
  *p = static_cast<T*>(MMemAlloc(pool, uint32_t(bytes)));
  if (*p && zero) std::memset(*p, 0, size_t(bytes));
  return *p != nullptr;
}

template <typename T>
void release(MHandle pool, T** p) {
  MMemFree(pool, *p);
  *p = nullptr;
}

// Formats the scale-crop, the mesh warp and the blend all serve.
bool servedFormat(uint32_t f) {
  switch (f) {
    case 0x501: case 0x601: case 0x603: case 0x801: case 0x802: case 0x803:
      return true;
    default:
      return false;
  }
}

bool validRect(const FOTREL_FACEINFO& f) { return f.right >= f.left && f.bottom >= f.top; }

MRESULT checkArguments(const FOTREL_IMAGESET* images, int32_t ref, const FOTREL_FACESET* faces) {
  if (!images || !images->images) return 2;
  const int32_t n = images->imageCount;
  if (n < 2 || n > 10) return 2;
  const PIXB_OFFSCREEN* first = images->images[0];
  if (!first || ref < 0 || ref >= n) return 2;
  for (int32_t i = 0; i < n; ++i) {
    const PIXB_OFFSCREEN* im = images->images[i];
    if (!im || im->format != first->format || im->width != first->width ||
        im->height != first->height || !im->plane[0])
      return 2;
  }
  // The engine reads one list per frame.
  if (!faces || !faces->lists || faces->count < n) return 2;
  for (int32_t i = 0; i < n; ++i) {
    const FOTREL_FACELIST& l = faces->lists[i];
    if (l.count < 0 || (l.count > 0 && !l.faces)) return 2;
    for (int32_t k = 0; k < l.count; ++k)
      if (!validRect(l.faces[k])) return 2;
  }
  return 0;
}

// Halvings of the long side until it is at most 320: ratio 2^(n-1).
int32_t ratioOf(int32_t width, int32_t height) {
  int32_t side = std::max(width, height), n = 0;
  while (side > 320) side >>= 1, ++n;
  return n ? 1 << (n - 1) : 1;
}

void workingRatio(const FOTREL_IMAGESET* images, int32_t* ratio, int32_t* shift) {
  if (images->reducedImages) {
    *ratio = images->ratio;
    int32_t s = 0;
    for (int32_t r = images->ratio; r > 1; r >>= 1) ++s;
    *shift = s;
    return;
  }
  *ratio = ratioOf(images->images[0]->width, images->images[0]->height);
  int32_t s = 0;
  for (int32_t r = *ratio; r > 1; r >>= 1) ++s;
  *shift = s;
}

MRESULT CreateQuiltaneForImage(FOTREL_ENGINE* e) {
  const int32_t n = e->imageCount, r = e->ratio;
  // The working planes are read unpadded (the tracker, the maps), and the
  // image allocator pads rows to 4 bytes: a working width that is a
  // multiple of 4; the height only even. The last columns and rows (fewer
  // than 4 and 2 working pixels) are not analysed; a replaced area reaching
  // the working edge reaches the frame's.
  e->workWidth = (e->width / (4 * r)) * 4;
  e->workHeight = (e->height / (2 * r)) * 2;
  if (e->workWidth < 2 || e->workHeight < 2) return 2;
  const size_t px = size_t(e->workWidth) * size_t(e->workHeight);
  MHandle p = e->pool;
  if (!take(p, &e->blockOffsets, n) || !take(p, &e->workImages, n)) return 4;
  for (int32_t i = 0; i < n; ++i)
    if (!e->workImages[i]) {
      const MRESULT rc = FOTRELCreateImage_XEL(&e->workImages[i], e->workWidth, e->workHeight,
                                               PIXB_FORMAT_YCBCR444_P, p);
      if (rc) return rc;
    }
  if (!e->workResult) {
    const MRESULT rc = FOTRELCreateImage_XEL(&e->workResult, e->workWidth, e->workHeight,
                                             PIXB_FORMAT_YCBCR444_P, p);
    if (rc) return rc;
  }
  if (!take(p, &e->workMask, px) || !take(p, &e->bufA, px) || !take(p, &e->bufDelta, px) ||
      !take(p, &e->bufB, px) || !take(p, &e->bufK, px) || !take(p, &e->matchTables, n) ||
      !take(p, &e->matchReady, n) || !take(p, &e->lumOffsets, n) || !take(p, &e->gains, n) ||
      !take(p, &e->lifts, n) || !take(p, &e->turns, n) || !take(p, &e->motions, n * 4) ||
      !take(p, &e->balances, n * 3) ||
      !take(p, &e->motionKnown, n) ||
      !take(p, &e->changeBits, size_t(n) * FOTREL_ChangeBytes(e), false) ||
      !take(p, &e->changeKept, n))
    return 4;
  if (!e->labels.regions &&
      FOTRELTRegionLabel_Init(p, &e->labels, 0, 0, e->workWidth, e->workHeight, e->workWidth,
                              e->workHeight, 500) != 0)
    return 4;
  if (!take(p, &e->stripBuffer, size_t(e->width) * 6)) return 4;
  return 0;
}

void FreeQuiltaneForFace(FOTREL_ENGINE* e) {
  MHandle p = e->pool;
  release(p, &e->replaceRects);
  release(p, &e->canReplace);
  if (e->faceMasks) {
    for (int32_t i = 0; i < (e->faceCount + 7) / 8; ++i) MMemFree(p, e->faceMasks[i]);
    release(p, &e->faceMasks);
  }
  release(p, &e->maskRects);
  release(p, &e->composedFrame);
  release(p, &e->overlapRatios);
  release(p, &e->placements);
  release(p, &e->misplaced);
  release(p, &e->unlike);
  release(p, &e->likeness);
}

MRESULT CreateQuiltaneForFace(FOTREL_ENGINE* e) {
  const size_t n = size_t(e->imageCount), f = size_t(e->faceCount);
  MHandle p = e->pool;
  if (!take(p, &e->replaceRects, n * f * 4) || !take(p, &e->canReplace, n * f) ||
      !take(p, &e->faceMasks, f) || !take(p, &e->maskRects, f * 4) ||
      !take(p, &e->composedFrame, f) || !take(p, &e->overlapRatios, f) ||
      !take(p, &e->placements, n * f * 2) || !take(p, &e->misplaced, n * f) ||
      !take(p, &e->unlike, n * f) || !take(p, &e->likeness, n * f))
    return 4;
  for (size_t i = 0; i < f; ++i) e->composedFrame[i] = -1;
  if (!e->strip) {
    const MRESULT rc = FOTRELCreateImage_XEL(&e->strip, e->width, 32, e->format, p);
    if (rc) return rc == 2 ? 2 : 4;
  }
  return 0;
}

// One record per face of the engine's reference list, with candidate arrays
// of image count entries; candidate 0 is the reference face, counted always
// or, with `detectedOnly`, only when that face was detected. 0 or 4.
MRESULT InitReplaceFaceRecords(FOTREL_ENGINE* e, bool detectedOnly) {
  const FOTREL_FACELIST& ref = e->faceLists->lists[e->refIndex];
  e->faceCount = ref.count;
  if (!take(e->pool, &e->replaceSet, 1)) return 4;
  FOTREL_FreeReplaceFaceInfo(e, e->replaceSet);
  if (FOTREL_CreateReplaceFaceInfo(e, e->replaceSet, e->imageCount, e->faceCount) != 0) return 4;
  for (int32_t i = 0; i < e->faceCount; ++i) {
    FOTREL_REPLACEFACEINFO& r = e->replaceSet->records[i];
    r.refFace = r.curFace = r.candidates[0] = ref.faces[i];
    r.candidateFrames[0] = e->refIndex;
    r.candidateCount = !detectedOnly || FOTREL_IsFaceDetected(&ref.faces[i]) ? 1 : 0;
    r.bestCandidate = 0;
  }
  return 0;
}

// Replace-face records from the engine's face lists; 21 without a face.
MRESULT ReplaceFaceRecords(FOTREL_ENGINE* e, const FOTREL_FACESET* faces) {
  if (faces->lists[e->refIndex].count <= 0) return FOTREL_NO_FACE_IN_REF;
  FOTREL_FACESET own = *faces;
  own.count = e->imageCount;
  MRESULT rc = FOTREL_FaceCopy(e, &own);
  if (rc) return rc;
  const FOTREL_FACELIST& ref = e->faceLists->lists[e->refIndex];
  if (ref.count <= 0) return FOTREL_NO_FACE_IN_REF;
  FreeQuiltaneForFace(e);  // sized by the previous run's person count
  if ((rc = InitReplaceFaceRecords(e, false))) return rc;
  return FOTREL_Report(e, 1);
}

// The frame turns (and zooms) more than its alignment follows.
bool turned(const FOTREL_ENGINE* e, int32_t frame) { return FOTREL_BeyondReach(e, frame); }

// Levels by which frame j's exposure moves mid-grey (128) against the
// reference's: its gain (1/256) and lift.
int32_t exposureShift(const FOTREL_ENGINE* e, int32_t j) {
  if (!e->gains || !e->lifts) return 0;
  return (e->gains[j] * 128 + 128) / 256 + e->lifts[j] - 128;
}

// Person k measures sharper, beyond the candidate order's dead band, in a
// frame that could not offer its face (its change region could not be told
// apart from the neighbours') than in the candidate chosen. Only a person
// the detector found in most frames counts: a box over an object measures
// noise in every frame.
bool sharpestRefused(const FOTREL_ENGINE* e, int32_t k) {
  const FOTREL_REPLACEFACEINFO& r = e->replaceSet->records[k];
  if (r.candidateCount <= 0 || !e->faceLists || e->faceLists->count < e->imageCount) return false;
  if (2 * FOTREL_TimesFound(e, k) <= e->imageCount) return false;
  const FOTREL_FACEINFO& best = r.candidates[r.bestCandidate];
  for (int32_t i = 0; i < e->imageCount; ++i) {
    if (i == e->refIndex || turned(e, i) || !e->blockOffsets || !e->blockOffsets[i] ||
        k >= e->faceLists->lists[i].count)
      continue;
    if (std::find(r.candidateFrames, r.candidateFrames + r.candidateCount, i) !=
        r.candidateFrames + r.candidateCount)
      continue;
    // What such a frame shows is not the face: its measure says nothing of
    // the face (see hiddenSharper).
    if (e->unlike && e->unlike[size_t(i) * e->faceCount + k]) continue;
    if (FOTREL_IsBestThanRef(&best, &e->faceLists->lists[i].faces[k])) return true;
  }
  return false;
}

// Person k's face is hidden in a frame (something else stands in front of
// it there, or the head is turned away) whose measure is above the chosen
// candidate's, and the chosen face does not stand out from the other frames
// that show it (kStandsOut times their median measure): the face's sharp
// frame may be the one where it is hidden. A face sharp in one frame and
// blurred in the others stands out by far more (10 to 20 times on the shared
// bursts' faces); blurs of different strength set the blurred frames apart
// by up to about 2.5 times. As for sharpestRefused, only a person the
// detector found in most frames counts.
constexpr int32_t kStandsOut = 3;
bool hiddenSharper(const FOTREL_ENGINE* e, int32_t k) {
  const FOTREL_REPLACEFACEINFO& r = e->replaceSet->records[k];
  if (!e->unlike || r.candidateCount <= 0 || !e->faceLists ||
      e->faceLists->count < e->imageCount || 2 * FOTREL_TimesFound(e, k) <= e->imageCount)
    return false;
  const FOTREL_FACEINFO& best = r.candidates[r.bestCandidate];
  const int32_t chosen = r.candidateFrames[r.bestCandidate];
  bool hidden = false;
  uint32_t shown[FOTREL_LIKE_MAX_FRAMES];
  int32_t n = 0;
  for (int32_t i = 0; i < e->imageCount && i < FOTREL_LIKE_MAX_FRAMES; ++i) {
    if (k >= e->faceLists->lists[i].count || turned(e, i)) continue;
    const FOTREL_FACEINFO& f = e->faceLists->lists[i].faces[k];
    if (e->unlike[size_t(i) * e->faceCount + k]) hidden = hidden || FOTREL_IsBestThanRef(&best, &f);
    else if (i != chosen) shown[n++] = f.metric & 0xFFFF;
  }
  if (!hidden) return false;
  if (n == 0) return true;
  for (int32_t i = 1; i < n; ++i)  // a few values: sorted in place
    for (int32_t j = i; j > 0 && shown[j] < shown[j - 1]; --j) std::swap(shown[j], shown[j - 1]);
  const uint32_t middle = n % 2 ? shown[n / 2] : (shown[n / 2 - 1] + shown[n / 2] + 1) / 2;
  return (best.metric & 0xFFFF) < kStandsOut * std::max<uint32_t>(middle, 1);
}

// Every person whose sharp face may be hidden in a frame (hiddenSharper)
// stays the reference's; true when one did.
bool HoldHidden(FOTREL_ENGINE* e) {
  bool any = false;
  for (int32_t k = 0; k < e->faceCount; ++k) {
    if (!hiddenSharper(e, k)) continue;
    FOTREL_REPLACEFACEINFO& r = e->replaceSet->records[k];
    for (int32_t j = 0; j < r.candidateCount; ++j)
      if (r.candidateFrames[j] == e->refIndex) r.bestCandidate = j;
    any = true;
  }
  return any;
}

MRESULT Judge(const FOTREL_ENGINE* e) {
  int32_t lum = 0, shift = 0, body = 0;
  bool dropped = false, exposed = false;
  for (int32_t j = 0; j < e->imageCount; ++j) {
    if (j == e->refIndex) continue;
    if (std::abs(e->lumOffsets[j]) > 10) ++lum;
    exposed = exposed || std::abs(exposureShift(e, j)) > 10;
    const FOTREL_BLOCKOFFSET* g = e->blockOffsets[j];
    if ((g && (std::abs(g->workGlobalX) > 20 || std::abs(g->workGlobalY) > 20)) || turned(e, j))
      ++shift;
    dropped = dropped || turned(e, j);
    // A face of this frame that could not be placed is not offered.
    for (int32_t k = 0; e->misplaced && k < e->faceCount; ++k)
      dropped = dropped || e->misplaced[size_t(j) * e->faceCount + k] != 0;
  }
  // A frame of another exposure: its faces are matched to the reference's
  // brightness, not taken as they are, and its measure is brought back by
  // the gain, which clipping and the skin band's shift bend.
  if (lum > 2 || exposed) return FOTREL_LUM_CHANGE;
  // A frame turned beyond what the alignment follows offers no face, nor
  // does a frame whose face could not be placed: a face sharp only there
  // cannot come from it.
  if (shift > 2 || dropped) return FOTREL_CAMERA_SHIFT;
  if (e->faceCount == 1 && !FOTREL_IsFaceDetected(&e->replaceSet->records[0].refFace))
    return FOTREL_CAMERA_SHIFT;
  const int32_t limit = std::min(e->imageCount / 2, 2);
  bool refused = false;
  for (int32_t k = 0; k < e->faceCount; ++k) {
    if (e->replaceSet->records[k].candidateCount <= limit) ++body;
    refused = refused || sharpestRefused(e, k);
  }
  return body > e->faceCount / 2 || refused ? FOTREL_BODY_MOVE_LARGE : 0;
}

}  // namespace

MRESULT FOTREL_TakesFrameSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 2;
  const int32_t r = ratioOf(width, height);
  // The working size CreateQuiltaneForImage makes.
  const int32_t w = (width / (4 * r)) * 4, h = (height / (2 * r)) * 2;
  return w < KOMG_MIN_WIDTH || h < KOMG_MIN_HEIGHT ? 2 : 0;
}

MRESULT FOTREL_FirstReplaceRefDetected(FOTREL_ENGINE* e) {
  if (!e || !e->faceLists || !e->faceLists->lists || e->refIndex < 0 ||
      e->refIndex >= e->faceLists->count || e->imageCount <= 0)
    return 2;
  if (e->faceLists->lists[e->refIndex].count <= 0) return FOTREL_NO_FACE_IN_REF;
  return InitReplaceFaceRecords(e, true);
}

MRESULT FOTREL_Init(MHandle* handle, const FOTREL_MEMPARAM* param) {
  if (!handle) return 2;
  *handle = nullptr;
  if (!param || !param->buffer) return 2;
  if (param->size <= kMinBlock) return 4;
  MHandle pool = MMemMgrCreate(param->buffer, uint32_t(param->size));
  if (!pool) return 4;
  auto* e = static_cast<FOTREL_ENGINE*>(MMemAlloc(pool, sizeof(FOTREL_ENGINE)));
  if (!e) return 4;
  std::memset(e, 0, sizeof(*e));
  e->pool = pool;
  e->size = int32_t(sizeof(FOTREL_ENGINE));
  e->maxFaceCount = 30;
  e->callback = param->callback;
  e->userData = param->userData;
  e->ownsResult = 0;
  *handle = e;
  return 0;
}

// Every run of an engine starts over: the image-level set-up (working
// reference, the tracker's reference features) and the sharpness metrics are
// made anew, reusing the first run's buffers, since a later run may bring
// another burst of the same shape with fresh face lists. So every run reports
// the same sequence 0, 1, 2 ... 100.
MRESULT FOTREL_ProcessFrames(MHandle handle, const FOTREL_IMAGESET* images, int32_t refIndex,
                             FOTREL_FACESET* faces, int32_t maxFaceCount) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!e) return 2;
  MRESULT rc = checkArguments(images, refIndex, faces);
  if (rc) return rc;
  const PIXB_OFFSCREEN* first = images->images[0];
  if (e->firstRun &&
      (images->imageCount != e->imageCount || first->width != e->width ||
       first->height != e->height || first->format != e->format))
    return 2;  // the buffers are sized for the first burst's shape
  if (images->reducedImages ? images->ratio <= 0 || (images->ratio & (images->ratio - 1))
                            : images->ratio != 0)
    return 2;
  if (!servedFormat(first->format)) return 2;
  int32_t ratio = 0, shift = 0;
  workingRatio(images, &ratio, &shift);
  if (e->firstRun && ratio != e->ratio) return 2;
  e->progress = 0;
  if ((rc = FOTREL_Report(e, 0))) return rc;
  e->refCopied = 0;
  e->maxFaceCount = maxFaceCount;
  e->imageCount = images->imageCount;
  e->refIndex = refIndex;
  e->ratio = ratio;
  e->shift = shift;
  e->width = first->width;
  e->height = first->height;
  e->format = first->format;
  e->reservedA = faces->reservedA;
  e->reservedB = faces->reservedB;
  if ((rc = CreateQuiltaneForImage(e))) return rc;
  FOTREL_ForgetChangeMaps(e, -1);
  // The trackers pick their reference features on their first matching.
  if (e->tracker) FOTRELKOMG_DestroyTracker(e->pool, &e->tracker);
  for (int32_t i = 0; i < e->imageCount; ++i) {
    e->turns[i] = 0, e->gains[i] = 256, e->lifts[i] = 0, e->motionKnown[i] = 0;
    for (int32_t c = 0; c < 3; ++c) e->balances[size_t(i) * 3 + c] = 256;
    float* m = e->motions + size_t(i) * 4;
    m[0] = 1.0f, m[1] = m[2] = m[3] = 0.0f;
  }
  const PIXB_OFFSCREEN* workRef = images->reducedImages ? images->reducedImages[refIndex] : nullptr;
  if ((rc = FOTREL_InitQUILTANEFromImage(e, images->images[refIndex], workRef))) return rc;
  e->firstRun = 1;
  if ((rc = FOTREL_Report(e, 1))) return rc;
  e->firstFrame = 0;
  for (int32_t i = 0; i < e->imageCount; ++i) e->matchReady[i] = 0;
  e->sharpnessDone = 0;
  if ((rc = FOTREL_GetFaceBlurInfo(e, images, faces))) return rc;
  if ((rc = FOTREL_CalAlignmentInfoFromImage(e, images, refIndex))) return rc;
  if ((rc = ReplaceFaceRecords(e, faces))) return rc;
  if ((rc = CreateQuiltaneForFace(e))) return rc;
  if ((rc = FOTREL_Report(e, 1))) return rc;
  if ((rc = FOTREL_CalFaceReplacedInfoFromImage(e, images, refIndex))) return rc;
  if ((rc = FOTREL_PersonSharpness(e, images))) return rc;
  // A frame whose face is not the person's offers none: its placement is
  // not asked for.
  if ((rc = FOTREL_FaceLikeness(e, images))) return rc;
  if ((rc = FOTREL_PlaceFaces(e, images))) return rc;
  // A turned frame's faces are not aligned: none of them is a candidate.
  for (int32_t i = 0; i < e->imageCount; ++i)
    if (i != refIndex && !turned(e, i)) FOTREL_GetRefReplaceFace(e, i);
  e->progress = kProgressDone;
  if ((rc = FOTREL_Report(e, 0))) return rc;
  const bool hidden = HoldHidden(e);
  rc = Judge(e);
  return rc == 0 && hidden ? FOTREL_BODY_MOVE_LARGE : rc;
}

MRESULT FOTREL_GetReplaceRect(MHandle handle, int32_t face, int32_t frame, MRECT* out) {
  const auto* e = static_cast<const FOTREL_ENGINE*>(handle);
  if (!e || !out || !e->replaceRects || face < 0 || face >= e->faceCount || frame < 0 ||
      frame >= e->imageCount)
    return 2;
  const int32_t* r = e->replaceRects + (size_t(frame) * e->faceCount + face) * 4;
  *out = MRECT{r[0], r[1], r[2], r[3]};
  return 0;
}

MRESULT FOTREL_GetReplaceFaceInfo(MHandle handle, FOTREL_REPLACEFACESET* out) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!e || !out || !e->replaceSet || !e->replaceSet->records || !e->composedFrame) return 0;
  out->count = e->faceCount;
  for (int32_t i = 0; i < e->faceCount; ++i) {
    FOTREL_REPLACEFACEINFO& r = e->replaceSet->records[i];
    const int32_t f = e->composedFrame[i];
    if (f >= 0 && f < e->imageCount) {
      r.curFace = e->faceLists->lists[f].faces[i];
      const FOTREL_BLOCKOFFSET* g = e->blockOffsets[f];
      if (g && e->faceCount > 1) {
        r.curFace.left += g->globalX;
        r.curFace.right += g->globalX;
        r.curFace.top += g->globalY;
        r.curFace.bottom += g->globalY;
      }
    }
    if (!out->records) continue;
    FOTREL_REPLACEFACEINFO& o = out->records[i];
    o.refFace = r.refFace;
    o.curFace = r.curFace;
    o.candidateCount = r.candidateCount;
    o.bestCandidate = r.bestCandidate;
    if (o.candidates)
      std::memcpy(o.candidates, r.candidates, sizeof(FOTREL_FACEINFO) * size_t(r.candidateCount));
    if (o.candidateFrames)
      std::memcpy(o.candidateFrames, r.candidateFrames, sizeof(int32_t) * size_t(r.candidateCount));
  }
  return 0;
}

MRESULT FOTREL_GetVersion(FOTREL_VERSION* v) {
  if (!v) return 2;
  static const char kNotice[] = "Tarvex camera components Ltd";  // 28 characters
  v->major = 1;
  v->minor = 0;
  v->build = 12021;
  v->revision = 107;
  std::memset(v->version, 0, sizeof(v->version));
  std::memset(v->date, 0, sizeof(v->date));
  std::memcpy(v->version, "Tarvex BestShot 1.0.12021.107", 29);  // 29 characters
  std::memcpy(v->date, "12/15/2026", 10);
  v->notice = kNotice;
  return 0;
}

MRESULT FOTREL_UnInit(MHandle* handle) {
  if (!handle) return 0;
  auto* e = static_cast<FOTREL_ENGINE*>(*handle);
  if (e) {
    MHandle p = e->pool;
    if (e->tracker) FOTRELKOMG_DestroyTracker(p, &e->tracker);
    if (e->focus) FOTRELTOLV_FOCUS_Uninit(p, e->focus);
    e->focus = nullptr;
    if (e->ownsResult && e->result) FOTRELFreeImage_XEL(&e->result, p);
    if (e->strip) FOTRELFreeImage_XEL(&e->strip, p);
    FOTRELTRegionLabel_Clear(p, &e->labels);
    if (e->workResult) FOTRELFreeImage_XEL(&e->workResult, p);
    if (e->workImages)
      for (int32_t i = 0; i < e->imageCount; ++i)
        if (e->workImages[i]) FOTRELFreeImage_XEL(&e->workImages[i], p);
    release(p, &e->workImages);
    release(p, &e->workMask);
    FreeQuiltaneForFace(e);
    if (e->blockOffsets)
      for (int32_t i = 0; i < e->imageCount; ++i) FOTREL_FreeBlockOffset(&e->blockOffsets[i], p);
    release(p, &e->blockOffsets);
    release(p, &e->stripBuffer);
    if (e->replaceSet) FOTREL_FreeReplaceFaceInfo(e, e->replaceSet);
    release(p, &e->replaceSet);
    if (e->faceLists) FOTREL_FreeFaceInfo(e, e->faceLists);
    release(p, &e->faceLists);
    if (e->matchTables)
      for (int32_t i = 0; i < e->imageCount; ++i) MMemFree(p, e->matchTables[i]);
    release(p, &e->matchTables);
    release(p, &e->matchReady);
    release(p, &e->bufA);
    release(p, &e->bufDelta);
    release(p, &e->bufB);
    release(p, &e->bufK);
    release(p, &e->lumOffsets);
    release(p, &e->gains);
    release(p, &e->lifts);
    release(p, &e->turns);
    release(p, &e->motions);
    release(p, &e->balances);
    release(p, &e->motionKnown);
    release(p, &e->changeBits);
    release(p, &e->changeKept);
    MMemFree(p, e);
    MMemMgrDestroy(p);
  }
  *handle = nullptr;
  return 0;
}
