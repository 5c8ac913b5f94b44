// Self checks and the dump that the numpy check recomputes independently.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftboost.h"

using namespace ft;

namespace {

// expect counts here instead of stopping, so one run reports every failing check; selfTest turns
// the count into its return value.
int gFailures = 0;

void expect(bool ok, const char* what, long long a = 0, long long b = 0) {
    if (!ok) {
        ++gFailures;
        std::printf("FAIL %s (%lld, %lld)\n", what, a, b);
    }
}

Window randomWindow(Rng& rng) {
    // Noise over a random gradient and a random block, so that features see structure.
    Window w(kWin * kWin);
    int base = rng.below(200), gx = rng.below(9) - 4, gy = rng.below(9) - 4, amp = 1 + rng.below(60);
    int bx = rng.below(kWin), by = rng.below(kWin), bs = 2 + rng.below(10), bv = rng.below(120) - 60;
    for (int y = 0; y < kWin; ++y)
        for (int x = 0; x < kWin; ++x) {
            int v = base + gx * x + gy * y + rng.below(amp);
            if (x >= bx && x < bx + bs && y >= by && y < by + bs) v += bv;
            w[y * kWin + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    return w;
}

Level levelOf(const Window& w, bool sparse) {
    Level lv;
    lv.img.w = lv.img.h = kWin;
    lv.img.px = w;
    buildLevel(lv, sparse);
    return lv;
}

// Reference for featureValues: the same weighted sum taken straight from one window's tables,
// without the transposed layout. The flag must match the terms, as it picks the table their
// offsets index.
int32_t levelValue(const Level& lv, const std::vector<Term>& terms, bool sparse) {
    int32_t f = 0;
    for (const Term& t : terms) f += t.weight * (sparse ? lv.planes[t.offset] : lv.ii[t.offset]);
    return f;
}

Window mirrored(const Window& w) {
    Window m(w.size());
    for (int y = 0; y < kWin; ++y)
        for (int x = 0; x < kWin; ++x) m[y * kWin + x] = w[y * kWin + kWin - 1 - x];
    return m;
}

// Thresholds, offsets, scales and table entries take raw random bits, so negative and extreme
// values go through the table format too. Each stage gets 1 to 40 features. checkMining overwrites
// thresholds, offsets and scales with usable ranges.
Cascade randomCascade(Rng& rng, bool sparse, int stages) {
    Cascade c;
    c.sparse = sparse;
    for (int s = 0; s < stages; ++s) {
        Stage st;
        st.threshold = static_cast<int32_t>(rng.next());
        int n = 1 + rng.below(40);
        for (int i = 0; i < n; ++i) {
            Weak w;
            if (sparse) w.sparse = randomSparse(rng, 1 + rng.below(4));
            else w.haar = randomHaar(rng, rng.below(11));
            w.offset = static_cast<int32_t>(rng.next());
            w.scale = static_cast<int32_t>(rng.next());
            for (int b = 0; b < kBins; ++b) w.lut[b] = static_cast<int16_t>(rng.next());
            st.weak.push_back(w);
        }
        c.stages.push_back(st);
    }
    return c;
}

// Computes the table length independently of writeTable: 16 bytes, then for each stage a header of
// two words plus 4 or 11 per-kind counts (24 or 52 bytes), the features, and 48 two-byte table
// entries per feature. A Haar stage of 3 features, one of kind 4, takes 52 + 32 + 20 + 288 = 392
// bytes, so 408 in all.
size_t expectedSize(const Cascade& c) {
    size_t size = 16;
    for (const Stage& s : c.stages) {
        size_t n = s.weak.size(), k4 = 0, g = 0;
        for (const Weak& w : s.weak) {
            k4 += w.haar.kind == 4;
            g += w.sparse.order;
        }
        size += c.sparse ? 24 + 4 * g + 104 * n : 52 + 16 * (n - k4) + 20 * k4 + 96 * n;
    }
    return size;
}

void checkSqrt() {
    expect(fastSqrt(0) == 0, "fastSqrt(0)");
    expect(fastSqrt(255) == 15, "fastSqrt(255)", fastSqrt(255));
    expect(fastSqrt(65535) == 255, "fastSqrt(65535)", fastSqrt(65535));
    expect(fastSqrt(-5) == -1, "fastSqrt(-5)");
    expect(sqrt64(uint64_t(1) << 40) == (1u << 20), "sqrt64(2^40)");
    Rng rng(5);
    for (int i = 0; i < 20000; ++i) {
        // The random shift of 4 to 63 spreads the values over all magnitudes below 2^60; unshifted
        // draws would nearly all be huge.
        uint64_t v = rng.next() >> (4 + rng.below(60));
        // 128 bits keep the test exact for a wrong root too: with r = 2^32 - 1, (r + 1)^2 is 2^64
        // and would wrap to 0 in 64 bits.
        unsigned __int128 r = sqrt64(v);
        expect(r * r <= v && (r + 1) * (r + 1) > v, "sqrt64 floor", static_cast<long long>(v));
        if (v < (uint64_t(1) << 31) && v > 0) {
            // Eight significant bits: never above the root, at most 1/128 + 1 below it.
            double e = std::sqrt(static_cast<double>(v)), f = fastSqrt(static_cast<int32_t>(v));
            expect(f <= e + 1e-9 && f >= e * (1 - 1.0 / 64) - 1, "fastSqrt precision", static_cast<long long>(v),
                   static_cast<long long>(f));
        }
    }
    expect(lutBin(0, 1 << 30, 1 << 20, 1 << 20) >= 0, "bin in range");
    // With scale 2^21 and inverse norm 2^14 both shifts cancel and the bin equals f, so 1000 must
    // clamp to 47, -1000 to 0, and 5 stays 5.
    expect(lutBin(0, 1 << 21, 1 << 14, 1000) == 47, "bin clamps high");
    expect(lutBin(0, 1 << 21, 1 << 14, -1000) == 0, "bin clamps low");
    expect(lutBin(0, 1 << 21, 1 << 14, 5) == 5, "bin of a small value");
    // inv x f = 2^32 and u x y past 2^31: exact, not wrapped to bin 0.
    expect(lutBin(0, 1 << 21, 1 << 20, 1 << 12) == 47, "bin of a product beyond 32 bits");
    expect(lutBin(0, 1 << 21, 1 << 20, -(1 << 12)) == 0, "bin of a negative product beyond 32 bits");
    expect(lutBin(1 << 14, 1 << 30, 1 << 10, 1 << 4) == 47, "bin of a scale product beyond 32 bits");
    // Worked values: y = (offset + inv x f) >> 14, bin = (u y + 2^20) >> 21.
    expect(lutBin(8192, 1209, 1 << 16, 3000) == ((1209 * ((8192 + 65536 * 3000) >> 14) + (1 << 20)) >> 21),
           "bin of a value within 32 bits");
}

// Writes little-endian. The cast to unsigned makes shifting a negative value plain bit movement; b
// must already hold at + 4 bytes.
void putWord(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Stage headers whose per-kind counts add up to the stage's count only with a
// count outside [0, n], or only when the sum wraps, are refused (the wrapped
// one would otherwise ask for 2^31 features).
void checkHostileCounts(Rng& rng) {
    for (int sparse = 0; sparse < 2; ++sparse) {
        const Cascade c = randomCascade(rng, sparse, 1);
        const std::vector<uint8_t> good = writeTable(c);
        const int32_t n = static_cast<int32_t>(c.stages[0].weak.size());
        // Offsets of the stage count and of the first per-kind count.
        const size_t nAt = 16, kAt = sparse ? 24 : 20;
        const int kinds = sparse ? 4 : 11;
        struct Case {
            const char* what;
            int32_t k0, k1, k2;
        };
        // Each row sums to n: -1 + (n + 1), then (n + 5) - 5, then 2 x (2^31 - 1) + n + 2 = 2^32 +
        // n and -2^32 + n, which both wrap to n in 32 bits. A check on the sum alone would let
        // them through.
        const Case cases[] = {
            {"negative count", -1, n + 1, 0},
            {"count above n", n + 5, -5, 0},
            {"wrapping counts", INT32_MAX, INT32_MAX, n + 2},
            {"most negative count", INT32_MIN, INT32_MIN, n},
        };
        for (const Case& k : cases) {
            std::vector<uint8_t> b = good;
            putWord(b, nAt, n);
            for (int i = 0; i < kinds; ++i) putWord(b, kAt + 4 * i, 0);
            putWord(b, kAt, k.k0);
            putWord(b, kAt + 4, k.k1);
            putWord(b, kAt + 8, k.k2);
            Cascade back;
            std::string why;
            expect(!readTable(b, sparse, back, why), k.what, sparse);
            // The message is compared as well, since a refusal for another reason, such as too few
            // bytes, would not show that the counts were checked.
            expect(why == "bad stage header", k.what, sparse);
        }
    }
}

void checkTables() {
    Rng rng(7);
    for (int sparse = 0; sparse < 2; ++sparse)
        for (int t = 0; t < 20; ++t) {
            Cascade c = randomCascade(rng, sparse, 1 + rng.below(5));
            std::vector<uint8_t> b = writeTable(c);
            expect(b.size() == expectedSize(c), "table size", b.size(), expectedSize(c));
            Cascade back;
            std::string why;
            expect(readTable(b, sparse, back, why), "table reads back");
            // Comparing bytes instead of cascades makes no demand on the order in which a stage's
            // features come back.
            expect(writeTable(back) == b, "table rewrites to the same bytes");
            // Cuts are tried at every length up to 7, then in growing steps (9, 11, 13, 15, 18),
            // so the start is covered densely and long tables stay quick.
            if (t == 0)
                for (size_t cut = 0; cut < b.size(); cut += 1 + cut / 7) {
                    std::vector<uint8_t> part(b.begin(), b.begin() + cut);
                    expect(!readTable(part, sparse, back, why), "cut table refused", static_cast<long long>(cut));
                }
        }
    checkHostileCounts(rng);
    // A feature of an unbindable shape is refused.
    Cascade c = randomCascade(rng, false, 1);
    // The outer rectangle is 5 wide, which can't be twice the inner 2. randomCascade gives at
    // least one feature per stage, so the indexing holds.
    c.stages[0].weak[0].haar.kind = 0;
    c.stages[0].weak[0].haar.r[0] = Rect8{0, 0, 5, 4};
    c.stages[0].weak[0].haar.r[1] = Rect8{0, 0, 2, 4};
    Cascade back;
    std::string why;
    expect(!readTable(writeTable(c), false, back, why), "odd-width edge refused");
}

void checkMirror() {
    Rng rng(11);
    for (int i = 0; i < 3000; ++i) {
        Window w = randomWindow(rng);
        // A level built with the sparse flag set is read below for both the integral image and the
        // planes, so one per window serves both feature families.
        Level a = levelOf(w, true), b = levelOf(mirrored(w), true);
        HaarFeature h = randomHaar(rng, i % 11), hm = mirrorHaar(h);
        expect(haarShapeValid(hm), "mirrored shape valid", h.kind);
        int32_t v = levelValue(a, haarTerms(h, 1024, kWin + 1), false);
        int32_t vm = levelValue(b, haarTerms(hm, 1024, kWin + 1), false);
        // Kinds 0 and 4 are antisymmetric from left to right, so mirroring flips their sign; the
        // other kinds keep their value. i % 11 brings in each kind.
        expect(vm == ((h.kind == 0 || h.kind == 4) ? -v : v), "mirrored feature value", v, vm);
        SparseFeature s = randomSparse(rng, 1 + i % 4), sm = mirrorSparse(s);
        expect(levelValue(a, sparseTerms(s, kWin, kPlane), true) == levelValue(b, sparseTerms(sm, kWin, kPlane), true),
               "mirrored granule value");
        SparseFeature mut = mutateSparse(s, rng);
        expect(sparseValid(mut), "mutation stays inside");
    }
}

void checkSampleLayout() {
    Rng rng(13);
    std::vector<Window> pos, neg;
    // Odd i go to pos, which makes 150 windows on each side. The step of 7 below reaches samples
    // of both, so the pos-then-neg order is tested too.
    for (int i = 0; i < 300; ++i) (i % 2 ? pos : neg).push_back(randomWindow(rng));
    for (int sparse = 0; sparse < 2; ++sparse) {
        SampleSet s = buildSamples(pos, neg, sparse);
        std::vector<int32_t> f(s.n);
        for (int j = 0; j < 200; ++j) {
            Weak w;
            if (sparse) w.sparse = randomSparse(rng, 1 + j % 4);
            else w.haar = randomHaar(rng, j % 11);
            featureValues(s, sampleTerms(w, sparse), f.data());
            for (size_t i = 0; i < s.n; i += 7) {
                Level lv = levelOf(i < pos.size() ? pos[i] : neg[i - pos.size()], true);
                int32_t v = levelValue(lv, sparse ? sparseTerms(w.sparse, kWin, kPlane) : haarTerms(w.haar, 1024, kWin + 1),
                                       sparse);
                expect(v == f[i], "sample layout value", v, f[i]);
                expect(windowInverseNorm(lv, 0, 0) == s.inv[i], "sample inverse norm");
            }
        }
    }
}

// Mining with each sampled window's own tables gives what building every
// level whole gives: the same windows in the same order and the same counts,
// over sampling rates from a few windows a photo to all of them, for both
// kinds of cascade, with and without padded coarse levels.
void checkMining() {
    Rng rng(17);
    std::vector<Image> photos;
    for (int i = 0; i < 3; ++i) {
        Image im;
        im.w = 50 + rng.below(70);
        im.h = 36 + rng.below(50);
        im.px.resize(size_t(im.w) * im.h);
        int base = rng.below(150), gx = rng.below(5) - 2, gy = rng.below(5) - 2, amp = 1 + rng.below(80);
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) {
                int v = base + (gx * x + gy * y) / 3 + rng.below(amp) + ((x / 13 + y / 9) % 3) * 20;
                im.px[size_t(y) * im.w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        photos.push_back(im);
    }
    int cases = 0;
    for (int sparse = 0; sparse < 2; ++sparse)
        for (int t = 0; t < 2; ++t) {
            Cascade c = randomCascade(rng, sparse, 1 + t % 2);
            // Bins spread over the features' range and a threshold near the
            // middle of the stage sums: windows on both sides of it.
            for (Stage& st : c.stages) {
                st.threshold = rng.below(2000) - 1000;
                for (Weak& w : st.weak) {
                    w.offset = rng.below(1 << 14);
                    w.scale = sparse ? 20000 + rng.below(200000) : 300 + rng.below(3000);
                }
            }
            for (double rate : {1.0, 0.1})
                for (int pad = 0; pad < 2; ++pad) {
                    const size_t target = 20 + rng.below(150);
                    const uint64_t seed = rng.next();
                    // Both calls share photos, cascade, target, rate, seed and padding; only the
                    // last flag, whole levels or not, differs, so a mismatch points at the way the
                    // tables are built.
                    MineResult a = mineNegatives(photos, c, target, rate, seed, pad, false);
                    MineResult b = mineNegatives(photos, c, target, rate, seed, pad, true);
                    expect(a.windows == b.windows, "mined windows as with whole levels", sparse, t);
                    expect(a.examined == b.examined && a.passed == b.passed, "mining counts as with whole levels",
                           static_cast<long long>(a.examined), static_cast<long long>(b.examined));
                    // Counts the runs that kept some windows but fewer than they examined. There
                    // are 2 x 2 x 2 x 2 = 16 runs, of which at least 14 must be such.
                    cases += !a.windows.empty() && a.windows.size() < a.examined;
                }
        }
    // Most runs find some windows and refuse others: outcomes that tell the
    // two ways apart.
    expect(cases >= 14, "mining runs that both keep and refuse windows", cases);
}

} // namespace

int selfTest() {
    checkSqrt();
    checkTables();
    checkMirror();
    checkSampleLayout();
    checkMining();
    std::printf("selftest: %d failures\n", gFailures);
    return gFailures ? 1 : 0;
}

// Text for the numpy check: windows, their inner-window sums, features in
// stored form and the values the trainer gives them.


int dumpChecksImpl(uint64_t seed, int count) {
    // All random values come from this one generator in a fixed order, so seed and count determine
    // the output. Adding or moving a draw changes the values printed after it.
    Rng rng(seed);
    std::vector<Window> ws;
    for (int i = 0; i < count; ++i) ws.push_back(randomWindow(rng));
    SampleSet hs = buildSamples(ws, {}, false), ss = buildSamples(ws, {}, true);
    for (int i = 0; i < count; ++i) {
        std::printf("win %d", i);
        for (uint8_t p : ws[i]) std::printf(" %d", p);
        Level lv = levelOf(ws[i], true);
        int64_t var;
        // The optional last argument hands back the intermediate value var, so the reader can
        // check that step apart from the inverse norm.
        int32_t inv = windowInverseNorm(lv, 0, 0, &var);
        std::printf("\nnorm %d %lld %d\n", i, static_cast<long long>(var), inv);
    }
    std::vector<int32_t> f(count);
    // 40 features of each of the 11 kinds. All three rectangles are printed whatever the kind, so
    // these lines have a fixed number of columns.
    for (int j = 0; j < 11 * 40; ++j) {
        HaarFeature h = randomHaar(rng, j % 11);
        std::printf("haar %d %d", j, h.kind);
        for (int r = 0; r < 3; ++r) std::printf(" %d %d %d %d", h.r[r].x, h.r[r].y, h.r[r].w, h.r[r].h);
        featureValues(hs, haarTerms(h, 1024, kIntegralSide), f.data());
        for (int32_t v : f) std::printf(" %d", v);
        std::printf("\n");
    }
    for (int j = 0; j < 400; ++j) {
        SparseFeature s = randomSparse(rng, 1 + j % 4);
        std::printf("sparse %d %d", j, s.order);
        // Two granules per order, so the line length varies; a reader needs the order printed
        // before them to find where the values start.
        for (int g = 0; g < 2 * s.order; ++g) std::printf(" %d", s.g[g]);
        featureValues(ss, sparseTerms(s, kWin, kPlane), f.data());
        for (int32_t v : f) std::printf(" %d", v);
        std::printf("\n");
    }
    // Pictures scaled down as the pyramids are: by 1.2, by the random first
    // step in [1, 1.2), and by larger factors, sides even and odd.
    for (int j = 0; j < 12; ++j) {
        Image im;
        im.w = 21 + rng.below(60);
        im.h = 21 + rng.below(60);
        for (int i = 0; i < im.w * im.h; ++i) im.px.push_back(static_cast<uint8_t>(rng.next()));
        const double factor = j % 3 == 0 ? 1.2 : j % 3 == 1 ? 1.0 + 0.2 * rng.unit() : 1.0 + 3.0 * rng.unit();
        Image out = downscale(im, factor);
        // %a prints the factor in hexadecimal, without rounding, so the reader can scale by the
        // very same double.
        std::printf("scale %d %d %a %d %d", im.w, im.h, factor, out.w, out.h);
        for (uint8_t p : im.px) std::printf(" %d", p);
        for (uint8_t p : out.px) std::printf(" %d", p);
        std::printf("\n");
    }
    for (int j = 0; j < 2000; ++j) {
        uint64_t v = rng.next() >> (4 + rng.below(60));
        // fastSqrt takes a signed 32-bit value, so from 2^31 on -2 is printed instead, which can't
        // be mistaken for a root.
        std::printf("sqrt %llu %u %d\n", static_cast<unsigned long long>(v), sqrt64(v),
                    v < (uint64_t(1) << 31) ? fastSqrt(static_cast<int32_t>(v)) : -2);
    }
    return 0;
}
