// The engine of the manual and painted removal tests: a 512 x 384 scene of
// five frames with three moving squares, processed once.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "objremove/morengine.h"
#include "objremove/tests/burstscene.h"

constexpr int32_t kBurstW = 512, kBurstH = 384, kBurstFrames = 5;

struct ProcessedBurst {
  std::vector<uint8_t> block;
  ZELK_ENGINE* engine = nullptr;
  std::vector<Nv21> frames;
  std::vector<PIXB_OFFSCREEN*> list;
  ZELK_IMAGESET set{};
  MRESULT status = 0;
  explicit ProcessedBurst(const BurstScene& scene, int32_t mode = 0) {
    block.resize((size_t(scene.w) * scene.h + 0x500000) * 4);
    ZELK_MEMPARAM p{block.data(), int32_t(block.size()), nullptr, nullptr};
    EXPECT_EQ(Init_MOR(&engine, &p), 0);
    for (int32_t i = 0; i < kBurstFrames; ++i) frames.push_back(scene.frame(i));
    for (Nv21& f : frames) list.push_back(&f.img);
    set = ZELK_IMAGESET{list.data(), nullptr, 0, kBurstFrames};
    status = ProcessFrames_MOR(engine, &set, mode);
  }
  ~ProcessedBurst() { UnInit_MOR(&engine); }
  ProcessedBurst(const ProcessedBurst&) = delete;
  ProcessedBurst& operator=(const ProcessedBurst&) = delete;
};

// Squares (x, y, size, vx, vy, Y, U, V) crossing the scene.
inline BurstScene threeSquares() {
  BurstScene s(kBurstW, kBurstH, 31);
  s.squares.push_back({40, 60, 48, 96, 0, 230, 70, 190});
  s.squares.push_back({430, 180, 40, -90, 0, 30, 180, 80});
  s.squares.push_back({20, 300, 40, 100, 0, 200, 200, 60});
  return s;
}
