/*
 * Checks the projection code, which sums an image's luma along columns and rows, and the matchers
 * that turn two such profiles into a shift. The first tests compute each expected sum pixel by
 * pixel through lumaOf, so format and stride handling is compared with plain reference arithmetic.
 * The matcher tests feed synthetic profiles, or frames cut from one noise picture at different
 * origins, where the right offset is known in advance. The tracker tests depend on call order: a
 * run compares a frame with the stored reference, and a swap makes the latest frame the next
 * reference. The last test drives the engine's preview path and counts the frames it keeps.
 */
#include "objremove/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "objremove/morengine.h"
#include "objremove/vtracker.h"
#include "imaging/tests/blurnoise.h"

namespace {

// An image over its own bytes; `bpp` bytes per pixel on plane 0.
struct Img {
  // img.plane[0] points into this vector, so an Img has to outlive each call that uses its img,
  // and a copied Img would still point at the first one's bytes.
  std::vector<uint8_t> bytes;
  PIXB_OFFSCREEN img{};
  Img(uint32_t format, int32_t w, int32_t h, int32_t bpp, int32_t pad, uint32_t seed) {
    // A pad of 3 makes the stride differ from the row's own bytes, such as 64 * 3 + 3 = 195, so
    // code that steps by width instead of pitch gives wrong sums.
    const int32_t pitch = w * bpp + pad;
    // The 64 spare bytes keep a read slightly beyond the last row inside the buffer. They are
    // filled with random values too, so wrongly adding them would most likely change a sum.
    bytes.resize(size_t(pitch) * h + 64);
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = uint8_t(rng());
    img.format = format;
    img.width = w;
    img.height = h;
    img.plane[0] = bytes.data();
    img.pitch[0] = pitch;
  }
};

// The three colour weights add up to 1024, so adding 512 and shifting by 10 rounds to nearest and
// a grey pixel keeps its value: 255 * 1024 + 512 shifted right by 10 is 255. The two-byte formats
// differ only in whether luma is the even or the odd byte, and the default branch reads one byte
// per pixel.
int lumaOf(const PIXB_OFFSCREEN& im, int x, int y) {
  const uint8_t* row = im.plane[0] + size_t(y) * im.pitch[0];
  switch (im.format) {
    case 0x201: return (306 * row[3 * x + 2] + 601 * row[3 * x + 1] + 117 * row[3 * x] + 512) >> 10;
    case 0x204: return (306 * row[3 * x] + 601 * row[3 * x + 1] + 117 * row[3 * x + 2] + 512) >> 10;
    case 0x501: case 0x502: case 0x505: case 0x506: return row[2 * x];
    case 0x503: case 0x504: return row[2 * x + 1];
    default: return row[x];
  }
}

TEST(Projection, SumsEqualTheByteWiseSumsOnEveryPath) {
  struct Case { uint32_t format; int32_t bpp; };
  const Case cases[] = {{0x701, 1}, {0x604, 1}, {0x802, 1}, {0x501, 2}, {0x503, 2}, {0x201, 3}, {0x204, 3}};
  // Besides the full image, these cover odd left edges, widths and heights that are not multiples
  // of 8 (57 x 37, 29 x 17) and the 8 x 8 size. A left edge of 1 starts a two-byte format in the
  // middle of a four-byte pixel pair.
  const MRECT rects[] = {{0, 0, 64, 40}, {4, 3, 61, 40}, {1, 2, 9, 10}, {6, 0, 35, 17}, {0, 0, 8, 8}};
  for (const Case& c : cases)
    for (int32_t pad : {0, 3})
      for (const MRECT& r : rects) {
        Img im(c.format, 64, 40, c.bpp, pad, 7 + pad);
        // Sums of bytes cannot be negative, so an entry still at -1 was not written.
        std::vector<int32_t> h(64, -1), hi(64, -1), v(40, -1);
        ASSERT_EQ(ZELKHoriProjectSingle_PBM(&im.img, &r, h.data()), 0) << c.format;
        ASSERT_EQ(ZELKHoriProjectSingleInterval_PBM(&im.img, &r, hi.data()), 0);
        ASSERT_EQ(ZELKVertProjectSingle_PBM(&im.img, &r, v.data()), 0);
        for (int32_t x = r.left; x < r.right; ++x) {
          int32_t s = 0, si = 0;
          for (int32_t y = r.top; y < r.bottom; ++y) s += lumaOf(im.img, x, y);
          // The interval version adds every second row, half the height rounded down. For rows 3
          // to 40, 37 high, that is 18 rows, 3 to 37, and row 39 is left out.
          for (int32_t k = 0; k < (r.bottom - r.top) / 2; ++k) si += lumaOf(im.img, x, r.top + 2 * k);
          ASSERT_EQ(h[x - r.left], s) << std::hex << c.format << std::dec << " x " << x << " pad " << pad;
          ASSERT_EQ(hi[x - r.left], si);
        }
        for (int32_t y = r.top; y < r.bottom; ++y) {
          int32_t s = 0;
          for (int32_t x = r.left; x < r.right; ++x) s += lumaOf(im.img, x, y);
          ASSERT_EQ(v[y - r.top], s);
        }
        // The full-width rect fills all 64 entries, so there is no entry after it to look at.
        if (r.right - r.left < 64) {
          EXPECT_EQ(h[r.right - r.left], -1);  // nothing past the rect
        }
      }
}

TEST(Projection, RectangleAndFormatChecks) {
  Img im(0x701, 640, 20, 1, 0, 1);
  // One row of 255 over 640 pixels sums to 163200, which does not fit in 16 bits, so a vertical
  // sum kept in a narrow accumulator would show here.
  for (int32_t x = 0; x < 640; ++x) im.bytes[5 * 640 + x] = 255;
  std::vector<int32_t> p(640);
  const MRECT all{0, 0, 640, 20};
  ASSERT_EQ(ZELKVertProjectSingle_PBM(&im.img, &all, p.data()), 0);
  EXPECT_EQ(p[5], 163200);
  // Each rect breaks one rule: width under 8, height under 8, right edge past 640, negative left,
  // bottom past 20. The last is exactly 8 high, so only its bottom edge can be the reason for the
  // refusal.
  const MRECT bad[] = {{0, 0, 7, 8}, {0, 0, 8, 7}, {0, 0, 641, 20}, {-1, 0, 9, 9}, {0, 13, 640, 21}};
  for (const MRECT& r : bad) {
    EXPECT_EQ(ZELKHoriProjectSingle_PBM(&im.img, &r, p.data()), 2);
    EXPECT_EQ(ZELKVertProjectSingle_PBM(&im.img, &r, p.data()), 2);
  }
  EXPECT_EQ(ZELKHoriProjectSingle_PBM(&im.img, nullptr, p.data()), 2);
  // The rect stays valid from here on, so the result 3 comes from the format and not from the rect
  // check that gives 2.
  im.img.format = 0x301;
  EXPECT_EQ(ZELKHoriProjectSingle_PBM(&im.img, &all, p.data()), 3);
  EXPECT_EQ(ZELKCalcIxHoriProj(&im.img, &all, p.data(), nullptr), 3);
}

TEST(Projection, BigEndianMembersReadWordsTheOtherWay) {
  std::vector<uint8_t> row(16);
  // The values 1, 11, up to 151 are all different and fit a byte. With a height of one row, each
  // sum is a single byte and shows which position was read.
  for (int i = 0; i < 16; ++i) row[i] = uint8_t(10 * i + 1);
  std::vector<int32_t> le(16, 0), be(16, 0);
  s_HoriProjectSingle_PBM_gray(16, 1, row.data(), 16, le.data());
  s_HoriProjectSingle_PBM_gray_bigend(16, 1, row.data(), 16, be.data());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(le[i], row[i]);
    // Bytes are mirrored inside each group of four: pixel 0 reads byte 3, and pixel 5 reads byte 4
    // + 3 - 1 = 6.
    EXPECT_EQ(be[i], row[(i / 4) * 4 + 3 - i % 4]);
  }
  std::vector<int32_t> y(8, 0), yb(8, 0), u(8, 0), ub(8, 0);
  s_HoriProjectSingle_PBM_yuyv(8, 1, row.data(), 16, y.data());
  s_HoriProjectSingle_PBM_yuyv_bigend(8, 1, row.data(), 16, yb.data());
  s_HoriProjectSingle_PBM_uyvy(8, 1, row.data(), 16, u.data());
  s_HoriProjectSingle_PBM_uyvy_bigend(8, 1, row.data(), 16, ub.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(y[i], row[2 * i]);
    EXPECT_EQ(u[i], row[2 * i + 1]);
    // Luma of the two pixels in a four-byte group comes out as bytes 3 and 1 here, and as bytes 2
    // and 0 for the uyvy variant below.
    EXPECT_EQ(yb[i], row[(i / 2) * 4 + 3 - 2 * (i % 2)]);
    EXPECT_EQ(ub[i], row[(i / 2) * 4 + 2 - 2 * (i % 2)]);
  }
}

