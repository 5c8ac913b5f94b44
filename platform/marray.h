// Growable array of fixed-size elements stored by value in one buffer.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagNUVK_DArray {
  void* buffer;       // element storage; null until the first growth
  int32_t capacity;   // elements the buffer holds
  int32_t upperBound; // index of the last element; -1 when empty
  int32_t elemSize;   // bytes per element, a positive multiple of 4
  MHandle memContext; // context of the handle, the buffer and temporaries
} NUVK_DARRAY, *NUVK_HDARRAY;

// Results: 0 success, 2 invalid argument, 4 out of memory.
MRESULT NUVK_DArrayCreate(int32_t elemSize, MHandle memContext, NUVK_HDARRAY* phArray);
MRESULT NUVK_DArrayDestroy(NUVK_HDARRAY hArray);

// Appends a copy; *pIndex (optional) gets its index, or -1 on failure.
MRESULT NUVK_DArrayAdd(NUVK_HDARRAY hArray, const void* elem, int32_t* pIndex);
// Inserts a copy before index (index == count appends).
MRESULT NUVK_DArrayInsertAt(NUVK_HDARRAY hArray, int32_t index, const void* elem);
MRESULT NUVK_DArrayRemoveAt(NUVK_HDARRAY hArray, int32_t index, int32_t count);
MRESULT NUVK_DArrayRemoveAll(NUVK_HDARRAY hArray);

// Pointer into the buffer (no copy); null with result 0 for an invalid index.
MRESULT NUVK_DArrayGetAt(NUVK_HDARRAY hArray, int32_t index, void** ppElem);
// An invalid index changes nothing and returns 0.
MRESULT NUVK_DArraySetAt(NUVK_HDARRAY hArray, int32_t index, const void* elem);
MRESULT NUVK_DArrayIsValidIndex(NUVK_HDARRAY hArray, int32_t index, MBool* pValid);
MRESULT NUVK_DArrayGetCount(NUVK_HDARRAY hArray, int32_t* pCount);
MRESULT NUVK_DArrayGetUpperBound(NUVK_HDARRAY hArray, int32_t* pUpperBound);
MRESULT NUVK_DArrayGetBuffer(NUVK_HDARRAY hArray, void** ppBuffer);

// n > 0: capacity for n more elements than the upper bound allows; n < 0:
// room for -n more elements, else one default step; n = 0: one default step.
MRESULT NUVK_DArrayGrow(NUVK_HDARRAY hArray, int32_t n);
// Capacity in elements, rounded up to a multiple of 8.
MRESULT NUVK_DArraySetSize(NUVK_HDARRAY hArray, int32_t capacity);
MRESULT NUVK_DArrayFreeExtra(NUVK_HDARRAY hArray);

// *pDone (optional) is 1 after the exchange or move, else 0.
MRESULT NUVK_DArraySwapElement(NUVK_HDARRAY hArray, int32_t a, int32_t b, MBool* pDone);
MRESULT NUVK_DArrayMoveElement(NUVK_HDARRAY hArray, int32_t from, int32_t to, MBool* pDone);

// *pIndex (optional): the highest index whose element equals elem byte for
// byte, or -1.
MRESULT NUVK_DArrayFind(NUVK_HDARRAY hArray, const void* elem, int32_t* pIndex);
