// The engine's decisions, each on an input whose right answer follows from
// the rule itself: the reference choice and its ties, persistent regions,
// the border crop, the fallback to the untouched reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/reduce444.h"
#include "objremove/lightmatch.h"
#include "objremove/refwork.h"
#include "objremove/tests/decided.h"
#include "objremove/tests/processedburst.h"
#include "platform/tests/sanitized.h"

namespace {

// One candidate of the reference choice: moving area, area some frame
// frees, regions with a source frame and the sums of their offsets.
struct Candidate {
  int32_t total, freed, count, sumX, sumY;
};

int32_t choose(const std::vector<Candidate>& c, int32_t pixels, int32_t* still, uint32_t passedOver = 0) {
  const int32_t k = static_cast<int32_t>(c.size());
  std::vector<int32_t> sums(2 * k), counts(k), totals(k), freed(k);
  for (int32_t j = 0; j < k; ++j) {
    sums[2 * j] = c[j].sumX;
    sums[2 * j + 1] = c[j].sumY;
    counts[j] = c[j].count;
    totals[j] = c[j].total;
    freed[j] = c[j].freed;
  }
  RefWork w{};
  w.k = k;
  w.sums = sums.data();
  w.counts = counts.data();
  w.totals = totals.data();
  w.freed = freed.data();
  return ZELKChooseReference(&w, pixels, still, passedOver);
}

TEST(ReferenceChoice, RulesAndTies) {
  struct Case {
    const char* what;
    std::vector<Candidate> c;
    int32_t pixels, best, still;
  };
  const Case cases[] = {
      {"least unremovable area wins", {{100, 50, 1, 0, 0}, {100, 80, 1, 0, 0}, {100, 60, 1, 0, 0}},
       9000, 1, 0},
      {"a third of the image or more is never chosen",
       {{100, 50, 1, 0, 0}, {300, 300, 1, 0, 0}, {100, 60, 1, 0, 0}}, 900, 2, 0},
      {"just under a third is", {{100, 50, 1, 0, 0}, {299, 299, 1, 0, 0}}, 900, 1, 0},
      {"equal unremovable: the smaller mean offset wins",
       {{100, 100, 1, 3, 0}, {100, 100, 1, 1, 1}}, 9000, 1, 0},
      {"equal unremovable: a larger mean loses", {{100, 100, 2, 2, 0}, {90, 90, 1, 1, 1}}, 9000, 0, 0},
      {"mean of both axes, signs dropped", {{100, 100, 2, 2, -2}, {120, 120, 2, 0, 3}}, 9000, 1, 0},
      {"equal mean: the smaller moving area wins",
       {{100, 90, 2, 2, 2}, {80, 70, 2, -2, 2}}, 9000, 1, 0},
      {"equal mean and area: the first stays", {{100, 90, 2, 2, 2}, {100, 90, 1, 1, 1}}, 9000, 0, 0},
      // A win by the mean keeps the best area of the earlier winner.
      {"the area tie compares with the area kept",
       {{100, 100, 1, 4, 0}, {200, 200, 1, 1, 0}, {150, 150, 1, 1, 0}}, 9000, 1, 0},
      // Without a source frame the mean stays unset: any later mean beats it.
      {"no source frame: the mean is not taken",
       {{100, 0, 0, 0, 0}, {150, 50, 1, 40, 10}}, 9000, 1, 0},
      {"no source frame on both: the smaller area wins",
       {{150, 50, 1, 3, 0}, {100, 0, 0, 0, 0}}, 9000, 1, 0},
      {"still frames are counted and never chosen",
       {{0, 0, 0, 0, 0}, {100, 40, 1, 0, 0}, {0, 0, 0, 0, 0}}, 9000, 1, 2},
      {"every frame still: frame 0", {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, 9000, 0, 3},
      {"every frame too large: frame 0", {{400, 0, 0, 0, 0}, {500, 500, 1, 0, 0}}, 900, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t still = -1;
    EXPECT_EQ(choose(c.c, c.pixels, &still), c.best) << c.what;
    EXPECT_EQ(still, c.still) << c.what;
  }
}

// A refused reference is passed over for the next best; with every
// candidate passed over or unfit there is none, not frame 0.
TEST(ReferenceChoice, TheNextBestPassesOverTheFramesTried) {
  const std::vector<Candidate> c = {
      {100, 50, 1, 0, 0}, {0, 0, 0, 0, 0}, {100, 80, 1, 0, 0}, {100, 60, 1, 0, 0}, {500, 500, 1, 0, 0}};
  struct Case {
    uint32_t passedOver;
    int32_t best;
  };
  const Case cases[] = {{0u, 2}, {1u << 2, 3}, {1u << 2 | 1u << 3, 0}, {1u << 2 | 1u << 3 | 1u, -1},
                        {0x1Fu, -1}};
  for (const Case& k : cases) {
    int32_t still = -1;
    EXPECT_EQ(choose(c, 900, &still, k.passedOver), k.best) << "passed over " << k.passedOver;
    EXPECT_EQ(still, 1) << "passed over " << k.passedOver;
  }
}

MRECT squareIn(const Square& s, int32_t frame) {
  const int32_t x = s.x + s.vx * frame, y = s.y + s.vy * frame;
  return MRECT{x, y, x + s.size, y + s.size};
}

MRECT inner(MRECT r, int32_t by) { return MRECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

// Frames 0-3 hold a still square P that frame 4 does not: P moves in four
// frames, so no frame may fill it even though frame 4 shows the scene there.
// Frame 4 also has a region over a third of the image, which keeps it from
// being the reference; the moving square M is filled.
TEST(BurstDecisions, PersistentRegionStays) {
  BurstScene scene(kBurstW, kBurstH, 41);
  const Square P{420, 100, 40, 0, 0, 220, 60, 200, 0x0Fu};
  const Square M{20, 20, 48, 70, 0, 30, 190, 70};
  scene.squares = {P, M, {0, 190, 190, 0, 0, 90, 150, 150, 0x10u}, {190, 190, 190, 0, 0, 90, 150, 150, 0x10u}};
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.f().status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(d.reference, 0) << "frame 4 moves over more than a third of the picture";
  EXPECT_LT(d.distance(inner(squareIn(P, 0), 6), d.frames[0]), 1.0) << "the persistent square is kept";
  EXPECT_LT(d.distance(inner(squareIn(M, 0), 6), scene.clean), 3.0) << "the moving square is filled";
  for (int32_t i = 0; i < d.f().removedCount; ++i) EXPECT_NE(d.f().removedRectSource[i], 0);
}

// A square that slides along one border in every frame: its blend reaches
// that border, so the crop keeps at least 3N pixels away from it. One border
// a run, as the aspect fit couples the sides. Under the sanitizers, where
// what counts is the paths and not the crop's measure (which the plain build
// judges on every side), the left and the bottom border: one of each axis
// and of each end (squares at every side of one frame are filled below).
TEST(BurstDecisions, BorderObjectCropsThreeReducedPixels) {
  const int32_t S = 40, W = kBurstW, H = kBurstH;
  const Square sides[] = {{0, 60, S, 0, 30, 230, 70, 190},
                          {150, 0, S, 30, 0, 30, 180, 80},
                          {W - S, 200, S, 0, -30, 200, 200, 60},
                          {350, H - S, S, -30, 0, 60, 90, 200}};
  for (int32_t side = 0; side < 4; ++side) {
    if (kSanitized && side != 0 && side != 3) continue;
    BurstScene scene(W, H, 43);
    scene.squares = {sides[side]};
    Decided d(scene);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.f().status, MOR_MOVING_OBJECTS) << side;
    const MRECT& c = d.f().cropRect;
    const int32_t N = d.f().ratio;
    const int32_t gap[4] = {c.left, c.top, W - c.right, H - c.bottom};
    // The crop's sides lie on multiples of 4: a margin of 3N becomes at
    // least the next one (the blend alone trims about N).
    EXPECT_GE(gap[side], (3 * N + 3) & ~3) << "side " << side;
    EXPECT_EQ(d.result->width, c.right - c.left) << side;
    EXPECT_EQ(d.result->height, c.bottom - c.top) << side;
  }
}

// A square touching each side of the frame, sliding along it, at frame sizes
// whose reduced grid stops short of the frame by more than N pixels (the
// rest of W / 2N or H / 2N at least a half) as 3000 x 4000 does, portrait
// and landscape, with even and odd N: each square is filled with the scene
// behind it (a blend refused there would leave it, and 0x8003). Squares start at two distances from their side so that the blend rect
// starts on odd and even reduced rows and columns. Under the sanitizers,
// where what counts is the paths the frames take and not the picture (which
// the plain build judges on every case), each size runs one of the two
// distances: both sizes and both starts are still met.
TEST(BurstDecisions, RegionsAtEverySideAreFilled) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{454, 354}, {358, 706}};
  for (const Size& z : sizes)
    for (int32_t gap = 0; gap <= 6; gap += 6) {
      if (kSanitized && (gap == 0) != (&z == sizes)) continue;
      const int32_t W = z.w, H = z.h, S = 44 + gap;
      BurstScene scene(W, H, 53);
      scene.squares = {{gap, H / 4, S, 0, S, 230, 70, 190},
                       {W / 4, gap, S, S, 0, 30, 180, 80},
                       {W - S - gap, H - H / 4 - S, S, 0, -S, 200, 200, 60},
                       {W - W / 4 - S, H - S - gap, S, -S, 0, 60, 90, 200}};
      Decided d(scene);
      ASSERT_EQ(d.rc, 0);
      const std::string what = std::to_string(W) + "x" + std::to_string(H) + " gap " +
                               std::to_string(gap);
      ASSERT_EQ(d.f().status, MOR_MOVING_OBJECTS) << what;
      const MRECT& c = d.f().cropRect;
      for (const Square& q : scene.squares) {
        const MRECT r = squareIn(q, d.reference);
        const MRECT seen{std::max(r.left, c.left), std::max(r.top, c.top),
                         std::min(r.right, c.right), std::min(r.bottom, c.bottom)};
        if (seen.right <= seen.left || seen.bottom <= seen.top) continue;
        EXPECT_LT(d.distance(seen, scene.clean), 6.0)
            << what << ": square at " << r.left << "," << r.top << " left in the picture";
      }
    }
}

// A large square that overlaps itself in every frame cannot be removed; the
// small fast one can, but it is less than an eighth of the reference's
// moving area: the result is the whole reference, status 0x8003.
TEST(BurstDecisions, TooLittleRemovedGivesTheReference) {
  BurstScene scene(kBurstW, kBurstH, 47);
  const Square U{200, 150, 100, 4, 0, 220, 70, 190}, M{20, 30, 24, 90, 0, 30, 180, 80};
  scene.squares = {U, M};
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.f().status, MOR_TOO_LITTLE_REMOVED);
  EXPECT_EQ(d.f().removedCount, 0) << "nothing of the result was removed";
  const MRECT& c = d.f().cropRect;
  EXPECT_EQ(c.left, 0);
  EXPECT_EQ(c.top, 0);
  EXPECT_EQ(c.right, kBurstW);
  EXPECT_EQ(c.bottom, kBurstH);
  ASSERT_EQ(d.result->width, kBurstW);
  ASSERT_EQ(d.result->height, kBurstH);
  EXPECT_EQ(d.distance(MRECT{0, 0, kBurstW, kBurstH}, d.frames[d.reference]), 0.0);
  // Without the large square the same fast one is removed (a removal the
  // other cases take through the same paths: the plain build's alone).
  if (kSanitized) return;
  scene.squares = {M};
  Decided alone(scene);
  ASSERT_EQ(alone.rc, 0);
  EXPECT_EQ(alone.f().status, MOR_MOVING_OBJECTS);
  EXPECT_LT(alone.distance(inner(squareIn(M, alone.reference), 4), scene.clean), 3.0);
}

}  // namespace

