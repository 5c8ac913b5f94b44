// Manual mode: one object per walker. A difference region of the result
// against the reference can hold several walkers (side by side, or joined
// by what a shake leaves between them); the reference's own motion regions
// tell them apart, and such a region is shared out among them (each pixel to
// the walker it is reached from first inside the region).
#include "objremove/manualobj.h"

#include "imaging/diffmap.h"
#include "objremove/orintmath.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kSeedCapacity = 1000;
constexpr int32_t kLeastSeed = 20;

// Objects a walker's motion region is counted in at most: one that reaches
// into more is left to the first of them.
constexpr int32_t kSeedObjects = 8;

struct SplitWork {
  uint8_t* seedMap;   // w x h: 255 where the reference moves
  int16_t* owner;     // w x h: seed label of each pixel of a shared object
  int32_t* queue;     // w x h
  int32_t* seedObjects;  // seed label -> the objects it reaches into, kSeedObjects each
  int32_t* seedCount;    // seed label -> how many (0: too small to be a walker)
  int32_t* seedNew;      // seed label -> new object label
  int32_t* objectSeeds;  // object label -> walkers in it
  uint8_t* shared;       // object label -> 1 when shared out among its walkers
  int32_t* objectNew;    // object label -> new object label
  TRegionLabel seeds;
};

void release(MHandle m, SplitWork* s) {
  void* blocks[] = {s->seedMap,   s->owner,       s->queue,  s->seedObjects, s->seedCount,
                    s->seedNew,   s->objectSeeds, s->shared, s->objectNew};
  for (void* b : blocks)
    if (b) MMemFree(m, b);
  ZELKTRegionLabel_Clear(m, &s->seeds);
}

bool reaches(const SplitWork* s, int32_t seed, int32_t object) {
  for (int32_t j = 0; j < s->seedCount[seed]; ++j)
    if (s->seedObjects[seed * kSeedObjects + j] == object) return true;
  return false;
}

void* zeroed(MHandle m, uint32_t bytes) {
  void* p = MMemAlloc(m, bytes ? bytes : 1);
  if (p) MMemSet(p, 0, bytes);
  return p;
}

// The reference's motion, in reduced manual-image coordinates (the mask is
// the reference frame's, before the crop), objects or not: a walker whose
// figure the difference shows in two regions is one motion region.
void seedMap(const FrameSelector* f, int32_t N, int32_t w, int32_t h, uint8_t* out) {
  const PIXB_OFFSCREEN* motion = f->motionMasks[f->referenceIndex];
  const int32_t ox = f->cropRect.left / N, oy = f->cropRect.top / N;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t mx = x + ox, my = y + oy;
      const bool moves = mx < motion->width && my < motion->height &&
                         motion->plane[0][static_cast<size_t>(my) * motion->pitch[0] + mx] != 0;
      out[y * w + x] = moves ? 255 : 0;
    }
}

// Two walkers whose figures touch (a hand against a coat, feet against a
// head) are one motion region, whose mask is wider than either figure;
// their bodies are not one: the seeds are the motion where the reference
// shows a figure the result does not (more than kFigureLevel apart), taken
// in by kTouchDepth pixels on every side (8-connected), which parts two
// figures where they only touch and leaves each body whole. tmp: w x h.
constexpr int32_t kFigureLevel = 20;
constexpr int32_t kTouchDepth = 2;

void partTouching(uint8_t* map, uint8_t* tmp, int32_t w, int32_t h) {
  for (int32_t pass = 0; pass < kTouchDepth; ++pass) {
    MMemCpy(tmp, map, static_cast<uint32_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        if (!tmp[y * w + x]) continue;
        bool inside = x > 0 && y > 0 && x + 1 < w && y + 1 < h;
        for (int32_t dy = -1; dy <= 1 && inside; ++dy)
          for (int32_t dx = -1; dx <= 1 && inside; ++dx) inside = tmp[(y + dy) * w + x + dx] != 0;
        if (!inside) map[y * w + x] = 0;
      }
  }
}

