// Connectivity code maps and the line and thin-connection removals.
#include "objremove/fixmask.h"

namespace {

// Rewrites a packed mask in place so that set pixels hold bits for their set neighbours, removes
// free one-pixel lines or thin connections by those bits, and turns the rest back into 0 and 255.
// The two New functions run this whole path over the one map. Links must stay paired: a bit
// towards a neighbour goes with the opposite bit in that neighbour. The scans edit codes as they
// go, so a decision sees the removals made before it. A code of 0 counts as unset, which is how a
// pixel without links disappears.
inline uint8_t* at(uint8_t* m, int32_t w, int32_t x, int32_t y) {
  return m + static_cast<ptrdiff_t>(y) * w + x;
}

// Positions outside the map read as 0, so a line along the border is judged as if unset pixels lay
// beyond it.
inline uint8_t codeAt(const uint8_t* m, int32_t w, int32_t h, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= w || y >= h) return 0;
  return m[static_cast<ptrdiff_t>(y) * w + x];
}

// A set neighbour must be a spur of the given code; an unset one is fine.
inline bool spurOrEmpty(const uint8_t* m, int32_t w, int32_t h, int32_t x, int32_t y,
                        uint8_t spur) {
  // Equality, not a bit test: a spur hangs on the line by this one link, so clearing both leaves
  // no dangling bit elsewhere.
  const uint8_t c = codeAt(m, w, h, x, y);
  return c == 0 || c == spur;
}

inline void clearIf(uint8_t* m, int32_t w, int32_t h, int32_t x, int32_t y) {
  if (x >= 0 && y >= 0 && x < w && y < h) *at(m, w, x, y) = 0;
}

// fixPoint4Cnct puts the back bits into the neighbours; storing its result here completes the
// links from the other end.
void addPoint(uint8_t* m, int32_t w, int32_t h, int32_t x, int32_t y) {
  uint8_t* row = at(m, w, 0, y);
  row[x] = static_cast<uint8_t>(fixPoint4Cnct(row, w, h, x, y));
}

// Horizontal run starting at (x, y); returns the next column to look at.
int32_t horizontalRun(uint8_t* m, int32_t w, int32_t h, int32_t x, int32_t y,
                      int32_t* count) {
  auto vertOk = [&](int32_t cx) {
    return spurOrEmpty(m, w, h, cx, y - 1, CNCT_DOWN) &&
           spurOrEmpty(m, w, h, cx, y + 1, CNCT_UP);
  };
  // The caller has tested column x, and the run covers x to k - 1. If it stops at a set pixel of a
  // thicker shape, the check at k finds that pixel's neighbour above or below, so an attached line
  // is kept.
  int32_t k = x + 1;
  while (k < w && codeAt(m, w, h, k, y) != 0 && vertOk(k)) ++k;
  bool joined = false;
  // The start has no left link, so (x - 1, y) is unset. A set pixel diagonally beyond it means a
  // one-pixel gap, which is filled instead of deleting the line.
  if (x > 0 && (codeAt(m, w, h, x - 1, y - 1) || codeAt(m, w, h, x - 1, y + 1))) {
    addPoint(m, w, h, x - 1, y);
    joined = true;
  }
  if (k < w && (codeAt(m, w, h, k, y - 1) || codeAt(m, w, h, k, y + 1))) {
    addPoint(m, w, h, k, y);
    joined = true;
  }
  // Resume at the next column, not at k, so the rest of a kept run still gets the vertical test.
  if (joined) return x + 1;
  // Not joined means column k is unset or off the map, so the removed pixels link only to each
  // other and their spurs. A free run coded 2, 3, 1 adds 3 to count; spurs are not counted.
  for (int32_t i = x; i < k; ++i) {
    *at(m, w, i, y) = 0;
    clearIf(m, w, h, i, y - 1);
    clearIf(m, w, h, i, y + 1);
  }
  *count += k - x;
  return k + 1;
}

// Downward twin of horizontalRun for pixels y to k - 1 of column x, with spurs to the left and
// right. It returns no position, because the row scan moves on by one column and meets the changed
// codes in later rows.
void verticalRun(uint8_t* m, int32_t w, int32_t h, int32_t x, int32_t y, int32_t* count) {
  auto sideOk = [&](int32_t cy) {
    return spurOrEmpty(m, w, h, x - 1, cy, CNCT_RIGHT) &&
           spurOrEmpty(m, w, h, x + 1, cy, CNCT_LEFT);
  };
  int32_t k = y + 1;
  while (k < h && codeAt(m, w, h, x, k) != 0 && sideOk(k)) ++k;
  bool joined = false;
  if (y > 0 && (codeAt(m, w, h, x - 1, y - 1) || codeAt(m, w, h, x + 1, y - 1))) {
    addPoint(m, w, h, x, y - 1);
    joined = true;
  }
  if (k < h && (codeAt(m, w, h, x - 1, k) || codeAt(m, w, h, x + 1, k))) {
    addPoint(m, w, h, x, k);
    joined = true;
  }
  if (joined) return;
  for (int32_t r = y; r < k; ++r) {
    *at(m, w, x, r) = 0;
    clearIf(m, w, h, x - 1, r);
    clearIf(m, w, h, x + 1, r);
  }
  *count += k - y;
}

