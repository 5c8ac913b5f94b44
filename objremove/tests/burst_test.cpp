#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/cmtracker.h"
#include "objremove/burst.h"
#include "objremove/morengine.h"
#include "objremove/refwork.h"
#include "objremove/tests/processedburst.h"
#include "platform/mmem.h"
#include "platform/tests/sanitized.h"

// Worker starts can be refused: the n-th start after FailAfter(n) fails.
static std::atomic<int> g_startsBeforeFailure{-1};
static std::atomic<int> g_starts{0};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* argument) noexcept {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  ++g_starts;
  const int left = g_startsBeforeFailure.load();
  if (left == 0) return EAGAIN;
  if (left > 0) g_startsBeforeFailure = left - 1;
  return real(thread, attr, routine, argument);
}

namespace {

struct FailAfter {
  explicit FailAfter(int n) { g_startsBeforeFailure = n; }
  ~FailAfter() { g_startsBeforeFailure = -1; }
};

constexpr int32_t W = 512, H = 384, K = 5;  // N = 2: reduced 256 x 192

// The test scenes made through raw pointers and the per-size noise are the
// frames of the plain per-pixel making through Nv21's accessors, one draw
// of the frame's generator a pixel: squares over the edges, over odd
// columns and rows (chroma pairs shared with the scenery), shown in some
// frames only, one over another; several sizes and seeds, every frame.
TEST(BurstScene, FramesAreThoseOfThePlainMaking) {
  struct Size { int32_t w, h; uint32_t seed; };
  for (const Size& z : {Size{64, 48, 3}, Size{26, 24, 5}, Size{W, H, 13}}) {
    BurstScene scene(z.w, z.h, z.seed);
    scene.squares = {{-5, 7, 13, 3, 1, 200, 90, 160}, {z.w - 9, z.h - 6, 11, -2, 0, 30, 140, 100, 0x15u},
                     {10, 11, 7, 1, 1, 120, 60, 210, 0x0Au}};
    BlurNoise luma(z.w, z.h, z.seed), chroma(z.w, z.h, z.seed + 1);
    Nv21 clean(z.w, z.h);
    for (int32_t y = 0; y < z.h; ++y)
      for (int32_t x = 0; x < z.w; ++x) {
        clean.Y(x, y) = luma.px[size_t(y) * z.w + x];
        const int32_t c = chroma.px[size_t(y) * z.w + x] - 128;
        clean.V(x, y) = uint8_t(128 + c / 6);
        clean.U(x, y) = uint8_t(128 - c / 8);
      }
    ASSERT_TRUE(clean.data == scene.clean.data) << z.w << "x" << z.h;
    for (int32_t i = 0; i < K; ++i) {
      Nv21 want(clean);
      std::mt19937 rng(1000u + uint32_t(i));
      for (int32_t y = 0; y < z.h; ++y)
        for (int32_t x = 0; x < z.w; ++x) {
          const int32_t n = int32_t(rng() % 5) - 2;
          want.Y(x, y) = uint8_t(std::min(255, std::max(0, want.Y(x, y) + n)));
          for (const Square& q : scene.squares)
            if (q.covers(i, x, y)) {
              want.Y(x, y) = q.Y;
              want.U(x, y) = q.U;
              want.V(x, y) = q.V;
            }
        }
      EXPECT_TRUE(scene.frame(i).data == want.data) << z.w << "x" << z.h << " frame " << i;
    }
  }
}

// The automatic mode, run when the test asks.
struct EngineRun : ProcessedBurst {
  explicit EngineRun(const BurstScene& scene) : ProcessedBurst(scene, 1, false) {}
  MRESULT process() { return ProcessFrames_MOR(engine, &set, 1); }
  const FrameSelector& f() const { return *engine->selector; }
  std::vector<uint8_t> result() const {
    const PIXB_OFFSCREEN* r = engine->autoResult;
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < r->height; ++y)
      out.insert(out.end(), r->plane[0] + size_t(y) * r->pitch[0],
                 r->plane[0] + size_t(y) * r->pitch[0] + r->width);
    for (int32_t y = 0; y < r->height / 2; ++y)
      out.insert(out.end(), r->plane[1] + size_t(y) * r->pitch[1],
                 r->plane[1] + size_t(y) * r->pitch[1] + r->width);
    return out;
  }
};

BurstScene twoSquares() {
  BurstScene s(W, H, 7);
  s.squares.push_back({40, 80, 56, 100, 0, 235, 60, 200});
  s.squares.push_back({440, 250, 48, -92, 0, 25, 190, 70});
  return s;
}

// One automatic run over twoSquares() that its tests share (each engine run
// costs seconds under emulation): the engine kept with its result, the
// worker starts it made and its answer.
struct SharedRun {
  BurstScene scene = twoSquares();
  EngineRun run{scene};
  int starts = 0;
  MRESULT rc = -1;
  SharedRun() {
    g_starts = 0;
    rc = run.process();
    starts = g_starts.load();
  }
};