namespace {

// The fallback's threshold, pinned at one eighth of the moving area from
// both sides (a sixth or a tenth gives another answer for some row).
TEST(BurstDecisions, TooLittleRemovedBelowOneEighth) {
  struct Case {
    int32_t removed, moving;
    bool tooLittle;
  };
  const Case cases[] = {
      {0, 0, true},      {0, 1, true},       {12, 97, true},     {12, 100, true},
      {124, 1000, true}, {125, 1000, false}, {13, 100, false},   {17, 100, false},
      {11, 100, true},   {1, 8, false},      {1, 9, true},       {100, 100, false},
      {1, 6, false},     {1, 10, true},      {16, 100, false},   {10, 100, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZELKTooLittleRemoved(c.removed, c.moving), c.tooLittle) << c.removed << " of " << c.moving;
}

}  // namespace

namespace {

// A region the reference keeps is taken for a person from 1/400 of the
// reduced frame on: 394 pixels of a 450 x 350 grid, a walker of about 40 x 10.
TEST(BurstDecisions, PersonSizedRegionFromOneFourHundredth) {
  struct Case {
    int32_t area, pixels;
    bool person;
  };
  const Case cases[] = {
      {0, 0, false},        {0, 157500, false},   {393, 157500, false}, {394, 157500, true},
      {1000, 157500, true}, {100, 40000, true},   {99, 40000, false},   {1, 400, true},
      {1, 401, false},      {157500, 157500, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZELKPersonSizedRegion(c.area, c.pixels), c.person) << c.area << " of " << c.pixels;
}

}  // namespace

namespace {

// Frame 5 a third brighter than the others (an exposure step: luma and
// chroma's distance from 128 scaled alike). The reference is another frame,
// whose squares are filled from frame 5, the first frame the fill looks at,
// brought to the reference's exposure: the fill matches the scene at that
// exposure, not a box brighter than its surround.
TEST(BurstDecisions, FillsTakeTheReferencesExposure) {
  BurstScene scene(kBurstW, kBurstH, 59);
  scene.squares = {{40, 60, 48, 96, 0, 230, 70, 190}, {430, 200, 44, -90, 0, 30, 180, 80}};
  ProcessedBurst p(scene, 1, false);
  {
    Nv21& f = p.frames[kBurstFrames - 1];
    for (size_t k = 0; k < f.data.size(); ++k) {
      const bool luma = k < size_t(f.w) * f.h;
      const int32_t v = luma ? f.data[k] * 4 / 3 : 128 + (f.data[k] - 128) * 4 / 3;
      f.data[k] = uint8_t(std::min(255, std::max(0, v)));
    }
  }
  ASSERT_EQ(ProcessFrames_MOR(p.engine, &p.set, 1), MOR_MOVING_OBJECTS);
  const FrameSelector& f = *p.engine->selector;
  const int32_t ref = f.referenceIndex;
  ASSERT_NE(ref, kBurstFrames - 1);
  ASSERT_GE(f.removedCount, 1);
  for (int32_t i = 0; i < f.removedCount; ++i) EXPECT_EQ(f.removedRectSource[i], kBurstFrames - 1);
  PIXB_OFFSCREEN* result = nullptr;
  ASSERT_EQ(GetResultImage_MOR(p.engine, &result), 0);
  const MRECT& c = f.cropRect;
  for (const Square& q : scene.squares) {
    const MRECT r = inner(squareIn(q, ref), 6);
    double luma = 0, chroma = 0;
    int64_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x, ++n) {
        luma += std::abs(result->plane[0][size_t(y - c.top) * result->pitch[0] + x - c.left] -
                         scene.clean.data[size_t(y) * scene.w + x]);
        const uint8_t* vu = result->plane[1] + size_t((y - c.top) / 2) * result->pitch[1] +
                            ((x - c.left) & ~1);
        chroma += std::abs(vu[0] - scene.clean.V(x, y)) + std::abs(vu[1] - scene.clean.U(x, y));
      }
    EXPECT_LT(luma / double(n), 4.0) << "square at " << r.left << "," << r.top;
    EXPECT_LT(chroma / double(2 * n), 3.0) << "square at " << r.left << "," << r.top;
  }
}

}  // namespace

namespace {

// Frame 5, the first frame a region is filled from, has a thin bar (4
// reduced pixels wide: its own difference map cannot keep it) where the
// reference has a square. Frame 5's map says the place is free; pasting it
// would bring the bar in. The fill must come from a frame that shows the
// scene there.
TEST(BurstDecisions, FillFromAFrameWithAMoverItsMapMissedIsNotPasted) {
  BurstScene scene(kBurstW, kBurstH, 61);
  const Square X{40, 150, 48, 100, 0, 230, 70, 190};
  scene.squares = {X};
  for (int32_t y = 154; y < 194; y += 8) scene.squares.push_back({60, y, 8, 0, 0, 20, 200, 60, 0x10u});
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.f().status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(d.reference, 0);
  ASSERT_GE(d.f().removedCount, 1);
  EXPECT_LT(d.distance(inner(squareIn(X, 0), 4), scene.clean), 3.0) << "the bar was pasted in";
  for (int32_t i = 0; i < d.f().removedCount; ++i) EXPECT_NE(d.f().removedRectSource[i], 4);
}

}  // namespace

namespace {

// A busy spot: every frame has a square at one place, so that all five move
// there and no frame shows the scene behind it. When the reference's square
// is seen in no other frame, or in one or two of the four others (another
// walker in like clothes), it is a passer-by the removal cannot clear, and
// the burst says so (0x8003, the reference as it was), though a square
// crossing elsewhere is removed. With the same square in every frame,
// swaying by a pixel or two (a person standing), it is kept and the removal
// stands.
TEST(BurstDecisions, APasserByNoFrameClearsGivesTheReference) {
  struct Case {
    const char* what;
    int32_t colourOf[5];  // of each frame's square
    MRESULT status;
  };
  const Case cases[] = {{"a square of its own in every frame", {0, 1, 2, 3, 4}, MOR_TOO_LITTLE_REMOVED},
                        {"each square's colour in one or two other frames", {0, 0, 1, 1, 0},
                         MOR_TOO_LITTLE_REMOVED},
                        {"the same square in every frame", {0, 0, 0, 0, 0}, MOR_MOVING_OBJECTS}};
  for (const Case& c : cases) {
    BurstScene scene(kBurstW, kBurstH, 67);
    const Square M{20, 40, 48, 96, 0, 30, 190, 70};
    scene.squares = {M};
    const uint8_t colours[5][3] = {{230, 70, 190}, {40, 200, 60}, {150, 60, 60}, {90, 180, 200}, {200, 200, 40}};
    for (uint32_t i = 0; i < 5; ++i) {
      const uint8_t* y = colours[c.colourOf[i]];
      scene.squares.push_back({300 + 2 * int32_t(i), 200, 60, 0, 0, y[0], y[1], y[2], 1u << i});
    }
    Decided d(scene);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.f().status, c.status) << c.what;
    if (c.status == MOR_TOO_LITTLE_REMOVED) {
      EXPECT_EQ(d.f().removedCount, 0) << c.what;
      EXPECT_EQ(d.distance(MRECT{0, 0, kBurstW, kBurstH}, d.frames[d.reference]), 0.0) << c.what;
    } else {
      EXPECT_LT(d.distance(inner(squareIn(M, d.reference), 4), scene.clean), 3.0) << c.what;
    }
  }
}

}  // namespace

