// Engine creation and release, version, priority and output conversion.
#include <cmath>
#include <cstring>

#include "facedetect/fdapi.h"
#include "facedetect/fdcascade.h"
#include "facedetect/fdintegral.h"
#include "facedetect/fdlut.h"
#include "facedetect/fdsearch.h"
#include "facedetect/fdsparse.h"
#include "facedetect/models/fdmodels.h"

namespace {

// Slots beyond maxFaces in the face list and in both output arrays. GLIM_InitialFaceEngine sizes
// its blocks with this value and lomu_duqFDExpSmooth bounds its loop with it, so the two must keep
// using the same one.
constexpr int32_t kExtraFaces = 30;
constexpr double kMinFactor = 0.9999999999999998;  // the double just below 1

// Rounds a row width up to a multiple of 4, so 50 becomes 52 and 52 stays 52.
int32_t align4(int32_t x) { return (x + 3) & ~3; }

struct ModelTable {
  const uint32_t* words;
  const int32_t* bytes;
  // A base has to stand earlier in the same array, because loadCascades fills the slots in index
  // order and hands over the cascade already built there.
  int32_t base;  // index of the base table, or -1
};

// Load order: frontal, yaw 60, yaw -60, roll 30, roll -30.
const ModelTable kLutTables[5] = {
    {duqFaceModelTable, &duqFaceModelTable_bytes, -1},
    {duqFaceModelTableyaw60, &duqFaceModelTableyaw60_bytes, -1},
    {duqFaceModelTableyawn60, &duqFaceModelTableyawn60_bytes, 1},
    {duqFaceModelTableRoll30, &duqFaceModelTableRoll30_bytes, -1},
    {duqFaceModelTableRolln30, &duqFaceModelTableRolln30_bytes, 3}};
const ModelTable kSparseTables[5] = {
    {duqSmallFaceSparseModelTable, &duqSmallFaceSparseModelTable_bytes, -1},
    {duqFaceSparseModelTableyaw60, &duqFaceSparseModelTableyaw60_bytes, -1},
    {duqFaceSparseModelTableyawn60, &duqFaceSparseModelTableyawn60_bytes, 1},
    {duqFaceSparseModelTableRoll30, &duqFaceSparseModelTableRoll30_bytes, -1},
    {duqFaceSparseModelTableRolln30, &duqFaceSparseModelTableRolln30_bytes, 3}};

template <class T>
void freeBlock(T*& p, MHandle context) {
  // The free call takes the address of a void pointer, hence the local copy. The caller's pointer
  // is cleared, so a released field no longer points at its block.
  void* v = p;
  p = nullptr;
  lomu_duqFree(&v, context);
}

// The face list and its four arrays in one block.
duqFaceList* createFaceList(int32_t capacity, MHandle context) {
  // The 12 bytes are the three int32 entries each face has besides its rect. The arrays point into
  // this same block, so freeing the list frees them too.
  const int32_t bytes = int32_t(sizeof(duqFaceList)) + capacity * int32_t(sizeof(MRECT) + 12);
  auto* list = static_cast<duqFaceList*>(lomu_duqAlloc(bytes, context));
  if (!list) return nullptr;
  std::memset(list, 0, size_t(bytes));
  list->rects = reinterpret_cast<MRECT*>(list + 1);
  list->states = reinterpret_cast<int32_t*>(list->rects + capacity);
  list->verified = list->states + capacity;
  list->viewCodes = list->verified + capacity;
  return list;
}

// Working images out of the memory manager; false when one cannot be had.
bool createImages(duqFaceEngine* e, int32_t g) {
  // The manager is created with exactly duqEngineArenaBytes(g), so a buffer added or enlarged here
  // needs its bytes added there.
  duqMemManager* m = e->mem;
  const int32_t h = (g + 1) / 2;
  const int32_t row = 1 << e->rowShift;
  e->chromaMask = lomu_duqCreateImage(h, h, DUQ_DEPTH_8U, 1, m);
  e->patch = lomu_duqCreateImage(50, 50, DUQ_DEPTH_8U, 1, m);
  auto* cands = static_cast<duqSparseWindow*>(lomu_duqAllocMem(duqCandidateEntries(g) * 8, m));
  if (!e->chromaMask || !e->patch || !cands) return false;
  // All four entries share one buffer, so windows written through one index overwrite those of the
  // others.
  for (auto*& c : e->candidates) c = cands;
  // The four planes lie back to back in one block. With g = 50 a row takes 52 bytes and a plane
  // 2600, so plane 2 starts at byte 5200.
  const int32_t planeBytes = g * align4(g);
  auto* level = static_cast<uint8_t*>(lomu_duqAllocMem(4 * planeBytes, m));
  if (!level) return false;
  for (int32_t k = 0; k < 4; ++k) {
    e->planes[k] = lomu_duqCreateImageHeader(g, g, DUQ_DEPTH_8U, 1, level + k * planeBytes, m);
    if (!e->planes[k]) return false;
  }
  e->grey = lomu_duqCreateImage(g, g, DUQ_DEPTH_8U, 1, m);
  e->patchSum = lomu_duqCreateImage(51, 51, DUQ_DEPTH_32S, 1, m);
  // The row length is a power of two because packed window positions are x | y << rowShift; both
  // integrals need the same row length for one position to index either.
  e->squareSum = lomu_duqCreateImage(row, g + 3, DUQ_DEPTH_32S, 1, m);
  e->levelSum = lomu_duqCreateImage(row, g + 3, DUQ_DEPTH_16S, 1, m);
  return e->grey && e->patchSum && e->squareSum && e->levelSum;
}

// Also runs after a load that stopped midway or never began; slots not reached are still null from
// the clearing of the engine record.
void releaseCascades(duqFaceEngine* e, MHandle context) {
  for (int32_t k : {1, 2, 3, 4}) ReleaseCascade(&e->lut[k], 0, context, 0, nullptr);
  for (auto*& s : e->sparse) ReleaseSparseCascade(&s, 0, context, 0, nullptr);
  ReleaseCascade(&e->lut[0], 0, context, 0, nullptr);
}

// Loads and binds the ten cascades; false when a table is refused.
bool loadCascades(duqFaceEngine* e, MHandle context) {
  for (int32_t k = 0; k < 5; ++k) {
    const ModelTable& t = kLutTables[k];
    e->lut[k] = lomu_LoadLUTHidCascade(context, t.base < 0 ? nullptr : e->lut[t.base], t.words,
                                       *t.bytes, 5);
    if (!e->lut[k]) return false;
  }
  for (int32_t k = 0; k < 5; ++k) {
    const ModelTable& t = kSparseTables[k];
    e->sparse[k] = lomu_LoadLUTHidSparseCascade(
        context, t.base < 0 ? nullptr : e->sparse[t.base], t.words, *t.bytes, 5);
    if (!e->sparse[k]) return false;
  }
  // Binding gives the cascades the engine's integral images, so createImages must have succeeded
  // before. A nonzero result means failure.
  for (auto* c : e->lut)
    if (lomu_duqInitialCascade(c, e->patchSum, e->squareSum, e->levelSum)) return false;
  for (auto* c : e->sparse)
    if (duqInitialSparseCascade_32shift(c, e->patchSum, e->squareSum, e->levelSum, e->planes))
      return false;
  e->sparse[0]->stageCount -= 2;  // the small-face cascade runs all but its last two stages
  // A table with fewer than three stages is refused, as nothing would be left to run.
  return e->sparse[0]->stageCount >= 1;
}

// Releases whatever a failed or finished engine holds.
void releaseEngine(duqFaceEngine* e, duqFaceList* faces, MHandle context) {
  // Works on a partly built engine because the record was zeroed at creation. The record itself
  // goes last, since the steps before read their pointers from it.
  if (e) {
    freeBlock(e->output.rects, context);
    freeBlock(e->output.orientations, context);
    lomu_duqDestroyMemManager(&e->mem);
    lomu_duqReleaseMemStorage(&e->storage, context);
    releaseCascades(e, context);
    freeBlock(e, context);
  }
  freeBlock(faces, context);
}

// Codes are 16 * rotation plus an offset. Offsets -1, 1 and 2 give the rotation's own number, 1 to
// 4, and ask for a square; offsets 3 to 8 give 5 to 12 and keep the rect. Code 35 is 32 + 3,
// rotation 2, and returns 7. Unlisted codes return 0, also squared.
int32_t orientationOf(int32_t view, bool* squared) {
  *squared = false;
  switch (view) {
    case 19: case 21: case 24: return 5;
    case 20: case 22: case 23: return 12;
    case 35: case 37: case 40: return 7;
    case 36: case 38: case 39: return 6;
    case 51: case 53: case 56: return 11;
    case 52: case 54: case 55: return 10;
    case 67: case 69: case 72: return 9;
    case 68: case 70: case 71: return 8;
    default: break;
  }
  *squared = true;
  switch (view) {
    case 15: case 17: case 18: return 1;
    case 31: case 33: case 34: return 2;
    case 47: case 49: case 50: return 3;
    case 63: case 65: case 66: return 4;
    default: return 0;
  }
}

}  // namespace

