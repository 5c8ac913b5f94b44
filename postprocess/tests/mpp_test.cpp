#include "postprocess/mpp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "fakegen.h"
#include "planes.h"
#include "postprocess/mppfixed.h"
#include "postprocess/mppint.h"
#include "platform/tests/sanitized.h"

namespace {

MPP_PARAM params(int32_t mode, int32_t orientation = 0, int32_t level = 0) {
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = 1;
  p.mode = mode;
  p.orientation = orientation;
  p.level = level;
  return p;
}

bool sameRect(const MRECT& a, const MRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string hexId(MCOLORID id) {
  char text[16];
  snprintf(text, sizeof(text), "%x", id);
  return text;
}

std::string rectText(const MRECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}


struct Buffers {
  alignas(4) uint8_t dst[64 * 128 * 4];
  alignas(4) uint8_t src[64 * 128 * 4];
};

// RGB888 into RGB565 at 1:1: routines 1, 2 and 3 all come from generators.
MPP_HANDLE* splitHandle(int32_t w, int32_t h, int32_t level) {
  const MPP_FORMAT dst = {MCOLORID_RGB565, w, h, nullptr}, src = {MCOLORID_RGB888, w, h, nullptr};
  MPP_PARAM p = params(MPP_MODE_SPLIT, 0, level);
  MPP_HANDLE* hnd = nullptr;
  EXPECT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  return hnd;
}

struct SplitCase {
  const char* name;
  MRECT rect;
  int32_t level;
  int32_t dstPitch;
  std::vector<std::pair<int, MRECT>> calls;  // routine, rectangle, in order
};

TEST(Split, InteriorAndStrips) {
  const std::vector<SplitCase> cases = {
      // With 4-aligned pitches the ring between the 4-aligned and the
      // 2-aligned rect goes through routine 2; only pixels outside the
      // 2-aligned rect take the per-pixel routine.
      {"3x3 empty interior", {0, 0, 3, 3}, 0, 64,
       {{2, {0, 0, 2, 2}}, {1, {0, 2, 3, 3}}, {1, {2, 0, 3, 2}}}},
      {"8x8 level 0", {0, 0, 8, 8}, 0, 64, {{3, {4, 4, 8, 8}}, {2, {0, 0, 8, 4}}, {2, {0, 4, 4, 8}}}},
      {"8x8 level 5", {0, 0, 8, 8}, 5, 64, {{3, {0, 0, 8, 8}}}},
      {"8x8 pitch not of 4", {0, 0, 8, 8}, 0, 66, {{2, {0, 0, 8, 8}}}},
      {"odd rect", {1, 1, 11, 14}, 0, 64,
       {{3, {4, 4, 8, 12}},
        {2, {2, 2, 10, 4}},
        {2, {2, 12, 10, 14}},
        {2, {2, 4, 4, 12}},
        {2, {8, 4, 10, 12}},
        {1, {1, 1, 11, 2}},
        {1, {1, 2, 2, 14}},
        {1, {10, 2, 11, 14}}}},
      {"odd rect, pitch 2", {1, 1, 11, 14}, 0, 34,
       {{2, {2, 2, 10, 14}}, {1, {1, 1, 11, 2}}, {1, {1, 2, 2, 14}}, {1, {10, 2, 11, 14}}}},
  };
  static Buffers b;
  for (const auto& c : cases) {
    FakeGenerators fake;
    MPP_HANDLE* hnd = splitHandle(16, 16, c.level);
    ASSERT_NE(hnd, nullptr) << c.name;
    recordedCalls().clear();
    uint8_t* dst[3] = {b.dst, nullptr, nullptr};
    uint8_t* src[3] = {b.src, nullptr, nullptr};
    const int32_t dp[3] = {c.dstPitch, 0, 0}, sp[3] = {48, 0, 0};
    EXPECT_EQ(MPProcess(hnd, dst, &c.rect, dp, src, sp), MRC_OK);
    const auto& got = recordedCalls();
    ASSERT_EQ(got.size(), c.calls.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].routine, c.calls[i].first) << c.name << " call " << i;
      EXPECT_TRUE(sameRect(got[i].rect, c.calls[i].second))
          << c.name << " call " << i << ": " << got[i].rect.left << "," << got[i].rect.top << ","
          << got[i].rect.right << "," << got[i].rect.bottom;
      // Each call starts at its rectangle's first pixel.
      EXPECT_EQ(got[i].dst[0], b.dst + got[i].rect.top * c.dstPitch + got[i].rect.left * 2) << c.name;
    }
    MPPDestroy(hnd);
  }
}

TEST(Split, MisalignedPointerTakesTwoAlignment) {
  static Buffers b;
  FakeGenerators fake;
  MPP_HANDLE* hnd = splitHandle(16, 16, 0);
  ASSERT_NE(hnd, nullptr);
  uint8_t* dst[3] = {b.dst + 2, nullptr, nullptr};
  uint8_t* src[3] = {b.src, nullptr, nullptr};
  const int32_t dp[3] = {64, 0, 0}, sp[3] = {48, 0, 0};
  const MRECT r = {0, 0, 8, 8};
  MPProcess(hnd, dst, &r, dp, src, sp);
  ASSERT_EQ(recordedCalls().size(), 1u);
  EXPECT_EQ(recordedCalls()[0].routine, 2);
  MPPDestroy(hnd);
}

// RGBA into I420 through the real generators: the split's result must not
// depend on the destination pitch, and over a picture of even sides every
// pixel goes through a group routine, as in mode 3 (so every 2x2 block gets
// the chroma of the group routine's pixel, never a per-pixel last write).
TEST(Split, SubsampledChromaDoesNotDependOnThePitch) {
  const int32_t w = 12, h = 8;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(19 * x + 7 * y);
      p[1] = uint8_t(230 - 17 * x + 3 * y);
      p[2] = uint8_t(41 * y + 5 * x);
      p[3] = 255;
    }
  auto convert = [&](int32_t mode, int32_t pitch) {
    const MPP_FORMAT dst = {MCOLORID_I420, w, h, nullptr}, src = {MCOLORID_RGBA8888, w, h, nullptr};
    MPP_PARAM p = params(mode);
    MPP_HANDLE* hnd = nullptr;
    EXPECT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
    const int32_t cp = (pitch + 1) / 2;
    std::vector<uint8_t> Y(size_t(pitch) * h, 0), U(size_t(cp) * h / 2, 0), V(size_t(cp) * h / 2, 0);
    uint8_t* d[3] = {Y.data(), U.data(), V.data()};
    uint8_t* s[3] = {rgba.data(), nullptr, nullptr};
    const int32_t dp[3] = {pitch, cp, cp}, sp[3] = {w * 4, 0, 0};
    if (hnd) {
      EXPECT_EQ(MPProcess(hnd, d, nullptr, dp, s, sp), MRC_OK);
    }
    MPPDestroy(hnd);
    // The picture without the pitch padding: luma rows, then U, then V.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y) out.insert(out.end(), &Y[size_t(y) * pitch], &Y[size_t(y) * pitch] + w);
    for (const auto* plane : {&U, &V})
      for (int32_t y = 0; y < h / 2; ++y)
        out.insert(out.end(), &(*plane)[size_t(y) * cp], &(*plane)[size_t(y) * cp] + w / 2);
    return out;
  };
  const std::vector<uint8_t> block = convert(MPP_MODE_BLOCK, w);
  for (int32_t pitch : {12, 14, 16, 18, 20, 24})
    EXPECT_EQ(convert(MPP_MODE_SPLIT, pitch), block) << "pitch " << pitch;
}

// A 3x1 chroma destination halved from a 3x1 source (the decoder's scaled
// own-colour output): each chroma cell holds the sample of its last pixel,
// nearest source 2x, 2y, whatever the pitches, the pointer's alignment and
// the rows of each call. Cells 3 wide straddle the split's grids of 2 and 4.
TEST(Split, ThreeWideChromaDoesNotDependOnThePitch) {
  // Source luma rows of 36 bytes: a pitch of 4, as a decoder's.
  const int32_t sw = 34, sp = 36, sh = 66, w = 17, h = 33, scw = 12, cw = 6;
  std::vector<uint8_t> sy(size_t(sp) * sh), su(size_t(scw) * sh), sv(size_t(scw) * sh);
  for (size_t i = 0; i < sy.size(); ++i) sy[i] = uint8_t(i * 37 + (i >> 3));
  for (size_t i = 0; i < su.size(); ++i) {
    su[i] = uint8_t(i * 53 + 11);
    sv[i] = uint8_t(i * 29 + 200);
  }
  const MPP_FORMAT dst = {MCOLORID_PLANAR_H3V1, w, h, nullptr}, src = {MCOLORID_PLANAR_H3V1, sw, sh, nullptr};
  MPP_PARAM p = params(MPP_MODE_SPLIT);
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  std::unique_ptr<MPP_HANDLE, decltype(&MPPDestroy)> own(hnd, MPPDestroy);
  struct Way {
    int32_t pitch, chromaPitch, offset;  // offset: bytes the luma plane starts late
    std::vector<int32_t> cuts;           // rows where one call ends and the next begins
  };
  const Way ways[] = {{17, 6, 0, {}}, {20, 9, 0, {}}, {24, 13, 0, {}}, {21, 8, 0, {}},
                      {20, 6, 1, {}}, {20, 9, 0, {1, 4, 11, 32}}, {17, 6, 0, {2, 3, 16}}};
  for (const Way& way : ways) {
    std::vector<uint8_t> Y(size_t(way.pitch) * h + 4, 0), U(size_t(way.chromaPitch) * h, 0),
        V(size_t(way.chromaPitch) * h, 0);
    uint8_t* d[3] = {Y.data() + way.offset, U.data(), V.data()};
    uint8_t* s[3] = {sy.data(), su.data(), sv.data()};
    const int32_t dp[3] = {way.pitch, way.chromaPitch, way.chromaPitch}, spt[3] = {sp, scw, scw};
    int32_t top = 0;
    std::vector<int32_t> ends = way.cuts;
    ends.push_back(h);
    for (int32_t end : ends) {
      const MRECT r = {0, top, w, end};
      EXPECT_EQ(MPProcess(hnd, d, &r, dp, s, spt), MRC_OK);
      top = end;
    }
    int bad = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) bad += d[0][y * way.pitch + x] != sy[size_t(2 * y) * sp + 2 * x];
      for (int32_t j = 0; j < cw; ++j) {
        const int32_t last = std::min(3 * j + 2, w - 1), sx = 2 * last / 3;
        bad += U[size_t(y) * way.chromaPitch + j] != su[size_t(2 * y) * scw + sx];
        bad += V[size_t(y) * way.chromaPitch + j] != sv[size_t(2 * y) * scw + sx];
      }
    }
    EXPECT_EQ(bad, 0) << "pitch " << way.pitch << " chroma pitch " << way.chromaPitch << " offset " << way.offset
                      << " calls " << ends.size();
  }
}

