// Feature geometry: scaled rectangles, quarter turns of the window, entry
// words and packed words.
#include "facedetect/fdlutgeom.h"

namespace {

// Scaled length of a table value, F in 1/1024.
inline int32_t R(int32_t F, int32_t v) { return (F * v + 512) >> 10; }
// Multiplies by 1365/4096 and rounds to nearest, so 10 gives 3 and 11 gives 4. Callers build the
// whole as three times this result, so a scaled width of 11 becomes 12 and always divides evenly
// into thirds.
inline int32_t third(int32_t v) { return (1365 * v + 2048) >> 12; }

FdBox box(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, x + w, y + h}; }
int32_t width(const FdBox& b) { return b.x1 - b.x0; }
int32_t height(const FdBox& b) { return b.y1 - b.y0; }
FdBox unite(const FdBox& a, const FdBox& b) {
  return {a.x0 < b.x0 ? a.x0 : b.x0, a.y0 < b.y0 ? a.y0 : b.y0, a.x1 > b.x1 ? a.x1 : b.x1,
          a.y1 > b.y1 ? a.y1 : b.y1};
}

// Rotation 2 maps a point to (y, ws - x), rotation 3 to (ws - y, x), rotation 4 to (ws - x, ws -
// y). Subtracting from ws swaps the roles of the two edges, so x0 and y0 stay the smaller ones.
// With ws 24, {2, 4, 8, 10} in rotation 2 becomes {4, 16, 10, 22}.
FdBox turn(const FdBox& b, int32_t rotation, int32_t ws) {
  switch (rotation) {
    case 2: return {b.y0, ws - b.x1, b.y1, ws - b.x0};
    case 3: return {ws - b.y1, b.x0, ws - b.y0, b.x1};
    case 4: return {ws - b.x1, ws - b.y1, ws - b.x0, ws - b.y0};
    default: return b;
  }
}

void shift(FdBox* b, int32_t dx, int32_t dy) {
  b->x0 += dx;
  b->x1 += dx;
  b->y0 += dy;
  b->y1 += dy;
}

// Moves boxes that start left of or above the window back to 0.
void moveInside(FdBox* b, int32_t n) {
  // Starting at 0 means boxes already inside are not moved. The n boxes share one shift, so their
  // positions relative to each other survive.
  int32_t minX = 0, minY = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (b[i].x0 < minX) minX = b[i].x0;
    if (b[i].y0 < minY) minY = b[i].y0;
  }
  for (int32_t i = 0; i < n; ++i) shift(&b[i], -minX, -minY);
}

// The feature's whole extent for kinds 0 to 4.
FdBox whole(int32_t kind, const FdShape& s) {
  // The halves of kinds 0 and 1 have to be joined; the other kinds already store the whole box, in
  // slot 0 for kind 4 and in slot 1 for kinds 2 and 3.
  if (kind <= 1) return unite(s.box[0], s.box[1]);
  return kind == 4 ? s.box[0] : s.box[1];
}

// Element index of one corner in an integral with `row` elements per line. Boxes are half-open, so
// x1 and y1 go in without a -1.
inline int32_t at(const FdBox& b, bool right, bool bottom, int32_t row) {
  return (right ? b.x1 : b.x0) + (bottom ? b.y1 : b.y0) * row;
}

// Six fields of five bits each, with both x values before both y values. Only the low five bits of
// a value survive, so it must lie in 0 .. 31 to be read back unchanged.
uint32_t pack(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t a, int32_t r) {
  auto f = [](int32_t v) { return uint32_t(v) & 31u; };
  return f(x1) | f(x2) << 5 | f(y1) << 10 | f(y2) << 15 | f(a) << 20 | f(r) << 25;
}

}  // namespace

