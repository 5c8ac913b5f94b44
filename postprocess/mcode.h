// Executable code memory: an anonymous private mapping, writable while a
// generator emits into it, then read-execute with the instruction cache
// flushed over it.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagMCODE_MEM {
  void* address;
  uint32_t length;  // bytes as requested
} MCODE_MEM;

// Null for length 0 or when the record or the mapping fails.
MCODE_MEM* MCodeAlloc(uint32_t length);
// The address to write at, or null when the pages cannot be locked.
void* MCodeLock(MCODE_MEM* code, uint32_t length);
// Unlocks, flushes the caches, makes the pages read-execute and syncs them.
// 0 only when the flush, mprotect and msync all succeed; the code must not be
// called otherwise.
int32_t MCodeUnlock(MCODE_MEM* code);
void MCodeFree(MCODE_MEM* code);
