// LUT Haar cascades: binding, scale selection, stage sums and the run.
#include "facedetect/fdlut.h"

#include <algorithm>
#include <array>

#include "facedetect/fdlutgeom.h"

namespace {

// Evaluates LUT Haar cascades on integral images. lomu_duqInitialCascade binds the images and
// turns each feature into ready index offsets per scale and rotation;
// duqSetImagesForHaarClassifierCascade then fixes the inner window's corners for one scale. After
// both, duqRunLUTHaarClassifierCascade checks the window's bounds, derives an inverse norm from
// its variance and adds up LUT values stage by stage until a stage fails. Entry words, bins and
// LUTs are read by cursors in order of feature kind, the order in which the loader laid them out.
// Integer square roots, partly from a table, serve the norm.
constexpr std::array<int32_t, 292> rootTable() {
  std::array<int32_t, 292> t{};
  for (int32_t i = 0; i < 256; ++i) {
    int32_t r = 0;  // floor(16 sqrt(i)) = floor(sqrt(256 i))
    while ((r + 1) * (r + 1) <= 256 * i) ++r;
    t[i] = r;
  }
  return t;
}
constexpr std::array<int32_t, 292> kRoots = rootTable();

// Sum of a box from its corner p and two steps.
inline int32_t boxSum(const int32_t* I, int32_t p, int32_t u, int32_t v) {
  return I[p + u + v] - I[p + u] - I[p + v] + I[p];
}

// One feature value read through its entry words; Negate turns the
// checkerboard for rotations 2 and 3.
template <bool Negate>
inline int32_t featureValue(int32_t kind, const int32_t* e, const int32_t* I) {
  switch (kind) {
    case 0:
    case 1: {
      auto C = [&](int32_t p) { return I[p + e[2]] - I[p]; };
      // C is the difference across the strip at one edge, and a band's sum is the difference of
      // two such edges. This gives the first band minus the second: (C1 - C0) - (C2 - C1).
      return 2 * C(e[0] + e[1]) - C(e[0]) - C(e[0] + 2 * e[1]);
    }
    case 2:
    case 3: {
      auto C = [&](int32_t p) { return I[p + e[2]] - I[p]; };
      // Twice the middle of three equal bands minus the outer two, expanded so that each edge is
      // read once.
      return C(e[0]) - 3 * C(e[0] + e[1]) + 3 * C(e[0] + 2 * e[1]) - C(e[0] + 3 * e[1]);
    }
    case 4: {
      const int32_t p = e[0], dx = e[1], dy = e[2];
      auto row = [&](int32_t q) { return I[q] - 2 * I[q + dx] + I[q + 2 * dx]; };
      // Second differences in both directions form a 2 x 2 checkerboard from nine entries, one
      // diagonal pair of cells counting positive and the other negative.
      const int32_t v = row(p) - 2 * row(p + dy) + row(p + 2 * dy);
      return Negate ? -v : v;
    }
    case 5: return boxSum(I, e[1], e[2], e[3]) - boxSum(I, e[0], e[2], e[3]);
    case 6: return boxSum(I, e[3], e[4], e[5]) - boxSum(I, e[0], e[1], e[2]);
    // The second box is four times as long along e[2], so the weight 4 on the first makes a
    // uniform area come out as 0. The default case does the same with 3.
    case 10: return 4 * boxSum(I, e[1], e[2], e[3]) - boxSum(I, e[0], 4 * e[2], e[3]);
    default: return 3 * boxSum(I, e[1], e[2], e[3]) - boxSum(I, e[0], 3 * e[2], e[3]);
  }
}

// Words per feature by kind. The stage sum, the binder and the feature lookup all advance by these
// counts, so a change here must reach the loader's word total too.
constexpr int32_t kEntryWords[DUQ_FEATURE_KINDS] = {3, 3, 3, 3, 3, 4, 6, 4, 4, 4, 4};

template <bool Negate>
int32_t stageSum(const duqLUTStage* st, const int32_t* e, int32_t inv, const int32_t* I) {
  int32_t sum = 0, f = 0;
  const int16_t* own = st->ownLuts;
  const int16_t* shared = st->sharedLuts;
  for (int32_t kind = 0; kind < DUQ_FEATURE_KINDS; ++kind) {
    // A feature advances just the LUT cursor it reads from. The two runs stay in step with the
    // bins only if features are visited in kind order.
    const bool isOwn = kind == 0 || kind == 4;
    for (int32_t j = 0; j < st->kinds[kind]; ++j, ++f) {
      const int32_t v = featureValue<Negate>(kind, e, I);
      const duqBinMap& b = st->bins[f];
      const int16_t* lut = isOwn ? own : shared;
      sum += lut[duqBin(b.offset, b.scale, inv, v)];
      (isOwn ? own : shared) += DUQ_LUT_BINS;
      e += kEntryWords[kind];
    }
  }
  return sum;
}

using StageSum = int32_t (*)(const duqLUTStage*, const int32_t*, int32_t, const int32_t*);
constexpr StageSum kStageSums[4] = {duqComputeStageSum, duqComputeStageSum2, duqComputeStageSum3,
                                    duqComputeStageSum4};

int32_t elemBytes(const duqMat& m) { return lomu_cvPixSize[m.type & 0x1F]; }
int32_t rowOf(const duqMat& m) {
  const int32_t e = elemBytes(m);
  return e ? (m.step ? m.step / e : m.cols) : 0;
}

// Window side at scale index j: 1.2^(S - 1 - j) by the binder's loop.
double scaleOf(int32_t j, int32_t scales) {
  double s = 1.0;
  for (int32_t k = 0; k < scales - 1 - j; ++k) s *= 1.2;
  return s;
}

void widen(int32_t* low, int32_t* high, const FdShape& s) {
  for (int32_t i = 0; i < s.boxes; ++i) {
    const FdBox& b = s.box[i];
    *low = std::min(*low, std::min(b.x0, b.y0));
    *high = std::max(*high, std::max(b.x1, b.y1));
  }
}

}  // namespace

