/*
 * Turns stored face windows and face-free photos into training windows. loadPositives reads one
 * set through readSet, augments it and splits it by person. mineNegatives hands batches of
 * shuffled photos to minePhoto, which shrinks a photo level by level, samples window positions by
 * hash and keeps the windows that pass the cascade. buildLevel has to fill a level's tables before
 * runWindow reads them, with a cascade compiled for the same width and height. Random choices come
 * from seeded generators and batches merge in a fixed order, so the thread count does not change
 * what is mined.
 */
#include "ftdata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ft {

namespace {

constexpr int kSrc = 24; // stored positive windows are 24 x 24 with the face box at [2, 22)

struct Source {
    std::vector<uint8_t> px; // 24 x 24
    std::string person;
};

// Pairs each 576-byte block of the .u8 file with the .tsv line at the same place after the header
// line. Bytes short of a full block are ignored, and on failure out and extra keep what was read
// so far.
bool readSet(const std::string& dir, const std::string& name, std::vector<Source>& out,
             std::vector<std::string>& extra, std::string& why) {
    std::vector<uint8_t> raw;
    if (!loadFile(dir + "/" + name + ".u8", raw)) { why = "cannot read " + name + ".u8"; return false; }
    std::ifstream tsv(dir + "/" + name + ".tsv");
    if (!tsv) { why = "cannot read " + name + ".tsv"; return false; }
    size_t n = raw.size() / (kSrc * kSrc);
    std::string line;
    std::getline(tsv, line);
    for (size_t i = 0; i < n; ++i) {
        if (!std::getline(tsv, line)) { why = name + ".tsv is shorter than its windows"; return false; }
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
        if (cols.size() < 4) { why = name + ".tsv: short line"; return false; }
        Source s;
        s.px.assign(raw.begin() + i * kSrc * kSrc, raw.begin() + (i + 1) * kSrc * kSrc);
        // People: the folder above the picture's own (e.g. Images/001).
        std::string f = cols[2];
        // Cuts at the second slash: Images/001/a.jpg gives Images/001. With fewer than two slashes
        // cut is npos and the whole path is used.
        size_t cut = f.find('/', f.find('/') + 1);
        s.person = cols[1] + ":" + f.substr(0, cut);
        out.push_back(std::move(s));
        extra.push_back(cols[3]);
    }
    return true;
}

void mirror24(std::vector<uint8_t>& px) {
    for (int y = 0; y < kSrc; ++y) std::reverse(px.begin() + y * kSrc, px.begin() + (y + 1) * kSrc);
}

// Bilinear read with the position clamped into the picture. x0 and y0 stop at side - 2 so that the
// right and lower neighbours exist: at x = 23 of 24, x0 is 22 and fx is 1, which gives the last
// pixel itself.
double sample(const std::vector<uint8_t>& px, int side, double x, double y) {
    x = std::min(std::max(x, 0.0), side - 1.0);
    y = std::min(std::max(y, 0.0), side - 1.0);
    int x0 = std::min(static_cast<int>(x), side - 2), y0 = std::min(static_cast<int>(y), side - 2);
    double fx = x - x0, fy = y - y0;
    const uint8_t* p = &px[y0 * side + x0];
    return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[side] * (1 - fx) + p[side + 1] * fx) * fy;
}