SharedRun& twoSquaresRun() {
  static SharedRun shared;
  return shared;
}

TEST(BurstPipeline, RatioAndReducedSizeFollowTheFrameSize) {
  struct Case { int32_t w, h, rc, n, rw, rh; };
  const Case cases[] = {{4000, 3000, 0, 9, 444, 332}, {450, 350, 0, 1, 450, 350},
                        {451, 350, 0, 2, 224, 174},   {3264, 2448, 0, 8, 408, 306},
                        {768, 576, 0, 2, 384, 288},   {6301, 4000, 3, 14, 0, 0}};
  for (const Case& c : cases) {
    PIXB_OFFSCREEN frame{PIXB_FORMAT_YCBCR420_YPVU, c.w, c.h, {}, {}};
    PIXB_OFFSCREEN* list[1] = {&frame};
    ZELK_IMAGESET set{list, nullptr, 0, 1};
    int32_t n = 0, rw = 0, rh = 0;
    EXPECT_EQ(GetWholeSmallRatio(&set, &n), c.rc) << c.w;
    EXPECT_EQ(n, c.n) << c.w;
    if (c.rc) continue;
    ZELKReducedSize(c.w, c.h, n, &rw, &rh);
    EXPECT_EQ(rw, c.rw);
    EXPECT_EQ(rh, c.rh);
  }
  // Frames that need a ratio of 15 are refused before anything is made.
  PIXB_OFFSCREEN big{PIXB_FORMAT_YCBCR420_YPVU, 6301, 4000, {}, {}};
  PIXB_OFFSCREEN* list[1] = {&big};
  ZELK_IMAGESET set{list, nullptr, 0, 1};
  ZELK_MEMPARAM p{nullptr, 1 << 30, nullptr, nullptr};
  ZELK_ENGINE* e = nullptr;
  ASSERT_EQ(Init_MOR(&e, &p), 0);
  EXPECT_EQ(ProcessFrames_MOR(e, &set, 1), 3);
  EXPECT_EQ(e->selector, nullptr);
  UnInit_MOR(&e);
}

TEST(BurstPipeline, MemoryCheckWeighsTheLayout) {
  PIXB_OFFSCREEN frame{PIXB_FORMAT_YCBCR420_YPVU, 4000, 3000, {}, {}};
  PIXB_OFFSCREEN* list[1] = {&frame};
  ZELK_IMAGESET set{list, nullptr, 0, 1};
  ZELK_ENGINE e{};
  e.blockSize = 15728640 + 36000000;
  EXPECT_EQ(CheckMemory(&e, &set), 0);
  e.blockSize -= 1;
  EXPECT_EQ(CheckMemory(&e, &set), 4);
  frame.format = PIXB_FORMAT_YCBCR444_P;
  EXPECT_EQ(CheckMemory(&e, &set), 2);
}

TEST(BurstPipeline, AlignRectKeepsTheAspectOnMultiplesOfEight) {
  MRECT whole{0, 0, 768, 576};
  AlignRect(768, 576, &whole, 2);
  EXPECT_EQ(whole.left, 0);
  EXPECT_EQ(whole.top, 0);
  EXPECT_EQ(whole.right, 768);
  EXPECT_EQ(whole.bottom, 576);
  const MRECT cuts[] = {{12, 0, 768, 576}, {0, 6, 740, 576}, {30, 30, 700, 500}, {6, 6, 762, 570}};
  for (MRECT r : cuts) {
    const MRECT in = r;
    AlignRect(768, 576, &r, 2);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    EXPECT_EQ(w % 8, 0);
    EXPECT_EQ(h % 8, 0);
    EXPECT_NEAR(double(w) / h, 768.0 / 576.0, 0.03);
    EXPECT_GE(r.left, in.left);
    EXPECT_GE(r.top, in.top);
    EXPECT_LE(r.right, in.right);
    EXPECT_LE(r.bottom, in.bottom);
  }
  MRECT nothing{400, 300, 402, 302};  // margins that leave nothing: the whole frame
  AlignRect(768, 576, &nothing, 2);
  EXPECT_EQ(nothing.right - nothing.left, 768);
}