// Neighbour offsets and the bit each neighbour holds for the centre pixel.
struct Link {
  int8_t dx, dy;
  // bit goes into the centre's code and back into the neighbour's; removing a pixel has to clear
  // back there.
  uint8_t bit, back;
};
// The order matters: fixPoint4Cnct uses entries 0 to 3, the side neighbours, and cal8CnctMask adds
// entries 4 to 7, the diagonals.
constexpr Link kLinks[8] = {
    {-1, 0, CNCT_LEFT, CNCT_RIGHT},         {1, 0, CNCT_RIGHT, CNCT_LEFT},
    {0, -1, CNCT_UP, CNCT_DOWN},            {0, 1, CNCT_DOWN, CNCT_UP},
    {1, -1, CNCT_UPRIGHT, CNCT_DOWNLEFT},   {1, 1, CNCT_DOWNRIGHT, CNCT_UPLEFT},
    {-1, 1, CNCT_DOWNLEFT, CNCT_UPRIGHT},   {-1, -1, CNCT_UPLEFT, CNCT_DOWNRIGHT}};

// Neighbour sets that leave the pixel a thin connection.
constexpr uint8_t kThinPatterns[4] = {
    CNCT_LEFT | CNCT_RIGHT | CNCT_UPRIGHT | CNCT_DOWNRIGHT,
    CNCT_LEFT | CNCT_RIGHT | CNCT_UPLEFT | CNCT_DOWNLEFT,
    CNCT_UP | CNCT_DOWN | CNCT_UPLEFT | CNCT_UPRIGHT,
    CNCT_UP | CNCT_DOWN | CNCT_DOWNLEFT | CNCT_DOWNRIGHT};

}  // namespace

// Returns the number of pixels without a side neighbour. They end with code 0, so the conversion
// itself deletes them, even if they touch others at a corner.
int32_t cvtMaskTo4Cnct(uint8_t* mask, int32_t width, int32_t height) {
  if (!mask || width <= 0 || height <= 0) return 0;
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) * height;
  // 128 lies outside the four code bits and keeps a pixel non-zero until its turn. Two pixels side
  // by side go from 128, 128 to 2, 1.
  for (ptrdiff_t i = 0; i < n; ++i)
    if (mask[i]) mask[i] = 128;
  int32_t isolated = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = at(mask, width, x, y);
      if (!*p) continue;
      if (x + 1 < width && p[1]) {
        *p |= CNCT_RIGHT;
        p[1] |= CNCT_LEFT;
      }
      if (y + 1 < height && p[width]) {
        *p |= CNCT_DOWN;
        p[width] |= CNCT_UP;
      }
      // Links from the left and from above were added by earlier pixels, so a bare 128 here proves
      // there is no side neighbour.
      if (*p == 128) ++isolated;
      *p &= 0x0F;
    }
  }
  return isolated;
}

// Expects side codes in the map. Only pairs that are both non-zero gain bits, so an unset pixel
// stays 0.
void cvt4CnctTo8Cnct(uint8_t* map, int32_t width, int32_t height) {
  if (!map || width <= 0 || height <= 0) return;
  for (int32_t y = 0; y + 1 < height; ++y) {
    for (int32_t x = 0; x + 1 < width; ++x) {
      uint8_t* p = at(map, width, x, y);
      uint8_t* below = p + width;
      if (p[0] && below[1]) {
        p[0] |= CNCT_DOWNRIGHT;
        below[1] |= CNCT_UPLEFT;
      }
      if (p[1] && below[0]) {
        p[1] |= CNCT_DOWNLEFT;
        below[0] |= CNCT_UPRIGHT;
      }
    }
  }
}

void cvt4Cnct2Mask(uint8_t* map, int32_t width, int32_t height) {
  if (!map || width <= 0 || height <= 0) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(width) * height;
  for (ptrdiff_t i = 0; i < n; ++i)
    if (map[i]) map[i] = 255;
}

