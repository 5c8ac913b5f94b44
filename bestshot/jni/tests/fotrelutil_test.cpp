// Bitmap tools and geometry of the best-shot bridge.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bestshot/jni/fotrelgeom.h"
#include "bestshot/jni/fotrelutil.h"
#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "platform/mcolor.h"

namespace {

// Here x is a byte column, not a pixel. Adjacent columns differ by 7 and adjacent rows by 13 (mod
// 256), so a copy that slips by one byte or one row gives a different value.
uint8_t pattern(int x, int y) { return uint8_t(x * 7 + y * 13 + 1); }

// A packed bitmap of w x h pixels of bpp bytes with padding after each row.
struct Packed {
  std::vector<uint8_t> bytes;
  // bmp.plane[0] points into bytes, so the vector must keep its storage while bmp is in use, and a
  // copied Packed would still point at the original's pixels.
  MBITMAP bmp{};
  Packed(int w, int h, int bpp, MCOLORID c, int pad = 0, bool fill = true) {
    bmp.colorID = c;
    bmp.width = w;
    bmp.height = h;
    bmp.pitch[0] = w * bpp + pad;
    // 0xEE marks every byte nobody has written. Padding keeps it in either mode, and with fill off
    // the pixels keep it too, which lets tests detect stray writes.
    bytes.assign(size_t(bmp.pitch[0]) * h, 0xEE);
    bmp.plane[0] = bytes.data();
    if (fill)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w * bpp; x++) bytes[y * bmp.pitch[0] + x] = pattern(x, y);
  }
};

TEST(BitmapCrop, CopiesTheRectangleRowByRow) {
  Packed src(40, 30, 2, MCOLORID_YUYV, 4);
  // Right and bottom are exclusive: {6, 4, 20, 17} is 14 x 13 pixels. The source pitch is 84 and
  // this destination's is 30, so a copy that used one pitch for both would drift after the first
  // row. The last rectangle is the 2 x 1 corner.
  for (MRECT r : {MRECT{0, 0, 40, 30}, MRECT{6, 4, 20, 17}, MRECT{38, 29, 40, 30}}) {
    Packed dst(r.right - r.left, r.bottom - r.top, 2, MCOLORID_YUYV, 2, false);
    ASSERT_EQ(0, UIUtil_BitmapCrop(&src.bmp, &dst.bmp, r));
    for (int y = 0; y < dst.bmp.height; y++) {
      // Two bytes per pixel turn r.left into a byte column: for left 6, top 4 the first
      // destination byte must be pattern(12, 4) = 84 + 52 + 1 = 137.
      for (int x = 0; x < dst.bmp.width * 2; x++)
        ASSERT_EQ(pattern(r.left * 2 + x, r.top + y), dst.bytes[y * dst.bmp.pitch[0] + x]);
      for (int x = dst.bmp.width * 2; x < dst.bmp.pitch[0]; x++)
        ASSERT_EQ(0xEE, dst.bytes[y * dst.bmp.pitch[0] + x]) << "padding written";
    }
  }
}