// The background model equals the static scene wherever the squares left it
// free in most frames, and the result shows the scene where the reference
// had a square.
TEST(BurstPipeline, MovingSquaresAreReplacedByTheScene) {
  const SharedRun& shared = twoSquaresRun();
  const BurstScene& scene = shared.scene;
  const EngineRun& run = shared.run;
  ASSERT_EQ(shared.rc, MOR_MOVING_OBJECTS);
  const FrameSelector& f = run.f();
  ASSERT_EQ(f.rw, 256);
  ASSERT_EQ(f.rh, 192);
  for (int32_t i = 0; i < K; ++i) {
    EXPECT_LT(std::fabs(f.dx[i]), 0.6f) << i;
    EXPECT_LT(std::fabs(f.dy[i]), 0.6f) << i;
  }
  int32_t checked = 0, off = 0;
  for (int32_t y = 0; y < f.rh; ++y)
    for (int32_t x = 0; x < f.rw; ++x) {
      int32_t covered = 0, sum = 0;
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) {
          covered = std::max(covered, scene.coverCount(K, 2 * x + dx, 2 * y + dy));
          sum +=
                 const_cast<Nv21&>(scene.clean).Y(2 * x + dx, 2 * y + dy);
        }
      if (covered > 2) continue;
      ++checked;
      const int32_t bg = f.background->plane[0][size_t(y) * f.background->pitch[0] + x];
      off += std::abs(bg - (sum + 2) / 4) > 3;
    }
  EXPECT_GT(checked, 45000);
  EXPECT_LE(off, checked / 200) << "background pixels more than 3 levels off the scene";

  const int32_t ref = f.referenceIndex;
  const MRECT& c = f.cropRect;
  const PIXB_OFFSCREEN* r = run.engine->autoResult;
  ASSERT_EQ(r->width, c.right - c.left);
  ASSERT_EQ(r->height, c.bottom - c.top);
  int64_t diff = 0, n = 0, worst = 0;
  for (const Square& s : scene.squares)
    for (int32_t y = s.y + s.vy * ref; y < s.y + s.vy * ref + s.size; ++y)
      for (int32_t x = s.x + s.vx * ref; x < s.x + s.vx * ref + s.size; ++x) {
        if (x < c.left || x >= c.right || y < c.top || y >= c.bottom) continue;
        const int32_t d = std::abs(r->plane[0][size_t(y - c.top) * r->pitch[0] + x - c.left] -
                                   const_cast<Nv21&>(scene.clean).Y(x, y));
        diff += d, ++n, worst = std::max<int64_t>(worst, d);
      }
  ASSERT_GT(n, 2500);
  EXPECT_LE(double(diff) / n, 3.0);
  EXPECT_LE(worst, 24);
  EXPECT_GE(f.removedCount, 2);
  for (int32_t i = 0; i < f.removedCount; ++i) {
    EXPECT_NE(f.removedRectSource[i], ref);
    EXPECT_GE(f.removedRects[i].left, 0);
    EXPECT_LE(f.removedRects[i].right, r->width);
    EXPECT_LE(f.removedRects[i].bottom, r->height);
  }
  // Progress: 1, + 7, 20, 30, + 10, + 5, ... 90, 100.
  ASSERT_GE(run.progress.size(), 7u);
  EXPECT_EQ(run.progress[0], 1);
  EXPECT_EQ(run.progress[1], 8);
  EXPECT_EQ(run.progress[2], 20);
  EXPECT_EQ(run.progress[3], 30);
  EXPECT_EQ(run.progress[4], 40);
  EXPECT_EQ(run.progress[5], 45);
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_EQ(run.progress[run.progress.size() - 2], 90);
  for (size_t n = 1; n < run.progress.size(); ++n) {
    EXPECT_GE(run.progress[n], run.progress[n - 1]) << "report " << n;
    EXPECT_TRUE(run.progress[n] < 100 || n + 1 == run.progress.size()) << "report " << n;
  }
}

TEST(BurstPipeline, StillBurstGivesNoMovingObject) {
  BurstScene scene(W, H, 11);
  EngineRun run(scene);
  ASSERT_EQ(run.process(), MOR_NO_MOVING_OBJECT);
  const FrameSelector& f = run.f();
  EXPECT_EQ(f.referenceIndex, 0);
  EXPECT_EQ(f.removedCount, 0);
  const MRECT& c = f.cropRect;
  const PIXB_OFFSCREEN* r = run.engine->autoResult;
  ASSERT_EQ(r->width, c.right - c.left);
  int32_t differ = 0;
  for (int32_t y = 0; y < r->height; ++y)
    for (int32_t x = 0; x < r->width; ++x)
      differ += r->plane[0][size_t(y) * r->pitch[0] + x] != run.frames[0].Y(x + c.left, y + c.top);
  EXPECT_EQ(differ, 0);
}

// A burst of one frame has nothing to remove and no other frame to judge a
// passer-by by: it answers its frame, not an error.
TEST(BurstPipeline, ABurstOfOneFrameGivesItsFrame) {
  BurstScene scene(W, H, 11);
  EngineRun run(scene);
  run.set.frameCount = 1;
  EXPECT_EQ(run.process(), MOR_NO_MOVING_OBJECT);
  EXPECT_EQ(run.f().removedCount, 0);
}

