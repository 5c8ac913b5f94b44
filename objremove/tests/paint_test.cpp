#include "objremove/paintremove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "imaging/lithread.h"
#include "imaging/maskutil.h"
#include "imaging/meshwarp.h"
#include "imaging/blockwarp.h"
#include "imaging/tests/threadstarts.h"
#include "objremove/framegrid.h"
#include "objremove/morengine.h"
#include "objremove/orintmath.h"
#include "objremove/rectcopy.h"
#include "objremove/regionutil.h"
#include "objremove/tests/processedburst.h"
#include "platform/mmem.h"
#include "platform/tests/sanitized.h"

namespace {

// Under the sanitizers (several times slower) what counts is the paths a
// request takes (memory safety, undefined behaviour), not the picture, which
// the plain build judges on every case; there the sweeps take a sample:
// - the allocation-failure sweep fails every allocation in turn in the plain
//   build, every eighth under the sanitizers (from another one in each of
//   the eight cases);
// - the least room a request needs is found to the unit by the plain build;
//   under the sanitizers a request meets no room at all and nearly the whole
//   pool (a lack of room fails an allocation as the sweep's failures do);
// - the speckled painting covers a sixteenth of the picture (still hundreds
//   of regions);
// - the blend's painted rects take every residue of 3 and of 2 at one top
//   each, not at both.
constexpr int32_t kSweepStride = kSanitized ? 8 : 1;
constexpr bool kFindLeastRoom = !kSanitized;

struct I444 {
  std::vector<uint8_t> px;
  PIXB_OFFSCREEN img{};
  I444(int32_t w, int32_t h, uint8_t v) : px(size_t(w) * h * 3, v) {
    img = PIXB_OFFSCREEN{PIXB_FORMAT_YCBCR444_P, w, h,
                         {px.data(), px.data() + w * h, px.data() + 2 * w * h}, {w, w, w}};
  }
  uint8_t& Y(int32_t x, int32_t y) { return px[size_t(y) * img.width + x]; }
};

TEST(PaintedRemoval, VisibleChangeNeedsASolidBlock) {
  I444 a(40, 30, 100), g(40, 30, 0);
  struct Case { int32_t block; int32_t scattered; int32_t similar; };
  const Case cases[] = {{0, 9, 1}, {4, 0, 1}, {5, 0, 0}, {8, 0, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    I444 b(40, 30, 100);
    for (int32_t k = 0; k < c.scattered; ++k) b.Y(3 + 4 * k, 3 + 2 * k) = 160;
    for (int32_t y = 10; y < 10 + c.block; ++y)
      for (int32_t x = 12; x < 12 + c.block; ++x) b.Y(x, y) = 160;
    EXPECT_EQ(IsImageSimilar(&a.img, &b.img, &g.img), c.similar) << c.block << " " << c.scattered;
  }
  I444 chroma(40, 30, 100);
  for (int32_t y = 10; y < 18; ++y)
    for (int32_t x = 12; x < 20; ++x) chroma.px[40 * 30 + y * 40 + x] = 105;  // U differs by 5
  EXPECT_EQ(IsImageSimilar(&a.img, &chroma.img, &g.img), 0);
}

TEST(PaintedRemoval, EdgeTextureCountsClippedWindows) {
  I444 x(10, 8, 100);
  const int16_t xs[1] = {0}, ys[1] = {0};
  x.Y(1, 0) = 110, x.Y(0, 1) = 110, x.Y(1, 1) = 110;  // s = 30 <= 35 x 4
  EXPECT_EQ(getEdgeDiff(&x.img, xs, ys, 1), 1);
  x.Y(1, 0) = 150, x.Y(0, 1) = 150, x.Y(1, 1) = 150;  // s = 150 > 140: textured
  EXPECT_EQ(getEdgeDiff(&x.img, xs, ys, 1), 0);
  EXPECT_EQ(getEdgeDiff(&x.img, xs, ys, 0), 0);
  // Ten listed pixels, one textured: 10 x 1 < 10 fails, so not quiet.
  std::vector<int16_t> lx(10), ly(10, 5);
  for (int i = 0; i < 10; ++i) lx[i] = int16_t(i);
  EXPECT_EQ(getEdgeDiff(&x.img, lx.data(), ly.data(), 10), 1);
  x.Y(0, 0) = 100;
  x.Y(9, 5) = 250;
  EXPECT_EQ(getEdgeDiff(&x.img, lx.data(), ly.data(), 10), 0);
}

TEST(PaintedRemoval, MaskCombiners) {
  uint8_t m[6] = {255, 255, 0, 255, 128, 255};
  const uint8_t o[6] = {255, 0, 255, 1, 255, 255};
  uint8_t a[6], b[6], c[6];
  memcpy(a, m, 6), memcpy(b, m, 6), memcpy(c, m, 6);
  RemendUserMask_AddMask(a, 3, 2, o);
  RemendUserMask_RemoveAutoMask(b, 3, 2, o, 7);
  RemendUserMask_RemoveAutoMask2(c, 3, 2, o, 7);
  const uint8_t wa[6] = {255, 0, 0, 0, 0, 255}, wb[6] = {7, 255, 7, 7, 7, 7},
                wc[6] = {7, 255, 7, 255, 7, 7};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a[i], wa[i]) << i;
    EXPECT_EQ(b[i], wb[i]) << i;
    EXPECT_EQ(c[i], wc[i]) << i;
  }
}

constexpr int32_t W = kBurstW, H = kBurstH;
using Painted = ProcessedBurst;

// The two scenes the cases paint over and their processed bursts, each
// processed once for the program: a case starts from the burst as it stood
// right after processing.
const BurstScene& squaresScene() {
  static const BurstScene scene = threeSquares();
  return scene;
}
const BurstScene& stillScene() {
  static const BurstScene scene(W, H, 5);
  return scene;
}
Painted& freshSquares() {
  static KeptBurst kept(squaresScene());
  return kept.fresh();
}
Painted& freshStill() {
  static KeptBurst kept(stillScene());
  return kept.fresh();
}

// A side of the painted mask for a manual-image side: half of it, even.
int32_t maskSide(int32_t manualSide) { return 2 * (manualSide / 4); }

