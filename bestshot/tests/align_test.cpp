// Edge alignment of two frames against the reference on synthetic value
// noise with known shifts, flat and small frames, the grid fill on closed-form
// fields, progress stops and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bestshot/fotrelalign.h"
#include "platform/mmem.h"

namespace {

uint32_t hash2(int32_t x, int32_t y) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Value noise on an 8-pixel lattice plus a little fine noise: textured
// everywhere and not periodic.
uint8_t texture(int32_t x, int32_t y) {
  const int32_t gx = x >> 3, gy = y >> 3, fx = x & 7, fy = y & 7;
  auto v = [](int32_t a, int32_t b) { return int32_t(hash2(a, b) & 255); };
  const int32_t top = v(gx, gy) * (8 - fx) + v(gx + 1, gy) * fx;
  const int32_t bot = v(gx, gy + 1) * (8 - fx) + v(gx + 1, gy + 1) * fx;
  const int32_t s = (top * (8 - fy) + bot * fy) / 64 + int32_t(hash2(x + 7919, y) % 9) - 4;
  return uint8_t(s < 0 ? 0 : s > 255 ? 255 : s);
}

// A grey-layout frame (planar 4:2:0 luma is all the alignment reads) whose
// pixel (x, y) shows the texture at (x + ox, y + oy): the frame shows at
// (x - ox, y - oy) what the unshifted reference shows at (x, y).
struct Frame {
  std::vector<uint8_t> luma, chroma;
  PIXB_OFFSCREEN image{};
  Frame(int32_t w, int32_t h, int32_t ox, int32_t oy, bool flat = false)
      : luma(size_t(w) * h), chroma(size_t((w + 1) / 2) * ((h + 1) / 2) + 8, 128) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        luma[size_t(y) * w + x] = flat ? 128 : texture(x + ox, y + oy);
    image.format = PIXB_FORMAT_YCBCR420_P;
    image.width = w;
    image.height = h;
    image.plane[0] = luma.data();
    image.plane[1] = chroma.data();
    image.plane[2] = chroma.data();
    image.pitch[0] = w;
    image.pitch[1] = image.pitch[2] = (w + 1) / 2;
  }
};

struct Pool {
  std::vector<uint8_t> block;
  MHandle pool;
  explicit Pool(size_t bytes) : block(bytes), pool(MMemMgrCreate(block.data(), uint32_t(bytes))) {}
  ~Pool() { MMemMgrDestroy(pool); }
};

struct Focus {
  Pool p{8u << 20};
  TOLV_FOCUS* f = nullptr;
  Focus(int32_t w, int32_t h) { EXPECT_EQ(FOTRELTOLV_FOCUS_Init(p.pool, &f, w, h), 0); }
  ~Focus() { FOTRELTOLV_FOCUS_Uninit(p.pool, f); }
};

// Every cell of the slot holds `want` (whole pixels) in the shifted form and
// every step is 0.
void expectUniform(const TOLV_FOCUS* f, int32_t slot, int32_t wx, int32_t wy) {
  const int32_t n = f->gridWidth * f->gridHeight;
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(f->offsetX[slot][i], wx * 256) << "slot " << slot << " cell " << i;
    ASSERT_EQ(f->offsetY[slot][i], wy * 256) << "slot " << slot << " cell " << i;
    ASSERT_EQ(f->stepX[slot][i], 0);
    ASSERT_EQ(f->stepY[slot][i], 0);
  }
}

TEST(FotrelAlign, RecordLayoutAndGeometry) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  EXPECT_EQ(sizeof(TOLV_FOCUS), 224u);
#endif
  Focus a(1600, 1067);
  ASSERT_NE(a.f, nullptr);
  EXPECT_EQ(a.f->gridWidth, 9);
  EXPECT_EQ(a.f->gridHeight, 7);
  EXPECT_EQ(a.f->blockSize, 256);
  EXPECT_EQ(a.f->halfBlock, 128);
  EXPECT_EQ(a.f->blockMask, 127);
  EXPECT_EQ(a.f->blockShift, 8);
  EXPECT_EQ(a.f->precision, 12);
  EXPECT_EQ(a.f->bitTable, ZUB_Bit_Table);
  Frame ref(513, 257, 0, 0);
  EXPECT_EQ(FOTREL_GetEdgeOffset(a.p.pool, a.f, &ref.image, 0, 0), 1);
  EXPECT_EQ(a.f->gridWidth, 5);
  EXPECT_EQ(a.f->gridHeight, 4);
  EXPECT_EQ(a.f->searchRange, 4);
  EXPECT_EQ(a.f->bitmapMode, 1);
}

