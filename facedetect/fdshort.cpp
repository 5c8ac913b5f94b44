// Short-stage-sum path: block sums on the 16-bit wrapping integral.
#include "facedetect/fdshort.h"

#include "facedetect/fdlut.h"

namespace {

// Blocks of m columns and n rows from corner P: toward larger x and y,
// toward smaller x and y, and toward smaller x and larger y. Each is
// reduced to 16 bits (exact while its true sum is below 65536).
template <int32_t T>
struct Blocks {
  // Entry of the window's top-left corner, so the offsets P given to the three readers are
  // relative to the window and T is the length of an integral row.
  const uint16_t* I;
  // P is the top-left corner. The cast takes the four-corner result modulo 65536, so it survives a
  // wrapped integral: corners 65530, 65530, 65530 and, at the lower right, 4 give -65526, which
  // becomes 10.
  int32_t fwd(int32_t P, int32_t m, int32_t n) const {
    return uint16_t(I[P] + I[P + m + n * T] - I[P + m] - I[P + n * T]);
  }
  int32_t back(int32_t P, int32_t m, int32_t n) const {
    return uint16_t(I[P] + I[P - m - n * T] - I[P - m] - I[P - n * T]);
  }
  // P is the top-right corner here, so the two added corners are P - m and P + n * T.
  int32_t mixed(int32_t P, int32_t m, int32_t n) const {
    return uint16_t(I[P - m] + I[P + n * T] - I[P] - I[P - m + n * T]);
  }
};

// Weights a small block by the ratio of the areas and subtracts the larger one, so a uniform
// region gives 0. Kinds 5 and 6 compare two blocks of equal area and need no weight.
template <int32_t T, int32_t Rot>
int32_t featureValue(int32_t kind, uint32_t w, const Blocks<T>& B) {
  // The word packs six 5-bit fields from bit 0 up: x1, x2, y1, y2, a, r. With T = 256, x1 = 2 and
  // y1 = 3 put P1 at 770. P2 matters only from kind 5 on.
  const int32_t x1 = w & 31, x2 = (w >> 5) & 31, y1 = (w >> 10) & 31, y2 = (w >> 15) & 31;
  const int32_t a = (w >> 20) & 31, r = (w >> 25) & 31;
  const int32_t P1 = y1 * T + x1, P2 = y2 * T + x2, rT = r * T;
  // Blocks grow up and left from their anchors here, so the words for this rotation must hold
  // lower-right corners.
  if (Rot == 4) {
    switch (kind) {
      case 0: return 2 * B.back(P1, a, r) - B.back(P1, 2 * a, r);
      case 1: return 2 * B.back(P1, a, r) - B.back(P1, a, 2 * r);
      case 2: return 3 * B.back(P1 - a, a, r) - B.back(P1, 3 * a, r);
      case 3: return 3 * B.back(P1 - rT, a, r) - B.back(P1, a, 3 * r);
      // Two diagonal quarters, counted twice, against the whole 2a x 2r block. The second quarter
      // starts where the first one ends.
      case 4: return 2 * B.back(P1, a, r) + 2 * B.back(P1 - a - rT, a, r) - B.back(P1, 2 * a, 2 * r);
      case 5: return B.back(P2, a, r) - B.back(P1, a, r);
      // The second block has its sides exchanged, r columns by a rows.
      case 6: return B.back(P2, r, a) - B.back(P1, a, r);
      case 8: return 3 * B.back(P2, a, r) - B.back(P1, a, 3 * r);
      case 10: return 4 * B.back(P2, a, r) - B.back(P1, a, 4 * r);
      default: return 3 * B.back(P2, a, r) - B.back(P1, 3 * a, r);
    }
  }
  // The same formulas as for rotation 4, but anchored at upper-left corners and growing right and
  // down.
  if (Rot == 1) {
    switch (kind) {
      case 0: return 2 * B.fwd(P1, a, r) - B.fwd(P1, 2 * a, r);
      case 1: return 2 * B.fwd(P1, a, r) - B.fwd(P1, a, 2 * r);
      case 2: return 3 * B.fwd(P1 + a, a, r) - B.fwd(P1, 3 * a, r);
      case 3: return 3 * B.fwd(P1 + rT, a, r) - B.fwd(P1, a, 3 * r);
      case 4: return 2 * B.fwd(P1, a, r) + 2 * B.fwd(P1 + a + rT, a, r) - B.fwd(P1, 2 * a, 2 * r);
      case 5: return B.fwd(P2, a, r) - B.fwd(P1, a, r);
      case 6: return B.fwd(P2, r, a) - B.fwd(P1, a, r);
      case 8: return 3 * B.fwd(P2, a, r) - B.fwd(P1, a, 3 * r);
      case 10: return 4 * B.fwd(P2, a, r) - B.fwd(P1, a, 4 * r);
      default: return 3 * B.fwd(P2, a, r) - B.fwd(P1, 3 * a, r);
    }
  }
  // Rotations 2 and 3 differ only in the two edge kinds.
  switch (kind) {
    // The halves are stacked in rows here, where rotation 1 has them side by side. Reading from
    // the opposite corner picks the other half, which is what separates rotation 2 from 3.
    case 0:
      return Rot == 2 ? 2 * B.back(P1, a, r) - B.back(P1, a, 2 * r)
                      : 2 * B.fwd(P1, a, r) - B.fwd(P1, a, 2 * r);
    case 1:
      return Rot == 2 ? 2 * B.fwd(P1, a, r) - B.fwd(P1, 2 * a, r)
                      : 2 * B.back(P1, a, r) - B.back(P1, 2 * a, r);
    case 2: return 3 * B.fwd(P1 + rT, a, r) - B.fwd(P1, a, 3 * r);
    case 3: return 3 * B.fwd(P1 + a, a, r) - B.fwd(P1, 3 * a, r);
    case 4:
      // Anchored at the upper-right corner: the second quarter lies one block to the left and one
      // down, giving the other diagonal than in rotations 1 and 4.
      return 2 * B.mixed(P1, a, r) + 2 * B.mixed(P1 - a + rT, a, r) - B.mixed(P1, 2 * a, 2 * r);
    case 5: return B.fwd(P2, a, r) - B.fwd(P1, a, r);
    case 6: return B.fwd(P2, r, a) - B.fwd(P1, a, r);
    case 8: return 3 * B.fwd(P2, a, r) - B.fwd(P1, 3 * a, r);
    case 10: return 4 * B.fwd(P2, a, r) - B.fwd(P1, 4 * a, r);
    default: return 3 * B.fwd(P2, a, r) - B.fwd(P1, a, 3 * r);
  }
}

// Features are stored grouped by ascending kind, so the running index f must advance through words
// and bins in exactly this order.
template <int32_t T, int32_t Rot>
int32_t shortStageSum(const duqLUTStage* st, const uint32_t* words, int32_t d, const uint16_t* W0) {
  const Blocks<T> B{W0};
  int32_t sum = 0, f = 0;
  const int16_t* own = st->ownLuts;
  const int16_t* shared = st->sharedLuts;
  for (int32_t kind = 0; kind < DUQ_FEATURE_KINDS; ++kind) {
    // Kinds 0 and 4 read their tables from ownLuts, the others from sharedLuts. Each list has its
    // own cursor, and only the one just used moves on, by one table per feature.
    const bool isOwn = kind == 0 || kind == 4;
    for (int32_t j = 0; j < st->kinds[kind]; ++j, ++f) {
      const int32_t v = featureValue<T, Rot>(kind, words[f], B);
      const int16_t* lut = isOwn ? own : shared;
      sum += lut[duqBin(st->bins[f].offset, st->bins[f].scale, d, v)];
      (isOwn ? own : shared) += DUQ_LUT_BINS;
    }
  }
  return sum;
}

using ShortSum = int32_t (*)(const duqLUTStage*, const uint32_t*, int32_t, const uint16_t*);

// Gives 1 when the stages pass and -k when stage k fails. A refused call gives 0, as does a
// failure at stage 0; only the refused call leaves the score untouched.
template <int32_t T>
int32_t runShort(const duqLUTCascade* c, const duqShortWindow* win, int32_t scaleIndex,
                 int32_t rotation, int32_t* score, int32_t first, const ShortSum sums[4]) {
  if (!c || !win || !score || !c->sum16.data || scaleIndex != 0) return 0;
  const int64_t entries = int64_t(c->sum16.rows) * (c->sum16.step / 2);
  // Farthest corner a block inside the window can read, relative to its origin: for a 20 x 20
  // window and T = 256 it is 20 * 256 + 20 = 5140.
  const int64_t reach = int64_t(c->height) * T + c->width;
  if (win->offset < 0 || win->offset + reach >= entries) return 0;
  // A start behind the last stage counts as a pass with score 0.
  if (first >= c->stageCount) {
    *score = 0;
    return 1;
  }
  if (first < 0) first = 0;
  // Any rotation outside 1..3 is taken as the fourth.
  const int32_t r = rotation >= 1 && rotation <= 3 ? rotation - 1 : 3;
  const uint16_t* W0 = reinterpret_cast<const uint16_t*>(c->sum16.data) + win->offset;
  int32_t acc = 0;
  for (int32_t k = first; k < c->stageCount; ++k) {
    const duqLUTStage& st = c->stages[k];
    const int32_t s = sums[r](&st, st.packed[r], win->invDev, W0) - st.threshold;
    // A sum equal to the threshold fails too. The failing stage adds nothing to the score: with 10
    // stages, margins 20480 and 40960 passed and stage 2 failing, the score is (20 + 40) / 10 = 6
    // and the result -2.
    if (s <= 0) {
      *score = acc / c->stageCount;
      return -k;
    }
    acc += s >> 10;
  }
  *score = acc / c->stageCount;
  return 1;
}

template <bool Grid>
void invVar(const duqLUTCascade* c, duqDevRequest* req, int32_t count) {
  if (!c || !req || !c->sum16Corner[0] || !c->sqCorner[0]) return;
  const bool wide = (c->sqsum.type & 0x1F) == DUQ_64S;
  const int32_t sqElem = wide ? 8 : 4;
  const int64_t entries16 = int64_t(c->sum16.rows) * (c->sum16.step / 2);
  // Corner 3 is the lower-right one and so the largest index read. The corner pointers must be set
  // before this runs.
  const int64_t reach16 = c->sum16Corner[3] - reinterpret_cast<const uint16_t*>(c->sum16.data);
  const int64_t entriesSq = int64_t(c->sqsum.rows) * (c->sqsum.step / sqElem);
  const int64_t reachSq = (c->sqCorner[3] - c->sqsum.data) / sqElem;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = req[i].position;
    // On the grid, the low 8 bits are the column and the rest the row, re-indexed for the squared
    // integral's own width: 773 is column 5 of row 3, which at 400 columns is entry 1205.
    const int64_t q = Grid ? int64_t(p >> 8) * c->sqsum.cols + (p & 255) : p;
    if (p < 0 || p + reach16 >= entries16 || q + reachSq >= entriesSq) {
      req[i].result = 0;
      continue;
    }
    const uint16_t* const* k = c->sum16Corner;
    const int64_t S = uint16_t(k[0][p] + k[3][p] - k[1][p] - k[2][p]);
    int64_t Q;
    if (wide) {
      auto e = [&](int32_t j) { return reinterpret_cast<const int64_t*>(c->sqCorner[j])[q]; };
      Q = e(0) - e(1) - e(2) + e(3);
    } else {
      auto e = [&](int32_t j) { return reinterpret_cast<const uint32_t*>(c->sqCorner[j])[q]; };
      // Unsigned subtraction cancels any wrap of the 32-bit integral as long as the window's own
      // sum of squares fits.
      Q = uint32_t(e(0) - e(1) - e(2) + e(3));
    }
    // With 324 = 18 * 18 pixels this is 324 squared times the variance. Half the pixels 0 and half
    // 2 give S = 324, Q = 648 and 104976, whose root 324 leads to 828504.
    const int64_t var = 324 * Q - S * S;
    if (var == 0) {
      req[i].result = 0;
      continue;
    }
    const uint64_t u = uint64_t(var);
    // Values below 2^31 fit the 32-bit root; larger ones are handed over as low and high halves.
    const int64_t root = u < (uint64_t(1) << 31) ? duqfastSqrt(int32_t(u))
                                                 : duqSqrt64(uint32_t(u), uint32_t(u >> 32));
    req[i].result = root > 0 ? int32_t(int64_t(0x10000000) / root) : 0;
  }
}

}  // namespace