TEST(PaintedRemoval, UndoPutsTheResultBackOutsidePresentObjects) {
  Painted& p = freshSquares();
  ASSERT_EQ(p.status, MOR_MOVING_OBJECTS);
  ASSERT_EQ(p.engine->objectCount, 3);
  PIXB_OFFSCREEN* manual = p.engine->manualImage;
  const int32_t w = maskSide(manual->width), h = maskSide(manual->height);
  std::vector<uint8_t> mask(size_t(w) * h, 0);
  PIXB_OFFSCREEN user{PIXB_FORMAT_GRAY, w, h, {mask.data()}, {w}};
  PIXB_OFFSCREEN* image = nullptr;
  PIXB_OFFSCREEN narrow{PIXB_FORMAT_GRAY, w - 2, h, {mask.data()}, {w - 2}};
  EXPECT_EQ(ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &narrow, 0), 2);
  EXPECT_EQ(image, manual);
  // Object 0: remove it by a tap (manual shows the result), then paint over
  // all three objects and undo: the present ones keep the reference.
  const MRECT r0 = p.engine->objectRects[0], r1 = p.engine->objectRects[1];
  PIXB_OFFSCREEN *mk = nullptr, *ed = nullptr;
  int32_t obj = 0;
  ASSERT_EQ(RemoveMoveObject_MOR(p.engine, &image, &obj, &mk, &ed, &p.set, 1, 0, 0, 0), MOR_OBJECT_REMOVED);
  // Put the reference back by hand inside object 0's rect, then let the undo restore the result.
  const MRECT& c = p.engine->selector->cropRect;
  const int32_t ref = p.engine->selector->referenceIndex;
  std::vector<uint8_t> before(manual->plane[0], manual->plane[0] + size_t(manual->pitch[0]) * manual->height);
  for (int32_t y = r0.top; y < r0.bottom; ++y)
    for (int32_t x = r0.left; x < r0.right; ++x)
      manual->plane[0][y * manual->pitch[0] + x] = p.frames[ref].Y(x + c.left, y + c.top);
  for (uint8_t v : {119, 120}) {
    for (const MRECT& r : {r0, r1})
      for (int32_t y = r.top / 2; y < r.bottom / 2; ++y)
        for (int32_t x = r.left / 2; x < r.right / 2; ++x) mask[y * w + x] = v;
    ASSERT_EQ(ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &user, 0), 0);
    int32_t back = 0, n = 0, kept = 0, m = 0;
    const PIXB_OFFSCREEN* res = p.engine->autoResult;
    for (int32_t y = r0.top + 4; y < r0.bottom - 4; ++y)
      for (int32_t x = r0.left + 4; x < r0.right - 4; ++x, ++n)
        back += manual->plane[0][y * manual->pitch[0] + x] == res->plane[0][y * res->pitch[0] + x];
    const PIXB_OFFSCREEN* om = p.engine->selector->objectMask;
    for (int32_t y = r1.top; y < r1.bottom; ++y)
      for (int32_t x = r1.left; x < r1.right; ++x) {
        if (om->plane[0][(y / 2) * om->width + x / 2] != 255) continue;  // not the object itself
        ++m;
        kept += manual->plane[0][y * manual->pitch[0] + x] == before[y * manual->pitch[0] + x];
      }
    if (v == 119) {
      EXPECT_LT(back, n) << "119 is not painted";
    } else {
      EXPECT_EQ(back, n) << "the removed object shows the result again";
      EXPECT_GT(m, 1000);
      EXPECT_EQ(kept, m) << "a present object keeps the manual image";
    }
  }
  // A painted box inside object 0 belongs to object 0.
  {
    const TRegion& o = p.engine->selector->objectSet->regions[0];
    TRegionLabel T{};
    ASSERT_EQ(ZELKTRegionLabel_Init(nullptr, &T, 0, 0, w, h, w, h, 10), 0);
    std::vector<uint8_t> blob(size_t(w) * h, 0);
    const int32_t cx = (o.left + o.right) / 2, cy = (o.top + o.bottom) / 2;
    for (int32_t y = cy - 2; y <= cy + 2; ++y)
      for (int32_t x = cx - 2; x <= cx + 2; ++x) blob[y * w + x] = 255;
    ASSERT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &T, blob.data(), 8, 255, 1), 1);
    p.engine->objectSourceFrame[0] = 3;
    EXPECT_EQ(FindMostLikelyRegion(p.engine, &T, 0), 3);
    EXPECT_EQ(FindMostLikelyRegion(p.engine, &T, 1), -1);
    ZELKTRegionLabel_Clear(nullptr, &T);
  }
  // Painting only over present objects leaves nothing to fill.
  std::fill(mask.begin(), mask.end(), 0);
  for (int32_t y = r1.top / 2 + 2; y < r1.bottom / 2 - 2; ++y)
    for (int32_t x = r1.left / 2 + 2; x < r1.right / 2 - 2; ++x) mask[y * w + x] = 255;
  EXPECT_EQ(ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &user, 1), MOR_NO_OBJECT_AT_POINT);
  EXPECT_EQ(ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &user, 9), 0);
}

TEST(PaintedRemoval, WithoutObjectsTwoBlobsAreRefused) {
  Painted& p = freshStill();
  ASSERT_EQ(p.status, MOR_NO_MOVING_OBJECT);
  ASSERT_EQ(p.engine->objectCount, 0);
  const int32_t w = maskSide(p.engine->manualImage->width), h = maskSide(p.engine->manualImage->height);
  std::vector<uint8_t> mask(size_t(w) * h, 0);
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 10; x < 20; ++x) mask[y * w + x] = mask[(y + 40) * w + x + 60] = 200;
  PIXB_OFFSCREEN user{PIXB_FORMAT_GRAY, w, h, {mask.data()}, {w}};
  PIXB_OFFSCREEN* image = nullptr;
  EXPECT_EQ(ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &user, 1), 3);
  // One blob over a still scene: every other frame shows the same there, so
  // the first one qualifies and is blended in.
  std::fill(mask.begin(), mask.end(), 0);
  for (int32_t y = 10; y < 30; ++y)
    for (int32_t x = 10; x < 30; ++x) mask[y * w + x] = 200;
  EXPECT_EQ(ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &user, 1), 0);
}

}  // namespace

