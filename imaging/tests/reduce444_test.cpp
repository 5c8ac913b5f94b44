// Reduction to planar 4:4:4: uniform frames, hand-computed sample values, edge
// samples and refusals. The full sampling grids are checked against a numpy
// model by offscreen_oracle.py.
#include "imaging/reduce444.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mmem.h"

namespace {

// Format codes in messages (stream manipulators trip the alignment check
// on Thumb function addresses).
std::string hexOf(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "%#x", v);
  return text;
}

// Source layouts: 0x501 keeps all samples in one plane, 0x601 and 0x603 use three planes, 0x801
// and 0x802 a luma plane plus one interleaved chroma plane.
const uint32_t kLayouts[] = {0x501, 0x601, 0x603, 0x801, 0x802};

// Owns an image created without a pool and frees it on leaving scope, so it must not be copied:
// both copies would free the same image. The constructor drops the result code; im is null when
// creation leaves it unset, and the accessors do not check for that.
struct Frame {
  PIXB_OFFSCREEN* im = nullptr;
  Frame(int32_t w, int32_t h, uint32_t f) { ZELKCreateImage_XEL(&im, w, h, f, nullptr); }
  ~Frame() { ZELKFreeImage_XEL(&im, nullptr); }
  int32_t rows(int i) const {
    if (i == 0) return im->height;
    return isHalfHeight(im->format, i) ? im->height / 2 : im->height;
  }
  // The chain names only the layouts that get filled. 0x701 would count as three planes here, but
  // the 0x701 frames below only serve refusals and are never filled.
  int planes() const { return im->format == 0x501 ? 1 : im->format >= 0x801 ? 2 : 3; }
  void fill(uint8_t v) {
    // Covers pitch x rows, so any padding at the row ends holds the same value as the samples.
    for (int i = 0; i < planes(); ++i) memset(im->plane[i], v, size_t(im->pitch[i]) * rows(i));
  }
  // Sample setters of the logical planes.
  uint8_t& y(int32_t x, int32_t r) {
    // Packed rows hold two pixels in four bytes: luma, Cb, luma, Cr. Pixels 2 and 3 have luma at
    // bytes 4 and 6 and share pair u = 1, with Cb at byte 5 and Cr at byte 7. The chroma setters
    // therefore take a pair index, not a pixel column.
    return im->format == 0x501 ? im->plane[0][r * im->pitch[0] + 2 * x]
                               : im->plane[0][r * im->pitch[0] + x];
  }
  uint8_t& cb(int32_t u, int32_t r) {
    // 0x801 stores Cb before Cr in each pair and 0x802 stores Cr first; cr() mirrors this choice.
    switch (im->format) {
      case 0x501: return im->plane[0][r * im->pitch[0] + 4 * u + 1];
      case 0x801: return im->plane[1][r * im->pitch[1] + 2 * u];
      case 0x802: return im->plane[1][r * im->pitch[1] + 2 * u + 1];
      default: return im->plane[1][r * im->pitch[1] + u];
    }
  }
  uint8_t& cr(int32_t u, int32_t r) {
    switch (im->format) {
      case 0x501: return im->plane[0][r * im->pitch[0] + 4 * u + 3];
      case 0x801: return im->plane[1][r * im->pitch[1] + 2 * u + 1];
      case 0x802: return im->plane[1][r * im->pitch[1] + 2 * u];
      default: return im->plane[2][r * im->pitch[2] + u];
    }
  }
};

// Receives planes that ZELK_ScaleCropImage allocates without a pool and frees them at scope end.
// Use a new one for each call, since a second allocation into the same record would lose the
// first.
struct Out {
  PIXB_OFFSCREEN rec{};
  ~Out() { ZELKFreeImageData_XEL(&rec, nullptr); }
  uint8_t at(int p, int32_t x, int32_t y) const { return rec.plane[p][y * rec.pitch[p] + x]; }
};

