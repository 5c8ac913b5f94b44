// Loaders, the built-in tables, square roots and the worked geometry of the
// cascades. Evaluation against rectangle sums is the cascade oracle's job.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "facedetect/fdcascade.h"
#include "facedetect/fdlut.h"
#include "facedetect/fdsparse.h"
#include "facedetect/models/fdmodels.h"
#include "facedetect/tests/fdpool.h"

namespace {

using Pool = FdTestPool;

struct Table {
  const uint32_t* words;
  int32_t bytes;
};

// One LUT stage of one kind-0 feature (A, its left half) and t, u.
std::vector<uint32_t> edgeTable(uint8_t x, uint8_t y, uint8_t w, uint8_t h, int32_t t) {
  std::vector<uint32_t> v = {0, 1, 20, 20, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77};
  v.push_back(uint32_t(x | y << 8 | w << 16 | h << 24));
  v.push_back(uint32_t(x | y << 8 | (w / 2) << 16 | h << 24));
  v.push_back(uint32_t(t));
  v.push_back(1209);
  for (int i = 0; i < 24; ++i) v.push_back(uint32_t(i | (i + 100) << 16));
  return v;
}

// Four w x h planes laid one after another (one a rotation) and the three
// 512-wide scratch images the sparse search's set-up takes.
struct SparseFixture {
  int32_t P;
  std::vector<uint8_t> planes;
  duqImage rec[4];
  duqImage* recs[4];
  std::vector<int32_t> sum;
  std::vector<uint32_t> sq;
  std::vector<uint16_t> s16;
  duqImage a, b, d;
  SparseFixture(int32_t w, int32_t h, int32_t step, int32_t rows)
      : P(h * step), planes(size_t(4 * h * step)), sum(size_t(512 * rows)), sq(size_t(512 * rows)),
        s16(size_t(512 * rows)) {
    for (int e = 0; e < 4; ++e) {
      rec[e] = {DUQ_IMAGE_TAG, w, h, DUQ_DEPTH_8U, 1, step, planes.data() + e * P};
      recs[e] = &rec[e];
    }
    a = {DUQ_IMAGE_TAG, 512, rows, DUQ_DEPTH_32S, 1, 2048, reinterpret_cast<uint8_t*>(sum.data())};
    b = {DUQ_IMAGE_TAG, 512, rows, DUQ_DEPTH_32S, 1, 2048, reinterpret_cast<uint8_t*>(sq.data())};
    d = {DUQ_IMAGE_TAG, 512, rows, DUQ_DEPTH_16S, 1, 1024, reinterpret_cast<uint8_t*>(s16.data())};
  }
};

TEST(FdSqrt, WorkedValues) {
  EXPECT_EQ(duqfastSqrt(0), 0);
  EXPECT_EQ(duqfastSqrt(255), 15);
  EXPECT_EQ(duqfastSqrt(65535), 255);
  EXPECT_EQ(duqfastSqrt(-5), -1);
  EXPECT_EQ(duqSqrt64(0, 1 << 8), 1u << 20);
  EXPECT_EQ(duqSqrt64(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
  for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(duqSquareRootTable[i], int32_t(std::floor(16 * std::sqrt(double(i)))));
  for (int32_t i = 256; i < 292; ++i) EXPECT_EQ(duqSquareRootTable[i], 0);
  // Eight significant bits: within 1/128 of the true root below 2^31.
  for (int64_t v = 1; v < (int64_t(1) << 31); v = v * 3 + 7) {
    const double r = std::sqrt(double(v));
    EXPECT_NEAR(duqfastSqrt(int32_t(v)), r, r / 64 + 1) << v;
  }
  for (uint64_t v : {uint64_t(1) << 40, (uint64_t(1) << 59) + 12345, uint64_t(99999999999)}) {
    const uint64_t r = duqSqrt64(uint32_t(v), uint32_t(v >> 32));
    EXPECT_LE(r * r, v);
    EXPECT_GT((r + 1) * (r + 1), v);
  }
}

TEST(FdBin, ClampsAndStaysExact) {
  EXPECT_EQ(duqBin(8192, 1209, 0, 0), 0);
  EXPECT_EQ(duqBin(8192 - 100000000, 1209, 0, 0), 0);
  EXPECT_EQ(duqBin(8192, 1 << 30, 1 << 20, 1 << 20), 47);
  // inv x f beyond 32 bits still lands in the right bin.
  EXPECT_EQ(duqBin(0, 1 << 21, 1 << 27, 1 << 8), 47);
  EXPECT_EQ(duqBin(0, 1 << 21, 1 << 27, -(1 << 8)), 0);
}

// Floor division of 64-bit values, the bin formula's shifts.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The bin against the formula in floor divisions, over the ranges the
// tables hold (scales of both signs up to 2^30, offsets across 32 bits),
// inverse norms from 0 to 2^28 (offset + inv x f past 32 bits, both ways)
// and feature values of every order and of the LUT features: every bin and
// both clamps are met.
TEST(FdBin, EqualsTheFloorDivisionFormula) {
  const int32_t offsets[] = {0, 8192, -8192, 11403808, -9300258, 2147483647, -2147483647 - 1};
  const int32_t scales[] = {0, 1, 76191, -99412, 1 << 21, 4683090, -4683090, 1 << 30};
  const int32_t invs[] = {0, 1, 300, 4096, 1 << 20, (1 << 21) + 5, 1 << 27, 1 << 28};
  bool seen[48] = {};
  int64_t checked = 0;
  for (int32_t o : offsets)
    for (int32_t u : scales)
      for (int32_t inv : invs)
        for (int32_t f = -1020; f <= 1020; f += (inv > 4096 ? 13 : 61)) {
          for (int32_t value : {f, f * 1031}) {
            const int64_t t = floorDiv(int64_t(o) + int64_t(inv) * value, 16384);
            if (std::fabs(double(u) * double(t)) > 4e18) continue;  // past 64 bits
            const int64_t b = floorDiv(int64_t(u) * t + (1 << 20), int64_t(1) << 21);
            const int32_t want = b < 0 ? 0 : b > 47 ? 47 : int32_t(b);
            ASSERT_EQ(duqBin(o, u, inv, value), want) << o << " " << u << " " << inv << " " << value;
            seen[want] = true;
            ++checked;
          }
        }
  for (int32_t k = 0; k < 48; ++k) EXPECT_TRUE(seen[k]) << "bin " << k;
  EXPECT_GT(checked, 50000);
}

TEST(FdLoad, LutAreasBinsAndScaledHalves) {
  const std::vector<uint32_t> t = edgeTable(4, 4, 10, 6, 300);
  duqLUTCascade* c = lomu_LoadLUTHidCascade(nullptr, nullptr, t.data(), int32_t(t.size() * 4), 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<int32_t>(c->areas, c->areas + 5), (std::vector<int32_t>{1369, 961, 676, 484, 324}));
  EXPECT_EQ(c->stages[0].bins[0].offset, 8192 - 300);
  EXPECT_EQ(c->stages[0].bins[0].scale, 1209);
  EXPECT_EQ(c->stages[0].threshold, 77);
  EXPECT_EQ(c->stages[0].ownLuts[1], 100);  // the second 16-bit entry
  std::vector<int32_t> sum(60 * 60), sq(60 * 60);
  std::vector<uint16_t> s16(60 * 60);
  duqImage a{DUQ_IMAGE_TAG, 60, 60, DUQ_DEPTH_32S, 1, 240, reinterpret_cast<uint8_t*>(sum.data())};
  duqImage b{DUQ_IMAGE_TAG, 60, 60, DUQ_DEPTH_32S, 1, 240, reinterpret_cast<uint8_t*>(sq.data())};
  duqImage d{DUQ_IMAGE_TAG, 60, 60, DUQ_DEPTH_16S, 1, 120, reinterpret_cast<uint8_t*>(s16.data())};
  ASSERT_EQ(lomu_duqInitialCascade(c, &a, &b, &d), 0);
  // Scale index 0: R(10) = 21, halves of 11; scale index 4: the stored rect.
  EXPECT_EQ(c->stages[0].entries[0][0][1], 11);
  EXPECT_EQ(c->stages[0].entries[0][4][1], 5);
  EXPECT_EQ(c->stages[0].entries[0][4][0], 4 + 4 * 60);
  EXPECT_EQ(c->stages[0].entries[0][4][2], 6 * 60);
  EXPECT_NE(duqSetImagesForHaarClassifierCascade(c, 0.0), 0);
  EXPECT_EQ(duqSetImagesForHaarClassifierCascade(c, 1.0), 0);
  int32_t score = 5;
  EXPECT_EQ(duqRunLUTHaarClassifierCascade(c, 10, 10, 1, 4, &score), 0);  // flat: var 0
  EXPECT_EQ(score, 0);
  score = 5;
  EXPECT_EQ(duqRunLUTHaarClassifierCascade(c, 10, 10, 5, 4, &score), 0);
  EXPECT_EQ(duqRunLUTHaarClassifierCascade(c, 50, 10, 1, 0, &score), 0);  // past the edge
  EXPECT_EQ(score, 5);
  ReleaseCascade(&c, 0, nullptr, 0, nullptr);
  EXPECT_EQ(c, nullptr);
  duqLUTCascade* one = lomu_LoadLUTHidCascade(nullptr, nullptr, t.data(), int32_t(t.size() * 4), 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->areas[0], 324);
  ReleaseCascade(&one, 0, nullptr, 0, nullptr);
}

TEST(FdLoad, AllocationFailureIsAnErrorAndReleaseFreesEverything) {
  const std::vector<uint32_t> t = edgeTable(2, 2, 8, 8, 0);
  Pool tiny(512);
  EXPECT_EQ(lomu_LoadLUTHidCascade(tiny.ctx, nullptr, t.data(), int32_t(t.size() * 4), 5), nullptr);
  EXPECT_TRUE(tiny.pristine());
  Pool pool(8192);
  duqLUTCascade* c = lomu_LoadLUTHidCascade(pool.ctx, nullptr, t.data(), int32_t(t.size() * 4), 5);
  ASSERT_NE(c, nullptr);
  // A cascade inside the caller's shared block is left alone.
  duqLUTCascade* keep = c;
  ReleaseCascade(&keep, 0, pool.ctx, 1 << 30, reinterpret_cast<uint8_t*>(c) - 64);
  EXPECT_EQ(keep, nullptr);
  EXPECT_FALSE(pool.pristine());
  ReleaseCascade(&c, 0, pool.ctx, 0, nullptr);
  EXPECT_TRUE(pool.pristine());
  EXPECT_EQ(lomu_LoadLUTHidCascade(nullptr, nullptr, t.data(), int32_t(t.size() * 4), 0), nullptr);
  EXPECT_EQ(lomu_LoadLUTHidCascade(nullptr, nullptr, nullptr, 64, 5), nullptr);
  EXPECT_EQ(lomu_LoadLUTHidCascade(nullptr, nullptr, reinterpret_cast<const uint8_t*>(t.data()) + 2,
                                   int32_t(t.size() * 4) - 4, 5), nullptr);
}

TEST(FdLoad, BuiltInTablesLoadAndMirrorsShareTheirBase) {
  const Table lut[5] = {{duqFaceModelTable, duqFaceModelTable_bytes},
                        {duqFaceModelTableyaw60, duqFaceModelTableyaw60_bytes},
                        {duqFaceModelTableyawn60, duqFaceModelTableyawn60_bytes},
                        {duqFaceModelTableRoll30, duqFaceModelTableRoll30_bytes},
                        {duqFaceModelTableRolln30, duqFaceModelTableRolln30_bytes}};
  const Table sparse[6] = {{duqSmallFaceSparseModelTable, duqSmallFaceSparseModelTable_bytes},
                           {duqFaceSparseModelTableyaw60, duqFaceSparseModelTableyaw60_bytes},
                           {duqFaceSparseModelTableyawn60, duqFaceSparseModelTableyawn60_bytes},
                           {duqFaceSparseModelTableRoll30, duqFaceSparseModelTableRoll30_bytes},
                           {duqFaceSparseModelTableRolln30, duqFaceSparseModelTableRolln30_bytes},
                           {duqFaceSparseModelTable, duqFaceSparseModelTable_bytes}};
  duqLUTCascade* l[5] = {};
  for (int i = 0; i < 5; ++i) {
    const duqLUTCascade* base = i == 2 || i == 4 ? l[i - 1] : nullptr;
    l[i] = lomu_LoadLUTHidCascade(nullptr, base, lut[i].words, lut[i].bytes, 5);
    ASSERT_NE(l[i], nullptr) << i;
    EXPECT_EQ(duqCheckLUTTable(lut[i].words, lut[i].bytes, base), 0);
    if (base) {
      for (int32_t s = 0; s < base->stageCount; ++s) {
        EXPECT_EQ(l[i]->stages[s].sharedLuts, base->stages[s].sharedLuts);
        EXPECT_NE(l[i]->stages[s].ownLuts, base->stages[s].ownLuts);
      }
      // A mirror table read without its base is refused.
      EXPECT_EQ(lomu_LoadLUTHidCascade(nullptr, nullptr, lut[i].words, lut[i].bytes, 5), nullptr);
    }
  }
  duqSparseCascade* s[6] = {};
  for (int i = 0; i < 6; ++i) {
    const duqSparseCascade* base = i == 2 || i == 4 ? s[i - 1] : nullptr;
    s[i] = lomu_LoadLUTHidSparseCascade(nullptr, base, sparse[i].words, sparse[i].bytes, 5);
    ASSERT_NE(s[i], nullptr) << i;
    if (base) {
      for (int32_t k = 0; k < base->stageCount; ++k) {
        EXPECT_EQ(s[i]->stages[k].bins, base->stages[k].bins);
        EXPECT_EQ(s[i]->stages[k].luts, base->stages[k].luts);
      }
    }
  }
  EXPECT_EQ(s[0]->stageCount, 12);
  for (auto*& c : l) ReleaseCascade(&c, 0, nullptr, 0, nullptr);
  for (auto*& c : s) ReleaseSparseCascade(&c, 0, nullptr, 0, nullptr);
}

TEST(FdSparse, GranuleOffsetsPerRotation) {
  // One order-1 feature: level-3 granule at (12, 0) minus level-0 at (0, 0).
  std::vector<uint32_t> t = {0, 1, 20, 20, 1, 5, 1, 0, 0, 0, 12u | 3u << 10, 0, 1};
  for (int i = 0; i < 24; ++i) t.push_back(0);
  duqSparseCascade* c = lomu_LoadLUTHidSparseCascade(nullptr, nullptr, t.data(), int32_t(t.size() * 4), 5);
  ASSERT_NE(c, nullptr);
  const int32_t step = 40;
  SparseFixture f(40, 30, step, 33);
  const int32_t P = f.P;
  duqImage* const* recs = f.recs;
  duqImage &a = f.a, &b = f.b, &d = f.d;
  ASSERT_EQ(duqInitialSparseCascade_32shift(c, &a, &b, &d, recs), 0);
  EXPECT_EQ(c->rowShift, 9);
  EXPECT_EQ(c->stages[0].offsets[0][0], 3 * P + 12);
  EXPECT_EQ(c->stages[0].offsets[3][0], 3 * P + 0 + 12 * step);  // column 0, row 12
  EXPECT_EQ(c->stages[0].offsets[1][0], 3 * P + 0 + 0 * step);   // (y, W - x - s) = (0, 0)
  EXPECT_EQ(c->stages[0].offsets[2][0], 3 * P + 12 + 12 * step); // (W - y - s, x)
  EXPECT_EQ(c->stages[0].offsets[3][1], 19 + 19 * step);
  // Planes that are not laid one after another are refused.
  duqImage* shuffled[4] = {recs[0], recs[2], recs[1], recs[3]};
  EXPECT_EQ(duqInitialSparseCascade_32shift(c, &a, &b, &d, shuffled), 2);
  duqSparseWindow win{0, 0};
  int32_t score = 9;
  EXPECT_EQ(runSparseClassifier_32shift(c, &win, 1, &score, 1), 0);  // start past the stages
  EXPECT_EQ(runSparseClassifier_32shift(c, &win, 0, &score, 0), 0);
  win.position = 25;  // 25 + 20 > 40 columns
  EXPECT_EQ(runSparseClassifier_32shift(c, &win, 1, &score, 0), 0);
  EXPECT_EQ(score, 9);
  win.position = 0;
  EXPECT_EQ(runSparseClassifier_32shift(c, &win, 1, &score, 0), 0);  // zero LUTs fail stage 0
  EXPECT_EQ(score, 0);
  ReleaseSparseCascade(&c, 0, nullptr, 0, nullptr);
}

// The search's pre-filter outcome is the scored run's from stage 0, at every
// stage limit the search sets (two, three) and the whole cascade: built-in
// tables over a textured picture, every rotation, inverse norms from flat to
// busy windows, and windows off the level.
TEST(FdSparse, OutcomeWithoutScoreIsTheScoredRunsOutcome) {
  const Table tables[3] = {{duqSmallFaceSparseModelTable, duqSmallFaceSparseModelTable_bytes},
                           {duqFaceSparseModelTable, duqFaceSparseModelTable_bytes},
                           {duqFaceSparseModelTableyaw60, duqFaceSparseModelTableyaw60_bytes}};
  SparseFixture f(64, 48, 64, 50);
  uint32_t seed = 12345;
  for (uint8_t& v : f.planes) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t(seed >> 24);
  }
  duqImage* const* recs = f.recs;
  duqImage &a = f.a, &b = f.b, &d = f.d;
  const int32_t invs[] = {0, 1, 300, 2000, 9000, 40000, 260000, 1 << 28};
  for (const Table& t : tables) {
    duqSparseCascade* c = lomu_LoadLUTHidSparseCascade(nullptr, nullptr, t.words, t.bytes, 5);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(duqInitialSparseCascade_32shift(c, &a, &b, &d, recs), 0);
    const int32_t full = c->stageCount;
    int32_t seen[3] = {};  // rejected at stage 0, later, passed
    for (int32_t limit : {2, 3, full}) {
      c->stageCount = limit;
      for (int32_t r = 0; r <= 5; ++r)
        for (int32_t y = 0; y <= 30; y += 3)
          for (int32_t x = 0; x <= 46; x += 2)
            for (int32_t inv : invs) {
              const duqSparseWindow win = {y << 9 | x, inv};
              int32_t score = 0;
              const int32_t want = runSparseClassifier_32shift(c, &win, r, &score, 0);
              ASSERT_EQ(duqSparseOutcome(c, &win, r), want)
                  << "limit " << limit << " rotation " << r << " at " << x << "," << y << " inv " << inv;
              ++seen[want == 1 ? 2 : want < 0 ? 1 : 0];
            }
    }
    c->stageCount = full;
    // Each outcome is met: the comparison covers rejections at stage 0 and
    // later ones, and passes.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    EXPECT_EQ(duqSparseOutcome(nullptr, nullptr, 1), 0);
    ReleaseSparseCascade(&c, 0, nullptr, 0, nullptr);
  }
}

}  // namespace
