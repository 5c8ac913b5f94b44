#include "objremove/burst.h"

#include <math.h>

#include "imaging/cmtracker.h"
#include "imaging/lithread.h"
#include "imaging/maskutil.h"
#include "imaging/reduce444.h"
#include "objremove/codebook.h"
#include "objremove/lightmatch.h"
#include "objremove/orintmath.h"
#include "objremove/projection.h"
#include "objremove/vibe.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kMaxRatio = 14;
constexpr int32_t kMaxReducedWidth = 450;
constexpr int32_t kMaxReducedHeight = 350;

int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }
int32_t larger(int32_t a, int32_t b) { return a > b ? a : b; }

// Tracker failures as engine codes: no memory stays 4, the rest is bad input.
MRESULT trackerCode(int32_t rc) {
  return rc == CM_STS_NO_MEMORY || rc == CM_STS_NULL ? MRC_NO_MEMORY : MRC_INVALID_PARAM;
}

void freeImageArray(PIXB_OFFSCREEN*** images, int32_t count, MHandle memory) {
  if (!*images) return;
  for (int32_t i = 0; i < count; ++i) ZELKFreeImage_XEL(&(*images)[i], memory);
  MMemFree(memory, *images);
  *images = nullptr;
}

// Zeroed array of `count` image pointers, the old array (of F.frameCount)
// released first when the burst length changed.
MRESULT imageArray(FrameSelector* f, PIXB_OFFSCREEN*** images, int32_t count) {
  if (*images) return MRC_OK;
  const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(PIXB_OFFSCREEN*);
  *images = static_cast<PIXB_OFFSCREEN**>(MMemAlloc(f->memory, bytes));
  if (!*images) return MRC_NO_MEMORY;
  MMemSet(*images, 0, bytes);
  return MRC_OK;
}

// Arrays sized for another burst length are released before they are reused.
void fitBurstLength(FrameSelector* f, int32_t k) {
  if (f->frameCount == k) return;
  freeImageArray(&f->reducedFrames, f->frameCount, f->memory);
  freeImageArray(&f->motionMasks, f->frameCount, f->memory);
  if (f->dx) MMemFree(f->memory, f->dx);
  f->dx = f->dy = nullptr;
  f->frameCount = k;
}

MRESULT checkFrames(const ZELK_IMAGESET* s) {
  if (!s || !s->frames || s->frameCount < 1 || s->frameCount > 255 || !s->frames[0])
    return MRC_INVALID_PARAM;
  const PIXB_OFFSCREEN* f0 = s->frames[0];
  for (int32_t i = 1; i < s->frameCount; ++i) {
    const PIXB_OFFSCREEN* f = s->frames[i];
    if (!f || f->width != f0->width || f->height != f0->height || f->format != f0->format)
      return MRC_INVALID_PARAM;
  }
  return MRC_OK;
}

MRESULT downScale(FrameSelector* f, const ZELK_IMAGESET* s) {
  const int32_t k = s->frameCount;
  for (int32_t i = 0; i < k; ++i) ZELKFreeImage_XEL(&f->reducedFrames[i], f->memory);
  for (int32_t i = 0; i < k; ++i) {
    const MRESULT rc = ZELKCreateImage_XEL(&f->reducedFrames[i], f->rw, f->rh,
                                           PIXB_FORMAT_YCBCR444_P, f->memory);
    if (rc != MRC_OK) return rc;
  }
  DSIParam p[ZELK_WORKER_COUNT];
  for (int32_t t = 0; t < ZELK_WORKER_COUNT; ++t) {
    int32_t b = 0, e = 0;
    ZELKSplitFrames(0, k, t, &b, &e);
    SetParametersForDSI(&p[t], s, f->reducedFrames, f->rw, f->rh, f->ratio, b, e);
  }
  MRESULT rc = ZELKRunWorkerRecords(DownScaleImageThreadRun, p, sizeof(DSIParam));
  for (int32_t t = 0; rc == MRC_OK && t < ZELK_WORKER_COUNT; ++t) rc = p[t].result;
  return rc;
}