MRESULT figureSeeds(const FrameSelector* f, const PIXB_OFFSCREEN* manual, const PIXB_OFFSCREEN* result,
                    uint8_t* map, int32_t w, int32_t h) {
  if (!manual || !result || manual->width != w || manual->height != h || result->width != w ||
      result->height != h)
    return MRC_OK;
  const uint32_t px = static_cast<uint32_t>(w) * h;
  auto* tmp = static_cast<uint8_t*>(MMemAlloc(f->memory, px));
  if (!tmp) return MRC_NO_MEMORY;
  ZELKCalColorDiffMapBW_Pt_2threshold_RUQ(manual, result, tmp, w, 0, 0, kFigureLevel);
  for (uint32_t p = 0; p < px; ++p) map[p] = map[p] && tmp[p] ? 255 : 0;
  partTouching(map, tmp, w, h);
  MMemFree(f->memory, tmp);
  return MRC_OK;
}

// Each pixel of an object holding two walkers or more goes to the walker
// reached first from inside the object (4-connected steps).
void shareOut(const TRegionLabel* set, SplitWork* s, int32_t w, int32_t h) {
  const int16_t* labels = set->labelMap;
  int32_t head = 0, tail = 0;
  for (int32_t p = 0; p < w * h; ++p) {
    const int32_t seed = s->seeds.labelMap[p];
    if (seed > 0 && s->seedCount[seed] > 0 && s->shared[labels[p]]) {
      s->owner[p] = static_cast<int16_t>(seed);
      s->queue[tail++] = p;
    }
  }
  while (head < tail) {
    const int32_t p = s->queue[head++], x = p % w, y = p / w;
    const int32_t next[4] = {x > 0 ? p - 1 : -1, x + 1 < w ? p + 1 : -1, y > 0 ? p - w : -1,
                             y + 1 < h ? p + w : -1};
    for (int32_t q : next) {
      if (q < 0 || s->owner[q] || labels[q] != labels[p]) continue;
      s->owner[q] = s->owner[p];
      s->queue[tail++] = q;
    }
  }
}

// Region records of the renumbered label map.
void describe(TRegionLabel* set, int32_t count, int32_t w, int32_t h) {
  for (int32_t i = 0; i < count; ++i) {
    set->regions[i] = TRegion{};
    set->regions[i].index = i;
    set->regions[i].left = w;
    set->regions[i].top = h;
    set->regions[i].right = -1;
    set->regions[i].bottom = -1;
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t l = set->labelMap[y * w + x];
      if (l < 1) continue;
      TRegion& g = set->regions[l - 1];
      ++g.area;
      g.left = mini(g.left, x);
      g.right = maxi(g.right, x);
      g.top = mini(g.top, y);
      g.bottom = maxi(g.bottom, y);
    }
  set->count = count;
}

// The walkers (motion regions of half the size the removal counts as a
// person, at least: smaller ones are a shake's or a shadow's residue) and
// the objects each reaches into. An object is shared out when it holds two
// walkers or more, or a walker that reaches into another object too (its
// figure split between a region of its own and one of what the shake left).
MRESULT countWalkers(ZELK_ENGINE* e, SplitWork* s, int32_t w, int32_t h, const PIXB_OFFSCREEN* manual,
                     const PIXB_OFFSCREEN* result) {
  FrameSelector* f = e->selector;
  const TRegionLabel* set = f->objectSet;
  const uint32_t px = static_cast<uint32_t>(w) * h;
  seedMap(f, e->ratio, w, h, s->seedMap);
  if (figureSeeds(f, manual, result, s->seedMap, w, h) != MRC_OK) return MRC_NO_MEMORY;
  if (ZELKTRegionLabel_Init(f->memory, &s->seeds, 0, 0, w, h, w, h, kSeedCapacity) != MRC_OK ||
      ZELKTRegionLabel_RegionLabel(f->memory, &s->seeds, s->seedMap, 8, 255, 1) < 0)
    return MRC_NO_MEMORY;
  const uint32_t n = static_cast<uint32_t>(s->seeds.count) + 1;
  s->seedObjects = static_cast<int32_t*>(zeroed(f->memory, n * kSeedObjects * sizeof(int32_t)));
  s->seedCount = static_cast<int32_t*>(zeroed(f->memory, n * sizeof(int32_t)));
  s->seedNew = static_cast<int32_t*>(zeroed(f->memory, n * sizeof(int32_t)));
  if (!s->seedObjects || !s->seedCount || !s->seedNew) return MRC_NO_MEMORY;
  const int32_t least = maxi(kLeastSeed, static_cast<int32_t>(px / 800));
  for (uint32_t p = 0; p < px; ++p) {
    const int32_t seed = s->seeds.labelMap[p], o = set->labelMap[p];
    if (seed < 1 || o < 1 || s->seeds.regions[seed - 1].area < least || reaches(s, seed, o) ||
        s->seedCount[seed] == kSeedObjects)
      continue;
    s->seedObjects[seed * kSeedObjects + s->seedCount[seed]++] = o;
    ++s->objectSeeds[o];
  }
  for (int32_t o = 1; o <= set->count; ++o) s->shared[o] = s->objectSeeds[o] > 1;
  for (uint32_t k = 1; k < n; ++k)
    for (int32_t j = 0; s->seedCount[k] > 1 && j < s->seedCount[k]; ++j)
      s->shared[s->seedObjects[k * kSeedObjects + j]] = 1;
  return MRC_OK;
}

