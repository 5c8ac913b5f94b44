// Global tracker: creation and memory, input types, the detection cells,
// tracking known shifts and a known rotation, statuses, and the robust mean.
// OpenCV's flow checks the tracked points in tools/programs/motiontool.
#include "imaging/cmtracker_int.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/tests/poolroom.h"
#include "platform/tests/sanitized.h"

namespace {

// Under the sanitizers the size and turn sweeps run a slice (see the tests).
constexpr bool kSlice = kSanitized;

// Smooth value noise over a hashed lattice: not periodic, so no point can
// lock onto a wrong copy of its patch.
double lattice(int64_t i, int64_t j, uint32_t salt) {
  uint32_t h = uint32_t(i * 73856093) ^ uint32_t(j * 19349663) ^ salt;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return double(h & 1023) / 1023.0;
}

double noise(double u, double v, double cell, uint32_t salt) {
  const double fu = u / cell, fv = v / cell;
  const int64_t i = int64_t(std::floor(fu)), j = int64_t(std::floor(fv));
  const double a = fu - double(i), b = fv - double(j);
  const double sa = a * a * (3 - 2 * a), sb = b * b * (3 - 2 * b);
  const double top = lattice(i, j, salt) * (1 - sa) + lattice(i + 1, j, salt) * sa;
  const double bottom = lattice(i, j + 1, salt) * (1 - sa) + lattice(i + 1, j + 1, salt) * sa;
  return top * (1 - sb) + bottom * sb;
}

// lattice() of the cells a frame reads, worked out once: the unoptimised
// test build spends most of a frame's making on the hash otherwise. Cells
// outside the table (none, by its margin) take lattice() itself.
struct LatticeTable {
  int64_t i0 = 0, j0 = 0, ni = 0, nj = 0;
  std::vector<double> v;
  LatticeTable(double uMin, double uMax, double vMin, double vMax, double cell, uint32_t salt) {
    i0 = int64_t(std::floor(uMin / cell)) - 2;
    j0 = int64_t(std::floor(vMin / cell)) - 2;
    ni = int64_t(std::floor(uMax / cell)) + 3 - i0;
    nj = int64_t(std::floor(vMax / cell)) + 3 - j0;
    v.resize(size_t(ni * nj));
    double* out = v.data();
    for (int64_t j = 0; j < nj; ++j)
      for (int64_t i = 0; i < ni; ++i) out[j * ni + i] = lattice(i0 + i, j0 + j, salt);
  }
};

// noise() with the lattice values of the table: the same arithmetic.
double tableNoise(const LatticeTable& t, const double* lv, double u, double v, double cell,
                  uint32_t salt) {
  const double fu = u / cell, fv = v / cell;
  const int64_t i = int64_t(std::floor(fu)), j = int64_t(std::floor(fv));
  const double a = fu - double(i), b = fv - double(j);
  const double sa = a * a * (3 - 2 * a), sb = b * b * (3 - 2 * b);
  const int64_t ti = i - t.i0, tj = j - t.j0;
  double l00, l10, l01, l11;
  if (ti >= 0 && ti + 1 < t.ni && tj >= 0 && tj + 1 < t.nj) {
    const double* p = lv + tj * t.ni + ti;
    l00 = p[0], l10 = p[1], l01 = p[t.ni], l11 = p[t.ni + 1];
  } else {
    l00 = lattice(i, j, salt), l10 = lattice(i + 1, j, salt);
    l01 = lattice(i, j + 1, salt), l11 = lattice(i + 1, j + 1, salt);
  }
  const double top = l00 * (1 - sa) + l10 * sa;
  const double bottom = l01 * (1 - sa) + l11 * sa;
  return top * (1 - sb) + bottom * sb;
}

// The noise moved by (dx, dy), turned by `angle` radians and enlarged by
// `zoom` about the centre: frame(x, y) shows the pattern at the point that
// maps to (x, y).
// Rows are padded to a multiple of 4 bytes.
std::vector<uint8_t> makeTexture(int32_t w, int32_t h, double dx, double dy, double angle,
                                 double zoom) {
  const int32_t pitch = (w + 3) & ~3;
  std::vector<uint8_t> px(size_t(pitch) * h, 0);
  const double cx = w / 2.0, cy = h / 2.0, c = std::cos(angle), s = std::sin(angle);
  const auto at = [&](int32_t x, int32_t y, double* u, double* v) {
    const double rx = (x - cx) / zoom, ry = (y - cy) / zoom;
    *u = c * rx + s * ry + cx - dx + 1000, *v = -s * rx + c * ry + cy - dy + 1000;
  };
  // The map is affine: the corners bound the points read.
  double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300;
  for (int32_t y : {0, h - 1})
    for (int32_t x : {0, w - 1}) {
      double u, v;
      at(x, y, &u, &v);
      uMin = std::min(uMin, u), uMax = std::max(uMax, u);
      vMin = std::min(vMin, v), vMax = std::max(vMax, v);
    }
  const LatticeTable t1(uMin, uMax, vMin, vMax, 9, 1), t2(uMin, uMax, vMin, vMax, 4.5, 2);
  const double* l1 = t1.v.data();
  const double* l2 = t2.v.data();
  uint8_t* out = px.data();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double rx = (x - cx) / zoom, ry = (y - cy) / zoom;
      const double u = c * rx + s * ry + cx - dx + 1000, v = -s * rx + c * ry + cy - dy + 1000;
      const double f = 20 + 150 * tableNoise(t1, l1, u, v, 9, 1) + 70 * tableNoise(t2, l2, u, v, 4.5, 2);
      out[size_t(y) * pitch + x] = uint8_t(std::lround(f));
    }
  return px;
}

