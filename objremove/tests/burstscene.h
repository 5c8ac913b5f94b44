// Synthetic bursts for the pipeline tests: a textured static scene in
// full-range NV21 with flat-coloured squares moving across it and +-2 levels
// of luma noise in every frame.
#ifndef OBJREMOVE_TESTS_BURSTSCENE_H
#define OBJREMOVE_TESTS_BURSTSCENE_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/offscreen.h"
#include "imaging/tests/blurnoise.h"

struct Square {
  int32_t x, y, size;   // top-left in frame 0, full-size pixels
  int32_t vx, vy;       // motion per frame
  uint8_t Y, U, V;
  uint32_t frames = ~0u;  // bit i: shown in frame i
  bool covers(int32_t frame, int32_t px, int32_t py) const {
    if (!((frames >> frame) & 1u)) return false;
    const int32_t x0 = x + vx * frame, y0 = y + vy * frame;
    return px >= x0 && px < x0 + size && py >= y0 && py < y0 + size;
  }
};

struct Nv21 {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> data;  // luma, then V U pairs
  PIXB_OFFSCREEN img{};
  Nv21(int32_t w_, int32_t h_) : w(w_), h(h_), data(size_t(w_) * h_ * 3 / 2) { bind(); }
  Nv21(const Nv21& o) : w(o.w), h(o.h), data(o.data) { bind(); }
  void bind() {
    img.format = PIXB_FORMAT_YCBCR420_YPVU;
    img.width = w;
    img.height = h;
    img.plane[0] = data.data();
    img.plane[1] = data.data() + size_t(w) * h;
    img.pitch[0] = img.pitch[1] = w;
  }
  uint8_t& Y(int32_t x, int32_t y) { return data[size_t(y) * w + x]; }
  uint8_t& V(int32_t x, int32_t y) { return data[size_t(w) * h + size_t(y / 2) * w + (x & ~1)]; }
  uint8_t& U(int32_t x, int32_t y) { return data[size_t(w) * h + size_t(y / 2) * w + (x & ~1) + 1]; }
};

struct BurstScene {
  int32_t w, h;
  Nv21 clean;
  std::vector<Square> squares;
  BurstScene(int32_t w_, int32_t h_, uint32_t seed) : w(w_), h(h_), clean(w_, h_) {
    BlurNoise luma(w, h, seed), chroma(w, h, seed + 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        clean.Y(x, y) = luma.px[size_t(y) * w + x];
        const int32_t c = chroma.px[size_t(y) * w + x] - 128;
        clean.V(x, y) = uint8_t(128 + c / 6);
        clean.U(x, y) = uint8_t(128 - c / 8);
      }
  }
  // Each pixel shows the last square of the list that covers it; a chroma
  // pair takes the last pixel of its 2 x 2 block, in raster order, that a
  // square covers. The squares are laid out once over a map of which square
  // each pixel shows (asking every square at every pixel was most of a
  // frame's making with many squares, under emulation).
  Nv21 frame(int32_t i) const {
    Nv21 f(clean);
    std::vector<int16_t> shown(size_t(w) * h, -1);
    for (size_t k = 0; k < squares.size(); ++k) {
      const Square& s = squares[k];
      if (!((s.frames >> i) & 1u)) continue;
      const int32_t x0 = s.x + s.vx * i, y0 = s.y + s.vy * i;
      for (int32_t y = std::max(y0, 0); y < std::min(y0 + s.size, h); ++y)
        for (int32_t x = std::max(x0, 0); x < std::min(x0 + s.size, w); ++x)
          shown[size_t(y) * w + x] = int16_t(k);
    }
    std::mt19937 rng(1000u + uint32_t(i));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t n = int32_t(rng() % 5) - 2;
        f.Y(x, y) = uint8_t(std::min(255, std::max(0, f.Y(x, y) + n)));
        const int16_t k = shown[size_t(y) * w + x];
        if (k >= 0) {
          const Square& s = squares[size_t(k)];
          f.Y(x, y) = s.Y;
          f.U(x, y) = s.U;
          f.V(x, y) = s.V;
        }
      }
    return f;
  }
  // Frames covering pixel (x, y) with a square.
  int32_t coverCount(int32_t frames, int32_t x, int32_t y) const {
    int32_t n = 0;
    for (int32_t i = 0; i < frames; ++i)
      for (const Square& s : squares) n += s.covers(i, x, y);
    return n;
  }
};

#endif
