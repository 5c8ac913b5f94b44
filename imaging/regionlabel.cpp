/*
 * Turns connected areas of pixels into numbered records plus a label map, in two ways. The
 * byte-map labeller joins horizontal runs in a union-find table under provisional labels that
 * count down, and AdjustIndexList then folds the table into records. The in-place labeller goes
 * pixel by pixel over the set's own map, keeps its merge links in the records' index fields and
 * packs the surviving roots to the front. Compaction later drops records that a caller has marked
 * with index -1 and rewrites the map to match. Working tables are taken before records or labels
 * change.
 */
#include "imaging/regionlabel.h"

#include "imaging/regionscratch.h"
#include "platform/mmem.h"

namespace {

inline int16_t s16(int32_t v) { return static_cast<int16_t>(v); }

// Opens a root entry (parent 0) holding one run. All fields are set because labelRows clears
// nothing but the parent of entry 0.
void newRun(TRegionRun& e, int32_t xL, int32_t xR, int32_t y) {
  e.parent = 0;
  e.area = xR - xL + 1;
  e.xmin = s16(xL);
  e.xmax = s16(xR);
  e.ymin = e.ymax = s16(y);
}

// ymin needs no test and ymax is simply overwritten: rows arrive from top to bottom, so y is never
// above the entry's first row.
void growRun(TRegionRun& e, int32_t xL, int32_t xR, int32_t y) {
  e.area += xR - xL + 1;
  if (xL < e.xmin) e.xmin = s16(xL);
  if (xR > e.xmax) e.xmax = s16(xR);
  e.ymax = s16(y);
}

int32_t rootOf(const TRegionRun* runs, int32_t l) {
  while (runs[l].parent != 0) l = runs[l].parent;
  return l;
}

// Label a run [xL, xR] of row y from the neighbour stretches listed in nbr.
// `next` is the next free provisional label (0 when none is left).
int32_t labelFor(TRegionRun* runs, const int32_t* nbr, int32_t listed,
                 int32_t xL, int32_t xR, int32_t y, int32_t* next) {
  if (listed == 0) {
    // Once the labels are used up a new area gets 0 and stays background, while runs touching a
    // labelled area are still taken in.
    if (*next <= 0) return 0;
    const int32_t l = (*next)--;
    newRun(runs[l], xL, xR, y);
    return l;
  }
  // The one neighbour may be a merged entry and not a root. Growing it still works, since
  // AdjustIndexList adds the area and box of merged entries to their root's region.
  if (listed == 1) {
    growRun(runs[nbr[0]], xL, xR, y);
    return nbr[0];
  }
  // The largest root wins, so a parent has a higher number than its children, the order
  // AdjustIndexList depends on. With separate roots 7 and 9 above the run, entry 7 gets parent 9
  // and the run goes to 9.
  int32_t e = 0;
  for (int32_t i = 0; i < listed; ++i) {
    const int32_t r = rootOf(runs, nbr[i]);
    if (r > e) e = r;
  }
  for (int32_t i = listed - 1; i >= 0; --i) {
    // Hangs each entry of the old chain straight under e. Stopping at e keeps its own parent 0;
    // otherwise it would link to itself and rootOf would never end.
    for (int32_t l = nbr[i]; l < e && l != 0;) {
      const int32_t up = runs[l].parent;
      runs[l].parent = e;
      l = up;
    }
  }
  growRun(runs[e], xL, xR, y);
  return e;
}

// Runs of each row from right to left, joined to the labels of the row above.
int32_t labelRows(TRegionLabel* set, const uint8_t* map, int32_t connectivity,
                  uint8_t value, int32_t relabel, int32_t* nbr, TRegionRun* runs) {
  const int32_t w = set->width, h = set->height;
  int16_t* lm = set->labelMap;
  for (int32_t i = 0; i < w * h; ++i) lm[i] = 0;
  runs[0].parent = 0;
  // Provisional labels go from capacity - 1 down to 1, as entry 0 stands for background.
  int32_t next = set->capacity - 1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = map + static_cast<ptrdiff_t>(set->y0 + y) * set->stride + set->x0;
    int16_t* lrow = lm + static_cast<ptrdiff_t>(y) * w;
    const int16_t* above = lrow - w;
    for (int32_t x = w - 1; x >= 0;) {
      if (row[x] != value) { --x; continue; }
      const int32_t xR = x;
      while (x >= 0 && row[x] == value) --x;
      const int32_t xL = x + 1;
      int32_t listed = 0;
      if (y > 0) {
        int32_t a = xL, b = xR;
        // Diagonal contact widens the window by a column on both sides, cut to the row: a run over
        // 3 to 5 looks at 2 to 6.
        if (connectivity != 4) {
          a = xL > 0 ? xL - 1 : 0;
          b = xR < w - 1 ? xR + 1 : w - 1;
        }
        for (int32_t j = a; j <= b; ++j) {
          // Takes the label where a stretch begins in the window. A stretch above is one run with
          // one label, so its other pixels add nothing; two stretches may still list the same
          // label.
          if (above[j] != 0 && (j == a || above[j - 1] == 0)) nbr[listed++] = above[j];
        }
      }
      const int32_t l = labelFor(runs, nbr, listed, xL, xR, y, &next);
      for (int32_t j = xL; j <= xR; ++j) lrow[j] = s16(l);
    }
  }
  // next + 1 is the lowest label handed out. After the call parent no longer links entries but
  // holds the final region number, which the relabelling below looks up.
  const int32_t count = AdjustIndexList(set->regions, runs, next + 1, set->capacity);
  if (relabel) {
    for (int32_t i = 0; i < w * h; ++i)
      if (lm[i] != 0) lm[i] = s16(runs[lm[i]].parent);
  }
  return count;
}

