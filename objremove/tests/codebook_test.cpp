#include "objremove/codebook.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t W = 40, H = 30;

// The division by a multiply that the codebook's running means take,
// against the plain division over its whole range of divisors, at and just
// below every multiple of each (where an inverse too small or too large
// shows first) and at the top of the range.
TEST(Codebook, DivisionByAMultiplyIsExact) {
  int32_t checked = 0;
  for (uint32_t d = 1; d <= 256; ++d) {
    const uint32_t inverse = inverseOf(d);
    int32_t wrong = 0;
    for (uint32_t n = 0; n < 65536; n += d) {
      wrong += divideBy(n, inverse) != n / d;
      if (n > 0) wrong += divideBy(n - 1, inverse) != (n - 1) / d;
      checked += 1 + (n > 0);
    }
    wrong += divideBy(65535, inverse) != 65535 / d;
    EXPECT_EQ(wrong, 0) << "divisor " << d;
  }
  EXPECT_GT(checked, 700000);
}

struct I444 {
  std::vector<uint8_t> p[3];
  PIXB_OFFSCREEN img{};
  I444() {
    for (auto& plane : p) plane.assign(W * H, 0);
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = W;
    img.height = H;
    for (int32_t i = 0; i < 3; ++i) img.plane[i] = p[i].data(), img.pitch[i] = W;
  }
  I444(const I444& o) : img(o.img) {
    for (int32_t i = 0; i < 3; ++i) p[i] = o.p[i], img.plane[i] = p[i].data();
  }
  void set(int32_t x, int32_t y, uint8_t Y, uint8_t U, uint8_t V) {
    p[0][y * W + x] = Y, p[1][y * W + x] = U, p[2][y * W + x] = V;
  }
  int32_t at(int32_t plane, int32_t x, int32_t y) const { return p[plane][y * W + x]; }
};

I444 scene() {
  I444 s;
  std::mt19937 rng(5);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      s.set(x, y, uint8_t(60 + rng() % 120), uint8_t(100 + rng() % 40), uint8_t(110 + rng() % 30));
  return s;
}

int32_t at(const PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane][y * img->pitch[plane] + x];
}

struct Book {
  BKSimplifiedCodeBook* b = nullptr;
  ~Book() { ReleaseBKSimplifiedCodeBook(&b); }
};

const int32_t kZero[2] = {0, 0};

TEST(Codebook, IdenticalFramesGiveTheFrame) {
  const I444 f = scene();
  Book book;
  ASSERT_EQ(CreateBKSimplifiedCodeBook_default(&book.b, &f.img, nullptr, nullptr, 5), 0);
  for (int32_t j = 1; j < 5; ++j) ASSERT_EQ(AccumulateHist_BKCodeBook(book.b, &f.img, kZero), 0);
  PIXB_OFFSCREEN* bg = nullptr;
  ASSERT_EQ(GetBkGroundImage_BKCodeBook(book.b, &bg), 0);
  ASSERT_EQ(bg, book.b->background);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      ASSERT_EQ(at(book.b->counts[0], 0, x, y), 5);
      ASSERT_EQ(at(book.b->counts[1], 0, x, y), 0);
      ASSERT_EQ(at(book.b->work, 0, x, y), 0);  // no pixel unreliable
      for (int32_t p = 0; p < 3; ++p) ASSERT_EQ(at(bg, p, x, y), f.at(p, x, y));
    }
}

// Matching codewords keep running means; a fifth distinct colour replaces
// the first codeword of count 1.
TEST(Codebook, CodewordsFillAndTheRarestIsReplaced) {
  I444 f = scene();
  f.set(3, 4, 100, 128, 128);
  Book book;
  ASSERT_EQ(CreateBKSimplifiedCodeBook_default(&book.b, &f.img, nullptr, nullptr, 6), 0);
  I444 g = f;
  g.set(3, 4, 119, 135, 121);  // within 20 / 8 / 8: mean (100 + 119) / 2 = 109
  ASSERT_EQ(AccumulateHist_BKCodeBook(book.b, &g.img, kZero), 0);
  EXPECT_EQ(at(book.b->codewords[0], 0, 3, 4), 109);
  EXPECT_EQ(at(book.b->codewords[0], 1, 3, 4), 131);
  EXPECT_EQ(at(book.b->codewords[0], 2, 3, 4), 124);
  EXPECT_EQ(at(book.b->counts[0], 0, 3, 4), 2);
  for (uint8_t v : {160, 200, 240}) {
    g.set(3, 4, v, 128, 128);
    ASSERT_EQ(AccumulateHist_BKCodeBook(book.b, &g.img, kZero), 0);
  }
  EXPECT_EQ(at(book.b->counts[3], 0, 3, 4), 1);
  g.set(3, 4, 20, 128, 128);  // all four in use: codeword 1 (count 1) goes
  ASSERT_EQ(AccumulateHist_BKCodeBook(book.b, &g.img, kZero), 0);
  EXPECT_EQ(at(book.b->codewords[1], 0, 3, 4), 20);
  EXPECT_EQ(at(book.b->codewords[2], 0, 3, 4), 200);
  EXPECT_EQ(at(book.b->counts[0], 0, 3, 4), 2);
}