namespace {

// A painted set of one region over a rect of the mask (w x h, mask pixels).
struct PaintedSet {
  TRegionLabel T{};
  std::vector<uint8_t> blob;
  PaintedSet(int32_t w, int32_t h, const MRECT& r) : blob(size_t(w) * h, 0) {
    EXPECT_EQ(ZELKTRegionLabel_Init(nullptr, &T, 0, 0, w, h, w, h, 10), 0);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) blob[size_t(y) * w + x] = 255;
    EXPECT_EQ(ZELKTRegionLabel_RegionLabel(nullptr, &T, blob.data(), 8, 255, 1), 1);
  }
  ~PaintedSet() { ZELKTRegionLabel_Clear(nullptr, &T); }
  int32_t area() const { return T.regions[0].area; }
};

// A square of the scene as it shows in the reference, in manual-image pixels.
MRECT squareInManual(const Painted& p, const Square& s) {
  const int32_t ref = p.engine->selector->referenceIndex;
  const MRECT& c = p.engine->selector->cropRect;
  const int32_t x = s.x + s.vx * ref - c.left, y = s.y + s.vy * ref - c.top;
  return MRECT{x, y, x + s.size, y + s.size};
}

// The same in mask pixels, `inset` in from each side.
MRECT squareInMask(const Painted& p, const Square& s, int32_t inset) {
  const MRECT m = squareInManual(p, s);
  const int32_t N = p.engine->ratio;
  return MRECT{m.left / N + inset, m.top / N + inset, m.right / N - inset, m.bottom / N - inset};
}