bool labelArgsOk(const TRegionLabel* set, const uint8_t* map) {
  return set && map && set->regions && set->labelMap && set->width > 0 &&
         set->height > 0 && set->capacity > 1;
}

uint32_t labelRoom(const TRegionLabel* set) {
  return static_cast<uint32_t>(set->width) * 4u +
         static_cast<uint32_t>(set->capacity) * sizeof(TRegionRun);
}

int32_t labelWith(TRegionLabel* set, const uint8_t* map, int32_t connectivity,
                  int32_t value, int32_t relabel, uint8_t* room) {
  int32_t* nbr = reinterpret_cast<int32_t*>(room);
  TRegionRun* runs = reinterpret_cast<TRegionRun*>(room + static_cast<uint32_t>(set->width) * 4u);
  return labelRows(set, map, connectivity, static_cast<uint8_t>(value), relabel, nbr, runs);
}

// The compaction over a table of count entries.
void compact(TRegionLabel* set, int32_t* table) {
  // The table maps an old label to its new one, 0 for a dropped record. With the middle one of
  // three records deleted it is {1, 0, 2}: label 3 becomes 2, label 2 becomes background, as does
  // a label above count.
  const int32_t count = set->count;
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    table[k] = 0;
    if (set->regions[k].index < 0) continue;
    // n never passes k, so a record lands on a slot that has already been read.
    if (n != k) set->regions[n] = set->regions[k];
    set->regions[n].index = n;
    table[k] = ++n;
  }
  const int32_t px = set->width * set->height;
  for (int32_t i = 0; i < px; ++i) {
    const int32_t v = set->labelMap[i];
    if (v > 0) set->labelMap[i] = s16(v <= count ? table[v - 1] : 0);
  }
  set->count = n;
}

// Root of record r in the in-place labeller: merged records hold ~root.
int32_t selfRoot(const TRegion* regions, int32_t r) {
  while (regions[r].index < 0) r = ~regions[r].index;
  return r;
}

// Takes one point into the box. A merge calls it with two opposite corners of the other box, which
// covers all of that box.
void widen(TRegion& g, int32_t x, int32_t y) {
  if (x < g.left) g.left = x;
  if (x > g.right) g.right = x;
  if (y < g.top) g.top = y;
  if (y > g.bottom) g.bottom = y;
}

// One pixel of the in-place labeller. While labelling, a value v > 0 at an
// already visited pixel names record v - 1; unvisited pixels still hold the
// caller's marks.
void selfVisit(TRegionLabel* set, int32_t x, int32_t y, bool eight, int32_t* count) {
  const int32_t w = set->width;
  TRegion* g = set->regions;
  int16_t& v = set->labelMap[y * w + x];
  if (v == 0) return;
  int32_t roots[4];
  int32_t nroots = 0;
  // The first two are the 4-neighbours. All four come earlier in row order, so they no longer hold
  // the caller's marks.
  const int32_t nx[4] = {x - 1, x, x - 1, x + 1};
  const int32_t ny[4] = {y, y - 1, y - 1, y - 1};
  for (int32_t n = 0; n < (eight ? 4 : 2); ++n) {
    if (nx[n] < 0 || ny[n] < 0 || nx[n] >= w) continue;
    const int32_t nv = set->labelMap[ny[n] * w + nx[n]];
    if (nv <= 0 || nv > *count) continue;
    const int32_t r = selfRoot(g, nv - 1);
    bool seen = false;
    // Neighbours often share a root; a losing root listed twice would have its area added twice in
    // the merge.
    for (int32_t i = 0; i < nroots; ++i) seen = seen || roots[i] == r;
    if (!seen) roots[nroots++] = r;
  }
  if (nroots == 0) {
    // No record left: the pixel becomes background, so no stale mark is
    // read as a label later.
    if (*count >= set->capacity) { v = 0; return; }
    TRegion& o = g[*count];
    o.area = 1;
    o.index = *count;
    o.left = o.right = x;
    o.top = o.bottom = y;
    v = s16(++*count);
    return;
  }
  // The smallest root survives. The others hand over area and box and then hold ~r, which is
  // negative even for record 0 (~0 is -1), so selfRoot can tell a link from a root's own index.
  int32_t r = roots[0];
  for (int32_t i = 1; i < nroots; ++i) if (roots[i] < r) r = roots[i];
  for (int32_t i = 0; i < nroots; ++i) {
    if (roots[i] == r) continue;
    TRegion& o = g[roots[i]];
    g[r].area += o.area;
    widen(g[r], o.left, o.top);
    widen(g[r], o.right, o.bottom);
    o.index = ~r;
  }
  g[r].area += 1;
  widen(g[r], x, y);
  v = s16(r + 1);
}

