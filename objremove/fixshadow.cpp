// Shadow bands: thin strips of the before map beside and below a rebuilt
// region that the erosion took away.
#include "objremove/fixmask.h"
#include "platform/mmem.h"

namespace {

// Looks left, right and below a window for strips that are set in before, unset in mask and touch
// the region marked 128, and restores those shaped like a band. fixShadow prepares one scratch
// block and calls runPass for a side; runPass floods a strip with regionGrowInRect4, lets isShadow
// judge it, and keeps its number or wipes it with cleanMark. They share the work map and the box
// arrays, where entry index goes with pixels holding index + 1. Remaining 128 marks become 255
// only after the last pass, as they supply the seeds.
constexpr int32_t kCandidates = 256;
// Marks a pixel that may belong to a strip but has not been given a strip number yet.
constexpr uint8_t kCandidate = 254;
constexpr int32_t kMaxKept = 253;

// One search side. The left pass has vertical true, line = L and step (-1, 0): its seeds lie in
// the window's first column and the strip begins one column further left.
struct Pass {
  int32_t x0, x1, y0, y1;  // inclusive area
  bool vertical;           // seed line is a column
  int32_t line;            // seed column or row
  int32_t ox, oy;          // outward step
};

// Pointers into the single block that fixShadow allocates and frees. work has the mask's stride,
// so one index serves before, mask and work.
struct ShadowBlock {
  uint8_t* work;
  int16_t *left, *right, *top, *bottom;
  int32_t* count;
};

int32_t runPass(MHandle memory, const uint8_t* before, uint8_t* mask, int32_t stride,
                const Pass& p, ShadowBlock& s) {
  for (int32_t y = p.y0; y <= p.y1; ++y)
    for (int32_t x = p.x0; x <= p.x1; ++x) {
      const ptrdiff_t i = static_cast<ptrdiff_t>(y) * stride + x;
      s.work[i] = (before[i] && mask[i] == 0) ? kCandidate : 0;
    }
  const int32_t n = p.vertical ? p.y1 - p.y0 + 1 : p.x1 - p.x0 + 1;
  // The seed line is written after the general fill because other rules hold there: only pixels of
  // the rebuilt region count, so a flood starts on that region.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = p.vertical ? p.line : p.x0 + k, y = p.vertical ? p.y0 + k : p.line;
    const ptrdiff_t i = static_cast<ptrdiff_t>(y) * stride + x;
    s.work[i] = mask[i] == 128 ? kCandidate : 0;
  }
  int32_t kept = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t x = p.vertical ? p.line : p.x0 + k, y = p.vertical ? p.y0 + k : p.line;
    const ptrdiff_t i = static_cast<ptrdiff_t>(y) * stride + x;
    const ptrdiff_t o = static_cast<ptrdiff_t>(y + p.oy) * stride + x + p.ox;
    // A flood needs a rebuilt pixel with a candidate directly outside it. An earlier strip has
    // left its number or 0 on its seeds, so it is not judged twice.
    if (s.work[i] != kCandidate || s.work[o] != kCandidate) continue;
    // The whole area limits the flood, which then shrinks this entry to the strip's own box, so
    // the entry is filled in again for the next seed.
    s.left[kept] = static_cast<int16_t>(p.x0);
    s.right[kept] = static_cast<int16_t>(p.x1);
    s.top[kept] = static_cast<int16_t>(p.y0);
    s.bottom[kept] = static_cast<int16_t>(p.y1);
    regionGrowInRect4(memory, s.work, stride, s.count, s.left, s.right, s.top, s.bottom,
                      kept, x, y, kCandidate);
    // A rejected strip is wiped and its index goes to the next one; mask is untouched until the
    // judging is over.
    if (isShadow(s.work, stride, s.count, s.left, s.right, s.top, s.bottom, kept) &&
        kept < kMaxKept)
      ++kept;
    else
      cleanMark(s.work, stride, s.left, s.right, s.top, s.bottom, kept);
  }
  int32_t restored = 0;
  for (int32_t m = 1; m <= kept; ++m)
    for (int32_t y = s.top[m - 1]; y <= s.bottom[m - 1]; ++y)
      for (int32_t x = s.left[m - 1]; x <= s.right[m - 1]; ++x) {
        const ptrdiff_t i = static_cast<ptrdiff_t>(y) * stride + x;
        // Boxes may overlap, so the number decides. Seed pixels carry it too, so they turn from
        // 128 to 255 here and are included in restored.
        if (s.work[i] != m) continue;
        s.work[i] = 0;
        mask[i] = 255;
        ++restored;
      }
  return restored;
}

