/*
 * Blends a region of a source frame into an equally large region of a destination frame.
 * LocalRotateAndBlend drives it: it aligns both rects, obtains a patch of each side at 1/N,
 * completes the masks, has weights and increments derived from the patches, then lets rotateBlend
 * write full-size pixels before the seams are smoothed. The warp and the blend each split their
 * rows over four workers, whose records point into arrays on the starting function's stack; that
 * holds because the runners join before they return. Memory taken along the way is released on
 * every return path, partly by scope objects and partly by hand.
 */
#include "imaging/localblend.h"

#include <string.h>

#include "imaging/blendmask.h"
#include "imaging/lithread.h"
#include "imaging/reduce444.h"
#include "imaging/seamsmooth.h"
#include "platform/mmem.h"

namespace {

// Height of a blend worker's scratch image and the unit in which rows are shared out, so every
// band starts a multiple of 32 rows below the region's top.
constexpr int32_t kStripRows = 32;

// Rounds outwards to even edges, clamps to the frame, then trims the size down to a multiple of
// 2N. With N = 3, W = 101 and columns 5..50, the edges become 4 and 50, the width 46 is cut to 6 *
// 7 = 42, and the result is 4..46.
void alignOne(MRECT* r, int32_t W, int32_t H, int32_t N) {
  r->left -= r->left % 2;
  r->top -= r->top % 2;
  r->right += r->right % 2;
  r->bottom += r->bottom % 2;
  // An edge rounded past the frame stays on its last even column or row.
  if (r->left < 0) r->left = 0;
  if (r->top < 0) r->top = 0;
  if (r->right > (W & ~1)) r->right = W & ~1;
  if (r->bottom > (H & ~1)) r->bottom = H & ~1;
  // An inverted or fully clipped rect gives s = 0 and ends up empty instead of with a negative
  // width; callers detect it by right <= left.
  const int32_t s = r->right > r->left ? 2 * N * ((r->right - r->left) / (2 * N)) : 0;
  if (r->left + s <= W) r->right = r->left + s;
  else r->left = r->right - s;
  const int32_t t = r->bottom > r->top ? 2 * N * ((r->bottom - r->top) / (2 * N)) : 0;
  if (r->top + t <= H) r->bottom = r->top + t;
  else r->top = r->bottom - t;
}

// Scratch images and patches go back to the memory context at scope end.
struct Images {
  MHandle memory;
  PIXB_OFFSCREEN* img[4] = {};
  explicit Images(MHandle m) : memory(m) {}
  ~Images() {
    // A return part way through the allocations comes through here too, with the later slots still
    // null.
    for (auto*& p : img) ZELKFreeImage_XEL(&p, memory);
  }
};

struct PatchPair {
  MHandle memory;
  PIXB_OFFSCREEN src{}, dst{};
  explicit PatchPair(MHandle m) : memory(m) {}
  ~PatchPair() {
    // allocPatch lays all three planes in one block that begins at plane 0, so this one call
    // releases the patch; planes 1 and 2 must not be freed on their own.
    if (src.plane[0]) MMemFree(memory, src.plane[0]);
    if (dst.plane[0]) MMemFree(memory, dst.plane[0]);
  }
};

// On failure the patch is left as it was, so an empty one still has a null plane 0 and its owner
// frees nothing.
MRESULT allocPatch(MHandle memory, PIXB_OFFSCREEN* patch, int32_t w, int32_t h) {
  const int64_t plane = static_cast<int64_t>(w) * h;
  if (w <= 0 || h <= 0 || 3 * plane > 0x7FFFFFF0) return MRC_INVALID_PARAM;
  uint8_t* block = static_cast<uint8_t*>(MMemAlloc(memory, static_cast<uint32_t>(3 * plane)));
  if (!block) return MRC_NO_MEMORY;
  patch->format = PIXB_FORMAT_YCBCR444_P;
  patch->width = w;
  patch->height = h;
  for (int32_t p = 0; p < 3; ++p) {
    // Planes follow each other without padding: for 4 x 2 pixels they start at bytes 0, 8 and 16.
    patch->plane[p] = block + plane * p;
    patch->pitch[p] = w;
  }
  return MRC_OK;
}

// A patch cut from a whole reduced frame.
MRESULT patchFromReduced(MHandle memory, const PIXB_OFFSCREEN* reduced, const MRECT& r, int32_t N,
                         PIXB_OFFSCREEN* patch) {
  // The edges are even but need not be multiples of N. Since the size is one, both divisions drop
  // the same remainder and the patch size is exact: 4..46 with N = 3 gives 1..15, which is 14 = 42
  // / 3.
  MRECT rn = {r.left / N, r.top / N, r.right / N, r.bottom / N};
  const MRESULT rc = allocPatch(memory, patch, rn.right - rn.left, rn.bottom - rn.top);
  if (rc != MRC_OK) return rc;
  return ZELKCopyImageROIOddRect_XEL(patch, nullptr, reduced, &rn);
}

// The source patch at the destination's exposure, as the strip blend will
// take its pixels.
void gainPatch(PIXB_OFFSCREEN* patch, int32_t gain) {
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < patch->height; ++y) {
      uint8_t* row = patch->plane[p] + static_cast<ptrdiff_t>(y) * patch->pitch[p];
      for (int32_t x = 0; x < patch->width; ++x)
        row[x] = p == 0 ? ZELKGainLuma(row[x], gain) : ZELKGainChroma(row[x], gain);
    }
}