// The manual-mode utilities on a processed burst: the painted square moves
// in the reference only, so the reference's own motion covers it and the
// square's source frame does not.
// Largest block the pool gives in one piece now.
uint32_t largestBlock(MHandle pool, uint32_t upTo) {
  uint32_t lo = 0, hi = upTo;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo + 1) / 2;
    if (void* b = MMemAlloc(pool, mid)) {
      MMemFree(pool, b);
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Holds every block of the pool but one of `room` bytes (none for 0).
// Marked, the room is filled with one byte value before it is given back:
// reached() then tells how far into it what ran since has written. A
// marked room is kept apart from the pool's untouched tail by a small
// block held above it, so that each block taken from the room leaves the
// header of the room's rest at its end: what was written reaches the end
// of the highest block taken, written into or not.
struct Squeeze {
  static constexpr uint8_t kMark = 0xA5;
  MHandle pool;
  std::vector<void*> held;
  uint8_t* roomStart = nullptr;
  uint32_t roomBytes = 0;
  Squeeze(MHandle memory, uint32_t room, uint32_t upTo, bool mark = false) : pool(memory) {
    void* kept = room ? MMemAlloc(pool, room) : nullptr;
    EXPECT_TRUE(!room || kept) << room;
    if (kept && mark) held.push_back(MMemAlloc(pool, 1));
    while (const uint32_t n = largestBlock(pool, upTo)) held.push_back(MMemAlloc(pool, n));
    if (kept && mark) {
      roomStart = static_cast<uint8_t*>(kept);
      roomBytes = room;
      memset(roomStart, kMark, room);
    }
    if (kept) MMemFree(pool, kept);
  }
  ~Squeeze() {
    for (void* b : held) MMemFree(pool, b);
  }
  // Bytes from the start of the marked room to its last byte written.
  uint32_t reached() const {
    static const std::vector<uint8_t> marks(4096, kMark);
    uint32_t end = roomBytes;
    while (end > 0) {
      const uint32_t n = std::min<uint32_t>(end, uint32_t(marks.size()));
      if (memcmp(roomStart + end - n, marks.data(), n) != 0) break;
      end -= n;
    }
    while (end > 0 && roomStart[end - 1] == kMark) --end;
    return end;
  }
};

TEST(PaintedRemoval, RegionUtilitiesOnAProcessedBurst) {
  const BurstScene& scene = squaresScene();
  Painted& p = freshSquares();
  ASSERT_EQ(p.status, MOR_MOVING_OBJECTS);
  ZELK_ENGINE* e = p.engine;
  FrameSelector* f = e->selector;
  const int32_t ref = f->referenceIndex;
  const int32_t w = maskSide(e->manualImage->width), h = maskSide(e->manualImage->height);
  const MRECT sq = squareInMask(p, scene.squares[0], 4);
  PaintedSet over(w, h, sq), off(w, h, MRECT{sq.left, sq.top + 60, sq.right, sq.bottom + 60});
  const int32_t object = f->objectSet->labelMap[((sq.top + sq.bottom) / 2) * f->objectSet->width + (sq.left + sq.right) / 2] - 1;
  ASSERT_GE(object, 0);
  const int32_t source = e->objectSourceFrame[object];
  ASSERT_GE(source, 0);
  ASSERT_NE(source, ref);
  EXPECT_EQ(FindMostLikelyRegion_Crossed(e, &over.T, 0), source);
  EXPECT_EQ(FindMostLikelyRegion_Crossed(e, &off.T, 0), -1);

  BlockOffset* sourceGrid = GetRightBlockOffset(e, source);
  ASSERT_NE(sourceGrid, nullptr);
  BlockOffset* refGrid = ZELKFrameGrid(e, ref, &p.set, p.set.frames[ref]);
  ASSERT_NE(refGrid, nullptr);
  EXPECT_LE(CheckRemoved(e, sourceGrid, &over.T, 0, source), over.area() / 10);
  EXPECT_GT(CheckRemoved(e, refGrid, &over.T, 0, ref), over.area() * 9 / 10);
  EXPECT_EQ(CheckRemoved(e, refGrid, &off.T, 0, ref), 0);
  {
    // The count at the region's pixels is the count of the frame's whole
    // mask shifted and turned by the imaging library's mask warps: for
    // every frame, through its own grid, the reference's, none (unturned)
    // and a grid whose nodes move by several pixels each way (a turn), over
    // regions inside and at the right and bottom edges of the picture.
    // It takes no memory: with no room at all the count is the same.
    const int32_t rw = f->rw, rh = f->rh, N = f->ratio;
    BlockOffset bent = *sourceGrid;
    const size_t nodes = size_t(bent.gridWidth) * bent.gridHeight;
    std::vector<int32_t> ox(bent.offsetX, bent.offsetX + nodes), oy(bent.offsetY, bent.offsetY + nodes);
    std::vector<int32_t> sx(bent.stepX, bent.stepX + nodes), sy(bent.stepY, bent.stepY + nodes);
    // Node k moves by dx(k), dy(k) pixels (offsets held shifted left by the
    // block shift, steps as the next column's offset minus this one's).
    const auto dx = [&](size_t k) {
      return int32_t((k / bent.gridWidth * 7 + k % bent.gridWidth * 3) % 13) - 6;
    };
    const auto dy = [&](size_t k) {
      return int32_t((k % bent.gridWidth * 5 + k / bent.gridWidth * 11) % 11) - 5;
    };
    const int32_t unit = 4;
    for (size_t k = 0; k < nodes; ++k) {
      ox[k] += dx(k) * unit * (1 << bent.blockShift);
      oy[k] += dy(k) * unit * (1 << bent.blockShift);
      if (k % bent.gridWidth + 1 < size_t(bent.gridWidth)) {
        sx[k] += (dx(k + 1) - dx(k)) * unit;
        sy[k] += (dy(k + 1) - dy(k)) * unit;
      }
    }
    bent.stepX = sx.data();
    bent.stepY = sy.data();
    bent.offsetX = ox.data();
    bent.offsetY = oy.data();
    PaintedSet edge(w, h, MRECT{w - 25, h - 20, w, h});
    PaintedSet band(w, h, MRECT{0, sq.top - 10, w, sq.bottom + 10});
    const uint32_t all = largestBlock(f->memory, uint32_t(p.block.size()));
    int32_t counted = 0, turnedApart = 0, shiftedApart = 0;
    const auto one = [&](const BlockOffset* grid, const PaintedSet& region, int32_t fr, bool roomless) {
      std::vector<uint8_t> whole(size_t(rw) * rh, 0);
      ASSERT_EQ(ZELKShiftMask(nullptr, roundAway(f->dx[fr]), roundAway(f->dy[fr]),
                              f->motionMasks[fr]->plane[0], whole.data(), rw, rh), 0);
      const std::vector<uint8_t> shifted = whole;
      if (grid) {
        ASSERT_EQ(ZELKrotateMask(nullptr, grid, whole.data(), whole.data(), rw, rh, N), 0);
      }
      const int32_t ox = f->cropRect.left / N, oy = f->cropRect.top / N;
      const int32_t want = CountRegionOnMask(&region.T, 0, whole.data(), rw, rh, ox, oy);
      EXPECT_EQ(CheckRemoved(e, grid, &region.T, 0, fr), want)
          << "frame " << fr << " grid " << grid << " region " << &region << " shift " << f->dx[fr] << ","
          << f->dy[fr];
      if (roomless) {
        Squeeze squeeze(f->memory, 0, all);
        EXPECT_EQ(CheckRemoved(e, grid, &region.T, 0, fr), want) << "frame " << fr << ", no room";
      }
      counted += want > 0;
      turnedApart += grid == &bent && want != CountRegionOnMask(&region.T, 0, shifted.data(), rw, rh, ox, oy);
      shiftedApart += want != CountRegionOnMask(&region.T, 0, f->motionMasks[fr]->plane[0], rw, rh, ox, oy);
    };
    for (int32_t fr = 0; fr < f->frameCount; ++fr) {
      const BlockOffset* own = GetRightBlockOffset(e, fr);
      for (const BlockOffset* grid : {own, static_cast<const BlockOffset*>(refGrid),
                                      static_cast<const BlockOffset*>(nullptr),
                                      static_cast<const BlockOffset*>(&bent)})
        for (const PaintedSet* region : {&over, &edge, &band}) one(grid, *region, fr, region == &over);
      // The frame's whole offset, rounded away from zero either way.
      const float keep[2] = {f->dx[fr], f->dy[fr]};
      f->dx[fr] = 3.5f - 2.0f * fr;
      f->dy[fr] = -2.5f + 1.4f * fr;
      for (const PaintedSet* region : {&over, &band}) one(&bent, *region, fr, false);
      f->dx[fr] = keep[0];
      f->dy[fr] = keep[1];
    }
    EXPECT_GT(counted, 8) << "too few regions over moving pixels to compare";
    EXPECT_GT(turnedApart, 0) << "the bent grid never changed a count";
    EXPECT_GT(shiftedApart, 0) << "neither shift nor grid ever changed a count";
  }

  // The first frame other than the reference that is still there.
  const int32_t first = ref == 0 ? 1 : 0;
  EXPECT_EQ(Manual_FindRefImg(e, &p.set, &over.T, 0), first);
  EXPECT_NE(GetRightBlockOffset(e, first), nullptr);

  // Mask pixels under the frame's own motion become 128.
  for (const auto& c : {std::make_pair(ref, refGrid), std::make_pair(source, sourceGrid)}) {
    std::vector<uint8_t> mask = over.blob;
    ASSERT_EQ(RemendUserMask(e, c.second, mask.data(), w, h, c.first), 0);
    int32_t marked = 0, kept = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (!over.blob[i]) continue;
      marked += mask[i] == 128;
      kept += mask[i] == 255;
    }
    if (c.first == ref) {
      EXPECT_GT(marked, over.area() * 9 / 10);
    } else {
      EXPECT_EQ(marked, 0);
      EXPECT_EQ(kept, over.area());
    }
  }

  // The older rect-copy path moves every object into set A once; objects
  // like those already in A stay.
  const int32_t objects = f->objectSet->count;
  ASSERT_EQ(objects, 3);
  ASSERT_EQ(DetectMovedObject_back(f, e->manualImage, e->autoResult, 0, 0, -1, -1), 0);
  EXPECT_EQ(f->setA.count, objects);
  EXPECT_EQ(f->objectSet->count, 0);
  for (int32_t i = 0; i < f->rw * f->rh; ++i) ASSERT_EQ(f->objectMask->plane[0][i], 0) << i;
  ASSERT_EQ(ProcessFrames_MOR(e, &p.set, 0), MOR_MOVING_OBJECTS);
  ASSERT_EQ(f->objectSet->count, objects);
  ASSERT_EQ(DetectMovedObject_back(f, e->manualImage, e->autoResult, 0, 0, -1, -1), 0);
  EXPECT_EQ(f->setA.count, objects);
  EXPECT_EQ(f->objectSet->count, objects);
}

