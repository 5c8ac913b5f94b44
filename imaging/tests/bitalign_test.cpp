// Bitmap alignment: map codes, shifted exclusive or, translation, windowed
// popcounts against brute force, and the search on textures with known shifts.
#include "imaging/bitalign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/blockoffset.h"
#include "imaging/tests/blurnoise.h"
#include "platform/mmem.h"

namespace {

// Values run from 0 to maxValue inclusive, by modulo of the raw generator output. std::mt19937
// yields the same sequence for a seed on every platform, so a failing case can be run again
// unchanged.
std::vector<uint8_t> randomMap(int32_t n, int32_t maxValue, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> m(n);
  for (auto& v : m) v = uint8_t(rng() % (maxValue + 1));
  return m;
}

using Texture = BlurNoise;

// Keeps a ZELK_FOCUS initialised for the length of a test. The two settings are made after Init,
// and the destructor passes the same null handle that Init got. Don't copy a Focus: each copy's
// destructor would uninitialise the same contents. The constructor checks with EXPECT because
// ASSERT returns from the function, which a constructor does not allow.
struct Focus {
  ZELK_FOCUS c;
  Focus() {
    EXPECT_EQ(ZELKZELK_FOCUS_Init(nullptr, &c), 0);
    c.mapKind = 1;
    c.levels = 4;
  }
  ~Focus() { ZELKZELK_FOCUS_Uninit(nullptr, &c); }
};

// rc is the search's return code; d[0], d[1] are the shift of image 1 and d[2], d[3] that of the
// third image, all against image 0.
struct Result {
  int32_t rc, d[4];
};

// Runs the three-image search with one size and pitch for all images. A pitch of 0 stands for w
// and negative levels for c->levels, so a caller passing a null c must give levels itself, or the
// helper would dereference null before the search is reached.
Result align3(MHandle mem, ZELK_FOCUS* c, uint8_t* a, uint8_t* b, uint8_t* third, int32_t w,
              int32_t h, uint32_t format = 0x701, int32_t pitch = 0, int32_t levels = -1) {
  Result r{};
  uint8_t* images[3] = {a, b, third};
  int32_t state = 0;
  if (!pitch) pitch = w;
  r.rc = ZELK_DownSampleAlignment3Image(mem, c, images, format, 0, w, h, pitch, w, h, pitch,
                                        &r.d[0], &r.d[1], &r.d[2], &r.d[3], &state,
                                        levels < 0 ? c->levels : levels);
  return r;
}

TEST(BitAlign, BitTableCountsBits) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(ZUB_Bit_Table[b], __builtin_popcount(b)) << b;
}

// Odd sizes drop the last column and row; packed 4:2:2 luma (step 2) skips
// the chroma bytes; the means round halves up.
TEST(BitAlign, HalvedLevelIsTheRoundedBlockMean) {
  const int32_t w = 11, h = 7;
  for (int32_t step : {1, 2}) {
    // Three spare bytes per row (pitch 14 for step 1, 25 for step 2) keep pitch and row length
    // apart, so confusing them gives wrong samples.
    const int32_t pitch = w * step + 3;
    const auto src = randomMap(pitch * h, 255, 9 + step);
    // The halved plane has no row padding: 11 x 7 becomes 5 x 3, 15 bytes with a pitch of 5.
    std::vector<uint8_t> dst(size_t(w / 2) * (h / 2));
    halveLumaPlane(src.data(), w, h, pitch, step, dst.data());
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x) {
        auto at = [&](int32_t c, int32_t r) { return double(src[r * pitch + c * step]); };
        const double mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                             at(2 * x + 1, 2 * y + 1)) / 4.0;
        // Quarters are exact in double, so a half is a true half: four samples adding up to 10
        // have the mean 2.5 and must give 3.
        EXPECT_EQ(dst[y * (w / 2) + x], int(std::floor(mean + 0.5))) << x << "," << y;
      }
  }
}

