// The detector's image record and its matrix view.
#pragma once

#include "facedetect/duqmem.h"
#include "platform/mtypes.h"

constexpr int32_t DUQ_IMAGE_TAG = 28;
constexpr uint32_t DUQ_DEPTH_SIGN = 0x80000000u;
constexpr uint32_t DUQ_DEPTH_8U = 8;
constexpr uint32_t DUQ_DEPTH_16S = DUQ_DEPTH_SIGN | 16;
constexpr uint32_t DUQ_DEPTH_32S = DUQ_DEPTH_SIGN | 32;

constexpr int32_t DUQ_MAT_MAGIC = 0x42420000;
constexpr int32_t DUQ_MAT_CONTINUOUS = 0x200;
// Element types of a matrix view (type word & 0x1F for one channel).
enum : int32_t { DUQ_8U = 0, DUQ_8S = 1, DUQ_16S = 2, DUQ_32S = 3, DUQ_32F = 4,
                 DUQ_64F = 5, DUQ_64S = 6 };

typedef struct _tagduqImage {
  int32_t tag;       // DUQ_IMAGE_TAG
  int32_t width;     // used width; may be below what the rows hold
  int32_t height;
  uint32_t depth;    // bits per element, DUQ_DEPTH_SIGN for signed elements
  int32_t channels;
  int32_t step;      // bytes per row: the row's bits in whole 32-bit words
  uint8_t* data;
} duqImage;

typedef struct _tagduqMat {
  int32_t type;      // DUQ_MAT_MAGIC | continuous flag | element type
  int32_t step;      // 0 for one row
  int32_t refSlot;   // always 0
  uint8_t* data;
  int32_t rows;
  int32_t cols;
} duqMat;

extern const uint8_t lomu_cvDepthToType[18];
extern const int32_t lomu_cvPixSize[32];

// Bytes per row for the record's geometry; -1 when it does not fit 31 bits.
int32_t duqImageStep(int32_t width, int32_t channels, uint32_t depth);
duqImage* lomu_duqCreateImageHeader(int32_t width, int32_t height, uint32_t depth,
                                    int32_t channels, void* data, duqMemManager* manager);
// Record and rows in one block; the rows follow the record, uncleared.
duqImage* lomu_duqCreateImage(int32_t width, int32_t height, uint32_t depth,
                              int32_t channels, duqMemManager* manager);
duqMat* lomu_duqGetMat(const void* array, duqMat* header, int32_t* coi);
