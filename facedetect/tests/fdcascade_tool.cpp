// Loads model tables and evaluates them on pictures read from a file, for the
// host-side cascade oracle. Every buffer is exactly sized for ASan.
//
// Input: little-endian int32 words, cases until the end of the file:
//   1 LUT Haar:  base table, table, scales, picture, windows
//   2 sparse:    base table, table, picture, windows
//   3 short path: table, picture, windows
// table = byte count (0: none) and the bytes padded to whole words;
// picture = w, h, bytes; windows = count, then x, y per window.
// Output per case: the load result (0, or 1 when refused), then the values
// listed at each op below, as int32 words.
#include <cstdio>
#include <cstring>
#include <vector>

#include "facedetect/fdcascade.h"
#include "facedetect/fdintegral.h"
#include "facedetect/fdlut.h"
#include "facedetect/fdshort.h"
#include "facedetect/fdsparse.h"

namespace {

// The streams and the ok flag are shared by all the readers and cases below. ok drops to false at
// the first short read and is not set back, so each case first reads its whole input, then tests
// ok once before it loads or writes anything.
FILE* in;
FILE* out;
bool ok = true;

int32_t word() {
  int32_t v = 0;
  if (fread(&v, 4, 1, in) != 1) ok = false;
  return v;
}
void put(int32_t v) { fwrite(&v, 4, 1, out); }

// Reads the padded words, then drops the one that is not full: a count of 10 takes 12 bytes from
// the file as 3 words and keeps 2. Without the rounding up, the next read would start inside the
// padding.
std::vector<uint32_t> table() {
  const int32_t bytes = word();
  std::vector<uint32_t> t(size_t(bytes + 3) / 4);
  if (bytes > 0 && fread(t.data(), 4, t.size(), in) != t.size()) ok = false;
  t.resize(size_t(bytes) / 4);  // an odd byte count is cut to whole words
  return t;
}

// Length of the words kept by table(), not the count in the file, so a loader is not told of bytes
// that were cut.
int32_t bytesOf(const std::vector<uint32_t>& t) { return int32_t(t.size() * 4); }

struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  // Rows are packed at w bytes with no padding, and the next word of the case follows directly
  // after the last pixel.
  void read() {
    w = word();
    h = word();
    px.resize(size_t(w) * h);
    if (!px.empty() && fread(px.data(), 1, px.size(), in) != px.size()) ok = false;
  }
};

std::vector<std::pair<int32_t, int32_t>> windows() {
  const int32_t n = word();
  std::vector<std::pair<int32_t, int32_t>> v;
  // Testing ok here stops a count larger than the file from growing the list further.
  for (int32_t i = 0; i < n && ok; ++i) {
    // Declarators are evaluated in order, so x is read before y. Two word() calls as plain
    // function arguments would have no fixed order.
    const int32_t x = word(), y = word();
    v.push_back({x, y});
  }
  return v;
}

// The three integral images of a picture, rows of `row` entries.
struct Integrals {
  // Counted in entries, not bytes: the records' steps are row * 4 for the 32-bit images and row *
  // 2 for the 16-bit one.
  int32_t row;
  std::vector<int32_t> sum;
  std::vector<uint32_t> sq;
  std::vector<uint16_t> sum16;
  duqImage sumRec, sqRec, sum16Rec;
  // The records point into this object's own vectors, so they hold only while it lives, and a
  // copy's records would still point at the original's buffers.
  Integrals(const Picture& p, int32_t rowEntries) : row(rowEntries) {
    sum.assign(size_t(row) * (p.h + 1), 0);
    sq.assign(size_t(row) * (p.h + 3), 0);
    sum16.assign(size_t(row) * (p.h + 3), 0);
    duqImage im{DUQ_IMAGE_TAG, p.w, p.h, DUQ_DEPTH_8U, 1, p.w, const_cast<uint8_t*>(p.px.data())};
    sumRec = {DUQ_IMAGE_TAG, row, p.h + 1, DUQ_DEPTH_32S, 1, row * 4,
              reinterpret_cast<uint8_t*>(sum.data())};
    sqRec = {DUQ_IMAGE_TAG, row, p.h + 3, DUQ_DEPTH_32S, 1, row * 4,
             reinterpret_cast<uint8_t*>(sq.data())};
    sum16Rec = {DUQ_IMAGE_TAG, row, p.h + 3, DUQ_DEPTH_16S, 1, row * 2,
                reinterpret_cast<uint8_t*>(sum16.data())};
    // This call has only sumRec to fill; sum16 and sq come from the call after it.
    lomu_duqIntegral(&im, &sumRec, nullptr);
    kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(p.px.data(), p.w, sum16.data(), row * 2,
                                                  int32_t(sum16.size() * 2), sq.data(), row * 4,
                                                  int32_t(sq.size() * 4), p.w, p.h);
  }
};