// The face box of a 24 x 24 source, moved, scaled, turned and re-lit a little.
Window augment(const std::vector<uint8_t>& px, Rng& rng, bool plain, bool blur, bool light) {
    Window out(kWin * kWin);
    // The plain crop returns before the first draw, so it leaves rng untouched.
    if (plain) {
        for (int y = 0; y < kWin; ++y)
            for (int x = 0; x < kWin; ++x) out[y * kWin + x] = px[(y + 2) * kSrc + x + 2];
        return out;
    }
    // Scale 0.92 to 1.08, turn up to 0.05 radians, shift up to 1.2 pixels. s is the source step
    // per output pixel, so above 1 the face comes out smaller. Adding or reordering draws changes
    // the windows that follow for the same seed.
    double s = 0.92 + 0.16 * rng.unit(), a = (rng.unit() - 0.5) * 0.1;
    double dx = (rng.unit() - 0.5) * 2.4, dy = (rng.unit() - 0.5) * 2.4;
    double gamma = std::exp((rng.unit() - 0.5) * 0.5);
    double c = std::cos(a) * s, sn = std::sin(a) * s;
    std::vector<uint8_t> src = px;
    if (blur) {
        // Down to 10..14 pixels and back: what a small face looks like once zoomed.
        int side = 10 + rng.below(5);
        std::vector<uint8_t> small(side * side);
        // Source pixels per small pixel. With side 10 it is 2, and the samples for x = 0 fall at
        // 2.0 and 3.0, the first two columns of the face box.
        double f = 20.0 / side;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                double acc = 0;
                for (int k = 0; k < 4; ++k)
                    acc += sample(px, kSrc, 2 + (x + 0.25 + 0.5 * (k & 1)) * f - 0.5, 2 + (y + 0.25 + 0.5 * (k >> 1)) * f - 0.5);
                small[y * side + x] = static_cast<uint8_t>(acc / 4 + 0.5);
            }
        for (int y = 0; y < kSrc; ++y)
            for (int x = 0; x < kSrc; ++x)
                src[y * kSrc + x] = static_cast<uint8_t>(
                    sample(small, side, (x - 2 + 0.5) / f - 0.5, (y - 2 + 0.5) / f - 0.5) + 0.5);
    }
    double vals[kWin * kWin], mean = 0;
    for (int y = 0; y < kWin; ++y)
        for (int x = 0; x < kWin; ++x) {
            // u and v run from -9.5 to 9.5 about the window centre, which maps to the source's
            // middle at 12. A corner can land near 23.5, past the last pixel, and relies on the
            // clamp in sample.
            double u = x + 0.5 - 10, v = y + 0.5 - 10;
            double sx = 12 + c * u - sn * v + dx - 0.5, sy = 12 + sn * u + c * v + dy - 0.5;
            double p = sample(src, kSrc, sx, sy) / 255.0;
            vals[y * kWin + x] = std::min(255.0, 255.0 * std::pow(p, gamma));
            mean += vals[y * kWin + x];
        }
    mean /= kWin * kWin;
    // Contrast 0.6..1.5 about the mean, brightness -30..+30 grey levels.
    double gain = 1, shift = 0;
    if (light) {
        gain = 0.6 + 0.9 * rng.unit();
        shift = (rng.unit() - 0.5) * 60;
    }
    for (int i = 0; i < kWin * kWin; ++i) {
        double v = light ? mean + gain * (vals[i] - mean) + shift : vals[i];
        out[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)) + 0.5);
    }
    return out;
}

} // namespace

bool loadPositives(const std::string& dataDir, const PositiveOptions& opt, PositiveSplit& out, std::string& why) {
    std::string dir = dataDir + "/positives";
    std::vector<Source> src;
    std::vector<std::string> extra;
    std::string set = opt.view == "turned" ? "turned" : opt.view == "roll" ? "roll" : "frontal";
    if (!readSet(dir, set, src, extra, why)) return false;
    if (opt.limit > 0 && src.size() > static_cast<size_t>(opt.limit)) {
        src.resize(opt.limit);
        extra.resize(opt.limit);
    }
    std::vector<Source> views;
    for (size_t i = 0; i < src.size(); ++i) {
        Source s = src[i];
        bool flip = (set == "turned" && extra[i] == "R") || (set == "roll" && extra[i] == "-30");
        if (flip) mirror24(s.px);
        views.push_back(s);
        if (set == "frontal" && opt.mirror) {
            mirror24(s.px);
            views.push_back(s);
        }
    }
    Rng rng(mixSeed(opt.seed, 0x706f73));
    for (const Source& s : views) {
        // One person in ten, chosen by name, is kept out for checking.
        bool held = (std::hash<std::string>{}(s.person) * 0x9E3779B97F4A7C15ull >> 60) % 10 == 3;
        // The choice rests on the person string alone, so someone's windows, mirrors and augmented
        // copies stay on one side of the split.
        auto& dst = held ? out.check : out.train;
        for (int v = 0; v < opt.variants; ++v) dst.push_back(augment(s.px, rng, v == 0, opt.blur && v % 2 == 1, opt.light));
    }
    return true;
}

