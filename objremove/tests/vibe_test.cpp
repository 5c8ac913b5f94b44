/*
 * Tests the sample-based background model from its random generator up to whole extractions. The
 * generator is compared with an independent implementation, and the neighbour and rectangle
 * helpers are probed at borders and extreme offsets. The extraction tests create a model from a
 * small frame, in some cases overwrite its samples or settings, and then read the segmentation map
 * that the model owns. Model releases what was created when a test ends, so the map must not be
 * read after that.
 */
#include "objremove/vibe.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/mmem.h"

namespace {

constexpr int32_t W = 24, H = 16;

// The published five-word xorshift, written out in 64-bit arithmetic.
struct Xorshift {
  uint64_t s[5] = {123456789, 362436069, 521288629, 88675123, 886756453};
  uint32_t next(uint32_t bound) {
    // Left shifts and products spill above bit 31. Masking before a value is stored, shifted right
    // or divided keeps the results equal to 32-bit wrapping arithmetic.
    const uint64_t m = 0xFFFFFFFFull;
    const uint64_t t = (s[0] ^ (s[0] >> 7)) & m;
    s[0] = s[1], s[1] = s[2], s[2] = s[3], s[3] = s[4];
    s[4] = ((s[4] ^ (s[4] << 6)) ^ (t ^ (t << 13))) & m;
    return uint32_t((((2 * s[1] + 1) * s[4]) & m) % bound);
  }
};

// The image points into the vectors of this object. A copy gets its own vectors, but its img still
// points at the planes of the source object.
struct I444 {
  std::vector<uint8_t> p[3];
  PIXB_OFFSCREEN img{};
  explicit I444(uint8_t Y = 100) {
    p[0].assign(W * H, Y);
    p[1].assign(W * H, 128);
    p[2].assign(W * H, 128);
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = W;
    img.height = H;
    for (int32_t i = 0; i < 3; ++i) img.plane[i] = p[i].data(), img.pitch[i] = W;
  }
};

struct Model {
  VibeModel* m = nullptr;
  ~Model() { ReleaseBackgroundExtract_VIBE(&m); }
};

// Coordinates are canvas coordinates, which equal frame coordinates only when the model has zero
// margins. All three planes are written at full resolution, so the samples must be planar 4:4:4.
void setSample(VibeModel* m, int32_t s, int32_t x, int32_t y, uint8_t Y, uint8_t U, uint8_t V) {
  PIXB_OFFSCREEN* img = m->samples[s];
  img->plane[0][y * img->pitch[0] + x] = Y;
  img->plane[1][y * img->pitch[1] + x] = U;
  img->plane[2][y * img->pitch[2] + x] = V;
}

TEST(Vibe, DrawsFollowThePublishedGeneratorPerModel) {
  Xorshift oracle;
  VibeRandom a, b;
  VibeRandomInit(&a);
  VibeRandomInit(&b);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t bound = 1 + uint32_t(i % 37);
    const uint32_t want = oracle.next(bound);
    ASSERT_EQ(getRandomNumber(&a, bound), want) << i;
  }
  // b was never drawn from: its sequence starts afresh.
  Xorshift fresh;
  EXPECT_EQ(getRandomNumber(&b, 1000), fresh.next(1000));
  // Two models keep separate states.
  I444 f;
  Model m1, m2;
  ASSERT_EQ(CreateBackgroundExtract_VIBE(&m1.m, &f.img, 2, 2, nullptr), 0);
  // Creating a second model must not advance the first one's state. Both seed the same frame from
  // the same start, so they make the same draws and end with equal states.
  const VibeRandom after = m1.m->random;
  ASSERT_EQ(CreateBackgroundExtract_VIBE(&m2.m, &f.img, 2, 2, nullptr), 0);
  EXPECT_EQ(m1.m->random.v, after.v);
  EXPECT_EQ(m2.m->random.v, after.v);
}

TEST(Vibe, NeighboursStayInside) {
  VibeRandom r;
  VibeRandomInit(&r);
  bool sawCorner = false;
  for (int i = 0; i < 400; ++i) {
    int32_t dx = 0, dy = 0;
    const int32_t k = getRandomNeighbrCoorRelative(&r, 0, 0, &dx, &dy, W, H);
    ASSERT_GE(dx, 0);
    ASSERT_GE(dy, 0);
    // Index 7 is the step (-1, -1). From the corner both parts would leave the image, so both are
    // turned round to +1.
    if (k == 7) {
      sawCorner = true;
      EXPECT_EQ(dx, 1);
      EXPECT_EQ(dy, 1);
    }
    int32_t nx = 0, ny = 0;
    getRandomNeighbrCoordinate(&r, W - 1, H - 1, &nx, &ny, W, H);
    ASSERT_LT(nx, W);
    ASSERT_LT(ny, H);
    // A 1 x 1 image has no neighbour, so the pixel itself comes back.
    getRandomNeighbrCoordinate(&r, 0, 0, &nx, &ny, 1, 1);
    ASSERT_EQ(nx, 0);
    ASSERT_EQ(ny, 0);
  }
  EXPECT_TRUE(sawCorner);
}