// One offset worker's pool, tracker and parameters; frames [first, end).
struct OffsetWorker {
  void* block = nullptr;
  MHandle pool = nullptr;
  KOMG_Tracker* tracker = nullptr;
  int32_t points = 0;  // reference points found on frame 0
};

void releaseOffsetWorker(OffsetWorker* w, MHandle memory) {
  if (w->tracker) ZELKKOMG_DestroyTracker(w->pool, &w->tracker);
  if (w->pool) MMemMgrDestroy(w->pool);
  if (w->block) MMemFree(memory, w->block);
  *w = OffsetWorker{};
}

// Pool and tracker holding the reference points of reduced frame 0.
MRESULT prepareOffsetWorker(FrameSelector* f, OffsetWorker* w) {
  // Sized by what the tracker needs: a small frame's pool must still hold
  // the parts that do not shrink with it (the flow's window, the points).
  const uint32_t bytes = ZELKKOMG_PoolBytes(f->rw, f->rh);
  w->block = MMemAlloc(f->memory, bytes);
  if (!w->block) return MRC_NO_MEMORY;
  w->pool = MMemMgrCreate(w->block, bytes);
  if (!w->pool) return MRC_NO_MEMORY;
  const PIXB_OFFSCREEN* f0 = f->reducedFrames[0];
  const int32_t type = f0->format == PIXB_FORMAT_YCBYCR ? KOMG_INPUT_YCBYCR : KOMG_INPUT_LUMA;
  int32_t rc = ZELKKOMG_CreateTracker(&w->tracker, f->rw, f->rh, type, 1, 1, w->pool);
  if (rc < 0) return trackerCode(rc);
  float dx = 0, dy = 0;
  rc = ZELKKOMG_GlobalMatching(w->pool, w->tracker, f0->plane[0], &dx, &dy, nullptr);
  if (rc < 0 && rc != KOMG_STS_TOO_FEW_POINTS) return trackerCode(rc);
  cmPoint points[128];  // detection keeps under 80
  if (ZELKKOMG_GetFeaturePoints(w->tracker, points, &w->points) != CM_STS_OK) w->points = 0;
  return MRC_OK;
}

// A frame status of the offset workers: its offset is unknown.
constexpr int32_t kOffsetUnknown = -1;
constexpr int32_t kUnknownMisalignment = 2000000000;
constexpr int32_t kProjectionReach = 96;  // reduced pixels either way

// Frame i tracked again after moving it by `guess` (whole reduced pixels,
// its supposed offset): true with the offset when the tracker measured it.
bool trackMoved(FrameSelector* f, OffsetWorker* w, int32_t i, const int32_t guess[2],
                uint8_t* moved, int32_t* status, MRESULT* rc) {
  const PIXB_OFFSCREEN* fi = f->reducedFrames[i];
  const int32_t w4 = (f->rw + 3) & ~3;  // the tracker's luma rows
  // moved(x, y) = frame i at (x - guess): frame 0's (x, y) then lies at
  // moved's (x - (dx - guess), ..).
  for (int32_t y = 0; y < f->rh; ++y)
    for (int32_t x = 0; x < w4; ++x) {
      const int32_t sx = mini(maxi(x - guess[0], 0), f->rw - 1);
      const int32_t sy = mini(maxi(y - guess[1], 0), f->rh - 1);
      moved[y * w4 + x] = fi->plane[0][sy * fi->pitch[0] + sx];
    }
  float dx = 0, dy = 0;
  int32_t st = 0;
  const int32_t tc = ZELKKOMG_GlobalMatching(w->pool, w->tracker, moved, &dx, &dy, &st);
  if (tc == KOMG_STS_TOO_FEW_POINTS) return false;
  if (tc < 0) {
    *rc = trackerCode(tc);
    return false;
  }
  // Only most points agreeing make a better answer than the first look.
  if (st != KOMG_TRACK_OK) return false;
  f->dx[i] = dx + float(guess[0]);
  f->dy[i] = dy + float(guess[1]);
  status[i] = st;
  return true;
}

