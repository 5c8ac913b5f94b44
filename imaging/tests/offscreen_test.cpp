// Off-screen image record: header fill, data size, alignment detection,
// creation, clones, crops and refusals.
#include "imaging/offscreen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/tests/poolroom.h"
#include "platform/mmem.h"

namespace {

// Format codes in messages (stream manipulators trip the alignment check
// on Thumb function addresses).
std::string hexOf(uint32_t v) {
  // Sixteen characters hold the longest result, 0xffffffff with its terminator.
  char text[16];
  snprintf(text, sizeof text, "%#x", v);
  return text;
}

// Rounds a row length up to the 4-byte pitch of the default allocator: 13 gives 16, 16 stays 16
// and 0 stays 0.
int32_t P(int32_t n) { return (n + 3) / 4 * 4; }
// The same rounding for a chosen alignment a, which must be positive: R(100, 64) is 128.
int32_t R(int32_t n, int32_t a) { return (n + a - 1) / a * a; }

// Layout table of the record: plane count, pitches and rows for w x h.
struct Expect {
  // Entries past the plane count are 0, and the tests compare all three, so the header has to zero
  // the pitches and rows of planes a format does not have.
  int32_t planes;
  int32_t pitch[3];
  int32_t rows[3];
};

// Worked out apart from the library so that the two can be compared. Halves truncate before the
// pitch is rounded: 0x601 at 13x7 has pitches 16, 8, 8 and rows 7, 3, 3. The two-plane formats
// keep the full P(w) for their interleaved chroma.
Expect expected(uint32_t f, int32_t w, int32_t h) {
  switch (f) {
    case 0x301: case 0x303: case 0x401: case 0x402: case 0x403: case 0x404:
      return {1, {P(3 * w), 0, 0}, {h, 0, 0}};
    case 0x302: case 0x304:
      return {1, {4 * w, 0, 0}, {h, 0, 0}};
    case 0x501: case 0x502: case 0x503: case 0x504:
    case 0x505: case 0x506: case 0x507: case 0x508:
      return {1, {P(2 * w), 0, 0}, {h, 0, 0}};
    case 0x601: case 0x605:
      return {3, {P(w), P(w / 2), P(w / 2)}, {h, h / 2, h / 2}};
    case 0x602: case 0x606:
      return {3, {P(w), P(w), P(w)}, {h, h / 2, h / 2}};
    case 0x603: case 0x607:
      return {3, {P(w), P(w / 2), P(w / 2)}, {h, h, h}};
    case 0x604: case 0x608:
      return {3, {P(w), P(w), P(w)}, {h, h, h}};
    case 0x701:
      return {1, {P(w), 0, 0}, {h, 0, 0}};
    case 0x801: case 0x802:
      return {2, {P(w), P(w), 0}, {h, h / 2, 0}};
    case 0x803:
      return {2, {P(w), P(w), 0}, {h, h, 0}};
    default:
      return {0, {0, 0, 0}, {0, 0, 0}};
  }
}

const uint32_t kAccepted[] = {0x301, 0x302, 0x303, 0x304, 0x401, 0x402, 0x403, 0x404,
                              0x501, 0x502, 0x503, 0x504, 0x505, 0x506, 0x507, 0x508,
                              0x601, 0x602, 0x603, 0x604, 0x605, 0x606, 0x607, 0x608,
                              0x701, 0x801, 0x802, 0x803};
// Mostly the codes just below and above each accepted family. 0x10601 has 0x601 in its low 16 bits
// and must still be refused, so the code has to be compared whole and not masked.
const uint32_t kRefused[] = {0x201, 0x204, 0x300, 0x305, 0x400, 0x405, 0x500, 0x509,
                             0x600, 0x609, 0x700, 0x702, 0x800, 0x804, 0x999, 0x10601};

TEST(OffscreenHeader, PitchesRowsAndPlaneCountPerFormat) {
  const int32_t sizes[][2] = {{13, 7}, {16, 10}, {1, 1}, {0, 0}, {641, 481}};
  for (uint32_t f : kAccepted) {
    for (auto& s : sizes) {
      SCOPED_TRACE(testing::Message() << hexOf(f) << " " << s[0] << "x" << s[1]);
      const Expect e = expected(f, s[0], s[1]);
      PIXB_OFFSCREEN im;
      // Fills the record with a pattern so that leftover fields are visible. The plane pointer it
      // produces is only compared, never followed.
      memset(&im, 0x5A, sizeof im);
      uint8_t* const marker = im.plane[0];
      int32_t rows[3] = {-1, -1, -1};
      ASSERT_EQ(0, SetImageHeaderReturnHeight(&im, s[0], s[1], f, rows));
      EXPECT_EQ(f, im.format);
      EXPECT_EQ(s[0], im.width);
      EXPECT_EQ(s[1], im.height);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e.pitch[i], im.pitch[i]) << "plane " << i;
        EXPECT_EQ(e.rows[i], rows[i]) << "plane " << i;
      }
      EXPECT_EQ(marker, im.plane[0]);  // plane pointers untouched
      // The 7s show that spare is really written with zeros. This call is given only the record,
      // so the rows it returns must agree with those of the call that filled it.
      int32_t r2[3], spare[3] = {7, 7, 7}, count = 0;
      ASSERT_EQ(0, GetImageHeader(&im, r2, spare, &count));
      EXPECT_EQ(e.planes, count);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e.rows[i], r2[i]);
        EXPECT_EQ(0, spare[i]);
      }
    }
  }
}