// Uniform frames: the reciprocals 116508 / 2^20 (1/9) and 87381 / 2^20
// (1/12) lie just below the exact values, so those means give v - 1.
TEST(Reduce444, UniformFramesKeepOrLoseOne) {
  for (uint32_t f : kLayouts) {
    for (int32_t n = 1; n <= 14; ++n) {
      // 4N x 2N source pixels reduce to 4 x 2. The output pitch equals the width, so the eight
      // samples of a plane lie in a row and can be indexed by k alone.
      Frame fr(4 * n, 2 * n, f);
      ASSERT_NE(nullptr, fr.im);
      const bool packed = f == 0x501;
      // Packed factor 12 is exact because it takes sixteen samples and rounds: (16v + 8) >> 4 = v.
      // The lossy cases multiply by a reciprocal: 9 * 116508 = 1048572, four short of 2^20, so v =
      // 255 gives 254.
      const bool lossy = packed ? (n >= 5 && n != 12) : (n >= 5 && n <= 10);
      for (int v = 0; v < 256; ++v) {
        fr.fill(uint8_t(v));
        Out o;
        ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, n, 1));
        ASSERT_EQ(4, o.rec.width);
        ASSERT_EQ(2, o.rec.height);
        // Zero has nothing to lose: 0 times the reciprocal is still 0.
        const int want = lossy && v > 0 ? v - 1 : v;
        for (int p = 0; p < 3; ++p)
          for (int32_t k = 0; k < 8; ++k)
            ASSERT_EQ(want, o.rec.plane[p][k])
                << hexOf(f) << " N=" << n << " v=" << v << " plane " << p;
      }
    }
  }
}

TEST(Reduce444, PackedFactorThreeWeightsTheFirstTwoRows) {
  Frame fr(12, 6, 0x501);
  fr.fill(10);
  // Only the third row of the first 3 x 3 blocks differs, in luma and in both chroma planes, so
  // every plane must give (13 + 20) / 3 = 11.
  for (int32_t x = 0; x < 12; ++x) fr.y(x, 2) = 13;
  for (int32_t u = 0; u < 6; ++u) fr.cb(u, 2) = fr.cr(u, 2) = 13;
  Out o;
  ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, 3, 1));
  for (int p = 0; p < 3; ++p) EXPECT_EQ((13 + 2 * 10) / 3, o.at(p, 0, 0)) << p;
}

TEST(Reduce444, PackedMeansOfTwelveSixteenAndEightPlusOne) {
  {  // factor 12: luma columns {0, 3, 6, 9} x rows {0, 3, 6, 9}, sum 2008
    Frame fr(48, 24, 0x501);
    // The zero background exposes a wrong sampling grid: a sample read off the listed columns and
    // rows adds 0 and pulls the mean down.
    fr.fill(0);
    const int g[4] = {0, 3, 6, 9};
    int k = 0;
    for (int a : g)
      for (int b : g) fr.y(b, a) = uint8_t(k++ < 8 ? 125 : 126);  // 8*125 + 8*126
    Out o;
    ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, 12, 1));
    // The 8 is the rounding term: 2016 >> 4 = 126, while the plain 2008 >> 4 would give 125.
    EXPECT_EQ((2008 + 8) >> 4, o.at(0, 0, 0));
  }
  {  // factor 11: luma columns {1, 4, 7, 10} x rows {0, 4, 8}, sum 1511
    Frame fr(44, 22, 0x501);
    fr.fill(0);
    const int cols[4] = {1, 4, 7, 10}, rows[3] = {0, 4, 8};
    int k = 0;
    for (int a : rows)
      for (int b : cols) fr.y(b, a) = uint8_t(k++ < 11 ? 126 : 125);  // 11*126 + 125
    Out o;
    ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, 11, 1));
    // 1511 * 87381 >> 20 is 125; the product, about 132 million, fits in an int.
    EXPECT_EQ((1511 * 87381) >> 20, o.at(0, 0, 0));
  }
  {  // factor 5: eight samples summing to 807 and a bottom-right sample of 90
    Frame fr(20, 10, 0x501);
    fr.fill(0);
    const int g[3] = {0, 2, 4};
    int k = 0;
    for (int a : g)
      for (int b : g) fr.y(b, a) = uint8_t(k++ == 0 ? 107 : 100);
    // Replaces the ninth sample written by the loop, leaving 107 + 7 * 100 = 807 in the other
    // eight.
    fr.y(4, 4) = 90;
    Out o;
    ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, 5, 1));
    // The mean is taken in two steps. The eight samples first shrink to 807 >> 3 = 100, losing the
    // remainder 7, then count eight times beside the ninth: 890 * 116508 >> 20 = 98. A direct sum
    // of 897 would give 99, so the two steps cannot be merged.
    EXPECT_EQ(((8 * 100 + 90) * 116508) >> 20, o.at(0, 0, 0));
  }
}