TEST(BitAlign, XorGradCombinesOnlyWhereBothMapsLie) {
  const int32_t w = 13, h = 9;
  const auto a = randomMap(w * h, 255, 1), b = randomMap(w * h, 255, 2);
  for (int32_t dy = -4; dy <= 4; ++dy)
    for (int32_t dx = -4; dx <= 4; ++dx) {
      // The 0xEE filling shows which pixels were left alone. With dx = 4, columns 4 to 12 of a
      // meet columns 0 to 8 of b, and columns 0 to 3 of the output must still hold 0xEE.
      std::vector<uint8_t> out(w * h, 0xEE);
      ZELK_XOR_Grad(a.data(), b.data(), out.data(), 0, h, w, dx, dy);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const bool in = x - dx >= 0 && x - dx < w && y - dy >= 0 && y - dy < h;
          const int want = in ? a[y * w + x] ^ b[(y - dy) * w + x - dx] : 0xEE;
          ASSERT_EQ(out[y * w + x], want) << dx << "," << dy << " at " << x << "," << y;
        }
    }
}

TEST(BitAlign, TranslateFormsAndInPlaceShift) {
  const int32_t w = 11, h = 7, pitch = 12;
  const auto src = randomMap(pitch * h, 255, 3);
  for (int32_t dy = -3; dy <= 3; ++dy)
    for (int32_t dx = -3; dx <= 3; ++dx)
      for (int plain = 0; plain < 2; ++plain) {
        // Each shift runs twice: into a separate buffer, and with one buffer as both source and
        // destination. The second overlaps itself, so a copy that walks the wrong way for the sign
        // of dx or dy would read samples it has already overwritten.
        std::vector<uint8_t> out(pitch * h, 0xEE), inPlace = src;
        auto fn = plain ? ZELK_Translate : ZELK_Translate_Grad;
        ASSERT_EQ(fn(nullptr, src.data(), out.data(), w, h, pitch, dx, dy), 0);
        ASSERT_EQ(fn(nullptr, inPlace.data(), inPlace.data(), w, h, pitch, dx, dy), 0);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const bool in = x - dx >= 0 && x - dx < w && y - dy >= 0 && y - dy < h;
            const int moved = in ? src[(y - dy) * pitch + x - dx] : -1;
            // The two forms differ only in pixels that no source pixel reaches: ZELK_Translate
            // sets them to 1, ZELK_Translate_Grad leaves them as they were.
            ASSERT_EQ(out[y * pitch + x], in ? moved : plain ? 1 : 0xEE);
            // In place both forms agree: uncovered pixels keep their old values, so the filling
            // with 1 does not happen here.
            ASSERT_EQ(inPlace[y * pitch + x], in ? moved : src[y * pitch + x]);
          }
      }
}

// The pool has 512 bytes for a map of 4096, so the in-place shift cannot get its working memory.
// Both forms must return 4 before touching the map, which the comparison with the untouched value
// 7 proves.
TEST(BitAlign, TranslateInPlaceWithoutMemoryFails) {
  std::vector<uint8_t> block(512), map(64 * 64, 7);
  MHandle pool = MMemMgrCreate(block.data(), uint32_t(block.size()));
  EXPECT_EQ(ZELK_Translate_Grad(pool, map.data(), map.data(), 64, 64, 64, 1, 1), 4);
  EXPECT_EQ(ZELK_Translate(pool, map.data(), map.data(), 64, 64, 64, 1, 1), 4);
  EXPECT_EQ(map, std::vector<uint8_t>(64 * 64, 7));
  MMemMgrDestroy(pool);
}

// The window of a shift inside each tile, counted pixel by pixel.
int64_t bruteCount(const std::vector<uint8_t>& m, int32_t w, int32_t h, int32_t pitch, int32_t dx,
                   int32_t dy, int32_t mode, bool bits) {
  // Modes 1 and 2 split the map into 4 x 4 tiles and mode 0 takes it whole. The division drops
  // remainders: at 37 x 29 the tiles are 9 x 7, so column 36 and row 28 are never counted. Each
  // window leaves out a one-pixel rim and the part the shift uncovers: with tw = 9, dx = 3 counts
  // x from 4 to 7 and dx = -3 from 1 to 4. With th = 7, dy = 5 leaves no row and the sum is 0.
  const int32_t tiles = mode ? 4 : 1, tw = w / tiles, th = h / tiles;
  int64_t sum = 0;
  for (int32_t i = 0; i < tiles; ++i)
    for (int32_t k = 0; k < tiles; ++k)
      for (int32_t y = 1 + std::max(dy, 0); y < th - 1 + std::min(dy, 0); ++y)
        for (int32_t x = 1 + std::max(dx, 0); x < tw - 1 + std::min(dx, 0); ++x) {
          const int32_t px = k * tw + x, py = i * th + y;
          // Bit maps hold eight pixels per byte, the lowest bit leftmost; gradient maps hold one
          // byte per pixel, and all its set bits count.
          sum += bits ? (m[py * pitch + px / 8] >> (px % 8)) & 1
                      : __builtin_popcount(m[py * pitch + px]);
        }
  return sum;
}

