// Odd and tiny frames made by the toolkit's own allocator (4:2:0 chroma of
// width / 2 x height / 2, truncating): every routine that walks a layout
// writes each sample the frame owns and not one byte more (the sanitizer
// build sees the block's end, the process heap being the memory context;
// the pitch padding and the odd last column are checked byte by byte).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/diffmap.h"
#include "imaging/localblend.h"
#include "imaging/maskcopy.h"
#include "imaging/meshwarp.h"
#include "imaging/offscreen.h"
#include "imaging/seamsmooth.h"

namespace {

// Samples made by fillSamples run from 20 to 159, so 165 is never one of them. A sample byte still
// holding it was not written, and a padding byte holding anything else was.
constexpr uint8_t kSentinel = 0xA5;
const uint32_t kLayouts[] = {0x601, 0x801, 0x802, 0x603, 0x501};

std::string name(uint32_t f, int32_t w, int32_t h) {
  char b[48];
  std::snprintf(b, sizeof b, "0x%03x %dx%d", unsigned(f), int(w), int(h));
  return b;
}

// An image from ZELKCreateImage_XEL over the process heap, its whole block
// known, and which of its bytes are samples.
struct Img {
  // The block holds the planes back to back, each pitch * rows bytes long. The rows come from a
  // second header set up with the same size and format: 5x3 in 0x601 gives 8 * 3 + 4 * 1 + 4 * 1 =
  // 32 bytes.
  PIXB_OFFSCREEN* p = nullptr;
  int32_t rows[3] = {};
  size_t bytes = 0;
  // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
  // used in a constructor.
  Img(int32_t w, int32_t h, uint32_t f) {
    EXPECT_EQ(ZELKCreateImage_XEL(&p, w, h, f, nullptr), 0) << name(f, w, h);
    PIXB_OFFSCREEN probe{};
    SetImageHeaderReturnHeight(&probe, w, h, f, rows);
    for (int i = 0; i < 3; ++i) bytes += size_t(probe.pitch[i]) * rows[i];
  }
  // The destructor frees the image, so a copy would free the same block twice.
  Img(const Img&) = delete;
  ~Img() { ZELKFreeImage_XEL(&p, nullptr); }
  uint8_t* block() const { return p->plane[0]; }
  // 1 for the bytes of luma and chroma samples, 0 for padding and the stray
  // byte of an odd last column.
  std::vector<uint8_t> owned() const {
    // One flag per byte of the block, indexed like block() itself, so callers can walk both with
    // the same i.
    std::vector<uint8_t> m(bytes, 0);
    const PIXB_CHROMA g = ZELKChromaOf(p->format, p->width, p->height);
    // Turns a plane, row and byte into an offset from the block's start: the distance of the plane
    // pointer from plane 0, plus whole pitches, plus the byte within the row.
    auto mark = [&](int plane, int32_t row, int32_t byte) {
      m[size_t(p->plane[plane] - block()) + size_t(row) * p->pitch[plane] + byte] = 1;
    };
    for (int32_t y = 0; y < p->height; ++y)
      for (int32_t x = 0; x < p->width; ++x) mark(0, y, p->format == 0x501 ? 2 * x : x);
    for (int32_t r = 0; r < g.rows; ++r)
      for (int32_t c = 0; c < g.cols; ++c) {
        // Three chroma arrangements: packed, with both chroma bytes in plane 0 and two apart
        // because luma takes the even bytes; interleaved, with two adjacent bytes in plane 1; and
        // planar, with one byte at the same column in planes 1 and 2.
        if (p->format == 0x501) {
          mark(0, r, g.byteOf(c));
          mark(0, r, g.byteOf(c) + 2);
        } else if (g.bytesPerSample == 2) {
          mark(1, r, g.byteOf(c));
          mark(1, r, g.byteOf(c) + 1);
        } else {
          mark(1, r, c);
          mark(2, r, c);
        }
      }
    return m;
  }
  // The sentinel goes everywhere first and samples are laid over it, so the padding can be checked
  // later. The seed shifts the pattern: byte 10 with seed 1 is 20 + (370 + 11 + 5) % 140 = 126.
  // Images of one layout with consecutive seeds differ in every sample, by 11 modulo 140.
  void fillSamples(uint32_t seed) {
    std::memset(block(), kSentinel, bytes);
    const std::vector<uint8_t> m = owned();
    for (size_t i = 0; i < bytes; ++i)
      if (m[i]) block()[i] = uint8_t(20 + (i * 37 + seed * 11 + (i / 7) * 5) % 140);  // never the sentinel
  }
  // Snapshot of the whole block, padding included, so comparing two of them also catches writes
  // outside the samples.
  std::vector<uint8_t> copy() const { return std::vector<uint8_t>(block(), block() + bytes); }
};

// Bytes outside the samples kept the sentinel; with `allWritten` every
// sample lost it.
void expectInside(const Img& img, bool allWritten, const std::string& what) {
  // Both counts depend on the contents before the call. The padding must have held the sentinel,
  // and the unwritten count means something only if the samples held it too; a destination
  // prepared with fillSamples therefore passes false for allWritten.
  const std::vector<uint8_t> m = img.owned();
  int32_t strayWrites = 0, unwritten = 0;
  for (size_t i = 0; i < img.bytes; ++i) {
    if (!m[i] && img.block()[i] != kSentinel) ++strayWrites;
    if (m[i] && img.block()[i] == kSentinel) ++unwritten;
  }
  EXPECT_EQ(strayWrites, 0) << what << ": bytes outside the samples written";
  if (allWritten) {
    EXPECT_EQ(unwritten, 0) << what << ": samples left unwritten";
  }
}

// Owns the four offset arrays that g points into, so it has to outlive the calls that use g. A
// copied Grid would still point at the arrays of the original.
struct Grid {
  std::vector<int32_t> ox, oy, sx, sy;
  MeshGrid g{};
  // Each node gets the same offset, stored as pixels * 256: a dyPixels of -4 becomes -1024 in all
  // gw * gh entries of oy.
  Grid(int32_t gw, int32_t gh, int32_t dxPixels, int32_t dyPixels)
      : ox(size_t(gw) * gh, dxPixels * 256), oy(size_t(gw) * gh, dyPixels * 256),
        sx(size_t(gw) * gh, 0), sy(size_t(gw) * gh, 0) {
    g = MeshGrid{ox.data(), oy.data(), sx.data(), sy.data(), 8, 12, 128, 127, gw, gh};
  }
};

// Starts at 5, the narrowest width the warp accepts; the refusal test below covers the widths
// under it.
const int32_t kSides[] = {5, 6, 7, 8, 9, 63, 65};

TEST(OddFrames, WholeImageMeshWarpWritesEverySampleAndNothingElse) {
  for (uint32_t f : {0x601u, 0x801u, 0x802u, 0x603u, 0x501u, 0x604u})
    for (int32_t w : kSides)
      for (int32_t h : {2, 3, 5, 8, 9, 63, 65})
        for (int32_t dy : {0, -4}) {
          Img src(w, h, f), dst(w, h, f);
          src.fillSamples(1);
          std::memset(dst.block(), kSentinel, dst.bytes);
          Grid grid(3, 3, 0, dy);
          MRECT r = {0, 0, w, h};
          ASSERT_EQ(meshWarpRect(&grid.g, src.p, dst.p, &r, MESHWARP_IMAGE), 0) << name(f, w, h);
          expectInside(dst, true, name(f, w, h) + " offset rows " + std::to_string(dy));
          // No offset: chroma samples are copied as they are.
          const PIXB_CHROMA g = ZELKChromaOf(f, w, h);
          if (dy == 0 && f != 0x501 && f != 0x604 && g.rows) {
            // Compares the far corner of the chroma grid, the last column of the last row, where a
            // truncated odd size is most easily miscounted. For interleaved chroma byteOf gives
            // the position of the pair's first byte.
            const int32_t last = g.byteOf(g.cols - 1);
            EXPECT_EQ(dst.p->plane[1][size_t(g.rows - 1) * dst.p->pitch[1] + last],
                      src.p->plane[1][size_t(g.rows - 1) * src.p->pitch[1] + last])
                << name(f, w, h);
          }
        }
}

// Frames too small for the warp's bilinear groups are refused untouched.
TEST(OddFrames, TinyFramesAreRefusedByTheWarp) {
  for (uint32_t f : {0x601u, 0x801u, 0x802u, 0x603u, 0x501u, 0x604u})
    for (int32_t w = 1; w <= 9; ++w)
      for (int32_t h = 1; h <= 9; ++h) {
        // Leaves out the sizes the warp accepts. Of the 81 sizes per format, 41 remain: widths 1
        // to 4 at each height, and widths 5 to 9 at height 1.
        if (w >= 5 && h >= 2) continue;
        Img src(w, h, f), dst(w, h, f);
        src.fillSamples(7);
        std::memset(dst.block(), kSentinel, dst.bytes);
        Grid grid(3, 3, 0, 0);
        MRECT r = {0, 0, w, h};
        EXPECT_EQ(meshWarpRect(&grid.g, src.p, dst.p, &r, MESHWARP_IMAGE), 2) << name(f, w, h);
        EXPECT_EQ(dst.copy(), std::vector<uint8_t>(dst.bytes, kSentinel)) << name(f, w, h);
      }
}

TEST(OddFrames, MaskedCopyOfTheWholeFrameCopiesEachSampleOnce) {
  using Copy = MRESULT (*)(const PIXB_OFFSCREEN*, const MRECT*, PIXB_OFFSCREEN*, const MRECT*,
                           const uint8_t*, int32_t, int32_t);
  // Pairs each layout with its own copy routine, because the routine is chosen by the caller here
  // and not from the image's format.
  const struct {
    uint32_t f;
    Copy copy;
  } cases[] = {{0x601, ZELKCopyImageWithMask_I420}, {0x801, ZELKCopyImageWithMask_NV12},
               {0x802, ZELKCopyImageWithMask_NV21}, {0x603, ZELKCopyImageWithMask_422P},
               {0x501, ZELKCopyImageWithMask_YUYV}};
  for (const auto& c : cases)
    for (int32_t w : {1, 2, 3, 5, 7, 9, 65})
      for (int32_t h : {1, 2, 3, 7, 9, 63}) {
        Img src(w, h, c.f), dst(w, h, c.f);
        src.fillSamples(2);
        std::memset(dst.block(), kSentinel, dst.bytes);
        std::vector<uint8_t> mask(size_t(w) * h, 255);
        const MRECT r = {0, 0, w, h};
        ASSERT_EQ(c.copy(src.p, &r, dst.p, &r, mask.data(), w, 1), 0) << name(c.f, w, h);
        // Every sample equals the source's; YUYV's stray byte of an odd last
        // pixel goes with that pixel.
        const std::vector<uint8_t> m = src.owned();
        // Source and destination share size and format, so the same offset i names the same sample
        // in both. Mismatches are counted to give one message per frame instead of one per byte.
        int32_t wrong = 0;
        for (size_t i = 0; i < src.bytes; ++i)
          if (m[i] && dst.block()[i] != src.block()[i]) ++wrong;
        EXPECT_EQ(wrong, 0) << name(c.f, w, h);
        // YUYV is left out because owned() does not mark the second byte of an odd last pixel, and
        // expectInside would report its copy as a stray write.
        if (c.f != 0x501) {
          expectInside(dst, true, name(c.f, w, h));
        }
      }
}

TEST(OddFrames, SeamSmoothingStaysInsideTheChromaGrid) {
  for (uint32_t f : kLayouts)
    for (int32_t w : {5, 7, 9, 65})
      for (int32_t h : {5, 7, 9, 63})
        for (int32_t N : {1, 2}) {
          Img dst(w, h, f);
          dst.fillSamples(3);
          // Region sides are even and still fit the frame after multiplying by N: a width of 9
          // with N = 2 gives 2 * (9 / 4) = 4, and 4 * 2 = 8 stays within 9.
          const int32_t rw = 2 * (w / (2 * N)), rh = 2 * (h / (2 * N));
          if (rw <= 0 || rh <= 0) continue;
          std::vector<uint8_t> M1(size_t(rw) * rh, 255), M2(size_t(rw) * rh, 255), layers(size_t(rw) * rh, 1);
          PIXB_OFFSCREEN patch{};
          patch.format = 0x604;
          patch.width = rw;
          patch.height = rh;
          edgeSmooth_Localblend(nullptr, dst.p, M1.data(), M2.data(), N, rw, rh, rw, rh, &patch, 0, 0,
                                rw, rh, 0, 0, rw, rh, layers.data());
          expectInside(dst, false, name(f, w, h) + " N " + std::to_string(N));
        }
}

// Mean of a constant window is the constant: a constant frame stays as it
// is wherever the smoothing reads.
TEST(OddFrames, SeamSmoothingOfAConstantOddFrameKeepsIt) {
  for (uint32_t f : kLayouts) {
    Img dst(9, 7, f);
    std::memset(dst.block(), kSentinel, dst.bytes);
    const std::vector<uint8_t> m = dst.owned();
    for (size_t i = 0; i < dst.bytes; ++i)
      if (m[i]) dst.block()[i] = 77;
    std::vector<uint8_t> M1(4 * 6, 0), M2(4 * 6, 255), layers(4 * 6, 1);
    PIXB_OFFSCREEN patch{};
    patch.width = 4;
    patch.height = 6;
    // Taken over the entire block, so the comparison after the call covers the padding's sentinel
    // as well as the samples' 77.
    const std::vector<uint8_t> before = dst.copy();
    edgeSmooth_Localblend(nullptr, dst.p, M1.data(), M2.data(), 2, 4, 6, 4, 6, &patch, 0, 0, 4, 6, 0,
                          0, 4, 6, layers.data());
    EXPECT_EQ(dst.copy(), before) << name(f, 9, 7);
  }
}

TEST(OddFrames, DifferenceMapsReadOnlyTheChromaTheFrameHas) {
  for (uint32_t f : {0x801u, 0x802u, 0x604u, 0x601u})
    for (int32_t w : {1, 2, 3, 7, 9})
      for (int32_t h : {1, 2, 3, 7, 9}) {
        Img a(w, h, f), b(w, h, f);
        a.fillSamples(4);
        std::memcpy(b.block(), a.block(), a.bytes);
        // Starts at 9, neither of the values 0 and 255 expected later, so a map byte the first
        // call skips shows up.
        std::vector<uint8_t> map(size_t(w) * h, 9);
        int32_t offsets[2] = {-1, -1};
        if (f != 0x601) {
          EXPECT_EQ(ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(a.p, b.p, map.data(), w, 0, 0, 10), 0);
          EXPECT_EQ(map, std::vector<uint8_t>(map.size(), 0)) << name(f, w, h);
        }
        ZELKCalColorDiffMapBW_Pt_RUQ(offsets, a.p, b.p, map.data(), w, 0, 0, 10);
        EXPECT_EQ(map, std::vector<uint8_t>(map.size(), 0)) << name(f, w, h);
        // Luma raised by 30 in the last pixel only: that pixel alone changes.
        b.p->plane[0][size_t(h - 1) * b.p->pitch[0] + w - 1] += 30;
        if (f != 0x601) {
          ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(a.p, b.p, map.data(), w, 0, 0, 10);
          EXPECT_EQ(map.back(), 255) << name(f, w, h);
          EXPECT_EQ(std::count(map.begin(), map.end(), 255), 1) << name(f, w, h);
        }
      }
}

// Tiny frames: the blend either works inside the frame or refuses it with
// 2 and leaves it as it was.
TEST(OddFrames, LocalRotateAndBlendOnTinyFrames) {
  const int32_t sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {5, 3}, {3, 5}, {7, 1}, {1, 7}, {8, 5}, {5, 8}, {9, 9}};
  for (uint32_t f : kLayouts)
    for (const auto& wh : sizes) {
      const int32_t w = wh[0], h = wh[1];
      Img src(w, h, f), dst(w, h, f);
      src.fillSamples(8);
      dst.fillSamples(9);
      const std::vector<uint8_t> before = dst.copy();
      // Rounds each side down to even but keeps at least 1, so the masks are never empty: 7
      // becomes 6, and 1 becomes 1 rather than 0.
      const int32_t N = 1, rw = 2 * (w / 2) > 0 ? 2 * (w / 2) : 1, rh = 2 * (h / 2) > 0 ? 2 * (h / 2) : 1;
      std::vector<uint8_t> M1(size_t(rw) * rh, 0), M2(size_t(rw) * rh, 255);
      Grid grid(3, 3, 0, -4);
      MRECT r1 = {0, 0, w, h}, r2 = r1;
      const MRESULT rc = LocalRotateAndBlend(nullptr, &grid.g, src.p, nullptr, dst.p, nullptr, &r1,
                                             &r2, M1.data(), M2.data(), N, 2, 0);
      EXPECT_TRUE(rc == 0 || rc == 2) << name(f, w, h) << " " << rc;
      // A refusal has to come before the first write, since the whole destination block is
      // compared with its earlier contents.
      if (rc != 0) {
        EXPECT_EQ(dst.copy(), before) << name(f, w, h);
      }
      expectInside(dst, false, name(f, w, h));
    }
}

