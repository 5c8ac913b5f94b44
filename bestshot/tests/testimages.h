// Images of the best-shot tests: every planar, semi-planar and packed layout
// in exactly sized heap blocks (ASan sees any access beside a plane), and
// planar 4:4:4 working images over one owned block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/offscreen.h"

namespace fotreltest {

constexpr uint32_t kLayouts[] = {0x801, 0x802, 0x803, 0x601, 0x605, 0x603, 0x501};

inline bool halfRows(uint32_t f) { return f == 0x801 || f == 0x802 || f == 0x601 || f == 0x605; }
inline bool interleaved(uint32_t f) { return f == 0x801 || f == 0x802 || f == 0x803; }

// Planes in separate, exactly sized heap blocks, filled with a seeded noise.
struct Img {
  PIXB_OFFSCREEN im{};
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  int32_t rows[3] = {0, 0, 0};
  Img(uint32_t format, int32_t w, int32_t h, uint32_t seed = 1) {
    im.format = format;
    im.width = w;
    im.height = h;
    int32_t n = 3;
    if (format == 0x501) {
      n = 1, im.pitch[0] = 2 * w;
    } else if (interleaved(format)) {
      n = 2, im.pitch[0] = w, im.pitch[1] = (w + 1) & ~1;
    } else if (format == 0x604) {
      im.pitch[0] = im.pitch[1] = im.pitch[2] = w;
    } else {
      im.pitch[0] = w, im.pitch[1] = im.pitch[2] = (w + 1) / 2;
    }
    for (int32_t p = 0; p < n; ++p) {
      rows[p] = p > 0 && halfRows(format) ? (h + 1) / 2 : h;
      const size_t bytes = size_t(im.pitch[p]) * rows[p];
      blocks.emplace_back(new uint8_t[bytes]);
      im.plane[p] = blocks.back().get();
      uint32_t s = seed * 2654435761u + uint32_t(p) * 97u;
      for (size_t i = 0; i < bytes; ++i) {
        s = s * 1103515245u + 12345u;
        im.plane[p][i] = uint8_t(s >> 16);
      }
    }
  }
  int32_t planes() const { return int32_t(blocks.size()); }
  // Byte x of row y of plane p.
  uint8_t& at(int32_t p, int32_t x, int32_t y) { return im.plane[p][size_t(y) * im.pitch[p] + x]; }
  void fill(uint8_t v) {
    for (int32_t p = 0; p < planes(); ++p)
      std::fill(im.plane[p], im.plane[p] + size_t(im.pitch[p]) * rows[p], v);
  }
  std::vector<uint8_t> copy(int32_t p) const {
    return std::vector<uint8_t>(im.plane[p], im.plane[p] + size_t(im.pitch[p]) * rows[p]);
  }
};

// Planar 4:4:4 image over owned bytes; copies keep their own planes.
struct Image444 {
  std::vector<uint8_t> bytes;
  PIXB_OFFSCREEN img{};
  Image444(int32_t w, int32_t h) : bytes(size_t(w) * h * 3) {
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = w;
    img.height = h;
    for (int32_t p = 0; p < 3; ++p) {
      img.plane[p] = bytes.data() + size_t(p) * w * h;
      img.pitch[p] = w;
    }
  }
  Image444(const Image444& o) : Image444(o.img.width, o.img.height) { bytes = o.bytes; }
  // Same size only: the planes keep pointing at this image's bytes.
  Image444& operator=(const Image444& o) {
    bytes = o.bytes;
    return *this;
  }
  uint8_t& at(int32_t p, int32_t x, int32_t y) { return img.plane[p][y * img.width + x]; }
};

}  // namespace fotreltest
