// Blurred noise for the alignment tests: not periodic, so no shift of it is
// ambiguous. A frame shows it moved: frame(x, y) = T(x + sx, y + sy).
#ifndef IMAGING_TESTS_BLURNOISE_H
#define IMAGING_TESTS_BLURNOISE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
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

  static std::vector<uint8_t> blurred(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> px(size_t(w) * h);
    std::mt19937 rng(seed);
    std::vector<double> v(px.size()), t(px.size());
    for (double& x : v) x = double(rng() % 256);
    for (int pass = 0; pass < 3; ++pass) {  // 5 x 5 box, three times
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          double s = 0;
          for (int32_t k = -2; k <= 2; ++k) s += v[size_t(y) * w + std::min(std::max(x + k, 0), w - 1)];
          t[size_t(y) * w + x] = s / 5;
        }
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          double s = 0;
          for (int32_t k = -2; k <= 2; ++k) s += t[size_t(std::min(std::max(y + k, 0), h - 1)) * w + x];
          v[size_t(y) * w + x] = s / 5;
        }
    }
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = uint8_t(std::min(255L, std::max(0L, std::lround(128 + 4 * (v[i] - 127.5)))));
    return px;
  }
  // A fw x fh frame at pitch `pitch` (fw when 0) with as many rows again of
  // room below for a pyramid.
  std::vector<uint8_t> frame(int32_t fw, int32_t fh, int32_t sx, int32_t sy, int32_t pitch = 0) const {
    if (!pitch) pitch = fw;
    std::vector<uint8_t> f(size_t(pitch) * fh * 2, 0);
    for (int32_t y = 0; y < fh; ++y)
      for (int32_t x = 0; x < fw; ++x) f[size_t(y) * pitch + x] = px[size_t(y + sy) * w + x + sx];
    return f;
  }
};

#endif