namespace {

// The pixels of a region that one frame alone shows, counted straight over
// made-up reduced frames: a gentle ramp of scenery every frame shows, and a
// square (a passer-by) in the frames `showing` over a labelled region, where
// every frame's motion map is set (a busy spot). The square has one colour,
// or one of its own in each frame.
struct LoneScene {
  static constexpr int32_t W = 24, H = 16, X = 8, Y = 5, S = 6;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<PIXB_OFFSCREEN> images;
  std::vector<PIXB_OFFSCREEN*> reduced;
  std::vector<float> offsets;
  std::vector<int16_t> labels = std::vector<int16_t>(W * H, 0);
  std::vector<uint8_t> moving = std::vector<uint8_t>(W * H, 0);
  PIXB_OFFSCREEN movingImage{};
  std::vector<PIXB_OFFSCREEN*> masks;
  TRegion region{};
  TRegionLabel set{};
  FrameSelector f{};

  // sway: frame i's square moved sway[i] pixels to the right (none when
  // the list is short); the region then reaches 3 pixels beyond the square
  // either way along the rows.
  LoneScene(int32_t k, const std::vector<int32_t>& showing, bool ownColours = false,
            const std::vector<int32_t>& sway = {})
      : planes(size_t(k)), images(size_t(k)), reduced(size_t(k)), offsets(2 * size_t(k), 0.0f),
        masks(size_t(k), &movingImage) {
    for (int32_t i = 0; i < k; ++i) {
      std::vector<uint8_t>& p = planes[size_t(i)];
      p.resize(3 * W * H);
      const bool square = std::find(showing.begin(), showing.end(), i) != showing.end();
      const int32_t c = ownColours ? i : 0;
      const int32_t at = X + (size_t(i) < sway.size() ? sway[size_t(i)] : 0);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const bool in = square && x >= at && x < at + S && y >= Y && y < Y + S;
          p[y * W + x] = in ? uint8_t(230 - 9 * (c % 20)) : uint8_t(50 + 2 * x + y);
          p[W * H + y * W + x] = in ? uint8_t(70 + 17 * (c % 7)) : 128;
          p[2 * W * H + y * W + x] = in ? uint8_t(190 - 11 * (c % 5)) : 128;
        }
      images[size_t(i)] = PIXB_OFFSCREEN{PIXB_FORMAT_YCBCR444_P, W, H,
                                         {p.data(), p.data() + W * H, p.data() + 2 * W * H, nullptr},
                                         {W, W, W, 0}};
      reduced[size_t(i)] = &images[size_t(i)];
    }
    const int32_t wide = sway.empty() ? 0 : 3;
    for (int32_t y = Y; y < Y + S; ++y)
      for (int32_t x = X - wide; x < X + S + wide; ++x) labels[y * W + x] = 1;
    for (int32_t y = Y - 2; y < Y + S + 2; ++y)
      for (int32_t x = X - 2 - wide; x < X + S + 2 + wide; ++x) moving[y * W + x] = 255;
    movingImage = PIXB_OFFSCREEN{PIXB_FORMAT_GRAY, W, H, {moving.data(), nullptr, nullptr, nullptr},
                                 {W, 0, 0, 0}};
    region.area = S * (S + 2 * wide);
    region.left = X - wide;
    region.top = Y;
    region.right = X + S + wide - 1;
    region.bottom = Y + S - 1;
    set = TRegionLabel{&region, labels.data(), 0, 0, W, H, W, H, 1, 1};
    f.reducedFrames = reduced.data();
    f.motionMasks = masks.data();
    f.dx = offsets.data();
    f.dy = offsets.data() + k;
    f.frameCount = k;
    f.rw = W;
    f.rh = H;
  }
};

