#include <stdlib.h>

#include "imaging/blockwarp.h"
#include "imaging/lithread.h"
#include "imaging/maskutil.h"
#include "imaging/meshwarp.h"
#include "objremove/lightmatch.h"
#include "objremove/orintmath.h"
#include "objremove/rectexpand.h"
#include "objremove/refwork.h"
#include "platform/mmem.h"

#include "objremove/removalrun.h"

namespace {

using Removal = ZELKRemoval;

constexpr MRESULT kNotMatched = -1;

// Per source frame.
struct Source {
  int32_t u;
  int32_t sdx, sdy;  // relative offset, reduced pixels
  BlockOffset* grid;
  MRECT* L;          // reference rects, then the source frame's rects
  int32_t count;
  bool firstBlend;
  int32_t gain;      // 8.8: the frame's exposure onto the reference's
  const PIXB_OFFSCREEN* frame;  // frame u, or its copy in the reference's light
};

void snap(MRECT* r, int32_t ax, int32_t mxs, int32_t mys, int32_t rw, int32_t rh) {
  if (r->left <= ax) r->left = 0;
  if (r->right >= rw - mxs) r->right = rw;
  if (r->top <= mys) r->top = 0;
  if (r->bottom >= rh - mys) r->bottom = rh;
}

void regionMask(const Removal& r, int32_t U) {
  const TRegionLabel& set = r.w->sets[r.h];
  const int32_t px = r.f->rw * r.f->rh;
  for (int32_t p = 0; p < px; ++p)
    r.M2[p] = set.labelMap[p] == U + 1 ? 255 : r.f->referenceMotion[p] ? 128 : 0;
}

// The full-size blend rect G of region U; false when the region cannot be
// matched into the source frame.
bool blendRect(Removal& r, const Source& src, int32_t U, MRECT* out) {
  const TRegion& g = r.w->sets[r.h].regions[U];
  const int32_t rw = r.f->rw, rh = r.f->rh;
  MRECT box{maxi(g.left - maxi(r.rdx, 0), 0), maxi(g.top - maxi(r.rdy, 0), 0),
            mini(g.right - maxi(r.rdx, 0), rw), mini(g.bottom - maxi(r.rdy, 0), rh)};
  const int32_t mx = maxi((box.right - box.left) >> 4, 5);
  const int32_t my = maxi((box.bottom - box.top) >> 4, 5);
  MRECT copy{};
  const int32_t offset[2] = {src.sdx, src.sdy};
  if (GetCopyRect(&box, rw, rh, &copy, offset, mx, my) != 0) return false;
  MRECT bounds{}, X{};
  setMaxRect(src.L, src.count, U, rw, rh, &bounds);
  getExpandRect(&X, src.L, src.count, U, &bounds);
  MRECT G = src.L[U], LU = src.L[U];
  setFitRect(&X, 0.5f, &G);
  const int32_t ax = maxi(abs(src.sdx), abs(r.rdx));
  const int32_t mxs = maxi(src.sdx, r.rdx), mys = maxi(src.sdy, r.rdy);
  snap(&G, ax, mxs, mys, rw, rh);
  snap(&LU, ax, mxs, mys, rw, rh);
  const int32_t N = r.N;
  if (G.left == 0 && LU.left == 0) r.margins.left = maxi(r.margins.left, 3 * N);
  if (G.right == rw && LU.right == rw) r.margins.right = mini(r.margins.right, -3 * N);
  if (G.top == 0 && LU.top == 0) r.margins.top = maxi(r.margins.top, 3 * N);
  if (G.bottom == rh && LU.bottom == rh) r.margins.bottom = mini(r.margins.bottom, -3 * N);
  out->left = (N * G.left) & ~1;
  out->top = (N * G.top) & ~1;
  out->right = (r.W - N * G.right < 4 * N ? r.W : N * G.right) & ~1;
  out->bottom = (r.H - N * G.bottom < 4 * N ? r.H : N * G.bottom) & ~1;
  return true;
}

// Region U's mask in the reference's own grid (M2), holes only: 255 on
// the holes its fill left and on the region's pixels next to them, 128 on
// the rest of the reference's motion (the fill there stays). *G: the
// full-size rect around them, a margin of half their size (4 reduced
// pixels at least) beyond, inside the region's first blend rect. False when
// the region has no holes or no blend rect.
bool holeMask(Removal& r, int32_t U, MRECT* G) {
  const int32_t rw = r.f->rw, rh = r.f->rh, N = r.N;
  if (r.rectOf[U] <= 0) return false;
  const int32_t px = rw * rh;
  for (int32_t p = 0; p < px; ++p) r.pending[p] = r.M2[p] == 255 && r.holes[p];
  int32_t l = rw, t = rh, rr = -1, b = -1;
  for (int32_t y = 0; y < rh; ++y)
    for (int32_t x = 0; x < rw; ++x) {
      uint8_t& m = r.M2[y * rw + x];
      if (m != 255) continue;
      bool near = false;
      for (int32_t dy = -1; dy <= 1 && !near; ++dy)
        for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
          const int32_t xx = x + dx, yy = y + dy;
          near = xx >= 0 && yy >= 0 && xx < rw && yy < rh && r.pending[yy * rw + xx];
        }
      m = near ? 255 : 128;
      if (near) l = mini(l, x), t = mini(t, y), rr = maxi(rr, x), b = maxi(b, y);
    }
  if (rr < 0) return false;
  const int32_t m = maxi(4, maxi(rr - l + 1, b - t + 1) / 2);
  const MRECT& first = r.f->removedRects[r.rectOf[U] - 1];
  G->left = maxi((N * maxi(l - m, 0)) & ~1, first.left);
  G->top = maxi((N * maxi(t - m, 0)) & ~1, first.top);
  G->right = mini((N * mini(rr + 1 + m, rw)) & ~1, first.right);
  G->bottom = mini((N * mini(b + 1 + m, rh)) & ~1, first.bottom);
  return G->right > G->left && G->bottom > G->top;
}

