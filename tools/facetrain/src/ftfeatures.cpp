/*
 * Turns stored features into weighted sums, and also checks, draws, varies and mirrors them. A
 * Haar feature is kept as byte rectangles in unscaled window pixels; haarRects scales them, and
 * haarTerms reduces the result to corner offsets with weights. Sparse features skip the scaling,
 * since each granule is already one byte in a level plane. The scaling code relies on the layouts
 * that haarShapeValid accepts, so the two have to change together. The random functions propose
 * candidates and, where a proposal can fall outside the rules, repeat until the matching check
 * accepts one.
 */
#include "ftfeatures.h"

#include <algorithm>
#include <map>

namespace ft {

namespace {

// Rounds to the nearest pixel: v = 4 at F = 1280 gives (5120 + 512) >> 10 = 5.
int scaled(int F, int v) { return (F * v + 512) >> 10; }
// Fixed-point n / 3, rounded to nearest: 10 gives (13650 + 2048) >> 12 = 3, and 11 gives 4.
int third(int n) { return (1365 * n + 2048) >> 12; }

void addRect(std::vector<WeightedRect>& out, int x, int y, int w, int h, int weight) {
    out.push_back({x, y, x + w, y + h, weight});
}

} // namespace

// Rounding is applied once per feature and the parts are then built from the rounded size, so the
// positive and negative weights times area cancel in each kind. A flat image region therefore
// gives 0 at any scale. An unknown kind gives an empty list.
std::vector<WeightedRect> haarRects(const HaarFeature& f, int F) {
    const Rect8& A = f.r[0];
    const Rect8& B = f.r[1];
    const Rect8& C = f.r[2];
    auto R = [F](int v) { return scaled(F, v); };
    std::vector<WeightedRect> out;
    switch (f.kind) {
    case 0: {
        // Both halves hang from the shared edge xs and have the same width, even when the scaled
        // width is odd. With A.w = 4 and F = 1280 the scaled width is 5, so hw = 3 and the pair
        // covers 6 pixels.
        int hw = (R(A.w) + 1) >> 1, xs = R(B.x + B.w);
        addRect(out, xs - hw, R(A.y), hw, R(A.h), 1);
        addRect(out, xs, R(A.y), hw, R(A.h), -1);
        break;
    }
    case 1: {
        int hh = (R(A.h) + 1) >> 1, ys = R(B.y + B.h);
        addRect(out, R(A.x), ys - hh, R(B.w), hh, 1);
        addRect(out, R(A.x), ys, R(B.w), hh, -1);
        break;
    }
    case 2: {
        // The middle third counts 3 and the whole strip -1, so the middle nets 2 and each outer
        // third -1. The strip is placed from the scaled B.x, which keeps the middle exactly
        // centred.
        int t3 = third(R(A.w));
        addRect(out, R(B.x), R(B.y), t3, R(A.h), 3);
        addRect(out, R(B.x) - t3, R(B.y), 3 * t3, R(A.h), -1);
        break;
    }
    case 3: {
        int t3 = third(R(A.h));
        addRect(out, R(B.x), R(B.y), R(B.w), t3, 3);
        addRect(out, R(B.x), R(B.y) - t3, R(B.w), 3 * t3, -1);
        break;
    }
    case 4: {
        // The four quadrants meet at the scaled corner of C, the centre of the feature, so no gap
        // or overlap can appear between them.
        int hw = (R(A.w) + 1) >> 1, hh = (R(A.h) + 1) >> 1, cx = R(C.x), cy = R(C.y);
        addRect(out, cx - hw, cy - hh, hw, hh, 1);
        addRect(out, cx, cy, hw, hh, 1);
        addRect(out, cx, cy - hh, hw, hh, -1);
        addRect(out, cx - hw, cy, hw, hh, -1);
        break;
    }
    case 5: {
        int wS = (R(2 * A.w) + 1) >> 1, hS = (R(2 * A.h) + 1) >> 1;
        int ax, ay, bx, by;
        // Same test as in haarShapeValid: side by side, stacked, or B lower by half a height. Such
        // pairs need not touch at a corner, so each rectangle is scaled from its own position.
        if (A.x == B.x || A.y == B.y || B.y - A.y == (A.h >> 1)) {
            ax = R(A.x); ay = R(A.y); bx = R(B.x); by = R(B.y);
        } else if (A.x < B.x) {
            // Diagonal pair with B at the lower right: A is placed back from B's top-left corner,
            // because scaling both positions separately could open a gap or an overlap of a pixel.
            bx = R(B.x); by = R(B.y); ax = bx - wS; ay = by - hS;
        } else {
            // B at the lower left: the common point is B's top-right corner, which is also A's
            // bottom-left one.
            int cx = R(B.x + B.w), cy = R(B.y);
            ax = cx; ay = cy - hS; bx = cx - wS; by = cy;
        }
        addRect(out, bx, by, wS, hS, 1);
        addRect(out, ax, ay, wS, hS, -1);
        break;
    }
    case 6: {
        int aw = R(A.w), ah = R(A.h);
        int ax, ay, bx, by;
        if (A.x < B.x) {
            bx = R(B.x); by = R(B.y); ax = bx - aw; ay = by - ah;
        } else {
            // B is A turned on its side, ah wide and aw high, so its left edge lies ah, not aw,
            // before the common corner.
            int cx = R(B.x + B.w), cy = R(B.y);
            ax = cx; ay = cy - ah; bx = cx - ah; by = cy;
        }
        addRect(out, bx, by, ah, aw, 1);
        addRect(out, ax, ay, aw, ah, -1);
        break;
    }
    case 7: {
        // B is an outer third here, at the left or right end of A. Weight 3 over one third
        // balances -1 over the whole, as in kind 2.
        int t3 = third(R(A.w));
        addRect(out, R(A.x), R(A.y), 3 * t3, R(A.h), -1);
        addRect(out, R(B.x), R(A.y), t3, R(A.h), 3);
        break;
    }
    case 8: {
        int t3 = third(R(A.h));
        addRect(out, R(A.x), R(A.y), R(B.w), 3 * t3, -1);
        addRect(out, R(A.x), R(B.y), R(B.w), t3, 3);
        break;
    }
    case 9: {
        // A quarter of the scaled width, taken in one shift: A.w = 12 at F = 1280 gives (15360 +
        // 512) >> 12 = 3.
        int q = (F * A.w + 512) >> 12;
        addRect(out, R(B.x), R(A.y), q, R(A.h), 3);
        // Only the other three quarters are subtracted, so B weighs 3 and no overlap is involved.
        // They start after B when B is the left quarter, otherwise at A's own left edge.
        addRect(out, A.x == B.x ? R(A.x) + q : R(A.x), R(A.y), 3 * q, R(A.h), -1);
        break;
    }
    case 10: {
        int q = (F * A.h + 512) >> 12;
        addRect(out, R(A.x), R(A.y), R(B.w), 4 * q, -1);
        // Kind 10 subtracts the whole strip, B included, so B needs weight 4 to net 3 against -1
        // elsewhere.
        addRect(out, R(A.x), R(B.y), R(B.w), q, 4);
        break;
    }
    default:
        break;
    }
    return out;
}

// Each rectangle sum is bottom-right - top-right - bottom-left + top-left. Corners at the same
// offset are merged in the map: the halves of kind 0 share two corners, so 8 lookups become 6, the
// shared ones with weights 2 and -2. Stride must exceed the largest x1, or corners of different
// rows would fall on one key.
std::vector<Term> haarTerms(const HaarFeature& f, int F, int stride) {
    std::map<int32_t, int32_t> acc;
    for (const WeightedRect& r : haarRects(f, F)) {
        acc[r.y1 * stride + r.x1] += r.weight;
        acc[r.y0 * stride + r.x1] -= r.weight;
        acc[r.y1 * stride + r.x0] -= r.weight;
        acc[r.y0 * stride + r.x0] += r.weight;
    }
    std::vector<Term> out;
    for (auto& kv : acc)
        if (kv.second) out.push_back({kv.first, kv.second});
    return out;
}

// A granule that occurs twice in one half gets weight 2, and one that occurs in both halves
// cancels and yields no term.
std::vector<Term> sparseTerms(const SparseFeature& f, int stride, int planeSize) {
    std::map<int32_t, int32_t> acc;
    for (int i = 0; i < 2 * f.order; ++i) {
        uint16_t g = f.g[i];
        acc[granuleLevel(g) * planeSize + granuleY(g) * stride + granuleX(g)] += i < f.order ? 1 : -1;
    }
    std::vector<Term> out;
    for (auto& kv : acc)
        if (kv.second) out.push_back({kv.first, kv.second});
    return out;
}

namespace {

// The byte fields are promoted to int before adding, so x = 250 with w = 10 compares as 260 and
// does not wrap to 4.
bool inside(const Rect8& r, int win) {
    return r.w > 0 && r.h > 0 && r.x + r.w <= win && r.y + r.h <= win;
}

bool same(const Rect8& a, int x, int y, int w, int h) {
    return a.x == x && a.y == y && a.w == w && a.h == h;
}

} // namespace

// In kinds 5 and 6, A and B are separate rectangles; in the others A is the whole area and B (with
// C in kind 4) a part of it. The divisibility tests make those parts whole pixels, so that the
// comparisons after them are exact.
bool haarShapeValid(const HaarFeature& f, int win) {
    const Rect8& A = f.r[0];
    const Rect8& B = f.r[1];
    const Rect8& C = f.r[2];
    if (!inside(A, win) || !inside(B, win)) return false;
    switch (f.kind) {
    case 0: return A.w % 2 == 0 && same(B, A.x, A.y, A.w / 2, A.h);
    case 1: return A.h % 2 == 0 && same(B, A.x, A.y, A.w, A.h / 2);
    case 2: return A.w % 3 == 0 && same(B, A.x + A.w / 3, A.y, A.w / 3, A.h);
    case 3: return A.h % 3 == 0 && same(B, A.x, A.y + A.h / 3, A.w, A.h / 3);
    case 4:
        return inside(C, win) && A.w % 2 == 0 && A.h % 2 == 0 && same(B, A.x, A.y, A.w / 2, A.h / 2) &&
               same(C, A.x + A.w / 2, A.y + A.h / 2, A.w / 2, A.h / 2);
    case 5:
        if (A.w != B.w || A.h != B.h) return false;
        if (A.x == B.x || A.y == B.y || B.y - A.y == (A.h >> 1)) return true;
        // What remains must be a diagonal pair that touches at one corner, as haarRects joins the
        // two there.
        return B.y == A.y + A.h && (B.x == A.x + A.w || B.x + B.w == A.x);
    case 6:
        // With A square, B would have the same size as A and the pair would be a diagonal of kind
        // 5, so squares are refused here.
        if (A.w == A.h || B.w != A.h || B.h != A.w || B.y != A.y + A.h) return false;
        return B.x == A.x + A.w || B.x + B.w == A.x;
    case 7:
        return A.w % 3 == 0 && B.y == A.y && B.h == A.h && B.w == A.w / 3 &&
               (B.x == A.x || B.x == A.x + 2 * B.w);
    case 8:
        return A.h % 3 == 0 && B.x == A.x && B.w == A.w && B.h == A.h / 3 &&
               (B.y == A.y || B.y == A.y + 2 * B.h);
    case 9:
        return A.w % 4 == 0 && B.y == A.y && B.h == A.h && B.w == A.w / 4 &&
               (B.x == A.x || B.x == A.x + 3 * B.w);
    case 10:
        return A.h % 4 == 0 && B.x == A.x && B.w == A.w && B.h == A.h / 4 &&
               (B.y == A.y || B.y == A.y + 3 * B.h);
    default: return false;
    }
}

bool sparseValid(const SparseFeature& f, int win) {
    // The order is checked first because it bounds the loop over g, which holds four pairs.
    if (f.order < 1 || f.order > 4) return false;
    for (int i = 0; i < 2 * f.order; ++i) {
        int s = 1 << granuleLevel(f.g[i]);
        if (granuleLevel(f.g[i]) > 3 || granuleX(f.g[i]) + s > win || granuleY(f.g[i]) + s > win) return false;
    }
    return true;
}

namespace {

Rect8 rect(int x, int y, int w, int h) {
    return Rect8{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w), static_cast<uint8_t>(h)};
}

// Size in [lo, hi] that is a multiple of m.
int sizeMultiple(Rng& rng, int m, int hi) { return m * (1 + rng.below(hi / m)); }

// Only A is sure to lie inside the window. In kinds 5 and 6, B may stick out, and randomHaar then
// draws again.
HaarFeature drawHaar(Rng& rng, int kind) {
    const int W = kWin;
    HaarFeature f;
    f.kind = kind;
    int w = 1 + rng.below(W), h = 1 + rng.below(W);
    switch (kind) {
    case 0: w = sizeMultiple(rng, 2, W); break;
    case 1: h = sizeMultiple(rng, 2, W); break;
    case 2: case 7: w = sizeMultiple(rng, 3, W); break;
    case 3: case 8: h = sizeMultiple(rng, 3, W); break;
    case 4: w = sizeMultiple(rng, 2, W); h = sizeMultiple(rng, 2, W); break;
    case 9: w = sizeMultiple(rng, 4, W); break;
    case 10: h = sizeMultiple(rng, 4, W); break;
    case 5: w = 1 + rng.below(W / 2); h = 1 + rng.below(W / 2); break;
    case 6: w = 1 + rng.below(W / 2); h = 1 + rng.below(W / 2); break;
    default: break;
    }
    int x = rng.below(W - w + 1), y = rng.below(W - h + 1);
    f.r[0] = rect(x, y, w, h);
    switch (kind) {
    case 0: f.r[1] = rect(x, y, w / 2, h); break;
    case 1: f.r[1] = rect(x, y, w, h / 2); break;
    case 2: f.r[1] = rect(x + w / 3, y, w / 3, h); break;
    case 3: f.r[1] = rect(x, y + h / 3, w, h / 3); break;
    case 4:
        f.r[1] = rect(x, y, w / 2, h / 2);
        f.r[2] = rect(x + w / 2, y + h / 2, w / 2, h / 2);
        break;
    case 5:
        switch (rng.below(4)) {
        case 0: f.r[1] = rect(x + w + rng.below(W), y, w, h); break;
        case 1: f.r[1] = rect(x, y + h + rng.below(W), w, h); break;
        case 2: f.r[1] = rect(x + w, y + h, w, h); break;
        // With x = 3 and w = 5 the stored x becomes 254, and 254 + 5 = 259 lies past the window
        // edge.
        default: f.r[1] = rect(x - w, y + h, w, h); break;
        }
        break;
    case 6:
        f.r[1] = rng.below(2) ? rect(x + w, y + h, h, w) : rect(x - h, y + h, h, w);
        break;
    case 7: f.r[1] = rect(rng.below(2) ? x : x + 2 * (w / 3), y, w / 3, h); break;
    case 8: f.r[1] = rect(x, rng.below(2) ? y : y + 2 * (h / 3), w, h / 3); break;
    case 9: f.r[1] = rect(rng.below(2) ? x : x + 3 * (w / 4), y, w / 4, h); break;
    case 10: f.r[1] = rect(x, rng.below(2) ? y : y + 3 * (h / 4), w, h / 4); break;
    default: break;
    }
    return f;
}

uint16_t drawGranule(Rng& rng) {
    int e = rng.below(4), s = 1 << e;
    return granule(rng.below(kWin - s + 1), rng.below(kWin - s + 1), e);
}

} // namespace