FdShape duqScaledShape(int32_t kind, const duqHaarFeature& f, int32_t F) {
  const duqRect8 &a = f.rect[0], &b = f.rect[1], &c = f.rect[2];
  FdShape s{};
  s.boxes = 2;
  switch (kind) {
    case 0: {
      // The split column comes from the right edge of b, and both halves get the same rounded-up
      // width, so they touch and match at every scale. At F 1280 a width of 4 scales to 5 and
      // gives halves of 3.
      const int32_t hw = (R(F, a.w) + 1) >> 1, xs = R(F, b.x + b.w);
      s.box[0] = {xs - hw, R(F, a.y), xs, R(F, a.y) + R(F, a.h)};
      s.box[1] = {xs, R(F, a.y), xs + hw, R(F, a.y) + R(F, a.h)};
      break;
    }
    case 1: {
      const int32_t hh = (R(F, a.h) + 1) >> 1, ys = R(F, b.y + b.h);
      s.box[0] = {R(F, a.x), ys - hh, R(F, a.x) + R(F, b.w), ys};
      s.box[1] = {R(F, a.x), ys, R(F, a.x) + R(F, b.w), ys + hh};
      break;
    }
    case 2: {
      // The middle third is placed from b and the whole is built outward from it, one third to
      // each side, so rounding cannot move the middle off centre.
      const int32_t t3 = third(R(F, a.w)), x = R(F, b.x);
      s.box[0] = box(x, R(F, b.y), t3, R(F, a.h));
      s.box[1] = box(x - t3, R(F, b.y), 3 * t3, R(F, a.h));
      break;
    }
    case 3: {
      const int32_t t3 = third(R(F, a.h)), y = R(F, b.y);
      s.box[0] = box(R(F, b.x), y, R(F, b.w), t3);
      s.box[1] = box(R(F, b.x), y - t3, R(F, b.w), 3 * t3);
      break;
    }
    case 4: {
      // The box grows by the same half size on both sides of the centre, so its sides are even and
      // the halving in duqEncodeEntry is exact.
      const int32_t hw = (R(F, a.w) + 1) >> 1, hh = (R(F, a.h) + 1) >> 1;
      const int32_t cx = R(F, c.x), cy = R(F, c.y);
      s.box[0] = {cx - hw, cy - hh, cx + hw, cy + hh};
      s.boxes = 1;
      break;
    }
    case 5: {
      // Doubles before scaling and halves afterwards, rounding up. A width of 1 at F 1434 becomes
      // (3 + 1) >> 1 = 2, while scaling it directly would give 1.
      const int32_t ws = (R(F, 2 * a.w) + 1) >> 1, hs = (R(F, 2 * a.h) + 1) >> 1;
      // Boxes that share a column or row, or sit half a height apart, are scaled from their own
      // corners. The remaining ones are diagonal neighbours: both are built from one scaled corner
      // of b, so rounding cannot open a gap or an overlap between them.
      if (a.x == b.x || a.y == b.y || b.y - a.y == a.h >> 1) {
        s.box[0] = box(R(F, a.x), R(F, a.y), ws, hs);
        s.box[1] = box(R(F, b.x), R(F, b.y), ws, hs);
      } else if (a.x < b.x) {
        const int32_t cx = R(F, b.x), cy = R(F, b.y);
        s.box[0] = box(cx - ws, cy - hs, ws, hs);
        s.box[1] = box(cx, cy, ws, hs);
      } else {
        const int32_t cx = R(F, b.x + b.w), cy = R(F, b.y);
        s.box[0] = box(cx, cy - hs, ws, hs);
        s.box[1] = box(cx - ws, cy, ws, hs);
      }
      break;
    }
    case 6: {
      const int32_t w = R(F, a.w), h = R(F, a.h);
      if (a.x < b.x) {
        const int32_t cx = R(F, b.x), cy = R(F, b.y);
        s.box[0] = box(cx - w, cy - h, w, h);
        // The second box has the sides of the first exchanged, so both cover the same area
        // whatever the rounding.
        s.box[1] = box(cx, cy, h, w);
      } else {
        const int32_t cx = R(F, b.x + b.w), cy = R(F, b.y);
        s.box[0] = box(cx, cy - h, w, h);
        s.box[1] = box(cx - h, cy, h, w);
      }
      break;
    }
    case 7: {
      const int32_t t3 = third(R(F, a.w));
      s.box[0] = box(R(F, a.x), R(F, a.y), 3 * t3, R(F, a.h));
      s.box[1] = box(R(F, b.x), R(F, a.y), t3, R(F, a.h));
      break;
    }
    case 8: {
      const int32_t t3 = third(R(F, a.h));
      s.box[0] = box(R(F, a.x), R(F, a.y), R(F, b.w), 3 * t3);
      s.box[1] = box(R(F, a.x), R(F, b.y), R(F, b.w), t3);
      break;
    }
    case 9: {
      // Same as R(F, a.w) >> 2: the scaled width is rounded first, then its quarter rounded down,
      // so 15 gives 3.
      const int32_t q = (F * a.w + 512) >> 12;
      // With the part at the left edge, the remaining three quarters begin one quarter further
      // right; otherwise they begin at the left edge of a.
      const int32_t rest = a.x == b.x ? R(F, a.x) + q : R(F, a.x);
      s.box[0] = box(rest, R(F, a.y), 3 * q, R(F, a.h));
      s.box[1] = box(R(F, b.x), R(F, a.y), q, R(F, a.h));
      break;
    }
    default: {
      const int32_t q = (F * a.h + 512) >> 12;
      // Here box 0 is the whole of four quarters, while the case above stores only the remaining
      // three.
      s.box[0] = box(R(F, a.x), R(F, a.y), R(F, b.w), 4 * q);
      s.box[1] = box(R(F, a.x), R(F, b.y), R(F, b.w), q);
      break;
    }
  }
  return s;
}

FdShape duqTurnShape(int32_t kind, const FdShape& s, int32_t rotation, int32_t ws) {
  FdShape t = s;
  for (int32_t i = 0; i < s.boxes; ++i) t.box[i] = turn(s.box[i], rotation, ws);
  if (rotation == 2 || rotation == 3) {
    // Rounding can push a box past the right or bottom edge, which a quarter turn makes a negative
    // start: x1 = ws + 1 turns into y0 = -1. Kinds 0 to 4 are shifted as one group because their
    // boxes must stay adjacent or nested; for the others each box is shifted alone.
    if (kind <= 4) {
      moveInside(t.box, t.boxes);
    } else {
      for (int32_t i = 0; i < t.boxes; ++i) moveInside(&t.box[i], 1);
    }
  }
  return t;
}