// Blends region U of the reference from source frame src.u (holesOnly: only
// the holes an earlier fill of it left). 0 when blended or refused by the
// blend (the region then stays, unmarked); 4; kNotMatched when the region
// cannot be matched into the frame (no progress step then).
MRESULT blendRegion(Removal& r, Source& src, int32_t U, bool holesOnly = false) {
  FrameSelector* f = r.f;
  const int32_t rw = f->rw, rh = f->rh, N = r.N;
  MRECT G{};
  if (!holesOnly && !blendRect(r, src, U, &G)) return kNotMatched;
  regionMask(r, U);
  if (ZELKShiftMask(r.w->memory, r.rdx, r.rdy, r.M2, r.M2, rw, rh) != MRC_OK) return MRC_NO_MEMORY;
  if (holesOnly && !holeMask(r, U, &G)) return kNotMatched;
  if (!holesOnly) *removableAt(r.w, r.h, U, src.u) = 0;
  const int32_t feather = mini(maxi((G.right - G.left) >> 4, 5 * N),
                               maxi((G.bottom - G.top) >> 4, 5 * N));
  if (src.firstBlend) {
    int32_t full[2], own[2];
    ConvertOffsetsFoat2Int(full, own, f->dx[src.u], f->dy[src.u], 1);
    if (ZELKShiftMask(r.w->memory, own[0], own[1], f->objectMask->plane[0], r.M1, rw, rh) != MRC_OK ||
        ZELKrotateMask(r.w->memory, src.grid, r.M1, r.M1, rw, rh, N) == MRC_NO_MEMORY)
      return MRC_NO_MEMORY;
    src.firstBlend = false;
  }
  // Where the frame's own movers lie, the blend keeps what the result
  // shows: the reference, or in a hole's ring the earlier fill.
  const int32_t px = rw * rh;
  for (int32_t p = 0; p < px; ++p)
    r.pending[p] = r.M2[p] != 255 ? 0 : r.M1[p] == 255 && (!holesOnly || r.holes[p]) ? 1 : 2;
  const PIXB_OFFSCREEN* frame = src.frame;
  if (ZELK_ReSetDelta(r.w->memory, src.grid) != MRC_OK) return MRC_NO_MEMORY;
  ZELK_InterpolationOffset(r.w->memory, src.grid, G, f->referenceMotion, rw, rw, rh, frame->width,
                           frame->height);  // 2: rect beyond the grid, offsets kept
  if (ZELK_SetDelta2(r.w->memory, src.grid) != MRC_OK) return MRC_NO_MEMORY;
  // The blend works on whole cells of the reduced grid: the last W - N rw
  // columns and H - N rh rows (under 2N) have no mask cell and are left to
  // the crop, whose margin below is taken against G.
  MRECT g1 = G;
  g1.right = mini(g1.right, N * rw);
  g1.bottom = mini(g1.bottom, N * rh);
  MRECT g2 = g1;
  const MRESULT rc = LocalRotateAndBlend(r.w->memory, src.grid, frame, nullptr, r.result, nullptr,
                                         &g1, &g2, r.M1, r.M2, N, feather, 0, src.gain);
  if (rc == MRC_NO_MEMORY) return rc;
  if (rc != MRC_OK) return MRC_OK;
  for (int32_t p = 0; p < px; ++p)
    if (r.pending[p]) r.holes[p] = r.pending[p] == 1;
  r.margins.left = maxi(r.margins.left, g1.left - G.left);
  r.margins.top = maxi(r.margins.top, g1.top - G.top);
  r.margins.right = mini(r.margins.right, g1.right - G.right);
  r.margins.bottom = mini(r.margins.bottom, g1.bottom - G.bottom);
  if (holesOnly) return MRC_OK;
  // A region filled again from another frame keeps its one rect.
  const bool again = r.blended[U] != 0;
  r.blended[U] = uint8_t(src.u + 1);
  if (again && r.rectOf[U] > 0) {
    f->removedRects[r.rectOf[U] - 1] = G;
    f->removedRectSource[r.rectOf[U] - 1] = src.u;
  } else if (f->removedCount < ZELK_MAX_OBJECTS) {  // every path that records a rect stops at the cap
    f->removedRects[f->removedCount] = G;
    f->removedRectSource[f->removedCount] = src.u;
    r.rectOf[U] = int16_t(++f->removedCount);
  }
  if (!again) r.removedArea += r.w->sets[r.h].regions[U].area;
  return MRC_OK;
}

