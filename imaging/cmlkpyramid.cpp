// Pyramidal Lucas-Kanade flow: Q14 patches, integer derivatives and sums,
// the 2x2 solve in single precision.
#include "imaging/cmlkpyramid.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "imaging/cmcorner.h"
#include "imaging/cmfilter.h"

namespace {

// One pyramid level of both images. A and B share `step`, which is why the flow rejects images
// whose steps differ. Entry 0 points at the images themselves, later entries into the pyramid
// buffers.
struct Level {
  uint8_t* a;      // level data in A's pyramid
  uint8_t* b;      // and in B's
  int32_t step;    // bytes per row
  float scale;     // 0.5^l
  int32_t width;
  int32_t height;
};

// Window columns [x0, x1) and rows [y0, y1) that lie inside the level.
struct Range {
  int32_t x0, x1, y0, y1;
  bool operator==(const Range& o) const {
    return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1;
  }
};

// Arithmetic shift that rounds toward minus infinity without shifting a negative value: asr(-5, 1)
// shifts ~(-5) = 4 to 2 and returns ~2 = -3.
inline int32_t asr(int32_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }
inline int64_t asr(int64_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }

// Truncation toward zero; far positions only need to stay far.
inline int64_t truncLimited(float v) {
  // Written as a negated test so that NaN also lands here and never reaches the cast.
  if (!(v > -1e9f)) return -1000000000;
  if (v > 1e9f) return 1000000000;
  return int64_t(v);
}

inline int32_t clamp64(int64_t v, int64_t lo, int64_t hi) {
  return int32_t(v < lo ? lo : v > hi ? hi : v);
}

// Window column c lies over level column trunc(p.x) - wx + c. With p.x = 3.7, wx = 15 and w = 100,
// left is -12, so columns 12 to 30 are valid (x0 = 12, x1 = 31). A window wholly outside the level
// gives x0 == x1 or y0 == y1.
Range validRange(cmPoint2D32f p, int32_t wx, int32_t wy, int32_t w, int32_t h) {
  const int64_t left = truncLimited(p.x) - wx, top = truncLimited(p.y) - wy;
  const int64_t ww = 2 * int64_t{wx} + 1, wh = 2 * int64_t{wy} + 1;
  Range r;
  r.x0 = clamp64(-left, 0, ww);
  r.x1 = clamp64(w - left, 0, ww);
  r.y0 = clamp64(-top, 0, wh);
  r.y1 = clamp64(h - top, 0, wh);
  return r;
}

// Disjoint ranges can come out with x0 > x1 or y0 > y1; the loops over the result then simply do
// not run.
Range intersect(const Range& a, const Range& b) {
  return {a.x0 > b.x0 ? a.x0 : b.x0, a.x1 < b.x1 ? a.x1 : b.x1,
          a.y0 > b.y0 ? a.y0 : b.y0, a.y1 < b.y1 ? a.y1 : b.y1};
}

// Turns a Q14 integer back into grey-level units.
constexpr float kQ14 = 1.0f / 16384.0f;

// Everything the flow allocates, freed on every return.
struct FlowWork {
  // Declared ahead of the first allocation, so the early returns after it release whatever was
  // obtained by then.
  MHandle context;
  void* tables = nullptr;
  void* patches = nullptr;
  void* filter = nullptr;
  explicit FlowWork(MHandle c) : context(c) {}
  ~FlowWork() {
    ZELKcmFree(context, &filter);
    ZELKcmFree(context, &patches);
    ZELKcmFree(context, &tables);
  }
};

// Bytes the caller's pyramid buffer offers, read through its matrix view.
int64_t bufferBytes(const cmMat* m) {
  // The last row counts only its pixels, not the padding up to the step.
  const int64_t rowBytes = int64_t{m->cols} * ZELK_icmPixSize[m->type & 31];
  return int64_t{m->rows - 1} * m->step + rowBytes;
}

}  // namespace

namespace {
constexpr int32_t kMaxLevels = 31;
}  // namespace