// Writes, per scale, window and rotation: inverse norm, run result, score, all stage sums, then
// all feature values.
void lutCase() {
  const std::vector<uint32_t> baseTable = table(), t = table();
  const int32_t scales = word();
  Picture p;
  p.read();
  const auto wins = windows();
  if (!ok) return;
  duqLUTCascade* base = nullptr;
  if (!baseTable.empty()) base = lomu_LoadLUTHidCascade(nullptr, nullptr, baseTable.data(), bytesOf(baseTable), scales);
  duqLUTCascade* c = lomu_LoadLUTHidCascade(nullptr, base, t.data(), bytesOf(t), scales);
  put(c && (baseTable.empty() || base) ? 0 : 1);
  if (c) {
    // Row length of the 32-bit integral: one more than the picture.
    Integrals I(p, p.w + 1);
    lomu_duqInitialCascade(c, &I.sumRec, &I.sqRec, &I.sum16Rec);
    // Index 0 is the largest scale and the last is about 1.0: with 5 scales s runs 2.0736, 1.728,
    // 1.44, 1.2, 1.0. s and j must move together.
    double s = 1.0;
    for (int32_t k = 1; k < scales; ++k) s *= 1.2;
    for (int32_t j = 0; j < scales; ++j, s /= 1.2) {
      duqSetImagesForHaarClassifierCascade(c, s);
      for (const auto& w : wins) {
        const int32_t inv = duqLUTWindowInvNorm(c, w.first, w.second, j);
        for (int32_t r = 1; r <= 4; ++r) {
          // A marker that stays in the output when the run returns without setting a score, as for
          // a window past the edge.
          int32_t score = 777777;
          put(inv);
          put(duqRunLUTHaarClassifierCascade(c, w.first, w.second, r, j, &score));
          put(score);
          // Covers every stage, including those after the one where the run rejected the window.
          for (int32_t i = 0; i < c->stageCount; ++i)
            put(duqLUTStageSumAt(c, i, r, j, w.first, w.second, inv));
          for (int32_t i = 0; i < c->stageCount; ++i)
            for (int32_t f = 0; f < c->stages[i].count; ++f)
              put(duqLUTFeatureValue(c, i, f, r, j, w.first, w.second));
        }
      }
    }
  }
  // A mirror's stages point at tables held by its base, so the base has to outlive every
  // evaluation and goes last.
  ReleaseCascade(&c, 0, nullptr, 0, nullptr);
  ReleaseCascade(&base, 0, nullptr, 0, nullptr);
}

// Unlike the LUT case, the input has no scale count; 5 is fixed here.
void sparseCase() {
  const std::vector<uint32_t> baseTable = table(), t = table();
  Picture p;
  p.read();
  const auto wins = windows();
  if (!ok) return;
  duqSparseCascade* base = nullptr;
  if (!baseTable.empty()) base = lomu_LoadLUTHidSparseCascade(nullptr, nullptr, baseTable.data(), bytesOf(baseTable), 5);
  duqSparseCascade* c = lomu_LoadLUTHidSparseCascade(nullptr, base, t.data(), bytesOf(t), 5);
  put(c && (baseTable.empty() || base) ? 0 : 1);
  if (c) {
    // Rows are a power of two long so that a window packs into one integer: with shift 9, (3, 2)
    // becomes 3 | 2 << 9 = 1027.
    const int32_t shift = duqIntegralRowShift(p.w > p.h ? p.w : p.h);
    Integrals I(p, 1 << shift);
    // Rounds the row up to a multiple of 4: 10 gives 12, 12 stays 12.
    const int32_t step = (p.w + 3) & ~3;
    // One block for all four planes, because the set-up refuses planes that are not laid one after
    // another.
    std::vector<uint8_t> planes(size_t(4) * step * p.h, 0);
    duqImage rec[4];
    duqImage* recs[4];
    for (int32_t e = 0; e < 4; ++e) {
      rec[e] = {DUQ_IMAGE_TAG, p.w, p.h, DUQ_DEPTH_8U, 1, step, planes.data() + size_t(e) * step * p.h};
      recs[e] = &rec[e];
    }
    // Copied row by row since the picture is packed at w and the plane at step. Plane 0 is the
    // picture itself; the other three are computed from the 16-bit integral.
    for (int32_t y = 0; y < p.h; ++y) std::memcpy(rec[0].data + y * step, &p.px[size_t(y) * p.w], size_t(p.w));
    for (int32_t k = 1; k < 4; ++k)
      lomu_ComputeimgpyramidbasedonIntegral(&rec[k], &I.sum16Rec, p.w, p.h, k, 0, 0);
    duqInitialSparseCascade_32shift(c, &I.sumRec, &I.sqRec, &I.sum16Rec, recs);
    duqSetImagesForSparseClassifierCascade(c, 1.0);
    std::vector<duqSparseWindow> sw;
    for (const auto& w : wins) sw.push_back({w.first | w.second << shift, 0});
    // Has to come after the set-up and scale calls and before the loop, which writes and uses the
    // norms; the windows start with 0.
    lomu_ComputeSparseInvVar_32shift(c, c->scaleCount - 1, sw.data(), int32_t(sw.size()));
    for (const auto& w : sw) {
      put(w.invNorm);
      for (int32_t r = 1; r <= 4; ++r) {
        for (int32_t i = 0; i < c->stageCount; ++i) put(duqSparseStageSum(c, i, &w, r));
        // Start 2 enters at the third stage; with two stages or fewer the score keeps its marker.
        for (int32_t start : {0, 2}) {
          int32_t score = 777777;
          put(runSparseClassifier_32shift(c, &w, r, &score, start));
          put(score);
        }
      }
    }
  }
  ReleaseSparseCascade(&c, 0, nullptr, 0, nullptr);
  ReleaseSparseCascade(&base, 0, nullptr, 0, nullptr);
}