// Longest run and run count of label pixels along line `k` of the box.
void runsAlong(const uint8_t* work, int32_t stride, bool columns, int32_t k, int32_t from,
               int32_t to, uint8_t label, int32_t* runs, int32_t* longest) {
  int32_t cur = 0;
  *longest = 0;
  for (int32_t j = from; j <= to; ++j) {
    const ptrdiff_t i = columns ? static_cast<ptrdiff_t>(j) * stride + k
                                : static_cast<ptrdiff_t>(k) * stride + j;
    if (work[i] == label) {
      // runs adds up over the lines of the box, while longest starts afresh with each call.
      if (cur == 0) ++*runs;
      ++cur;
      if (cur > *longest) *longest = cur;
    } else {
      cur = 0;
    }
  }
}

}  // namespace

// Breadth-first fill over side neighbours that hold value, confined to box entry index, which the
// caller must set first. On success the entry is replaced by the tight box around the filled
// pixels.
int32_t regionGrowInRect4(MHandle memory, uint8_t* work, int32_t stride, int32_t* count,
                          int16_t* left, int16_t* right, int16_t* top, int16_t* bottom,
                          int32_t index, int32_t seedX, int32_t seedY, uint8_t value) {
  const int32_t bl = left[index], br = right[index], bt = top[index], bb = bottom[index];
  const uint32_t cells = static_cast<uint32_t>(br - bl + 1) * static_cast<uint32_t>(bb - bt + 1);
  count[index] = 0;
  int16_t* queue = static_cast<int16_t*>(MMemAlloc(memory, cells * 2 * sizeof(int16_t)));
  if (!queue) {
    // Without a queue nothing is marked; the entry shrinks to the seed and its count stays 0.
    left[index] = right[index] = static_cast<int16_t>(seedX);
    top[index] = bottom[index] = static_cast<int16_t>(seedY);
    return 0;
  }
  const uint8_t mark = static_cast<uint8_t>(index + 1);
  int32_t head = 0, tail = 0, minX = seedX, maxX = seedX, minY = seedY, maxY = seedY;
  work[static_cast<ptrdiff_t>(seedY) * stride + seedX] = mark;
  queue[0] = static_cast<int16_t>(seedX);
  queue[1] = static_cast<int16_t>(seedY);
  tail = 1;
  static constexpr int8_t kDx[4] = {-1, 0, 1, 0}, kDy[4] = {0, 1, 0, -1};
  while (head < tail) {
    // Queue entry n takes slots 2n and 2n + 1, for x and y.
    const int32_t x = queue[2 * head], y = queue[2 * head + 1];
    ++head;
    for (int32_t d = 0; d < 4; ++d) {
      const int32_t nx = x + kDx[d], ny = y + kDy[d];
      if (nx < bl || nx > br || ny < bt || ny > bb) continue;
      uint8_t& q = work[static_cast<ptrdiff_t>(ny) * stride + nx];
      if (q != value) continue;
      q = mark;
      queue[2 * tail] = static_cast<int16_t>(nx);
      queue[2 * tail + 1] = static_cast<int16_t>(ny);
      ++tail;
      if (nx < minX) minX = nx;
      if (nx > maxX) maxX = nx;
      if (ny < minY) minY = ny;
      if (ny > maxY) maxY = ny;
    }
  }
  MMemFree(memory, queue);
  left[index] = static_cast<int16_t>(minX);
  right[index] = static_cast<int16_t>(maxX);
  top[index] = static_cast<int16_t>(minY);
  bottom[index] = static_cast<int16_t>(maxY);
  // The seed is left out of the count: a fill of 5 pixels gives 4.
  count[index] = tail - 1;
  return tail - 1;
}

int32_t isShadow(const uint8_t* work, int32_t stride, const int32_t* count,
                 const int16_t* left, const int16_t* right, const int16_t* top,
                 const int16_t* bottom, int32_t index) {
  const int32_t w = right[index] - left[index] + 1, h = bottom[index] - top[index] + 1;
  const int32_t longer = w > h ? w : h;
  // A box at most 4 wide or high passes when nearly full. A solid 3 by 10 strip has count 29, and
  // 30 - 29 = 1 is below 9.
  if ((w <= 4 || h <= 4) && w * h - count[index] < longer - 1) return 1;
  // Otherwise the strip is cut into lines across its short side. Only the longest runs of adjacent
  // lines are compared, not their positions, so a slanted band can pass although much of its box
  // is empty.
  const bool columns = h < w;
  const int32_t lines = columns ? w : h;
  const int32_t first = columns ? left[index] : top[index];
  const int32_t from = columns ? top[index] : left[index];
  const int32_t to = columns ? bottom[index] : right[index];
  const uint8_t label = static_cast<uint8_t>(index + 1);
  int32_t runs = 0, previous = 0;
  for (int32_t k = 0; k < lines; ++k) {
    int32_t longest = 0;
    runsAlong(work, stride, columns, first + k, from, to, label, &runs, &longest);
    if (k > 0 && (longest - previous > 2 || previous - longest > 2)) return 0;
    previous = longest;
  }
  // Some lines may be split by gaps. With 40 lines, 42 runs pass and 43 fail; with 8 lines up to
  // 10 runs pass.
  return runs - lines <= (lines < 12 ? lines / 4 : 2) ? 1 : 0;
}