// The file is a count, then width, height and pixels for each photo, numbers low byte first.
// Photos read before a failure stay in out.
bool loadNegatives(const std::string& path, std::vector<Image>& out, std::string& why) {
    std::vector<uint8_t> b;
    if (!loadFile(path, b)) { why = "cannot read " + path + " (run the prepare step)"; return false; }
    size_t pos = 0;
    auto word = [&](uint32_t& v) {
        if (pos + 4 > b.size()) return false;
        v = b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (uint32_t(b[pos + 3]) << 24);
        pos += 4;
        return true;
    };
    uint32_t n;
    if (!word(n)) { why = "empty negatives cache"; return false; }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w, h;
        // The side limit holds the area to 2^26, and the size test comes first so that the copy
        // below ends inside b.
        if (!word(w) || !word(h) || w > 8192 || h > 8192 || pos + size_t(w) * h > b.size()) {
            why = "negatives cache cut short";
            return false;
        }
        Image im;
        im.w = static_cast<int>(w);
        im.h = static_cast<int>(h);
        im.px.assign(b.begin() + pos, b.begin() + pos + size_t(w) * h);
        pos += size_t(w) * h;
        out.push_back(std::move(im));
    }
    return true;
}

// Both integrals have an extra zero row and column, so a box sum is four reads with no edge cases:
// entry (y + 1) * L + x + 1 covers the pixels up to and including (x, y). sq is 64-bit because
// some 33,000 white pixels already take the sum of squares past 2^31.
void buildLevel(Level& lv, bool sparse) {
    int w = lv.img.w, h = lv.img.h, L = w + 1;
    lv.ii.assign(size_t(L) * (h + 1), 0);
    lv.sq.assign(size_t(L) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        int32_t r = 0;
        int64_t rq = 0;
        for (int x = 0; x < w; ++x) {
            int p = lv.img.px[size_t(y) * w + x];
            r += p;
            rq += p * p;
            lv.ii[size_t(y + 1) * L + x + 1] = lv.ii[size_t(y) * L + x + 1] + r;
            lv.sq[size_t(y + 1) * L + x + 1] = lv.sq[size_t(y) * L + x + 1] + rq;
        }
    }
    if (!sparse) { lv.planes.clear(); return; }
    size_t P = size_t(w) * h;
    lv.planes.assign(4 * P, 0);
    std::copy(lv.img.px.begin(), lv.img.px.end(), lv.planes.begin());
    // Plane e holds the mean of the 2^e square box whose top left pixel is (x, y). The shift
    // divides by the area: a white 8 x 8 box gives 16320 >> 6 = 255. Where the box would cross the
    // right or bottom edge the plane stays 0.
    for (int e = 1; e < 4; ++e) {
        int g = 1 << e;
        for (int y = 0; y + g <= h; ++y)
            for (int x = 0; x + g <= w; ++x) {
                int32_t s = lv.ii[size_t(y + g) * L + x + g] - lv.ii[size_t(y) * L + x + g] -
                            lv.ii[size_t(y + g) * L + x] + lv.ii[size_t(y) * L + x];
                lv.planes[e * P + size_t(y) * w + x] = static_cast<uint8_t>(s >> (2 * e));
            }
    }
}