TEST(BitmapCrop, RefusesRectanglesOutsideEitherBitmap) {
  Packed src(40, 30, 2, MCOLORID_YUYV);
  Packed dst(16, 16, 2, MCOLORID_YUYV, 0, false);
  // Each entry breaks one limit: left below 0, top below 0, right 42 past 40, bottom 31 past 30,
  // then 18 columns and 17 rows for a 16 x 16 destination.
  const MRECT bad[] = {{-2, 0, 10, 10}, {0, -1, 10, 10}, {32, 0, 42, 10},
                       {0, 22, 10, 31}, {0, 0, 18, 10},  {0, 0, 10, 17}};
  for (const MRECT& r : bad) {
    EXPECT_EQ(2, UIUtil_BitmapCrop(&src.bmp, &dst.bmp, r)) << r.left << "," << r.top;
  }
  // A refusal has to come before the first row is written, so the destination is still untouched
  // after all six.
  for (uint8_t b : dst.bytes) ASSERT_EQ(0xEE, b);
  // Empty rectangles copy nothing and succeed.
  EXPECT_EQ(0, UIUtil_BitmapCrop(&src.bmp, &dst.bmp, MRECT{5, 5, 5, 9}));
  // A bottom above the top counts as empty too, not as an error.
  EXPECT_EQ(0, UIUtil_BitmapCrop(&src.bmp, &dst.bmp, MRECT{5, 9, 8, 4}));
  for (uint8_t b : dst.bytes) ASSERT_EQ(0xEE, b);
  EXPECT_EQ(2, UIUtil_BitmapCrop(nullptr, &dst.bmp, MRECT{0, 0, 2, 2}));
  EXPECT_EQ(2, UIUtil_BitmapCrop(&src.bmp, nullptr, MRECT{0, 0, 2, 2}));
  MBITMAP empty{};
  EXPECT_EQ(2, UIUtil_BitmapCrop(&empty, &dst.bmp, MRECT{0, 0, 2, 2}));
}

// A planar or semi-planar bitmap in one vector.
struct Yuv {
  std::vector<uint8_t> bytes;
  MBITMAP bmp{};
  Yuv(MCOLORID c, int w, int h, uint8_t seed) {
    bmp.colorID = c;
    bmp.width = w;
    bmp.height = h;
    // Chroma sizes round up so that an odd last column or row still has a sample: 13 x 9 gives 7 x
    // 5.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (c == MCOLORID_I420) {
      // Luma rows get three spare bytes and chroma rows one, so the planes differ in padding as
      // well as in size. For 16 x 9 the pitches are 19 and 9, and the vector holds 19 * 9 + 2 * 9
      // * 5 = 261 bytes.
      bmp.pitch[0] = w + 3;
      bmp.pitch[1] = bmp.pitch[2] = cw + 1;
      bytes.resize(size_t(bmp.pitch[0]) * h + 2 * size_t(bmp.pitch[1]) * ch);
      bmp.plane[0] = bytes.data();
      bmp.plane[1] = bmp.plane[0] + bmp.pitch[0] * h;
      bmp.plane[2] = bmp.plane[1] + bmp.pitch[1] * ch;
    } else if (c == MCOLORID_NV21) {
      bmp.pitch[0] = bmp.pitch[1] = w + 2;
      bytes.resize(size_t(bmp.pitch[0]) * (h + ch));
      bmp.plane[0] = bytes.data();
      // NV21 interleaves chroma with V first, so plane 2 starts the chroma rows and plane 1 is the
      // U byte next to it. Both walk the same memory with the same pitch.
      bmp.plane[2] = bmp.plane[0] + bmp.pitch[0] * h;
      bmp.plane[1] = bmp.plane[2] + 1;
    } else {
      // UYVY stores two pixels in four bytes, so a width of 13 needs 7 pairs, or 28 bytes, and the
      // rows have no padding.
      bmp.pitch[0] = cw * 4;
      bytes.resize(size_t(bmp.pitch[0]) * h);
      bmp.plane[0] = bytes.data();
    }
    // Two bitmaps of equal layout but different seeds differ at every index, by the seed
    // difference mod 256. The copy test needs this to tell copied bytes from untouched ones.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 31 + seed);
  }
};

