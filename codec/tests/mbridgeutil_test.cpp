// Bridge bitmap tools: descriptor creation and its pitches, conversions
// that fit, fill and convert colour against closed forms, and JPEG decoding
// into fresh or sized NV21 and YUYV descriptors, including refused inputs.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/tests/jpegfixture.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"

namespace {

// A JPEG of one RGB colour (4:2:0), made by the JPEG library's encoder.
std::vector<uint8_t> solidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // The callback ignores its coordinates, so every pixel is the same and the decoded planes can be
  // compared with one expected value; only rounding in the colour conversion and the codec
  // remains, which the tolerance of 2 covers.
  return encodePattern(w, h, [&](int, int, uint8_t* p) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
  });
}

// Full-range BT.601 (JFIF) of an RGB colour.
struct Ycc {
  double y, cb, cr;
};
// Expected values stay unrounded, so the tests compare with a tolerance. jfif(200, 40, 90) gives y
// 93.54, cb 126.00 and cr 203.93; the three differ enough for most plane mix-ups to show.
Ycc jfif(double r, double g, double b) {
  return {0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
          128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

// Each test gets its own manager with the JPEG decoder registered in it, so no registration
// carries over from one test to the next.
class Decode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KOMG_Create(nullptr, &mgr), 0);
    ASSERT_EQ(MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER), 0);
  }
  void TearDown() override { KOMG_Destroy(mgr); }
  // Opens a stream over the vector's bytes and closes it whatever the result, so the vector must
  // not change during the call. Pixels the decode allocates stay with bmp, and the test has to
  // release them.
  MRESULT decode(std::vector<uint8_t>& jpg, MBITMAP* bmp, MBRIDGE_SIZE* size) {
    MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), int32_t(jpg.size()));
    MRESULT rc = DecodeJPEG(mgr, s, bmp, size);
    MStreamClose(s);
    return rc;
  }
  KOMG_HMGR mgr = nullptr;
};

TEST(UtilBitmapCreate, PitchesAndPixelsByColour) {
  // Rows are rounded up to whole 4-byte words: 5 pixels of RGB 565 or YUYV take 10 bytes and get a
  // pitch of 12, 7 pixels of a 32-bit colour take 28 and need no padding. NV21, grey and empty
  // sizes give a descriptor without pixels.
  struct Case {
    int32_t w, h;
    MCOLORID colour;
    int32_t pitch;  // 0: no pixels
  } cases[] = {
      {5, 3, MCOLORID_RGB565, 12},   // 80 bits -> three words
      {8, 3, MCOLORID_RGB565, 16},   {5, 3, MCOLORID_YUYV, 12},
      {5, 3, MCOLORID_RGBA8888, 20}, {7, 2, MCOLORID_XRGB8888, 28},
      {7, 2, MCOLORID_XBGR8888, 28}, {7, 2, MCOLORID_ARGB8888, 28},
      {7, 2, MCOLORID_ABGR8888, 28}, {7, 2, MCOLORID_BGRA8888, 28},
      {5, 3, MCOLORID_NV21, 0},      {5, 3, MCOLORID_GRAY8, 0},
      {0, 0, MCOLORID_RGB565, 0},    {9, 0, MCOLORID_RGBA8888, 0},
  };
  for (const Case& c : cases) {
    MBITMAP* b = UTIL_MBitmapCreate(c.w, c.h, c.colour);
    // A descriptor comes back even where no pixels are expected, so null here is a failure and the
    // lines below may dereference b.
    ASSERT_NE(b, nullptr) << c.colour;
    EXPECT_EQ(b->colorID, c.colour);
    EXPECT_EQ(b->width, c.w);
    EXPECT_EQ(b->height, c.h);
    EXPECT_EQ(b->pitch[0], c.pitch) << std::hex << c.colour;
    EXPECT_EQ(b->plane[0] != nullptr, c.pitch != 0) << std::hex << c.colour;
    // The OR is 0 only when both pitches are 0.
    EXPECT_EQ(b->pitch[1] | b->pitch[2], 0);
    EXPECT_EQ(b->plane[1], nullptr);
    EXPECT_EQ(b->plane[2], nullptr);
    if (b->plane[0]) memset(b->plane[0], 0xA5, size_t(c.pitch) * c.h);  // ASan: whole block ours
    UTIL_MBitmapRelease(b);
  }
  UTIL_MBitmapRelease(nullptr);
}

