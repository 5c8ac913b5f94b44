// Pyramidal flow: argument checks, pyramid buffers, lost points, memory.
// Accuracy against known shifts and OpenCV is checked by vision_oracles.py.
#include "imaging/cmlkpyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Smooth texture moved by (dx, dy).
std::vector<uint8_t> texture(int32_t w, int32_t h, double dx = 0, double dy = 0) {
  // Rows are packed at exactly w bytes with no padding, so callers index the result as y * w + x
  // whatever the width.
  std::vector<uint8_t> px(w * h);
  const double k = 2 * M_PI;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Reading the pattern at x - dx moves it right by dx: with dx = 2.3, what stood at x = 10
      // now stands at 12.3.
      const double u = x - dx, v = y - dy;
      // The amplitudes add up to 50 + 40 + 25 = 115, so f stays between 13 and 243 and fits a byte
      // without clamping.
      const double f = 128 + 50 * std::sin(k * u / 11 + 0.3) * std::cos(k * v / 13) +
                       40 * std::sin(k * (u + 0.6 * v) / 17 + 1.1) + 25 * std::cos(k * (0.8 * u - v) / 9);
      px[y * w + x] = uint8_t(std::lround(f));
    }
  return px;
}

struct Grey {
  cmImage* im;
  Grey(int32_t w, int32_t h, const std::vector<uint8_t>& px)
      : im(ZELKcmCreateImage(nullptr, {w, h}, CM_DEPTH_8U, 1)) {
    // Copied row by row because the image's rowStep may be longer than w, while px is packed.
    for (int32_t y = 0; y < h; ++y) std::memcpy(im->data + y * im->rowStep, &px[y * w], w);
  }
  ~Grey() { ZELKcmReleaseImage(nullptr, &im); }
};

// A caller's pyramid buffer of exactly `bytes` bytes (one-row matrix view).
struct Buffer {
  std::vector<uint8_t> bytes;
  cmMat mat;
  explicit Buffer(size_t n, uint8_t fill = 0xC3) : bytes(n, fill) {
    // The header points into the vector's storage, so `bytes` must not be resized while `mat` is
    // in use.
    ZELKcmInitMatHeader(&mat, 1, int32_t(n), CM_8U, bytes.data(), 0);
  }
};

// One call with its arguments preset to usable values, so that a test changes just what it is
// about. The frames a and b have no default and must be set before run().
struct Call {
  MHandle ctx = nullptr;
  cmArr* a;
  cmArr* b;
  cmArr* pa = nullptr;
  cmArr* pb = nullptr;
  std::vector<cmPoint2D32f> ptsA, ptsB;
  int32_t wx = 3, wy = 3, levels = 2;
  std::vector<uint8_t> status;
  std::vector<float> error;
  int32_t crit = 3, iters = 20;
  float eps = 0.01f;
  int32_t flags = 0;
  int32_t count = -1;  // -1: the number of points
  int32_t run() {
    // 9 and -1 are marks that differ from the results the tests expect (status 0 or 1, error 0),
    // so an untouched entry can be told from a written one.
    status.assign(ptsA.size(), 9);
    error.assign(ptsA.size(), -1.0f);
    // Guesses survive only if there is one for each point. With any other size, an empty list
    // included, the list is refilled with -7 marks.
    if (ptsB.size() != ptsA.size()) ptsB.assign(ptsA.size(), {-7.0f, -7.0f});
    return ZELKcmCalcOpticalFlowPyrLK(ctx, a, b, pa, pb, ptsA.data(), ptsB.data(),
                                      count < 0 ? int32_t(ptsA.size()) : count, wx, wy, levels,
                                      status.data(), error.data(), crit, iters, eps, flags);
  }
};

