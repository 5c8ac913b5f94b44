// The engine's reference choice and removal run again over a burst's
// background known by construction (decision and refill tests).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "imaging/reduce444.h"
#include "objremove/burst.h"
#include "objremove/tests/processedburst.h"

// The burst's decisions made again over a background known by construction
// (the scene without its squares) and exact zero offsets, so that every
// frame's moving regions are its squares.
struct Decided : ProcessedBurst {
  const BurstScene& scene;
  PIXB_OFFSCREEN* result = nullptr;
  int32_t reference = -1;
  MRESULT rc = -1;
  // The engine runs up to its background (progress 30) and stops there: the
  // decisions are made once, over the known background (running them over
  // the engine's own background first changes nothing of this answer: the
  // same result bytes, reference, crop and removed rects on every scene
  // here).
  explicit Decided(const BurstScene& s) : ProcessedBurst(s, 1, false), scene(s) {
    stopAt = 30;
    stopWith = 1;
    status = ProcessFrames_MOR(engine, &set, 1);
    stopAt = -1;
    FrameSelector* f = engine->selector;
    if (!f) return;
    EXPECT_EQ(ZELK_ScaleCropImage(nullptr, &scene.clean.img, f->background, nullptr, f->ratio, 0), 0);
    for (int32_t i = 0; i < kBurstFrames; ++i) f->dx[i] = f->dy[i] = 0.0f;
    result = ZELKCreateImageYUV(engine->memory, s.w, s.h, PIXB_FORMAT_YCBCR420_YPVU, 1);
    if (result) rc = GetBestReferenceImgAndRemoveObj_MinUnRemovalbeArea(engine, &set, &reference, result);
  }
  ~Decided() { ZELKFreeImage_XEL(&result, engine->memory); }
  const FrameSelector& f() const { return *engine->selector; }
  // Mean luma distance of the result to `want` over a frame rect.
  double distance(const MRECT& r, const Nv21& want) const {
    const MRECT& c = f().cropRect;
    int64_t sum = 0, n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x, ++n)
        sum += std::abs(result->plane[0][size_t(y - c.top) * result->pitch[0] + x - c.left] -
                        want.data[size_t(y) * want.w + x]);
    return n ? double(sum) / double(n) : 1e9;
  }
};
