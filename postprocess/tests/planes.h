// Test pictures of the converter's tests: the planes of one colour layout
// in one block, from the memory manager or between inaccessible pages, with
// rows longer than their samples where a test asks.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "tools/programs/pptool/guard.h"

// Where a test's planes lie: from the memory manager, or ending at an
// inaccessible page, or starting at one.
enum class Placement { Ours, GuardBack, GuardFront };

// How a colour layout lies in memory: planes, chroma subsampling, bytes of
// a luma sample (packed 4:2:2: 2, a pair of pixels in 4 bytes).
struct LayoutShape {
  bool semi = false, vFirst = false, packed = false;
  int32_t hs = 1, vs = 1;  // chroma subsampling of a planar or semi-planar layout
  int32_t bytes = 1;       // one-plane layouts: bytes a pixel
  bool chroma = false;     // planes 1 and 2 exist
};

inline LayoutShape shapeOf(MCOLORID id) {
  LayoutShape s;
  const MCOLORID plain = id & ~MCOLORID_RANGE_MASK;
  if (plain == MCOLORID_NV12 || plain == MCOLORID_NV21) {
    s.semi = s.chroma = true;
    s.vFirst = plain == MCOLORID_NV21;
    s.hs = s.vs = 2;
  } else if (plain == 0x70000008 || (plain & 0xFFFFF8FFu) == MCOLORID_YUYV) {
    s.packed = true;
    s.bytes = 2;
  } else if ((plain >> 28) == 5) {
    s.chroma = true;
    s.hs = (plain & 0x10) ? 2 : 1;
    s.vs = (plain & 0x1) ? 2 : 1;
  } else if ((plain >> 24) == 0x15) {
    s.bytes = 2;
  } else if ((plain >> 24) == 0x16) {
    s.bytes = 3;
  } else if ((plain >> 24) == 0x17 || (plain >> 24) == 0x37) {
    s.bytes = 4;
  }
  return s;
}

// The planes of one picture in one block: from the memory manager or
// between inaccessible pages (Placement). Rows are `pad` bytes longer than
// their samples, chroma rows `chromaPad`, so a routine that takes the pitch
// for the width writes into the padding.
struct Planes {
  GuardedBytes guarded;
  uint8_t* block = nullptr;
  size_t size = 0;
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t pitch[3] = {0, 0, 0};
  LayoutShape shape;
  Planes(MCOLORID id, int32_t w, int32_t h, Placement place = Placement::Ours, int32_t pad = 0,
         int32_t chromaPad = 0)
      : shape(shapeOf(id)) {
    const int32_t cw = (w + shape.hs - 1) / shape.hs, ch = (h + shape.vs - 1) / shape.vs;
    pitch[0] = (shape.packed ? 4 * ((w + 1) / 2) : shape.bytes * w) + pad;
    if (shape.chroma) pitch[1] = pitch[2] = (shape.semi ? 2 * cw : cw) + chromaPad;
    const size_t luma = size_t(pitch[0]) * h;
    size = luma + (shape.semi ? 1 : shape.chroma ? 2 : 0) * size_t(pitch[1]) * ch;
    if (place == Placement::Ours) {
      block = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<int32_t>(size)));
    } else {
      guarded.assign(size, place == Placement::GuardFront);
      block = guarded.data();
    }
    plane[0] = block;
    if (shape.semi) {
      plane[1] = block + luma + (shape.vFirst ? 1 : 0);
      plane[2] = block + luma + (shape.vFirst ? 0 : 1);
    } else if (shape.chroma) {
      plane[1] = block + luma;
      plane[2] = plane[1] + size_t(pitch[1]) * ch;
    }
  }
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  ~Planes() {
    if (!guarded.data()) MMemFree(nullptr, block);
  }
  void fill(uint32_t seed = 0) {
    for (size_t i = 0; i < size; ++i) block[i] = uint8_t((i + seed) * 2654435761u >> 24);
  }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(block, block + size); }
  // Byte offset in the block of sample (x, y) of plane i (chroma: cell
  // coordinates).
  size_t at(int i, int32_t x, int32_t y) const {
    const int32_t step = i ? (shape.semi ? 2 : 1) : shape.bytes;
    return size_t(plane[i] - block) + size_t(y) * pitch[i] + size_t(x) * step;
  }
};