TEST(BurstDecisions, LonePixelsInBurstsOfEveryLength) {
  struct Case {
    int32_t k, frame, besides;
    std::vector<int32_t> showing;
    int32_t lone;
  };
  constexpr int32_t all = LoneScene::S * LoneScene::S;
  const Case cases[] = {
      {3, 2, -1, {2}, all},        {5, 1, -1, {1}, all},        {16, 15, -1, {15}, all},
      {17, 16, -1, {16}, all},     {17, 0, -1, {0}, all},       {40, 39, -1, {39}, all},
      {255, 254, -1, {254}, all},  {255, 200, 3, {200}, all},   {17, 16, -1, {16, 3}, 0},
      {255, 254, -1, {254, 0}, 0}, {17, 16, 3, {16, 3}, all},   {17, 16, 3, {16, 3, 9}, 0},
  };
  for (const Case& c : cases) {
    LoneScene s(c.k, c.showing);
    EXPECT_EQ(ZELKLonePixels(&s.f, c.k, c.frame, c.besides, &s.set, 0), c.lone)
        << c.k << " frames, frame " << c.frame << " beside " << c.besides << ", "
        << c.showing.size() << " showing the square";
  }
}

}  // namespace

namespace {

// What a region the reference keeps at a busy spot holds of a passer-by: the
// pixels unlike the still scenery nearest to them and not shown by most of
// the other frames. A square seen in one, or in half, of the other frames
// counts whole; seen in most it is a person standing; where the reference
// shows the scenery (the other frames' walkers made its map move there) none
// counts, however many frames have a walker of their own there.
TEST(BurstDecisions, PasserByPixelsAtABusySpot) {
  struct Case {
    const char* what;
    int32_t k, frame;
    std::vector<int32_t> showing;
    bool ownColours;
    int32_t passerBy;
  };
  constexpr int32_t all = LoneScene::S * LoneScene::S;
  const Case cases[] = {
      {"in the reference alone", 5, 2, {2}, false, all},
      {"in one other frame too", 5, 2, {2, 4}, false, all},
      {"in two of the four others", 5, 2, {2, 0, 4}, false, all},
      {"in three of the four others", 5, 2, {2, 0, 3, 4}, false, 0},
      {"in every frame", 5, 2, {0, 1, 2, 3, 4}, false, 0},
      {"the others' own walkers, the reference the scene", 5, 2, {0, 1, 3, 4}, true, 0},
      {"every frame a walker of its own", 5, 2, {0, 1, 2, 3, 4}, true, all},
      {"in 8 of the 16 others", 17, 16, {16, 0, 1, 2, 3, 4, 5, 6, 7}, false, all},
      {"in 9 of the 16 others", 17, 16, {16, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false, 0},
      {"the scene in 40 frames, each other with a walker", 40, 39,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, true, 0},
  };
  for (const Case& c : cases) {
    LoneScene s(c.k, c.showing, c.ownColours);
    EXPECT_EQ(ZELKPasserByPixels(&s.f, c.k, c.frame, &s.set, 0), c.passerBy) << c.what;
  }
}

}  // namespace

namespace {

// The largest figure the reference keeps that no other frame shows a figure
// over: a square seen in the reference alone, or in another frame a step
// on, counts whole however small (a far walker; opened by a pixel, it loses
// its four corners); one that another frame shows at its place, or most
// frames show there, or every frame a pixel or two aside (someone
// standing, swaying), counts nothing; nor does a place every frame shows
// someone of his own at (people taking turns: the check of the places
// weighs those).
TEST(BurstDecisions, KeptFigureNoOtherFrameShows) {
  struct Case {
    const char* what;
    std::vector<int32_t> showing, sway;
    bool ownColours, whole;
  };
  const Case cases[] = {
      {"in the reference alone", {2}, {}, false, true},
      {"in one other frame, a step on", {2, 4}, {0, 0, 0, 0, 8}, false, true},
      {"in one other frame too", {2, 4}, {}, false, false},
      {"in every frame, swaying", {0, 1, 2, 3, 4}, {0, 1, -1, 2, -2}, false, false},
      {"in three of the four others", {0, 2, 3, 4}, {}, false, false},
      {"every frame a walker of its own", {0, 1, 2, 3, 4}, {}, true, false},
      {"the others' own walkers, the reference the scene", {0, 1, 3, 4}, {}, true, false},
  };
  constexpr int32_t opened = LoneScene::S * LoneScene::S - 4;
  for (const Case& c : cases) {
    LoneScene s(5, c.showing, c.ownColours, c.sway);
    ZELKContentMaps maps;
    ASSERT_EQ(ZELKMakeContentMaps(&s.f, 5, 2, nullptr, &maps), MRC_OK);
    std::vector<uint8_t> kept(LoneScene::W * LoneScene::H, 1);
    int32_t largest = -1, lone = -1;
    EXPECT_EQ(ZELKKeptPasserBy(&s.f, &maps, kept.data(), nullptr, &largest, &lone), MRC_OK) << c.what;
    ZELKFreeContentMaps(&maps);
    EXPECT_EQ(lone, c.whole ? opened : 0) << c.what;
  }
  // A missing count is refused before anything is touched.
  LoneScene s(5, {2});
  ZELKContentMaps maps;
  ASSERT_EQ(ZELKMakeContentMaps(&s.f, 5, 2, nullptr, &maps), MRC_OK);
  int32_t largest = 7;
  EXPECT_EQ(ZELKKeptPasserBy(&s.f, &maps, nullptr, nullptr, &largest, nullptr), MRC_INVALID_PARAM);
  EXPECT_EQ(largest, 7);
  ZELKFreeContentMaps(&maps);
}

}  // namespace

namespace {

// What a fill from frame 2 brings into the reference's (frame 0's) region:
// the pixels where frame 2 shows what none of the other frames but the
// reference shows, unlike the scenery beyond the region. Another walker in
// frame 2 alone counts (most of its pixels), and so does the reference's own figure when
// the source shows it too (the reference is no witness of what replaces its
// walker); the scene, or a figure another frame shows there, counts
// nothing, however many frames have walkers of their own at the place; nor
// do the edges of a thing that sways, which the other frames show a pixel or
// two aside (what the source alone shows of it are lines, no body).
// Strictly, a figure the source and one other frame show counts too.
TEST(BurstDecisions, FigurePixelsAFillBringsIn) {
  struct Case {
    const char* what;
    int32_t k;
    std::vector<int32_t> showing;
    bool ownColours;
    bool counts;
    std::vector<int32_t> sway;
    bool strict = false;
  };
  const Case cases[] = {
      {"a walker of its own in the source", 5, {0, 2}, true, true, {}},
      {"the reference's figure in the source", 5, {0, 2}, false, true, {}},
      {"the scene in the source", 5, {0}, false, false, {}},
      {"the source's figure in one other frame too", 5, {0, 2, 3}, false, false, {}},
      {"the scene in the source, a walker in every other frame", 5, {0, 1, 3, 4}, true, false, {}},
      {"a walker of its own, every frame one", 5, {0, 1, 2, 3, 4}, true, true, {}},
      {"three frames: one other frame to judge by", 3, {0, 2}, true, false, {}},
      {"a walker of its own among 17 frames", 17, {0, 2}, true, true, {}},
      {"a thing swaying, the source 2 pixels right", 5, {0, 1, 2, 3, 4}, false, false, {0, -1, 2, 0, -1}},
      {"a thing swaying, the source 2 pixels left", 5, {0, 1, 2, 3, 4}, false, false, {0, 1, -2, 0, 1}},
      {"a walker of its own, the other frames' swaying", 5, {0, 1, 2, 3, 4}, true, true, {0, -1, 0, 1, -1}},
      // Strictly (a second reference's fills): a figure one other frame
      // shows too counts, one that two others show does not.
      {"strictly, the source's figure in one other frame too", 5, {0, 2, 3}, false, true, {}, true},
      {"strictly, the source's figure in two other frames", 5, {0, 2, 3, 4}, false, false, {}, true},
      {"strictly, the scene in the source", 5, {0}, false, false, {}, true},
      {"strictly, three frames: one other frame to judge by", 3, {0, 2}, true, false, {}, true},
  };
  for (const Case& c : cases) {
    LoneScene s(c.k, c.showing, c.ownColours, c.sway);
    ZELKContentMaps maps;
    ASSERT_EQ(ZELKMakeContentMaps(&s.f, c.k, 2, s.f.memory, &maps), MRC_OK) << c.what;
    int32_t n = -1;
    ASSERT_EQ(ZELKFilledFigurePixels(&s.f, &maps, c.strict, &s.set, 0, 0, &n), MRC_OK) << c.what;
    // The 3 x 3 neighbourhoods of a figure's corners take in the scenery:
    // where every frame has a walker, a corner may match another's.
    if (c.counts)
      EXPECT_GE(4 * n, 3 * LoneScene::S * LoneScene::S) << c.what;
    else
      EXPECT_EQ(n, 0) << c.what;
    ZELKFreeContentMaps(&maps);
  }
}

}  // namespace

namespace {

// Frames of random colour whose luma lies below 32 or from 224 (so no
// colour gain is measured between them), at whole or fractional offsets.
struct MapScene {
  int32_t w, h;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<PIXB_OFFSCREEN> images;
  std::vector<PIXB_OFFSCREEN*> reduced;
  std::vector<float> offsets;
  FrameSelector f{};
  MapScene(int32_t width, int32_t height, const std::vector<float>& dx, const std::vector<float>& dy,
           bool onGrid, uint32_t seed)
      : w(width), h(height), planes(dx.size()), images(dx.size()), reduced(dx.size()) {
    const size_t k = dx.size();
    std::mt19937 random(seed);
    for (size_t i = 0; i < k; ++i) {
      std::vector<uint8_t>& p = planes[i];
      p.resize(3 * size_t(w) * h);
      for (size_t n = 0; n < size_t(w) * h; ++n) {
        const uint32_t r = random();
        p[n] = uint8_t(r & 1 ? 224 + (r >> 1) % 32 : (r >> 1) % 32);
        p[size_t(w) * h + n] = uint8_t(96 + (r >> 8) % 64);
        p[2 * size_t(w) * h + n] = uint8_t(96 + (r >> 16) % 64);
      }
      images[i] = PIXB_OFFSCREEN{PIXB_FORMAT_YCBCR444_P, w, h,
                                 {p.data(), p.data() + w * h, p.data() + 2 * w * h, nullptr},
                                 {w, w, w, 0}};
      reduced[i] = &images[i];
    }
    offsets = dx;
    offsets.insert(offsets.end(), dy.begin(), dy.end());
    f.reducedFrames = reduced.data();
    f.dx = offsets.data();
    f.dy = offsets.data() + k;
    f.frameCount = int32_t(k);
    f.rw = w;
    f.rh = h;
    f.reducedOnGrid = onGrid ? 1 : 0;
  }
  // Frame j's colour c at (x, y) in 16ths of a pixel, bilinear; false
  // unless the four pixels are inside.
  bool at(int32_t j, int32_t c, int32_t x16, int32_t y16, int32_t* v) const {
    const int32_t x = int32_t(std::floor(x16 / 16.0)), y = int32_t(std::floor(y16 / 16.0));
    const int32_t fx = x16 - 16 * x, fy = y16 - 16 * y;
    const bool whole = fx == 0 && fy == 0;
    if (x < 0 || y < 0 || x + (whole ? 0 : 1) >= w || y + (whole ? 0 : 1) >= h) return false;
    const uint8_t* p = planes[size_t(j)].data() + size_t(c) * w * h;
    if (whole) {
      *v = p[y * w + x];
      return true;
    }
    const int32_t top = p[y * w + x] * (16 - fx) + p[y * w + x + 1] * fx;
    const int32_t bottom = p[(y + 1) * w + x] * (16 - fx) + p[(y + 1) * w + x + 1] * fx;
    *v = (top * (16 - fy) + bottom * fy + 128) >> 8;
    return true;
  }
};

int32_t roundedHalfAway(float v) { return int32_t(v < 0 ? v - 0.5f : v + 0.5f); }

// Map j of frame i at (x, y): over the nine shifts of a pixel around where
// frame j shows frame i's scene, the least mean of the differences (luma
// from 224 counted as alike, chroma always) over the 3 x 3 neighbourhood's
// pixels both frames reach, 255 where none is reached.
uint8_t expectedMap(const MapScene& s, int32_t i, int32_t j, int32_t x, int32_t y) {
  const int32_t oxi = roundedHalfAway(s.f.dx[i]), oyi = roundedHalfAway(s.f.dy[i]);
  const int32_t rx = s.f.reducedOnGrid ? 16 * (oxi - roundedHalfAway(s.f.dx[j]))
                                       : roundedHalfAway(16.0f * (s.f.dx[i] - s.f.dx[j]));
  const int32_t ry = s.f.reducedOnGrid ? 16 * (oyi - roundedHalfAway(s.f.dy[j]))
                                       : roundedHalfAway(16.0f * (s.f.dy[i] - s.f.dy[j]));
  auto difference = [&](int32_t px, int32_t py, int32_t sx, int32_t sy, int32_t* d) {
    if (px < 0 || py < 0 || px >= s.w || py >= s.h) return false;
    const int32_t qx = px - oxi, qy = py - oyi;
    int32_t a[3], b[3];
    for (int32_t c = 0; c < 3; ++c)
      if (!s.at(i, c, 16 * qx, 16 * qy, &a[c]) || !s.at(j, c, 16 * qx + sx, 16 * qy + sy, &b[c]))
        return false;
    const int32_t luma = a[0] >= 224 || b[0] >= 224 ? 0 : std::abs(a[0] - b[0]);
    *d = std::min(luma + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]), 254);
    return true;
  };
  int32_t best = 255;
  for (int32_t sy = ry - 16; sy <= ry + 16; sy += 16)
    for (int32_t sx = rx - 16; sx <= rx + 16; sx += 16) {
      int32_t d = 0, sum = 0, n = 0;
      if (!difference(x, y, sx, sy, &d)) continue;
      for (int32_t ny = y - 1; ny <= y + 1; ++ny)
        for (int32_t nx = x - 1; nx <= x + 1; ++nx)
          if (difference(nx, ny, sx, sy, &d)) sum += d, ++n;
      best = std::min(best, std::min((sum + n / 2) / n, 254));
    }
  return uint8_t(best);
}

