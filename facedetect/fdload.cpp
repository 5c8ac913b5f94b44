// Loaders of the two cascade families and their releases. A cascade record
// and all its arrays are carved from one block.
#include <cstring>

#include "facedetect/duqmem.h"
#include "facedetect/fdcascade.h"
#include "facedetect/fdtables.h"

namespace {

// Turns a byte table into a runnable cascade record, for the LUT and the sparse family, and
// releases such records. Each loader first has the table walked and measured, adds up the rounded
// sizes of its arrays, allocates once, and carves the arrays in that same order before filling the
// stages. LUTs are not copied: stages point into the input table or reuse a base cascade's
// pointers, so those tables have to outlive the record. Release therefore deals with one block,
// which it leaves alone when it lies inside a shared region named by the caller.
int32_t wordAt(const uint8_t* t, int64_t pos) {
  int32_t v;
  std::memcpy(&v, t + pos, 4);
  return v;
}

// Hands out consecutive 8-byte-aligned pieces of one block.
struct Carver {
  // First byte not yet handed out. The end of the block is not checked here, so the takes must
  // match the piece sum that sized it.
  uint8_t* next;
  template <class T>
  T* take(int64_t count) {
    T* p = reinterpret_cast<T*>(next);
    next += (int64_t(sizeof(T)) * count + 7) & ~int64_t(7);
    return p;
  }
};

// Must round exactly as Carver::take does, or the carved arrays would not fit the block: three
// int32_t use 12 bytes and count as 16.
template <class T>
int64_t piece(int64_t count) {
  return (int64_t(sizeof(T)) * count + 7) & ~int64_t(7);
}

// Areas of the inner window, largest scale first.
void fillAreas(int32_t* areas, int32_t scales, int32_t w, int32_t h) {
  // f grows from 1 while the index runs down, so the unscaled area lands last: a 22 x 22 window at
  // two scales gives 24 * 24 = 576, then 20 * 20 = 400.
  double f = 1.0;
  for (int32_t k = 0; k < scales; ++k) {
    const int32_t rw = int32_t((w - 2) * f + 0.5), rh = int32_t((h - 2) * f + 0.5);
    areas[scales - 1 - k] = rw * rh;
    f *= 1.2;
  }
}

bool releasable(const void* block, int32_t sharedSize, const void* sharedStart) {
  const auto* b = static_cast<const uint8_t*>(block);
  const auto* s = static_cast<const uint8_t*>(sharedStart);
  // A block strictly inside the shared region is kept. One at the region's first byte still counts
  // as releasable, and so does any block when no region is given.
  return !(sharedStart && b > s && b < s + sharedSize);
}

}  // namespace

// Returns null for a scale count out of range, a table the walk refuses, a size over 2^30 bytes or
// a failed allocation. With a base, the table carries LUTs for kinds 0 and 4 only, and the base's
// stages supply the rest.
duqLUTCascade* lomu_LoadLUTHidCascade(MHandle context, const duqLUTCascade* base,
                                      const void* table, int32_t bytes, int32_t scales) {
  TableShape s;
  if (scales < 1 || scales > DUQ_MAX_SCALES || duqWalkLUTTable(table, bytes, base, &s)) return nullptr;
  const int64_t n = s.features, stages = s.stages;
  const int64_t entryRegion = int64_t(4) * scales * s.entryWords;
  const int64_t size = piece<duqLUTCascade>(1) + piece<int32_t>(scales) +
                       piece<duqLUTStage>(stages) + piece<duqHaarFeature>(n) +
                       piece<duqBinMap>(n) + piece<uint32_t>(4 * n) +
                       piece<int32_t*>(stages * 4 * scales) + piece<int32_t>(entryRegion);
  if (size > 0x40000000) return nullptr;
  void* block = lomu_duqAlloc(int32_t(size), context);
  if (!block) return nullptr;
  // Zeroing leaves the image headers and corner pointers null, which the binding and run functions
  // test before using them.
  std::memset(block, 0, size_t(size));
  Carver c{static_cast<uint8_t*>(block)};
  auto* cascade = c.take<duqLUTCascade>(1);
  cascade->stageCount = s.stages;
  cascade->scaleCount = scales;
  cascade->width = s.width;
  cascade->height = s.height;
  cascade->featureCount = s.features;
  cascade->entryWords = s.entryWords;
  cascade->areas = c.take<int32_t>(scales);
  for (int32_t k = 0; k < scales; ++k) {
    // Both sides use the width term.
    double f = 1.0;
    for (int32_t m = 0; m < k; ++m) f *= 1.2;
    const int32_t r = int32_t((s.width - 2) * f + 0.5);
    cascade->areas[scales - 1 - k] = r * r;
  }
  cascade->stages = c.take<duqLUTStage>(stages);
  duqHaarFeature* features = c.take<duqHaarFeature>(n);
  duqBinMap* bins = c.take<duqBinMap>(n);
  uint32_t* packed = c.take<uint32_t>(4 * n);
  int32_t** pointers = c.take<int32_t*>(stages * 4 * scales);
  int32_t* entries = c.take<int32_t>(entryRegion);

  const auto* t = static_cast<const uint8_t*>(table);
  int64_t pos = 16, featureAt = 0, wordsAt = 0;
  for (int32_t i = 0; i < s.stages; ++i) {
    duqLUTStage& st = cascade->stages[i];
    st.count = wordAt(t, pos);
    for (int32_t k = 0; k < DUQ_FEATURE_KINDS; ++k) st.kinds[k] = wordAt(t, pos + 4 + 4 * k);
    st.threshold = wordAt(t, pos + 48);
    st.features = features + featureAt;
    st.bins = bins + featureAt;
    for (int32_t r = 0; r < 4; ++r) {
      st.packed[r] = packed + int64_t(r) * n + featureAt;
      st.entries[r] = pointers + (int64_t(i) * 4 + r) * scales;
      // Entry words are laid out by rotation, then scale, then stage, so a stage's words for one
      // window are contiguous. With 2 scales and 100 entry words, r = 1 at j = 0 starts at word
      // 200.
      for (int32_t j = 0; j < scales; ++j)
        st.entries[r][j] = entries + (int64_t(r) * scales + j) * s.entryWords + wordsAt;
    }
    int64_t f = pos + 52;
    for (int32_t kind = 0; kind < DUQ_FEATURE_KINDS; ++kind) {
      // A feature record takes 20 bytes for kind 4 and 16 for the others: 4 per rectangle, then
      // the offset and scale words.
      const int32_t rects = kind == 4 ? 3 : 2;
      for (int32_t j = 0; j < st.kinds[kind]; ++j, ++featureAt) {
        for (int32_t r = 0; r < rects; ++r) duqReadRect8(t + f + 4 * r, &features[featureAt].rect[r]);
        bins[featureAt].offset = 8192 - wordAt(t, f + 4 * rects);
        bins[featureAt].scale = wordAt(t, f + 4 * rects + 4);
        f += 4 * rects + 8;
      }
    }
    const int32_t own = st.kinds[0] + st.kinds[4];
    st.ownLuts = reinterpret_cast<const int16_t*>(t + f);
    if (base) {
      st.sharedLuts = base->stages[i].sharedLuts;
      f += int64_t(96) * own;
    } else {
      st.sharedLuts = st.ownLuts + int64_t(DUQ_LUT_BINS) * own;
      f += int64_t(96) * st.count;
    }
    // Must agree with kEntryWords in fdlut.cpp: three words per feature, one more for kinds 5 and
    // 7 to 10, three more for kind 6.
    wordsAt += 3 * st.count + st.kinds[5] + 3 * st.kinds[6] + st.kinds[7] + st.kinds[8] +
               st.kinds[9] + st.kinds[10];
    pos = f;
  }
  return cascade;
}