// Frames are made once per program: the same reference and turned frames
// serve several tests and both tracker variants.
std::vector<uint8_t> texture(int32_t w, int32_t h, double dx = 0, double dy = 0, double angle = 0,
                             double zoom = 1) {
  static std::map<std::tuple<int32_t, int32_t, double, double, double, double>, std::vector<uint8_t>> made;
  std::vector<uint8_t>& px = made[std::make_tuple(w, h, dx, dy, angle, zoom)];
  if (px.empty()) px = makeTexture(w, h, dx, dy, angle, zoom);
  return px;
}

struct Tracker {
  KOMG_Tracker* t = nullptr;
  MHandle memory;
  bool bestshot;
  Tracker(int32_t w, int32_t h, int32_t type, bool best = false, MHandle m = nullptr)
      : memory(m), bestshot(best) {
    EXPECT_EQ((best ? FOTRELKOMG_CreateTracker : ZELKKOMG_CreateTracker)(&t, w, h, type, 1, 1, m), 0);
  }
  ~Tracker() { ZELKKOMG_DestroyTracker(memory, &t); }
  int32_t match(const std::vector<uint8_t>& f, float* dx, float* dy, int32_t* status = nullptr) {
    if (bestshot) return FOTRELKOMG_GlobalMatching(memory, t, f.data(), dx, dy);
    return ZELKKOMG_GlobalMatching(memory, t, f.data(), dx, dy, status);
  }
};

// The frames of the lattice tables are those of the hash itself, pixel for
// pixel: shifted, turned both ways, enlarged and shrunk, and tiny.
TEST(Tracker, TextureTablesKeepTheHashedNoise) {
  struct Case { int32_t w, h; double dx, dy, angle, zoom; };
  const Case cases[] = {{37, 23, 0, 0, 0, 1},         {40, 30, 12.5, -10.25, 0, 1},
                        {33, 29, 2.5, -1.5, 0.3, 1},  {31, 35, 0, 0, -0.02, 1.004},
                        {30, 26, -2, 1, 0, 0.995},    {1, 1, 0, 0, 0, 1}};
  for (const Case& k : cases) {
    const std::vector<uint8_t> got = makeTexture(k.w, k.h, k.dx, k.dy, k.angle, k.zoom);
    const int32_t pitch = (k.w + 3) & ~3;
    const double cx = k.w / 2.0, cy = k.h / 2.0, c = std::cos(k.angle), s = std::sin(k.angle);
    for (int32_t y = 0; y < k.h; ++y)
      for (int32_t x = 0; x < k.w; ++x) {
        const double rx = (x - cx) / k.zoom, ry = (y - cy) / k.zoom;
        const double u = c * rx + s * ry + cx - k.dx + 1000, v = -s * rx + c * ry + cy - k.dy + 1000;
        const double f = 20 + 150 * noise(u, v, 9, 1) + 70 * noise(u, v, 4.5, 2);
        ASSERT_EQ(got[size_t(y) * pitch + x], uint8_t(std::lround(f))) << k.w << "x" << k.h << " at " << x << "," << y;
      }
  }
}

TEST(Tracker, CreationRefusalsAndMemory) {
  EXPECT_EQ(ZELKKOMG_CreateTracker(nullptr, 64, 64, 4, 1, 1, nullptr), CM_STS_NULL);
  KOMG_Tracker* t = reinterpret_cast<KOMG_Tracker*>(1);
  EXPECT_EQ(ZELKKOMG_CreateTracker(&t, -5, 64, 4, 1, 1, nullptr), CM_STS_NO_MEMORY);
  EXPECT_EQ(t, nullptr);
  ZELKKOMG_DestroyTracker(nullptr, &t);
  ZELKKOMG_DestroyTracker(nullptr, nullptr);
  // Every pool size either holds the tracker or gets every byte back.
  for (int32_t type : {4, 16}) {
    std::vector<uint8_t> block(200000);
    MHandle pool = MMemMgrCreate(block.data(), uint32_t(block.size()));
    const uint32_t all = largestFree(pool, 200000);
    bool made = false;
    for (uint32_t cap = 1000; cap < 120000 && !made; cap += 1500) {
      void* hold = MMemAlloc(pool, all - cap);
      ASSERT_NE(hold, nullptr);
      KOMG_Tracker* tr = nullptr;
      const int32_t rc = ZELKKOMG_CreateTracker(&tr, 160, 120, type, 1, 1, pool);
      if (rc == 0) {
        made = true;
        ZELKKOMG_DestroyTracker(pool, &tr);
      } else {
        EXPECT_EQ(rc, CM_STS_NO_MEMORY);
        EXPECT_EQ(tr, nullptr);
      }
      MMemFree(pool, hold);
      EXPECT_EQ(largestFree(pool, 200000), all) << cap;
    }
    EXPECT_TRUE(made);
    MMemMgrDestroy(pool);
  }
}

TEST(Tracker, InputTypesAndNullArguments) {
  auto f = texture(64, 48);
  float dx = 7, dy = 7;
  Tracker a(64, 48, 3);
  EXPECT_EQ(a.match(f, &dx, &dy), CM_STS_FORMAT);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  Tracker b(64, 48, 16, true);
  dx = dy = 7;
  EXPECT_EQ(b.match(f, &dx, &dy), CM_STS_FORMAT);
  EXPECT_EQ(dx, 0.0f);
  dx = 7;
  EXPECT_EQ(ZELKKOMG_GlobalMatching(nullptr, a.t, nullptr, &dx, &dy, nullptr), CM_STS_NULL);
  EXPECT_EQ(ZELKKOMG_GlobalMatching(nullptr, nullptr, f.data(), &dx, &dy, nullptr), CM_STS_NULL);
  EXPECT_EQ(ZELKKOMG_GlobalMatching(nullptr, a.t, f.data(), nullptr, &dy, nullptr), CM_STS_NULL);
  EXPECT_EQ(dx, 7.0f);
}

