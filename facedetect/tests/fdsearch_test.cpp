// Association, verification pairing, final completion and the two-scale
// window search on hand-made inputs: each case sets up a face list and
// candidates (or a window and a cascade) and checks what the step makes of
// them, with the expected values worked out from the step's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "facedetect/fdapi.h"
#include "facedetect/fdcascade.h"
#include "facedetect/fdintegral.h"
#include "facedetect/fdlut.h"
#include "facedetect/fdsearch.h"
#include "facedetect/fdsparse.h"
#include "facedetect/tests/fdpool.h"

namespace {

using Pool = FdTestPool;

// A real engine (mode, scale 30, `maxFaces`) over a pool, with the
// sequences of one search in a storage of its own; the working image is
// 600 x 600 of textured grey.
struct Bench {
  Pool pool{31457280};
  MHandle handle = nullptr;
  duqFaceEngine* e = nullptr;
  duqFaceList* faces = nullptr;
  duqMemStorage* st = nullptr;
  Bench(int32_t mode, int32_t maxFaces) {
    EXPECT_EQ(GLIM_InitialFaceEngine(pool.ctx, &handle, mode, 30, maxFaces), 0);
    auto* h = static_cast<duqFaceHandle*>(handle);
    e = h->engine;
    faces = h->faces;
    st = lomu_duqCreateMemStorage(0, pool.ctx);
    e->workWidth = e->workHeight = 600;
    e->chromaMask->width = e->chromaMask->height = 300;
    std::memset(e->chromaMask->data, 1, size_t(e->chromaMask->step) * 300);
    e->rotation = 1;
    e->rotationState = 0;
    for (int32_t y = 0; y < 600; ++y)
      for (int32_t x = 0; x < 600; ++x)
        e->grey->data[y * e->grey->step + x] = uint8_t((x * 7 + y * 13 + x * y) & 0xFF);
    e->scratchCands = seq();
    for (auto*& q : e->rotationCands) q = seq();
    faces->count = 0;
  }
  ~Bench() {
    for (auto*& q : e->rotationCands) q = nullptr;
    e->scratchCands = nullptr;
    lomu_duqReleaseMemStorage(&st, pool.ctx);
    EXPECT_EQ(GLIM_UninitialFaceEngine(pool.ctx, handle), 0);
    EXPECT_TRUE(pool.pristine());
  }
  duqSeq* seq() {
    return lomu_duqCreateSeq(0, int32_t(sizeof(duqSeq)), int32_t(sizeof(duqFaceCand)), st, pool.ctx);
  }
  void addFace(MRECT r, int32_t view, int32_t verified, int32_t state = 1) {
    const int32_t i = faces->count++;
    faces->rects[i] = r;
    faces->viewCodes[i] = view;
    faces->verified[i] = verified;
    faces->states[i] = state;
  }
};

duqFaceCand get(const duqSeq* s, int32_t i) {
  return *static_cast<const duqFaceCand*>(lomu_duqGetSeqElem(s, i, nullptr));
}

// A known, unverified face is matched by the candidate at its place; a
// second candidate (count 2, so eligible in every rotation) lies just beyond
// the matched square on one side, within a third of its width. It is
// suppressed on the chin's side of the rotation (below in rotation 1, right
// in 2, either side in 3, nowhere in 4); elsewhere it becomes a new face.
TEST(FdAssociation, SuppressionAroundAMatchFollowsTheRotation) {
  struct Case {
    int32_t rotation, dx, dy;  // second candidate's centre from the match's square edge
    bool added;
  };
  const Case cases[] = {
      {1, 0, 1, false}, {1, 0, -1, true},  {1, 1, 0, true},   {2, 1, 0, false}, {2, 0, 1, true},
      {2, -1, 0, true}, {3, -1, 0, false}, {3, 1, 0, false},  {3, 0, 1, true},  {4, 0, 1, true},
      {4, 1, 0, true},  {4, -1, 0, true},
  };
  for (const Case& c : cases) {
    Bench b(3, 10);
    b.e->rotation = c.rotation;
    b.addFace({200, 200, 259, 259}, 16 * c.rotation - 1, 0);
    duqSeq* cands = b.seq();
    const duqFaceCand match = {500, 16 * c.rotation - 1, 200, 200, 60, 60, 2};
    // The match square is x 200 .. 260, y 200 .. 260 (ends included); the
    // other candidate (width 30) sits 10 pixels beyond one edge, within the
    // enlargement of 60 / 3 = 20.
    const int32_t cx = c.dx > 0 ? 270 : c.dx < 0 ? 190 : 230;
    const int32_t cy = c.dy > 0 ? 270 : c.dy < 0 ? 190 : 230;
    const duqFaceCand other = {400, 16 * c.rotation - 1, cx - 15, cy - 15, 30, 30, 2};
    lomu_duqSeqPush(cands, &match, b.pool.ctx);
    lomu_duqSeqPush(cands, &other, b.pool.ctx);
    DataAssociationandCallback(b.faces, b.e, cands, b.e->scratchCands, b.pool.ctx, &b.e->output,
                               nullptr, nullptr);
    const bool added = b.faces->count == 2;
    EXPECT_EQ(added, c.added) << "rotation " << c.rotation << " offset " << c.dx << "," << c.dy;
    EXPECT_EQ(b.faces->rects[0].left, 200);
    EXPECT_EQ(b.faces->states[0], 1);
  }
}

// A new face from a group of more than two detections needs no verification
// once the rotation is settled; a group of two always does, and while modes
// 2 and 8 still sweep the rotations a larger group needs the verification's
// confirmation (DUQ_CONFIRM_ONLY) too.
TEST(FdAssociation, WhichNewFacesSkipVerification) {
  struct Case {
    int32_t mode, rotationState, count, verified;
  };
  const int32_t C = DUQ_CONFIRM_ONLY;
  const Case cases[] = {{3, 0, 2, 0}, {3, 0, 3, 1}, {3, 0, 7, 1}, {8, 1, 2, 0}, {8, 1, 3, 1},
                        {8, 0, 2, 0}, {8, 0, 3, C}, {8, 0, 9, C}, {2, 0, 3, C}, {2, 2, 3, 1}};
  for (const Case& c : cases) {
    Bench b(c.mode, 10);
    b.e->rotationState = c.rotationState;
    duqSeq* cands = b.seq();
    const duqFaceCand g = {300, 15, 100, 120, 40, 40, c.count};
    lomu_duqSeqPush(cands, &g, b.pool.ctx);
    DataAssociationandCallback(b.faces, b.e, cands, b.e->scratchCands, b.pool.ctx, &b.e->output,
                               nullptr, nullptr);
    ASSERT_EQ(b.faces->count, 1);
    EXPECT_EQ(b.faces->verified[0], c.verified)
        << "mode " << c.mode << " state " << c.rotationState << " count " << c.count;
    // The mask is cleared under a trusted face only: byte (60, 70) is under
    // the square 100 .. 140 x 120 .. 160.
    EXPECT_EQ(b.e->chromaMask->data[70 * b.e->chromaMask->step + 60], c.verified == 1 ? 0 : 1);
  }
}

// Faces rejected by the verification (state 0) keep no place of the limit:
// new faces go into their slots first.
TEST(FdAssociation, RejectedFacesGiveTheirSlotBack) {
  Bench b(3, 2);
  b.addFace({0, 0, 0, 0}, 15, 1, 0);
  b.addFace({300, 300, 359, 359}, 15, 1);
  duqSeq* cands = b.seq();
  const duqFaceCand g = {300, 15, 100, 120, 40, 40, 2};
  lomu_duqSeqPush(cands, &g, b.pool.ctx);
  DataAssociationandCallback(b.faces, b.e, cands, b.e->scratchCands, b.pool.ctx, &b.e->output,
                             nullptr, nullptr);
  EXPECT_EQ(b.faces->count, 2);
  EXPECT_EQ(b.faces->states[0], 1);
  EXPECT_EQ(b.faces->rects[0].left, 100);
  EXPECT_EQ(b.faces->rects[0].bottom, 159);
  EXPECT_EQ(duqLiveFaces(b.faces), 2);
}

// The final completion takes only leftovers scoring 101 or more, and never
// one that lies over a face already in the list.
TEST(FdCompletion, ScoreFloorAndNoSecondReport) {
  struct Case {
    int32_t score, x, y, width;
    bool added;
  };
  const Case cases[] = {{100, 400, 100, 60, false}, {101, 400, 100, 60, true},
                        {5000, 400, 100, 60, true},
                        // 90 wide, 20 pixels right of or below the 60-pixel
                        // face at (200, 200): its centre lies outside the
                        // face (and its chin margin), two thirds of the face
                        // under it.
                        {5000, 220, 200, 90, false}, {5000, 200, 220, 90, false},
                        // 60 wide and half over the face: a face beside it.
                        {5000, 230, 200, 60, true}};
  for (const Case& c : cases) {
    Bench b(3, 10);
    b.addFace({200, 200, 259, 259}, 15, 1);
    duqSeq* pool = b.seq();
    const duqFaceCand left = {c.score, 15, c.x, c.y, c.width, c.width, 1};
    lomu_duqSeqPush(pool, &left, b.pool.ctx);
    duqFinalCompletion(b.faces, b.e, pool, b.e->scratchCands, b.pool.ctx);
    EXPECT_EQ(b.faces->count, c.added ? 2 : 1) << "score " << c.score << " at " << c.x << "," << c.y;
    if (c.added && b.faces->count == 2) {
      EXPECT_EQ(b.faces->rects[1].left, c.x);
      EXPECT_EQ(b.faces->rects[1].right, c.x + c.width - 1);
      EXPECT_EQ(b.faces->verified[1], 0);
    }
  }
}

// One LUT stage of one kind-0 feature whose LUT holds `vote` in every bin,
// against a threshold of 77: votes above 77 pass every window, others none.
std::vector<uint32_t> voteTable(int32_t vote) {
  std::vector<uint32_t> v = {0, 1, 20, 20, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77};
  v.push_back(uint32_t(2 | 2 << 8 | 16 << 16 | 16 << 24));
  v.push_back(uint32_t(2 | 2 << 8 | 8 << 16 | 16 << 24));
  v.push_back(0);
  v.push_back(1209);
  for (int i = 0; i < 24; ++i) v.push_back(uint32_t(uint16_t(vote)) | uint32_t(uint16_t(vote)) << 16);
  return v;
}

// Verification with a frontal table that passes every window: the first two
// windows of the first scale (29 patch pixels at patch positions 5 and 6 of
// row 5) pair. The patch samples the face with o = width / 29 (at least 1),
// d = o x 1024, so the windows map to x = cx + (d x (p - 25) + 512) >> 10
// and size (29 d + 512) >> 10; the pair's mean is the face's new square.
// With a table that passes nothing the face is rejected: state 0, rect 0.
// A face that only needs confirming (DUQ_CONFIRM_ONLY) keeps its square.
TEST(FdVerify, FirstPairSetsTheSquareAndNoPairRejects) {
  struct Case {
    MRECT face;
    int32_t vote, flag;
  };
  const int32_t C = DUQ_CONFIRM_ONLY;
  const Case cases[] = {{{200, 200, 257, 257}, 100, 0},   // 58 wide: o = 2
                        {{100, 300, 186, 386}, 100, 0},   // 87 wide: o = 3
                        {{300, 100, 315, 115}, 100, 0},   // 16 wide: o = 1
                        {{250, 250, 322, 322}, 100, 0},   // 73 wide: o = 2.517
                        {{200, 200, 257, 257}, 10, 0},    // no window passes
                        {{200, 200, 257, 257}, 100, C},   // confirmed, square kept
                        {{200, 200, 257, 257}, 10, C}};   // rejected all the same
  for (const Case& c : cases) {
    Bench b(3, 10);
    std::vector<uint32_t> table = voteTable(c.vote);
    ReleaseCascade(&b.e->lut[0], 0, b.pool.ctx, 0, nullptr);
    b.e->lut[0] = lomu_LoadLUTHidCascade(b.pool.ctx, nullptr, table.data(),
                                         int32_t(table.size() * 4), 5);
    ASSERT_NE(b.e->lut[0], nullptr);
    ASSERT_EQ(lomu_duqInitialCascade(b.e->lut[0], b.e->patchSum, b.e->squareSum, b.e->levelSum), 0);
    b.addFace(c.face, 15, c.flag);
    verifyOutputRectangle(b.pool.ctx, b.faces, b.e, nullptr, nullptr);
    EXPECT_EQ(b.faces->verified[0], 1);
    const MRECT& f = b.faces->rects[0];
    if (c.vote <= 77) {
      EXPECT_EQ(b.faces->states[0], 0);
      EXPECT_TRUE(f.left == 0 && f.top == 0 && f.right == 0 && f.bottom == 0);
      continue;
    }
    if (c.flag == C) {
      EXPECT_EQ(b.faces->states[0], 1);
      EXPECT_TRUE(f.left == c.face.left && f.top == c.face.top && f.right == c.face.right &&
                  f.bottom == c.face.bottom);
      continue;
    }
    const float o = std::max(1.0f, float(c.face.right - c.face.left + 1) / 29.0f);
    const int32_t d = int32_t(o * 1024.0f);
    const int32_t cx = (c.face.left + c.face.right + 1) >> 1, cy = (c.face.top + c.face.bottom + 1) >> 1;
    const int32_t x1 = cx + ((d * (5 - 25) + 512) >> 10), x2 = cx + ((d * (6 - 25) + 512) >> 10);
    const int32_t y = cy + ((d * (5 - 25) + 512) >> 10);
    const int32_t size = (d * 29 + 512) >> 10;
    const int32_t left = (x1 + x2 + 1) >> 1, top = (y + y + 1) >> 1, side = 2 * (size >> 1);
    EXPECT_EQ(b.faces->states[0], 1);
    EXPECT_EQ(f.left, left) << c.face.left;
    EXPECT_EQ(f.top, top) << c.face.left;
    EXPECT_EQ(f.right, left + side) << c.face.left;
    EXPECT_EQ(f.bottom, top + side) << c.face.left;
  }
}

// Pairing: the last element pairs with the latest earlier one that is the
// same face; an element that pairs with an already paired one takes its
// group (-1) and reports nothing; otherwise it opens a group.
TEST(FdVerify, PairingTakesTheLatestPartner) {
  Bench b(3, 10);
  duqSeq* s = b.seq();
  b.e->nextGroup = 1;
  duqFaceCand out{};
  const duqFaceCand a = {10, 15, 100, 100, 29, 0, 1}, far = {30, 15, 300, 300, 29, 0, 1};
  const duqFaceCand a2 = {20, 15, 103, 101, 35, 0, 1}, a3 = {40, 15, 101, 102, 29, 0, 1};
  lomu_duqSeqPush(s, &a, b.pool.ctx);
  EXPECT_EQ(FDGroupSeqElement(b.pool.ctx, s, b.e, &out), 0);
  EXPECT_EQ(get(s, 0).height, 1);
  lomu_duqSeqPush(s, &far, b.pool.ctx);
  EXPECT_EQ(FDGroupSeqElement(b.pool.ctx, s, b.e, &out), 0);
  EXPECT_EQ(get(s, 1).height, 2);
  lomu_duqSeqPush(s, &a2, b.pool.ctx);
  ASSERT_EQ(FDGroupSeqElement(b.pool.ctx, s, b.e, &out), 1);
  // {greater score, partner's view, rounded means, mean size, 2}
  EXPECT_EQ(out.score, 20);
  EXPECT_EQ(out.x, (100 + 103 + 1) >> 1);
  EXPECT_EQ(out.y, (100 + 101 + 1) >> 1);
  EXPECT_EQ(out.width, (29 + 35 + 1) >> 1);
  EXPECT_EQ(out.height, out.width);
  EXPECT_EQ(out.count, 2);
  EXPECT_EQ(get(s, 0).height, -1);
  EXPECT_EQ(get(s, 2).height, -1);
  lomu_duqSeqPush(s, &a3, b.pool.ctx);
  EXPECT_EQ(FDGroupSeqElement(b.pool.ctx, s, b.e, &out), 0);
  EXPECT_EQ(get(s, 3).height, -1);
}

// Two-scale search, first scale: a window that passes, or that the cascade
// rejects only at stage 11 or later, is kept for the next level 1.2 times
// larger, at ((v x 78643 + 32768) >> 16) + 2 on each axis; one rejected
// earlier is dropped. The cascade is hand-made: twelve stages without
// features whose thresholds pass or reject every window.
// A sparse cascade of featureless stages over a flat 600 x 600 plane: every
// stage passes (threshold -4096, 4 points of score) but `reject`, which
// fails every window.
struct FlatSparse {
  std::vector<uint8_t> plane = std::vector<uint8_t>(600 * 600, 90);
  duqImage p0{DUQ_IMAGE_TAG, 600, 600, DUQ_DEPTH_8U, 1, 600, plane.data()};
  std::vector<duqSparseStage> stages;
  duqSparseCascade cascade{};
  FlatSparse(int32_t count, int32_t reject) : stages(size_t(count), duqSparseStage{}) {
    for (int32_t i = 0; i < count; ++i) stages[i].threshold = i == reject ? 1 : -4096;
    cascade.stageCount = count;
    cascade.width = cascade.height = 20;
    cascade.stages = stages.data();
    cascade.planes[0] = &p0;
    cascade.rowShift = 9;
  }
};

TEST(FdWindow, FirstScaleCarriesSurvivorsToTheNextLevel) {
  struct Case {
    int32_t x, y, rejectStage;  // -1: every stage passes
    bool kept;
    int32_t nx, ny;
  };
  const Case cases[] = {{50, 100, -1, true, 62, 122},  {50, 100, 11, true, 62, 122},
                        {50, 100, 10, false, 0, 0},   {50, 100, 5, false, 0, 0},
                        // Position 0 is skipped: it is less than the step
                        // beyond the start value -1 of "the previous one".
                        {0, 0, -1, false, 0, 0},      {200, 31, -1, true, 242, 39},
                        {7, 13, 11, true, 10, 18}};
  for (const Case& c : cases) {
    FlatSparse flat(12, c.rejectStage);
    duqSparseCascade& cascade = flat.cascade;
    duqMemStorage* st = lomu_duqCreateMemStorage(0, nullptr);
    ASSERT_NE(st, nullptr);
    auto seq = [&]() {
      return lomu_duqCreateSeq(0, int32_t(sizeof(duqSeq)), int32_t(sizeof(duqFaceCand)), st, nullptr);
    };
    duqFaceEngine e{};
    e.rowShift = 9;
    e.phase = 0;
    e.factor = 2.0f;
    e.levelFactor1024 = 2048;
    e.workWidth = e.workHeight = 600;
    e.foundAreas = seq();
    duqSeq* out = seq();
    MRECT rects[1];
    int32_t states[1] = {0}, verified[1] = {0}, views[1] = {0};
    duqFaceList faces{0, rects, states, verified, views};
    duqSparseWindow buffer[16] = {};
    buffer[0] = {c.y << 9 | c.x, 1};
    FaceBasedSearching_oneloop_2scale_sparse(nullptr, &faces, &cascade, buffer, 1, 1, out, &e, 2, 0,
                                             16);
    ASSERT_EQ(e.storedCounts[0][0], c.kept ? 1 : 0) << c.x << "," << c.y << " stage " << c.rejectStage;
    if (c.kept) {
      EXPECT_EQ(buffer[1].position & 511, c.nx);
      EXPECT_EQ(buffer[1].position >> 9, c.ny);
      EXPECT_EQ(buffer[1].invNorm, 1);
    }
    // A passing window is recorded (with its neighbour) at working scale 2.
    EXPECT_EQ(out->total > 0, c.kept && c.rejectStage < 0);
    if (out->total > 0) {
      EXPECT_EQ(get(out, 0).x, 2 * c.x);
      EXPECT_EQ(get(out, 0).y, 2 * c.y);
      EXPECT_EQ(get(out, 0).width, 40);
    }
    EXPECT_EQ(cascade.stageCount, 12);  // the pre-filter's limit is undone
    lomu_duqReleaseMemStorage(&st, nullptr);
  }
}

}  // namespace

