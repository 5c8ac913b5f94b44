// Fixed-point arithmetic shared with the detector's cascade runs, plus the
// trainer's random numbers and thread pool.
#pragma once
#include <cstdint>
#include <cstddef>
#include <functional>
#include <vector>

namespace ft {

constexpr int kWin = 20;        // model window side
constexpr int kInnerArea = 324; // 18 x 18 inner window at scale 1.0
constexpr int kBins = 48;

int32_t fastSqrt(int32_t v);
uint32_t sqrt64(uint64_t v);

// 2^28 / sqrt(area * sumsq - sum^2) as the detector takes it; 0 when the
// variance is not positive (callers decide what that means for a family).
int32_t inverseNorm(int64_t sum, int64_t sumsq, int32_t area, int64_t* varOut = nullptr);

// LUT bin of a feature value as the detector takes it: exact 64-bit
// products and sums (a low-variance window's inv x f passes 2^31), arithmetic
// shifts, clamped to 0..47.
inline int lutBin(int32_t offset, int32_t u, int32_t inv, int32_t f) {
    const int64_t y = (int64_t(offset) + int64_t(inv) * f) >> 14;
    const int64_t b = (int64_t(u) * y + (1 << 20)) >> 21;
    return b < 0 ? 0 : (b > 47 ? 47 : static_cast<int>(b));
}

// splitmix64: reproducible across machines and thread counts.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
};

// A seed from two numbers (inline: the miner hashes every window position).
inline uint64_t mixSeed(uint64_t a, uint64_t b) {
    Rng r(a * 0x2545F4914F6CDD1Dull ^ (b + 0x9E3779B97F4A7C15ull));
    r.next();
    return r.next();
}

int threadCount();
void setThreadCount(int n);
// Calls fn(begin, end, worker) over [0, n) in contiguous chunks.
void parallelFor(size_t n, const std::function<void(size_t, size_t, int)>& fn);
// Calls fn(i, worker) for each i, handing items out one at a time.
void parallelEach(size_t n, const std::function<void(size_t, int)>& fn);

} // namespace ft