TEST(Tracker, GreyConversion) {
  cmImage* im = ZELKcmCreateImage(nullptr, {3, 2}, CM_DEPTH_8U, 1);
  // Rows of 12 bytes: 9 of pixels and 3 of padding.
  const uint8_t rgb[24] = {255, 255, 255, 255, 0, 0, 0, 0, 255, 9, 9, 9,
                           0, 255, 0, 10, 20, 30, 0, 0, 0, 9, 9, 9};
  ASSERT_EQ(CM_RGB24ToGrey(rgb, 3, 2, im, 0), 0);
  const int want0[6] = {255, 76, 29, 150, 18, 0};  // (306 R + 601 G + 117 B + 512) >> 10
  for (int i = 0; i < 6; ++i) EXPECT_EQ(im->data[(i / 3) * im->rowStep + i % 3], want0[i]) << i;
  ASSERT_EQ(CM_RGB24ToGrey(rgb, 3, 2, im, 1), 0);
  EXPECT_EQ(im->data[1], 29);  // the same bytes read as B, G, R
  EXPECT_EQ(im->data[2], 76);
  EXPECT_EQ(CM_RGB24ToGrey(rgb, 3, 3, im, 0), CM_STS_SIZES);
  ZELKcmReleaseImage(nullptr, &im);
}

TEST(Tracker, DetectionCellsOf100x60) {
  auto f = texture(100, 60);
  Tracker a(100, 60, 4);
  float dx = 5, dy = 5;
  int32_t status = 9;
  ASSERT_EQ(a.match(f, &dx, &dy, &status), 0);
  EXPECT_EQ(dx, 0.0f);
  EXPECT_EQ(dy, 0.0f);
  EXPECT_EQ(status, 0);
  cmPoint pts[80], rounded[80];
  int32_t n = 0, m = 0;
  ASSERT_EQ(ZELKKOMG_GetFeaturePoints(a.t, pts, &n), 0);
  ZELKKOMG_GetPoint(a.t, rounded, &m);
  EXPECT_EQ(n, m);
  ASSERT_GT(n, 10);
  ASSERT_LE(n, 40);
  // Cells of 16 x 10 from x = 0 and y = 10; points at least 3 apart.
  int perCell[4][5] = {};
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_GE(pts[i].x, 0);
    ASSERT_LT(pts[i].x, 80);
    ASSERT_GE(pts[i].y, 10);
    ASSERT_LT(pts[i].y, 50);
    EXPECT_EQ(pts[i].x, rounded[i].x);  // corners lie on whole pixels
    ++perCell[(pts[i].y - 10) / 10][pts[i].x / 16];
    for (int32_t j = 0; j < i; ++j) {
      const int32_t ex = pts[i].x - pts[j].x, ey = pts[i].y - pts[j].y;
      EXPECT_GE(ex * ex + ey * ey, 9);
    }
  }
  for (auto& row : perCell)
    for (int c : row) EXPECT_LE(c, 2);
}

struct Shift {
  double dx, dy;
};

TEST(Tracker, KnownShiftsInTheEnginePool) {
  const int32_t w = 320, h = 240;
  const auto ref = texture(w, h);
  const Shift shifts[] = {{0.4, -0.3}, {-7.2, 5.6}, {12.5, -10.25}};
  std::vector<std::vector<uint8_t>> frames;
  for (const Shift& s : shifts) frames.push_back(texture(w, h, s.dx, s.dy));
  for (int best = 0; best < 2; ++best) {
    // The engine lays each tracker's pool over 6 x w x h bytes.
    std::vector<uint8_t> block(size_t(6) * w * h);
    MHandle pool = MMemMgrCreate(block.data(), uint32_t(block.size()));
    Tracker a(w, h, 4, best, pool);
    float dx, dy;
    int32_t status = 9;
    ASSERT_EQ(a.match(ref, &dx, &dy), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      const Shift& s = shifts[i];
      ASSERT_EQ(a.match(frames[i], &dx, &dy, &status), 0);
      // (dx, dy) is reference minus tracked: the opposite of the motion.
      EXPECT_NEAR(dx, -s.dx, 0.25) << best << " " << s.dx << "," << s.dy;
      EXPECT_NEAR(dy, -s.dy, 0.25) << best << " " << s.dx << "," << s.dy;
      if (!best) {
        EXPECT_EQ(status, 0);
      }
    }
    ASSERT_EQ(a.match(ref, &dx, &dy), 0);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    ZELKKOMG_DestroyTracker(pool, &a.t);
    MMemMgrDestroy(pool);
  }
}

TEST(Tracker, ColourAndPackedInputMatchLuma) {
  const int32_t w = 161, h = 121;  // odd: padded rows
  const auto ref = texture(w, h), cur = texture(w, h, 3.3, -2.1);
  const int32_t lp = (w + 3) & ~3, rp = (24 * w + 31) / 32 * 4, pp = (2 * w + 3) & ~3;
  auto rgb = [&](const std::vector<uint8_t>& g, bool bgr) {
    std::vector<uint8_t> o(size_t(rp) * h, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = g[y * lp + x];
        o[y * rp + 3 * x + (bgr ? 2 : 0)] = v, o[y * rp + 3 * x + 1] = v, o[y * rp + 3 * x + (bgr ? 0 : 2)] = v;
      }
    return o;
  };
  auto packed = [&](const std::vector<uint8_t>& g) {
    std::vector<uint8_t> o(size_t(pp) * h, 128);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) o[y * pp + 2 * x] = g[y * lp + x];
    return o;
  };
  float lx, ly;
  Tracker l(w, h, 4);
  ASSERT_EQ(l.match(ref, &lx, &ly), 0);
  ASSERT_EQ(l.match(cur, &lx, &ly), 0);
  EXPECT_NEAR(lx, -3.3, 0.25);
  struct Case {
    int32_t type;
    std::vector<uint8_t> a, b;
  } cases[] = {{1, rgb(ref, false), rgb(cur, false)}, {2, rgb(ref, true), rgb(cur, true)},
               {16, packed(ref), packed(cur)}};
  for (const Case& c : cases) {
    Tracker t(w, h, c.type);
    float dx, dy;
    ASSERT_EQ(t.match(c.a, &dx, &dy), 0);
    ASSERT_EQ(t.match(c.b, &dx, &dy), 0);
    EXPECT_EQ(dx, lx) << c.type;  // grey of a grey pixel is the pixel
    EXPECT_EQ(dy, ly) << c.type;
  }
}

