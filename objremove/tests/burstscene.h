// Synthetic bursts for the pipeline tests: a textured static scene in
// full-range NV21 with flat-coloured squares moving across it and +-2 levels
// of luma noise in every frame.
#ifndef OBJREMOVE_TESTS_BURSTSCENE_H
#define OBJREMOVE_TESTS_BURSTSCENE_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <tuple>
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
  // Written with raw pointers for test programs built without optimisation
  // (the same bytes as through Nv21's accessors: burst_test checks them).
  BurstScene(int32_t w_, int32_t h_, uint32_t seed) : w(w_), h(h_), clean(w_, h_) {
    BlurNoise luma(w, h, seed), chroma(w, h, seed + 1);
    const uint8_t* L = luma.px.data();
    const uint8_t* C = chroma.px.data();
    uint8_t* Y = clean.data.data();
    uint8_t* VU = Y + size_t(w) * h;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* pairs = VU + size_t(y / 2) * w;
      for (int32_t x = 0; x < w; ++x) {
        const size_t at = size_t(y) * w + x;
        Y[at] = L[at];
        const int32_t c = C[at] - 128;
        pairs[x & ~1] = uint8_t(128 + c / 6);
        pairs[(x & ~1) + 1] = uint8_t(128 - c / 8);
      }
    }
  }
  // The +-2 levels of luma noise of frame i, one draw a pixel in raster
  // order from a generator seeded by the frame's index alone: the same for
  // every scene of a size, so drawn once per program for each size and frame.
  static const std::vector<int8_t>& noise(int32_t w, int32_t h, int32_t i) {
    static std::mutex lock;
    static std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<int8_t>> made;
    std::lock_guard<std::mutex> hold(lock);
    std::vector<int8_t>& n = made[std::make_tuple(w, h, i)];
    if (n.empty() && w > 0 && h > 0) {
      n.resize(size_t(w) * h);
      std::mt19937 rng(1000u + uint32_t(i));
      int8_t* p = n.data();
      for (size_t k = 0, end = n.size(); k < end; ++k) p[k] = int8_t(int32_t(rng() % 5) - 2);
    }
    return n;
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
    const int8_t* n = noise(w, h, i).data();
    const int16_t* cover = shown.data();
    uint8_t* Y = f.data.data();
    uint8_t* VU = Y + size_t(w) * h;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* pairs = VU + size_t(y / 2) * w;
      for (int32_t x = 0; x < w; ++x) {
        const size_t at = size_t(y) * w + x;
        const int32_t v = Y[at] + n[at];
        Y[at] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        const int16_t k = cover[at];
        if (k >= 0) {
          const Square& s = squares[size_t(k)];
          Y[at] = s.Y;
          pairs[(x & ~1) + 1] = s.U;
          pairs[x & ~1] = s.V;
        }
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