// The suffix 8 or 9 is the base-2 logarithm of the row length T, the digit before it the rotation,
// with none for rotation 1.
#define SHORT_SUM(name, T, Rot)                                                              \
  int32_t name(const duqLUTStage* s, const uint32_t* w, int32_t d, const uint16_t* W0) {    \
    return shortStageSum<T, Rot>(s, w, d, W0);                                               \
  }
SHORT_SUM(duqComputeShortStageSum_8, 256, 1)
SHORT_SUM(duqComputeShortStageSum2_8, 256, 2)
SHORT_SUM(duqComputeShortStageSum3_8, 256, 3)
SHORT_SUM(duqComputeShortStageSum4_8, 256, 4)
SHORT_SUM(duqComputeShortStageSum_9, 512, 1)
SHORT_SUM(duqComputeShortStageSum2_9, 512, 2)
SHORT_SUM(duqComputeShortStageSum3_9, 512, 3)
SHORT_SUM(duqComputeShortStageSum4_9, 512, 4)
#undef SHORT_SUM

int32_t runClassifier_8(const duqLUTCascade* c, const duqShortWindow* w, int32_t scaleIndex,
                        int32_t rotation, int32_t* score, int32_t first) {
  // Indexed by rotation - 1, the order runShort expects.
  static const ShortSum sums[4] = {duqComputeShortStageSum_8, duqComputeShortStageSum2_8,
                                   duqComputeShortStageSum3_8, duqComputeShortStageSum4_8};
  return runShort<256>(c, w, scaleIndex, rotation, score, first, sums);
}

int32_t runClassifier_9(const duqLUTCascade* c, const duqShortWindow* w, int32_t scaleIndex,
                        int32_t rotation, int32_t* score, int32_t first) {
  static const ShortSum sums[4] = {duqComputeShortStageSum_9, duqComputeShortStageSum2_9,
                                   duqComputeShortStageSum3_9, duqComputeShortStageSum4_9};
  return runShort<512>(c, w, scaleIndex, rotation, score, first, sums);
}

void ComputeInvVar_FT(const duqLUTCascade* c, int32_t, duqDevRequest* r, int32_t n) {
  invVar<true>(c, r, n);
}
// One index serves both integrals here, so their rows must hold equally many entries.
void ComputeInvVar_FD(const duqLUTCascade* c, int32_t, duqDevRequest* r, int32_t n) {
  invVar<false>(c, r, n);
}