TEST(Tracker, RotationSpreadAndStatuses) {
  const int32_t w = 320, h = 240;
  Tracker a(w, h, 4);
  float dx, dy, deg, sx, sy;
  int32_t status = 9;
  ASSERT_EQ(a.match(texture(w, h), &dx, &dy), 0);
  ASSERT_EQ(a.match(texture(w, h, 1.5, 0.5), &dx, &dy, &status), 0);
  ASSERT_EQ(ZELKKOMG_GetRotateAngle(a.t, &deg), 0);
  EXPECT_LT(deg, 0.15f);
  ASSERT_EQ(ZELKKOMG_GetMaxOffsetDelta(a.t, &sx, &sy), 0);
  EXPECT_LT(sx, 0.5f);
  EXPECT_LT(sy, 0.5f);
  // One degree about the centre: displacement differences grow with the
  // distance between points by 2 sin(angle / 2).
  ASSERT_EQ(a.match(texture(w, h, 0, 0, M_PI / 180), &dx, &dy, &status), 0);
  ASSERT_EQ(ZELKKOMG_GetRotateAngle(a.t, &deg), 0);
  EXPECT_NEAR(deg, 1.0, 0.15);
  ASSERT_EQ(ZELKKOMG_GetMaxOffsetDelta(a.t, &sx, &sy), 0);
  EXPECT_GT(sx + sy, 1.0f);
  // A flat frame loses every point on the way forward: nothing measured,
  // the offset is unknown (not a still frame).
  std::vector<uint8_t> flat(size_t(w) * h, 99);
  dx = dy = 5;
  ASSERT_EQ(a.match(flat, &dx, &dy, &status), KOMG_STS_TOO_FEW_POINTS);
  EXPECT_EQ(status, KOMG_TRACK_NONE_CONSIDERED);
  EXPECT_EQ(dx, 0.0f);
  // Moved past the motion limit (0.08 x 120 = 9.6 pixels): the points are
  // tracked and considered, none passes, and the offset is unknown; just
  // inside the limit all pass.
  Tracker b(120, 90, 4);
  ASSERT_EQ(b.match(texture(120, 90), &dx, &dy), 0);
  ASSERT_EQ(b.match(texture(120, 90, 0, 10.5), &dx, &dy, &status), KOMG_STS_TOO_FEW_POINTS);
  EXPECT_EQ(status, KOMG_TRACK_NONE_ACCEPTED);
  EXPECT_EQ(dy, 0.0f);
  ASSERT_EQ(b.match(texture(120, 90, 8.5, 0), &dx, &dy, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(dx, -8.5, 0.25);
}

// A pool of ZELKKOMG_PoolBytes holds a tracker through creation, detection
// and tracking at every even size (the engine's working sizes are even)
// from the smallest the cells allow to 64 x 64, each side swept with the
// other at both ends (the need grows with the area, the longer side and a
// fixed part), luma and packed input, twice tracked where the pool could
// split up. A pool of 6 bytes a pixel and 16 KiB ran out from 44 x 34 on.
// Under the sanitizers each side below 64 meets one end of the other, the
// two ends in turn (every side still swept, with the small and the large
// other side alike across the sweep; 64 meets both).
TEST(Tracker, PoolBytesHoldTheTrackerAtEverySize) {
  std::vector<std::pair<int32_t, int32_t>> sizes = {{100, 60}};
  for (int32_t side = KOMG_MIN_HEIGHT; side <= 64; side += 2)
    for (int32_t other : {KOMG_MIN_WIDTH + 1, 64}) {
      if (kSlice && side < 64 && (other == 64) != (side / 2 % 2 == 1)) continue;
      if (side >= KOMG_MIN_WIDTH) sizes.push_back({side, std::max(other, KOMG_MIN_HEIGHT)});
      sizes.push_back({other, side});
    }
  EXPECT_EQ(ZELKKOMG_PoolBytes(0, 10), 0u);
  EXPECT_EQ(ZELKKOMG_PoolBytes(1 << 16, 1 << 16), 0u);
  int32_t tracked = 0, at = 0;
  for (auto [w, h] : sizes)
    for (int32_t type : {4, 16}) {
      if (type == 16 && ++at % 7 != 1) continue;  // packed input: a sample of sizes
      const uint32_t bytes = ZELKKOMG_PoolBytes(w, h);
      std::vector<uint8_t> block(bytes);
      MHandle pool = MMemMgrCreate(block.data(), bytes);
      ASSERT_NE(pool, nullptr);
      auto frame = [&](double dx) {
        std::vector<uint8_t> luma = texture(w, h, dx, 0);
        if (type == 4) return luma;
        const int32_t pitch = (w + 3) & ~3, stride = (2 * w + 3) & ~3;
        std::vector<uint8_t> packed(size_t(stride) * h, 128);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) packed[size_t(y) * stride + 2 * x] = luma[size_t(y) * pitch + x];
        return packed;
      };
      Tracker t(w, h, type, false, pool);
      ASSERT_NE(t.t, nullptr) << w << "x" << h;
      float dx, dy;
      ASSERT_EQ(t.match(frame(0), &dx, &dy), 0) << w << "x" << h;
      for (double shift : {1.0, -1.5}) {
        const int32_t rc = t.match(frame(shift), &dx, &dy);
        EXPECT_TRUE(rc == 0 || rc == KOMG_STS_TOO_FEW_POINTS) << w << "x" << h << " " << rc;
        tracked += rc == 0;
        if (w < 64 && h < 64) break;
      }
    }
  EXPECT_GT(tracked, kSlice ? 30 : 60);
}

// The similarity of turned, zoomed and shifted frames, signed, with a
// 60 x 60 square of other texture that stays put while the scene turns, or
// moves 3 pixels right and down (its points miss the scene's motion by 2 to
// 4 pixels, within the 5-pixel pruning: the fit must leave them out). A
// positive turn here is clockwise as seen. The magnitude-only rotation
// takes zoom for a turn.
TEST(Tracker, SimilarityOfTurnedAndZoomedFrames) {
  const int32_t w = 320, h = 240, pitch = (w + 3) & ~3;
  const std::vector<uint8_t> scene = texture(w, h);
  auto withSquare = [&](std::vector<uint8_t> f, int32_t moved) {
    for (int32_t y = 120; y < 180; ++y)
      for (int32_t x = 200; x < 260; ++x)
        f[size_t(y) * pitch + x] = uint8_t(255 - scene[size_t(y + 23 - moved) * pitch + x + 37 - moved] / 2);
    return f;
  };
  struct Case { double degrees, zoom, dx, dy; bool mover; };
  const Case cases[] = {{0, 1, 0, 0, true},         {0.3, 1, 1.5, -2, false},
                        {0.3, 1, 1.5, -2, true},    {-0.25, 1.004, 2, 2, true},
                        {0, 0.995, -2, 1, false},   {1.0, 1, 0, 0, false}};
  Tracker a(w, h, 4);
  float dx, dy;
  ASSERT_EQ(a.match(withSquare(scene, 0), &dx, &dy), 0);
  for (const Case& c : cases) {
    const auto f = withSquare(texture(w, h, c.dx, c.dy, c.degrees * M_PI / 180, c.zoom), c.mover ? 3 : 0);
    ASSERT_EQ(a.match(f, &dx, &dy), 0);
    float degrees = 9, scale = 9, magnitude = 0;
    ASSERT_EQ(ZELKKOMG_GetSimilarity(a.t, &degrees, &scale), 0) << c.degrees;
    EXPECT_NEAR(degrees, c.degrees, 0.02) << c.degrees << " zoom " << c.zoom << " mover " << c.mover;
    EXPECT_NEAR(scale, c.zoom, 0.0005) << c.degrees << " zoom " << c.zoom << " mover " << c.mover;
    if (c.degrees == 0 && c.zoom != 1) {
      ASSERT_EQ(ZELKKOMG_GetRotateAngle(a.t, &magnitude), 0);
      EXPECT_GT(magnitude, 0.2f);
    }
  }
  // Too few pairs for a fit: nothing measured, (0, 1).
  Tracker b(64, 48, 4);
  float degrees = 9, scale = 9;
  ASSERT_EQ(b.match(texture(64, 48), &dx, &dy), 0);
  EXPECT_EQ(ZELKKOMG_GetSimilarity(b.t, &degrees, &scale), KOMG_STS_TOO_FEW_POINTS);
  EXPECT_EQ(degrees, 0.0f);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(ZELKKOMG_GetSimilarity(nullptr, &degrees, &scale), CM_STS_NULL);
}

// The signed turn from the accepted pairs, both variants: the frame is the
// texture turned clockwise on screen by the angle (closed form) and moved;
// a block of other content (a mover) on a ninth of the frame does not bend
// it. Unknown before any tracking and on a flat frame.
TEST(Tracker, TurnFromTheAcceptedPairs) {
  const int32_t w = 320, h = 240;
  for (bool best : {true, false}) {
    Tracker a(w, h, 4, best);
    float dx, dy, deg = 9;
    bool known = true;
    ASSERT_EQ(KOMG_GetTurn(a.t, &deg, &known), 0);
    EXPECT_FALSE(known);
    EXPECT_EQ(deg, 0.0f);
    ASSERT_EQ(a.match(texture(w, h), &dx, &dy), 0);
    int k = 0;
    for (double angle : {-1.25, -0.5, 0.0, 0.25, 1.0, 1.25}) {
      // Under the sanitizers each variant takes every other turn (both
      // signs, and the straight frame for best shot).
      if (kSlice && k++ % 2 != (best ? 0 : 1)) continue;
      std::vector<uint8_t> f = texture(w, h, 2.5, -1.5, angle * M_PI / 180);
      const std::vector<uint8_t> other = texture(w, h, 40, 40);
      const int32_t pitch = (w + 3) & ~3;
      for (int32_t y = 0; y < h / 3; ++y)
        for (int32_t x = 0; x < w / 3; ++x) f[size_t(y) * pitch + x] = other[size_t(y) * pitch + x];
      ASSERT_EQ(a.match(f, &dx, &dy), 0);
      ASSERT_EQ(KOMG_GetTurn(a.t, &deg, &known), 0);
      EXPECT_TRUE(known) << angle;
      EXPECT_NEAR(deg, angle, 0.03) << angle << (best ? " best shot" : " removal");
    }
    std::vector<uint8_t> flat(size_t((w + 3) & ~3) * h, 99);
    a.match(flat, &dx, &dy);
    ASSERT_EQ(KOMG_GetTurn(a.t, &deg, &known), 0);
    EXPECT_FALSE(known);
  }
  float deg;
  bool known;
  EXPECT_NE(KOMG_GetTurn(nullptr, &deg, &known), 0);
}

// Best shot's motion of a frame: the texture turned clockwise on screen,
// enlarged and moved about the centre, with a block of other content (a
// mover) on a ninth of the frame. Oracle: the closed form of where the
// reference's corners and centre lie in the frame, z [c -s; s c] (p - m +
// d) + m (m the centre, d the move). Unknown before any tracking and on a
// flat frame.
TEST(Tracker, MotionOfTurnedAndZoomedFrames) {
  const int32_t w = 320, h = 240, pitch = (w + 3) & ~3;
  Tracker a(w, h, 4, true);
  float dx, dy, m[4] = {9, 9, 9, 9};
  bool known = true;
  ASSERT_EQ(KOMG_GetMotion(a.t, m, &known), 0);
  EXPECT_FALSE(known);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[2], 0.0f);
  ASSERT_EQ(a.match(texture(w, h), &dx, &dy), 0);
  struct Case { double degrees, zoom, dx, dy; };
  const Case cases[] = {{0.6, 1, 2.5, -1.5}, {-0.4, 1.004, -2, 3}, {0, 0.996, 1, 1}, {1.0, 1, 0, 0}};
  const std::vector<uint8_t> other = texture(w, h, 40, 40);
  for (const Case& c : cases) {
    const double r = c.degrees * M_PI / 180;
    std::vector<uint8_t> f = texture(w, h, c.dx, c.dy, r, c.zoom);
    for (int32_t y = 0; y < h / 3; ++y)
      for (int32_t x = 0; x < w / 3; ++x) f[size_t(y) * pitch + x] = other[size_t(y) * pitch + x];
    ASSERT_EQ(a.match(f, &dx, &dy), 0);
    ASSERT_EQ(KOMG_GetMotion(a.t, m, &known), 0);
    ASSERT_TRUE(known) << c.degrees;
    const double cx = w / 2.0, cy = h / 2.0, co = std::cos(r), si = std::sin(r);
    for (auto [px, py] : {std::pair<double, double>{0, 0}, {w - 1.0, 0}, {0, h - 1.0},
                          {w - 1.0, h - 1.0}, {cx, cy}}) {
      const double qx = px - cx + c.dx, qy = py - cy + c.dy;
      const double ex = c.zoom * (co * qx - si * qy) + cx, ey = c.zoom * (si * qx + co * qy) + cy;
      EXPECT_NEAR(m[0] * px - m[1] * py + m[2], ex, 0.15) << c.degrees << " at " << px << "," << py;
      EXPECT_NEAR(m[1] * px + m[0] * py + m[3], ey, 0.15) << c.degrees << " at " << px << "," << py;
    }
  }
  std::vector<uint8_t> flat(size_t(pitch) * h, 99);
  a.match(flat, &dx, &dy);
  ASSERT_EQ(KOMG_GetMotion(a.t, m, &known), 0);
  EXPECT_FALSE(known);
  EXPECT_NE(KOMG_GetMotion(nullptr, m, &known), 0);
}

