// Grouping of raw candidates, association with the known faces, and the
// completion of the face list at the end of a search.
#include <cstring>

#include "facedetect/fdapi.h"
#include "facedetect/fdsearch.h"

namespace {

const duqFaceCand& at(const duqSeq* s, int32_t i) {
  return *static_cast<const duqFaceCand*>(lomu_duqGetSeqElem(s, i, nullptr));
}

// Copy of a sequence's elements in a block of the memory context.
duqFaceCand* copyOut(const duqSeq* s, MHandle context) {
  const int32_t n = s->total;
  auto* a = static_cast<duqFaceCand*>(lomu_duqAlloc((n + 1) * int32_t(sizeof(duqFaceCand)), context));
  if (!a) return nullptr;
  for (int32_t i = 0; i < n; ++i) a[i] = at(s, i);
  return a;
}

int32_t* zeroed(int32_t n, MHandle context) {
  auto* m = static_cast<int32_t*>(lomu_duqAlloc((n + 1) * 4, context));
  if (m) std::memset(m, 0, size_t(n + 1) * 4);
  return m;
}

template <class T>
void release(T*& p, MHandle context) {
  void* v = p;
  lomu_duqFree(&v, context);
  p = nullptr;
}

// A sequence's candidates copied out with one zeroed int each (marks or
// labels), both from the memory context and released together, at the end of
// the scope or earlier by drop().
struct MarkedCopy {
  MHandle context;
  int32_t n;
  duqFaceCand* c;
  int32_t* marks;
  MarkedCopy(const duqSeq* s, MHandle ctx)
      : context(ctx), n(s->total), c(copyOut(s, ctx)), marks(zeroed(s->total, ctx)) {}
  MarkedCopy(const MarkedCopy&) = delete;
  MarkedCopy& operator=(const MarkedCopy&) = delete;
  ~MarkedCopy() { drop(); }
  bool ok() const { return c && marks; }
  void drop() {
    release(c, context);
    release(marks, context);
  }
};

bool inside(int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b) {
  return x >= l && x <= r && y >= t && y <= b;
}

// The rect of a known face grown on the side the rotation's chin points to.
MRECT grown(MRECT f, int32_t rotation) {
  const int32_t e = (f.right + 1 - f.left) / 20;
  if (rotation == 2) f.right += e;
  else if (rotation == 3) f.left += e;
  else if (rotation == 1) f.bottom += e;
  return f;
}

void markInside(const duqFaceCand* c, int32_t n, int32_t* marks, const MRECT& f) {
  for (int32_t j = 0; j < n; ++j)
    if (!marks[j] && inside(c[j].x + c[j].width / 2, c[j].y + c[j].height / 2, f.left, f.top,
                            f.right, f.bottom))
      marks[j] = 1;
}

int64_t overlap(const duqFaceCand& a, const duqFaceCand& b) {
  const int32_t l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  const int32_t r = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
  const int32_t d = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
  return r > l && d > t ? int64_t(r - l) * (d - t) : 0;
}

// Clusters the scratch candidates by overlap (num / 5 or / 4 of an area) and
// appends each cluster's representative to `out`.
void cluster(const duqSeq* scratch, duqSeq* out, int32_t rotation, int32_t factor,
             MHandle context) {
  MarkedCopy copy(scratch, context);
  if (!copy.ok()) return;
  const int32_t n = copy.n;
  const duqFaceCand* c = copy.c;
  int32_t* label = copy.marks;
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (label[i]) continue;
    const int32_t L = ++next;
    label[i] = L;
    for (bool changed = true; changed;) {
      changed = false;
      for (int32_t j = 0; j < n; ++j) {
        if (label[j] != L) continue;
        const int64_t aj = int64_t(c[j].width) * c[j].height;
        for (int32_t k = 0; k < n; ++k) {
          if (k == j || label[k]) continue;
          const int64_t ak = int64_t(c[k].width) * c[k].height;
          const int64_t big = aj > ak ? aj : ak, small = aj > ak ? ak : aj;
          if (small <= 0 || big / small >= 5) continue;
          const int64_t o = overlap(c[j], c[k]) * factor;
          if (o > 3 * aj || o > 3 * ak) {
            label[k] = L;
            changed = true;
          }
        }
      }
    }
  }
  for (int32_t L = 1; L <= next; ++L) {
    int32_t best = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (label[i] != L) continue;
      if (best < 0 || c[i].count > c[best].count) {
        best = i;
      } else if (c[i].count == c[best].count) {
        if (c[i].width < 25 && rotation == 1) best = i;
        else if (c[i].score > c[best].score) best = i;
      }
    }
    if (best >= 0) lomu_duqSeqPush(out, &c[best], context);
  }
}

