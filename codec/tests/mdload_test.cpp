// Bitmap loads: allocation of a bitmap without pixels, refusals and their
// codes, the stream position, caller pixels with padded rows, the strip
// decoder against the one-call load, the crop rule for odd rectangles, the
// block buffer table and the IDCT size choice of the zoom decode.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include <vector>

#include "codec/mdload.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mdbitmap.h"

namespace {

// Loads JPEGs made in memory from a computed pattern through the whole-bitmap, crop and strip
// entry points and checks sizes, pixels, return codes and the stream position. The bytes encode420
// returns go through Env into JpegEnv, whose mgr and s the tests hand to each load. A plain
// MdBitmapLoad serves as the reference that padded caller rows and decoded strips must match byte
// for byte. Bitmaps whose pixels a load allocated go back through MdBitmapFree, while pixels in a
// vector stay with the vector. Two tests need no picture and check the block buffer layout and the
// choice of decode scale directly.
std::vector<uint8_t> encode420(int w, int h) {
  return encodePattern(w, h, [](int x, int y, uint8_t* p) {
    p[0] = (uint8_t)(x * 5 + y), p[1] = (uint8_t)(y * 3), p[2] = (uint8_t)(200 - x);
  });
}

struct Env : JpegEnv {
  Env(int w, int h) : JpegEnv(encode420(w, h)) {}
};

TEST(MdLoad, AllocatesTheImageSizeAndPutsTheStreamBack) {
  Env e(72, 40);
  // Offset 17 lies past the start of the JPEG, so the load has to find the header by itself and
  // then restore this position, not rewind to 0.
  MStreamSeek(e.s, MSTREAM_SEEK_BEGIN, 17);
  MBITMAP b = blankBitmap(MCOLORID_RGB565);
  ASSERT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &b), 0);
  EXPECT_EQ(b.width, 72);
  EXPECT_EQ(b.height, 40);
  EXPECT_NE(b.plane[0], nullptr);
  EXPECT_EQ(MStreamTell(e.s), 17);
  MdBitmapFree(&b);
}

TEST(MdLoad, RefusalsAndTheirCodes) {
  Env e(32, 32);
  MBITMAP b = blankBitmap(MCOLORID_RGB565);
  EXPECT_EQ(MdBitmapLoad(nullptr, e.s, 0, &b), MRC_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoad(e.mgr, e.s, 0, nullptr), MRC_INVALID_PARAM);
  MBITMAP none = blankBitmap(0);
  EXPECT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &none), MRC_INVALID_PARAM);
  MBITMAP yuv = blankBitmap(MCOLORID_I420);
  EXPECT_EQ(MdBitmapLoad(e.mgr, e.s, MFILEFORMAT_PNG, &yuv), MRC_UNSUPPORTED);
  // A PNG finds no decoder component: 0x80000 reaches the caller as 2.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 0, 0, 8, 0, 0, 0, 4, 8, 2, 0, 0, 0, 0, 0, 0, 0};
  MSTREAM* ps = MStreamOpenFromMemoryBlock(png.data(), (int32_t)png.size());
  EXPECT_EQ(MdBitmapLoad(e.mgr, ps, 0, &b), MRC_INVALID_PARAM);
  EXPECT_EQ(b.plane[0], nullptr);
  MStreamClose(ps);
  EXPECT_EQ(MdBitmapLoad2(e.mgr, "/nonexistent/dir/a.jpg", 0, &b), MRC_OPEN_FAILED);
  // The missing file gives MRC_INVALID_PARAM here but MRC_OPEN_FAILED from MdBitmapLoad2, so a
  // caller cannot test both loads for the same code.
  EXPECT_EQ(MdBitmapLoad2WithAlphaTrans(e.mgr, "/nonexistent/a.jpg", 0, &b, 128), MRC_INVALID_PARAM);
  // Right edges are exclusive: 32 would be the full width, 33 is one column too far.
  MRECT r = {0, 0, 33, 10};
  EXPECT_EQ(MdBitmapLoadFilewithCrop(e.mgr, e.s, 32, 32, &r, &b), MRC_INVALID_PARAM);
  // d starts non-null so that the check for nullptr below proves that a refused create clears the
  // pointer. It is only a marker here.
  MDDECODER* d = (MDDECODER*)&b;
  EXPECT_EQ(MdDecoder_Create(e.mgr, e.s, MFILEFORMAT_PNG, nullptr, MCOLORID_RGB565, &d), MRC_INVALID_PARAM);
  EXPECT_EQ(d, nullptr);
}