// Known whole-pixel shifts around given global offsets come back exactly in
// every cell, with the safe rectangles the offsets leave.
TEST(FotrelAlign, KnownShiftsAroundGlobalOffsets) {
  struct Case {
    int32_t w, h;
    int32_t g1[2], t1[2];  // global offset and true offset of frame 1
    int32_t g2[2], t2[2];
  };
  const Case cases[] = {
      {720, 560, {0, 0}, {3, -2}, {0, 0}, {-4, 5}},
      {720, 560, {6, -3}, {6, -3}, {-5, 2}, {-3, 1}},
      {513, 301, {2, 2}, {1, 4}, {-2, -2}, {-2, -3}},  // just past 2 blocks wide
      {1100, 700, {-9, 7}, {-7, 9}, {9, -7}, {10, -8}},
  };
  for (const Case& c : cases) {
    Focus a(c.w, c.h);
    Frame ref(c.w, c.h, 0, 0), f1(c.w, c.h, c.t1[0], c.t1[1]), f2(c.w, c.h, c.t2[0], c.t2[1]);
    a.f->globalOffset[1][0] = c.g1[0], a.f->globalOffset[1][1] = c.g1[1];
    a.f->globalOffset[2][0] = c.g2[0], a.f->globalOffset[2][1] = c.g2[1];
    int32_t s1[4], s2[4];
    ASSERT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, &f2.image, s2,
                                        nullptr, nullptr, nullptr),
              0);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " t1 " << c.t1[0] << "," << c.t1[1]);
    EXPECT_EQ(a.f->offsetX[0], nullptr);
    expectUniform(a.f, 1, c.t1[0], c.t1[1]);
    expectUniform(a.f, 2, c.t2[0], c.t2[1]);
    // Source x = output x - offset stays inside for outputs in the rectangle.
    const int32_t* t[2] = {c.t1, c.t2};
    const int32_t* s[2] = {s1, s2};
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(s[k][0], (std::max(0, t[k][0]) + 3) & ~3);
      EXPECT_EQ(s[k][1], (std::max(0, t[k][1]) + 3) & ~3);
      EXPECT_EQ(s[k][2], (c.w + std::min(0, t[k][0])) & ~3);
      EXPECT_EQ(s[k][3], (c.h + std::min(0, t[k][1])) & ~3);
    }
  }
}

// No texture: every block keeps (0, 0) at every level, so the grid holds
// the global offset alone; a frame at most 400 wide is not measured at all.
TEST(FotrelAlign, FlatAndSmallFramesKeepTheGlobalOffset) {
  struct Case {
    int32_t w, h;
    bool flat;
  };
  const Case cases[] = {{720, 560, true}, {400, 560, false}, {720, 300, false}};
  for (const Case& c : cases) {
    Focus a(c.w, c.h);
    Frame ref(c.w, c.h, 0, 0, c.flat), f1(c.w, c.h, 3, 1, c.flat), f2(c.w, c.h, -2, 2, c.flat);
    a.f->globalOffset[1][0] = 1, a.f->globalOffset[1][1] = -1;
    a.f->globalOffset[2][0] = 0, a.f->globalOffset[2][1] = 0;
    int32_t s1[4], s2[4];
    ASSERT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, &f2.image, s2,
                                        nullptr, nullptr, nullptr),
              0);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.flat ? " flat" : ""));
    expectUniform(a.f, 1, 1, -1);
    expectUniform(a.f, 2, 0, 0);
  }
}