// The reference's rects, then the source frame's, each moved into
// reference coordinates by its own frame's offset and clamped to the grid.
MRECT* rectList(const Removal& r, int32_t u, int32_t sdx, int32_t sdy, int32_t* count) {
  const TRegionLabel& ref = r.w->sets[r.h];
  const TRegionLabel& src = r.w->sets[u];
  MRECT* L = createRectList(r.w->memory, &src, &ref, 0, 0);
  *count = L ? ref.count + src.count : 0;
  for (int32_t i = 0; i < *count; ++i) {
    const int32_t ox = i < ref.count ? -r.rdx : -sdx, oy = i < ref.count ? -r.rdy : -sdy;
    L[i] = MRECT{maxi(L[i].left + ox, 0), maxi(L[i].top + oy, 0), mini(L[i].right + ox, r.f->rw),
                 mini(L[i].bottom + oy, r.f->rh)};
  }
  return L;
}

// Luma of pixel (x, y) of a full-size frame (packed 4:2:2 or with a luma plane).
int32_t lumaAt(const PIXB_OFFSCREEN* img, int32_t x, int32_t y) {
  const uint8_t* row = img->plane[0] + static_cast<ptrdiff_t>(y) * img->pitch[0];
  return img->format == PIXB_FORMAT_YCBYCR ? row[2 * x] : row[x];
}