TEST(CmLKFlow, ArgumentChecksInOrder) {
  const auto px = texture(40, 30);
  Grey a(40, 30, px), b(40, 30, px), narrow(39, 30, texture(39, 30));
  cmImage* wide = ZELKcmCreateImage(nullptr, {40, 30}, CM_DEPTH_16U, 1);
  Buffer small(10);
  struct Case { const char* what; void (*change)(Call&); int32_t rc; };
  // The table holds plain function pointers, which only lambdas without captures convert to.
  // Statics can be named in such lambdas, locals cannot.
  static cmImage* s_wide;
  static cmImage* s_narrow;
  static cmMat* s_small;
  s_wide = wide, s_narrow = narrow.im, s_small = &small.mat;
  // Several rows carry two faults to pin the order of the checks. A small pyramid with wx = 1 must
  // report the pyramid, flag 8 with wy = 1 the window, and flag 8 with count 0 the flag.
  const Case cases[] = {
      {"fine", [](Call&) {}, CM_STS_OK},
      {"image A null", [](Call& c) { c.a = nullptr; }, CM_STS_NULL},
      {"16-bit A", [](Call& c) { c.a = s_wide; }, CM_STS_FORMAT},
      {"16-bit B", [](Call& c) { c.b = s_wide; }, CM_STS_FORMAT},
      {"sizes differ", [](Call& c) { c.b = s_narrow; }, CM_STS_SIZES},
      {"pyramid A too small", [](Call& c) { c.pa = s_small; c.wx = 1; }, CM_STS_BAD_ARG},
      {"pyramid B unviewable", [](Call& c) { static int32_t junk = 5; c.pb = &junk; }, CM_STS_NULL},
      {"window 1 wide", [](Call& c) { c.wx = 1; }, CM_STS_BAD_SIZE},
      {"window 1 high", [](Call& c) { c.wy = 1; c.flags = 8; }, CM_STS_BAD_SIZE},
      {"flag 8", [](Call& c) { c.flags = 8; c.count = 0; }, CM_STS_BAD_FLAG},
      {"count 0", [](Call& c) { c.count = 0; }, CM_STS_OUT_OF_RANGE},
      {"pyramid A declared, absent", [](Call& c) { c.flags = 1; }, CM_STS_BAD_FLAG},
      {"pyramid B declared, absent", [](Call& c) { c.flags = 2; c.levels = -1; }, CM_STS_BAD_FLAG},
      {"levels -1", [](Call& c) { c.levels = -1; }, CM_STS_OUT_OF_RANGE},
      // More halvings than a 32-bit size has; the largest once overflowed
      // the level-table size and wrote 2^31 records into a small block.
      {"levels 32", [](Call& c) { c.levels = 32; }, CM_STS_OUT_OF_RANGE},
      {"levels INT32_MAX", [](Call& c) { c.levels = INT32_MAX; }, CM_STS_OUT_OF_RANGE},
      {"levels 31", [](Call& c) { c.levels = 31; }, CM_STS_OK},
      {"criteria 0", [](Call& c) { c.crit = 0; }, CM_STS_BAD_FLAG},
      {"criteria 4", [](Call& c) { c.crit = 4; }, CM_STS_BAD_FLAG},
  };
  for (const Case& k : cases) {
    Call c;
    c.a = a.im, c.b = b.im;
    c.ptsA = {{20.5f, 14.25f}};
    // Applied after the valid setup, so a case can also replace the frames.
    k.change(c);
    EXPECT_EQ(c.run(), k.rc) << k.what;
    if (k.rc != CM_STS_OK) {
      EXPECT_EQ(c.status[0], 9) << k.what << ": nothing written";
      EXPECT_EQ(c.ptsB[0].x, -7.0f) << k.what;
    }
  }
  Call c;
  c.a = a.im, c.b = b.im;
  c.ptsA = {{20.5f, 14.25f}};
  c.ptsB.resize(1);
  // Called directly because run() fills ptsB and would not pass null for it.
  EXPECT_EQ(ZELKcmCalcOpticalFlowPyrLK(nullptr, a.im, b.im, nullptr, nullptr, c.ptsA.data(), nullptr, 1, 3, 3,
                                       1, nullptr, nullptr, 3, 10, 0.01f, 0),
            CM_STS_NULL);
  ZELKcmReleaseImage(nullptr, &wide);
}

TEST(CmLKFlow, PyramidBytesAreExact) {
  // The full-size frame is not counted, only the halved levels below it.
  EXPECT_EQ(cmLKPyramidBytes(640, 480, 3), 320 * 240 + 160 * 120 + 80 * 60);
  // A side of 1 stays 1 when halved, and each row is padded to 8 bytes, so three levels take 24.
  EXPECT_EQ(cmLKPyramidBytes(1, 1, 3), 3 * 8);
  EXPECT_EQ(cmLKPyramidBytes(5, 3, 2), 2 * 8 + 1 * 8);       // 3 x 2, then 2 x 1
  EXPECT_EQ(cmLKPyramidBytes(33, 17, 1), 9 * 24);              // 17 wide, rows of 24
  EXPECT_EQ(cmLKPyramidBytes(64, 64, 0), 0);
  // One 2 x 2 level takes 16 bytes and the other 2147483646 levels take 8 each, 2^34 in total, so
  // the sum must be done in 64 bits.
  EXPECT_EQ(cmLKPyramidBytes(4, 4, 0x7FFFFFFF), 8 * 2 + int64_t{0x7FFFFFFF - 1} * 8);
}

