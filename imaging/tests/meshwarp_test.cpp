#include "imaging/meshwarp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/lithread.h"

namespace {

// A grid of gw x gh nodes in the delta step's form (s = 8, p = 12): offsets
// in pixels times 256, steps the next column's offset minus this one.
struct Grid {
  std::vector<int32_t> ox, oy, sx, sy;
  MeshGrid g{};
  Grid(int32_t gw, int32_t gh, double (*fx)(int32_t, int32_t), double (*fy)(int32_t, int32_t)) {
    ox.resize(gw * gh);
    oy.resize(gw * gh);
    sx.assign(gw * gh, 0);
    sy.assign(gw * gh, 0);
    for (int32_t r = 0; r < gh; ++r)
      for (int32_t c = 0; c < gw; ++c) {
        ox[r * gw + c] = static_cast<int32_t>(std::lround(fx(c, r) * 256));
        oy[r * gw + c] = static_cast<int32_t>(std::lround(fy(c, r) * 256));
      }
    for (int32_t r = 0; r < gh; ++r)
      for (int32_t c = 0; c + 1 < gw; ++c) {
        sx[r * gw + c] = (ox[r * gw + c + 1] - ox[r * gw + c]) / 256;
        sy[r * gw + c] = (oy[r * gw + c + 1] - oy[r * gw + c]) / 256;
      }
    g = MeshGrid{ox.data(), oy.data(), sx.data(), sy.data(), 8, 12, 128, 127, gw, gh};
  }
};

double zero(int32_t, int32_t) { return 0; }
double three(int32_t, int32_t) { return 3; }
double five(int32_t, int32_t) { return 5; }

// Every plane of the layout in its own exactly sized block, chroma as the
// toolkit lays it out (4:2:0 of w / 2 x h / 2 samples, truncating).
struct Image {
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> p[3];
  Image(uint32_t format, int32_t w, int32_t h, bool fill) {
    img.format = format;
    img.width = w;
    img.height = h;
    const int32_t cw = w / 2, ch = h / 2;
    int32_t pitch[3] = {w, 0, 0}, rows[3] = {h, 0, 0};
    if (format == 0x601) { pitch[1] = pitch[2] = cw; rows[1] = rows[2] = ch; }
    if (format == 0x603) { pitch[1] = pitch[2] = cw; rows[1] = rows[2] = h; }
    if (format == 0x604) { pitch[1] = pitch[2] = w; rows[1] = rows[2] = h; }
    if (format == 0x801 || format == 0x802) { pitch[1] = 2 * cw; rows[1] = ch; }
    if (format == 0x501) pitch[0] = 2 * w;
    for (int k = 0; k < 3; ++k) {
      if (!pitch[k]) continue;
      p[k].resize(size_t(pitch[k]) * rows[k]);
      for (size_t i = 0; i < p[k].size(); ++i)
        p[k][i] = fill ? static_cast<uint8_t>((i * 131 + k * 17 + (i / pitch[k]) * 7) % 251) : 0;
      img.plane[k] = p[k].data();
      img.pitch[k] = pitch[k];
    }
  }
};

const uint32_t kFormats[] = {0x601, 0x801, 0x802, 0x603, 0x604, 0x501};

TEST(MeshWarp, IdentityReproducesTheSourceExactly) {
  for (uint32_t f : kFormats) {
    for (auto [w, h] : {std::pair{37, 23}, std::pair{300, 9}, std::pair{64, 48}}) {
      if (f == 0x501 && (w & 1)) w += 1;
      Grid grid(4, 3, zero, zero);
      Image src(f, w, h, true), dst(f, w, h, false);
      MRECT r = {0, 0, w, h};
      ASSERT_EQ(meshWarpRect(&grid.g, &src.img, &dst.img, &r, MESHWARP_IMAGE), 0);
      for (int k = 0; k < 3; ++k) {
        size_t i = 0;
        while (i < src.p[k].size() && dst.p[k][i] == src.p[k][i]) ++i;
        EXPECT_EQ(i, src.p[k].size()) << std::hex << f << std::dec << " plane " << k << " " << w << "x" << h;
      }
      EXPECT_EQ(r.left, 2);
      EXPECT_EQ(r.top, 2);
      EXPECT_EQ(r.right, w - 4);
      EXPECT_EQ(r.bottom, h - 2);
    }
  }
}

TEST(MeshWarp, ConstantOffsetShiftsExactly) {
  Grid grid(4, 3, three, zero);
  for (uint32_t f : {0x801u, 0x604u, 0x501u}) {
    const int32_t w = 40, h = 10;
    Image src(f, w, h, true), dst(f, w, h, false);
    MRECT r = {0, 0, w, h};
    ASSERT_EQ(meshWarpRect(&grid.g, &src.img, &dst.img, &r, MESHWARP_IMAGE), 0);
    EXPECT_EQ(r.left, 4);
    const int32_t step = f == 0x501 ? 2 : 1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = r.left; x < w; ++x)
        ASSERT_EQ(dst.p[0][y * w * step + x * step], src.p[0][y * w * step + (x - 3) * step]) << x << "," << y;
  }
}

