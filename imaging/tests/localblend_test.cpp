#include "imaging/localblend.h"
#include "imaging/simpleblend.h"
#include "platform/mmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "imaging/tests/threadstarts.h"

namespace {

struct Grid {
  std::vector<int32_t> ox, oy, sx, sy;
  MeshGrid g{};
  Grid(int32_t gw, int32_t gh, int32_t dx, int32_t dy)
      : ox(gw * gh, dx * 256), oy(gw * gh, dy * 256), sx(gw * gh, 0), sy(gw * gh, 0) {
    g = MeshGrid{ox.data(), oy.data(), sx.data(), sy.data(), 8, 12, 128, 127, gw, gh};
  }
};

// NV21 frame: smooth texture plus noise, chroma gently varying.
struct Frame {
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> y, c;
  int32_t w, h;
  Frame(int32_t W, int32_t H, uint32_t seed) : y(size_t(W) * H), c(size_t((W + 1) / 2 * 2) * ((H + 1) / 2)), w(W), h(H) {
    img.format = 0x802;
    img.width = W;
    img.height = H;
    img.plane[0] = y.data();
    img.plane[1] = c.data();
    img.pitch[0] = W;
    img.pitch[1] = (W + 1) / 2 * 2;
    uint32_t s = seed;
    for (int32_t r = 0; r < H; ++r)
      for (int32_t x = 0; x < W; ++x) {
        s = s * 1103515245u + 12345u;
        const double v = 120 + 50 * std::sin(x / 23.0) * std::cos(r / 31.0) + ((s >> 16) % 5) - 2;
        y[r * W + x] = static_cast<uint8_t>(v);
      }
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(120 + (i % 7));
  }
  void square(int32_t x0, int32_t y0, int32_t side, uint8_t v) {
    for (int32_t r = y0; r < y0 + side; ++r)
      for (int32_t x = x0; x < x0 + side; ++x) y[r * w + x] = v;
  }
};

TEST(LocalBlend, AlignExamples) {
  MRECT a = {3, 5, 50, 41}, b = {3, 5, 50, 41};
  AlignRC(&a, 100, 80, &b, 100, 80, 4);
  EXPECT_EQ(std::vector<int32_t>({a.left, a.top, a.right, a.bottom}), std::vector<int32_t>({2, 4, 50, 36}));
  // An edge rounded up past the frame is kept inside it.
  MRECT c = {12, 0, 99, 8};
  AlignRC(&c, 99, 80, &b, 100, 80, 4);
  EXPECT_LE(c.right, 99);
  EXPECT_EQ(c.left, 12);
  EXPECT_EQ((c.right - c.left) % 8, 0);
  MRECT d = {1, 1, 101, 75};
  AlignRC(&d, 101, 75, &b, 100, 80, 2);
  EXPECT_LE(d.right, 101);
  EXPECT_LE(d.bottom, 75);
  std::vector<uint8_t> m(2 * 5, 0);
  m[1] = 255;
  EXPECT_EQ(fixMask(m.data(), 2, 5), 3);
  EXPECT_EQ(m[0], 0);
  std::vector<uint8_t> n(4 * 4, 0);
  n[1 * 4 + 1] = 255;
  n[1 * 4 + 2] = 255;
  EXPECT_EQ(fixMask(n.data(), 4, 4), 0);
  EXPECT_EQ(n[1 * 4 + 0], 255);
  EXPECT_EQ(n[1 * 4 + 3], 255);
  EXPECT_EQ(n[0 * 4 + 1], 255);
}

TEST(LocalBlend, StripBlendCellRules) {
  // Identity grid, N = 2, one row of cells: increment -128, weight 0, 255
  // with an increment past 255, and a feathered cell.
  Grid grid(3, 3, 0, 0);
  Frame src(16, 4, 1), dst(16, 4, 2), scratch(16, 32, 3);
  for (auto& v : src.y) v = 250;
  for (auto& v : dst.y) v = 100;
  const std::vector<uint8_t> before = dst.y;
  const MRECT R = {0, 0, 16, 4};
  std::vector<int8_t> inc = {-128, 0, 20, 0, 0, 0, 0, 0, -128, 0, 20, 0, 0, 0, 0, 0};
  std::vector<uint8_t> wt = {255, 0, 255, 2, 2, 2, 2, 2, 255, 0, 255, 2, 2, 2, 2, 2};
  std::vector<uint8_t> rg = {255, 0, 255, 6, 6, 6, 6, 6, 255, 0, 255, 6, 6, 6, 6, 6};
  ASSERT_EQ(ZELKrotateBlend(&grid.g, 2, &src.img, &scratch.img, &dst.img, &R, &R, &R, inc.data(),
                                 wt.data(), rg.data(), 8, 2),
            0);
  // The warp's valid area leaves two columns at each side.
  EXPECT_EQ(dst.y[2 * 16 + 2], before[2 * 16 + 2]);  // weight 0
  EXPECT_EQ(dst.y[2 * 16 + 4], 255);                 // 250 + 20, clamped
  // Cell 3 (columns 6, 7), row 2: weight 2 over 6; column 7 is odd and
  // nearer the left edge than the others -> weight 3: mean, truncated.
  EXPECT_EQ(dst.y[2 * 16 + 7], (100 * 3 + 250 * 3) / 6);
}

// Every feathered pixel of one strip against the rule written out here: the
// weight rises by the pixel's place inside its N-block, counted from the
// nearer edge of the warp's valid area, horizontally where that edge is a
// side (left or right) and vertically where it is the top or the bottom.
TEST(LocalBlend, FeatherFollowsTheNearerEdgeOfTheValidArea) {
  const int32_t W = 48, H = 32, N = 4, w = W / N, mapH = H / N, wt = 2, D = 12;
  Grid grid(3, 3, 0, 0);
  Frame src(W, H, 1), dst(W, H, 2), scratch(W, 32, 3), probe(W, 32, 4);
  for (auto& v : src.y) v = 250;
  for (auto& v : dst.y) v = 100;
  const MRECT R = {0, 0, W, H};
  // The valid area the warp gives this strip (its rows and columns enter the
  // distances).
  MRECT L = R;
  ASSERT_EQ(meshWarpRect(&grid.g, &src.img, &probe.img, &L, MESHWARP_STRIP), 0);
  ASSERT_LT(L.left, L.right);
  ASSERT_LT(L.top, L.bottom);
  std::vector<int8_t> inc(size_t(w) * mapH, 0);
  std::vector<uint8_t> wts(size_t(w) * mapH, wt), rg(size_t(w) * mapH, D);
  ASSERT_EQ(ZELKrotateBlend(&grid.g, N, &src.img, &scratch.img, &dst.img, &R, &R, &R, inc.data(),
                                 wts.data(), rg.data(), w, mapH),
            0);
  int32_t horizontal = 0, vertical = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int32_t got = dst.y[size_t(y) * W + x];
      // Every row of the strip; the columns of the valid area.
      if (x < L.left || x >= L.right) {
        ASSERT_EQ(got, 100) << x << "," << y;
        continue;
      }
      const int32_t dl = x - L.left, dr = L.right - 1 - x, dt = y - L.top, db = L.bottom - 1 - y;
      const int32_t rx = dl <= dr ? x % N : N - 1 - x % N, ry = dt <= db ? y % N : N - 1 - y % N;
      const bool side = std::min(dl, dr) < std::min(dt, db);
      (side ? horizontal : vertical) += 1;
      const int32_t p = wt + (side ? rx : ry);
      ASSERT_EQ(got, (100 * (D - p) + 250 * p) / D) << x << "," << y << (side ? " side" : " top/bottom");
    }
  // Both orientations and both ends of each were met.
  EXPECT_GT(horizontal, 20);
  EXPECT_GT(vertical, 20);
}