// A do request over a removed object whose pixels show the reference again
// fills it from the object's source frame.
TEST(PaintedRemoval, DoBlendsFromTheSourceFrame) {
  const BurstScene& scene = squaresScene();
  Painted& p = freshSquares();
  ASSERT_EQ(p.status, MOR_MOVING_OBJECTS);
  ZELK_ENGINE* e = p.engine;
  PIXB_OFFSCREEN* manual = e->manualImage;
  const MRECT& c = e->selector->cropRect;
  const int32_t ref = e->selector->referenceIndex;
  const Square& s = scene.squares[0];
  const MRECT sq = squareInManual(p, s);
  const int32_t x0 = sq.left, y0 = sq.top;
  PIXB_OFFSCREEN *image = nullptr, *mk = nullptr, *ed = nullptr;
  int32_t obj = -1;
  ASSERT_EQ(RemoveMoveObject_MOR(e, &image, &obj, &mk, &ed, &p.set, 0, x0 + s.size / 2, y0 + s.size / 2, 0),
            MOR_OBJECT_REMOVED);
  // The square back in the manual image, as the reference shows it.
  const auto distance = [&](const Nv21& want) {
    int64_t sum = 0, n = 0;
    for (int32_t y = y0 + 6; y < y0 + s.size - 6; ++y)
      for (int32_t x = x0 + 6; x < x0 + s.size - 6; ++x, ++n)
        sum += std::abs(manual->plane[0][size_t(y) * manual->pitch[0] + x] -
                        const_cast<Nv21&>(want).Y(x + c.left, y + c.top));
    return double(sum) / double(n);
  };
  for (int32_t y = y0 - 4; y < y0 + s.size + 4; ++y)
    for (int32_t x = x0 - 4; x < x0 + s.size + 4; ++x)
      manual->plane[0][size_t(y) * manual->pitch[0] + x] = p.frames[ref].Y(x + c.left, y + c.top);
  ASSERT_GT(distance(scene.clean), 40.0);
  const int32_t w = maskSide(manual->width), h = maskSide(manual->height);
  std::vector<uint8_t> mask(size_t(w) * h, 0);
  for (int32_t y = (y0 - 4) / 2; y < (y0 + s.size + 4) / 2; ++y)
    for (int32_t x = (x0 - 4) / 2; x < (x0 + s.size + 4) / 2; ++x) mask[size_t(y) * w + x] = 200;
  PIXB_OFFSCREEN user{PIXB_FORMAT_GRAY, w, h, {mask.data()}, {w}};
  EXPECT_EQ(ManualRemoveMoveObject_MOR(e, &image, &p.set, &user, 1), 0);
  EXPECT_LT(distance(scene.clean), 4.0) << "the square is filled from another frame";
}

}  // namespace

namespace {

// The bytes of an NV21 image, row by row (pitch padding left out).
std::vector<uint8_t> nv21Bytes(const PIXB_OFFSCREEN* m) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < m->height; ++y)
    v.insert(v.end(), m->plane[0] + size_t(y) * m->pitch[0], m->plane[0] + size_t(y) * m->pitch[0] + m->width);
  for (int32_t y = 0; y < (m->height + 1) / 2; ++y)
    v.insert(v.end(), m->plane[1] + size_t(y) * m->pitch[1], m->plane[1] + size_t(y) * m->pitch[1] + m->width);
  return v;
}

void setNv21Bytes(PIXB_OFFSCREEN* m, const std::vector<uint8_t>& v) {
  size_t k = 0;
  for (int32_t y = 0; y < m->height; ++y, k += m->width)
    memcpy(m->plane[0] + size_t(y) * m->pitch[0], v.data() + k, m->width);
  for (int32_t y = 0; y < (m->height + 1) / 2; ++y, k += m->width)
    memcpy(m->plane[1] + size_t(y) * m->pitch[1], v.data() + k, m->width);
}

// The painting is read row by row at its own pitch and left as given: a
// painting in a wider buffer (padding bytes painted too) blends what the
// same painting at pitch w blends.
// Removes square `s` by a tap and puts the reference back over it and 4
// pixels around it in the manual image, as a user sees the object return
// before painting it. Gives the square's place and the object's index.
void tapAndPutBack(Painted& p, const Square& s, MRECT* sq, int32_t* obj) {
  ZELK_ENGINE* e = p.engine;
  PIXB_OFFSCREEN* manual = e->manualImage;
  *sq = squareInManual(p, s);
  PIXB_OFFSCREEN *image = nullptr, *mk = nullptr, *ed = nullptr;
  *obj = -1;
  ASSERT_EQ(RemoveMoveObject_MOR(e, &image, obj, &mk, &ed, &p.set, 0, sq->left + s.size / 2,
                                 sq->top + s.size / 2, 0),
            MOR_OBJECT_REMOVED);
  const MRECT& c = e->selector->cropRect;
  const int32_t ref = e->selector->referenceIndex;
  for (int32_t y = sq->top - 4; y < sq->bottom + 4; ++y)
    for (int32_t x = sq->left - 4; x < sq->right + 4; ++x)
      manual->plane[0][size_t(y) * manual->pitch[0] + x] = p.frames[ref].Y(x + c.left, y + c.top);
}