// One frame only: frame 2's slot is left zero and needs no rectangle.
TEST(FotrelAlign, SingleFrame) {
  Focus a(720, 560);
  Frame ref(720, 560, 0, 0), f1(720, 560, -2, 3);
  int32_t s1[4];
  ASSERT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            0);
  expectUniform(a.f, 1, -2, 3);
}

int32_t gCalls = 0;
int32_t gLast = 0;
int32_t engineCallback(int32_t, void*) { return 0; }
int32_t stopAtThird(FOTREL_FNPROGRESS, int32_t progress, void*) {
  gLast = progress;
  return ++gCalls == 3 ? 6 : 0;
}
int32_t neverStop(FOTREL_FNPROGRESS, int32_t progress, void*) {
  ++gCalls;
  gLast = progress;
  return 0;
}

TEST(FotrelAlign, ProgressRunsFromBaseToBasePlus22AndStops) {
  Focus a(720, 560);  // gw = gh = 5: 2 + 2 x 2 measured blocks
  Frame ref(720, 560, 0, 0), f1(720, 560, 1, 1), f2(720, 560, 2, 2);
  int32_t s1[4], s2[4];
  gCalls = 0;
  a.f->progress = 40;
  ASSERT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, &f2.image, s2,
                                      engineCallback, neverStop, nullptr),
            0);
  EXPECT_EQ(gCalls, 7);  // six blocks and the end
  EXPECT_EQ(gLast, 62);
  // Without the engine callback nothing is reported.
  gCalls = 0;
  ASSERT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, &f2.image, s2,
                                      nullptr, neverStop, nullptr),
            0);
  EXPECT_EQ(gCalls, 0);
  gCalls = 0;
  a.f->progress = 10;
  EXPECT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, &f2.image, s2,
                                      engineCallback, stopAtThird, nullptr),
            6);
  EXPECT_EQ(gLast, 10 + 22 * 3 / 6);
}

TEST(FotrelAlign, RefusalsAndMemory) {
  Focus a(720, 560);
  Frame ref(720, 560, 0, 0), f1(720, 560, 0, 0), other(720, 558, 0, 0), big(1400, 560, 0, 0);
  int32_t s1[4], s2[4];
  EXPECT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &other.image, s1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
            2);
  EXPECT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, &other.image, s2,
                                      nullptr, nullptr, nullptr),
            2);
  EXPECT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr),
            2);
  Frame big1(1400, 560, 0, 0);
  // The work buffer was sized for 720 x 560: a grid of 8 x 5 does not fit.
  Focus small(300, 300);
  EXPECT_EQ(FOTREL_GetEdgeOffsetThree(small.p.pool, small.f, &big.image, &big1.image, s1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr),
            2);
  f1.image.format = 0x201;
  ref.image.format = 0x201;
  EXPECT_EQ(FOTREL_GetEdgeOffsetThree(a.p.pool, a.f, &ref.image, &f1.image, s1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
            2);

  TOLV_FOCUS* f = nullptr;
  EXPECT_EQ(FOTRELTOLV_FOCUS_Init(a.p.pool, nullptr, 10, 10), 2);
  EXPECT_EQ(FOTRELTOLV_FOCUS_Init(a.p.pool, &f, 0, 10), 2);
  Pool tiny(300u << 10);  // the work buffer alone needs 512 KiB
  EXPECT_EQ(FOTRELTOLV_FOCUS_Init(tiny.pool, &f, 720, 560), 4);
  EXPECT_EQ(f, nullptr);
  // A pool that fits takes the record again after each release.
  Pool enough(700u << 10);
  ASSERT_EQ(FOTRELTOLV_FOCUS_Init(enough.pool, &f, 720, 560), 0);
  FOTRELTOLV_FOCUS_Uninit(enough.pool, f);
  ASSERT_EQ(FOTRELTOLV_FOCUS_Init(enough.pool, &f, 720, 560), 0);
  FOTRELTOLV_FOCUS_Uninit(enough.pool, f);
  EXPECT_EQ(FOTRELTOLV_FOCUS_Uninit(a.p.pool, nullptr), 0);
}