// The macros spell out entries 0 to 255; the other 36 are zero, and duqfastSqrt does not reach
// them.
const int32_t duqSquareRootTable[292] = {
#define T8(i) kRoots[i], kRoots[i + 1], kRoots[i + 2], kRoots[i + 3], kRoots[i + 4], \
              kRoots[i + 5], kRoots[i + 6], kRoots[i + 7]
#define T64(i) T8(i), T8(i + 8), T8(i + 16), T8(i + 24), T8(i + 32), T8(i + 40), T8(i + 48), \
               T8(i + 56)
    T64(0), T64(64), T64(128), T64(192),
#undef T64
#undef T8
};

// Scales v down until it indexes the table, then scales the root back, so large inputs lose low
// bits: 100000 uses T[97] = 157 and returns 314, where the true root is about 316.2. Below 256 the
// result is the exact floor, and negative input gives -1.
int32_t duqfastSqrt(int32_t v) {
  if (v < 0) return -1;
  const int32_t* T = duqSquareRootTable;
  if (v < 256) return T[v] >> 4;
  if (v < 1024) return T[v >> 2] >> 3;
  if (v < 4096) return T[v >> 4] >> 2;
  if (v < 16384) return T[v >> 6] >> 1;
  if (v < 65536) return T[v >> 8];
  int32_t shift = 10, up = 1;  // 2^16 .. 2^18 - 1: T[v >> 10] << 1, and so on
  while (shift < 24 && v >= (1 << (shift + 8))) {
    shift += 2;
    ++up;
  }
  return T[v >> shift] << up;
}