TEST(PaintedRemoval, APaintingIsReadAtItsPitchAndNeverWritten) {
  const BurstScene& scene = squaresScene();
  std::vector<std::vector<uint8_t>> results;
  for (const int32_t pad : {0, 6}) {
    SCOPED_TRACE(pad);
    Painted& p = freshSquares();
    ASSERT_EQ(p.status, MOR_MOVING_OBJECTS);
    ZELK_ENGINE* e = p.engine;
    PIXB_OFFSCREEN* manual = e->manualImage;
    MRECT sq;
    int32_t obj;
    ASSERT_NO_FATAL_FAILURE(tapAndPutBack(p, scene.squares[0], &sq, &obj));
    PIXB_OFFSCREEN* image = nullptr;
    const int32_t w = maskSide(manual->width), h = maskSide(manual->height), pitch = w + pad;
    std::vector<uint8_t> mask(size_t(pitch) * h, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = w; x < pitch; ++x) mask[size_t(y) * pitch + x] = 255;  // not the painting's
    for (int32_t y = (sq.top - 4) / 2; y < (sq.bottom + 4) / 2; ++y)
      for (int32_t x = (sq.left - 4) / 2; x < (sq.right + 4) / 2; ++x) mask[size_t(y) * pitch + x] = 200;
    const std::vector<uint8_t> given = mask, before = nv21Bytes(manual);
    PIXB_OFFSCREEN user{PIXB_FORMAT_GRAY, w, h, {mask.data()}, {pitch}};
    EXPECT_EQ(ManualRemoveMoveObject_MOR(e, &image, &p.set, &user, 1), 0);
    EXPECT_TRUE(mask == given) << "the painting was written";
    results.push_back(nv21Bytes(manual));
    EXPECT_FALSE(results.back() == before);
    PIXB_OFFSCREEN narrow = user;
    narrow.pitch[0] = w - 1;
    EXPECT_EQ(ManualRemoveMoveObject_MOR(e, &image, &p.set, &narrow, 1), MRC_INVALID_PARAM);
    EXPECT_TRUE(nv21Bytes(manual) == results.back());
  }
  EXPECT_TRUE(results[0] == results[1]) << "a padded painting blends as a tight one";
}

// What one region's blend writes lies inside the area the request copies
// before it: at ratio 3, where the blend's rect rounds out to even sides and
// its reduced patch starts up to two pixels before that, for painted rects
// whose manual-image sides fall on every residue of 3 and of 2.
TEST(PaintedRemoval, ARegionBlendWritesOnlyInsideItsPaintedArea) {
  BurstScene scene(960, 720, 31);
  scene.squares.push_back({100, 150, 90, 180, 0, 230, 70, 190});
  ProcessedBurst p(scene);
  ASSERT_EQ(p.status, MOR_MOVING_OBJECTS);
  ZELK_ENGINE* e = p.engine;
  ASSERT_EQ(e->ratio, 3);
  PIXB_OFFSCREEN* manual = e->manualImage;
  ASSERT_EQ(manual->format, PIXB_FORMAT_YCBCR420_YPVU);
  FrameSelector* f = e->selector;
  const int32_t ref = f->referenceIndex, source = ref == 0 ? 1 : 0, N = e->ratio;
  const BlockOffset* grid = ZELKFrameGrid(e, source, &p.set, p.set.frames[ref]);
  ASSERT_NE(grid, nullptr);
  // Where the square stands in the reference, in manual-image pixels: the
  // source frame shows the background there.
  const MRECT sq = squareInManual(p, scene.squares[0]);
  const int32_t w = 2 * (manual->width / (2 * N)), h = 2 * (manual->height / (2 * N));
  ASSERT_EQ(w, f->objectMask->width);
  const std::vector<uint8_t> start = nv21Bytes(manual);
  int32_t blended = 0, blends = 0;
  for (int32_t dl = 0; dl < 6; ++dl)
    for (int32_t dt = 0; dt < 6; dt += 5) {
      if (kSanitized && dt != 5 * (dl % 2)) continue;
      ++blends;
      SCOPED_TRACE(testing::Message() << "shift " << dl << "," << dt);
      setNv21Bytes(manual, start);
      const MRECT r{(sq.left - 6) / N + dl, (sq.top - 6) / N + dt, (sq.right + 6) / N + dl,
                    (sq.bottom + 6) / N + dt};
      PaintedSet painted(w, h, r);
      std::vector<uint8_t> P = painted.blob, D(size_t(f->rw) * f->rh, 0);
      SetMask(P.data(), w, h, nullptr, 128, 0);
      const TRegion& g = painted.T.regions[0];
      const MRECT area = ZELKPaintedArea(e, g);
      ASSERT_EQ(ZELKBlendPainted(e, grid, p.set.frames[source], g, D.data(), P.data()), 0);
      const std::vector<uint8_t> after = nv21Bytes(manual);
      const int32_t W = manual->width, H = manual->height;
      int32_t outside = 0, changed = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const size_t i = size_t(y) * W + x;
          if (after[i] == start[i]) continue;
          ++changed;
          outside += x < area.left || x >= area.right || y < area.top || y >= area.bottom;
        }
      // A chroma pair belongs to the 2 x 2 pixels it covers; one of them
      // must lie inside.
      for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const size_t i = size_t(W) * H + size_t(y) * W + x;
          if (after[i] == start[i]) continue;
          const int32_t px = x & ~1, py = 2 * y;
          outside += px + 2 <= area.left || px >= area.right || py + 2 <= area.top || py >= area.bottom;
        }
      EXPECT_EQ(outside, 0) << "of " << changed << " changed pixels";
      blended += changed > 1000;
    }
  EXPECT_EQ(blends, kSanitized ? 6 : 12);
  EXPECT_EQ(blended, blends) << "every blend changes the picture";
}