// The roots move to the front in their order; the label map follows through
// pos (count entries). Returns the number of roots.
int32_t selfCompact(TRegionLabel* set, int32_t count, int32_t* pos) {
  TRegion* g = set->regions;
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t r = selfRoot(g, k);
    if (r != k) g[k].index = ~r;
    // With record 1 merged into 0 and record 2 a root, pos is {0, -1, 1}: label 3 becomes 2 and
    // record 2 moves to slot 1.
    pos[k] = r == k ? n++ : -1;
  }
  int16_t* lm = set->labelMap;
  // Has to run before the records move, because selfRoot follows links by their old slots.
  for (int32_t i = 0; i < set->width * set->height; ++i)
    if (lm[i] > 0) lm[i] = s16(pos[selfRoot(g, lm[i] - 1)] + 1);
  for (int32_t k = 0; k < count; ++k) {
    if (pos[k] < 0) continue;
    if (pos[k] != k) g[pos[k]] = g[k];
    g[pos[k]].index = pos[k];
  }
  return n;
}

}  // namespace

MRESULT ZELKTRegionLabel_Init(MHandle context, TRegionLabel* set, int32_t x0,
                              int32_t y0, int32_t width, int32_t height,
                              int32_t stride, int32_t sourceHeight,
                              int32_t capacity) {
  if (!set) return MRC_INVALID_PARAM;
  // Cleared ahead of the checks, so Clear finds nothing to free after a refused or failed call.
  // Blocks the set already owns are not freed here; clear a used set first.
  set->regions = nullptr;
  set->labelMap = nullptr;
  set->count = 0;
  if (capacity < 1 || capacity > TREGION_MAX_CAPACITY || width < 0 || height < 0 ||
      width > TREGION_MAX_SIDE || height > TREGION_MAX_SIDE)
    return MRC_INVALID_PARAM;
  const uint32_t recBytes = static_cast<uint32_t>(capacity) * sizeof(TRegion);
  const uint32_t mapBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2u;
  TRegion* regions = static_cast<TRegion*>(MMemAlloc(context, recBytes));
  int16_t* labels = static_cast<int16_t*>(MMemAlloc(context, mapBytes ? mapBytes : 2u));
  if (!regions || !labels) {
    if (regions) MMemFree(context, regions);
    if (labels) MMemFree(context, labels);
    return MRC_NO_MEMORY;
  }
  MMemSet(regions, 0, recBytes);
  set->regions = regions;
  set->labelMap = labels;
  set->x0 = x0;
  set->y0 = y0;
  set->width = width;
  set->height = height;
  set->stride = stride;
  set->sourceHeight = sourceHeight;
  set->capacity = capacity;
  return MRC_OK;
}

void ZELKTRegionLabel_Clear(MHandle context, TRegionLabel* set) {
  if (!set) return;
  if (set->labelMap) MMemFree(context, set->labelMap);
  if (set->regions) MMemFree(context, set->regions);
  set->labelMap = nullptr;
  set->regions = nullptr;
}

// Going down from the highest label meets a root before the entries merged into it. With entries 9
// to 7 and 8 linked to 9, entry 9 becomes region 1, 8 is folded into it and 7 becomes region 2.
int32_t AdjustIndexList(TRegion* regions, TRegionRun* runs, int32_t lastEntry,
                        int32_t entryCount) {
  int32_t a = 1;
  for (int32_t i = entryCount - 1; i >= lastEntry && i > 0; --i) {
    TRegionRun& e = runs[i];
    if (e.parent == 0) {
      e.parent = a;
      TRegion& g = regions[a - 1];
      g.area = e.area;
      g.index = a - 1;
      g.left = e.xmin;
      g.top = e.ymin;
      g.right = e.xmax;
      g.bottom = e.ymax;
      ++a;
    } else {
      // The parent was handled earlier in this loop, so its parent field already holds a region
      // number.
      const int32_t r = runs[e.parent].parent;
      e.parent = r;
      TRegion& g = regions[r - 1];
      g.area += e.area;
      if (e.xmin < g.left) g.left = e.xmin;
      if (e.ymin < g.top) g.top = e.ymin;
      if (e.xmax > g.right) g.right = e.xmax;
      if (e.ymax > g.bottom) g.bottom = e.ymax;
    }
  }
  return a - 1;
}

