/*
 * Implements a growable array of fixed-size elements behind a handle. The handle's record keeps
 * upperBound, the last used index, so the count is upperBound + 1 and -1 means empty, while
 * capacity counts the slots allocated in one buffer. Appending passes through the growth function
 * to the one function that resizes the buffer, and insertion is an append followed by a move. No
 * lock is taken, so threads sharing an array must serialise their calls.
 */
#include "platform/marray.h"

#include <string.h>

#include "platform/mmem.h"

namespace {

// The 32-bit product cannot wrap for an allocated slot, because NUVK_DArraySetSize refuses buffers
// above UINT32_MAX bytes. Callers check the index.
uint8_t* s_At(NUVK_HDARRAY a, int32_t index) {
  return static_cast<uint8_t*>(a->buffer) + static_cast<uint32_t>(index) * static_cast<uint32_t>(a->elemSize);
}

bool s_Valid(NUVK_HDARRAY a, int32_t index) { return index >= 0 && index <= a->upperBound; }

// Default growth step by current capacity.
int32_t s_DefaultStep(int32_t capacity) {
  // Appending one by one to a new array gives capacities 32, 64, 96, 416, 736, 1056, 2080.
  if (capacity <= 64) return 32;
  if (capacity <= 1024) return 320;
  if (capacity <= 5120) return 1024;
  if (capacity <= 20480) return 512;
  if (capacity <= 204800) return 128;
  return 32;
}

}  // namespace

MRESULT NUVK_DArrayCreate(int32_t elemSize, MHandle memContext, NUVK_HDARRAY* phArray) {
  if (!phArray || elemSize <= 0 || (elemSize & 3) != 0) return MRC_INVALID_PARAM;
  auto* a = static_cast<NUVK_HDARRAY>(MMemAlloc(memContext, sizeof(NUVK_DARRAY)));
  if (!a) return MRC_NO_MEMORY;
  a->buffer = nullptr;
  a->capacity = 0;
  a->upperBound = -1;
  a->elemSize = elemSize;
  a->memContext = memContext;
  *phArray = a;
  return MRC_OK;
}

MRESULT NUVK_DArrayDestroy(NUVK_HDARRAY hArray) {
  if (!hArray) return MRC_INVALID_PARAM;
  if (hArray->buffer) MMemFree(hArray->memContext, hArray->buffer);
  MMemFree(hArray->memContext, hArray);
  return MRC_OK;
}

MRESULT NUVK_DArraySetSize(NUVK_HDARRAY hArray, int32_t capacity) {
  if (!hArray) return MRC_INVALID_PARAM;
  NUVK_HDARRAY a = hArray;
  // Capacity 0 is accepted only for an empty array, and releases the buffer while the handle stays
  // usable.
  if (a->upperBound == -1 && capacity == 0) {
    if (a->buffer) MMemFree(a->memContext, a->buffer);
    a->buffer = nullptr;
    a->capacity = 0;
    return MRC_OK;
  }
  if (capacity <= 0 || capacity <= a->upperBound) return MRC_INVALID_PARAM;
  // Rounds up to a multiple of 8, for example 10 to 16. In 64 bits a request near INT32_MAX cannot
  // overflow before the range check below.
  const int64_t n = (static_cast<int64_t>(capacity) + 7) & ~static_cast<int64_t>(7);
  if (n == a->upperBound + 1 || n == a->capacity) return MRC_OK;
  const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(a->elemSize);
  if (n > INT32_MAX || bytes > UINT32_MAX) return MRC_NO_MEMORY;
  void* grown;
  if (!a->memContext) {
    grown = MMemRealloc(nullptr, a->buffer, static_cast<uint32_t>(bytes));
  } else {
    // Heap realloc cannot resize a pool block: move it by hand.
    grown = MMemAlloc(a->memContext, static_cast<uint32_t>(bytes));
    if (grown && a->buffer) {
      memcpy(grown, a->buffer, static_cast<size_t>(a->upperBound + 1) * static_cast<uint32_t>(a->elemSize));
      MMemFree(a->memContext, a->buffer);
    }
  }
  // The record changes only after this check, so a failed allocation leaves buffer and capacity as
  // they were.
  if (!grown) return MRC_NO_MEMORY;
  a->buffer = grown;
  a->capacity = static_cast<int32_t>(n);
  return MRC_OK;
}