// Both turn read-outs over pairs written straight into the tracker (the
// accepted pairs and the inlier lists alike): reference points on a grid
// about the frame centre, tracked ones their closed-form image turned by
// `degrees` (clockwise on screen positive), enlarged by `zoom` and moved.
// Misses: the last `movers` points moved (s, -s/2) more (they bend an
// unrefined fit by a third of a degree and more), or the four corners of a
// square grid moved s along a shear no turn, zoom or shift takes up, or the
// first `nudged` points of the top row moved 1 pixel right. Oracles: the
// turn itself, or where best shot keeps the nudged pairs (misses up to 1.5
// pixels stay) the least-squares turn of all pairs (atan2 of the cross and
// dot products summed about the centres); unknown below eight pairs (best
// shot) or six (removal), also once the misses go, and for best shot when
// the pairs spread over less than a tenth of the width (root mean square
// distance from their centre; 32 pixels here).
TEST(Tracker, TurnFitsOfWrittenPairs) {
  const int32_t w = 320, h = 240;
  struct Case {
    int32_t cols, rows;
    double step, degrees, zoom;
    int32_t movers;
    bool shear;
    double s;
    int32_t nudged;
    int32_t turn;     // 1: the turn, 2: the least-squares turn of all pairs, 0: unknown
    bool similarity;  // the turn and zoom, else too few
  };
  const Case cases[] = {
      {6, 5, 45, 0.6, 1, 3, false, 6, 0, 1, true},      // movers left out
      {6, 5, 45, -1.1, 1, 2, false, -7, 0, 1, true},
      {6, 5, 45, -0.4, 1.01, 3, false, 6, 0, 1, true},  // zoomed: the same turn
      {6, 5, 45, 0.8, 1, 0, false, 0, 3, 2, true},      // 1-pixel misses
      {4, 4, 40, -0.7, 1, 4, true, 6, 0, 1, true},      // twelve left of sixteen
      {3, 3, 40, 0.5, 1, 4, true, 6, 0, 0, false},      // five left of nine
      {4, 2, 60, 0.5, 1, 0, false, 0, 0, 1, true},      // eight pairs
      {7, 1, 40, 0.5, 1, 0, false, 0, 0, 0, true},      // seven
      {3, 2, 80, 0.5, 1, 0, false, 0, 0, 0, true},      // six
      {5, 1, 60, 0.5, 1, 0, false, 0, 0, 0, false},     // five
      {3, 3, 30, 0.5, 1, 0, false, 0, 0, 1, true},      // spread 34.6 pixels
      {3, 3, 20, 0.5, 1, 0, false, 0, 0, 0, true},      // spread 23.1 pixels
  };
  Tracker a(w, h, 4);
  const double cx = w / 2.0, cy = h / 2.0;
  for (const Case& c : cases) {
    const double angle = c.degrees * M_PI / 180, co = std::cos(angle), si = std::sin(angle);
    std::vector<cmPoint2D32f> ref, cur;
    for (int32_t j = 0; j < c.rows; ++j)
      for (int32_t i = 0; i < c.cols; ++i) {
        const double px = (i - (c.cols - 1) / 2.0) * c.step, py = (j - (c.rows - 1) / 2.0) * c.step;
        double tx = cx + c.zoom * (co * px - si * py) + 3.25, ty = cy + c.zoom * (si * px + co * py) - 2.5;
        const int32_t sx = i == 0 ? -1 : i == c.cols - 1 ? 1 : 0, sy = j == 0 ? -1 : j == c.rows - 1 ? 1 : 0;
        if (c.shear && sx && sy) {
          if (sx == sy) tx += sx * c.s;
          else ty -= sy * c.s;
        }
        if (!c.shear && j * c.cols + i >= c.cols * c.rows - c.movers) tx += c.s, ty -= c.s / 2;
        if (j == 0 && i < c.nudged) tx += 1;
        ref.push_back({float(cx + px), float(cy + py)});
        cur.push_back({float(tx), float(ty)});
      }
    const int32_t n = int32_t(ref.size());
    for (int32_t k = 0; k < n; ++k) {
      a.t->backTracked[k] = ref[k], a.t->forwardCopy[k] = cur[k];
      a.t->inlierReferenceX[k] = ref[k].x, a.t->inlierReferenceY[k] = ref[k].y;
      a.t->inlierCurrentX[k] = cur[k].x, a.t->inlierCurrentY[k] = cur[k].y;
    }
    a.t->pointCount = a.t->acceptedCount = a.t->inlierCount = n;
    std::string what = std::to_string(c.cols) + "x" + std::to_string(c.rows) + " step " +
                       std::to_string(c.step) + " turn " + std::to_string(c.degrees);
    float deg = 9, scale = 9;
    bool known = c.turn == 0;
    ASSERT_EQ(KOMG_GetTurn(a.t, &deg, &known), 0);
    EXPECT_EQ(known, c.turn != 0) << what;
    double expected = c.turn ? c.degrees : 0;
    if (c.turn == 2) {
      double rx = 0, ry = 0, tx = 0, ty = 0, dot = 0, cross = 0;
      for (int32_t k = 0; k < n; ++k) rx += ref[k].x, ry += ref[k].y, tx += cur[k].x, ty += cur[k].y;
      rx /= n, ry /= n, tx /= n, ty /= n;
      for (int32_t k = 0; k < n; ++k) {
        const double px = ref[k].x - rx, py = ref[k].y - ry, qx = cur[k].x - tx, qy = cur[k].y - ty;
        dot += px * qx + py * qy, cross += px * qy - py * qx;
      }
      expected = std::atan2(cross, dot) * 180 / M_PI;
      EXPECT_GT(std::abs(expected - c.degrees), 0.02) << what;  // the nudged pairs bend it
    }
    EXPECT_NEAR(deg, expected, 1e-3) << what << " best shot";
    EXPECT_EQ(ZELKKOMG_GetSimilarity(a.t, &deg, &scale), c.similarity ? 0 : KOMG_STS_TOO_FEW_POINTS) << what;
    EXPECT_NEAR(deg, c.similarity ? c.degrees : 0, 1e-3) << what << " removal";
    EXPECT_NEAR(scale, c.similarity ? c.zoom : 1, 1e-5) << what << " removal";
  }
}