TEST(Vibe, ValidRectanglesFollowTheOffset) {
  struct Case { int32_t dx, dy; MRECT frame, canvas; };
  // The margin is 8 on every side, giving a 40 x 32 canvas. With dx = -12 the frame starts at
  // canvas column -4, so frame columns 4..23 land on canvas columns 0..19.
  const int32_t cw = W + 16, ch = H + 16;
  const Case cases[] = {
      {0, 0, {0, 0, W, H}, {8, 8, W + 8, H + 8}},
      {-12, 0, {4, 0, W, H}, {0, 8, W - 4, H + 8}},
      {12, 0, {0, 0, W - 4, H}, {20, 8, cw, H + 8}},
      {0, -9, {0, 1, W, H}, {8, 0, W + 8, H - 1}},
      {500, 0, {0, 0, 0, H}, {508, 8, 508, H + 8}},
      // Offsets far beyond the canvas cover nothing and do not overflow.
      {INT32_MAX, 0, {0, 0, 0, H}, {0, 0, 0, 0}},
      {0, INT32_MAX, {0, 0, W, 0}, {0, 0, 0, 0}},
      {INT32_MIN, 0, {W, 0, W, H}, {0, 0, 0, 0}},
      {0, INT32_MIN, {0, H, W, H}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MRECT fr, cr;
    CalcValidRect(&fr, &cr, W, H, cw, ch, 8, 8, c.dx, c.dy);
    EXPECT_EQ(fr.left, c.frame.left) << c.dx;
    EXPECT_EQ(fr.top, c.frame.top) << c.dy;
    EXPECT_EQ(fr.right, c.frame.right) << c.dx;
    EXPECT_EQ(fr.bottom, c.frame.bottom) << c.dy;
    EXPECT_EQ(cr.right - cr.left, fr.right - fr.left);
    EXPECT_EQ(cr.bottom - cr.top, fr.bottom - fr.top);
    // For far offsets the rectangle is empty and only its size matters; its position depends on
    // how the offset was limited, so it is not compared.
    if (c.dx < 100 && c.dx > -100 && c.dy < 100 && c.dy > -100) {
      EXPECT_EQ(cr.left, c.canvas.left);
      EXPECT_EQ(cr.top, c.canvas.top);
    }
  }
}

// Two samples within the radius make background; one does not; a distance
// of exactly 15 does not match, 14.9 (truncated 14) does.
TEST(Vibe, MatchesNeedTwoSamplesBelowTheRadius) {
  I444 f(100);
  Model m;
  ASSERT_EQ(CreateBackgroundExtract_VIBE(&m.m, &f.img, 0, 0, nullptr), 0);
  // With updating off, no random replacement can change the samples set by hand below.
  m.m->update = 0;
  // Black samples are far outside the radius of the frame's (100, 128, 128), so a pixel can match
  // only through the samples written next.
  for (int32_t s = 0; s < VIBE_SAMPLES; ++s)
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) setSample(m.m, s, x, y, 0, 0, 0);
  setSample(m.m, 0, 1, 1, 100, 128, 128);  // two equal samples
  setSample(m.m, 1, 1, 1, 100, 128, 128);
  setSample(m.m, 2, 2, 1, 100, 128, 128);  // one only
  setSample(m.m, 0, 3, 1, 115, 128, 128);  // distance 15, twice
  // The matching samples need not be neighbours in the list. Distances are compared squared: 15 *
  // 15 = 225 is not below 225, whereas the 221 of the next pixel is.
  setSample(m.m, 5, 3, 1, 85, 128, 128);
  setSample(m.m, 0, 4, 1, 110, 139, 128);  // sqrt(100 + 121) = 14.87, twice
  setSample(m.m, 7, 4, 1, 90, 117, 128);
  PIXB_OFFSCREEN* seg = nullptr;
  ASSERT_EQ(ExtractBackground_VIBE(m.m, &f.img, 0, 0, &seg), 0);
  ASSERT_EQ(seg, m.m->segmentation);
  auto at = [&](int32_t x, int32_t y) { return seg->plane[0][y * seg->pitch[0] + x]; };
  EXPECT_EQ(at(1, 1), 0);
  EXPECT_EQ(at(2, 1), 255);
  EXPECT_EQ(at(3, 1), 255);
  EXPECT_EQ(at(4, 1), 0);
  EXPECT_EQ(at(0, 0), 255);
  m.m->minMatches = 0;  // below 1: every pixel is background
  ASSERT_EQ(ExtractBackground_VIBE(m.m, &f.img, 0, 0, &seg), 0);
  EXPECT_EQ(at(2, 1), 0);
}

