// A fill that brings a figure into the result is taken again from another
// frame that shows the place empty, or, when none does, the burst is
// refused with the reference as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "objremove/tests/decided.h"
#include "objremove/tests/processedburst.h"

namespace {

// A walker (a large square: 65 x 65 reduced pixels) at a place of its own
// in each frame, and small figures (14 pixels square: 49 reduced pixels,
// two fifths of a person's area at this size, where a quarter, 31, makes a
// fill a passer-by brought in) standing over the places of the other
// frames' walkers. A small figure lies wholly inside the reference's
// walker and is over twenty times smaller: the source choice does not
// count it as a mover over the place, and what only its frame shows there
// is under a thirtieth of the walker's region, so its frame is taken as
// showing the place empty; the fill from it would bring the figure in.
constexpr int32_t kWalker = 130, kFigure = 14;
const int32_t kPlaces[kBurstFrames][2] = {{20, 20}, {196, 20}, {372, 20}, {20, 220}, {196, 220}};
// Where frame i puts its figure inside another walker's place: a spot of
// its own, so that no two frames' figures meet (no pixel where four frames
// move).
const int32_t kSpots[kBurstFrames][2] = {{12, 12}, {104, 12}, {12, 104}, {104, 104}, {58, 58}};
const uint8_t kColours[kBurstFrames][3] = {
    {230, 70, 190}, {40, 200, 60}, {150, 60, 60}, {90, 180, 200}, {200, 200, 40}};

// figures[i]: the places (frame numbers) over whose walkers frame i puts its
// figure.
BurstScene walkersWithFigures(const std::vector<std::vector<int32_t>>& figures) {
  BurstScene scene(kBurstW, kBurstH, 73);
  for (uint32_t i = 0; i < kBurstFrames; ++i) {
    const uint8_t* c = kColours[i];
    scene.squares.push_back({kPlaces[i][0], kPlaces[i][1], kWalker, 0, 0, c[0], c[1], c[2], 1u << i});
    for (int32_t j : figures[i])
      scene.squares.push_back({kPlaces[j][0] + kSpots[i][0], kPlaces[j][1] + kSpots[i][1], kFigure, 0, 0,
                               c[2], c[0], c[1], 1u << i});
  }
  return scene;
}

// The burst's answer: its status, the reference it names (and keeps for
// the manual mode to blend by) and how many rects it removed.
void expectAnswer(const Decided& d, int32_t status, int32_t reference, int32_t removed) {
  EXPECT_EQ(d.f().status, status);
  EXPECT_EQ(d.reference, reference);
  EXPECT_EQ(d.f().referenceIndex, reference);
  EXPECT_EQ(d.f().removedCount, removed);
}

MRECT placeOf(int32_t frame, int32_t inset) {
  return MRECT{kPlaces[frame][0] + inset, kPlaces[frame][1] + inset, kPlaces[frame][0] + kWalker - inset,
               kPlaces[frame][1] + kWalker - inset};
}

// Frames 4 and 3 hold a figure over frame 0's walker; frames 1 and 2 show
// the place empty. Frame 0, of the least moving area, is the reference; the
// source choice takes frame 4 first (its figure missed), the fill's check
// sees the figure, frame 3 brings one too, and the fill is taken from frame
// 2: the walker is gone and the place shows the scene.
TEST(RefillFromAnotherFrame, AFigureInTheFirstSourceIsNotKept) {
  const BurstScene scene = walkersWithFigures({{}, {}, {}, {0}, {0}});
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.reference, 0);
  EXPECT_EQ(d.f().status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(d.f().removedCount, 1);
  EXPECT_EQ(d.f().removedRectSource[0], 2) << "filled from a frame that shows a figure there";
  EXPECT_LT(d.distance(placeOf(0, 4), scene.clean), 3.0);
  for (int32_t i : {3, 4}) {
    const MRECT figure{kPlaces[0][0] + kSpots[i][0], kPlaces[0][1] + kSpots[i][1],
                       kPlaces[0][0] + kSpots[i][0] + kFigure, kPlaces[0][1] + kSpots[i][1] + kFigure};
    EXPECT_LT(d.distance(figure, scene.clean), 3.0) << "frame " << i << "'s figure brought in";
  }
}

// As above, frame 0 is refused and frame 1 is tried next; frames 3 and 4
// also show one figure at one spot over frame 1's walker (someone who
// stood there while frames 3 and 4 were taken), and frames 0 and 2 show the
// place empty. The first source of frame 1's walker, frame 4, brings the
// figure, which frame 3 shows too: in a second try that is a figure all
// the same (frames 0 and 2 do not show it, and the reference never did),
// and no fill of frame 1 keeps it. Frame 1's own figure over frame 0's
// place, under a person's size and so no region filled, is shown by no
// other frame, which frames 2 to 4 show empty: frame 1 is refused too, and
// the answer is frame 0's.
TEST(RefillFromAnotherFrame, ASecondTryBringsInNoFigureTwoFramesShare) {
  BurstScene scene = walkersWithFigures({{}, {0}, {0}, {0}, {0, 1}});
  const Square figure = scene.squares.back();
  Square again = figure;
  again.frames = 1u << 3;
  scene.squares.push_back(again);
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.f().status, MOR_TOO_LITTLE_REMOVED);
  EXPECT_EQ(d.reference, 0);
  EXPECT_EQ(d.f().removedCount, 0);
  EXPECT_EQ(d.distance(MRECT{0, 0, kBurstW, kBurstH}, d.frames[d.reference]), 0.0)
      << "no figure brought in: the reference as it was";
}

