// Cross-frame face matching: entry k of every frame's engine list is person k.
#include <algorithm>
#include <cstring>

#include "bestshot/fotrelface.h"
#include "platform/mmem.h"

namespace {

FOTREL_FACEINFO Moved(const FOTREL_FACEINFO& f, int32_t dx, int32_t dy) {
  FOTREL_FACEINFO m = f;
  m.left += dx;
  m.right += dx;
  m.top += dy;
  m.bottom += dy;
  return m;
}

FOTREL_FACEINFO CarriedOver(const FOTREL_FACEINFO& f, int32_t dx, int32_t dy, int32_t frame) {
  FOTREL_FACEINFO m = Moved(f, dx, dy);
  m.metric = uint32_t(frame) << 16;  // sharpness 0
  return m;
}

// Full-resolution global offset of a frame; 0 without block offsets.
bool GlobalOffset(const FOTREL_ENGINE* e, int32_t frame, int32_t* gx, int32_t* gy) {
  if (!e->blockOffsets || frame < 0 || frame >= e->imageCount || !e->blockOffsets[frame])
    return false;
  *gx = e->blockOffsets[frame]->globalX;
  *gy = e->blockOffsets[frame]->globalY;
  return true;
}

// Best match with a scratch copy of the flags, so the real flags stay as they are.
int32_t BestMatch(const FOTREL_FACEINFO* f, const FOTREL_FACELIST* list, const int32_t* flags,
                  int32_t* scratch, int32_t dx, int32_t dy) {
  std::memcpy(scratch, flags, sizeof(int32_t) * size_t(std::max(list->count, 0)));
  int32_t best = -1;
  FOTREL_FindBestMatchFace(f, list, scratch, &best, dx, dy);
  return best;
}

// Frame face m that is person k's best match and has person k as its own
// best (both not yet taken): both marked taken and m returned; -1 otherwise.
int32_t MutualMatch(const FOTREL_FACELIST* persons, int32_t k, const FOTREL_FACELIST* frame,
                    int32_t* takenA, int32_t* takenB, int32_t* scratch, int32_t dx, int32_t dy) {
  const int32_t m = BestMatch(&persons->faces[k], frame, takenB, scratch, dx, dy);
  if (m < 0 || takenB[m] != 0) return -1;
  if (BestMatch(&frame->faces[m], persons, takenA, scratch, -dx, -dy) != k) return -1;
  takenA[k] = takenB[m] = 1;
  return m;
}

void RemovePerson(FOTREL_FACEHEADER* h, FOTREL_FACELIST* g, int32_t k) {
  for (int32_t j = 0; j < h->count; ++j) {
    FOTREL_FACELIST& l = h->lists[j];
    if (k >= l.count) continue;
    std::memmove(l.faces + k, l.faces + k + 1, sizeof(FOTREL_FACEINFO) * size_t(l.count - k - 1));
    --l.count;
  }
  std::memmove(g->faces + k, g->faces + k + 1, sizeof(FOTREL_FACEINFO) * size_t(g->count - k - 1));
  --g->count;
}

}  // namespace

MRESULT FOTREL_MatchFace(FOTREL_ENGINE* engine, const FOTREL_FACELIST* unionList,
                         const FOTREL_FACELIST* gathered, const FOTREL_FACELIST* frameFaces,
                         FOTREL_FACELIST* refList, FOTREL_FACELIST* frameList,
                         FOTREL_FACELIST* newFaces, int32_t* countOut, int32_t* takenA,
                         int32_t* takenB, int32_t* scratch, int32_t n, int32_t frame) {
  int32_t gx = 0, gy = 0;
  GlobalOffset(engine, frame, &gx, &gy);
  std::fill(takenA, takenA + n, 0);
  std::fill(takenB, takenB + n, 0);
  int32_t c = 0;
  newFaces->count = 0;
  const int32_t persons = std::min(gathered->count, unionList->count);
  for (int32_t k = 0; k < persons && c < n; ++k) {
    const int32_t m = MutualMatch(unionList, k, frameFaces, takenA, takenB, scratch, gx, gy);
    refList->faces[c] = gathered->faces[k];
    frameList->faces[c] = m >= 0 ? frameFaces->faces[m] : CarriedOver(gathered->faces[k], -gx, -gy, frame);
    ++c;
  }
  for (int32_t m = 0; m < frameFaces->count && c < n; ++m) {
    if (takenB[m]) continue;
    frameList->faces[c] = frameFaces->faces[m];
    refList->faces[c] = CarriedOver(frameFaces->faces[m], gx, gy, frame);
    newFaces->faces[newFaces->count++] = refList->faces[c];
    ++c;
  }
  refList->count = frameList->count = c;
  *countOut = c;
  return 0;
}