TEST(Reduce444, FactorTwoChromaOfPlanar422AveragesTwoRows) {
  Frame a(8, 4, 0x603), b(8, 4, 0x601);
  a.fill(0);
  b.fill(0);
  a.cb(0, 0) = 10;
  // Chroma of 0x603 has a row for each luma row, so a 2 x 2 block spans two chroma rows: 31 >> 1 =
  // 15, rounded down. In 0x601 one chroma row already covers both luma rows and its sample is
  // passed through.
  a.cb(0, 1) = 21;
  b.cb(0, 0) = 10;
  Out oa, ob;
  ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, a.im, &oa.rec, nullptr, 2, 1));
  ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, b.im, &ob.rec, nullptr, 2, 1));
  EXPECT_EQ((10 + 21) >> 1, oa.at(1, 0, 0));
  EXPECT_EQ(10, ob.at(1, 0, 0));
}

// Factor 1 averages with the chroma pair left (or, packed, right) of the
// pixel's own; at the image edge the edge sample stands in.
TEST(Reduce444, FactorOneUsesTheEdgeSampleAtTheImageEdges) {
  // 0x601 is absent because its ZELK routine repeats the pair's own chroma at factor 1, as
  // PlanarFactorOneAveragesNeighbouringChroma shows below.
  for (uint32_t f : {0x603u, 0x801u, 0x802u, 0x501u}) {
    SCOPED_TRACE(testing::Message() << hexOf(f));
    Frame fr(8, 4, f);
    fr.fill(0);
    // The packed layout has no plane 1; its chroma has as many rows as plane 0.
    for (int32_t r = 0; r < fr.rows(f == 0x501 ? 0 : 1); ++r)
      for (int32_t u = 0; u < 4; ++u) {
        fr.cb(u, r) = uint8_t(40 + 20 * u);
        fr.cr(u, r) = uint8_t(100 + 10 * u);
      }
    Out o;
    ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, 1, 1));
    // Within a pair the even pixel takes its own Cb and a mean Cr, the odd pixel its own Cr and a
    // mean Cb. The mean Cr looks to the left pair in all these layouts; only the packed mean Cb
    // looks right. Pixel 1 thus has Cb (40 + 60) >> 1 = 50 when packed and 40 otherwise.
    EXPECT_EQ(40, o.at(1, 0, 0));
    EXPECT_EQ(100, o.at(2, 0, 0));  // (Cr(0) + Cr(0)) >> 1 at the left edge
    if (f == 0x501) {
      EXPECT_EQ((40 + 60) >> 1, o.at(1, 1, 0));
      EXPECT_EQ((100 + 110) >> 1, o.at(2, 2, 0));
      EXPECT_EQ(100, o.at(1, 7, 0));  // (Cb(3) + Cb(3)) >> 1 at the right edge
    } else {
      EXPECT_EQ(40, o.at(1, 1, 0));  // (Cb(-1 -> 0) + Cb(0)) >> 1
      EXPECT_EQ((100 + 110) >> 1, o.at(2, 2, 0));
      EXPECT_EQ((80 + 100) >> 1, o.at(1, 7, 0));
    }
    // Left edge 2: the pair left of the rectangle is read.
    Out o2;
    const MRECT r{2, 0, 8, 2};
    ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o2.rec, &r, 1, 1));
    // Right and bottom are exclusive for ZELK_ScaleCropImage: 8 - 2 = 6. The kernel and the named
    // routines take inclusive edges instead.
    ASSERT_EQ(6, o2.rec.width);
    EXPECT_EQ((100 + 110) >> 1, o2.at(2, 0, 0));
    EXPECT_EQ(60, o2.at(1, 0, 0));
    EXPECT_EQ(f == 0x501 ? (60 + 80) >> 1 : (40 + 60) >> 1, o2.at(1, 1, 0));
    EXPECT_EQ(110, o2.at(2, 1, 0));
  }
}