// The sizes fail at different points. For 40000 x 40000 the pitch of 160000 still fits and only
// the product, 6.4 billion bytes, is too large; for a width of 0x7FFFFFFF a single row of two-byte
// pixels already exceeds a signed 32-bit pitch.
TEST(UtilBitmapCreate, RefusesNegativeAndHugeSizes) {
  EXPECT_EQ(UTIL_MBitmapCreate(-1, 4, MCOLORID_RGB565), nullptr);
  EXPECT_EQ(UTIL_MBitmapCreate(4, -1, MCOLORID_RGB565), nullptr);
  // 4 x 40000 x 40000 bytes does not fit a 32-bit block.
  EXPECT_EQ(UTIL_MBitmapCreate(40000, 40000, MCOLORID_RGBA8888), nullptr);
  EXPECT_EQ(UTIL_MBitmapCreate(0x7FFFFFFF, 2, MCOLORID_RGB565), nullptr);
}

std::vector<uint16_t> plane565(int w, int h, uint16_t v) { return std::vector<uint16_t>(size_t(w) * h, v); }

// The descriptor borrows the vector's storage: the vector must outlive it and must not be resized,
// and the descriptor must not go to UTIL_MBitmapRelease. Rows are packed without padding, and the
// even widths used here keep the pitch a multiple of 4.
MBITMAP desc565(std::vector<uint16_t>& px, int w, int h) {
  MBITMAP b{};
  b.colorID = MCOLORID_RGB565;
  b.width = w;
  b.height = h;
  b.pitch[0] = w * 2;
  b.plane[0] = reinterpret_cast<uint8_t*>(px.data());
  return b;
}

TEST(ConvertCS, RefusesNullAndPixelless) {
  auto px = plane565(4, 4, 0);
  // empty has a valid colour and size and lacks only its plane, so a refusal can come from nothing
  // but the missing pixels. It is tried as destination (first argument) and as source (second).
  MBITMAP a = desc565(px, 4, 4), empty{};
  empty.colorID = MCOLORID_RGB565;
  empty.width = empty.height = 4;
  EXPECT_EQ(ConvertCS(nullptr, &a, 0, 1, 1), MRC_INVALID_PARAM);
  EXPECT_EQ(ConvertCS(&a, nullptr, 0, 1, 1), MRC_INVALID_PARAM);
  EXPECT_EQ(ConvertCS(&empty, &a, 0, 1, 1), MRC_INVALID_PARAM);
  EXPECT_EQ(ConvertCS(&a, &empty, 0, 1, 1), MRC_INVALID_PARAM);
}

