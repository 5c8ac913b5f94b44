// Memory of the face detector: 32-byte-aligned blocks over a memory context
// and the bump manager that carves the engine's working images out of one
// block. Storage blocks and sequences are in duqseq.h.
#pragma once

#include "platform/mmem.h"
#include "platform/mtypes.h"

// Header and arena are one block from the context; the arena follows the
// header. Requests that do not fit are served from the context and chained
// on `overflow`, so that destroying the manager releases them too.
typedef struct _tagduqMemManager {
  uint8_t* arena;
  MHandle context;
  int32_t used;      // arena bytes handed out
  int32_t capacity;  // arena bytes
  void* overflow;    // last overflow block; each links to the one before
} duqMemManager;

// Block on a 32-byte boundary; the word before it holds the context's block.
void* lomu_duqAlloc(int32_t size, MHandle context);
// Ignores null and unaligned addresses; clears *pointer when it frees.
void lomu_duqFree(void** pointer, MHandle context);

duqMemManager* lomu_duqCreateMemManager(int32_t capacity, MHandle context);
// 4-byte granularity inside the arena; null only when an overflow block
// cannot be had or the size is negative or above 1 GiB.
void* lomu_duqAllocMem(int32_t size, duqMemManager* manager);
duqMemManager* lomu_duqRewindMemManager(duqMemManager* manager);
void lomu_duqDestroyMemManager(duqMemManager** manager);