// Where node k of a row (a column) of n nodes stands: whole blocks from
// the origin, but the last searched node (n - 2) `cut` before its place and
// the border node a block after it.
double nodeAt(int32_t k, int32_t n, int32_t origin, int32_t cut) {
  if (k >= n - 2) return origin + (n - 2) * 256 - 128 - cut + (k - (n - 2)) * 256;
  return origin + k * 256 - 128;
}

TEST(MeshWarp, SubPixelMeshMatchesBilinearWithinOneLevel) {
  // Offsets that vary between nodes: compare with a double-precision bilinear
  // sample at the interpolated position (rounded to 1/16 pixel).
  // Whole-pixel differences between nodes (the steps are whole pixels) and
  // a sub-pixel part everywhere. The nodes stand a block apart from the
  // origin, or moved (an origin inside the frame, the last searched column
  // and row short of their places: spans of 156 and 196 pixels).
  auto fx = [](int32_t c, int32_t r) { return 1.0 * c - 1.0 * r + 0.3125; };
  auto fy = [](int32_t c, int32_t r) { return -1.0 * c + 2.0 * r + 0.75; };
  struct Placing {
    int32_t originX, originY, cutX, cutY;
  };
  for (const Placing& at : {Placing{0, 0, 0, 0}, Placing{37, 11, 100, 60}}) {
    Grid grid(5, 4, fx, fy);
    grid.g.originX = at.originX, grid.g.originY = at.originY;
    grid.g.cutX = at.cutX, grid.g.cutY = at.cutY;
    const int32_t w = 600, h = 400;
    Image src(0x604, w, h, false), dst(0x604, w, h, false);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        src.p[0][y * w + x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 17.0) * std::cos(y / 23.0));
    MRECT r = {0, 0, w, h};
    ASSERT_EQ(meshWarpRect(&grid.g, &src.img, &dst.img, &r, MESHWARP_IMAGE), 0);
    // The node before v and the fraction of the way to the next one; the
    // end node beyond the grid.
    auto place = [](double v, int32_t n, int32_t origin, int32_t cut, int32_t* k, double* f) {
      *k = 0;
      while (*k < n - 2 && v >= nodeAt(*k + 1, n, origin, cut)) ++*k;
      const double a = nodeAt(*k, n, origin, cut), b = nodeAt(*k + 1, n, origin, cut);
      *f = std::min(std::max((v - a) / (b - a), 0.0), 1.0);
    };
    double worst = 0;
    // Groups of four at the rect's sides may start on a clamped column.
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left + 4; x < r.right - 4; ++x) {
        // Bilinear offset between the nodes around (x, y).
        int32_t c, rr;
        double ax, ay;
        place(x, 5, at.originX, at.cutX, &c, &ax);
        place(y, 4, at.originY, at.cutY, &rr, &ay);
        auto lerp = [&](double (*f)(int32_t, int32_t)) {
          return (1 - ay) * ((1 - ax) * f(c, rr) + ax * f(c + 1, rr)) + ay * ((1 - ax) * f(c, rr + 1) + ax * f(c + 1, rr + 1));
        };
        const double px = (16 * x - std::floor(lerp(fx) * 16)) / 16, py = (16 * y - std::floor(lerp(fy) * 16)) / 16;
        const int32_t ix = static_cast<int32_t>(std::floor(px)), iy = static_cast<int32_t>(std::floor(py));
        if (ix < 0 || iy < 0 || ix + 1 >= w || iy + 1 >= h) continue;
        const double tx = px - ix, ty = py - iy;
        auto s = [&](int32_t xx, int32_t yy) { return double(src.p[0][yy * w + xx]); };
        const double want = (1 - ty) * ((1 - tx) * s(ix, iy) + tx * s(ix + 1, iy)) + ty * ((1 - tx) * s(ix, iy + 1) + tx * s(ix + 1, iy + 1));
        worst = std::max(worst, std::fabs(dst.p[0][y * w + x] - want));
      }
    // The sample truncates (up to one level) and groups of four share their
    // first pixel's 1/16-pixel fractions.
    EXPECT_LT(worst, 1.5) << "origin " << at.originX << "," << at.originY << ", cut " << at.cutX << "," << at.cutY;
  }
}