// A positive n adds n slots, before rounding, when n more elements do not fit. A negative n, such
// as the -1 from NUVK_DArrayAdd, adds the default step instead. Zero skips the room test and adds
// that step even when slots are free.
MRESULT NUVK_DArrayGrow(NUVK_HDARRAY hArray, int32_t n) {
  if (!hArray) return MRC_INVALID_PARAM;
  const int64_t ub = hArray->upperBound;
  const int64_t cap = hArray->capacity;
  int64_t want;
  if (n > 0) {
    if (ub + n < cap) return MRC_OK;
    want = cap + n;
  } else {
    if (n < 0 && ub - static_cast<int64_t>(n) < cap) return MRC_OK;
    want = cap + s_DefaultStep(hArray->capacity);
  }
  // The margin of 7 lets NUVK_DArraySetSize round up without passing INT32_MAX.
  if (want > INT32_MAX - 7) return MRC_NO_MEMORY;
  return NUVK_DArraySetSize(hArray, static_cast<int32_t>(want));
}

MRESULT NUVK_DArrayFreeExtra(NUVK_HDARRAY hArray) {
  if (!hArray) return MRC_INVALID_PARAM;
  return NUVK_DArraySetSize(hArray, hArray->upperBound + 1);
}

MRESULT NUVK_DArrayAdd(NUVK_HDARRAY hArray, const void* elem, int32_t* pIndex) {
  if (pIndex) *pIndex = -1;
  if (!hArray || !elem) return MRC_INVALID_PARAM;
  const MRESULT res = NUVK_DArrayGrow(hArray, -1);
  if (res != MRC_OK) return res;
  hArray->upperBound += 1;
  // Growth may already have freed the old buffer, so elem must not point into this array.
  memcpy(s_At(hArray, hArray->upperBound), elem, static_cast<uint32_t>(hArray->elemSize));
  if (pIndex) *pIndex = hArray->upperBound;
  return MRC_OK;
}

MRESULT NUVK_DArrayMoveElement(NUVK_HDARRAY hArray, int32_t from, int32_t to, MBool* pDone) {
  if (pDone) *pDone = MFalse;
  if (!hArray || from == to || !s_Valid(hArray, from) || !s_Valid(hArray, to)) return MRC_INVALID_PARAM;
  const uint32_t es = static_cast<uint32_t>(hArray->elemSize);
  void* tmp = MMemAlloc(hArray->memContext, es);
  if (!tmp) return MRC_NO_MEMORY;
  memcpy(tmp, s_At(hArray, from), es);
  // Moving 1 to 3 shifts elements 2 and 3 down by one; moving 3 to 1 shifts 1 and 2 up. The shift
  // overwrites the slot at from, hence the copy in tmp.
  if (from < to)
    memmove(s_At(hArray, from), s_At(hArray, from + 1), static_cast<size_t>(to - from) * es);
  else
    memmove(s_At(hArray, to + 1), s_At(hArray, to), static_cast<size_t>(from - to) * es);
  memcpy(s_At(hArray, to), tmp, es);
  MMemFree(hArray->memContext, tmp);
  if (pDone) *pDone = MTrue;
  return MRC_OK;
}

MRESULT NUVK_DArrayInsertAt(NUVK_HDARRAY hArray, int32_t index, const void* elem) {
  if (!hArray || !elem || index < 0 || index > hArray->upperBound + 1) return MRC_INVALID_PARAM;
  int32_t at = -1;
  MRESULT res = NUVK_DArrayAdd(hArray, elem, &at);
  if (res != MRC_OK) return res;
  // NUVK_DArrayMoveElement rejects equal positions, so an insertion at the end must finish here.
  if (at == index) return MRC_OK;
  res = NUVK_DArrayMoveElement(hArray, at, index, nullptr);
  if (res != MRC_OK) hArray->upperBound -= 1;  // take the appended copy back
  return res;
}