TEST(Reduce444, RectangleTrimmedToWholeMultiples) {
  Frame fr(101, 77, 0x601);
  fr.fill(50);
  Out o;
  ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o.rec, nullptr, 4, 1));
  EXPECT_EQ(0x604u, o.rec.format);
  // Sides are cut to multiples of 2N = 8, not of N: 101 becomes 96 and 96 / 4 = 24, 77 becomes 72
  // and 72 / 4 = 18. Cutting to multiples of 4 would give 25 and 19.
  EXPECT_EQ(24, o.rec.width);
  EXPECT_EQ(18, o.rec.height);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(24, o.rec.pitch[p]);
  // One tightly packed run of three planes, each 24 * 18 = 432 bytes.
  EXPECT_EQ(o.rec.plane[0] + 24 * 18, o.rec.plane[1]);
  EXPECT_EQ(o.rec.plane[1] + 24 * 18, o.rec.plane[2]);

  Out o3;
  const MRECT r{10, 6, 40, 30};
  ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &o3.rec, &r, 3, 1));
  EXPECT_EQ(10, o3.rec.width);
  EXPECT_EQ(8, o3.rec.height);

  Out thin;
  const MRECT narrow{10, 6, 15, 30};  // narrower than 2N
  // Width 5 trims to 0, which still counts as success: the caller gets code 0 and an empty image,
  // so it has to look at the width.
  ASSERT_EQ(0, ZELK_ScaleCropImage(nullptr, fr.im, &thin.rec, &narrow, 3, 1));
  EXPECT_EQ(0, thin.rec.width);
  EXPECT_EQ(8, thin.rec.height);
}

TEST(Reduce444, RefusalsWriteAndAllocateNothing) {
  Frame fr(32, 16, 0x802);
  fr.fill(7);
  std::vector<uint8_t> buf(8192);
  MHandle pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  ASSERT_NE(nullptr, pool);
  void* probe = MMemAlloc(pool, 16);
  MMemFree(pool, probe);

  PIXB_OFFSCREEN dst;
  // A pattern no successful call would leave, so the later memcmp catches a refusal that touches
  // any field.
  memset(&dst, 0xA5, sizeof dst);
  const PIXB_OFFSCREEN before = dst;
  // The codes used here are 2 for bad arguments, 3 for a source format that cannot be reduced and
  // 4 for lack of memory. Valid factors run from 1 to 14.
  EXPECT_EQ(2, ZELK_ScaleCropImage(pool, fr.im, &dst, nullptr, 0, 1));
  EXPECT_EQ(2, ZELK_ScaleCropImage(pool, fr.im, &dst, nullptr, 15, 1));
  EXPECT_EQ(2, ZELK_ScaleCropImage(pool, fr.im, &dst, nullptr, -3, 1));
  // The right edge 40 lies past the width 32; such a rectangle is refused, not clipped.
  const MRECT outside{8, 0, 40, 16};
  EXPECT_EQ(2, ZELK_ScaleCropImage(pool, fr.im, &dst, &outside, 2, 1));
  const MRECT inverted{8, 8, 0, 16};
  EXPECT_EQ(2, ZELK_ScaleCropImage(pool, fr.im, &dst, &inverted, 2, 1));
  EXPECT_EQ(2, ZELK_ScaleCropImage(pool, nullptr, &dst, nullptr, 2, 1));
  Frame grey(32, 16, 0x701);
  EXPECT_EQ(3, ZELK_ScaleCropImage(pool, grey.im, &dst, nullptr, 2, 1));
  // 0x604 is what the reduction produces, but it is not accepted as a source.
  Frame p444(32, 16, 0x604);
  EXPECT_EQ(3, ZELK_ScaleCropImage(pool, p444.im, &dst, nullptr, 2, 1));
  EXPECT_EQ(0, memcmp(&before, &dst, sizeof dst));
  // Nothing was taken from the pool: the next block is where the probe was.
  void* again = MMemAlloc(pool, 16);
  EXPECT_EQ(probe, again);
  MMemFree(pool, again);

  // Out of memory: 4, the record untouched.
  std::vector<uint8_t> tiny(256);
  MHandle small = MMemMgrCreate(tiny.data(), uint32_t(tiny.size()));
  // Three planes of 32 x 16 need 1536 bytes, far more than the 256-byte buffer behind the pool.
  EXPECT_EQ(4, ZELK_ScaleCropImage(small, fr.im, &dst, nullptr, 1, 1));
  EXPECT_EQ(0, memcmp(&before, &dst, sizeof dst));
  // A caller's destination without planes is refused, not written through.
  PIXB_OFFSCREEN empty{};
  EXPECT_EQ(2, ZELK_ScaleCropImage(nullptr, fr.im, &empty, nullptr, 2, 0));
}

