// Image records, matrix views, small zoom cases worked out by hand and the
// limits of the integral images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facedetect/fdintegral.h"
#include "facedetect/fdzoom.h"

namespace {

// Owns a memory manager of 1 MiB for one test. The destructor also runs when a failed ASSERT
// leaves the test early, so the images need no release of their own.
struct Manager {
  duqMemManager* m = lomu_duqCreateMemManager(1 << 20, nullptr);
  ~Manager() { lomu_duqDestroyMemManager(&m); }
};

TEST(DuqImage, StepsAndRowsBehindTheRecord) {
  Manager mm;
  struct Case { int32_t w; uint32_t depth; int32_t step; };
  // Rows are padded to a multiple of 4 bytes: three 16-bit pixels take 6 bytes and get a step of
  // 8, while 51 x 4 = 204 needs no padding.
  for (const Case c : {Case{1, DUQ_DEPTH_8U, 4}, Case{5, DUQ_DEPTH_8U, 8}, Case{51, DUQ_DEPTH_32S, 204},
                       Case{3, DUQ_DEPTH_16S, 8}, Case{600, DUQ_DEPTH_8U, 600}}) {
    duqImage* im = lomu_duqCreateImage(c.w, 3, c.depth, 1, mm.m);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->tag, DUQ_IMAGE_TAG);
    EXPECT_EQ(im->step, c.step) << c.w;
    EXPECT_EQ(im->data, reinterpret_cast<uint8_t*>(im + 1));
    // Filling all three rows touches every byte the step promises, so a record allocated without
    // the row padding would be overrun here.
    std::memset(im->data, 0x77, size_t(im->step) * 3);
  }
  uint8_t buf[64];
  // The header-only form points at the caller's buffer instead of pixels behind the record, but
  // its step follows the same rounding, 7 to 8. The buffer therefore has to be sized by step, not
  // by width.
  duqImage* h = lomu_duqCreateImageHeader(7, 2, DUQ_DEPTH_8U, 1, buf, mm.m);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->data, buf);
  EXPECT_EQ(h->step, 8);
  EXPECT_EQ(lomu_duqCreateImage(-1, 3, DUQ_DEPTH_8U, 1, mm.m), nullptr);
  // This asks for 1,600,000,000 bytes, which still fits a signed 32-bit count but is far beyond
  // the manager's 1 MiB. The answer is null, as for the negative width.
  EXPECT_EQ(lomu_duqCreateImage(40000, 40000, DUQ_DEPTH_8U, 1, mm.m), nullptr);
}

