#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "objremove/manualobj.h"
#include "objremove/morengine.h"
#include "objremove/tests/processedburst.h"

namespace {

constexpr int32_t W = kBurstW, H = kBurstH;

struct Manual : ProcessedBurst {
  using ProcessedBurst::ProcessedBurst;
  MRESULT tap(int32_t x, int32_t y, int32_t* object = nullptr, int32_t mode = 0, int32_t index = 0) {
    PIXB_OFFSCREEN *image = nullptr, *mask = nullptr, *edge = nullptr;
    int32_t o = -7;
    const MRESULT rc = RemoveMoveObject_MOR(engine, &image, &o, &mask, &edge, &set, mode, x, y, index);
    EXPECT_EQ(image, engine->manualImage);
    EXPECT_EQ(mask, engine->selector->objectMask);
    if (object) *object = o;
    return rc;
  }
  const MRECT& crop() const { return engine->selector->cropRect; }
  int32_t manualY(int32_t x, int32_t y) const {
    const PIXB_OFFSCREEN* m = engine->manualImage;
    return m->plane[0][size_t(y - crop().top) * m->pitch[0] + x - crop().left];
  }
};

// Square k as it shows in frame `ref`, in frame pixels.
MRECT squareIn(const Square& s, int32_t ref) {
  return MRECT{s.x + s.vx * ref, s.y + s.vy * ref, s.x + s.vx * ref + s.size,
               s.y + s.vy * ref + s.size};
}

// Object offered for the square, -1 when none holds its centre.
int32_t objectOf(const Manual& m, const MRECT& sq) {
  const int32_t cx = (sq.left + sq.right) / 2 - m.crop().left;
  const int32_t cy = (sq.top + sq.bottom) / 2 - m.crop().top;
  for (int32_t i = 0; i < m.engine->objectCount; ++i) {
    const MRECT& r = m.engine->objectRects[i];
    if (cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom) return i;
  }
  return -1;
}

double meanDiff(const Manual& m, const MRECT& sq, const Nv21& want) {
  int64_t sum = 0, n = 0;
  for (int32_t y = sq.top; y < sq.bottom; ++y)
    for (int32_t x = sq.left; x < sq.right; ++x) {
      sum += std::abs(m.manualY(x, y) - const_cast<Nv21&>(want).Y(x, y));
      ++n;
    }
  return double(sum) / double(n);
}

TEST(ManualMode, ThreeSquaresAreOfferedAndToggled) {
  const BurstScene scene = threeSquares();
  Manual m(scene);
  ASSERT_EQ(m.status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(m.engine->objectCount, 3);
  const int32_t ref = m.engine->selector->referenceIndex;
  const Nv21& refFrame = m.frames[ref];
  std::vector<int32_t> seen;
  for (const Square& s : scene.squares) {
    const MRECT sq = squareIn(s, ref);
    const int32_t o = objectOf(m, sq);
    ASSERT_GE(o, 0) << "no object over the square at " << sq.left << "," << sq.top;
    for (int32_t other : seen) EXPECT_NE(o, other);
    seen.push_back(o);
    const MRECT& r = m.engine->objectRects[o];
    EXPECT_LE(r.left, sq.left - m.crop().left + 2);
    EXPECT_GE(r.right, sq.right - m.crop().left - 2);
    // The manual image starts as the reference.
    EXPECT_LT(meanDiff(m, sq, refFrame), 0.01);
    const int32_t cx = (sq.left + sq.right) / 2 - m.crop().left;
    const int32_t cy = (sq.top + sq.bottom) / 2 - m.crop().top;
    int32_t object = -1;
    ASSERT_EQ(m.tap(cx, cy, &object), MOR_OBJECT_REMOVED);
    EXPECT_EQ(object, o);
    EXPECT_LT(meanDiff(m, sq, scene.clean), 4.0) << "removed square shows the scene";
    const PIXB_OFFSCREEN* mask = m.engine->selector->objectMask;
    EXPECT_EQ(mask->plane[0][size_t(cy / 2) * mask->width + cx / 2], 128);
    ASSERT_EQ(m.tap(cx, cy, &object), MOR_OBJECT_RESTORED);
    EXPECT_LT(meanDiff(m, sq, refFrame), 0.01) << "restored square shows the reference";
    EXPECT_EQ(mask->plane[0][size_t(cy / 2) * mask->width + cx / 2], 255);
  }
  // Nothing there, outside the picture, and the user's (-1, -1).
  EXPECT_EQ(m.tap(8, H / 2 - 4 - m.crop().top), MOR_NO_OBJECT_AT_POINT);
  EXPECT_EQ(m.tap(W + 5, 10), 2);
  EXPECT_EQ(m.tap(10, -3), 2);
  EXPECT_EQ(m.tap(-1, -1), 2);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m.engine->selector->objectStates[i], 1);
  // By index: one object, then every object.
  EXPECT_EQ(m.tap(0, 0, nullptr, 1, 1), MOR_OBJECT_REMOVED);
  EXPECT_EQ(m.engine->selector->objectStates[1], 0);
  EXPECT_EQ(m.tap(0, 0, nullptr, 1, -1), MOR_OBJECT_REMOVED);
  EXPECT_EQ(m.engine->selector->objectStates[0], 0);
  EXPECT_EQ(m.engine->selector->objectStates[1], 1);
  EXPECT_EQ(m.tap(0, 0, nullptr, 1, 3), 2);
  EXPECT_EQ(m.tap(0, 0, nullptr, 7, 0), 2);
  PIXB_OFFSCREEN* image = nullptr;
  EXPECT_EQ(RemoveMoveObject_MOR(nullptr, &image, nullptr, nullptr, nullptr, &m.set, 0, 1, 1, 0), 2);
  ZELK_MARKINFO info{};
  ASSERT_EQ(MarkMoveObject_MOR(m.engine, &image, &info), 0);
  EXPECT_EQ(image, m.engine->manualImage);
  EXPECT_EQ(info.objectCount, 3);
  EXPECT_EQ(info.referenceIndex, ref);
  // A second run on the same context offers the same objects afresh.
  ASSERT_EQ(ProcessFrames_MOR(m.engine, &m.set, 0), MOR_MOVING_OBJECTS);
  EXPECT_EQ(m.engine->objectCount, 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(m.engine->selector->objectStates[i], 1);
}

// However many regions differ, at most 30 objects are offered, and a tap on
// a region past them finds no object.
TEST(ManualMode, ThirtyObjectsAtMost) {
  const BurstScene scene = gridOf35Squares();
  Manual m(scene);
  ASSERT_EQ(m.status, MOR_MOVING_OBJECTS);
  EXPECT_EQ(m.engine->objectCount, 30);
  const TRegionLabel* set = m.engine->selector->objectSet;
  ASSERT_GT(set->count, 30);
  int32_t x = -1, y = -1;
  for (int32_t p = 0; p < set->width * set->height && x < 0; ++p)
    if (set->labelMap[p] > 30) x = p % set->width, y = p / set->width;
  ASSERT_GE(x, 0);
  EXPECT_EQ(m.tap(2 * x, 2 * y), MOR_NO_OBJECT_AT_POINT);
}

TEST(ManualMode, FeatheredCopyBlendsTowardsTheRectEdge) {
  constexpr int32_t S = 64;
  std::vector<uint8_t> a(S * S * 3, 200), b(S * S * 3, 100);
  PIXB_OFFSCREEN src{PIXB_FORMAT_YCBCR444_P, S, S, {a.data(), a.data() + S * S, a.data() + 2 * S * S}, {S, S, S}};
  PIXB_OFFSCREEN dst{PIXB_FORMAT_YCBCR444_P, S, S, {b.data(), b.data() + S * S, b.data() + 2 * S * S}, {S, S, S}};
  std::vector<uint8_t> maskA(S / 2 * S / 2, 0), maskB(S / 2 * S / 2, 0);
  maskA[(40 / 2) * (S / 2) + 40 / 2] = 255;  // (40, 40) and its 2x2 block are left alone
  const MRECT r{4, 4, 44, 44};  // 40 x 40: feather 16
  ASSERT_EQ(copyImageWithBlend(&src, &r, &dst, &r, maskA.data(), maskB.data(), 2), 0);
  auto at = [&](int32_t x, int32_t y) { return int(b[size_t(y) * S + x]); };
  EXPECT_EQ(at(24, 24), 200);              // d = 16
  EXPECT_EQ(at(4, 24), 100);               // d = 0
  EXPECT_EQ(at(9, 24), (5 * 200 + 11 * 100) / 16);  // d = 5
  EXPECT_EQ(at(24, 43), 100);              // last row: d = 0
  EXPECT_EQ(at(40, 40), 100);              // mask A set
  EXPECT_EQ(at(2, 2), 100);                // outside the rect
  EXPECT_EQ(int(b[S * S + 24 * S + 9]), (5 * 200 + 11 * 100) / 16);  // chroma too
  maskB[(10 / 2) * (S / 2) + 8 / 2] = 255;  // mask B: full copy at d = 4
  ASSERT_EQ(copyImageWithBlend(&src, &r, &dst, &r, maskA.data(), maskB.data(), 2), 0);
  EXPECT_EQ(at(8, 10), 200);
  const MRECT other{4, 4, 40, 44};
  EXPECT_EQ(copyImageWithBlend(&src, &r, &dst, &other, maskA.data(), maskB.data(), 2), 2);
  PIXB_OFFSCREEN grey = src;
  grey.format = PIXB_FORMAT_GRAY;
  EXPECT_EQ(copyImageWithBlend(&grey, &r, &dst, &r, maskA.data(), maskB.data(), 2), 2);
  const MRECT past{40, 40, 80, 80};
  EXPECT_EQ(copyImageWithBlend(&src, &past, &dst, &past, maskA.data(), maskB.data(), 2), 2);
}

TEST(ManualMode, LabelsToGrey) {
  std::vector<uint8_t> px(6 * 4, 9);
  PIXB_OFFSCREEN img{PIXB_FORMAT_GRAY, 5, 3, {px.data()}, {6}};
  const int16_t labels[15] = {0, 1, 2, 3, 4, 5, -1, 0, 1, 0, 300, 0, 0, 0, 2};
  ConvetLabelToImage(&img, labels);
  const int want[15] = {0, 64, 128, 192, 0, 64, 0, 0, 64, 0, (300 * 64) & 255, 0, 0, 0, 128};
  for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(px[size_t(i / 5) * 6 + i % 5], want[i]) << i;
  EXPECT_EQ(px[5], 9);  // padding untouched
}

}  // namespace

namespace {

// An L whose box centre lies off its own pixels, and a small square inside
// that box, all moving right together.
constexpr int32_t kArm = 40;
BurstScene lAndSquare() {
  BurstScene s(kBurstW, kBurstH, 53);
  for (const int32_t* xy : {(const int32_t[]){10, 100}, (const int32_t[]){10, 140},
                            (const int32_t[]){10, 180}, (const int32_t[]){50, 180},
                            (const int32_t[]){90, 180}})
    s.squares.push_back({xy[0], xy[1], kArm, 70, 0, 230, 70, 190});
  s.squares.push_back({95, 110, 20, 70, 0, 30, 180, 80});
  return s;
}

// A tap hits an object by its own pixels: the centre of the L's own box is
// background. Removing the L copies the result over its whole rect, so the
// smaller square inside it, still present, is put back from the reference;
// restoring the L copies the reference over the rect, so the square, removed
// meanwhile, is removed again.
TEST(ManualMode, TapsHitObjectPixelsAndCrossedObjectsKeepTheirState) {
  const BurstScene scene = lAndSquare();
  Manual m(scene);
  ASSERT_EQ(m.status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(m.engine->objectCount, 2);
  const int32_t ref = m.engine->selector->referenceIndex;
  const int32_t dx = 70 * ref - m.crop().left, dy = -m.crop().top;  // frame 0 -> manual image
  const MRECT square = squareIn(scene.squares.back(), ref);
  const int32_t squareX = (square.left + square.right) / 2, squareY = (square.top + square.bottom) / 2;
  const MRECT onFoot{square.left - 60, 190, square.left - 20, 210};  // inside the L's foot
  // Objects by their labels under frame points.
  const auto labelAt = [&](int32_t x, int32_t y) {
    const TRegionLabel* set = m.engine->selector->objectSet;
    const int32_t N = m.engine->ratio;
    return set->labelMap[((y - m.crop().top) / N) * set->width + (x - m.crop().left) / N] - 1;
  };
  const int32_t L = labelAt(30 + 70 * ref, 140);
  const int32_t S = labelAt(squareX, squareY);
  ASSERT_GE(L, 0);
  ASSERT_GE(S, 0);
  ASSERT_NE(L, S);
  const MRECT& rl = m.engine->objectRects[L];
  const MRECT& rs = m.engine->objectRects[S];
  ASSERT_TRUE(rs.left >= rl.left && rs.right <= rl.right && rs.top >= rl.top && rs.bottom <= rl.bottom)
      << "the square's rect lies inside the L's";
  EXPECT_EQ(m.tap(70 + dx, 160 + dy), MOR_NO_OBJECT_AT_POINT) << "the centre of the L's own box";
  const MRECT inSquare{square.left + 2, square.top + 2, square.right - 2, square.bottom - 2};
  const Nv21& refFrame = m.frames[ref];
  int32_t object = -1;
  ASSERT_EQ(m.tap(30 + dx, 140 + dy, &object), MOR_OBJECT_REMOVED);  // on the L's upright
  EXPECT_EQ(object, L);
  EXPECT_LT(meanDiff(m, onFoot, scene.clean), 4.0)
      << "the L shows the scene";
  EXPECT_LT(meanDiff(m, inSquare, refFrame), 0.01) << "the present square is put back";
  EXPECT_EQ(m.engine->selector->objectStates[S], 1);
  ASSERT_EQ(m.tap(squareX - m.crop().left, squareY - m.crop().top, &object), MOR_OBJECT_REMOVED);
  EXPECT_EQ(object, S);
  EXPECT_LT(meanDiff(m, inSquare, scene.clean), 4.0);
  ASSERT_EQ(m.tap(90 + dx, 200 + dy, &object), MOR_OBJECT_RESTORED);  // on the L's foot
  EXPECT_EQ(object, L);
  EXPECT_LT(meanDiff(m, onFoot, refFrame), 0.01);
  EXPECT_LT(meanDiff(m, inSquare, scene.clean), 4.0) << "the removed square is removed again";
  EXPECT_EQ(m.engine->selector->objectStates[S], 0);
}

// An object whose difference region holds two of the reference's motion
// regions (joined by a thin band, as a shake's residue joins walkers) is
// shared out, one object each, every pixel kept; a walker that reaches into
// a region of its own below takes it in; a motion region too small to be a
// walker splits nothing, and one that joins both keeps the object whole (a
// couple walking together).
TEST(ManualMode, ARegionHoldingTwoWalkersIsSharedOutOneObjectEach) {
  constexpr int32_t w = 60, h = 40, N = 2, ox = 2, oy = 1, mw = 64, mh = 44;
  std::vector<uint8_t> diff(size_t(w) * h, 0), motion(size_t(mw) * mh, 0);
  const auto fill = [](std::vector<uint8_t>& m, int32_t stride, int32_t l, int32_t t, int32_t r,
                       int32_t b) {
    for (int32_t y = t; y < b; ++y)
      for (int32_t x = l; x < r; ++x) m[size_t(y) * stride + x] = 255;
  };
  fill(diff, w, 10, 10, 20, 30);
  fill(diff, w, 35, 10, 45, 30);
  fill(diff, w, 20, 18, 35, 21);  // the band
  fill(diff, w, 10, 32, 20, 38);  // below the left walker, apart from it
  fill(diff, w, 50, 2, 58, 10);   // a third object with a walker of its own
  const auto inMotion = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    fill(motion, mw, l + ox, t + oy, r + ox, b + oy);
  };
  inMotion(12, 12, 18, 35);  // the left walker's feet reach below
  inMotion(37, 12, 43, 28);
  inMotion(26, 18, 28, 20);  // too small to be a walker
  inMotion(51, 3, 57, 9);
  for (const bool couple : {false, true}) {
    if (couple) inMotion(18, 19, 37, 20);  // one motion region over both
    FrameSelector f{};
    f.objectSet = &f.setB;
    f.referenceIndex = 0;
    f.frameCount = 1;
    f.cropRect = MRECT{N * ox, N * oy, N * (ox + w), N * (oy + h)};
    PIXB_OFFSCREEN mask{};
    mask.width = mw;
    mask.height = mh;
    mask.pitch[0] = mw;
    mask.plane[0] = motion.data();
    PIXB_OFFSCREEN* masks[1] = {&mask};
    f.motionMasks = masks;
    ZELK_ENGINE e{};
    e.selector = &f;
    e.ratio = N;
    ASSERT_EQ(ZELKTRegionLabel_Init(nullptr, f.objectSet, 0, 0, w, h, w, h, 100), MRC_OK);
    ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, f.objectSet, diff.data(), 4, 255, 1), 3);
    ASSERT_EQ(ZELKSplitObjectsByWalkers(&e, w, h), MRC_OK);
    const TRegionLabel* set = f.objectSet;
    const auto at = [&](int32_t x, int32_t y) { return int32_t(set->labelMap[y * w + x]); };
    int32_t area = 0;
    for (int32_t i = 0; i < set->count; ++i) {
      const TRegion& g = set->regions[i];
      EXPECT_EQ(g.index, i);
      int32_t own = 0;
      for (int32_t y = g.top; y <= g.bottom; ++y)
        for (int32_t x = g.left; x <= g.right; ++x) own += at(x, y) == i + 1;
      EXPECT_EQ(own, g.area) << "object " << i << " lies in its box";
      area += g.area;
    }
    int32_t labelled = 0;
    for (int32_t p = 0; p < w * h; ++p) {
      labelled += diff[p] != 0;
      EXPECT_EQ(diff[p] != 0, set->labelMap[p] > 0) << "pixel " << p;
    }
    EXPECT_EQ(area, labelled);
    const int32_t left = at(15, 20), right = at(40, 20), third = at(52, 4);
    EXPECT_EQ(at(15, 36), left) << "the region below goes with the walker reaching into it";
    if (couple) {
      EXPECT_EQ(set->count, 2);
      EXPECT_EQ(left, right);
    } else {
      ASSERT_EQ(set->count, 3);
      EXPECT_NE(left, right);
      EXPECT_EQ(at(10, 10), left);
      EXPECT_EQ(at(44, 29), right);
      EXPECT_EQ(at(21, 19), left) << "the band goes to the walker nearer along it";
      EXPECT_EQ(at(34, 19), right);
      EXPECT_GE(set->regions[left - 1].right, 26) << "the band shared about its middle";
      EXPECT_LE(set->regions[left - 1].right, 28);
      EXPECT_EQ(e.objectPiece[left - 1], 1);
      EXPECT_EQ(e.objectPiece[right - 1], 1);
    }
    EXPECT_EQ(e.objectPiece[third - 1], 0);
    ZELKTRegionLabel_Clear(nullptr, f.objectSet);
  }
}

}  // namespace