TEST(Projection, GradientProfilesFollowTheirFormulas) {
  for (uint32_t format : {0x701u, 0x501u}) {
    const int32_t bpp = format == 0x501 ? 2 : 1;
    Img im(format, 48, 30, bpp, 1, 3);
    const MRECT r{3, 2, 43, 27};
    const int32_t w = 40, h = 25;
    // The profiles start at -9 while the expected ones start at 0. As the whole vectors are
    // compared, the last two entries, which no 3 x 3 window reaches, must have been written as 0.
    std::vector<int32_t> ix(w, -9), iy(h, -9), gx(w * h, 0), gy(w * h, 0);
    ASSERT_EQ(ZELKCalcIxHoriProj(&im.img, &r, ix.data(), nullptr), 0);
    ASSERT_EQ(ZELKCalcIyVertProj(&im.img, &r, iy.data(), nullptr), 0);
    ASSERT_EQ(ZELKCalcIxIy(&im.img, &r, gx.data(), gy.data(), w, nullptr), 0);
    auto p = [&](int x, int y) { return lumaOf(im.img, r.left + x, r.top + y); };
    std::vector<int32_t> wx(w, 0), wy(h, 0);
    // A window is indexed by its top left pixel, so the last two rows and columns start none.
    for (int y = 0; y + 2 < h; ++y) {
      for (int x = 0; x + 2 < w; ++x) {
        const int s0 = 3 * p(x, y) + 10 * p(x, y + 1) + 3 * p(x, y + 2);
        const int s2 = 3 * p(x + 2, y) + 10 * p(x + 2, y + 1) + 3 * p(x + 2, y + 2);
        // The shift is applied to each pixel before adding. Shifting the finished sum would round
        // once instead of once per row and give other values.
        wx[x] += (s2 - s0) >> 5;
        const int d0 = p(x, y + 2) - p(x, y), d1 = p(x + 1, y + 2) - p(x + 1, y),
                  d2 = p(x + 2, y + 2) - p(x + 2, y);
        wy[y] += ((d0 + d2) * 3 + d1 * 10) >> 5;
        if (format == 0x701) {
          EXPECT_EQ(gx[y * w + x], (s2 - s0) >> 5);
          EXPECT_EQ(gy[y * w + x], ((d0 + d2) * 3 + d1 * 10) >> 5);
        } else {
          // For the two-byte format the per-pixel gradient rounds each column in two parts before
          // subtracting. With column x + 2 all 3 and column x all 0, the form above gives 48 >> 5
          // = 1, but here 15 >> 4 and 18 >> 5 are both 0. The projections keep the first form in
          // both formats.
          auto S = [&](int c) { return ((5 * p(c, y + 1)) >> 4) + (((p(c, y) + p(c, y + 2)) * 3) >> 5); };
          EXPECT_EQ(gx[y * w + x], S(x + 2) - S(x));
          EXPECT_EQ(gy[y * w + x], ((5 * d1) >> 4) + (((d0 + d2) * 3) >> 5));
        }
      }
    }
    EXPECT_EQ(ix, wx);
    EXPECT_EQ(iy, wy);
    // A row stride smaller than the rect's width is refused, since rows of the output would
    // overlap.
    EXPECT_EQ(ZELKCalcIxIy(&im.img, &r, gx.data(), gy.data(), w - 1, nullptr), 2);
  }
}

