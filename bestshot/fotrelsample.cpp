// Line samplers of the mesh warp. Luma is bilinear on 1/16-pixel fractions
// (truncated, no rounding term), chroma bilinear the same way on its own
// grid. Positions
// left of or above the source read column or row 0 with the fractions of the
// unclamped position; at the right and bottom edge the missing neighbour
// repeats the edge sample, so a zero offset copies every pixel.
#include "bestshot/fotrelwarp.h"

namespace {

inline int32_t clampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }
inline int32_t shiftOf(int32_t s) { return s < 0 ? 0 : (s > 31 ? 31 : s); }

// Rows of the safe rectangle read unclamped where the group's own window
// lies in the source; a rectangle that does not lie in the source is not
// used at all.
struct Safe {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool trusted = false;
  Safe(const int32_t* r, int32_t W, int32_t H) {
    if (!r) return;
    left = r[0], top = r[1], right = r[2], bottom = r[3];
    trusted = left >= 0 && top >= 0 && left <= right && top <= bottom && right <= W &&
              bottom <= H;
  }
  bool row(int32_t y) const { return trusted && y >= top && y < bottom; }
};

struct Sub {
  int32_t ix, iy, fx, fy;
};

inline Sub subOf(int32_t x, int32_t y, int32_t ax, int32_t ay, int32_t s) {
  const int32_t sx = int32_t(uint32_t(16 * x) - uint32_t(ax >> s));
  const int32_t sy = int32_t(uint32_t(16 * y) - uint32_t(ay >> s));
  return Sub{sx >> 4, sy >> 4, sx & 15, sy & 15};
}

inline uint8_t mix(int32_t p00, int32_t p01, int32_t p10, int32_t p11, int32_t fx, int32_t fy) {
  const int32_t top = 16 * p00 + fx * (p01 - p00);
  const int32_t bottom = 16 * p10 + fx * (p11 - p10);
  return uint8_t((16 * top + fy * (bottom - top)) >> 8);
}

struct Plane {
  const uint8_t* base;
  int32_t pitch, W, H, step;  // step: bytes between samples of a row
  const uint8_t* row(int32_t y) const { return base + intptr_t(y) * pitch; }
  // Pixels k = 0 .. n - 1 from source column ix + k with one pair of
  // fractions, into out[k * outStep].
  void bilinear(const Sub& s, int32_t n, uint8_t* out, int32_t outStep, bool fast) const {
    if (fast) {
      const uint8_t* r0 = row(s.iy) + intptr_t(s.ix) * step;
      const uint8_t* r1 = r0 + pitch;
      for (int32_t k = 0; k < n; ++k)
        out[k * outStep] =
            mix(r0[k * step], r0[(k + 1) * step], r1[k * step], r1[(k + 1) * step], s.fx, s.fy);
      return;
    }
    const int32_t y0 = clampTo(s.iy, H - 1), y1 = clampTo(s.iy + 1, H - 1);
    const int32_t x = clampTo(s.ix, W - 1);
    const uint8_t* r0 = row(y0);
    const uint8_t* r1 = row(y1);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t a = clampTo(x + k, W - 1) * step, b = clampTo(x + k + 1, W - 1) * step;
      out[k * outStep] = mix(r0[a], r0[b], r1[a], r1[b], s.fx, s.fy);
    }
  }
  // The n + 1 columns and two rows a group reads lie in the plane.
  bool inside(const Sub& s, int32_t n) const {
    return s.ix >= 0 && s.iy >= 0 && s.ix + n <= W - 1 && s.iy + 1 <= H - 1;
  }
};

struct Acc {
  int32_t ax, ay, dx, dy;
  void advance(int32_t k) {
    ax = int32_t(uint32_t(ax) + uint32_t(dx) * uint32_t(k));
    ay = int32_t(uint32_t(ay) + uint32_t(dy) * uint32_t(k));
  }
};

