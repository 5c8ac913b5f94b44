// Seam cut: arc weights, terminal borders, flood fill and the two cuts.
#include "bestshot/fotrelcut.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/mmem.h"

namespace {
// Planes are tested for presence but only pitch[0] for size, as FOTRELcut_weight indexes the three
// planes with that one pitch.
bool imageOk(const PIXB_OFFSCREEN* img) {
  return img && img->width > 0 && img->height > 0 && img->plane[0] && img->plane[1] &&
         img->plane[2] && img->pitch[0] >= img->width;
}

bool sameImages(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b) {
  return imageOk(a) && imageOk(b) && a->width == b->width && a->height == b->height &&
         b->pitch[0] >= a->pitch[0];
}

// Right and bottom are inclusive, so they must stay below w and h; a one-pixel rectangle (left ==
// right, top == bottom) passes.
bool insideImage(const FOTREL_RECT& r, int32_t w, int32_t h) {
  return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
         r.right < w && r.bottom < h;
}

// The grid of the outer rectangle and its gw x gh label map.
struct Cut {
  // There is no destructor: after open() returns 0 the caller must reach finish(), which releases
  // both the graph and the labels.
  GridGraph_2D_4C g;
  uint8_t* labels = nullptr;
  int32_t gw = 0, gh = 0;
  MHandle pool = nullptr;

  // Sizes get + 1 because the rectangle's last column and row are inclusive: 4..20 gives 17 nodes.
  // On failure the graph is already released, so callers just return the code.
  MRESULT open(FOTREL_RECT outer, MHandle p) {
    pool = p;
    gw = outer.right - outer.left + 1;
    gh = outer.bottom - outer.top + 1;
    const MRESULT rc = FOTRELGridGraph_2D_4C_init(&g, gw, gh, pool);
    if (rc) return rc;
    labels = static_cast<uint8_t*>(MMemAlloc(pool, uint32_t(gw) * uint32_t(gh)));
    if (!labels) {
      FOTRELGridGraph_2D_4C_uninit(&g);
      return 4;
    }
    return 0;
  }
  // (j, i) is column and row in the grid; adding the outer rectangle's left and top turns it into
  // image coordinates. The same weight goes in both directions, so the order of the two pixels
  // does not change the cost of separating them.
  void setWeight(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b, FOTREL_RECT o,
                 int32_t j, int32_t i, int32_t dx, int32_t dy) {
    const uint16_t w = FOTRELcut_weight(a, b, a->pitch[0], o.left + j, o.top + i,
                                        o.left + j + dx, o.top + i + dy);
    FOTRELset_neighbor_cap(&g, FOTRELnode_id(&g, j, i), dx, dy, w, w);
  }
  // Steps after the flow: source side, centre component, copy into the mask.
  void finish(uint8_t* mask, int32_t w, int32_t h, FOTREL_RECT inner, FOTREL_RECT o) {
    // Segments are read from the graph, so the labels must be complete before the graph is
    // released below.
    for (int32_t i = 0; i < gh; ++i)
      for (int32_t j = 0; j < gw; ++j)
        labels[i * gw + j] =
            FOTRELget_segment(&g, FOTRELnode_id(&g, j, i)) == 0 ? 255 : 0;
    // The seed is the centre of inner in grid coordinates: inner 10..20 with outer.left 4 gives
    // column 11. If that pixel is not on the source side, the fill clears the map and the mask
    // ends up all 0.
    FOTRELGridGraph_2D_4C_uninit(&g);
    // Out of memory here keeps the whole source side.
    FOTRELflood_fill((inner.left + inner.right) / 2 - o.left,
                     (inner.top + inner.bottom) / 2 - o.top, labels, gw, gh, pool);
    // The mask covers the whole image while the labels cover only the outer rectangle, so the rest
    // is zeroed first and the rows are then placed at their offset.
    std::memset(mask, 0, size_t(w) * size_t(h));
    for (int32_t i = 0; i < gh; ++i)
      std::memcpy(mask + size_t(o.top + i) * w + o.left, labels + size_t(i) * gw,
                  size_t(gw));
    MMemFree(pool, labels);
    labels = nullptr;
  }
};
}  // namespace