// A textured profile: A(x) continuous, sampled at x + shift.
std::vector<int32_t> profile(int32_t n, double shift) {
  std::vector<int32_t> p(n);
  for (int32_t i = 0; i < n; ++i) {
    const double x = i + shift;
    p[i] = int32_t(std::lround(20000 + 3000 * std::sin(x * 0.21) + 2000 * std::sin(x * 0.057 + 1) +
                               1500 * std::cos(x * 0.43)));
  }
  return p;
}

TEST(Projection, IntegerMatcherRecoversShifts) {
  // Both signs are covered, and 16 equals the search limit passed below, so the limit itself has
  // to be reachable.
  for (int32_t o : {-12, -7, -1, 0, 3, 9, 16}) {
    std::vector<int32_t> a = profile(300, 0), b = profile(300, o);  // b[x] = A(x + o)
    for (int32_t& v : b) v += 700;  // brightness
    const std::vector<int32_t> a0 = a, b0 = b;
    int32_t off = 0;
    ASSERT_EQ(ZELKMatch1DBufferAllocated_PBM(a.data(), b.data(), 300, &off, 16, nullptr, nullptr), 0);
    EXPECT_EQ(off, o);
    EXPECT_EQ(a, a0);  // profiles come back as they were
    EXPECT_EQ(b, b0);
  }
  std::vector<int32_t> a = profile(300, 0), b = a;
  // The value already in off varies over the whole search range, yet identical profiles must give
  // 0 from each of them.
  for (int32_t g : {-16, -5, 0, 7, 16}) {
    int32_t off = g;
    ASSERT_EQ(ZELKMatch1DBufferAllocated_PBM(a.data(), b.data(), 300, &off, 16, nullptr, nullptr), 0);
    EXPECT_EQ(off, 0) << g;
  }
  // A flat profile has nothing to match: the call returns 5 and leaves off at its incoming 4.
  std::vector<int32_t> flat(300, 5000);
  int32_t off = 4;
  EXPECT_EQ(ZELKMatch1DBufferAllocated_PBM(flat.data(), flat.data(), 300, &off, 16, nullptr, nullptr), 5);
  EXPECT_EQ(off, 4);
  off = 0;
  EXPECT_EQ(ZELKMatch1DBufferAllocated_PBM(a.data(), b.data(), 30, &off, 16, nullptr, nullptr), 5);
  // Period 4: shifts 4 apart cost the same; the more negative search shift
  // (the larger offset) wins.
  std::vector<int32_t> p4(200), q4(200);
  // Within the limit of 6, the offsets -4, 0 and 4 all match exactly, so only the tie rule
  // decides.
  for (int i = 0; i < 200; ++i) p4[i] = q4[i] = (i % 4) * 100;
  off = 0;
  ASSERT_EQ(ZELKMatch1DBufferAllocated_PBM(p4.data(), q4.data(), 200, &off, 6, nullptr, nullptr), 0);
  EXPECT_EQ(off, 4);
}