// Scratch receives the candidates not strictly inside a much larger one.
void dropNested(const duqSeq* cands, duqSeq* scratch, MHandle context) {
  lomu_duqClearSeq(scratch);
  const int32_t n = cands->total;
  duqFaceCand* c = copyOut(cands, context);
  if (!c) return;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t ai = int64_t(c[i].width) * c[i].height;
    bool nested = false;
    for (int32_t j = 0; j < n && !nested; ++j)
      nested = j != i && int64_t(c[j].width) * c[j].height > 4 * ai && c[j].x < c[i].x &&
               c[j].y < c[i].y && c[i].x + c[i].width < c[j].x + c[j].width &&
               c[i].y + c[i].height < c[j].y + c[j].height;
    if (!nested) lomu_duqSeqPush(scratch, &c[i], context);
  }
  release(c, context);
}

// A strong group's face that the verification only has to confirm: it keeps
// the group's square, the better placed one.
constexpr int32_t kConfirmOnly = DUQ_CONFIRM_ONLY;

// Adds the eligible scratch candidates (mark 2) as new faces by priority.
void addFaces(duqFaceList* faces, duqFaceEngine* e, const duqSeq* scratch, int32_t* marks,
              bool trustGroups, int32_t* matches) {
  const int32_t n = scratch->total;
  while (duqLiveFaces(faces) < e->maxFaces) {
    int32_t best = -1;
    int64_t bestKey = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (marks[i] != 2) continue;
      const duqFaceCand& c = at(scratch, i);
      int64_t key;
      if (e->priority == 0) key = c.score;
      else if (e->priority & 1) {
        const int32_t dy = c.y + (c.width >> 1) - (e->workHeight >> 1);
        const int32_t dx = c.x + (c.width >> 1) - (e->workWidth >> 1);
        key = -(int64_t(dy < 0 ? -dy : dy) + (dx < 0 ? -dx : dx));
      } else {
        key = c.width;
      }
      if (best < 0 || key > bestKey) {
        best = i;
        bestKey = key;
      }
    }
    if (best < 0) break;
    const duqFaceCand& c = at(scratch, best);
    if (duqCoversLiveFace(faces, c)) {
      marks[best] = 1;  // kept among the leftovers, never a second report
      continue;
    }
    marks[best] = 0;
    const int32_t f = duqFreeSlot(faces);
    faces->states[f] = 1;
    faces->rects[f] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    faces->viewCodes[f] = c.view;
    faces->verified[f] = 0;
    ++*matches;
    if (c.count > 2) {
      if (trustGroups) {
        duqClearMaskUnder(e, c.x, c.y, c.width);
        faces->verified[f] = 1;
      } else {
        faces->verified[f] = kConfirmOnly;
      }
    }
    if (f == faces->count) ++faces->count;
  }
}

}  // namespace

int32_t duqLiveFaces(const duqFaceList* faces) {
  int32_t n = 0;
  for (int32_t i = 0; i < faces->count; ++i) n += faces->states[i] != 0;
  return n;
}

bool duqCoversLiveFace(const duqFaceList* faces, const duqFaceCand& c) {
  for (int32_t i = 0; i < faces->count; ++i) {
    if (!faces->states[i]) continue;
    const MRECT& f = faces->rects[i];
    const duqFaceCand face = {0, 0, f.left, f.top, f.right - f.left + 1, f.bottom - f.top + 1, 0};
    const int64_t a = int64_t(c.width) * c.height, b = int64_t(face.width) * face.height;
    if (2 * overlap(c, face) > (a < b ? a : b)) return true;
  }
  return false;
}

int32_t duqFreeSlot(const duqFaceList* faces) {
  for (int32_t i = 0; i < faces->count; ++i)
    if (!faces->states[i]) return i;
  return faces->count;
}