// A second look at frame i whose offset the tracker could not measure
// (moved further than it follows, as in a pan): frame i moved by a guess
// of its offset is tracked again, and the offset is the guess plus what
// the tracker measures. Guesses: the frame before's offset (a pan moves
// alike between shots), the same step once more, the whole-pixel offset
// of the two frames' luma projections. The frame stays unknown when none
// is measured.
MRESULT offsetAfterGuesses(FrameSelector* f, OffsetWorker* w, int32_t i, int32_t* status) {
  if (!w->tracker) return MRC_OK;
  int32_t guesses[3][2] = {}, n = 0;
  if (i > 1 && status[i - 1] != kOffsetUnknown) {
    guesses[n][0] = roundAway(f->dx[i - 1]);
    guesses[n++][1] = roundAway(f->dy[i - 1]);
    const float ex = i > 2 && status[i - 2] != kOffsetUnknown ? f->dx[i - 2] : 0.0f;
    const float ey = i > 2 && status[i - 2] != kOffsetUnknown ? f->dy[i - 2] : 0.0f;
    guesses[n][0] = roundAway(2 * f->dx[i - 1] - ex);
    guesses[n++][1] = roundAway(2 * f->dy[i - 1] - ey);
  }
  const int32_t reach[2] = {mini(kProjectionReach, f->rw / 3), mini(kProjectionReach, f->rh / 3)};
  const MRESULT pc = ComputeImagesOffset_PBM(f->reducedFrames[0], nullptr, f->reducedFrames[i],
                                             nullptr, reach, f->memory, guesses[n]);
  if (pc == MRC_NO_MEMORY) return pc;
  n += pc == MRC_OK;
  const int32_t w4 = (f->rw + 3) & ~3;
  auto* moved = static_cast<uint8_t*>(MMemAlloc(f->memory, uint32_t(w4) * f->rh));
  if (!moved) return MRC_NO_MEMORY;
  MRESULT rc = MRC_OK;
  for (int32_t g = 0; g < n && rc == MRC_OK; ++g)
    if ((guesses[g][0] != 0 || guesses[g][1] != 0) && trackMoved(f, w, i, guesses[g], moved, status, &rc))
      break;
  MMemFree(f->memory, moved);
  return rc;
}

// Offsets of frames 1 .. k - 1 against frame 0 on four workers, and the
// largest misalignment their turn and zoom leave (thousandths of a reduced
// pixel).
MRESULT globalOffsets(FrameSelector* f, int32_t k, int32_t* worstMisalignment, float* similarity) {
  *worstMisalignment = 0;
  if (!f->dx) {
    const uint32_t bytes = 2u * k * sizeof(float);
    f->dx = static_cast<float*>(MMemAlloc(f->memory, bytes));
    if (!f->dx) return MRC_NO_MEMORY;
    f->dy = f->dx + k;
  }
  MMemSet(f->dx, 0, 2u * k * sizeof(float));
  const uint32_t scratchBytes = 4u * k * sizeof(int32_t);
  auto* status = static_cast<int32_t*>(MMemAlloc(f->memory, scratchBytes));
  if (!status) return MRC_NO_MEMORY;
  MMemSet(status, 0, scratchBytes);
  OffsetWorker workers[ZELK_WORKER_COUNT];
  OffsetComputationThreadParam p[ZELK_WORKER_COUNT];
  MRESULT rc = MRC_OK;
  for (int32_t t = 0; t < ZELK_WORKER_COUNT; ++t) {
    int32_t b = 0, e = 0;
    ZELKSplitFrames(1, k - 1, t, &b, &e);
    if (rc == MRC_OK && e > b) rc = prepareOffsetWorker(f, &workers[t]);
    SetOffsetComputationThreadParam(&p[t], f, workers[t].pool, workers[t].tracker, status,
                                    status + k, b, rc == MRC_OK ? e : b);
  }
  if (rc == MRC_OK)
    rc = ZELKRunWorkerRecords(OffsetComputationThread, p, sizeof(OffsetComputationThreadParam));
  for (int32_t t = 0; rc == MRC_OK && t < ZELK_WORKER_COUNT; ++t) rc = p[t].result;
  // Frames the tracker could not follow, or followed with a few points
  // only: a second look from a guess of their offset. Without reference
  // points there is nothing a shift could misplace either: such frames
  // keep (0, 0).
  for (int32_t i = 1; rc == MRC_OK && i < k; ++i) {
    if (status[i] == kOffsetUnknown && workers[0].points == 0) status[i] = KOMG_TRACK_NONE_CONSIDERED;
    if (status[i] == kOffsetUnknown || status[i] == KOMG_TRACK_FEW_ACCEPTED)
      rc = offsetAfterGuesses(f, &workers[0], i, status);
  }
  for (int32_t t = ZELK_WORKER_COUNT - 1; t >= 0; --t) releaseOffsetWorker(&workers[t], f->memory);
  for (int32_t i = 1; i < k; ++i) *worstMisalignment = larger(*worstMisalignment, status[k + i]);
  // A frame whose offset stays unknown cannot be lined up: the burst is
  // refused rather than the frame taken as still.
  for (int32_t i = 1; i < k; ++i)
    if (status[i] == kOffsetUnknown) *worstMisalignment = kUnknownMisalignment;
  // The turn (millionths of a degree) and zoom (millionths over 1) of each
  // frame, as the thread measured them.
  for (int32_t i = 0; i < k && similarity; ++i) {
    similarity[2 * i] = i > 0 ? float(status[2 * k + i]) * 1e-6f : 0.0f;
    similarity[2 * i + 1] = i > 0 ? 1.0f + float(status[3 * k + i]) * 1e-6f : 1.0f;
  }
  MMemFree(f->memory, status);
  f->dx[0] = f->dy[0] = 0;
  return rc;
}