namespace {

// The candidate block holds every position of the largest level: at scale 2
// (working side 40) the 40 x 40 level at the 1.5-pixel step has 14 x 14
// window origins, all collected when the whole mask says "search".
TEST(FdWindow, CandidateBlockHoldsTheLargestLevel) {
  for (int32_t scale : {2, 3, 30}) {
    Pool pool(31457280);
    MHandle handle = nullptr;
    ASSERT_EQ(GLIM_InitialFaceEngine(pool.ctx, &handle, 8, scale, 10), 0);
    duqFaceEngine* e = static_cast<duqFaceHandle*>(handle)->engine;
    const int32_t g = 20 * scale;
    e->workWidth = e->workHeight = g;
    e->factor = 1.0f;
    e->levelWidth = e->levelHeight = g;
    e->levelFactor1024 = 1024;
    e->chromaMask->width = e->chromaMask->height = g / 2;
    std::memset(e->chromaMask->data, 1, size_t(e->chromaMask->step) * (g / 2));
    int32_t count = -1;
    GetFaceCandidatesomni(e, e->candidates[0], &count, (g - 20) * 1024, 1536, (g - 20) * 1024,
                          duqCandidateCapacity(e) / 2);
    const int32_t perAxis = ((g - 20) * 1024) / 1536 + 1;
    EXPECT_EQ(count, perAxis * perAxis) << "scale " << scale;
    EXPECT_EQ(e->candidates[0][count - 1].position, ((perAxis - 1) * 1536 + 512) >> 10 << e->rowShift |
                                                         ((perAxis - 1) * 1536 + 512) >> 10);
    EXPECT_EQ(GLIM_UninitialFaceEngine(pool.ctx, handle), 0);
    EXPECT_TRUE(pool.pristine());
  }
}

// A window must lie inside the level the planes hold now, not merely inside
// the planes: on a 100 x 60 level the last origins are x 80 and y 40.
TEST(FdWindow, WindowsStayInsideTheLevel) {
  FlatSparse flat(3, -1);
  duqSparseCascade& c = flat.cascade;
  c.levelWidth = 100;
  c.levelHeight = 60;
  struct Case {
    int32_t x, y, result;
  };
  const Case cases[] = {{80, 40, 1}, {81, 40, 0}, {80, 41, 0}, {0, 0, 1}, {300, 10, 0}};
  for (const Case& k : cases) {
    const duqSparseWindow w = {k.y << 9 | k.x, 1};
    int32_t score = -1;
    EXPECT_EQ(runSparseClassifier_32shift(&c, &w, 1, &score, 0), k.result) << k.x << "," << k.y;
    EXPECT_EQ(duqSparseOutcome(&c, &w, 1), k.result) << k.x << "," << k.y;
  }
}

}  // namespace

