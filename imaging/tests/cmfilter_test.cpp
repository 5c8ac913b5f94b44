// Filter states, kernels, the streaming filters' edges and the threshold.
// Whole-picture values are checked against OpenCV by vision_oracles.py.
#include "imaging/cmfilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(CmFilterInit, RefusesBadArgumentsWithTheirCodes) {
  const int32_t k[6] = {-1, 0, 1, 1, 2, 1};
  struct Case { int32_t width, type, channels, kw, kh, ax, ay; int32_t rc; };
  // The refused rows change the accepted one a little at a time. In the last, each value is
  // acceptable in itself, but 0x20000000 columns by 4 channels by 4 bytes is 2^33 bytes a row.
  const Case cases[] = {
      {0, CM_FT_16S, 1, 3, 3, 1, 1, CM_STS_BAD_SIZE},
      {8, 2, 1, 3, 3, 1, 1, CM_STS_TYPE},
      {8, CM_FT_16S, 0, 3, 3, 1, 1, CM_STS_CHANNEL_RANGE},
      {8, CM_FT_16S, 5, 3, 3, 1, 1, CM_STS_CHANNEL_RANGE},
      {8, CM_FT_16S, 1, 0, 3, 0, 1, CM_STS_BAD_SIZE},
      {8, CM_FT_16S, 1, 3, 3, 3, 1, CM_STS_OUT_OF_RANGE},
      {8, CM_FT_16S, 1, 3, 3, -1, 1, CM_STS_OUT_OF_RANGE},  // compared unsigned
      {8, CM_FT_16S, 1, 3, 3, 1, 1, CM_STS_OK},
      {0x20000000, CM_FT_32S, 4, 3, 3, 1, 1, CM_STS_NO_MEMORY},
  };
  for (const Case& c : cases) {
    // The pointer starts as its own address, so it isn't null and the check below proves that a
    // refused call clears it.
    cmFilterState* st = reinterpret_cast<cmFilterState*>(&st);
    EXPECT_EQ(ZELKicmFilterInitAlloc(nullptr, c.width, c.type, c.channels, {c.kw, c.kh}, {c.ax, c.ay}, k,
                                     CM_KER_LAYOUT_SEPARABLE, &st),
              c.rc);
    if (c.rc == CM_STS_OK) {
      ASSERT_NE(st, nullptr);
      EXPECT_EQ(ZELKicmFilterFree(nullptr, &st), CM_STS_OK);
    }
    EXPECT_EQ(st, nullptr);
  }
  EXPECT_EQ(ZELKicmFilterInitAlloc(nullptr, 8, CM_FT_8U, 1, {3, 3}, {1, 1}, nullptr, 0, nullptr),
            CM_STS_NULL);
  EXPECT_EQ(ZELKicmFilterFree(nullptr, nullptr), CM_STS_NULL);
}