// Kind must be 0 to 10, since haarShapeValid accepts no other and the loop would not end. Only
// kinds 5 and 6 can need more than one draw.
HaarFeature randomHaar(Rng& rng, int kind) {
    for (;;) {
        HaarFeature f = drawHaar(rng, kind);
        // x - w below 0 wraps in the byte fields; the shape check rejects it.
        if (f.r[1].x < 250 && haarShapeValid(f)) return f;
    }
}

// Order must be 1 to 4 to fit g. No check follows, because drawGranule picks positions that leave
// room for the block.
SparseFeature randomSparse(Rng& rng, int order) {
    SparseFeature f;
    f.order = order;
    for (int i = 0; i < 2 * order; ++i) f.g[i] = drawGranule(rng);
    return f;
}

// Each failed try starts again from f, so changes do not pile up. The result can equal f, for
// example when a move by (0, 0) is drawn. Adding at order 4 or dropping at order 1 falls through
// to a granule change.
SparseFeature mutateSparse(const SparseFeature& f, Rng& rng) {
    for (;;) {
        SparseFeature m = f;
        int op = rng.below(10);
        if (op == 0 && m.order < 4) {
            // New pair: the added granule goes to the end of the plus half.
            uint16_t plus = drawGranule(rng), minus = drawGranule(rng);
            uint16_t g[8];
            int k = m.order;
            for (int i = 0; i < k; ++i) g[i] = m.g[i];
            g[k] = plus;
            // The minus half moves up by one to make room: p0 p1 m0 m1 becomes p0 p1 P m0 m1 M.
            for (int i = 0; i < k; ++i) g[k + 1 + i] = m.g[k + i];
            g[2 * k + 1] = minus;
            m.order = k + 1;
            std::copy(g, g + 2 * m.order, m.g);
        } else if (op == 1 && m.order > 1) {
            // One granule leaves each half, which keeps the halves equal in length and the split
            // at the new order correct.
            int k = m.order, a = rng.below(k), b = k + rng.below(k);
            uint16_t g[8];
            int n = 0;
            for (int i = 0; i < 2 * k; ++i)
                if (i != a && i != b) g[n++] = m.g[i];
            m.order = k - 1;
            std::copy(g, g + n, m.g);
        } else {
            int i = rng.below(2 * m.order);
            int x = granuleX(m.g[i]), y = granuleY(m.g[i]), e = granuleLevel(m.g[i]);
            switch (rng.below(5)) {
            case 0: x += rng.below(2) ? 1 : -1; break;
            case 1: y += rng.below(2) ? 1 : -1; break;
            case 2: e += rng.below(2) ? 1 : -1; break;
            case 3: x += rng.below(5) - 2; y += rng.below(5) - 2; break;
            // The new granule is already stored; x = -100, which no move can reach, marks that the
            // repacking below is to be skipped.
            default: m.g[i] = drawGranule(rng); x = -100; break;
            }
            if (x != -100) {
                // Tested before packing, because a negative value would set bits in the
                // neighbouring fields of the descriptor. The right and bottom limits are left to
                // sparseValid.
                if (x < 0 || y < 0 || e < 0 || e > 3) continue;
                m.g[i] = granule(x, y, e);
            }
        }
        if (sparseValid(m)) return m;
    }
}