namespace {

// Paired elements (height -1) leave the sequence; the others keep their
// order and take their width as height.
TEST(FdRemain, PurifyDropsPairedElements) {
  Bench b(3, 10);
  duqSeq* s = b.seq();
  const int32_t heights[] = {-1, 5, -1, 7, 0};
  for (int32_t i = 0; i < 5; ++i) {
    const duqFaceCand c = {i, 15, i, i, 10 * (i + 1), heights[i], 1};
    lomu_duqSeqPush(s, &c, b.pool.ctx);
  }
  ASSERT_EQ(FDPurifyFaceSeqEle(b.pool.ctx, s, b.e->scratchCands), 1);
  ASSERT_EQ(s->total, 3);
  const int32_t kept[] = {1, 3, 4};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(get(s, i).score, kept[i]);
    EXPECT_EQ(get(s, i).height, get(s, i).width);
  }
  EXPECT_EQ(b.e->scratchCands->total, 0);
}

// The four cascade sequences are appended, in cascade order, behind what
// the all-candidates sequence holds.
TEST(FdRemain, CollectAppendsTheCascadeSequences) {
  Bench b(3, 10);
  b.e->allCands = b.seq();
  const int32_t sizes[4] = {2, 0, 1, 3};
  int32_t score = 100;
  const duqFaceCand first = {score++, 15, 0, 0, 20, 20, 1};
  lomu_duqSeqPush(b.e->allCands, &first, b.pool.ctx);
  for (int32_t k = 0; k < 4; ++k) {
    b.e->cascadeCands[k] = b.seq();
    for (int32_t i = 0; i < sizes[k]; ++i) {
      const duqFaceCand c = {score++, 17 + k, 0, 0, 20, 20, 1};
      lomu_duqSeqPush(b.e->cascadeCands[k], &c, b.pool.ctx);
    }
  }
  ASSERT_EQ(CollectRemainRect(b.pool.ctx, b.e), b.e->allCands);
  ASSERT_EQ(b.e->allCands->total, 7);
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(get(b.e->allCands, i).score, 100 + i);
  b.e->allCands = nullptr;
  for (auto*& q : b.e->cascadeCands) q = nullptr;
}