// Result codes checked throughout these tests: 0 for success, 2 for bad arguments or geometry, 3
// for a format that is not supported and 4 for lack of memory.
TEST(OffscreenHeader, RefusedFormatsAndBadArguments) {
  for (uint32_t f : kRefused) {
    SCOPED_TRACE(testing::Message() << hexOf(f));
    PIXB_OFFSCREEN im{};
    int32_t rows[3];
    EXPECT_EQ(3, SetImageHeaderReturnHeight(&im, 8, 8, f, rows));
    im.format = f;
    im.height = 8;
    int32_t spare[3], count = 0;
    EXPECT_EQ(3, GetImageHeader(&im, rows, spare, &count));
    // The plane count is set to 1 even though the call fails; the image setter tested below
    // likewise takes one plane for such a format.
    EXPECT_EQ(1, count);
    // Starts out non-null so that the check for nullptr proves the failed create cleared it.
    PIXB_OFFSCREEN* out = reinterpret_cast<PIXB_OFFSCREEN*>(&im);
    EXPECT_EQ(3, ZELKCreateImage_XEL(&out, 8, 8, f, nullptr));
    EXPECT_EQ(nullptr, out);
  }
  int32_t rows[3];
  EXPECT_EQ(2, SetImageHeaderReturnHeight(nullptr, 8, 8, 0x601, rows));
  PIXB_OFFSCREEN im{};
  EXPECT_EQ(2, SetImageHeaderReturnHeight(&im, -2, 8, 0x601, rows));
  EXPECT_EQ(2, SetImageHeaderReturnHeight(&im, 0x7FFFFFF0, 8, 0x401, rows));  // pitch overflows
  PIXB_OFFSCREEN* out = nullptr;
  EXPECT_EQ(2, ZELKCreateImage_XEL(&out, -1, 4, 0x601, nullptr));
  EXPECT_EQ(2, ZELKCreateImage_XEL(nullptr, 4, 4, 0x601, nullptr));
}

