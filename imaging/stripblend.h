// Strip blends of the local rotate-and-blend: a worker warps its band of the
// source region 32 rows at a time into a scratch strip and blends every
// pixel into the destination by three maps at 1/N (increment, weight,
// range; row length w, origin at R1's corner). One routine per layout.
#pragma once

#include "imaging/meshwarp.h"

// Gain of the source's pixels in a blend, 8.8 fixed point: luma times it,
// chroma's distance from 128 times it (an exposure step scales both).
constexpr int32_t ZELK_GAIN_ONE = 256;

inline uint8_t ZELKGainLuma(int32_t v, int32_t gain) {
  const int32_t g = (v * gain + ZELK_GAIN_ONE / 2) / ZELK_GAIN_ONE;
  return static_cast<uint8_t>(g > 255 ? 255 : g);
}

inline uint8_t ZELKGainChroma(int32_t v, int32_t gain) {
  const int32_t d = (v - 128) * gain, h = ZELK_GAIN_ONE / 2;
  const int32_t g = 128 + (d >= 0 ? (d + h) / ZELK_GAIN_ONE : -((h - d) / ZELK_GAIN_ONE));
  return static_cast<uint8_t>(g < 0 ? 0 : (g > 255 ? 255 : g));
}

// A is the worker's band of R1, B the matching band of R2 (exclusive rects,
// even coordinates); mapH bounds the maps' rows. The layout is the
// destination's: 0x501, 0x601, 0x603, 0x801 or 0x802 (the source's and the
// scratch's the same). The source's pixels take sourceGain before the
// increments. 0; 2 for bad arguments; 3 for another layout.
MRESULT ZELKrotateBlend(const MeshGrid* grid, int32_t N, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* scratch, PIXB_OFFSCREEN* destination, const MRECT* R1,
                        const MRECT* A, const MRECT* B, const int8_t* increments,
                        const uint8_t* weights, const uint8_t* ranges, int32_t w, int32_t mapH,
                        int32_t sourceGain = ZELK_GAIN_ONE);