TEST(DuqImage, MatrixViews) {
  uint8_t buf[4096];
  duqMat mat;
  int32_t coi = 5;
  // A single row counts as continuous and gets step 0, even though the image's own step of 12 is
  // longer than its 9 pixels. The channel-of-interest output is reset from 5 to 0.
  duqImage one{DUQ_IMAGE_TAG, 9, 1, DUQ_DEPTH_8U, 1, 12, buf};
  ASSERT_EQ(lomu_duqGetMat(&one, &mat, &coi), &mat);
  EXPECT_EQ(coi, 0);
  EXPECT_EQ(mat.step, 0);
  EXPECT_EQ(mat.type, DUQ_MAT_MAGIC | DUQ_MAT_CONTINUOUS | DUQ_8U);
  EXPECT_EQ(mat.rows, 1);
  EXPECT_EQ(mat.cols, 9);

  // Continuity depends on the row padding: 9 x 4 = 36 bytes in a step of 40 leaves a gap, so the
  // flag is absent, while the next image's 10 x 2 = 20 fills its step exactly.
  duqImage padded{DUQ_IMAGE_TAG, 9, 4, DUQ_DEPTH_32S, 1, 40, buf};
  ASSERT_EQ(lomu_duqGetMat(&padded, &mat, nullptr), &mat);
  EXPECT_EQ(mat.step, 40);
  EXPECT_EQ(mat.type, DUQ_MAT_MAGIC | DUQ_32S);
  duqImage tight{DUQ_IMAGE_TAG, 10, 4, DUQ_DEPTH_16S, 1, 20, buf};
  lomu_duqGetMat(&tight, &mat, nullptr);
  EXPECT_EQ(mat.type, DUQ_MAT_MAGIC | DUQ_MAT_CONTINUOUS | DUQ_16S);
  duqImage wide{DUQ_IMAGE_TAG, 3, 2, DUQ_DEPTH_SIGN | 64, 2, 48, buf};
  lomu_duqGetMat(&wide, &mat, nullptr);
  // The low five bits of the type hold the element type plus 8 for each channel after the first,
  // so two channels add 8.
  EXPECT_EQ(mat.type & 0x1F, DUQ_64S + 8);

  // 16-bit unsigned has no element type: the header comes back unfilled.
  std::memset(&mat, 0xEE, sizeof(mat));
  duqImage u16{DUQ_IMAGE_TAG, 4, 4, 16, 1, 8, buf};
  EXPECT_EQ(lomu_duqGetMat(&u16, &mat, &coi), &mat);
  // The returned pointer is not null although nothing was filled in, so a caller cannot take a
  // non-null result as proof of a usable header.
  EXPECT_EQ(mat.type, int32_t(0xEEEEEEEE));

  EXPECT_EQ(lomu_duqGetMat(&padded, &mat, nullptr)->data, buf);
  duqMat copy = mat;
  // Given a matrix, the function hands back that same matrix rather than the scratch header, so
  // the result may alias the input. With null data, both a matrix and an image give null.
  EXPECT_EQ(lomu_duqGetMat(&copy, &mat, nullptr), &copy);
  copy.data = nullptr;
  EXPECT_EQ(lomu_duqGetMat(&copy, &mat, nullptr), nullptr);
  duqImage empty{DUQ_IMAGE_TAG, 4, 4, DUQ_DEPTH_8U, 1, 4, nullptr};
  EXPECT_EQ(lomu_duqGetMat(&empty, &mat, nullptr), nullptr);
  int32_t junk[8] = {29};
  EXPECT_EQ(lomu_duqGetMat(junk, &mat, nullptr), nullptr);
  EXPECT_EQ(lomu_duqGetMat(nullptr, &mat, nullptr), nullptr);
  EXPECT_EQ(lomu_duqGetMat(&one, nullptr, nullptr), nullptr);
  // The table is indexed by type: the low three bits choose the element size and the rest is the
  // channel count less one. Index 12 gives 4 x (12 / 8 + 1) = 8 bytes.
  const int32_t bytes[8] = {1, 1, 2, 4, 4, 8, 8, 0};
  for (int32_t t = 0; t < 32; ++t) EXPECT_EQ(lomu_cvPixSize[t], bytes[t & 7] * (t / 8 + 1));
}

// A level zoom over a grey record.
std::vector<uint8_t> levelZoom(const std::vector<uint8_t>& grey, int32_t gw, int32_t gh, float f,
                               int32_t lw, int32_t lh) {
  // The level starts as 0xAB, so a pixel the zoom skips shows up in the comparison.
  std::vector<uint8_t> level(size_t(lw) * lh, 0xAB);
  duqImage g{DUQ_IMAGE_TAG, gw, gh, DUQ_DEPTH_8U, 1, gw, const_cast<uint8_t*>(grey.data())};
  duqImage l{DUQ_IMAGE_TAG, lw, lh, DUQ_DEPTH_8U, 1, lw, level.data()};
  duqFaceEngine e{};
  e.factor = f;
  e.grey = &g;
  e.planes[0] = &l;
  e.levelWidth = lw;
  e.levelHeight = lh;
  // A last argument of 0 builds a level in planes[0] from the grey record, so the engine needs no
  // input image. With 1, as in the mask tests, the input image is reduced to grey and chroma mask.
  ZoomFDAndToGray_YUV422(&e, nullptr, 0);
  return level;
}

TEST(FdZoom, FactorOneCopiesAndFactorTwoHalvesTwice) {
  // The step is the factor in 16.16 fixed point, so 1.0 is 65536.
  EXPECT_EQ(duqZoomStep(1.0f), 65536);
  EXPECT_EQ(duqZoomStep(2.0f), 131072);
  EXPECT_EQ(duqZoomStep(0.0f), 0);
  std::vector<uint8_t> g(7 * 5);
  for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(i * 37 + 5);
  EXPECT_EQ(levelZoom(g, 7, 5, 1.0f, 7, 5), g);
  // Rows (1, 2) over (2, 3): 1 and 2, then 1 again.
  const std::vector<uint8_t> block = {1, 2, 2, 3};
  // The four pixels add up to 8, so one division by four would give 2. The expected 1 comes from
  // dropping the fraction at each of the two halvings.
  EXPECT_EQ(levelZoom(block, 2, 2, 2.0f, 1, 1), std::vector<uint8_t>{1});
}

