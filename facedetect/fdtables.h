// Table walks shared by the loaders (internal to the detector).
#pragma once

#include "facedetect/fdcascade.h"

struct TableShape {
  int32_t stages, width, height;
  int32_t features;    // weak classifiers over all stages
  int32_t entryWords;  // LUT tables: rectangle-entry words per rotation and scale
  int32_t granules;    // sparse tables: granule descriptors over all stages
};

void duqReadRect8(const uint8_t* p, duqRect8* r);
// 0 when the table is well formed; fills the shape.
int32_t duqWalkLUTTable(const void* table, int32_t bytes, const duqLUTCascade* base,
                        TableShape* shape);
int32_t duqWalkSparseTable(const void* table, int32_t bytes, const duqSparseCascade* base,
                           TableShape* shape);