TEST(OffscreenHeader, SetImageCopiesThePlaneCountOfTheFormat) {
  // Only the addresses and pitches stored in the record are checked; no pixel is read, so the
  // arrays need not match the size given.
  uint8_t a[4], b[4], c[4];
  uint8_t* const planes[3] = {a, b, c};
  const int32_t pitches[3] = {11, 12, 13};
  PIXB_OFFSCREEN im{};
  EXPECT_EQ(0, ZELKSetImage_XEL(&im, 4, 2, 0x999, planes, pitches));  // refused: one plane
  EXPECT_EQ(a, im.plane[0]);
  EXPECT_EQ(nullptr, im.plane[1]);
  EXPECT_EQ(11, im.pitch[0]);
  EXPECT_EQ(0, im.pitch[1]);
  // The same record goes from one plane to two and then three. Until its turn comes, each further
  // plane pointer must still be null.
  EXPECT_EQ(0, ZELKSetImage_XEL(&im, 4, 2, 0x802, planes, pitches));
  EXPECT_EQ(b, im.plane[1]);
  EXPECT_EQ(nullptr, im.plane[2]);
  EXPECT_EQ(0, ZELKSetImage_XEL(&im, 4, 2, 0x603, planes, pitches));
  EXPECT_EQ(c, im.plane[2]);
  EXPECT_EQ(13, im.pitch[2]);
  EXPECT_EQ(2, ZELKSetImage_XEL(nullptr, 4, 2, 0x603, planes, pitches));
}

TEST(OffscreenHeader, HalfHeightPlanes) {
  // A plane counts as half height only if the format has it and its chroma is halved vertically:
  // plane 2 of 0x802 gives 0 because that format has two planes, and plane 1 of 0x803 gives 0
  // because its chroma has full height.
  struct Case {
    uint32_t f;
    int32_t plane, half;
  } cases[] = {{0x601, 1, 1}, {0x601, 2, 1}, {0x601, 0, 0}, {0x602, 2, 1}, {0x605, 1, 1},
               {0x606, 1, 1}, {0x603, 1, 0}, {0x604, 2, 0}, {0x801, 1, 1}, {0x802, 1, 1},
               {0x802, 2, 0}, {0x803, 1, 0}, {0x701, 1, 0}, {0x501, 1, 0}};
  for (auto& c : cases) EXPECT_EQ(c.half, isHalfHeight(c.f, c.plane)) << hexOf(c.f);
}

// Data size from the size formulas, per family, at several alignments.
int32_t dataSize(uint32_t f, int32_t w, int32_t h, int32_t a) {
  // The high byte selects the family and the low byte the variant within it. Unknown codes fall
  // back to one byte per pixel, h * R(w, a), so a size is returned even for formats the header
  // refuses.
  const uint32_t fam = (f >> 8) & 0xFF, v = f & 0xFF;
  if (fam == 1) return h * R(2 * w, a);
  if (fam == 2 || fam == 4) return h * R(3 * w, a);
  if (fam == 3) return h * R(4 * w, a);
  // Packed rows count whole pixel pairs here, unlike the header's P(2 * w): at width 13 and
  // alignment 4 this gives 24 bytes and the header gives 28.
  if (fam == 5) return h * R(4 * (w / 2), a);
  if (fam == 6) {
    if (v == 1 || v == 5) return h * R(w, a) + 2 * (h / 2) * R(w / 2, a);
    if (v == 2 || v == 6) return h * R(w, a) + 2 * (h / 2) * R(w, a);
    if (v == 3 || v == 7) return h * R(w, a) + 2 * h * R(w / 2, a);
    if (v == 4 || v == 8) return 3 * h * R(w, a);
    return h * R(w, a);
  }
  // Interleaved chroma drops an odd last column: 13x7 at alignment 1 needs 7 * 13 + 3 * 12 = 127
  // bytes.
  if (f == 0x801 || f == 0x802) return h * R(w, a) + (h / 2) * R(2 * (w / 2), a);
  if (f == 0x803) return h * R(w, a) + h * R(2 * (w / 2), a);
  return h * R(w, a);
}