// A large walker carries a block of the tracked points with a motion of its
// own (a shift, where the scene turns and zooms): up to two fifths of the
// points, all in one part of the frame, the scene's turn and zoom are still
// found, whatever pull the block has on a fit over all pairs. When the
// walker carries most of them, the second look that leaves out the points
// a test calls a mover's finds the scene's; a test that calls none gives
// the first fit.
TEST(Tracker, SimilarityBesideALargeMover) {
  const int32_t w = 320, h = 240;
  struct Case {
    int32_t moverCols;  // of 8 columns, from the left
    double sx, sy;      // the mover's own shift
    double degrees, zoom;
  };
  const Case cases[] = {{2, 6, -3, 0.3, 1.0},    {3, 6, -3, 0.3, 1.004}, {3, -4, -5, -0.2, 1.0},
                        {3, 2.5, 1.5, 0.4, 1.0}, {2, 12, 8, 0.0, 0.997}, {5, 6, -3, 0.3, 1.0},
                        {6, -3, 4, -0.4, 1.003}};
  Tracker a(w, h, 4);
  const double cx = w / 2.0, cy = h / 2.0;
  struct Left {
    double x;
    static bool test(void* user, double x, double) { return x < static_cast<Left*>(user)->x; }
    static bool none(void*, double, double) { return false; }
  };
  for (const Case& c : cases) {
    const double angle = c.degrees * M_PI / 180, co = std::cos(angle), si = std::sin(angle);
    int32_t n = 0;
    for (int32_t j = 0; j < 6; ++j)
      for (int32_t i = 0; i < 8; ++i, ++n) {
        const double px = (i - 3.5) * 36, py = (j - 2.5) * 36;
        double tx = cx + c.zoom * (co * px - si * py) + 1.5, ty = cy + c.zoom * (si * px + co * py) - 0.5;
        if (i < c.moverCols) tx = cx + px + c.sx, ty = cy + py + c.sy;
        a.t->inlierReferenceX[n] = float(cx + px), a.t->inlierReferenceY[n] = float(cy + py);
        a.t->inlierCurrentX[n] = float(tx), a.t->inlierCurrentY[n] = float(ty);
      }
    a.t->pointCount = a.t->acceptedCount = a.t->inlierCount = n;
    const std::string what = std::to_string(c.moverCols) + " columns moving by " + std::to_string(c.sx) +
                             ", " + std::to_string(c.sy);
    float deg = 9, scale = 9, first = 9, firstScale = 9;
    ASSERT_EQ(ZELKKOMG_GetSimilarity(a.t, &first, &firstScale), 0) << what;
    if (2 * c.moverCols < 8) {
      EXPECT_NEAR(first, c.degrees, 1e-3) << what;
      EXPECT_NEAR(firstScale, c.zoom, 1e-5) << what;
    }
    Left left{cx + (c.moverCols - 4) * 36};
    ASSERT_EQ(ZELKKOMG_GetSimilarityBeside(a.t, &Left::test, &left, &deg, &scale), 0) << what;
    EXPECT_NEAR(deg, c.degrees, 1e-3) << what << ", second look";
    EXPECT_NEAR(scale, c.zoom, 1e-5) << what << ", second look";
    ASSERT_EQ(ZELKKOMG_GetSimilarityBeside(a.t, &Left::none, nullptr, &deg, &scale), 0) << what;
    EXPECT_EQ(deg, first) << what;
    EXPECT_EQ(scale, firstScale) << what;
  }
  float deg = 0, scale = 0;
  EXPECT_EQ(ZELKKOMG_GetSimilarityBeside(a.t, nullptr, nullptr, &deg, &scale), CM_STS_NULL);
}