TEST(CmFilterInit, SobelStateHoldsItsKernelsAndKinds) {
  cmFilterState* st = nullptr;
  ASSERT_EQ(ZELKicmSobelInitAlloc(nullptr, 100, CM_FT_16S, 3, 1, 0, &st), CM_STS_OK);
  EXPECT_EQ(st->kernelWidth, 3);
  EXPECT_EQ(st->kernelHeight, 3);
  EXPECT_EQ(st->anchorX, 1);
  // Two small codes sit in the two low bytes and one flag bit above them, giving 0x1050A in all.
  EXPECT_EQ(st->kernelFlags, (5u << 8) | 10u | 0x10000u);
  EXPECT_EQ(st->scale, 1.0f);
  EXPECT_EQ(st->width, 100);
  EXPECT_EQ(st->ringPhase, 0);
  // A row of 100 columns gets 120 entries of two bytes, rounded up to a multiple of 4: 240 bytes.
  EXPECT_EQ(st->rowStride, (120 * 2 + 3) & ~3);
  const int16_t want[6] = {-1, 0, 1, 1, 2, 1};
  EXPECT_EQ(std::memcmp(st->kernel, want, sizeof want), 0);
  // The column kernel follows the three 16-bit row coefficients directly, hence 6 bytes.
  EXPECT_EQ(st->columnKernel, static_cast<uint8_t*>(st->kernel) + 6);
  ZELKicmFilterFree(nullptr, &st);

  // A 3 x 3 mask kernel is kept as bytes.
  const int32_t mask[9] = {0, 5, 0, -2, 1, 0, 0, 0, 9};
  ASSERT_EQ(ZELKicmFilterInitAlloc(nullptr, 10, CM_FT_8U, 1, {3, 3}, {1, 1}, mask, 0x20000, &st), CM_STS_OK);
  // Any nonzero coefficient, negative ones too, becomes 255.
  const uint8_t bytes[9] = {0, 255, 0, 255, 255, 0, 0, 0, 255};
  EXPECT_EQ(std::memcmp(st->kernel, bytes, 9), 0);
  ZELKicmFilterFree(nullptr, &st);

  struct Case { int32_t aperture, dx, dy, rc; };
  // Apertures 1 and -1 both refuse a derivative in x and y at once, though with different codes.
  // Apertures 2 and 9 are out of range, and so is order 3 at aperture 3.
  for (const Case c : {Case{2, 1, 0, CM_STS_OUT_OF_RANGE}, Case{9, 1, 0, CM_STS_OUT_OF_RANGE},
                       Case{1, 1, 1, CM_STS_BAD_ARG}, Case{-1, 1, 1, CM_STS_OUT_OF_RANGE},
                       Case{3, 3, 0, CM_STS_OUT_OF_RANGE}, Case{3, -1, 0, CM_STS_OUT_OF_RANGE},
                       Case{-1, 0, 1, CM_STS_OK}, Case{1, 0, 2, CM_STS_OK}, Case{5, 2, 1, CM_STS_OK},
                       Case{7, 0, 0, CM_STS_OK}}) {
    EXPECT_EQ(ZELKicmSobelInitAlloc(nullptr, 16, CM_FT_16S, c.aperture, c.dx, c.dy, &st), c.rc)
        << c.aperture << " " << c.dx << " " << c.dy;
    EXPECT_EQ(st != nullptr, c.rc == CM_STS_OK);
    // Runs after refusals too, so it has to cope with a null state.
    ZELKicmFilterFree(nullptr, &st);
  }
  EXPECT_EQ(ZELKicmSobelInitAlloc(nullptr, 16, CM_FT_16S, 3, 1, 0, nullptr), CM_STS_NULL);
  // The last numbers are channels and window size, so this asks for a window of 0.
  EXPECT_EQ(ZELKicmBlurInitAlloc(nullptr, 16, CM_FT_32S, 3, 0, &st), CM_STS_BAD_SIZE);
}

// Binomial smoothing convolved with `order` differences: the closed form of
// the generic kernels.
std::vector<int32_t> derivKernel(int32_t n, int32_t order) {
  std::vector<int32_t> k(1, 1);
  // One step multiplies by the two-term kernel (a, b) and lengthens the result by one entry.
  auto conv = [&](int32_t a, int32_t b) {
    std::vector<int32_t> r(k.size() + 1, 0);
    for (size_t i = 0; i < k.size(); ++i) r[i] += a * k[i], r[i + 1] += b * k[i];
    k = r;
  };
  // n - 1 steps from one entry give n entries. For n = 5 and order 1, smoothing gives 1, 3, 3, 1
  // and the difference then -1, -2, 0, 2, 1.
  for (int32_t i = 0; i < n - order - 1; ++i) conv(1, 1);
  for (int32_t i = 0; i < order; ++i) conv(-1, 1);
  return k;
}

TEST(CmCalcKer, KernelsAndKinds) {
  struct Case { int32_t order, size; std::vector<int32_t> kernel; int32_t kind; };
  // Size -1 asks for the other 3-tap set: orders 0 and 2 both give 3, 10, 3 and order 1 the plain
  // difference.
  const Case cases[] = {
      {0, 3, {1, 2, 1}, CM_KER_SMOOTH121},   {1, 3, {-1, 0, 1}, CM_KER_DIFF101},
      {2, 3, {1, -2, 1}, CM_KER_SECOND},     {1, -1, {-1, 0, 1}, CM_KER_DIFF101},
      {0, -1, {3, 10, 3}, CM_KER_SMOOTH3103}, {2, -1, {3, 10, 3}, CM_KER_SMOOTH3103},
      {1, 5, {-1, -2, 0, 2, 1}, CM_KER_ANTISYMMETRIC},
      {0, 5, derivKernel(5, 0), CM_KER_SYMMETRIC}, {2, 5, derivKernel(5, 2), CM_KER_SYMMETRIC},
      {1, 7, derivKernel(7, 1), CM_KER_ANTISYMMETRIC}, {0, 1, {1}, CM_KER_SYMMETRIC},
  };
  for (const Case& c : cases) {
    int32_t k[8] = {};
    // The return value carries either the kernel's kind or, for a refused request, a status code.
    EXPECT_EQ(icmCalcKer(k, c.order, c.size, CM_FT_16S), c.kind) << c.order << "/" << c.size;
    EXPECT_EQ(std::vector<int32_t>(k, k + c.kernel.size()), c.kernel) << c.order << "/" << c.size;
  }
  int32_t k[8];
  EXPECT_EQ(icmCalcKer(k, 3, 3, CM_FT_16S), CM_STS_BAD_ARG);
  EXPECT_EQ(icmCalcKer(k, 5, 5, CM_FT_16S), CM_STS_BAD_ARG);
  EXPECT_EQ(icmCalcKer(k, 0, 0, CM_FT_16S), CM_STS_BAD_ARG);
  ASSERT_EQ(icmCalcKer(k, 1, 5, CM_FT_32F), CM_KER_ANTISYMMETRIC);
  float f[5];
  // With CM_FT_32F the same buffer is filled with float bits, so they are copied out and not
  // converted.
  std::memcpy(f, k, sizeof f);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], -2.0f);
  EXPECT_EQ(f[4], 1.0f);
}