MRESULT NUVK_DArrayRemoveAt(NUVK_HDARRAY hArray, int32_t index, int32_t count) {
  if (!hArray || index < 0 || index > hArray->upperBound || count <= 0 ||
      static_cast<int64_t>(index) + count > static_cast<int64_t>(hArray->upperBound) + 1)
    return MRC_INVALID_PARAM;
  // With 10 elements, index 2 and count 3, tail is 5: elements 5 to 9 move to 2 to 6. The capacity
  // is unchanged.
  const int32_t tail = hArray->upperBound + 1 - (index + count);
  if (tail > 0)
    memmove(s_At(hArray, index), s_At(hArray, index + count),
            static_cast<size_t>(tail) * static_cast<uint32_t>(hArray->elemSize));
  hArray->upperBound -= count;
  return MRC_OK;
}

MRESULT NUVK_DArrayRemoveAll(NUVK_HDARRAY hArray) {
  if (!hArray) return MRC_INVALID_PARAM;
  hArray->upperBound = -1;
  return MRC_OK;
}

// An index out of range gives MRC_OK with a null element. Otherwise the pointer leads into the
// buffer and must not be kept across a call that can resize it.
MRESULT NUVK_DArrayGetAt(NUVK_HDARRAY hArray, int32_t index, void** ppElem) {
  if (!hArray || !ppElem) return MRC_INVALID_PARAM;
  *ppElem = s_Valid(hArray, index) ? s_At(hArray, index) : nullptr;
  return MRC_OK;
}

MRESULT NUVK_DArraySetAt(NUVK_HDARRAY hArray, int32_t index, const void* elem) {
  if (!hArray || !elem) return MRC_INVALID_PARAM;
  if (s_Valid(hArray, index)) memcpy(s_At(hArray, index), elem, static_cast<uint32_t>(hArray->elemSize));
  return MRC_OK;
}

MRESULT NUVK_DArrayIsValidIndex(NUVK_HDARRAY hArray, int32_t index, MBool* pValid) {
  if (!hArray || !pValid) return MRC_INVALID_PARAM;
  *pValid = s_Valid(hArray, index) ? MTrue : MFalse;
  return MRC_OK;
}

MRESULT NUVK_DArrayGetCount(NUVK_HDARRAY hArray, int32_t* pCount) {
  if (!hArray || !pCount) return MRC_INVALID_PARAM;
  *pCount = hArray->upperBound + 1;
  return MRC_OK;
}

MRESULT NUVK_DArrayGetUpperBound(NUVK_HDARRAY hArray, int32_t* pUpperBound) {
  if (!hArray || !pUpperBound) return MRC_INVALID_PARAM;
  *pUpperBound = hArray->upperBound;
  return MRC_OK;
}

MRESULT NUVK_DArrayGetBuffer(NUVK_HDARRAY hArray, void** ppBuffer) {
  if (!hArray || !ppBuffer) return MRC_INVALID_PARAM;
  *ppBuffer = hArray->buffer;
  return MRC_OK;
}

MRESULT NUVK_DArraySwapElement(NUVK_HDARRAY hArray, int32_t a, int32_t b, MBool* pDone) {
  if (pDone) *pDone = MFalse;
  if (!hArray || a == b || !s_Valid(hArray, a) || !s_Valid(hArray, b)) return MRC_INVALID_PARAM;
  const uint32_t es = static_cast<uint32_t>(hArray->elemSize);
  void* tmp = MMemAlloc(hArray->memContext, es);
  if (!tmp) return MRC_NO_MEMORY;
  memcpy(tmp, s_At(hArray, a), es);
  memcpy(s_At(hArray, a), s_At(hArray, b), es);
  memcpy(s_At(hArray, b), tmp, es);
  MMemFree(hArray->memContext, tmp);
  if (pDone) *pDone = MTrue;
  return MRC_OK;
}

// Compares whole elements as raw bytes, padding included, from the end, so the highest index wins
// among duplicates. A miss also returns MRC_OK; only the -1 in pIndex tells it apart.
MRESULT NUVK_DArrayFind(NUVK_HDARRAY hArray, const void* elem, int32_t* pIndex) {
  if (pIndex) *pIndex = -1;
  if (!hArray || !elem) return MRC_INVALID_PARAM;
  const uint32_t es = static_cast<uint32_t>(hArray->elemSize);
  for (int32_t i = hArray->upperBound; i >= 0; --i) {
    if (memcmp(s_At(hArray, i), elem, es) == 0) {
      if (pIndex) *pIndex = i;
      break;
    }
  }
  return MRC_OK;
}