// Fit 1: a 2:1 picture in a square is drawn full width and centred, the
// bands above and below keep what they held.
TEST(ConvertCS, FitInsideCentresAndLeavesTheMargins) {
  // At full width the scale is 1, so the 16 source rows leave (32 - 16) / 2 = 8 rows above and
  // below, and the picture covers rows 8 to 23. The sentinel differs from red, so a margin pixel
  // that was written shows up.
  const uint16_t red = 0xF800, sentinel = 0x1234;
  auto src = plane565(32, 16, red), dst = plane565(32, 32, sentinel);
  MBITMAP s = desc565(src, 32, 16), d = desc565(dst, 32, 32);
  ASSERT_EQ(ConvertCS(&d, &s, 0, 1, 1), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(dst[y * 32 + x], (y >= 8 && y < 24) ? red : sentinel) << x << "," << y;
}

// Too small for the converter's margins: stretched, nothing read past the
// source (ASan) and every pixel written.
TEST(ConvertCS, FitInsideOfATinyBitmapStaysInsideTheSource) {
  const uint16_t red = 0xF800;
  // A centred fit of 8 x 4 in 8 x 8 would leave rows 0, 1, 6 and 7 at 0x1234. Finding red in every
  // pixel shows that the picture was stretched over the whole destination instead.
  auto src = plane565(8, 4, red), dst = plane565(8, 8, 0x1234);
  MBITMAP s = desc565(src, 8, 4), d = desc565(dst, 8, 8);
  ASSERT_EQ(ConvertCS(&d, &s, 0, 1, 1), 0);
  for (uint16_t v : dst) EXPECT_EQ(v, red);
}

// Fit 2: a wide source fills the destination by losing its sides.
TEST(ConvertCS, FillCutsTheSourceCentrally) {
  // Filling 4 x 4 from 12 x 4 keeps scale 1 and drops (12 - 4) / 2 = 4 columns on each side. That
  // leaves columns 4 to 7, which hold only b; a squeezed or off-centre picture would bring in a or
  // c.
  const uint16_t a = 0xF800, b = 0x07E0, c = 0x001F;
  auto src = plane565(12, 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) src[y * 12 + x] = x < 4 ? a : x < 8 ? b : c;
  auto dst = plane565(4, 4, 0x1234);
  MBITMAP s = desc565(src, 12, 4), d = desc565(dst, 4, 4);
  ASSERT_EQ(ConvertCS(&d, &s, 0, 1, 2), 0);
  for (uint16_t v : dst) EXPECT_EQ(v, b);
}

// Full-range NV21 to RGBA at equal size against the BT.601 closed form, with
// distinct U and V so that swapped chroma shows.
TEST(ConvertCS, Nv21FullRangeToRgbaClosedForm) {
  const int w = 16, h = 8;
  // These give about R 221, G 82, B 53. With U and V exchanged R would be about 67 and B about
  // 248, far outside the tolerance of 2.
  const uint8_t Y = 120, U = 90, V = 200;
  std::vector<uint8_t> nv(size_t(w) * h * 3 / 2, Y);
  for (size_t i = size_t(w) * h; i < nv.size(); i += 2) {
    nv[i] = V;
    nv[i + 1] = U;
  }
  MBITMAP s{};
  // The range flag is part of the colour id. The closed form below has no offset or scaling of
  // luma, so it holds only for full-range input.
  s.colorID = MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL;
  s.width = w;
  s.height = h;
  s.pitch[0] = s.pitch[1] = s.pitch[2] = w;
  s.plane[0] = nv.data();
  // V and U are interleaved in one plane behind the luma: plane 2 points at the first V, plane 1
  // one byte later at the first U, and both step by two bytes.
  s.plane[2] = nv.data() + w * h;
  s.plane[1] = s.plane[2] + 1;
  MBITMAP* d = UTIL_MBitmapCreate(w, h, MCOLORID_RGBA8888);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(ConvertCS(d, &s, 0, 2, 1), 0);
  const double r = Y + 1.402 * (V - 128), g = Y - 0.344136 * (U - 128) - 0.714136 * (V - 128),
               b = Y + 1.772 * (U - 128);
  // All three channels lie within 0 to 255 for the values above, so the clamp changes nothing now;
  // it keeps the expectation right if Y, U or V are altered.
  auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
  // RGBA 8888: one little-endian word R << 24 | G << 16 | B << 8 | A.
  for (int i = 0; i < w * h; ++i) {
    // Indexing by i * 4 across row ends works because a 32-bit colour has no row padding: the
    // pitch is 16 * 4 = 64 bytes.
    const uint8_t* p = d->plane[0] + size_t(i) * 4;
    EXPECT_NEAR(p[3], clamp(r), 2) << i;
    EXPECT_NEAR(p[2], clamp(g), 2) << i;
    EXPECT_NEAR(p[1], clamp(b), 2) << i;
  }
  UTIL_MBitmapRelease(d);
}

// A grey mask scaled by sampling: each source pixel becomes a 2 x 2 block.
TEST(ConvertCS, GreyMaskScalesBySampling) {
  // The output starts at 7, a value the mask does not contain, so a pixel left unwritten is
  // noticed. Interpolation would also fail, since it gives values between 0, 128 and 255.
  std::vector<uint8_t> m = {0, 255, 128, 0}, out(16, 7);
  MBITMAP s{}, d{};
  s.colorID = d.colorID = MCOLORID_GRAY8;
  s.width = s.height = 2;
  s.pitch[0] = 2;
  s.plane[0] = m.data();
  d.width = d.height = 4;
  d.pitch[0] = 4;
  d.plane[0] = out.data();
  ASSERT_EQ(ConvertCS(&d, &s, 0, 1, 1), 0);
  // Output pixel x 3, y 1 maps to source column 1, row 0, and so must be 255.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], m[(y / 2) * 2 + x / 2]) << x << "," << y;
}

TEST_F(Decode, EmptyNv21GetsOneBlockInTheJpegsSizeAndColour) {
  auto jpg = solidJpeg(64, 48, 200, 40, 90);
  // A descriptor of size 0 x 0 without pixels asks the decode to take the picture's own size and
  // allocate the planes; only the colour is chosen by the caller.
  MBITMAP* b = UTIL_MBitmapCreate(0, 0, MCOLORID_NV21);
  MBRIDGE_SIZE size{};
  ASSERT_EQ(decode(jpg, b, &size), 0);
  EXPECT_EQ(size.width, 64);
  EXPECT_EQ(size.height, 48);
  EXPECT_EQ(b->width, 64);
  EXPECT_EQ(b->height, 48);
  // The decode adds the full-range flag to the colour that was asked for, so comparing the id with
  // plain MCOLORID_NV21 would fail afterwards.
  EXPECT_EQ(b->colorID, MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b->pitch[i], 64);
  // Chroma follows luma directly in the same block, at offset 64 * 48 = 3072, which is why freeing
  // plane 0 is enough for all three planes.
  EXPECT_EQ(b->plane[2] - b->plane[0], 64 * 48);
  EXPECT_EQ(b->plane[1] - b->plane[0], 64 * 48 + 1);
  const Ycc want = jfif(200, 40, 90);
  for (int i = 0; i < 64 * 48; ++i) ASSERT_NEAR(b->plane[0][i], want.y, 2) << i;
  for (int i = 0; i < 32 * 24; ++i) {
    ASSERT_NEAR(b->plane[2][2 * i], want.cr, 2) << i;  // V first
    ASSERT_NEAR(b->plane[2][2 * i + 1], want.cb, 2) << i;
  }
  UTIL_MBitmapRelease(b);
}

TEST_F(Decode, EmptyYuyvIsPackedYCbYCr) {
  auto jpg = solidJpeg(32, 16, 30, 160, 220);
  MBITMAP* b = UTIL_MBitmapCreate(0, 0, MCOLORID_YUYV);
  MBRIDGE_SIZE size{};
  ASSERT_EQ(decode(jpg, b, &size), 0);
  EXPECT_EQ(b->width, 32);
  EXPECT_EQ(b->height, 16);
  EXPECT_EQ(b->pitch[0], 64);
  EXPECT_EQ(b->colorID, MCOLORID_YUYV | MCOLORID_RANGE_BT601_FULL);
  EXPECT_EQ(b->plane[1], nullptr);
  const Ycc want = jfif(30, 160, 220);
  // Each group of four bytes holds two pixels that share one Cb and one Cr, so 32 x 16 pixels make
  // 256 groups and the pitch is 64 bytes.
  for (int i = 0; i < 32 * 16 / 2; ++i) {
    const uint8_t* p = b->plane[0] + 4 * i;
    ASSERT_NEAR(p[0], want.y, 2) << i;
    ASSERT_NEAR(p[1], want.cb, 2) << i;
    ASSERT_NEAR(p[2], want.y, 2) << i;
    ASSERT_NEAR(p[3], want.cr, 2) << i;
  }
  UTIL_MBitmapRelease(b);
}

// A descriptor with a size is decoded scaled into the caller's planes, and
// not a byte past them.
TEST_F(Decode, SizedDescriptorScalesIntoTheCallersPlanes) {
  auto jpg = solidJpeg(64, 48, 10, 200, 30);
  const int w = 32, h = 24, guard = 64;
  // The NV21 frame takes 32 * 24 * 3 / 2 = 1152 bytes; the 64 after it keep 0xEE unless the decode
  // writes past the last chroma row.
  std::vector<uint8_t> block(size_t(w) * h * 3 / 2 + guard, 0xEE);
  MBITMAP b{};
  b.colorID = MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL;
  b.width = w;
  b.height = h;
  b.pitch[0] = b.pitch[1] = b.pitch[2] = w;
  b.plane[0] = block.data();
  b.plane[2] = block.data() + w * h;
  b.plane[1] = b.plane[2] + 1;
  MBRIDGE_SIZE size{};
  ASSERT_EQ(decode(jpg, &b, &size), 0);
  // The plane pointer must be unchanged: a descriptor that has a size is decoded in place and no
  // new block replaces the caller's.
  EXPECT_EQ(b.plane[0], block.data());
  const Ycc want = jfif(10, 200, 30);
  for (int i = 0; i < w * h; ++i) ASSERT_NEAR(block[i], want.y, 2) << i;
  for (int i = 0; i < guard; ++i) EXPECT_EQ(block[block.size() - guard + i], 0xEE) << i;
}

TEST_F(Decode, RefusalsAllocateNothing) {
  auto good = solidJpeg(64, 48, 1, 2, 3);
  auto odd = solidJpeg(63, 48, 1, 2, 3);
  auto oddRows = solidJpeg(64, 47, 1, 2, 3);
  std::vector<uint8_t> garbage(400, 0x5A);
  // These 40 bytes begin like a real JPEG, so the refusal has to come from the data running out
  // and not from the signature, as it does for the garbage case.
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 40);
  struct Case {
    const char* what;
    std::vector<uint8_t>* jpg;
    MCOLORID colour;
    MRESULT want;  // -1: any non-zero
  } cases[] = {
      {"RGB 565 empty descriptor", &good, MCOLORID_RGB565, MRC_INVALID_PARAM},
      {"grey empty descriptor", &good, MCOLORID_GRAY8, MRC_INVALID_PARAM},
      {"odd width NV21", &odd, MCOLORID_NV21, MRC_UNSUPPORTED},
      {"odd width YUYV", &odd, MCOLORID_YUYV, MRC_UNSUPPORTED},
      {"odd height NV21", &oddRows, MCOLORID_NV21, MRC_UNSUPPORTED},
      {"not a JPEG", &garbage, MCOLORID_NV21, -1},
      {"header cut short", &headerOnly, MCOLORID_NV21, -1},
  };
  for (const Case& c : cases) {
    MBITMAP* b = UTIL_MBitmapCreate(0, 0, c.colour);
    MBRIDGE_SIZE size{};
    const MRESULT rc = decode(*c.jpg, b, &size);
    if (c.want < 0)
      EXPECT_NE(rc, 0) << c.what;
    else
      EXPECT_EQ(rc, c.want) << c.what;
    // A refused decode must leave the descriptor as it was, colour id without the range flag
    // included, so that the caller can use it again and has no pixels to free.
    EXPECT_EQ(b->plane[0], nullptr) << c.what;
    EXPECT_EQ(b->width, 0) << c.what;
    EXPECT_EQ(b->colorID, c.colour) << c.what;
    UTIL_MBitmapRelease(b);
  }
  // Odd heights are fine for YUYV (no chroma rows).
  MBITMAP* y = UTIL_MBitmapCreate(0, 0, MCOLORID_YUYV);
  MBRIDGE_SIZE size{};
  EXPECT_EQ(decode(oddRows, y, &size), 0);
  EXPECT_EQ(y->height, 47);
  UTIL_MBitmapRelease(y);
}

