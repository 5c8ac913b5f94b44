// Block offsets: context and record, block crops, the fixed-point grid with
// its steps, grids of known shifts and their border copies, memory, and the
// report of a failed worker.
#include "imaging/blockoffset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/blockoffset_int.h"
#include "imaging/blockwarp.h"
#include "imaging/tests/blurnoise.h"
#include "imaging/tests/poolroom.h"
#include "platform/tests/sanitized.h"

namespace {

PIXB_OFFSCREEN grey(std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t pitch) {
  PIXB_OFFSCREEN o{};
  o.format = PIXB_FORMAT_GRAY;
  o.width = w;
  o.height = h;
  o.plane[0] = px.data();
  o.pitch[0] = pitch;
  return o;
}

struct Cells {
  BlockOffset* g = nullptr;
  ~Cells() { ZELK_FreeBlockOffset(&g, nullptr); }
  int32_t x(int32_t c, int32_t r) const { return g->offsetX[r * g->gridWidth + c]; }
  int32_t y(int32_t c, int32_t r) const { return g->offsetY[r * g->gridWidth + c]; }
};

TEST(BlockOffset, ContextAndRecord) {
  ZELK_FOCUS c;
  std::memset(&c, 0x5A, sizeof c);
  ASSERT_EQ(ZELKZELK_FOCUS_Init(nullptr, &c), 0);
  EXPECT_EQ(c.bitTable, ZUB_Bit_Table);
  EXPECT_EQ(c.reciprocal[0], 0);
  for (int i = 1; i < 768; ++i) ASSERT_EQ(c.reciprocal[i], 32767 / i);
  EXPECT_EQ(c.offsetX[1], nullptr);
  EXPECT_EQ(c.workBuffer, nullptr);
  EXPECT_EQ(ZELKZELK_FOCUS_Uninit(nullptr, &c), 0);
  EXPECT_EQ(c.reciprocal, nullptr);

  Cells a;
  ASSERT_EQ(ZELK_CreateBlockOffset(nullptr, &a.g, 5, 4), 0);
  EXPECT_EQ(a.g->offsetY, a.g->offsetX + 20);
  EXPECT_EQ(a.g->stepY, a.g->offsetX + 60);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(a.g->offsetX[i], 0);
  BlockOffset* bad = reinterpret_cast<BlockOffset*>(8);
  EXPECT_EQ(ZELK_CreateBlockOffset(nullptr, &bad, 0, 4), 2);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(ZELK_CreateBlockOffset(nullptr, &bad, 100000, 100000), 2);
  ZELK_FreeBlockOffset(&bad, nullptr);
  ZELK_FreeBlockOffset(nullptr, nullptr);
}

TEST(BlockOffset, CropTakesLumaAndZeroOutside) {
  // 6 x 4 image: planar luma v = 10 y + x; packed 4:2:2 luma in even bytes.
  std::vector<uint8_t> planar(8 * 4, 0), packed(12 * 4, 200);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) planar[y * 8 + x] = packed[y * 12 + 2 * x] = uint8_t(10 * y + x);
  for (uint32_t format : {0x501u, 0x601u, 0x603u, 0x604u, 0x701u, 0x801u, 0x802u}) {
    std::vector<uint8_t> out(5 * 3, 0xEE);
    const bool pk = format == 0x501;
    ASSERT_EQ(ZELK_CropImageToGrayImage(pk ? packed.data() : planar.data(), 6, 4, pk ? 12 : 8,
                                        out.data(), 4, 3, 5, 3, -1, format),
              0);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 5; ++c) {
        const int32_t sx = 3 + c, sy = r - 1;
        const int want = c >= 4 ? 0xEE : (sx < 6 && sy >= 0) ? 10 * sy + sx : 0;
        EXPECT_EQ(out[r * 5 + c], want) << std::hex << format << " " << c << "," << r;
      }
  }
  std::vector<uint8_t> out(16, 0xEE);
  ZELK_CropImageToGrayImage(planar.data(), 6, 4, 8, out.data(), 4, 4, 4, 0, 0, 0x301);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
}

