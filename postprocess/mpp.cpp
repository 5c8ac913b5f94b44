// Post-processor handle: create, process (mode 256 splits the rectangle into
// an aligned interior and four border strips; transposed conversions run in
// bands), align and destroy.
#include "postprocess/mpp.h"

#include <cstring>
#include <initializer_list>

#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "platform/mstring.h"
#include "postprocess/mppfixed.h"
#include "postprocess/mppint.h"

namespace {

bool isZero(const MRECT& r) { return !r.left && !r.top && !r.right && !r.bottom; }

MCOLORID withoutAlpha(MCOLORID id) {
  if (id == MCOLORID_ABGR8888) return MCOLORID_XBGR8888;
  if (id == MCOLORID_ARGB8888) return MCOLORID_XRGB8888;
  return id;
}

void AdjustRect(MRECT* a, const MRECT& b) {
  auto clampTo = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  a->left = clampTo(a->left, b.left, b.right);
  a->right = clampTo(a->right, b.left, b.right);
  a->top = clampTo(a->top, b.top, b.bottom);
  a->bottom = clampTo(a->bottom, b.top, b.bottom);
}

void FlipUpDownRect(MRECT* a, const MRECT& f) {
  const int32_t t = a->top;
  a->top = f.top + f.bottom - a->bottom;
  a->bottom = f.top + f.bottom - t;
}

void MFlipLeftRightRect(MRECT* a, const MRECT& f) {
  const int32_t l = a->left;
  a->left = f.left + f.right - a->right;
  a->right = f.left + f.right - l;
}

void MSwapRect(MRECT* a) {
  MRECT s = {a->top, a->left, a->bottom, a->right};
  *a = s;
}

// One call of the routine over a band (destination coordinates).
void MProcessImage(const MPP_ROUTINE* r, const MPP_PLANE_LAYOUT& dstL, const MPP_PLANE_LAYOUT& srcL,
                   const MRECT& band) {
  int32_t pitch[3] = {dstL.pitch[0], dstL.pitch[1], dstL.pitch[2]};
  uint8_t* start[3] = {nullptr, nullptr, nullptr};
  const uint32_t col = static_cast<uint32_t>(r->mirrorLR ? band.right - 1 : band.left);
  const uint32_t row = static_cast<uint32_t>(r->mirrorUD ? band.bottom - 1 : band.top);
  for (int i = 0; i < 3 && dstL.plane[i]; ++i) {
    const uint32_t h = static_cast<uint32_t>(r->dstSampling.h[i]), v = static_cast<uint32_t>(r->dstSampling.v[i]);
    start[i] = MPlaneAt(dstL.plane[i], int64_t{static_cast<int32_t>(row / v)} * dstL.pitch[i] +
                                           int64_t{static_cast<int32_t>(col / h)} * r->dstXStep[i]);
    if (r->mirrorUD) pitch[i] = -pitch[i];
  }
  const MRECT area = {r->dstOffX, r->dstOffY, r->dstOffX + r->dstW, r->dstOffY + r->dstH};
  MRECT rr = band;
  if (r->mirrorUD) FlipUpDownRect(&rr, area);
  if (r->mirrorLR) MFlipLeftRightRect(&rr, area);
  if (r->transpose) MSwapRect(&rr);
  if (!r->entry) return;
  uint8_t* const* srcPlanes = const_cast<uint8_t* const*>(srcL.plane);
  if (r->fixed)
    reinterpret_cast<MPP_FIXED_ENTRY>(r->entry)(&rr, pitch, srcL.pitch, start, srcPlanes, r);
  else
    reinterpret_cast<MPP_ENTRY>(r->entry)(&rr, pitch, srcL.pitch, start, srcPlanes);
}

// Whether every chroma cell side of the destination is a power of two.
bool evenCells(const MPP_SAMPLING& smp) {
  for (int i = 1; i < 3; ++i)
    for (int32_t n : {smp.h[i], smp.v[i]})
      if (n > 1 && (n & (n - 1))) return false;
  return true;
}

int32_t idiv(int64_t a, int64_t b) { return static_cast<int32_t>(a / b); }

}  // namespace