TEST(CmLKFlow, SmallFramesNeedTheWholePyramidInTheirBuffer) {
  struct Size { int32_t w, h; };
  for (const Size s : {Size{1, 1}, Size{3, 2}, Size{9, 5}, Size{17, 3}}) {
    const auto px = texture(s.w, s.h);
    Grey a(s.w, s.h, px), b(s.w, s.h, px);
    const int32_t levels = 3;
    const size_t need = size_t(cmLKPyramidBytes(s.w, s.h, levels));
    // The proportional rule (a third of the padded frame) falls short here.
    const size_t third = size_t(s.h) * ((s.w + 7) & ~7) / 3;
    // For 1 x 1 this is 8 / 3 = 2 bytes against 24; for 9 x 5 it is 26 against 48.
    ASSERT_LT(third, need);
    // One byte short must be refused too, which pins the limit exactly.
    for (size_t bytes : {third, need - 1, need}) {
      Buffer pa(bytes), pb(bytes);
      Call c;
      c.a = a.im, c.b = b.im, c.pa = &pa.mat, c.pb = &pb.mat;
      c.levels = levels;
      c.ptsA = {{s.w / 2.0f, s.h / 2.0f}};
      EXPECT_EQ(c.run(), bytes == need ? CM_STS_OK : CM_STS_BAD_ARG) << s.w << "x" << s.h << ", " << bytes;
    }
  }
}

TEST(CmLKFlow, FlatPointIsLostAndKeepsItsOutputs) {
  std::vector<uint8_t> px = texture(64, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 24; ++x) px[y * 64 + x] = 90;  // flat left part
  Grey a(64, 48, px), b(64, 48, px);
  Call c;
  c.a = a.im, c.b = b.im;
  c.ptsA = {{10.0f, 20.0f}, {44.3f, 23.6f}};
  // With the full-size frames alone, the window reaching 3 pixels either side of x = 10 covers 7
  // to 13, well inside the flat columns 0 to 23.
  c.levels = 0;
  ASSERT_EQ(c.run(), CM_STS_OK);
  EXPECT_EQ(c.status[0], 0);
  EXPECT_EQ(c.ptsB[0].x, 10.0f);  // the copy of A made before tracking
  EXPECT_EQ(c.error[0], -1.0f);
  EXPECT_EQ(c.status[1], 1);
  // Both frames are the same picture, so a tracked point must stay exactly where it was, with no
  // error.
  EXPECT_EQ(c.ptsB[1].x, 44.3f);
  EXPECT_EQ(c.ptsB[1].y, 23.6f);
  EXPECT_EQ(c.error[1], 0.0f);
}

TEST(CmLKFlow, NoLevelsLeavesThePyramidBuffersAlone) {
  const auto px = texture(50, 40);
  Grey a(50, 40, px), b(50, 40, texture(50, 40, 0.4, -0.3));
  // Zero levels need zero bytes, so 64 pass the size check, though one level of this frame would
  // take 32 * 20 = 640.
  Buffer pa(64, 0x5E), pb(64, 0x5E);
  Call c;
  c.a = a.im, c.b = b.im, c.pa = &pa.mat, c.pb = &pb.mat;
  c.levels = 0;
  c.ptsA = {{25.0f, 20.0f}};
  ASSERT_EQ(c.run(), CM_STS_OK);
  EXPECT_EQ(c.status[0], 1);
  for (uint8_t v : pa.bytes) ASSERT_EQ(v, 0x5E);
  for (uint8_t v : pb.bytes) ASSERT_EQ(v, 0x5E);
}