// The gain that brings frame u's exposure onto the reference's (the analysis
// matched the reduced frames, the blend takes the frames' own pixels): the
// median ratio of their lumas at the middle of every reduced cell where
// neither frame moves, mid-tones only (clipping and the darkest levels'
// noise bend the ratio); none within 2%, or over fewer than 64 cells.
constexpr int32_t kGainSlack = 5, kGainLowest = 32, kGainHighest = 224, kGainCells = 64;

int32_t sourceGain(const Removal& r, int32_t u, const PIXB_OFFSCREEN* src) {
  const FrameSelector* f = r.f;
  const PIXB_OFFSCREEN* ref = r.s->frames[r.h];
  const PIXB_OFFSCREEN *mh = f->motionMasks[r.h], *mu = f->motionMasks[u];
  int32_t full[2], dh[2], du[2];
  ConvertOffsetsFoat2Int(full, dh, f->dx[r.h], f->dy[r.h], 1);
  ConvertOffsetsFoat2Int(full, du, f->dx[u], f->dy[u], 1);
  const int32_t N = r.N;
  uint32_t hist[4 * ZELK_GAIN_ONE] = {};  // reference : frame u, in 1/256
  uint32_t total = 0;
  for (int32_t y = 0; y < f->rh; ++y)
    for (int32_t x = 0; x < f->rw; ++x) {
      if (mh->plane[0][y * mh->pitch[0] + x] || mu->plane[0][y * mu->pitch[0] + x]) continue;
      const int32_t hx = (x - dh[0]) * N + N / 2, hy = (y - dh[1]) * N + N / 2;
      const int32_t ux = (x - du[0]) * N + N / 2, uy = (y - du[1]) * N + N / 2;
      if (hx < 0 || hy < 0 || ux < 0 || uy < 0 || hx >= ref->width || hy >= ref->height ||
          ux >= src->width || uy >= src->height)
        continue;
      const int32_t a = lumaAt(ref, hx, hy), v = lumaAt(src, ux, uy);
      if (a < kGainLowest || a > kGainHighest || v < kGainLowest || v > kGainHighest) continue;
      const int32_t ratio = (a * ZELK_GAIN_ONE + v / 2) / v;
      if (ratio >= 4 * ZELK_GAIN_ONE) continue;
      ++hist[ratio];
      ++total;
    }
  if (total < kGainCells) return ZELK_GAIN_ONE;
  int32_t gain = 0;
  for (uint32_t run = 0; gain < 4 * ZELK_GAIN_ONE - 1 && (run += hist[gain]) * 2 < total;) ++gain;
  return gain < 1 || abs(gain - ZELK_GAIN_ONE) <= kGainSlack ? ZELK_GAIN_ONE : gain;
}

// No frame grids: an empty slot for each of the k frames.
MRESULT clearGrids(FrameSelector* f, int32_t k) {
  if (f->blockOffsets) {
    for (int32_t i = 0; i < f->blockOffsetCount; ++i) ZELK_FreeBlockOffset(&f->blockOffsets[i], f->memory);
    MMemFree(f->memory, f->blockOffsets);
  }
  f->blockOffsetCount = 0;
  f->blockOffsets = static_cast<BlockOffset**>(MMemAlloc(f->memory, k * sizeof(BlockOffset*)));
  if (!f->blockOffsets) return MRC_NO_MEMORY;
  MMemSet(f->blockOffsets, 0, k * sizeof(BlockOffset*));
  return MRC_OK;
}

void setReferenceMotion(FrameSelector* f, const TRegionLabel* ref) {
  const uint32_t px = uint32_t(f->rw) * f->rh;
  for (uint32_t p = 0; p < px; ++p) f->referenceMotion[p] = ref->labelMap[p] ? 255 : 0;
}