TEST(OffscreenSize, DataSizePerFormatAndAlignment) {
  // Codes outside the accepted list, added to reach families 1 and 2 and the fallback size.
  const uint32_t extra[] = {0x101, 0x201, 0x204, 0x609, 0x804, 0x999};
  std::vector<uint32_t> formats(std::begin(kAccepted), std::end(kAccepted));
  formats.insert(formats.end(), std::begin(extra), std::end(extra));
  for (uint32_t f : formats)
    for (int32_t a : {1, 2, 4, 16, 128})
      for (auto wh : {std::pair<int, int>{13, 7}, {100, 50}, {641, 481}})
        EXPECT_EQ(dataSize(f, wh.first, wh.second, a), GetImageDataSize(wh.first, wh.second, f, a))
            << hexOf(f) << " a=" << a << " " << wh.first << "x" << wh.second;
  // Concrete values: 0x601 13x7 at 4: 7*16 + 2*3*8.
  EXPECT_EQ(112 + 48, GetImageDataSize(13, 7, 0x601, 4));
  EXPECT_EQ(-1, GetImageDataSize(13, 7, 0x601, 0));
  EXPECT_EQ(-1, GetImageDataSize(-1, 7, 0x601, 4));
  // Three planes of 60000 * 60000 come to 10.8 billion bytes, while a signed 32-bit result ends at
  // 2147483647.
  EXPECT_EQ(-1, GetImageDataSize(60000, 60000, 0x604, 4));  // beyond 31 bits
}

TEST(OffscreenSize, AlignmentDetection) {
  PIXB_OFFSCREEN* im = nullptr;
  ASSERT_EQ(0, ZELKCreateImage_XEL(&im, 64, 48, 0x802, nullptr));
  // A pitch of 64 fits larger alignments too; the answer is 4 because the smallest one that fits
  // is reported.
  EXPECT_EQ(4, ZELKGetAlignBytes(im));
  ZELKFreeImage_XEL(&im, nullptr);

  PIXB_OFFSCREEN rec{};
  rec.format = 0x802;
  rec.width = 100;
  rec.height = 50;
  rec.pitch[0] = rec.pitch[1] = 128;  // 100 rounded up first matches at 32
  EXPECT_EQ(32, ZELKGetAlignBytes(&rec));
  rec.pitch[0] = rec.pitch[1] = 101;  // explained by no alignment
  EXPECT_EQ(4, ZELKGetAlignBytes(&rec));
  // With separate chroma planes one alignment has to explain both pitches. Here 4 explains the 100
  // of luma but would round the chroma width 50 to 52, not 64, so the fallback of 4 is returned.
  rec.format = 0x601;
  rec.pitch[0] = 100;
  rec.pitch[1] = rec.pitch[2] = 64;   // R(100, 64) would be 128: none fits
  EXPECT_EQ(4, ZELKGetAlignBytes(&rec));
  rec.pitch[0] = 112;
  rec.pitch[1] = rec.pitch[2] = 64;   // 16 rounds 100 to 112 and 50 to 64
  EXPECT_EQ(16, ZELKGetAlignBytes(&rec));
  rec.pitch[0] = 128;
  rec.pitch[1] = rec.pitch[2] = 64;   // 64: 128 and 64; 32 gives 128 and 64 too
  EXPECT_EQ(32, ZELKGetAlignBytes(&rec));
  EXPECT_EQ(4, ZELKGetAlignBytes(nullptr));

  // 200 is a multiple of 8, and 128 rounds it like 64 does: the first
  // alignment tried that explains the pitches is reported.
  const int32_t made[][2] = {{1, 4}, {8, 4}, {16, 16}, {64, 64}, {128, 64}};
  // Pairs of alignment requested and alignment reported. At 16 the pitch is 208, which 4 and 8 do
  // not give; at 128 it is 256, which 64 already gives.
  for (auto& m : made) {
    const int32_t a = m[0];
    PIXB_OFFSCREEN* y = ZELKCreateImageYUV(nullptr, 200, 30, 0x801, a);
    ASSERT_NE(nullptr, y);
    EXPECT_EQ(R(200, a), y->pitch[0]);
    EXPECT_EQ(R(200, a), y->pitch[1]);
    EXPECT_EQ(m[1], ZELKGetAlignBytes(y)) << a;
    ZELKFreeImage_XEL(&y, nullptr);
  }
}

