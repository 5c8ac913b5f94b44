// The engine of the pipeline, decision, manual and painted removal tests
// over a burst of five synthetic frames, and the scenes they share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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
  // Every progress report; the report of stopAt answers stopWith.
  std::vector<int32_t> progress;
  int32_t stopAt = -1, stopWith = 0;

  static int32_t callback(int32_t value, void* user) {
    auto* b = static_cast<ProcessedBurst*>(user);
    b->progress.push_back(value);
    return value == b->stopAt ? b->stopWith : 0;
  }
  // An engine over the block the Java bridge gives it and the scene's five
  // frames, processed in `mode` unless `run` is false.
  explicit ProcessedBurst(const BurstScene& scene, int32_t mode = 0, bool run = true) {
    block.resize((size_t(scene.w) * scene.h + 0x500000) * 4);
    ZELK_MEMPARAM p{block.data(), int32_t(block.size()), &ProcessedBurst::callback, this};
    EXPECT_EQ(Init_MOR(&engine, &p), 0);
    for (int32_t i = 0; i < kBurstFrames; ++i) frames.push_back(scene.frame(i));
    for (Nv21& f : frames) list.push_back(&f.img);
    set = ZELK_IMAGESET{list.data(), nullptr, 0, kBurstFrames};
    if (run) status = ProcessFrames_MOR(engine, &set, mode);
  }
  ~ProcessedBurst() { UnInit_MOR(&engine); }
  ProcessedBurst(const ProcessedBurst&) = delete;
  ProcessedBurst& operator=(const ProcessedBurst&) = delete;
};

// A burst processed once for the cases of a test program that each start
// from the processed engine: fresh() hands out the burst as it stood right
// after processing. The engine keeps every byte of its state in the block
// (its pool; outside it only pointers to the frames and to the burst, whose
// places do not change), so the block's bytes put back are that state: the
// bytes the processing left, the rest of the block zero as a new block is.
// The frames and the frame set handed to the engine are put back too.
class KeptBurst {
 public:
  explicit KeptBurst(const BurstScene& scene, int32_t mode = 0) : burst_(scene, mode) {
    const std::vector<uint8_t>& b = burst_.block;
    size_t used = b.size();
    while (used > 0 && b[used - 1] == 0) --used;
    processed_.assign(b.begin(), b.begin() + std::ptrdiff_t(used));
    for (const Nv21& f : burst_.frames) frames_.push_back(f.data);
  }
  ProcessedBurst& fresh() {
    std::vector<uint8_t>& b = burst_.block;
    std::copy(processed_.begin(), processed_.end(), b.begin());
    std::fill(b.begin() + std::ptrdiff_t(processed_.size()), b.end(), uint8_t(0));
    for (size_t i = 0; i < frames_.size(); ++i)
      std::copy(frames_[i].begin(), frames_[i].end(), burst_.frames[i].data.begin());
    burst_.set = ZELK_IMAGESET{burst_.list.data(), nullptr, 0, kBurstFrames};
    burst_.progress.clear();
    burst_.stopAt = -1;
    burst_.stopWith = 0;
    return burst_;
  }

 private:
  ProcessedBurst burst_;
  std::vector<uint8_t> processed_;
  std::vector<std::vector<uint8_t>> frames_;
};

// Squares (x, y, size, vx, vy, Y, U, V) crossing the scene.
inline BurstScene threeSquares() {
  BurstScene s(kBurstW, kBurstH, 31);
  s.squares.push_back({40, 60, 48, 96, 0, 230, 70, 190});
  s.squares.push_back({430, 180, 40, -90, 0, 30, 180, 80});
  s.squares.push_back({20, 300, 40, 100, 0, 200, 200, 60});
  return s;
}

// 35 squares on a 7 x 5 grid of a 640 x 480 scene, each moving right by its
// own size: more objects than the 30 the engine records.
inline BurstScene gridOf35Squares() {
  BurstScene s(640, 480, 23);
  for (int32_t row = 0; row < 7; ++row)
    for (int32_t col = 0; col < 5; ++col) {
      const uint8_t v = uint8_t(20 + 6 * (row * 5 + col));
      s.squares.push_back({8 + 112 * col, 6 + 68 * row, 24, 24, 0, v, uint8_t(255 - v), 90});
    }
  return s;
}