// Grid fill on closed-form fields: gw x gh with measured rows 1 .. gh - 3,
// measured columns 1 and gw - 3 and the top row.
struct Field {
  int32_t gw, gh;
  std::vector<int32_t> g;
  Field(int32_t w, int32_t h) : gw(w), gh(h), g(size_t(w) * h, 0) {}
  int32_t& at(int32_t r, int32_t c) { return g[size_t(r) * gw + c]; }
  void measure(int32_t (*f)(int32_t, int32_t)) {
    for (int32_t j = 1; j <= gw - 3; ++j) at(1, j) = f(1, j);
    for (int32_t r = 1; r <= gh - 3; ++r) at(r, 1) = f(r, 1), at(r, gw - 3) = f(r, gw - 3);
  }
};

int32_t plane(int32_t r, int32_t c) { return 5 - 2 * (r - 1) + 3 * (c - 1); }

// A plane through the edges agrees with itself: both axes fill the interior
// with the plane, borders copy their neighbours.
TEST(FotrelAlign, FillReproducesAPlane) {
  for (int32_t axis = 0; axis < 2; ++axis) {
    Field f(9, 7);
    f.measure(plane);
    f.at(3, 1) += 60;  // an outlier in the left column
    TOLV_InterplateLocalOffset(f.g.data(), f.gw, f.gh, axis, 20);
    for (int32_t r = 0; r < f.gh; ++r)
      for (int32_t c = 0; c < f.gw; ++c) {
        const int32_t rr = std::min(std::max(r, 1), f.gh - 3);
        const int32_t cc = std::min(std::max(c, 1), f.gw - 3);
        EXPECT_EQ(f.at(r, c), plane(rr, cc)) << "axis " << axis << " at " << r << "," << c;
      }
  }
}

// The top row disagrees with the edge columns by more than the threshold:
// axis 0 builds columns from the top row (values within 6 of its line kept),
// axis 1 still interpolates rows between the edge lines.
TEST(FotrelAlign, DisagreeingTopRowDecidesTheXAxisByColumns) {
  Field x(9, 7), y(9, 7);
  auto flat = [](int32_t, int32_t) { return 0; };
  x.measure(flat);
  y.measure(flat);
  for (int32_t j = 3; j <= 5; ++j) x.at(1, j) = y.at(1, j) = 8;  // |8| x 3 > 20
  TOLV_InterplateLocalOffset(x.g.data(), 9, 7, 0, 20);
  TOLV_InterplateLocalOffset(y.g.data(), 9, 7, 1, 20);
  // Top line through 0 0 8 8 8 0 at k = 0..5: 2.29 + 0.686 k; every
  // measured value lies within 6 of it and stays the column's base.
  const int32_t base[9] = {0, 0, 0, 8, 8, 8, 0, 0, 0};
  for (int32_t r = 0; r < 7; ++r)
    for (int32_t c = 0; c < 9; ++c) {
      EXPECT_EQ(x.at(r, c), base[c]) << r << "," << c;
      EXPECT_EQ(y.at(r, c), 0) << r << "," << c;
    }
}

// Grid width 4: one measured column, which is both edge lines; the column
// slope is that column's own (no division by gw - 4) and borders follow.
TEST(FotrelAlign, GridWidthFourFollowsItsOnlyColumn) {
  for (int32_t axis = 0; axis < 2; ++axis) {
    Field f(4, 7);
    for (int32_t r = 1; r <= 4; ++r) f.at(r, 1) = 2 * r;
    TOLV_InterplateLocalOffset(f.g.data(), 4, 7, axis, 20);
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(f.at(r, c), 2 * std::min(std::max(r, 1), 4)) << axis << ":" << r << "," << c;
  }
}

// Three rows: nothing measured, the rows are copies of row 1.
TEST(FotrelAlign, ThreeRowGridOnlyCopiesBorders) {
  Field f(6, 3);
  for (int32_t c = 0; c < 6; ++c) f.at(1, c) = c + 1;
  TOLV_InterplateLocalOffset(f.g.data(), 6, 3, 0, 20);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 6; ++c) EXPECT_EQ(f.at(r, c), c + 1);
}

}  // namespace