TEST(LocalBlend, MovedSquareIsReplacedByTheBackground) {
  const int32_t W = 160, H = 120, N = 2;
  Frame bg(W, H, 7);
  Frame dst = bg, src = bg;
  dst.img.plane[0] = dst.y.data();
  dst.img.plane[1] = dst.c.data();
  src.img.plane[0] = src.y.data();
  src.img.plane[1] = src.c.data();
  dst.square(60, 40, 24, 240);   // the object to remove
  src.square(110, 70, 24, 240);  // the same object, moved, in the other frame
  // Masks on the reduced grids.
  const int32_t rw = W / N, rh = H / N;
  std::vector<uint8_t> M1(rw * rh, 0), M2(rw * rh, 0);
  for (int32_t r = 35 / N; r < 35 / N + 34 / N; ++r)
    for (int32_t x = 55 / N; x < 55 / N + 34 / N; ++x) M2[r * rw + x] = 255;
  for (int32_t r = 65 / N; r < 65 / N + 34 / N; ++r)
    for (int32_t x = 105 / N; x < 105 / N + 34 / N; ++x) M1[r * rw + x] = 255;
  Grid grid(3, 3, 0, 0);
  std::vector<uint8_t> first;
  for (int run = 0; run < 3; ++run) {
    Frame out = dst;
    out.img.plane[0] = out.y.data();
    out.img.plane[1] = out.c.data();
    std::vector<uint8_t> m1 = M1, m2 = M2;
    MRECT r1 = {44, 28, 100, 84}, r2 = r1;
    ASSERT_EQ(LocalRotateAndBlend(nullptr, &grid.g, &src.img, nullptr, &out.img, nullptr, &r1, &r2, m1.data(),
                                  m2.data(), N, 2 * N, 0),
              0);
    if (run == 0) first = out.y;
    EXPECT_EQ(out.y, first);
    // Inside the object: the clean background within a few levels.
    int worst = 0;
    for (int32_t r = 40; r < 64; ++r)
      for (int32_t x = 60; x < 84; ++x) worst = std::max(worst, std::abs(out.y[r * W + x] - bg.y[r * W + x]));
    EXPECT_LE(worst, 6);
    // Along the region's border no step above the scene's own noise.
    int step = 0;
    for (int32_t r = 30; r < 80; ++r) {
      step = std::max(step, std::abs(out.y[r * W + 45] - bg.y[r * W + 45]));
      step = std::max(step, std::abs(out.y[r * W + 98] - bg.y[r * W + 98]));
    }
    EXPECT_LE(step, 5);
  }
}

