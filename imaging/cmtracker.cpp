// Tracker handle, frame intake, feature detection in 20 cells and the
// forward-backward tracking of both library variants.
#include <cstring>

#include "imaging/cmcorner.h"
#include "imaging/cmlkpyramid.h"
#include "imaging/cmtracker_int.h"

namespace {

// What the two libraries' trackers do differently.
struct Variant {
  bool inliers;       // inlier arrays, 5-pixel pruning
  bool limitPoints;   // detection stops above 78 points
  bool insideTest;    // a point counts only inside the frame
  bool packedInput;   // input type 16
  float fixedLimit;   // motion limit in pixels; 0: 0.08 x width
};
constexpr Variant kRemoval{true, true, true, true, 0.0f};
constexpr Variant kBestShot{false, false, false, false, 30.0f};

constexpr int32_t kWindow = 15;  // half-size: 31 x 31 pixels
constexpr int32_t kLevels = 3;

inline bool lumaInput(int32_t type) { return type == KOMG_INPUT_LUMA || type == KOMG_INPUT_LUMA8; }

inline float absf(float v) { return v < 0 ? -v : v; }

template <typename T>
void freeBuffer(MHandle memory, T*& p) {
  void* v = p;
  ZELKcmFree(memory, &v);
  p = nullptr;
}

void releaseAll(MHandle memory, KOMG_Tracker* t) {
  freeBuffer(memory, t->referencePoints);
  freeBuffer(memory, t->tracked);
  freeBuffer(memory, t->backTracked);
  freeBuffer(memory, t->forwardCopy);
  freeBuffer(memory, t->inlierReferenceX);
  freeBuffer(memory, t->inlierCurrentX);
  freeBuffer(memory, t->inlierReferenceY);
  freeBuffer(memory, t->inlierCurrentY);
  ZELKcmReleaseImage(memory, &t->currentPyramid);
  ZELKcmReleaseImage(memory, &t->referencePyramid);
  ZELKcmReleaseImage(memory, &t->reference);
  if (t->current && lumaInput(t->inputType)) {
    t->current->data = nullptr;  // the caller's plane
    t->current->dataOrigin = nullptr;
    ZELKcmReleaseImageHeader(memory, &t->current);
  }
  ZELKcmReleaseImage(memory, &t->current);
}

int32_t createTracker(const Variant& v, KOMG_Tracker** holder, int32_t width, int32_t height,
                      int32_t type, MHandle memory) {
  if (!holder) return CM_STS_NULL;
  *holder = nullptr;
  auto* t = static_cast<KOMG_Tracker*>(ZELKcmAlloc(memory, sizeof(KOMG_Tracker)));
  if (!t) return CM_STS_NO_MEMORY;
  std::memset(t, 0, sizeof *t);
  t->inputType = type;
  const cmSize size{width, height}, half{width, height / 2};
  t->current = lumaInput(type) ? ZELKcmCreateImageHeader(memory, size, CM_DEPTH_8U, 1)
                               : ZELKcmCreateImage(memory, size, CM_DEPTH_8U, 1);
  t->reference = ZELKcmCreateImage(memory, size, CM_DEPTH_8U, 1);
  t->currentPyramid = ZELKcmCreateImage(memory, half, CM_DEPTH_8U, 1);
  t->referencePyramid = ZELKcmCreateImage(memory, half, CM_DEPTH_8U, 1);
  const uint32_t pairs = KOMG_MAX_POINTS * sizeof(cmPoint2D32f);
  t->referencePoints = static_cast<cmPoint2D32f*>(ZELKcmAlloc(memory, pairs));
  t->tracked = static_cast<cmPoint2D32f*>(ZELKcmAlloc(memory, pairs));
  t->backTracked = static_cast<cmPoint2D32f*>(ZELKcmAlloc(memory, pairs));
  t->forwardCopy = static_cast<cmPoint2D32f*>(ZELKcmAlloc(memory, pairs));
  bool ok = t->current && t->reference && t->currentPyramid && t->referencePyramid &&
            t->referencePoints && t->tracked && t->backTracked && t->forwardCopy;
  if (v.inliers) {
    const uint32_t floats = KOMG_MAX_POINTS * sizeof(float);
    t->inlierReferenceX = static_cast<float*>(ZELKcmAlloc(memory, floats));
    t->inlierCurrentX = static_cast<float*>(ZELKcmAlloc(memory, floats));
    t->inlierReferenceY = static_cast<float*>(ZELKcmAlloc(memory, floats));
    t->inlierCurrentY = static_cast<float*>(ZELKcmAlloc(memory, floats));
    ok = ok && t->inlierReferenceX && t->inlierCurrentX && t->inlierReferenceY && t->inlierCurrentY;
  }
  if (!ok) {
    releaseAll(memory, t);
    void* p = t;
    ZELKcmFree(memory, &p);
    return CM_STS_NO_MEMORY;
  }
  t->detectNext = 1;
  t->direction = -2;
  t->pyramidLevels = kLevels;
  *holder = t;
  return CM_STS_OK;
}

int32_t intake(const Variant& v, KOMG_Tracker* t, const uint8_t* frame) {
  cmImage* cur = t->current;
  switch (t->inputType) {
    case KOMG_INPUT_LUMA:
    case KOMG_INPUT_LUMA8:
      cur->data = const_cast<uint8_t*>(frame);
      cur->dataOrigin = cur->data;
      return CM_STS_OK;
    case KOMG_INPUT_RGB24:
    case KOMG_INPUT_BGR24:
      return CM_RGB24ToGrey(frame, cur->width, cur->height, cur,
                            t->inputType == KOMG_INPUT_RGB24 ? 0 : 1);
    case KOMG_INPUT_YCBYCR:
      if (!v.packedInput) break;
      {
        const int64_t stride = (2 * int64_t{cur->width} + 3) & ~int64_t{3};
        for (int32_t y = 0; y < cur->height; ++y) {
          const uint8_t* s = frame + y * stride;
          uint8_t* d = cur->data + intptr_t(y) * cur->rowStep;
          for (int32_t x = 0; x < cur->width; ++x) d[x] = s[2 * x];
        }
      }
      return CM_STS_OK;
    default:
      break;
  }
  return CM_STS_FORMAT;
}

// Up to two corners of each of the 5 x 4 cells, kept apart by a third of the
// smaller cell side.
int32_t detect(const Variant& v, MHandle memory, KOMG_Tracker* t, int32_t* status) {
  if (lumaInput(t->inputType)) {
    if (t->current->width == t->reference->width && t->current->height == t->reference->height)
      std::memcpy(t->reference->data, t->current->data,
                  size_t(t->reference->height) * size_t(t->reference->rowStep));
  } else {
    cmImage* swap = t->current;
    t->current = t->reference;
    t->reference = swap;
  }
  const cmImage* ref = t->reference;
  const int32_t cw = (ref->width - 20) / 5, ch = (ref->height - 20) / 4;
  cmImage* cell = nullptr;
  if (cw > 0 && ch > 0) cell = ZELKcmCreateImage(memory, {cw, ch}, ref->depth, ref->channels);
  if (!cell) return CM_STS_NULL;
  const int32_t minDistance = (cw < ch ? cw : ch) / 3;
  const int64_t minDistance2 = int64_t{minDistance} * minDistance;
  const int32_t cap = v.limitPoints ? 78 : KOMG_MAX_POINTS - 1;
  bool full = false;
  for (int32_t i = 0; i < 4 && !full; ++i) {
    const int32_t y0 = 10 + i * ch;
    for (int32_t j = 0; j < 5 && !full; ++j) {
      const int32_t x0 = j * cw;
      for (int32_t r = 0; r < ch; ++r)
        std::memcpy(cell->data + intptr_t(r) * cell->rowStep,
                    ref->data + intptr_t(y0 + r) * ref->rowStep + intptr_t(x0) * ref->channels,
                    size_t(cw) * size_t(ref->channels));
      cmPoint2D32f corners[2];
      int32_t found = 2;
      ZELKcmGoodFeaturesToTrack(memory, cell, corners, &found, 0.01f, minDistance);
      if (t->pointCount > cap) break;
      for (int32_t c = 0; c < found && !full; ++c) {
        const cmPoint2D32f p{corners[c].x + float(x0), corners[c].y + float(y0)};
        bool near = false;
        for (int32_t k = 0; k < t->pointCount && !near; ++k) {
          const int64_t dX = int64_t(p.x - t->referencePoints[k].x);
          const int64_t dY = int64_t(p.y - t->referencePoints[k].y);
          near = dX * dX + dY * dY < minDistance2;
        }
        if (!near) t->referencePoints[t->pointCount++] = p;
        full = t->pointCount > cap;
      }
    }
  }
  ZELKcmReleaseImage(memory, &cell);
  t->detectNext = 0;
  t->flowFlags = 0;
  t->featuresValid = 1;
  if (status) *status = KOMG_TRACK_OK;
  return CM_STS_OK;
}

// Forward from the reference, then back from the tracked positions.
int32_t flowBothWays(MHandle memory, KOMG_Tracker* t, uint8_t* forward, uint8_t* backward) {
  const int32_t n = t->pointCount;
  int32_t rc = ZELKcmCalcOpticalFlowPyrLK(
      memory, t->reference, t->current, t->referencePyramid, t->currentPyramid, t->referencePoints,
      t->tracked, n, kWindow, kWindow, t->pyramidLevels, forward, nullptr,
      CM_TERMCRIT_ITER | CM_TERMCRIT_EPS, 10, 0.1f, t->flowFlags);
  if (rc) return rc;
  t->flowFlags |= CM_LKFLOW_PYR_A_READY;
  std::memcpy(t->backTracked, t->referencePoints, size_t(n) * sizeof(cmPoint2D32f));
  std::memcpy(t->forwardCopy, t->tracked, size_t(n) * sizeof(cmPoint2D32f));
  t->flowFlags |= CM_LKFLOW_PYR_B_READY;
  rc = ZELKcmCalcOpticalFlowPyrLK(
      memory, t->current, t->reference, t->currentPyramid, t->referencePyramid, t->forwardCopy,
      t->backTracked, n, kWindow, kWindow, t->pyramidLevels, backward, nullptr,
      CM_TERMCRIT_ITER | CM_TERMCRIT_EPS, 10, 0.1f, t->flowFlags);
  t->flowFlags &= ~(CM_LKFLOW_PYR_B_READY | CM_LKFLOW_INITIAL_GUESSES);
  return rc;
}

struct Accepted {
  int32_t considered = 0, count = 0;
  float sumX = 0, sumY = 0;
};

// Keeps the points tracked both ways that came back within a pixel and moved
// less than the limit; they go to the front of the pair lists.
Accepted acceptPoints(const Variant& v, KOMG_Tracker* t, const uint8_t* forward,
                      const uint8_t* backward) {
  const float limit = v.fixedLimit > 0 ? v.fixedLimit : 0.08f * float(t->current->width);
  const float w = float(t->current->width), h = float(t->current->height);
  auto inside = [&](cmPoint2D32f p) { return p.x >= 0 && p.x < w && p.y >= 0 && p.y < h; };
  Accepted a;
  for (int32_t k = 0; k < t->pointCount; ++k) {
    const cmPoint2D32f r = t->referencePoints[k], c = t->tracked[k], b = t->backTracked[k];
    if (!forward[k] || !backward[k]) continue;
    if (v.insideTest && !(inside(r) && inside(c))) continue;
    ++a.considered;
    if (!(absf(r.x - b.x) < 1 && absf(r.y - b.y) < 1 && absf(r.x - c.x) < limit &&
          absf(r.y - c.y) < limit))
      continue;
    const int32_t m = a.count++;
    t->displacement[m] = {r.x - c.x, r.y - c.y};
    if (v.inliers) {
      t->inlierReferenceX[m] = r.x;
      t->inlierCurrentX[m] = c.x;
      t->inlierReferenceY[m] = r.y;
      t->inlierCurrentY[m] = c.y;
    }
    t->backTracked[m] = r;
    t->forwardCopy[m] = c;
    a.sumX = a.sumX + t->displacement[m].x;
    a.sumY = a.sumY + t->displacement[m].y;
  }
  return a;
}

int32_t track(const Variant& v, MHandle memory, KOMG_Tracker* t, float* dx, float* dy,
              int32_t* status) {
  int32_t st = KOMG_TRACK_OK;
  t->acceptedCount = 0;
  // A reference without points measures nothing: the offset is unknown, as
  // when too few points agree, and (0, 0) is no measurement.
  if (t->pointCount <= 0) {
    if (status) *status = KOMG_TRACK_NONE_CONSIDERED;
    return KOMG_STS_TOO_FEW_POINTS;
  }
  auto* flags = static_cast<uint8_t*>(ZELKcmAlloc(memory, uint32_t(2 * t->pointCount)));
  if (!flags) {
    if (status) *status = st;
    return CM_STS_NO_MEMORY;
  }
  int32_t rc = flowBothWays(memory, t, flags, flags + t->pointCount);
  float x = 0, y = 0;
  if (rc == CM_STS_OK) {
    const Accepted a = acceptPoints(v, t, flags, flags + t->pointCount);
    t->acceptedCount = a.count;
    if (v.inliers) t->inlierCount = a.count;
    st = a.count > 0 ? KOMG_TRACK_OK
                     : a.considered == 0 ? KOMG_TRACK_NONE_CONSIDERED : KOMG_TRACK_NONE_ACCEPTED;
    // The removal's tracker says when it measured nothing: no point came
    // back and moved less than the limit (a pan beyond it); and when only a
    // third of them or fewer did (movers carry the rest, or a pan beyond
    // the limit left a few that locked onto something else).
    if (v.inliers && a.count == 0) rc = KOMG_STS_TOO_FEW_POINTS;
    if (a.count > 0) {
      const float mx = a.sumX / float(a.count), my = a.sumY / float(a.count);
      if (t->pointCount / 3 >= a.count) {
        x = mx, y = my;
        if (v.inliers) st = KOMG_TRACK_FEW_ACCEPTED;
      } else {
        if (v.inliers && a.count > 2) t->inlierCount = komgPruneInliers(t, a.count);
        if (!komgRobustMean(t->displacement, a.count, mx, my, &x, &y)) {
          rc = KOMG_STS_TOO_FEW_POINTS;
          st = KOMG_TRACK_NONE_ACCEPTED;
          x = y = 0;
        }
      }
    }
  }
  void* p = flags;
  ZELKcmFree(memory, &p);
  *dx = x;
  *dy = y;
  if (status) *status = st;
  return rc;
}

int32_t globalMatching(const Variant& v, MHandle memory, KOMG_Tracker* t, const uint8_t* frame,
                       float* dx, float* dy, int32_t* status) {
  if (!t || !frame || !dx || !dy) return CM_STS_NULL;
  *dx = 0.0f;
  *dy = 0.0f;
  t->lastStatus = KOMG_TRACK_OK;
  if (int32_t rc = intake(v, t, frame)) return rc;
  int32_t st = KOMG_TRACK_OK;
  const int32_t rc = t->detectNext ? detect(v, memory, t, &st) : track(v, memory, t, dx, dy, &st);
  t->lastStatus = st;
  if (status) *status = st;
  return rc;
}

}  // namespace