TEST(Bands, TransposedRowsByLevel) {
  static Buffers b;
  const struct {
    int32_t level;
    std::vector<int32_t> rows;
  } cases[] = {{4, {64, 36}}, {0, {32, 32, 32, 4}}, {2, {32, 32, 32, 4}}};
  for (const auto& c : cases) {
    FakeGenerators fake;
    const MPP_FORMAT dst = {MCOLORID_RGB565, 8, 100, nullptr}, src = {MCOLORID_RGB888, 100, 8, nullptr};
    MPP_PARAM p = params(MPP_MODE_PIXEL, MPP_ORIENT_TRANSPOSE, c.level);
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
    uint8_t* d[3] = {b.dst, nullptr, nullptr};
    uint8_t* s[3] = {b.src, nullptr, nullptr};
    const int32_t dp[3] = {16, 0, 0}, sp[3] = {300, 0, 0};
    MPProcess(hnd, d, nullptr, dp, s, sp);
    const auto& got = recordedCalls();
    ASSERT_EQ(got.size(), c.rows.size()) << "level " << c.level;
    int32_t top = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // The routine sees the band transposed: destination rows along x.
      const MRECT want = {top, 0, top + c.rows[i], 8};
      EXPECT_TRUE(sameRect(got[i].rect, want)) << "level " << c.level << " band " << i;
      EXPECT_EQ(got[i].dst[0], b.dst + top * 16) << "band " << i;
      top += c.rows[i];
    }
    MPPDestroy(hnd);
  }
}

// Turned conversions run in bands of destination rows. Through the
// generated routines of mode 2, from odd and even tops: the bytes do not
// depend on the band height (level 4 bands are twice as long), and a
// rectangle writes the whole picture's bytes over its pixels and over every
// chroma sample whose cell it covers. Areas at the planes' origin and at odd
// destination offsets, so that band edges counted from the area would cut
// chroma cells; planes from the memory manager or against an inaccessible
// page.
TEST(Bands, TurnedChromaDoesNotDependOnTheBands) {
  const struct {
    MCOLORID src, dst;
    int32_t sw, sh;
  } pairs[] = {{MCOLORID_I444, MCOLORID_I420, 100, 90},
               {MCOLORID_I420, MCOLORID_I440, 70, 101},
               {MCOLORID_YUYV, MCOLORID_YV12, 90, 75},
               {MCOLORID_RGBA8888, MCOLORID_YV12, 71, 99}};
  const struct {
    int32_t x, y;
  } origins[] = {{0, 0}, {3, 5}, {1, 31}};
  int32_t serial = 0;
  for (const auto& pr : pairs) {
    for (int32_t orientation : {MPP_ORIENT_90, MPP_ORIENT_270, MPP_ORIENT_TRANSPOSE, 7}) {
      const auto& o = origins[serial % 3];
      const int32_t dw = pr.sh, dh = pr.sw;
      const Placement place = static_cast<Placement>(serial++ % 3);
      Planes in(pr.src, pr.sw, pr.sh, place);
      in.fill();
      const MPP_FORMAT dst = {pr.dst, dw, dh, nullptr}, src = {pr.src, pr.sw, pr.sh, nullptr};
      const std::string name = hexId(pr.src) + " to " + hexId(pr.dst) + " orientation " +
                               std::to_string(orientation) + " at " + std::to_string(o.x) + "," +
                               std::to_string(o.y);
      auto convert = [&](int32_t level, const MRECT* rect) {
        MPP_PARAM p = params(MPP_MODE_STRETCH, orientation, level);
        p.dstOffsetX = o.x;
        p.dstOffsetY = o.y;
        MPP_HANDLE* hnd = nullptr;
        EXPECT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
        Planes out(pr.dst, o.x + dw, o.y + dh, place);
        memset(out.block, 0x5A, out.size);
        if (hnd) {
          EXPECT_EQ(MPProcess(hnd, out.plane, rect, out.pitch, in.plane, in.pitch), MRC_OK);
        }
        MPPDestroy(hnd);
        return out.bytes();
      };
      const std::vector<uint8_t> whole = convert(0, nullptr);
      EXPECT_EQ(convert(4, nullptr), whole) << name << " whole, level 4";
      const Planes shape(pr.dst, o.x + dw, o.y + dh);
      const int32_t x0 = o.x, y0 = o.y, x1 = o.x + dw, y1 = o.y + dh;
      for (const MRECT& rect : {MRECT{x0, y0 + 1, x1, y1}, MRECT{x0 + 3, y0 + 33, x1 - 5, y1 - 3},
                                MRECT{x0 + 1, y0 + 5, x1 - 2, y1 - 30}, MRECT{x0 + 2, y0 + 63, x1, y1 - 1}}) {
        const std::string where = name + " rect " + rectText(rect);
        const std::vector<uint8_t> got = convert(0, &rect);
        EXPECT_EQ(convert(4, &rect), got) << where << ", level 4";
        std::vector<uint8_t> want(got.size(), 0x5A);
        for (int i = 0; i < 3; ++i) {
          if (i && !shape.shape.chroma) break;
          const int32_t h = i ? shape.shape.hs : 1, v = i ? shape.shape.vs : 1;
          for (int32_t y = rect.top / v; y < (rect.bottom + v - 1) / v; ++y)
            for (int32_t x = rect.left / h; x < (rect.right + h - 1) / h; ++x) {
              const size_t at = shape.at(i, x, y);
              // A cell the rectangle's edge cuts is written from the pixels
              // the rectangle has.
              const bool cut = std::max(h * x, x0) < rect.left || std::max(v * y, y0) < rect.top ||
                               std::min(h * x + h, x1) > rect.right || std::min(v * y + v, y1) > rect.bottom;
              for (int32_t k = 0; k < (i ? 1 : shape.shape.bytes); ++k)
                want[at + k] = cut ? got[at + k] : whole[at + k];
            }
        }
        EXPECT_EQ(got, want) << where;
      }
    }
  }
}

TEST(Bands, MirrorUpDownStartsAtLastRowWithNegativePitch) {
  static Buffers b;
  FakeGenerators fake;
  const MPP_FORMAT dst = {MCOLORID_RGB565, 12, 10, nullptr}, src = {MCOLORID_RGB888, 12, 10, nullptr};
  MPP_PARAM p = params(MPP_MODE_PIXEL, MPP_ORIENT_MIRROR_UD);
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  uint8_t* d[3] = {b.dst, nullptr, nullptr};
  uint8_t* s[3] = {b.src, nullptr, nullptr};
  const int32_t dp[3] = {24, 0, 0}, sp[3] = {36, 0, 0};
  const MRECT r = {2, 3, 7, 8};
  MPProcess(hnd, d, &r, dp, s, sp);
  ASSERT_EQ(recordedCalls().size(), 1u);
  const RecordedCall& c = recordedCalls()[0];
  EXPECT_EQ(c.dstPitch[0], -24);
  EXPECT_EQ(c.dst[0], b.dst + 7 * 24 + 2 * 2);
  const MRECT flipped = {2, 10 - 8, 7, 10 - 3};
  EXPECT_TRUE(sameRect(c.rect, flipped));
  MPPDestroy(hnd);
}

TEST(Align, BothWays) {
  FakeGenerators fake;
  // 400x300 source, steps of exactly 2.0 on both axes.
  const struct {
    int32_t orientation, smoothing, dstW, dstH;
    MRECT d, s;
  } cases[] = {
      {0, 1, 200, 150, {10, 20, 50, 60}, {20, 40, 99, 119}},
      {2, 1, 200, 150, {10, 20, 50, 60}, {300, 40, 379, 119}},
      {1, 1, 150, 200, {10, 20, 50, 60}, {40, 20, 119, 99}},
      {3, 1, 150, 200, {10, 20, 50, 60}, {40, 200, 119, 279}},
      {5, 1, 150, 200, {10, 20, 50, 60}, {280, 20, 359, 99}},
      {6, 1, 200, 150, {10, 20, 50, 60}, {300, 180, 379, 259}},
  };
  for (const auto& c : cases) {
    const MPP_FORMAT dst = {MCOLORID_RGB565, c.dstW, c.dstH, nullptr}, src = {MCOLORID_RGB888, 400, 300, nullptr};
    MPP_PARAM p = params(MPP_MODE_PIXEL, c.orientation);
    p.smoothing = c.smoothing;
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
    MRECT d = c.d, s = {0, 0, 0, 0};
    ASSERT_EQ(MPPAlign(hnd, &d, &s), MRC_OK);
    EXPECT_TRUE(sameRect(d, c.d)) << "input changed, orientation " << c.orientation;
    EXPECT_TRUE(sameRect(s, c.s)) << "orientation " << c.orientation << ": " << s.left << "," << s.top << ","
                                  << s.right << "," << s.bottom;
    MRECT back = {0, 0, 0, 0};
    ASSERT_EQ(MPPAlign(hnd, &back, &s), MRC_OK);
    EXPECT_TRUE(sameRect(back, c.d)) << "back, orientation " << c.orientation << ": " << back.left << ","
                                     << back.top << "," << back.right << "," << back.bottom;
    MRECT both = c.d, other = c.s;
    EXPECT_EQ(MPPAlign(hnd, &both, &other), MRC_INVALID_PARAM);
    EXPECT_TRUE(sameRect(both, c.d) && sameRect(other, c.s));
    MPPDestroy(hnd);
  }
}

TEST(Align, CentredAndClamped) {
  FakeGenerators fake;
  const MPP_FORMAT dst = {MCOLORID_RGB565, 200, 150, nullptr}, src = {MCOLORID_RGB888, 400, 300, nullptr};
  MPP_PARAM p = params(MPP_MODE_PIXEL);
  p.smoothing = 2;
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  // Offsets (2^17 >> 1) - 2^15 = 2^15 and three extra pixels at the far end.
  MRECT d = {10, 20, 50, 60}, s = {0, 0, 0, 0};
  MPPAlign(hnd, &d, &s);
  EXPECT_TRUE(sameRect(s, MRECT{20, 40, 3 + 98, 3 + 118}));
  d = {0, 0, 200, 150};
  s = {0, 0, 0, 0};
  MPPAlign(hnd, &d, &s);
  EXPECT_TRUE(sameRect(s, MRECT{0, 0, 400, 300}));  // held to the source rectangle
  // Source to destination: offset 0x8000 - step / 2 = -0x8000 makes 0 at the edge.
  d = {0, 0, 0, 0};
  s = {0, 0, 400, 300};
  MPPAlign(hnd, &d, &s);
  EXPECT_TRUE(sameRect(d, MRECT{0, 0, 200, 150}));
  MPPDestroy(hnd);
}

TEST(Create, CallerRecordsUnchanged) {
  FakeGenerators fake;
  const MPP_FORMAT dst = {MCOLORID_ARGB8888, 16, 8, nullptr}, src = {MCOLORID_ABGR8888, 16, 8, nullptr};
  MPP_FORMAT d = dst, s = src;
  MPP_PARAM p = params(MPP_MODE_SPLIT);
  p.dither = 1;
  p.alpha = 300;
  p.brightness = 200;
  const MPP_PARAM before = p;
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&d, &s, &p, &hnd), MRC_OK);
  EXPECT_EQ(memcmp(&d, &dst, sizeof(d)), 0);
  EXPECT_EQ(memcmp(&s, &src, sizeof(s)), 0);
  EXPECT_EQ(memcmp(&p, &before, sizeof(p)), 0);
  EXPECT_EQ(hnd->mode, MPP_MODE_SPLIT);
  for (auto* r : hnd->routine) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->alpha, 255);
    EXPECT_EQ(r->dither, 0);  // not a 16-bit RGB destination
    EXPECT_EQ(r->dstLayout.bpp, 32);
  }
  MPPDestroy(hnd);
}

