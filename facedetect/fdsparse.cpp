// Sparse cascades: granule offsets for four rotations, inverse norms from
// the 16-bit and squared integrals, and the run from a start stage.
#include "facedetect/fdsparse.h"

#include <algorithm>
#include <cstring>

#include "facedetect/fdlut.h"

namespace {

// Row length in elements, not bytes: a step of 1024 with 4-byte elements gives 256. A zero step
// falls back to the column count, and a type without an element size gives 0.
int32_t rowOf(const duqMat& m) {
  const int32_t e = lomu_cvPixSize[m.type & 0x1F];
  return e ? (m.step ? m.step / e : m.cols) : 0;
}

// Only powers of two from 16 to 524288 qualify, because positions are later split into column and
// row with a mask and a shift.
int32_t shiftOf(int32_t entries) {
  for (int32_t s = 4; s < 20; ++s)
    if (entries == (1 << s)) return s;
  return -1;
}

// Copied bytewise, since the granule pointer need not be aligned for 16-bit reads.
uint16_t descriptor(const uint8_t* granules, int32_t index) {
  uint16_t d;
  std::memcpy(&d, granules + 2 * index, 2);
  return d;
}

}  // namespace

// The checks come before the first write, so a refused call leaves the cascade as it was. The
// corner pointers are not set here; duqSetImagesForSparseClassifierCascade derives them from the
// records bound here.
int32_t duqInitialSparseCascade_32shift(duqSparseCascade* c, const duqImage* sum,
                                        const duqImage* sqsum, const duqImage* sum16,
                                        duqImage* const planes[4]) {
  if (!c || !sum || !sqsum || !sum16 || !planes) return 2;
  duqMat m0{}, m1{}, m2{};
  if (!lomu_duqGetMat(sum, &m0, nullptr) || !lomu_duqGetMat(sqsum, &m1, nullptr) ||
      !lomu_duqGetMat(sum16, &m2, nullptr))
    return 2;
  const int32_t t1 = m1.type & 0x1F;
  if ((t1 != DUQ_32S && t1 != DUQ_64S) || (m2.type & 0x1F) != DUQ_16S) return 2;
  const int32_t shift = shiftOf(rowOf(m2));
  // A window's position indexes both integrals directly, so it names the same pixel only when
  // their rows are equally long.
  if (shift < 0 || rowOf(m1) != rowOf(m2)) return 2;
  for (int32_t e = 0; e < 4; ++e) {
    const duqImage* p = planes[e];
    // The planes must be contiguous because each granule gets a single offset from plane 0 that
    // already includes the jump to its own plane.
    if (!p || !p->data || p->step != planes[0]->step || p->width != planes[0]->width ||
        p->height != planes[0]->height ||
        p->data != planes[0]->data + int64_t(e) * planes[0]->height * planes[0]->step)
      return 2;
  }
  c->sum = m0;
  c->sqsum = m1;
  c->sum16 = m2;
  c->rowShift = shift;
  for (int32_t e = 0; e < 4; ++e) c->planes[e] = planes[e];
  const int32_t P = planes[0]->height * planes[0]->step, L = planes[0]->step, W = c->width;
  for (int32_t i = 0; i < c->stageCount; ++i) {
    const duqSparseStage& st = c->stages[i];
    // A feature of order n has n added and n subtracted granules: orders 3, 2, 0, 0 need 2 * (3 +
    // 4) = 14 offsets.
    const int32_t count = 2 * (st.orders[0] + 2 * st.orders[1] + 3 * st.orders[2] + 4 * st.orders[3]);
    for (int32_t g = 0; g < count; ++g) {
      const uint16_t d = descriptor(st.granules, g);
      const int32_t x = d & 31, y = (d >> 5) & 31, e = d >> 10, s = 1 << e;
      // Upper-left corner of the granule after each turn of the square window; the side s is
      // subtracted where an axis is reversed. For W = 20, x = 2, y = 5, s = 2 the columns are 2,
      // 5, 13, 16 and the rows 5, 16, 2, 13.
      const int32_t cols[4] = {x, y, W - y - s, W - x - s};
      const int32_t rows[4] = {y, W - x - s, x, W - y - s};
      for (int32_t r = 0; r < 4; ++r) st.offsets[r][g] = e * P + cols[r] + rows[r] * L;
    }
  }
  return 0;
}