// Planar 4:2:0 of one chroma colour; returns the mask.
std::vector<uint8_t> maskOf(uint8_t cb, uint8_t cr) {
  const int32_t w = 8, h = 8;
  std::vector<uint8_t> y(w * h, 100), u(w * h / 4, cb), v(w * h / 4, cr);
  PIXB_OFFSCREEN in{};
  in.format = PIXB_FORMAT_YCBCR420_P;
  in.width = w;
  in.height = h;
  in.plane[0] = y.data();
  in.plane[1] = u.data();
  in.plane[2] = v.data();
  in.pitch[0] = w;
  in.pitch[1] = in.pitch[2] = w / 2;
  // The mask has one byte for each chroma sample, thus one for 2 x 2 grey pixels. Its 0xAB filling
  // matches neither 0 nor 1, so a byte left unwritten fails the callers' comparison.
  std::vector<uint8_t> grey(w * h), mask(16, 0xAB);
  duqImage g{DUQ_IMAGE_TAG, w, h, DUQ_DEPTH_8U, 1, w, grey.data()};
  duqImage m{DUQ_IMAGE_TAG, 4, 4, DUQ_DEPTH_8U, 1, 4, mask.data()};
  duqFaceEngine e{};
  e.input = &in;
  e.factor = 1.0f;
  e.workWidth = w;
  e.workHeight = h;
  e.grey = &g;
  e.chromaMask = &m;
  ZoomFDAndToGray_YUV422(&e, nullptr, 1);
  // The working size equals the input and the factor is 1, so the luma must arrive unchanged.
  EXPECT_EQ(grey, y);
  return mask;
}

TEST(FdZoom, ChromaMaskKeepsFaceColoursAndNeutralGrey) {
  // The last two cases pin the edge next to neutral grey: one step up in Cr from (128, 128) is
  // kept, one step up in Cb is rejected.
  struct Case { uint8_t cb, cr, kept; };
  for (const Case c : {Case{128, 128, 1}, Case{110, 150, 1}, Case{255, 107, 0}, Case{100, 200, 1},
                       Case{200, 90, 0}, Case{60, 120, 0}, Case{128, 129, 1}, Case{129, 128, 0}}) {
    EXPECT_EQ(maskOf(c.cb, c.cr), std::vector<uint8_t>(16, c.kept)) << int(c.cb) << "," << int(c.cr);
  }
}

TEST(FdZoom, PackedWhiteIsFullGreyAndUnknownFormatsWriteNoGrey) {
  std::vector<uint8_t> bgr(4 * 4 * 3, 255);
  std::vector<uint8_t> grey(16, 0), mask(4, 0xAB);
  duqImage m{DUQ_IMAGE_TAG, 2, 2, DUQ_DEPTH_8U, 1, 2, mask.data()};
  B8G8R8ToYUV420_Bistretch(grey.data(), 4, 4, 4, bgr.data(), 12, 4, 4, &m, 65536);
  EXPECT_EQ(grey, std::vector<uint8_t>(16, 255));

  PIXB_OFFSCREEN in{};
  in.format = PIXB_FORMAT_GRAY;
  in.width = in.height = 4;
  in.plane[0] = bgr.data();
  in.pitch[0] = 4;
  duqImage g{DUQ_IMAGE_TAG, 4, 4, DUQ_DEPTH_8U, 1, 4, grey.data()};
  // The grey plane is refilled with 9 because the first conversion left it at 255; any write for
  // the unknown format would now show.
  std::fill(grey.begin(), grey.end(), 9);
  duqFaceEngine e{};
  e.input = &in;
  e.factor = 1.0f;
  e.workWidth = e.workHeight = 4;
  e.grey = &g;
  e.chromaMask = &m;
  ZoomFDAndToGray_YUV422(&e, nullptr, 1);
  EXPECT_EQ(grey, std::vector<uint8_t>(16, 9));
  // The mask is not reset between the two conversions, so this checks its state after both.
  EXPECT_EQ(mask, std::vector<uint8_t>(4, 1));
}