// The warp-and-reduce stage: four workers over bands of patch rows. On
// success R1 becomes the area of valid warped samples.
MRESULT warpAndReduce(MHandle memory, const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                      const MRECT& r1, int32_t N, PIXB_OFFSCREEN* patch, MRECT* R1out) {
  const int32_t w = (r1.right - r1.left) / N, h = (r1.bottom - r1.top) / N;
  MRESULT rc = allocPatch(memory, patch, w, h);
  if (rc != MRC_OK) return rc;
  Images scratch(memory);
  RRParam params[ZELK_WORKER_COUNT] = {};
  MRECT bands[ZELK_WORKER_COUNT];
  // N rounded up to even, the number of source rows warped for one patch row; N = 3 warps 4.
  const int32_t Ne = N + (N & 1);
  for (int32_t i = 0; i < ZELK_WORKER_COUNT; ++i) {
    int32_t b, e;
    ZELKWorkerRange(h, i, &b, &e);
    if (ZELKCreateImage_XEL(&scratch.img[i], source->width, Ne, source->format, memory) != MRC_OK)
      return MRC_NO_MEMORY;
    // Bands are cut on whole patch rows, so no two workers write the same row of the patch.
    const int32_t bottom = r1.top + N * e < r1.bottom ? r1.top + N * e : r1.bottom;
    bands[i] = MRECT{r1.left, r1.top + N * b, r1.right, bottom};
    // The band is in/out: the worker replaces it with the area it found valid, which is read below
    // once all have been joined.
    params[i] = RRParam{grid, source, scratch.img[i], patch, &bands[i], &r1, N};
  }
  // Rows of a band whose worker did not start would be used unwritten.
  if (ZELKRunWorkerRecords(rotateResampleThreadRun, params, sizeof(RRParam)) != MRC_OK)
    return MRC_NO_MEMORY;
  // Top and bottom start swapped so that the first band replaces them. The sides shrink to the
  // columns valid in all bands, while top and bottom grow to span them.
  MRECT out = {r1.left, r1.bottom, r1.right, r1.top};
  for (const MRECT& b : bands) {
    if (b.left > out.left) out.left = b.left;
    if (b.top < out.top) out.top = b.top;
    if (b.right < out.right) out.right = b.right;
    if (b.bottom > out.bottom) out.bottom = b.bottom;
  }
  *R1out = out;
  return MRC_OK;
}

}  // namespace

void AlignRC(MRECT* a, int32_t widthA, int32_t heightA, MRECT* b, int32_t widthB,
             int32_t heightB, int32_t N) {
  // Returning here leaves the rects untouched and keeps the divisions by 2N from dividing by zero.
  if (N < 1) return;
  if (a) alignOne(a, widthA, heightA, N);
  if (b) alignOne(b, widthB, heightB, N);
}

namespace {

}  // namespace

