// The two feature families in their stored forms, their random draws, and
// their values as weighted sums of integral-image corners or granule bytes.
#pragma once
#include <cstdint>
#include <vector>
#include "ftcore.h"

namespace ft {

struct Rect8 { uint8_t x, y, w, h; };

struct HaarFeature {
    int kind = 0;       // 0..10
    Rect8 r[3] = {};    // A, B and (kind 4) C
};

// Granule descriptor: bits 0-4 x, 5-9 y, 10-15 level e (block of 2^e x 2^e).
inline uint16_t granule(int x, int y, int e) { return static_cast<uint16_t>(x | (y << 5) | (e << 10)); }
inline int granuleX(uint16_t g) { return g & 31; }
inline int granuleY(uint16_t g) { return (g >> 5) & 31; }
inline int granuleLevel(uint16_t g) { return g >> 10; }

struct SparseFeature {
    int order = 1;      // k: the first k granules are added, the last k subtracted
    uint16_t g[8] = {};
};

// One term of a feature value: weight x (element at base + offset).
struct Term { int32_t offset; int32_t weight; };

// Rectangle of a feature at a scale: half-open [x0, x1) x [y0, y1), weight.
struct WeightedRect { int x0, y0, x1, y1, weight; };

// Scaled rectangles of rotation 1 for scale factor F (1/1024; 1024 = 1.0).
std::vector<WeightedRect> haarRects(const HaarFeature& f, int F);
// Corner terms over an integral image with rows of `stride` elements.
std::vector<Term> haarTerms(const HaarFeature& f, int F, int stride);
// Granule terms: level e plane at e * planeSize, rows of `stride` bytes.
std::vector<Term> sparseTerms(const SparseFeature& f, int stride, int planeSize);

bool haarShapeValid(const HaarFeature& f, int win = kWin);
bool sparseValid(const SparseFeature& f, int win = kWin);

HaarFeature randomHaar(Rng& rng, int kind);
SparseFeature randomSparse(Rng& rng, int order);
// A small random change: a moved or resized granule, or a pair added or dropped.
SparseFeature mutateSparse(const SparseFeature& f, Rng& rng);

// Left-right mirrored feature in stored form (kinds 0 and 4 re-expressed so
// that their value changes sign, all others keep it).
HaarFeature mirrorHaar(const HaarFeature& f, int win = kWin);
SparseFeature mirrorSparse(const SparseFeature& f, int win = kWin);

} // namespace ft