MRESULT split(ZELK_ENGINE* e, SplitWork* s, int32_t w, int32_t h, const PIXB_OFFSCREEN* manual,
              const PIXB_OFFSCREEN* result) {
  FrameSelector* f = e->selector;
  TRegionLabel* set = f->objectSet;
  const uint32_t px = static_cast<uint32_t>(w) * h;
  s->objectSeeds = static_cast<int32_t*>(zeroed(f->memory, (set->count + 1) * sizeof(int32_t)));
  s->shared = static_cast<uint8_t*>(zeroed(f->memory, set->count + 1));
  s->objectNew = static_cast<int32_t*>(zeroed(f->memory, (set->count + 1) * sizeof(int32_t)));
  s->seedMap = static_cast<uint8_t*>(MMemAlloc(f->memory, px));
  if (!s->objectSeeds || !s->shared || !s->objectNew || !s->seedMap) return MRC_NO_MEMORY;
  MRESULT rc = countWalkers(e, s, w, h, manual, result);
  if (rc != MRC_OK) return rc;
  // New numbering in the objects' order, a shared object's walkers in their
  // seeds' order where they first show.
  int32_t count = 0, shared = 0;
  for (int32_t o = 1; o <= set->count; ++o) {
    if (!s->shared[o]) {
      s->objectNew[o] = ++count;
      continue;
    }
    ++shared;
    for (int32_t k = 1; k <= s->seeds.count; ++k)
      if (!s->seedNew[k] && reaches(s, k, o)) s->seedNew[k] = ++count;
  }
  if (!shared || count > set->capacity) return MRC_OK;
  s->owner = static_cast<int16_t*>(zeroed(f->memory, px * sizeof(int16_t)));
  s->queue = static_cast<int32_t*>(MMemAlloc(f->memory, px * sizeof(int32_t)));
  if (!s->owner || !s->queue) return MRC_NO_MEMORY;
  shareOut(set, s, w, h);
  for (uint32_t p = 0; p < px; ++p) {
    const int32_t o = set->labelMap[p];
    if (o < 1) continue;
    int32_t l = s->objectNew[o];
    if (s->shared[o]) {
      // A pixel no walker reaches (none: an object is 4-connected and holds
      // a walker's pixels) goes with the first walker in its object.
      l = s->owner[p] ? s->seedNew[s->owner[p]] : 0;
      for (int32_t k = 1; !l && k <= s->seeds.count; ++k)
        if (reaches(s, k, o)) l = s->seedNew[k];
    }
    set->labelMap[p] = static_cast<int16_t>(l);
  }
  describe(set, count, w, h);
  for (int32_t k = 1; k <= s->seeds.count; ++k)
    if (s->seedNew[k] > 0 && s->seedNew[k] <= ZELK_MAX_OBJECTS) e->objectPiece[s->seedNew[k] - 1] = 1;
  return MRC_OK;
}

}  // namespace

MRESULT ZELKSplitObjectsByWalkers(ZELK_ENGINE* e, int32_t w, int32_t h, const PIXB_OFFSCREEN* manual,
                                  const PIXB_OFFSCREEN* result) {
  for (int32_t i = 0; i < ZELK_MAX_OBJECTS; ++i) e->objectPiece[i] = 0;
  FrameSelector* f = e->selector;
  const int32_t r = f->referenceIndex;
  TRegionLabel* set = f->objectSet;
  if (!f->motionMasks || r < 0 || r >= f->frameCount || !f->motionMasks[r] || set->count < 1 ||
      set->width != w || set->height != h || !set->labelMap || e->ratio < 1)
    return MRC_OK;
  SplitWork s{};
  const MRESULT rc = split(e, &s, w, h, manual, result);
  release(f->memory, &s);
  return rc;
}