// Copies both masks one after the other into a single buffer, then completes their borders. The
// copying loop has to finish before the first fixMask: with one buffer passed twice, a second copy
// taken later would already hold changed bytes.
MRESULT FixedMasks::fix() {
  // Whole masks are kept: the overlap fix later clears bytes inside them too.
  uint32_t bytes = 0;
  for (int i = 0; i < 2; ++i)
    if (mask[i]) bytes += uint32_t(width[i]) * uint32_t(height[i]);
  if (bytes) {
    kept = static_cast<uint8_t*>(MMemAlloc(memory, bytes));
    if (!kept) return MRC_NO_MEMORY;
  }
  uint8_t* k = kept;
  for (int i = 0; i < 2; ++i)
    if (mask[i]) {
      const size_t n = size_t(width[i]) * size_t(height[i]);
      memcpy(k, mask[i], n);
      k += n;
    }
  // The result is ignored on purpose of flow: a mask too small to complete is simply used as
  // given.
  for (int i = 0; i < 2; ++i) fixMask(mask[i], width[i], height[i]);
  return MRC_OK;
}

// Walks the masks in the same order and with the same sizes as fix(), which is what keeps k in
// step; the sizes must not change between the two calls.
void FixedMasks::restore() {
  if (!kept) return;
  const uint8_t* k = kept;
  // Both copies hold the bytes as given, so one buffer passed twice comes back whole.
  for (int i = 0; i < 2; ++i)
    if (mask[i]) {
      const size_t n = size_t(width[i]) * size_t(height[i]);
      memcpy(mask[i], k, n);
      k += n;
    }
}

FixedMasks::~FixedMasks() {
  if (kept) MMemFree(memory, kept);
}

// Only the value 255 spreads outwards; a border byte is never cleared or set to anything else.
MRESULT fixMask(uint8_t* mask, int32_t width, int32_t height) {
  if (!mask || width <= 2 || height <= 2) return MRC_UNSUPPORTED;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = mask + static_cast<ptrdiff_t>(y) * width;
    if (row[1] == 255) row[0] = 255;
    if (row[width - 2] == 255) row[width - 1] = 255;
  }
  // The columns come after the rows so that corners are reached: a 255 at (1, 1) first sets (0,
  // 1), and this pass then carries both up into row 0, corner included.
  for (int32_t x = 0; x < width; ++x) {
    if (mask[width + x] == 255) mask[x] = 255;
    if (mask[static_cast<ptrdiff_t>(height - 2) * width + x] == 255)
      mask[static_cast<ptrdiff_t>(height - 1) * width + x] = 255;
  }
  return MRC_OK;
}

// Warps one patch row's worth of source at a time into the scratch image and reduces it at once,
// so a worker needs only a few full-size rows of memory.
void* rotateResampleThreadRun(void* param) {
  RRParam* p = static_cast<RRParam*>(param);
  MRECT& band = *p->band;
  const int32_t l = band.left, t = band.top, r = band.right, b = band.bottom, N = p->N;
  // Happens when there are fewer patch rows than workers: two rows leave workers 2 and 3 with
  // nothing.
  if (t >= b) {
    band = MRECT{l, b, r, t};
    return nullptr;
  }
  const int32_t Ne = N + (N & 1);
  MRECT acc = {l, b, r, t};
  for (int32_t y = t; y < b; y += N) {
    // Every scratch row the reduction reads is warped first.
    const int32_t e = y + Ne <= b ? y + Ne : b;
    // S goes in as the wanted rect and comes back as the part the warp found valid. For odd N
    // consecutive rects overlap by one row, because y advances by N and not by Ne.
    MRECT S = {l, y, r, e};
    if (e > y) meshWarpRect(p->grid, p->source, p->scratch, &S, MESHWARP_STRIP);
    if (S.left > acc.left) acc.left = S.left;
    if (S.right < acc.right) acc.right = S.right;
    if (S.top < acc.top) acc.top = S.top;
    if (S.bottom > acc.bottom) acc.bottom = S.bottom;
    // The row index counts from the top of the whole region, not of the band, since the patch is
    // shared by all workers.
    const int32_t k = (y - p->R1->top) / N;
    if (k >= p->patch->height) break;
    // A one-row view of the shared patch: the struct is copied, the pixels are not, so the
    // reduction writes straight into patch row k.
    PIXB_OFFSCREEN row = *p->patch;
    for (int32_t q = 0; q < 3; ++q) row.plane[q] = p->patch->plane[q] + static_cast<ptrdiff_t>(k) * p->patch->pitch[q];
    row.height = 1;
    // The rect names its last column and row, hence the - 1. Rows count from 0 because the strip
    // starts at the top of the scratch image, while columns keep their frame position.
    ZELKResampleKer(p->scratch, &row, MRECT{l, 0, r - 1, N - 1}, N);
  }
  band = acc;
  return nullptr;
}

