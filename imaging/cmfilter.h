// Row filters of the vision routines: the 5x5 Gaussian pyramid step, the
// streaming 3x3 Sobel and box filters with their state, and threshold.
#pragma once

#include "imaging/cmarray.h"

// Filter data types.
enum : int32_t { CM_FT_8U = 1, CM_FT_16S = 4, CM_FT_32S = 7, CM_FT_32F = 9 };

// Kernel kinds reported by icmCalcKer.
enum : int32_t {
  CM_KER_SYMMETRIC = 1, CM_KER_ANTISYMMETRIC = 2, CM_KER_SMOOTH121 = 5,
  CM_KER_DIFF101 = 10, CM_KER_SECOND = 13, CM_KER_SMOOTH3103 = 17,
};

// Kernel flags: layout in bits 16 to 19, row kind in bits 0 to 7, column kind
// in bits 8 to 15.
constexpr uint32_t CM_KER_LAYOUT_FULL = 0x00000, CM_KER_LAYOUT_SEPARABLE = 0x10000,
                   CM_KER_LAYOUT_MASK = 0x20000;

// Band flags of the streaming filters.
enum : int32_t { CM_BAND_WHOLE = 0, CM_BAND_FIRST = 1, CM_BAND_LAST = 2, CM_BAND_MIDDLE = 4 };

// One aligned block: this header, the ring rows, their pointer list and the
// kernel copy. 17 words on the 32-bit target.
typedef struct _tagcmFilterState {
  int32_t kernelWidth;
  int32_t kernelHeight;
  int32_t anchorX;
  int32_t anchorY;
  uint32_t kernelFlags;
  void* kernel;          // copy, one element of the data type per entry
  void* columnKernel;    // separable: column part inside the copy
  float scale;           // 1.0
  int32_t width;         // elements per row
  int32_t dataType;
  int32_t channels;
  int32_t reserved;
  uint8_t* rows;         // ring row storage
  int32_t rowStride;     // bytes between ring rows
  int32_t ringPhase;     // ring rows holding data
  uint8_t** ringRows;    // kernelHeight pointers: row above, current, incoming
  uint8_t* spareRow;
} cmFilterState;

int32_t ZELKicmFilterInitAlloc(MHandle context, int32_t width, int32_t dataType,
                               int32_t channels, cmSize kernelSize, cmPoint anchor,
                               const int32_t* kernel, uint32_t kernelFlags,
                               cmFilterState** state);
int32_t ZELKicmFilterFree(MHandle context, cmFilterState** state);

// Fills `kernel` (size entries, 3 for size -1) and returns its kind, or -14.
int32_t icmCalcKer(int32_t* kernel, int32_t order, int32_t size, int32_t dataType);

int32_t ZELKicmSobelInitAlloc(MHandle context, int32_t width, int32_t dataType,
                              int32_t aperture, int32_t xOrder, int32_t yOrder,
                              cmFilterState** state);
int32_t ZELKicmBlurInitAlloc(MHandle context, int32_t width, int32_t dataType,
                             int32_t channels, int32_t size, cmFilterState** state);

// Streaming filters. `size` is (width, rows in); on return its height holds
// the rows written. Steps are in bytes.
int32_t ZELKicmSobel_8u16s_C1R(const uint8_t* src, int32_t srcStep, int16_t* dst,
                               int32_t dstStep, cmSize* size, cmFilterState* state,
                               int32_t band);
// Three interleaved signed 32-bit channels; src and dst may be the same rows.
int32_t ZELKicmBlur_32s_CnR(const int32_t* src, int32_t srcStep, int32_t* dst,
                            int32_t dstStep, cmSize* size, cmFilterState* state,
                            int32_t band);

// Elements not above the threshold become 0 (32-bit elements).
int32_t ZELKcmThreshold(cmArr* src, cmArr* dst, int32_t threshold);

// Gaussian pyramid step: every destination pixel is
// (sum k_a k_b S(2x + a, 2y + b) + 128) >> 8, k = 1 4 6 4 1, with the source
// reflected at its borders (-1 -> 1, W -> W - 2).
int32_t ZELKicmPyrDownGetBufSize_Gauss5x5_C1R(int32_t width, int32_t secondSize,
                                              int32_t dataType, int32_t* size);
// Reduces the even region (width, height) to (width / 2, height / 2).
int32_t ZELKicmPyrDown_Gauss5x5_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, int32_t width, int32_t height,
                                       uint8_t* buffer);
// Completes the last columns and rows of an odd-sized source.
int32_t ZELKicmPyrDownBorder_8u_C1R(const uint8_t* src, int32_t srcStep, cmSize srcSize,
                                    uint8_t* dst, int32_t dstStep, cmSize dstSize,
                                    uint8_t* buffer);