TEST(BitAlign, CountsMatchTheWindowOfEachShift) {
  const int32_t w = 37, h = 29, pitch = 40;
  // Gradient codes use two bits, hence values 0 to 3. The bit map below is random in every byte,
  // also past column 36, so counting beyond the width would show up.
  const auto grad = randomMap(pitch * h, 3, 4);
  const auto bits = randomMap(pitch * h, 255, 5);
  for (int32_t mode : {0, 1, 2})
    for (int32_t dy = -5; dy <= 5; dy += 1)
      for (int32_t dx = -5; dx <= 5; dx += 1) {
        EXPECT_EQ(ZELK_CountNonZero_Grad(grad.data(), w, h, pitch, ZUB_Bit_Table, dx, dy, mode),
                  bruteCount(grad, w, h, pitch, dx, dy, mode, false))
            << mode << " " << dx << "," << dy;
        EXPECT_EQ(ZELK_CountNonZero(bits.data(), w, h, pitch, ZUB_Bit_Table, dx, dy, mode),
                  bruteCount(bits, w, h, pitch, dx, dy, mode, true))
            << mode << " " << dx << "," << dy;
      }
}

TEST(BitAlign, GradientCodesFollowTheNeighbours) {
  // Samples fall to the right and rise downward: every code is 2.
  const int32_t w = 9, h = 6;
  // The samples stay within 60 to 135, so the cast to a byte never wraps and the slopes keep their
  // sign.
  std::vector<uint8_t> img(w * h), map(w * h, 0xEE);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img[y * w + x] = uint8_t(100 - 5 * x + 7 * y);
  ZELK_CalBinary_Grad(img.data(), w, 1, map.data(), w, h, w);
  for (uint8_t v : map) EXPECT_EQ(v, 2);
  // Falling downward sets bit 0 only; flat rows leave bit 1 clear.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img[y * w + x] = uint8_t(200 - 9 * y);
  ZELK_CalBinary_Grad(img.data(), w, 1, map.data(), w, h, w);
  for (uint8_t v : map) EXPECT_EQ(v, 1);
  // Packed luma: every second byte.
  std::vector<uint8_t> packed(2 * w * h, 250);
  // The odd bytes stay at 250. Reading them as luma would add steep steps to the right and change
  // the codes.
  for (int32_t i = 0; i < w * h; ++i) packed[2 * i] = img[i];
  // The map already holds the expected 1s from the call before; without refilling it, a call that
  // wrote nothing would pass.
  std::fill(map.begin(), map.end(), 0xEE);
  ZELK_CalBinary_Grad(packed.data(), 2 * w, 2, map.data(), w, h, w);
  for (uint8_t v : map) EXPECT_EQ(v, 1);
  uint8_t line[4] = {9, 9, 9, 9};
  EXPECT_EQ(ZELK_CalBinaryInterleave_Grad_line(img.data() + w + 1, line, w, 1, 1, 2), 0);
  EXPECT_EQ(line[0], 9);
}

TEST(BitAlign, InterleavedMapsTakeCentralCellWindows) {
  // Mode 2 of a 64 x 48 image: 16 x 12 codes in tiles of 4 x 3, tile (0, 0)
  // from the window at (6, 4) of the first 16 x 12 cell: its inner codes sit
  // at image (6, 5) and (7, 5). A bright pixel at (7, 4) lies above the
  // second one; every other tile reads flat windows.
  const int32_t w = 64, h = 48;
  std::vector<uint8_t> img(w * h, 50), map(16 * 12, 0xEE);
  img[4 * w + 7] = 200;
  ZELK_CalBinaryInterleave_Grad(img.data(), w, h, w, 1, map.data(), 16, 12, 16, 2);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // A 4 x 3 tile has just two inner codes, (1, 1) and (2, 1). The second is 1 because its
      // sample lies below the bright pixel, and the tile's border repeats the nearest inner code:
      // that spreads the 1 to column 3 and to rows 0 and 2.
      const int want = y < 3 && (x == 2 || x == 3) ? 1 : 0;
      EXPECT_EQ(map[y * 16 + x], want) << x << "," << y;
    }
}