TEST(Create, ResultCodes) {
  const MPP_FORMAT good = {MCOLORID_I420, 16, 16, nullptr};
  MPP_PARAM p = params(MPP_MODE_BLOCK);
  MPP_HANDLE* hnd = reinterpret_cast<MPP_HANDLE*>(1);
  EXPECT_EQ(MPPCreate(nullptr, &good, &p, &hnd), MRC_INVALID_PARAM);
  EXPECT_EQ(hnd, nullptr);
  const struct {
    MPP_FORMAT dst, src;
    int32_t mode;
    MRESULT want;
  } cases[] = {
      {{MCOLORID_RGB565, 0, 16, nullptr}, good, 3, MRC_INVALID_PARAM},
      {{MCOLORID_RGB565, 16, -4, nullptr}, good, 3, MRC_INVALID_PARAM},
      {{MCOLORID_RGB565, 40000, 16, nullptr}, good, 3, MRC_INVALID_PARAM},
      {{0x42000000, 16, 16, nullptr}, good, 3, MRC_UNSUPPORTED},
      {{MCOLORID_GRAY16, 16, 16, nullptr}, good, 3, MRC_UNSUPPORTED},
      {{MCOLORID_INDEX8, 16, 16, nullptr}, good, 3, MRC_UNSUPPORTED},
      // A palette source without its palette.
      {{MCOLORID_RGB565, 16, 16, nullptr}, {MCOLORID_INDEX8, 16, 16, nullptr}, 1, MRC_INVALID_PARAM},
  };
  for (const auto& c : cases) {
    MPP_PARAM q = params(c.mode);
    hnd = reinterpret_cast<MPP_HANDLE*>(1);
    EXPECT_EQ(MPPCreate(&c.dst, &c.src, &q, &hnd), c.want) << std::hex << c.dst.colorID;
    EXPECT_EQ(hnd, nullptr);
  }
  for (const int32_t w : {16, 20, 40}) {
    // Mode 256 builds all three routines, unscaled, shrinking and enlarging,
    // with and without smoothing.
    for (const int32_t smoothing : {1, 2}) {
      const MPP_FORMAT rgb = {MCOLORID_RGB565, w, 16, nullptr};
      MPP_PARAM q = params(256);
      q.smoothing = smoothing;
      ASSERT_EQ(MPPCreate(&rgb, &good, &q, &hnd), MRC_OK) << w;
      for (int i = 0; i < 3; ++i) EXPECT_NE(hnd->routine[i], nullptr) << i;
      for (int i = 0; i < 3; ++i) EXPECT_NE(hnd->routine[i]->entry, nullptr) << i;
      MPPDestroy(hnd);
    }
  }
  const MPP_FORMAT nv12 = {MCOLORID_NV12, 16, 16, nullptr};
  MPP_PARAM q = params(MPP_MODE_BLOCK);
  q.srcRect = {0, 0, 17, 16};  // outside the source area
  EXPECT_EQ(MPPCreate(&nv12, &good, &q, &hnd), MRC_INVALID_PARAM);
  q = params(MPP_MODE_BLOCK);
  q.srcOffsetX = -2;
  EXPECT_EQ(MPPCreate(&nv12, &good, &q, &hnd), MRC_INVALID_PARAM);
  q = params(MPP_MODE_BLOCK);
  EXPECT_EQ(MPPCreate(&nv12, &good, &q, &hnd), MRC_OK);
  MPPDestroy(hnd);
}

TEST(Create, FixedRoutineChoice) {
  const MPP_FORMAT i420 = {MCOLORID_I420, 32, 16, nullptr}, i420s = {MCOLORID_I420, 16, 8, nullptr};
  const struct {
    const char* name;
    MPP_FORMAT dst, src;
    int32_t mode, orientation, smoothing, dither;
    void* want;  // null: no fixed routine (a generator)
    int32_t brightness = 0, contrast = 0, saturation = 0;
  } cases[] = {
      {"I420 RGB565 1:1", {MCOLORID_RGB565, 32, 16, nullptr}, i420, 3, 0, 1, 1,
       reinterpret_cast<void*>(MC_I420_RGB565_NoResample)},
      {"I420 RGB565 scaled", {MCOLORID_RGB565, 20, 10, nullptr}, i420, 3, 0, 1, 1,
       reinterpret_cast<void*>(MC_I420_RGB565)},
      {"I420 BGR565", {MCOLORID_BGR565, 32, 16, nullptr}, i420, 3, 0, 1, 1, nullptr},
      {"I420 709 RGB565", {MCOLORID_RGB565, 32, 16, nullptr}, {0x50002811, 32, 16, nullptr}, 3, 0, 1, 1, nullptr},
      {"RGB888 RGB565", {MCOLORID_RGB565, 32, 16, nullptr}, {MCOLORID_RGB888, 32, 16, nullptr}, 3, 0, 1, 1,
       reinterpret_cast<void*>(MC_RGB888_RGB565__Dither4X4_NoResample)},
      {"BGR888 RGB565", {MCOLORID_RGB565, 32, 16, nullptr}, {MCOLORID_BGR888, 32, 16, nullptr}, 3, 0, 1, 1, nullptr},
      {"NV12 copy", {MCOLORID_NV12, 32, 16, nullptr}, i420, 3, 0, 1, 0,
       reinterpret_cast<void*>(MC_I420_NV12_NoResample)},
      {"NV12 90", {MCOLORID_NV12, 16, 32, nullptr}, i420, 3, 3, 1, 0,
       reinterpret_cast<void*>(MC_I420_NV12_Resample_90)},
      {"NV12 180", {MCOLORID_NV12, 32, 16, nullptr}, i420, 3, 6, 1, 0, nullptr},
      {"NV12 smooth", {MCOLORID_NV12, 20, 10, nullptr}, i420, 3, 0, 2, 0, nullptr},
      {"NV21 copy", {MCOLORID_NV21, 32, 16, nullptr}, i420, 3, 0, 1, 0,
       reinterpret_cast<void*>(MC_I420_NV21_NoResampleRotate)},
      {"NV21 range change", {0x70001002, 32, 16, nullptr}, i420, 3, 0, 1, 0, nullptr},
      {"bilinear", i420, i420s, 4, 0, 2, 0, reinterpret_cast<void*>(MC_I420_Bilinear)},
      {"bilinear 270", {MCOLORID_I420, 16, 32, nullptr}, i420s, 4, 5, 2, 0,
       reinterpret_cast<void*>(MC_I420_Bilinear_270)},
      {"bilinear 1:1 lowered", i420, i420, 4, 0, 2, 0, nullptr},
      {"YYUV", {MCOLORID_RGB565, 32, 16, nullptr}, {0x70000008, 32, 16, nullptr}, 1, 0, 1, 0,
       reinterpret_cast<void*>(MC_YYUV_RGB565_NoResample)},
      {"YYUV brightness", {MCOLORID_RGB565, 32, 16, nullptr}, {0x70000008, 32, 16, nullptr}, 3, 0, 1, 0, nullptr, 40},
      {"YYUV saturation", {MCOLORID_RGB565, 32, 16, nullptr}, {0x70000008, 32, 16, nullptr}, 1, 0, 1, 1, nullptr, 0,
       0, -60},
  };
  for (const auto& c : cases) {
    MPP_PARAM p = params(c.mode, c.orientation);
    p.smoothing = c.smoothing;
    p.dither = c.dither;
    p.brightness = c.brightness;
    p.contrast = c.contrast;
    p.saturation = c.saturation;
    MPP_HANDLE* hnd = nullptr;
    const MRESULT rc = MPPCreate(&c.dst, &c.src, &p, &hnd);
    if (!c.want) {
      // A generator.
      ASSERT_EQ(rc, MRC_OK) << c.name;
      EXPECT_EQ(hnd->routine[0]->fixed, 0) << c.name;
      MPPDestroy(hnd);
      continue;
    }
    ASSERT_EQ(rc, MRC_OK) << c.name;
    EXPECT_EQ(hnd->routine[0]->fixed, 1) << c.name;
    EXPECT_EQ(hnd->routine[0]->entry, c.want) << c.name;
    MPPDestroy(hnd);
  }
}

// YUYV bytes (Y0 U Y1 V) as the two-luma layout (Y0 Y1 U V), or back (the
// exchange of bytes 1 and 2 is its own inverse).
void exchangeMiddleBytes(const Planes& from, Planes* to) {
  for (size_t i = 0; i + 3 < from.size; i += 4) {
    const uint8_t* s = from.block + i;
    uint8_t* d = to->block + i;
    d[0] = s[0];
    d[1] = s[2];
    d[2] = s[1];
    d[3] = s[3];
  }
}