// The factor is the largest power of 1.2 below (shorter side - 1) / 20. For side 40 the limit is
// 1.95: the loop stops at 2.0736 after four steps and the factor is 1.728. The second factor is
// set just when the step count is odd: side 48 has limit 2.35, takes five steps, and both become
// 2.0736. Sides up to 21 get 1 / 1.2.
void duqPyramidFactors(int32_t u, int32_t v, double* factor, double* second) {
  const double c = (double(u < v ? u : v) - 1) / 20;
  if (c > 1) {
    double value = 1;
    int32_t k = 0;
    while (value < c) {
      value *= 1.2;
      ++k;
    }
    *factor = value / 1.2;
    *second = k & 1 ? *factor : 0;
  } else {
    *factor = 1 / 1.2;
    *second = 0;
  }
}

// Computed in 64 bits so that the caller can compare a large total with its limit before narrowing
// it to int32.
int64_t duqEngineArenaBytes(int32_t g) {
  const int64_t h = (g + 1) / 2, n = duqCandidateEntries(g);
  const int64_t row = int64_t(1) << duqIntegralRowShift(g);
  // Both level integrals (32- and 16-bit) have g + 3 rows of `row` entries.
  return int64_t(g) * align4(g) + 6 * row * (g + 3) + h * align4(int32_t(h)) + 14724 + 8 * n +
         4 * int64_t(g) * align4(g);
}