TEST(BitmapCopy, CopiesEachPlaneOfTheThreeLayouts) {
  for (MCOLORID c : {MCOLORID_I420, MCOLORID_NV21, MCOLORID_UYVY}) {
    // The odd width exercises the rounded-up chroma width, 7 samples for 13 pixels.
    for (int w : {16, 13}) {
      Yuv a(c, w, 9, 1), b(c, w, 9, 77);
      ASSERT_EQ(0, MBitmapCopy(&b.bmp, &a.bmp));
      // Every pixel byte of every plane equals the source; padding stays.
      const int cw = (w + 1) / 2, ch = 5;
      auto rows = [&](int plane, int bytes, int n, int pitch) {
        for (int y = 0; y < n; y++)
          for (int x = 0; x < bytes; x++)
            ASSERT_EQ(a.bmp.plane[plane][y * pitch + x], b.bmp.plane[plane][y * pitch + x]);
        // Seeds 1 and 77 keep the two bytes 76 apart unless the copy wrote the padding. The last
        // byte of the plane's first row stands for the rest.
        ASSERT_NE(a.bmp.plane[plane][pitch - 1], b.bmp.plane[plane][pitch - 1]) << "padding";
      };
      if (c == MCOLORID_I420) {
        rows(0, w, 9, a.bmp.pitch[0]);
        rows(1, cw, ch, a.bmp.pitch[1]);
        rows(2, cw, ch, a.bmp.pitch[2]);
      } else if (c == MCOLORID_NV21) {
        rows(0, w, 9, a.bmp.pitch[0]);
        // One walk from plane 2 compares V and U bytes together, since plane 1 lies inside the
        // same rows.
        rows(2, cw * 2 - 1, ch, a.bmp.pitch[1]);
      } else {
        for (size_t i = 0; i < a.bytes.size(); i++) ASSERT_EQ(a.bytes[i], b.bytes[i]);
      }
    }
  }
}

TEST(BitmapCopy, RefusesMismatchesAndCopiesNothingOfOtherColours) {
  Yuv a(MCOLORID_I420, 16, 8, 1), b(MCOLORID_I420, 16, 8, 2), c(MCOLORID_NV21, 16, 8, 3);
  Yuv narrow(MCOLORID_I420, 14, 8, 4);
  // The destination comes first. This pair differs only in colour, the next only in width.
  EXPECT_EQ(2, MBitmapCopy(&b.bmp, &c.bmp));
  EXPECT_EQ(2, MBitmapCopy(&b.bmp, &narrow.bmp));
  EXPECT_EQ(2, MBitmapCopy(nullptr, &a.bmp));
  // tight shares b's storage and changes only the pitch, so any write through it would show in
  // b.bytes. A chroma row needs 8 bytes here.
  MBITMAP tight = b.bmp;
  tight.pitch[1] = 4;  // too short for a chroma row
  const std::vector<uint8_t> before = b.bytes;
  EXPECT_EQ(2, MBitmapCopy(&tight, &a.bmp));
  // The luma pitch was fine, so unchanged bytes show that all planes are checked before the first
  // one is copied.
  EXPECT_EQ(before, b.bytes);
  Packed p(8, 4, 4, MCOLORID_ARGB8888), q(8, 4, 4, MCOLORID_ARGB8888, 0, false);
  // Matching bitmaps of a colour without a copy routine return 0 although nothing is copied, so 0
  // alone does not mean the pixels arrived.
  EXPECT_EQ(0, MBitmapCopy(&q.bmp, &p.bmp));
  for (uint8_t v : q.bytes) ASSERT_EQ(0xEE, v);
}

TEST(ColourDepth, BitsPerPixel) {
  // Planar 4:2:0 averages 12 bits: 8 for luma plus two 8-bit chroma samples shared by four pixels.
  const std::pair<MCOLORID, int> table[] = {
      {MCOLORID_RGB565, 16}, {MCOLORID_BGR565, 16}, {MCOLORID_YUYV, 16}, {MCOLORID_UYVY, 16},
      {MCOLORID_ARGB8888, 32}, {MCOLORID_BGRA8888, 32}, {MCOLORID_I420, 12},
      {MCOLORID_YV12, 12}, {MCOLORID_NV21, 12}, {MCOLORID_GRAY8, 8}, {MCOLORID_RGB888, 24},
      {MCOLORID_RGBA8888, 24}, {0, 24}};
  for (auto& [c, bits] : table) EXPECT_EQ(bits, GetColorDepth(c)) << std::hex << c;
}