MRESULT removeAll(Removal& r) {
  FrameSelector* f = r.f;
  const int32_t k = r.w->k;
  if (clearGrids(f, k) != MRC_OK) return MRC_NO_MEMORY;
  const uint32_t px = uint32_t(f->rw) * f->rh;
  r.M1 = static_cast<uint8_t*>(MMemAlloc(f->memory, 4 * px));
  if (!r.M1) return MRC_NO_MEMORY;
  MMemSet(r.M1, 0, 4 * px);
  r.M2 = r.M1 + px;
  r.holes = r.M2 + px;
  r.pending = r.holes + px;
  TRegionLabel* ref = &r.w->sets[r.h];
  CheckRegion(ref);
  int32_t refTotal = 0;
  for (int32_t U = 0; U < ref->count; ++U) refTotal += ref->regions[U].area;
  setReferenceMotion(f, ref);
  MRESULT rc = MRC_OK;
  int32_t brought = 0;  // the largest figure a fill brings in
  int32_t crossing = 0;  // the largest figure a region kept on purpose keeps
  {
    // Grids and blends of every region, in stages of four workers: one crew.
    ZELKWorkerCrewScope crew;
    // Without room for the reference's light undone, no copies: the
    // exposure gain alone.
    if (ZELKLightTargetMake(f, r.h, r.w->memory, &r.light) != MRC_OK) r.light.undo = nullptr;
    for (int32_t u = k - 1; u >= 0 && rc == MRC_OK; --u)
      if (u != r.h && r.w->used[u]) rc = ZELKRemoveFromSource(r, u);
    if (rc == MRC_OK) rc = ZELKFillPersistent(r, ref, &crossing);
    if (rc == MRC_OK) rc = ZELKCheckedFills(r, ref, &brought);
    if (rc == MRC_OK) rc = ZELKFillHoles(r, ref);
    ZELKLightTargetFree(&r.light, r.w->memory);
  }
  if (rc != MRC_OK) {
    MMemFree(f->memory, r.M1);
    return rc;
  }
  MRECT& c = f->cropRect;
  c = MRECT{r.margins.left, r.margins.top, r.W + r.margins.right, r.H + r.margins.bottom};
  AlignRect(r.W, r.H, &c, r.N);
  // What the result keeps of a passer-by: a region left unfilled (where four
  // frames or more move, kept on purpose: a person standing, leaves, a busy
  // spot, only what is weighed below), and anywhere the reference is kept,
  // whether its map found a mover there or not, the pixels that most other
  // frames do not show and that are unlike the scenery around them: a
  // walker whose place every frame covers with someone else (the
  // background then takes people for the scene, and no map has a region
  // there), or one among others in like clothes at a busy spot. A person
  // standing is shown by most frames and stays. Of those pixels, a figure
  // over which no other frame shows a figure at all is someone seen there
  // once, however far from the camera (a walker crossing a busy place,
  // or one too far for any map to join him to a region).
  int32_t largestLeft = 0;
  for (int32_t U = 0; U < ref->count; ++U) {
    if (ref->regions[U].smallPair[1] || r.blended[U] || *persistentAt(r.w, r.h, U)) continue;
    largestLeft = maxi(largestLeft, ref->regions[U].area);
  }
  {
    auto* kept = static_cast<uint8_t*>(MMemAlloc(f->memory, px));
    if (!kept) {
      MMemFree(f->memory, r.M1);
      return MRC_NO_MEMORY;
    }
    for (uint32_t p = 0; p < px; ++p) {
      const int32_t label = ref->labelMap[p];
      kept[p] = label > 0 && label <= ref->count && r.blended[label - 1] ? 0 : 1;
    }
    // The holes of a fill keep the reference too.
    for (uint32_t q = 0; q < px; ++q) {
      const int32_t p = r.holes[q] ? ZELKOnFrameZero(r, int32_t(q)) : -1;
      if (p >= 0) kept[p] = 1;
    }
    MMemFree(f->memory, r.M1);
    r.M1 = r.M2 = r.holes = r.pending = nullptr;
    ZELKContentMaps maps;
    int32_t passerBy = 0, lone = 0;
    // A burst of one frame has no other frame to tell a passer-by by.
    rc = k < 2 ? MRC_OK : ZELKMakeContentMaps(f, k, r.h, f->memory, &maps);
    if (rc == MRC_OK && k >= 2) {
      rc = ZELKKeptPasserBy(f, &maps, kept, f->memory, &passerBy, &lone);
      ZELKFreeContentMaps(&maps);
    }
    MMemFree(f->memory, kept);
    if (rc != MRC_OK) return rc;
    // A fill is the scene or nothing: a figure of a quarter of a person's
    // size in it is a passer-by brought in. So is what only the reference
    // shows in a region kept whole where four frames move: someone passing
    // through a busy place or over water that moves in every frame, whom
    // no frame showing the place empty could replace.
    largestLeft = maxi(largestLeft, maxi(passerBy, ZELK_FILL_FIGURE_WEIGHT * maxi(brought, crossing)));
    if (ZELKLoneFigureLeft(lone, f->rw * f->rh)) largestLeft = maxi(largestLeft, f->rw * f->rh);
  }
  if ((f->status != MOR_NO_MOVING_OBJECT && ZELKTooLittleRemoved(r.removedArea, refTotal)) ||
      ZELKPersonSizedRegion(largestLeft, f->rw * f->rh)) {
    // Nothing is removed then: the result is the reference as it was.
    if ((rc = ZELKCopyImage_XEL(r.result, r.s->frames[r.h])) != MRC_OK) return rc;
    c = MRECT{0, 0, r.W, r.H};
    f->status = MOR_TOO_LITTLE_REMOVED;
    f->removedCount = 0;
  } else if ((rc = ZELKCropImage_XEL(r.result, &c)) != MRC_OK) {
    return rc;
  }
  for (int32_t i = 0; i < f->removedCount; ++i) {
    MRECT& q = f->removedRects[i];
    q = MRECT{maxi(q.left - c.left, 0), maxi(q.top - c.top, 0),
              mini(q.right - c.left, r.result->width), mini(q.bottom - c.top, r.result->height)};
  }
  return MRC_OK;
}

}  // namespace