TEST(Reduce444, KernelAndRoutinesRefuseBadArguments) {
  Frame fr(32, 16, 0x601);
  fr.fill(9);
  std::vector<uint8_t> planes(3 * 64, 0xEE);
  // Height stays 0 on purpose of the check below: the four rows written follow from the rectangle,
  // not from this record.
  PIXB_OFFSCREEN dst{};
  for (int p = 0; p < 3; ++p) {
    dst.plane[p] = planes.data() + 64 * p;
    dst.pitch[p] = 8;
  }
  dst.width = 8;
  // Kernel rectangles are inclusive, so {0, 0, 15, 7} is 16 x 8 and factor 2 gives 8 x 4. This
  // rectangle is valid; only the factor is wrong here.
  EXPECT_EQ(2, ZELKResampleKer(fr.im, &dst, MRECT{0, 0, 15, 7}, 0));
  EXPECT_EQ(2, ZELKResampleKer(fr.im, &dst, MRECT{0, 0, 15, 7}, 15));
  EXPECT_EQ(2, ZELKResampleKer(fr.im, &dst, MRECT{0, 0, 13, 7}, 2));   // width 14
  EXPECT_EQ(2, ZELKResampleKer(fr.im, &dst, MRECT{20, 0, 35, 7}, 2));  // past the right
  EXPECT_EQ(2, ZELKResampleKer(nullptr, &dst, MRECT{0, 0, 15, 7}, 2));
  EXPECT_EQ(2, ZELKResampleKer(fr.im, nullptr, MRECT{0, 0, 15, 7}, 2));
  Frame grey(32, 16, 0x701);
  EXPECT_EQ(3, ZELKResampleKer(grey.im, &dst, MRECT{0, 0, 15, 7}, 2));
  const MRECT bad{0, 0, 13, 7};
  // The named routines return nothing, so a refusal can only be seen by the planes keeping their
  // 0xEE.
  ZELKResampleImage2_YCBCR420_P(fr.im, &dst, &bad);
  ZELKResampleImage2_YCBCR420_YPVU(fr.im, &dst, nullptr);
  const MRECT good{0, 0, 15, 7};
  ZELKResampleImage2_YCBCR422_P(fr.im, &dst, &good);  // wrong layout for the routine
  for (uint8_t b : planes) ASSERT_EQ(0xEE, b);
  ZELKResampleImage2_YCBCR420_P(fr.im, &dst, &good);
  EXPECT_EQ(9, planes[0]);
  EXPECT_EQ(9, planes[64 + 8 * 3 + 7]);
  EXPECT_EQ(0xEE, planes[64 + 8 * 4]);  // four rows written, no more
}

// Every named routine reaches its own layout and factor.
TEST(Reduce444, NamedRoutinesMatchTheDispatcher) {
  using Routine = void (*)(const PIXB_OFFSCREEN*, PIXB_OFFSCREEN*, const MRECT*);
  struct Named {
    uint32_t f;
    int32_t n;
    Routine fn;
  };
#define NAMED_ENTRY(n, layout) {0, n, &ZELKResampleImage##n##_##layout},
  Named all[] = {ZELK_RESAMPLE_ALL(NAMED_ENTRY)};
#undef NAMED_ENTRY
  const uint32_t order[] = {0x601, 0x603, 0x801, 0x802, 0x501};
  // The macro leaves f at 0 and it is filled in by position, for instance entry 7 gets order[2] =
  // 0x801. ZELK_RESAMPLE_ALL must therefore list the five layouts in exactly this order for each
  // factor.
  for (size_t k = 0; k < sizeof all / sizeof all[0]; ++k) all[k].f = order[k % 5];
  for (auto& e : all) {
    const int32_t w = 4 * e.n, h = 2 * e.n;
    Frame fr(w, h, e.f);
    // A fixed seed for each entry makes failures repeatable. The samples come from bits 16 to 23,
    // because the low bits of such a generator repeat after short periods.
    uint32_t seed = 12345u * e.n + e.f;
    for (int i = 0; i < fr.planes(); ++i)
      for (int32_t k = 0; k < fr.im->pitch[i] * fr.rows(i); ++k) {
        seed = seed * 1103515245u + 12345u;
        fr.im->plane[i][k] = uint8_t(seed >> 16);
      }
    // Different start values keep the buffers from matching merely because neither was written.
    std::vector<uint8_t> a(3 * 16, 0), b(3 * 16, 1);
    PIXB_OFFSCREEN da{}, db{};
    for (int p = 0; p < 3; ++p) {
      da.plane[p] = a.data() + 16 * p;
      db.plane[p] = b.data() + 16 * p;
      da.pitch[p] = db.pitch[p] = 4;
    }
    da.width = db.width = 4;
    const MRECT k{0, 0, w - 1, h - 1};
    e.fn(fr.im, &da, &k);
    ASSERT_EQ(0, ZELKResampleKer(fr.im, &db, k, e.n));
    for (int p = 0; p < 3; ++p)
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(b[16 * p + i], a[16 * p + i]) << hexOf(e.f) << " N=" << e.n;
  }
}

