#include "postprocess/mcode.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

namespace {

typedef int (*Fn2)(int, int);

// Places instruction words with the generator's sequence of calls.
MCODE_MEM* place(const uint32_t* words, uint32_t n) {
  MCODE_MEM* code = MCodeAlloc(n * 4);
  if (!code) return nullptr;
  void* at = MCodeLock(code, n * 4);
  if (!at) {
    MCodeFree(code);
    return nullptr;
  }
  memcpy(at, words, n * 4);
  if (MCodeUnlock(code) != 0) {
    MCodeFree(code);
    return nullptr;
  }
  return code;
}

TEST(CodeMemory, HandWrittenRoutineRuns) {
  const uint32_t constant[] = {0xE3A0002A, 0xE12FFF1E};  // mov r0, #42; bx lr
  MCODE_MEM* code = place(constant, 2);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(reinterpret_cast<Fn2>(code->address)(0, 0), 42);
  MCodeFree(code);
  const uint32_t sum[] = {0xE0800001, 0xE12FFF1E};  // add r0, r0, r1; bx lr
  code = place(sum, 2);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(reinterpret_cast<Fn2>(code->address)(40, 2), 42);
  EXPECT_EQ(reinterpret_cast<Fn2>(code->address)(-5, 3), -2);
  MCodeFree(code);
}

TEST(CodeMemory, RefusedProtectionIsReported) {
  // A record that does not start on a page: mprotect and msync refuse it.
  MCODE_MEM* code = MCodeAlloc(64);
  ASSERT_NE(code, nullptr);
  MCODE_MEM shifted = {static_cast<uint8_t*>(code->address) + 4, 16};
  EXPECT_NE(MCodeUnlock(&shifted), 0);
  MCodeFree(code);
  MCODE_MEM unmapped = {nullptr, 16};
  EXPECT_NE(MCodeUnlock(&unmapped), 0);
}

TEST(CodeMemory, BadRequests) {
  EXPECT_EQ(MCodeAlloc(0), nullptr);
  MCODE_MEM* code = MCodeAlloc(16);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(MCodeLock(code, 4096 * 2), nullptr);  // longer than the mapping
  EXPECT_EQ(MCodeLock(nullptr, 16), nullptr);
  MCodeFree(code);
  MCodeFree(nullptr);
}

}  // namespace