MRESULT FOTREL_AddFace(FOTREL_ENGINE* engine, const FOTREL_FACELIST* gathered,
                       FOTREL_FACELIST* list, FOTREL_FACEINFO* out, int32_t* takenA,
                       int32_t* takenB, int32_t* scratch, int32_t n, int32_t frame, int32_t dx,
                       int32_t dy) {
  (void)engine;
  std::fill(takenA, takenA + n, 0);
  std::fill(takenB, takenB + n, 0);
  int32_t c = 0;
  for (int32_t k = 0; k < gathered->count && c < n; ++k) {
    const int32_t m = MutualMatch(gathered, k, list, takenA, takenB, scratch, dx, dy);
    out[c] = m >= 0 ? list->faces[m] : CarriedOver(gathered->faces[k], -dx, -dy, frame);
    ++c;
  }
  std::memcpy(list->faces, out, sizeof(FOTREL_FACEINFO) * size_t(c));
  list->count = c;
  return 0;
}

namespace {

struct Scratch {
  int32_t* ints = nullptr;  // A, B and the flag copy, n each
  FOTREL_FACEINFO* faces = nullptr;  // new faces, gathered, union, n each
};

int32_t detectionsOf(const FOTREL_FACEHEADER* h, int32_t k) {
  int32_t n = 0;
  for (int32_t j = 0; j < h->count; ++j)
    if (k < h->lists[j].count && FOTREL_IsFaceDetected(&h->lists[j].faces[k])) ++n;
  return n;
}

// The upright faces share at least half of the smaller one's area.
// Turning a box upright moves it without changing its size.
bool heavyOverlap(const FOTREL_FACEINFO& a, const FOTREL_FACEINFO& b) {
  const int64_t sa = int64_t(a.right - a.left) * (a.bottom - a.top);
  const int64_t sb = int64_t(b.right - b.left) * (b.bottom - b.top);
  const int64_t smaller = std::min(sa, sb);
  return smaller > 0 && 2 * int64_t(FOTREL_FaceArea(&a, &b, 0, 0)) >= smaller;
}

// One face that the detector boxed twice in some frames becomes two persons
// whose faces lie on each other in most frames (where one of them is not
// detected it is carried over onto the same place). They are merged: the
// person detected in more frames stays (the earlier on a tie) and takes the
// other's detections where it has none, so the face has one set of
// candidates and is composed once.
// Persons k and m lie on each other in more than half of the frames that
// hold both.
bool OnEachOther(const FOTREL_FACEHEADER* h, int32_t k, int32_t m) {
  int32_t both = 0, heavy = 0;
  for (int32_t j = 0; j < h->count; ++j) {
    const FOTREL_FACELIST& l = h->lists[j];
    if (m >= l.count) continue;
    ++both;
    if (heavyOverlap(l.faces[k], l.faces[m])) ++heavy;
  }
  return both > 0 && 2 * heavy > both;
}

// Person m merged into person k (see MergeDoubledPersons) and removed.
void MergeInto(FOTREL_ENGINE* e, FOTREL_FACEHEADER* h, FOTREL_FACELIST* g, int32_t k, int32_t m) {
  const bool swap = detectionsOf(h, m) > detectionsOf(h, k);
  for (int32_t j = 0; j < h->count; ++j) {
    FOTREL_FACELIST& l = h->lists[j];
    if (m >= l.count) continue;
    if (swap) std::swap(l.faces[k], l.faces[m]);
    if (!FOTREL_IsFaceDetected(&l.faces[k]) && FOTREL_IsFaceDetected(&l.faces[m]))
      l.faces[k] = l.faces[m];
  }
  const int32_t r = e->refIndex;
  if (m < h->lists[r].count) g->faces[k] = h->lists[r].faces[k];
  RemovePerson(h, g, m);
}

void MergeDoubledPersons(FOTREL_ENGINE* e, FOTREL_FACEHEADER* h, FOTREL_FACELIST* g) {
  for (int32_t k = 0; k < g->count; ++k)
    for (int32_t m = k + 1; m < g->count;) {
      if (!OnEachOther(h, k, m)) ++m;
      else MergeInto(e, h, g, k, m);  // the next person moves to index m
    }
}

// Persons detected in one frame only are unmarked; above the maximum, persons
// detected in few frames are unmarked too (person 0 is kept).
void DropRarePersons(FOTREL_ENGINE* e, FOTREL_FACEHEADER* h, FOTREL_FACELIST* g, int32_t* marked,
                     int32_t* detections) {
  int32_t marks = 0;
  for (int32_t k = 0; k < g->count; ++k) {
    detections[k] = detectionsOf(h, k);
    marked[k] = detections[k] > 1 ? 1 : 0;
    marks += marked[k];
  }
  for (int32_t t = 2; marks > e->maxFaceCount && t <= h->count; ++t)
    for (int32_t k = g->count - 1; k >= 1 && marks > e->maxFaceCount; --k)
      if (marked[k] && detections[k] <= t) {
        marked[k] = 0;
        --marks;
      }
  if (marks > 0 && g->count > 1)
    for (int32_t k = g->count - 1; k >= 0; --k)
      if (!marked[k]) RemovePerson(h, g, k);
}

}  // namespace

