// Sparse window search of one pyramid level: positions under the chroma
// mask, a short pre-filter, full evaluation and the neighbour check.
#include "facedetect/fdsearch.h"
#include "facedetect/fdsparse.h"

namespace {

constexpr int32_t kWindow = 20;

// A position packs y << shift | x, so x must stay below 1 << shift. With shift 9, x = 5 and y = 3
// make 1541. Adding 1 moves one pixel right, and adding 1 << shift moves one row down.
int32_t posX(int32_t p, int32_t shift) { return p & ((1 << shift) - 1); }
int32_t posY(int32_t p, int32_t shift) { return p >> shift; }

// Stage count lowered for a pre-filter, restored on scope exit.
struct StageLimit {
  // The limit is written into the cascade itself, so whoever else reads the cascade sees it too.
  // The scope must close before finish() runs, which needs the full stage count.
  duqSparseCascade* c;
  int32_t saved;
  StageLimit(duqSparseCascade* cascade, int32_t n) : c(cascade), saved(cascade->stageCount) {
    if (n < saved) c->stageCount = n;
  }
  ~StageLimit() { c->stageCount = saved; }
};

// Full evaluation after a pre-filter of `from` stages; a cascade no longer
// than the pre-filter is run whole for its score.
int32_t finish(const duqSparseCascade* c, const duqSparseWindow* w, int32_t r, int32_t* score,
               int32_t from) {
  // Starting at `from` saves repeating the stages the pre-filter has passed. With 2 stages and
  // from = 2 none would be left to produce a score, hence the restart at 0.
  return runSparseClassifier_32shift(c, w, r, score, c->stageCount <= from ? 0 : from);
}

// Level position to a working square; false when the window is dropped.
bool toWorking(const duqFaceEngine* e, int32_t p, int32_t* x, int32_t* y, int32_t* side) {
  const int64_t d = e->levelFactor1024;
  const int32_t lx = posX(p, e->rowShift), ly = posY(p, e->rowShift);
  const int32_t size = int32_t((kWindow * d + 512) >> 10);
  if (!duqLevelPadded(e)) {
    *x = int32_t((lx * d + 512) >> 10);
    *y = int32_t((ly * d + 512) >> 10);
    *side = size;
    return true;
  }
  // A padded level has a 6-pixel border, so level pixel 6 is working pixel 0.
  int32_t left = int32_t((d * (lx - 6) + 512) >> 10), top = int32_t((d * (ly - 6) + 512) >> 10);
  // Taken from the unclamped corner, so clamping shrinks the square instead of shifting it. With
  // workWidth 40 and d = 1843 the size is 36; lx = 8 gives left 4 and right 40, cut to 39, so the
  // side is at most 35.
  int32_t right = left + size, bottom = top + size;
  if (right > e->workWidth - 1) right = e->workWidth - 1;
  if (bottom > e->workHeight - 1) bottom = e->workHeight - 1;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  const int32_t s = right - left < bottom - top ? right - left : bottom - top;
  // A square cut below 20 working pixels is dropped.
  if (s < kWindow) return false;
  *x = left;
  *y = top;
  *side = s;
  return true;
}

void push(MHandle context, duqSeq* out, int32_t score, int32_t view, int32_t x, int32_t y,
          int32_t side) {
  const duqFaceCand c = {score, view, x, y, side, side, 1};
  lomu_duqSeqPush(out, &c, context);
}

}  // namespace

// Decided from e->factor on each call, so the factor must belong to the level being searched. The
// position walk and the mapping back to working pixels both ask here and must get the same answer,
// or they would disagree about the 6-pixel border.
int32_t duqLevelPadded(const duqFaceEngine* e) {
  const float f = e->factor;
  return int32_t(float(e->workWidth) / f) < 25 || int32_t(float(e->workHeight) / f) < 25;
}