// What grows with the area: the reference, current and two half-height
// pyramid images, about 3 bytes a pixel with row padding, and the corner
// search's cell images (5 bytes a pixel of a twentieth of the frame);
// counted as 6. What grows with the longer side: the flow's pyramid filter
// (48 bytes), the corner search's derivative rows (32 bytes a column) and
// its three filter rings (about 12); counted as 96. What does not grow: the
// 31 x 31 flow window's patches (16 KiB), the point lists and the record
// (6 KiB) and each allocation's header and alignment (under 120 bytes, some
// 30 allocations live at once); counted as 32 KiB.
uint32_t ZELKKOMG_PoolBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t side = width > height ? width : height;
  const int64_t bytes = 6 * int64_t{width} * height + 96 * side + 32 * 1024;
  return bytes > 0x40000000 ? 0 : uint32_t(bytes);
}

int32_t ZELKKOMG_CreateTracker(KOMG_Tracker** tracker, int32_t width, int32_t height,
                               int32_t inputType, int32_t, int32_t, MHandle memory) {
  return createTracker(kRemoval, tracker, width, height, inputType, memory);
}

int32_t FOTRELKOMG_CreateTracker(KOMG_Tracker** tracker, int32_t width, int32_t height,
                                 int32_t inputType, int32_t, int32_t, MHandle memory) {
  return createTracker(kBestShot, tracker, width, height, inputType, memory);
}