// Contrast in either image makes an arc cheap, so the seam prefers to follow existing edges. If
// one plane differs by 10 at both pixels, d = 200: in flat areas the weight is 200 / 6 = 33, with
// a step of 20 in both images 200 / 126 = 1.
uint16_t FOTRELcut_weight(const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                          int32_t pitch, int32_t sx, int32_t sy, int32_t tx, int32_t ty) {
  const size_t s = size_t(sy) * pitch + sx, t = size_t(ty) * pitch + tx;
  uint32_t d = 0;
  int32_t gA = 0, gB = 0;
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t as = a->plane[p][s], at = a->plane[p][t];
    const int32_t bs = b->plane[p][s], bt = b->plane[p][t];
    d += uint32_t((as - bs) * (as - bs) + (at - bt) * (at - bt));
    gA = std::max(gA, std::abs(at - as));
    gB = std::max(gB, std::abs(bt - bs));
  }
  // The + 2 keeps the divisor above zero in flat areas. The largest value is 6 x 255 x 255 / 6 =
  // 65025, which fits 16 bits.
  return uint16_t(d / uint32_t(3 * (gA + gB + 2)));
}

// Walks the four sides separately. A side lying wholly beyond the graph's one-node border is
// skipped, while the sides crossing it are clipped, so a box partly outside the grid still ties
// the nodes it touches.
void set_terminal_rect(GridGraph_2D_4C* g, FOTREL_RECT rect, FOTREL_RECT origin,
                       uint16_t source, uint16_t sink) {
  // Nodes beyond the one-node border do not exist; clamping keeps the loops
  // short whatever the rectangle.
  const int32_t l = rect.left - origin.left, r = rect.right - origin.left;
  const int32_t t = rect.top - origin.top, b = rect.bottom - origin.top;
  // An empty or inverted rectangle sets nothing.
  if (l > r || t > b) return;
  const int32_t x0 = std::max(l, -1), x1 = std::min(r, g->width);
  const int32_t y0 = std::max(t, -1), y1 = std::min(b, g->height);
  for (int32_t x = x0; x <= x1; ++x) {
    if (t >= -1 && t <= g->height)
      FOTRELset_terminal_cap(g, FOTRELnode_id(g, x, t), source, sink);
    if (b >= -1 && b <= g->height)
      FOTRELset_terminal_cap(g, FOTRELnode_id(g, x, b), source, sink);
  }
  for (int32_t y = y0; y <= y1; ++y) {
    if (l >= -1 && l <= g->width)
      FOTRELset_terminal_cap(g, FOTRELnode_id(g, l, y), source, sink);
    if (r >= -1 && r <= g->width)
      FOTRELset_terminal_cap(g, FOTRELnode_id(g, r, y), source, sink);
  }
}