TEST(MeshWarp, StripModeAndBadArguments) {
  Grid grid(3, 3, zero, zero);
  Image src(0x601, 50, 40, true), strip(0x601, 50, 8, false);
  MRECT r = {0, 16, 50, 24};
  ASSERT_EQ(meshWarpRect(&grid.g, &src.img, &strip.img, &r, MESHWARP_STRIP), 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 50; ++x) ASSERT_EQ(strip.p[0][y * 50 + x], src.p[0][(16 + y) * 50 + x]);
  EXPECT_EQ(strip.p[1][0], src.p[1][8 * 25]);
  MRECT big = {0, 0, 51, 40};
  EXPECT_EQ(meshWarpRect(&grid.g, &src.img, &strip.img, &big, MESHWARP_IMAGE), 2);
  Grid tiny(1, 3, zero, zero);
  MRECT ok = {0, 0, 10, 4};
  EXPECT_EQ(meshWarpRect(&tiny.g, &src.img, &strip.img, &ok, MESHWARP_STRIP), 2);
  Image grey(0x701, 50, 40, true);
  EXPECT_EQ(meshWarpRect(&grid.g, &grey.img, &grey.img, &ok, MESHWARP_STRIP), 3);
  // A rect reaching beyond the grid's last node holds that node's offset.
  Grid two(2, 2, three, zero);
  Image wide(0x601, 700, 300, true), d2(0x601, 700, 300, false);
  MRECT all = {0, 0, 700, 300};
  ASSERT_EQ(meshWarpRect(&two.g, &wide.img, &d2.img, &all, MESHWARP_IMAGE), 0);
  EXPECT_EQ(d2.p[0][290 * 700 + 690], wide.p[0][290 * 700 + 687]);
}

TEST(MeshWarp, FourWorkersGiveTheSameImage) {
  auto fx = [](int32_t c, int32_t r) { return 0.8 * c - 0.4 * r; };
  Grid grid(5, 4, fx, zero);
  const int32_t w = 257, h = 121;
  Image src(0x802, w, h, true), one(0x802, w, h, false);
  MRECT r = {0, 0, w, h};
  ASSERT_EQ(meshWarpRect(&grid.g, &src.img, &one.img, &r, MESHWARP_IMAGE), 0);
  struct Job { const Grid* g; const Image* s; Image* d; int32_t b, e; };
  for (int run = 0; run < 3; ++run) {
    Image four(0x802, w, h, false);
    Job jobs[4];
    for (int32_t k = 0; k < 4; ++k) {
      int32_t b, e;
      ZELKWorkerRange(h / 2, k, &b, &e);  // pairs of rows keep chroma rows whole
      jobs[k] = Job{&grid, &src, &four, 2 * b, k == 3 ? h : 2 * e};
    }
    ASSERT_EQ(ZELKRunWorkerRecords(
                  [](void* p) -> void* {
                    Job* j = static_cast<Job*>(p);
                    MRECT rr = {0, j->b, j->s->img.width, j->e};
                    if (j->b < j->e) meshWarpRect(&j->g->g, &j->s->img, &j->d->img, &rr, MESHWARP_IMAGE);
                    return nullptr;
                  },
                  jobs, sizeof(Job)),
              0);
    EXPECT_EQ(four.p[0], one.p[0]);
    EXPECT_EQ(four.p[1], one.p[1]);
  }
}