// Every pixel of every map against the definition: odd and one-pixel
// sides, frames at whole offsets either way (one wholly outside another)
// and at fractional ones.
TEST(BurstDecisions, ContentMapsAreTheBestNeighbourhoodMean) {
  struct Case {
    const char* what;
    int32_t w, h, i;
    std::vector<float> dx, dy;
    bool onGrid;
  };
  const Case cases[] = {
      {"odd sides, whole offsets", 23, 17, 2, {0, 1, -3, 2, 0}, {0, -2, 1, 2, -1}, true},
      {"one column", 1, 9, 0, {0, 0, 0}, {0, 1, -1}, true},
      {"one row", 11, 1, 1, {0, 2, -1}, {0, 0, 0}, true},
      {"a frame beyond the others", 12, 10, 0, {0, 14, 1, -2}, {0, 0, 11, 1}, true},
      {"fractional offsets", 19, 14, 1, {0, 0.3f, -1.6f, 2.45f}, {0, -0.7f, 0.2f, 1.1f}, false},
      {"whole offsets off the grid", 16, 13, 3, {0, 1, -2, 3, 0}, {0, 0, 1, -1, 2}, false},
      {"four frames of odd sides", 15, 9, 3, {0, -1, 1, 0}, {0, 1, 0, -2}, true},
  };
  for (const Case& c : cases) {
    MapScene s(c.w, c.h, c.dx, c.dy, c.onGrid, uint32_t(c.w * 131 + c.h));
    const int32_t k = int32_t(c.dx.size());
    ZELKContentMaps maps;
    ASSERT_EQ(ZELKMakeContentMaps(&s.f, k, c.i, s.f.memory, &maps), MRC_OK) << c.what;
    int32_t wrong = 0;
    for (int32_t j = 0; j < k; ++j)
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) {
          const uint8_t got = maps.maps[(size_t(j) * c.h + y) * c.w + x];
          const uint8_t want = j == c.i ? 0 : expectedMap(s, c.i, j, x, y);
          if (got != want && ++wrong <= 3)
            ADD_FAILURE() << c.what << ": frame " << j << " at " << x << "," << y << " " << int(got)
                          << " where " << int(want);
        }
    EXPECT_EQ(wrong, 0) << c.what;
    ZELKFreeContentMaps(&maps);
  }
}

}  // namespace