// Pixels are marked (1) when queued and filled (255) once their run is
// walked, so the queue holds each pixel at most once: width x height entries.
MRESULT FOTRELflood_fill(int32_t seedX, int32_t seedY, uint8_t* map, int32_t width,
                         int32_t height, MHandle pool) {
  // The 32767 limit lets x and y share one int32_t queue entry, and it keeps n * 4 within 32 bits.
  if (!map || width < 1 || height < 1 || width > 32767 || height > 32767) return 2;
  const uint32_t n = uint32_t(width) * uint32_t(height);
  uint8_t* out = static_cast<uint8_t*>(MMemAlloc(pool, n));
  int32_t* queue = static_cast<int32_t*>(MMemAlloc(pool, n * 4u));
  if (!out || !queue) {
    MMemFree(pool, out);
    MMemFree(pool, queue);
    return 4;
  }
  std::memset(out, 0, n);
  uint32_t head = 0, tail = 0;
  // Without a seed on a 255 pixel the queue stays empty, out stays zero and the map is cleared;
  // that still returns 0.
  const bool seeded = seedX >= 0 && seedY >= 0 && seedX < width && seedY < height &&
                      map[size_t(seedY) * width + seedX] == 255;
  if (seeded) {
    out[size_t(seedY) * width + seedX] = 1;
    // Column in the high half, row in the low 16 bits: (3, 5) is stored as 196613.
    queue[tail++] = (seedX << 16) | seedY;
  }
  while (head < tail) {
    const int32_t x = queue[head] >> 16, y = queue[head] & 0xFFFF;
    ++head;
    const uint8_t* in = map + size_t(y) * width;
    uint8_t* row = out + size_t(y) * width;
    // Several pixels of one run may be queued from the row above or below; the first one popped
    // fills the run and the others stop here.
    if (row[x] == 255) continue;
    // Steps back to the left end of the run, then fills to its right end, so [e, i) is the
    // complete run of 255 pixels around x.
    int32_t e = x;
    while (e > 0 && in[e - 1] == 255) --e;
    int32_t i = e;
    for (; i < width && in[i] == 255; ++i) row[i] = 255;
    for (int32_t ny = y - 1; ny <= y + 1; ny += 2) {
      if (ny < 0 || ny >= height) continue;
      const uint8_t* nin = map + size_t(ny) * width;
      uint8_t* nout = out + size_t(ny) * width;
      for (int32_t k = e; k < i; ++k) {
        // Pixels already marked or filled are passed over, which is what bounds the queue to n
        // entries.
        if (nin[k] != 255 || nout[k]) continue;
        nout[k] = 1;
        queue[tail++] = (k << 16) | ny;
      }
    }
  }
  // The map is input until the queue is empty, so the result is built apart and copied last. Each
  // mark of 1 has become 255 by now, because its pixel was popped and its run filled.
  std::memcpy(map, out, n);
  MMemFree(pool, queue);
  MMemFree(pool, out);
  return 0;
}

MRESULT FOTRELPortionCut2(uint8_t* mask, const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                          FOTREL_RECT inner, FOTREL_RECT outer,
                          const int32_t (*obstacles)[4], int32_t obstacleCount,
                          MHandle pool) {
  // Only outer is checked against the image; inner and the obstacles are clipped by
  // set_terminal_rect instead.
  if (!mask || !sameImages(a, b) || !insideImage(outer, a->width, a->height) ||
      obstacleCount < 0 || (obstacleCount > 0 && !obstacles))
    return 2;
  Cut cut;
  const MRESULT rc = cut.open(outer, pool);
  if (rc) return rc;
  // Each node sets its arcs down and right only; setWeight covers both directions, so each
  // neighbouring pair is handled once.
  for (int32_t i = 0; i < cut.gh; ++i)
    for (int32_t j = 0; j < cut.gw; ++j) {
      if (i < cut.gh - 1) cut.setWeight(a, b, outer, j, i, 0, 1);
      if (j < cut.gw - 1) cut.setWeight(a, b, outer, j, i, 1, 0);
    }
  set_terminal_rect(&cut.g, outer, outer, 0, FOTREL_TERMINAL_CAP);
  for (int32_t k = 0; k < obstacleCount; ++k) {
    const FOTREL_RECT o{obstacles[k][0], obstacles[k][1], obstacles[k][2], obstacles[k][3]};
    // Only the border of an obstacle is tied to the sink, not the nodes inside it.
    set_terminal_rect(&cut.g, o, outer, 0, FOTREL_TERMINAL_CAP);
  }
  set_terminal_rect(&cut.g, inner, outer, FOTREL_TERMINAL_CAP, 0);
  FOTRELcompute_maxflow(&cut.g);
  cut.finish(mask, a->width, a->height, inner, outer);
  return 0;
}