TEST(FdZoom, WindowZoomWritesEveryPixel) {
  const int32_t sw = 80, sh = 60;
  std::vector<uint8_t> src(sw * sh);
  // Source values run from 1 to 150, so in the output 0 can only mean cleared and 0xAB can only
  // mean never written.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(1 + i % 150);  // never 0xAB
  std::vector<uint8_t> out(50 * 50, 0xAB);
  // Near the left edge the first written column is a multiple of 4.
  ZoomFDYUV420Y_bilinear_rect(out.data(), 50, src.data(), sw, sw, sh, 50, 50, 1.5f, 10, 30);
  int32_t firstColumn = -1;
  // Row 25 is the middle of the output, where the window lies inside the picture vertically. It
  // spans 50 x 1.5 = 75 source pixels around column 10, so its left part falls outside and is
  // zero. If the row were all zero, firstColumn would stay -1 and fail the next check.
  for (int32_t j = 0; j < 50 && firstColumn < 0; ++j)
    if (out[25 * 50 + j]) firstColumn = j;
  EXPECT_GT(firstColumn, 0);
  EXPECT_EQ(firstColumn % 4, 0);
  for (uint8_t v : out) ASSERT_NE(v, 0xAB);
  // An earlier window's pixels never survive: outside is cleared.
  std::fill(out.begin(), out.end(), 0xAB);
  ZoomFDYUV420Y_bilinear_rect(out.data(), 50, src.data(), sw, sw, sh, 50, 50, 3.0f, 79, 59);
  for (uint8_t v : out) ASSERT_NE(v, 0xAB);
  // The window is now centred on the last source pixel, so its bottom right corner lies outside
  // the picture.
  EXPECT_EQ(out[49 * 50 + 49], 0);
  std::fill(out.begin(), out.end(), 0xAB);
  // A factor of 0 gives no usable window, and the whole output is cleared.
  ZoomFDYUV420Y_bilinear_rect(out.data(), 50, src.data(), sw, sw, sh, 50, 50, 0.0f, 40, 30);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
}

TEST(FdIntegral, RowShiftCoversTheWorkingSide) {
  EXPECT_EQ(duqIntegralRowShift(40), 9);
  EXPECT_EQ(duqIntegralRowShift(499), 9);
  // The shift grows at 500, before the side reaches 512: at 499 a row of 1 << 9 entries still has
  // 13 to spare. The smallest side here, 40, also gets 9.
  EXPECT_EQ(duqIntegralRowShift(500), 10);
  EXPECT_EQ(duqIntegralRowShift(600), 10);
  EXPECT_EQ(duqIntegralRowShift(1100), 11);
  for (int32_t v = 0; v < 256; ++v) EXPECT_EQ(lomu_duq8x32fSqrTab[size_t(v)], v * v);
}

// Sum of a rectangle from the 16-bit integral, in 16-bit arithmetic.
uint16_t rectSum(const std::vector<uint16_t>& I, int32_t row, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1) {
  // The far edges x1 and y1 are exclusive. Entries may have wrapped, but the four-corner
  // difference modulo 65536 is still exact as long as the true sum is below 65536.
  return uint16_t(I[size_t(y1) * row + x1] - I[size_t(y0) * row + x1] - I[size_t(y1) * row + x0] +
                  I[size_t(y0) * row + x0]);
}

TEST(FdIntegral, SixteenBitSumsWrapAsExpected) {
  const int32_t w = 20, h = 20, row = 32;
  std::vector<uint8_t> img(w * h, 255);
  std::vector<uint16_t> I(row * (h + 3));
  // Steps and sizes are in bytes, hence the factor 2 for 16-bit entries. Passing null with zero
  // sizes leaves out the squared sums.
  ASSERT_EQ(kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), w, I.data(), row * 2,
                                                          int32_t(I.size() * 2), nullptr, 0, 0, w,
                                                          h), 0);
  // A 16 x 16 box of 255 sums to 65280 and just fits, although the entries themselves have
  // wrapped. One column more gives 272 x 255 = 69360, which comes out as 3824.
  EXPECT_EQ(rectSum(I, row, 2, 3, 18, 19), 65280);
  EXPECT_EQ(rectSum(I, row, 1, 3, 18, 19), 272 * 255 - 65536);
}

TEST(FdIntegral, WriterRefusesBuffersThatAreTooSmall) {
  const int32_t w = 30, h = 10, row = 32;
  std::vector<uint8_t> img(w * h, 9);
  std::vector<uint16_t> I(row * (h + 3), 0x1234);
  std::vector<uint32_t> Q(row * (h + 3), 0x1234);
  const int32_t iBytes = int32_t(I.size() * 2), qBytes = int32_t(Q.size() * 4);
  struct Case { int32_t iStep, iBytes, qStep, qBytes, w, h; };
  // Each case spoils one value. A row needs w + 1 = 31 entries for the leading zero column, so
  // steps of 60 and 120 bytes, 30 entries each, are too short. Other steps are not a multiple of
  // the entry size, and h + 1 needs one row more than the buffers have.
  for (const Case c : {Case{row * 2, iBytes - 1, row * 4, qBytes, w, h},
                       Case{row * 2, iBytes, row * 4, qBytes - 2, w, h},
                       Case{60, iBytes, row * 4, qBytes, w, h},
                       Case{row * 2, iBytes, 120, qBytes, w, h},
                       Case{row * 2 - 1, iBytes, row * 4, qBytes, w, h},
                       Case{row * 2, iBytes, row * 4 - 2, qBytes, w, h},
                       Case{row * 2, iBytes, row * 4, qBytes, 0, h},
                       Case{row * 2, iBytes, row * 4, qBytes, w, h + 1}}) {
    EXPECT_EQ(kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), w, I.data(), c.iStep,
                                                            c.iBytes, Q.data(), c.qStep, c.qBytes,
                                                            c.w, c.h), 2);
    // Both buffers must keep their filling, so the checks have to come before the first write.
    EXPECT_EQ(I, std::vector<uint16_t>(I.size(), 0x1234));
    EXPECT_EQ(Q, std::vector<uint32_t>(Q.size(), 0x1234));
  }
  // The squared rows without the 64-bit running row suffice for SPARSE_FT.
  EXPECT_EQ(kroIntegralImage_8u16u_32s_C1R_SPARSE_FT(img.data(), w, I.data(), row * 2, iBytes,
                                                     Q.data(), row * 4, row * 4 * (h + 1), w, h),
            0);
  // Entry (w, h) is the sum over the whole picture: 300 pixels of 9 x 9 = 81.
  EXPECT_EQ(Q[size_t(h) * row + w], uint32_t(81 * w * h));
}