// Window positions of a level: a level of factor 1.8 or less is at most
// g x g and is walked at the 1.5-pixel step, a larger factor's level is at
// most g / 1.8 on a side at the 1-pixel step: G x G positions with
// G = (g - 20) / 1.5 + 1. The first (single-scale) levels are at most 36
// pixels high (padded levels 21 rows at the 1-pixel step) and at most
// g + 256 wide, working images from 7:1 down to a short side below 22
// included, so 21 x (g + 256) holds them.
int32_t duqCandidateEntries(int32_t g) {
  // The result is doubled because the search keeps the pre-filter's survivors behind the positions
  // in the same buffer. For g = 320, G is 201 and G * G = 40401 wins, giving 80802. For g = 100, G
  // is 54 and the single-scale 7476 wins over 2916, giving 14952. The 64-bit products hold off
  // overflow until the final cast.
  const int64_t G = (int64_t(g - 20) * 1024) / 1536 + 1;
  const int64_t single = 21 * (int64_t(g) + 256);
  return int32_t(2 * (G * G > single ? G * G : single));
}

int32_t duqCandidateCapacity(const duqFaceEngine* e) { return duqCandidateEntries(e->grey->width); }

// Lists the positions whose window centre falls on a mask cell of 1. yEnd, xEnd and step are in
// 1/1024 level pixels. Positions come out row by row in rising order, which the later step test
// and neighbour check build on. Just the position is written, so invNorm must be filled in before
// an evaluation that uses it.
void GetFaceCandidatesomni(duqFaceEngine* e, duqSparseWindow* buffer, int32_t* count,
                           int32_t yEnd, int32_t step, int32_t xEnd, int32_t capacity) {
  *count = 0;
  // A step of 0 would keep the loops below from ending.
  if (yEnd < 0 || step <= 0) return;
  const duqImage* mask = e->chromaMask;
  const int64_t d = e->levelFactor1024;
  const bool padded = duqLevelPadded(e) != 0;
  const int32_t shift = e->rowShift;
  // The window centre lies 10 level pixels in, and the mask has half the working resolution, hence
  // a shift of 11 instead of 10. With d = 2048 and lx = 30 in an unpadded level, col0 is 10 and
  // the column 40.
  const int32_t col0 = int32_t((d * 10) >> 11);
  int32_t n = 0;
  for (int32_t y = 0; y <= yEnd; y += step) {
    const int32_t ly = (y + 512) >> 10;
    // In a padded level the centre must lie before the 6-pixel border at the far side; later rows
    // are further out, so the walk ends.
    if (padded && ly + 10 >= e->levelHeight - 6) break;
    // The centre row is ly + 10, less the 6 border pixels in a padded level, which leaves ly + 4.
    const int32_t row = int32_t((d * (padded ? ly + 4 : ly + 10)) >> 11);
    if (row < 0 || row >= mask->height) continue;
    const uint8_t* m = mask->data + row * mask->step;
    for (int32_t x = 0; x <= xEnd; x += step) {
      const int32_t lx = (x + 512) >> 10;
      if (padded && lx + 10 >= e->levelWidth - 6) break;
      const int32_t col = col0 + int32_t((d * (padded ? lx - 6 : lx)) >> 11);
      if (col < 0 || col >= mask->width || m[col] != 1) continue;
      // A full buffer ends the walk with the entries found so far, and the remaining positions are
      // dropped.
      if (n >= capacity) {
        *count = n;
        return;
      }
      buffer[n++].position = ly << shift | lx;
    }
  }
  *count = n;
}

int32_t isInVeryfiedArea(const duqSeq* areas, int32_t position, int32_t shift) {
  // The areas must be in the pixels of the same level, as convetSeqtoDetectScale leaves them. The
  // test takes the window's centre, 10 pixels in, and a centre exactly on an area's edge does not
  // count as inside.
  const int32_t cx = posX(position, shift) + 10, cy = posY(position, shift) + 10;
  // Block by block (the search asks this for every window of a level).
  int32_t left = areas->total;
  for (const duqSeqBlock* b = areas->first; left > 0 && b; b = b->next) {
    const int32_t n = b->count < left ? b->count : left;
    for (int32_t i = 0; i < n; ++i) {
      const auto* a = reinterpret_cast<const duqFaceCand*>(b->data + i * areas->elemSize);
      if (a->x < cx && cx < a->x + a->width && a->y < cy && cy < a->y + a->height) return 1;
    }
    left -= n;
  }
  return 0;
}