TEST(OddFrames, LocalRotateAndBlendOnOddFramesWithTheMeshOffset) {
  for (uint32_t f : kLayouts)
    for (auto [w, h] : {std::pair{64, 63}, std::pair{63, 65}, std::pair{65, 64}, std::pair{33, 31}})
      for (int32_t dy : {0, -4}) {
        Img src(w, h, f), dst(w, h, f);
        src.fillSamples(5);
        dst.fillSamples(6);
        const int32_t N = 2, rw = 2 * (w / 4), rh = 2 * (h / 4);
        std::vector<uint8_t> M1(size_t(rw) * rh, 0), M2(size_t(rw) * rh, 0);
        // Sets the middle third of M2 and leaves a zero border around it. For 64x63 the mask is 32
        // x 30, and rows 10 to 19 and columns 10 to 20 are set.
        for (int32_t r = rh / 3; r < 2 * rh / 3; ++r)
          for (int32_t x = rw / 3; x < 2 * rw / 3; ++x) M2[size_t(r) * rw + x] = 255;
        Grid grid(3, 3, 0, dy);
        MRECT r1 = {0, 0, w, h}, r2 = r1;
        const MRESULT rc = LocalRotateAndBlend(nullptr, &grid.g, src.p, nullptr, dst.p, nullptr, &r1,
                                               &r2, M1.data(), M2.data(), N, 4, 0);
        EXPECT_TRUE(rc == 0 || rc == 2) << name(f, w, h) << " " << rc;
        expectInside(dst, false, name(f, w, h) + " offset rows " + std::to_string(dy));
      }
}

}  // namespace
