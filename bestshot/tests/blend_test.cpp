// Masked face blend on exactly sized planes: full alpha mixes by the 255/256
// rule, zero alpha and other layouts change nothing, the copy range takes the
// tone-mapped frame exactly, increments clamp, nothing outside the rectangle
// (made even at the left and top) changes; the map up-sampling and the copy
// range against their closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bestshot/fotrelblend.h"
#include "bestshot/tests/testimages.h"

namespace {

using fotreltest::Img;
using fotreltest::kLayouts;
using fotreltest::halfRows;
using fotreltest::interleaved;

// Engine buffers of one face blend: the strip, the three lines, the maps.
struct Blend {
  int32_t W, H, e, mapW, mapH;
  Img strip;
  std::vector<int16_t> lines, inc;
  std::vector<uint8_t> alpha, weight, copyMap;
  uint8_t tone[256];
  FOTREL_ENGINE engine{};
  Blend(uint32_t f, int32_t w, int32_t h, int32_t shift, uint8_t a, uint8_t wt, int16_t d,
        uint8_t c)
      : W(w), H(h), e(shift), mapW((w >> shift) + 1), mapH((h >> shift) + 1),
        strip(f, w, 32, 99), lines(size_t(3) * w, int16_t(0x7777)),
        inc(size_t(mapW) * mapH, d), alpha(size_t(mapW) * mapH, a),
        weight(size_t(mapW) * mapH, wt), copyMap(size_t(mapW) * mapH, c) {
    for (int32_t i = 0; i < 256; ++i) tone[i] = uint8_t(i);
    engine.strip = &strip.im;
  }
  MRESULT run(const Img& src, Img& res, const int32_t rect[4]) {
    return FOTREL_blend(&engine, lines.data(), &src.im, &res.im, inc.data(), alpha.data(),
                        weight.data(), copyMap.data(), mapW, mapH, rect, tone, e, nullptr);
  }
};

// Which bytes of plane p belong to pixels of [x0, x1) x [y0, y1) (chroma:
// samples covering such a pixel, 4:2:0 chroma rows of even pixel rows).
bool inRect(uint32_t f, int32_t p, int32_t b, int32_t r, const int32_t q[4]) {
  if (f == 0x501) return r >= q[1] && r < q[3] && b >= 2 * q[0] && b < 2 * q[2];
  if (p == 0) return r >= q[1] && r < q[3] && b >= q[0] && b < q[2];
  const bool rowIn = halfRows(f) ? (2 * r >= q[1] && 2 * r < q[3]) : (r >= q[1] && r < q[3]);
  const int32_t px = interleaved(f) ? (b & ~1) : 2 * b;  // first pixel of the sample
  return rowIn && px + 1 >= q[0] && px < q[2];
}

// Every byte in the rect follows `want` (given the source and old result
// bytes), every byte outside keeps its value.
template <typename Want>
void expectBytes(const Img& src, const std::vector<std::vector<uint8_t>>& before, Img& res,
                 const int32_t q[4], Want want, const char* what) {
  const uint32_t f = res.im.format;
  int32_t bad = 0;
  for (int32_t p = 0; p < res.planes(); ++p)
    for (int32_t r = 0; r < res.rows[p]; ++r)
      for (int32_t b = 0; b < res.im.pitch[p]; ++b) {
        const size_t i = size_t(r) * res.im.pitch[p] + b;
        const uint8_t old = before[p][i], now = res.im.plane[p][i];
        const bool luma = f == 0x501 ? (b & 1) == 0 : p == 0;
        const int32_t expect = inRect(f, p, b, r, q) ? want(src.im.plane[p][i], old, luma) : old;
        if (now != expect && bad++ < 5)
          ADD_FAILURE() << what << " layout " << f << " plane " << p << " byte " << b << " row "
                        << r << ": " << int(now) << " want " << expect;
      }
}

std::vector<std::vector<uint8_t>> snapshot(const Img& im) {
  std::vector<std::vector<uint8_t>> s;
  for (int32_t p = 0; p < im.planes(); ++p) s.push_back(im.copy(p));
  return s;
}

// Alpha 255 everywhere keeps 1/256 of the old pixel; 0 keeps the result.
// Odd rect edges inside the frame, at its edge, and a rect past the frame.
TEST(FotrelBlend, FullAlphaMixesByTheRuleAndZeroKeepsTheResult) {
  const int32_t rects[][4] = {{5, 3, 61, 39}, {0, 0, 70, 45}, {10, 7, 33, 8}, {-6, 30, 90, 60}};
  for (uint32_t f : kLayouts)
    for (int32_t e : {0, 1, 2})
      for (const auto& q : rects) {
        Img src(f, 70, 45, 1), res(f, 70, 45, 2);
        const auto before = snapshot(res);
        Blend full(f, 70, 45, e, 255, 0, 0, 0);
        ASSERT_EQ(full.run(src, res, q), 0);
        const int32_t even[4] = {std::max(q[0] & ~1, 0), std::max(q[1] & ~1, 0),
                                 std::min(q[2], 70), std::min(q[3], 45)};
        expectBytes(src, before, res, even,
                    [](uint8_t s, uint8_t o, bool) { return (255 * s + o + 128) >> 8; },
                    "alpha 255");
        Img keep(f, 70, 45, 2);
        Blend none(f, 70, 45, e, 0, 255, 50, 0);
        ASSERT_EQ(none.run(src, keep, q), 0);
        expectBytes(src, before, keep, even, [](uint8_t, uint8_t o, bool) { return o; }, "alpha 0");
      }
}

// The copy map gives the tone-mapped frame exactly; chroma is copied.
TEST(FotrelBlend, CopyRangeTakesTheToneMappedFrame) {
  for (uint32_t f : kLayouts) {
    Img src(f, 64, 40, 3), res(f, 64, 40, 4);
    const auto before = snapshot(res);
    Blend b(f, 64, 40, 0, 0, 0, 0, 255);
    for (int32_t i = 0; i < 256; ++i) b.tone[i] = uint8_t(255 - i);
    const int32_t q[4] = {8, 4, 40, 20};  // multiples of 4: the copy range is the rect
    ASSERT_EQ(b.run(src, res, q), 0);
    expectBytes(src, before, res, q,
                [](uint8_t s, uint8_t, bool luma) { return luma ? 255 - s : s; }, "copy");
  }
}

// Increments through full weight: v = T[s] + (w d >> 8), clamped.
TEST(FotrelBlend, IncrementsClampAndNeedTheGroupsFirstWeight) {
  struct Case {
    int16_t d;
    uint8_t w;
  };
  const Case cases[] = {{-300, 255}, {300, 255}, {40, 128}, {-25, 200}, {90, 0}};
  for (const Case& c : cases)
    for (uint32_t f : {0x801u, 0x603u, 0x501u}) {
      Img src(f, 48, 20, 5), res(f, 48, 20, 6);
      const auto before = snapshot(res);
      Blend b(f, 48, 20, 1, 255, c.w, c.d, 0);
      const int32_t q[4] = {0, 0, 48, 20};
      ASSERT_EQ(b.run(src, res, q), 0);
      const int32_t add = (int32_t(c.w) * c.d) >> 8;
      expectBytes(src, before, res, q,
                  [&](uint8_t s, uint8_t o, bool luma) {
                    const int32_t v = luma ? std::min(std::max(s + add, 0), 255) : s;
                    return (255 * v + o + 128) >> 8;
                  },
                  "increment");
    }
}

// Reduced maps: the line between reduced column centres, rows F - 1 and F
// mixed by E, against the closed form; outside the centres the nearest
// computed value; the blend range covers the non-zero segments.
TEST(FotrelBlend, UpsamplingFollowsTheReducedCentres) {
  const int32_t mapW = 6, mapH = 4;
  const uint8_t map[mapH][mapW] = {{0, 0, 0, 0, 0, 0},
                                   {0, 0, 40, 200, 0, 0},
                                   {0, 80, 120, 255, 16, 0},
                                   {9, 9, 9, 9, 9, 9}};
  for (int32_t e : {1, 2}) {
    const int32_t R = 1 << e, h = R / 2;
    for (int32_t F : {0, 1, 2, 3, 5})
      for (int32_t E = 0; E < R; ++E) {
        int16_t line[64];
        std::fill(line, line + 64, int16_t(-1));
        int32_t lo = 0, hi = 0;
        FOTREL_BlendingImageCalLineMask(line, 0, mapW * R, F, &map[0][0], mapW, mapH, E, e, &lo,
                                        &hi);
        const int32_t u = F <= 0 ? 0 : (F >= mapH - 1 ? mapH - 1 : F - 1);
        const int32_t d = F <= 0 ? 0 : (F >= mapH - 1 ? mapH - 1 : F);
        auto at = [&](int32_t x) {
          const int32_t k = (x - h) >> e, B = (x - h) - (k << e);
          const double top = map[u][k] + B * (map[u][k + 1] - map[u][k]) / double(R);
          const double bottom = map[d][k] + B * (map[d][k + 1] - map[d][k]) / double(R);
          return int32_t(std::floor(top + E * (bottom - top) / R));
        };
        const int32_t L = mapW * R - h;
        int32_t wantLo = mapW * R, wantHi = 0;
        for (int32_t x = 0; x < mapW * R; ++x) {
          const int32_t want = at(std::min(std::max(x, h), L - 1));
          ASSERT_EQ(line[x], want) << "e " << e << " F " << F << " E " << E << " x " << x;
        }
        for (int32_t k = 0; k + 1 < mapW; ++k) {
          const int32_t s = h + k * R, t = s + R;
          bool nonzero = false;
          for (int32_t x = s; x < t; ++x) nonzero = nonzero || line[x] != 0;
          if (nonzero) wantLo = std::min(wantLo, s), wantHi = std::max(wantHi, t);
        }
        if (wantLo < wantHi) {
          EXPECT_EQ(lo, wantLo & ~3);
          EXPECT_EQ(hi, (wantHi + 3) & ~3);
        } else {
          EXPECT_GE(lo, hi);
        }
      }
  }
}

TEST(FotrelBlend, CopyRangeIsTheFirstRunShrunkToFours) {
  const uint8_t row[12] = {0, 0, 0, 255, 255, 255, 255, 0, 255, 255, 0, 0};
  int32_t s = 0, t = 0;
  FOTREL_BlendingImageWhiteMask(0, 24, 0, row, 12, 1, 1, &s, &t);
  EXPECT_EQ(s, 8);   // (3 x 2 + 3) & ~3
  EXPECT_EQ(t, 12);  // (7 x 2) & ~3
  FOTREL_BlendingImageWhiteMask(0, 12, 0, row, 12, 1, 0, &s, &t);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(t, 4);  // the run 3..6 shrinks to nothing
  FOTREL_BlendingImageWhiteMask(16, 24, 0, row, 12, 1, 1, &s, &t);  // columns 8 .. 11
  EXPECT_EQ(s, 16);
  EXPECT_EQ(t, 20);
  const uint8_t none[4] = {0, 254, 1, 0};
  FOTREL_BlendingImageWhiteMask(0, 8, 7, none, 4, 1, 1, &s, &t);  // row past the map: its last
  EXPECT_GE(s, t);
}

// Through a mesh of offset (2, -2): the copy range holds the frame moved by
// the offset (output (x, y) = frame (x - 2, y + 2)).
TEST(FotrelBlend, FrameIsWarpedThroughItsMeshBeforeMixing) {
  for (uint32_t f : {0x802u, 0x601u, 0x501u}) {
    Img src(f, 64, 40, 11), res(f, 64, 40, 12);
    Blend b(f, 64, 40, 0, 0, 0, 0, 255);
    const int32_t gw = 3, gh = 3;
    std::vector<int32_t> g(4 * gw * gh, 0);
    std::fill(g.begin(), g.begin() + gw * gh, 2 * 256);
    std::fill(g.begin() + gw * gh, g.begin() + 2 * gw * gh, -2 * 256);
    FOTREL_BLOCKOFFSET mesh{};
    mesh.offsetX = g.data(), mesh.offsetY = g.data() + gw * gh;
    mesh.stepX = g.data() + 2 * gw * gh, mesh.stepY = g.data() + 3 * gw * gh;
    mesh.blockShift = 8, mesh.precision = 12, mesh.halfBlock = 128, mesh.blockMask = 127;
    mesh.gridWidth = gw, mesh.gridHeight = gh;
    mesh.safeLeft = 4, mesh.safeTop = 0, mesh.safeRight = 64, mesh.safeBottom = 36;
    const int32_t q[4] = {8, 4, 40, 20};
    ASSERT_EQ(FOTREL_blend(&b.engine, b.lines.data(), &src.im, &res.im, b.inc.data(),
                           b.alpha.data(), b.weight.data(), b.copyMap.data(), b.mapW, b.mapH, q,
                           b.tone, 0, &mesh),
              0);
    for (int32_t y = 4; y < 20; ++y)
      for (int32_t x = 8; x < 40; ++x) {
        const int32_t step = f == 0x501 ? 2 : 1;
        ASSERT_EQ(res.at(0, step * x, y), src.at(0, step * (x - 2), y + 2)) << f << " " << x << "," << y;
      }
  }
}

TEST(FotrelBlend, RefusalsAndOtherLayouts) {
  Img src(0x801, 40, 40, 7), res(0x801, 40, 40, 8), other(0x803, 40, 40, 9);
  Blend b(0x801, 40, 40, 0, 255, 0, 0, 0);
  const int32_t q[4] = {0, 0, 40, 40};
  const auto before = snapshot(res);
  EXPECT_EQ(b.run(src, other, q), 2);
  Img small(0x801, 40, 30, 8);
  EXPECT_EQ(b.run(src, small, q), 2);
  EXPECT_EQ(FOTREL_blend(&b.engine, b.lines.data(), &src.im, &res.im, b.inc.data(), b.alpha.data(),
                         b.weight.data(), b.copyMap.data(), b.mapW, b.mapH, q, nullptr, 0, nullptr),
            2);
  EXPECT_EQ(FOTREL_blend(&b.engine, b.lines.data(), &src.im, &res.im, b.inc.data(), b.alpha.data(),
                         b.weight.data(), b.copyMap.data(), b.mapW, b.mapH, q, b.tone, 9, nullptr),
            2);
  Img shortStrip(0x801, 40, 16, 1);
  b.engine.strip = &shortStrip.im;
  EXPECT_EQ(b.run(src, res, q), 2);
  EXPECT_EQ(res.copy(0), before[0]);
  EXPECT_EQ(res.copy(1), before[1]);
  // A layout the blend does not serve is left as it is.
  Img g1(0x604, 40, 40, 3), g2(0x604, 40, 40, 4);
  g1.im.format = g2.im.format = 0x604;
  Blend gb(0x801, 40, 40, 0, 255, 0, 0, 0);
  gb.strip.im.format = 0x604;
  const auto gBefore = g2.copy(0);
  EXPECT_EQ(gb.run(g1, g2, q), 0);
  EXPECT_EQ(g2.copy(0), gBefore);
  int32_t r[4] = {5, 7, 30, 31};
  EXPECT_EQ(FOTREL_blendRect(&gb.engine, gb.lines.data(), &g1.im, &g2.im, &gb.strip.im,
                             gb.inc.data(), gb.alpha.data(), gb.weight.data(), gb.copyMap.data(),
                             gb.mapW, gb.mapH, r, gb.tone, 0, nullptr),
            0);
  EXPECT_EQ(r[0], 4);
  EXPECT_EQ(r[1], 6);
}

}  // namespace