namespace {

// A street's colours at many levels within every cell of the light match
// (stripes of dark and light facade, warm and cool), and the same scene
// through a tone curve: R, G, B each raised to a power.
struct ToneScene {
  int32_t W, H;
  std::vector<uint8_t> planes[2];
  PIXB_OFFSCREEN images[2];
  PIXB_OFFSCREEN* reduced[2] = {&images[0], &images[1]};
  float offsets[4] = {0, 0, 0, 0};
  FrameSelector f{};
  static uint8_t clip(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }
  // shadow: frame 1's light times that over its top left 96 x 64 pixels
  // as well (1: none), three cells by two of the light match; gain: frame
  // 1's light times that everywhere (an exposure step).
  // width x height: cells of the light match cut at the right and bottom
  // unless multiples of 32.
  // flicker: frame 1's light times 1 + flicker sin(2 pi bands y / H + 1.3)
  // as well (bands of mains light through a rolling shutter).
  explicit ToneScene(double exponent, double shadow = 1, double gain = 1, int32_t width = 160,
                     int32_t height = 128, double flicker = 0, int32_t bands = 4)
      : W(width), H(height) {
    for (int32_t i = 0; i < 2; ++i) {
      std::vector<uint8_t>& p = planes[i];
      p.resize(3 * W * H);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const double level = 45 + 24 * ((x / 32 + 3 * (y / 32)) % 8) + 18 * ((x / 3 + y / 4) % 3 - 1);
          const bool warm = (x / 20 + y / 16) % 2 == 0;
          double rgb[3] = {level, 0.9 * level, warm ? 0.7 * level + 10 : 1.1 * level};
          for (double& c : rgb) c = std::min(c, 255.0);
          if (i == 1)
            for (double& c : rgb)
              c = gain * 255 * std::pow(c / 255, exponent) * (x < 96 && y < 64 ? shadow : 1) *
                  (1 + flicker * std::sin(2 * M_PI * bands * y / H + 1.3));
          const double Y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
          p[y * W + x] = clip(Y);
          p[W * H + y * W + x] = clip(128 + 0.564 * (rgb[2] - Y));
          p[2 * W * H + y * W + x] = clip(128 + 0.713 * (rgb[0] - Y));
        }
      images[i] = PIXB_OFFSCREEN{PIXB_FORMAT_YCBCR444_P, W, H,
                                 {p.data(), p.data() + W * H, p.data() + 2 * W * H, nullptr},
                                 {W, W, W, 0}};
    }
    f.reducedFrames = reduced;
    f.dx = offsets;
    f.dy = offsets + 2;
    f.frameCount = 2;
    f.rw = W;
    f.rh = H;
  }
  ~ToneScene() { ZELKFreeLight(&f); }
  double meanLumaError() const {
    double sum = 0;
    for (int32_t n = 0; n < W * H; ++n) sum += std::abs(planes[0][n] - planes[1][n]);
    return sum / (W * H);
  }
};