TEST(LocalBlend, EdgesOddSizesAndRefusals) {
  for (auto [W, H] : {std::pair{98, 66}, std::pair{97, 65}}) {
    Frame src(W, H, 3), dst(W, H, 4);
    const int32_t N = 2, rw = 2 * (W / 4), rh = 2 * (H / 4);
    std::vector<uint8_t> M1(rw * rh, 0), M2(rw * rh, 0);
    for (int32_t x = 0; x < 10; ++x) M2[x] = 255;
    Grid grid(3, 3, 1, -1);
    for (MRECT r : {MRECT{0, 0, W, H}, MRECT{W - 40, H - 30, W, H}, MRECT{0, H - 20, 30, H}}) {
      MRECT r1 = r, r2 = r;
      std::vector<uint8_t> m1 = M1, m2 = M2;
      const MRESULT rc = LocalRotateAndBlend(nullptr, &grid.g, &src.img, nullptr, &dst.img, nullptr, &r1, &r2,
                                             m1.data(), m2.data(), N, 4, 0);
      EXPECT_TRUE(rc == 0 || rc == 2) << rc;
      EXPECT_LE(r2.right, W);
      EXPECT_LE(r2.bottom, H);
    }
  }
  Frame a(40, 40, 1), b(40, 40, 2);
  std::vector<uint8_t> m(400, 0);
  Grid grid(3, 3, 0, 0);
  MRECT r = {0, 0, 40, 40};
  EXPECT_EQ(LocalRotateAndBlend(nullptr, &grid.g, &a.img, nullptr, &b.img, nullptr, nullptr, &r, m.data(),
                                m.data(), 2, 4, 0),
            2);
}