// A painted request that runs out of memory comes back as out
// of memory with the manual image as it was, and the pool whole again; with
// just enough room the same request blends as an unhindered one does. The
// room is the one free block of a pool whose every other byte is held; the
// least room that succeeds is found to the unit, so one unit less fails in
// the request's hungriest step: the blend, or the source frame's grid when
// the request has to make it.
TEST(PaintedRemoval, ARequestOutOfMemoryIsReportedAndWritesNothing) {
  struct Case {
    const char* what;
    bool objects;    // the scene offers objects: the walk over painted regions
    bool freshGrid;  // each request makes its frame's grid again
    int32_t still;   // blocks planted by hand where nothing moves (0 to 2):
                     // the request falls back to the frame farthest from them
    bool overMover;  // the painting also covers where the object stands in
                     // its source frame: that frame's motion inside it turns
                     // the request to the farthest frame
    int32_t removed = 1;  // squares removed by a tap and painted, each its own
                          // region (with objects and no still block)
  };
  int32_t caseIndex = -1;
  for (const Case& c : {Case{"no objects: one painted blob", false, false, 0, false},
                        Case{"no objects, the grid made by the request", false, true, 0, false},
                        Case{"over a removed object", true, false, 0, false},
                        Case{"objects elsewhere, the farthest frame's grid made by the request", true, true, 1, false},
                        Case{"over an object and its place in the source frame", true, false, 0, true},
                        Case{"over two removed objects", true, false, 0, false, 2},
                        Case{"over three removed objects", true, false, 0, false, 3},
                        Case{"objects elsewhere, two still blocks from the farthest frames", true, true, 2, false}}) {
    ++caseIndex;
    SCOPED_TRACE(c.what);
    const BurstScene& scene = c.objects ? squaresScene() : stillScene();
    Painted& p = c.objects ? freshSquares() : freshStill();
    ASSERT_EQ(p.status, c.objects ? MOR_MOVING_OBJECTS : MOR_NO_MOVING_OBJECT);
    ZELK_ENGINE* e = p.engine;
    PIXB_OFFSCREEN* manual = e->manualImage;
    ASSERT_EQ(manual->format, PIXB_FORMAT_YCBCR420_YPVU);
    const int32_t w = maskSide(manual->width), h = maskSide(manual->height);
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    std::vector<MRECT> paints;
    if (c.still) {
      // Between the first two squares' paths; no frame holds the grid yet.
      for (int32_t k = 0; k < c.still; ++k) {
        const MRECT paint{100 + 70 * k, 62, 120 + 70 * k, 82};
        for (int32_t y = 2 * paint.top; y < 2 * paint.bottom; ++y)
          for (int32_t x = 2 * paint.left; x < 2 * paint.right; ++x)
            manual->plane[0][size_t(y) * manual->pitch[0] + x] ^= 0xFF;
        paints.push_back(paint);
      }
      FrameSelector* f = e->selector;
      while (f->blockOffsetCount > 0) ZELK_FreeBlockOffset(&f->blockOffsets[--f->blockOffsetCount], f->memory);
    } else if (c.objects) {
      // Remove squares by a tap, put the reference back over them and paint them.
      for (int32_t k = 0; k < c.removed; ++k) {
        const Square& s = scene.squares[k];
        MRECT sq;
        int32_t obj;
        ASSERT_NO_FATAL_FAILURE(tapAndPutBack(p, s, &sq, &obj));
        MRECT paint{(sq.left - 4) / 2, (sq.top - 4) / 2, (sq.right + 4) / 2, (sq.bottom + 4) / 2};
        if (c.overMover) {
          // Also where the square stands in the frame it was removed from.
          ASSERT_GE(obj, 0);
          const int32_t source = e->objectSourceFrame[obj];
          ASSERT_GE(source, 0);
          const int32_t shift = s.vx * (source - e->selector->referenceIndex) / e->ratio;
          paint.left = std::max(0, std::min(paint.left, paint.left + shift));
          paint.right = std::min(w, std::max(paint.right, paint.right + shift));
        }
        paints.push_back(paint);
      }
    } else {
      paints.push_back(MRECT{10, 10, 30, 30});
    }
    for (const MRECT& paint : paints)
      for (int32_t y = paint.top; y < paint.bottom; ++y)
        for (int32_t x = paint.left; x < paint.right; ++x) mask[size_t(y) * w + x] = 200;
    const std::vector<uint8_t> paintedMask = mask, start = nv21Bytes(manual);
    FrameSelector* f = e->selector;
    const int32_t gridsBefore = f->blockOffsetCount;
    const auto request = [&] {
      PIXB_OFFSCREEN user{PIXB_FORMAT_GRAY, w, h, {mask.data()}, {w}};
      PIXB_OFFSCREEN* image = nullptr;
      const MRESULT rc = ManualRemoveMoveObject_MOR(e, &image, &p.set, &user, 1);
      EXPECT_TRUE(mask == paintedMask) << "the request wrote into the painting (" << rc << ")";
      mask = paintedMask;
      while (c.freshGrid && f->blockOffsetCount > gridsBefore)
        ZELK_FreeBlockOffset(&f->blockOffsets[--f->blockOffsetCount], f->memory);
      return rc;
    };
    // Unhindered (also makes the grids the request keeps in the engine).
    ASSERT_EQ(request(), 0);
    const std::vector<uint8_t> blended = nv21Bytes(manual);
    ASSERT_NE(blended, start);
    // Every painted region is blended (luma rows lead the bytes).
    for (const MRECT& paint : paints) {
      int32_t changed = 0;
      for (int32_t y = 2 * paint.top; y < 2 * paint.bottom; ++y)
        for (int32_t x = 2 * paint.left; x < 2 * paint.right; ++x)
          changed += blended[size_t(y) * manual->width + x] != start[size_t(y) * manual->width + x];
      EXPECT_GT(changed, 1000)
          << "region at " << paint.left << "," << paint.top;
    }
    // The requests below run their stages on one crew of workers held for
    // them all (each request's own crew scope nests idle inside it): four
    // thread starts for the case instead of four a request. The crew keeps
    // no pool memory.
    ZELKWorkerCrewScope crew;
    ASSERT_TRUE(crew.running());
    MHandle pool = e->selector->memory;
    const uint32_t all = largestBlock(pool, uint32_t(p.block.size()));
    ASSERT_GT(all, 1u << 20);
    struct Outcome {
      MRESULT rc;
      std::vector<uint8_t> image;
    };
    const auto withRoom = [&](uint32_t room, uint32_t* reached = nullptr) {
      setNv21Bytes(manual, start);
      Outcome o{};
      {
        Squeeze squeeze(pool, room, all, reached != nullptr);
        o = Outcome{request(), nv21Bytes(manual)};
        if (reached) *reached = squeeze.reached();
      }
      EXPECT_EQ(largestBlock(pool, uint32_t(p.block.size())), all) << "room " << room << ": pool not whole";
      return o;
    };
    // Nearly the whole pool: a few units of its tail stay above the room.
    uint32_t lo = 0, hi = all - 4 * MMEM_UNIT_BYTES;  // fails with lo, succeeds with hi
    uint32_t reached = 0;
    ASSERT_EQ(withRoom(hi, &reached).rc, 0);
    if (kFindLeastRoom) {
      // The bracket starts from how far the request reached into that room
      // (with as much room its blocks fall where they fell there) and widens
      // by doubling steps until it holds the least room.
      const uint32_t guess = std::min(std::max(reached, MMEM_UNIT_BYTES), hi);
      if (withRoom(guess).rc == 0) {
        hi = guess;
        for (uint32_t step = MMEM_UNIT_BYTES; hi - lo > step; step *= 2) {
          if (withRoom(hi - step).rc != 0) {
            lo = hi - step;
            break;
          }
          hi -= step;
        }
      } else {
        lo = guess;
        for (uint32_t step = MMEM_UNIT_BYTES; hi - lo > step; step *= 2) {
          if (withRoom(lo + step).rc == 0) {
            hi = lo + step;
            break;
          }
          lo += step;
        }
      }
      while (hi - lo > MMEM_UNIT_BYTES) {
        const uint32_t mid = lo + (hi - lo) / 2;
        (withRoom(mid).rc == 0 ? hi : lo) = mid;
      }
      for (uint32_t room : {0u, hi / 2, hi - 4096, hi - MMEM_UNIT_BYTES, hi}) {
        const Outcome o = withRoom(room);
        if (room == hi) {
          EXPECT_EQ(o.rc, 0);
          EXPECT_TRUE(o.image == blended) << "just enough room blends as with plenty";
        } else {
          EXPECT_EQ(o.rc, MRC_NO_MEMORY) << "room " << room << " of " << hi;
          EXPECT_TRUE(o.image == start) << "room " << room << ": the manual image changed";
        }
      }
    } else {
      const Outcome none = withRoom(0);
      EXPECT_EQ(none.rc, MRC_NO_MEMORY) << "no room";
      EXPECT_TRUE(none.image == start) << "no room: the manual image changed";
    }
    // Every single pool allocation of the request failed in turn, the
    // region's motion count among them: each comes back as out of memory
    // with the manual image as it was and the pool whole. Under the
    // sanitizers every eighth allocation, starting at a different one for
    // each case (the plain build fails every one).
    int32_t failed = 0, wrong = 0;
    for (int32_t n = kSweepStride > 1 ? caseIndex % kSweepStride : 0; n < 20000; n += kSweepStride) {
      setNv21Bytes(manual, start);
      MMemFailPoolAllocation(n);
      const MRESULT rc = request();
      const bool reached = MMemPoolFailureAhead() < 0;
      MMemFailPoolAllocation(-1);
      EXPECT_EQ(largestBlock(pool, uint32_t(p.block.size())), all) << "allocation " << n << ": pool not whole";
      if (!reached) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(nv21Bytes(manual) == blended);
        break;
      }
      ++failed;
      if (rc != MRC_NO_MEMORY || nv21Bytes(manual) != start) {
        ++wrong;
        ADD_FAILURE() << "allocation " << n << " failed: " << rc << ", the manual image "
                      << (nv21Bytes(manual) == start ? "as it was" : "changed");
      }
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(wrong, 0) << "of " << failed << " failed allocations";
  }
}

}  // namespace