// Term offsets are worked out from the level's row width and size, so the result fits just levels
// of the same dimensions. Haar terms use the w + 1 wide rows of the integral, sparse ones the w
// wide rows of the planes.
LevelCascade compileCascade(const Cascade& c, const Level& lv) {
    LevelCascade lc;
    lc.sparse = c.sparse;
    int w = lv.img.w;
    for (const Stage& s : c.stages) {
        LevelCascade::S cs;
        cs.threshold = s.threshold;
        for (const Weak& wk : s.weak) {
            LevelCascade::W cw;
            cw.terms = c.sparse ? sparseTerms(wk.sparse, w, w * lv.img.h) : haarTerms(wk.haar, 1024, w + 1);
            cw.offset = wk.offset;
            cw.scale = wk.scale;
            // A pointer, not a copy: the table must outlive the LevelCascade.
            cw.lut = wk.lut;
            cs.weak.push_back(std::move(cw));
        }
        lc.stages.push_back(std::move(cs));
    }
    return lc;
}

// Measures the 18 x 18 box one pixel in from the window's edge, as kInnerArea expects. With half
// its pixels 0 and half 100, sum is 16200 and sumsq 1620000; var is then 262440000, fastSqrt gives
// 16128 and the result is 16644.
int32_t windowInverseNorm(const Level& lv, int x, int y, int64_t* var) {
    int L = lv.img.w + 1;
    size_t tl = size_t(y + 1) * L + x + 1, tr = tl + 18, bl = tl + size_t(18) * L, br = bl + 18;
    int64_t sum = int64_t(lv.ii[br]) - lv.ii[tr] - lv.ii[bl] + lv.ii[tl];
    int64_t sumsq = lv.sq[br] - lv.sq[tr] - lv.sq[bl] + lv.sq[tl];
    return inverseNorm(sum, sumsq, kInnerArea, var);
}

int runWindow(const LevelCascade& lc, const Level& lv, int x, int y) {
    int64_t var;
    int32_t inv = windowInverseNorm(lv, x, y, &var);
    // A window with a flat inner box fails a Haar cascade at once. A sparse cascade goes on with
    // inv = 0, so f drops out of lutBin and the offset alone decides the bin.
    if (!lc.sparse && var <= 0) return 0;
    int passed = 0;
    for (const LevelCascade::S& s : lc.stages) {
        int32_t sum = 0;
        for (const LevelCascade::W& w : s.weak) {
            int32_t f = 0;
            if (lc.sparse) {
                const uint8_t* base = &lv.planes[size_t(y) * lv.img.w + x];
                for (const Term& t : w.terms) f += t.weight * base[t.offset];
            } else {
                const int32_t* base = &lv.ii[size_t(y) * (lv.img.w + 1) + x];
                for (const Term& t : w.terms) f += t.weight * base[t.offset];
            }
            sum += w.lut[lutBin(w.offset, w.scale, inv, f)];
        }
        // A sum equal to the threshold fails. A cascade without stages returns 0, which equals its
        // stage count, so minePhoto then keeps each window it samples.
        if (sum - s.threshold <= 0) return passed;
        ++passed;
    }
    return passed;
}

Window cutWindow(const Level& lv, int x, int y) {
    Window out(kWin * kWin);
    for (int r = 0; r < kWin; ++r)
        std::copy_n(&lv.img.px[size_t(y + r) * lv.img.w + x], kWin, &out[r * kWin]);
    return out;
}

