// Small integer helpers shared by the engine's source files.
#pragma once

#include <stdint.h>

inline int32_t mini(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxi(int32_t a, int32_t b) { return a > b ? a : b; }
// Nearest integer, halves away from zero (reduced-pixel offsets).
inline int32_t roundAway(float v) { return static_cast<int32_t>(v < 0 ? v - 0.5f : v + 0.5f); }