TEST(BlockOffset, SetDeltaAddsShiftsAndSteps) {
  ZELK_FOCUS c;
  ASSERT_EQ(ZELKZELK_FOCUS_Init(nullptr, &c), 0);
  c.gridWidth = 3;
  c.gridHeight = 2;
  c.blockShift = 8;
  const int32_t ox[6] = {1, 2, 4, -3, 0, 5}, oy[6] = {0, 0, 1, 2, 2, 2};
  c.offsetX[1] = static_cast<int32_t*>(MMemAlloc(nullptr, 24));
  c.offsetY[1] = static_cast<int32_t*>(MMemAlloc(nullptr, 24));
  std::memcpy(c.offsetX[1], ox, 24);
  std::memcpy(c.offsetY[1], oy, 24);
  int32_t offsets[3][2] = {{0, 0}, {10, -20}, {7, 7}};
  ASSERT_EQ(ZELK_SetDelta(nullptr, &c, offsets), 0);
  const int32_t sx[6] = {1, 2, 0, 3, 5, 0}, sy[6] = {0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c.offsetX[1][i], (ox[i] + 10) * 256) << i;
    EXPECT_EQ(c.offsetY[1][i], (oy[i] - 20) * 256) << i;
    EXPECT_EQ(c.stepX[1][i], sx[i]) << i;
    EXPECT_EQ(c.stepY[1][i], sy[i]) << i;
  }
  EXPECT_EQ(c.stepX[0], nullptr);
  EXPECT_EQ(c.stepX[2], nullptr);
  ZELKZELK_FOCUS_Uninit(nullptr, &c);
}

TEST(BlockOffset, GridOfAUniformShift) {
  // 700 x 500 frames, the frame showing at (x - 3 - 4, y + 5 - 2) what the
  // reference shows at (x, y): global (4, -2), local (3, 5).
  const BlurNoise tex(800, 600, 21);
  const int32_t w = 700, h = 500, pitch = 704;
  auto ref = tex.frame(w, h, 40, 40, pitch), cur = tex.frame(w, h, 40 + 7, 40 + 3, pitch);
  const PIXB_OFFSCREEN a = grey(ref, w, h, pitch), b = grey(cur, w, h, pitch);
  Cells g;
  ASSERT_EQ(ZELKGetLocalOffsets(nullptr, &g.g, 4, -2, &a, &b, 3), 0);
  EXPECT_EQ(g.g->globalDx, 4);
  EXPECT_EQ(g.g->globalDy, -2);
  EXPECT_EQ(g.g->globalDxN, 1);
  EXPECT_EQ(g.g->globalDyN, 0);  // truncated toward zero
  EXPECT_EQ(g.g->blockShift, 8);
  EXPECT_EQ(g.g->precision, 12);
  EXPECT_EQ(g.g->blockSize, 256);
  EXPECT_EQ(g.g->halfBlock, 128);
  EXPECT_EQ(g.g->blockMask, 127);
  // Overlap 696 x 498 from (4, 0): 3 x 2 blocks and the border.
  ASSERT_EQ(g.g->gridWidth, 5);
  ASSERT_EQ(g.g->gridHeight, 4);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 5; ++c) {
      EXPECT_EQ(g.x(c, r), 7 * 256) << c << "," << r;
      EXPECT_EQ(g.y(c, r), 3 * 256) << c << "," << r;
      EXPECT_EQ(g.g->stepX[r * 5 + c], 0);
      EXPECT_EQ(g.g->stepY[r * 5 + c], 0);
    }
  // Identical frames: every offset is the global one.
  Cells same;
  ASSERT_EQ(ZELKGetLocalOffsets(nullptr, &same.g, 0, 0, &a, &a, 1), 0);
  for (int32_t i = 0; i < same.g->gridWidth * same.g->gridHeight; ++i) {
    EXPECT_EQ(same.g->offsetX[i], 0);
    EXPECT_EQ(same.g->offsetY[i], 0);
  }
}