// A burst that cannot be aligned: the result is frame 0 as it is, and the
// burst status says that nothing was removed.
MRESULT unaligned(ZELK_ENGINE* e, const ZELK_IMAGESET* s, PIXB_OFFSCREEN* result) {
  FrameSelector* f = e->selector;
  f->referenceIndex = 0;
  f->removedCount = 0;
  f->cropRect = MRECT{0, 0, s->frames[0]->width, s->frames[0]->height};
  f->status = MOR_TOO_LITTLE_REMOVED;
  return ZELKCopyImage_XEL(result, s->frames[0]);
}

MRESULT background(FrameSelector* f, int32_t k) {
  MRESULT rc = CreateBKSimplifiedCodeBook_default(&f->codebook, f->reducedFrames[0],
                                                  f->background, f->memory, k);
  if (rc != MRC_OK) return rc;
  for (int32_t j = 1; j < k; ++j) {
    int32_t full[2], reduced[2];
    ConvertOffsetsFoat2Int(full, reduced, f->dx[j], f->dy[j], 1);
    AccumulateHist_BKCodeBook(f->codebook, f->reducedFrames[j], reduced);  // 2: frame skipped
  }
  rc = GetBkGroundImage_BKCodeBook(f->codebook, nullptr);
  ReleaseBKSimplifiedCodeBook(&f->codebook);
  return rc;
}

}  // namespace

// The frames are lined up by whole reduced pixels of shift; what a turn or
// a zoom adds is left, growing toward the corners, and there the difference
// maps see the scenery's edges move. Bursts turned and zoomed by known
// amounts, at the working sizes of 768x576 and 12-megapixel frames, lose
// their movers as well as still bursts do up to 2 reduced pixels at the
// corners (0.48 degrees at 768x576, 0.41 at 4000x3000, or a 0.7% zoom);
// from 2.2 pixels on the movers stay while the result says they are gone.
// Thousandths of a reduced pixel.
constexpr int32_t kMaxMisalignment = 2000;

bool ZELKAlignable(int32_t misalignment) { return misalignment <= kMaxMisalignment; }

int32_t ZELKCornerMisalignment(float degrees, float scale, int32_t w, int32_t h) {
  const double turn = degrees * (3.14159265358979 / 180.0);
  const double ex = scale * cos(turn) - 1.0, ey = scale * sin(turn);
  const double halfDiagonal = 0.5 * sqrt(double(w) * w + double(h) * h);
  const double shift = halfDiagonal * sqrt(ex * ex + ey * ey) * 1000.0 + 0.5;
  return shift < 2e9 ? int32_t(shift) : 2000000000;
}

