#include "objremove/paintremove.h"

#include <stdlib.h>

#include "imaging/blendmask.h"
#include "imaging/blockwarp.h"
#include "imaging/diffmap.h"
#include "imaging/lithread.h"
#include "imaging/localblend.h"
#include "imaging/maskcopy.h"
#include "imaging/maskutil.h"
#include "imaging/meshwarp.h"
#include "imaging/morphology.h"
#include "imaging/reduce444.h"
#include "imaging/regionops.h"
#include "objremove/framegrid.h"
#include "objremove/orintmath.h"
#include "objremove/regionutil.h"
#include "platform/mmem.h"

namespace {

constexpr uint8_t kPainted = 120;

// Bytes [b0, b1) of rows [row0, row1) of one plane.
struct Span {
  int32_t plane, row0, row1, b0, b1;
};

// The bytes that hold image rect r (inside the image, not empty), plane by
// plane; 0 spans for a layout the blends do not write.
int32_t rectSpans(const PIXB_OFFSCREEN* im, const MRECT& r, Span out[3]) {
  const uint32_t family = (im->format >> 8) & 0xFF;
  if (family != 5 && family != 6 && family != 7 && family != 8) return 0;
  const PIXB_CHROMA g = ZELKChromaOf(im->format, im->width, im->height);
  int32_t n = 0;
  if (family == 5) {
    // Two pixels a macropixel of four bytes; a row holds 2 W bytes.
    int32_t b0 = 4 * (r.left >> 1), b1 = mini(4 * ((r.right + 1) >> 1), 2 * im->width);
    if (g.cols) b0 = mini(b0, 4 * g.col(r.left));
    out[n++] = Span{0, r.top, r.bottom, b0, b1};
    return n;
  }
  out[n++] = Span{0, r.top, r.bottom, r.left, r.right};
  if (!g.cols) return n;
  const int32_t c0 = g.col(r.left), c1 = g.col(r.right - 1) + 1;
  const int32_t y0 = g.row(r.top), y1 = g.row(r.bottom - 1) + 1;
  if (family == 8) {
    out[n++] = Span{1, y0, y1, 2 * c0, 2 * c1};
  } else if (family == 6) {
    out[n++] = Span{1, y0, y1, c0, c1};
    out[n++] = Span{2, y0, y1, c0, c1};
  }
  return n;
}

// Copies of the manual-image areas a painted request is about to blend.
// A request that fails part way puts them back, the last first, and leaves
// the manual image as it found it; putting back needs no memory.
class Journal {
 public:
  Journal(MHandle memory, PIXB_OFFSCREEN* image) : m_(memory), image_(image) {}
  ~Journal() {
    while (Entry* e = head_) {
      head_ = e->next;
      MMemFree(m_, e);
    }
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Keeps rect r of the image (clipped to it); MRC_NO_MEMORY when there is
  // no room for the copy.
  MRESULT keep(MRECT r) {
    last_ = nullptr;
    r.left = maxi(r.left, 0), r.top = maxi(r.top, 0);
    r.right = mini(r.right, image_->width), r.bottom = mini(r.bottom, image_->height);
    if (r.right <= r.left || r.bottom <= r.top) return MRC_OK;
    Span spans[3];
    const int32_t n = rectSpans(image_, r, spans);
    uint32_t bytes = sizeof(Entry);
    for (int32_t i = 0; i < n; ++i)
      bytes += uint32_t(spans[i].row1 - spans[i].row0) * uint32_t(spans[i].b1 - spans[i].b0);
    auto* e = static_cast<Entry*>(MMemAlloc(m_, bytes));
    if (!e) return MRC_NO_MEMORY;
    e->next = head_;
    e->count = n;
    uint8_t* at = reinterpret_cast<uint8_t*>(e + 1);
    for (int32_t i = 0; i < n; ++i) {
      const Span& s = e->spans[i] = spans[i];
      for (int32_t y = s.row0; y < s.row1; ++y, at += s.b1 - s.b0)
        MMemCpy(at, row(s, y), uint32_t(s.b1 - s.b0));
    }
    head_ = e;
    last_ = e;
    return MRC_OK;
  }
  // True when the rect kept by the last keep() still holds the bytes kept
  // (false when that call kept nothing).
  bool lastUnchanged() const {
    if (!last_) return false;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(last_ + 1);
    for (int32_t i = 0; i < last_->count; ++i) {
      const Span& s = last_->spans[i];
      for (int32_t y = s.row0; y < s.row1; ++y, at += s.b1 - s.b0)
        if (MMemCmp(row(s, y), at, uint32_t(s.b1 - s.b0)) != 0) return false;
    }
    return true;
  }
  void restore() {
    for (const Entry* e = head_; e; e = e->next) {
      const uint8_t* at = reinterpret_cast<const uint8_t*>(e + 1);
      for (int32_t i = 0; i < e->count; ++i) {
        const Span& s = e->spans[i];
        for (int32_t y = s.row0; y < s.row1; ++y, at += s.b1 - s.b0)
          MMemCpy(row(s, y), at, uint32_t(s.b1 - s.b0));
      }
    }
  }

 private:
  struct Entry {
    Entry* next;
    int32_t count;
    Span spans[3];
  };
  uint8_t* row(const Span& s, int32_t y) const {
    return image_->plane[s.plane] + static_cast<ptrdiff_t>(y) * image_->pitch[s.plane] + s.b0;
  }
  MHandle m_;
  PIXB_OFFSCREEN* image_;
  Entry* head_ = nullptr;
  const Entry* last_ = nullptr;
};

// Working data of one do operation: D (rw x rh), P (w x h), the painted
// set T and three w x h images for the visible-change test.
struct Work {
  ZELK_ENGINE* e;
  int32_t w = 0, h = 0;
  uint8_t* block = nullptr;
  uint8_t* D = nullptr;
  uint8_t* P = nullptr;
  TRegionLabel T{};
  PIXB_OFFSCREEN *A = nullptr, *B = nullptr, *G = nullptr;
  // A holds the manual image as it is now, reduced: the before of the next
  // blend's visible-change test, made again only when the image changed.
  bool reducedNow = false;
  explicit Work(ZELK_ENGINE* engine) : e(engine) {}
  ~Work() {
    MHandle m = e->selector->memory;
    ZELKTRegionLabel_Clear(m, &T);
    ZELKFreeImage_XEL(&A, m);
    ZELKFreeImage_XEL(&B, m);
    ZELKFreeImage_XEL(&G, m);
    if (block) MMemFree(m, block);
  }
  MRESULT open(const uint8_t* user) {
    FrameSelector* f = e->selector;
    w = f->objectMask->width;
    h = f->objectMask->height;
    const uint32_t rpx = uint32_t(f->rw) * f->rh, px = uint32_t(w) * h;
    block = static_cast<uint8_t*>(MMemAlloc(f->memory, rpx + px));
    if (!block) return MRC_NO_MEMORY;
    D = block;
    P = block + rpx;
    MMemSet(D, 0, rpx);
    MMemCpy(P, user, px);
    return MRC_OK;
  }
  MRESULT images() {
    MHandle m = e->selector->memory;
    if (ZELKCreateImage_XEL(&A, w, h, PIXB_FORMAT_YCBCR444_P, m) ||
        ZELKCreateImage_XEL(&B, w, h, PIXB_FORMAT_YCBCR444_P, m) ||
        ZELKCreateImage_XEL(&G, w, h, PIXB_FORMAT_GRAY, m))
      return MRC_NO_MEMORY;
    return MRC_OK;
  }
  MRESULT label(int32_t capacity) {
    MHandle m = e->selector->memory;
    ZELKTRegionLabel_Clear(m, &T);
    if (ZELKTRegionLabel_Init(m, &T, 0, 0, w, h, w, h, capacity) != MRC_OK ||
        ZELKTRegionLabel_RegionLabel(m, &T, P, 8, 255, 1) < 0)
      return MRC_NO_MEMORY;
    return MRC_OK;
  }
  // Blends region i from frame f through the grid; *visible tells whether
  // the manual image changed visibly (tested only while nothing did yet).
  // 0 also for a region that cannot be filled; else the blend's failure.
  MRESULT blend(const ZELK_IMAGESET* s, int32_t i, int32_t f, const BlockOffset* grid, bool* visible,
                Journal& journal) {
    const int32_t N = e->ratio;
    MHandle m = e->selector->memory;
    if (journal.keep(ZELKPaintedArea(e, T.regions[i])) != MRC_OK) return MRC_NO_MEMORY;
    if (!*visible && !reducedNow)
      reducedNow = ZELK_ScaleCropImage(m, e->manualImage, A, nullptr, N, 0) == MRC_OK;
    const MRESULT rc = ZELKBlendPainted(e, grid, s->frames[f], T.regions[i], D, P);
    if (rc != MRC_OK) {
      // The blend writes inside the kept rect only: unchanged there, the
      // image is as A shows it. Most regions of a speckled painting end
      // here, and a whole-picture reduction each would cost more than all
      // their blends.
      if (!*visible) reducedNow = reducedNow && journal.lastUnchanged();
      return paintedRegionUnfillable(rc) ? MRC_OK : rc;
    }
    if (!*visible) {
      const bool reduced = ZELK_ScaleCropImage(m, e->manualImage, B, nullptr, N, 0) == MRC_OK;
      *visible = IsImageSimilar(A, B, G) == 0;
      // B shows the image as it is now: the next region's before.
      PIXB_OFFSCREEN* now = B;
      B = A;
      A = now;
      reducedNow = reduced;
    }
    return MRC_OK;
  }
};

// Frame `frame` seen through the crop window of the manual image: same
// size and planes as the manual image's, rows of the frame. False for a
// layout without one (the crop's left and top are even, as the crop aligns
// them to 4).
bool cropWindow(const PIXB_OFFSCREEN* frame, const MRECT& c, PIXB_OFFSCREEN* out) {
  if ((c.left | c.top) & 1 || c.left < 0 || c.top < 0 || c.right > frame->width ||
      c.bottom > frame->height || c.left >= c.right || c.top >= c.bottom)
    return false;
  *out = *frame;
  out->width = c.right - c.left;
  out->height = c.bottom - c.top;
  // Bytes a column and rows a row moves in each plane.
  int32_t col[3] = {1, 1, 1}, div[3] = {1, 1, 1}, planes = 3;
  switch (frame->format) {
    case PIXB_FORMAT_YCBCR444_P:
      break;
    case PIXB_FORMAT_YCBCR420_P:
      col[1] = col[2] = div[1] = div[2] = 2;  // half a byte a column, half a row a row
      break;
    case PIXB_FORMAT_YCBCR422_P:
      col[1] = col[2] = 2;
      break;
    case PIXB_FORMAT_YCBCR420_YPUV:
    case PIXB_FORMAT_YCBCR420_YPVU:
      div[1] = 2;
      planes = 2;
      break;
    case PIXB_FORMAT_YCBYCR:
      planes = 1;
      out->plane[0] = frame->plane[0] + static_cast<ptrdiff_t>(c.top) * frame->pitch[0] + 2 * c.left;
      return true;
    default:
      return false;
  }
  for (int32_t i = 0; i < planes; ++i)
    out->plane[i] = frame->plane[i] + static_cast<ptrdiff_t>(c.top / div[i]) * frame->pitch[i] +
                    c.left / col[i];
  return true;
}

bool ready(const ZELK_ENGINE* e) {
  return e && e->selector && e->selector->objectMask && e->manualImage && e->autoResult &&
         e->ratio >= 1;
}

}  // namespace

namespace {

// The region's rect in manual-image pixels, reaching the border when it
// comes within three reduced pixels of it.
MRECT paintedRect(const ZELK_ENGINE* e, const TRegion& g) {
  const int32_t N = e->ratio, W = e->manualImage->width, H = e->manualImage->height;
  MRECT Rm{N * g.left, N * g.top, N * g.right, N * g.bottom};
  if (N * g.left <= 3 * N) Rm.left = 0;
  if (W - N * g.right <= 3 * N) Rm.right = W;
  if (N * g.top <= 3 * N) Rm.top = 0;
  if (H - N * g.bottom <= 3 * N) Rm.bottom = H;
  return Rm;
}

}  // namespace

MRECT ZELKPaintedArea(const ZELK_ENGINE* e, const TRegion& g) {
  // The blend writes the rect as it aligns it. Its seam smoothing would
  // write the N x N blocks of reduced pixels up to one beyond the reduced
  // patch, whose left and top are the aligned ones divided by N: up to
  // 2N - 1 pixels before them, N after the right and bottom. A painted
  // request's destination mask holds 255 and 128 only, and seams are laid
  // on cells of 0, so today none is smoothed and nothing is written beyond
  // the aligned rect; the margin keeps the copy right for a mask with 0s.
  const int32_t N = e->ratio, W = e->manualImage->width, H = e->manualImage->height;
  MRECT r = paintedRect(e, g);
  AlignRC(nullptr, 0, 0, &r, W, H, N);
  return MRECT{r.left - 2 * N, r.top - 2 * N, r.right + N, r.bottom + N};
}

MRESULT ZELKBlendPainted(ZELK_ENGINE* e, const BlockOffset* grid, const PIXB_OFFSCREEN* frame,
                         const TRegion& g, uint8_t* D, uint8_t* P) {
  if (!e || !e->selector || !e->manualImage || !frame) return MRC_INVALID_PARAM;
  PIXB_OFFSCREEN window;
  if (!cropWindow(frame, e->selector->cropRect, &window)) return MRC_INVALID_PARAM;
  const MRECT Rm = paintedRect(e, g);
  MRECT R1 = Rm, R2 = Rm;
  return LocalRotateAndBlend(e->selector->memory, grid, &window, nullptr, e->manualImage, nullptr,
                             &R1, &R2, D, P, e->ratio, e->ratio, 1);
}

MRESULT ManualRemoveMoveObject_MOR(ZELK_ENGINE* e, PIXB_OFFSCREEN** image, const ZELK_IMAGESET* s,
                                   PIXB_OFFSCREEN* user, int32_t mode) {
  if (image && e) *image = e->manualImage;
  if (!ready(e) || !s || !user || !user->plane[0]) return MRC_INVALID_PARAM;
  const int32_t N = e->ratio;
  const int32_t w = 2 * (e->manualImage->width / (2 * N)), h = 2 * (e->manualImage->height / (2 * N));
  if (user->width != w || user->height != h || e->selector->objectMask->width != w ||
      e->selector->objectMask->height != h || user->pitch[0] < w)
    return MRC_INVALID_PARAM;
  if (mode != 0 && mode != 1) return MRC_OK;
  // The painting is read, never written: the request thresholds its own copy.
  MHandle m = e->selector->memory;
  auto* U = static_cast<uint8_t*>(MMemAlloc(m, uint32_t(w) * h));
  if (!U) return MRC_NO_MEMORY;
  for (int32_t y = 0; y < h; ++y)
    MMemCpy(U + static_cast<ptrdiff_t>(y) * w, user->plane[0] + static_cast<ptrdiff_t>(y) * user->pitch[0],
            uint32_t(w));
  ThresholdMask(U, w, h, nullptr, kPainted, 1);
  MRESULT rc;
  if (mode == 0) {
    rc = ManualUndoRegion(e, U);
  } else {
    // A painting can make hundreds of small regions, each blended in stages
    // of four workers: one crew serves them all.
    ZELKWorkerCrewScope crew;
    rc = e->selector->objectSet->count > 0 ? ManualDoRegion(e, s, U) : ManualDoRegion_ThreeSame(e, s, U);
  }
  MMemFree(m, U);
  return rc;
}

MRESULT ManualUndoRegion(ZELK_ENGINE* e, const uint8_t* U) {
  if (!ready(e) || !U) return MRC_INVALID_PARAM;
  FrameSelector* f = e->selector;
  const int32_t w = f->objectMask->width, h = f->objectMask->height, N = e->ratio;
  auto* P = static_cast<uint8_t*>(MMemAlloc(f->memory, uint32_t(w) * h));
  if (!P) return MRC_NO_MEMORY;
  MMemCpy(P, U, uint32_t(w) * h);
  ZELKDilate_RUQ(P, w, w, h);
  RemendUserMask_RemoveAutoMask2(P, w, h, f->objectMask->plane[0], 0);
  TRegionLabel T{};
  MRESULT rc = MRC_OK;
  if (ZELKTRegionLabel_Init(f->memory, &T, 0, 0, w, h, w, h, 500) != MRC_OK ||
      ZELKTRegionLabel_RegionLabel(f->memory, &T, P, 8, 255, 1) < 0)
    rc = MRC_NO_MEMORY;
  const PIXB_OFFSCREEN* r = e->autoResult;
  for (int32_t i = 0; rc == MRC_OK && i < T.count; ++i) {
    const TRegion& g = T.regions[i];
    MRECT R{N * g.left, N * g.top, N * g.right, N * g.bottom};
    if (N * g.right >= r->width - N) R.right = r->width - 1;
    if (N * g.bottom >= r->height - N) R.bottom = r->height - 1;
    CopyImageWithMask(r, &R, e->manualImage, &R, P, w, N);
  }
  ZELKTRegionLabel_Clear(f->memory, &T);
  MMemFree(f->memory, P);
  return rc;
}

namespace {

// A request that ends in an error puts back what it blended; one that
// found nothing visible to do keeps its blends, as a whole request would.
bool failed(MRESULT rc) { return rc != MRC_OK && rc != MOR_NO_OBJECT_AT_POINT; }

MRESULT farthest(ZELK_ENGINE* e, const ZELK_IMAGESET* s, const uint8_t* U, Journal& journal) {
  FrameSelector* f = e->selector;
  Work k(e);
  if (k.open(U) != MRC_OK) return MRC_NO_MEMORY;
  RemendUserMask_RemoveAutoMask2(k.P, k.w, k.h, f->objectMask->plane[0], 0);
  if (k.label(1000) != MRC_OK) return MRC_NO_MEMORY;
  SetMask(k.P, k.w, k.h, nullptr, 128, 0);
  if (k.images() != MRC_OK) return MRC_NO_MEMORY;
  bool visible = false;
  for (int32_t i = 0; i < k.T.count; ++i) {
    int32_t best = -1, bestCount = 10000;
    for (int32_t fr = 0; fr < s->frameCount; ++fr) {
      if (fr == f->referenceIndex) continue;
      const int32_t c = CheckRemoved2(e, &k.T, i, fr);
      if (c < bestCount) best = fr, bestCount = c;
    }
    const int32_t area = k.T.regions[i].area;
    if (best < 0 || bestCount > (area < 100 ? 10 : area / 10)) continue;
    MRESULT why = MRC_OK;
    const BlockOffset* grid = GetTargetImgBlockOffset(e, best, s, &why);
    if (!grid) return why == MRC_NO_MEMORY ? MRC_NO_MEMORY : MRC_UNSUPPORTED;
    MMemSet(k.D, 0, uint32_t(f->rw) * f->rh);
    if (const MRESULT rc = k.blend(s, i, best, grid, &visible, journal)) return rc;
  }
  return visible ? MRC_OK : MOR_NO_OBJECT_AT_POINT;
}

MRESULT doRegions(ZELK_ENGINE* e, const ZELK_IMAGESET* s, const uint8_t* U, Journal& journal) {
  FrameSelector* f = e->selector;
  const int32_t ref = f->referenceIndex, N = e->ratio;
  bool done = false;
  {
    Work k(e);
    if (k.open(U) != MRC_OK) return MRC_NO_MEMORY;
    RemendUserMask_RemoveAutoMask2(k.P, k.w, k.h, f->objectMask->plane[0], 0);
    int32_t full[2], red[2];
    ConvertOffsetsFoat2Int(full, red, f->dx[ref], f->dy[ref], N);
    ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(f->background, f->reducedFrames[ref], k.D, f->rw,
                                            red[0], red[1], 10);
    ZELKErode_OnePixel_RUQ(k.D, k.D, f->rw, f->rw, f->rh, 255);
    ZELKErode_OnePixel_RUQ(k.D, k.D, f->rw, f->rw, f->rh, 127);
    ZELKReThreshold_RUQ(k.D, f->rw, f->rw, f->rh, 63);
    ZELKErode_RUQ2(k.D, f->rw, f->rw, f->rh, 255);
    if (ZELKASegRegionGrowLabel(f->memory, k.D, f->rw, f->rh, 4) != MRC_OK) return MRC_NO_MEMORY;
    ThresholdMask(k.D, f->rw, f->rh, nullptr, 200, 1);
    RemendUserMask_AddAutoMask2(e, k.P, k.w, k.h, k.D);
    ZELKDilate_RUQ(k.P, k.w, k.w, k.h);
    ZELKDilate_RUQ(k.P, k.w, k.w, k.h);
    if (k.label(500) != MRC_OK) return MRC_NO_MEMORY;
    MMemSet(k.D, 0, uint32_t(f->rw) * f->rh);
    SetMask(k.P, k.w, k.h, nullptr, 128, 0);
    if (k.images() != MRC_OK) return MRC_NO_MEMORY;
    for (int32_t i = 0; i < k.T.count; ++i) {
      const int32_t src = FindMostLikelyRegion(e, &k.T, i);
      if (src < 0 || src >= s->frameCount) continue;
      const BlockOffset* grid = GetRightBlockOffset(e, src);
      if (!grid) continue;
      if (CheckRemoved(e, grid, &k.T, i, src) > k.T.regions[i].area / 10) continue;
      if (const MRESULT rc = k.blend(s, i, src, grid, &done, journal)) return rc;
    }
  }
  return done ? MRC_OK : farthest(e, s, U, journal);
}

}  // namespace

MRESULT ManualDoRegion(ZELK_ENGINE* e, const ZELK_IMAGESET* s, const uint8_t* U) {
  if (!ready(e) || !s || !U) return MRC_INVALID_PARAM;
  Journal journal(e->selector->memory, e->manualImage);
  const MRESULT rc = doRegions(e, s, U, journal);
  if (failed(rc)) journal.restore();
  return rc;
}

MRESULT ManualDoRegion_SelectFarthestImgWithUserMask(ZELK_ENGINE* e, const ZELK_IMAGESET* s,
                                                     const uint8_t* U) {
  if (!ready(e) || !s || !U) return MRC_INVALID_PARAM;
  Journal journal(e->selector->memory, e->manualImage);
  const MRESULT rc = farthest(e, s, U, journal);
  if (failed(rc)) journal.restore();
  return rc;
}

int32_t FindMostLikelyRegion(const ZELK_ENGINE* e, const TRegionLabel* T, int32_t i) {
  if (!e || !e->selector || !T || i < 0 || i >= T->count) return -1;
  const TRegionLabel* objects = e->selector->objectSet;
  const TRegion& p = T->regions[i];
  int32_t jx = -1, jy = -1, gx = 10000, gy = 10000, near = 0;
  const int32_t n = mini(objects->count, ZELK_MAX_OBJECTS);
  for (int32_t j = 0; j < n; ++j) {
    const TRegion& o = objects->regions[j];
    const int32_t ux = maxi(o.right, p.right) - mini(o.left, p.left) - (o.right - o.left) - (p.right - p.left);
    const int32_t uy = maxi(o.bottom, p.bottom) - mini(o.top, p.top) - (o.bottom - o.top) - (p.bottom - p.top);
    if (ux < gx) gx = ux, jx = j;
    if (uy < gy) gy = uy, jy = j;
    near += ux <= 0 || uy <= 0;
  }
  if (near <= 1 && jx == jy && jy >= 0) return e->objectSourceFrame[jy];
  if (!objects->labelMap) return -1;
  const int32_t cx = (p.left + p.right) / 2, cy = (p.top + p.bottom) / 2;
  const int32_t rows = objects->sourceHeight, cols = objects->stride;
  static const int32_t kSteps[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
  bool inside[4] = {true, true, true, true};
  for (int32_t d = 1; inside[0] || inside[1] || inside[2] || inside[3]; ++d)
    for (int32_t k = 0; k < 4; ++k) {
      if (!inside[k]) continue;
      const int32_t x = cx + kSteps[k][0] * d, y = cy + kSteps[k][1] * d;
      if (x < 0 || y < 0 || x >= cols || y >= rows || x >= objects->width || y >= objects->height) {
        inside[k] = false;
        continue;
      }
      const int32_t v = objects->labelMap[y * objects->width + x];
      if (v > 0 && v <= ZELK_MAX_OBJECTS) return e->objectSourceFrame[v - 1];
    }
  return -1;
}

BlockOffset* GetTargetImgBlockOffset(ZELK_ENGINE* e, int32_t frame, const ZELK_IMAGESET* s, MRESULT* why) {
  if (why) *why = MRC_INVALID_PARAM;
  if (!e || !e->selector || !s || e->selector->referenceIndex >= s->frameCount) return nullptr;
  return ZELKFrameGrid(e, frame, s, s->frames[e->selector->referenceIndex], why);
}

int32_t CheckRemoved(ZELK_ENGINE* e, const BlockOffset* grid, const TRegionLabel* T, int32_t i,
                     int32_t frame) {
  FrameSelector* f = e->selector;
  if (!f->motionMasks || frame < 0 || frame >= f->frameCount) return 0;
  const int32_t rw = f->rw, rh = f->rh, N = f->ratio;
  const PIXB_OFFSCREEN* motion = f->motionMasks[frame];
  if (!T || !T->labelMap || rw <= 0 || rh <= 0 || !motion || !motion->plane[0]) return 0;
  const uint8_t* m = motion->plane[0];
  // The frame's mask shifted by its whole offset and turned through the grid
  // onto the reference, read only at the region's own pixels: reduced pixel
  // (x, y) takes the mask at (x - gx + sx, y - gy + sy), gx gy the grid's
  // offset there and sx sy the shift, 0 where either step falls outside.
  // A grid the warp cannot use leaves the mask unturned.
  const int32_t sx = roundAway(f->dx[frame]), sy = roundAway(f->dy[frame]);
  MeshGrid view{};
  const bool turned = N >= 1 && meshGridOf(grid, &view);
  const int32_t q = view.precision + 4;
  const int32_t ox = f->cropRect.left / N, oy = f->cropRect.top / N;
  const MRECT b = RegionScanBox(T, i);
  int32_t n = 0;
  for (int32_t y = b.top; y < b.bottom; ++y) {
    const int32_t ry = y + oy;
    if (ry >= rh) break;
    const int16_t* labels = T->labelMap + static_cast<ptrdiff_t>(y) * T->width;
    for (int32_t x = b.left; x < b.right; ++x) {
      const int32_t rx = x + ox;
      if (rx >= rw) break;
      if (labels[x] != i + 1) continue;
      int64_t tx = rx, ty = ry;
      if (turned) {
        int32_t ax, ay;
        meshOffsetAt(&view, rx * N, ry * N, &ax, &ay);
        tx -= (ax >> q) / N;
        ty -= (ay >> q) / N;
        if (tx < 0 || tx >= rw || ty < 0 || ty >= rh) continue;
      }
      tx += sx;
      ty += sy;
      if (tx < 0 || tx >= rw || ty < 0 || ty >= rh) continue;
      n += m[ty * rw + tx] == 255;
    }
  }
  return n;
}

int32_t CheckRemoved2(const ZELK_ENGINE* e, const TRegionLabel* T, int32_t i, int32_t frame) {
  if (!T || T->height <= 0) return 0;
  return CountRegionMaskOverlap(e, T, i, frame);
}

int32_t IsImageSimilar(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b, PIXB_OFFSCREEN* g) {
  if (!a || !b || !g || a->width != b->width || a->height != b->height || g->width < a->width ||
      g->height < a->height)
    return 1;
  const int32_t w = a->width, h = a->height, p = g->pitch[0];
  uint8_t* G = g->plane[0];
  auto at = [](const PIXB_OFFSCREEN* im, int32_t c, int32_t x, int32_t y) {
    return int32_t(im->plane[c][y * im->pitch[c] + x]);
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      G[y * p + x] = abs(at(a, 0, x, y) - at(b, 0, x, y)) < 10 && abs(at(a, 1, x, y) - at(b, 1, x, y)) < 5 &&
                             abs(at(a, 2, x, y) - at(b, 2, x, y)) < 5
                         ? 0
                         : 1;
  for (int32_t y = 1; y + 1 < h; ++y)
    for (int32_t x = 1; x + 1 < w; ++x)
      if (G[y * p + x]) G[y * p + x] = G[y * p + x - 1] == 0 || G[(y - 1) * p + x] == 0 ? 1 : 2;
  for (int32_t y = h - 2; y >= 1; --y)
    for (int32_t x = w - 2; x >= 1; --x) {
      uint8_t& v = G[y * p + x];
      v = uint8_t(mini(v, mini(G[y * p + x + 1] + 1, G[(y + 1) * p + x] + 1)));
    }
  int32_t ones = 0, twos = 0;
  for (int32_t y = 1; y + 1 < h; ++y)
    for (int32_t x = 1; x + 1 < w; ++x) ones += G[y * p + x] == 1, twos += G[y * p + x] == 2;
  return ones + twos < 10 || 85 * (ones + twos) / 100 <= ones || twos < 5 ? 1 : 0;
}

MRESULT CopyImageWithMask(const PIXB_OFFSCREEN* s, const MRECT* sr, PIXB_OFFSCREEN* d,
                          const MRECT* dr, const uint8_t* mask, int32_t width, int32_t k) {
  if (!s) return MRC_OK;
  switch (s->format) {
    case 0x501: ZELKCopyImageWithMask_YUYV(s, sr, d, dr, mask, width, k); break;
    case 0x601: ZELKCopyImageWithMask_I420(s, sr, d, dr, mask, width, k); break;
    case 0x603: ZELKCopyImageWithMask_422P(s, sr, d, dr, mask, width, k); break;
    case 0x801: ZELKCopyImageWithMask_NV12(s, sr, d, dr, mask, width, k); break;
    case 0x802: ZELKCopyImageWithMask_NV21(s, sr, d, dr, mask, width, k); break;
    default: break;
  }
  return MRC_OK;
}

MRESULT RemendUserMask_AddMask(uint8_t* m, int32_t w, int32_t h, const uint8_t* o) {
  for (int32_t p = 0; p < w * h; ++p) m[p] = m[p] == 255 && o[p] == 255 ? 255 : 0;
  return MRC_OK;
}

MRESULT RemendUserMask_AddAutoMask2(const ZELK_ENGINE* e, uint8_t* m, int32_t w, int32_t h,
                                    const uint8_t* map) {
  const FrameSelector* f = e->selector;
  const int32_t ox = f->cropRect.left / f->ratio, oy = f->cropRect.top / f->ratio;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t& v = m[y * w + x];
      const bool in = x + ox < f->rw && y + oy < f->rh && map[(y + oy) * f->rw + x + ox] == 255;
      v = v == 255 && in ? 255 : 0;
    }
  return MRC_OK;
}

MRESULT RemendUserMask_RemoveAutoMask(uint8_t* m, int32_t w, int32_t h, const uint8_t* o, uint8_t value) {
  for (int32_t p = 0; p < w * h; ++p)
    if (o[p]) m[p] = value;
  return MRC_OK;
}

MRESULT RemendUserMask_RemoveAutoMask2(uint8_t* m, int32_t w, int32_t h, const uint8_t* o, uint8_t value) {
  for (int32_t p = 0; p < w * h; ++p)
    if (o[p] == 255) m[p] = value;
  return MRC_OK;
}