duqSparseCascade* lomu_LoadLUTHidSparseCascade(MHandle context, const duqSparseCascade* base,
                                               const void* table, int32_t bytes,
                                               int32_t scales) {
  TableShape s;
  if (scales < 1 || scales > DUQ_MAX_SCALES || duqWalkSparseTable(table, bytes, base, &s))
    return nullptr;
  const int64_t size = piece<duqSparseCascade>(1) + piece<int32_t>(scales) +
                       piece<duqSparseStage>(s.stages) + piece<int32_t>(int64_t(4) * s.granules);
  if (size > 0x40000000) return nullptr;
  void* block = lomu_duqAlloc(int32_t(size), context);
  if (!block) return nullptr;
  std::memset(block, 0, size_t(size));
  Carver c{static_cast<uint8_t*>(block)};
  auto* cascade = c.take<duqSparseCascade>(1);
  cascade->stageCount = s.stages;
  cascade->scaleCount = scales;
  cascade->width = s.width;
  cascade->height = s.height;
  cascade->granuleCount = s.granules;
  cascade->rowShift = 9;
  cascade->areas = c.take<int32_t>(scales);
  fillAreas(cascade->areas, scales, s.width, s.height);
  cascade->stages = c.take<duqSparseStage>(s.stages);
  int32_t* offsets = c.take<int32_t>(int64_t(4) * s.granules);
  const auto* t = static_cast<const uint8_t*>(table);
  int64_t pos = 16, granulesAt = 0;
  for (int32_t i = 0; i < s.stages; ++i) {
    duqSparseStage& st = cascade->stages[i];
    st.count = wordAt(t, pos);
    st.threshold = wordAt(t, pos + 4);
    int64_t words = 0;
    for (int32_t j = 0; j < 4; ++j) {
      st.orders[j] = wordAt(t, pos + 8 + 4 * j);
      // An item counted in orders[j] takes j + 1 words, and each word holds two granules: orders
      // {1, 2, 0, 0} give 1 + 4 = 5 words, so 20 bytes and 10 granules.
      words += int64_t(j + 1) * st.orders[j];
    }
    st.granules = t + pos + 24;
    for (int32_t r = 0; r < 4; ++r) st.offsets[r] = offsets + int64_t(r) * s.granules + granulesAt;
    pos += 24 + 4 * words;
    // With a base, the stage's table data ends after the granules, and bins and LUTs are both
    // borrowed. Otherwise each feature adds 8 bytes of bin map and 96 of LUT, all bin maps coming
    // before the LUTs.
    if (base) {
      st.bins = base->stages[i].bins;
      st.luts = base->stages[i].luts;
    } else {
      st.bins = reinterpret_cast<const duqBinMap*>(t + pos);
      st.luts = reinterpret_cast<const int16_t*>(t + pos + 8 * int64_t(st.count));
      pos += 104 * int64_t(st.count);
    }
    granulesAt += 2 * words;
  }
  return cascade;
}

void ReleaseCascade(duqLUTCascade** cascade, int32_t, MHandle context, int32_t sharedSize,
                    const void* sharedStart) {
  if (!cascade || !*cascade) return;
  // The caller's pointer is cleared even when the block is shared and kept, so a second call does
  // nothing.
  void* block = *cascade;
  *cascade = nullptr;
  if (releasable(block, sharedSize, sharedStart)) lomu_duqFree(&block, context);
}

void ReleaseSparseCascade(duqSparseCascade** cascade, int32_t, MHandle context,
                          int32_t sharedSize, const void* sharedStart) {
  if (!cascade || !*cascade) return;
  void* block = *cascade;
  *cascade = nullptr;
  if (releasable(block, sharedSize, sharedStart)) lomu_duqFree(&block, context);
}