TEST(Projection, SubPixelIterativeAndGradientMatchers) {
  std::vector<int32_t> a = profile(300, 0), b = profile(300, 2.5);
  // The cost table has one entry per shift from -10 to 10, which makes 21.
  std::vector<int32_t> cost(2 * 10 + 1), g(300), r(300), w1(300), w2(300);
  float whole = 0, sub = 0;
  ASSERT_EQ(ComputeOffsetSubPixel_WUF(a.data(), b.data(), 300, &whole, &sub, 10, cost.data()), 0);
  // The true shift of 2.5 lies midway between two whole ones, so either neighbour is accepted.
  EXPECT_TRUE(whole == 2.0f || whole == 3.0f) << whole;
  EXPECT_NEAR(sub, 2.5f, 0.3f);
  std::vector<int32_t> c = profile(300, 8);  // minimum at s = -8 = 2 - M: kept whole
  ASSERT_EQ(ComputeOffsetSubPixel_WUF(a.data(), c.data(), 300, &whole, &sub, 10, cost.data()), 0);
  EXPECT_EQ(whole, 8.0f);
  EXPECT_EQ(sub, 8.0f);
  float it = 0;
  std::vector<int32_t> d = profile(300, 1.3);
  ASSERT_EQ(ZELKComputeOffset_Iter(a.data(), d.data(), 300, &it, g.data(), r.data()), 0);
  EXPECT_NEAR(it, 1.3f, 0.35f);
  for (int32_t o : {-9, -4, 0, 5, 11}) {
    std::vector<int32_t> e = profile(300, o);
    int32_t off = 0;
    ASSERT_EQ(ZELKComputeOffset_Gradient(a.data(), e.data(), 300, &off, 12, w1.data(), w2.data()), 0);
    EXPECT_EQ(off, o);
  }
  int32_t off = 3;
  // Without a work buffer the gradient matcher returns 4 and sets the offset to 0, unlike the
  // integer matcher above, which leaves it alone when it returns 5.
  EXPECT_EQ(ZELKComputeOffset_Gradient(a.data(), b.data(), 300, &off, 12, nullptr, w2.data()), 4);
  EXPECT_EQ(off, 0);
  std::vector<int32_t> s(7);
  const int32_t in[7] = {0, 10, 20, 31, 40, 50, -7};
  SmoothArray(s.data(), in, 7);
  // The first and last entries are copied, while inner ones are five-point means rounded to
  // nearest: 0 + 10 + 20 + 31 + 40 = 101 gives 20, and 20 + 31 + 40 + 50 - 7 = 134 gives 27.
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[2], int32_t(101.0f / 5 + 0.5f));
  EXPECT_EQ(s[4], int32_t(134.0f / 5 + 0.5f));
  EXPECT_EQ(s[6], -7);
}

