// Region labels: connected areas of a byte map as a set of region records
// over a signed 16-bit label map (0 background, n for record n - 1).
#pragma once

#include "platform/mtypes.h"

typedef struct _tagTRegion {
  int32_t area;    // pixels
  int32_t index;   // position in the set; -1 marks a deleted region
  int32_t left;    // box in label-map coordinates, all four inclusive
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t reserved;
  int16_t smallPair[2];  // [1]: small-region flag
  int32_t centroidX;
  int32_t centroidY;
  int32_t centroidValid;
  int32_t level;
  int32_t growRadius;
} TRegion;

typedef struct _tagTRegionLabel {
  TRegion* regions;   // capacity records
  int16_t* labelMap;  // width x height, row length width
  int32_t x0, y0;     // origin of the labelled area in the source byte map
  int32_t width, height;
  int32_t stride;     // source byte map row stride
  int32_t sourceHeight;
  int32_t count;
  int32_t capacity;
} TRegionLabel;

// Entry of the labeller's union-find table: parent 0 for a root, later the
// final region number.
typedef struct _tagTRegionRun {
  int32_t parent;
  int32_t area;
  int16_t xmin, xmax, ymin, ymax;
} TRegionRun;

// Labels are signed 16-bit: capacity at most 32768, sides at most 32767.
constexpr int32_t TREGION_MAX_CAPACITY = 32768;
constexpr int32_t TREGION_MAX_SIDE = 32767;

// Scratch arena of the best-shot labellers: base, size and the running
// offset, all in bytes; a call takes room at base + used and gives it back.
typedef struct _tagTRegionScratch {
  uint8_t* base;
  int32_t size;
  int32_t used;
} TRegionScratch;

// Zeroed records and an uncleared label map from `context`. 0; 2 for a null
// set, a capacity outside 1..32768 or a side outside 0..32767; 4 when out of
// memory (nothing allocated is kept, both pointers NULL).
MRESULT ZELKTRegionLabel_Init(MHandle context, TRegionLabel* set, int32_t x0,
                              int32_t y0, int32_t width, int32_t height,
                              int32_t stride, int32_t sourceHeight,
                              int32_t capacity);
void ZELKTRegionLabel_Clear(MHandle context, TRegionLabel* set);

// Labels the bytes equal to `value` in the set's area of `map` (connectivity
// 4, or 8 for any other value); returns the count, or -4 when the working
// tables cannot be allocated (count 0, the label map untouched). Relabel 0
// leaves the provisional labels (capacity - 1 downward) in the label map.
int32_t ZELKTRegionLabel_RegionLabel(MHandle context, TRegionLabel* set,
                                     const uint8_t* map, int32_t connectivity,
                                     int32_t value, int32_t relabel);
// Labels the non-zero values of the set's own label map in place
// (connectivity 8, or 4 for any other value); returns the count, -4 when out
// of memory.
int32_t ZELKTRegionLabel_RegionLabel_Self(MHandle context, TRegionLabel* set,
                                          int32_t connectivity);
// Drops the records with index -1 and renumbers the label map. 0; 4 when out
// of memory (the set unchanged).
MRESULT ZELKResetRegionLabel(MHandle context, TRegionLabel* set);
// Numbering step of the labeller over entries entryCount - 1 down to
// lastEntry; returns the region count.
int32_t AdjustIndexList(TRegion* regions, TRegionRun* runs, int32_t lastEntry,
                        int32_t entryCount);
// Centroid of every pixel of the region's inclusive box that holds its label.
void CalcCentroid(TRegionLabel* set, int32_t index);

// Best-shot names. The labellers and the compaction take their tables from
// `scratch` when it is given, else from `context`. 0, or 4 when the room
// cannot be had (count 0, the scratch offset restored).
MRESULT FOTRELTRegionLabel_RegionLabel(MHandle context, TRegionScratch* scratch,
                                       TRegionLabel* set, const uint8_t* map,
                                       int32_t connectivity, int32_t value,
                                       int32_t relabel);
MRESULT FOTRELResetRegionLabel(MHandle context, TRegionScratch* scratch,
                               TRegionLabel* set);