// Reflects each rectangle's far edge: with win = 24, x = 2 and w = 6 the new x is 16. In kind 0
// the reflected B would be the right half, and in kind 4 B and C would be the other diagonal.
// haarShapeValid accepts neither, so B and C are set again from A.
HaarFeature mirrorHaar(const HaarFeature& f, int win) {
    HaarFeature m = f;
    int n = f.kind == 4 ? 3 : 2;
    for (int i = 0; i < n; ++i) m.r[i].x = static_cast<uint8_t>(win - f.r[i].x - f.r[i].w);
    const Rect8& A = m.r[0];
    if (f.kind == 0) {
        m.r[1] = rect(A.x, A.y, A.w / 2, A.h);
    } else if (f.kind == 4) {
        m.r[1] = rect(A.x, A.y, A.w / 2, A.h / 2);
        m.r[2] = rect(A.x + A.w / 2, A.y + A.h / 2, A.w / 2, A.h / 2);
    }
    return m;
}

SparseFeature mirrorSparse(const SparseFeature& f, int win) {
    SparseFeature m = f;
    for (int i = 0; i < 2 * f.order; ++i) {
        int e = granuleLevel(f.g[i]);
        // The block size is subtracted too, since x names the left edge: win = 24, x = 3, level 2
        // gives 24 - 3 - 4 = 17.
        m.g[i] = granule(win - granuleX(f.g[i]) - (1 << e), granuleY(f.g[i]), e);
    }
    return m;
}

} // namespace ft