// Sets the corners of the inner window, which leaves out a one-pixel border scaled with the
// window. Width 20 at scale 1 gives corners at 1 and 19. The images must be bound first.
int32_t duqSetImagesForSparseClassifierCascade(duqSparseCascade* c, double scale) {
  if (!c || !(scale > 0) || !c->sqsum.data || !c->sum16.data) return 1;
  const int32_t o = int32_t(scale + 0.5);
  const int32_t cw = int32_t((c->width - 2) * scale + 0.5);
  const int32_t ch = int32_t((c->height - 2) * scale + 0.5);
  // Order of the corners: upper left, upper right, lower left, lower right. The norm computation
  // relies on it, and on corner 3 being the farthest.
  const int32_t xs[4] = {o, o + cw, o, o + cw}, ys[4] = {o, o, o + ch, o + ch};
  const int32_t sqElem = lomu_cvPixSize[c->sqsum.type & 0x1F];
  for (int32_t k = 0; k < 4; ++k) {
    c->sqCorner[k] = c->sqsum.data + int64_t(xs[k] + ys[k] * rowOf(c->sqsum)) * sqElem;
    c->sum16Corner[k] =
        reinterpret_cast<const uint16_t*>(c->sum16.data) + xs[k] + ys[k] * rowOf(c->sum16);
  }
  return 0;
}

// The scale index only selects the area; the corners must already have been set for the same
// scale.
void lomu_ComputeSparseInvVar_32shift(const duqSparseCascade* c, int32_t scaleIndex,
                                      duqSparseWindow* windows, int32_t count) {
  if (!c || !windows || !c->sum16Corner[0] || scaleIndex < 0 || scaleIndex >= c->scaleCount)
    return;
  const int32_t row = rowOf(c->sum16);
  const int64_t half = int64_t(c->height >> 1) * row;
  const auto* base16 = reinterpret_cast<const uint16_t*>(c->sum16.data);
  // Largest element index read from a window's position, in both images.
  const int64_t reach = c->sum16Corner[3] - base16;
  // The smaller row count is used because one position has to be valid in both integrals.
  const int64_t entries = int64_t(row) * std::min(c->sum16.rows, c->sqsum.rows);
  const bool wide = (c->sqsum.type & 0x1F) == DUQ_64S;
  const int64_t area = c->areas[scaleIndex];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = windows[i].position;
    if (p < 0 || p + reach >= entries) {
      windows[i].invNorm = 0;
      continue;
    }
    const uint16_t* const* k = c->sum16Corner;
    const uint16_t tl = k[0][p], tr = k[1][p], bl = k[2][p], br = k[3][p];
    const uint16_t tl2 = k[0][p + half], tr2 = k[1][p + half];
    // Summed in two parts, since each is only known modulo 65536. An 18 x 18 inner window full of
    // 255 adds up to 82620 and would wrap; its upper 10 rows give 45900 and its lower 8 rows
    // 36720.
    const int64_t upper = uint16_t(tl - tr + tr2 - tl2);
    const int64_t lower = uint16_t(br - bl + tl2 - tr2);
    const int64_t sum = upper + lower;
    int64_t sumsq;
    if (wide) {
      auto q = [&](int32_t j) { return reinterpret_cast<const int64_t*>(c->sqCorner[j])[p]; };
      sumsq = q(3) + q(0) - q(1) - q(2);
    } else {
      auto q = [&](int32_t j) { return reinterpret_cast<const uint32_t*>(c->sqCorner[j])[p]; };
      sumsq = uint32_t(q(3) + q(0) - q(1) - q(2));
    }
    // Needs 64 bits: for that same window of 255, 324 * 21068100 is 6826064400.
    windows[i].invNorm = duqInverseNorm(area * sumsq - sum * sum);
  }
}