// Digit-by-digit root that takes two input bits per step from the top and returns the exact floor.
// For 10 the last two pairs are 2 and 2: the first leaves rem 1 and root 1, the second makes rem 6
// against trial 4, so root becomes 3.
uint32_t duqSqrt64(uint32_t lo, uint32_t hi) {
  uint64_t rem = 0, trial = 0;
  uint32_t root = 0;
  for (int32_t i = 31; i >= 0; --i) {
    const uint32_t word = i >= 16 ? hi : lo;
    const uint32_t pair = (word >> (2 * (i & 15))) & 3u;
    rem = (rem << 2) | pair;
    trial <<= 1;
    root <<= 1;
    if (rem > trial) {
      rem -= trial + 1;
      root |= 1;
      trial += 2;
    }
  }
  return root;
}

// Fixed-point 2^28 / root, or 0 for a variance of zero or below. Values under 2^31 take the table
// root and larger ones the exact floor: 10000 gives root 99, not 100, and so 2711469.
int32_t duqInverseNorm(int64_t var) {
  if (var <= 0) return 0;
  const int64_t root = var < (int64_t(1) << 31)
                           ? duqfastSqrt(int32_t(var))
                           : int64_t(duqSqrt64(uint32_t(var), uint32_t(uint64_t(var) >> 32)));
  return root > 0 ? int32_t((int64_t(1) << 28) / root) : 0;
}

int32_t duqComputeStageSum(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                           const int32_t* base) {
  return stageSum<false>(stage, entries, inv, base);
}
int32_t duqComputeStageSum2(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                            const int32_t* base) {
  return stageSum<true>(stage, entries, inv, base);
}
int32_t duqComputeStageSum3(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                            const int32_t* base) {
  return stageSum<true>(stage, entries, inv, base);
}
int32_t duqComputeStageSum4(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                            const int32_t* base) {
  return stageSum<false>(stage, entries, inv, base);
}

// Call this before duqSetImagesForHaarClassifierCascade, which needs the headers stored here.
// Returns 2 with the cascade unchanged when a record is null, cannot be read or has the wrong
// element type. Entries embed the sum's row length, so images of another width need a new call.
int32_t lomu_duqInitialCascade(duqLUTCascade* c, const duqImage* sum, const duqImage* sqsum,
                               const duqImage* sum16) {
  if (!c || !sum || !sqsum || !sum16) return 2;
  duqMat m0{}, m1{}, m2{};
  if (!lomu_duqGetMat(sum, &m0, nullptr) || !lomu_duqGetMat(sqsum, &m1, nullptr) ||
      !lomu_duqGetMat(sum16, &m2, nullptr))
    return 2;
  const int32_t t1 = m1.type & 0x1F;
  if ((m0.type & 0x1F) != DUQ_32S || (t1 != DUQ_32S && t1 != DUQ_64S) ||
      (m2.type & 0x1F) != DUQ_16S)
    return 2;
  c->sum = m0;
  c->sqsum = m1;
  c->sum16 = m2;
  const int32_t row = sum->width;
  const int32_t S = c->scaleCount;
  for (int32_t j = 0; j < S; ++j) {
    const double s = scaleOf(j, S);
    c->low[j] = 0;
    // Starts from the inner window's far edge, so the bounds cover it even if no feature reaches
    // that far: width 22 at scale 1.2 gives 1 + 24 = 25.
    c->high[j] = int32_t(s + 0.5) + int32_t((c->width - 2) * s + 0.5);
  }
  for (int32_t i = 0; i < c->stageCount; ++i) {
    const duqLUTStage& st = c->stages[i];
    int32_t f = 0, words = 0;
    for (int32_t kind = 0; kind < DUQ_FEATURE_KINDS; ++kind) {
      for (int32_t n = 0; n < st.kinds[kind]; ++n, ++f) {
        double s = scaleOf(0, S);
        for (int32_t j = 0; j < S && s > 0.99; ++j, s *= 0.8333333333333334) {
          const int32_t F = int32_t(s * 1024), ws = int32_t(c->width * s + 0.5);
          const FdShape shape = duqScaledShape(kind, st.features[f], F);
          for (int32_t r = 1; r <= 4; ++r) {
            const FdShape turned = duqTurnShape(kind, shape, r, ws);
            duqEncodeEntry(kind, turned, row, st.entries[r - 1][j] + words);
            // All four rotations widen the same bounds, which is why windowInside takes no
            // rotation.
            widen(&c->low[j], &c->high[j], turned);
            // packed has no scale dimension, so it is filled once, from the last and smallest
            // scale.
            if (j == S - 1) st.packed[r - 1][f] = duqPackFeature(kind, turned, r);
          }
        }
        // Advances once per feature, outside the scale and rotation loops, because a feature has
        // the same word offset in each of their blocks.
        words += kEntryWords[kind];
      }
    }
  }
  return 0;
}