TEST(LocalBlend, AWorkerThatCannotStartFailsTheCallCleanly) {
  const int32_t W = 64, H = 64, N = 2;
  Frame src(W, H, 5), dst(W, H, 6);
  const std::vector<uint8_t> before = dst.y, beforeChroma = dst.c;
  std::vector<uint8_t> M1(32 * 32, 0), M2(32 * 32, 0);
  for (int32_t i = 10; i < 20; ++i) M2[i * 32 + 12] = 255;
  Grid grid(3, 3, 0, 0);
  // The second warp worker is refused: 4, and nothing blended.
  {
    threadstarts::FailAfter fail(1);
    MRECT r1 = {8, 8, 56, 56}, r2 = r1;
    EXPECT_EQ(LocalRotateAndBlend(nullptr, &grid.g, &src.img, nullptr, &dst.img, nullptr, &r1, &r2,
                                  M1.data(), M2.data(), N, 4, 0),
              4);
  }
  EXPECT_EQ(dst.y, before);
  EXPECT_EQ(dst.c, beforeChroma);
}

// The blend writes the destination in place: a blend worker that cannot
// start runs on the calling thread, so the call blends all or nothing. The
// warp stage starts four workers first; then the k-th blend start is refused.
TEST(LocalBlend, ABlendWorkerThatCannotStartRunsOnTheCaller) {
  const int32_t W = 64, H = 160, N = 2;
  Frame src(W, H, 5), dst(W, H, 6);
  std::vector<uint8_t> M1(32 * 80, 0), M2(32 * 80, 0);
  for (int32_t r = 5; r < 75; ++r)
    for (int32_t x = 8; x < 24; ++x) M2[r * 32 + x] = 255;
  Grid grid(3, 3, 0, -4);
  auto run = [&](int refuseAfter, std::vector<uint8_t>* y, std::vector<uint8_t>* c) {
    Frame out = dst;
    out.img.plane[0] = out.y.data();
    out.img.plane[1] = out.c.data();
    std::vector<uint8_t> m1 = M1, m2 = M2;
    MRECT r1 = {0, 0, W, H}, r2 = r1;
    threadstarts::FailAfter fail(refuseAfter);
    const MRESULT rc = LocalRotateAndBlend(nullptr, &grid.g, &src.img, nullptr, &out.img, nullptr, &r1,
                                           &r2, m1.data(), m2.data(), N, 4, 0);
    *y = out.y;
    *c = out.c;
    return rc;
  };
  std::vector<uint8_t> wantY, wantC;
  ASSERT_EQ(run(-1, &wantY, &wantC), 0);
  ASSERT_NE(wantY, dst.y);
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> y, c;
    EXPECT_EQ(run(4 + k, &y, &c), 0) << "blend start " << k << " refused";
    EXPECT_EQ(y, wantY) << "blend start " << k << " refused";
    EXPECT_EQ(c, wantC) << "blend start " << k << " refused";
  }
}

// A blend member that fails (here: a grid the warp refuses) fails the stage
// with its code, and no worker has written: the destination is unchanged.
TEST(LocalBlend, AFailedBlendWorkerFailsTheStage) {
  const int32_t W = 64, H = 96, N = 2, w = 32, h = 48;
  Frame src(W, H, 5), dst(W, H, 6);
  const std::vector<uint8_t> before = dst.y, beforeChroma = dst.c;
  Grid grid(3, 3, 0, 0);
  grid.g.shift = 17;
  std::vector<int8_t> inc(size_t(w) * h, 0);
  std::vector<uint8_t> wt(size_t(w) * h, 255), rg(size_t(w) * h, 255);
  const MRECT R = {0, 0, W, H};
  EXPECT_EQ(rotateBlend(nullptr, &grid.g, &src.img, &dst.img, &R, &R, N, inc.data(), wt.data(), rg.data(),
                        w, h),
            2);
  EXPECT_EQ(dst.y, before);
  EXPECT_EQ(dst.c, beforeChroma);
  // The same maps with a sound grid replace the frame.
  grid.g.shift = 8;
  EXPECT_EQ(rotateBlend(nullptr, &grid.g, &src.img, &dst.img, &R, &R, N, inc.data(), wt.data(), rg.data(),
                        w, h),
            0);
  EXPECT_NE(dst.y, before);
}