// Stage sums of the short path at scale 1.0 with both strides, next to the
// LUT path's: per window and rotation, stage count x (LUT, _9, _8), then the
// runs of _9 and _8 from stage 0 (result, score).
void shortCase() {
  const std::vector<uint32_t> t = table();
  Picture p;
  p.read();
  const auto wins = windows();
  if (!ok) return;
  duqLUTCascade* c = lomu_LoadLUTHidCascade(nullptr, nullptr, t.data(), bytesOf(t), 5);
  put(c ? 0 : 1);
  if (c) {
    Integrals I(p, p.w + 1);
    // The _9 functions step 512 entries per row and the _8 ones 256, so each needs its own 16-bit
    // image. The picture has to fit in 256 entries per row.
    Integrals wide(p, 512), narrow(p, 256);
    lomu_duqInitialCascade(c, &I.sumRec, &I.sqRec, &wide.sum16Rec);
    duqSetImagesForHaarClassifierCascade(c, 1.0);
    const int32_t j = c->scaleCount - 1;
    for (const auto& w : wins) {
      const int32_t inv = duqLUTWindowInvNorm(c, w.first, w.second, j);
      for (int32_t r = 1; r <= 4; ++r) {
        for (int32_t i = 0; i < c->stageCount; ++i) {
          const duqLUTStage& st = c->stages[i];
          put(duqLUTStageSumAt(c, i, r, j, w.first, w.second, inv));
          using Fn = int32_t (*)(const duqLUTStage*, const uint32_t*, int32_t, const uint16_t*);
          // Indexed by rotation minus one; the name without a digit is rotation 1.
          const Fn f9[4] = {duqComputeShortStageSum_9, duqComputeShortStageSum2_9,
                            duqComputeShortStageSum3_9, duqComputeShortStageSum4_9};
          const Fn f8[4] = {duqComputeShortStageSum_8, duqComputeShortStageSum2_8,
                            duqComputeShortStageSum3_8, duqComputeShortStageSum4_8};
          put(f9[r - 1](&st, st.packed[r - 1], inv, wide.sum16.data() + w.first + w.second * 512));
          put(f8[r - 1](&st, st.packed[r - 1], inv, narrow.sum16.data() + w.first + w.second * 256));
        }
        duqShortWindow sw9{w.first + w.second * 512, inv};
        int32_t score = 777777;
        put(runClassifier_9(c, &sw9, 0, r, &score, 0));
        put(score);
        // runClassifier_8 gets no image argument, so the cascade's 16-bit image is switched to the
        // narrow one; 512 is its row in bytes, 256 entries of two.
        c->sum16 = duqMat{DUQ_MAT_MAGIC | DUQ_16S, 512, 0, narrow.sum16Rec.data, narrow.sum16Rec.height, 256};
        duqShortWindow sw8{w.first + w.second * 256, inv};
        score = 777777;
        put(runClassifier_8(c, &sw8, 0, r, &score, 0));
        put(score);
        // Puts the wide image back, or the next rotation's runClassifier_9 would apply 512-entry
        // positions to 256-entry rows.
        lomu_duqGetMat(&wide.sum16Rec, &c->sum16, nullptr);
      }
    }
  }
  ReleaseCascade(&c, 0, nullptr, 0, nullptr);
}

}  // namespace

// Exits with 2 on wrong usage, 1 when a file can't be opened or an op is unknown, and 0 at the end
// of the input.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fdcascade_tool CASES OUT\n");
    return 2;
  }
  in = std::fopen(argv[1], "rb");
  out = std::fopen(argv[2], "wb");
  if (!in || !out) return 1;
  for (;;) {
    const int32_t op = word();
    // The failed read of the next op is the normal end; a case cut short also ends here, with
    // nothing written for it.
    if (!ok) break;
    if (op == 1) lutCase();
    else if (op == 2) sparseCase();
    else if (op == 3) shortCase();
    else {
      // A case carries no length, so an unknown one can't be skipped to reach the next.
      std::fprintf(stderr, "unknown op %d\n", op);
      return 1;
    }
  }
  std::fclose(out);
  return 0;
}
