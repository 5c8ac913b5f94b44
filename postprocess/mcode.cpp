// Code memory over mmap; the ARM private cache-flush call makes freshly
// written instructions visible to the instruction fetch.
#include "postprocess/mcode.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/mmem.h"

namespace {
// Hands out page mappings that pass through two states. MCodeAlloc maps them readable and
// writable, MCodeLock pins them and returns the address to write at, and MCodeUnlock makes them
// read-execute, after which another write would fault. MCodeFree ends both the mapping and its
// record.
constexpr long kArmCacheFlush = 0xF0002;
}

MCODE_MEM* MCodeAlloc(uint32_t length) {
  if (length == 0) return nullptr;
  auto* code = static_cast<MCODE_MEM*>(MMemAlloc(nullptr, sizeof(MCODE_MEM)));
  if (!code) return nullptr;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    MMemFree(nullptr, code);
    return nullptr;
  }
  code->address = p;
  code->length = length;
  return code;
}

void* MCodeLock(MCODE_MEM* code, uint32_t length) {
  if (!code || !code->address || length > code->length) return nullptr;
  if (mlock(code->address, length) != 0) return nullptr;
  return code->address;
}

int32_t MCodeUnlock(MCODE_MEM* code) {
  if (!code || !code->address) return -1;
  munlock(code->address, code->length);
  const uintptr_t start = reinterpret_cast<uintptr_t>(code->address);
  int32_t rc = 0;
  // The call takes the start and end addresses of the range, not a length. A failure is kept in rc
  // while the remaining steps still run.
  if (syscall(kArmCacheFlush, start, start + code->length, 0) != 0) rc = -1;
  if (mprotect(code->address, code->length, PROT_READ | PROT_EXEC) != 0) rc = -1;
  if (msync(code->address, code->length, MS_SYNC | MS_INVALIDATE) != 0) rc = -1;
  return rc;
}

void MCodeFree(MCODE_MEM* code) {
  if (!code) return;
  if (code->address) munmap(code->address, code->length);
  MMemFree(nullptr, code);
}