void convetSeqtoDetectScale(MHandle context, const duqFaceList* faces, duqSeq* areas,
                            const duqFaceEngine* e) {
  lomu_duqClearSeq(areas);
  // Level pixels per working pixel in 1/1024, cut to an integer. At factor 2 it is 512, and a face
  // from 100 to 159 becomes x = 50 with width 30. Adding a once more in the width accounts for the
  // inclusive right edge.
  const int64_t a = int64_t(1024.0f / e->factor);
  for (int32_t i = 0; i < faces->count; ++i) {
    if (!faces->states[i]) continue;
    const MRECT& r = faces->rects[i];
    const duqFaceCand c = {0, 0, int32_t((a * r.left) >> 10), int32_t((a * r.top) >> 10),
                           int32_t((a + a * (r.right - r.left)) >> 10),
                           int32_t((a + a * (r.bottom - r.top)) >> 10), 0};
    lomu_duqSeqPush(areas, &c, context);
  }
}

// Stores the window that passed, then tries the one to its right and, if that gives nothing, the
// one below. At most one neighbour is added. Both neighbours are evaluated with the entry's
// invNorm, not one of their own.
void GreedySearchFaceCandidate(MHandle context, const duqSparseWindow* entry,
                               int32_t nextPosition, duqSparseCascade* cascade, duqSeq* out,
                               int32_t score, int32_t k, int32_t r, const duqFaceEngine* e) {
  int32_t x, y, side;
  if (!toWorking(e, entry->position, &x, &y, &side)) return;
  const int32_t view = 16 * r + k;
  const duqFaceCand c = {score, view, x, y, side, side, 1};
  if (!lomu_duqSeqPush(out, &c, context)) return;
  duqSparseWindow n = {entry->position + 1, entry->invNorm};
  int32_t s = 0, pass = 0;
  // When the right neighbour is the next list entry the caller's loop evaluates it anyway, and
  // testing it here would store it twice.
  if (n.position != nextPosition) pass = runSparseClassifier_32shift(cascade, &n, r, &s, 0) == 1;
  if (!pass) {
    n.position = entry->position + (1 << e->rowShift);
    pass = runSparseClassifier_32shift(cascade, &n, r, &s, 0) == 1;
  }
  if (pass && toWorking(e, n.position, &x, &y, &side)) push(context, out, s, view, x, y, side);
}

void FaceBasedSearching_oneloop_sparse(MHandle context, const duqFaceList* faces,
                                       duqSparseCascade* cascade, duqSparseWindow* buffer,
                                       int32_t r, int32_t count, duqSeq* out, duqFaceEngine* e,
                                       int32_t step, int32_t k, int32_t capacity) {
  if (count <= 0) return;
  // Survivors go directly behind the count input positions, which leaves room for capacity - count
  // of them.
  duqSparseWindow* kept = buffer + count;
  int32_t nKept = 0;
  {
    StageLimit limit(cascade, 2);
    convetSeqtoDetectScale(context, faces, e->foundAreas, e);
    const bool areas = e->foundAreas->total > 0;
    int32_t prevPos = -1, prevRes = 0;
    for (int32_t i = 0; i < count && nKept < capacity - count; ++i) {
      const int32_t p = buffer[i].position;
      if (areas && isInVeryfiedArea(e->foundAreas, p, e->rowShift)) continue;
      // After an outcome of 0 or -1, positions closer than step to the last tested one are
      // skipped. With step 2 and such an outcome at 100, 101 is passed over and 102 tested. Other
      // outcomes let the very next position be tested.
      if ((prevRes == 0 || prevRes == -1) && p - prevPos < step) continue;
      prevRes = duqSparseOutcome(cascade, &buffer[i], r);
      prevPos = p;
      if (prevRes == 1) kept[nKept++] = buffer[i];
    }
  }
  for (int32_t i = 0; i < nKept; ++i) {
    const duqSparseWindow w = kept[i];
    int32_t s = 0;
    // The stage limit has ended here, so the run continues at stage 2 through the whole cascade.
    if (finish(cascade, &w, r, &s, 2) == 1) {
      // No position is negative, so -1 for the last entry matches no neighbour.
      const int32_t next = i + 1 < nKept ? kept[i + 1].position : -1;
      GreedySearchFaceCandidate(context, &w, next, cascade, out, s, k, r, e);
    }
  }
}