TEST(OffscreenCreate, OneBlockWithPlanesInOrder) {
  for (uint32_t f : kAccepted) {
    SCOPED_TRACE(testing::Message() << hexOf(f));
    const int32_t w = 13, h = 7;
    const Expect e = expected(f, w, h);
    PIXB_OFFSCREEN* im = nullptr;
    ASSERT_EQ(0, ZELKCreateImage_XEL(&im, w, h, f, nullptr));
    ASSERT_NE(nullptr, im);
    ASSERT_NE(nullptr, im->plane[0]);
    // Planes follow each other without gaps, and missing ones are null. For 0x601 at 13x7, plane 1
    // starts 16 * 7 = 112 bytes into the block and plane 2 another 8 * 3 = 24 bytes on.
    EXPECT_EQ(e.planes >= 2 ? im->plane[0] + e.pitch[0] * e.rows[0] : nullptr, im->plane[1]);
    EXPECT_EQ(e.planes == 3 ? im->plane[1] + e.pitch[1] * e.rows[1] : nullptr, im->plane[2]);
    // Every byte of every plane is writable (the sanitizer checks the bound).
    for (int i = 0; i < e.planes; ++i) memset(im->plane[i], i, size_t(e.pitch[i]) * e.rows[i]);
    ZELKFreeImage_XEL(&im, nullptr);
    EXPECT_EQ(nullptr, im);
  }
  PIXB_OFFSCREEN* none = nullptr;
  ZELKFreeImage_XEL(&none, nullptr);  // ignored
  ZELKFreeImage_XEL(nullptr, nullptr);
  ZELKFreeImageData_XEL(nullptr, nullptr);
}

TEST(OffscreenCreate, OutOfMemoryLeavesNothingAllocated) {
  std::vector<uint8_t> buf(4096);
  MHandle pool = MMemMgrCreate(buf.data(), uint32_t(buf.size()));
  ASSERT_NE(nullptr, pool);
  // Measured before the first create; finding the same value again after each failure shows that
  // no part of the image stayed allocated.
  const uint32_t room = largestFree(pool, 4096);
  ASSERT_GT(room, 0u);
  PIXB_OFFSCREEN* im = reinterpret_cast<PIXB_OFFSCREEN*>(1);
  // The pixels need 80 * 60 + 2 * 40 * 30 = 7200 bytes, more than the whole 4096-byte pool, so the
  // create must fail and reset the pointer from its dummy value to null.
  EXPECT_EQ(4, ZELKCreateImage_XEL(&im, 80, 60, 0x601, pool));
  EXPECT_EQ(nullptr, im);
  EXPECT_EQ(room, largestFree(pool, 4096));
  EXPECT_EQ(nullptr, ZELKCreateImageYUV(pool, 80, 60, 0x601, 4));
  EXPECT_EQ(room, largestFree(pool, 4096));
  // This size needs only 20 * 10 + 2 * 12 * 5 = 320 bytes and fits. Freeing must name the same
  // pool to give the room back.
  ASSERT_EQ(0, ZELKCreateImage_XEL(&im, 20, 10, 0x601, pool));
  ZELKFreeImage_XEL(&im, pool);
  EXPECT_EQ(room, largestFree(pool, 4096));
}