TEST(Projection, TwoImagesGiveBothOffsets) {
  BlurNoise noise(400, 300, 9);
  const int32_t W = 320, H = 240;
  // The expected offsets are the differences of the two cut origins: 45 - 40 = 5 and 27 - 30 = -3.
  std::vector<uint8_t> f1 = noise.frame(W, H, 40, 30), f2 = noise.frame(W, H, 45, 27);
  PIXB_OFFSCREEN i1{0x701, W, H, {f1.data()}, {W}}, i2{0x701, W, H, {f2.data()}, {W}};
  const int32_t maxShift[2] = {16, 16};
  int32_t off[2] = {-1, -1};
  ASSERT_EQ(ComputeImagesOffset_PBM(&i1, nullptr, &i2, nullptr, maxShift, nullptr, off), 0);
  EXPECT_EQ(off[0], 5);   // image 2 shows at x what image 1 shows at x + 5
  EXPECT_EQ(off[1], -3);
  const MRECT small{0, 0, 100, 100};
  EXPECT_EQ(ComputeImagesOffset_PBM(&i1, &small, &i2, nullptr, maxShift, nullptr, off), 2);
}

TEST(ProjectionTracker, LayoutRangesAndAPan) {
  VideoTrackerPBM* t = nullptr;
  ASSERT_EQ(ZELKCreateVideoTracker_PBM(&t, 640, 480, 0, nullptr), 0);
  MRECT* rects = nullptr;
  int32_t count = 0;
  ZELKGetHoriProjRect_PBM(t, &rects, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rects[0].left, 0);
  EXPECT_EQ(rects[0].top, 40);
  EXPECT_EQ(rects[0].right, 640);
  EXPECT_EQ(rects[0].bottom, 200);
  ZELKGetVertProjRect_PBM(t, &rects, &count);
  EXPECT_EQ(rects[0].left, 160);
  EXPECT_EQ(rects[0].top, 0);
  EXPECT_EQ(rects[0].right, 480);
  EXPECT_EQ(rects[0].bottom, 400);
  EXPECT_EQ(t->maxOffsetX, 64);
  EXPECT_EQ(t->maxOffsetY, 24);
  EXPECT_EQ(ZELKGetFrameWidth_PBM(t), 640);
  EXPECT_EQ(ZELKGetFrameHeight_PBM(nullptr), 0);
  BlurNoise noise(760, 560, 4);
  std::vector<uint8_t> f0 = noise.frame(640, 480, 60, 40);
  PIXB_OFFSCREEN img{0x701, 640, 480, {f0.data()}, {640}};
  // Starting at 9 shows that the first run, which has no earlier frame to compare with, writes
  // zeros itself.
  int32_t off[2] = {9, 9};
  ASSERT_EQ(ZELKVideoTrackerRun_PBM(t, &img, off), 0);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 0);
  std::vector<uint8_t> right5 = noise.frame(640, 480, 55, 40);  // content 5 pixels to the right
  img.plane[0] = right5.data();
  ASSERT_EQ(ZELKVideoTrackerRun_PBM(t, &img, off), 0);
  EXPECT_EQ(off[0], -5);
  EXPECT_EQ(off[1], 0);
  // A pan of (+3, +2) a frame, each frame made the reference in turn.
  ASSERT_EQ(ZELKVideoTrackerSwap_PBM(t, &img), 0);
  // This must be the origin of the frame just swapped in, or the first step would not measure -3,
  // -2.
  int32_t sx = 55, sy = 40;
  for (int i = 0; i < 5; ++i) {
    sx -= 3, sy -= 2;
    // The frame lives for one pass of the loop, so the run and the swap both have to finish before
    // it is freed.
    std::vector<uint8_t> f = noise.frame(640, 480, sx, sy);
    img.plane[0] = f.data();
    ASSERT_EQ(ZELKVideoTrackerRun_PBM(t, &img, off), 0);
    EXPECT_EQ(off[0], -3) << i;
    EXPECT_EQ(off[1], -2) << i;
    ASSERT_EQ(ZELKVideoTrackerSwap_PBM(t, &img), 0);
  }
  // Gradient profiles follow the same pan and swap as they go.
  VideoTrackerPBM* g = nullptr;
  ASSERT_EQ(ZELKCreateVideoTracker_PBM(&g, 640, 480, 1, nullptr), 0);
  std::vector<uint8_t> a = noise.frame(640, 480, 60, 40), b = noise.frame(640, 480, 56, 43);
  img.plane[0] = a.data();
  ASSERT_EQ(ZELKVideoTrackerGradientRun_PBM(g, &img, off, 1), 0);
  img.plane[0] = b.data();
  ASSERT_EQ(ZELKVideoTrackerGradientRun_PBM(g, &img, off, 1), 0);
  EXPECT_EQ(off[0], -4);
  EXPECT_EQ(off[1], 3);
  // Half the tracker's width with the old stride of 640: the memory is valid, and the size alone
  // causes the refusal.
  PIXB_OFFSCREEN other{0x701, 320, 480, {a.data()}, {640}};
  EXPECT_EQ(ZELKVideoTrackerRun_PBM(t, &other, off), 2);
  ZELKReleaseVideoTracker_PBM(&t);
  ZELKReleaseVideoTracker_PBM(&g);
  EXPECT_EQ(t, nullptr);
  // The first release cleared t, so this one gets the address of a null pointer. That and a null
  // address must both be accepted.
  ZELKReleaseVideoTracker_PBM(&t);
  ZELKReleaseVideoTracker_PBM(nullptr);
}