// Small bursts of even sides (the sizes the bridge takes): from the
// tracker's smallest frame on, a still burst runs to the end in both modes,
// each offset worker's pool holding its tracker however small the frame
// (44 x 34 to 50 x 38 once ran out of it); below it the frames are refused
// as bad input (never as a lack of memory), with nothing left made. Every
// size the tracker takes is the tracker's own test; one engine run costs a
// third of a second under emulation. Under the sanitizers, where what counts
// is the paths and not the sweep (the plain build's), every size refused
// runs, and of those taken the smallest, the two ends of the sizes whose
// pool once ran short and the largest.
TEST(BurstPipeline, SmallFramesRunOrAreRefusedAsBadInput) {
  const std::pair<int32_t, int32_t> sizes[] = {
      {16, 16}, {24, 24}, {26, 22}, {64, 22}, {24, 64}, {26, 24}, {40, 30}, {44, 34},
      {46, 36}, {48, 36}, {48, 38}, {48, 40}, {50, 38}, {52, 40}, {64, 64}};
  std::vector<uint8_t> block(size_t(16) << 20);  // the engine's base block and more
  const std::pair<int32_t, int32_t> sanitizedTaken[] = {{26, 24}, {44, 34}, {50, 38}, {64, 64}};
  int32_t ran = 0, runnable = 0;
  for (auto [w, h] : sizes) {
    const bool tooSmall = w < KOMG_MIN_WIDTH || h < KOMG_MIN_HEIGHT;
    if (kSanitized && !tooSmall &&
        std::find(std::begin(sanitizedTaken), std::end(sanitizedTaken), std::make_pair(w, h)) ==
            std::end(sanitizedTaken))
      continue;
    BurstScene scene(w, h, 5);
    std::vector<Nv21> frames;
    std::vector<PIXB_OFFSCREEN*> list;
    for (int32_t i = 0; i < K; ++i) frames.push_back(scene.frame(i));
    for (Nv21& f : frames) list.push_back(&f.img);
    ZELK_IMAGESET set{list.data(), nullptr, 0, K};
    for (int32_t mode : {1, 0}) {
      runnable += !tooSmall;
      ZELK_MEMPARAM p{block.data(), int32_t(block.size()), nullptr, nullptr};
      ZELK_ENGINE* e = nullptr;
      ASSERT_EQ(Init_MOR(&e, &p), 0);
      EXPECT_EQ(ProcessFrames_MOR(e, &set, mode), tooSmall ? MRC_INVALID_PARAM : MOR_NO_MOVING_OBJECT)
          << w << "x" << h << " mode " << mode;
      PIXB_OFFSCREEN* image = nullptr;
      EXPECT_EQ(GetResultImage_MOR(e, &image), tooSmall ? 3 : 0) << w << "x" << h;
      if (tooSmall) {
        EXPECT_EQ(e->selector, nullptr) << w << "x" << h;
      }
      ran += image != nullptr;
      UnInit_MOR(&e);
      if (tooSmall || w > 52) break;  // both modes where the pool ran short
    }
  }
  EXPECT_EQ(ran, runnable);
  EXPECT_EQ(runnable, kSanitized ? 7 : 19);
}

TEST(BurstPipeline, CallbackValueStopsTheRun) {
  const BurstScene scene = twoSquares();
  EngineRun run(scene);
  run.stopAt = 20;
  run.stopWith = 12;
  EXPECT_EQ(run.process(), 12);
  EXPECT_EQ(run.progress.back(), 20);
  EXPECT_EQ(run.f().codebook, nullptr);
}

TEST(BurstPipeline, FourWorkerRunsAreDeterministic) {
  const SharedRun& shared = twoSquaresRun();
  const EngineRun& b = shared.run;
  EngineRun a(shared.scene);
  ASSERT_EQ(a.process(), MOR_MOVING_OBJECTS);
  ASSERT_EQ(shared.rc, MOR_MOVING_OBJECTS);
  EXPECT_EQ(a.result(), b.result());
  ASSERT_EQ(a.f().removedCount, b.f().removedCount);
  for (int32_t i = 0; i < a.f().removedCount; ++i) {
    EXPECT_EQ(a.f().removedRects[i].left, b.f().removedRects[i].left);
    EXPECT_EQ(a.f().removedRects[i].bottom, b.f().removedRects[i].bottom);
  }
  // A second run on the same context gives the same picture.
  ASSERT_EQ(a.process(), MOR_MOVING_OBJECTS);
  EXPECT_EQ(a.result(), b.result());
}