int32_t ZELKTRegionLabel_RegionLabel(MHandle context, TRegionLabel* set,
                                     const uint8_t* map, int32_t connectivity,
                                     int32_t value, int32_t relabel) {
  if (!labelArgsOk(set, map)) {
    if (set) set->count = 0;
    return 0;
  }
  ScratchRoom room(context, nullptr);
  uint8_t* p = room.take(labelRoom(set));
  if (!p) {
    set->count = 0;
    return -MRC_NO_MEMORY;
  }
  set->count = labelWith(set, map, connectivity, value, relabel, p);
  return set->count;
}

// Same labelling as the ZELK call, but the result is a status and the number of regions is left in
// set->count.
MRESULT FOTRELTRegionLabel_RegionLabel(MHandle context, TRegionScratch* scratch,
                                       TRegionLabel* set, const uint8_t* map,
                                       int32_t connectivity, int32_t value,
                                       int32_t relabel) {
  if (!labelArgsOk(set, map)) {
    if (set) set->count = 0;
    return MRC_INVALID_PARAM;
  }
  ScratchRoom room(context, scratch);
  uint8_t* p = room.take(labelRoom(set));
  if (!p) {
    set->count = 0;
    return MRC_NO_MEMORY;
  }
  set->count = labelWith(set, map, connectivity, value, relabel, p);
  return MRC_OK;
}

int32_t ZELKTRegionLabel_RegionLabel_Self(MHandle context, TRegionLabel* set,
                                          int32_t connectivity) {
  if (!set || !set->regions || !set->labelMap) return 0;
  ScratchRoom room(context, nullptr);
  int32_t* pos = reinterpret_cast<int32_t*>(room.take(static_cast<uint32_t>(set->capacity) * 4u));
  if (!pos) {
    set->count = 0;
    return -MRC_NO_MEMORY;
  }
  // Rows top to bottom and columns left to right: selfVisit reads the left pixel and the row above
  // as finished labels.
  int32_t count = 0;
  for (int32_t y = 0; y < set->height; ++y)
    for (int32_t x = 0; x < set->width; ++x) selfVisit(set, x, y, connectivity == 8, &count);
  set->count = selfCompact(set, count, pos);
  return set->count;
}

MRESULT ZELKResetRegionLabel(MHandle context, TRegionLabel* set) {
  return FOTRELResetRegionLabel(context, nullptr, set);
}

MRESULT FOTRELResetRegionLabel(MHandle context, TRegionScratch* scratch,
                               TRegionLabel* set) {
  if (!set || set->count <= 0) return MRC_OK;
  if (set->count > set->capacity) return MRC_INVALID_PARAM;
  ScratchRoom room(context, scratch);
  int32_t* table = reinterpret_cast<int32_t*>(room.take(static_cast<uint32_t>(set->count) * 4u));
  if (!table) return MRC_NO_MEMORY;
  compact(set, table);
  return MRC_OK;
}

// Averages the label's pixels with 64-bit sums and drops the fraction: columns 2, 3 and 5 give 10
// / 3 = 3.
void CalcCentroid(TRegionLabel* set, int32_t index) {
  if (!set || index < 0 || index >= set->count) return;
  TRegion& g = set->regions[index];
  const int32_t label = g.index + 1;
  int64_t sx = 0, sy = 0, n = 0;
  const int32_t l = g.left < 0 ? 0 : g.left, t = g.top < 0 ? 0 : g.top;
  const int32_t r = g.right >= set->width ? set->width - 1 : g.right;
  const int32_t b = g.bottom >= set->height ? set->height - 1 : g.bottom;
  for (int32_t y = t; y <= b; ++y) {
    const int16_t* row = set->labelMap + static_cast<ptrdiff_t>(y) * set->width;
    for (int32_t x = l; x <= r; ++x) {
      if (row[x] != label) continue;
      sx += x;
      sy += y;
      ++n;
    }
  }
  if (n > 0) {
    g.centroidX = static_cast<int32_t>(sx / n);
    g.centroidY = static_cast<int32_t>(sy / n);
  } else {
    // No pixel of the label: the box centre.
    g.centroidX = (g.left + g.right) / 2;
    g.centroidY = (g.top + g.bottom) / 2;
  }
  // ZELKIsRegionSimilar tests this flag and skips the calculation when it is set.
  g.centroidValid = 1;
}