int32_t is_equal(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const duqFaceCand*>(pa);
  const auto* b = static_cast<const duqFaceCand*>(pb);
  const int32_t S = a->width < b->width ? a->width : b->width;
  const int32_t L = a->width > b->width ? a->width : b->width;
  const int32_t dx = (a->x + (a->width >> 1)) - (b->x + (b->width >> 1));
  const int32_t dy = (a->y + (a->width >> 1)) - (b->y + (b->width >> 1));
  const int32_t q = L >> 2;
  return dx <= q && -dx <= q && dy <= q && -dy <= q && L < (3 * S) >> 1;
}

void duqClearMaskUnder(duqFaceEngine* e, int32_t x, int32_t y, int32_t side) {
  duqImage* m = e->chromaMask;
  const int32_t x0 = (x > 0 ? x : 0) >> 1, y0 = (y > 0 ? y : 0) >> 1;
  int32_t cw = side >> 1, ch = side >> 1;
  if (cw > m->width - 1 - x0) cw = m->width - 1 - x0;
  if (ch > m->height - 1 - y0) ch = m->height - 1 - y0;
  for (int32_t r = y0; r < y0 + ch - 1; ++r)
    for (int32_t c = x0; c < x0 + cw; ++c) m->data[r * m->step + c] = 0;
}

void ReduceSearchSpace(MHandle context, duqSeq* cands, duqSeq* out, duqFaceEngine* e) {
  if (!cands || cands->total == 0) return;
  const int32_t lo = 16 * e->rotation - 1, hi = 16 * e->rotation + 4;
  duqSeq* scratch = e->scratchCands;
  lomu_duqClearSeq(scratch);
  const int32_t n = cands->total;
  for (int32_t i = 0; i < n; ++i)
    if (at(cands, i).view < lo || at(cands, i).view > hi) lomu_duqSeqPush(scratch, &at(cands, i), context);
  duqSeq* labels = nullptr;
  const int32_t classes =
      lomu_duqPartitionSeq(context, cands, cands->storage, &labels, is_equal, nullptr, 0);
  if (!labels) return;
  struct Acc {
    int32_t score, view;
    int64_t x, y, w;
    int32_t count;
  };
  auto* acc = static_cast<Acc*>(lomu_duqAlloc((classes + 1) * int32_t(sizeof(Acc)), context));
  if (!acc) {
    lomu_duqClearSeq(labels);
    return;
  }
  std::memset(acc, 0, size_t(classes + 1) * sizeof(Acc));
  for (int32_t i = 0; i < n; ++i) {
    const duqFaceCand& c = at(cands, i);
    const int32_t l = *static_cast<const int32_t*>(lomu_duqGetSeqElem(labels, i, nullptr));
    if (c.view < lo || c.view > hi || l < 0 || l >= classes) continue;
    Acc& a = acc[l];
    ++a.count;
    if (a.view != lo) a.view = c.view == lo + 1 ? lo : c.view;
    if (c.score > a.score) a.score = c.score;
    a.x += c.x;
    a.y += c.y;
    a.w += c.width;
  }
  lomu_duqClearSeq(labels);
  lomu_duqClearSeq(cands);
  for (int32_t l = 0; l < classes; ++l) {
    const Acc& a = acc[l];
    if (a.count >= 2) {
      const int64_t c2 = 2 * int64_t(a.count);
      const int32_t w = int32_t((a.count + 2 * a.w) / c2);
      const duqFaceCand g = {a.score, a.view, int32_t((a.count + 2 * a.x) / c2),
                             int32_t((a.count + 2 * a.y) / c2), w, w, a.count};
      lomu_duqSeqPush(out, &g, context);
    } else if (a.count == 1) {
      const duqFaceCand g = {a.score, a.view, int32_t(a.x), int32_t(a.y), int32_t(a.w),
                             int32_t(a.w), 1};
      lomu_duqSeqPush(cands, &g, context);
    }
  }
  for (int32_t i = 0; i < scratch->total; ++i) lomu_duqSeqPush(cands, &at(scratch, i), context);
  release(acc, context);
}

