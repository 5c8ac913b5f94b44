// Memory contexts: a null context is the process heap; any other context is
// a static pool laid out inside a block that the caller owns.
#pragma once

#include "platform/mtypes.h"

// Pool layout inside the caller's block (from the first 4-aligned byte):
// this header, then 32-byte units; unit i starts at pool + 16 + 32 * i.
// Every block starts with a 16-byte MMEMBLOCKHDR; the caller's pointer is
// block + 16. The free list runs in descending unit index and ends at a link
// whose units word is 0 (unit 0 is a real unit).
typedef struct _tagMMEMPOOL {
  uint32_t bumpStart;      // unit index of the never-allocated tail
  uint32_t bumpUnits;      // units left in that tail
  uint32_t freeHeadIndex;  // first (highest) free block
  uint32_t freeHeadUnits;  // its size in units; 0 = free list empty
} MMEMPOOL;

typedef struct _tagMMEMBLOCKHDR {
  uint32_t index;          // unit index of the block's first unit
  uint32_t units;          // block size in units, header included
  uint32_t nextFreeIndex;  // free block: the next free block
  uint32_t nextFreeUnits;  // its size; 0 = this is the last free block
} MMEMBLOCKHDR;

constexpr uint32_t MMEM_UNIT_BYTES = 32;
constexpr uint32_t MMEM_HEADER_BYTES = 16;

// Heap or pool, chosen by the context.
void* MMemAlloc(MHandle context, uint32_t size);
void MMemFree(MHandle context, void* block);
// MMemAlloc with every byte 0. The heap's large blocks come zeroed from the
// system and are not written here, so a block that is never filled costs
// no time to clear.
void* MMemAllocZeroed(MHandle context, uint32_t size);
// Null context: the heap's realloc. Pool context: MMemReallocStatic (a null
// block is allocated from the pool; size 0 gives null and keeps the block).
void* MMemRealloc(MHandle context, void* block, uint32_t size);

// Lays a pool into the caller's buffer and returns it as a context; null for
// a null buffer or when no usable byte remains after alignment and header.
MHandle MMemMgrCreate(void* buffer, uint32_t size);
// Ends the use of a pool; the buffer still belongs to the caller.
MHandle MMemMgrDestroy(MHandle pool);

void* MMemAllocStatic(MHandle pool, uint32_t size);
// For tests of out-of-memory paths: the pool allocation n calls from now
// (0: the next one, in any pool) fails, once; a negative n fails none.
// MMemPoolFailureAhead() tells how many pool allocations are still to come
// before that failure, or -1 when none is pending (it has happened).
void MMemFailPoolAllocation(int32_t n);
int32_t MMemPoolFailureAhead();
// The same for the process heap (MMemAlloc, MMemAllocZeroed and MMemRealloc
// with a null context; a failed realloc keeps the block), counted apart
// from the pools.
void MMemFailHeapAllocation(int32_t n);
int32_t MMemHeapFailureAhead();
// The most bytes of process-heap blocks (MMemAlloc, MMemAllocZeroed,
// MMemRealloc with a null context and the huge-block functions) live at
// once since the last MMemHeapPeakReset, which starts it at the bytes live
// now. Blocks count as the allocator sizes them (at least what was asked).
int64_t MMemHeapPeak();
void MMemHeapPeakReset();
void MMemFreeStatic(MHandle pool, void* block);
void* MMemReallocStatic(MHandle pool, void* block, uint32_t size);

void* MMemCpy(void* dst, const void* src, uint32_t length);
void* MMemMove(void* dst, const void* src, uint32_t length);
void* MMemSet(void* block, int32_t value, uint32_t length);
int32_t MMemCmp(const void* a, const void* b, uint32_t length);

// Always the process heap; the context is not consulted.
void* MHugeMemAlloc(MHandle context, uint32_t size);
void MHugeMemFree(MHandle context, void* block);
void* MHugeMemReAlloc(MHandle context, void* block, uint32_t size);
void* MHugeMemLock(MHandle context, void* block);
void MHugeMemUnlock(MHandle context, void* block);