MRESULT ZELKRemoveFromSource(ZELKRemoval& r, int32_t u, int32_t only, bool holesOnly) {
  FrameSelector* f = r.f;
  Source src{};
  src.u = u;
  src.firstBlend = true;
  // Frames of other light (white balance, a shadow, a tone curve) are
  // blended from a copy in the reference's; without room for the copy, the
  // exposure gain alone.
  PIXB_OFFSCREEN* copy = nullptr;
  if (ZELKLightCopy(f, u, &r.light, r.s->frames[u], r.w->memory, &copy) != MRC_OK) copy = nullptr;
  src.frame = copy ? copy : r.s->frames[u];
  src.gain = sourceGain(r, u, src.frame);
  int32_t full[2], red[2];
  ConvertOffsetsFoat2Int(full, red, f->dx[u] - r.rdx, f->dy[u] - r.rdy, r.N);
  src.sdx = red[0];
  src.sdy = red[1];
  MRESULT rc = ZELKGetLocalOffsets(r.w->memory, &src.grid, full[0], full[1], r.result, src.frame,
                                   r.N);
  if (rc != MRC_OK) {
    ZELKFreeImage_XEL(&copy, r.w->memory);
    return rc == MRC_INVALID_PARAM ? rc : MRC_NO_MEMORY;
  }
  src.grid->user = u;
  if (only < 0) f->blockOffsets[f->blockOffsetCount++] = src.grid;
  src.L = rectList(r, u, src.sdx, src.sdy, &src.count);
  if (!src.L) {
    if (only >= 0) ZELK_FreeBlockOffset(&src.grid, r.w->memory);
    ZELKFreeImage_XEL(&copy, r.w->memory);
    return MRC_NO_MEMORY;
  }
  const TRegionLabel* su = &r.w->sets[u];
  static const int32_t zero[2] = {0, 0};
  // The source's own movers, less small ones inside the reference's
  // regions; its set stays as the reference choice made it (another frame
  // may be tried as the reference after this one).
  rc = MaskBesideSingleObjects(su, f->objectMask->plane[0], &r.w->sets[r.h], zero);
  const TRegionLabel& ref = r.w->sets[r.h];
  const int32_t step = ref.count > 0 ? 45 / ref.count : 0;
  for (int32_t U = 0; rc == MRC_OK && U < ref.count; ++U) {
    if (ref.regions[U].smallPair[1]) continue;
    if (only >= 0 ? U == only : *removableAt(r.w, r.h, U, u) == 1) {
      rc = blendRegion(r, src, U, holesOnly);
      if (rc == kNotMatched) {
        rc = MRC_OK;
        continue;
      }
      if (rc != MRC_OK) break;
    }
    if (only < 0) rc = ZELKReportProgress(r.e, mini(r.e->progress + step, 90));
  }
  MMemFree(r.w->memory, src.L);
  if (only >= 0) ZELK_FreeBlockOffset(&src.grid, r.w->memory);
  ZELKFreeImage_XEL(&copy, r.w->memory);
  if (rc != MRC_OK || only >= 0) return rc;
  return ZELKReportProgress(r.e, 90);
}