namespace {

// The scratch candidate that best continues a known (not verified) face:
// centre inside the face, score weighed down as its area departs from the
// face's. Every candidate inside is marked. -1 when none scores above 0.
int32_t bestContinuation(const duqFaceCand* c, int32_t n, int32_t* marks, const MRECT& f) {
  const int32_t w = f.right - f.left + 1;
  const float A = float(w) * float(w);
  int32_t best = -1, bestV = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (marks[j]) continue;
    if (!inside(c[j].x + c[j].width / 2, c[j].y + c[j].width / 2, f.left, f.top, f.right,
                f.bottom))
      continue;
    marks[j] = 1;
    const float q = float(c[j].width) * float(c[j].width) / A - 1.0f;
    const int32_t v = int32_t(float(c[j].score) * (1.0f + q * q / -5.0f));
    if (v > 0 && (best < 0 || v > bestV)) {
      best = j;
      bestV = v;
    }
  }
  return best;
}

// A match of side w: kept when its area is within half to twice the face's,
// else the face's square centred on it, inside the W x H work image.
duqFaceCand resizedToFace(duqFaceCand m, int32_t w, int32_t W, int32_t H) {
  const int64_t w2 = int64_t(m.width) * m.width;
  if (w2 * 2 < int64_t(w) * w || w2 > 2 * int64_t(w) * w) {
    const int32_t cx = m.x + (m.width >> 1), cy = m.y + (m.width >> 1);
    m.x = cx - (w >> 1);
    m.y = cy - (w >> 1);
    m.width = m.height = w;
    if (m.x < 0) m.x = 0;
    if (m.y < 0) m.y = 0;
    if (m.x + m.width > W) m.x = W - m.width;
    if (m.y + m.height > H) m.y = H - m.height;
  }
  return m;
}

// The area a matched face claims from the other candidates: its square
// widened by a third of its side on the side(s) the rotation's chin points to.
MRECT claimed(const duqFaceCand& m, int32_t rotation) {
  const int32_t ex = m.width / 3;
  MRECT s = {m.x, m.y, m.x + m.width, m.y + m.height};
  if (rotation == 2) s.right += ex;
  else if (rotation == 3) {
    s.left -= ex;
    s.right += ex;
  } else if (rotation == 1) {
    s.bottom += ex;
  }
  return s;
}

// Known faces take their candidates: a verified face marks the candidates
// inside it, another one moves to its best continuation. Returns false when
// a face found none; *matches counts the moved faces.
bool associateKnownFaces(duqFaceList* faces, const duqFaceEngine* e, const duqFaceCand* c,
                         int32_t n, int32_t* marks, int32_t* matches) {
  const int32_t r = e->rotation;
  bool all = true;
  for (int32_t i = 0; i < faces->count; ++i) {
    const MRECT f = faces->rects[i];
    if (faces->verified[i]) {
      markInside(c, n, marks, grown(f, r));
      continue;
    }
    const int32_t best = bestContinuation(c, n, marks, f);
    if (best < 0) {
      all = false;
      continue;
    }
    ++*matches;
    const duqFaceCand m = resizedToFace(c[best], f.right - f.left + 1, e->workWidth, e->workHeight);
    faces->rects[i] = {m.x, m.y, m.x + m.width - 1, m.y + m.height - 1};
    faces->states[i] = 1;
    markInside(c, n, marks, claimed(m, r));
  }
  return all;
}

// The unclaimed candidates (in scratch) become new faces while there is room;
// cands is left with the candidates that did not become faces.
void addNewFaces(duqFaceList* faces, duqFaceEngine* e, duqSeq* cands, duqSeq* scratch,
                 MHandle context, int32_t* matches) {
  const int32_t r = e->rotation;
  if (duqLiveFaces(faces) >= e->maxFaces) {
    for (int32_t j = 0; j < scratch->total; ++j) lomu_duqSeqPush(cands, &at(scratch, j), context);
    return;
  }
  if (scratch->total == 0) return;
  cluster(scratch, cands, r, 5, context);
  dropNested(cands, scratch, context);
  const int32_t m = scratch->total;
  int32_t* elig = zeroed(m, context);
  if (!elig) return;
  for (int32_t j = 0; j < m; ++j) elig[j] = r == 1 || at(scratch, j).count >= 2 ? 2 : 1;
  // While modes 2 and 8 still sweep the rotations, the first face fixes
  // the rotation for the rest of the search: a group alone is not
  // evidence enough for that, so every such face goes to verification.
  const bool sweeping = (e->orientMode == 2 || e->orientMode == 8) && e->rotationState == 0;
  addFaces(faces, e, scratch, elig, !sweeping, matches);
  lomu_duqClearSeq(cands);
  for (int32_t j = 0; j < m; ++j)
    if (elig[j]) lomu_duqSeqPush(cands, &at(scratch, j), context);
  release(elig, context);
}