TEST(Tracker, TinyAndFlatReferences) {
  // No room for the 5 x 4 cells: detection fails and is tried again.
  for (int32_t s : {1, 20, 24}) {
    Tracker a(s, s, 4);
    auto f = texture(s, s);
    float dx, dy;
    EXPECT_EQ(a.match(f, &dx, &dy), CM_STS_NULL) << s;
    EXPECT_EQ(a.match(f, &dx, &dy), CM_STS_NULL) << s;
  }
  // A flat reference has no corners: the offset of every later frame is
  // unknown (-201, as with too few agreeing points), (0, 0) written, status
  // "no point considered"; both variants alike, and every call again.
  std::vector<uint8_t> flat(64 * 48, 40);
  for (bool bestShot : {false, true}) {
    KOMG_Tracker* t = nullptr;
    ASSERT_EQ((bestShot ? FOTRELKOMG_CreateTracker : ZELKKOMG_CreateTracker)(&t, 64, 48, 4, 1, 1, nullptr), 0);
    float dx = 7, dy = 7;
    int32_t status = 9, n = 9;
    auto match = [&](const std::vector<uint8_t>& f) {
      return bestShot ? FOTRELKOMG_GlobalMatching(nullptr, t, f.data(), &dx, &dy)
                      : ZELKKOMG_GlobalMatching(nullptr, t, f.data(), &dx, &dy, &status);
    };
    ASSERT_EQ(match(flat), 0);
    cmPoint pts[80];
    ZELKKOMG_GetFeaturePoints(t, pts, &n);
    EXPECT_EQ(n, 0);
    for (int k = 0; k < 2; ++k) {
      dx = dy = 7;
      EXPECT_EQ(match(texture(64, 48, 2, 1)), KOMG_STS_TOO_FEW_POINTS) << bestShot;
      EXPECT_EQ(dx, 0.0f);
      EXPECT_EQ(dy, 0.0f);
      if (!bestShot) {
        EXPECT_EQ(status, KOMG_TRACK_NONE_CONSIDERED);
      }
    }
    ZELKKOMG_DestroyTracker(nullptr, &t);
  }
}

