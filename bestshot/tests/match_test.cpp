#include <gtest/gtest.h>

#include <vector>

#include "bestshot/fotrelface.h"
#include "platform/mmem.h"

namespace {

FOTREL_FACEINFO Box(int32_t l, int32_t t, uint32_t metric) {
  return FOTREL_FACEINFO{l, t, l + 40, t + 40, 1, 0, 0, metric};
}

struct Burst {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1 << 20);
  FOTREL_ENGINE e{};
  FOTREL_BLOCKOFFSET offsets[5]{};
  FOTREL_BLOCKOFFSET* offsetPtrs[5];
  Burst() {
    e.pool = MMemMgrCreate(mem.data(), uint32_t(mem.size()));
    e.imageCount = 5;
    e.maxFaceCount = 30;
    for (int i = 0; i < 5; ++i) offsetPtrs[i] = &offsets[i];
    e.blockOffsets = offsetPtrs;
  }
};

// Five frames, reference 0, frame 2 offset (10, -4) (reference = frame + g).
// Reference-coordinate 40x40 faces: P at (100,100) everywhere but frame 2;
// Q (top 300) and R (top 306) cross: Q's left 200,215,230,245,260 and R's
// 260,245,230,215,200; S at (500,100) in frame 3 only; T at (600,400) in
// frames 3 and 4. Caller lists are in frame coordinates; the low metric half
// (sharpness) tags each detection.
TEST(FotrelMatch, FiveFrameBurstGivesPersonsAndCarriedEntries) {
  Burst b;
  b.offsets[2].globalX = 10;
  b.offsets[2].globalY = -4;
  std::vector<FOTREL_FACEINFO> l0 = {Box(100, 100, 1), Box(200, 300, 2), Box(260, 306, 3)};
  std::vector<FOTREL_FACEINFO> l1 = {Box(245, 306, 13), Box(100, 100, 11), Box(215, 300, 12)};
  std::vector<FOTREL_FACEINFO> l2 = {Box(220, 310, 23), Box(220, 304, 22)};
  std::vector<FOTREL_FACEINFO> l3 = {Box(500, 100, 34), Box(245, 300, 32), Box(600, 400, 35),
                                     Box(215, 306, 33), Box(100, 100, 31)};
  std::vector<FOTREL_FACEINFO> l4 = {Box(600, 400, 45), Box(100, 100, 41), Box(200, 306, 43),
                                     Box(260, 300, 42)};
  FOTREL_FACELIST lists[5] = {{l0.data(), 3}, {l1.data(), 3}, {l2.data(), 2}, {l3.data(), 5},
                              {l4.data(), 4}};
  FOTREL_FACESET set{lists, 5, 7, 9};
  ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
  ASSERT_NE(b.e.faceLists, nullptr);
  EXPECT_EQ(b.e.faceLists->reservedA, 7);
  EXPECT_EQ(b.e.faceLists->reservedB, 9);
  ASSERT_EQ(b.e.faceLists->count, 5);

  // Worked by hand. Unions of each person over the frames seen so far decide
  // the matches: from frame 3 on, person 1 (started as Q) follows the left
  // face of the crossing pair. S is detected once and dropped; T, first seen
  // in frame 3, is carried into frames 1 and 2 with origin 3 and into the
  // reference at +g3 = 0. P is missing in frame 2: the reference box moved
  // by -g2 with origin 2 and sharpness 0.
  const uint32_t o2 = 2u << 16, o3 = 3u << 16;
  const FOTREL_FACEINFO want[5][4] = {
      {Box(100, 100, 1), Box(200, 300, 2), Box(260, 306, 3), Box(600, 400, o3)},
      {Box(100, 100, 11), Box(215, 300, 12), Box(245, 306, 13), Box(600, 400, o3)},
      {Box(90, 104, o2), Box(220, 304, 22), Box(220, 310, 23), Box(590, 404, o3)},
      {Box(100, 100, 31), Box(215, 306, 33), Box(245, 300, 32), Box(600, 400, 35)},
      {Box(100, 100, 41), Box(200, 306, 43), Box(260, 300, 42), Box(600, 400, 45)}};
  for (int f = 0; f < 5; ++f) {
    const FOTREL_FACELIST& got = b.e.faceLists->lists[f];
    ASSERT_EQ(got.count, 4) << "frame " << f;
    for (int k = 0; k < 4; ++k) {
      const FOTREL_FACEINFO& g = got.faces[k];
      const FOTREL_FACEINFO& w = want[f][k];
      EXPECT_EQ(g.left, w.left) << "frame " << f << " person " << k;
      EXPECT_EQ(g.top, w.top) << "frame " << f << " person " << k;
      EXPECT_EQ(g.right, w.right) << "frame " << f << " person " << k;
      EXPECT_EQ(g.bottom, w.bottom) << "frame " << f << " person " << k;
      EXPECT_EQ(g.metric, w.metric) << "frame " << f << " person " << k;
    }
  }
  // Built again on the same engine: same result, nothing leaked.
  ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
  EXPECT_EQ(b.e.faceLists->lists[2].faces[0].metric, o2);
  FOTREL_FreeFaceInfo(&b.e, b.e.faceLists);
}