void ZELKKOMG_DestroyTracker(MHandle memory, KOMG_Tracker** tracker) {
  if (!tracker || !*tracker) return;
  releaseAll(memory, *tracker);
  void* p = *tracker;
  ZELKcmFree(memory, &p);
  *tracker = nullptr;
}

int32_t ZELKKOMG_GlobalMatching(MHandle memory, KOMG_Tracker* tracker, const uint8_t* frame,
                                float* dx, float* dy, int32_t* status) {
  return globalMatching(kRemoval, memory, tracker, frame, dx, dy, status);
}

int32_t FOTRELKOMG_GlobalMatching(MHandle memory, KOMG_Tracker* tracker, const uint8_t* frame,
                                  float* dx, float* dy) {
  return globalMatching(kBestShot, memory, tracker, frame, dx, dy, nullptr);
}

int32_t CM_RGB24ToGrey(const uint8_t* source, int32_t width, int32_t height, cmImage* destination,
                       int32_t order) {
  if (!source || !destination || !destination->data) return CM_STS_NULL;
  if (width != destination->width || height != destination->height) return CM_STS_SIZES;
  const int64_t stride = (24 * int64_t{width} + 31) / 32 * 4;
  const int32_t r = order == 0 ? 0 : 2, b = 2 - r;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = source + y * stride;
    uint8_t* d = destination->data + intptr_t(y) * destination->rowStep;
    for (int32_t x = 0; x < width; ++x, s += 3)
      d[x] = uint8_t((306 * s[r] + 601 * s[1] + 117 * s[b] + 512) >> 10);
  }
  return CM_STS_OK;
}