// Erases one strip so that its number can be used again; other numbers inside the same box stay.
int32_t cleanMark(uint8_t* work, int32_t stride, const int16_t* left, const int16_t* right,
                  const int16_t* top, const int16_t* bottom, int32_t index) {
  const uint8_t label = static_cast<uint8_t>(index + 1);
  int32_t n = 0;
  for (int32_t y = top[index]; y <= bottom[index]; ++y)
    for (int32_t x = left[index]; x <= right[index]; ++x) {
      uint8_t& p = work[static_cast<ptrdiff_t>(y) * stride + x];
      if (p != label) continue;
      p = 0;
      ++n;
    }
  return n;
}

int32_t fixShadow(MHandle memory, const uint8_t* before, uint8_t* mask, const MRECT* window,
                  int32_t stride, int32_t height) {
  if (!before || !mask || stride <= 0 || height <= 0) return 0;
  // Without a window the whole mask is taken. No room is left outside it then, so the three passes
  // are skipped and only the 128 marks are converted.
  const int32_t L = window ? window->left : 0, T = window ? window->top : 0;
  const int32_t R = window ? window->right : stride, B = window ? window->bottom : height;
  if (L < 0 || T < 0 || R > stride || B > height || R <= L || B <= T) return 0;
  const uint32_t mapBytes = static_cast<uint32_t>(stride) * static_cast<uint32_t>(height);
  // 3072 bytes hold four int16 arrays of 256 entries (2048) and one int32 array of 256 (1024).
  uint8_t* block = static_cast<uint8_t*>(MMemAlloc(memory, mapBytes + 3 + 3072));
  if (!block) return 0;
  ShadowBlock s;
  s.work = block;
  int16_t* boxes = reinterpret_cast<int16_t*>(block + ((mapBytes + 3) & ~3u));
  // The box arrays start at the next 4-byte boundary, hence 3 bytes of slack.
  s.left = boxes;
  s.right = boxes + kCandidates;
  s.top = boxes + 2 * kCandidates;
  s.bottom = boxes + 3 * kCandidates;
  s.count = reinterpret_cast<int32_t*>(boxes + 4 * kCandidates);
  const int32_t wp = R - L, hp = B - T;
  const int32_t rowTop = T - 2 < 0 ? 0 : T - 2;
  // B is exclusive, so B + 1 is two rows below the last window row, matching the two rows taken
  // above.
  const int32_t rowEnd = B + 1 > height - 1 ? height - 1 : B + 1;
  int32_t restored = 0;
  // The sideways reach is half the window's height: L = 30 and hp = 40 give columns 10 to 30.
  const int32_t leftFirst = L - hp / 2 < 0 ? 0 : L - hp / 2;
  // With no column outside the window, the outward step from the seed line would leave the
  // prepared area.
  if (L > leftFirst)
    restored += runPass(memory, before, mask, stride,
                        {leftFirst, L, rowTop, rowEnd, true, L, -1, 0}, s);
  const int32_t rightLast = R - 1 + hp / 2 > stride - 1 ? stride - 1 : R - 1 + hp / 2;
  if (rightLast > R - 1)
    restored += runPass(memory, before, mask, stride,
                        {R - 1, rightLast, rowTop, rowEnd, true, R - 1, 1, 0}, s);
  // Below the window the reach is half its width instead.
  const int32_t belowLast = B - 1 + wp / 2 > height - 1 ? height - 1 : B - 1 + wp / 2;
  if (belowLast > B - 1)
    restored += runPass(memory, before, mask, stride,
                        {L - 2 < 0 ? 0 : L - 2, R + 2 > stride - 1 ? stride - 1 : R + 2,
                         B - 1, belowLast, false, B - 1, 0, 1},
                        s);
  for (int32_t y = T; y < B; ++y)
    for (int32_t x = L; x < R; ++x) {
      uint8_t& p = mask[static_cast<ptrdiff_t>(y) * stride + x];
      if (p == 128) p = 255;
    }
  MMemFree(memory, block);
  return restored;
}
