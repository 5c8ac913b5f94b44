// Blurred noise for the alignment tests: not periodic, so no shift of it is
// ambiguous. A frame shows it moved: frame(x, y) = T(x + sx, y + sy).
#ifndef IMAGING_TESTS_BLURNOISE_H
#define IMAGING_TESTS_BLURNOISE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

struct BlurNoise {
  int32_t w, h;
  std::vector<uint8_t> px;
  BlurNoise(int32_t w_, int32_t h_, uint32_t seed) : w(w_), h(h_), px(made(w_, h_, seed)) {}

  // Each size and seed is blurred once per program (scenes of one seed are
  // made again and again, and the blur is most of a scene's making): later
  // ones are copies.
  static const std::vector<uint8_t>& made(int32_t w, int32_t h, uint32_t seed) {
    static std::mutex lock;
    static std::map<std::tuple<int32_t, int32_t, uint32_t>, std::vector<uint8_t>> cache;
    std::lock_guard<std::mutex> hold(lock);
    std::vector<uint8_t>& px = cache[std::make_tuple(w, h, seed)];
    if (px.empty()) px = blurred(w, h, seed);
    return px;
  }

  // Written for test programs built without optimisation: raw pointers and
  // the clamped taps only at the borders. Each sum adds its five taps in
  // the order of the kernel, so the texture does not depend on the build.
  static std::vector<uint8_t> blurred(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> px(size_t(w) * h);
    std::mt19937 rng(seed);
    std::vector<double> vbuf(px.size()), tbuf(px.size());
    double* const v = vbuf.data();
    double* const t = tbuf.data();
    const size_t n = px.size();
    for (size_t i = 0; i < n; ++i) v[i] = double(rng() % 256);
    const auto clamp = [](int32_t i, int32_t last) { return i < 0 ? 0 : i > last ? last : i; };
    for (int pass = 0; pass < 3; ++pass) {  // 5 x 5 box, three times
      for (int32_t y = 0; y < h; ++y) {
        const double* in = v + size_t(y) * w;
        double* out = t + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x) {
          if (x >= 2 && x + 2 < w) {
            out[x] = (in[x - 2] + in[x - 1] + in[x] + in[x + 1] + in[x + 2]) / 5;
          } else {
            double s = 0;
            for (int32_t k = -2; k <= 2; ++k) s += in[clamp(x + k, w - 1)];
            out[x] = s / 5;
          }
        }
      }
      for (int32_t y = 0; y < h; ++y) {
        double* out = v + size_t(y) * w;
        if (y >= 2 && y + 2 < h) {
          const double* r0 = t + size_t(y - 2) * w;
          const double* r1 = r0 + w;
          const double* r2 = r1 + w;
          const double* r3 = r2 + w;
          const double* r4 = r3 + w;
          for (int32_t x = 0; x < w; ++x) out[x] = (r0[x] + r1[x] + r2[x] + r3[x] + r4[x]) / 5;
        } else {
          for (int32_t x = 0; x < w; ++x) {
            double s = 0;
            for (int32_t k = -2; k <= 2; ++k) s += t[size_t(clamp(y + k, h - 1)) * w + x];
            out[x] = s / 5;
          }
        }
      }
    }
    uint8_t* const p = px.data();
    for (size_t i = 0; i < n; ++i) {
      const long q = std::lround(128 + 4 * (v[i] - 127.5));
      p[i] = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
    }
    return px;
  }
  // A fw x fh frame at pitch `pitch` (fw when 0) with as many rows again of
  // room below for a pyramid.
  std::vector<uint8_t> frame(int32_t fw, int32_t fh, int32_t sx, int32_t sy, int32_t pitch = 0) const {
    if (!pitch) pitch = fw;
    std::vector<uint8_t> f(size_t(pitch) * fh * 2, 0);
    for (int32_t y = 0; y < fh; ++y)
      std::memcpy(f.data() + size_t(y) * pitch, px.data() + size_t(y + sy) * w + sx, size_t(fw));
    return f;
  }
};

#endif