// A scene without texture gives the tracker no reference point, so no
// frame's global offset can be measured ("offset unknown"): every frame keeps
// (0, 0) and the run goes on, as in best shot.
TEST(BurstPipeline, UnknownGlobalOffsetKeepsZeroAndTheRunGoesOn) {
  BurstScene scene(W, H, 7);
  for (auto& b : scene.clean.data) b = 120;
  EngineRun run(scene);
  const MRESULT rc = run.process();
  EXPECT_TRUE(rc == MOR_NO_MOVING_OBJECT || rc == MOR_MOVING_OBJECTS) << rc;
  for (int32_t i = 0; i < K; ++i) {
    EXPECT_EQ(run.f().dx[i], 0.0f) << i;
    EXPECT_EQ(run.f().dy[i], 0.0f) << i;
  }
}

// A frame of which the tracker can measure nothing though frame 0 has
// points (here another scene altogether: no point comes back, from no
// guess of the offset) is not taken as still: the burst is refused with
// frame 0 as it is and nothing removed.
TEST(BurstPipeline, AnOffsetThatStaysUnknownRefusesTheBurst) {
  BurstScene scene = twoSquares();
  EngineRun run(scene);
  const BurstScene other(W, H, 1234);
  std::copy(other.clean.data.begin(), other.clean.data.end(), run.frames[3].data.begin());
  ASSERT_EQ(run.process(), MOR_TOO_LITTLE_REMOVED);
  EXPECT_EQ(run.f().referenceIndex, 0);
  EXPECT_EQ(run.f().removedCount, 0);
  const std::vector<uint8_t> result = run.result();
  const std::vector<uint8_t>& first = run.frames[0].data;
  ASSERT_EQ(result.size(), first.size());
  EXPECT_TRUE(result == first);
}

// A worker that cannot start fails the call with 4 in every stage that
// works on buffers of its own; the context stays usable. The removal's
// stages run on a crew of four started last: when its last worker is
// refused, the stages start their own, are refused too, and the call fails
// the same way. (A blend worker that cannot start runs on the caller: the
// local blend's own test.)
TEST(BurstPipeline, RefusedWorkerFailsTheCall) {
  const SharedRun& clean = twoSquaresRun();
  const BurstScene& scene = clean.scene;
  ASSERT_EQ(clean.rc, MOR_MOVING_OBJECTS);
  const int starts = clean.starts;
  const std::vector<uint8_t> expected = clean.run.result();
  ASSERT_EQ(starts, 16) << "three stages of four workers, then the crew";
  // Down-scaling, offsets, motion maps, the crew.
  for (int n : {0, 4, 8, starts - 1}) {
    EngineRun run(scene);
    {
      FailAfter refuse(n);
      EXPECT_EQ(run.process(), 4) << "start " << n << " of " << starts;
    }
    if (n != 8 && n != starts - 1) continue;
    ASSERT_EQ(run.process(), MOR_MOVING_OBJECTS);
    EXPECT_EQ(run.result(), expected) << n;
  }
}

// A frame of the scene turned by `degrees` (clockwise as seen) and enlarged
// by `zoom` about the centre, and its exposure moved by `ev` stops (linear
// light, encoded with gamma 2.2): bilinear luma, nearest chroma.
Nv21 moved(const Nv21& src, double degrees, double zoom, double ev = 0) {
  Nv21 out(src);
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = src.w / 2.0, cy = src.h / 2.0, gain = std::pow(2.0, ev / 2.2);
  Nv21& in = const_cast<Nv21&>(src);
  for (int32_t y = 0; y < src.h; ++y)
    for (int32_t x = 0; x < src.w; ++x) {
      // The point shown at (x, y): the inverse turn and zoom.
      const double px = x - cx, py = y - cy;
      const double u = (c * px + s * py) / zoom + cx, v = (-s * px + c * py) / zoom + cy;
      const double fu = std::min(std::max(u, 0.0), src.w - 1.001);
      const double fv = std::min(std::max(v, 0.0), src.h - 1.001);
      const int32_t iu = int32_t(fu), iv = int32_t(fv);
      const double du = fu - iu, dv = fv - iv;
      const double l = (in.Y(iu, iv) * (1 - du) + in.Y(iu + 1, iv) * du) * (1 - dv) +
                       (in.Y(iu, iv + 1) * (1 - du) + in.Y(iu + 1, iv + 1) * du) * dv;
      out.Y(x, y) = uint8_t(std::min(255.0, l * gain + 0.5));
      out.V(x, y) = in.V(int32_t(fu + 0.5), int32_t(fv + 0.5));
      out.U(x, y) = in.U(int32_t(fu + 0.5), int32_t(fv + 0.5));
    }
  return out;
}

// How far a similarity moves the corner (w / 2, h / 2) from the centre,
// the matrix applied to the point.
double cornerShift(double degrees, double zoom, int32_t w, int32_t h) {
  const double a = degrees * M_PI / 180, px = w / 2.0, py = h / 2.0;
  const double qx = zoom * (std::cos(a) * px - std::sin(a) * py);
  const double qy = zoom * (std::sin(a) * px + std::cos(a) * py);
  return std::hypot(qx - px, qy - py);
}