TEST(BlockOffset, ThirdFrameInTheSamePass) {
  // Frame 1 as in the uniform shift (global (4, -2), local (3, 5)); frame 2
  // shows at (x + 5, y + 2) what the reference shows at (x, y): global
  // (-3, -4), local (-2, 2). Without a third plane slot 2 stays 0.
  const BlurNoise tex(800, 600, 21);
  const int32_t w = 700, h = 500, pitch = 704;
  auto ref = tex.frame(w, h, 40, 40, pitch), cur = tex.frame(w, h, 47, 43, pitch);
  auto third = tex.frame(w, h, 35, 38, pitch);
  for (bool withThird : {true, false}) {
    ZELK_FOCUS c;
    ASSERT_EQ(ZELKZELK_FOCUS_Init(nullptr, &c), 0);
    setBlockPolicy(&c, false);
    c.globalOffset[1][0] = 4, c.globalOffset[1][1] = -2;
    c.globalOffset[2][0] = -3, c.globalOffset[2][1] = -4;
    uint8_t* planes[3] = {ref.data(), cur.data(), withThird ? third.data() : nullptr};
    ASSERT_EQ(ZELK_Alignment3Image_fixbug(nullptr, &c, planes, PIXB_FORMAT_GRAY, w, h, pitch), 0);
    ASSERT_EQ(c.gridWidth, 5);
    ASSERT_EQ(c.gridHeight, 4);
    for (int32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(c.offsetX[1][i], 3) << i;
      EXPECT_EQ(c.offsetY[1][i], 5) << i;
      EXPECT_EQ(c.offsetX[2][i], withThird ? -2 : 0) << i;
      EXPECT_EQ(c.offsetY[2][i], withThird ? 2 : 0) << i;
    }
    int32_t offsets[3][2] = {{0, 0}, {4, -2}, {-3, -4}};
    ASSERT_EQ(ZELK_SetDelta(nullptr, &c, offsets), 0);
    EXPECT_EQ(c.offsetX[2][6], withThird ? -5 * 256 : -3 * 256);
    EXPECT_EQ(c.offsetY[2][6], withThird ? -2 * 256 : -4 * 256);
    EXPECT_EQ(c.stepX[2][6], 0);
    ZELKZELK_FOCUS_Uninit(nullptr, &c);
  }
}

TEST(BlockOffset, BordersOfExactAndPartialOverlaps) {
  // Block column 0 moved by 2, column 1 by -3 (x), both by 1 in y; one
  // block row, whose border rows copy it.
  const BlurNoise tex(700, 340, 22);
  for (int32_t w : {512, 600}) {
    const int32_t h = 256;
    auto ref = tex.frame(w, h, 40, 40);
    std::vector<uint8_t> cur(ref.size(), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t s = x < 256 ? 2 : -3;
        cur[y * w + x] = tex.px[size_t(y + 40 + 1) * tex.w + x + 40 + s];
      }
    const PIXB_OFFSCREEN a = grey(ref, w, h, w), b = grey(cur, w, h, w);
    Cells g;
    ASSERT_EQ(ZELKGetLocalOffsets(nullptr, &g.g, 0, 0, &a, &b, 1), 0);
    ASSERT_EQ(g.g->gridWidth, w == 512 ? 4 : 5);
    ASSERT_EQ(g.g->gridHeight, 3);
    // The border columns stand a block beyond the first and the last
    // middle (128 and w - 128) on the line through their offsets, rounded.
    const double slope = -5.0 / (w - 256);
    const int32_t before = int32_t(std::lround(2 - 256 * slope)), after = int32_t(std::lround(-3 + 256 * slope));
    const int32_t gw = g.g->gridWidth;
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t c = 0; c < gw; ++c) {
        const int32_t want = c == 0 ? before : c == 1 ? 2 : c == gw - 1 ? after : -3;
        EXPECT_EQ(g.x(c, r), want * 256) << w << ": " << c << "," << r;
        EXPECT_EQ(g.y(c, r), 256) << w << ": " << c << "," << r;
      }
      EXPECT_EQ(g.g->stepX[r * gw + 1], -5);
      EXPECT_EQ(g.g->stepX[r * gw + gw - 1], 0);
    }
    // The last column's block ends at the frame's edge: its middle stands
    // that much before the nominal one, which the warp is told.
    EXPECT_EQ(g.g->cutX, (gw - 2) * 256 - w);
    EXPECT_EQ(g.g->cutY, 0);
  }
}