TEST(FdIntegral, BoxMeansSkipShortLevels) {
  const int32_t row = 8;
  // Output rows need eight picture rows from their own position down. At height 5 there are none
  // and all of it keeps 0xCD; at height 9, rows 0 and 1 are written, as 0 although the picture is
  // 200, and rows 2 to 8 are untouched.
  for (int32_t h : {5, 9}) {
    std::vector<uint8_t> img(5 * h, 200), dst(5 * h, 0xCD);
    std::vector<uint16_t> I(row * (h + 3));
    kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), 5, I.data(), row * 2,
                                                  int32_t(I.size() * 2), nullptr, 0, 0, 5, h);
    duqImage d{DUQ_IMAGE_TAG, 5, h, DUQ_DEPTH_8U, 1, 5, dst.data()};
    duqImage s{DUQ_IMAGE_TAG, row, h + 3, DUQ_DEPTH_16S, 1, row * 2,
               reinterpret_cast<uint8_t*>(I.data())};
    lomu_ComputeimgpyramidbasedonIntegral(&d, &s, 5, h, 3, 0, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(dst[size_t(y) * 5 + x], y + 8 <= h ? 0 : 0xCD) << h << ":" << y;
    // An integral record too short for the level is refused.
    duqImage shortSum = s;
    // The record now claims h rows instead of h + 3. The memory behind it is unchanged, so the
    // refusal rests on the record's height alone.
    shortSum.height = h;
    std::fill(dst.begin(), dst.end(), 0xCD);
    lomu_ComputeimgpyramidbasedonIntegral(&d, &shortSum, 5, h, 0, 0, 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xCD));
  }
}

TEST(FdIntegral, WindowIntegralNeedsOneMoreRowAndColumn) {
  std::vector<uint8_t> img(50 * 50, 3);
  std::vector<int32_t> sum(51 * 51, -7), sq(512 * 53, -7);
  duqImage im{DUQ_IMAGE_TAG, 50, 50, DUQ_DEPTH_8U, 1, 52, img.data()};
  // The pixels are packed at 50 bytes a row; with the step of 52 set above, the last rows would be
  // read past the end of the buffer.
  im.step = 50;
  // A 50 x 50 picture needs 51 x 51 sums, so a record of 50 rows is refused even though its buffer
  // holds 51. Neither output may be touched, the squares included.
  duqImage shortSum{DUQ_IMAGE_TAG, 51, 50, DUQ_DEPTH_32S, 1, 204, reinterpret_cast<uint8_t*>(sum.data())};
  duqImage q{DUQ_IMAGE_TAG, 512, 53, DUQ_DEPTH_32S, 1, 2048, reinterpret_cast<uint8_t*>(sq.data())};
  lomu_duqIntegral_smallrect(&im, &shortSum, &q);
  EXPECT_EQ(sum, std::vector<int32_t>(sum.size(), -7));
  EXPECT_EQ(sq, std::vector<int32_t>(sq.size(), -7));
  duqImage s{DUQ_IMAGE_TAG, 51, 51, DUQ_DEPTH_32S, 1, 204, reinterpret_cast<uint8_t*>(sum.data())};
  lomu_duqIntegral_smallrect(&im, &s, &q);
  EXPECT_EQ(sum[51 * 51 - 1], 3 * 2500);
  EXPECT_EQ(sq[50 * 512 + 50], 9 * 2500);
  // Rows of the squares are 512 entries apart but only the first 51 are written, so column 51
  // keeps its filling.
  EXPECT_EQ(sq[50 * 512 + 51], -7);
}

}  // namespace