MRESULT ZELKAlignBurst(FrameSelector* f, int32_t k, int32_t* misalignment, float* similarity) {
  MRESULT rc = globalOffsets(f, k, misalignment, similarity);
  // Frames of another exposure are tracked again once matched: the flow
  // takes brightness for motion, and their shifts and turns come out bent.
  int32_t matched = 0;
  if (rc == MRC_OK) rc = ZELKMatchLight(f, k, &matched);
  if (rc == MRC_OK && matched > 0) rc = globalOffsets(f, k, misalignment, similarity);
  return rc;
}

MRESULT ZELKResampleOntoGrid(FrameSelector* f, int32_t k, const float* similarity) {
  f->reducedOnGrid = 0;
  const int32_t w = f->rw, h = f->rh;
  auto* row = static_cast<uint8_t*>(MMemAlloc(f->memory, 3u * uint32_t(w) * h));
  if (!row) return MRC_NO_MEMORY;
  // Reduced frame i shows at T(z) = A (z + o - m) + m - d what frame 0
  // shows at z + o: A its turn and zoom about the middle m (where the
  // tracker's points centre), d its measured shift, o that shift rounded.
  const double mx = 0.5 * (w - 1), my = 0.5 * (h - 1);
  for (int32_t i = 1; i < k; ++i) {
    const double turn = double(similarity[2 * i]) * (3.14159265358979 / 180.0);
    const double a = similarity[2 * i + 1] * cos(turn), b = similarity[2 * i + 1] * sin(turn);
    int32_t full[2], o[2];
    ConvertOffsetsFoat2Int(full, o, f->dx[i], f->dy[i], 1);
    PIXB_OFFSCREEN* img = f->reducedFrames[i];
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double px = x + o[0] - mx, py = y + o[1] - my;
        double sx = a * px - b * py + mx - f->dx[i], sy = b * px + a * py + my - f->dy[i];
        sx = sx < 0 ? 0 : sx > w - 1 ? w - 1 : sx;
        sy = sy < 0 ? 0 : sy > h - 1 ? h - 1 : sy;
        const int32_t x0 = int32_t(sx), y0 = int32_t(sy);
        const int32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
        const int32_t fx = int32_t((sx - x0) * 256 + 0.5), fy = int32_t((sy - y0) * 256 + 0.5);
        for (int32_t c = 0; c < 3; ++c) {
          const uint8_t* plane = img->plane[c];
          const int32_t pitch = img->pitch[c];
          const int32_t top = plane[y0 * pitch + x0] * (256 - fx) + plane[y0 * pitch + x1] * fx;
          const int32_t bottom = plane[y1 * pitch + x0] * (256 - fx) + plane[y1 * pitch + x1] * fx;
          row[(c * h + y) * w + x] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
        }
      }
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t y = 0; y < h; ++y)
        MMemCpy(img->plane[c] + y * img->pitch[c], row + (c * h + y) * w, w);
  }
  MMemFree(f->memory, row);
  f->reducedOnGrid = 1;
  return MRC_OK;
}

void ZELKReducedSize(int32_t width, int32_t height, int32_t ratio, int32_t* rw, int32_t* rh) {
  *rw = ratio > 0 ? 2 * (width / (2 * ratio)) : 0;
  *rh = ratio > 0 ? 2 * (height / (2 * ratio)) : 0;
}

MRESULT GetWholeSmallRatio(const ZELK_IMAGESET* s, int32_t* ratio) {
  if (!s || !ratio || !s->frames || !s->frames[0]) return MRC_INVALID_PARAM;
  int32_t n = s->reducedFrames ? s->ratio
                               : (ceilDiv(s->frames[0]->height, kMaxReducedHeight) >
                                          ceilDiv(s->frames[0]->width, kMaxReducedWidth)
                                      ? ceilDiv(s->frames[0]->height, kMaxReducedHeight)
                                      : ceilDiv(s->frames[0]->width, kMaxReducedWidth));
  if (n < 1) return MRC_INVALID_PARAM;
  if (n > kMaxRatio) {
    *ratio = kMaxRatio;
    return MRC_UNSUPPORTED;
  }
  *ratio = n;
  return MRC_OK;
}

