// Small integer helpers shared by the engine's source files.
#pragma once

#include <stdint.h>

#include "imaging/intmath.h"

// Nearest integer, halves away from zero (reduced-pixel offsets).
inline int32_t roundAway(float v) { return static_cast<int32_t>(v < 0 ? v - 0.5f : v + 0.5f); }