TEST(MdLoad, CallersPixelsTakeTheWholePicture) {
  Env e(64, 48);
  // A row of 64 pixels in 5-6-5 takes 128 bytes, so a pitch of 130 leaves 2 bytes of padding. The
  // 0x3C fill shows whether the load writes into them.
  std::vector<uint8_t> pixels(48 * 130, 0x3C);
  MBITMAP b = blankBitmap(MCOLORID_RGB565, 64, 48);
  b.plane[0] = pixels.data();
  b.pitch[0] = 130;  // padded rows
  ASSERT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &b), 0);
  MBITMAP own = blankBitmap(MCOLORID_RGB565);
  ASSERT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &own), 0);
  for (int y = 0; y < 48; ++y) {
    ASSERT_EQ(memcmp(pixels.data() + y * 130, own.plane[0] + y * own.pitch[0], 128), 0) << y;
    EXPECT_EQ(pixels[y * 130 + 128], 0x3C);  // the padding stays
  }
  // The load must keep the caller's pointer. These pixels belong to the vector, which is why only
  // own is freed.
  EXPECT_EQ(b.plane[0], pixels.data());
  MdBitmapFree(&own);
}

TEST(MdLoad, StripDecoderEqualsTheOneCallLoad) {
  Env e(90, 70);
  MBITMAP whole = blankBitmap(MCOLORID_RGB888);
  ASSERT_EQ(MdBitmapLoad(e.mgr, e.s, 0, &whole), 0);
  // The heights cover a strip of 16 that ends in a part strip (16 x 4 + 6), one that divides 70
  // evenly, the exact height and one taller than the picture.
  for (int stripRows : {16, 7, 70, 100}) {
    MDDECODER* d = nullptr;
    MStreamSeek(e.s, MSTREAM_SEEK_BEGIN, 5);
    ASSERT_EQ(MdDecoder_Create(e.mgr, e.s, 0, nullptr, MCOLORID_RGB888, &d), 0);
    std::vector<uint8_t> out;
    MBITMAP strip = blankBitmap(MCOLORID_RGB888, 90, stripRows);
    ASSERT_EQ(MdBitmapAlloc(&strip), 0);
    int rows = 0;
    while (rows < 70) {
      ASSERT_EQ(MdDecoder_Scanlines(d, &strip), 0) << rows;
      // Only the rows still left are valid in the last strip: with 16 rows a strip and 64 done, n
      // is 6. linesDone counts picture rows, so a strip of 100 rows leaves it at 70.
      int n = std::min(stripRows, 70 - rows);
      EXPECT_EQ(d->linesDone, rows + n);
      for (int y = 0; y < n; ++y)
        out.insert(out.end(), strip.plane[0] + y * strip.pitch[0], strip.plane[0] + y * strip.pitch[0] + 270);
      rows += n;
    }
    EXPECT_EQ(MdDecoder_Scanlines(d, &strip), MRC_INVALID_PARAM);  // after the last row
    MBITMAP other = blankBitmap(MCOLORID_RGB565, 90, 16);
    EXPECT_EQ(MdDecoder_Scanlines(d, &other), MRC_INVALID_PARAM);
    MdDecoder_Destroy(d);
    EXPECT_EQ(MStreamTell(e.s), 5);
    MdBitmapFree(&strip);
    // out holds packed rows of 90 x 3 = 270 bytes, while whole has its own pitch, so the
    // comparison goes row by row.
    for (int y = 0; y < 70; ++y)
      ASSERT_EQ(memcmp(&out[(size_t)y * 270], whole.plane[0] + y * whole.pitch[0], 270), 0)
          << "strip " << stripRows << " row " << y;
  }
  MdBitmapFree(&whole);
}

