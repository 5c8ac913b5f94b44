/*
 * Checks a grid graph with max-flow, and the mask cuts between two frames, against values worked
 * out by hand. The graph tests call the low-level functions in the order they need: init,
 * capacities by node id, compute, reading flow and segments, then uninit. The cut tests start from
 * small images with known differences, so the expected mask is a plain rectangle or comes from an
 * independent flood fill. Across both groups a return of 0 means done, 2 a refused argument and 4
 * a memory pool that is too short; the failure cases also check that the caller's data is left as
 * it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <queue>
#include <random>
#include <vector>

#include "bestshot/fotrelcut.h"
#include "bestshot/tests/testimages.h"
#include "platform/mmem.h"

namespace {

using fotreltest::Image444;

// Fills the planes with values from 40 to 199. The generator is seeded, so the same seed gives the
// same picture on every run, and two seeds give two unrelated pictures.
Image444 texture(int32_t w, int32_t h, uint32_t seed) {
  Image444 a(w, h);
  std::mt19937 rng(seed);
  for (uint8_t& v : a.bytes) v = uint8_t(40 + rng() % 160);
  return a;
}

TEST(FotrelGraph, NodeIdsFollowTheBlockLayout) {
  GridGraph_2D_4C g;
  ASSERT_EQ(FOTRELGridGraph_2D_4C_init(&g, 20, 10, nullptr), 0);
  // For 20 x 10 this is 21 / 8 + 1 = 3 blocks of 8 x 8 nodes per row, so the padded grid is 24 x
  // 16.
  const int32_t B = (20 + 1) / 8 + 1;
  EXPECT_EQ(g.blocksPerRow, B);
  EXPECT_EQ(g.paddedWidth, 8 * B);
  EXPECT_EQ(g.paddedHeight, ((10 + 1) / 8) * 8 + 8);
  // The step from the last row of a block to the first row of the block below: 64 * B ahead, less
  // the 7 rows of 8 already passed. Here 192 - 56 = 136.
  EXPECT_EQ(g.blockRowStep, 64 * B - 56);
  // Ids count from (-1, -1), as a one-node border surrounds the grid. Within a block ids run row
  // by row, so x = 6 is still in the first block (id 7) and x = 7 opens the next one (id 64).
  EXPECT_EQ(FOTRELnode_id(&g, -1, -1), 0);
  EXPECT_EQ(FOTRELnode_id(&g, 6, -1), 7);
  EXPECT_EQ(FOTRELnode_id(&g, 7, -1), 64);
  EXPECT_EQ(FOTRELnode_id(&g, -1, 0), 8);
  EXPECT_EQ(FOTRELnode_id(&g, -1, 7), 64 * B);
  // With the border, (20, 10) becomes column 21, row 11: block column 2, block row 1, and inside
  // the block column 5, row 3. That gives 3 * 8 + 5 + (2 + 3) * 64 = 349.
  EXPECT_EQ(FOTRELnode_id(&g, 20, 10), (3 << 3) | 5 | ((2 + B) << 6));
  // The arrays must start on 64-byte boundaries.
  for (const void* p : {static_cast<const void*>(g.label), static_cast<const void*>(g.parent),
                        static_cast<const void*>(g.rc[3]), static_cast<const void*>(g.tc),
                        static_cast<const void*>(g.lists)})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 63u, 0u);
  // Directions k and 3 - k are opposite, so the reverse of an arc is found by index alone.
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(g.sister[k], 3 - k);
    EXPECT_EQ(g.rcSister[k], g.rc[3 - k]);
  }
  FOTRELGridGraph_2D_4C_uninit(&g);
  FOTRELGridGraph_2D_4C_uninit(&g);  // forgets the block: frees once
  EXPECT_EQ(g.block, nullptr);
}

TEST(FotrelGraph, BadSizesAndShortPool) {
  GridGraph_2D_4C g;
  EXPECT_EQ(FOTRELGridGraph_2D_4C_init(&g, 0, 5, nullptr), 2);
  EXPECT_EQ(FOTRELGridGraph_2D_4C_init(&g, 5, -1, nullptr), 2);
  EXPECT_EQ(FOTRELGridGraph_2D_4C_init(nullptr, 5, 5, nullptr), 2);
  std::vector<uint8_t> buf(64 * 1024);
  MHandle pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  // 100 x 100 pads to 104 x 104 = 10816 nodes, for which 65536 bytes leave about 6 each. The init
  // that follows on the same pool shows that the failure did not use it up.
  EXPECT_EQ(FOTRELGridGraph_2D_4C_init(&g, 100, 100, pool), 4);
  EXPECT_EQ(g.block, nullptr);
  ASSERT_EQ(FOTRELGridGraph_2D_4C_init(&g, 30, 30, pool), 0);  // 26 x 40 x 40 + 768
  FOTRELGridGraph_2D_4C_uninit(&g);
}

TEST(FotrelGraph, FifoWrapsToTheSecondSlot) {
  // One entry more than the 4 given to the queue: slot 0 is used only by the first push after a
  // clear, and slots 1 to 4 form the ring.
  int32_t slots[5] = {0, 0, 0, 0, 0};
  QCirlce q{nullptr, nullptr, slots, 4};
  FOTRELQCirlce_CLEAR(&q);
  EXPECT_TRUE(FOTRELQCirlce_EMPTY(&q));
  FOTRELQCirlce_PUSH_BACK(&q, 10);
  FOTRELQCirlce_PUSH_BACK(&q, 11);
  EXPECT_EQ(FOTRELQCirlce_POP_FRONT(&q), 10);
  EXPECT_EQ(FOTRELQCirlce_POP_FRONT(&q), 11);
  for (int32_t v : {12, 13, 14}) FOTRELQCirlce_PUSH_BACK(&q, v);  // slots 2, 3, 4
  EXPECT_EQ(q.tail, slots + 1);  // after the last slot back to slot 1, not 0
  // Looking at the front must not remove it, since 12 is still the first value drained below.
  EXPECT_EQ(FOTRELQCirlce_FRONT(&q), 12);
  // Popping only moves the head, and the wrap passes slot 0 by, so the first value is still there.
  EXPECT_EQ(slots[0], 10);
  std::vector<int32_t> out;
  while (!FOTRELQCirlce_EMPTY(&q)) out.push_back(FOTRELQCirlce_POP_FRONT(&q));
  EXPECT_EQ(out, (std::vector<int32_t>{12, 13, 14}));
}

TEST(FotrelGraph, NoSourceEndsAtOnceAndEqualTerminalsStayFree) {
  GridGraph_2D_4C g;
  ASSERT_EQ(FOTRELGridGraph_2D_4C_init(&g, 4, 3, nullptr), 0);
  // Only arcs between horizontal neighbours get a capacity, so the rows stay unconnected.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) FOTRELset_neighbor_cap(&g, FOTRELnode_id(&g, x, y), 1, 0, 9, 9);
  FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, 0, 0), 0, 50);
  // What source and sink have in common at a node passes straight through, so min(70, 70) = 70
  // counts as flow before any search and neither side is left with a residual.
  FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, 3, 2), 70, 70);
  FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, -1, 0), 70, 0);  // border: ignored
  EXPECT_EQ(FOTRELget_flow(&g), 70);
  FOTRELcompute_maxflow(&g);
  EXPECT_EQ(FOTRELget_flow(&g), 70);
  EXPECT_EQ(g.augmentations, 0);
  EXPECT_EQ(FOTRELget_segment(&g, FOTRELnode_id(&g, 0, 0)), 1);
  EXPECT_EQ(FOTRELget_segment(&g, FOTRELnode_id(&g, 1, 0)), 1);  // grown into the sink tree
  // Segment 0 is also what a node in neither tree reports, so a free node falls on the source's
  // side.
  EXPECT_EQ(FOTRELget_segment(&g, FOTRELnode_id(&g, 3, 2)), 0);
  EXPECT_EQ(FOTRELget_segment(&g, FOTRELnode_id(&g, 0, 1)), 0);  // no arc reaches it
  FOTRELGridGraph_2D_4C_uninit(&g);
}

TEST(FotrelGraph, ReverseResidualsStopAtTheCap) {
  // A 3 x 3 grid of 65535 arcs both ways: every reverse arc an augmenting
  // path used comes back at 4096 at most, even where it started at 65535.
  GridGraph_2D_4C g;
  ASSERT_EQ(FOTRELGridGraph_2D_4C_init(&g, 3, 3, nullptr), 0);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const int32_t n = FOTRELnode_id(&g, x, y);
      if (x < 2) FOTRELset_neighbor_cap(&g, n, 1, 0, 65535, 65535);
      if (y < 2) FOTRELset_neighbor_cap(&g, n, 0, 1, 65535, 65535);
    }
  FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, 0, 1), 60000, 0);
  FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, 2, 1), 0, 60000);
  FOTRELcompute_maxflow(&g);
  EXPECT_EQ(FOTRELget_flow(&g), 60000);  // the first path (0,1) (1,1) (2,1) carries it all
  const int32_t mid = FOTRELnode_id(&g, 1, 1), left = FOTRELnode_id(&g, 0, 1);
  // The forward arc pays in full, 65535 - 60000 = 5535; the cap applies only to the arc that is
  // credited.
  EXPECT_EQ(g.rc[0][left], 65535 - 60000);
  EXPECT_EQ(g.rc[3][mid], 4096);  // 65535 + 60000 capped
  FOTRELGridGraph_2D_4C_uninit(&g);
}

// Reference fill over 4-connected neighbours. Pixels are marked when pushed, not when popped, so
// none enters the queue twice. The seed must lie inside the map, as it is read without a check; a
// seed that is not 255 gives an empty result.
std::vector<uint8_t> component(const std::vector<uint8_t>& m, int32_t w, int32_t h,
                               int32_t sx, int32_t sy) {
  std::vector<uint8_t> out(m.size(), 0);
  if (m[sy * w + sx] != 255) return out;
  std::queue<std::pair<int32_t, int32_t>> q;
  q.push({sx, sy});
  out[sy * w + sx] = 255;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop();
    const int32_t d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& e : d) {
      const int32_t nx = x + e[0], ny = y + e[1];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      if (m[ny * w + nx] == 255 && !out[ny * w + nx]) {
        out[ny * w + nx] = 255;
        q.push({nx, ny});
      }
    }
  }
  return out;
}

TEST(FotrelCut, FloodFillKeepsTheSeedComponentWithinOneQueue) {
  const int32_t w = 48, h = 40;
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> maps;
  maps.emplace_back(w * h, 255);  // one run per row: every row queued from both sides
  // Teeth three columns wide, parted by the columns with x % 4 == 3 and joined only in the first
  // and last rows, so the fill must run the full height to get from one tooth to the next.
  std::vector<uint8_t> comb(w * h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      comb[y * w + x] = (x % 4 != 3 || y == 0 || y == h - 1) ? 255 : 0;
  maps.push_back(comb);
  std::vector<uint8_t> noise(w * h);
  for (uint8_t& v : noise) v = rng() % 100 < 62 ? 255 : 0;
  maps.push_back(noise);
  for (const auto& m : maps) {
    const int32_t sx = 21, sy = 19;
    std::vector<uint8_t> got = m;
    // Exactly the map and a queue of w x h entries (plus pool headers).
    std::vector<uint8_t> buf(w * h * 5 + 256);
    MHandle pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
    ASSERT_EQ(FOTRELflood_fill(sx, sy, got.data(), w, h, pool), 0);
    EXPECT_EQ(got, component(m, w, h, sx, sy));
  }
  std::vector<uint8_t> m = comb;
  ASSERT_EQ(FOTRELflood_fill(3, 5, m.data(), w, h, nullptr), 0);  // seed on 0
  EXPECT_EQ(m, std::vector<uint8_t>(w * h, 0));
  m = comb;
  ASSERT_EQ(FOTRELflood_fill(-1, 5, m.data(), w, h, nullptr), 0);  // seed outside
  EXPECT_EQ(m, std::vector<uint8_t>(w * h, 0));
  std::vector<uint8_t> small(1024);
  m = comb;
  // 1024 bytes cannot hold the 1920 pixels of the map, and the failure must leave it unchanged.
  EXPECT_EQ(FOTRELflood_fill(21, 19, m.data(), w, h, MMemMgrCreate(small.data(), 1024)), 4);
  EXPECT_EQ(m, comb);
}

// Expected mask: 255 on [l, r] x [t, b] inclusive.
std::vector<uint8_t> box(int32_t w, int32_t h, int32_t l, int32_t t, int32_t r, int32_t b) {
  std::vector<uint8_t> m(w * h, 0);
  for (int32_t y = t; y <= b; ++y)
    for (int32_t x = l; x <= r; ++x) m[y * w + x] = 255;
  return m;
}

TEST(FotrelCut, SeamRunsWhereTheFramesAgree) {
  // The frames differ only in columns 40..43; arcs touching them carry
  // weight, all others none. The sink side spreads from the outer border
  // through the band and its one-pixel rim; the face keeps the rest.
  const int32_t w = 64, h = 48;
  Image444 a = texture(w, h, 11), b = a;
  // XOR with a nonzero value changes every sample, so no pixel of the band agrees by chance.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 40; x <= 43; ++x)
      for (int32_t p = 0; p < 3; ++p) b.at(p, x, y) = uint8_t(a.at(p, x, y) ^ 0x55);
  const FOTREL_RECT outer{4, 2, 60, 45}, inner{15, 12, 25, 24};
  // The odd fill value shows that the whole mask is written, outside the outer rectangle too.
  std::vector<uint8_t> mask(w * h, 77);
  ASSERT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &b.img, inner, outer, nullptr, 0, nullptr), 0);
  // The outer border itself is excluded, giving left 5, top 3 and bottom 44. On the right, column
  // 39 is the band's rim, so 38 is the last one kept. Columns 45 to 59 agree as well, but the band
  // parts them from the inner rectangle and they are dropped.
  EXPECT_EQ(mask, box(w, h, 5, 3, 38, 44));
  // Every arc across the seam joins two pixels where the frames agree.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x + 1 < w; ++x)
      if (mask[y * w + x] != mask[y * w + x + 1]) {
        EXPECT_EQ(FOTRELcut_weight(&a.img, &b.img, w, x, y, x + 1, y), 0) << x << "," << y;
      }

  // The variant over an allowed map of every pixel cuts the same way.
  std::vector<uint8_t> allowed(w * h, 255), mask3(w * h, 9);
  int32_t weak = -1;
  ASSERT_EQ(FOTRELPortionCut3(&weak, mask3.data(), allowed.data(), &a.img, &b.img, inner,
                              outer, nullptr), 0);
  EXPECT_EQ(mask3, mask);
  EXPECT_EQ(weak, 0);
}

TEST(FotrelCut, WeightIsTheContrastDividedDifference) {
  Image444 a(2, 1), b(2, 1);
  const uint8_t av[3][2] = {{10, 30}, {100, 90}, {50, 50}};
  const uint8_t bv[3][2] = {{14, 30}, {100, 95}, {40, 52}};
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t x = 0; x < 2; ++x) {
      a.at(p, x, 0) = av[p][x];
      b.at(p, x, 0) = bv[p][x];
    }
  // d = 16 + 0 + 0 + 25 + 100 + 4 = 145; gA = 20, gB = 16: 145 / (3 x 38).
  EXPECT_EQ(FOTRELcut_weight(&a.img, &b.img, 2, 0, 0, 1, 0), 145 / 114);
  for (int32_t p = 0; p < 3; ++p) {
    a.at(p, 0, 0) = a.at(p, 1, 0) = 255;
    b.at(p, 0, 0) = b.at(p, 1, 0) = 0;
  }
  // The largest possible case: six squares of 255 make 390150, and without contrast the divisor is
  // at its smallest, 3 x 2, so the weight is 65025 and still fits in 16 bits.
  EXPECT_EQ(FOTRELcut_weight(&a.img, &b.img, 2, 0, 0, 1, 0), 65025);
}

TEST(FotrelCut, IdenticalFramesKeepTheAreaInsideBordersAndObstacles) {
  const int32_t w = 40, h = 30;
  Image444 a = texture(w, h, 3);
  const FOTREL_RECT outer{0, 0, 39, 29}, inner{5, 8, 12, 14};
  // Given as left, top, right, bottom, inclusive. The first is a wall over the full height, which
  // cuts columns 23 to 38 off from the inner rectangle; the second is an island the area flows
  // around.
  const int32_t obstacles[2][4] = {{20, 0, 22, 29}, {2, 20, 8, 24}};
  std::vector<uint8_t> mask(w * h, 1);
  ASSERT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &a.img, inner, outer, obstacles, 2,
                              nullptr), 0);
  std::vector<uint8_t> want = box(w, h, 1, 1, 19, 28);
  for (int32_t y = 20; y <= 24; ++y)  // the obstacle's border; its inside is cut off
    for (int32_t x = 2; x <= 8; ++x) want[y * w + x] = 0;
  EXPECT_EQ(mask, want);

  // An inner rectangle on the outer border takes the shared nodes.
  const FOTREL_RECT edge{0, 8, 6, 14};
  ASSERT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &a.img, edge, outer, nullptr, 0, nullptr), 0);
  EXPECT_EQ(mask[10 * w + 0], 255);
  // Row 15 is just below the inner rectangle, so this pixel is plain outer border again.
  EXPECT_EQ(mask[15 * w + 0], 0);
  EXPECT_EQ(mask[20 * w + 20], 255);
}

TEST(FotrelCut, OneRowGridAndFailures) {
  const int32_t w = 30, h = 10;
  Image444 a = texture(w, h, 5), b = texture(w, h, 6);
  std::vector<uint8_t> mask(w * h, 3);
  // With a single row every pixel lies on the outer border, so only those claimed by the inner
  // rectangle can stay.
  ASSERT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &b.img, {5, 4, 8, 4}, {0, 4, 29, 4},
                              nullptr, 0, nullptr), 0);
  EXPECT_EQ(mask, box(w, h, 5, 4, 8, 4));
  std::vector<uint8_t> before = mask;
  std::vector<uint8_t> buf(2048);
  EXPECT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &b.img, {5, 2, 8, 6}, {0, 0, 29, 9},
                              nullptr, 0, MMemMgrCreate(buf.data(), 2048)), 4);
  EXPECT_EQ(mask, before);
  // Rectangles are inclusive, so a right edge of 30 is one past the last column of a 30-wide
  // image.
  EXPECT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &b.img, {5, 2, 8, 6}, {0, 0, 30, 9},
                              nullptr, 0, nullptr), 2);
  // A count of one obstacle without an array is refused.
  EXPECT_EQ(FOTRELPortionCut2(mask.data(), &a.img, &b.img, {5, 2, 8, 6}, {0, 0, 29, 9},
                              nullptr, 1, nullptr), 2);
  EXPECT_EQ(FOTRELPortionCut2(nullptr, &a.img, &b.img, {5, 2, 8, 6}, {0, 0, 29, 9},
                              nullptr, 0, nullptr), 2);
  EXPECT_EQ(mask, before);
}

TEST(FotrelCut, BlurMetricOfARamp) {
  Image444 a(20, 12);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 20; ++x) a.at(0, x, y) = uint8_t(3 * x + 5 * (y & 1));
  // Columns step 6 per two pixels, rows alternate by 5 but the central
  // difference of rows y - 1 and y + 1 is 0: (n + 2 x 36 n) / 2n = 36.
  EXPECT_EQ(FOTRELimage_Blur_Metrics(&a.img, {2, 2, 15, 9}), 36);
  // A rectangle of only two rows gives 0, as does the next one, which reaches past the 20 columns.
  EXPECT_EQ(FOTRELimage_Blur_Metrics(&a.img, {2, 2, 15, 3}), 0);
  EXPECT_EQ(FOTRELimage_Blur_Metrics(&a.img, {2, 2, 25, 9}), 0);
  // Puts steep vertical steps beside row 5: at x = 1 the rows around row 4 hold 255 and 8. The
  // metric must still not exceed 10000.
  for (int32_t x = 0; x < 20; ++x) a.at(0, x, 5) = uint8_t(x % 2 ? 255 : 0);
  EXPECT_LE(FOTRELimage_Blur_Metrics(&a.img, {0, 4, 19, 6}), 10000);
}

}  // namespace