// Chroma: one sample per pixel pair at even x, bilinear on 1/16-sample
// fractions of the pair's position in the chroma plane (half the luma
// offset across, and down where rows are halved), each neighbour clamped to
// the plane on its own. The offset is taken at the pair's first pixel, so
// any siting of the samples moves with the picture alike.
enum class Chroma { Nv12, Yp422, I420, I422 };

inline uint8_t chromaAt(const uint8_t* r0, const uint8_t* r1, int32_t ix, int32_t fx, int32_t fy,
                        int32_t cw, int32_t step) {
  const int32_t a = clampTo(ix, cw - 1) * step, b = clampTo(ix + 1, cw - 1) * step;
  return mix(r0[a], r0[b], r1[a], r1[b], fx, fy);
}

template <Chroma kind>
void chromaLine(int32_t W, int32_t H, int32_t accX, int32_t accY, int32_t incX, int32_t incY,
                int32_t x0, int32_t y, int32_t x1, int32_t pitch, const uint8_t* plane,
                uint8_t* destination, int32_t shift) {
  if (!plane || !destination || W < 1 || H < 1 || x1 <= x0) return;
  constexpr bool interleaved = kind == Chroma::Nv12 || kind == Chroma::Yp422;
  constexpr bool halfRows = kind == Chroma::Nv12 || kind == Chroma::I420;
  const int32_t cw = (W + 1) / 2, ch = halfRows ? (H + 1) / 2 : H;
  const int32_t sx = shiftOf(shift + 1), sy = shiftOf(halfRows ? shift + 1 : shift);
  const int32_t row = halfRows ? y >> 1 : y;
  Acc a{accX, accY, 2 * incX, 2 * incY};
  // Destination index of the sample covering pixel x.
  auto at = [&](int32_t x) -> uint8_t* {
    return interleaved ? destination + (x - x0) : destination + ((x >> 1) - (x0 >> 1));
  };
  int32_t first = -1, previous = -1, last = -1;
  for (int32_t x = x0 + (x0 & 1); x < x1; x += 2) {
    const int32_t px = int32_t(uint32_t(16 * (x >> 1)) - uint32_t(a.ax >> sx));
    const int32_t py = int32_t(uint32_t(16 * row) - uint32_t(a.ay >> sy));
    const int32_t ix = px >> 4, iy = py >> 4, fx = px & 15, fy = py & 15;
    const uint8_t* r0 = plane + intptr_t(clampTo(iy, ch - 1)) * pitch;
    const uint8_t* r1 = plane + intptr_t(clampTo(iy + 1, ch - 1)) * pitch;
    if (interleaved) {
      at(x)[0] = chromaAt(r0, r1, ix, fx, fy, cw, 2);
      at(x)[1] = chromaAt(r0 + 1, r1 + 1, ix, fx, fy, cw, 2);
    } else {
      *at(x) = chromaAt(r0, r1, ix, fx, fy, cw, 1);
    }
    if (first < 0) first = x;
    previous = last;
    last = x;
    a.advance(1);
  }
  if (first < 0) return;
  // A sample half covered by the segment takes its inner neighbour's value
  // (interleaved: the second byte only, the one inside the segment).
  if (x0 & 1) {
    if (interleaved)
      at(x0 - 1)[1] = at(first)[1];
    else
      *at(x0 - 1) = *at(first);
  }
  // At the frame's right edge the last sample has no neighbour to lean on.
  if ((x1 & 1) && x1 < W && previous >= 0) {
    if (interleaved)
      at(last)[1] = at(previous)[1];
    else
      *at(last) = *at(previous);
  }
}

}  // namespace