// A pair becomes a face at once: the mask is cleared under the merged
// square grown by (side x 307) >> 11 on each edge, the frontal view 16
// becomes 15, and the association adds it.
TEST(FdRemain, PairingWithAssociation) {
  Bench b(3, 10);
  duqSeq* s = b.seq();
  duqSeq* merged = b.seq();
  b.e->nextGroup = 1;
  const duqFaceCand a = {10, 16, 100, 100, 29, 0, 1}, a2 = {20, 16, 103, 101, 35, 0, 1};
  lomu_duqSeqPush(s, &a, b.pool.ctx);
  EXPECT_EQ(FDGroupSeqEleandDataAssociation(b.pool.ctx, s, merged, b.faces, b.e, &b.e->output,
                                            nullptr, nullptr), 0);
  lomu_duqSeqPush(s, &a2, b.pool.ctx);
  ASSERT_EQ(FDGroupSeqEleandDataAssociation(b.pool.ctx, s, merged, b.faces, b.e, &b.e->output,
                                            nullptr, nullptr), 1);
  // Merged: x 102, y 101, side 32; margin (32 x 307) >> 11 = 4: the square
  // (98, 97, 40) covers mask columns 49 .. 68 and rows 48 .. 66.
  const duqImage* m = b.e->chromaMask;
  EXPECT_EQ(m->data[48 * m->step + 49], 0);
  EXPECT_EQ(m->data[66 * m->step + 68], 0);
  EXPECT_EQ(m->data[47 * m->step + 49], 1);
  EXPECT_EQ(m->data[48 * m->step + 69], 1);
  ASSERT_EQ(b.faces->count, 1);
  EXPECT_EQ(b.faces->viewCodes[0], 15);
  EXPECT_EQ(b.faces->rects[0].left, 102);
  EXPECT_EQ(b.faces->rects[0].top, 101);
  EXPECT_EQ(b.faces->rects[0].right, 133);
}

