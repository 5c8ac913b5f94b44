// Codec memory manager: binds a memory context for a codec object.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagMMGR {
  MHandle memContext;  // null = process heap
  MHandle iramMgr;     // internal-RAM manager, always null here
} MMGR;

// Allocates the record from the given context: 0, or 4 when out of memory
// (2 for a null out pointer).
MRESULT MMgrInit(MHandle memContext, MMGR** mgr);
MRESULT MMgrUninit(MMGR* mgr);
// Null for a null manager, a size of 0 or less, or no memory.
void* MMgrAlloc(MMGR* mgr, int32_t size);
void* MMgrAllocFast(MMGR* mgr, int32_t size);
void MMgrFree(MMGR* mgr, void* block);
MRESULT MMgrGetMemContext(MMGR* mgr, MHandle* memContext);
MRESULT MMgrGetIramMgr(MMGR* mgr, MHandle* iramMgr);
// Accepted and ignored: there is no internal RAM.
MRESULT MMgrSetIramMgr(MMGR* mgr, MHandle iramMgr);