// Max 1 person; Y (person 0) detected in frames 0-1, X in 0-2, Z in 0 and 2.
// The threshold rises to 3 before only one mark is left; person 0 is never
// unmarked by it, so Y stays and X and Z go.
TEST(FotrelMatch, ThresholdKeepsPersonZeroWithinTheMaximum) {
  Burst b;
  b.e.imageCount = 3;
  b.e.maxFaceCount = 1;
  std::vector<FOTREL_FACEINFO> l0 = {Box(100, 100, 1), Box(300, 100, 2), Box(500, 100, 3)};
  std::vector<FOTREL_FACEINFO> l1 = {Box(300, 100, 12), Box(100, 100, 11)};
  std::vector<FOTREL_FACEINFO> l2 = {Box(500, 100, 23), Box(300, 100, 22)};
  FOTREL_FACELIST lists[3] = {{l0.data(), 3}, {l1.data(), 2}, {l2.data(), 2}};
  FOTREL_FACESET set{lists, 3, 0, 0};
  ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
  const uint32_t want[3] = {1, 11, 2u << 16};  // frame 2 carries Y over
  for (int f = 0; f < 3; ++f) {
    const FOTREL_FACELIST& got = b.e.faceLists->lists[f];
    ASSERT_EQ(got.count, 1) << "frame " << f;
    EXPECT_EQ(got.faces[0].left, 100);
    EXPECT_EQ(got.faces[0].metric, want[f]) << "frame " << f;
  }
  FOTREL_FreeFaceInfo(&b.e, b.e.faceLists);
}

TEST(FotrelMatch, NobodySeenTwiceKeepsEveryone) {
  Burst b;
  b.e.imageCount = 2;
  std::vector<FOTREL_FACEINFO> l0 = {Box(100, 100, 1)};
  std::vector<FOTREL_FACEINFO> l1 = {Box(400, 100, 12)};
  FOTREL_FACELIST lists[2] = {{l0.data(), 1}, {l1.data(), 1}};
  FOTREL_FACESET set{lists, 2, 0, 0};
  ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
  const FOTREL_FACELIST* l = b.e.faceLists->lists;
  ASSERT_EQ(l[0].count, 2);
  ASSERT_EQ(l[1].count, 2);
  EXPECT_EQ(l[0].faces[1].left, 400);
  EXPECT_EQ(l[0].faces[1].metric, 1u << 16);
  EXPECT_EQ(l[1].faces[0].left, 100);
  EXPECT_EQ(l[1].faces[0].metric, 1u << 16);
  EXPECT_EQ(l[1].faces[1].metric, 12u);
  FOTREL_FreeFaceInfo(&b.e, b.e.faceLists);
}

