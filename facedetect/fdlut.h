// LUT Haar cascade evaluation: binding to the integral images, scale
// selection, the run at one window and the integer square roots.
#pragma once

#include "facedetect/fdcascade.h"

// floor(16 * sqrt(i)) for i < 256, then 36 zeros.
extern const int32_t duqSquareRootTable[292];

// 8 significant bits; -1 for v < 0.
int32_t duqfastSqrt(int32_t v);
// floor(sqrt(hi << 32 | lo)).
uint32_t duqSqrt64(uint32_t lo, uint32_t hi);
// 2^28 / sqrt(var) with the square root the detector uses; 0 for var <= 0.
int32_t duqInverseNorm(int64_t var);
// Bin of a weak classifier: clamp((u * ((offset + inv * f) >> 14) + 2^20) >> 21).
// Exact products: the 32-bit forms overflow for flat, low-variance windows.
// Inline (every window runs it once a feature); when the first sum fits 32
// bits, as it nearly always does, the second product is one 32 x 32-bit
// multiply, and the clamp reads the words of the 64-bit result.
inline int32_t duqBin(int32_t offset, int32_t scale, int32_t inv, int32_t value) {
  const int64_t s = int64_t(offset) + int64_t(inv) * value;
  const int32_t s32 = int32_t(s);
  const int64_t p = (__builtin_expect(s32 == s, 1) ? int64_t(scale) * (s32 >> 14)
                                                   : int64_t(scale) * (s >> 14)) +
                    (1 << 20);
  // p >> 21 in 0 .. 47 read off the low word; below 0 bin 0, from 48 up 47.
  if (uint64_t(p) < (uint64_t(48) << 21)) return int32_t(uint32_t(p) >> 21);
  return p < 0 ? 0 : 47;
}

// Binds the cascade to the 32-bit integral, the squared integral (32- or
// 64-bit elements) and the 16-bit integral; the entries use the first
// image's width as row length. 0, or 2 for records it cannot use.
int32_t lomu_duqInitialCascade(duqLUTCascade* cascade, const duqImage* sum,
                               const duqImage* sqsum, const duqImage* sum16);
// Inner-window corners for scale s; non-zero and no change for s <= 0.
int32_t duqSetImagesForHaarClassifierCascade(duqLUTCascade* cascade, double scale);
// 1 when every stage passes, 0 for a flat window, a failing stage 0 or a
// window (or argument) outside the bound images, -i when stage i fails.
int32_t duqRunLUTHaarClassifierCascade(const duqLUTCascade* cascade, int32_t x, int32_t y,
                                       int32_t rotation, int32_t scaleIndex, int32_t* score);
int32_t duqComputeStageSum(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                           const int32_t* base);
int32_t duqComputeStageSum2(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                            const int32_t* base);
int32_t duqComputeStageSum3(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                            const int32_t* base);
int32_t duqComputeStageSum4(const duqLUTStage* stage, const int32_t* entries, int32_t inv,
                            const int32_t* base);

// For tools and tests: one feature's value (stage order, features in kind
// order) and one stage sum at the window (x, y) with the window's own
// inverse norm, after duqSetImagesForHaarClassifierCascade.
int32_t duqLUTFeatureValue(const duqLUTCascade* cascade, int32_t stage, int32_t feature,
                           int32_t rotation, int32_t scaleIndex, int32_t x, int32_t y);
int32_t duqLUTWindowInvNorm(const duqLUTCascade* cascade, int32_t x, int32_t y,
                            int32_t scaleIndex);
int32_t duqLUTStageSumAt(const duqLUTCascade* cascade, int32_t stage, int32_t rotation,
                         int32_t scaleIndex, int32_t x, int32_t y, int32_t inv);