// scale has to be the factor of the index j used in later runs, since windowVariance pairs these
// corners with areas[j]. Returns 1 and changes nothing when scale is not positive or the images
// are not bound.
int32_t duqSetImagesForHaarClassifierCascade(duqLUTCascade* c, double scale) {
  if (!c || !(scale > 0) || !c->sum.data || !c->sqsum.data || !c->sum16.data) return 1;
  const int32_t o = int32_t(scale + 0.5);
  const int32_t cw = int32_t((c->width - 2) * scale + 0.5);
  const int32_t ch = int32_t((c->height - 2) * scale + 0.5);
  const int32_t xs[4] = {o, o + cw, o, o + cw}, ys[4] = {o, o, o + ch, o + ch};
  const int32_t sqElem = elemBytes(c->sqsum);
  for (int32_t k = 0; k < 4; ++k) {
    c->sumCorner[k] = reinterpret_cast<const int32_t*>(c->sum.data) + xs[k] + ys[k] * rowOf(c->sum);
    c->sqCorner[k] = c->sqsum.data + int64_t(xs[k] + ys[k] * rowOf(c->sqsum)) * sqElem;
    c->sum16Corner[k] =
        reinterpret_cast<const uint16_t*>(c->sum16.data) + xs[k] + ys[k] * rowOf(c->sum16);
  }
  return 0;
}

namespace {

// The window with every feature must lie inside both integrals.
bool windowInside(const duqLUTCascade* c, int32_t x, int32_t y, int32_t j) {
  if (!c || j < 0 || j >= c->scaleCount || !c->sumCorner[0] || !c->sqCorner[0]) return false;
  const int32_t cols = std::min(c->sum.cols, c->sqsum.cols);
  const int32_t rows = std::min(c->sum.rows, c->sqsum.rows);
  // low and high are offsets into the integral, so the far one must stay strictly below the size;
  // the smaller of the two integrals decides.
  return x + c->low[j] >= 0 && y + c->low[j] >= 0 && x + c->high[j] < cols &&
         y + c->high[j] < rows;
}

// area * sumsq - sum^2 of the inner window.
int64_t windowVariance(const duqLUTCascade* c, int32_t x, int32_t y, int32_t j) {
  const int32_t at = x + y * rowOf(c->sum);
  const int32_t sum = c->sumCorner[0][at] - c->sumCorner[1][at] - c->sumCorner[2][at] +
                      c->sumCorner[3][at];
  const int64_t sqAt = int64_t(x) + int64_t(y) * rowOf(c->sqsum);
  int64_t sumsq;
  if ((c->sqsum.type & 0x1F) == DUQ_64S) {
    auto q = [&](int32_t k) { return reinterpret_cast<const int64_t*>(c->sqCorner[k])[sqAt]; };
    sumsq = q(0) - q(1) - q(2) + q(3);
  } else {
    auto q = [&](int32_t k) { return reinterpret_cast<const uint32_t*>(c->sqCorner[k])[sqAt]; };
    // Unsigned subtraction cancels wraps in the 32-bit entries as long as the window's own total
    // is below 2^32. A 257 x 257 window full of 255 still fits.
    sumsq = int64_t(uint32_t(q(0) - q(1) - q(2) + q(3)));
  }
  // This is the variance times the squared area: pixels 1, 1, 3, 3 give 4 * 20 - 64 = 16, with a
  // variance of 1.
  return int64_t(c->areas[j]) * sumsq - int64_t(sum) * sum;
}

}  // namespace