MRESULT MPProcessIn(const MPP_ROUTINE* r, uint8_t* const dst[3], const MRECT* rect, const int32_t dstPitch[3],
                    uint8_t* const src[3], const int32_t srcPitch[3]) {
  if (!r || !dst || !dstPitch || !src || !srcPitch) return MRC_INVALID_PARAM;
  MRECT b = {r->dstOffX, r->dstOffY, r->dstOffX + r->dstW, r->dstOffY + r->dstH};
  if (rect) {
    if (rect->left > b.left) b.left = rect->left;
    if (rect->top > b.top) b.top = rect->top;
    if (rect->right < b.right) b.right = rect->right;
    if (rect->bottom < b.bottom) b.bottom = rect->bottom;
  }
  if (b.right <= b.left || b.bottom <= b.top) return MRC_OK;
  MPP_PLANE_LAYOUT srcL = r->srcLayout, dstL = r->dstLayout;
  MInitConvertData(srcL.code, &srcL, src, srcPitch);
  MInitConvertData(dstL.code, &dstL, dst, dstPitch);
  // Bands keep the destination rows of transposed code in the cache. The
  // turned fast path reads whole rows of groups: its bands are wide, so
  // that each pass along the source rows writes a part of every
  // destination row the cache holds (4000 x 3000 NV21 turned: 25-27 ms in
  // bands of 1024 rows against 29-41 ms unbanded under qemu). A routine
  // that diffuses the error restarts it at each call along the routine's
  // rows, which cross the bands: unbanded, the bytes do not depend on the
  // band height.
  if (!r->transpose || r->dither == 1) {
    MProcessImage(r, dstL, srcL, b);
    return MRC_OK;
  }
  // Band edges lie at multiples of the band height in destination plane
  // rows, which are on every chroma grid of the destination: no band cuts
  // a chroma cell (whose writer would then depend on where the band
  // began), and a rectangle's bands end where the whole picture's do.
  const int32_t rows = r->whole ? 1024 : r->level == 4 ? 64 : 32;
  for (int32_t top = b.top; top < b.bottom;) {
    MRECT band = b;
    band.top = top;
    band.bottom = (top / rows + 1) * rows;
    if (band.bottom > b.bottom) band.bottom = b.bottom;
    MProcessImage(r, dstL, srcL, band);
    top = band.bottom;
  }
  return MRC_OK;
}

MRESULT MPPCreate(const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param, MPP_HANDLE** phHandle) {
  if (phHandle) *phHandle = nullptr;
  if (!dst || !src || !param || !phHandle) return MRC_INVALID_PARAM;
  auto* h = static_cast<MPP_HANDLE*>(MMemAlloc(nullptr, sizeof(MPP_HANDLE)));
  if (!h) return MRC_NO_MEMORY;
  memset(h, 0, sizeof(*h));
  h->mode = param->mode;
  // The alpha layouts convert as their opaque twins; the caller's records
  // stay as they are.
  MPP_FORMAT d = *dst, s = *src;
  d.colorID = withoutAlpha(d.colorID);
  s.colorID = withoutAlpha(s.colorID);
  MPP_PARAM p = *param;
  if ((dst->colorID >> 24) != 0x15) p.dither = 0;
  MRESULT rc;
  if (param->mode == MPP_MODE_SPLIT) {
    rc = MRC_OK;
    // The fit is the 4-aligned routine's for all three: border strips
    // fitted on another grid would be shifted against the interior.
    for (int i = 0; i < 3 && rc == MRC_OK; ++i) {
      p.mode = i + 1;
      rc = MPPCreateIn(&d, &s, &p, &h->routine[i], 4);
    }
  } else {
    rc = MPPCreateIn(&d, &s, &p, &h->routine[0]);
  }
  if (rc != MRC_OK) {
    MPPDestroy(h);
    return rc;
  }
  *phHandle = h;
  return MRC_OK;
}

MRESULT MPPGetDither(const MPP_HANDLE* h, int32_t* pDither) {
  if (!h || !pDither || !h->routine[0]) return MRC_INVALID_PARAM;
  int32_t all = 1;
  for (const MPP_ROUTINE* r : h->routine)
    if (r && r->dither != 1) all = 0;
  *pDither = all;
  return MRC_OK;
}

MRESULT MPPDestroy(MPP_HANDLE* h) {
  if (!h) return MRC_OK;
  for (auto* r : h->routine) MPPDestroyIn(r);
  MMemFree(nullptr, h);
  return MRC_OK;
}