// The packed two-luma layout (Y0 Y1 U V) converted or written: the bytes of
// YUYV (Y0 U Y1 V) of the same pixels, whatever the mode; with brightness,
// contrast or saturation into 16-bit RGB, scaled, smoothed, turned and
// mirrored, from odd corners. (Unscaled into RGB565 without adjustments a
// fixed routine of its own constants takes it.) Both go through the
// per-pixel walk, whose YUYV bytes the other tests check.
TEST(TwoLuma, SameBytesAsYuyv) {
  constexpr MCOLORID kTwoLuma = 0x70000008;
  const struct {
    bool toTwoLuma;  // the two-luma layout as the destination
    MCOLORID other;  // the other side
    int32_t sw, sh, dw, dh, orientation, smoothing, brightness, contrast, saturation;
  } cases[] = {
      {false, MCOLORID_RGB565, 18, 6, 18, 6, 0, 1, 60, 0, 0},
      {false, MCOLORID_RGB565, 18, 6, 18, 6, 0, 1, -60, 0, 0},
      {false, MCOLORID_RGB565, 18, 6, 18, 6, 0, 1, 0, 60, 0},
      {false, MCOLORID_RGB565, 18, 6, 18, 6, 0, 1, 0, -60, 0},
      {false, MCOLORID_RGB565, 18, 6, 18, 6, 0, 1, 0, 0, 60},
      {false, MCOLORID_RGB565, 18, 6, 18, 6, 0, 1, 0, 0, -60},
      {false, MCOLORID_I420, 18, 6, 18, 6, 0, 1, 0, 0, 0},
      {false, MCOLORID_RGB888, 17, 9, 25, 13, 0, 2, 0, 0, 0},
      {false, MCOLORID_RGB565, 17, 9, 9, 17, MPP_ORIENT_90, 1, 0, 0, 0},
      {false, MCOLORID_I420, 17, 9, 11, 7, MPP_ORIENT_MIRROR_LR, 1, 0, 0, 0},
      {true, MCOLORID_I420, 18, 6, 18, 6, 0, 1, 0, 0, 0},
      {true, MCOLORID_RGB565, 17, 9, 17, 9, MPP_ORIENT_MIRROR_LR, 1, 0, 0, 0},
      {true, MCOLORID_I420, 17, 9, 9, 17, MPP_ORIENT_270, 1, 0, 0, 0},
      {true, MCOLORID_I420, 12, 10, 19, 15, 0, 2, 20, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.toTwoLuma ? "to " : "from ") + hexId(c.other) + " " +
                             std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                             "x" + std::to_string(c.dh) + " orientation " + std::to_string(c.orientation);
    const MCOLORID srcYuyv = c.toTwoLuma ? c.other : MCOLORID_YUYV;
    Planes yuyvIn(srcYuyv, c.sw, c.sh), twoIn(c.toTwoLuma ? c.other : kTwoLuma, c.sw, c.sh);
    yuyvIn.fill();
    if (c.toTwoLuma) memcpy(twoIn.block, yuyvIn.block, yuyvIn.size);
    else exchangeMiddleBytes(yuyvIn, &twoIn);
    for (int32_t mode : {MPP_MODE_PIXEL, MPP_MODE_STRETCH, MPP_MODE_BLOCK, MPP_MODE_SPLIT}) {
      for (const bool oddRect : {false, true}) {
        const MRECT odd = {1, 1, c.dw - 2, c.dh - 1};
        const MRECT* r = oddRect ? &odd : nullptr;
        auto convert = [&](MCOLORID srcId, MCOLORID dstId, const Planes& in, int32_t m) {
          const MPP_FORMAT dst = {dstId, c.dw, c.dh, nullptr}, src = {srcId, c.sw, c.sh, nullptr};
          MPP_PARAM p = params(m, c.orientation);
          p.smoothing = c.smoothing;
          p.brightness = c.brightness;
          p.contrast = c.contrast;
          p.saturation = c.saturation;
          MPP_HANDLE* hnd = nullptr;
          EXPECT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK) << name;
          auto out = std::make_unique<Planes>(dstId, c.dw, c.dh);
          memset(out->block, 0x5A, out->size);
          if (hnd) {
            EXPECT_EQ(hnd->routine[0]->fixed, 0) << name;
            EXPECT_EQ(MPProcess(hnd, out->plane, r, out->pitch, in.plane, in.pitch), MRC_OK);
          }
          MPPDestroy(hnd);
          return out;
        };
        const auto two =
            c.toTwoLuma ? convert(c.other, kTwoLuma, twoIn, mode) : convert(kTwoLuma, c.other, twoIn, mode);
        const auto ref = c.toTwoLuma ? convert(c.other, MCOLORID_YUYV, yuyvIn, MPP_MODE_PIXEL)
                                     : convert(MCOLORID_YUYV, c.other, yuyvIn, MPP_MODE_PIXEL);
        std::vector<uint8_t> want = ref->bytes();
        if (c.toTwoLuma) {
          Planes asTwo(kTwoLuma, c.dw, c.dh);
          exchangeMiddleBytes(*ref, &asTwo);
          want = asTwo.bytes();
        }
        EXPECT_EQ(two->bytes(), want) << name << " mode " << mode << (r ? " odd rect" : " whole") << " brightness "
                                      << c.brightness << " contrast " << c.contrast << " saturation "
                                      << c.saturation;
      }
    }
  }
}

TEST(Create, FitInside) {
  FakeGenerators fake;
  const MPP_FORMAT dst = {MCOLORID_RGB565, 200, 200, nullptr}, src = {MCOLORID_RGB888, 400, 300, nullptr};
  const struct {
    int32_t mode, top, height;
  } cases[] = {{1, 25, 150}, {3, 28, 144}};
  for (const auto& c : cases) {
    MPP_PARAM p = params(c.mode);
    p.fit = 1;
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
    const MPP_ROUTINE* r = hnd->routine[0];
    EXPECT_EQ(r->hStep, 0x20000u);
    EXPECT_EQ(r->vStep, 0x20000u);
    EXPECT_EQ(r->dstOffY, c.top) << "mode " << c.mode;
    EXPECT_EQ(r->dstH, c.height) << "mode " << c.mode;
    EXPECT_EQ(r->dstW, 200);
    MPPDestroy(hnd);
  }
}

// A fitted picture drawn by the three routines of mode 256 lands where
// mode 3 draws it: the strips and the interior share one geometry. The
// margins stay unwritten by both; every other byte must agree.
TEST(Split, FitDrawsAsModeThree) {
  const struct {
    MCOLORID src, dst;
    int32_t sw, sh, dw, dh, fit, orientation;
  } cases[] = {
      {MCOLORID_I420, MCOLORID_RGB565, 400, 300, 200, 200, 1, 0},
      {MCOLORID_I420, MCOLORID_RGB565, 300, 400, 200, 200, 1, 0},
      {MCOLORID_RGB888, MCOLORID_RGB565, 400, 300, 200, 200, 1, MPP_ORIENT_90},
      {MCOLORID_I420, MCOLORID_RGB565, 400, 300, 200, 200, 2, 0},
      {MCOLORID_I420, MCOLORID_XRGB8888, 320, 180, 240, 240, 1, MPP_ORIENT_180},
      {MCOLORID_RGB888, MCOLORID_I420, 400, 300, 200, 200, 1, 0},
  };
  for (const auto& c : cases) {
    const MPP_FORMAT dst = {c.dst, c.dw, c.dh, nullptr}, src = {c.src, c.sw, c.sh, nullptr};
    const bool yuvIn = c.src == MCOLORID_I420, yuvOut = c.dst == MCOLORID_I420;
    const int32_t sbpp = yuvIn ? 1 : 3, dbpp = yuvOut ? 1 : c.dst == MCOLORID_RGB565 ? 2 : 4;
    std::vector<uint8_t> in(size_t(c.sw) * c.sh * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * 2654435761u) >> 27 << 3);
    const int32_t sp[3] = {c.sw * sbpp, c.sw / 2, c.sw / 2}, dp[3] = {c.dw * dbpp, c.dw / 2, c.dw / 2};
    uint8_t* s[3] = {in.data(), in.data() + size_t(c.sw) * c.sh, in.data() + size_t(c.sw) * c.sh * 5 / 4};
    auto run = [&](int32_t mode) {
      MPP_PARAM p = params(mode, c.orientation);
      p.fit = c.fit;
      std::vector<uint8_t> out(size_t(c.dw) * c.dh * 4, 0x5A);
      uint8_t* d[3] = {out.data(), out.data() + size_t(c.dw) * c.dh * 2, out.data() + size_t(c.dw) * c.dh * 3};
      MPP_HANDLE* hnd = nullptr;
      EXPECT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
      if (hnd) {
        EXPECT_EQ(MPProcess(hnd, d, nullptr, dp, s, sp), MRC_OK);
      }
      MPPDestroy(hnd);
      return out;
    };
    const std::vector<uint8_t> whole = run(MPP_MODE_BLOCK), split = run(MPP_MODE_SPLIT);
    size_t differ = 0, written = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      differ += whole[i] != split[i];
      written += whole[i] != 0x5A;
    }
    EXPECT_EQ(differ, 0u) << std::hex << c.src << " to " << c.dst << std::dec << " fit " << c.fit << " orientation "
                          << c.orientation;
    EXPECT_GT(written, whole.size() / 4);
  }
}

// Margins that the mode's 4-pixel rounding would eat whole: the picture is
// stretched over the destination instead of read past its last row.
TEST(Create, FitInsideWithoutRoomForMargins) {
  FakeGenerators fake;
  const MPP_FORMAT dst = {MCOLORID_RGB565, 8, 8, nullptr}, src = {MCOLORID_RGB565, 8, 4, nullptr};
  MPP_PARAM p = params(MPP_MODE_BLOCK);
  p.fit = 1;
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  const MPP_ROUTINE* r = hnd->routine[0];
  EXPECT_EQ(r->hStep, 0x10000u);
  EXPECT_EQ(r->vStep, 0x8000u);
  EXPECT_EQ(r->dstOffY, 0);
  EXPECT_EQ(r->dstH, 8);
  MPPDestroy(hnd);
}

// Whether a handle diffuses the error it was asked to: every routine
// diffuses YUV into 16-bit RGB from nearest samples (mode 256 with the
// interior and strips included), the fixed RGB888 routine diffuses unturned;
// what no routine can diffuse reports 0.
TEST(Dither, HandleReportsWhetherItDiffuses) {
  const struct {
    MCOLORID src, dst;
    int32_t sw, sh, dw, dh, mode, orientation, smoothing, dither, want;
  } cases[] = {
      {MCOLORID_I420, MCOLORID_BGR565, 13, 9, 13, 9, MPP_MODE_SPLIT, 0, 1, 1, 1},
      {MCOLORID_I420, MCOLORID_RGB565, 16, 12, 16, 12, MPP_MODE_BLOCK, 0, 1, 1, 1},  // fixed routine
      {MCOLORID_NV21, MCOLORID_RGB565, 16, 12, 16, 12, MPP_MODE_STRETCH, 0, 1, 1, 1},
      {MCOLORID_YUYV, MCOLORID_RGB565, 16, 12, 12, 16, MPP_MODE_SPLIT, MPP_ORIENT_90, 1, 1, 1},
      {MCOLORID_I420, MCOLORID_RGB565, 9, 7, 15, 11, MPP_MODE_PIXEL, MPP_ORIENT_MIRROR_LR, 1, 1, 1},
      {MCOLORID_RGB888, MCOLORID_RGB565, 16, 12, 16, 12, MPP_MODE_BLOCK, 0, 1, 1, 1},  // fixed routine
      {MCOLORID_RGB888, MCOLORID_RGB565, 16, 12, 12, 16, MPP_MODE_BLOCK, MPP_ORIENT_90, 1, 1, 0},
      {MCOLORID_I420, MCOLORID_RGB565, 9, 7, 15, 11, MPP_MODE_STRETCH, 0, 2, 1, 0},  // interpolated
      {MCOLORID_I420, MCOLORID_RGB565, 16, 12, 16, 12, MPP_MODE_SPLIT, 0, 1, 0, 0},  // not asked
  };
  for (const auto& c : cases) {
    const MPP_FORMAT dst = {c.dst, c.dw, c.dh, nullptr}, src = {c.src, c.sw, c.sh, nullptr};
    MPP_PARAM p = params(c.mode, c.orientation);
    p.smoothing = c.smoothing;
    p.dither = c.dither;
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
    int32_t got = -1;
    EXPECT_EQ(MPPGetDither(hnd, &got), MRC_OK);
    EXPECT_EQ(got, c.want) << std::hex << c.src << " to " << c.dst << std::dec << " mode " << c.mode
                           << " orientation " << c.orientation;
    EXPECT_EQ(MPPGetDither(hnd, nullptr), MRC_INVALID_PARAM);
    MPPDestroy(hnd);
  }
  int32_t got = 0;
  EXPECT_EQ(MPPGetDither(nullptr, &got), MRC_INVALID_PARAM);
}

