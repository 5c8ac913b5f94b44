// Smaller and larger of two 32-bit integers, for the toolkit and the
// object-removal engine.
#pragma once

#include <stdint.h>

inline int32_t mini(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxi(int32_t a, int32_t b) { return a > b ? a : b; }