TEST(MdLoad, CropLoadMakesOddRectanglesEven) {
  Env e(200, 200);
  // The rectangle is rewritten in place, and only horizontally: left 1 becomes 0 and right 101
  // becomes 100, while top stays 1. The bitmap is then 100 x 100, as wide as the rectangle asked
  // for.
  MRECT r = {1, 1, 101, 101};
  MBITMAP b = blankBitmap(MCOLORID_RGB565);
  ASSERT_EQ(MdBitmapLoadFilewithCrop(e.mgr, e.s, 200, 200, &r, &b), 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(b.width, 100);
  EXPECT_EQ(b.height, 100);
  MdBitmapFree(&b);
  MBITMAP yuv = blankBitmap(MCOLORID_NV21);
  MRECT q = {0, 0, 16, 16};
  EXPECT_EQ(MdBitmapLoadFilewithCrop(e.mgr, e.s, 200, 200, &q, &yuv), MRC_INVALID_PARAM);
  EXPECT_EQ(MdBitmapLoadFilewithCrop2(e.mgr, "/nonexistent.jpg", 200, 200, &q, &b), MRC_OPEN_FAILED);
}

TEST(MdLoad, BlockBufferRows) {
  struct Row {
    uint32_t id;
    // bytes is the luma size plus two chroma planes for a 20 x 8 block. For id 15 that is 32 x 8 +
    // 2 x 16 x 4 = 384: half as many chroma rows as luma rows. Id 1 is packed, 20 x 3 = 60 bytes a
    // row, with no chroma pitch.
    int32_t p0, cp, bytes;
  } rows[] = {{1, 60, 0, 60 * 8},           {15, 32, 16, 32 * 8 + 2 * 16 * 4},
              {20, 32, 16, 32 * 8 + 2 * 16 * 8}, {21, 32, 32, 32 * 8 + 2 * 32 * 8},
              {42, 32, 8, 32 * 8 + 2 * 8 * 8},   {0x50000813, 32, 16, 32 * 8 + 2 * 16 * 2},
              {0x50000820, 32, 16, 32 * 8 + 2 * 16 * 8}};
  for (const Row& r : rows) {
    int32_t size[2] = {20, 8}, lines = 0, pitch[3];
    uint8_t* plane[3];
    ASSERT_EQ(AllocBlockBuffer(size, &lines, plane, pitch, r.id), 0) << r.id;
    EXPECT_EQ(pitch[0], r.p0) << r.id;
    EXPECT_EQ(pitch[1], r.cp) << r.id;
    EXPECT_EQ(lines, 8);
    // Filled with 255 to its last byte.
    EXPECT_EQ(plane[0][0], 255);
    // Reaching the last chroma byte through plane[0] relies on the three planes lying one after
    // another in a single block. Without a third plane the last byte is not checked.
    if (plane[2]) { EXPECT_EQ(plane[0][r.bytes - 1], 255) << r.id; }
    FreeBlockBuffer(plane);
    EXPECT_EQ(plane[0], nullptr);
  }
  int32_t size[2] = {20, 8}, pitch[3];
  uint8_t* plane[3];
  EXPECT_EQ(AllocBlockBuffer(size, nullptr, plane, pitch, 5), MRC_UNSUPPORTED);
}

TEST(MdLoad, DecodeScaleSizes) {
  int32_t size[2], index;
  GetDecodeScaleSize(3000, 2000, 1000, 1000, 100, 100, size, &index);
  // index is the number of halvings: 1000 / 8 = 125 still covers the 100 asked for.
  EXPECT_EQ(index, 3);
  EXPECT_EQ(size[0], 125);
  GetDecodeScaleSize(3000, 2000, 1000, 1000, 250, 250, size, &index);
  // An exact fit is enough: 1000 / 4 = 250 is taken, and 125 would be too small.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(size[0], 250);
  GetDecodeScaleSize(3000, 2000, 1001, 999, 300, 300, size, &index);
  EXPECT_EQ(index, 1);
  // Odd sizes round up: 1001 / 2 gives 501 and 999 / 2 gives 500.
  EXPECT_EQ(size[0], 501);
  EXPECT_EQ(size[1], 500);
  GetDecodeScaleSize(3000, 2000, 1000, 1000, 600, 100, size, &index);
  // Both sides must stay large enough. Half of 1000 is 500, below the 600 wanted across, so
  // nothing is halved although the height would allow it.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(size[0], 1000);
  GetDecodeScaleSize(15, 200, 15, 200, 2, 25, size, &index);
  // Rounded up, an eighth would be 2 x 25 and would cover the target, yet an area only 15 wide
  // keeps its full size.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(size[1], 200);
}

}  // namespace