// Error diffusion into 16-bit RGB of turned pictures: the same bytes at
// every level (level 4 runs bands twice as long), over whole pictures and
// rectangles, in areas at odd destination offsets, in every mode that
// diffuses.
TEST(Dither, TurnedBytesDoNotDependOnTheLevel) {
  const struct {
    MCOLORID src;
    int32_t orientation, mode, dx, dy;
  } cases[] = {{MCOLORID_I420, MPP_ORIENT_90, MPP_MODE_BLOCK, 0, 0},
               {MCOLORID_I420, MPP_ORIENT_270, MPP_MODE_SPLIT, 1, 3},
               {MCOLORID_YUYV, MPP_ORIENT_90, MPP_MODE_BLOCK, 3, 1},
               {MCOLORID_NV21, MPP_ORIENT_TRANSPOSE, MPP_MODE_STRETCH, 0, 5},
               {MCOLORID_I420, 7, MPP_MODE_PIXEL, 2, 33},
               {MCOLORID_YUYV, MPP_ORIENT_270, MPP_MODE_SPLIT, 0, 0}};
  const int32_t sw = 70, sh = 34, dw = sh, dh = sw;
  for (const auto& c : cases) {
    Planes in(c.src, sw, sh);
    in.fill();
    const MPP_FORMAT dst = {MCOLORID_RGB565, dw, dh, nullptr}, src = {c.src, sw, sh, nullptr};
    const std::string name = hexId(c.src) + " orientation " + std::to_string(c.orientation) + " mode " +
                             std::to_string(c.mode) + " at " + std::to_string(c.dx) + "," + std::to_string(c.dy);
    const MRECT inner = {c.dx + 3, c.dy + 1, c.dx + dw - 2, c.dy + dh - 3};
    for (const MRECT* rect : {static_cast<const MRECT*>(nullptr), &inner}) {
      std::vector<uint8_t> first;
      for (int32_t level : {0, 2, 4}) {
        MPP_PARAM p = params(c.mode, c.orientation, level);
        p.dither = 1;
        p.dstOffsetX = c.dx;
        p.dstOffsetY = c.dy;
        MPP_HANDLE* hnd = nullptr;
        ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK) << name;
        int32_t diffuses = 0;
        EXPECT_EQ(MPPGetDither(hnd, &diffuses), MRC_OK);
        EXPECT_EQ(diffuses, 1) << name;
        Planes out(MCOLORID_RGB565, c.dx + dw, c.dy + dh);
        memset(out.block, 0x5A, out.size);
        EXPECT_EQ(MPProcess(hnd, out.plane, rect, out.pitch, in.plane, in.pitch), MRC_OK);
        MPPDestroy(hnd);
        if (first.empty()) first = out.bytes();
        else EXPECT_EQ(out.bytes(), first) << name << " level " << level << (rect ? " rect" : " whole");
      }
    }
  }
}

constexpr MCOLORID kI420 = MCOLORID_I420, kNV21 = MCOLORID_NV21, kNV12 = MCOLORID_NV12;

// The plane copies of mode 3 (fixed routines: NV21/NV12 into I420, plain
// and mirrored top to bottom, I420 into NV21/NV12, I420 into NV12 turned;
// generated: I420 turned) give the bytes the generated routine of mode 2 gives, over whole pictures of odd
// and even sides and rectangles inside them, with areas at even and odd
// offsets in planes wider and taller than the areas, rows padded or not,
// whole sources and cropped ones: every byte of the planes is compared, so
// a write outside the area shows. The fixed routines copy whole chroma
// cells and serve only areas whose offsets lie on both planes' chroma grids
// (turned, pictures of even sides). Planes from the memory manager or
// against an inaccessible page.
TEST(PlaneCopies, SameBytesAsTheGeneratedRoutine) {
  const struct {
    MCOLORID src, dst;
    int32_t orientation;
  } pairs[] = {{kNV21, kI420, 0},        {kNV12, kI420, 0},  {kI420, kNV21, 0},
               {kI420, kNV12, 0},        {kI420, kI420, MPP_ORIENT_90}, {kI420, kI420, MPP_ORIENT_270},
               {kI420, kNV12, MPP_ORIENT_90}, {kI420, kNV12, MPP_ORIENT_270},
               {kNV21, kI420, MPP_ORIENT_MIRROR_UD}, {kNV12, kI420, MPP_ORIENT_MIRROR_UD}};
  const struct {
    int32_t sx, sy, dx, dy;  // area offsets in the source and destination planes
  } offsets[] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 0, 0}, {2, 1, 1, 2}, {1, 0, 3, 3}, {2, 2, 4, 2}};
  int32_t serial = 0;
  for (const auto& pr : pairs) {
    for (const auto& sz : {std::pair<int32_t, int32_t>{16, 12}, {13, 9}, {36, 22}}) {
      for (const auto& o : offsets) {
        for (const bool crop : {false, true}) {
          const int32_t w = sz.first, h = sz.second;
          const bool turned = pr.orientation & 1, upDown = pr.orientation == MPP_ORIENT_MIRROR_UD;
          const bool onGrid = !((o.sx | o.sy | o.dx | o.dy) & 1);
          // Turned or mirrored, a fixed routine takes pictures of even sides.
          const bool evenSides = !((w | h) & 1);
          const bool fixed = onGrid && (turned ? pr.dst == kNV12 && evenSides : !upDown || evenSides);
          const int32_t dw = turned ? h : w, dh = turned ? w : h;
          const Placement place = static_cast<Placement>(serial % 3);
          // Planes 3 columns and a row larger than the area; every other
          // picture's rows padded too (a whole picture at the origin then
          // has equal luma pitches on both sides).
          const int32_t pad = serial++ & 2 ? 4 : 0;
          Planes in(pr.src, o.sx + w + 3, o.sy + h + 1, place, pad, pad);
          in.fill();
          const MPP_FORMAT dst = {pr.dst, dw, dh, nullptr}, src = {pr.src, w, h, nullptr};
          // A rectangle from an odd corner shares its first chroma cells with
          // the pixels before it and touches one more cell along each axis.
          const MRECT inner = {o.dx + 2, o.dy + 4, o.dx + dw - 2, o.dy + dh - 4},
                      oddInner = {o.dx + 1, o.dy + 3, o.dx + dw - 2, o.dy + dh - 3};
          for (const MRECT* rect : {static_cast<const MRECT*>(nullptr), &inner, &oddInner}) {
            if (crop && rect) continue;
            std::vector<uint8_t> got[2];
            for (int k = 0; k < 2; ++k) {
              MPP_PARAM p = params(k ? MPP_MODE_BLOCK : MPP_MODE_STRETCH, pr.orientation);
              p.srcOffsetX = o.sx;
              p.srcOffsetY = o.sy;
              p.dstOffsetX = o.dx;
              p.dstOffsetY = o.dy;
              if (crop) p.srcRect = {o.sx + 2, o.sy + 1, o.sx + w - 3, o.sy + h - 2};
              MPP_HANDLE* hnd = nullptr;
              ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
              EXPECT_EQ(hnd->routine[0]->fixed, k && fixed) << hexId(pr.src) << " to " << hexId(pr.dst);
              Planes out(pr.dst, o.dx + dw + 3, o.dy + dh + 1, place, pad, pad);
              memset(out.block, 0x5A, out.size);
              EXPECT_EQ(MPProcess(hnd, out.plane, rect, out.pitch, in.plane, in.pitch), MRC_OK);
              got[k] = out.bytes();
              MPPDestroy(hnd);
            }
            EXPECT_EQ(got[1], got[0]) << hexId(pr.src) << " to " << hexId(pr.dst) << " orientation "
                                      << pr.orientation << " " << w << "x" << h << " offsets " << o.sx << ","
                                      << o.sy << " to " << o.dx << "," << o.dy << " pad " << pad
                                      << (rect ? " " + rectText(*rect) : " whole") << (crop ? " cropped" : "");
          }
        }
      }
    }
  }
}

// Every fixed routine, in areas inside planes wider and taller than them
// with padded rows, over the whole area and a rectangle from an odd corner:
// nothing outside the rectangle's pixels and the chroma cells they lie in
// changes, and what it writes there is what it writes into planes of the
// area's own size without padding.
TEST(FixedRoutines, WriteOnlyInsideTheRectangle) {
  constexpr MCOLORID kTwoLuma = 0x70000008;
  const struct {
    MPP_FIXED_ENTRY entry;
    MCOLORID src, dst;
    int32_t sw, sh, dw, dh, mode, orientation, smoothing, dither;
  } cases[] = {
      {MC_I420_RGB565_NoResample, kI420, MCOLORID_RGB565, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1, 1},
      {MC_I420_RGB565, kI420, MCOLORID_RGB565, 22, 14, 15, 19, MPP_MODE_BLOCK, 0, 1, 1},
      {MC_RGB888_RGB565__Dither4X4_NoResample, MCOLORID_RGB888, MCOLORID_RGB565, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1,
       1},
      {MC_RGB888_RGB565__Dither4X4, MCOLORID_RGB888, MCOLORID_RGB565, 22, 14, 29, 11, MPP_MODE_BLOCK, 0, 1, 1},
      {MC_YYUV_RGB565_NoResample, kTwoLuma, MCOLORID_RGB565, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1, 0},
      {MC_I420_NV21_NoResampleRotate, kI420, kNV21, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1, 0},
      {MC_NV21_I420_NoResample, kNV21, kI420, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1, 0},
      {MC_NV12_I420_NoResample, kNV12, kI420, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1, 0},
      {MC_I420_NV12_NoResample, kI420, kNV12, 22, 14, 22, 14, MPP_MODE_BLOCK, 0, 1, 0},
      {MC_I420_NV12_Resample, kI420, kNV12, 22, 14, 15, 19, MPP_MODE_BLOCK, 0, 1, 0},
      {MC_I420_NV12_Resample_90, kI420, kNV12, 22, 14, 14, 22, MPP_MODE_BLOCK, MPP_ORIENT_90, 1, 0},
      {MC_I420_NV12_Resample_90, kI420, kNV12, 22, 14, 11, 17, MPP_MODE_BLOCK, MPP_ORIENT_90, 1, 0},
      {MC_I420_NV12_Resample_270, kI420, kNV12, 22, 14, 14, 22, MPP_MODE_BLOCK, MPP_ORIENT_270, 1, 0},
      {MC_I420_Bilinear, kI420, kI420, 22, 14, 15, 19, MPP_MODE_SMOOTH_I420, 0, 2, 0},
      {MC_I420_Bilinear_90, kI420, kI420, 22, 14, 17, 29, MPP_MODE_SMOOTH_I420, MPP_ORIENT_90, 2, 0},
      {MC_I420_Bilinear_270, kI420, kI420, 22, 14, 17, 29, MPP_MODE_SMOOTH_I420, MPP_ORIENT_270, 2, 0},
  };
  // Area offsets on both chroma grids: at the planes' origin (equal pitches
  // on both sides when the widths are), and inside.
  const struct {
    int32_t sx, sy, dx, dy;
  } origins[] = {{0, 0, 0, 0}, {2, 4, 4, 2}};
  for (size_t n = 0; n < 2 * std::size(cases); ++n) {
    const auto& c = cases[n / 2];
    const auto& o = origins[n % 2];
    const int32_t sx = o.sx, sy = o.sy, dx = o.dx, dy = o.dy;
    Planes in(c.src, sx + c.sw + 5, sy + c.sh + 3, Placement::GuardBack, 6, 3);
    in.fill();
    const MPP_FORMAT dst = {c.dst, c.dw, c.dh, nullptr}, src = {c.src, c.sw, c.sh, nullptr};
    const std::string name = hexId(c.src) + " to " + hexId(c.dst) + " " + std::to_string(c.dw) + "x" +
                             std::to_string(c.dh) + " orientation " + std::to_string(c.orientation) + " at " +
                             std::to_string(dx) + "," + std::to_string(dy);
    MPP_PARAM p = params(c.mode, c.orientation);
    p.smoothing = c.smoothing;
    p.dither = c.dither;
    p.srcOffsetX = sx;
    p.srcOffsetY = sy;
    p.dstOffsetX = dx;
    p.dstOffsetY = dy;
    MPP_HANDLE* hnd = nullptr;
    ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK) << name;
    EXPECT_EQ(hnd->routine[0]->entry, reinterpret_cast<void*>(c.entry)) << name;
    for (const MRECT& rect :
         {MRECT{dx, dy, dx + c.dw, dy + c.dh}, MRECT{dx + 1, dy + 3, dx + c.dw - 2, dy + c.dh - 1}}) {
      Planes wide(c.dst, dx + c.dw + 5, dy + c.dh + 3, Placement::GuardBack, 6, 3), tight(c.dst, dx + c.dw, dy + c.dh);
      for (Planes* out : {&wide, &tight}) {
        memset(out->block, 0x5A, out->size);
        EXPECT_EQ(MPProcess(hnd, out->plane, &rect, out->pitch, in.plane, in.pitch), MRC_OK);
      }
      // The rectangle's samples in both, 0x5A everywhere else.
      std::vector<uint8_t> inside(wide.size, 0);
      size_t written = 0, samples = 0;
      for (int i = 0; i < 3; ++i) {
        if (i && !wide.shape.chroma) break;
        const int32_t h = i ? wide.shape.hs : 1, v = i ? wide.shape.vs : 1;
        const int32_t bytes = i ? 1 : wide.shape.packed ? 2 : wide.shape.bytes;
        for (int32_t y = rect.top / v; y < (rect.bottom + v - 1) / v; ++y)
          for (int32_t x = rect.left / h; x < (rect.right + h - 1) / h; ++x)
            for (int32_t k = 0; k < bytes; ++k) {
              const size_t at = wide.at(i, x, y) + k;
              inside[at] = 1;
              EXPECT_EQ(wide.block[at], tight.block[tight.at(i, x, y) + k])
                  << name << " plane " << i << " at " << x << "," << y << " rect " << rectText(rect);
              written += wide.block[at] != 0x5A;
              ++samples;
            }
      }
      size_t outside = 0;
      for (size_t i = 0; i < wide.size; ++i) outside += !inside[i] && wide.block[i] != 0x5A;
      EXPECT_EQ(outside, 0u) << name << " rect " << rectText(rect);
      EXPECT_GT(written, samples / 2) << name << " rect " << rectText(rect);
    }
    MPPDestroy(hnd);
  }
}

