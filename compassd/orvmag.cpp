// Magnetic sample path: grid and matrix correction of soft distortion, the
// origin, and the calibrated field in nT and uT.
#include <string.h>

#include "compassd/orvctx.h"

namespace {

// 9 x 9 x 9 nodes of {x, y, z}, x index slowest; node (i, j, k) stands at
// (-4000 + 1000 i, -4000 + 1000 j, -4000 + 1000 k) counts of the grid frame.
struct Grid {
  int16_t n[729][3];
};

struct NodeFix {
  int i, j, k;
  int16_t v[3];
};

// The sensor module's measured nodes; the others keep their nominal point.
constexpr Grid MakeGrid(const NodeFix (&fix)[4]) {
  Grid g{};
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 9; ++k) {
        int idx = (i * 9 + j) * 9 + k;
        g.n[idx][0] = static_cast<int16_t>(-4000 + 1000 * i);
        g.n[idx][1] = static_cast<int16_t>(-4000 + 1000 * j);
        g.n[idx][2] = static_cast<int16_t>(-4000 + 1000 * k);
      }
  for (const NodeFix& f : fix) {
    int idx = (f.i * 9 + f.j) * 9 + f.k;
    for (int c = 0; c < 3; ++c) g.n[idx][c] = f.v[c];
  }
  return g;
}

constexpr NodeFix kFix1[4] = {{0, 0, 0, {-4561, -4349, -4629}},
                              {8, 8, 8, {4259, 4728, 4187}},
                              {8, 4, 0, {3976, 49, -4014}},
                              {0, 4, 8, {-3852, -14, 4012}}};
constexpr NodeFix kFix2[4] = {{0, 0, 0, {-4055, -3944, -4762}},
                              {8, 8, 8, {3916, 4086, 4210}},
                              {8, 4, 0, {3855, 14, -4149}},
                              {0, 4, 8, {-3832, -3, 4023}}};
constexpr NodeFix kFix3[4] = {{0, 0, 0, {-4127, -3745, -4200}},
                              {8, 8, 8, {3822, 4008, 3919}},
                              {8, 4, 0, {3880, 82, -3926}},
                              {0, 4, 8, {-4010, -90, 4022}}};

constexpr Grid kWrtGrid1 = MakeGrid(kFix1);
constexpr Grid kWrtGrid2 = MakeGrid(kFix2);
constexpr Grid kWrtGrid3 = MakeGrid(kFix3);

const Grid* GridOf(int32_t n) {
  switch (n) {
    case 1: return &kWrtGrid1;
    case 2: return &kWrtGrid2;
    case 3: return &kWrtGrid3;
    default: return nullptr;
  }
}

void ToGridFrame(int32_t att, const int64_t v[3], int64_t g[3]) {
  const int64_t x = v[0], y = v[1], z = v[2];
  const int64_t t[8][3] = {{x, y, z},   {-y, x, z},   {-x, -y, z},  {y, -x, z},
                           {-x, y, -z}, {-y, -x, -z}, {x, -y, -z},  {y, x, -z}};
  const int a = (att < 0 || att > 7) ? 0 : att;
  for (int c = 0; c < 3; ++c) g[c] = t[a][c];
}

void FromGridFrame(int32_t att, const int64_t r[3], int64_t v[3]) {
  const int64_t x = r[0], y = r[1], z = r[2];
  const int64_t t[8][3] = {{x, y, z},    {y, -x, z},   {-x, -y, z}, {-y, x, z},
                           {-x, y, -z},  {-y, -x, -z}, {x, -y, -z}, {y, x, -z}};
  const int a = (att < 0 || att > 7) ? 0 : att;
  for (int c = 0; c < 3; ++c) v[c] = t[a][c];
}

// The magnetometer's words are 16-bit counts: a word at either end of that
// range is a saturated reading, one beyond it no reading at all.
bool InSensorRange(int32_t v) { return v > INT16_MIN && v < INT16_MAX; }

// The calibration and direction modules keep samples relative to the origin
// in 16 bits.
bool FitsModules(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

}  // namespace

int32_t WrtGridNode(int32_t grid, int32_t i, int32_t j, int32_t k, int32_t c) {
  const Grid* g = GridOf(grid);
  if (!g || i < 0 || i > 8 || j < 0 || j > 8 || k < 0 || k > 8 || c < 0 || c > 2) return 0;
  return g->n[(i * 9 + j) * 9 + k][c];
}