// A frame turned by `degrees` about its middle c and moved by d against the
// reference: it shows at q = R (p - c) + c + d what the reference shows at p,
// so the offset at p is p - q (the closed form the grids are held to). The
// texture is blurred noise mirrored at its edges (no shift of it is
// ambiguous within the search), so frames of any size are cheap to make.
struct Turn {
  const BlurNoise& tex;
  int32_t w, h;
  double cs, sn, dx, dy;
  Turn(const BlurNoise& t, int32_t width, int32_t height, double degrees, double mx = 0, double my = 0)
      : tex(t), w(width), h(height), cs(std::cos(degrees * M_PI / 180)), sn(std::sin(degrees * M_PI / 180)),
        dx(mx), dy(my) {}
  // The texture's column (row) of coordinate i, mirrored at its edges.
  static int32_t mirrored(int64_t i, int32_t n) {
    const int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
    return int32_t(m < n ? m : 2 * n - 1 - m);
  }
  // Texture coordinates from -kRoom to size + kRoom: the frames read the
  // texture 40 pixels in, a turn and a shift moving them by under 100.
  static constexpr int32_t kRoom = 200;
  static std::vector<int32_t> table(int32_t size, int32_t n) {
    std::vector<int32_t> t(size_t(size) + 2 * kRoom);
    for (int32_t i = 0; i < int32_t(t.size()); ++i) t[size_t(i)] = mirrored(i - kRoom, n);
    return t;
  }
  std::vector<uint8_t> reference() const {
    const std::vector<int32_t> tx = table(w, tex.w), ty = table(h, tex.h);
    std::vector<uint8_t> f(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        f[size_t(y) * w + x] = tex.px[size_t(ty[size_t(y + 40 + kRoom)]) * tex.w + tx[size_t(x + 40 + kRoom)]];
    return f;
  }
  // Read bilinearly at 1/256 pixel (positions in 2^-16 pixel, stepped along
  // each row: 12-megapixel frames are made in a few seconds under the
  // emulator).
  std::vector<uint8_t> frame() const {
    const std::vector<int32_t> tx = table(w, tex.w), ty = table(h, tex.h);
    const double cx = 0.5 * w, cy = 0.5 * h, one = 65536;
    std::vector<uint8_t> f(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      const double ux = -dx - cx, uy = y - dy - cy;  // p = R^-1 (q - c - d) + c at x = 0
      int64_t px = std::llround((cs * ux + sn * uy + cx + 40 + kRoom) * one);
      int64_t py = std::llround((-sn * ux + cs * uy + cy + 40 + kRoom) * one);
      const int64_t sx = std::llround(cs * one), sy = std::llround(-sn * one);
      for (int32_t x = 0; x < w; ++x, px += sx, py += sy) {
        const size_t x0 = size_t(px >> 16), y0 = size_t(py >> 16);
        const int32_t fx = int32_t(px >> 8) & 255, fy = int32_t(py >> 8) & 255;
        const uint8_t* r0 = tex.px.data() + size_t(ty[y0]) * tex.w;
        const uint8_t* r1 = tex.px.data() + size_t(ty[y0 + 1]) * tex.w;
        const int32_t top = r0[tx[x0]] * (256 - fx) + r0[tx[x0 + 1]] * fx;
        const int32_t bottom = r1[tx[x0]] * (256 - fx) + r1[tx[x0 + 1]] * fx;
        f[size_t(y) * w + x] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
      }
    }
    return f;
  }
  void offset(double x, double y, double* ox, double* oy) const {
    const double cx = 0.5 * w, cy = 0.5 * h;
    *ox = x - (cs * (x - cx) - sn * (y - cy) + cx + dx);
    *oy = y - (sn * (x - cx) + cs * (y - cy) + cy + dy);
  }
};

TEST(BlockOffset, ATurnIsFollowedToTheFramesEdges) {
  // Every searched block (the last of a row or column ends at the frame's
  // edge) holds the offset at its own middle within a pixel, at the sides
  // too, where a turn moves the frame most.
  const BlurNoise tex(900, 700, 25);
  const int32_t w = 760, h = 570;
  for (double degrees : {0.8, -0.6}) {
    const Turn turn(tex, w, h, degrees);
    auto ref = turn.reference(), cur = turn.frame();
    const PIXB_OFFSCREEN a = grey(ref, w, h, w), b = grey(cur, w, h, w);
    Cells g;
    ASSERT_EQ(ZELKGetLocalOffsets(nullptr, &g.g, 0, 0, &a, &b, 1), 0);
    ASSERT_EQ(g.g->gridWidth, 5);
    ASSERT_EQ(g.g->gridHeight, 5);
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 3; ++c) {
        const double mx = std::min((c - 1) * 256, w - 256) + 128, my = std::min((r - 1) * 256, h - 256) + 128;
        double ox, oy;
        turn.offset(mx, my, &ox, &oy);
        EXPECT_NEAR(g.x(c, r) / 256.0, ox, 1.0) << degrees << " deg, cell " << c << "," << r;
        EXPECT_NEAR(g.y(c, r) / 256.0, oy, 1.0) << degrees << " deg, cell " << c << "," << r;
      }
  }
}