// The scaled fixed routines (nearest I420 into NV12, plain and turned;
// bilinear I420, plain and turned) over rectangles from odd and even
// corners, of odd and even sides, in areas at odd origins and fitted ones:
// a rectangle writes the whole picture's bytes over its pixels and over
// every chroma cell one of them lies in, and nothing else; the preload
// level's longer bands of turned pictures change nothing. Unscaled and
// turned, the bytes are also the generated routine's.
TEST(ScaledFixed, RectanglesWriteTheWholePicturesBytes) {
  const struct {
    MCOLORID dst;
    int32_t mode, orientation, sw, sh, dw, dh;
    MPP_FIXED_ENTRY entry;                   // null: the generated routine
    int32_t dx = 0, dy = 0, sx = 0, sy = 0;  // area origins in the destination and source planes
    int32_t fit = 0;                         // 1: inside, with margins; 2: filled, the source cropped
  } cases[] = {
      {kNV12, MPP_MODE_BLOCK, 0, 20, 14, 13, 9, MC_I420_NV12_Resample},
      {kNV12, MPP_MODE_BLOCK, 0, 9, 7, 22, 15, MC_I420_NV12_Resample},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_90, 21, 13, 9, 15, MC_I420_NV12_Resample_90},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_90, 16, 12, 12, 16, MC_I420_NV12_Resample_90},  // unscaled
      // Unscaled of odd sides or at odd offsets: the generated routine
      // (no entry), whose bytes the fixed one would not give.
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_90, 37, 29, 29, 37, nullptr},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 37, 29, 29, 37, nullptr},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_90, 15, 12, 12, 15, nullptr},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 16, 13, 13, 16, nullptr},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 16, 12, 12, 16, nullptr, 1, 0, 0, 0},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_90, 16, 12, 12, 16, nullptr, 0, 0, 1, 1},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 20, 14, 14, 20, MC_I420_NV12_Resample_270, 2, 4, 2, 0},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 21, 13, 10, 15, MC_I420_NV12_Resample_270},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 30, 40, 70, 45, MC_I420_NV12_Resample_270},
      {kI420, MPP_MODE_SMOOTH_I420, 0, 20, 14, 13, 9, MC_I420_Bilinear},
      {kI420, MPP_MODE_SMOOTH_I420, 0, 9, 7, 22, 15, MC_I420_Bilinear},
      {kI420, MPP_MODE_SMOOTH_I420, MPP_ORIENT_90, 21, 13, 9, 15, MC_I420_Bilinear_90},
      {kI420, MPP_MODE_SMOOTH_I420, MPP_ORIENT_270, 21, 13, 10, 15, MC_I420_Bilinear_270},
      {kI420, MPP_MODE_SMOOTH_I420, MPP_ORIENT_270, 30, 40, 70, 45, MC_I420_Bilinear_270},
      // Areas at odd origins: the cells of the destination plane no longer
      // begin where the area does.
      {kNV12, MPP_MODE_BLOCK, 0, 20, 14, 13, 9, MC_I420_NV12_Resample, 1, 3, 2, 1},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 21, 13, 10, 15, MC_I420_NV12_Resample_270, 3, 1, 1, 2},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_90, 21, 13, 9, 15, MC_I420_NV12_Resample_90, 2, 1, 1, 1},
      {kI420, MPP_MODE_SMOOTH_I420, 0, 9, 7, 22, 15, MC_I420_Bilinear, 1, 2, 1, 1},
      {kI420, MPP_MODE_SMOOTH_I420, MPP_ORIENT_90, 21, 13, 9, 15, MC_I420_Bilinear_90, 1, 1, 0, 0},
      // Fitted: margins moving the drawn area, or a cropped source.
      {kNV12, MPP_MODE_BLOCK, 0, 20, 14, 13, 15, MC_I420_NV12_Resample, 0, 0, 0, 0, 1},
      {kNV12, MPP_MODE_BLOCK, MPP_ORIENT_270, 21, 13, 10, 17, MC_I420_NV12_Resample_270, 0, 0, 0, 0, 2},
      {kI420, MPP_MODE_SMOOTH_I420, 0, 9, 7, 23, 11, MC_I420_Bilinear, 0, 0, 0, 0, 2},
      {kI420, MPP_MODE_SMOOTH_I420, MPP_ORIENT_90, 21, 13, 15, 15, MC_I420_Bilinear_90, 1, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    // Planes larger than the areas, rows padded: bytes beyond an area's
    // right and bottom edges are checked too.
    Planes in(kI420, c.sx + c.sw + 3, c.sy + c.sh + 1, Placement::Ours, 4, 2);
    in.fill();
    const MPP_FORMAT dst = {c.dst, c.dw, c.dh, nullptr}, src = {MCOLORID_I420, c.sw, c.sh, nullptr};
    const bool unscaled = (c.orientation & 1) ? c.sw == c.dh && c.sh == c.dw : c.sw == c.dw && c.sh == c.dh;
    // One conversion; mode 2 asks for the generated routine.
    auto convert = [&](int32_t mode, int32_t level, const MRECT* rect, std::vector<uint8_t>* out) {
      MPP_PARAM p = params(mode, c.orientation, level);
      p.dstOffsetX = c.dx;
      p.dstOffsetY = c.dy;
      p.srcOffsetX = c.sx;
      p.srcOffsetY = c.sy;
      p.fit = c.fit;
      p.smoothing = mode == MPP_MODE_SMOOTH_I420 ? 2 : 1;
      MPP_HANDLE* hnd = nullptr;
      ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
      if (mode == c.mode && c.entry) {
        EXPECT_EQ(hnd->routine[0]->entry, reinterpret_cast<void*>(c.entry)) << c.dw << "x" << c.dh;
      } else if (mode == c.mode) {
        EXPECT_EQ(hnd->routine[0]->fixed, 0) << c.dw << "x" << c.dh;
      }
      Planes o(c.dst, c.dx + c.dw + 3, c.dy + c.dh + 1, Placement::Ours, 4, 2);
      memset(o.block, 0x5A, o.size);
      EXPECT_EQ(MPProcess(hnd, o.plane, rect, o.pitch, in.plane, in.pitch), MRC_OK);
      *out = o.bytes();
      MPPDestroy(hnd);
    };
    std::vector<uint8_t> whole, banded;
    convert(c.mode, 0, nullptr, &whole);
    convert(c.mode, 4, nullptr, &banded);
    const std::string name = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                             "x" + std::to_string(c.dh) + " mode " + std::to_string(c.mode) + " orientation " +
                             std::to_string(c.orientation) + " at " + std::to_string(c.dx) + "," +
                             std::to_string(c.dy) + " from " + std::to_string(c.sx) + "," + std::to_string(c.sy) +
                             " fit " + std::to_string(c.fit);
    EXPECT_EQ(banded, whole) << name << " level 4";
    if (unscaled) {
      std::vector<uint8_t> generated;
      convert(MPP_MODE_STRETCH, 0, nullptr, &generated);
      EXPECT_EQ(whole, generated) << name << " against the generated routine";
    }
    const Planes shape(c.dst, c.dx + c.dw + 3, c.dy + c.dh + 1, Placement::Ours, 4, 2);  // an output's geometry
    const int32_t x0 = c.dx, y0 = c.dy, x1 = c.dx + c.dw, y1 = c.dy + c.dh;
    for (const MRECT& rect : {MRECT{x0 + 1, y0 + 3, x1 - 2, y1 - 3}, MRECT{x0 + 1, y0 + 1, x1, y1},
                              MRECT{x0 + 3, y0 + 2, x1 - 1, y1 - 2}, MRECT{x0 + 2, y0 + 4, x1 - 3, y1 - 1},
                              MRECT{x1 - 2, y1 - 2, x1 - 1, y1 - 1}}) {
      std::vector<uint8_t> want(whole.size(), 0x5A), got;
      convert(c.mode, 0, &rect, &got);
      for (int i = 0; i < 3; ++i) {
        // Samples of plane i the rectangle writes: its pixels, or the cells
        // they lie in. The generated routine writes a cell the rectangle's
        // edge cuts from the pixels the rectangle has: such cells are only
        // written, the others are the whole picture's.
        const int32_t sub = i ? 2 : 1;
        for (int32_t y = rect.top / sub; y < (rect.bottom + sub - 1) / sub; ++y)
          for (int32_t x = rect.left / sub; x < (rect.right + sub - 1) / sub; ++x) {
            const size_t at = shape.at(i, x, y);
            const bool cut = std::max(sub * x, x0) < rect.left || std::max(sub * y, y0) < rect.top ||
                             std::min(sub * x + sub, x1) > rect.right || std::min(sub * y + sub, y1) > rect.bottom;
            want[at] = c.entry || !cut ? whole[at] : got[at];
          }
      }
      EXPECT_EQ(got, want) << name << " rect " << rect.left << "," << rect.top << "," << rect.right << ","
                           << rect.bottom;
      if (unscaled) {
        std::vector<uint8_t> generated;
        convert(MPP_MODE_STRETCH, 0, &rect, &generated);
        EXPECT_EQ(got, generated) << name << " against the generated routine, rect " << rect.left << "," << rect.top;
      }
    }
  }
}