int32_t ZELKReportProgress(ZELK_ENGINE* e, int32_t progress) {
  e->progress = progress;
  return e->callback ? e->callback(progress, e->userData) : 0;
}

MRESULT CreateFrameSelector(FrameSelector** out, ImageLink* imageLink, uint32_t format,
                            int32_t width, int32_t height, int32_t ratio, MHandle memory) {
  if (!out || !imageLink) return MRC_INVALID_PARAM;
  int32_t rw = 0, rh = 0;
  ZELKReducedSize(width, height, ratio, &rw, &rh);
  // Offsets between reduced frames come from the feature tracker, which
  // needs a frame of its minimum size.
  if (ratio < 1 || rw < KOMG_MIN_WIDTH || rh < KOMG_MIN_HEIGHT) return MRC_INVALID_PARAM;
  auto* f = static_cast<FrameSelector*>(MMemAlloc(memory, sizeof(FrameSelector)));
  if (!f) return MRC_NO_MEMORY;
  MMemSet(f, 0, sizeof(FrameSelector));
  f->memory = memory;
  f->imageLink = imageLink;
  f->regionsA = &f->setA;
  f->objectSet = &f->setB;
  f->ratio = ratio;
  f->cropRect = MRECT{0, 0, width, height};
  f->status = MOR_TOO_LITTLE_REMOVED;
  f->rw = rw;
  f->rh = rh;
  (void)format;
  MRESULT rc = MRC_OK;
  f->referenceMotion = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(rw) * rh));
  if (!f->referenceMotion) rc = MRC_NO_MEMORY;
  if (rc == MRC_OK) {
    MMemSet(f->referenceMotion, 0, static_cast<uint32_t>(rw) * rh);
    rc = ZELKCreateImage_XEL(&f->background, rw, rh, PIXB_FORMAT_YCBCR444_P, memory);
  }
  // Grey maps are rw wide (rw is even) so that stride = width everywhere.
  if (rc == MRC_OK) {
    f->objectMask = ZELKCreateImageYUV(memory, rw, rh, PIXB_FORMAT_GRAY, 1);
    if (!f->objectMask) rc = MRC_NO_MEMORY;
  }
  // Set A receives the objects the older rect-copy path moves out of set B.
  if (rc == MRC_OK)
    rc = ZELKTRegionLabel_Init(memory, &f->setB, 0, 0, rw, rh, rw, rh, ZELK_SELECTOR_SET_CAPACITY);
  if (rc == MRC_OK)
    rc = ZELKTRegionLabel_Init(memory, &f->setA, 0, 0, rw, rh, rw, rh, ZELK_SELECTOR_SET_CAPACITY);
  if (rc != MRC_OK) {
    ReleaseFrameSelector(&f);
    return rc;
  }
  f->created = 1;
  *out = f;
  return MRC_OK;
}

void ReleaseFrameSelector(FrameSelector** selector) {
  if (!selector || !*selector) return;
  FrameSelector* f = *selector;
  MHandle m = f->memory;
  if (f->objectStates) MMemFree(m, f->objectStates);
  ZELKTRegionLabel_Clear(m, &f->setB);
  ZELKTRegionLabel_Clear(m, &f->setA);
  ZELKFreeImage_XEL(&f->olderImages[0], m);
  ZELKFreeImage_XEL(&f->olderImages[1], m);
  ZELKFreeImage_XEL(&f->objectMask, m);
  ZELKFreeImage_XEL(&f->background, m);
  if (f->tracker) {
    auto* t = static_cast<KOMG_Tracker*>(f->tracker);
    ZELKKOMG_DestroyTracker(m, &t);
  }
  auto* model = static_cast<VibeModel*>(f->backgroundModel);
  ReleaseBackgroundExtract_VIBE(&model);
  ReleaseBKSimplifiedCodeBook(&f->codebook);
  freeImageArray(&f->reducedFrames, f->frameCount, m);
  freeImageArray(&f->motionMasks, f->frameCount, m);
  if (f->dx) MMemFree(m, f->dx);
  if (f->blockOffsets) {
    for (int32_t i = 0; i < f->blockOffsetCount; ++i) ZELK_FreeBlockOffset(&f->blockOffsets[i], m);
    MMemFree(m, f->blockOffsets);
  }
  ZELKFreeImage_XEL(&f->edgeImage, m);
  ZELKFreeLight(f);
  if (f->referenceMotion) MMemFree(m, f->referenceMotion);
  MMemFree(m, f);
  *selector = nullptr;
}