namespace {

// The features of one order: `order` granules added, as many taken away.
template <int32_t order>
void orderSum(const duqSparseStage& st, const uint8_t* base, int32_t inv, const int32_t*& off,
              int32_t& f, int32_t& sum) {
  // The offset cursor, feature index and sum are references, so the next order continues where
  // this one stopped.
  for (int32_t n = 0; n < st.orders[order - 1]; ++n, ++f) {
    int32_t v = 0;
    for (int32_t g = 0; g < order; ++g) v += base[off[g]] - base[off[order + g]];
    off += 2 * order;
    sum += st.luts[f * DUQ_LUT_BINS + duqBin(st.bins[f].offset, st.bins[f].scale, inv, v)];
  }
}

// Stage sum at a window's plane-0 byte.
int32_t stageSum(const duqSparseStage& st, const uint8_t* base, int32_t inv, int32_t rotation) {
  const int32_t* off = st.offsets[rotation - 1];
  int32_t sum = 0, f = 0;
  // Ascending order is required: offsets, bins and tables are stored one order after another.
  orderSum<1>(st, base, inv, off, f, sum);
  orderSum<2>(st, base, inv, off, f, sum);
  orderSum<3>(st, base, inv, off, f, sum);
  orderSum<4>(st, base, inv, off, f, sum);
  return sum;
}

// Plane-0 byte of the window, or null when the window leaves the planes.
inline const uint8_t* windowBase(const duqSparseCascade* c, const duqSparseWindow* w) {
  const duqImage* p0 = c->planes[0];
  if (!p0 || w->position < 0) return nullptr;
  // Positions are packed with the integral's row length, while the planes have their own step.
  // With shift 8, position 773 is x = 5, y = 3.
  const int32_t x = w->position & ((1 << c->rowShift) - 1), y = w->position >> c->rowShift;
  // The level can be smaller than the planes that hold it; a positive level size then narrows the
  // area where windows are accepted.
  const int32_t lw = c->levelWidth > 0 && c->levelWidth < p0->width ? c->levelWidth : p0->width;
  const int32_t lh =
      c->levelHeight > 0 && c->levelHeight < p0->height ? c->levelHeight : p0->height;
  if (x + c->width > lw || y + c->height > lh) return nullptr;
  return p0->data + int64_t(y) * p0->step + x;
}

// The stages from `start` at a window: -i at the first stage i it fails, 1
// when it passes them all. With acc, the margins of the stages passed (in
// 1/1024) are added to *acc.
inline int32_t walkStages(const duqSparseCascade* c, const uint8_t* base, int32_t inv,
                          int32_t rotation, int32_t start, int32_t* acc) {
  for (int32_t i = start; i < c->stageCount; ++i) {
    const duqSparseStage& st = c->stages[i];
    const int32_t d = stageSum(st, base, inv, rotation) - st.threshold;
    // A zero margin fails. At stage 0 the result is 0, so callers should test for a positive value
    // to recognise a pass.
    if (d <= 0) return -i;
    if (acc) *acc += d >> 10;
  }
  return 1;
}

}  // namespace

int32_t duqSparseStageSum(const duqSparseCascade* c, int32_t stage, const duqSparseWindow* w,
                          int32_t rotation) {
  // The 0 for unusable arguments cannot be told from a stage that really sums to 0.
  if (!c || !w || rotation < 1 || rotation > 4 || stage < 0 || stage >= c->stageCount) return 0;
  const uint8_t* base = windowBase(c, w);
  return base ? stageSum(c->stages[stage], base, w->invNorm, rotation) : 0;
}

int32_t runSparseClassifier_32shift(const duqSparseCascade* c, const duqSparseWindow* window,
                                    int32_t rotation, int32_t* score, int32_t start) {
  if (!c || !window || !score || rotation < 1 || rotation > 4 || start < 0 ||
      start >= c->stageCount)
    return 0;
  const uint8_t* base = windowBase(c, window);
  if (!base) return 0;
  // The divisor below is the number of stages from the start to the end, even after an early
  // failure: start 2 of 12 with 60 gathered gives 6. The range check on start keeps it above zero.
  int32_t acc = 0;
  const int32_t outcome = walkStages(c, base, window->invNorm, rotation, start, &acc);
  *score = acc / (c->stageCount - start);
  return outcome;
}

int32_t duqSparseOutcome(const duqSparseCascade* c, const duqSparseWindow* window,
                         int32_t rotation) {
  // A refused window and one failing at stage 0 both give 0, which suits callers that only ask
  // whether all stages passed.
  if (!c || !window || rotation < 1 || rotation > 4 || c->stageCount < 1) return 0;
  const uint8_t* base = windowBase(c, window);
  return base ? walkStages(c, base, window->invNorm, rotation, 0, nullptr) : 0;
}
