// Region growing with per-region tags and the helpers over tagged boxes.
#include <algorithm>
#include <climits>
#include <cstring>

#include "bestshot/fotrelregion.h"
#include "platform/mmem.h"

namespace {
// Step k moves by (dx[k], dy[k]): left, down, right, up, with y growing downward. The x and y
// tables are read with the same k, so an entry moved in one has to move in the other.
constexpr int32_t i32Dx4[4] = {-1, 0, 1, 0};
constexpr int32_t i32Dy4[4] = {0, 1, 0, -1};
// The four side steps come first and the diagonals after them. growLabel reads as many entries as
// the connectivity, so each table needs exactly that many.
constexpr int32_t i32Dx8[8] = {-1, 0, 1, 0, -1, 1, -1, 1};
constexpr int32_t i32Dy8[8] = {0, 1, 0, -1, -1, -1, 1, 1};

// Compares a pixel with the fixed threshold, not with the neighbour it was reached from. The grown
// set therefore does not depend on the order of visits. A threshold above 255 in mode 0, or below
// 0 in mode 1, leaves the seed alone.
bool joins(uint8_t v, int32_t threshold, int32_t mode) {
  switch (mode) {
    case 0: return v >= threshold;
    case 1: return v <= threshold;
    default: return v == threshold;
  }
}
}  // namespace