// Reference faces A (left 100) and B (left 130) share a quarter of their
// boxes; frame 1 has one face F at left 125, the best match of A (the only
// face A crosses) but itself closer to B (35 columns against 15). Only a
// mutual best match pairs: F goes to B, A is carried over and, detected
// once, dropped; B stays the one person.
TEST(FotrelMatch, OnlyMutualBestMatchesPair) {
  Burst b;
  b.e.imageCount = 2;
  std::vector<FOTREL_FACEINFO> l0 = {Box(100, 100, 1), Box(130, 100, 2)};
  std::vector<FOTREL_FACEINFO> l1 = {Box(125, 100, 11)};
  FOTREL_FACELIST lists[2] = {{l0.data(), 2}, {l1.data(), 1}};
  FOTREL_FACESET set{lists, 2, 0, 0};
  ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
  const FOTREL_FACELIST* l = b.e.faceLists->lists;
  ASSERT_EQ(l[0].count, 1);
  ASSERT_EQ(l[1].count, 1);
  EXPECT_EQ(l[0].faces[0].left, 130);
  EXPECT_EQ(l[0].faces[0].metric, 2u);
  EXPECT_EQ(l[1].faces[0].left, 125);
  EXPECT_EQ(l[1].faces[0].metric, 11u);
  FOTREL_FreeFaceInfo(&b.e, b.e.faceLists);
}

// One face boxed twice by the detector: frames 1-4 hold a second, larger box
// around face P (left 100) besides P's own, in either list order, and
// frame 3 lost P's own box; X (left 300) is seen once per frame. One person
// per face: P (its reference box, then in every frame the box closest to it:
// its own where the frame has it, the larger one in frame 3) and X. (The
// larger box reaches past the face; measured or blended as the face it
// brings in what lies around it.)
TEST(FotrelMatch, AFaceBoxedTwiceIsOnePerson) {
  Burst b;
  const FOTREL_FACEINFO x = Box(300, 100, 9);
  auto big = [](uint32_t m) { return FOTREL_FACEINFO{94, 96, 146, 146, 1, 0, 0, m}; };
  std::vector<FOTREL_FACEINFO> l0 = {Box(100, 100, 1), x};
  std::vector<FOTREL_FACEINFO> l1 = {Box(100, 100, 11), big(12), x};
  std::vector<FOTREL_FACEINFO> l2 = {big(22), Box(101, 100, 21), x};
  std::vector<FOTREL_FACEINFO> l3 = {big(32), x};
  std::vector<FOTREL_FACEINFO> l4 = {big(42), Box(99, 101, 41), x};
  FOTREL_FACELIST lists[5] = {{l0.data(), 2}, {l1.data(), 3}, {l2.data(), 3}, {l3.data(), 2},
                              {l4.data(), 3}};
  FOTREL_FACESET set{lists, 5, 0, 0};
  ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
  for (int f = 0; f < 5; ++f) {
    const FOTREL_FACELIST& got = b.e.faceLists->lists[f];
    ASSERT_EQ(got.count, 2) << "frame " << f;
    const uint32_t tag = got.faces[0].metric;
    EXPECT_TRUE(FOTREL_IsFaceDetected(&got.faces[0])) << "frame " << f;
    const uint32_t want = f == 0 ? 1 : f == 3 ? 32 : uint32_t(10 * f + 1);
    EXPECT_EQ(tag, want) << "frame " << f;
    EXPECT_EQ(got.faces[1].left, 300) << "frame " << f;
  }
  FOTREL_FreeFaceInfo(&b.e, b.e.faceLists);
}

// Two persons whose boxes lie on each other (at least half of the smaller
// box) in most frames are one face boxed twice and merge; in half the
// frames or fewer they are two faces. P (left 100) is boxed in every frame;
// Q, a larger box, lies around P in the first `heavy` frames and is moved
// right by 30 in the others (crossing P by 16 columns: still Q's, no longer
// on P).
TEST(FotrelMatch, PersonsMergeWhenOnEachOtherInMostFrames) {
  for (int heavy = 1; heavy <= 5; ++heavy) {
    Burst b;
    std::vector<std::vector<FOTREL_FACEINFO>> l(5);
    FOTREL_FACELIST lists[5];
    for (int f = 0; f < 5; ++f) {
      const int32_t dx = f < heavy ? 0 : 30;
      l[f] = {Box(100, 100, uint32_t(10 * f + 1)),
              FOTREL_FACEINFO{94 + dx, 96, 146 + dx, 146, 1, 0, 0, uint32_t(10 * f + 2)}};
      lists[f] = {l[f].data(), 2};
    }
    FOTREL_FACESET set{lists, 5, 0, 0};
    ASSERT_EQ(FOTREL_FaceCopy(&b.e, &set), 0);
    const int32_t want = 2 * heavy > 5 ? 1 : 2;
    for (int f = 0; f < 5; ++f) {
      const FOTREL_FACELIST& got = b.e.faceLists->lists[f];
      ASSERT_EQ(got.count, want) << heavy << " frames on each other, frame " << f;
      // The merged person keeps P's own boxes (closest to its reference box).
      EXPECT_EQ(got.faces[0].metric, uint32_t(10 * f + 1)) << heavy << ", frame " << f;
    }
    FOTREL_FreeFaceInfo(&b.e, b.e.faceLists);
  }
}