MRESULT MPProcess(const MPP_HANDLE* h, uint8_t* const dst[3], const MRECT* rect, const int32_t dstPitch[3],
                  uint8_t* const src[3], const int32_t srcPitch[3]) {
  if (!h || !dst || !dstPitch || !src || !srcPitch || !dst[0] || !src[0]) return MRC_INVALID_PARAM;
  if (h->mode != MPP_MODE_SPLIT) {
    MPProcessIn(h->routine[0], dst, rect, dstPitch, src, srcPitch);
    return MRC_OK;
  }
  const MPP_ROUTINE* r1 = h->routine[0];
  const MPP_ROUTINE* r3 = h->routine[2];
  if (!r1 || !r3) return MRC_INVALID_PARAM;
  const MRECT R = rect ? *rect : MRECT{r1->dstOffX, r1->dstOffY, r1->dstOffX + r1->dstW, r1->dstOffY + r1->dstH};
  // Chroma cells 3 wide straddle the grids of 2 and 4 the split follows,
  // so the order of the parts would pick each cell's writer, and the order
  // depends on the pitch. Such a destination has the per-pixel walk alone
  // (all three routines): one call over the rectangle gives every cell its
  // last pixel's sample, whatever the pitch.
  if (!evenCells(r1->dstSampling)) {
    MPProcessIn(r1, dst, &R, dstPitch, src, srcPitch);
    return MRC_OK;
  }
  const bool misaligned = (dstPitch[0] & 3) || (srcPitch[0] & 3) || (reinterpret_cast<uintptr_t>(dst[0]) & 3) ||
                          (reinterpret_cast<uintptr_t>(src[0]) & 3);
  const bool mirrorOdd = (r3->mirrorLR || r3->mirrorUD) && ((r3->dstW & 3) || (r3->dstH & 3));
  const int32_t align = (misaligned || mirrorOdd) ? 2 : 4;
  // Pixels of the 2-aligned rect go through a group routine whatever the
  // alignment: the per-pixel routine would give the 2x2 blocks of a
  // subsampled destination another chroma sample (its last write) than the
  // group routines do, and the result would change with the pitch.
  MRECT E = {(R.left + 1) / 2 * 2, (R.top + 1) / 2 * 2, R.right / 2 * 2, R.bottom / 2 * 2};
  MRECT M = E;
  if (align == 4 && r3->level == 5) {
    M = {(R.left + 3) / 4 * 4, (R.top + 3) / 4 * 4, R.right / 4 * 4, R.bottom / 4 * 4};
  } else if (align == 4) {
    M = {(R.left + 4) / 4 * 4, (R.top + 4) / 4 * 4, R.right / 4 * 4, R.bottom / 4 * 4};
  }
  for (MRECT* q : {&E, &M}) {
    if (q->left > q->right) q->left = q->right;
    if (q->top > q->bottom) q->top = q->bottom;
  }
  if (M.left < M.right && M.top < M.bottom)
    MPProcessIn(h->routine[align == 2 ? 1 : 2], dst, &M, dstPitch, src, srcPitch);
  // The ring between `inner` (clipped to `outer`) and `outer` in four strips.
  auto ring = [&](const MPP_ROUTINE* r, const MRECT& outer, MRECT inner) {
    AdjustRect(&inner, outer);
    const MRECT strips[4] = {{outer.left, outer.top, outer.right, inner.top},
                             {outer.left, inner.bottom, outer.right, outer.bottom},
                             {outer.left, inner.top, inner.left, inner.bottom},
                             {inner.right, inner.top, outer.right, inner.bottom}};
    for (const MRECT& s : strips)
      if (s.left < s.right && s.top < s.bottom) MPProcessIn(r, dst, &s, dstPitch, src, srcPitch);
  };
  const MPP_ROUTINE* r2 = h->routine[1];
  if (align == 4 && r2) ring(r2, E, M);
  ring(r1, R, align == 4 && r2 ? E : M);
  return MRC_OK;
}

MRESULT MPProcessEx(const MPP_HANDLE* h, uint8_t* const dst[3], const MPOINT* pt, const MRECT* rect,
                    const int32_t dstPitch[3], uint8_t* const src[3], const int32_t srcPitch[3]) {
  if (!h || !dst || !pt || !dstPitch || !h->routine[0]) return MRC_INVALID_PARAM;
  const MPP_ROUTINE* r = h->routine[0];
  uint8_t* moved[3] = {dst[0], dst[1], dst[2]};
  for (int i = 0; i < r->dstLayout.planeCount && i < 3; ++i) {
    if (!moved[i]) continue;
    moved[i] = MPlaneAt(moved[i], -(int64_t{pt->y / r->dstSampling.v[i]} * dstPitch[i] +
                                    int64_t{pt->x / r->dstSampling.h[i]} * r->dstXStep[i]));
  }
  return MPProcess(h, moved, rect, dstPitch, src, srcPitch);
}