// The preview path stores the first frame, every 35th and every forced one,
// keeps the last 10, and counts per engine.
TEST(ProjectionTracker, PreviewPathStoresEveryThirtyFifthFramePerEngine) {
  const int32_t W = 160, H = 120;
  BlurNoise noise(200, 160, 12);
  std::vector<uint8_t> y = noise.frame(W, H, 10, 10), c(W * H, 128);
  PIXB_OFFSCREEN f{PIXB_FORMAT_YCBCR444_P, W, H, {y.data(), c.data(), c.data()}, {W, W, W}};
  ZELK_MEMPARAM p{nullptr, 0, nullptr, nullptr};
  ZELK_ENGINE *a = nullptr, *b = nullptr;
  ASSERT_EQ(Init_MOR(&a, &p), 0);
  ASSERT_EQ(Init_MOR(&b, &p), 0);
  // The refused null frame is not counted: the next call still stores the first frame, and the
  // 35th is counted from there.
  EXPECT_EQ(ProcessFrame_MOR(a, nullptr, 0, 0, 0), 2);
  ASSERT_EQ(ProcessFrame_MOR(a, &f, 0, 0, 0), 0);
  EXPECT_EQ(a->imageLink.count, 1);
  for (int i = 2; i <= 34; ++i) ASSERT_EQ(ProcessFrame_MOR(a, &f, 0, 0, 0), 0);
  EXPECT_EQ(a->imageLink.count, 1);
  ASSERT_EQ(ProcessFrame_MOR(b, &f, 0, 0, 0), 0);  // another engine does not disturb a
  ASSERT_EQ(ProcessFrame_MOR(a, &f, 0, 0, 0), 0);  // the 35th
  EXPECT_EQ(a->imageLink.count, 2);
  EXPECT_EQ(b->imageLink.count, 1);
  ASSERT_EQ(ProcessFrame_MOR(a, &f, 0, 0, 1), 0);  // forced
  EXPECT_EQ(a->imageLink.count, 3);
  // After 36 accepted frames the counter reads 1, so it counts within a round and not over the
  // engine's whole life.
  EXPECT_EQ(a->previewFrameCount, 1);
  // Nine more forced frames would make 3 + 9 = 12 stored, which the list holds down to 10.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(ProcessFrame_MOR(a, &f, 0, 0, 1), 0);
  EXPECT_EQ(a->imageLink.count, 10);
  // A frame of another size than those already stored is refused, even when forced.
  PIXB_OFFSCREEN small{PIXB_FORMAT_YCBCR444_P, 80, 60, {y.data(), c.data(), c.data()}, {W, W, W}};
  EXPECT_EQ(ProcessFrame_MOR(a, &small, 0, 0, 1), 2);
  UnInit_MOR(&a);
  UnInit_MOR(&b);
}

}  // namespace
