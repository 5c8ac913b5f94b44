// Virtual-memory manager: movable blocks that callers lock to get an address
// and unlock when done. While a block is unlocked its contents may be written
// to a swap file in the storage directory and freed, so that the bytes held
// in memory stay within a limit; locking reads them back.
//
// Swap files are created exclusively (mode 0600): an existing file or link at
// a block's name is never opened for writing, the block takes the next free
// name instead. A failed write keeps the block in memory; a failed read keeps
// the swap copy. One thread uses a manager.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagVMMMGR VMMMGR;      // opaque
typedef struct _tagVMMBLOCK VMMBLOCK;  // opaque

constexpr int32_t VMM_PRIORITY_COUNT = 5;   // priorities 0 (swapped first) to 4
constexpr int32_t VMM_PATH_ROOM = 20;       // bytes past the path for "/vmm_N.tmp"
constexpr int32_t VMM_PATH_MAX = 4096;      // longest storage path accepted
constexpr int32_t VMM_NOTIFY_LOW_MEMORY = 0;

// Low-memory callback: (event, bytes still to release, user value). 0 means
// the caller released memory of its own and swapping is tried once more.
typedef MRESULT (*VMM_NOTIFYPROC)(int32_t event, uint32_t bytesNeeded, MHandle user);

typedef struct _tagVMMINFO {
  int32_t memoryLimit;
  int32_t storageSpace;
  uint32_t bytesInMemory;
  uint32_t bytesOnDisk;
  uint32_t bytesLocked;  // blocks both locked and resident
} VMMINFO;

// 0; 2 for a null out pointer; 4 out of memory.
MRESULT VMM_Create(MHandle memContext, VMMMGR** manager);
// Frees every block, deletes their swap files, and frees the manager; null
// accepted.
MRESULT VMM_Destroy(VMMMGR* manager);

// Sets the swap directory and probes it with a four-byte file: 0; 2 for a
// null manager, an empty or over-long path; 5 when a path is already set;
// 4 out of memory; 0x1008, 0x1007 or 0x1006 when the probe cannot be
// created, written or read back (no path is kept then).
MRESULT VMM_SetStoragePath(VMMMGR* manager, const char* directory);
// Bytes of swap allowed (2,147,483,647 at creation): 0; 2 for null or < 0.
MRESULT VMM_SetStorageSpace(VMMMGR* manager, int32_t bytes);
// 1 when a storage path is set, else 0 (0 for null).
int32_t VMM_IsSetStorageSpace(VMMMGR* manager);
// Bytes of block contents allowed in memory: 0, or the result of swapping
// down to it (the limit is kept only then); 2 for null or < 0.
MRESULT VMM_SetMaxMem(VMMMGR* manager, int32_t bytes);
MRESULT VMM_SetNotify(VMMMGR* manager, VMM_NOTIFYPROC callback, MHandle user);

// A block of `size` bytes, not resident until locked: 0; 2 for size 0, a
// null pointer or a priority outside 0..4; 4 when the size exceeds the
// limits or out of memory.
MRESULT VMM_Alloc(VMMMGR* manager, uint32_t size, int32_t priority, VMMBLOCK** block);
// 0; 2 for null or a block this manager does not hold.
MRESULT VMM_Free(VMMMGR* manager, VMMBLOCK* block);
// Makes the block resident and locked: 0 with its address, the contents
// restored from the swap file; 2 for bad arguments; 4 when the memory limit
// cannot be met or out of memory; 0x1006 when the swap copy cannot be read
// (the copy is kept); 0x1007 when swapping out another block failed.
MRESULT VMM_Lock(VMMMGR* manager, VMMBLOCK* block, void** address);
// As VMM_Lock without reading the swap copy: the contents are undefined
// unless the block was still resident.
MRESULT VMM_Lock2(VMMMGR* manager, VMMBLOCK* block, void** address);
// Unlocks; a non-zero `modified` drops the block's swap copy. 0; 2 for bad
// arguments.
MRESULT VMM_Unlock(VMMMGR* manager, VMMBLOCK* block, int32_t modified);
MRESULT VMM_SetPriority(VMMMGR* manager, VMMBLOCK* block, int32_t priority);
MRESULT VMM_GetInfo(VMMMGR* manager, VMMINFO* info);

// Swap traffic since the last reset and since creation; out pointers
// optional. 0; 2 for null.
MRESULT VMM_ReadWriteReset(VMMMGR* manager);
MRESULT VMM_ReadWriteGetBytes(VMMMGR* manager, int32_t* bytesRead, int32_t* bytesWritten);
MRESULT VMM_ReadWriteGetTotalBytes(VMMMGR* manager, int32_t* bytesRead, int32_t* bytesWritten);
