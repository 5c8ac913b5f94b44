/*
 * Checks the block-grid warps on small made-up frames whose offset is constant, so expected pixels
 * can be worked out by hand. Grid owns the offset grid and Nv21 owns the pixels its image header
 * points into, so both must outlive the calls that use them. The tests feed these to the frame
 * warps, the mask warp and the local blend, and look up alignment offsets in a focus record built
 * from plain vectors.
 */
#include "imaging/blockwarp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A grid of constant offset (dx, dy) pixels in the delta step's form.
struct Grid {
  BlockOffset* g = nullptr;
  Grid(int32_t gw, int32_t gh, int32_t dx, int32_t dy) {
    EXPECT_EQ(ZELK_CreateBlockOffset(nullptr, &g, gw, gh), 0);
    for (int32_t i = 0; i < gw * gh; ++i) {
      // Offsets are stored in 256ths of a pixel, so 3 pixels become 768.
      g->offsetX[i] = dx * 256;
      g->offsetY[i] = dy * 256;
    }
    // These fields must agree: 256 is 1 << 8, 128 is half of it and 127 is 128 - 1.
    g->blockShift = 8;
    g->precision = 12;
    g->blockSize = 256;
    g->halfBlock = 128;
    g->blockMask = 127;
  }
  ~Grid() { ZELK_FreeBlockOffset(&g, nullptr); }
};

struct Nv21 {
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> y, c;
  Nv21(int32_t W, int32_t H, bool fill) : y(size_t(W) * H, 0), c(size_t(W) * (H / 2), 0) {
    img.format = 0x802;
    img.width = W;
    img.height = H;
    img.plane[0] = y.data();
    img.plane[1] = c.data();
    img.pitch[0] = img.pitch[1] = W;
    if (fill)
      for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(40 + (i * 37) % 150);
  }
};

TEST(BlockWarp, DispatcherAndWrappersReadTheGrid) {
  Grid grid(4, 3, 3, 0);
  Nv21 src(64, 32, true), dst(64, 32, false);
  ASSERT_EQ(ZELKrotateBlend2_optimized(grid.g, &src.img, &dst.img, nullptr, MESHWARP_IMAGE), 0);
  // Output x reads source x - dx, so column 20 takes column 17's value 59, where an unshifted copy
  // would give 170.
  EXPECT_EQ(dst.y[5 * 64 + 20], src.y[5 * 64 + 17]);
  MRECT r = {0, 0, 64, 32};
  EXPECT_EQ(ZELKrotateBlend2_optimized_NV12(grid.g, &src.img, &dst.img, &r, MESHWARP_IMAGE), 3);
  EXPECT_EQ(ZELKrotateBlend2_optimized_NV21(grid.g, &src.img, &dst.img, &r, MESHWARP_IMAGE), 0);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(ZELKrotateBlend2_optimized_NV21(nullptr, &src.img, &dst.img, &r, MESHWARP_IMAGE), 2);
  PIXB_OFFSCREEN grey = src.img;
  grey.format = 0x701;
  EXPECT_EQ(ZELKrotateBlend2_optimized(grid.g, &src.img, &grey, nullptr, MESHWARP_IMAGE), 0);

  Grid five(3, 3, 5, 0);
  std::vector<uint8_t> m(20 * 10, 0), out(20 * 10, 7);
  m[4 * 20 + 8] = 255;
  // At scale 2 the 5-pixel offset becomes 5 / 2 = 2 mask pixels, so the mark moves from column 8
  // to 10.
  ASSERT_EQ(ZELKrotateMask(nullptr, five.g, m.data(), out.data(), 20, 10, 2), 0);
  EXPECT_EQ(out[4 * 20 + 10], 255);
  EXPECT_EQ(out[4 * 20 + 8], 0);
}

TEST(BlockWarp, AlignmentOffsetLookup) {
  ZELK_FOCUS f{};
  std::vector<int32_t> ox(12), oy(12);
  for (int i = 0; i < 12; ++i) { ox[i] = 100 + i; oy[i] = 200 + i; }
  f.blockSize = 256;
  f.gridWidth = 4;
  f.gridHeight = 3;
  f.offsetX[1] = ox.data();
  f.offsetY[1] = oy.data();
  f.globalOffset[1][0] = 7;
  f.globalOffset[1][1] = -2;
  MPOINT p;
  ZELKGetAlignmentOffset(&p, &f, MRECT{0, 0, 300, 600});  // i = (255 + 150) / 256, j = (255 + 300) / 256
  // x is looked up by column alone and y by row alone: ox[1] and oy[2], not entry 2 * 4 + 1 = 9 of
  // each.
  EXPECT_EQ(p.x, 101 + 7);
  EXPECT_EQ(p.y, 202 - 2);
  ZELKGetAlignmentOffset(&p, &f, MRECT{100000, 0, 100000, 0});
  EXPECT_EQ(p.x, 0);
}

TEST(BlockWarp, LocalRotateAndBlendThroughABlockOffsetGrid) {
  // The source frame shows the scene 2 pixels further right: it shows at
  // (x - dx) what the destination shows at x with dx = -2, and a grid of
  // that offset brings it into line.
  const int32_t W = 128, H = 96, N = 2;
  Nv21 dst(W, H, false), src(W, H, false);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t v = static_cast<uint8_t>(100 + 40 * ((x / 6 + r / 5) % 2));
      dst.y[r * W + x] = v;
      src.y[r * W + x] = x >= 2 ? static_cast<uint8_t>(100 + 40 * (((x - 2) / 6 + r / 5) % 2)) : 100;
    }
  for (auto& v : dst.c) v = 128;
  for (auto& v : src.c) v = 128;
  const std::vector<uint8_t> clean = dst.y;
  for (int32_t r = 40; r < 56; ++r)
    for (int32_t x = 50; x < 66; ++x) dst.y[r * W + x] = 250;
  std::vector<uint8_t> M1(64 * 48, 0), M2(64 * 48, 0);
  // The mask is half size: columns 23 to 34 cover frame columns 46 to 69, four pixels beyond the
  // patch at 50 to 65 on each side.
  for (int32_t r = 18; r < 30; ++r)
    for (int32_t x = 23; x < 35; ++x) M2[r * 64 + x] = 255;
  Grid grid(3, 3, -2, 0);
  MRECT r1 = {36, 28, 84, 68}, r2 = r1;
  ASSERT_EQ(LocalRotateAndBlend(nullptr, grid.g, &src.img, nullptr, &dst.img, nullptr, &r1, &r2, M1.data(),
                                M2.data(), N, 4, 0),
            0);
  int worst = 0;
  for (int32_t r = 40; r < 56; ++r)
    for (int32_t x = 50; x < 66; ++x) worst = std::max(worst, std::abs(dst.y[r * W + x] - clean[r * W + x]));
  EXPECT_LE(worst, 3);
  EXPECT_EQ(LocalRotateAndBlend(nullptr, static_cast<const BlockOffset*>(nullptr), &src.img, nullptr,
                                &dst.img, nullptr, &r1, &r2, M1.data(), M2.data(), N, 4, 0),
            2);
}

}  // namespace