MRESULT ZELKRemoveReferenceRegions(ZELK_ENGINE* e, const ZELK_IMAGESET* s, RefWork* w, int32_t h,
                                   PIXB_OFFSCREEN* result, bool strict) {
  FrameSelector* f = e->selector;
  Removal r{};
  r.e = e;
  r.f = f;
  r.s = s;
  r.w = w;
  r.result = result;
  r.h = h;
  r.strict = strict;
  r.N = f->ratio;
  r.W = s->frames[h]->width;
  r.H = s->frames[h]->height;
  int32_t full[2], red[2];
  ConvertOffsetsFoat2Int(full, red, f->dx[h], f->dy[h], 1);
  r.rdx = red[0];
  r.rdy = red[1];
  f->removedCount = 0;
  f->cropRect = MRECT{0, 0, r.W, r.H};
  MRESULT rc = ZELKCopyImage_XEL(result, s->frames[h]);
  if (rc != MRC_OK) return rc;
  return removeAll(r);
}

MRESULT ZELKRefuseWithReference(ZELK_ENGINE* e, const ZELK_IMAGESET* s, RefWork* w, int32_t h,
                                PIXB_OFFSCREEN* result) {
  FrameSelector* f = e->selector;
  if (clearGrids(f, w->k) != MRC_OK) return MRC_NO_MEMORY;
  setReferenceMotion(f, &w->sets[h]);
  f->referenceIndex = h;
  f->removedCount = 0;
  f->cropRect = MRECT{0, 0, s->frames[h]->width, s->frames[h]->height};
  f->status = MOR_TOO_LITTLE_REMOVED;
  return ZELKCopyImage_XEL(result, s->frames[h]);
}

void AlignRect(int32_t W, int32_t H, MRECT* rect, int32_t N) {
  if (!rect || W < 1 || H < 1 || N < 1) return;
  for (int32_t pass = 0; pass < 2; ++pass) {
    const int32_t l = (rect->left + 3) & ~3, t = (rect->top + 3) & ~3;
    const int32_t r = rect->right & ~3, b = rect->bottom & ~3;
    int32_t cw = r - l, ch = b - t;
    const int32_t cx = (l + r) >> 1, cy = (t + b) >> 1;
    const double a = static_cast<double>(W) / H;
    if (ch * a < cw)
      cw = static_cast<int32_t>(ch * a + 0.5);
    else
      ch = static_cast<int32_t>(cw / a + 0.5);
    const int32_t s = 2 * N;
    const int32_t hw = ((s * (cw / s)) & ~7) >> 1, hh = ((s * (ch / s)) & ~7) >> 1;
    // Margins that leave nothing: the whole frame, aligned the same way.
    if (hw > 0 && hh > 0) {
      *rect = MRECT{cx - hw, cy - hh, cx + hw, cy + hh};
      return;
    }
    *rect = MRECT{0, 0, W, H};
  }
}