// Returns 1 on acceptance, -i when stage i rejects, and 0 for invalid arguments, a flat window or
// a rejection by stage 0. score receives the mean margin on acceptance and 0 for a flat window;
// otherwise it keeps its old value.
int32_t duqRunLUTHaarClassifierCascade(const duqLUTCascade* c, int32_t x, int32_t y,
                                       int32_t rotation, int32_t j, int32_t* score) {
  if (!score || rotation < 1 || rotation > 4 || !windowInside(c, x, y, j)) return 0;
  const int32_t at = x + y * rowOf(c->sum);
  const int64_t var = windowVariance(c, x, y, j);
  if (var <= 0) {
    *score = 0;
    return 0;
  }
  const int32_t inv = duqInverseNorm(var);
  const int32_t* base = reinterpret_cast<const int32_t*>(c->sum.data) + at;
  const StageSum stageSumFn = kStageSums[rotation - 1];
  int32_t acc = 0;
  for (int32_t i = 0; i < c->stageCount; ++i) {
    const duqLUTStage& st = c->stages[i];
    const int32_t d = stageSumFn(&st, st.entries[rotation - 1][j], inv, base) - st.threshold;
    if (d <= 0) return -i;
    // Each margin is cut by 1024 before it is added: margins of 5000 and 3000 add 4 and 2, so a
    // two-stage score is 3.
    acc += d >> 10;
  }
  *score = acc / c->stageCount;
  return 1;
}

int32_t duqLUTFeatureValue(const duqLUTCascade* c, int32_t stage, int32_t feature,
                           int32_t rotation, int32_t j, int32_t x, int32_t y) {
  if (rotation < 1 || rotation > 4 || !windowInside(c, x, y, j) || stage < 0 ||
      stage >= c->stageCount)
    return 0;
  const duqLUTStage& st = c->stages[stage];
  const int32_t* e = st.entries[rotation - 1][j];
  const int32_t* base = reinterpret_cast<const int32_t*>(c->sum.data) + x + y * rowOf(c->sum);
  // Entry lengths differ by kind, so the feature's words are found by walking from the start of
  // the stage. A feature number past the end gives 0, like a refused window.
  int32_t f = 0;
  for (int32_t kind = 0; kind < DUQ_FEATURE_KINDS; ++kind) {
    for (int32_t n = 0; n < st.kinds[kind]; ++n, ++f) {
      if (f == feature)
        return rotation == 2 || rotation == 3 ? featureValue<true>(kind, e, base)
                                              : featureValue<false>(kind, e, base);
      e += kEntryWords[kind];
    }
  }
  return 0;
}

// Gives the same inv that a run would use at this window, ready for duqLUTStageSumAt; 0 means the
// window is flat or does not fit.
int32_t duqLUTWindowInvNorm(const duqLUTCascade* c, int32_t x, int32_t y, int32_t j) {
  return windowInside(c, x, y, j) ? duqInverseNorm(windowVariance(c, x, y, j)) : 0;
}

int32_t duqLUTStageSumAt(const duqLUTCascade* c, int32_t stage, int32_t rotation, int32_t j,
                         int32_t x, int32_t y, int32_t inv) {
  if (rotation < 1 || rotation > 4 || !windowInside(c, x, y, j) || stage < 0 ||
      stage >= c->stageCount)
    return 0;
  const duqLUTStage& st = c->stages[stage];
  const int32_t* base = reinterpret_cast<const int32_t*>(c->sum.data) + x + y * rowOf(c->sum);
  // The stage threshold is not subtracted here, unlike in the run.
  return kStageSums[rotation - 1](&st, st.entries[rotation - 1][j], inv, base);
}
