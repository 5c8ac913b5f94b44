// Drawn masks for the mask tests: '#' set (255), anything else 0.
#ifndef OBJREMOVE_TESTS_MASKDRAW_H
#define OBJREMOVE_TESTS_MASKDRAW_H

#include <cstdint>
#include <string>
#include <vector>

// Packs rows of text into a row-major byte mask without padding and draws such a mask back as
// text.
struct Drawn {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> m;
  explicit Drawn(const std::vector<std::string>& rows) {
    h = static_cast<int32_t>(rows.size());
    // Width comes from the first row alone and rows() indexes by it, so all rows must be equally
    // long.
    w = h ? static_cast<int32_t>(rows[0].size()) : 0;
    for (const auto& r : rows)
      for (char c : r) m.push_back(c == '#' ? 255 : 0);
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int32_t y = 0; y < h; ++y) {
      std::string r;
      // Any nonzero byte draws as '#', so 128 and 255 look alike.
      for (int32_t x = 0; x < w; ++x) r += m[y * w + x] ? '#' : '.';
      out.push_back(r);
    }
    return out;
  }
};

#endif