namespace {
// Every pixel is labelled when it is queued and never queued twice, so the
// queue of W x H + 1 entries cannot overrun (tag 0 would requeue: refused).
template <typename L>
MRESULT growLabel(MHandle pool, FOTREL_MEMBLOCK* scratch, const uint8_t* data,
                  int32_t width, int32_t height, int32_t stride, L* label, L tag,
                  int32_t seedX, int32_t seedY, int32_t connectivity, int32_t threshold,
                  int32_t* minX, int32_t* maxX, int32_t* minY, int32_t* maxY,
                  int32_t mode, int32_t* count) {
  // Cleared before the checks, so a refused call, which also returns 0, leaves a count of 0. The
  // four box outputs are untouched in that case.
  if (count) *count = 0;
  if (!data || !label || (connectivity != 4 && connectivity != 8)) return 0;
  // The queues hold coordinates as int16_t, so the largest side of 32767 gives a largest
  // coordinate of 32766.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || stride < width)
    return 0;
  if (tag == 0 || seedX < 0 || seedY < 0 || seedX >= width || seedY >= height) return 0;
  const uint32_t entries = uint32_t(width) * uint32_t(height) + 1u;
  // Room for both coordinate queues, 4 bytes an entry. The size limit keeps this inside 32 bits:
  // 32767 x 32767 + 1 = 1073676290 entries make 4294705160 bytes, just under 2^32.
  const uint32_t bytes = entries * 2u * uint32_t(sizeof(int16_t));
  int16_t* qx = nullptr;
  int16_t* qy = nullptr;
  // The scratch block is handed out by a running fill mark. Remembering the mark here lets the end
  // of the call give the queues back while keeping what the caller had already taken.
  const int32_t savedUsed = scratch ? scratch->used : 0;
  if (scratch) {
    uint8_t* room = FOTREL_MemBlockTake(scratch, bytes);
    if (!room) return 4;
    qx = reinterpret_cast<int16_t*>(room);
    // One piece of scratch serves both queues, the y half starting right after the last x entry.
    qy = qx + entries;
  } else {
    qx = static_cast<int16_t*>(MMemAlloc(pool, entries * 2u));
    qy = static_cast<int16_t*>(MMemAlloc(pool, entries * 2u));
    if (!qx || !qy) {
      MMemFree(pool, qx);
      MMemFree(pool, qy);
      return 4;
    }
  }
  // The box starts as the seed alone, so a region that never grows still reports a valid inclusive
  // box of one pixel.
  int32_t x0 = seedX, x1 = seedX, y0 = seedY, y1 = seedY;
  uint32_t head = 0, tail = 0;
  // The seed is tagged without testing its value or its present label: it belongs to the region
  // even if it fails the threshold, and a tag already there is overwritten.
  label[seedY * stride + seedX] = tag;
  qx[tail] = int16_t(seedX);
  qy[tail++] = int16_t(seedY);
  // Any other mode skips the loop: the seed is still tagged and the box is that pixel, but the
  // count comes out as 0.
  const bool grows = mode == 0 || mode == 1 || mode == 2;
  const int32_t* dx = connectivity == 8 ? i32Dx8 : i32Dx4;
  const int32_t* dy = connectivity == 8 ? i32Dy8 : i32Dy4;
  // Breadth-first: entries head .. tail - 1 wait for their neighbours to be looked at. For a
  // single row 9 9 3 9 9 with mode 0, threshold 5 and the seed at x = 0, x = 1 joins, the 3 stops
  // the growth, and the result is count 2 with x from 0 to 1.
  while (grows && head < tail) {
    const int32_t px = qx[head], py = qy[head];
    ++head;
    for (int32_t k = 0; k < connectivity; ++k) {
      const int32_t nx = px + dx[k], ny = py + dy[k];
      // Must come before the label and data are indexed, since a step off the row's end would
      // otherwise land in the row padding or the next row.
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      L& l = label[ny * stride + nx];
      // Any nonzero label is a wall, this tag from an earlier call included, so regions never
      // overlap and a second call does not pass through pixels already tagged.
      if (l != 0 || !joins(data[ny * stride + nx], threshold, mode)) continue;
      l = tag;
      qx[tail] = int16_t(nx);
      qy[tail++] = int16_t(ny);
      x0 = std::min(x0, nx);
      x1 = std::max(x1, nx);
      y0 = std::min(y0, ny);
      y1 = std::max(y1, ny);
    }
  }
  if (scratch) {
    // Only after the last read of the queues, as the next taker may get the same bytes.
    scratch->used = savedUsed;
  } else {
    MMemFree(pool, qx);
    MMemFree(pool, qy);
  }
  if (minX) *minX = x0;
  if (maxX) *maxX = x1;
  if (minY) *minY = y0;
  if (maxY) *maxY = y1;
  // Queue slots are not reused, so the final tail is the number of pixels tagged by this call,
  // seed included.
  if (count) *count = grows ? int32_t(tail) : 0;
  return 0;
}

// An inclusive box clipped to a map of width x height; false when nothing of
// it lies inside (or the map is empty, or its rows are shorter than width).
struct Box {
  // Both ends belong to the box. The order x0, x1, y0, y1 matters because boxes are built by
  // position.
  int32_t x0, x1, y0, y1;
};
// Changes the box in place. With width 10, x from -3 to 12 becomes 0 to 9, while 12 to 15 becomes
// 12 to 9, which is empty and gives false.
bool clipBox(int32_t width, int32_t height, int32_t stride, Box* b) {
  if (width <= 0 || height <= 0 || stride < width) return false;
  b->x0 = std::max(b->x0, 0);
  b->y0 = std::max(b->y0, 0);
  b->x1 = std::min(b->x1, width - 1);
  b->y1 = std::min(b->y1, height - 1);
  return b->x0 <= b->x1 && b->y0 <= b->y1;
}

// Calls f(offset) for every pixel of the clipped box whose label is tag.
template <typename L, typename F>
void forTagInBox(const L* label, L tag, int32_t width, int32_t height, int32_t stride,
                 Box b, F f) {
  if (!clipBox(width, height, stride, &b)) return;
  for (int32_t y = b.y0; y <= b.y1; ++y)
    for (int32_t x = b.x0; x <= b.x1; ++x) {
      // Widened before the multiplication, so a large map cannot overflow 32 bits. The same offset
      // indexes the label and the caller's map, so both need the same stride.
      const size_t i = size_t(y) * size_t(stride) + size_t(x);
      if (label[i] == tag) f(i);
    }
}

// Paints value over the region's pixels inside the box and leaves the labels alone. A box that
// misses the map changes nothing and still returns 0.
template <typename L>
MRESULT setRegion(uint8_t* map, int32_t width, int32_t height, int32_t stride,
                  uint8_t value, const L* label, L tag, Box b) {
  if (!map || !label) return 2;
  forTagInBox(label, tag, width, height, stride, b, [&](size_t i) { map[i] = value; });
  return 0;
}

// Frees the region's pixels so that growLabel can enter them again. The map is only checked for
// null, never read, but without it the labels stay as they are.
template <typename L>
MRESULT clearTag(const uint8_t* map, int32_t width, int32_t height, int32_t stride,
                 L* label, L tag, Box b) {
  if (!map || !label) return 2;
  forTagInBox(label, tag, width, height, stride, b, [&](size_t i) { label[i] = 0; });
  return 0;
}

// Counts the region's pixels whose mask value is not 255. A region lying wholly on 255 gives 0,
// and so does a box holding none of its pixels.
template <typename L>
int32_t regionInMask(const uint8_t* mask, int32_t width, int32_t height, int32_t stride,
                     const L* label, L tag, Box b) {
  if (!mask || !label) return 2;
  int32_t n = 0;
  forTagInBox(label, tag, width, height, stride, b, [&](size_t i) { n += mask[i] != 255; });
  return n;
}

// Blanks the region in the map but keeps its labels, so the tag can still be used afterwards.
template <typename L>
MRESULT regionToZero(uint8_t* map, int32_t width, int32_t height, int32_t stride,
                     const L* label, L tag, Box b) {
  if (!map || !label) return 2;
  forTagInBox(label, tag, width, height, stride, b, [&](size_t i) { map[i] = 0; });
  return 0;
}

// The exclusive rect [left, right) x [top, bottom) as an inclusive box.
Box boxOf(const FOTREL_RECT& r) {
  // INT32_MIN - 1 would overflow, so that edge is kept as it is and clipBox finds the box empty.
  // Otherwise left 2 and right 5 give columns 2 to 4, and left equal to right gives an empty box.
  return Box{r.left, r.right == INT32_MIN ? INT32_MIN : r.right - 1, r.top,
             r.bottom == INT32_MIN ? INT32_MIN : r.bottom - 1};
}

// Area of the region inside the rect, in pixels; 0 when there is no label map.
template <typename L>
int32_t andMask(FOTREL_RECT rect, const L* label, int32_t width, int32_t height,
                int32_t stride, L tag) {
  if (!label) return 0;
  int32_t n = 0;
  forTagInBox(label, tag, width, height, stride, boxOf(rect), [&](size_t) { ++n; });
  return n;
}

// Like andMask, but a tagged pixel counts only where the map is nonzero, so the result is at most
// andMask's for the same rect.
template <typename L>
int32_t maskAndMask(FOTREL_RECT rect, const uint8_t* map, const L* label, int32_t width,
                    int32_t height, int32_t stride, L tag) {
  if (!map || !label) return 0;
  int32_t n = 0;
  forTagInBox(label, tag, width, height, stride, boxOf(rect), [&](size_t i) { n += map[i] != 0; });
  return n;
}
}  // namespace

