/*
 * Checks bitmap allocation, descriptor validation, rectangle fills and the fit and zoom size
 * arithmetic against results worked out independently. One table of hand-computed layouts serves
 * twice: the allocation test compares pitches, block size and plane offsets with it, and a later
 * test feeds the same layouts to the descriptor check. Fills are compared with a byte-level model
 * that lists where a pixel's bytes belong, so a stray write shows up as well as a missing one. The
 * table-driven descriptor checks use invented addresses and therefore must not touch pixels.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/mdbitmap.h"
#include "platform/tests/sanitized.h"

namespace {

// Hexadecimal text for messages (stream manipulators are function pointers,
// which the sanitizer flags on Thumb code).
std::string Hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

constexpr bool kExactUsableSize = kSanitized;  // ASan reports the requested size

// Frees the block when the scope ends, including when a failed ASSERT_ returns early from the test
// body. It must not hold a descriptor whose pixels belong to something else, such as a vector.
struct BitmapGuard {
  MBITMAP b{};
  ~BitmapGuard() { MdBitmapFree(&b); }
};

// One request and the layout it must produce. For I420 at 100 x 50 the luma pitch is 112 and the
// chroma pitch 56, so luma takes 112 * 64 = 7168 bytes and a chroma plane 56 * 32 = 1792. The
// planes then start at 0, 7168 and 8960, and the block ends at 10752.
struct AllocCase {
  MCOLORID id;
  int32_t w, h;
  int32_t p0, p1, p2;
  uint32_t block;
  // The interleaved layouts have offsets one byte apart: NV12 has plane 1 at 7168 and plane 2 at
  // 7169, and NV21 has them the other way round.
  int32_t off1, off2;  // plane offsets from plane 0; -1 for a null plane
};

// Expected pitches and sizes follow from the layout rules by hand: width W,
// W16 = W rounded up to 16, H16 likewise; for 100 x 50, W16 = 112, H16 = 64.
const AllocCase kAllocCases[] = {
    {MCOLORID_RGB565, 100, 50, 200, 0, 0, 10000, -1, -1},
    {MCOLORID_BGR565, 100, 50, 200, 0, 0, 10000, -1, -1},
    {MCOLORID_RGB565, 3, 2, 8, 0, 0, 16, -1, -1},
    {MCOLORID_RGB888, 100, 50, 300, 0, 0, 15000, -1, -1},
    {MCOLORID_BGR888, 5, 3, 16, 0, 0, 48, -1, -1},
    {MCOLORID_RGB666, 100, 50, 300, 0, 0, 15000, -1, -1},
    {MCOLORID_BGR666, 100, 50, 300, 0, 0, 15000, -1, -1},
    {MCOLORID_XRGB8888, 100, 50, 400, 0, 0, 20000, -1, -1},
    {MCOLORID_XBGR8888, 100, 50, 400, 0, 0, 20000, -1, -1},
    {MCOLORID_ARGB8888, 100, 50, 400, 0, 0, 20000, -1, -1},
    {MCOLORID_ABGR8888, 100, 50, 400, 0, 0, 20000, -1, -1},
    {MCOLORID_RGBA8888, 100, 50, 400, 0, 0, 20000, -1, -1},
    {MCOLORID_BGRA8888, 7, 1, 28, 0, 0, 28, -1, -1},
    {MCOLORID_INDEX8, 100, 50, 100, 0, 0, 5000, -1, -1},
    {MCOLORID_INDEX8, 5, 5, 8, 0, 0, 40, -1, -1},
    {MCOLORID_YUYV, 100, 50, 200, 0, 0, 12800, -1, -1},
    {MCOLORID_YUYV, 10, 10, 20, 0, 0, 320, -1, -1},
    {MCOLORID_VYUY, 100, 50, 200, 0, 0, 12800, -1, -1},
    {0x50001010, 100, 50, 200, 0, 0, 12800, -1, -1},
    {0x50001610, 9, 17, 20, 0, 0, 640, -1, -1},
    {MCOLORID_GRAY8, 100, 50, 112, 0, 0, 7168, -1, -1},
    {0x64001000, 16, 16, 16, 0, 0, 256, -1, -1},
    {MCOLORID_I444, 100, 50, 112, 112, 112, 21504, 7168, 14336},
    {0x50001800, 100, 50, 112, 112, 112, 21504, 7168, 14336},
    {MCOLORID_I440, 100, 50, 112, 112, 112, 14336, 7168, 10752},
    {0x50001801, 100, 50, 112, 112, 112, 14336, 7168, 10752},
    {MCOLORID_I422, 100, 50, 112, 56, 56, 14336, 7168, 10752},
    {0x50001810, 100, 50, 112, 56, 56, 14336, 7168, 10752},
    {MCOLORID_I420, 100, 50, 112, 56, 56, 10752, 7168, 8960},
    {0x50001811, 100, 50, 112, 56, 56, 10752, 7168, 8960},
    {MCOLORID_YV12, 100, 50, 112, 56, 56, 10752, 7168, 8960},
    {MCOLORID_I420, 17, 9, 32, 16, 16, 768, 512, 640},
    {MCOLORID_I411, 100, 50, 112, 28, 28, 10752, 7168, 8960},
    {0x50001830, 100, 50, 112, 28, 28, 10752, 7168, 8960},
    {MCOLORID_PLANAR_H1V4, 100, 50, 112, 112, 112, 10752, 7168, 8960},
    {0x50001803, 100, 50, 112, 112, 112, 10752, 7168, 8960},
    {MCOLORID_NV12, 100, 50, 112, 112, 112, 10752, 7168, 7169},
    {0x70001003, 100, 50, 112, 112, 112, 10752, 7168, 7169},
    {MCOLORID_NV21, 100, 50, 112, 112, 112, 10752, 7169, 7168},
    {0x70001002, 100, 50, 112, 112, 112, 10752, 7169, 7168},
    {MCOLORID_NV21, 32, 32, 32, 32, 32, 1536, 1025, 1024},
};

// An ASSERT_ in here returns from this helper alone, so the calling test carries on after a fatal
// failure.
void s_CheckBlock(const MBITMAP& b, const AllocCase& c) {
  ASSERT_NE(b.plane[0], nullptr);
  EXPECT_EQ(b.pitch[0], c.p0);
  EXPECT_EQ(b.pitch[1], c.p1);
  EXPECT_EQ(b.pitch[2], c.p2);
  const size_t usable = malloc_usable_size(b.plane[0]);
  // An ordinary heap may round the request up, so the usable size is just a lower bound there. The
  // exact size can be compared in sanitized builds, where a block even one byte too large fails.
  EXPECT_GE(usable, c.block);
  if (kExactUsableSize) {
    EXPECT_EQ(usable, c.block);
  }
  // A new block must be zeroed. ASSERT_ ends the loop at the first bad byte instead of reporting
  // thousands of them.
  for (uint32_t i = 0; i < c.block; ++i) ASSERT_EQ(b.plane[0][i], 0) << i;
  for (int p = 1; p < 3; ++p) {
    const int32_t off = p == 1 ? c.off1 : c.off2;
    if (off < 0)
      EXPECT_EQ(b.plane[p], nullptr);
    else
      EXPECT_EQ(b.plane[p] - b.plane[0], off) << "plane " << p;
  }
}

TEST(BitmapAlloc, PitchesBlockSizeAndPlaneOffsetsPerColour) {
  for (const AllocCase& c : kAllocCases) {
    SCOPED_TRACE(testing::Message() << Hex(c.id) << " " << c.w << "x" << c.h);
    BitmapGuard g;
    g.b.colorID = c.id;
    g.b.width = c.w;
    g.b.height = c.h;
    // The pitches start out as rubbish on purpose. Single-plane rows of the table expect 0 in both
    // places, so a value left over from the caller is noticed.
    g.b.pitch[1] = g.b.pitch[2] = 77;  // forced to 0 for single-plane layouts
    // A zero pitch makes the allocator choose the pitches of a planar layout. The 77 left in
    // pitch[2] must be replaced along with it.
    if (c.off1 >= 0) g.b.pitch[1] = 0;
    ASSERT_EQ(MdBitmapAlloc(&g.b), 0);
    s_CheckBlock(g.b, c);
  }
}

// The status tells the reasons apart: 3 for a colour or size that is not supported, 2 for a null
// descriptor and 4 for a block that is too large. A refused request leaves plane[0] null.
TEST(BitmapAlloc, RefusedColoursAndSizes) {
  for (MCOLORID id : {MCOLORID_UYVY, MCOLORID_YVYU, MCOLORID_GRAY16, MCOLORID_GRAY4, MCOLORID_RGB555,
                      MCOLORID_BGR444, MCOLORID_INDEX4, MCOLORID_PLANAR_H2V4, MCOLORID_PLANAR_H3V1, 0x50001A11u,
                      0x50002811u, 0x70000004u, 0x70000005u, 0x70002002u, 0u}) {
    MBITMAP b{};
    b.colorID = id;
    b.width = 16;
    b.height = 16;
    EXPECT_EQ(MdBitmapAlloc(&b), 3) << Hex(id);
    EXPECT_EQ(b.plane[0], nullptr);
  }
  // INT32_MIN is included because it has no positive counterpart, so code that negates a height
  // before testing it could let it through.
  for (auto wh : {std::pair<int32_t, int32_t>{0, 10}, {10, 0}, {-5, 10}, {10, INT32_MIN}}) {
    MBITMAP b{};
    b.colorID = MCOLORID_I420;
    b.width = wh.first;
    b.height = wh.second;
    EXPECT_EQ(MdBitmapAlloc(&b), 3);
    EXPECT_EQ(b.plane[0], nullptr);
  }
  EXPECT_EQ(MdBitmapAlloc(nullptr), 2);
  // Sizes whose block cannot exist on a 32-bit machine fail cleanly.
  MBITMAP big{};
  big.colorID = MCOLORID_ARGB8888;
  big.width = INT32_MAX;
  big.height = INT32_MAX;
  EXPECT_EQ(MdBitmapAlloc(&big), 4);
  EXPECT_EQ(big.plane[0], nullptr);
  big.colorID = MCOLORID_I420;
  // Here 60000 * 60000 * 3 / 2 is 5,400,000,000. Cut to 32 bits this becomes 1,105,032,704, a size
  // that looks plausible, so the product has to be checked before it is narrowed.
  big.width = 60000;  // 5.4 GB
  big.height = 60000;
  EXPECT_EQ(MdBitmapAlloc(&big), 4);
  EXPECT_EQ(big.plane[0], nullptr);
}

TEST(BitmapAlloc, CallerPitches) {
  {
    // Any zero pitch of a planar layout replaces all three.
    BitmapGuard g;
    g.b = MBITMAP{MCOLORID_I420, 100, 50, {128, 0, 64}, {}};
    ASSERT_EQ(MdBitmapAlloc(&g.b), 0);
    s_CheckBlock(g.b, AllocCase{MCOLORID_I420, 100, 50, 112, 56, 56, 10752, 7168, 8960});
  }
  {
    BitmapGuard g;
    // Three usable pitches are kept as given. Luma takes 128 * 64 = 8192 bytes and a chroma plane
    // 64 * 32 = 2048, which puts the second chroma plane at 10240.
    g.b = MBITMAP{MCOLORID_I420, 100, 50, {128, 64, 64}, {}};
    ASSERT_EQ(MdBitmapAlloc(&g.b), 0);
    s_CheckBlock(g.b, AllocCase{MCOLORID_I420, 100, 50, 128, 64, 64, 8192 + 2048 + 2048, 8192, 10240});
  }
  {
    BitmapGuard g;
    // A wider pitch is kept for a single-plane layout, and the block is 256 * 50 = 12800 because
    // RGB565 does not round the height up. The two pitches of 9 have no plane to describe and are
    // cleared.
    g.b = MBITMAP{MCOLORID_RGB565, 100, 50, {256, 9, 9}, {}};
    ASSERT_EQ(MdBitmapAlloc(&g.b), 0);
    s_CheckBlock(g.b, AllocCase{MCOLORID_RGB565, 100, 50, 256, 0, 0, 12800, -1, -1});
  }
  // Pitches that cannot hold a row are refused instead of sizing a block
  // too small for the image.
  struct Bad {
    // Most rows miss the minimum by one byte: 100 pixels of RGB565 need 200, I420 chroma needs 50,
    // and the interleaved NV21 row needs 100. The negative pitches are long enough in magnitude,
    // so they must be refused for their sign.
    MCOLORID id;
    int32_t p0, p1, p2;
  } bad[] = {{MCOLORID_RGB565, 199, 0, 0},  {MCOLORID_RGB565, -400, 0, 0}, {MCOLORID_I420, 99, 50, 50},
             {MCOLORID_I420, 100, 49, 50},  {MCOLORID_I420, 100, 50, -50}, {MCOLORID_YUYV, 199, 0, 0},
             {MCOLORID_NV21, 112, 99, 112}, {MCOLORID_XRGB8888, 399, 0, 0}};
  for (const Bad& c : bad) {
    MBITMAP b{c.id, 100, 50, {c.p0, c.p1, c.p2}, {}};
    EXPECT_EQ(MdBitmapAlloc(&b), 2) << Hex(c.id) << " " << c.p0;
    EXPECT_EQ(b.plane[0], nullptr);
  }
}

TEST(BitmapAlloc, ReallocationReplacesTheBlockAndFreeClearsEverything) {
  MBITMAP b{MCOLORID_I420, 64, 64, {}, {}};
  ASSERT_EQ(MdBitmapAlloc(&b), 0);
  // Marks the old block, so that memory handed out again without being cleared would be noticed
  // below.
  b.plane[0][0] = 9;
  b.colorID = MCOLORID_RGB888;
  // The pitch of the I420 image is still stored here and would be too short for 64 pixels of three
  // bytes. Zero asks for a fresh one, 64 * 3 = 192.
  b.pitch[0] = 0;
  ASSERT_EQ(MdBitmapAlloc(&b), 0);  // the I420 block is freed (ASan checks)
  EXPECT_EQ(b.plane[0][0], 0);
  EXPECT_EQ(b.plane[1], nullptr);  // no pointers into the freed block
  EXPECT_EQ(b.plane[2], nullptr);
  EXPECT_EQ(b.pitch[0], 192);
  // A refused request keeps the block it had.
  uint8_t* kept = b.plane[0];
  // The refusal has to come before the old block is released, otherwise the descriptor would be
  // left pointing at freed memory.
  b.colorID = MCOLORID_UYVY;
  EXPECT_EQ(MdBitmapAlloc(&b), 3);
  EXPECT_EQ(b.plane[0], kept);
  EXPECT_EQ(MdBitmapFree(&b), 0);
  const MBITMAP zero{};
  // Compares the whole descriptor, so freeing must reset the colour, size and pitches as well as
  // the pointers.
  EXPECT_EQ(memcmp(&b, &zero, sizeof b), 0);
  EXPECT_EQ(MdBitmapFree(nullptr), 2);
}

// ---- fills ----------------------------------------------------------------

// Byte-level model of one layout, written from the layout definitions: it
// lists the bytes that a pixel (x, y) of colour (c0, c1, c2) occupies.
struct Write {
  // Counted from plane[0] for chroma bytes too, since the planes share one block.
  size_t offset;
  uint8_t value;
};

// Chroma positions come from the pitches and the rounded height, not from plane[1] and plane[2],
// so a fill that goes through a wrong plane pointer disagrees with the model. With subsampled
// chroma, neighbouring pixels list the same chroma bytes; a rectangle with odd edges therefore
// also changes chroma shared with pixels just outside it.
std::vector<Write> s_PixelBytes(const MBITMAP& b, int x, int y, uint8_t c0, uint8_t c1, uint8_t c2) {
  const MCOLORID id = b.colorID;
  const size_t row = static_cast<size_t>(y) * b.pitch[0];
  const size_t H16 = (static_cast<size_t>(b.height) + 15) & ~size_t(15);
  switch (id) {
    case MCOLORID_RGB565: case MCOLORID_BGR565: {
      // c0 takes the top five bits for both 565 orders. Colour (0x9C, 0x5A, 0xE7) gives 19, 22 and
      // 28, so v is 0x9ADC and the bytes in memory are 0xDC, then 0x9A.
      const uint16_t v = static_cast<uint16_t>((c0 >> 3) << 11 | (c1 >> 2) << 5 | (c2 >> 3));
      return {{row + 2 * x, static_cast<uint8_t>(v & 0xFF)}, {row + 2 * x + 1, static_cast<uint8_t>(v >> 8)}};
    }
    case MCOLORID_RGB888: case MCOLORID_BGR888: case MCOLORID_RGB666: case MCOLORID_BGR666:
      return {{row + 3 * x, c0}, {row + 3 * x + 1, c1}, {row + 3 * x + 2, c2}};
    case MCOLORID_XRGB8888: case MCOLORID_XBGR8888: case MCOLORID_ARGB8888: case MCOLORID_ABGR8888:
      // The fourth byte is expected to be 255 for the X layouts as well as for those with alpha.
      return {{row + 4 * x, c0}, {row + 4 * x + 1, c1}, {row + 4 * x + 2, c2}, {row + 4 * x + 3, 255}};
    case MCOLORID_RGBA8888: case MCOLORID_BGRA8888:
      return {{row + 4 * x, 255}, {row + 4 * x + 1, c0}, {row + 4 * x + 2, c1}, {row + 4 * x + 3, c2}};
    case MCOLORID_INDEX8: case MCOLORID_GRAY8: case 0x64001000:
      return {{row + x, c0}};
    default:
      break;
  }
  // IDs that differ only in the bits 0x3000 share a byte layout, so 0x50001811 is handled as
  // 0x50000811.
  const MCOLORID k = id & ~0x3000u;
  // The string spells the byte order of a four-byte group that holds two pixels.
  const char* packed = k == MCOLORID_YUYV ? "YUYV" : k == MCOLORID_YVYU ? "YVYU" : k == MCOLORID_UYVY ? "UYVY"
                       : k == MCOLORID_VYUY ? "VYUY" : nullptr;
  if (packed) {
    std::vector<Write> out;
    int ys = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t at = row + (x / 2) * 4 + i;
      if (packed[i] == 'Y') {
        // Counts the Y bytes passed so far: an even x owns the first and an odd x the second. In
        // YUYV, x = 3 falls in the group at byte 4, so its c0 goes to byte 6, while c1 and c2 go
        // to bytes 5 and 7, shared with x = 2.
        if (ys++ == x % 2) out.push_back({at, c0});
      } else {
        out.push_back({at, packed[i] == 'U' ? c1 : c2});
      }
    }
    return out;
  }
  std::vector<Write> out{{row + x, c0}};
  // Chroma starts after the rounded-up luma rows, not after the visible ones. A 7-row image with a
  // pitch of 16 has it at 16 * 16 = 256.
  const size_t chroma = static_cast<size_t>(b.pitch[0]) * H16;
  if (k == MCOLORID_NV12 || k == MCOLORID_NV21) {
    const size_t at = chroma + static_cast<size_t>(y / 2) * b.pitch[1] + (x / 2) * 2;
    out.push_back({at, k == MCOLORID_NV12 ? c1 : c2});
    out.push_back({at + 1, k == MCOLORID_NV12 ? c2 : c1});
    return out;
  }
  // The low two hex digits hold the horizontal and vertical chroma steps less one, so 0x811 gives
  // 2 and 2.
  const int h = static_cast<int>((k >> 4) & 0xF) + 1, v = static_cast<int>(k & 0xF) + 1;
  const size_t second = chroma + static_cast<size_t>(b.pitch[1]) * (H16 / v);
  const bool vFirst = (k & 0x200) != 0;
  // For a 13 x 7 image in 0x50001811 the pitches are 16 and 8, and the chroma planes start at 256
  // and 320. Pixel (3, 2) has cpos 1 * 8 + 1 = 9, so c1 goes to byte 265 and c2 to byte 329. With
  // bit 0x200 set the two would trade places.
  const size_t cpos = static_cast<size_t>(y / v) * b.pitch[1] + x / h;
  out.push_back({(vFirst ? second : chroma) + cpos, c1});
  out.push_back({(vFirst ? chroma : second) + cpos, c2});
  return out;
}

TEST(FillColorFast, WritesEveryAcceptedLayoutAndNothingOutsideTheRectangle) {
  const MCOLORID ids[] = {MCOLORID_RGB565, MCOLORID_BGR565, MCOLORID_RGB888, MCOLORID_BGR888,
                          MCOLORID_RGB666, MCOLORID_BGR666,
                          MCOLORID_XRGB8888, MCOLORID_XBGR8888, MCOLORID_ARGB8888, MCOLORID_ABGR8888,
                          MCOLORID_RGBA8888, MCOLORID_BGRA8888, MCOLORID_INDEX8, MCOLORID_GRAY8, 0x64001000,
                          MCOLORID_YUYV, MCOLORID_YVYU, MCOLORID_UYVY, MCOLORID_VYUY, 0x50001010,
                          MCOLORID_I444, MCOLORID_I440, MCOLORID_I422, MCOLORID_I420, 0x50001811, MCOLORID_YV12,
                          MCOLORID_I411, MCOLORID_PLANAR_H1V4, MCOLORID_NV12, MCOLORID_NV21, 0x70001002};
  // Odd edges cut through pixel pairs and chroma samples. The set covers an inner area, the whole
  // image, a single pixel, a single row, and the last column, whose pair has no second visible
  // pixel.
  const MRECT rects[] = {{3, 2, 10, 6}, {0, 0, 13, 7}, {4, 3, 5, 4}, {1, 1, 12, 2}, {12, 0, 13, 7}};
  const uint8_t colours[][3] = {{255, 0, 0}, {1, 2, 3}, {0x9C, 0x5A, 0xE7}};
  for (MCOLORID id : ids) {
    for (const MRECT& r : rects) {
      for (const auto& col : colours) {
        SCOPED_TRACE(testing::Message() << Hex(id) << " rect " << r.left << "," << r.top
                                        << "," << r.right << "," << r.bottom << " colour " << int(col[0]));
        // 13 x 7 pixels; packed layouts the allocator does not take get a
        // hand-made descriptor.
        MBITMAP b{id, 13, 7, {}, {}};
        std::vector<uint8_t> own;
        if (MdBitmapAlloc(&b) == 3) {
          // Thirteen pixels need seven pairs of four bytes, hence 28 bytes a row, and sixteen rows
          // match the height rounding of the model.
          own.assign(28 * 16, 0);
          b = MBITMAP{id, 13, 7, {28, 0, 0}, {own.data(), nullptr, nullptr}};
        }
        const size_t size = own.empty() ? malloc_usable_size(b.plane[0]) : own.size();
        // The expectation starts as a copy of the present contents, including spare bytes that the
        // heap may have added after the block. Bytes that the model does not list must therefore
        // keep their value.
        std::vector<uint8_t> want(b.plane[0], b.plane[0] + size);
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x)
            for (const Write& w : s_PixelBytes(b, x, y, col[0], col[1], col[2])) {
              // Stops before a wrong offset from the model could write past the end of the
              // expected copy.
              ASSERT_LT(w.offset, size);
              want[w.offset] = w.value;
            }
        EXPECT_EQ(FillColorFast(&b, col[0], col[1], col[2], &r), 0);
        EXPECT_TRUE(memcmp(want.data(), b.plane[0], size) == 0);
        // The hand-made descriptor points into a vector, which releases that memory itself;
        // passing it to MdBitmapFree would free it twice.
        if (own.empty()) MdBitmapFree(&b);
      }
    }
  }
}

TEST(FillColorFast, RedIn565AndOpaqueAlphaIn8888) {
  BitmapGuard g;
  g.b = MBITMAP{MCOLORID_RGB565, 4, 2, {}, {}};
  ASSERT_EQ(MdBitmapAlloc(&g.b), 0);
  const MRECT all{0, 0, 4, 2};
  ASSERT_EQ(FillColorFast(&g.b, 255, 0, 0, &all), 0);
  for (int i = 0; i < 8; ++i) {
    uint16_t v;
    // memcpy reads the 16-bit pixel without depending on the alignment of the address. Index 5,
    // for instance, is row 1, column 1.
    memcpy(&v, g.b.plane[0] + (i / 4) * g.b.pitch[0] + (i % 4) * 2, 2);
    EXPECT_EQ(v, 0xF800);
  }
  BitmapGuard x;
  x.b = MBITMAP{MCOLORID_XRGB8888, 2, 1, {}, {}};
  ASSERT_EQ(MdBitmapAlloc(&x.b), 0);
  const MRECT one{1, 0, 2, 1};
  ASSERT_EQ(FillColorFast(&x.b, 1, 2, 3, &one), 0);
  // The pixel to the left stays zero in its fourth byte too, so the fill may not set alpha outside
  // the rectangle.
  const uint8_t want[8] = {0, 0, 0, 0, 1, 2, 3, 255};
  EXPECT_EQ(memcmp(x.b.plane[0], want, 8), 0);
}

TEST(FillColorFast, RefusalsAndEmptyRectangles) {
  BitmapGuard g;
  g.b = MBITMAP{MCOLORID_RGB888, 10, 10, {}, {}};
  ASSERT_EQ(MdBitmapAlloc(&g.b), 0);
  // Covers edges outside the image and edges in reverse order. With left at INT32_MIN, right minus
  // left overflows 32 bits, so the edges have to be tested before a width is computed.
  const MRECT bad[] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {0, 0, 11, 5}, {0, 0, 5, 11},
                       {6, 0, 5, 5},  {0, 6, 5, 5},  {11, 0, 12, 1}, {INT32_MIN, 0, 5, 5}};
  for (const MRECT& r : bad) EXPECT_EQ(FillColorFast(&g.b, 1, 2, 3, &r), 2) << r.left << "," << r.top;
  const MRECT ok{0, 0, 10, 10};
  EXPECT_EQ(FillColorFast(nullptr, 1, 2, 3, &ok), 2);
  EXPECT_EQ(FillColorFast(&g.b, 1, 2, 3, nullptr), 2);
  // An empty rectangle succeeds without drawing, even at (10, 10), where the edges lie on the
  // limit but no pixel exists.
  const MRECT empty[] = {{3, 3, 3, 8}, {3, 3, 8, 3}, {10, 10, 10, 10}};
  for (const MRECT& r : empty) EXPECT_EQ(FillColorFast(&g.b, 1, 2, 3, &r), 0);
  // A row of ten 3-byte pixels is 30 bytes, rounded up to 32, so the ten rows take 320 bytes.
  // Neither the refusals nor the empty rectangles may have changed them.
  for (int i = 0; i < 320; ++i) ASSERT_EQ(g.b.plane[0][i], 0);

  // Layouts without a defined fill are refused, not silently skipped.
  for (MCOLORID id : {MCOLORID_RGB555, MCOLORID_RGB444, MCOLORID_INDEX4,
                      MCOLORID_GRAY16, MCOLORID_GRAY1, 0x50000000u, 0x50000110u, MCOLORID_PLANAR_H2V4 + 0x1u,
                      0x70000004u, 0u}) {
    std::vector<uint8_t> mem(256, 0);
    MBITMAP b{id, 8, 8, {32, 32, 32}, {mem.data(), mem.data(), mem.data()}};
    EXPECT_EQ(FillColorFast(&b, 1, 2, 3, &ok), 2);  // rect outside 8 x 8 first
    const MRECT in{0, 0, 8, 8};
    // Pitches, planes and rectangle are acceptable this time, so the colour is the remaining
    // reason to refuse.
    EXPECT_EQ(FillColorFast(&b, 1, 2, 3, &in), 3) << Hex(id);
    EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), 256);
  }
  // Descriptors that cannot hold the rectangle.
  std::vector<uint8_t> mem(1024, 0);
  const MRECT in{0, 0, 8, 8};
  MBITMAP noPixels{MCOLORID_RGB565, 8, 8, {16, 0, 0}, {nullptr, nullptr, nullptr}};
  EXPECT_EQ(FillColorFast(&noPixels, 1, 2, 3, &in), 2);
  // Eight pixels of two bytes need 16, one more than this pitch.
  MBITMAP narrow{MCOLORID_RGB565, 8, 8, {15, 0, 0}, {mem.data(), nullptr, nullptr}};
  EXPECT_EQ(FillColorFast(&narrow, 1, 2, 3, &in), 2);
  // The luma plane is usable here, so the missing chroma plane must be found before the first luma
  // byte is written; the count at the end of the test would reveal a half-done fill.
  MBITMAP noChroma{MCOLORID_I420, 8, 8, {16, 8, 8}, {mem.data(), mem.data() + 256, nullptr}};
  EXPECT_EQ(FillColorFast(&noChroma, 1, 2, 3, &in), 2);
  // Eight pixels share four interleaved pairs, which need 8 bytes where the pitch gives 7.
  MBITMAP thinChroma{MCOLORID_NV21, 8, 8, {16, 7, 7}, {mem.data(), mem.data() + 257, mem.data() + 256}};
  EXPECT_EQ(FillColorFast(&thinChroma, 1, 2, 3, &in), 2);
  EXPECT_EQ(std::count(mem.begin(), mem.end(), 0), 1024);
}

// ---- fit and zoom -------------------------------------------------------------

TEST(FitSize, BoxRatiosPickTheDecidingSide) {
  struct Case {
    // For 800 x 400 in a 400 x 300 box, the ratios in 1/1024 steps are 2048 for the width and 1365
    // for the height. Fitting in follows the larger and gives 400 x 200; covering the box follows
    // the smaller and gives 600 x 300.
    bool fitIn;
    int32_t boxW, boxH, w, h;
    int32_t outW, outH;
    // Taken from the side that followed, after rounding: 200 / 400 = 0.5 when fitting in, 600 /
    // 800 = 0.75 when covering.
    double scale;
  } cases[] = {
      {true, 400, 300, 800, 400, 400, 200, 0.5},
      {false, 400, 300, 800, 400, 600, 300, 0.75},
      {true, 400, 300, 300, 200, 300, 200, 1.0},
      {false, 400, 300, 400, 300, 400, 300, 1.0},
      {true, 400, 300, 400, 900, 133, 300, 133.0 / 400},  // 400 * 1024 / 3072
      // Tiny sizes against a large box: the truncated ratio is 0.
      {false, 2000, 2000, 1, 3000, 2000, 6000000, 2000.0},
      {false, 2000, 2000, 3000, 1, 6000000, 2000, 2000.0},
      {true, 1, 1, 5000, 3, 1, 1, 1.0 / 3},
      {true, 1, 1, 3, 5000, 1, 1, 1.0 / 3},
  };
  for (const Case& c : cases) {
    int32_t w = c.w, h = c.h;
    // An impossible scale, so a call that forgets to store its result cannot pass.
    double scale = -1;
    ASSERT_EQ(_CalcFitImageSize(c.boxW, c.boxH, &w, &h, &scale, c.fitIn ? 1 : 0), 0);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
    EXPECT_DOUBLE_EQ(scale, c.scale);
    // Width and height are both input and output, so they are reset before the named variants run.
    // These must agree with the flag version and accept a null scale pointer.
    w = c.w, h = c.h;
    ASSERT_EQ((c.fitIn ? MdUtilsCalcFitinSize : MdUtilsCalcFitoutSize)(c.boxW, c.boxH, &w, &h, nullptr), 0);
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
}

TEST(FitSize, RefusesSizesThatCannotBeFitted) {
  struct Case {
    int32_t boxW, boxH, w, h;
  } cases[] = {{0, 100, 50, 50}, {100, 0, 50, 50}, {-1, 100, 500, 50}, {100, 100, 0, 500},
               {100, 100, 500, 0}, {100, 100, -4, 500}};
  for (const Case& c : cases)
    for (int fitIn : {0, 1}) {
      // Refused sizes must come back unchanged in both modes.
      int32_t w = c.w, h = c.h;
      EXPECT_EQ(_CalcFitImageSize(c.boxW, c.boxH, &w, &h, nullptr, fitIn), 2);
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  int32_t w = 1;
  EXPECT_EQ(MdUtilsCalcFitinSize(10, 10, &w, nullptr, nullptr), 2);
  EXPECT_EQ(MdUtilsCalcFitoutSize(10, 10, nullptr, &w, nullptr), 2);
}

TEST(FitSize, RandomSizesFitOrCoverTheBox) {
  std::mt19937 rng(99);
  auto pick = [&](int maxLog) {
    // Picks a random power of two first and then a value up to it, so small sizes turn up about as
    // often as large ones. With maxLog 14 the result lies between 1 and 16384.
    return 1 + static_cast<int32_t>(rng() % (1u << (1 + rng() % maxLog)));
  };
  for (int i = 0; i < 5000; ++i) {
    const int32_t boxW = pick(14), boxH = pick(14), w0 = pick(20), h0 = pick(20);
    for (bool fitIn : {true, false}) {
      int32_t w = w0, h = h0;
      double scale = 0;
      ASSERT_EQ(_CalcFitImageSize(boxW, boxH, &w, &h, &scale, fitIn), 0);
      ASSERT_GE(w, 1);
      ASSERT_GE(h, 1);
      // An image that already fits is left alone in both modes, so covering does not enlarge it.
      if (w0 <= boxW && h0 <= boxH) {
        ASSERT_TRUE(w == w0 && h == h0 && scale == 1.0);
        continue;
      }
      // One side meets the box edge and the other follows the aspect ratio
      // (within the 1/1024 steps of the ratio); the scale is the ratio of
      // the side that followed.
      const auto follows = [&](bool widthSide) {
        if ((widthSide ? w : h) != (widthSide ? boxW : boxH)) return false;
        const double exact = widthSide ? double(h0) * boxW / w0 : double(w0) * boxH / h0;
        const int32_t other = widthSide ? h : w;
        const double ratio =
            widthSide ? std::floor(double(w0) * 1024 / boxW) : std::floor(double(h0) * 1024 / boxH);
        // Allows one pixel for rounding plus the error from cutting the ratio to a whole number.
        // For 800 x 400 scaled to a height of 300, the ratio is 1365 and the tolerance 1 + 600 * 2
        // / 1365, about 1.88. A ratio of 0 adds no allowance, so such sizes must be computed
        // without it.
        const double tol = 1.0 + exact * (ratio >= 1 ? 2.0 / ratio : 0.0);
        // Results are held between 1 and INT32_MAX. A 1 x 1048576 image widened to 16384 would
        // need a height of 17179869184, so INT32_MAX is the accepted answer.
        const bool near = exact >= INT32_MAX - tol ? other == INT32_MAX || other >= exact - tol
                                                  : std::fabs(other - std::max(1.0, exact)) <= tol;
        const double s = widthSide ? double(h) / h0 : double(w) / w0;
        return near && scale == s;
      };
      // Either side may have decided the size, so both readings are tried and one has to match.
      EXPECT_TRUE(follows(true) || follows(false)) << w0 << "x" << h0 << " box " << boxW << "x" << boxH << " -> "
                                                    << w << "x" << h << " scale " << scale;
      if (fitIn) {
        EXPECT_LE(w, boxW);
        EXPECT_LE(h, boxH);
      } else {
        EXPECT_GE(w, boxW);
        EXPECT_GE(h, boxH);
      }
    }
  }
}

TEST(ZoomSize, RegionAndSizeRounding) {
  struct Case {
    // The expected edges equal the product plus 0.5, cut toward zero: 41 * 0.5 = 20.5 becomes 21,
    // while -4 * 0.5 = -2.0 becomes -1.5 and then -1. Products outside the 32-bit range stop at
    // its limits.
    MRECT in;
    double factor;
    MRECT out;
  } cases[] = {
      {{10, 20, 30, 41}, 0.5, {5, 10, 15, 21}},
      {{-3, -4, 3, 4}, 0.5, {-1, -1, 2, 2}},  // -1.0 and -1.5 truncate to -1
      {{0, 0, 640, 480}, 0.125, {0, 0, 80, 60}},
      {{1, 1, 1000000, 1000000}, 1e9, {1000000000, 1000000000, INT32_MAX, INT32_MAX}},
      {{-1000000, 0, 0, 0}, 1e9, {INT32_MIN, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MRECT r = c.in;
    ASSERT_EQ(MdUtilsCalcZoomRegion(&r, c.factor), 0);
    EXPECT_TRUE(r.left == c.out.left && r.top == c.out.top && r.right == c.out.right && r.bottom == c.out.bottom)
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  MRECT r{1, 2, 3, 4};
  EXPECT_EQ(MdUtilsCalcZoomRegion(nullptr, 2.0), 2);
  // Converting NaN or infinity to an integer is undefined in C++, so such factors are refused
  // before the rectangle changes.
  EXPECT_EQ(MdUtilsCalcZoomRegion(&r, std::numeric_limits<double>::quiet_NaN()), 2);
  EXPECT_EQ(MdUtilsCalcZoomRegion(&r, std::numeric_limits<double>::infinity()), 2);
  EXPECT_EQ(r.right, 3);

  struct SizeCase {
    // Sizes round like the edges, 7 * 1.5 = 10.5 giving 11, but do not drop below 1. Zero and
    // negative factors therefore yield 1 x 1 instead of an error.
    int32_t w, h;
    double factor;
    int32_t outW, outH;
  } sizes[] = {{3, 3, 0.1, 1, 1}, {100, 7, 1.5, 150, 11}, {100, 100, -2.0, 1, 1}, {5, 9, 0.0, 1, 1},
               {1000, 1000, 1e12, INT32_MAX, INT32_MAX}};
  for (const SizeCase& c : sizes) {
    int32_t w = c.w, h = c.h;
    ASSERT_EQ(MdUtilsCalcZoomSize(&w, &h, c.factor), 0);
    EXPECT_EQ(w, c.outW) << c.w << " * " << c.factor;
    EXPECT_EQ(h, c.outH) << c.h << " * " << c.factor;
  }
  int32_t w = 1;
  EXPECT_EQ(MdUtilsCalcZoomSize(&w, nullptr, 1.0), 2);
  Label_mdutils_4_0_48_05122011();
}

}  // namespace

namespace {

// A descriptor over pixels that are never touched: the check reads only
// the fields.
uint8_t* At(uintptr_t address) { return reinterpret_cast<uint8_t*>(address); }

// The default address merely has to be non-null and far from both ends of the address space; cases
// about null or wrapping pass their own.
MBITMAP Packed(MCOLORID id, int32_t w, int32_t h, int32_t pitch, uintptr_t plane = 0x10000) {
  MBITMAP b{};
  b.colorID = id, b.width = w, b.height = h, b.pitch[0] = pitch, b.plane[0] = At(plane);
  return b;
}

MBITMAP Planar(MCOLORID id, int32_t w, int32_t h, int32_t p0, int32_t p1, int32_t p2) {
  MBITMAP b = Packed(id, w, h, p0);
  b.pitch[1] = p1, b.pitch[2] = p2, b.plane[1] = At(0x40000), b.plane[2] = At(0x50000);
  return b;
}

}  // namespace

// Ties the two functions together: a layout the allocator chooses by itself must satisfy the
// descriptor check.
TEST(BitmapCheck, EveryAllocatedLayoutPasses) {
  for (const AllocCase& c : kAllocCases) {
    BitmapGuard g;
    g.b.colorID = c.id, g.b.width = c.w, g.b.height = c.h;
    ASSERT_EQ(MdBitmapAlloc(&g.b), MRC_OK) << Hex(c.id);
    EXPECT_EQ(MdBitmapCheck(&g.b), MRC_OK) << Hex(c.id) << " " << c.w << "x" << c.h;
  }
}

TEST(BitmapCheck, TableOfDescriptors) {
  // An 8 x 4 RGB565 image with a pitch of 16 spans 64 bytes. Starting at top - 63 its last byte is
  // the highest address, and starting one byte later it wraps to 0. With a pitch of -16 the last
  // row begins 48 bytes below plane[0], so a start at 40 runs below address 0.
  const uintptr_t top = UINTPTR_MAX;
  struct Case {
    const char* what;
    // Row minimums round up to whole units: 5 YUYV pixels need three pairs or 12 bytes, 9 one-bit
    // pixels need 2 bytes, and 5 NV12 pixels need 6 chroma bytes. Unlike the allocator, the check
    // accepts a negative pitch.
    MBITMAP b;
    MRESULT rc;
  } cases[] = {
      {"tight RGB888", Packed(MCOLORID_RGB888, 7, 5, 21), MRC_OK},
      {"RGB888 row one byte short", Packed(MCOLORID_RGB888, 7, 5, 20), MRC_INVALID_PARAM},
      {"zero pitch", Packed(MCOLORID_RGB565, 7, 5, 0), MRC_INVALID_PARAM},
      {"pitch INT_MIN", Packed(MCOLORID_RGB565, 7, 5, INT_MIN), MRC_INVALID_PARAM},
      {"zero width", Packed(MCOLORID_RGB565, 0, 5, 14), MRC_INVALID_PARAM},
      {"negative height", Packed(MCOLORID_RGB565, 7, -5, 14), MRC_INVALID_PARAM},
      {"height INT_MIN", Packed(MCOLORID_RGB565, 7, INT_MIN, 14), MRC_INVALID_PARAM},
      {"no plane", Packed(MCOLORID_RGB565, 7, 5, 14, 0), MRC_INVALID_PARAM},
      {"width INT_MAX in 32 bits", Packed(MCOLORID_ARGB8888, INT_MAX, 1, INT_MAX), MRC_INVALID_PARAM},
      {"rows past the address space", Packed(MCOLORID_GRAY8, 1, INT_MAX, 4), MRC_INVALID_PARAM},
      {"last row wraps", Packed(MCOLORID_RGB565, 8, 4, 16, top - 62), MRC_INVALID_PARAM},
      {"last byte at the top", Packed(MCOLORID_RGB565, 8, 4, 16, top - 63), MRC_OK},
      {"rows going up", Packed(MCOLORID_RGB565, 8, 4, -16, 0x10000), MRC_OK},
      {"rows going up below address 0", Packed(MCOLORID_RGB565, 8, 4, -16, 40), MRC_INVALID_PARAM},
      {"YUYV odd width, whole pairs", Packed(MCOLORID_YUYV, 5, 3, 12), MRC_OK},
      {"YUYV odd width, half a pair", Packed(MCOLORID_YUYV, 5, 3, 10), MRC_INVALID_PARAM},
      {"GRAY1 nine pixels in two bytes", Packed(MCOLORID_GRAY1, 9, 3, 2), MRC_OK},
      {"GRAY1 nine pixels in one byte", Packed(MCOLORID_GRAY1, 9, 3, 1), MRC_INVALID_PARAM},
      {"INDEX4 three pixels in two bytes", Packed(MCOLORID_INDEX4, 3, 3, 2), MRC_OK},
      {"INDEX4 three pixels in one byte", Packed(MCOLORID_INDEX4, 3, 3, 1), MRC_INVALID_PARAM},
      {"unknown ID, one byte a row", Packed(0x12345678, 9, 3, 1), MRC_OK},
      {"unknown ID, zero pitch", Packed(0x12345678, 9, 3, 0), MRC_INVALID_PARAM},
      {"I420 odd width", Planar(MCOLORID_I420, 5, 5, 5, 3, 3), MRC_OK},
      {"I420 chroma row short", Planar(MCOLORID_I420, 5, 5, 5, 2, 3), MRC_INVALID_PARAM},
      {"I420 full range chroma row short", Planar(MCOLORID_I420 | 0x1000, 5, 5, 5, 3, 2), MRC_INVALID_PARAM},
      {"I422 chroma of half width", Planar(MCOLORID_I422, 8, 4, 8, 4, 4), MRC_OK},
      {"I444 chroma of half width", Planar(MCOLORID_I444, 8, 4, 8, 4, 4), MRC_INVALID_PARAM},
      {"NV21 interleaved row", Planar(MCOLORID_NV21, 6, 4, 6, 6, 6), MRC_OK},
      {"NV21 interleaved row short", Planar(MCOLORID_NV21, 6, 4, 6, 5, 6), MRC_INVALID_PARAM},
      {"NV12 odd width", Planar(MCOLORID_NV12, 5, 4, 5, 6, 6), MRC_OK},
      {"NV12 odd width, pair cut", Planar(MCOLORID_NV12, 5, 4, 5, 5, 5), MRC_INVALID_PARAM},
  };
  for (Case& c : cases) EXPECT_EQ(MdBitmapCheck(&c.b), c.rc) << c.what;
  EXPECT_EQ(MdBitmapCheck(nullptr), MRC_INVALID_PARAM);
  MBITMAP noChroma = Planar(MCOLORID_I420, 6, 4, 6, 3, 3);
  noChroma.plane[2] = nullptr;
  EXPECT_EQ(MdBitmapCheck(&noChroma), MRC_INVALID_PARAM);
  MBITMAP chromaWraps = Planar(MCOLORID_I420, 6, 4, 6, 3, 3);
  // Two chroma rows of 3 bytes span 6 bytes, but just 5 remain from here to the highest address,
  // so the chroma planes need the same wrap test as luma.
  chromaWraps.plane[1] = At(top - 4);
  EXPECT_EQ(MdBitmapCheck(&chromaWraps), MRC_INVALID_PARAM);
}