struct ShiftCase {
  int32_t w, h, dx, dy;
};

TEST(BitAlign, ThreeImageSearchFindsKnownShifts) {
  // The top level compares 4 x 4 tiles of w / 16 samples: shifts stay well
  // inside a tile.
  const Texture tex(720, 560, 7);
  // The largest frame, 640 x 480, ends at 680 x 520 unshifted, inside the 720 x 560 texture; the
  // margin of 40 also covers the most negative shift, -15.
  const int32_t m = 40;  // margin for the shifts
  // For 640 x 480 the top level is 40 samples wide, 10 to a tile, where a shift of -15 is about
  // one sample. The odd sizes check that columns and rows dropped by halving do not disturb the
  // result.
  const ShiftCase cases[] = {{200, 160, 3, -2}, {200, 160, 0, 0},  {256, 256, -5, 7},
                             {201, 157, 2, 2},   {512, 384, 9, -11}, {457, 333, 6, -6},
                             {640, 480, -15, -14}};
  for (const ShiftCase& s : cases) {
    Focus f;
    auto a = tex.frame(s.w, s.h, m, m);
    // image 1 (x - dx, y - dy) = image 0 (x, y)
    auto b = tex.frame(s.w, s.h, m + s.dx, m + s.dy);
    // By the same rule as image 1, an origin moved by (-2, 1) must be reported as (-2, 1),
    // whatever image 1's shift is.
    auto c = tex.frame(s.w, s.h, m - 2, m + 1);
    const Result r = align3(nullptr, &f.c, a.data(), b.data(), c.data(), s.w, s.h);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.d[0], s.dx) << s.w << "x" << s.h << " " << s.dx << "," << s.dy;
    EXPECT_EQ(r.d[1], s.dy) << s.w << "x" << s.h << " " << s.dx << "," << s.dy;
    EXPECT_EQ(r.d[2], -2);
    EXPECT_EQ(r.d[3], 1);
  }
}

TEST(BitAlign, NullThirdImageAndPackedLuma) {
  const Texture tex(300, 260, 8);
  Focus f;
  auto a = tex.frame(200, 160, 30, 30), b = tex.frame(200, 160, 33, 28);
  Result r = align3(nullptr, &f.c, a.data(), b.data(), nullptr, 200, 160);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.d[0], 3);
  EXPECT_EQ(r.d[1], -2);
  EXPECT_EQ(r.d[2], 0);
  EXPECT_EQ(r.d[3], 0);
  // The same frames as packed Y Cb Y Cr: luma in the even bytes.
  std::vector<uint8_t> pa(200 * 160 * 4, 128), pb(200 * 160 * 4, 128);
  for (int32_t i = 0; i < 200 * 160; ++i) pa[2 * i] = a[i], pb[2 * i] = b[i];
  // The pitch must be given here: a row takes 400 bytes, two per pixel, while the default would be
  // the width, 200.
  r = align3(nullptr, &f.c, pa.data(), pb.data(), nullptr, 200, 160, 0x501, 400);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.d[0], 3);
  EXPECT_EQ(r.d[1], -2);
}

TEST(BitAlign, FlatAndSmallImages) {
  Focus f;
  // Flat: every shift costs the same; the search keeps (0, 0).
  std::vector<uint8_t> flat(200 * 160 * 2, 90), flat2 = flat;
  Result r = align3(nullptr, &f.c, flat.data(), flat2.data(), nullptr, 200, 160);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.d[0], 0);
  EXPECT_EQ(r.d[1], 0);
  // 32 x 24 is not reduced: one search around (0, 0) reaches one pixel (at
  // level 1, whose map is the whole image).
  const Texture tex(100, 100, 9);
  // Image 1 is moved by (1, -1), just within reach, so its shift is checked exactly. The third is
  // moved by 3 columns, out of reach, so only the bound of one pixel is checked.
  auto a = tex.frame(32, 24, 20, 20), b = tex.frame(32, 24, 21, 19), c = tex.frame(32, 24, 23, 20);
  r = align3(nullptr, &f.c, a.data(), b.data(), c.data(), 32, 24, 0x701, 32, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.d[0], 1);
  EXPECT_EQ(r.d[1], -1);
  EXPECT_LE(std::abs(r.d[2]), 1);
  EXPECT_LE(std::abs(r.d[3]), 1);
  // Images of one to three pixels a side leave nothing to search; the call must still succeed.
  for (int32_t s : {1, 2, 3}) {
    std::vector<uint8_t> t1(s * s * 2, 3), t2(s * s * 2, 200);
    r = align3(nullptr, &f.c, t1.data(), t2.data(), nullptr, s, s);
    EXPECT_EQ(r.rc, 0);
  }
}