// Output sides are rounded down: 100 at factor 1.2 gives 83. Source sides must be at least 2,
// because a tap reads a pixel and its neighbour.
Image downscale(const Image& src, double factor) {
    Image out;
    out.w = static_cast<int>(src.w / factor);
    out.h = static_cast<int>(src.h / factor);
    out.px.resize(size_t(out.w) * out.h);
    // Source position and weights of every column and every row, worked out
    // once: each output pixel is then the same sum of the same products.
    struct Tap {
        int at;
        double f, g; // weight of the next pixel and of this one (1 - f)
    };
    auto taps = [factor](int n, int side) {
        std::vector<Tap> t(n);
        for (int i = 0; i < n; ++i) {
            // Lines up pixel centres: at factor 1.2, column 1 maps to 1.3 and mixes 0.7 of pixel 1
            // with 0.3 of pixel 2.
            double s = (i + 0.5) * factor - 0.5;
            s = std::min(std::max(s, 0.0), side - 1.0);
            int i0 = std::min(static_cast<int>(s), side - 2);
            double f = s - i0;
            t[i] = Tap{i0, f, 1 - f};
        }
        return t;
    };
    const std::vector<Tap> cols = taps(out.w, src.w), rows = taps(out.h, src.h);
    // A source row blended across is kept for the next output row, which
    // mostly reads the same source rows.
    std::vector<double> across[2] = {std::vector<double>(out.w), std::vector<double>(out.w)};
    int held[2] = {-1, -1};
    auto blend = [&](int r) -> const double* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == r) return across[k].data();
        // Rows are asked for in rising order, so the lower index is the one no longer needed. This
        // also keeps the row behind a0 intact while a1 is being filled.
        const int k = held[0] < held[1] ? 0 : 1; // the older row goes
        held[k] = r;
        const uint8_t* p = &src.px[size_t(r) * src.w];
        double* a = across[k].data();
        for (int x = 0; x < out.w; ++x) a[x] = p[cols[x].at] * cols[x].g + p[cols[x].at + 1] * cols[x].f;
        return a;
    };
    for (int y = 0; y < out.h; ++y) {
        const Tap ry = rows[y];
        const double* a0 = blend(ry.at);
        const double* a1 = blend(ry.at + 1);
        uint8_t* o = &out.px[size_t(y) * out.w];
        int x = 0;
#if defined(__SSE2__)
        // Two pixels at a time: the same products, sums and truncation.
        const __m128d g = _mm_set1_pd(ry.g), f = _mm_set1_pd(ry.f), half = _mm_set1_pd(0.5);
        for (; x + 2 <= out.w; x += 2) {
            const __m128d v = _mm_add_pd(
                _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(a0 + x), g), _mm_mul_pd(_mm_loadu_pd(a1 + x), f)), half);
            const __m128i t = _mm_cvttpd_epi32(v);
            o[x] = static_cast<uint8_t>(_mm_cvtsi128_si32(t));
            o[x + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 4)));
        }
#endif
        for (; x < out.w; ++x) o[x] = static_cast<uint8_t>(a0[x] * ry.g + a1[x] * ry.f + 0.5);
    }
    return out;
}

Image mirrorImage(const Image& src) {
    Image m = src;
    for (int y = 0; y < m.h; ++y) std::reverse(m.px.begin() + size_t(y) * m.w, m.px.begin() + size_t(y + 1) * m.w);
    return m;
}

// Pixel (x, y) goes to (y, x). Followed by mirrorImage this is one clockwise quarter turn, the
// same mapping quarterTurn applies to a window.
Image transposeImage(const Image& src) {
    Image t;
    t.w = src.h;
    t.h = src.w;
    t.px.resize(src.px.size());
    // In 32 x 32 tiles: the rows read and the rows written stay in cache.
    constexpr int kTile = 32;
    for (int y0 = 0; y0 < src.h; y0 += kTile)
        for (int x0 = 0; x0 < src.w; x0 += kTile) {
            const int y1 = std::min(y0 + kTile, src.h), x1 = std::min(x0 + kTile, src.w);
            for (int x = x0; x < x1; ++x)
                for (int y = y0; y < y1; ++y) t.px[size_t(x) * t.w + y] = src.px[size_t(y) * src.w + x];
        }
    return t;
}