void SetParametersForDSI(DSIParam* p, const ZELK_IMAGESET* s, PIXB_OFFSCREEN** reduced,
                         int32_t rw, int32_t rh, int32_t ratio, int32_t first, int32_t end) {
  p->memory = nullptr;
  p->frames = s->frames;
  p->suppliedReduced = s->reducedFrames;
  p->reducedOut = reduced;
  p->rw = rw;
  p->rh = rh;
  p->ratio = ratio;
  p->firstFrame = first;
  p->endFrame = end;
  p->result = MRC_OK;
}

void* DownScaleImageThreadRun(void* param) {
  auto* p = static_cast<DSIParam*>(param);
  for (int32_t i = p->firstFrame; i < p->endFrame; ++i) {
    // Supplied reduced frames are copied at ratio 1.
    const PIXB_OFFSCREEN* src = p->suppliedReduced ? p->suppliedReduced[i] : p->frames[i];
    const int32_t n = p->suppliedReduced ? 1 : p->ratio;
    MRESULT rc = MRC_INVALID_PARAM;
    if (src && 2 * (src->width / (2 * n)) == p->rw && 2 * (src->height / (2 * n)) == p->rh)
      rc = ZELK_ScaleCropImage(p->memory, src, p->reducedOut[i], nullptr, n, 0);
    if (rc != MRC_OK) {
      p->result = rc;
      break;
    }
  }
  return nullptr;
}

void SetOffsetComputationThreadParam(OffsetComputationThreadParam* p, FrameSelector* f,
                                     MHandle memory, void* tracker, int32_t* status,
                                     int32_t* turn, int32_t first, int32_t end) {
  p->selector = f;
  p->memory = memory;
  p->tracker = tracker;
  p->status = status;
  p->turn = turn;
  p->firstFrame = first;
  p->endFrame = end;
  p->done = 0;
  p->result = MRC_OK;
}

namespace {

// A tracked point of frame 0 on a mover: most of its 5 x 5 window differs
// by more than kMoverLevels from frame i there (a body came or went; a turn
// of a few pixels moves the scenery's edges, not whole windows).
constexpr int32_t kMoverLevels = 30;
struct MoverTest {
  const PIXB_OFFSCREEN *f0, *fi;
  int32_t dx, dy;  // frame i shows at (x - dx, y - dy) what frame 0 shows at (x, y)
};

bool onMover(void* user, double px, double py) {
  const auto* t = static_cast<const MoverTest*>(user);
  const int32_t x0 = int32_t(px + 0.5), y0 = int32_t(py + 0.5);
  int32_t seen = 0, changed = 0;
  for (int32_t y = y0 - 2; y <= y0 + 2; ++y)
    for (int32_t x = x0 - 2; x <= x0 + 2; ++x) {
      const int32_t xi = x - t->dx, yi = y - t->dy;
      if (x < 0 || y < 0 || x >= t->f0->width || y >= t->f0->height || xi < 0 || yi < 0 ||
          xi >= t->fi->width || yi >= t->fi->height)
        continue;
      ++seen;
      const int32_t a = t->f0->plane[0][y * t->f0->pitch[0] + x];
      const int32_t b = t->fi->plane[0][yi * t->fi->pitch[0] + xi];
      changed += a - b > kMoverLevels || b - a > kMoverLevels;
    }
  return seen > 0 && 2 * changed > seen;
}

}  // namespace