void FOTREL_BlendingImageGray_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                         int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                         int32_t x1, int32_t pitch, const uint8_t* plane,
                                         uint8_t* destination, int32_t shift,
                                         const int32_t safe[4]) {
  if (!plane || !destination || W < 1 || H < 1 || x1 <= x0) return;
  const Plane p{plane, pitch, W, H, 1};
  const Safe rect(safe, W, H);
  const int32_t s = shiftOf(shift);
  Acc a{accX, accY, incX, incY};
  int32_t x = x0;
  auto single = [&]() {
    p.bilinear(subOf(x, y, a.ax, a.ay, s), 1, destination + (x - x0), 1, false);
    a.advance(1);
    ++x;
  };
  for (int32_t k = (4 - (x0 & 3)) & 3; k > 0 && x < x1; --k) single();
  const bool safeRow = rect.row(y);
  for (const int32_t end = x1 & ~3; x < end; x += 4) {
    const Sub sub = subOf(x, y, a.ax, a.ay, s);
    p.bilinear(sub, 4, destination + (x - x0), 1, safeRow && p.inside(sub, 4));
    a.advance(4);
  }
  while (x < x1) single();
}

void FOTREL_BlendingImageNV12UV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                           int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                           int32_t x1, int32_t pitch, const uint8_t* plane,
                                           uint8_t* destination, int32_t shift, const int32_t*) {
  chromaLine<Chroma::Nv12>(W, H, accX, accY, incX, incY, x0, y, x1, pitch, plane, destination,
                           shift);
}

void FOTREL_BlendingImageYP422UV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                            int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                            int32_t x1, int32_t pitch, const uint8_t* plane,
                                            uint8_t* destination, int32_t shift, const int32_t*) {
  chromaLine<Chroma::Yp422>(W, H, accX, accY, incX, incY, x0, y, x1, pitch, plane, destination,
                            shift);
}

void FOTREL_BlendingImageI420UV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                           int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                           int32_t x1, int32_t pitch, const uint8_t* plane,
                                           uint8_t* destination, int32_t shift, const int32_t*) {
  chromaLine<Chroma::I420>(W, H, accX, accY, incX, incY, x0, y, x1, pitch, plane, destination,
                           shift);
}

void FOTREL_BlendingImageI422HUV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                            int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                            int32_t x1, int32_t pitch, const uint8_t* plane,
                                            uint8_t* destination, int32_t shift, const int32_t*) {
  chromaLine<Chroma::I422>(W, H, accX, accY, incX, incY, x0, y, x1, pitch, plane, destination,
                           shift);
}

namespace {

// Chroma byte of packed pixel x (Cb of even pixels, Cr of odd ones) for the
// pixel's own offset (ax, ay): bilinear on the pairs' grid, at half the luma
// offset across, each neighbour clamped to the row's pairs (of an odd width,
// those with a Cr). A frame of one column has no Cr: its odd pixels take Cb.
inline uint8_t packedChroma(const uint8_t* plane, int32_t pitch, int32_t W, int32_t H, int32_t x,
                            int32_t y, int32_t ax, int32_t ay, int32_t s, int32_t sx) {
  int32_t odd = x & 1, pairs = odd ? W / 2 : (W + 1) / 2;
  if (pairs < 1) odd = 0, pairs = 1;
  const int32_t px = int32_t(uint32_t(16 * (x >> 1)) - uint32_t(ax >> sx));
  const int32_t qy = int32_t(uint32_t(16 * y) - uint32_t(ay >> s));
  const uint8_t* r0 = plane + intptr_t(clampTo(qy >> 4, H - 1)) * pitch + 1 + 2 * odd;
  const uint8_t* r1 = plane + intptr_t(clampTo((qy >> 4) + 1, H - 1)) * pitch + 1 + 2 * odd;
  return chromaAt(r0, r1, px >> 4, px & 15, qy & 15, pairs, 4);
}

// Whole groups from x while they lie inside the frame (even width, a safe
// row): the luma of the general loop below without its edge clamps, and
// each pixel's chroma. Returns where it stopped, the accumulators moved
// along.
int32_t packedRun(const uint8_t* plane, int32_t pitch, int32_t W, int32_t H, int32_t x,
                  int32_t x1, int32_t y, int32_t s, int32_t sx, Acc& a, uint8_t* d) {
  int32_t ax = a.ax, ay = a.ay;
  const uint32_t dx = uint32_t(a.dx), dy = uint32_t(a.dy);
  for (; x1 - x >= 4; x += 4, d += 8) {
    const int32_t lx = int32_t(uint32_t(16 * x) - uint32_t(ax >> s));
    const int32_t ly = int32_t(uint32_t(16 * y) - uint32_t(ay >> s));
    const int32_t ix = lx >> 4, iy = ly >> 4;
    if (ix < 0 || iy < 0 || ix + 4 > W - 1 || iy + 1 > H - 1) break;
    const int32_t fx = lx & 15, fy = ly & 15;
    const uint8_t* r0 = plane + intptr_t(iy) * pitch + 2 * ix;
    const uint8_t* r1 = r0 + pitch;
    for (int32_t k = 0; k < 4; ++k) {
      d[2 * k] = mix(r0[2 * k], r0[2 * k + 2], r1[2 * k], r1[2 * k + 2], fx, fy);
      d[2 * k + 1] = packedChroma(plane, pitch, W, H, x + k, y, int32_t(uint32_t(ax) + dx * uint32_t(k)),
                                  int32_t(uint32_t(ay) + dy * uint32_t(k)), s, sx);
    }
    ax = int32_t(uint32_t(ax) + dx * 4u);
    ay = int32_t(uint32_t(ay) + dy * 4u);
  }
  a.ax = ax;
  a.ay = ay;
  return x;
}

}  // namespace