TEST(Codebook, BadFramesAndOffsetsChangeNothing) {
  const I444 f = scene();
  Book book;
  ASSERT_EQ(CreateBKSimplifiedCodeBook_default(&book.b, &f.img, nullptr, nullptr, 5), 0);
  const int32_t far[2] = {W + 1, 0}, farY[2] = {0, -(H + 1)};
  EXPECT_EQ(AccumulateHist_BKCodeBook(book.b, &f.img, far), 2);
  EXPECT_EQ(AccumulateHist_BKCodeBook(book.b, &f.img, farY), 2);
  I444 grey = f;
  grey.img.format = PIXB_FORMAT_GRAY;
  EXPECT_EQ(AccumulateHist_BKCodeBook(book.b, &grey.img, kZero), 2);
  I444 small = f;
  small.img.width = W - 2;
  EXPECT_EQ(AccumulateHist_BKCodeBook(book.b, &small.img, kZero), 2);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) ASSERT_EQ(at(book.b->counts[0], 0, x, y), 1);
  BKSimplifiedCodeBook* none = reinterpret_cast<BKSimplifiedCodeBook*>(1);
  EXPECT_EQ(CreateBKSimplifiedCodeBook_default(&none, nullptr, nullptr, nullptr, 5), 2);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(CreateBKSimplifiedCodeBook_default(&none, &f.img, nullptr, nullptr, 256), 2);
  ReleaseBKSimplifiedCodeBook(nullptr);
  ReleaseBKSimplifiedCodeBook(&none);
}

// An offset frame only meets the overlap; pixels its columns never reach
// keep fewer frames.
TEST(Codebook, OffsetFramesFeedTheOverlap) {
  const I444 f = scene();
  Book book;
  ASSERT_EQ(CreateBKSimplifiedCodeBook_default(&book.b, &f.img, nullptr, nullptr, 5), 0);
  I444 moved;  // moved(x, y) = f(x + 3, y - 2): codebook pixel x sees frame pixel x - dx
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (x + 3 < W && y - 2 >= 0)
        moved.set(x, y, uint8_t(f.at(0, x + 3, y - 2)), uint8_t(f.at(1, x + 3, y - 2)),
                  uint8_t(f.at(2, x + 3, y - 2)));
  const int32_t off[2] = {3, -2};
  ASSERT_EQ(AccumulateHist_BKCodeBook(book.b, &moved.img, off), 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool seen = x >= 3 && y < H - 2;
      ASSERT_EQ(at(book.b->counts[0], 0, x, y), seen ? 2 : 1) << x << "," << y;
    }
}

// A patch whose most frequent colour is wrong (tie, first wins) is refilled
// by the codeword that agrees with the reliable scene around it.
TEST(Codebook, UnreliablePatchIsRefilledByTheVote) {
  const I444 f = scene();
  std::vector<I444> frames(5, f);
  for (int32_t y = 10; y < 18; ++y)
    for (int32_t x = 12; x < 20; ++x) {
      frames[0].set(x, y, 250, 60, 200);
      frames[2].set(x, y, 250, 60, 200);
      frames[4].set(x, y, 10, 200, 60);
    }
  // Inside the patch the scene is flat so that its codeword matches the
  // reliable pixels around (within 10 and 5).
  I444 flat = f;
  for (int32_t y = 4; y < 24; ++y)
    for (int32_t x = 6; x < 26; ++x) flat.set(x, y, 120, 128, 128);
  for (int32_t k : {1, 3})
    for (int32_t y = 4; y < 24; ++y)
      for (int32_t x = 6; x < 26; ++x) frames[k].set(x, y, 120, 128, 128);
  for (int32_t k : {0, 2, 4})
    for (int32_t y = 4; y < 24; ++y)
      for (int32_t x = 6; x < 26; ++x)
        if (x < 12 || x >= 20 || y < 10 || y >= 18) frames[k].set(x, y, 120, 128, 128);
  Book book;
  ASSERT_EQ(CreateBKSimplifiedCodeBook_default(&book.b, &frames[0].img, nullptr, nullptr, 5), 0);
  for (int32_t j = 1; j < 5; ++j) ASSERT_EQ(AccumulateHist_BKCodeBook(book.b, &frames[j].img, kZero), 0);
  ASSERT_EQ(GetBkGroundImage_BKCodeBook(book.b, nullptr), 0);
  const PIXB_OFFSCREEN* bg = book.b->background;
  // The opening (one erosion, one dilation with the cross) takes the
  // patch's four corners off the refill: they keep the tie's first codeword.
  auto corner = [](int32_t x, int32_t y) { return (x == 12 || x == 19) && (y == 10 || y == 17); };
  for (int32_t y = 4; y < 24; ++y)
    for (int32_t x = 6; x < 26; ++x) {
      ASSERT_EQ(at(bg, 0, x, y), corner(x, y) ? 250 : 120) << x << "," << y;
      ASSERT_EQ(at(bg, 1, x, y), corner(x, y) ? 60 : 128);
    }
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) ASSERT_EQ(at(book.b->work, 0, x, y) == 255, corner(x, y));
}

TEST(Codebook, OutOfMemoryKeepsNothing) {
  const I444 f = scene();
  std::vector<uint8_t> room(64 * 1024);
  for (uint32_t size = 2048; size < room.size(); size += 2048) {
    MHandle pool = MMemMgrCreate(room.data(), size);
    BKSimplifiedCodeBook* b = reinterpret_cast<BKSimplifiedCodeBook*>(1);
    const MRESULT rc = CreateBKSimplifiedCodeBook_default(&b, &f.img, nullptr, pool, 5);
    if (rc == 0) {
      ReleaseBKSimplifiedCodeBook(&b);
    } else {
      EXPECT_EQ(rc, 4);
      EXPECT_EQ(b, nullptr);
    }
    // Everything went back: the whole pool can be had again in one block.
    void* all = MMemAlloc(pool, size - 256);
    EXPECT_NE(all, nullptr) << size;
    MMemFree(pool, all);
    MMemMgrDestroy(pool);
  }
}

}  // namespace