MRESULT FOTRELPortionCut3(int32_t* weak, uint8_t* mask, const uint8_t* allowed,
                          const PIXB_OFFSCREEN* a, const PIXB_OFFSCREEN* b,
                          FOTREL_RECT inner, FOTREL_RECT outer, MHandle pool) {
  // Cleared before the checks, so the error returns below leave 0.
  if (weak) *weak = 0;
  if (!mask || !allowed || !sameImages(a, b) || !insideImage(outer, a->width, a->height))
    return 2;
  Cut cut;
  const MRESULT rc = cut.open(outer, pool);
  if (rc) return rc;
  const int32_t gw = cut.gw, gh = cut.gh, w = a->width;
  // The labels serve first as a scratch map of inner's border nodes; finish() overwrites them with
  // the cut.
  std::memset(cut.labels, 0, size_t(gw) * size_t(gh));
  const int32_t l = inner.left - outer.left, r = inner.right - outer.left;
  const int32_t t = inner.top - outer.top, bt = inner.bottom - outer.top;
  for (int32_t i = 0; i < gh; ++i)
    for (int32_t j = 0; j < gw; ++j) {
      const bool onRows = (i == t || i == bt) && j >= l && j <= r;
      const bool onCols = (j == l || j == r) && i >= t && i <= bt;
      if (onRows || onCols) cut.labels[i * gw + j] = 255;
    }
  // Does no bounds check: callers must keep (j, i) inside the grid.
  auto ok = [&](int32_t j, int32_t i) {
    return allowed[size_t(outer.top + i) * w + outer.left + j] == 255;
  };
  for (int32_t i = 0; i < gh; ++i)
    for (int32_t j = 0; j < gw; ++j) {
      // A pixel that is not allowed gets neither arcs nor terminals.
      if (!ok(j, i)) continue;
      if (i < gh - 1 && ok(j, i + 1)) cut.setWeight(a, b, outer, j, i, 0, 1);
      if (j < gw - 1 && ok(j + 1, i)) cut.setWeight(a, b, outer, j, i, 1, 0);
      const int32_t node = FOTRELnode_id(&cut.g, j, i);
      if (cut.labels[i * gw + j]) FOTRELset_terminal_cap(&cut.g, node, FOTREL_TERMINAL_CAP, 0);
      const bool edge = i == 0 || i == gh - 1 || j == 0 || j == gw - 1;
      // The sink border is the grid edge plus the allowed pixels that touch a disallowed one. edge
      // is tested first, so ok() is not called with a neighbour outside the grid.
      if (edge || !ok(j - 1, i) || !ok(j + 1, i) || !ok(j, i - 1) || !ok(j, i + 1))
        FOTRELset_terminal_cap(&cut.g, node, 0, FOTREL_TERMINAL_CAP);
    }
  FOTRELcompute_maxflow(&cut.g);
  // Must come before finish(), which releases the graph. With 10 paths a flow of 19 is weak and 20
  // is not; with no paths 0 < 0 is false and weak stays 0.
  if (weak)
    *weak = int64_t(FOTRELget_flow(&cut.g)) < 2 * int64_t(cut.g.augmentations) ? 1 : 0;
  cut.finish(mask, w, a->height, inner, outer);
  return 0;
}

int32_t FOTRELimage_Blur_Metrics(const PIXB_OFFSCREEN* image, FOTREL_RECT rect) {
  if (!image || !image->plane[0] || rect.bottom - rect.top < 2) return 0;
  if (!insideImage(rect, image->width, image->height)) return 0;
  const uint8_t* p = image->plane[0];
  const int32_t pitch = image->pitch[0];
  uint64_t f = 0, n = 0;
  // The outermost ring of rect is left out, so the central differences read pixels of rect only.
  for (int32_t y = rect.top + 1; y <= rect.bottom - 1; ++y)
    for (int32_t x = rect.left + 1; x <= rect.right - 1; ++x) {
      const int32_t gx = p[y * pitch + x + 1] - p[y * pitch + x - 1];
      const int32_t gy = p[(y + 1) * pitch + x] - p[(y - 1) * pitch + x];
      f += uint64_t(gx * gx + gy * gy);
      ++n;
    }
  // A rectangle under three columns has no inner pixels; n = 1 avoids the division by zero and
  // gives 0.
  if (n == 0) n = 1;
  // Mean rounded to nearest: f = 10 over n = 4 gives 24 / 8 = 3.
  return int32_t(std::min<uint64_t>(10000, (n + 2 * f) / (2 * n)));
}