MRESULT GLIM_InitialFaceEngine(MHandle context, MHandle* handle, int32_t orientMode,
                               int32_t scale, int32_t maxFaces) {
  if (!handle) return MRC_INVALID_PARAM;
  if (maxFaces < 1 || maxFaces > 0x10000) return MRC_INVALID_PARAM;
  const int32_t capacity = maxFaces + kExtraFaces;
  auto* e = static_cast<duqFaceEngine*>(lomu_duqAlloc(int32_t(sizeof(duqFaceEngine)), context));
  if (!e) return MRC_NO_MEMORY;
  std::memset(e, 0, sizeof(*e));
  duqFaceList* faces = createFaceList(capacity, context);
  e->output.rects = static_cast<MRECT*>(lomu_duqAlloc(capacity * int32_t(sizeof(MRECT)), context));
  e->output.orientations = static_cast<int32_t*>(lomu_duqAlloc(capacity * 4, context));
  // Scales below 2 count as 2, so the working side g is at least 40; scale 3 gives 60.
  const float scaleF = float(scale < 2 ? 2 : scale);
  const int32_t g = int32_t(std::lround(20.0f * scaleF));
  e->rowShift = duqIntegralRowShift(g);
  const int64_t arena = duqEngineArenaBytes(g);
  // The allocations above are checked here together. If one failed, or the size is out of range,
  // mem stays null and the next test cleans up with MRC_NO_MEMORY.
  if (faces && e->output.rects && e->output.orientations && g >= 40 && arena < 0x40000000)
    e->mem = lomu_duqCreateMemManager(int32_t(arena), context);
  if (!e->mem || !createImages(e, g)) {
    releaseEngine(e, faces, context);
    return MRC_NO_MEMORY;
  }
  auto* h = static_cast<duqFaceHandle*>(lomu_duqAlloc(int32_t(sizeof(duqFaceHandle)), context));
  if (!h || !loadCascades(e, context)) {
    // The result must be chosen before freeBlock clears h, which tells a missing handle from a
    // refused table.
    const MRESULT r = h ? MRC_FAILED : MRC_NO_MEMORY;
    freeBlock(h, context);
    releaseEngine(e, faces, context);
    return r;
  }
  e->scale = scale;
  e->format = PIXB_FORMAT_YCBCR420_P;
  // Modes outside 2 to 9 fall back to 2.
  e->orientMode = orientMode >= 2 && orientMode <= 9 ? orientMode : 2;
  e->maxFaces = e->outLimit = maxFaces;
  e->minFactor = kMinFactor;
  e->workWidth = e->workHeight = g;
  duqPyramidFactors(g, g, &e->pyramidFactor, &e->secondFactor);
  // The handle owns the engine and the face list; output points inside the engine and is never
  // freed separately.
  h->engine = e;
  h->faces = faces;
  h->output = &e->output;
  *handle = h;
  return MRC_OK;
}