TEST(BurstPipeline, CornerMisalignmentOfTurnsAndZooms) {
  struct Case { double degrees, zoom; int32_t w, h; };
  const Case cases[] = {{0.3, 1, 444, 332}, {-0.3, 1, 332, 444}, {0, 1.005, 444, 332},
                        {0, 0.995, 384, 288}, {0.25, 1.004, 256, 192}, {0, 1, 450, 350}};
  for (const Case& c : cases)
    EXPECT_NEAR(ZELKCornerMisalignment(float(c.degrees), float(c.zoom), c.w, c.h),
                1000 * cornerShift(c.degrees, c.zoom, c.w, c.h), 2.0)
        << c.degrees << " " << c.zoom;
}

// A selector over five made-up reduced frames (luma of the given frames,
// grey chroma), its offsets zero.
struct MadeUpBurst {
  ImageLink link{};
  FrameSelector* f = nullptr;
  MadeUpBurst(const std::vector<Nv21>& frames) {
    const int32_t w = frames[0].w, h = frames[0].h, k = int32_t(frames.size());
    EXPECT_EQ(CreateFrameSelector(&f, &link, PIXB_FORMAT_YCBCR444_P, w, h, 1, nullptr), 0);
    f->frameCount = k;
    f->reducedFrames = static_cast<PIXB_OFFSCREEN**>(MMemAlloc(nullptr, k * sizeof(void*)));
    f->dx = static_cast<float*>(MMemAlloc(nullptr, 2 * k * sizeof(float)));
    f->dy = f->dx + k;
    for (int32_t i = 0; i < k; ++i) {
      f->reducedFrames[i] = nullptr;
      EXPECT_EQ(ZELKCreateImage_XEL(&f->reducedFrames[i], w, h, PIXB_FORMAT_YCBCR444_P, nullptr), 0);
      PIXB_OFFSCREEN* r = f->reducedFrames[i];
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          r->plane[0][size_t(y) * r->pitch[0] + x] = const_cast<Nv21&>(frames[i]).Y(x, y);
          r->plane[1][size_t(y) * r->pitch[1] + x] = r->plane[2][size_t(y) * r->pitch[2] + x] = 128;
        }
      f->dx[i] = f->dy[i] = 0;
    }
  }
  ~MadeUpBurst() { ReleaseFrameSelector(&f); }
  uint8_t Y(int32_t i, int32_t x, int32_t y) const {
    const PIXB_OFFSCREEN* r = f->reducedFrames[i];
    return r->plane[0][size_t(y) * r->pitch[0] + x];
  }
};

// Misalignment at the corners of the reduced frame (pixels) that the
// difference maps still tell from movers, and one they no longer do (bursts
// turned and zoomed at two working sizes keep their movers from 2.2 on).
constexpr double kTakenShift = 1.8, kRefusedShift = 2.2;

// The turn gate on made-up frames: frames shifted and brightened or darkened
// by 0.6 EV line up (their turn measured after their exposure is matched);
// one frame turned or zoomed alone is measured as the corners it moves, and
// refused just over the limit, taken just under it. Under the sanitizers,
// where what counts is the paths the frames take and not the measure (which
// the plain build judges on every case), the turn the other way and the
// zoom taken are left out: a turn taken and refused, a zoom refused and the
// frames not turned still run.
TEST(BurstPipeline, AlignBurstMeasuresTurnAfterTheExposureMatch) {
  const int32_t w = 256, h = 192;
  BurstScene scene(w, h, 13);
  scene.squares.push_back({30, 120, 36, 40, 0, 230, 70, 200});
  const double half = 0.5 * std::hypot(w, h);
  const double under = kTakenShift / half, over = kRefusedShift / half;
  struct Case { double degrees, zoom; bool alignable, sanitized; };
  const Case cases[] = {{0, 1, true, true},
                        {under * 180 / M_PI, 1, true, true},   {over * 180 / M_PI, 1, false, true},
                        {-over * 180 / M_PI, 1, false, false},
                        {0, 1 + under, true, false},           {0, 1 - over, false, true}};
  const double ev[5] = {0, -0.6, 0, 0.6, 0.1};
  // Only frame 2 is turned or zoomed: the others are the same in every case.
  std::vector<Nv21> still;
  for (int32_t i = 0; i < 5; ++i) still.push_back(moved(scene.frame(i), 0, 1, ev[i]));
  for (const Case& c : cases) {
    if (kSanitized && !c.sanitized) continue;
    std::vector<Nv21> frames;
    for (int32_t i = 0; i < 5; ++i)
      frames.push_back(i == 1 ? moved(scene.frame(i), c.degrees, c.zoom, ev[i]) : still[size_t(i)]);
    MadeUpBurst b(frames);
    int32_t misalignment = -1;
    ASSERT_EQ(ZELKAlignBurst(b.f, 5, &misalignment), 0);
    EXPECT_NEAR(misalignment, 1000 * cornerShift(c.degrees, c.zoom, w, h), 120)
        << c.degrees << " " << c.zoom;
    EXPECT_EQ(ZELKAlignable(misalignment), c.alignable) << c.degrees << " " << c.zoom;
    for (int32_t i : {2, 3, 4}) {  // shifts of the frames not turned, whatever their exposure
      EXPECT_LT(std::fabs(b.f->dx[i]), 0.3f) << i;
      EXPECT_LT(std::fabs(b.f->dy[i]), 0.3f) << i;
    }
  }
}