// Edge map against sums taken pixel by pixel, both directions, and its
// integral against the map's own sums.
TEST(FdRemain, HaarEdgeMapAndItsIntegral) {
  const int32_t W = 31, H = 26;
  std::vector<uint8_t> px(W * H);
  uint32_t r = 12345;
  // A checkerboard of 5 x 5 blocks, bright and dark with noise: strong
  // edges of both signs, some past the clamp.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      r = r * 1103515245u + 12345u;
      const uint8_t noise = uint8_t((r >> 20) % 40);
      px[y * W + x] = ((x / 5 + y / 5) & 1) ? uint8_t(215 + noise) : noise;
    }
  duqImage img{DUQ_IMAGE_TAG, W, H, DUQ_DEPTH_8U, 1, W, px.data()};
  std::vector<int32_t> sum((W + 1) * (H + 1));
  duqImage sumRec{DUQ_IMAGE_TAG, W + 1, H + 1, DUQ_DEPTH_32S, 1, (W + 1) * 4,
                  reinterpret_cast<uint8_t*>(sum.data())};
  lomu_duqIntegral_smallrect(&img, &sumRec, nullptr);
  auto box = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t t = 0;
    for (int32_t yy = y; yy < y + h; ++yy)
      for (int32_t xx = x; xx < x + w; ++xx) t += px[yy * W + xx];
    return t;
  };
  for (int32_t across : {1, 0}) {
    for (int32_t half : {3, 5}) {
      std::vector<uint8_t> map(16 * 16, 0xAB);
      std::vector<int32_t> msum(17 * 17, -1);
      duqImage mapRec{DUQ_IMAGE_TAG, 16, 16, DUQ_DEPTH_8U, 1, 16, map.data()};
      duqImage msumRec{DUQ_IMAGE_TAG, 17, 17, DUQ_DEPTH_32S, 1, 17 * 4,
                       reinterpret_cast<uint8_t*>(msum.data())};
      ASSERT_EQ(lomu_GetHaarEdgeSumMap(&sumRec, &mapRec, &msumRec, across, half), 0);
      const int32_t sx = across ? 3 : 2, sy = across ? 2 : 3;
      const int32_t cols = (W - (across ? 2 * half : half)) / sx + 1;
      const int32_t rows = (H - (across ? half : 2 * half)) / sy + 1;
      int32_t clamped = 0;
      for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
          const int32_t x = j * sx, y = i * sy;
          const int32_t resp = across ? box(x, y, half, half) - box(x + half, y, half, half)
                                      : box(x, y, half, half) - box(x, y + half, half, half);
          const int32_t want = resp <= 0 ? 0 : resp >= 4096 ? 255 : resp >> 4;
          clamped += want == 255;
          ASSERT_EQ(map[i * 16 + j], want) << across << " " << half << " at " << i << "," << j;
        }
      }
      if (half == 5) {
        EXPECT_GT(clamped, 0);
      }
      // Integral of the rows x cols map: one more row and column.
      for (int32_t i = 0; i <= rows; ++i)
        for (int32_t j = 0; j <= cols; ++j) {
          int32_t t = 0;
          for (int32_t y = 0; y < i; ++y)
            for (int32_t x = 0; x < j; ++x) t += map[y * 16 + x];
          ASSERT_EQ(msum[i * 17 + j], t) << across << " " << half;
        }
    }
  }
  duqImage tiny{DUQ_IMAGE_TAG, 2, 2, DUQ_DEPTH_8U, 1, 4, px.data()};
  std::vector<int32_t> ts(9);
  duqImage tsRec{DUQ_IMAGE_TAG, 3, 3, DUQ_DEPTH_32S, 1, 12, reinterpret_cast<uint8_t*>(ts.data())};
  EXPECT_EQ(lomu_GetHaarEdgeSumMap(&sumRec, &tiny, &tsRec, 1, 3), 2);  // map too small
  EXPECT_EQ(lomu_GetHaarEdgeSumMap(nullptr, &tiny, &tsRec, 1, 3), 2);
}

}  // namespace