TEST(Rgb565ToArgb, EveryValueWidensToItsBytes) {
  // 256 x 256 pixels hold each 16-bit value once, low byte first. Without padding, value v sits at
  // source byte v * 2 and destination byte v * 4.
  Packed src(256, 256, 2, MCOLORID_RGB565, 0, false);
  for (int v = 0; v < 65536; v++) {
    src.bytes[v * 2] = uint8_t(v);
    src.bytes[v * 2 + 1] = uint8_t(v >> 8);
  }
  Packed dst(256, 256, 4, MCOLORID_BGRA8888, 0, false);
  ASSERT_EQ(0, MConvertBitmapToARGB32(0, &src.bmp, 0x5A, &dst.bmp));
  for (int v = 0; v < 65536; v++) {
    // Channels widen by shifting alone, so the low bits stay 0 and full white becomes 0xF8, 0xFC,
    // 0xF8. For v = 0x1234, b = 20, g = 17 and r = 2 give the bytes 160, 68, 16 and then the alpha
    // argument.
    const int b = v & 31, g = (v >> 5) & 63, r = v >> 11;
    ASSERT_EQ((b << 3) & 0xFF, dst.bytes[v * 4]) << v;
    ASSERT_EQ((g << 2) & 0xFF, dst.bytes[v * 4 + 1]) << v;
    ASSERT_EQ(r << 3, dst.bytes[v * 4 + 2]) << v;
    ASSERT_EQ(0x5A, dst.bytes[v * 4 + 3]);
  }
  Packed wrongSrc(256, 256, 4, MCOLORID_ARGB8888);
  Packed small(255, 256, 4, MCOLORID_ARGB8888, 0, false);
  Packed grey(256, 256, 1, MCOLORID_GRAY8, 0, false);
  // An unsupported colour on either side gives 3; a size mismatch or a null bitmap gives 2.
  EXPECT_EQ(3, MConvertBitmapToARGB32(0, &wrongSrc.bmp, 0, &dst.bmp));
  EXPECT_EQ(3, MConvertBitmapToARGB32(0, &src.bmp, 0, &grey.bmp));
  EXPECT_EQ(2, MConvertBitmapToARGB32(0, &src.bmp, 0, &small.bmp));
  EXPECT_EQ(2, MConvertBitmapToARGB32(0, nullptr, 0, &dst.bmp));
}

TEST(MergeWithMask, AndsEveryByteWithTheMask) {
  Packed img(9, 5, 4, MCOLORID_BGRA8888), mask(9, 5, 4, MCOLORID_BGRA8888);
  // The merge works in place, so the expected values need the image as it was.
  const std::vector<uint8_t> before = img.bytes;
  ASSERT_EQ(0, MergeBitmapWithMask(&img.bmp, &mask.bmp));
  // Only the first byte of each mask pixel counts, and it is applied to all four image bytes. In
  // pixel 0 the mask byte is 1, so 1, 8, 15, 22 become 1, 0, 1, 0.
  for (int p = 0; p < 45; p++)
    for (int k = 0; k < 4; k++)
      ASSERT_EQ(before[p * 4 + k] & mask.bytes[p * 4], img.bytes[p * 4 + k]);
  Packed other(9, 4, 4, MCOLORID_BGRA8888), rgba(9, 5, 4, MCOLORID_ARGB8888);
  EXPECT_EQ(2, MergeBitmapWithMask(&img.bmp, &other.bmp));
  EXPECT_EQ(2, MergeBitmapWithMask(&rgba.bmp, &mask.bmp));
}

std::string tempDir() {
  std::string d = std::string(TARVEX_BINARY_DIR) + "/fotrelutil-test";
  // The result is ignored because the directory may remain from an earlier run. Only the last
  // level is created, so TARVEX_BINARY_DIR must exist.
  mkdir(d.c_str(), 0755);
  return d;
}