// Through the engine: a burst with one frame turned just over the limit is
// refused (0x8003, frame 1 as it was, nothing removed); just under it the
// squares are removed.
TEST(BurstPipeline, OneFrameTurnedOverTheLimitIsRefused) {
  const double half = 0.5 * std::hypot(W / 2, H / 2);  // reduced by 2
  for (int32_t side : {-1, 1}) {
    const double degrees = (side > 0 ? kRefusedShift : kTakenShift) / half * 180 / M_PI;
    const BurstScene scene = twoSquares();
    EngineRun run(scene);
    const Nv21 turned = moved(run.frames[1], degrees, 1);  // frame 2 alone
    run.frames[1].data = turned.data;
    const MRESULT rc = run.process();
    if (side > 0) {
      EXPECT_EQ(rc, MOR_TOO_LITTLE_REMOVED);
      EXPECT_EQ(run.f().referenceIndex, 0);
      EXPECT_EQ(run.f().removedCount, 0);
      const PIXB_OFFSCREEN* r = run.engine->autoResult;
      ASSERT_EQ(r->width, W);
      ASSERT_EQ(r->height, H);
      int32_t differ = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) differ += r->plane[0][size_t(y) * r->pitch[0] + x] != run.frames[0].Y(x, y);
      EXPECT_EQ(differ, 0);
    } else {
      EXPECT_EQ(rc, MOR_MOVING_OBJECTS) << degrees;
      EXPECT_GE(run.f().removedCount, 2) << degrees;
    }
  }
}

// However many regions move, at most 30 removed rects are recorded.
// A large walker in one frame that carries a block of the tracked points
// with a motion of its own: half of frame 2 (the scene there shown 4 and 3
// pixels on, as a body covering it would move its own texture). The frames
// are not turned: the gate does not refuse the burst, and the two squares
// crossing it are removed.
TEST(BurstPipeline, ALargeWalkerInOneFrameIsNoTurn) {
  const BurstScene scene = twoSquares();
  EngineRun run(scene);
  Nv21& f = run.frames[1];
  const Nv21 plain = f;
  for (int32_t y = 20; y < 340; ++y)
    for (int32_t x = 150; x < 460; ++x) f.Y(x, y) = plain.data[size_t(y + 3) * W + x + 4];
  EXPECT_EQ(run.process(), MOR_MOVING_OBJECTS);
  EXPECT_GE(run.f().removedCount, 2);
}

TEST(BurstPipeline, RemovedRectsStopAtThirty) {
  const BurstScene scene = gridOf35Squares();
  EngineRun run(scene);
  ASSERT_EQ(run.process(), MOR_MOVING_OBJECTS);
  const FrameSelector& f = run.f();
  EXPECT_EQ(f.removedCount, 30);
  for (int32_t i = 0; i < f.removedCount; ++i) {
    EXPECT_LT(f.removedRects[i].left, f.removedRects[i].right);
    EXPECT_LE(f.removedRects[i].right, run.engine->autoResult->width);
  }
}

}  // namespace

namespace {

// The result is there only after a run that succeeded: not after Init, not
// after a refused first run, not after a run that failed half way.
TEST(BurstPipeline, NoResultWithoutASucceededRun) {
  const BurstScene scene = twoSquares();
  EngineRun run(scene);
  PIXB_OFFSCREEN* image = &run.frames[0].img;
  EXPECT_EQ(GetResultImage_MOR(run.engine, &image), 3);
  EXPECT_EQ(image, nullptr);
  // Frames of two sizes.
  PIXB_OFFSCREEN odd = run.frames[1].img;
  odd.width -= 2;
  PIXB_OFFSCREEN* list[K];
  for (int32_t i = 0; i < K; ++i) list[i] = &run.frames[i].img;
  list[1] = &odd;
  ZELK_IMAGESET mixed{list, nullptr, 0, K};
  EXPECT_EQ(ProcessFrames_MOR(run.engine, &mixed, 1), 2);
  EXPECT_EQ(GetResultImage_MOR(run.engine, &image), 3);
  EXPECT_EQ(image, nullptr);
  ASSERT_EQ(run.process(), MOR_MOVING_OBJECTS);
  ASSERT_EQ(GetResultImage_MOR(run.engine, &image), 0);
  EXPECT_EQ(image, run.engine->autoResult);
  {
    FailAfter refuse(0);
    EXPECT_EQ(run.process(), 4);
  }
  EXPECT_EQ(GetResultImage_MOR(run.engine, &image), 3);
  EXPECT_EQ(image, nullptr);
  ASSERT_EQ(run.process(), MOR_MOVING_OBJECTS);
  EXPECT_EQ(GetResultImage_MOR(run.engine, &image), 0);
}

}  // namespace