// Scaled through the generated walk from a cropped source of shared chroma,
// every turn and mirror: a rectangle starting on a source chroma group's
// second row gives the whole picture's pixels (the group's chroma row is
// the one the whole picture's first row of the group reads, not one held
// to the crop).
TEST(Rectangles, ScaledFromACropGiveTheWholePicturesPixels) {
  const struct {
    MCOLORID src;
    int32_t sw, sh, dw, dh, smoothing;
    MRECT crop;
  } cases[] = {{MCOLORID_I420, 2, 4, 5, 2, 1, {0, 2, 1, 3}},
               {MCOLORID_I420, 12, 10, 15, 17, 1, {2, 3, 9, 7}},
               {MCOLORID_NV21, 13, 11, 9, 23, 1, {1, 5, 12, 8}},
               {MCOLORID_YUYV, 14, 9, 19, 13, 1, {3, 3, 10, 6}},
               {MCOLORID_I420, 12, 10, 31, 27, 2, {2, 3, 9, 7}}};
  for (const auto& c : cases) {
    Planes in(c.src, c.sw, c.sh);
    in.fill();
    for (int32_t orientation = 0; orientation < 8; ++orientation) {
      const bool t = orientation & 1;
      const int32_t dw = t ? c.dh : c.dw, dh = t ? c.dw : c.dh;
      const MPP_FORMAT dst = {MCOLORID_RGB565, dw, dh, nullptr}, src = {c.src, c.sw, c.sh, nullptr};
      MPP_PARAM p = params(MPP_MODE_STRETCH, orientation);
      p.smoothing = c.smoothing;
      p.srcRect = c.crop;
      MPP_HANDLE* hnd = nullptr;
      ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
      auto convert = [&](const MRECT* rect) {
        Planes out(MCOLORID_RGB565, dw, dh);
        memset(out.block, 0x5A, out.size);
        EXPECT_EQ(MPProcess(hnd, out.plane, rect, out.pitch, in.plane, in.pitch), MRC_OK);
        return out.bytes();
      };
      const std::vector<uint8_t> whole = convert(nullptr);
      for (int32_t top = 0; top < std::min(dh, 6); ++top) {
        const MRECT rect = {dw / 3, top, dw, dh};
        const std::vector<uint8_t> got = convert(&rect);
        int32_t wrong = 0;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
          for (int32_t x = rect.left; x < rect.right; ++x)
            wrong += memcmp(&got[size_t(y) * dw * 2 + 2 * x], &whole[size_t(y) * dw * 2 + 2 * x], 2) != 0;
        EXPECT_EQ(wrong, 0) << hexId(c.src) << " " << c.sw << "x" << c.sh << " orientation " << orientation
                            << " smoothing " << c.smoothing << " rect " << rectText(rect);
      }
      MPPDestroy(hnd);
    }
  }
}

// Level 4 asks the block code for preloads of the source rows (PLD with a
// register offset); other levels emit none. The bytes are the oracles'.
TEST(Preload, LevelFourEmitsPreloads) {
  for (MCOLORID srcId : {MCOLORID_I420, MCOLORID_RGB888, MCOLORID_NV21}) {
    const MPP_FORMAT dst = {MCOLORID_BGR565, 64, 48, nullptr}, src = {srcId, 64, 48, nullptr};
    for (int32_t level : {0, 4}) {
      MPP_PARAM p = params(MPP_MODE_BLOCK, 0, level);
      MPP_HANDLE* hnd = nullptr;
      ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
      const MPP_ROUTINE* r = hnd->routine[0];
      ASSERT_EQ(r->fixed, 0);
      const auto* words = static_cast<const uint32_t*>(r->code->address);
      int preloads = 0;
      for (uint32_t i = 0; i < r->code->length / 4; ++i) preloads += (words[i] & 0xFF70F000u) == 0xF750F000u;
      if (level == 4) {
        EXPECT_GT(preloads, 0) << std::hex << srcId;
      } else {
        EXPECT_EQ(preloads, 0) << std::hex << srcId;
      }
      MPPDestroy(hnd);
    }
  }
}

// Source and destination areas at offsets inside larger planes through the
// generated routines of every mode: a 32-bit copy puts source pixel
// (x + sx, y + sy) at (x + dx, y + dy) for the area's pixels and leaves the
// rest of the destination plane as it was. (Crops of the source are the
// bitmap edits' oracle's.)
TEST(Offsets, AreasThroughGeneratedCode) {
  const int32_t pw = 40, ph = 30, aw = 24, ah = 16, sx = 5, sy = 3, dx = 7, dy = 2;
  std::vector<uint32_t> in(size_t(pw) * ph);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
  for (int32_t mode : {MPP_MODE_PIXEL, MPP_MODE_STRETCH, MPP_MODE_BLOCK, MPP_MODE_SPLIT}) {
    {
      const MPP_FORMAT dst = {MCOLORID_XRGB8888, aw, ah, nullptr}, src32 = {MCOLORID_XRGB8888, aw, ah, nullptr};
      MPP_PARAM p = params(mode);
      p.srcOffsetX = sx;
      p.srcOffsetY = sy;
      p.dstOffsetX = dx;
      p.dstOffsetY = dy;
      p.alpha = 255;
      MPP_HANDLE* hnd = nullptr;
      ASSERT_EQ(MPPCreate(&dst, &src32, &p, &hnd), MRC_OK);
      for (const MPP_ROUTINE* r : hnd->routine) {
        if (r) {
          EXPECT_EQ(r->fixed, 0);
        }
      }
      std::vector<uint32_t> out(size_t(pw) * ph, 0x5A5A5A5Au);
      uint8_t* d[3] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr};
      uint8_t* s[3] = {reinterpret_cast<uint8_t*>(in.data()), nullptr, nullptr};
      const int32_t pitch[3] = {pw * 4, 0, 0};
      EXPECT_EQ(MPProcess(hnd, d, nullptr, pitch, s, pitch), MRC_OK);
      MPPDestroy(hnd);
      int wrong = 0;
      for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x) {
          uint32_t want = 0x5A5A5A5Au;
          if (x >= dx && x < dx + aw && y >= dy && y < dy + ah) want = in[size_t(y - dy + sy) * pw + (x - dx + sx)];
          wrong += out[size_t(y) * pw + x] != want;
        }
      EXPECT_EQ(wrong, 0) << "mode " << mode;
    }
  }
}

TEST(Process, NullArguments) {
  const MPP_FORMAT dst = {MCOLORID_NV12, 8, 8, nullptr}, src = {MCOLORID_I420, 8, 8, nullptr};
  MPP_PARAM p = params(MPP_MODE_BLOCK);
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  uint8_t buf[256] = {};
  uint8_t* planes[3] = {buf, buf + 64, buf + 65};
  uint8_t* none[3] = {nullptr, buf, buf};
  const int32_t pitch[3] = {8, 8, 8};
  EXPECT_EQ(MPProcess(nullptr, planes, nullptr, pitch, planes, pitch), MRC_INVALID_PARAM);
  EXPECT_EQ(MPProcess(hnd, nullptr, nullptr, pitch, planes, pitch), MRC_INVALID_PARAM);
  EXPECT_EQ(MPProcess(hnd, planes, nullptr, nullptr, planes, pitch), MRC_INVALID_PARAM);
  EXPECT_EQ(MPProcess(hnd, none, nullptr, pitch, planes, pitch), MRC_INVALID_PARAM);
  EXPECT_EQ(MPProcess(hnd, planes, nullptr, pitch, none, pitch), MRC_INVALID_PARAM);
  const MRECT outside = {20, 20, 30, 30};
  EXPECT_EQ(MPProcess(hnd, planes, &outside, pitch, planes, pitch), MRC_OK);
  MPPDestroy(hnd);
  EXPECT_EQ(MPPDestroy(nullptr), MRC_OK);
}

TEST(Process, ExMovesPlanesBackToTheArea) {
  FakeGenerators fake;
  const MPP_FORMAT dst = {MCOLORID_I420, 16, 16, nullptr}, src = {MCOLORID_I420, 16, 16, nullptr};
  MPP_PARAM p = params(MPP_MODE_PIXEL);
  MPP_HANDLE* hnd = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &hnd), MRC_OK);
  static uint8_t buf[1024];
  uint8_t* planes[3] = {buf + 400, buf + 800, buf + 900};
  const int32_t pitch[3] = {16, 8, 8};
  const MPOINT pt = {4, 6};
  const MRECT r = {4, 6, 12, 10};
  EXPECT_EQ(MPProcessEx(hnd, planes, &pt, &r, pitch, planes, pitch), MRC_OK);
  ASSERT_EQ(recordedCalls().size(), 1u);
  // Plane 0 moved back by 6 rows and 4 columns, then forward to the rectangle.
  EXPECT_EQ(recordedCalls()[0].dst[0], buf + 400);
  EXPECT_EQ(recordedCalls()[0].dst[1], buf + 800);
  MPPDestroy(hnd);
}

TEST(Version, Text) {
  int32_t a = 0, b = 0, c = 0;
  char text[16];
  memset(text, 'x', sizeof(text));
  EXPECT_EQ(PostProcessGetVersionInfo(&a, &b, &c, text, sizeof(text)), MRC_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 8);
  EXPECT_EQ(strlen(text), 8u);
  char small[8];
  memset(small, 'x', sizeof(small));
  PostProcessGetVersionInfo(nullptr, nullptr, nullptr, small, sizeof(small));
  EXPECT_EQ(small[0], 'x');
}

}  // namespace

// Rectangles of whole 4x4 groups take the fast paths of the unscaled
// routine (packed 4:2:2 into 16-bit RGB, turned and mirrored, unless the
// error is diffused; packed 4:2:2 into three planes, turned and mirrored; three planes into
// packed 4:2:2, unturned; three planes into three planes, turned and mirrored, chroma
// resampled on the way; NV21 and NV12 into I420, turned and mirrored); each must give the bytes of the 2x2 block code and
// the per-pixel walk of mode 2 (which has no fast path). Planes of one
// block with odd pitches wider than their rows, from our memory manager or
// against an inaccessible page in front of or behind them; whole pictures,
// rectangles of whole groups, rectangles from odd corners (the block code
// and the walk then), area offsets.
// Packed 4:2:2 layouts whose pairs store the second pixel's luma first.
constexpr MCOLORID kYuyvSwapped = 0x50000110, kYvyuSwapped = 0x50000310, kUyvySwapped = 0x50000510,
                   kVyuySwapped = 0x50000710;

void destroyHandle(MPP_HANDLE* h) { MPPDestroy(h); }

// Pieces of group code in a handle's routines: each opens with its guard,
// STMDB sp!, {r4-r7} (the fast path's guard in front of the block code's).
int32_t groupGuards(const MPP_HANDLE* h) {
  int32_t n = 0;
  for (const MPP_ROUTINE* r : h->routine) {
    if (!r || r->fixed || !r->code || !r->entry) continue;
    const auto* words = static_cast<const uint32_t*>(r->entry);
    for (uint32_t i = 0; i < r->code->length / 4; ++i) n += words[i] == 0xE92D00F0u;
  }
  return n;
}