TEST(BitAlign, TwoImageSearchHasTwoPixelSteps) {
  const Texture tex(300, 260, 10);
  Focus f;
  for (int32_t dx : {-6, -4, 0, 4, 8})
    for (int32_t dy : {-4, 2, 6}) {
      auto a = tex.frame(200, 160, 40, 40), b = tex.frame(200, 160, 40 + dx, 40 + dy);
      uint8_t* images[2] = {a.data(), b.data()};
      // 99 is a value no tested shift has, so a search that leaves its outputs unwritten fails.
      int32_t rx = 99, ry = 99, state = 0;
      ASSERT_EQ(ZELK_DownSampleAlignment2Image(nullptr, &f.c, images, 0x701, 0, 200, 160, 200, 200,
                                               160, 200, &rx, &ry, &state, f.c.levels),
                0);
      EXPECT_EQ(rx, dx);
      EXPECT_EQ(ry, dy);
      EXPECT_EQ(rx % 2, 0);
    }
}

TEST(BitAlign, RefusalsAndMemory) {
  const Texture tex(300, 300, 11);
  auto a = tex.frame(256, 256, 10, 10), b = tex.frame(256, 256, 12, 11);
  Focus f;
  int32_t d[4], state = 0;
  uint8_t* images[3] = {a.data(), nullptr, nullptr};
  EXPECT_EQ(ZELK_DownSampleAlignment3Image(nullptr, &f.c, images, 0x701, 0, 256, 256, 256, 256, 256,
                                           256, &d[0], &d[1], &d[2], &d[3], &state, 4),
            2);
  // The level count is passed explicitly because align3 would otherwise read it from the null
  // focus.
  EXPECT_EQ(align3(nullptr, nullptr, a.data(), b.data(), nullptr, 256, 256, 0x701, 256, 4).rc, 2);
  EXPECT_EQ(align3(nullptr, &f.c, a.data(), b.data(), nullptr, 0, 256).rc, 2);
  f.c.mapKind = 2;
  EXPECT_EQ(align3(nullptr, &f.c, a.data(), b.data(), nullptr, 256, 256).rc, 3);
  // Later calls share f, so mapKind goes back to the accepted value; pyramidMode is reset below
  // for the same reason.
  f.c.mapKind = 1;
  // A sampled pyramid reads the whole buffer it is given: a level that would
  // read past it is refused.
  f.c.pyramidMode = 1;
  int32_t dx = 0, dy = 0;
  uint8_t* two[2] = {a.data(), b.data()};
  EXPECT_EQ(ZELK_DownSampleAlignment2Image(nullptr, &f.c, two, 0x701, 1, 256, 256, 256, 200, 100,
                                           256, &dx, &dy, &state, 3),
            2);
  f.c.pyramidMode = 0;
  // Six times the block area serves every level; a pool far smaller fails
  // with 4 and gives every byte back.
  for (uint32_t bytes : {6u * 256 * 256, 4096u}) {
    std::vector<uint8_t> block(bytes);
    MHandle pool = MMemMgrCreate(block.data(), bytes);
    // Half the pool in one piece can be had while the pool is free. The same request after the
    // search shows that its blocks were returned, on success and on failure alike.
    void* probe = MMemAlloc(pool, bytes / 2);
    ASSERT_NE(probe, nullptr);
    MMemFree(pool, probe);
    const Result r = align3(pool, &f.c, a.data(), b.data(), nullptr, 256, 256);
    if (bytes > 4096) {
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.d[0], 2);
      EXPECT_EQ(r.d[1], 1);
    } else {
      EXPECT_EQ(r.rc, 4);
    }
    probe = MMemAlloc(pool, bytes / 2);
    EXPECT_NE(probe, nullptr);
    MMemFree(pool, probe);
    MMemMgrDestroy(pool);
  }
}

}  // namespace