void FaceBasedSearching_oneloop_2scale_sparse(MHandle context, const duqFaceList* faces,
                                              duqSparseCascade* cascade,
                                              duqSparseWindow* buffer, int32_t r, int32_t count,
                                              duqSeq* out, duqFaceEngine* e, int32_t step,
                                              int32_t k, int32_t capacity) {
  if (count <= 0) return;
  // The buffer holds the count positions, then the stored lists by rotation and, within one, by
  // cascade. With count 100, counts {3, 0, 2, 0, 0} for rotation 1 and 4 for cascade 0 of rotation
  // 2, the list of r = 2, k = 1 starts at 109. Both phases must therefore pass the same count.
  int32_t offset = count;
  for (int32_t rr = 0; rr < r - 1; ++rr)
    for (int32_t kk = 0; kk < 5; ++kk) offset += e->storedCounts[rr][kk];
  for (int32_t kk = 0; kk < k; ++kk) offset += e->storedCounts[r - 1][kk];
  duqSparseWindow* list = buffer + offset;
  int32_t& stored = e->storedCounts[r - 1][k];
  convetSeqtoDetectScale(context, faces, e->foundAreas, e);
  const bool areas = e->foundAreas->total > 0;
  const int32_t shift = e->rowShift;
  if (e->phase == 0) {
    // Lists of later rotations and cascades are empty here: appending to
    // this one writes at the end of everything stored.
    const int32_t room = capacity - offset;
    {
      StageLimit limit(cascade, 3);
      int32_t prevPos = -1, prevRes = 0;
      for (int32_t i = 0; i < count && stored < room; ++i) {
        const int32_t p = buffer[i].position;
        if (buffer[i].invNorm == 0) continue;
        if (areas && isInVeryfiedArea(e->foundAreas, p, shift)) continue;
        if ((prevRes == 0 || prevRes == -1 || prevRes == -2) && p - prevPos < step) continue;
        prevRes = duqSparseOutcome(cascade, &buffer[i], r);
        prevPos = p;
        if (prevRes == 1) list[stored++] = buffer[i];
      }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < stored; ++i) {
      // Copied, because the compaction below may write over this very entry. It cannot overtake
      // the reading, as kept is at most i.
      const duqSparseWindow w = list[i];
      int32_t s = 0;
      const int32_t res = finish(cascade, &w, r, &s, 3);
      if (res == 1) {
        const int32_t next = i + 1 < stored ? list[i + 1].position : -1;
        GreedySearchFaceCandidate(context, &w, next, cascade, out, s, k, r, e);
      }
      // Windows that passed and those with a result below -10 go on to the next phase; the others
      // are dropped here.
      if (res == 1 || res < -10) {
        const int32_t x = posX(w.position, shift), y = posY(w.position, shift);
        // Moves the window to a level 1.2 times as large (78643 / 65536) with its centre kept: x =
        // 50 becomes 60 + 2 = 62, and the centre goes from 60 to 72. The 2 makes up for the window
        // staying 20 pixels wide.
        const int32_t nx = ((x * 78643 + 32768) >> 16) + 2, ny = ((y * 78643 + 32768) >> 16) + 2;
        // An x beyond the row would spill into the y bits, so such a window is dropped.
        if (nx < (1 << shift)) list[kept++] = {ny << shift | nx, w.invNorm};
      }
    }
    stored = kept;
    return;
  }
  // Second phase: the stored windows resume at stage 3 on the current level without repeating the
  // earlier stages. The areas were rebuilt above, so faces added since the first phase are
  // skipped.
  for (int32_t i = 0; i < stored; ++i) {
    if (areas && isInVeryfiedArea(e->foundAreas, list[i].position, shift)) continue;
    int32_t s = 0;
    if (finish(cascade, &list[i], r, &s, 3) == 1) {
      const int32_t next = i + 1 < stored ? list[i + 1].position : -1;
      GreedySearchFaceCandidate(context, &list[i], next, cascade, out, s, k, r, e);
    }
  }
}