namespace {

int64_t clock_gettime_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A speckled painting (about one mask pixel in seven, scattered) makes
// hundreds of one-pixel regions. The request blends them on one crew of
// four workers: a handful of thread starts instead of eight a region, and
// the same picture as the walk that starts workers region by region.
TEST(PaintedRemoval, ASpeckledPaintingStartsOneCrewOfWorkers) {
  struct Run {
    MRESULT rc;
    int starts;
    double seconds;
    std::vector<uint8_t> before, image;
  };
  const auto speckled = [](int32_t w, int32_t h, const MRECT& area) {
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    uint32_t s = 12345u;
    for (int32_t y = area.top; y < area.bottom; ++y)
      for (int32_t x = area.left; x < area.right; ++x) {
        s = s * 1103515245u + 12345u;
        if ((s >> 16) % 7 == 0) mask[size_t(y) * w + x] = 200;
      }
    return mask;
  };
  // Over the whole picture (under the sanitizers a sixteenth of it, its
  // top-left corner: still hundreds of regions): the engine's entry against
  // the region walk called directly, which starts its workers stage by stage.
  const auto run = [&](bool entry) {
    Painted& p = freshSquares();
    EXPECT_EQ(p.status, MOR_MOVING_OBJECTS);
    PIXB_OFFSCREEN* manual = p.engine->manualImage;
    const int32_t w = maskSide(manual->width), h = maskSide(manual->height);
    std::vector<uint8_t> mask = speckled(w, h, kSanitized ? MRECT{0, 0, w / 4, h / 4} : MRECT{0, 0, w, h});
    PIXB_OFFSCREEN user{PIXB_FORMAT_GRAY, w, h, {mask.data()}, {w}};
    PIXB_OFFSCREEN* image = nullptr;
    threadstarts::starts = 0;
    Run r{};
    r.before = nv21Bytes(manual);
    const int64_t t0 = clock_gettime_ms();
    if (entry) {
      r.rc = ManualRemoveMoveObject_MOR(p.engine, &image, &p.set, &user, 1);
    } else {
      ThresholdMask(mask.data(), w, h, nullptr, 120, 1);
      r.rc = ManualDoRegion(p.engine, &p.set, mask.data());
    }
    r.starts = threadstarts::starts.load();
    r.seconds = double(clock_gettime_ms() - t0) / 1000;
    r.image = nv21Bytes(manual);
    return r;
  };
  const Run crew = run(true), walk = run(false);
  printf("speckled request: %d thread starts, %.2f s; region by region %d starts, %.2f s\n",
         crew.starts, crew.seconds, walk.starts, walk.seconds);
  EXPECT_TRUE(crew.rc == 0 || crew.rc == MOR_NO_OBJECT_AT_POINT) << crew.rc;
  EXPECT_EQ(crew.rc, walk.rc);
  EXPECT_FALSE(crew.image == crew.before) << "the regions were blended";
  EXPECT_GT(walk.starts, 20 * ZELK_WORKER_COUNT) << "the patch should make many regions";
  EXPECT_LE(crew.starts, 2 * ZELK_WORKER_COUNT);
  EXPECT_TRUE(crew.image == walk.image) << "the crew blends what the walk blends";
}

}  // namespace