void* OffsetComputationThread(void* param) {
  auto* p = static_cast<OffsetComputationThreadParam*>(param);
  FrameSelector* f = p->selector;
  for (int32_t i = p->firstFrame; i < p->endFrame; ++i) {
    float dx = 0, dy = 0;
    const int32_t rc = ZELKKOMG_GlobalMatching(p->memory, static_cast<KOMG_Tracker*>(p->tracker),
                                               f->reducedFrames[i]->plane[0], &dx, &dy,
                                               &p->status[i]);
    // Too few agreeing points: the offset is unknown (a pan too wide for
    // the tracker); the caller looks again with the frame moved closer.
    if (rc == KOMG_STS_TOO_FEW_POINTS) {
      p->status[i] = kOffsetUnknown;
      continue;
    }
    if (rc < 0) {
      p->result = trackerCode(rc);
      break;
    }
    f->dx[i] = dx;
    f->dy[i] = dy;
    // Too few agreeing points for a turn: none is measured, none refused.
    float degrees = 0, scale = 1;
    if (p->turn &&
        ZELKKOMG_GetSimilarity(static_cast<KOMG_Tracker*>(p->tracker), &degrees, &scale) == CM_STS_OK) {
      p->turn[i] = ZELKCornerMisalignment(degrees, scale, f->rw, f->rh);
      // Before a refusal, a second look without the points on movers: a
      // walker large enough to carry most of the points moves the fit.
      MoverTest test{f->reducedFrames[0], f->reducedFrames[i], roundAway(dx), roundAway(dy)};
      float again = 0, zoom = 1;
      if (!ZELKAlignable(p->turn[i]) &&
          ZELKKOMG_GetSimilarityBeside(static_cast<KOMG_Tracker*>(p->tracker), onMover, &test,
                                       &again, &zoom) == CM_STS_OK &&
          ZELKCornerMisalignment(again, zoom, f->rw, f->rh) < p->turn[i]) {
        degrees = again;
        scale = zoom;
        p->turn[i] = ZELKCornerMisalignment(degrees, scale, f->rw, f->rh);
      }
      // The turn and zoom themselves, for the resampling onto frame 0's grid.
      const int32_t k = int32_t(p->turn - p->status);  // turn = status + k
      p->turn[k + i] = int32_t(degrees * 1e6f);
      p->turn[2 * k + i] = int32_t((scale - 1.0f) * 1e6f);
    }
  }
  p->done = 1;
  return nullptr;
}

MRESULT VanimoFromBurstArray(ZELK_ENGINE* e, const ZELK_IMAGESET* s, PIXB_OFFSCREEN* autoResult,
                             PIXB_OFFSCREEN*) {
  if (!e || !e->selector || !autoResult) return MRC_INVALID_PARAM;
  MRESULT rc = checkFrames(s);
  if (rc != MRC_OK) return rc;
  FrameSelector* f = e->selector;
  const int32_t k = s->frameCount;
  fitBurstLength(f, k);
  if ((rc = imageArray(f, &f->reducedFrames, k)) != MRC_OK) return rc;
  f->reducedOnGrid = 0;
  if ((rc = downScale(f, s)) != MRC_OK) return rc;
  if ((rc = ZELKReportProgress(e, e->progress + 7)) != 0) return rc;
  int32_t misalignment = 0;
  float similarity[2 * 255];
  if ((rc = ZELKAlignBurst(f, k, &misalignment, similarity)) != MRC_OK) return rc;
  if ((rc = ZELKReportProgress(e, 20)) != 0) return rc;
  if (!ZELKAlignable(misalignment)) return unaligned(e, s, autoResult);
  if ((rc = ZELKResampleOntoGrid(f, k, similarity)) != MRC_OK) return rc;
  if ((rc = background(f, k)) != MRC_OK) return rc;
  if ((rc = ZELKReportProgress(e, 30)) != 0) return rc;
  int32_t reference = 0;
  return GetBestReferenceImgAndRemoveObj_MinUnRemovalbeArea(e, s, &reference, autoResult);
}