TEST(FotrelMatch, ShortPoolGivesFourAndKeepsNothing) {
  std::vector<uint8_t> mem(2048);
  FOTREL_ENGINE e{};
  e.pool = MMemMgrCreate(mem.data(), uint32_t(mem.size()));
  e.imageCount = 3;
  e.maxFaceCount = 30;
  std::vector<FOTREL_FACEINFO> l0 = {Box(100, 100, 1)};
  FOTREL_FACELIST lists[3] = {{l0.data(), 1}, {l0.data(), 1}, {l0.data(), 1}};
  FOTREL_FACESET set{lists, 3, 0, 0};
  EXPECT_EQ(FOTREL_FaceCopy(&e, &set), 4);
  FOTREL_REPLACEFACESET rs{};
  EXPECT_EQ(FOTREL_CreateReplaceFaceInfo(&e, &rs, 5, 40), 4);
  EXPECT_EQ(rs.records, nullptr);
  ASSERT_EQ(FOTREL_CreateReplaceFaceInfo(&e, &rs, 5, 2), 0);
  EXPECT_EQ(rs.count, 2);
  EXPECT_NE(rs.records[1].candidates, nullptr);
  EXPECT_NE(rs.records[1].candidateFrames, nullptr);
  rs.records[1].candidates[4] = l0[0];  // room for every frame
  rs.records[1].candidateFrames[4] = 4;
  FOTREL_FreeReplaceFaceInfo(&e, &rs);
  EXPECT_EQ(rs.records, nullptr);
  EXPECT_EQ(FOTREL_CreateReplaceFaceInfo(&e, &rs, 5, 2), 0);  // nothing leaked
  FOTREL_FreeReplaceFaceInfo(&e, &rs);
}

// Frame 2 aligned by (3, -1); frame 1's global offset is (5, 6), reference 0.
TEST(FotrelMatch, AlignmentMovesByOrigin) {
  Burst b;
  b.offsets[1].globalX = 5;
  b.offsets[1].globalY = 6;
  FOTREL_FACEINFO faces[4] = {Box(100, 100, 2u << 16), Box(100, 100, 1u << 16),
                              Box(100, 100, 7), Box(100, 100, 3u << 16)};
  FOTREL_FACELIST list{faces, 4};
  FOTREL_REPLACEFACEINFO recs[2]{};
  recs[0].refFace = Box(50, 50, 2u << 16);
  recs[1].refFace = Box(50, 50, 0);
  FOTREL_REPLACEFACESET rs{recs, 2};
  ASSERT_EQ(FOTREL_MoveFaceRectByAlignment(&b.e, &rs, &list, 3, -1, 2), 0);
  const int32_t wantL[4] = {97, 102, 100, 100}, wantT[4] = {101, 107, 100, 100};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(faces[i].left, wantL[i]) << i;
    EXPECT_EQ(faces[i].right, wantL[i] + 40) << i;
    EXPECT_EQ(faces[i].top, wantT[i]) << i;
    EXPECT_EQ(faces[i].bottom, wantT[i] + 40) << i;
  }
  EXPECT_EQ(recs[0].refFace.left, 53);
  EXPECT_EQ(recs[0].refFace.top, 49);
  EXPECT_EQ(recs[1].refFace.left, 50);
}

}  // namespace