void CorrectByGrid(const OrvContext* ctx, int32_t* x, int32_t* y, int32_t* z) {
  const Grid* grid = GridOf(ctx->prm.flgWRT);
  if (!grid) return;
  const int64_t v[3] = {*x, *y, *z};
  int64_t g[3];
  ToGridFrame(ctx->prm.snsAtt, v, g);
  int32_t q[3];
  int64_t f[3];
  for (int c = 0; c < 3; ++c) {
    int64_t p = g[c] + 4000;
    int64_t qi = p / 1000;
    if (qi < 0) qi = 0;
    if (qi > 7) qi = 7;
    q[c] = static_cast<int32_t>(qi);
    f[c] = p - 1000 * qi;  // leaves 0..999 outside the grid: extrapolation
  }
  int64_t sum[3] = {0, 0, 0};
  for (int dx = 0; dx < 2; ++dx)
    for (int dy = 0; dy < 2; ++dy)
      for (int dz = 0; dz < 2; ++dz) {
        int64_t wx = dx ? f[0] : 1000 - f[0];
        int64_t wy = dy ? f[1] : 1000 - f[1];
        int64_t wz = dz ? f[2] : 1000 - f[2];
        int64_t w = SatMul64(wz, SatMul64(wx, wy)) / 1000000;
        const int16_t* node = grid->n[((q[0] + dx) * 9 + (q[1] + dy)) * 9 + (q[2] + dz)];
        for (int c = 0; c < 3; ++c) sum[c] = SatAdd64(sum[c], SatMul64(w, node[c]));
      }
  int64_t r[3] = {sum[0] / 1000, sum[1] / 1000, sum[2] / 1000};
  int64_t out[3];
  FromGridFrame(ctx->prm.snsAtt, r, out);
  *x = SatInt32(out[0]);
  *y = SatInt32(out[1]);
  *z = SatInt32(out[2]);
}

void CorrectByMatrix(const OrvContext* ctx, int32_t* x, int32_t* y, int32_t* z) {
  if (ctx->prm.flgAft == 0) return;
  const int32_t* m = &ctx->prm.aftMtx0;
  const int64_t v[3] = {*x, *y, *z};
  int32_t out[3];
  for (int r = 0; r < 3; ++r)
    out[r] = SatInt32(NearestDiv64(m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2], 1000));
  *x = out[0];
  *y = out[1];
  *z = out[2];
}

int32_t OrvCtxSetMagData(OrvContext* ctx, int32_t rx, int32_t ry, int32_t rz) {
  if (ctx == nullptr || ctx->marker != kOrvMarker) return ORV_ERR_NOT_INIT;
  // A word out of the sensor's range is refused before it can become the
  // origin or reach a module: it costs that one sample.
  if (!InSensorRange(rx) || !InSensorRange(ry) || !InSensorRange(rz)) return ORV_ERR_PARAM;
  int32_t x = rx, y = ry, z = rz;
  CorrectByGrid(ctx, &x, &y, &z);
  CorrectByMatrix(ctx, &x, &y, &z);
  const bool fits = FitsModules(static_cast<int64_t>(x) - ctx->origin.x) &&
                    FitsModules(static_cast<int64_t>(y) - ctx->origin.y) &&
                    FitsModules(static_cast<int64_t>(z) - ctx->origin.z);
  // An origin that no later word has fitted may be a stray reading near a
  // rail, which every good word would miss: the word that misses it becomes
  // the origin instead. The one point the modules took from the stray word,
  // (0, 0, 0), then stands for the new origin's word.
  if (ctx->originSet && !fits && ctx->originFitted) return ORV_ERR_PARAM;
  if (ctx->originSet && fits) ctx->originFitted = 1;
  if (!ctx->originSet || !fits) {
    // The calibration's centre is kept relative to the origin.
    const Vec3 from = ctx->originSet ? ctx->origin : Vec3{0, 0, 0};
    ctx->origin = Vec3{x, y, z};
    ctx->calib.xc3d = SatInt32(static_cast<int64_t>(ctx->calib.xc3d) + from.x - x);
    ctx->calib.yc3d = SatInt32(static_cast<int64_t>(ctx->calib.yc3d) + from.y - y);
    ctx->calib.zc3d = SatInt32(static_cast<int64_t>(ctx->calib.zc3d) + from.z - z);
    ctx->originSet = 1;
    DispatchMessage(ctx, ORV_MSG_CALIB, ORV_CLB_REASON_EXTERNAL, 0, 0);
  }
  const Vec3 v = {SatInt32(static_cast<int64_t>(x) - ctx->origin.x),
                  SatInt32(static_cast<int64_t>(y) - ctx->origin.y),
                  SatInt32(static_cast<int64_t>(z) - ctx->origin.z)};
  // 64-bit products: a 16-bit sample, a far centre and a gain of 2000 times
  // 100 leave the 32-bit range.
  const int64_t d[3] = {static_cast<int64_t>(v.x) - ctx->calib.xc3d,
                        static_cast<int64_t>(v.y) - ctx->calib.yc3d,
                        static_cast<int64_t>(v.z) - ctx->calib.zc3d};
  const int64_t g[3] = {ctx->calib.ax, ctx->calib.ay, ctx->calib.az};
  int32_t nt[3], ut[3];
  for (int c = 0; c < 3; ++c) {
    int64_t p = SatMul64(SatMul64(d[c], g[c]), 100);
    nt[c] = SatInt32(NearestDiv64(p, ctx->magScale));
    ut[c] = SatInt32(NearestDiv64(nt[c], 1000));
  }
  ctx->field = Vec3{nt[0], nt[1], nt[2]};
  RaiseEvent(ctx, EORVEVT_MAG_NT, 0, nt);
  ctx->field = Vec3{ut[0], ut[1], ut[2]};
  RaiseEvent(ctx, EORVEVT_MAG_UT, 0, ut);
  DispatchMessage(ctx, ORV_MSG_MAG, v.x, v.y, v.z);
  if (ctx->onRaw) ctx->onRaw(ORV_RAW_MAG, rx, ry, rz, ctx->user);
  return ORV_OK;
}