// The smoothed faces, scaled from work to input pixels, to the callback.
void reportFaces(duqFaceList* faces, duqFaceEngine* e, GLIM_FACERES* output,
                 GLIM_FDCALLBACK callback, MHandle user) {
  lomu_duqFDExpSmooth(output, faces, e);
  if (output->count > 0) {
    float fx = e->inputFactor, fy = e->inputFactor;
    if (e->format == 0x802) {
      const float wIn = float(e->inputWidth), hIn = float(e->inputHeight);
      if (wIn > hIn) fx = 3.0f * fx * wIn / (4.0f * hIn);
      else fy = 3.0f * fy * hIn / (4.0f * wIn);
    }
    for (int32_t i = 0; i < output->count; ++i) {
      MRECT& q = output->rects[i];
      q = {int32_t(q.left * fx), int32_t(q.top * fy), int32_t(q.right * fx),
           int32_t(q.bottom * fy)};
    }
  }
  callback(output, user);
}

}  // namespace

int32_t DataAssociationandCallback(duqFaceList* faces, duqFaceEngine* e, duqSeq* cands,
                                   duqSeq* scratch, MHandle context, GLIM_FACERES* output,
                                   GLIM_FDCALLBACK callback, MHandle user) {
  if (!cands || cands->total == 0) return 0;
  lomu_duqClearSeq(scratch);
  MarkedCopy copy(cands, context);
  if (!copy.ok()) return 0;
  const int32_t n = copy.n;
  int32_t matches = 0;
  const bool allKept = associateKnownFaces(faces, e, copy.c, n, copy.marks, &matches);
  for (int32_t j = 0; j < n; ++j)
    if (!copy.marks[j]) lomu_duqSeqPush(scratch, &copy.c[j], context);
  lomu_duqClearSeq(cands);
  copy.drop();
  addNewFaces(faces, e, cands, scratch, context, &matches);
  if (matches && callback) reportFaces(faces, e, output, callback, user);
  return allKept && duqLiveFaces(faces) >= e->maxFaces;
}

void duqFinalCompletion(duqFaceList* faces, duqFaceEngine* e, duqSeq* pool, duqSeq* scratch,
                        MHandle context) {
  MarkedCopy copy(pool, context);
  if (!copy.ok()) return;
  const int32_t n = copy.n;
  const duqFaceCand* c = copy.c;
  int32_t* marks = copy.marks;
  for (int32_t i = 0; i < faces->count; ++i)
    markInside(c, n, marks, faces->states[i] ? grown(faces->rects[i], e->rotation) : faces->rects[i]);
  const int32_t maxF = e->maxFaces;
  for (int32_t i = 0; i < maxF; ++i) {
    if (faces->states[i]) continue;
    for (int32_t j = maxF - 1; j > i; --j) {
      if (!faces->states[j]) continue;
      faces->states[i] = faces->states[j];
      faces->rects[i] = faces->rects[j];
      faces->verified[i] = faces->verified[j];
      faces->viewCodes[i] = faces->viewCodes[j];
      faces->states[j] = 0;
      break;
    }
  }
  int32_t count = 0;
  for (int32_t i = 0; i < maxF; ++i) count += faces->states[i] != 0;
  faces->count = count;
  if (count < maxF) {
    lomu_duqClearSeq(scratch);
    for (int32_t j = 0; j < n; ++j)
      if (!marks[j]) lomu_duqSeqPush(scratch, &c[j], context);
    const bool any = scratch->total > 0;
    lomu_duqClearSeq(pool);
    if (any) cluster(scratch, pool, e->rotation, 4, context);
    dropNested(pool, scratch, context);
    const int32_t m = scratch->total;
    int32_t* elig = zeroed(m, context);
    if (elig) {
      for (int32_t j = 0; j < m; ++j) elig[j] = at(scratch, j).score < 101 ? 1 : 2;
      int32_t matches = 0;
      addFaces(faces, e, scratch, elig, false, &matches);
      release(elig, context);
    }
  }
}