TEST(BlockOffset, TheOffsetAFillUsesFollowsATurnToTheFramesEdges) {
  // The offset the warp reads at a reference pixel (interpolated between the
  // blocks' middles, extended beyond the outer ones) against the turn's
  // closed form, over the whole part of the reference the frame shares:
  // between the last two blocks' middles, where the last block ends at the
  // edge of that part, and out to its edges. Odd sides, parts not a
  // multiple of a block, a shift as well (a shaken frame), both turns, and
  // a 12-megapixel frame, searched on 512-pixel blocks refined into 256.
  // Under the sanitizers one case a path: the 256-pixel search with a shift,
  // and the refined one.
  struct Case {
    int32_t w, h;
    double degrees, dx, dy;
    bool sanitized;
  };
  const Case cases[] = {{760, 570, 0.8, 0, 0, false},     {760, 570, -0.6, 5, -3, true},
                        {1001, 767, -0.8, -7, 4, false},  {1001, 767, 0.6, 0, 0, false},
                        {4000, 3000, 0.4, 6, 9, true},    {4000, 3000, -0.3, -4, 0, false}};
  const BlurNoise tex(1100, 900, 27);
  for (const Case& k : cases) {
    if (kSanitized && !k.sanitized) continue;
    const Turn turn(tex, k.w, k.h, k.degrees, k.dx, k.dy);
    auto ref = turn.reference(), cur = turn.frame();
    const PIXB_OFFSCREEN a = grey(ref, k.w, k.h, k.w), b = grey(cur, k.w, k.h, k.w);
    // The frame's whole shift is the global offset (-d); the frames share
    // the reference from max(-d, 0) to the size + min(-d, 0).
    const int32_t gx = int32_t(-k.dx), gy = int32_t(-k.dy);
    Cells g;
    ASSERT_EQ(ZELKGetLocalOffsets(nullptr, &g.g, gx, gy, &a, &b, 1), 0);
    MeshGrid view;
    ASSERT_TRUE(meshGridOf(g.g, &view));
    const int32_t x0 = std::max(gx, 0), x1 = k.w + std::min(gx, 0);
    const int32_t y0 = std::max(gy, 0), y1 = k.h + std::min(gy, 0);
    std::vector<int32_t> xs, ys;
    for (int32_t x = x0 + 2; x < x1 - 3; x += 29) xs.push_back(x);
    for (int32_t y = y0 + 2; y < y1 - 3; y += 29) ys.push_back(y);
    xs.push_back(x1 - 3);
    ys.push_back(y1 - 3);
    int32_t checked = 0, worst = 0;
    double most = 0;
    for (int32_t y : ys)
      for (int32_t x : xs) {
        int32_t ax, ay;
        meshOffsetAt(&view, x, y, &ax, &ay);
        double ox, oy;
        turn.offset(x, y, &ox, &oy);
        const double ex = std::fabs(ax / 65536.0 - ox), ey = std::fabs(ay / 65536.0 - oy);
        if (std::max(ex, ey) > most) most = std::max(ex, ey), worst = y * k.w + x;
        ++checked;
      }
    EXPECT_LE(most, 1.0) << k.w << "x" << k.h << " turned " << k.degrees << " deg: " << checked
                         << " pixels, worst at " << worst % k.w << "," << worst / k.w;
  }
}