// A frame through a tone curve is matched by the table alone: a field of
// cell gains taken first takes each cell's mean level for the curve and
// leaves the cell's darker and lighter stripes off (1.3 to 1.8 levels of
// luma on average), which a table measured after it no longer sees. A
// gentle curve the street's own drift could make is left alone. Where the
// light changes over part of the frame as well, a table alone would leave
// those cells far off, and the field stays.
TEST(BurstDecisions, AToneCurveIsMatchedWholeNotCellByCell) {
  struct Case {
    double exponent, most;  // most: the mean luma error left; < 0: as before
    int32_t w, h;
  };
  // Frames of reduced sizes that cut the last column and row of cells short.
  const Case cases[] = {{0.85, 0.8, 160, 128}, {1.15, 0.8, 160, 128}, {0.92, -1, 160, 128},
                        {1.08, -1, 160, 128},  {0.85, 0.8, 150, 118}, {1.15, 0.8, 178, 106},
                        {1.08, -1, 150, 118}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.exponent) + " at " + std::to_string(c.w) + "x" +
                             std::to_string(c.h);
    ToneScene s(c.exponent, 1, 1, c.w, c.h);
    const double before = s.meanLumaError();
    int32_t matched = -1;
    ASSERT_EQ(ZELKMatchLight(&s.f, 2, &matched), MRC_OK) << what;
    if (c.most > 0) {
      EXPECT_EQ(matched, 1) << what;
      EXPECT_LT(s.meanLumaError(), c.most) << what << " from " << before;
    } else {
      EXPECT_EQ(matched, 0) << what;
      EXPECT_EQ(s.meanLumaError(), before) << what;
    }
  }
  {
    ToneScene s(0.85, 0.75);
    int32_t matched = -1;
    ASSERT_EQ(ZELKMatchLight(&s.f, 2, &matched), MRC_OK);
    ASSERT_EQ(matched, 1);
    ASSERT_NE(s.f.light, nullptr);
    // Frame 1's green gains, row by row of cells: the shadowed cell (0, 0)
    // brought up by more than the lit cell (4, 3).
    const ZELKLight& l = *s.f.light;
    const int32_t* green = l.gains + (3 * 1 + 1) * l.rows * l.cols;
    EXPECT_GT(green[0] * 100, green[3 * l.cols + 4] * 120);
  }
  // An exposure step is one gain at every level: the field's, as before.
  for (double gain : {0.7, 1.25}) {
    ToneScene s(1, 1, gain);
    int32_t matched = -1;
    ASSERT_EQ(ZELKMatchLight(&s.f, 2, &matched), MRC_OK) << gain;
    ASSERT_EQ(matched, 1) << gain;
    ASSERT_NE(s.f.light, nullptr) << gain;
    const ZELKLight& l = *s.f.light;
    const int32_t* green = l.gains + (3 * 1 + 1) * l.rows * l.cols;
    EXPECT_NEAR(green[3 * l.cols + 4], 256 / gain, 256 * 0.03) << gain;
  }
}

// Bands of mains flicker across the rows (+-5% and +-8%, four bands) are
// matched row by row: the field's cells of 32 pixels are coarser than a
// band, and the rows' gains follow the bands (their median along each row,
// so a bright figure over a third of the rows' width in frame 1 alone bends
// none). Two bands (fewer than five swings about the median) or light
// that changes evenly (an exposure step) take no rows' gains. (Bands of
// +-3% leave every pixel of this noiseless scene within the levels that
// agree, and so bring nothing more to agree: the made bursts' rows judge
// them on the video.)
TEST(BurstDecisions, BandsOfFlickerAreMatchedRowByRow) {
  struct Case {
    double depth;
    int32_t bands;
    bool figure, rowed;
  };
  const Case cases[] = {{0.05, 4, false, true}, {0.08, 4, false, true}, {0.05, 4, true, true},
                        {0.05, 2, false, false}, {0, 4, false, false}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.depth) + " in " + std::to_string(c.bands) + " bands" +
                             (c.figure ? " with a figure" : "");
    ToneScene s(1, 1, c.depth > 0 ? 1 : 1.2, 160, 128, c.depth, c.bands);
    if (c.figure)
      for (int32_t y = 0; y < s.H; ++y)
        for (int32_t x = 50; x < 104; ++x) s.planes[1][y * s.W + x] = 230;
    int32_t matched = -1;
    ASSERT_EQ(ZELKMatchLight(&s.f, 2, &matched), MRC_OK) << what;
    // Without bands the field may take the light (an exposure step) or
    // leave it; either way no row has a gain of its own.
    if (!c.rowed && !s.f.light) continue;
    ASSERT_EQ(matched, 1) << what;
    ASSERT_NE(s.f.light, nullptr) << what;
    const ZELKLight& l = *s.f.light;
    ASSERT_EQ(l.height, s.H) << what;
    const int32_t* green = l.rowGains + (3 * 1 + 1) * l.height;
    int32_t off = 0;
    for (int32_t y = 0; y < s.H; ++y) {
      const double truth = c.rowed ? 256 / (1 + c.depth * std::sin(2 * M_PI * c.bands * y / s.H + 1.3)) : 256;
      // The rows beyond the last band's turn at either edge are carried
      // on flat from the nearest rows the smoothing reaches in full.
      if (y >= 4 && y < s.H - 4) {
        EXPECT_NEAR(green[y], truth, c.rowed ? 256 * 0.012 : 0) << what << " row " << y;
      }
      off += std::abs(green[y] - 256);
    }
    if (c.rowed) {
      EXPECT_GT(off, 0) << what;
      // The light of frame 1 then agrees with frame 0's within a level
      // or two away from the figure.
      double sum = 0;
      int32_t n = 0;
      for (int32_t y = 4; y < s.H - 4; ++y)
        for (int32_t x = 0; x < s.W; ++x)
          if (x < 50 || x >= 104 || !c.figure) {
            sum += std::abs(s.planes[0][y * s.W + x] - s.planes[1][y * s.W + x]);
            ++n;
          }
      EXPECT_LT(sum / n, 1.5) << what;
    }
  }
}

}  // namespace