// Needs the context the engine was created with. A null handle counts as success.
MRESULT GLIM_UninitialFaceEngine(MHandle context, MHandle handle) {
  auto* h = static_cast<duqFaceHandle*>(handle);
  if (!h) return MRC_OK;
  releaseEngine(h->engine, h->faces, context);
  freeBlock(h, context);
  return MRC_OK;
}

MRESULT GLIM_SetFaceOutPriority(MHandle handle, int32_t priority) {
  auto* h = static_cast<duqFaceHandle*>(handle);
  if (!h || !h->engine) return MRC_INVALID_PARAM;
  // addFaces ranks by score for 0, by nearness to the image centre for 1 and by width for 2; other
  // values become 0.
  h->engine->priority = priority > 2 || priority < 0 ? 0 : priority;
  return MRC_OK;
}

const veskFD_Version* Tarvex_Face_Detection_GetVersion() {
  static const veskFD_Version version = {
      3, 0, 12019, 59, "Tarvex face detection 3.0.12019.59", "07/17/2013",
      "Face detection engine of the tarvex camera components."};
  return &version;
}

void ResizeRectangle(MRECT* out, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     float factor) {
  if (!out) return;
  // The half side comes from the width alone. Columns 10 to 29 with factor 1 give half side 10
  // around centre 20. Coordinates arrive by value, so out may be the rect they came from.
  const int32_t h = int32_t(std::lround(double((right - left + 1) / 2) * factor));
  const int32_t cx = (left + right + 1) / 2, cy = (top + bottom + 1) / 2;
  *out = {cx - h, cy - h, cx + h, cy + h};
}

void lomu_duqFDExpSmooth(GLIM_FACERES* out, duqFaceList* faces, const duqFaceEngine* e) {
  if (!out || !faces || !e || !out->rects || !out->orientations) return;
  const int32_t capacity = e->maxFaces + kExtraFaces;
  const int32_t n = faces->count < capacity ? faces->count : capacity;
  for (int32_t i = 0; i < n; ++i) {
    // Marks the face as handed out; associateKnownFaces sets it back to 1 when the face moves to a
    // new candidate.
    if (faces->states[i] == 1) faces->states[i] = 2;
    // Clamping and squaring work on a copy, so the list keeps the unclipped rect for later
    // association.
    MRECT r = faces->rects[i];
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right >= e->workWidth) r.right = e->workWidth - 1;
    if (r.bottom >= e->workHeight) r.bottom = e->workHeight - 1;
    bool squared;
    out->orientations[i] = orientationOf(faces->viewCodes[i], &squared);
    if (squared) ResizeRectangle(&r, r.left, r.top, r.right, r.bottom, 1.0f);
    out->rects[i] = r;
  }
  // Entries past outLimit are written but not counted.
  out->count = n < e->outLimit ? n : e->outLimit;
}