MRESULT FOTREL_FaceCopy(FOTREL_ENGINE* engine, const FOTREL_FACESET* set) {
  if (!engine || !set || set->count <= 0 || !set->lists) return 2;
  const int32_t frames = set->count;
  const int32_t r = engine->refIndex;
  if (r < 0 || r >= frames) return 2;
  if (!engine->faceLists) {
    engine->faceLists =
        static_cast<FOTREL_FACEHEADER*>(MMemAlloc(engine->pool, sizeof(FOTREL_FACEHEADER)));
    if (!engine->faceLists) return 4;
    std::memset(engine->faceLists, 0, sizeof(FOTREL_FACEHEADER));
  }
  FOTREL_FACEHEADER* h = engine->faceLists;
  FOTREL_FreeFaceInfo(engine, h);
  int32_t largest = 0;
  for (int32_t i = 0; i < frames; ++i) largest = std::max(largest, set->lists[i].count);
  const int64_t n64 = int64_t(frames) * std::max(largest, engine->maxFaceCount);
  if (n64 > 0x10000) return 2;
  const int32_t n = std::max(int32_t(n64), 1);
  Scratch s;
  s.ints = static_cast<int32_t*>(MMemAlloc(engine->pool, uint32_t(sizeof(int32_t)) * 3u * uint32_t(n)));
  s.faces = static_cast<FOTREL_FACEINFO*>(
      MMemAlloc(engine->pool, uint32_t(sizeof(FOTREL_FACEINFO)) * 3u * uint32_t(n)));
  MRESULT res = (s.ints && s.faces) ? FOTREL_CreateFaceInfo(engine, h, frames, n) : 4;
  if (res == 0) {
    h->reservedA = set->reservedA;
    h->reservedB = set->reservedB;
    int32_t *a = s.ints, *b = s.ints + n, *scratch = s.ints + 2 * n;
    FOTREL_FACELIST fresh{s.faces, 0}, g{s.faces + n, 0}, u{s.faces + 2 * n, 0};
    const FOTREL_FACELIST& ref = set->lists[r];
    g.count = u.count = std::min(ref.count, n);
    std::memcpy(g.faces, ref.faces, sizeof(FOTREL_FACEINFO) * size_t(g.count));
    std::memcpy(u.faces, ref.faces, sizeof(FOTREL_FACEINFO) * size_t(g.count));
    // A lone reference frame keeps its own faces.
    std::memcpy(h->lists[r].faces, ref.faces, sizeof(FOTREL_FACEINFO) * size_t(g.count));
    h->lists[r].count = g.count;
    for (int32_t i = 0; i < frames; ++i) {
      if (i == r) continue;
      int32_t count = 0;
      FOTREL_MatchFace(engine, &u, &g, &set->lists[i], &h->lists[r], &h->lists[i], &fresh, &count,
                       a, b, scratch, n, i);
      const int32_t growth = count - g.count;
      std::memcpy(g.faces, h->lists[r].faces, sizeof(FOTREL_FACEINFO) * size_t(count));
      g.count = u.count = count;
      if (growth > 0 && i > 0) {
        int32_t dx = 0, dy = 0;
        for (int32_t j = 0; j < i; ++j) {
          if (j == r) continue;
          GlobalOffset(engine, j, &dx, &dy);  // the last offset found stays otherwise
          FOTREL_AddFace(engine, &g, &h->lists[j], fresh.faces, a, b, scratch, n, i, dx, dy);
        }
      }
      std::memcpy(u.faces, g.faces, sizeof(FOTREL_FACEINFO) * size_t(g.count));
      for (int32_t j = 0; j <= i; ++j) {
        if (j == r) continue;
        const FOTREL_FACELIST& l = h->lists[j];
        for (int32_t k = 0; k < u.count && k < l.count; ++k) FOTREL_GrowBox(&u.faces[k], l.faces[k]);
      }
    }
    MergeDoubledPersons(engine, h, &g);
    DropRarePersons(engine, h, &g, a, b);
    for (int32_t j = 0; j < frames; ++j)
      h->lists[j].count = std::min(h->lists[j].count, std::max(engine->maxFaceCount, 0));
  }
  MMemFree(engine->pool, s.faces);
  MMemFree(engine->pool, s.ints);
  return res;
}