TEST(LocalBlend, SingleThreadedBlendReplacesTheObject) {
  const int32_t W = 160, H = 120, N = 2;
  Frame bg(W, H, 9);
  Frame dst = bg, src = bg;
  dst.img.plane[0] = dst.y.data();
  dst.img.plane[1] = dst.c.data();
  src.img.plane[0] = src.y.data();
  src.img.plane[1] = src.c.data();
  dst.square(60, 40, 24, 240);
  const int32_t rw = W / N, rh = H / N;
  std::vector<uint8_t> M1(rw * rh, 0), M2(rw * rh, 0);
  for (int32_t r = 18; r < 34; ++r)
    for (int32_t x = 28; x < 44; ++x) M2[r * rw + x] = 255;
  MRECT r1 = {44, 28, 100, 84}, r2 = r1;
  ASSERT_EQ(LocalBlend(nullptr, &src.img, &dst.img, &r1, &r2, M1.data(), M2.data(), N, 2 * N), 0);
  int worst = 0;
  for (int32_t r = 40; r < 64; ++r)
    for (int32_t x = 60; x < 84; ++x) worst = std::max(worst, std::abs(dst.y[r * W + x] - bg.y[r * W + x]));
  EXPECT_LE(worst, 6);
  // Nothing outside R2 changes.
  for (int32_t r = 0; r < H; ++r) {
    for (int32_t x = 0; x < W; ++x) {
      if (x >= 44 && x < 100 && r >= 28 && r < 84) continue;
      ASSERT_EQ(dst.y[r * W + x], bg.y[r * W + x]) << x << "," << r;
    }
  }
  MRECT none = r1;
  EXPECT_EQ(LocalBlend(nullptr, nullptr, &dst.img, &none, &none, M1.data(), M2.data(), N, 4), 2);
}

}  // namespace