// Every frame holds a figure over every other frame's walker: whichever
// frame is the reference, each frame that shows its walker's place empty to
// the source choice brings a figure in. No removal: 0x8003 and the
// reference as it was.
TEST(RefillFromAnotherFrame, NoFrameWithoutAFigureGivesTheReference) {
  std::vector<std::vector<int32_t>> figures(kBurstFrames);
  for (int32_t i = 0; i < kBurstFrames; ++i)
    for (int32_t j = 0; j < kBurstFrames; ++j)
      if (j != i) figures[i].push_back(j);
  const BurstScene scene = walkersWithFigures(figures);
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  ASSERT_GE(d.reference, 0);
  EXPECT_EQ(d.f().status, MOR_TOO_LITTLE_REMOVED);
  EXPECT_EQ(d.f().removedCount, 0);
  EXPECT_EQ(d.distance(MRECT{0, 0, kBurstW, kBurstH}, d.frames[d.reference]), 0.0);
  // Every frame moves as much: frame 0 is the first choice, and after the
  // second frame is refused too, the answer is frame 0's, with its motion
  // for the manual mode to blend by.
  EXPECT_EQ(d.reference, 0);
  EXPECT_EQ(d.f().referenceIndex, 0);
  const int32_t N = d.f().ratio, rw = d.f().rw;
  for (int32_t i = 0; i < kBurstFrames; ++i) {
    const int32_t x = (kPlaces[i][0] + kWalker / 2) / N, y = (kPlaces[i][1] + kWalker / 2) / N;
    EXPECT_EQ(d.f().referenceMotion[y * rw + x], i == 0 ? 255 : 0) << "walker " << i;
  }
}