TEST(OffscreenCreate, AlignedCreateEvensTheSize) {
  PIXB_OFFSCREEN* im = ZELKCreateImageYUV(nullptr, 641, 481, 0x802, 16);
  ASSERT_NE(nullptr, im);
  EXPECT_EQ(640, im->width);
  EXPECT_EQ(480, im->height);
  EXPECT_EQ(640, im->pitch[0]);
  EXPECT_EQ(640, im->pitch[1]);
  EXPECT_EQ(im->plane[0] + 640 * 480, im->plane[1]);
  EXPECT_EQ(nullptr, im->plane[2]);
  EXPECT_EQ(0, im->pitch[3]);
  // Writes the full extent, 480 luma rows and 240 chroma rows of 640 bytes, so a block that is too
  // short shows under the sanitizer.
  memset(im->plane[0], 1, 640 * 480 + 640 * 240);
  ZELKFreeImage_XEL(&im, nullptr);

  // Neither format has subsampled chroma, so the odd size is kept, and 641 rounds up to a pitch of
  // 648 at alignment 8.
  for (uint32_t f : {0x701u, 0x604u}) {
    im = ZELKCreateImageYUV(nullptr, 641, 481, f, 8);
    ASSERT_NE(nullptr, im);
    EXPECT_EQ(641, im->width);
    EXPECT_EQ(481, im->height);
    EXPECT_EQ(648, im->pitch[0]);
    if (f == 0x604) {
      EXPECT_EQ(648, im->pitch[2]);
      EXPECT_EQ(im->plane[1] + 648 * 481, im->plane[2]);
      memset(im->plane[0], 1, 3 * 648 * 481);
    }
    ZELKFreeImage_XEL(&im, nullptr);
  }
  im = ZELKCreateImageYUV(nullptr, 99, 31, 0x501, 32);  // packed: 4 * (w / 2) bytes
  ASSERT_NE(nullptr, im);
  EXPECT_EQ(98, im->width);
  // Width 99 is evened to 98, which is 49 pixel pairs of 4 bytes: 196 bytes, rounded up to 224.
  EXPECT_EQ(R(4 * 49, 32), im->pitch[0]);
  ZELKFreeImage_XEL(&im, nullptr);
  im = ZELKCreateImageYUV(nullptr, 30, 20, 0x605, 16);
  ASSERT_NE(nullptr, im);
  EXPECT_EQ(32, im->pitch[0]);
  // Luma and chroma widths are rounded separately, 30 to 32 and 15 to 16, so the chroma pitch need
  // not be half the luma pitch in general.
  EXPECT_EQ(16, im->pitch[1]);
  EXPECT_EQ(im->plane[1] + 16 * 10, im->plane[2]);
  ZELKFreeImage_XEL(&im, nullptr);

  EXPECT_EQ(nullptr, ZELKCreateImageYUV(nullptr, 64, 64, 0x301, 4));  // family 3 refused here
  EXPECT_EQ(nullptr, ZELKCreateImageYUV(nullptr, 64, 64, 0x201, 4));
  EXPECT_EQ(nullptr, ZELKCreateImageYUV(nullptr, 64, 64, 0x601, 0));
  EXPECT_EQ(nullptr, ZELKCreateImageYUV(nullptr, 64, 64, 0x601, 256));  // would give pitch 0
  EXPECT_EQ(nullptr, ZELKCreateImageYUV(nullptr, -64, 64, 0x601, 4));
}

// Fills whole pitches, padding included. Neighbouring bytes differ by 32 or 33 modulo 256, so a
// copy shifted by one column cannot pass. The caller supplies rows, which must match the planes of
// the image.
void fill(PIXB_OFFSCREEN* im, int32_t rows[3], int32_t planes, uint32_t seed) {
  for (int i = 0; i < planes; ++i)
    for (int32_t k = 0; k < im->pitch[i] * rows[i]; ++k)
      im->plane[i][k] = uint8_t((k * 131u + i * 71u + seed) >> 2);
}

TEST(OffscreenClone, CloneAndCloneRectCopyThePixels) {
  PIXB_OFFSCREEN* a = nullptr;
  ASSERT_EQ(0, ZELKCreateImage_XEL(&a, 22, 14, 0x601, nullptr));
  int32_t rows[3] = {14, 7, 7};
  fill(a, rows, 3, 5);
  PIXB_OFFSCREEN* b = nullptr;
  ASSERT_EQ(0, ZELKCloneImage_XEL(&b, a, nullptr));
  ASSERT_EQ(a->pitch[0], b->pitch[0]);
  // Compares the 22 luma or 11 chroma bytes of each row that hold pixels and leaves out the
  // padding, which a clone need not carry over.
  for (int i = 0; i < 3; ++i)
    for (int32_t y = 0; y < rows[i]; ++y)
      ASSERT_EQ(0, memcmp(a->plane[i] + y * a->pitch[i], b->plane[i] + y * b->pitch[i],
                          i ? 11 : 22));
  ZELKFreeImage_XEL(&b, nullptr);

  // Right and bottom are exclusive, so this is 10 x 10 pixels. In the chroma planes the origin
  // halves to (2, 1) and the size to 5 x 5.
  const MRECT r{4, 2, 14, 12};
  ASSERT_EQ(0, ZELKCloneImageROI_XEL(&b, a, &r, nullptr));
  EXPECT_EQ(10, b->width);
  EXPECT_EQ(10, b->height);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      ASSERT_EQ(a->plane[0][(y + 2) * a->pitch[0] + x + 4], b->plane[0][y * b->pitch[0] + x]);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x)
      ASSERT_EQ(a->plane[2][(y + 1) * a->pitch[2] + x + 2], b->plane[2][y * b->pitch[2] + x]);
  ZELKFreeImage_XEL(&b, nullptr);

  const MRECT outside{10, 0, 30, 4};
  // Makes b non-null so the failed clone has something to clear. Only the pointer b is reset; the
  // image still belongs to a and is freed through it below.
  b = a;
  EXPECT_EQ(2, ZELKCloneImageROI_XEL(&b, a, &outside, nullptr));
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(2, ZELKCloneImage_XEL(&b, nullptr, nullptr));
  ZELKFreeImage_XEL(&a, nullptr);
}