TEST(CmLKFlow, ReadyPyramidsAndGuessesGiveTheSameTracks) {
  const int32_t w = 80, h = 64;
  Grey a(w, h, texture(w, h)), b(w, h, texture(w, h, 2.3, -1.7));
  const size_t need = size_t(cmLKPyramidBytes(w, h, 1));
  Buffer pa(need), pb(need);
  Call first;
  first.a = a.im, first.b = b.im, first.pa = &pa.mat, first.pb = &pb.mat;
  first.wx = first.wy = 5;
  first.levels = 1;
  first.ptsA = {{30.0f, 30.0f}, {41.5f, 27.25f}, {50.0f, 35.0f}};
  ASSERT_EQ(first.run(), CM_STS_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.status[i], 1);
    EXPECT_NEAR(first.ptsB[i].x - first.ptsA[i].x, 2.3, 0.1);
    EXPECT_NEAR(first.ptsB[i].y - first.ptsA[i].y, -1.7, 0.1);
  }
  // Reusing the pyramids built by the first call changes nothing.
  Call again = first;
  // The copied Call still points at the same two buffers, which now hold the levels built by the
  // first run.
  again.flags = CM_LKFLOW_PYR_A_READY | CM_LKFLOW_PYR_B_READY;
  // Emptied so that run() puts the marks back; otherwise the first call's tracks would still be
  // there and could pass for new ones.
  again.ptsB.clear();
  ASSERT_EQ(again.run(), CM_STS_OK);
  EXPECT_EQ(std::memcmp(again.ptsB.data(), first.ptsB.data(), 3 * sizeof(cmPoint2D32f)), 0);
  EXPECT_EQ(again.error, first.error);
  // They really are read: spoiled levels give other tracks.
  std::fill(pb.bytes.begin(), pb.bytes.end(), 0);
  again.ptsB.clear();
  ASSERT_EQ(again.run(), CM_STS_OK);
  EXPECT_NE(std::memcmp(again.ptsB.data(), first.ptsB.data(), 3 * sizeof(cmPoint2D32f)), 0);

  // Without levels a shift of over 2 pixels needs the guess.
  Call guess;
  guess.a = a.im, guess.b = b.im;
  guess.levels = 0;
  guess.wx = guess.wy = 5;
  guess.ptsA = first.ptsA;
  // Each guess lies within 0.3 pixels of the true place on each axis: the first point belongs at
  // (32.3, 28.3) and starts from (32, 28.5).
  guess.ptsB = {{32.0f, 28.5f}, {43.7f, 25.5f}, {52.5f, 33.2f}};
  guess.flags = CM_LKFLOW_INITIAL_GUESSES;
  ASSERT_EQ(guess.run(), CM_STS_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(guess.status[i], 1);
    EXPECT_NEAR(guess.ptsB[i].x - guess.ptsA[i].x, 2.3, 0.1);
    EXPECT_NEAR(guess.ptsB[i].y - guess.ptsA[i].y, -1.7, 0.1);
  }
}

TEST(CmLKFlow, WideWindowsOverStrongTextureDoNotWrap) {
  // Two-pixel checkerboard: derivatives near their largest everywhere, so one
  // window row of 25 squared derivatives passes 2^31.
  const int32_t w = 64, h = 64;
  std::vector<uint8_t> pa(w * h), pb(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      pa[y * w + x] = ((x >> 1) + (y >> 1)) & 1 ? 255 : 0;
      // At x = 0 the shift turns -1 into -1, whose low bit is 1, so the board carries on correctly
      // past the left edge.
      pb[y * w + x] = (((x - 1) >> 1) + (y >> 1)) & 1 ? 255 : 0;  // moved right by one pixel
    }
  Grey a(w, h, pa), b(w, h, pb);
  Call c;
  c.a = a.im, c.b = b.im;
  // Sizes count pixels to each side of the centre, so 12 gives a window 2 * 12 + 1 = 25 wide.
  c.wx = c.wy = 12;
  c.levels = 0;
  c.ptsA = {{31.0f, 31.0f}, {32.0f, 30.0f}};
  // The board repeats every few pixels, so the starts are kept within 0.4 pixels of the true
  // places, (32, 31) and (33, 30), to avoid settling on another copy.
  c.ptsB = {{31.7f, 31.2f}, {32.6f, 29.8f}};
  c.flags = CM_LKFLOW_INITIAL_GUESSES;
  ASSERT_EQ(c.run(), CM_STS_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(c.status[i], 1);
    EXPECT_NEAR(c.ptsB[i].x, c.ptsA[i].x + 1, 0.05);
    EXPECT_NEAR(c.ptsB[i].y, c.ptsA[i].y, 0.05);
  }
}

TEST(CmLKFlow, MemoryComesBackAndShortageIsReported) {
  const int32_t w = 96, h = 72;
  Grey a(w, h, texture(w, h)), b(w, h, texture(w, h, 0.6, 0.2));
  // Only the first size is enough; the smaller ones make the call run out of memory. The frames
  // are created with a null handle and take nothing from this pool.
  for (uint32_t bytes : {256u * 1024u, 9000u, 4000u, 200u}) {
    std::vector<uint8_t> mem(bytes);
    Call c;
    c.ctx = MMemMgrCreate(mem.data(), bytes);
    c.a = a.im, c.b = b.im;
    c.levels = 2;
    c.ptsA = {{40.0f, 30.0f}};
    const int32_t rc = c.run();
    EXPECT_EQ(rc, bytes > 100000 ? CM_STS_OK : CM_STS_NO_MEMORY) << bytes;
    const MMEMPOOL* hdr = static_cast<const MMEMPOOL*>(c.ctx);
    // Checked after success and failure alike: a call that stops halfway must also give back what
    // it had taken.
    EXPECT_EQ(hdr->bumpStart, 0u) << bytes;
    EXPECT_EQ(hdr->freeHeadUnits, 0u) << bytes;
  }
}

}  // namespace