namespace {

// A refused blend leaves the caller's rects as given (odd edges the
// alignment would have rounded) and the destination untouched, in both
// local blends.
// A blend refused for want of memory, at every step that can run out in a
// pool too small for it, leaves the caller's masks, rects and destination
// byte for byte as given; the masks have 255s beside their borders, which a
// blend that is done completes into the border.
TEST(LocalBlend, ARefusalForMemoryKeepsTheMasks) {
  const int32_t W = 96, H = 80, N = 2, w = W / N, h = H / N;
  Frame src(W, H, 5), dst(W, H, 6);
  std::vector<uint8_t> M1(size_t(w) * h, 0), M2(size_t(w) * h, 0);
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      M1[y * w + x] = (x < 6 || y > h - 8) ? 255 : 0;
      M2[y * w + x] = (x > w - 10 || y < 5 || (x > 18 && x < 30 && y > 12 && y < 26)) ? 255 : 0;
    }
  Grid grid(3, 3, 0, 0);
  std::vector<uint8_t> buffer(1u << 20);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "single-threaded" : "rotate and blend");
    int refusals = 0, changedMasks = 0, changedRects = 0, changedImage = 0;
    bool done = false;
    // One blend in a pool of `size`, the allocation `failAt` from now failing
    // (-1: none); false when that allocation was never reached.
    const auto attempt = [&](uint32_t size, int32_t failAt) {
      MHandle pool = MMemMgrCreate(buffer.data(), size);
      EXPECT_NE(pool, nullptr);
      Frame out = dst;
      out.img.plane[0] = out.y.data();
      out.img.plane[1] = out.c.data();
      std::vector<uint8_t> m1 = M1, m2 = M2;
      MRECT r1 = {3, 5, 91, 77}, r2 = r1;
      MMemFailPoolAllocation(failAt);
      const MRESULT rc =
          which ? LocalBlend(pool, &src.img, &out.img, &r1, &r2, m1.data(), m2.data(), N, 4)
                : LocalRotateAndBlend(pool, &grid.g, &src.img, nullptr, &out.img, nullptr, &r1, &r2,
                                      m1.data(), m2.data(), N, 4, 0);
      const bool reached = failAt < 0 || MMemPoolFailureAhead() < 0;
      MMemFailPoolAllocation(-1);
      MMemMgrDestroy(pool);
      if (rc == 0) {
        done = true;
        EXPECT_NE(m2, M2) << "the blend that is done completes the mask borders";
        EXPECT_NE(out.y, dst.y);
        return reached;
      }
      ++refusals;
      EXPECT_EQ(rc, MRC_NO_MEMORY) << "pool of " << size << ", allocation " << failAt << " failing";
      const bool rects = r1.left == 3 && r1.top == 5 && r1.right == 91 && r1.bottom == 77 &&
                         r2.left == 3 && r2.top == 5 && r2.right == 91 && r2.bottom == 77;
      changedMasks += m1 != M1 || m2 != M2;
      changedRects += !rects;
      changedImage += out.y != dst.y || out.c != dst.c;
      return reached;
    };
    for (uint32_t size = 512; size <= buffer.size() && !done; size += 256) attempt(size, -1);
    // Then in a pool with room, each allocation failing in turn.
    for (int32_t n = 0; attempt(uint32_t(buffer.size()), n); ++n) {
    }
    EXPECT_TRUE(done);
    EXPECT_GT(refusals, 10);
    EXPECT_EQ(changedMasks, 0) << "of " << refusals << " refusals";
    EXPECT_EQ(changedRects, 0) << "of " << refusals << " refusals";
    EXPECT_EQ(changedImage, 0) << "of " << refusals << " refusals";
  }
}

TEST(LocalBlend, ARefusalKeepsTheRects) {
  const int32_t W = 96, H = 80, N = 2;
  Frame src(W, H, 5), dst(W, H, 6);
  const std::vector<uint8_t> before = dst.y;
  std::vector<uint8_t> M1(48 * 40, 0), M2(48 * 40, 0);
  Grid grid(3, 3, 0, 0);
  struct Case {
    const char* what;
    MRECT r1, r2;
  };
  for (const Case& c : {Case{"sizes differ", {3, 5, 41, 37}, {3, 5, 61, 37}},
                        Case{"nothing left after the alignment", {11, 7, 12, 8}, {11, 7, 12, 8}},
                        Case{"turned inside out", {41, 37, 3, 5}, {41, 37, 3, 5}}}) {
    for (int which = 0; which < 2; ++which) {
      SCOPED_TRACE(std::string(c.what) + (which ? ", single-threaded" : ", rotate and blend"));
      MRECT r1 = c.r1, r2 = c.r2;
      std::vector<uint8_t> m1 = M1, m2 = M2;
      const MRESULT rc =
          which ? LocalBlend(nullptr, &src.img, &dst.img, &r1, &r2, m1.data(), m2.data(), N, 4)
                : LocalRotateAndBlend(nullptr, &grid.g, &src.img, nullptr, &dst.img, nullptr, &r1, &r2,
                                      m1.data(), m2.data(), N, 4, 0);
      EXPECT_NE(rc, 0);
      EXPECT_EQ(std::vector<int32_t>({r1.left, r1.top, r1.right, r1.bottom}),
                std::vector<int32_t>({c.r1.left, c.r1.top, c.r1.right, c.r1.bottom}));
      EXPECT_EQ(std::vector<int32_t>({r2.left, r2.top, r2.right, r2.bottom}),
                std::vector<int32_t>({c.r2.left, c.r2.top, c.r2.right, c.r2.bottom}));
      EXPECT_EQ(dst.y, before);
    }
  }
}

}  // namespace