Image padLevel(const Image& src) {
    const int w = src.w, h = src.h, W = w + 12;
    Image b;
    b.w = W;
    b.h = h + 12;
    b.px.assign(size_t(W) * b.h, 0);
    auto at = [&](int r, int c) -> uint8_t& { return b.px[size_t(r) * W + c]; };
    for (int r = 0; r < h; ++r) std::copy_n(&src.px[size_t(r) * w], w, &at(r + 6, 6));
    // Each step copies the row laid down just before it, so the edge row spreads outward and k has
    // to rise from 0.
    for (int k = 0; k < 6; ++k) {
        std::copy_n(&at(6 - k, 6), w, &at(5 - k, 6));
        std::copy_n(&at(h + 5 + k, 6), w, &at(h + 6 + k, 6));
    }
    for (int r = 0; r < h + 12; ++r)
        for (int k = 0; k < 6; ++k) {
            at(r, 5 - k) = at(r, 6 - k);
            at(r, w + 6 + k) = at(r, w + 5 + k);
        }
    auto corners = [&](int r, int other) {
        const uint8_t left = static_cast<uint8_t>((at(other, 0) + at(r, 6)) >> 1);
        std::fill_n(&at(r, 0), 6, left);
        const uint8_t right = static_cast<uint8_t>((at(other, w + 6) + at(r, w)) >> 1);
        std::fill_n(&at(r, w + 6), 6, right);
    };
    // Needs the edge strips in place. On the left, row 2 takes the mean of at(8, 0), which repeats
    // the first pixel of source row 2, and at(2, 6), which repeats that of source row 0.
    for (int r = 0; r < 6; ++r) corners(r, r + 6);
    for (int r = h + 6; r < h + 12; ++r) corners(r, r - 6);
    return b;
}

Window quarterTurn(const Window& w, int q) {
    Window out = w;
    // The mask drops whole turns and makes -1 into 3. In one turn the top left pixel comes from
    // row 19, column 0, the old bottom left.
    for (int t = 0; t < (q & 3); ++t) {
        Window in = out;
        for (int y = 0; y < kWin; ++y)
            for (int x = 0; x < kWin; ++x) out[y * kWin + x] = in[(kWin - 1 - x) * kWin + y];
    }
    return out;
}

namespace {

// Windows of one photo (at every pyramid level) that pass the cascade; a
// window is looked at when its hash falls below the sampling rate q. A level
// where few windows are sampled runs each of them on its own 20 x 20 copy
// (integral, squares and box planes of the window alone: the same sums as
// the level's, so the same outcome) instead of building the whole level's;
// wholeLevels forces the whole-level way.
void minePhoto(const Image& photo, const Cascade& c, double q, uint64_t seed, bool padSmall,
               std::vector<Window>& out, uint64_t& examined, uint64_t& passed, bool wholeLevels) {
    // The random start lies within one 1.2 level step, so different seeds look at scales between
    // each other's levels.
    Rng rng(seed);
    Image img = downscale(photo, 1.0 + 0.2 * rng.unit());
    uint64_t limit = static_cast<uint64_t>(q * 18446744073709551615.0);
    const int stages = static_cast<int>(c.stages.size());
    Level lv, win;
    win.img.w = win.img.h = kWin;
    win.img.px.resize(kWin * kWin);
    LevelCascade lcWin;
    bool lcWinReady = false;
    std::vector<std::pair<int, int>> picks;
    for (int level = 0; img.w >= kWin && img.h >= kWin; ++level) {
        // Every window of a padded level has its centre inside the level proper.
        lv.img = padSmall && (img.w < 25 || img.h < 25) ? padLevel(img) : img;
        // A padded 24 x 24 level is 36 x 36 and offers 17 x 17 positions instead of 5 x 5.
        const int xEnd = lv.img.w - kWin, yEnd = lv.img.h - kWin;
        // The windows looked at, in row order (all of them at q = 1).
        picks.clear();
        // The hash takes seed, level and position, so the choice does not depend on threads.
        // Putting y above bit 20 keeps positions distinct while x stays below 2^20.
        for (int y = 0; y <= yEnd; ++y)
            for (int x = 0; x <= xEnd; ++x)
                if (q >= 1.0 || mixSeed(seed ^ (uint64_t(level) << 48), (uint64_t(y) << 20) | x) <= limit)
                    picks.emplace_back(x, y);
        // A window's own tables cost about as much as kWin * kWin pixels'.
        if (wholeLevels || picks.size() * kWin * kWin >= size_t(lv.img.w) * lv.img.h) {
            buildLevel(lv, c.sparse);
            LevelCascade lc = compileCascade(c, lv);
            for (const auto& [x, y] : picks) {
                ++examined;
                if (runWindow(lc, lv, x, y) == stages) {
                    ++passed;
                    out.push_back(cutWindow(lv, x, y));
                }
            }
        } else {
            for (const auto& [x, y] : picks) {
                ++examined;
                for (int r = 0; r < kWin; ++r)
                    std::copy_n(&lv.img.px[size_t(y + r) * lv.img.w + x], kWin, &win.img.px[r * kWin]);
                buildLevel(win, c.sparse);
                // win keeps its 20 x 20 layout, so one compiled cascade serves all levels of the
                // photo.
                if (!lcWinReady) {
                    lcWin = compileCascade(c, win);
                    lcWinReady = true;
                }
                if (runWindow(lcWin, win, 0, 0) == stages) {
                    ++passed;
                    out.push_back(win.img.px);
                }
            }
        }
        // Shrinks the unpadded img, so padding does not pile up from level to level.
        img = downscale(img, 1.2);
    }
}

} // namespace

