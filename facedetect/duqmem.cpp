// Aligned blocks and the bump memory manager.
#include "facedetect/duqmem.h"

#include <cstring>

// lomu_duqAlloc stores the context's own address in the 4 bytes before each aligned block and
// lomu_duqFree reads it back from there, so a pointer must be exactly that wide.
static_assert(sizeof(void*) == 4, "the aligned blocks keep 32-bit addresses");

namespace {

constexpr int32_t kMaxBlock = 0x40000000;
// An overflow block starts with the link to the previous one; 32 bytes keep
// the caller's part on a 32-byte boundary.
constexpr int32_t kOverflowLink = 32;

}  // namespace

void* lomu_duqAlloc(int32_t size, MHandle context) {
  if (size < 0 || size > kMaxBlock) return nullptr;
  const uint32_t extra = size < 4096 ? 8 + 32 : 8 + 64;
  uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(context, uint32_t(size) + extra));
  if (!raw) return nullptr;
  // Adding 40 and rounding down moves the start by at most 40 bytes, which extra covers, and by at
  // least 9, which leaves room for the stored address. From 0x1008 this gives 0x1030, then 0x1020.
  uint8_t* p = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(raw) + 40) & ~static_cast<uintptr_t>(31));
  std::memcpy(p - 4, &raw, 4);
  return p;
}

void lomu_duqFree(void** pointer, MHandle context) {
  if (!pointer || !*pointer) return;
  if (reinterpret_cast<uintptr_t>(*pointer) & 31) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(*pointer) - 4, 4);
  *pointer = nullptr;
  MMemFree(context, raw);
}

duqMemManager* lomu_duqCreateMemManager(int32_t capacity, MHandle context) {
  if (capacity <= 0 || capacity > kMaxBlock) return nullptr;
  auto* m = static_cast<duqMemManager*>(
      MMemAlloc(context, uint32_t(sizeof(duqMemManager)) + uint32_t(capacity)));
  if (!m) return nullptr;
  m->arena = reinterpret_cast<uint8_t*>(m + 1);
  m->context = context;
  m->used = 0;
  m->capacity = capacity;
  m->overflow = nullptr;
  return m;
}

void* lomu_duqAllocMem(int32_t size, duqMemManager* manager) {
  if (!manager || size < 0 || size > kMaxBlock) return nullptr;
  const int32_t rounded = (size + 3) & ~3;
  // A request that does not fit leaves used alone, so a later, smaller one can still come from the
  // arena.
  if (manager->capacity - manager->used >= rounded) {
    uint8_t* p = manager->arena + manager->used;
    manager->used += rounded;
    return p;
  }
  auto* block = static_cast<uint8_t*>(lomu_duqAlloc(size + kOverflowLink, manager->context));
  if (!block) return nullptr;
  std::memcpy(block, &manager->overflow, sizeof(void*));
  manager->overflow = block;
  return block + kOverflowLink;
}

duqMemManager* lomu_duqRewindMemManager(duqMemManager* manager) {
  // Only the arena is reused, so pointers into it from before must be dropped. Overflow blocks
  // stay chained until the manager is destroyed.
  if (manager) manager->used = 0;
  return manager;
}

void lomu_duqDestroyMemManager(duqMemManager** manager) {
  if (!manager || !*manager) return;
  duqMemManager* m = *manager;
  *manager = nullptr;
  void* block = m->overflow;
  while (block) {
    void* previous;
    // The link lies inside the block, so it has to be read before the block is freed.
    std::memcpy(&previous, block, sizeof(void*));
    lomu_duqFree(&block, m->context);
    block = previous;
  }
  MMemFree(m->context, m);
}