int64_t cmLKPyramidBytes(int32_t width, int32_t height, int32_t levels) {
  int64_t total = 0, w = width, h = height;
  for (int32_t l = 1; l <= levels; ++l) {
    w = (w + 1) >> 1;
    h = (h + 1) >> 1;
    // From 1 x 1 on the size no longer changes, so the remaining levels are added in one go. 5 x 3
    // with 4 levels gives 16 + 8, then 2 x 8, 40 in total. The caller computes this before it
    // checks `levels`, and this exit keeps a huge value from looping long.
    if (w <= 1 && h <= 1) return total + int64_t{levels - l + 1} * h * ((w + 7) & ~int64_t{7});
    total += h * ((w + 7) & ~int64_t{7});
  }
  return total;
}

// Works from coarse to fine: lays out the level table, fills the pyramids not marked ready, then
// tracks each point on its own from the smallest level down to the image. Each level refines the
// position found above it by repeated 2x2 least-squares steps.
int32_t ZELKcmCalcOpticalFlowPyrLK(MHandle context, cmArr* imageA, cmArr* imageB,
                                   cmArr* pyramidA, cmArr* pyramidB,
                                   const cmPoint2D32f* pointsA, cmPoint2D32f* pointsB,
                                   int32_t count, int32_t wx, int32_t wy, int32_t levels,
                                   uint8_t* status, float* error, int32_t criteriaType,
                                   int32_t maxIterations, float epsilon, int32_t flags) {
  cmMat aStore, bStore, paStore, pbStore;
  cmMat* a = ZELKcmGetMat(imageA, &aStore);
  cmMat* b = ZELKcmGetMat(imageB, &bStore);
  if (!a || !b) return CM_STS_NULL;
  if (cmMatTypeCode(a) != CM_8U || cmMatTypeCode(b) != cmMatTypeCode(a)) return CM_STS_FORMAT;
  if (a->rows != b->rows || a->cols != b->cols || a->step != b->step) return CM_STS_SIZES;

  // The buffers must hold exactly the levels stored in them.
  const int64_t pyramidBytes = cmLKPyramidBytes(a->cols, a->rows, levels);
  cmMat* pa = nullptr;
  cmMat* pb = nullptr;
  if (pyramidA) {
    pa = ZELKcmGetMat(pyramidA, &paStore);
    if (!pa) return CM_STS_NULL;
    if (bufferBytes(pa) < pyramidBytes) return CM_STS_BAD_ARG;
  }
  if (pyramidB) {
    pb = ZELKcmGetMat(pyramidB, &pbStore);
    if (!pb) return CM_STS_NULL;
    if (bufferBytes(pb) < pyramidBytes) return CM_STS_BAD_ARG;
  }
  if (!pointsA || !pointsB) return CM_STS_NULL;
  if (wx <= 1 || wy <= 1) return CM_STS_BAD_SIZE;
  if (flags & ~7) return CM_STS_BAD_FLAG;
  if (count <= 0) return CM_STS_OUT_OF_RANGE;
  if (!a->data || !b->data) return CM_STS_NULL;
  // A pyramid can only be declared ready if the caller also passes the buffer holding it.
  if (((flags & CM_LKFLOW_PYR_A_READY) && (!pa || !pa->data)) ||
      ((flags & CM_LKFLOW_PYR_B_READY) && (!pb || !pb->data)))
    return CM_STS_BAD_FLAG;
  // Each level halves the one above: a 32-bit size is 1 x 1 after 31.
  if (levels < 0 || levels > kMaxLevels) return CM_STS_OUT_OF_RANGE;
  // With EPS alone the caller's iteration count is replaced by 100. With ITER alone epsilon is 0,
  // and the strict comparison in the loop then never stops it.
  if (criteriaType == CM_TERMCRIT_EPS) {
    maxIterations = 100;
  } else if (criteriaType == CM_TERMCRIT_ITER) {
    epsilon = 0.0f;
  } else if (criteriaType != (CM_TERMCRIT_ITER | CM_TERMCRIT_EPS)) {
    return CM_STS_BAD_FLAG;
  }
  const float eps2 = epsilon * epsilon;

  FlowWork work(context);
  const int64_t tableBytes = (int64_t{levels} + 1) * int64_t{sizeof(Level)};
  // One block holds the level table, then A's levels, then B's; a pyramid supplied by the caller
  // takes no room in it.
  const int64_t ownA = pa ? 0 : pyramidBytes, ownB = pb ? 0 : pyramidBytes;
  const int64_t blockBytes = tableBytes + ownA + ownB;
  if (blockBytes <= 0x40000000) work.tables = ZELKcmAlloc(context, uint32_t(blockBytes));
  if (!work.tables) return CM_STS_NO_MEMORY;
  // The rim gives the derivatives a neighbour on each side: wx = 15 makes a 31-wide window and a
  // 33-wide patch.
  const int32_t pw = 2 * wx + 3, ph = 2 * wy + 3;  // source patch, one-pixel rim
  const int32_t ww = 2 * wx + 1, wh = 2 * wy + 1;  // window
  const int64_t patchWords = int64_t{pw} * ph + 3 * int64_t{ww} * wh;
  if (wx < 0x4000 && wy < 0x4000 && patchWords * 4 <= 0x40000000)
    work.patches = ZELKcmAlloc(context, uint32_t(patchWords * 4));
  if (!work.patches) return CM_STS_NO_MEMORY;

  Level* lv = static_cast<Level*>(work.tables);
  uint8_t* own = static_cast<uint8_t*>(work.tables) + tableBytes;
  uint8_t* nextA = pa ? pa->data : own;
  uint8_t* nextB = pb ? pb->data : own + ownA;
  lv[0] = {a->data, b->data, a->step, 1.0f, a->cols, a->rows};
  for (int32_t l = 1; l <= levels; ++l) {
    Level& c = lv[l];
    c.width = (lv[l - 1].width + 1) >> 1;
    c.height = (lv[l - 1].height + 1) >> 1;
    // Must round as cmLKPyramidBytes does, because the buffer sizes were checked against its
    // total.
    c.step = (c.width + 7) & ~7;
    c.scale = lv[l - 1].scale * 0.5f;
    c.a = nextA;
    c.b = nextB;
    nextA += static_cast<intptr_t>(c.height) * c.step;
    nextB += static_cast<intptr_t>(c.height) * c.step;
  }

  const bool buildA = !(flags & CM_LKFLOW_PYR_A_READY), buildB = !(flags & CM_LKFLOW_PYR_B_READY);
  if (levels > 0 && (buildA || buildB)) {
    const int64_t filterBytes = 48 * int64_t{a->cols > a->rows ? a->cols : a->rows};
    if (filterBytes <= 0x40000000) work.filter = ZELKcmAlloc(context, uint32_t(filterBytes));
    if (!work.filter) return CM_STS_NO_MEMORY;
    uint8_t* buf = static_cast<uint8_t*>(work.filter);
    // Runs upward because each level is reduced from the one just finished.
    for (int32_t l = 1; l <= levels; ++l) {
      const Level& s = lv[l - 1];
      const Level& d = lv[l];
      for (int32_t side = 0; side < 2; ++side) {
        if (side == 0 ? !buildA : !buildB) continue;
        const uint8_t* from = side == 0 ? s.a : s.b;
        uint8_t* to = side == 0 ? d.a : d.b;
        // The first call takes the even part only, the second gets the true size: a 641-wide level
        // yields 320 columns here and needs 321.
        ZELKicmPyrDown_Gauss5x5_8u_C1R(from, s.step, to, d.step, s.width & ~1, s.height & ~1, buf);
        ZELKicmPyrDownBorder_8u_C1R(from, s.step, {s.width, s.height}, to, d.step,
                                    {d.width, d.height}, buf);
      }
    }
  }

  if (status) std::memset(status, 1, size_t(count));
  // memmove allows both point lists to be the same or overlapping arrays.
  if (!(flags & CM_LKFLOW_INITIAL_GUESSES)) std::memmove(pointsB, pointsA, size_t(count) * sizeof *pointsA);

  int32_t* P = static_cast<int32_t*>(work.patches);
  int32_t* J = P + pw * ph;
  int32_t* Ix = J + ww * wh;
  int32_t* Iy = Ix + ww * wh;

  for (int32_t i = 0; i < count; ++i) {
    // Halved once more because each level starts by doubling v. For x = 80 and 3 levels this gives
    // 5, doubled to 10 = 80 x 0.125 at the coarsest level.
    cmPoint2D32f v = {pointsB[i].x * lv[levels].scale * 0.5f, pointsB[i].y * lv[levels].scale * 0.5f};
    Range lastR{0, 0, 0, 0};  // window part of the last iteration
    bool lost = false, sampled = false;
    for (int32_t l = levels; l >= 0 && !lost; --l) {
      const Level& L = lv[l];
      const cmSize size{L.width, L.height};
      const cmPoint2D32f u = {pointsA[i].x * L.scale, pointsA[i].y * L.scale};
      v.x = v.x * 2.0f;
      v.y = v.y * 2.0f;
      icmGetRectSubPix_8u32f_C1R(L.a, L.step, size, P, pw * 4, {pw, ph}, u);

      // (3 10 3) / 32 smoothing across, central difference along; the window
      // part of P, I(x, y) = P(x + 1, y + 1), is matched against J.
      for (int32_t y = 0; y < wh; ++y) {
        const int32_t* p0 = P + y * pw;
        const int32_t* p1 = p0 + pw;
        const int32_t* p2 = p1 + pw;
        // The weights add up to one half, which cancels the two-pixel span of the difference: a
        // ramp of 4 grey levels per column gives gx = 4 in Q14.
        auto s = [&](int32_t q) { return asr(5 * p1[q], 4) + asr(3 * (p0[q] + p2[q]), 5); };
        auto d = [&](int32_t q) { return p2[q] - p0[q]; };
        // Each column's smoothed value and difference worked out once and
        // carried along for the two outputs after it.
        int32_t s0 = s(0), s1 = s(1), d0 = d(0), d1 = d(1);
        int32_t* gx = Ix + y * ww;
        int32_t* gy = Iy + y * ww;
        for (int32_t x = 0; x < ww; ++x) {
          const int32_t s2 = s(x + 2), d2 = d(x + 2);
          gx[x] = s2 - s0;
          gy[x] = asr(5 * d1, 4) + asr(3 * (d0 + d2), 5);
          s0 = s1, s1 = s2, d0 = d1, d1 = d2;
        }
      }
      const Range ru = validRange(u, wx, wy, L.width, L.height);

      // The matrix sums depend only on A's derivatives and the window part used, so they and invD
      // are reused until that part changes.
      bool haveFull = false;
      Range fullR{0, 0, 0, 0};
      float gxx = 0, gxy = 0, gyy = 0, invD = 0, pmx = 0, pmy = 0;
      for (int32_t j = 0; j < maxIterations; ++j) {
        icmGetRectSubPix_8u32f_C1R(L.b, L.step, size, J, ww * 4, {ww, wh}, v);
        sampled = true;
        const Range R = intersect(ru, validRange(v, wx, wy, L.width, L.height));
        lastR = R;
        const bool full = !haveFull || !(R == fullR);
        float sxx = 0, sxy = 0, syy = 0, bx = 0, by = 0;
        for (int32_t y = R.y0; y < R.y1; ++y) {
          // Row totals are integers: 64 bits, so wide windows over strong
          // texture cannot wrap. Patch samples lie in [0, 255 x 2^14] and the
          // derivatives within +-2^21: a difference of two samples and each
          // product of it or of a derivative with a derivative are exact in
          // 32 x 32 -> 64-bit multiplies.
          const int32_t* pi = P + (y + 1) * pw + 1;
          const int32_t* jr = J + y * ww;
          const int32_t* gxr = Ix + y * ww;
          const int32_t* gyr = Iy + y * ww;
          int64_t rbx = 0, rby = 0;
          if (full) {
            int64_t rxx = 0, rxy = 0, ryy = 0;
            for (int32_t x = R.x0; x < R.x1; ++x) {
              const int32_t gx = gxr[x], gy = gyr[x], diff = pi[x] - jr[x];
              // Q14 times Q14 is Q28; the shift returns it to Q14. A gradient of 2.0 is 32768, its
              // square 2^30, shifted 65536, which kQ14 scales to 4.0.
              rxx += asr(int64_t{gx} * gx, 14);
              rxy += asr(int64_t{gx} * gy, 14);
              ryy += asr(int64_t{gy} * gy, 14);
              rbx += asr(int64_t{diff} * gx, 14);
              rby += asr(int64_t{diff} * gy, 14);
            }
            sxx = sxx + float(rxx) * kQ14;
            sxy = sxy + float(rxy) * kQ14;
            syy = syy + float(ryy) * kQ14;
          } else {
            for (int32_t x = R.x0; x < R.x1; ++x) {
              const int32_t diff = pi[x] - jr[x];
              rbx += asr(int64_t{diff} * gxr[x], 14);
              rby += asr(int64_t{diff} * gyr[x], 14);
            }
          }
          bx = bx + float(rbx) * kQ14;
          by = by + float(rby) * kQ14;
        }
        if (full) {
          gxx = sxx, gxy = sxy, gyy = syy;
          const float gg = gxx * gyy, cross = gxy * gxy;
          const float det = gg - cross;
          // Flat texture, a single edge direction or an empty window part leaves the system
          // without a usable solution; leaving here also avoids dividing by zero.
          if (det < FLT_EPSILON) {
            lost = true;
            break;
          }
          invD = 1.0f / det;
        }
        // Cramer's rule for the symmetric system. With gxx = 4, gxy = 0, gyy = 2 and b = (2, 1),
        // det is 8 and the step is (0.5, 0.5).
        const float t1 = gyy * bx, t2 = gxy * by, t3 = gxx * by, t4 = gxy * bx;
        const float mx = (t1 - t2) * invD, my = (t3 - t4) * invD;
        v.x = v.x + mx;
        v.y = v.y + my;
        const float m2x = mx * mx, m2y = my * my;
        // Tested after the step has been added, so the last small step still counts.
        if (eps2 > m2x + m2y) break;
        // A step that nearly undoes the previous one on both axes means v is swinging between two
        // positions, so it settles halfway. After 0.3 and then -0.295, half of the latter is taken
        // back. The first pass has no earlier step to compare.
        if (j > 0 && std::fabs(mx + pmx) < 0.01f && std::fabs(my + pmy) < 0.01f) {
          v.x = v.x - mx * 0.5f;
          v.y = v.y - my * 0.5f;
          break;
        }
        pmx = mx;
        pmy = my;
        fullR = R;
        haveFull = true;
      }
    }
    // A lost point keeps its starting value in pointsB, and its error entry is not written.
    if (lost) {
      if (status) status[i] = 0;
      continue;
    }
    pointsB[i] = v;
    if (error) {
      float sum = 0;
      // P, J and lastR are those of level 0 here. J was sampled before the final step, so the
      // residue belongs to the position just before it. Without any iteration J holds nothing for
      // this point and the error is 0.
      if (sampled) {
        for (int32_t y = lastR.y0; y < lastR.y1; ++y) {
          const int32_t* pi = P + (y + 1) * pw + 1;
          for (int32_t x = lastR.x0; x < lastR.x1; ++x) {
            const float e = float(pi[x] - J[y * ww + x]) * kQ14;
            sum = sum + e * e;
          }
        }
      }
      // Not divided by the number of pixels, so values from windows of different size or clipping
      // do not compare directly.
      error[i] = float(std::sqrt(double(sum)));
    }
    if (status) status[i] = 1;
  }
  return CM_STS_OK;
}