MRESULT FOTREL_CreateReplaceFaceInfo(FOTREL_ENGINE* engine, FOTREL_REPLACEFACESET* set,
                                     int32_t imageCount, int32_t faceCount) {
  if (!engine || !set || imageCount < 0 || faceCount < 0 || imageCount > 0x10000 ||
      faceCount > 0x10000)
    return 2;
  set->count = faceCount;
  set->records = static_cast<FOTREL_REPLACEFACEINFO*>(MMemAlloc(
      engine->pool, uint32_t(sizeof(FOTREL_REPLACEFACEINFO)) * uint32_t(std::max(faceCount, 1))));
  if (!set->records) return 4;
  std::memset(set->records, 0, sizeof(FOTREL_REPLACEFACEINFO) * size_t(faceCount));
  const uint32_t m = uint32_t(std::max(imageCount, 1));
  for (int32_t i = 0; i < faceCount; ++i) {
    FOTREL_REPLACEFACEINFO& rec = set->records[i];
    rec.candidates = static_cast<FOTREL_FACEINFO*>(
        MMemAlloc(engine->pool, uint32_t(sizeof(FOTREL_FACEINFO)) * m));
    rec.candidateFrames = static_cast<int32_t*>(MMemAlloc(engine->pool, uint32_t(sizeof(int32_t)) * m));
    if (!rec.candidates || !rec.candidateFrames) {
      FOTREL_FreeReplaceFaceInfo(engine, set);
      return 4;
    }
  }
  return 0;
}

MRESULT FOTREL_FreeReplaceFaceInfo(FOTREL_ENGINE* engine, FOTREL_REPLACEFACESET* set) {
  if (!engine || !set || !set->records) return 0;
  for (int32_t i = 0; i < set->count; ++i) {
    if (set->records[i].candidates) MMemFree(engine->pool, set->records[i].candidates);
    if (set->records[i].candidateFrames) MMemFree(engine->pool, set->records[i].candidateFrames);
  }
  MMemFree(engine->pool, set->records);
  set->records = nullptr;
  return 0;
}

MRESULT FOTREL_MoveFaceRectByAlignment(FOTREL_ENGINE* engine, FOTREL_REPLACEFACESET* records,
                                       FOTREL_FACELIST* list, int32_t dx, int32_t dy,
                                       int32_t frame) {
  if (!engine || !list) return 2;
  for (int32_t i = 0; i < list->count; ++i) {
    FOTREL_FACEINFO& f = list->faces[i];
    const int32_t origin = int32_t(f.metric >> 16);
    int32_t gx = 0, gy = 0;
    if (origin == frame) {
      f = Moved(f, -dx, -dy);
    } else if (origin < frame && origin != engine->refIndex) {
      GlobalOffset(engine, origin, &gx, &gy);
      f = Moved(f, gx - dx, gy - dy);
    }
    if (records && records->records && i < records->count) {
      FOTREL_FACEINFO& rf = records->records[i].refFace;
      if (int32_t(rf.metric >> 16) == frame) rf = Moved(rf, dx, dy);
    }
  }
  return 0;
}