TEST(CmSobel, RampGivesEightInsideAndFourAtTheEnds) {
  const int32_t w = 9, h = 4;
  std::vector<uint8_t> img(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img[y * w + x] = uint8_t(x);
  cmFilterState* st = nullptr;
  ASSERT_EQ(ZELKicmSobelInitAlloc(nullptr, w, CM_FT_16S, 3, 1, 0, &st), CM_STS_OK);
  std::vector<int16_t> dx(w * h, -99);
  cmSize sz{w, h};
  ASSERT_EQ(ZELKicmSobel_8u16s_C1R(img.data(), w, dx.data(), 2 * w, &sz, st, CM_BAND_WHOLE), CM_STS_OK);
  EXPECT_EQ(sz.height, h);
  // Inside, the difference is 2 and the smoothing weights add up to 4, so 8. At the ends the
  // missing neighbour repeats the edge pixel, the difference is 1 and the result 4.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(dx[y * w + x], (x == 0 || x == w - 1) ? 4 : 8) << x << "," << y;
  ZELKicmFilterFree(nullptr, &st);
}

TEST(CmSobel, BandsReportTheirRowsAndRefuseBadCalls) {
  const int32_t w = 6;
  std::vector<uint8_t> img(w * 12, 50);
  std::vector<int16_t> out(w * 13);
  cmFilterState* st = nullptr;
  ASSERT_EQ(ZELKicmSobelInitAlloc(nullptr, w, CM_FT_16S, 3, 0, 1, &st), CM_STS_OK);
  struct Band { int32_t rows, flag, out; };
  // The calls share st and must run in this order. The first band holds back its last row, which
  // needs the row below; the last band releases it. So 4 + 3 + 2 rows in give 3 + 3 + 3 out.
  for (const Band b : {Band{4, CM_BAND_FIRST, 3}, Band{3, CM_BAND_MIDDLE, 3}, Band{2, CM_BAND_LAST, 3},
                       Band{5, 3, 5}, Band{1, CM_BAND_WHOLE, 1}, Band{0, CM_BAND_FIRST, 0},
                       Band{1, CM_BAND_LAST, 1}}) {
    cmSize sz{w, b.rows};
    ASSERT_EQ(ZELKicmSobel_8u16s_C1R(img.data(), w, out.data(), 2 * w, &sz, st, b.flag), CM_STS_OK);
    EXPECT_EQ(sz.height, b.out) << b.rows << " rows, flag " << b.flag;
  }
  // The state was made for w columns, so any other width is refused.
  cmSize sz{w + 1, 2};
  EXPECT_EQ(ZELKicmSobel_8u16s_C1R(img.data(), w, out.data(), 2 * w, &sz, st, 0), CM_STS_BAD_SIZE);
  sz = {w, 2};
  EXPECT_EQ(ZELKicmSobel_8u16s_C1R(img.data(), w, out.data(), 2 * w, &sz, st, 5), CM_STS_BAD_FLAG);
  EXPECT_EQ(ZELKicmSobel_8u16s_C1R(img.data(), w, out.data(), 2 * w, &sz, nullptr, 0), CM_STS_NULL);
  ZELKicmFilterFree(nullptr, &st);

  // A one-row kernel state has no ring of three rows: refused, not overrun.
  ASSERT_EQ(ZELKicmSobelInitAlloc(nullptr, w, CM_FT_16S, 1, 1, 0, &st), CM_STS_OK);
  EXPECT_EQ(ZELKicmSobel_8u16s_C1R(img.data(), w, out.data(), 2 * w, &sz, st, 0), CM_STS_BAD_ARG);
  ZELKicmFilterFree(nullptr, &st);
  // Neither does an 8-bit state hold 16-bit rows, nor a one-channel state
  // three 32-bit channels.
  ASSERT_EQ(ZELKicmFilterInitAlloc(nullptr, 64, CM_FT_8U, 1, {3, 3}, {1, 1}, nullptr, 0x10000, &st), CM_STS_OK);
  std::vector<uint8_t> wide(64 * 2, 1);
  std::vector<int16_t> wideOut(64 * 2);
  sz = {64, 2};
  EXPECT_EQ(ZELKicmSobel_8u16s_C1R(wide.data(), 64, wideOut.data(), 128, &sz, st, 0), CM_STS_BAD_ARG);
  ZELKicmFilterFree(nullptr, &st);
  ASSERT_EQ(ZELKicmBlurInitAlloc(nullptr, 64, CM_FT_32S, 1, 3, &st), CM_STS_OK);
  std::vector<int32_t> sums(64 * 3 * 2);
  sz = {64, 2};
  // 768 bytes are 64 columns of 3 channels of 4 bytes, three times what the state's rows were
  // sized for.
  EXPECT_EQ(ZELKicmBlur_32s_CnR(sums.data(), 768, sums.data(), 768, &sz, st, 0), CM_STS_BAD_ARG);
  ZELKicmFilterFree(nullptr, &st);
}

TEST(CmThreshold, ZeroesWhatIsNotAboveAndChecksShapes) {
  int32_t a[2][4] = {{-5, 0, 1, 7}, {3, 2, -1, 100}};
  cmMat m;
  // Step 0 means packed rows, and using m as both source and destination checks that the work can
  // be done in place.
  ZELKcmInitMatHeader(&m, 2, 4, CM_32S, a, 0);
  ASSERT_EQ(ZELKcmThreshold(&m, &m, 0), CM_STS_OK);
  const int32_t want0[2][4] = {{0, 0, 1, 7}, {3, 2, 0, 100}};
  EXPECT_EQ(std::memcmp(a, want0, sizeof a), 0);
  // This runs on the first call's result. The comparison is strict, so the element equal to 3
  // becomes 0.
  ASSERT_EQ(ZELKcmThreshold(&m, &m, 3), CM_STS_OK);
  const int32_t want3[2][4] = {{0, 0, 0, 7}, {0, 0, 0, 100}};
  EXPECT_EQ(std::memcmp(a, want3, sizeof a), 0);

  // Rows with a gap: the gap is left alone.
  int32_t gap[2][5] = {{1, 2, 3, 4, -77}, {5, 6, 7, 8, -77}};
  int32_t dst[2][5] = {};
  // 1234 differs from the source's -77, so both copying the gap and clearing it would show.
  dst[0][4] = dst[1][4] = 1234;
  cmMat s, d;
  ZELKcmInitMatHeader(&s, 2, 4, CM_32S, gap, 20);
  ZELKcmInitMatHeader(&d, 2, 4, CM_32S, dst, 20);
  ASSERT_EQ(ZELKcmThreshold(&s, &d, 4), CM_STS_OK);
  const int32_t wantGap[2][5] = {{0, 0, 0, 0, 1234}, {5, 6, 7, 8, 1234}};
  EXPECT_EQ(std::memcmp(dst, wantGap, sizeof dst), 0);

  cmMat other, bytes, two;
  uint8_t b8[8];
  ZELKcmInitMatHeader(&other, 2, 3, CM_32S, a, 0);
  ZELKcmInitMatHeader(&bytes, 2, 4, CM_8U, b8, 0);
  ZELKcmInitMatHeader(&two, 2, 4, cmMakeType(CM_32S, 2), a, 0);
  // The three mismatches are told apart by code: shape, element type and channel count.
  EXPECT_EQ(ZELKcmThreshold(&m, &other, 0), CM_STS_SIZES);
  EXPECT_EQ(ZELKcmThreshold(&m, &bytes, 0), CM_STS_TYPE);
  EXPECT_EQ(ZELKcmThreshold(&m, &two, 0), CM_STS_FORMAT);
  EXPECT_EQ(ZELKcmThreshold(&bytes, &bytes, 0), CM_STS_TYPE);  // 8-bit elements are not read as 32-bit
  EXPECT_EQ(ZELKcmThreshold(nullptr, &m, 0), CM_STS_NULL);
}

TEST(CmPyrDown, BufferSizes) {
  int32_t size = -1;
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(640, 480, 1, &size), CM_STS_OK);
  EXPECT_EQ(size, 30720);
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(100, 480, 14, &size), CM_STS_OK);
  EXPECT_EQ(size, 96 * 480);
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(641, 480, 1, &size), CM_STS_BAD_SIZE);
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(-2, 480, 1, &size), CM_STS_BAD_SIZE);
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(64, 48, 4, &size), CM_STS_BAD_ARG);
  // The refused call leaves the size at 0 in place of the earlier 46080.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(64, 48, 1, nullptr), CM_STS_NULL);
  // Positive and even, so what is refused here is the sheer size.
  EXPECT_EQ(ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(0x4000000, 8, 9, &size), CM_STS_BAD_SIZE);
}

}  // namespace
