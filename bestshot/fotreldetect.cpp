// Face detection adapter.
#include "bestshot/fotreldetect.h"

#include <cstring>
#include <utility>

#include "facedetect/fdapi.h"
#include "facedetect/fdsearch.h"
#include "platform/mmem.h"

namespace {
// The best-shot engine passes no progress callback and no user value.
MRESULT detectStill(MHandle context, MHandle engine, PIXB_OFFSCREEN* image, GLIM_FACERES* result) {
  return GLIM_StillImageFaceDetection(context, engine, image, result, nullptr, nullptr);
}

const FOTREL_DETECTOR kDefault = {&GLIM_InitialFaceEngine, &detectStill, &GLIM_UninitialFaceEngine};
}  // namespace

const FOTREL_DETECTOR* FOTREL_DefaultDetector() { return &kDefault; }

void SortFaceInfo(GLIM_FACERES* result) {
  for (int32_t i = 0; i < result->count; ++i)
    for (int32_t k = i + 1; k < result->count; ++k) {
      const int64_t d = int64_t(result->rects[i].left) - result->rects[k].left;
      const bool swap = d >= 30 ||
                        (d >= -30 && int64_t(result->rects[i].top) - result->rects[k].top >= 30);
      if (swap) {
        std::swap(result->rects[i], result->rects[k]);
        std::swap(result->orientations[i], result->orientations[k]);
      }
    }
}

MRESULT FOTREL_DetectFace(const FOTREL_IMAGESET* images, FOTREL_FACELIST* lists,
                          FOTREL_FNPROGRESS poll, void* user) {
  return FOTREL_DetectFaceWith(&kDefault, images, lists, poll, user);
}

MRESULT FOTREL_DetectFaceWith(const FOTREL_DETECTOR* det, const FOTREL_IMAGESET* images,
                              FOTREL_FACELIST* lists, FOTREL_FNPROGRESS poll, void* user) {
  return FOTREL_DetectFaceCounted(det, images, lists, nullptr, poll, user);
}

namespace {
// The `keep` largest of result's faces (by area, the earlier among equals)
// moved to its front, in the order found; the count cut to keep.
void KeepLargest(GLIM_FACERES* result, int32_t keep) {
  while (result->count > keep) {
    int32_t smallest = 0;
    int64_t least = -1;
    for (int32_t k = 0; k < result->count; ++k) {
      const MRECT& r = result->rects[k];
      const int64_t area = (int64_t(r.right) - r.left) * (int64_t(r.bottom) - r.top);
      if (least < 0 || area <= least) least = area, smallest = k;
    }
    for (int32_t k = smallest; k + 1 < result->count; ++k) {
      result->rects[k] = result->rects[k + 1];
      result->orientations[k] = result->orientations[k + 1];
    }
    --result->count;
  }
}
}  // namespace

MRESULT FOTREL_DetectFaceCounted(const FOTREL_DETECTOR* det, const FOTREL_IMAGESET* images,
                                 FOTREL_FACELIST* lists, int32_t* found, FOTREL_FNPROGRESS poll,
                                 void* user) {
  if (!det || !images || !lists || (images->imageCount > 0 && !images->images)) return 2;
  for (int32_t j = 0; j < images->imageCount; ++j)
    if (!images->images[j]) return 2;
  if (!det->init || !det->detect || !det->uninit) return 3;
  void* block = MMemAlloc(nullptr, FOTREL_DETECT_BLOCK);
  if (!block) return 4;
  MHandle pool = MMemMgrCreate(block, FOTREL_DETECT_BLOCK);
  constexpr int32_t kSearch = FOTREL_DETECT_SEARCH_FACES;
  MRECT* rects = static_cast<MRECT*>(MMemAlloc(nullptr, sizeof(MRECT) * kSearch));
  auto* codes = static_cast<int32_t*>(MMemAlloc(nullptr, sizeof(int32_t) * kSearch));
  MRESULT rc = (!pool || !rects || !codes) ? 4 : 0;
  MHandle engine = nullptr;
  if (rc == 0) rc = det->init(pool, &engine, 8, 30, kSearch);
  for (int32_t j = 0; rc == 0 && j < images->imageCount; ++j) {
    // Detection is the longest stage: a cancel is heard between frames.
    if (poll && (rc = poll(j, user)) != 0) break;
    GLIM_FACERES res{rects, 0, codes};
    std::memset(rects, 0, sizeof(MRECT) * kSearch);
    std::memset(codes, 0, sizeof(int32_t) * kSearch);
    // The detector works on even sides and evens the record it is given:
    // it gets a copy, so the caller's frames keep their size.
    PIXB_OFFSCREEN frame = *images->images[j];
    rc = det->detect(pool, engine, &frame, &res);
    if (rc) break;
    // A detector reporting more than the arrays hold is cut to them.
    if (res.count < 0) res.count = 0;
    if (res.count > kSearch) res.count = kSearch;
    if (found) found[j] = res.count;
    KeepLargest(&res, FOTREL_DETECT_MAX_FACES);
    lists[j].count = res.count;
    SortFaceInfo(&res);
    for (int32_t k = 0; k < res.count; ++k) {
      FOTREL_FACEINFO& f = lists[j].faces[k];
      f.left = rects[k].left;
      f.top = rects[k].top;
      f.right = rects[k].right;
      f.bottom = rects[k].bottom;
      f.orient = codes[k] >= 1 && codes[k] <= 12 ? codes[k] : 0;
      f.scoreA = 0;
      f.scoreB = 0;
    }
  }
  if (engine) det->uninit(pool, engine);
  MMemFree(nullptr, codes);
  MMemFree(nullptr, rects);
  if (pool) MMemMgrDestroy(pool);
  MMemFree(nullptr, block);
  return rc;
}