// Defines the public overloads for one label type, chosen by the label pointer. The tag converts
// to that type, so 256 passed with byte labels arrives as 0, which growLabel refuses. The
// overloads without width and height use stride as the width and rect.bottom as the height:
// nothing clips the bottom edge there, so the caller must keep it within the map. Each line but
// the last needs its backslash.
#define FOTREL_GROW_NAMES(L)                                                              \
  MRESULT FOTREL_SegRegionGrowLabel(MHandle pool, FOTREL_MEMBLOCK* scratch,               \
                                    const uint8_t* data, int32_t width, int32_t height,   \
                                    int32_t stride, L* label, L tag, int32_t seedX,       \
                                    int32_t seedY, int32_t connectivity,                  \
                                    int32_t threshold, int32_t* minX, int32_t* maxX,      \
                                    int32_t* minY, int32_t* maxY, int32_t mode,           \
                                    int32_t* count) {                                     \
    return growLabel(pool, scratch, data, width, height, stride, label, tag, seedX,       \
                     seedY, connectivity, threshold, minX, maxX, minY, maxY, mode,        \
                     count);                                                              \
  }                                                                                       \
  MRESULT FOTREL_SetRegionGrowLabel(void*, uint8_t* map, int32_t width, int32_t height,   \
                                    int32_t stride, uint8_t value, const L* label,        \
                                    L tag, int32_t x0, int32_t x1, int32_t y0,            \
                                    int32_t y1) {                                         \
    return setRegion(map, width, height, stride, value, label, tag, Box{x0, x1, y0, y1}); \
  }                                                                                       \
  MRESULT FOTREL_SetRegionGrowLabelTag(void*, const uint8_t* map, int32_t width,          \
                                       int32_t height, int32_t stride, L* label, L tag,   \
                                       int32_t x0, int32_t x1, int32_t y0, int32_t y1) {  \
    return clearTag(map, width, height, stride, label, tag, Box{x0, x1, y0, y1});         \
  }                                                                                       \
  int32_t FOTREL_RegionInMask(const uint8_t* mask, int32_t width, int32_t height,         \
                              int32_t stride, const L* label, L tag, int32_t x0,          \
                              int32_t x1, int32_t y0, int32_t y1) {                       \
    return regionInMask(mask, width, height, stride, label, tag, Box{x0, x1, y0, y1});    \
  }                                                                                       \
  MRESULT FOTREL_RegionToZero(uint8_t* map, int32_t width, int32_t height,                \
                              int32_t stride, const L* label, L tag, int32_t x0,          \
                              int32_t x1, int32_t y0, int32_t y1) {                       \
    return regionToZero(map, width, height, stride, label, tag, Box{x0, x1, y0, y1});     \
  }                                                                                       \
  int32_t FOTREL_AndMask(FOTREL_RECT rect, const L* label, int32_t width, int32_t height,  \
                         int32_t stride, L tag) {                                         \
    return andMask(rect, label, width, height, stride, tag);                              \
  }                                                                                       \
  int32_t FOTREL_AndMask(FOTREL_RECT rect, const L* label, int32_t stride, L tag) {       \
    return andMask(rect, label, stride, rect.bottom, stride, tag);                        \
  }                                                                                       \
  int32_t FOTREL_MaskAndMask(FOTREL_RECT rect, const uint8_t* map, const L* label,        \
                             int32_t width, int32_t height, int32_t stride, L tag) {      \
    return maskAndMask(rect, map, label, width, height, stride, tag);                     \
  }                                                                                       \
  int32_t FOTREL_MaskAndMask(FOTREL_RECT rect, const uint8_t* map, const L* label,        \
                             int32_t stride, L tag) {                                     \
    return maskAndMask(rect, map, label, stride, rect.bottom, stride, tag);               \
  }

// The 8-bit labels and the wide labels of calls that may grow more regions
// than a byte can tag.
FOTREL_GROW_NAMES(uint8_t)
FOTREL_GROW_NAMES(uint32_t)