void KINETA_BlendingImageYUYV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                         int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                         int32_t x1, int32_t pitch, const uint8_t* plane,
                                         uint8_t* destination, int32_t shift,
                                         const int32_t safe[4]) {
  if (!plane || !destination || W < 1 || H < 1 || x1 <= x0) return;
  const Plane luma{plane, pitch, W, H, 2};
  const Safe rect(safe, W, H);
  const bool safeRow = rect.row(y);
  const bool fast = safeRow && (W & 1) == 0;
  const int32_t s = shiftOf(shift), sx = shiftOf(shift + 1);
  Acc a{accX, accY, incX, incY};
  uint8_t yv[4];
  // Groups of four from x0; the last group is cut at x1, so every pixel of
  // the segment is written once and nothing past it: its luma bilinear, its
  // chroma byte bilinear on the pairs' grid (Cb of even pixels from the
  // pairs' Cb, Cr of odd ones from their Cr).
  for (int32_t x = x0; x < x1; x += 4) {
    if (fast) {
      x = packedRun(plane, pitch, W, H, x, x1, y, s, sx, a, destination + 2 * (x - x0));
      if (x >= x1) break;
    }
    const int32_t n = x1 - x < 4 ? x1 - x : 4;
    const Sub sub = subOf(x, y, a.ax, a.ay, s);
    luma.bilinear(sub, n, yv, 1, safeRow && luma.inside(sub, n));
    uint8_t* d = destination + 2 * (x - x0);
    Acc c = a;
    for (int32_t k = 0; k < n; ++k, c.advance(1)) {
      d[2 * k] = yv[k];
      d[2 * k + 1] = packedChroma(plane, pitch, W, H, x + k, y, c.ax, c.ay, s, sx);
    }
    a.advance(4);
  }
}

void FOTREL_BlendingImageYUYVChroma_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                               int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                               int32_t x1, int32_t pitch, const uint8_t* plane,
                                               uint8_t* destination, int32_t shift,
                                               const int32_t*) {
  if (!plane || !destination || W < 1 || H < 1 || x1 <= x0) return;
  const int32_t s = shiftOf(shift), sx = shiftOf(shift + 1);
  Acc c{accX, accY, incX, incY};
  for (int32_t x = x0; x < x1; ++x, c.advance(1))
    destination[2 * (x - x0) + 1] = packedChroma(plane, pitch, W, H, x, y, c.ax, c.ay, s, sx);
}