// The status goes into the record because the runner reports only its own.
void* rotateBlendThreadRun(void* param) {
  RBLParam* p = static_cast<RBLParam*>(param);
  p->result = ZELKrotateBlend(p->grid, p->N, p->source, p->scratch, p->destination, p->R1,
                              p->sourceBand, p->destinationBand, p->increments, p->weights,
                              p->ranges, p->w, p->mapH, p->gain);
  return nullptr;
}

MRESULT rotateBlend(MHandle memory, const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                    PIXB_OFFSCREEN* destination, const MRECT* R1, const MRECT* R2, int32_t N,
                    const int8_t* increments, const uint8_t* weights, const uint8_t* ranges,
                    int32_t w, int32_t h, int32_t sourceGain) {
  // Strips are counted rounding up: 100 rows make 4 strips, one per worker, and the last band is
  // cut to 4 rows.
  const int32_t n = (R2->bottom + kStripRows - 1 - R2->top) / kStripRows;
  Images scratch(memory);
  RBLParam params[ZELK_WORKER_COUNT] = {};
  MRECT srcBands[ZELK_WORKER_COUNT], dstBands[ZELK_WORKER_COUNT];
  for (int32_t i = 0; i < ZELK_WORKER_COUNT; ++i) {
    int32_t s, e;
    ZELKWorkerRange(n, i, &s, &e);
    if (ZELKCreateImage_XEL(&scratch.img[i], source->width, kStripRows, source->format, memory) !=
        MRC_OK)
      return MRC_NO_MEMORY;
    auto cut = [](int32_t a, int32_t b) { return a < b ? a : b; };
    // Both bands use the same strip range, so row i of the source band always belongs to row i of
    // the destination band.
    dstBands[i] = MRECT{R2->left, R2->top + kStripRows * s, R2->right, cut(R2->top + kStripRows * e, R2->bottom)};
    srcBands[i] = MRECT{R1->left, R1->top + kStripRows * s, R1->right, cut(R1->top + kStripRows * e, R1->bottom)};
    params[i] = RBLParam{grid, source, scratch.img[i], destination, R1, R2, &srcBands[i], &dstBands[i],
                         increments, weights, ranges, w, N, i, h, MRC_OK, sourceGain};
  }
  // The blend writes the destination in place: a band left out would leave
  // it half blended, so a worker that cannot start runs here.
  const MRESULT rc = ZELKRunEveryWorkerRecord(rotateBlendThreadRun, params, sizeof(RBLParam));
  if (rc != MRC_OK) return rc;
  // Read only after the join; the lowest-numbered worker that failed decides the result.
  for (const RBLParam& p : params)
    if (p.result != MRC_OK) return p.result;
  return MRC_OK;
}

