/*
 * Integer square roots, the fixed-point window normaliser built on them, and thread fan-out.
 * inverseNorm uses fastSqrt for variances below 2^31 and sqrt64 from there up. Both parallel loops
 * take their worker count from threadCount and join their threads before returning.
 */
#include "ftcore.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace ft {

namespace {
int32_t sqrtTable(int i) { return static_cast<int32_t>(std::floor(16.0 * std::sqrt(static_cast<double>(i)))); }
int gThreads = 0;
}

// The table holds 16 * sqrt(i) rounded down, so every two bits dropped from v leave one bit less
// to shift out: v = 1000 reads table[250] = 252, and 252 >> 3 gives 31.
int32_t fastSqrt(int32_t v) {
    if (v < 0) return -1;
    static int32_t table[256];
    static bool ready = [] { for (int i = 0; i < 256; ++i) table[i] = sqrtTable(i); return true; }();
    (void)ready;
    if (v < 256) return table[v] >> 4;
    if (v < 1024) return table[v >> 2] >> 3;
    if (v < 4096) return table[v >> 4] >> 2;
    if (v < 16384) return table[v >> 6] >> 1;
    if (v < 65536) return table[v >> 8];
    // From 2^16 on: every two bits of range add one bit of shift.
    int shift = 10, out = 1;
    // The cap at 24 makes 1 << 30 the last value tested; one step more would shift out of 32 bits.
    while (shift < 24 && v >= (1 << (shift + 8))) { shift += 2; ++out; }
    return table[v >> shift] << out;
}

uint32_t sqrt64(uint64_t v) {
    uint64_t rem = 0, trial = 0;
    uint32_t root = 0;
    for (int i = 31; i >= 0; --i) {
        rem = (rem << 2) | ((v >> (2 * i)) & 3u);
        trial <<= 1;
        root <<= 1;
        // trial is twice root here, so taking off trial + 1 is what sets the next root bit.
        if (rem > trial) {
            rem -= trial + 1;
            root |= 1;
            trial += 2;
        }
    }
    return root;
}

int32_t inverseNorm(int64_t sum, int64_t sumsq, int32_t area, int64_t* varOut) {
    int64_t var = static_cast<int64_t>(area) * sumsq - sum * sum;
    if (varOut) *varOut = var;
    // Leaving here keeps root at 1 or more for the division.
    if (var <= 0) return 0;
    int64_t root = var < (int64_t(1) << 31) ? fastSqrt(static_cast<int32_t>(var))
                                             : static_cast<int64_t>(sqrt64(static_cast<uint64_t>(var)));
    return static_cast<int32_t>((int64_t(1) << 28) / root);
}

int threadCount() {
    if (gThreads <= 0) {
        unsigned n = std::thread::hardware_concurrency();
        gThreads = n ? static_cast<int>(n) : 4;
    }
    return gThreads;
}

void setThreadCount(int n) { gThreads = n; }

void parallelFor(size_t n, const std::function<void(size_t, size_t, int)>& fn) {
    int t = threadCount();
    if (t <= 1 || n < 2) { fn(0, n, 0); return; }
    if (static_cast<size_t>(t) > n) t = static_cast<int>(n);
    std::vector<std::thread> pool;
    for (int i = 0; i < t; ++i) {
        // With n = 10 and 4 workers the bounds are 0, 2, 5, 7, 10.
        size_t b = n * i / t, e = n * (i + 1) / t;
        pool.emplace_back([&fn, b, e, i] { fn(b, e, i); });
    }
    for (auto& th : pool) th.join();
}

void parallelEach(size_t n, const std::function<void(size_t, int)>& fn) {
    int t = threadCount();
    if (static_cast<size_t>(t) > n) t = static_cast<int>(n);
    if (t <= 1) { for (size_t i = 0; i < n; ++i) fn(i, 0); return; }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < t; ++w)
        pool.emplace_back([&, w] {
            for (size_t i; (i = next.fetch_add(1)) < n;) fn(i, w);
        });
    for (auto& th : pool) th.join();
}

} // namespace ft