MineResult mineNegatives(const std::vector<Image>& photos, const Cascade& c, size_t target, double expectRate,
                         uint64_t seed, bool padSmall, bool wholeLevels) {
    MineResult res;
    uint64_t total = 0;
    for (const Image& p : photos) total += uint64_t(p.w) * p.h * 3; // windows over all levels, roughly
    // Aims at three times the target: 1000 wanted at a rate of 0.001 from 30 million windows gives
    // q = 0.1. The floor of 1e-9 keeps a zero rate out of the division.
    double q = std::min(1.0, 3.0 * target / (std::max(expectRate, 1e-9) * total));
    Rng order(seed);
    std::vector<size_t> idx(photos.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    for (size_t i = idx.size(); i > 1; --i) std::swap(idx[i - 1], idx[order.below(static_cast<int>(i))]);
    const size_t batch = 16; // fixed, so results do not depend on the thread count
    for (int pass = 0; res.windows.size() < target; ++pass) {
        for (size_t b = 0; b < idx.size() && res.windows.size() < target; b += batch) {
            size_t n = std::min(batch, idx.size() - b);
            std::vector<std::vector<Window>> found(n);
            std::vector<uint64_t> ex(n), ps(n);
            // Each call writes just its own slot of found, ex and ps, so no lock is needed. The
            // seed mixes in the pass number, so a later pass samples the same photo differently.
            parallelEach(n, [&](size_t i, int) {
                minePhoto(photos[idx[b + i]], c, q, mixSeed(seed + pass, idx[b + i]), padSmall, found[i], ex[i],
                          ps[i], wholeLevels);
            });
            for (size_t i = 0; i < n; ++i) {
                res.examined += ex[i];
                res.passed += ps[i];
                // Finds beyond the target are dropped but stay counted in passed, which can
                // therefore exceed the windows kept.
                for (Window& w : found[i])
                    if (res.windows.size() < target) res.windows.push_back(std::move(w));
            }
        }
        // Stops after a pass at full rate or after the seventh pass, so fewer than target windows
        // may come back. From q = 0.01 the rates run 0.01, 0.04, 0.16, 0.64, 1.
        if (q >= 1.0 || pass >= 6) break;
        q = std::min(1.0, q * 4);
    }
    return res;
}

} // namespace ft