TEST(BlockOffset, GlobalOffsetBeyondTheFrameCountsAsZero) {
  const BlurNoise tex(700, 500, 23);
  auto ref = tex.frame(300, 280, 40, 40), cur = tex.frame(300, 280, 42, 40);
  const PIXB_OFFSCREEN a = grey(ref, 300, 280, 300), b = grey(cur, 300, 280, 300);
  Cells g;
  ASSERT_EQ(ZELKGetLocalOffsets(nullptr, &g.g, 5000, 0, &a, &b, 1), 0);
  EXPECT_EQ(g.g->gridWidth, 4);  // the whole 300 pixels overlap
  EXPECT_EQ(g.g->gridHeight, 4);
  EXPECT_EQ(g.x(1, 1), (5000 + 2) * 256);  // the caller's offset is still added
}

TEST(BlockOffset, RefusalsAndMemory) {
  const BlurNoise tex(700, 500, 24);
  auto ref = tex.frame(300, 260, 40, 40), cur = tex.frame(300, 260, 41, 42);
  PIXB_OFFSCREEN a = grey(ref, 300, 260, 300), b = grey(cur, 300, 260, 300);
  BlockOffset* g = reinterpret_cast<BlockOffset*>(8);
  EXPECT_EQ(ZELKGetLocalOffsets(nullptr, nullptr, 0, 0, &a, &b, 1), 2);
  EXPECT_EQ(ZELKGetLocalOffsets(nullptr, &g, 0, 0, &a, &b, 0), 2);
  EXPECT_EQ(g, nullptr);
  PIXB_OFFSCREEN narrow = b;
  narrow.width = 200;
  EXPECT_EQ(ZELKGetLocalOffsets(nullptr, &g, 0, 0, &a, &narrow, 1), 2);
  PIXB_OFFSCREEN odd = b;
  odd.format = 0x301;
  EXPECT_EQ(ZELKGetLocalOffsets(nullptr, &g, 0, 0, &odd, &odd, 1), 2);
  PIXB_OFFSCREEN thin = b;
  thin.pitch[0] = 100;
  EXPECT_EQ(ZELKGetLocalOffsets(nullptr, &g, 0, 0, &thin, &thin, 1), 2);
  // Every pool either holds the computation or gets every byte back.
  const uint32_t size = 12 * 256 * 256 + 4 * 6 * 256 * 256 + 64 * 1024;
  std::vector<uint8_t> block(size);
  MHandle pool = MMemMgrCreate(block.data(), size);
  const uint32_t all = largestFree(pool, size);
  int made = 0, refused = 0;
  for (uint32_t cap : {1000u, 100000u, 800000u, 1500000u, 1600000u, 1700000u, 1800000u, all - 64}) {
    void* hold = cap < all ? MMemAlloc(pool, all - cap) : nullptr;
    const int32_t rc = ZELKGetLocalOffsets(pool, &g, 1, 2, &a, &b, 1);
    if (rc == 0) {
      ++made;
      EXPECT_EQ(g->offsetX[g->gridWidth + 1], 256);  // the global offset was the whole shift
      EXPECT_EQ(g->offsetY[g->gridWidth + 1], 2 * 256);
      ZELK_FreeBlockOffset(&g, pool);
    } else {
      ++refused;
      EXPECT_EQ(rc, 4);
      EXPECT_EQ(g, nullptr);
    }
    if (hold) MMemFree(pool, hold);
    EXPECT_EQ(largestFree(pool, size), all) << cap;
  }
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
  MMemMgrDestroy(pool);
}