TEST(DebugFiles, RenameFindsAFreeNameAndStaysInItsBuffer) {
  const std::string d = tempDir();
  // The 16 bytes past the official size are guards that must still hold 0x7F at the end.
  char buf[FOTREL_NAME_BUFFER + 16];
  memset(buf, 0x7F, sizeof buf);
  const std::string name = d + "/shot.jpg";
  // A file left by an earlier run would turn the first call into FOTREL_NAME_EXISTS.
  unlink((d + "/shot_3.jpg").c_str());
  EXPECT_EQ(0, RenameImage(buf, 3, name.c_str()));
  EXPECT_EQ(d + "/shot_3.jpg", std::string(buf));
  // RenameImage only builds a name; creating the file here is what makes the same request fail
  // next.
  ASSERT_EQ(0, DUMP2FILE(buf, "x", 1));  // fclose result of a written file
  EXPECT_EQ(FOTREL_NAME_EXISTS, RenameImage(buf, 3, name.c_str()));
  // A name longer than the buffer is cut, never written past it.
  const std::string longName(600, 'a');
  EXPECT_EQ(0, RenameImage(buf, 12, longName.c_str()));
  EXPECT_EQ(size_t(FOTREL_NAME_BUFFER - 1), strlen(buf));
  for (int i = FOTREL_NAME_BUFFER; i < FOTREL_NAME_BUFFER + 16; i++) ASSERT_EQ(0x7F, buf[i]);
  // A name shorter than a four-character extension leaves an empty stem, so only the suffix
  // remains.
  EXPECT_EQ(0, RenameImage(buf, 1, "ab"));
  EXPECT_EQ(std::string("_1.jpg"), buf);
}

TEST(DebugFiles, DumpWritesTheBytes) {
  const std::string path = tempDir() + "/dump.bin";
  const char data[] = "0123456789";
  EXPECT_EQ(0, DUMP2FILE(path.c_str(), data, 10));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  char back[16] = {};
  // Asking for 16 bytes and getting 10 shows that the string's terminator was not written.
  EXPECT_EQ(10u, fread(back, 1, sizeof back, f));
  fclose(f);
  EXPECT_EQ(0, memcmp(back, data, 10));
  // A path that cannot be opened also gives 0, so the result does not prove that a file exists.
  EXPECT_EQ(0, DUMP2FILE((tempDir() + "/no/such/dir/x").c_str(), data, 10));
}

TEST(DebugFiles, SaveDataWritesAJpegUnderTheNextFreeName) {
  const std::string d = tempDir();
  const std::string name = d + "/save.jpg";
  unlink((d + "/save_1.jpg").c_str());
  unlink((d + "/save_2.jpg").c_str());
  KOMG_HMGR mgr = nullptr;
  ASSERT_EQ(0, KOMG_Create(nullptr, &mgr));
  // The JPEG encoder must be registered with the manager before SaveData is given it.
  ASSERT_EQ(0, MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER));
  // Occupying _1 forces the search on to _2.
  DUMP2FILE((d + "/save_1.jpg").c_str(), "x", 1);
  Yuv nv21(MCOLORID_NV21, 32, 16, 9);
  char buf[FOTREL_NAME_BUFFER];
  EXPECT_EQ(0, SaveData(mgr, &nv21.bmp, name.c_str(), buf));
  EXPECT_EQ(d + "/save_2.jpg", std::string(buf));
  FILE* f = fopen(buf, "rb");
  ASSERT_TRUE(f);
  unsigned char head[3] = {};
  EXPECT_EQ(3u, fread(head, 1, 3, f));
  fclose(f);
  // 0xFF 0xD8 is the start-of-image marker that opens every JPEG stream.
  EXPECT_EQ(0xFF, head[0]);
  EXPECT_EQ(0xD8, head[1]);
  KOMG_Destroy(mgr);
}