int32_t cal4CnctMask(const uint8_t* row, int32_t width, int32_t height, int32_t x,
                     int32_t y) {
  if (!row || x < 0 || y < 0 || x >= width || y >= height) return 0;
  int32_t c = 0;
  if (x > 0 && row[x - 1]) c |= CNCT_LEFT;
  if (x + 1 < width && row[x + 1]) c |= CNCT_RIGHT;
  if (y > 0 && row[x - width]) c |= CNCT_UP;
  if (y + 1 < height && row[x + width]) c |= CNCT_DOWN;
  return c;
}

int32_t cal8CnctMask(const uint8_t* row, int32_t width, int32_t height, int32_t x,
                     int32_t y) {
  int32_t c = cal4CnctMask(row, width, height, x, y);
  if (!row || x < 0 || y < 0 || x >= width || y >= height) return c;
  for (int32_t i = 4; i < 8; ++i) {
    const int32_t nx = x + kLinks[i].dx, ny = y + kLinks[i].dy;
    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
    if (row[static_cast<ptrdiff_t>(kLinks[i].dy) * width + nx]) c |= kLinks[i].bit;
  }
  return c;
}

// Returns the code for (x, y) and adds the opposite bit to its set side neighbours, but does not
// write the pixel itself.
int32_t fixPoint4Cnct(uint8_t* row, int32_t width, int32_t height, int32_t x, int32_t y) {
  if (!row || x < 0 || y < 0 || x >= width || y >= height) return 0;
  int32_t c = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t nx = x + kLinks[i].dx, ny = y + kLinks[i].dy;
    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
    uint8_t& q = row[static_cast<ptrdiff_t>(kLinks[i].dy) * width + nx];
    if (!q) continue;
    c |= kLinks[i].bit;
    q |= kLinks[i].back;
  }
  return c;
}

int32_t removeSingleLineAndPoint4(uint8_t* map, int32_t width, int32_t height) {
  if (!map || width <= 0 || height <= 0) return 0;
  int32_t count = 0;
  for (int32_t y = 0; y < height; ++y) {
    int32_t x = 0;
    while (x < width) {
      const uint8_t c = *at(map, width, x, y);
      // With all four side links present, neither start test below could pass.
      if (c == 0 || c == 15) {
        ++x;
        continue;
      }
      if ((c & CNCT_RIGHT) && !(c & CNCT_LEFT) &&
          spurOrEmpty(map, width, height, x, y - 1, CNCT_DOWN) &&
          spurOrEmpty(map, width, height, x, y + 1, CNCT_UP)) {
        x = horizontalRun(map, width, height, x, y, &count);
        continue;
      }
      if ((c & CNCT_DOWN) && !(c & CNCT_UP) &&
          spurOrEmpty(map, width, height, x - 1, y, CNCT_RIGHT) &&
          spurOrEmpty(map, width, height, x + 1, y, CNCT_LEFT))
        verticalRun(map, width, height, x, y, &count);
      ++x;
    }
  }
  return count;
}

int32_t removeLineConnection8(uint8_t* map, int32_t width, int32_t height) {
  if (!map || width <= 0 || height <= 0) return 0;
  int32_t count = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = at(map, width, x, y);
      const uint8_t c = *p;
      if (!c) continue;
      bool thin = false;
      // A code fits when no link lies outside the pattern, so fewer links also pass: left and
      // right (3) is thin; left, right and up (7) is not.
      for (uint8_t pattern : kThinPatterns) thin = thin || (c & ~pattern) == 0;
      if (!thin) continue;
      // Unlinking at once can make a later pixel thin, or empty. For a lone pair coded 2, 1 the
      // first is removed, the second drops to 0, and count rises by 1 only.
      for (const Link& l : kLinks) {
        if (!(c & l.bit)) continue;
        const int32_t nx = x + l.dx, ny = y + l.dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        *at(map, width, nx, ny) &= static_cast<uint8_t>(~l.back);
      }
      *p = 0;
      ++count;
    }
  }
  return count;
}

int32_t removeSingleLineAndPointNew(uint8_t* mask, int32_t width, int32_t height) {
  if (!mask || width <= 0 || height <= 0) return 0;
  cvtMaskTo4Cnct(mask, width, height);
  // The count leaves out the isolated pixels that the conversion has already dropped.
  const int32_t n = removeSingleLineAndPoint4(mask, width, height);
  cvt4Cnct2Mask(mask, width, height);
  return n;
}

int32_t removeLineConnectionNew(uint8_t* mask, int32_t width, int32_t height) {
  if (!mask || width <= 0 || height <= 0) return 0;
  cvtMaskTo4Cnct(mask, width, height);
  cvt4CnctTo8Cnct(mask, width, height);
  const int32_t n = removeLineConnection8(mask, width, height);
  cvt4Cnct2Mask(mask, width, height);
  return n;
}