// Frames 1-4 each hold a figure over frame 0's walker, and nothing else
// over another walker. Frame 0 moves least and is chosen first; every fill
// of its walker brings a figure in, so it is refused. Frame 1 is tried as
// the reference next: its walker's place is shown empty by the others, but
// its own figure over frame 0's place (under a person's size, so no region
// is filled there) is shown by no other frame, where frames 2 to 4 show
// the place empty: a figure left, so frame 1 is refused too, and the
// answer is frame 0's, progress never going back through the two tries.
TEST(RefillFromAnotherFrame, ARefusedFirstChoiceGivesWayToTheNextFrame) {
  const BurstScene scene = walkersWithFigures({{}, {0}, {0}, {0}, {0}});
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  expectAnswer(d, MOR_TOO_LITTLE_REMOVED, 0, 0);
  EXPECT_EQ(d.distance(MRECT{0, 0, kBurstW, kBurstH}, d.frames[d.reference]), 0.0);
  // The second try reports no progress going back.
  ASSERT_FALSE(d.progress.empty());
  for (size_t n = 1; n < d.progress.size(); ++n)
    EXPECT_GE(d.progress[n], d.progress[n - 1]) << "report " << n;
}

// Frame 1's walker stands a step from frame 0's, over its right side (20
// of its 130 columns: more of the place than the source choice lets a
// source's own movers cover), and frames 2, 3 and 4 each hold a small
// figure over the rest of frame 0's place. Frame 0, the first of equals,
// is chosen first: every frame that shows its walker's place empty to the
// source choice brings a figure in, and frame 1 does not show it empty,
// so frame 0 is refused. Frame 1 is tried next: its walker's place is
// shown empty by frames 2 to 4, whose figures lie outside it, and frame 1
// shows frame 0's place as the scene, so nothing of anyone stays. The
// answer is frame 1's removal: 0x8001, its walker filled from a frame
// that shows the place empty, and every figure of the burst gone.
TEST(RefillFromAnotherFrame, ASecondReferenceClearsWhereTheFirstIsRefused) {
  constexpr int32_t kStep = kWalker - 20;
  int32_t at[kBurstFrames][2];
  for (int32_t i = 0; i < kBurstFrames; ++i) at[i][0] = kPlaces[i][0], at[i][1] = kPlaces[i][1];
  at[1][0] = kPlaces[0][0] + kStep;
  at[1][1] = kPlaces[0][1];
  BurstScene scene(kBurstW, kBurstH, 73);
  for (uint32_t i = 0; i < kBurstFrames; ++i) {
    const uint8_t* c = kColours[i];
    scene.squares.push_back({at[i][0], at[i][1], kWalker, 0, 0, c[0], c[1], c[2], 1u << i});
  }
  // The figures over frame 0's place, clear of frame 1's walker.
  const int32_t spots[3][2] = {{12, 12}, {12, 104}, {58, 58}};
  for (uint32_t i = 2; i < kBurstFrames; ++i) {
    const uint8_t* c = kColours[i];
    ASSERT_LT(spots[i - 2][0] + kFigure, kStep);
    scene.squares.push_back({kPlaces[0][0] + spots[i - 2][0], kPlaces[0][1] + spots[i - 2][1], kFigure, 0, 0,
                             c[2], c[0], c[1], 1u << i});
  }
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  expectAnswer(d, MOR_MOVING_OBJECTS, 1, 1);
  ASSERT_GE(d.f().removedCount, 1);
  EXPECT_NE(d.f().removedRectSource[0], 0) << "filled from the frame whose walker stands there";
  const MRECT walker{at[1][0], at[1][1], at[1][0] + kWalker, at[1][1] + kWalker};
  EXPECT_LT(d.distance(walker, scene.clean), 3.0) << "frame 1's walker kept";
  // Everyone's place, inside the crop: the scene.
  const MRECT& c = d.f().cropRect;
  for (int32_t i = 0; i < kBurstFrames; ++i) {
    const MRECT place{std::max(at[i][0], c.left), std::max(at[i][1], c.top), std::min(at[i][0] + kWalker, c.right),
                      std::min(at[i][1] + kWalker, c.bottom)};
    ASSERT_LT(place.left, place.right);
    ASSERT_LT(place.top, place.bottom);
    EXPECT_LT(d.distance(place, scene.clean), 3.0) << "walker " << i << "'s place";
  }
}