namespace {

// Every frame has a square of its own at a place of its own (a walker seen
// once), and over the other frames' places a thin bar of its own colour that
// its difference map cannot keep: no frame can fill another's square (what
// it shows there no other frame confirms), though only one frame moves at
// each place. The fast square crossing below is filled. A walker left in the
// reference unfilled is no removal: 0x8003, the reference as it was.
TEST(BurstDecisions, ARegionNoFrameCanFillGivesTheReference) {
  BurstScene scene(kBurstW, kBurstH, 71);
  const int32_t places[5][2] = {{40, 40}, {180, 40}, {320, 40}, {40, 200}, {180, 200}};
  const uint8_t colours[5][3] = {{230, 70, 190}, {40, 200, 60}, {150, 60, 60}, {90, 180, 200}, {200, 200, 40}};
  scene.squares.push_back({20, 320, 40, 90, 0, 30, 190, 70});
  for (uint32_t i = 0; i < 5; ++i) {
    const uint8_t* c = colours[i];
    scene.squares.push_back({places[i][0], places[i][1], 40, 0, 0, c[0], c[1], c[2], 1u << i});
    for (uint32_t j = 0; j < 5; ++j)
      for (int32_t y = 0; j != i && y < 40; y += 8)
        scene.squares.push_back({places[j][0] + 16, places[j][1] + y, 8, 0, 0, c[2], c[0], c[1], 1u << i});
  }
  Decided d(scene);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.f().status, MOR_TOO_LITTLE_REMOVED);
  EXPECT_EQ(d.f().removedCount, 0);
  EXPECT_EQ(d.distance(MRECT{0, 0, kBurstW, kBurstH}, d.frames[d.reference]), 0.0);
}

}  // namespace

namespace {

// The result of a whole run at a frame rect: the mean luma distance to
// `want` (the run's crop taken into account).
double resultDistance(ProcessedBurst& p, const MRECT& r, const Nv21& want) {
  PIXB_OFFSCREEN* result = nullptr;
  if (GetResultImage_MOR(p.engine, &result) != 0 || !result) return 1e9;
  const MRECT& c = p.engine->selector->cropRect;
  int64_t sum = 0, n = 0;
  for (int32_t y = std::max(r.top, c.top); y < std::min(r.bottom, c.bottom); ++y)
    for (int32_t x = std::max(r.left, c.left); x < std::min(r.right, c.right); ++x, ++n)
      sum += std::abs(result->plane[0][size_t(y - c.top) * result->pitch[0] + x - c.left] -
                      want.data[size_t(y) * want.w + x]);
  return n ? double(sum) / double(n) : 1e9;
}

// The frames of a phone held a little differently: frames 2 and 4 at +0.15
// EV and frames 3 and 5 at -0.15 EV (luma and chroma's distance from 128
// scaled alike), or Gaussian noise of sigma 3 on luma and 1.5 on chroma.
void exposureSteps(ProcessedBurst& p) {
  for (int32_t i = 1; i < kBurstFrames; ++i) {
    const double g = i % 2 ? 1.11 : 0.90;
    Nv21& f = p.frames[size_t(i)];
    for (size_t k = 0; k < f.data.size(); ++k) {
      const bool luma = k < size_t(f.w) * f.h;
      const double v = luma ? f.data[k] * g : 128 + (f.data[k] - 128) * g;
      f.data[k] = uint8_t(std::min(255.0, std::max(0.0, v + 0.5)));
    }
  }
}

void sensorNoise(ProcessedBurst& p) {
  std::mt19937 rng(85);
  std::normal_distribution<double> luma(0, 3), chroma(0, 1.5);
  for (Nv21& f : p.frames)
    for (size_t k = 0; k < f.data.size(); ++k) {
      const double v = f.data[k] + (k < size_t(f.w) * f.h ? luma(rng) : chroma(rng));
      f.data[k] = uint8_t(std::min(255.0, std::max(0.0, std::round(v))));
    }
}

// Walkers in one dark colour at one place, each frame's half a width or
// more from the others (a walker a step on, someone else): every frame
// shows someone there, so no frame shows the scene, and the background
// takes the dark colour for it. Whatever the reference, its walker is
// either gone from the result or the burst answers 0x8003 with the
// reference; a square crossing elsewhere is there to be removed. The same
// figure standing (a pixel or two apart in every frame) is kept under
// 0x8001, and so are two side by side; a phone held a little differently
// (exposure steps, noise) gives the same answer.
TEST(BurstDecisions, WalkersOfOneColourAtOnePlace) {
  struct Case {
    const char* what;
    int32_t dx[kBurstFrames];  // of each frame's figure
    bool pair;                 // two figures side by side
    bool standing;
  };
  const Case cases[] = {
      {"a step on each frame, half a width", {0, 20, 40, 60, 80}, false, false},
      {"about the place, half a width apart", {0, -20, 20, -40, 40}, false, false},
      {"about the place, three quarters apart", {0, 30, -30, 60, -60}, false, false},
      {"a width apart", {0, 40, 80, 120, 160}, false, false},
      {"two side by side, a width on", {0, 26, 52, 78, 104}, true, false},
      {"standing", {0, 1, -1, 2, 0}, false, true},
      {"two standing", {0, 2, 1, -1, 0}, true, true},
  };
  // Under the sanitizers, where the paths count: a walker a step on, and two
  // standing under both changes (the plain build runs every row).
  for (const Case& c : cases) {
    if (kSanitized && &c != &cases[0] && &c != &cases[6]) continue;
    BurstScene scene(kBurstW, kBurstH, 85);
    scene.squares.push_back({20, 320, 40, 96, 0, 200, 60, 200});
    for (uint32_t i = 0; i < kBurstFrames; ++i) {
      const int32_t x = 200 + c.dx[i];
      if (c.pair) {
        scene.squares.push_back({x, 130, 24, 0, 0, 45, 132, 124, 1u << i});
        scene.squares.push_back({x, 154, 24, 0, 0, 45, 132, 124, 1u << i});
        scene.squares.push_back({x + 26, 130, 24, 0, 0, 45, 132, 124, 1u << i});
        scene.squares.push_back({x + 26, 154, 24, 0, 0, 45, 132, 124, 1u << i});
      } else {
        scene.squares.push_back({x, 140, 40, 0, 0, 45, 132, 124, 1u << i});
      }
    }
    MRESULT plain = -1;
    for (int32_t change = 0; change < (c.standing ? 3 : 1); ++change) {
      const char* how = change == 0 ? "as shot" : change == 1 ? "exposure steps" : "noise";
      ProcessedBurst p(scene, 1, false);
      if (change == 1) exposureSteps(p);
      if (change == 2) sensorNoise(p);
      const MRESULT status = ProcessFrames_MOR(p.engine, &p.set, 1);
      const int32_t ref = p.engine->selector->referenceIndex;
      const int32_t width = c.pair ? 50 : 40;
      const MRECT walker{200 + c.dx[ref] + 4, (c.pair ? 130 : 140) + 4, 200 + c.dx[ref] + width - 4,
                         (c.pair ? 178 : 180) - 4};
      if (change == 0) plain = status;
      EXPECT_EQ(status, plain) << c.what << ", " << how;
      if (c.standing) {
        EXPECT_EQ(status, MOR_MOVING_OBJECTS) << c.what << ", " << how;
        EXPECT_LT(resultDistance(p, inner(squareIn(scene.squares[0], ref), 4), scene.clean), 4.0)
            << c.what << ", " << how << ": the crossing square is removed";
      } else if (status != MOR_TOO_LITTLE_REMOVED) {
        EXPECT_EQ(status, MOR_MOVING_OBJECTS) << c.what;
        EXPECT_LT(resultDistance(p, walker, scene.clean), 4.0)
            << c.what << ": 0x8001 with the reference's walker left";
      }
    }
  }
}

}  // namespace