MRESULT LocalRotateAndBlend(MHandle memory, const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                            const PIXB_OFFSCREEN* reducedSource, PIXB_OFFSCREEN* destination,
                            const PIXB_OFFSCREEN* reducedDestination, MRECT* R1, MRECT* R2,
                            uint8_t* sourceMask, uint8_t* destinationMask, int32_t N,
                            int32_t feather, int32_t filter, int32_t sourceGain) {
  if (!R1 || !R2) return MRC_INVALID_PARAM;
  if (!grid || !source || !destination || !sourceMask || !destinationMask || N < 1 || N > 14 ||
      sourceGain < 1 ||
      source->format != destination->format || source->width != destination->width ||
      source->height != destination->height)
    return MRC_INVALID_PARAM;
  // The caller's rects change only when the blend is done.
  MRECT r1 = *R1, r2 = *R2;
  AlignRC(&r1, source->width, source->height, &r2, destination->width, destination->height, N);
  // A region narrower or lower than 2N is refused here too, having been aligned to nothing: 6
  // columns with N = 4 give 8 * (6 / 8) = 0.
  if (r1.right - r1.left != r2.right - r2.left || r1.bottom - r1.top != r2.bottom - r2.top ||
      r1.right <= r1.left || r1.bottom <= r1.top)
    return MRC_INVALID_PARAM;
  // Stays the aligned rect when the patch comes from a reduced frame, as no warp runs then to
  // narrow it.
  MRECT warped = r1;
  PatchPair patches(memory);
  MRESULT rc = reducedSource ? patchFromReduced(memory, reducedSource, r1, N, &patches.src)
                             : warpAndReduce(memory, grid, source, r1, N, &patches.src, &warped);
  if (rc != MRC_OK) return rc;
  rc = reducedDestination ? patchFromReduced(memory, reducedDestination, r2, N, &patches.dst)
                          : ZELK_ScaleCropImage(memory, destination, &patches.dst, &r2, N, 1);
  if (rc != MRC_OK) return rc;
  // Sizes of the mask grids: a width of 1000 with N = 3 gives 2 * (1000 / 6) = 332.
  const int32_t srcRedW = 2 * (source->width / (2 * N)), srcRedH = 2 * (source->height / (2 * N));
  const int32_t dstRedW = 2 * (destination->width / (2 * N));
  const int32_t dstRedH = 2 * (destination->height / (2 * N));
  const int32_t w = patches.src.width, h = patches.src.height;
  // The maps below are allocated once and indexed with one w and h for both patches.
  if (patches.dst.width != w || patches.dst.height != h) return MRC_INVALID_PARAM;
  // Has to precede the weights step, which measures the luminance difference between the patches;
  // the full-size blend gets the same gain as an argument.
  if (sourceGain != ZELK_GAIN_ONE) gainPatch(&patches.src, sourceGain);
  const uint32_t px = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  int8_t* inc = static_cast<int8_t*>(MMemAlloc(memory, px));
  // One block holds three byte maps. 3 * px cannot overflow, since allocPatch has refused any
  // source patch with more bytes than that limit.
  uint8_t* maps = static_cast<uint8_t*>(MMemAlloc(memory, 3 * px));
  // The seam list too is taken before anything is written.
  const uint32_t listBytes = edgeSmoothListBytes(dstRedW, dstRedH);
  int16_t* list = listBytes ? static_cast<int16_t*>(MMemAlloc(memory, listBytes)) : nullptr;
  if (!inc || !maps || (listBytes && !list)) {
    if (inc) MMemFree(memory, inc);
    if (maps) MMemFree(memory, maps);
    if (list) MMemFree(memory, list);
    return MRC_NO_MEMORY;
  }
  uint8_t *weights = maps, *ranges = maps + px, *layers = maps + 2 * px;
  // From here on the caller's masks are modified, so later failures must pass the restore below.
  FixedMasks masks{memory, {sourceMask, destinationMask}, {srcRedW, dstRedW}, {srcRedH, dstRedH}};
  rc = masks.fix();
  if (rc == MRC_OK)
    rc = GetBlendWeightAndLumIn_Localblend(memory, nullptr, destination, source, &r1, &r2, sourceMask,
                                         destinationMask, N, feather, &patches.src, &patches.dst,
                                         inc, weights, ranges, layers, filter);
  if (rc == MRC_OK) {
    rc = rotateBlend(memory, grid, source, destination, &r1, &r2, N, inc, weights, ranges, w, h,
                     sourceGain);
    if (rc == MRC_OK)
      edgeSmooth_Localblend(memory, destination, sourceMask, destinationMask, N, srcRedW, srcRedH,
                            dstRedW, dstRedH, &patches.src, r1.left / N, r1.top / N, r1.right / N,
                            r1.bottom / N, r2.left / N, r2.top / N, r2.right / N, r2.bottom / N,
                            layers, list);
  }
  MMemFree(memory, inc);
  MMemFree(memory, maps);
  if (list) MMemFree(memory, list);
  // On success the masks stay as the blend left them, borders completed.
  if (rc != MRC_OK) masks.restore();
  if (rc == MRC_OK) *R1 = warped, *R2 = r2;
  return rc;
}