namespace {

// A set of rectangles as regions (label n + 1 for rectangle n): left, top,
// right, bottom, all inclusive.
struct RectSet {
  static constexpr int32_t Wd = 40, Ht = 30;
  std::vector<TRegion> regions;
  std::vector<int16_t> labels = std::vector<int16_t>(Wd * Ht, 0);
  TRegionLabel set{};
  explicit RectSet(const std::vector<MRECT>& rects) : regions(ZELK_REGIONS_PER_FRAME) {
    for (size_t n = 0; n < rects.size(); ++n) {
      const MRECT& r = rects[n];
      TRegion& g = regions[n];
      g.index = int32_t(n);
      g.left = r.left;
      g.top = r.top;
      g.right = r.right;
      g.bottom = r.bottom;
      g.area = (r.right - r.left + 1) * (r.bottom - r.top + 1);
      for (int32_t y = r.top; y <= r.bottom; ++y)
        for (int32_t x = r.left; x <= r.right; ++x) labels[y * Wd + x] = int16_t(n + 1);
    }
    set = TRegionLabel{regions.data(), labels.data(), 0, 0, Wd, Ht, Wd, Ht, int32_t(rects.size()),
                       ZELK_REGIONS_PER_FRAME};
  }
};

// A's movers that lie mostly (a fifth or more of them) inside a mover of B
// twenty times their size or more, at B's offset (A's pixel (x, y) on B's
// (x, y) + offset), are dropped: the same
// ones whether A is compacted, only its mask is drawn, or one region of B
// is asked about.
TEST(BurstPipeline, SmallMoversInsideALargeOneAreDroppedAlike) {
  // B: one mover of 20 x 20 = 400 pixels, columns and rows 5-24.
  const std::vector<MRECT> b = {{5, 5, 24, 24}};
  const std::vector<MRECT> a = {
      {10, 10, 11, 11},  // 4 px wholly inside
      {12, 12, 16, 16},  // 25 px inside: B is only 16 times larger
      {24, 20, 33, 20},  // 10 px: 1 inside at no offset, 4 at (-3, 0), 7 at (-6, -8)
      {25, 10, 26, 11},  // just beside B at no offset, inside at (-3, 0)
      {30, 2, 31, 3},    // far off
  };
  struct Case {
    int32_t offset[2];
    std::vector<bool> dropped;
  };
  const Case cases[] = {
      {{0, 0}, {true, false, false, false, false}},
      {{-3, 0}, {true, false, true, true, false}},
      {{-6, -8}, {false, false, true, false, false}},
  };
  for (const Case& c : cases) {
    const std::string at = std::to_string(c.offset[0]) + "," + std::to_string(c.offset[1]);
    std::vector<uint8_t> want(RectSet::Wd * RectSet::Ht, 0);
    int32_t kept = 0;
    for (size_t n = 0; n < a.size(); ++n) {
      if (c.dropped[n]) continue;
      ++kept;
      for (int32_t y = a[n].top; y <= a[n].bottom; ++y)
        for (int32_t x = a[n].left; x <= a[n].right; ++x) want[y * RectSet::Wd + x] = 255;
    }
    RectSet A(a), B(b);
    std::vector<uint8_t> mask(want.size(), 7);
    ASSERT_EQ(MaskBesideSingleObjects(&A.set, mask.data(), &B.set, c.offset), MRC_OK) << at;
    EXPECT_EQ(mask, want) << at;
    EXPECT_EQ(A.set.count, int32_t(a.size())) << at << ": A is left as it was";
    const int32_t anyDropped = kept < int32_t(a.size()) ? 1 : 0;
    EXPECT_EQ(CheckSingleObject(nullptr, &A.set, &B.set, 0, c.offset), anyDropped) << at;
    std::fill(mask.begin(), mask.end(), 7);
    ASSERT_EQ(RemoveSingleObject(nullptr, &A.set, mask.data(), &B.set, c.offset), MRC_OK) << at;
    EXPECT_EQ(mask, want) << at;
    EXPECT_EQ(A.set.count, kept) << at;
  }
}

}  // namespace