MRESULT MPPAlign(const MPP_HANDLE* h, MRECT* dstRect, MRECT* srcRect) {
  if (!h || !h->routine[0] || !dstRect || !srcRect) return MRC_INVALID_PARAM;
  const MPP_ROUTINE* r = h->routine[0];
  const bool toSource = isZero(*srcRect);
  if (!toSource && !isZero(*dstRect)) return MRC_INVALID_PARAM;
  int32_t orient = r->orientation;
  if (!toSource) orient = orient == 3 ? 5 : orient == 5 ? 3 : orient;
  const bool t = orient & 1;
  const int32_t aX = toSource ? r->dstOffX : r->srcOffX, aY = toSource ? r->dstOffY : r->srcOffY;
  const int32_t aW = toSource ? r->dstW : r->srcW, aH = toSource ? r->dstH : r->srcH;
  // The input made relative to its area, mirrored and transposed.
  MRECT in = toSource ? *dstRect : *srcRect;
  in = {in.left - aX, in.top - aY, in.right - aX, in.bottom - aY};
  const MRECT ext = {0, 0, aW, aH};
  if (orient & 4) FlipUpDownRect(&in, ext);
  if (orient & 2) MFlipLeftRightRect(&in, ext);
  if (t) MSwapRect(&in);
  const int64_t hs = r->hStep, vs = r->vStep;
  const bool centred = (r->smoothing & 2) != 0;
  MRECT out;
  if (toSource) {
    const int64_t oh = centred ? (hs >> 1) - 32768 : 0, ov = centred ? (vs >> 1) - 32768 : 0;
    const int32_t extra = centred ? 3 : 1;
    auto bits = [](int64_t v) { return static_cast<int32_t>(v >> 16); };
    out.left = bits(in.left * hs + oh);
    out.top = bits(in.top * vs + ov);
    out.right = extra + bits((in.right - 1) * hs + oh);
    out.bottom = extra + bits((in.bottom - 1) * vs + ov);
    const MRECT lim = {r->srcRect.left - r->srcOffX, r->srcRect.top - r->srcOffY, r->srcRect.right - r->srcOffX,
                       r->srcRect.bottom - r->srcOffY};
    int32_t* v[4] = {&out.left, &out.top, &out.right, &out.bottom};
    for (auto* p : v)
      if (*p < 0) *p = 0;
    if (out.left < lim.left) out.left = lim.left;
    if (out.top < lim.top) out.top = lim.top;
    if (out.right > lim.right) out.right = lim.right;
    if (out.bottom > lim.bottom) out.bottom = lim.bottom;
    *srcRect = {out.left + r->srcOffX, out.top + r->srcOffY, out.right + r->srcOffX, out.bottom + r->srcOffY};
  } else {
    const int64_t h1 = t ? vs : hs, v1 = t ? hs : vs;
    const int32_t sw = t ? r->srcH : r->srcW, sh = t ? r->srcW : r->srcH;
    const int64_t offH = centred ? 0x8000 - h1 / 2 : 0, offV = centred ? 0x8000 - v1 / 2 : 0;
    auto q = [](int64_t num, int64_t den) { return num < 0 ? 0 : idiv(num, den); };
    out.left = q(offH + int64_t{in.left} * 65536, h1);
    out.top = q(offV + int64_t{in.top} * 65536, v1);
    const int32_t rr = in.right == sw ? in.right : in.right - 1;
    const int32_t rb = in.bottom == sh ? in.bottom : in.bottom - 1;
    out.right = q(offH + int64_t{rr} * 65536, h1) + 1;
    out.bottom = q(offV + int64_t{rb} * 65536, v1) + 1;
    if (out.right > r->dstW) out.right = r->dstW;
    if (out.bottom > r->dstH) out.bottom = r->dstH;
    *dstRect = {out.left + r->dstOffX, out.top + r->dstOffY, out.right + r->dstOffX, out.bottom + r->dstOffY};
  }
  return MRC_OK;
}

MRESULT PostProcessGetVersionInfo(int32_t* pMajor, int32_t* pMinor, int32_t* pBuild, char* text, int32_t length) {
  if (pMajor) *pMajor = 1;
  if (pMinor) *pMinor = 0;
  if (pBuild) *pBuild = 8;
  if (text && length > 8) MSSnprintf(text, length, "%s", "pp-1.0.8");
  return MRC_OK;
}