TEST(OffscreenCopy, RefusalsLeaveTheDestinationUnchanged) {
  PIXB_OFFSCREEN *a = nullptr, *b = nullptr;
  ASSERT_EQ(0, ZELKCreateImage_XEL(&a, 10, 8, 0x601, nullptr));
  ASSERT_EQ(0, ZELKCreateImage_XEL(&b, 12, 8, 0x601, nullptr));
  EXPECT_EQ(2, ZELKCopyImage_XEL(a, b));  // different sizes
  EXPECT_EQ(2, ZELKCopyImage_XEL(nullptr, b));
  ZELKFreeImage_XEL(&b, nullptr);
  ASSERT_EQ(0, ZELKCreateImage_XEL(&b, 10, 8, 0x603, nullptr));
  EXPECT_EQ(2, ZELKCopyImage_XEL(a, b));  // different formats
  ZELKFreeImage_XEL(&a, nullptr);
  ZELKFreeImage_XEL(&b, nullptr);

  ASSERT_EQ(0, ZELKCreateImage_XEL(&a, 10, 4, 0x505, nullptr));
  ASSERT_EQ(0, ZELKCreateImage_XEL(&b, 10, 4, 0x505, nullptr));
  memset(a->plane[0], 1, size_t(a->pitch[0]) * 4);
  memset(b->plane[0], 2, size_t(b->pitch[0]) * 4);
  // The destination starts at an odd column and the source at an even one, so the two pixels of a
  // packed pair would have to be split.
  const MRECT dr{3, 0, 7, 2}, sr{4, 0, 8, 2};
  EXPECT_EQ(3, ZELKCopyImageROIOddRect_XEL(a, &dr, b, &sr));
  for (int32_t k = 0; k < a->pitch[0] * 4; ++k) ASSERT_EQ(1, a->plane[0][k]);
  EXPECT_EQ(0, ZELKCopyImageROI_XEL(a, &dr, b, &sr));  // the even copy takes it
  // At two bytes per pixel, column 3, the left edge of the destination rectangle, starts at byte
  // 6, which now holds the source's 2.
  EXPECT_EQ(2, a->plane[0][6]);
  ZELKFreeImage_XEL(&a, nullptr);
  ZELKFreeImage_XEL(&b, nullptr);
}