TEST_F(Decode, NullArguments) {
  auto jpg = solidJpeg(16, 16, 1, 2, 3);
  MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), int32_t(jpg.size()));
  MBITMAP b{};
  b.colorID = MCOLORID_NV21;
  MBRIDGE_SIZE size{};
  // Each call nulls one argument and keeps the others valid, on the same open stream, so that
  // every check is reached separately.
  EXPECT_EQ(DecodeJPEG(nullptr, s, &b, &size), MRC_INVALID_PARAM);
  EXPECT_EQ(DecodeJPEG(mgr, nullptr, &b, &size), MRC_INVALID_PARAM);
  EXPECT_EQ(DecodeJPEG(mgr, s, nullptr, &size), MRC_INVALID_PARAM);
  EXPECT_EQ(DecodeJPEG(mgr, s, &b, nullptr), MRC_INVALID_PARAM);
  EXPECT_EQ(b.plane[0], nullptr);
  MStreamClose(s);
}

// The header's size without pixels: a header claiming 30000 x 30000 over the
// scan of a 16 x 16 picture is read as such, and the stream stays usable
// for the decode that follows.
TEST_F(Decode, SizeFromTheHeaderAlone) {
  auto jpg = solidJpeg(16, 8, 200, 100, 50);
  MBRIDGE_SIZE size{};
  MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), int32_t(jpg.size()));
  ASSERT_EQ(GetJPEGSize(mgr, s, &size), 0);
  EXPECT_EQ(size.width, 16);
  EXPECT_EQ(size.height, 8);
  MBITMAP b{};
  b.colorID = MCOLORID_YUYV;
  MBRIDGE_SIZE again{};
  // This decode reads the stream that GetJPEGSize has just used, so it works only if the size
  // query put the position back.
  EXPECT_EQ(DecodeJPEG(mgr, s, &b, &again), 0);
  EXPECT_EQ(b.width, 16);
  // The descriptor lives on the stack, so only the pixel block is freed here.
  MMemFree(nullptr, b.plane[0]);
  MStreamClose(s);

  auto huge = jpg;
  bool patched = false;
  for (size_t i = 2; i + 9 < huge.size() && !patched; i++)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // frame header: height, width at +5
      // Height is at offsets 5 and 6 from the marker and width at 7 and 8, high byte first: 30000
      // is 117 * 256 + 48.
      huge[i + 5] = huge[i + 7] = 30000 >> 8;
      huge[i + 6] = huge[i + 8] = 30000 & 0xFF;
      patched = true;
    }
  ASSERT_TRUE(patched);
  s = MStreamOpenFromMemoryBlock(huge.data(), int32_t(huge.size()));
  EXPECT_EQ(GetJPEGSize(mgr, s, &size), 0);
  EXPECT_EQ(size.width, 30000);
  EXPECT_EQ(size.height, 30000);
  EXPECT_EQ(MStreamTell(s), 0);
  MStreamClose(s);

  uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  s = MStreamOpenFromMemoryBlock(png, int32_t(sizeof png));
  EXPECT_NE(GetJPEGSize(mgr, s, &size), 0);
  EXPECT_EQ(GetJPEGSize(nullptr, s, &size), MRC_INVALID_PARAM);
  EXPECT_EQ(GetJPEGSize(mgr, nullptr, &size), MRC_INVALID_PARAM);
  EXPECT_EQ(GetJPEGSize(mgr, s, nullptr), MRC_INVALID_PARAM);
  MStreamClose(s);
}

}  // namespace

