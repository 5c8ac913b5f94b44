// Cascade records made from the model tables, their loaders and releases.
// Tables are arrays of little-endian 32-bit words; the loaders check every
// count, shape and offset against the table's size before they use it.
#pragma once

#include "facedetect/duqimage.h"
#include "platform/mtypes.h"

constexpr int32_t DUQ_FEATURE_KINDS = 11;
constexpr int32_t DUQ_LUT_BINS = 48;
constexpr int32_t DUQ_MAX_SCALES = 8;
constexpr int32_t DUQ_MAX_STAGES = 64;
constexpr int32_t DUQ_MAX_WINDOW = 31;

typedef struct _tagduqRect8 {
  uint8_t x, y, w, h;
} duqRect8;

// Kind 4 uses all three rectangles, the other kinds two.
typedef struct _tagduqHaarFeature {
  duqRect8 rect[3];
} duqHaarFeature;

typedef struct _tagduqBinMap {
  int32_t offset;
  int32_t scale;
} duqBinMap;

typedef struct _tagduqLUTStage {
  int32_t threshold;
  int32_t count;
  int32_t kinds[DUQ_FEATURE_KINDS];
  duqHaarFeature* features;
  int32_t** entries[4];       // per rotation: one pointer per scale index
  uint32_t* packed[4];        // per rotation: packed words at scale 1.0
  duqBinMap* bins;
  const int16_t* ownLuts;     // kinds 0 and 4, in the loaded table
  const int16_t* sharedLuts;  // kinds 1, 2, 3, 5 .. 10, in the base table
} duqLUTStage;

typedef struct _tagduqLUTCascade {
  int32_t stageCount;
  int32_t scaleCount;
  int32_t width;
  int32_t height;
  int32_t* areas;             // inner-window areas, largest scale first
  duqLUTStage* stages;
  duqMat sum;                 // 32-bit integral
  duqMat sqsum;               // squared integral (32- or 64-bit elements)
  duqMat sum16;               // 16-bit integral
  const uint8_t* sqCorner[4];    // top-left, top-right, bottom-left, bottom-right
  const int32_t* sumCorner[4];
  const uint16_t* sum16Corner[4];
  int32_t featureCount;       // over all stages
  int32_t entryWords;         // rectangle-entry words of one rotation and scale
  // Per scale index: the smallest and largest coordinate any feature or the
  // inner window reaches, relative to the window's top-left corner.
  int32_t low[DUQ_MAX_SCALES];
  int32_t high[DUQ_MAX_SCALES];
} duqLUTCascade;

typedef struct _tagduqSparseStage {
  int32_t threshold;
  int32_t count;
  const uint8_t* granules;    // granule words in the table
  int32_t orders[4];          // features of order 1 .. 4
  int32_t* offsets[4];        // per rotation: one offset per granule
  const duqBinMap* bins;      // in the base table
  const int16_t* luts;        // in the base table
} duqSparseStage;

typedef struct _tagduqSparseCascade {
  int32_t stageCount;
  int32_t scaleCount;
  int32_t width;
  int32_t height;
  int32_t* areas;
  duqSparseStage* stages;
  duqMat sum;
  duqMat sqsum;
  duqMat sum16;
  duqImage* planes[4];        // granule planes, levels 0 .. 3
  const uint8_t* sqCorner[4];
  const uint16_t* sum16Corner[4];
  int32_t rowShift;           // packed positions: x | y << rowShift
  int32_t granuleCount;       // over all stages
  // Size of the level the planes hold now (0: the whole planes); a window
  // reaching beyond it is refused, as the pixels there belong to no level.
  int32_t levelWidth;
  int32_t levelHeight;
} duqSparseCascade;

// Table geometry; 0 when the table is well formed (and, with a base, has the
// base's stage and feature counts), 1 otherwise.
int32_t duqCheckLUTTable(const void* table, int32_t bytes, const duqLUTCascade* base);
int32_t duqCheckSparseTable(const void* table, int32_t bytes, const duqSparseCascade* base);

// With a base cascade the table is read as its mirror. Null for a damaged
// table or when memory runs out. A cascade and all its arrays are one block;
// a mirror points into its base's table for the LUTs (and bin pairs) it
// shares, so the base and its table must outlive it.
duqLUTCascade* lomu_LoadLUTHidCascade(MHandle context, const duqLUTCascade* base,
                                      const void* table, int32_t bytes, int32_t scales);
duqSparseCascade* lomu_LoadLUTHidSparseCascade(MHandle context, const duqSparseCascade* base,
                                               const void* table, int32_t bytes,
                                               int32_t scales);
// Frees the cascade's block unless it lies inside the shared block
// [sharedStart, sharedStart + sharedSize); clears *cascade.
void ReleaseCascade(duqLUTCascade** cascade, int32_t unused, MHandle context,
                    int32_t sharedSize, const void* sharedStart);
void ReleaseSparseCascade(duqSparseCascade** cascade, int32_t unused, MHandle context,
                          int32_t sharedSize, const void* sharedStart);
