#include "imaging/stripblend.h"

namespace {

enum class Layout { I420, SemiPlanar, P422, Yuyv };

constexpr int32_t kStripRows = 32;

// What one luma pixel does: (0, 255) left alone, (255, 255) replaced,
// (w', D) blended w' / D towards the source.
struct Pick {
  int32_t n, d;
  uint8_t luma;
};

struct Job {
  const MeshGrid* grid;
  int32_t N;
  const PIXB_OFFSCREEN* src;
  PIXB_OFFSCREEN* scratch;
  PIXB_OFFSCREEN* dst;
  const MRECT* R1;
  const MRECT* A;
  const MRECT* B;
  const int8_t* inc;
  const uint8_t* wt;
  const uint8_t* rg;
  int32_t w, mapH;
  int32_t gain;        // of the source's pixels, ZELK_GAIN_ONE for none
  PIXB_CHROMA dc, sc;  // chroma grids of the destination and the scratch
};

uint8_t* px(PIXB_OFFSCREEN* img, int32_t plane, int32_t x, int32_t y) {
  return img->plane[plane] + static_cast<ptrdiff_t>(y) * img->pitch[plane] + x;
}

uint8_t mix(int32_t dst, int32_t src, int32_t n, int32_t d) {
  const int64_t v = (static_cast<int64_t>(dst) * (d - n) + static_cast<int64_t>(src) * n) / d;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// What the luma pixel (x, y) of the band takes: the source (brought to the
// destination's exposure first) plus its cell's increment, whole where the
// cell's weight is full, else mixed with the destination by the cell's
// weight plus the pixel's place in the cell counted from the nearer side of
// L, at most the cell's range; false where the cell has no increment, no
// weight or no range.
bool pickPixel(const Job& j, const MRECT& L, int32_t x, int32_t y, int32_t srcLuma, int32_t dstLuma,
               Pick* out) {
  const int32_t cx = (x - j.R1->left) / j.N, cy = (y - j.R1->top) / j.N;
  if (cx < 0 || cy < 0 || cx >= j.w || cy >= j.mapH) return false;
  const int32_t k = cy * j.w + cx;
  const int32_t inc = j.inc[k];
  if (inc == -128) return false;
  const int32_t v0 = (j.gain == ZELK_GAIN_ONE ? srcLuma : ZELKGainLuma(srcLuma, j.gain)) + inc;
  const uint8_t v = static_cast<uint8_t>(v0 < 0 ? 0 : (v0 > 255 ? 255 : v0));
  const int32_t wt = j.wt[k];
  if (wt == 0) return false;
  if (wt == 255) {
    *out = Pick{255, 255, v};
    return true;
  }
  const int32_t D = j.rg[k];
  if (D <= 0) return false;
  const int32_t N = j.N;
  const int32_t dl = x - L.left, dr = (L.right - 1) - x, rx = x % N;
  const int32_t dt = y - L.top, db = (L.bottom - 1) - y, ry = y % N;
  const int32_t rxp = dl <= dr ? rx : N - 1 - rx, ryp = dt <= db ? ry : N - 1 - ry;
  const int32_t dh = dl < dr ? dl : dr, dv = dt < db ? dt : db;
  int32_t wp = dh < dv ? wt + rxp : wt + ryp;
  if (wp > D) wp = D;
  *out = Pick{wp, D, mix(dstLuma, v, wp, D)};
  return true;
}

// Chroma samples of a luma pixel: two bytes in the destination (none when
// the pixel has no sample of its own there) and the nearest two in the
// scratch.
struct ChromaPair {
  uint8_t* d[2];
  uint8_t* s[2];
};

ChromaPair chromaOf(Layout layout, const Job& j, int32_t sx, int32_t sr, int32_t dx, int32_t dr) {
  if (!j.dc.has(dx, dr) || !j.sc.rows) return {{nullptr, nullptr}, {nullptr, nullptr}};
  const int32_t dc = j.dc.byteOf(dx >> 1), drow = j.dc.row(dr);
  const int32_t sc = j.sc.byteOf(j.sc.col(sx)), srow = j.sc.row(sr);
  if (layout == Layout::SemiPlanar)
    return {{px(j.dst, 1, dc, drow), px(j.dst, 1, dc + 1, drow)},
            {px(j.scratch, 1, sc, srow), px(j.scratch, 1, sc + 1, srow)}};
  return {{px(j.dst, 1, dc, drow), px(j.dst, 2, dc, drow)},
          {px(j.scratch, 1, sc, srow), px(j.scratch, 2, sc, srow)}};
}

void blendRowPlanar(Layout layout, const Job& j, const MRECT& L, int32_t y, int32_t sr, int32_t dr) {
  const int32_t shiftX = j.B->left - j.A->left;
  for (int32_t x = L.left; x < L.right; ++x) {
    uint8_t* dl = px(j.dst, 0, x + shiftX, dr);
    Pick p;
    if (!pickPixel(j, L, x, y, *px(j.scratch, 0, x, sr), *dl, &p)) continue;
    *dl = p.luma;
    const ChromaPair c = chromaOf(layout, j, x, sr, x + shiftX, dr);
    for (int k = 0; k < 2 && c.d[0]; ++k) {
      const uint8_t s = j.gain == ZELK_GAIN_ONE ? *c.s[k] : ZELKGainChroma(*c.s[k], j.gain);
      *c.d[k] = p.n == 255 && p.d == 255 ? s : mix(*c.d[k], s, p.n, p.d);
    }
  }
}

// Packed 4:2:2: each macropixel's chroma follows the mean of its two
// pixels' fractions.
void blendRowYuyv(const Job& j, const MRECT& L, int32_t y, int32_t sr, int32_t dr) {
  const int32_t shiftX = j.B->left - j.A->left;
  uint8_t* drow = px(j.dst, 0, 0, dr);
  const uint8_t* srow = px(j.scratch, 0, 0, sr);
  for (int32_t x = L.left; x < L.right; x += 2) {
    Pick pk[2] = {{0, 255, 0}, {0, 255, 0}};
    for (int32_t k = 0; k < 2 && x + k < L.right; ++k) {
      uint8_t* dl = drow + 2 * (x + k + shiftX);
      if (pickPixel(j, L, x + k, y, srow[2 * (x + k)], *dl, &pk[k])) *dl = pk[k].luma;
      else pk[k] = Pick{0, 255, 0};
    }
    if (pk[0].n == 0 && pk[1].n == 0) continue;
    if (!j.dc.has(x + shiftX, dr) || !j.sc.rows) continue;
    const int32_t m = 4 * ((x + shiftX) >> 1), ms = 4 * j.sc.col(x);
    for (int32_t b = 1; b <= 3; b += 2) {
      uint8_t& d = drow[m + b];
      const uint8_t s = j.gain == ZELK_GAIN_ONE ? srow[ms + b] : ZELKGainChroma(srow[ms + b], j.gain);
      if (pk[0].n == 255 && pk[0].d == 255 && pk[1].n == 255 && pk[1].d == 255) {
        d = s;
      } else {
        const int64_t num = static_cast<int64_t>(pk[0].d) * pk[1].n + static_cast<int64_t>(pk[0].n) * pk[1].d;
        const int64_t den = 2 * static_cast<int64_t>(pk[0].d) * pk[1].d;
        const int64_t v = (d * (den - num) + s * num) / den;
        d = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
}

MRESULT blendBand(Layout layout, Job j) {
  if (!j.grid || !j.src || !j.scratch || !j.dst || !j.R1 || !j.A || !j.B || !j.inc || !j.wt ||
      !j.rg || j.N < 1 || j.w < 1)
    return MRC_INVALID_PARAM;
  const MRECT& A = *j.A;
  if (A.top >= A.bottom) return MRC_OK;
  // The destination band must hold the source band's rows and columns.
  if (j.B->left < 0 || j.B->top < 0 || j.B->left + (A.right - A.left) > j.dst->width ||
      j.B->top + (A.bottom - A.top) > j.dst->height)
    return MRC_INVALID_PARAM;
  j.dc = ZELKChromaOf(j.dst->format, j.dst->width, j.dst->height);
  j.sc = ZELKChromaOf(j.scratch->format, j.scratch->width, j.scratch->height);
  MRECT L = {A.left, 0, A.right, 0};
  int32_t d0 = j.B->top;
  for (int32_t y0 = A.top; y0 < A.bottom; y0 += kStripRows, d0 += kStripRows) {
    const int32_t y1 = y0 + kStripRows < A.bottom ? y0 + kStripRows : A.bottom;
    L.top = y0;
    L.bottom = y1;
    if (L.left >= L.right) break;
    const MRESULT rc = meshWarpRect(j.grid, j.src, j.scratch, &L, MESHWARP_STRIP);
    if (rc != MRC_OK) return rc;
    for (int32_t y = y0; y < y1; ++y) {
      if (layout == Layout::Yuyv) blendRowYuyv(j, L, y, y - y0, d0 + (y - y0));
      else blendRowPlanar(layout, j, L, y, y - y0, d0 + (y - y0));
    }
  }
  return MRC_OK;
}

}  // namespace

MRESULT ZELKrotateBlend(const MeshGrid* grid, int32_t N, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* scratch, PIXB_OFFSCREEN* destination, const MRECT* R1,
                        const MRECT* A, const MRECT* B, const int8_t* increments,
                        const uint8_t* weights, const uint8_t* ranges, int32_t w, int32_t mapH,
                        int32_t sourceGain) {
  if (!destination || sourceGain < 1) return MRC_INVALID_PARAM;
  Layout layout;
  switch (destination->format) {
    case 0x501: layout = Layout::Yuyv; break;
    case 0x601: layout = Layout::I420; break;
    case 0x603: layout = Layout::P422; break;
    case 0x801:
    case 0x802: layout = Layout::SemiPlanar; break;
    default: return MRC_UNSUPPORTED;
  }
  return blendBand(layout, Job{grid, N, source, scratch, destination, R1, A, B, increments, weights,
                               ranges, w, mapH, sourceGain, {}, {}});
}