// Best-shot copies -----------------------------------------------------------

using Routine = void (*)(const PIXB_OFFSCREEN*, PIXB_OFFSCREEN*, const MRECT*);

// Output of one routine call into three 16-sample planes of pitch `pitch`.
struct Small {
  // Each plane gets 64 bytes, eight rows at the default pitch. The record points into this vector,
  // so a copied Small would still point at the original's bytes.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(3 * 64, 0xEE);
  PIXB_OFFSCREEN rec{};
  explicit Small(int32_t width, int32_t pitch = 8) {
    rec.format = 0x604;
    rec.width = width;
    for (int p = 0; p < 3; ++p) {
      rec.plane[p] = bytes.data() + 64 * p;
      rec.pitch[p] = pitch;
    }
  }
  uint8_t at(int p, int32_t x, int32_t y) const { return rec.plane[p][y * rec.pitch[p] + x]; }
};

// Uniform frames: as the object-removal routines, except packed factor 12,
// whose twelve-sample mean loses one like factors 11, 13 and 14.
TEST(Reduce444Fotrel, UniformFramesKeepOrLoseOne) {
  struct Named {
    uint32_t f;
    int32_t n;
    Routine fn;
  };
#define FOTREL_ENTRY(n, layout) {PIXB_FORMAT_##layout, n, &FOTRELResampleImage##n##_##layout},
  const Named all[] = {FOTREL_RESAMPLE_ALL(FOTREL_ENTRY)};
#undef FOTREL_ENTRY
  // Pins the list at 46 routines; adding or removing one means changing this count.
  ASSERT_EQ(8u * 4 + 14, sizeof all / sizeof all[0]);
  for (const Named& e : all) {
    Frame fr(4 * e.n, 2 * e.n, e.f);
    const bool packed = e.f == 0x501;
    const bool lossy = packed ? e.n >= 5 : (e.n >= 5 && e.n <= 10);
    for (int v : {0, 1, 77, 128, 254, 255}) {
      fr.fill(uint8_t(v));
      Small o(4);
      const MRECT k{0, 0, 4 * e.n - 1, 2 * e.n - 1};
      e.fn(fr.im, &o.rec, &k);
      const int want = lossy && v > 0 ? v - 1 : v;
      for (int p = 0; p < 3; ++p)
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(want, o.at(p, x, y)) << hexOf(e.f) << " N=" << e.n << " v=" << v;
      // Output is 4 wide in a pitch of 8, so column 4 is the first byte a too long row would hit.
      EXPECT_EQ(0xEE, o.at(0, 4, 0)) << "nothing past the output row";
    }
  }
}

// Factor 1 of planar 4:2:0 averages each chroma sample with its left
// neighbour for one pixel of the pair, like the other layouts; the first
// pair of a row at the image's left edge uses its own sample.
TEST(Reduce444Fotrel, PlanarFactorOneAveragesNeighbouringChroma) {
  Frame fr(8, 4, 0x601);
  fr.fill(0);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t u = 0; u < 4; ++u) {
      // Adding r makes the chroma rows differ: taking row 1 by mistake would give 61 instead of
      // 60.
      fr.cb(u, r) = uint8_t(40 + 20 * u + r);
      fr.cr(u, r) = uint8_t(100 + 10 * u + r);
    }
  Small o(6);
  const MRECT k{2, 0, 7, 1};
  FOTRELResampleImage1_YCBCR420_P(fr.im, &o.rec, &k);
  EXPECT_EQ(60, o.at(1, 0, 0));                 // Cb(1)
  EXPECT_EQ((100 + 110) >> 1, o.at(2, 0, 0));   // (Cr(0) + Cr(1)) >> 1
  EXPECT_EQ((40 + 60) >> 1, o.at(1, 1, 0));     // (Cb(0) + Cb(1)) >> 1
  EXPECT_EQ(110, o.at(2, 1, 0));                // Cr(1)
  EXPECT_EQ((60 + 80) >> 1, o.at(1, 3, 0));
  EXPECT_EQ(120, o.at(2, 3, 0));
  // Two output rows share chroma row 0; the object-removal copy repeats.
  EXPECT_EQ(o.at(1, 1, 0), o.at(1, 1, 1));
  Small z(6);
  ZELKResampleImage1_YCBCR420_P(fr.im, &z.rec, &k);
  EXPECT_EQ(60, z.at(1, 1, 0));
  EXPECT_EQ(110, z.at(2, 0, 0));

  Small e(8);
  const MRECT whole{0, 0, 7, 1};
  FOTRELResampleImage1_YCBCR420_P(fr.im, &e.rec, &whole);
  EXPECT_EQ(40, e.at(1, 1, 0));  // (Cb(-1 -> 0) + Cb(0)) >> 1
  EXPECT_EQ(100, e.at(2, 0, 0));
}