TEST(Tracker, RobustMeanAndPruning) {
  cmPoint2D32f none[1] = {{3, 3}};
  float x = 9, y = 9;
  EXPECT_FALSE(komgRobustMean(none, 0, 0, 0, &x, &y));
  EXPECT_FALSE(komgRobustMean(none, 1, 3, 3, &x, &y));  // one point: no mean to report
  // Two points 10 apart: the first goes as the extreme, the second is then
  // more than 1.5 off its own mean and goes too.
  cmPoint2D32f two[2] = {{0, 0}, {10, 10}};
  EXPECT_FALSE(komgRobustMean(two, 2, 5, 5, &x, &y));
  cmPoint2D32f close[2] = {{1, 1}, {1.5f, 1.25f}};
  ASSERT_TRUE(komgRobustMean(close, 2, 1.25f, 1.125f, &x, &y));
  EXPECT_FLOAT_EQ(x, 1.5f);
  EXPECT_FLOAT_EQ(y, 1.25f);
  // Outliers go, the agreeing pairs stay.
  cmPoint2D32f many[8] = {{2, -1}, {2.1f, -1}, {1.9f, -1.1f}, {30, 5}, {2, -0.9f},
                          {2.05f, -1.05f}, {-20, -25}, {1.95f, -0.95f}};
  float mx = 0, my = 0;
  for (auto& p : many) mx += p.x / 8, my += p.y / 8;
  ASSERT_TRUE(komgRobustMean(many, 8, mx, my, &x, &y));
  EXPECT_NEAR(x, 2.0, 0.06);
  EXPECT_NEAR(y, -1.0, 0.06);
  // Pruning drops inlier entries more than 5 pixels off the mean.
  Tracker a(64, 48, 4);
  const float rx[6] = {10, 20, 30, 40, 50, 60}, cx[6] = {8, 18, 28, 38, 30, 58};
  for (int i = 0; i < 6; ++i) {
    a.t->inlierReferenceX[i] = rx[i], a.t->inlierCurrentX[i] = cx[i];
    a.t->inlierReferenceY[i] = 5, a.t->inlierCurrentY[i] = 5;
  }
  EXPECT_EQ(komgPruneInliers(a.t, 6), 5);
  EXPECT_EQ(a.t->inlierReferenceX[4], 60.0f);
}

}  // namespace