// A square entering a static scene is foreground; pixels the offset moves
// off the canvas are background.
TEST(Vibe, MovingSquareIsForeground) {
  I444 scene(100);
  // Lumas stay within 90..101, so any two differ by at most 11 and match at radius 15. This
  // matters because samples are seeded from neighbouring pixels rather than from the pixel itself.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) scene.p[0][y * W + x] = uint8_t(90 + (x * 3 + y * 5) % 12);
  Model m;
  ASSERT_EQ(CreateBackgroundExtract_VIBE(&m.m, &scene.img, 4, 4, nullptr), 0);
  I444 f = scene;
  // The copied image still refers to the planes of scene. Redirecting luma keeps the square out of
  // scene, while the chroma planes stay shared because they are only read.
  f.img.plane[0] = f.p[0].data();
  for (int32_t y = 5; y < 11; ++y)
    for (int32_t x = 8; x < 14; ++x) f.p[0][y * W + x] = 230;
  PIXB_OFFSCREEN* seg = nullptr;
  ASSERT_EQ(ExtractBackground_VIBE(m.m, &f.img, 0, 0, &seg), 0);
  int32_t fg = 0, wrong = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool in = x >= 8 && x < 14 && y >= 5 && y < 11;
      const bool set = seg->plane[0][y * seg->pitch[0] + x] == 255;
      fg += in && set;
      wrong += !in && set;
    }
  // The square covers 6 x 6 pixels, and its luma of 230 is at least 129 away from every scene
  // value.
  EXPECT_EQ(fg, 36);
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(ExtractBackground_VIBE(m.m, &f.img, -12, 0, &seg), 0);  // left 8 columns off the canvas
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(seg->plane[0][y * seg->pitch[0] + x], 0);
}

TEST(Vibe, SemiPlanarFramesAndRefusals) {
  std::vector<uint8_t> data(W * H * 3 / 2, 128);
  PIXB_OFFSCREEN nv{PIXB_FORMAT_YCBCR420_YPVU, W, H, {data.data(), data.data() + W * H}, {W, W}};
  Model m;
  ASSERT_EQ(CreateBackgroundExtract_VIBE(&m.m, &nv, 3, 3, nullptr), 0);
  PIXB_OFFSCREEN* seg = nullptr;
  // The shift uncovers canvas pixels that the first frame never reached. They are seeded from this
  // frame before the comparison, so the result is still all background.
  EXPECT_EQ(ExtractBackground_VIBE(m.m, &nv, 1, -1, &seg), 0);
  for (int32_t i = 0; i < W * H; ++i) ASSERT_EQ(seg->plane[0][i % W + (i / W) * seg->pitch[0]], 0);
  // An offset of the whole int range: nothing of the frame on the canvas,
  // every pixel background.
  const int32_t far[2][2] = {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}};
  for (const auto& d : far) {
    EXPECT_EQ(ExtractBackground_VIBE(m.m, &nv, d[0], d[1], &seg), 0);
    for (int32_t i = 0; i < W * H; ++i) ASSERT_EQ(seg->plane[0][i % W + (i / W) * seg->pitch[0]], 0);
  }
  PIXB_OFFSCREEN huge = nv;
  // This is one more than the largest accepted width. The refusal comes before any pixel is read,
  // so the small buffer behind the planes does not matter.
  huge.width = 0x8000;
  // Starting from a non-null value shows that a failed creation clears the output pointer.
  VibeModel* refused = reinterpret_cast<VibeModel*>(1);
  EXPECT_EQ(CreateBackgroundExtract_VIBE(&refused, &huge, 3, 3, nullptr), 2);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(ExtractBackground_VIBE_backup(m.m, &nv, 0, 0, &seg), 0);
  PIXB_OFFSCREEN grey = nv;
  grey.format = PIXB_FORMAT_GRAY;
  EXPECT_EQ(ExtractBackground_VIBE(m.m, &grey, 0, 0, &seg), 0);  // ignored
  EXPECT_EQ(ExtractBackground_VIBE(nullptr, &nv, 0, 0, &seg), 2);
  EXPECT_EQ(ExtractBackground_VIBE_backup(nullptr, &nv, 0, 0, &seg), 2);
  VibeModel* none = reinterpret_cast<VibeModel*>(1);
  EXPECT_EQ(CreateBackgroundExtract_VIBE(&none, &grey, 2, 2, nullptr), 2);
  EXPECT_EQ(none, nullptr);
  // Releasing through a null address and releasing an already null model are both accepted and do
  // nothing.
  ReleaseBackgroundExtract_VIBE(nullptr);
  ReleaseBackgroundExtract_VIBE(&none);
  uint8_t tiny[64];
  // The 64-byte pool cannot hold the model, so creation reports lack of memory and must leave the
  // output null.
  EXPECT_EQ(CreateBackgroundExtract_VIBE(&none, &nv, 2, 2, MMemMgrCreate(tiny, sizeof(tiny))), 4);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