int32_t duqEncodeEntry(int32_t kind, const FdShape& s, int32_t row, int32_t* w) {
  const FdBox& b0 = s.box[0];
  const FdBox& b1 = s.box[1];
  switch (kind) {
    case 0:
    case 1: {
      const FdBox all = unite(b0, b1);
      // The test looks at the boxes and not at the kind, since a quarter turn makes side-by-side
      // halves stacked and the reverse.
      if (b0.y0 == b1.y0 && b0.y1 == b1.y1) {  // split across columns
        const bool firstLeft = b0.x0 < b1.x0;
        // Walking the corners from the opposite edge with a negated step reverses the sign of a
        // corner sum, so three words also tell which half is first. With row 100, b0 {4, 2, 8, 10}
        // and b1 {0, 2, 4, 10} give 1000, 4, -800.
        w[0] = at(all, false, !firstLeft, row);
        w[1] = width(b0);
        w[2] = (firstLeft ? 1 : -1) * height(all) * row;
      } else {
        const bool firstTop = b0.y0 < b1.y0;
        w[0] = at(all, !firstTop, false, row);
        w[1] = height(b0) * row;
        w[2] = (firstTop ? 1 : -1) * width(all);
      }
      return 3;
    }
    case 2:
    case 3: {
      const bool across = b0.y0 == b1.y0 && b0.y1 == b1.y1;
      w[0] = at(b1, false, false, row);
      // The second word is the step of one third along the split, the third word the full extent
      // across it.
      w[1] = across ? width(b0) : height(b0) * row;
      w[2] = across ? height(b1) * row : width(b1);
      return 3;
    }
    case 4:
      w[0] = at(b0, false, false, row);
      w[1] = width(b0) / 2;
      w[2] = height(b0) / 2 * row;
      return 3;
    case 5:
      w[0] = at(b0, false, false, row);
      w[1] = at(b1, false, false, row);
      // One size serves both boxes, because this kind builds them equal.
      w[2] = width(b0);
      w[3] = height(b0) * row;
      return 4;
    case 6:
      w[0] = at(b0, false, false, row);
      w[1] = width(b0);
      w[2] = height(b0) * row;
      w[3] = at(b1, false, false, row);
      w[4] = width(b1);
      w[5] = height(b1) * row;
      return 6;
    default: {
      const bool across = b0.y0 == b1.y0 && b0.y1 == b1.y1;
      w[0] = at(b0, false, false, row);
      w[1] = at(b1, false, false, row);
      // Only the size of the part is stored. The length of box 0 along the split follows from the
      // kind: three parts for 7 to 9, four for 10.
      w[2] = across ? width(b1) : height(b1) * row;
      w[3] = across ? height(b1) * row : width(b1);
      return 4;
    }
  }
}

uint32_t duqPackFeature(int32_t kind, const FdShape& s, int32_t rotation) {
  const FdBox& b0 = s.box[0];
  const FdBox& b1 = s.box[1];
  if (kind <= 4) {
    const FdBox w = whole(kind, s);
    const int32_t W = width(w), H = height(w);
    // Divisors of the whole into the block a x r, by rotation 1 layout.
    static const int32_t kDivX[5] = {2, 1, 3, 1, 2}, kDivY[5] = {1, 2, 1, 3, 2};
    int32_t dx = kDivX[kind], dy = kDivY[kind];
    const bool turned = rotation == 2 || rotation == 3;
    // A quarter turn exchanges width and height, so the divisors follow. A kind 2 whole of 12 x 6
    // gives blocks of 4 x 6; turned to 6 x 12 it gives 6 x 4. Kind 4 divides both sides by 2 and
    // needs no exchange.
    if (turned && kind != 4) {
      int32_t t = dx;
      dx = dy;
      dy = t;
    }
    // Corner the block sums start from.
    bool right = rotation == 4, bottom = rotation == 4;
    // Rotation 2 sends the left half to the bottom and rotation 3 sends the top half to the right,
    // so starting at the far corner keeps the first half first. The quarter-turned kind 4 starts
    // top right because its diagonals have changed places.
    if (rotation == 2 && kind == 0) right = bottom = true;
    if (rotation == 3 && kind == 1) right = bottom = true;
    if (turned && kind == 4) right = true;
    return pack(right ? w.x1 : w.x0, bottom ? w.y1 : w.y0, 0, 0, W / dx, H / dy);
  }
  const bool far = rotation == 4;
  const FdBox& a = kind == 5 || kind == 6 ? b0 : b1;  // the block a x r
  return pack(far ? b0.x1 : b0.x0, far ? b0.y1 : b0.y0, far ? b1.x1 : b1.x0,
              far ? b1.y1 : b1.y0, width(a), height(a));
}