TEST(OffscreenCrop, KeepsTheBlockAndRecomputesPitches) {
  PIXB_OFFSCREEN* im = ZELKCreateImageYUV(nullptr, 640, 48, 0x802, 16);
  ASSERT_NE(nullptr, im);
  // The crop moves pixels within their own block and overwrites them, so the originals are kept
  // here for comparison.
  std::vector<uint8_t> y(640 * 48), c(640 * 24);
  for (size_t k = 0; k < y.size(); ++k) y[k] = im->plane[0][k] = uint8_t(k * 7 + k / 640);
  for (size_t k = 0; k < c.size(); ++k) c[k] = im->plane[1][k] = uint8_t(k * 3 + k / 640);
  uint8_t* const block = im->plane[0];
  uint8_t* const chroma = im->plane[1];
  const MRECT r{20, 6, 120, 40};
  ASSERT_EQ(0, ZELKCropImage_XEL(im, &r));
  EXPECT_EQ(100, im->width);
  EXPECT_EQ(34, im->height);
  // The new pitch is the width rounded to 4, not to the 16 the image was created with, which would
  // give 112.
  EXPECT_EQ(100, im->pitch[0]);
  EXPECT_EQ(100, im->pitch[1]);
  EXPECT_EQ(block, im->plane[0]);
  // The chroma plane keeps its old address and does not move up behind the shortened luma, so the
  // planes are no longer contiguous.
  EXPECT_EQ(chroma, im->plane[1]);
  for (int32_t row = 0; row < 34; ++row)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(y[(row + 6) * 640 + x + 20], im->plane[0][row * 100 + x]) << row << "," << x;
  for (int32_t row = 0; row < 17; ++row)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(c[(row + 3) * 640 + x + 20], im->plane[1][row * 100 + x]) << row << "," << x;
  // Its right edge is one past the new width of 100, so the bounds checked are those left by the
  // first crop, not the original 640.
  const MRECT outside{0, 0, 101, 10};
  EXPECT_EQ(2, ZELKCropImage_XEL(im, &outside));
  EXPECT_EQ(2, ZELKCropImage_XEL(im, nullptr));
  EXPECT_EQ(100, im->width);
  ZELKFreeImage_XEL(&im, nullptr);
}

// The rows of an unpadded odd-width frame move to a larger pitch: moving
// them naively in increasing order overwrites rows not yet read.
TEST(OffscreenCrop, RowsMovingToALargerPitchKeepTheirPixels) {
  // Row r moves from (r + 1) * 101 to r * 104, so from row 34 on the target lies ahead of the
  // source. Written in increasing order, row 34 would fill bytes 3536 to 3636, and 3636 is where
  // the source of row 35 begins.
  const int32_t w = 101, h = 77;
  std::vector<uint8_t> block(w * h), orig(w * h);
  for (size_t k = 0; k < block.size(); ++k) orig[k] = block[k] = uint8_t(k % 251);
  PIXB_OFFSCREEN im{};
  // One entry is enough because the setter reads as many planes and pitches as the format has, and
  // 0x701 has one.
  uint8_t* const planes[1] = {block.data()};
  const int32_t pitches[1] = {w};
  ASSERT_EQ(0, ZELKSetImage_XEL(&im, w, h, 0x701, planes, pitches));
  const MRECT r{0, 1, 101, 71};
  ASSERT_EQ(0, ZELKCropImage_XEL(&im, &r));
  ASSERT_EQ(104, im.pitch[0]);
  for (int32_t row = 0; row < 70; ++row)
    for (int32_t x = 0; x < w; ++x)
      ASSERT_EQ(orig[(row + 1) * w + x], block[row * 104 + x]) << row << "," << x;
}

TEST(OffscreenCrop, RefusesALayoutThatNoLongerFits) {
  const int32_t w = 101, h = 77;
  std::vector<uint8_t> block(w * h, 9);
  PIXB_OFFSCREEN im{};
  uint8_t* const planes[1] = {block.data()};
  const int32_t pitches[1] = {w};
  ASSERT_EQ(0, ZELKSetImage_XEL(&im, w, h, 0x701, planes, pitches));
  const MRECT r{0, 0, 101, 76};  // 104 * 76 > 101 * 77
  EXPECT_EQ(2, ZELKCropImage_XEL(&im, &r));
  // The size check has to come before the record is changed, so pitch and height are still the old
  // ones.
  EXPECT_EQ(w, im.pitch[0]);
  EXPECT_EQ(h, im.height);
  // A copy of the record that shares the same pixels. The small rectangle fits, so the format
  // alone causes the refusal, and the code is 3 instead of 2.
  PIXB_OFFSCREEN bad = im;
  bad.format = 0x201;
  const MRECT small{0, 0, 4, 4};
  EXPECT_EQ(3, ZELKCropImage_XEL(&bad, &small));
}

}  // namespace