TEST(FastPaths, SameBytesAsTheBlockRoutine) {
  // Odd pitches wider than the rows; 16-bit rows: an even pitch whose odd
  // rows are not word-aligned.
  auto picture = [](MCOLORID id, int32_t w, int32_t h, Placement place) {
    const LayoutShape l = shapeOf(id);
    return std::make_unique<Planes>(id, w, h, place, l.packed ? 3 : l.bytes == 2 ? 6 : 5, 3);
  };
  const int32_t all[] = {0, 1, 2, 3, 4, 5, 6, 7}, unturned[] = {0, MPP_ORIENT_MIRROR_LR, MPP_ORIENT_MIRROR_UD,
                                                                  MPP_ORIENT_180, MPP_ORIENT_90};
  const struct {
    MCOLORID src, dst;
    bool turns;  // every turn and mirror, else the unturned ones (and one turn, which the block code takes)
    int32_t dither = 0;  // error diffusion into 16-bit RGB (the block code's order then)
    bool unturnedFast = true;  // unturned, a fast path (semi-planar sources: a fixed routine or the block code)
  } pairs[] = {{MCOLORID_NV21, MCOLORID_I420, true, 0, false}, {MCOLORID_NV12, MCOLORID_I420, true, 0, false},
               {MCOLORID_I420, MCOLORID_I420, true}, {MCOLORID_I420, MCOLORID_YV12, true},
               {MCOLORID_I444, MCOLORID_I444, true}, {MCOLORID_I422, MCOLORID_I422, true},
               {MCOLORID_I420, MCOLORID_I444, true}, {MCOLORID_I444, MCOLORID_I420, true},
               {MCOLORID_I422, MCOLORID_I420, true}, {MCOLORID_I420, MCOLORID_I422, true},
               {MCOLORID_I444, MCOLORID_I422, true}, {MCOLORID_I422, MCOLORID_YV12, true},
               {MCOLORID_YUYV, MCOLORID_I420, true}, {MCOLORID_UYVY, MCOLORID_I422, true},
               {MCOLORID_YVYU, MCOLORID_I444, true}, {MCOLORID_VYUY, MCOLORID_YV12, true},
               {kYuyvSwapped, MCOLORID_I420, true}, {kUyvySwapped, MCOLORID_I422, true},
               {MCOLORID_I420, MCOLORID_YUYV, false}, {MCOLORID_I422, MCOLORID_UYVY, false},
               {MCOLORID_I444, MCOLORID_YVYU, false}, {MCOLORID_YV12, MCOLORID_VYUY, false},
               {MCOLORID_I420, kYuyvSwapped, false}, {MCOLORID_I422, kYvyuSwapped, false},
               {MCOLORID_I444, kUyvySwapped, false}, {MCOLORID_I420, kVyuySwapped, false},
               {MCOLORID_YUYV, MCOLORID_RGB565, true}, {MCOLORID_UYVY, MCOLORID_BGR565, true},
               {MCOLORID_YVYU, MCOLORID_RGB555, true}, {MCOLORID_VYUY, MCOLORID_BGR555, true},
               {kYuyvSwapped, MCOLORID_RGB565, true}, {kYvyuSwapped, MCOLORID_BGR565, false},
               {kUyvySwapped, MCOLORID_RGB565, false}, {kVyuySwapped, MCOLORID_BGR555, true},
               {MCOLORID_YUYV, MCOLORID_RGB565, true, 1}, {MCOLORID_UYVY, MCOLORID_RGB555, false, 1}};
  const struct {
    int32_t w, h, dox, doy, sox, soy;
    bool crop;  // a source rectangle inside the area
  } shapes[] = {{36, 28, 0, 0, 0, 0, false}, {37, 29, 0, 0, 0, 0, false}, {13, 9, 0, 0, 0, 0, false},
                {24, 20, 4, 2, 6, 2, false},  {21, 17, 3, 1, 5, 3, false}, {4, 8, 0, 0, 0, 0, false},
                {12, 8, 0, 0, 0, 0, false},   {28, 20, 2, 2, 4, 2, true}};
  // Under the sanitizers each pair and orientation takes two of the shapes,
  // in turn, so that every pair and every orientation still meets every
  // shape (and every placement); the plain build runs all of them.
  const bool slice = kSanitized;
  int32_t serial = 0, combination = 0;
  for (const auto& pr : pairs) {
    for (int32_t orientation : pr.turns ? std::vector<int32_t>(all, all + 8)
                                        : std::vector<int32_t>(unturned, unturned + 5)) {
      ++combination;
      for (const auto& sh : shapes) {
        if (slice && (&sh - shapes - combination) % 4 != 0) continue;
        const bool turned = orientation & 1;
        const int32_t dw = turned ? sh.h : sh.w, dh = turned ? sh.w : sh.h;
        const Placement place = static_cast<Placement>(serial++ % 3);
        const auto in = picture(pr.src, sh.w + sh.sox, sh.h + sh.soy, place);
        in->fill();
        const MPP_FORMAT dst = {pr.dst, dw, dh, nullptr}, src = {pr.src, sh.w, sh.h, nullptr};
        const MRECT whole = {sh.dox, sh.doy, sh.dox + dw, sh.doy + dh};
        const MRECT groups = {sh.dox + 4, sh.doy + 4, sh.dox + 4 + ((dw - 4) & ~3), sh.doy + 4 + ((dh - 4) & ~3)};
        const MRECT odd = {sh.dox + 1, sh.doy + 3, sh.dox + dw - 2, sh.doy + dh - 1};
        const MRECT oddGroups = {sh.dox + 3, sh.doy + 1, sh.dox + 3 + ((dw - 4) & ~3), sh.doy + 1 + ((dh - 4) & ~3)};
        // Each mode's handle is made once for the four rectangles: a
        // conversion only reads its handle, and the handle depends on the
        // formats and parameters alone.
        const int32_t modes[2] = {MPP_MODE_STRETCH, MPP_MODE_BLOCK};
        std::unique_ptr<MPP_HANDLE, void (*)(MPP_HANDLE*)> handles[2] = {{nullptr, destroyHandle},
                                                                        {nullptr, destroyHandle}};
        for (const MRECT& rect : {whole, groups, odd, oddGroups}) {
          if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
          std::vector<uint8_t> got[2];
          for (int k = 0; k < 2; ++k) {
            if (!handles[k]) {
              MPP_PARAM p = params(modes[k], orientation);
              p.dither = pr.dither;
              p.dstOffsetX = sh.dox;
              p.dstOffsetY = sh.doy;
              p.srcOffsetX = sh.sox;
              p.srcOffsetY = sh.soy;
              if (sh.crop) p.srcRect = {sh.sox + 2, sh.soy + 2, sh.sox + sh.w - 1, sh.soy + sh.h - 3};
              MPP_HANDLE* made = nullptr;
              ASSERT_EQ(MPPCreate(&dst, &src, &p, &made), MRC_OK) << std::hex << pr.src << " to " << pr.dst;
              handles[k].reset(made);
            }
            MPP_HANDLE* const hnd = handles[k].get();
            const auto out = picture(pr.dst, dw + sh.dox, dh + sh.doy, place);
            memset(out->block, 0x5A, out->size);
            EXPECT_EQ(MPProcess(hnd, out->plane, &rect, out->pitch, in->plane, in->pitch), MRC_OK);
            got[k] = out->bytes();
            // Unturned pictures of even sides: the block routine has the
            // fast path in front of it unless the error is diffused.
            if (modes[k] == MPP_MODE_BLOCK && !turned && pr.unturnedFast && !(sh.w & 1) && !(sh.h & 1)) {
              EXPECT_EQ(groupGuards(hnd), pr.dither ? 1 : 2) << std::hex << pr.src << " to " << pr.dst;
            }
            // Turned, of even sides, a routine with a fast path takes the
            // rectangle in wide bands (1024 rows).
            if (modes[k] == MPP_MODE_BLOCK && turned && pr.turns && !pr.dither && !(sh.w & 1) && !(sh.h & 1)) {
              EXPECT_EQ(hnd->routine[0]->whole, 1) << std::hex << pr.src << " to " << pr.dst << std::dec
                                                   << " orientation " << orientation << " " << sh.w << "x" << sh.h
                                                   << " offsets " << sh.dox << "," << sh.doy;
            }
          }
          for (int k = 1; k < 2; ++k) {
            size_t differ = 0, first = 0;
            for (size_t i = 0; i < got[0].size(); ++i)
              if (got[k][i] != got[0][i] && !differ++) first = i;
            EXPECT_EQ(differ, 0u) << "first at " << first << " " << std::hex << pr.src << " to " << pr.dst << std::dec << " mode " << modes[k]
                                      << " orientation " << orientation << " " << sh.w << "x" << sh.h << " offsets "
                                      << sh.dox << "," << sh.doy << " rect " << rect.left << "," << rect.top << ","
                                      << rect.right << "," << rect.bottom;
          }
        }
      }
    }
  }
}

// A turned picture taller than a band of the turned fast path (1024
// destination rows): the bands' bytes are the per-pixel walk's, whole and
// for a rectangle that starts inside the first band and ends in the last.
TEST(FastPaths, TurnedBandsOfTallPictures) {
  const MCOLORID pairs[][2] = {{MCOLORID_NV21, MCOLORID_I420},
                               {MCOLORID_NV12, MCOLORID_I420},
                               {MCOLORID_I420, MCOLORID_I420},
                               {MCOLORID_YUYV, MCOLORID_I420}};
  const int32_t w = 2060, h = 12;  // turned: 12 x 2060, bands of 1024, 1024, 12 rows
  for (const auto& pr : pairs) {
    for (int32_t orientation : {MPP_ORIENT_90, MPP_ORIENT_270}) {
      Planes in(pr[0], w, h, Placement::GuardBack, 5, 3);
      in.fill(7);
      const MPP_FORMAT dst = {pr[1], h, w, nullptr}, src = {pr[0], w, h, nullptr};
      std::vector<uint8_t> got[2];
      for (const MRECT& rect : {MRECT{0, 0, h, w}, MRECT{4, 1000, h, 2052}}) {
        for (int k = 0; k < 2; ++k) {
          MPP_HANDLE* made = nullptr;
          MPP_PARAM p = params(k ? MPP_MODE_BLOCK : MPP_MODE_STRETCH, orientation);
          ASSERT_EQ(MPPCreate(&dst, &src, &p, &made), MRC_OK);
          std::unique_ptr<MPP_HANDLE, void (*)(MPP_HANDLE*)> hnd(made, destroyHandle);
          if (k) {
            EXPECT_EQ(hnd->routine[0]->whole, 1) << std::hex << pr[0];
          }
          Planes out(pr[1], h, w, Placement::GuardBack, 5, 3);
          memset(out.block, 0x5A, out.size);
          EXPECT_EQ(MPProcess(hnd.get(), out.plane, &rect, out.pitch, in.plane, in.pitch), MRC_OK);
          got[k] = out.bytes();
        }
        EXPECT_TRUE(got[0] == got[1]) << std::hex << pr[0] << std::dec << " orientation " << orientation
                                      << " rect " << rect.left << "," << rect.top;
      }
    }
  }
}