// Frame 4's walker reaches over a corner of frame 0's (10 pixels square:
// 81 reduced pixels once both regions are grown, under the 100 the source
// choice allows a source's own movers in a region this size, and under a
// person's size, 123), and
// frame 2 shows a thing of the same colour at that corner (like clothes at
// a busy spot), so the fill's check sees no figure of frame 4's alone
// there. Frame 0 is the reference and its walker is filled from frame 4,
// whose own walker the blend leaves out: the corner keeps frame 0's walker
// unless it is filled again from a frame that shows it empty (frames 1 and
// 3). The corner must show the scene, and the rest of the place too.
TEST(RefillFromAnotherFrame, ACornerTheSourcesOwnWalkerCoversIsFilledToo) {
  constexpr int32_t kCorner = 10;
  const int32_t at[kBurstFrames][2] = {
      {20, 20}, {370, 10}, {370, 200}, {4, 246}, {20 + kWalker - kCorner, 20 + kWalker - kCorner}};
  BurstScene scene(kBurstW, kBurstH, 73);
  for (uint32_t i = 0; i < kBurstFrames; ++i) {
    const uint8_t* c = kColours[i];
    scene.squares.push_back({at[i][0], at[i][1], kWalker, 0, 0, c[0], c[1], c[2], 1u << i});
  }
  const uint8_t* c4 = kColours[4];
  scene.squares.push_back({at[4][0], at[4][1], kCorner, 0, 0, c4[0], c4[1], c4[2], 1u << 2});
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.reference, 0);
  EXPECT_EQ(d.f().status, MOR_MOVING_OBJECTS);
  ASSERT_GE(d.f().removedCount, 1);
  EXPECT_EQ(d.f().removedRectSource[0], 4);
  const MRECT corner{at[4][0], at[4][1], 20 + kWalker, 20 + kWalker};
  EXPECT_LT(d.distance(corner, scene.clean), 3.0) << "the corner keeps the reference's walker";
  EXPECT_LT(d.distance(MRECT{24, 24, 20 + kWalker - kCorner, 20 + kWalker - 4}, scene.clean), 3.0);
}

// Every frame has two walkers; frame 4's second stands where frame 0's
// second does, so frame 0 (the first of equals) has its first walker filled
// from frame 4 and its second from frame 3: two source frames. Progress
// only goes up through both, and stops short of 100 (the end of the run).
TEST(RefillFromAnotherFrame, ProgressThroughTwoSourceFramesOnlyRises) {
  constexpr int32_t kSide = 60;
  const int32_t at[kBurstFrames][2][2] = {{{20, 20}, {20, 200}},
                                         {{110, 20}, {110, 200}},
                                         {{200, 20}, {200, 200}},
                                         {{290, 20}, {290, 200}},
                                         {{380, 20}, {20, 200}}};
  BurstScene scene(kBurstW, kBurstH, 73);
  for (uint32_t i = 0; i < kBurstFrames; ++i) {
    const uint8_t* c = kColours[i];
    for (const auto& xy : at[i]) scene.squares.push_back({xy[0], xy[1], kSide, 0, 0, c[0], c[1], c[2], 1u << i});
  }
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.reference, 0);
  EXPECT_EQ(d.f().status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(d.f().removedCount, 2);
  EXPECT_NE(d.f().removedRectSource[0], d.f().removedRectSource[1]);
  for (const auto& xy : at[0])
    EXPECT_LT(d.distance(MRECT{xy[0], xy[1], xy[0] + kSide, xy[1] + kSide}, scene.clean), 3.0);
  ASSERT_FALSE(d.progress.empty());
  for (size_t n = 1; n < d.progress.size(); ++n) {
    EXPECT_GE(d.progress[n], d.progress[n - 1]) << "report " << n;
    EXPECT_LT(d.progress[n], 100) << "report " << n;
  }
}

}  // namespace