// Packed factor 12: luma columns {1, 4, 7, 10} x rows {0, 4, 8}, twelve
// samples summing to 1511 give (1511 * 87381) >> 20; the odd pixel's chroma
// comes from pairs {6, 8, 9, 11}.
TEST(Reduce444Fotrel, PackedFactorTwelveSamplesLikeFactorEleven) {
  Frame fr(48, 24, 0x501);
  fr.fill(0);
  const int cols[4] = {1, 4, 7, 10}, rows[3] = {0, 4, 8};
  int k = 0;
  for (int a : rows)
    for (int b : cols) {
      fr.y(b, a) = uint8_t(k++ < 11 ? 126 : 125);
      // Gives the second output pixel its own luma: 12 * 200 * 87381 >> 20 = 199, one below the
      // true mean.
      fr.y(12 + b, a) = 200;
    }
  // Pairs 6 to 11 lie under source pixels 12 to 23, the second output pixel's block. The result is
  // 23, and the first pixel's Cb stays 0 because it reads none of these pairs.
  for (int a : rows)
    for (int u : {6, 8, 9, 11}) fr.cb(u, a) = 24;  // 12 * 24 = 288
  Small o(4);
  const MRECT r{0, 0, 47, 11};
  FOTRELResampleImage12_YCBYCR(fr.im, &o.rec, &r);
  EXPECT_EQ((1511 * 87381) >> 20, o.at(0, 0, 0));
  EXPECT_EQ((12 * 200 * 87381) >> 20, o.at(0, 1, 0));
  EXPECT_EQ((288 * 87381) >> 20, o.at(1, 1, 0));
  EXPECT_EQ(0, o.at(1, 0, 0));
}

TEST(Reduce444Fotrel, RefusedRectanglesWriteNothing) {
  Frame fr(16, 8, 0x802);
  fr.fill(50);
  // For factor 2 on a 16 x 8 frame, in order: width 7, height 3, right edge 17 past column 15,
  // bottom edge 9 past row 7, a negative left edge, and width 0. The third to fifth have valid
  // sizes, so only the bounds checks can refuse them.
  const MRECT bad[] = {{0, 0, 6, 3}, {0, 0, 7, 2}, {10, 0, 17, 3}, {0, 6, 7, 9}, {-2, 0, 5, 3}, {4, 0, 3, 3}};
  for (const MRECT& k : bad) {
    Small o(4);
    FOTRELResampleImage2_YCBCR420_YPVU(fr.im, &o.rec, &k);
    FOTRELResampleImage2_YCBCR420_YPVU(fr.im, &o.rec, nullptr);
    for (uint8_t b : o.bytes) ASSERT_EQ(0xEE, b) << k.left << "," << k.top << "," << k.right;
  }
  Small o(4);
  const MRECT good{0, 0, 7, 3};
  FOTRELResampleImage2_YCBCR420_P(fr.im, &o.rec, &good);  // another layout's routine
  for (uint8_t b : o.bytes) ASSERT_EQ(0xEE, b);
  FOTRELResampleImage2_YCBCR420_YPVU(fr.im, &o.rec, &good);
  // Column 3 of row 1 is the last sample of the 4 x 2 output, so the routine ran to its end.
  EXPECT_EQ(50, o.at(0, 3, 1));
}

}  // namespace