TEST(MeshWarp, MaskShiftAndRotation) {
  std::vector<uint8_t> m(6 * 4);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> out(m.size());
  ASSERT_EQ(ZELKShiftMask(nullptr, 0, 0, m.data(), out.data(), 6, 4), 0);
  EXPECT_EQ(out, m);
  ASSERT_EQ(ZELKShiftMask(nullptr, 6, 0, m.data(), out.data(), 6, 4), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(24, 0));
  std::vector<uint8_t> in = m;
  ASSERT_EQ(ZELKShiftMask(nullptr, 1, -1, in.data(), in.data(), 6, 4), 0);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(in[6], m[1]);

  // N = 2 and a constant offset of 5 pixels: the mask moves by 2; -5 by -2.
  for (double (*f)(int32_t, int32_t) : {five, +[](int32_t, int32_t) { return -5.0; }}) {
    Grid grid(3, 3, f, zero);
    std::vector<uint8_t> src(20 * 10, 0), dst(20 * 10, 9);
    src[5 * 20 + 10] = 255;
    ASSERT_EQ(meshRotateMask(nullptr, &grid.g, src.data(), dst.data(), 20, 10, 2), 0);
    const int32_t shift = f(0, 0) > 0 ? 2 : -2;
    for (int32_t i = 0; i < 200; ++i) EXPECT_EQ(dst[i], i == 5 * 20 + 10 + shift ? 255 : 0) << i;
  }
}

TEST(MeshWarp, NearestImageAndSemiPlanarWarps) {
  // Three planes at 1/N: a 5-pixel offset with N = 2 moves content by 2.
  Grid grid(3, 3, five, zero);
  Image src(0x604, 20, 10, true), dst(0x604, 20, 10, false);
  ASSERT_EQ(meshRotateImage(&grid.g, &src.img, &dst.img, 20, 10, 2), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(dst.p[k][3 * 20 + 7], src.p[k][3 * 20 + 5]);
    EXPECT_EQ(dst.p[k][3 * 20 + 1], 0);  // source outside: left as it was
  }
  EXPECT_EQ(meshRotateImage(&grid.g, &src.img, &src.img, 20, 10, 2), 2);
  // Semi-planar nearest warp over an inclusive rect; the rect loses the
  // columns whose source lies left of the frame; masked sources are skipped.
  Grid g3(3, 3, three, zero);
  Image a(0x801, 24, 8, true), b(0x801, 24, 8, false);
  std::vector<uint8_t> mask(24 * 8, 0);
  mask[4 * 24 + 10] = 1;
  MRECT r = {0, 0, 23, 7};
  ASSERT_EQ(meshRotateBlend2(&g3.g, &a.img, &b.img, &r, mask.data()), 0);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(b.p[0][2 * 24 + 9], a.p[0][2 * 24 + 6]);
  EXPECT_EQ(b.p[0][4 * 24 + 13], 0);  // its source (10, 4) is masked
  EXPECT_EQ(b.p[1][1 * 24 + 8], a.p[1][1 * 24 + 6]);  // written last by (9, 3), source (6, 3)
}

}  // namespace

namespace {

// Packed 4:2:2 keeps U and V in pairs of columns: a rect from an odd left
// column would write V where U belongs. It is refused with nothing written;
// every even left warps exactly.
TEST(MeshWarp, PackedFourTwoTwoRefusesAnOddLeft) {
  Grid grid(4, 3, zero, zero);
  const int32_t w = 16, h = 4;
  Image src(0x501, w, h, true);
  for (int32_t left = 0; left < 8; ++left) {
    Image dst(0x501, w, h, false);
    MRECT r = {left, 0, w, h};
    const MRECT given = r;
    const MRESULT rc = meshWarpRect(&grid.g, &src.img, &dst.img, &r, MESHWARP_IMAGE);
    if (left & 1) {
      EXPECT_EQ(rc, 2) << left;
      EXPECT_EQ(std::vector<uint8_t>(dst.p[0].size(), 0), dst.p[0]) << left;
      EXPECT_EQ(r.left, given.left);
      continue;
    }
    ASSERT_EQ(rc, 0) << left;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t b = 2 * left; b < 2 * w; ++b)
        ASSERT_EQ(dst.p[0][y * 2 * w + b], src.p[0][y * 2 * w + b]) << left << ": byte " << b << " row " << y;
  }
}

}  // namespace