// DecodeJPEGEx tells a cut stream from a whole one: the whole one decodes,
// the cut one is refused (0x1006, *dataEnded 1) and leaves no block.
TEST_F(Decode, DataEndingEarlyIsReported) {
  auto whole = solidJpeg(64, 48, 200, 30, 90);
  // The scan header marks where the entropy-coded data begins. Cutting halfway between it and the
  // end keeps every header whole, so the size is read normally and only the pixel data falls
  // short.
  size_t sos = 0;
  for (size_t i = 0; i + 1 < whole.size(); ++i)
    if (whole[i] == 0xFF && whole[i + 1] == 0xDA) sos = i;
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + (long)(sos + (whole.size() - sos) / 2));
  for (MCOLORID colour : {MCOLORID_NV21, MCOLORID_YUYV}) {
    for (auto* jpg : {&whole, &cut}) {
      MBITMAP* b = UTIL_MBitmapCreate(0, 0, colour);
      MBRIDGE_SIZE size{};
      MSTREAM* s = MStreamOpenFromMemoryBlock(jpg->data(), int32_t(jpg->size()));
      // Starting at -1, which is neither expected answer, shows whether the call wrote the flag at
      // all.
      int32_t ended = -1;
      EXPECT_EQ(DecodeJPEGEx(mgr, s, b, &size, &ended), jpg == &cut ? MRC_READ_FAILED : 0);
      MStreamClose(s);
      EXPECT_EQ(ended, jpg == &cut ? 1 : 0) << colour;
      if (jpg == &cut) {
        EXPECT_EQ(b->plane[0], nullptr);
        EXPECT_EQ(b->width, 0);
        EXPECT_EQ(b->colorID, colour);
      } else {
        EXPECT_EQ(size.width, 64);
        // Luma of the last row: the colour.
        EXPECT_NEAR(b->plane[0][(size_t)47 * b->pitch[0]], jfif(200, 30, 90).y, 2);
      }
      // The pixels are freed first and the plane cleared, so that the release below does not meet
      // a pointer that is already freed.
      MMemFree(nullptr, b->plane[0]);
      b->plane[0] = nullptr;
      UTIL_MBitmapRelease(b);
    }
  }
  int32_t ended = -1;
  MBITMAP* b = UTIL_MBitmapCreate(0, 0, MCOLORID_NV21);
  MBRIDGE_SIZE size{};
  EXPECT_EQ(DecodeJPEGEx(nullptr, nullptr, b, &size, &ended), MRC_INVALID_PARAM);
  // The flag is set to 0 even when the arguments are refused, so a caller may read it after any of
  // the results tested here.
  EXPECT_EQ(ended, 0);
  UTIL_MBitmapRelease(b);
}