TEST(BlockOffset, AFailedWorkerSearchIsReported) {
  // A worker whose context asks for a map kind the search does not know
  // stops with that code and leaves its other blocks alone.
  const BlurNoise tex(700, 500, 25);
  auto ref = tex.frame(600, 300, 40, 40), cur = tex.frame(600, 300, 41, 40);
  std::vector<int32_t> grids(4 * 4 * 3, 77);
  std::vector<uint8_t> area(3 * 256 * 256), poolBlock(6 * 256 * 256);
  BlockTask t;
  std::memset(&t, 0, sizeof t);
  ASSERT_EQ(ZELKZELK_FOCUS_Init(nullptr, &t.context), 0);
  t.context.levels = 4;
  t.context.mapKind = 7;
  t.pool = MMemMgrCreate(poolBlock.data(), uint32_t(poolBlock.size()));
  t.area = area.data();
  t.planes[0] = ref.data();
  t.planes[1] = cur.data();
  t.format = PIXB_FORMAT_GRAY;
  t.width = 600, t.height = 300, t.pitch = 600;
  t.areaWidth = 600, t.areaHeight = 300;
  t.blockSize = 256;
  t.columns = 2;
  for (int g = 0; g < 4; ++g) t.grids[g] = grids.data() + g * 12;
  t.gridWidth = 4;
  t.first = 0, t.last = 2;
  BlockAlignmentThreadRun(&t);
  EXPECT_EQ(t.result, 3);
  EXPECT_EQ(grids, std::vector<int32_t>(48, 77));
  t.context.mapKind = 1;
  t.result = 0;
  BlockAlignmentThreadRun(&t);
  EXPECT_EQ(t.result, 0);
  EXPECT_EQ(grids[1 * 4 + 1], 1);  // the frame shows at x - 1 what the reference shows at x
  EXPECT_EQ(grids[1 * 4 + 2], 1);
  MMemMgrDestroy(t.pool);
  ZELKZELK_FOCUS_Uninit(nullptr, &t.context);
}

// The stage reports the first failed worker search: a refinement pass whose
// context asks for a map kind the search does not know fails with that code
// in every worker, and the grids found before stay the context's.
TEST(BlockOffset, AFailedWorkerSearchFailsTheStage) {
  const BlurNoise tex(800, 600, 21);
  const int32_t w = 700, h = 500, pitch = 704;
  auto ref = tex.frame(w, h, 40, 40, pitch), cur = tex.frame(w, h, 43, 41, pitch);
  ZELK_FOCUS c;
  ASSERT_EQ(ZELKZELK_FOCUS_Init(nullptr, &c), 0);
  setBlockPolicy(&c, false);
  uint8_t* planes[3] = {ref.data(), cur.data(), nullptr};
  ASSERT_EQ(ZELK_Alignment3Image_fixbug(nullptr, &c, planes, PIXB_FORMAT_GRAY, w, h, pitch), 0);
  const int32_t gw = c.gridWidth, gh = c.gridHeight;
  const std::vector<int32_t> before(c.offsetX[1], c.offsetX[1] + gw * gh);
  c.mapKind = 7;
  EXPECT_EQ(refineBlocks(nullptr, &c, planes, PIXB_FORMAT_GRAY, w, h, pitch), 3);
  EXPECT_EQ(c.gridWidth, gw);
  EXPECT_EQ(c.gridHeight, gh);
  EXPECT_EQ(std::vector<int32_t>(c.offsetX[1], c.offsetX[1] + gw * gh), before);
  // The same pass with a known map kind refines.
  c.mapKind = 1;
  EXPECT_EQ(refineBlocks(nullptr, &c, planes, PIXB_FORMAT_GRAY, w, h, pitch), 0);
  ZELKZELK_FOCUS_Uninit(nullptr, &c);
}

TEST(BlockOffset, OneRectangleAgainstAnother) {
  const BlurNoise tex(700, 500, 26);
  auto ref = tex.frame(400, 380, 40, 40);
  auto cur = ref;
  const PIXB_OFFSCREEN a = grey(ref, 400, 380, 400), b = grey(cur, 400, 380, 400);
  int32_t dx = 99, dy = 99;
  // The frame's rectangle starts 3 right and 2 up: its content sits 3 left
  // and 2 down of the reference rectangle's.
  ASSERT_EQ(ZELK_GetImageBlockOffset(nullptr, &a, &b, 60, 70, 316, 326, 63, 68, 0, 0, &dx, &dy), 0);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, -2);
  EXPECT_EQ(ZELK_GetImageBlockOffset(nullptr, &a, &b, 60, 70, 60, 326, 63, 68, 0, 0, &dx, &dy), 2);
  std::vector<uint8_t> block(4096);
  MHandle pool = MMemMgrCreate(block.data(), uint32_t(block.size()));
  EXPECT_EQ(ZELK_GetImageBlockOffset(pool, &a, &b, 60, 70, 316, 326, 63, 68, 0, 0, &dx, &dy), 4);
  MMemMgrDestroy(pool);
}

}  // namespace