TEST(Geometry, LetterBoxCentresTheFittedPicture) {
  struct Case { int iw, ih, bw, bh, dw, dh, ox, oy; };
  const Case cases[] = {
      {1600, 1200, 800, 600, 800, 600, 0, 0},   // equal aspect: the second branch, no margin
      {1600, 1200, 1000, 600, 800, 600, 100, 0},  // wider bitmap: full height, centred
      {1600, 1200, 600, 800, 600, 450, 0, 175},   // taller bitmap: full width, centred
      {1600, 1067, 801, 600, 801, 534, 0, 33},    // 600*1600 >= 801*1067: full width
      {1600, 1067, 1001, 600, 899, 600, 51, 0},   // odd free width: offset rounds down
  };
  // The fitted side is truncated and the free space halved. For 1600 x 1067 in 801 x 600, the
  // height is 801 * 1067 / 1600 = 534 and the top margin (600 - 534) / 2 = 33.
  for (const Case& c : cases) {
    MBRIDGE_LETTERBOX b{};
    ASSERT_EQ(MBridgeLetterbox(c.iw, c.ih, c.bw, c.bh, &b), MRC_OK);
    EXPECT_EQ(c.dw, b.sw) << c.bw << "x" << c.bh;
    EXPECT_EQ(c.dh, b.sh) << c.bw << "x" << c.bh;
    EXPECT_EQ(c.ox, b.ox) << c.bw << "x" << c.bh;
    EXPECT_EQ(c.oy, b.oy) << c.bw << "x" << c.bh;
  }
  MBRIDGE_LETTERBOX b{};
  ASSERT_EQ(MBridgeLetterbox(1600, 1200, 1000, 600, &b), MRC_OK);
  // The scale is 800 / 1600, and the margin of 100 is added to x only after scaling: 400 becomes
  // 200 + 100.
  const MRECT m = MBridgeRectToBitmap(&b, MRECT{400, 300, 799, 1200});
  EXPECT_EQ(100 + 200, m.left);
  EXPECT_EQ(150, m.top);
  EXPECT_EQ(100 + 399, m.right);  // 800 * 799 / 1600 = 399.5, truncated
  EXPECT_EQ(600, m.bottom);
}

TEST(Geometry, ThumbnailCropIsWidenedEvenAndClipped) {
  struct Case { MRECT face; int w, h; MRECT crop; };
  // Each face is 40 x 40 and gains 10 on every side before clipping and evening. In the second
  // case 91..151 by 41..101 becomes 90..150 by 40..100. In the 401-wide frame the right edge clips
  // to 401, and the width of 51 drops to 50.
  const Case cases[] = {
      {{100, 100, 140, 140}, 400, 300, {90, 90, 150, 150}},  // q = 10
      {{101, 51, 141, 91}, 400, 300, {90, 40, 150, 100}},    // L' odd: L', T' lowered
      {{4, 3, 44, 43}, 400, 300, {0, 0, 54, 52}},            // clipped at 0, height made even
      {{370, 270, 410, 310}, 400, 300, {360, 260, 400, 300}},  // clipped at the far edges
      {{360, 260, 400, 300}, 401, 301, {350, 250, 400, 300}},  // odd frame: even width kept
      {{500, 10, 540, 50}, 400, 300, {0, 0, 0, 0}},            // outside: empty
  };
  for (const Case& c : cases) {
    const MRECT r = FotrelThumbCrop(c.face, c.w, c.h);
    // A right edge of 0 marks the empty case, where only the lack of width is required and not
    // particular coordinates.
    if (c.crop.right == 0) {
      EXPECT_LE(r.right, r.left);
      continue;
    }
    EXPECT_EQ(0, r.left % 2);
    EXPECT_EQ(0, (r.right - r.left) % 2);
    EXPECT_EQ(0, (r.bottom - r.top) % 2);
    EXPECT_EQ(c.crop.left, r.left) << c.face.left;
    EXPECT_EQ(c.crop.top, r.top) << c.face.left;
    EXPECT_EQ(c.crop.right, r.right) << c.face.left;
    EXPECT_EQ(c.crop.bottom, r.bottom) << c.face.left;
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, c.w);
    EXPECT_LE(r.bottom, c.h);
  }
}

}  // namespace
