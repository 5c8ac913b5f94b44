// A memory pool over a vector for the detector's tests, which knows the
// largest block it could give when new (so a test can see it get back every
// byte).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/tests/poolroom.h"
#include "platform/mmem.h"

struct FdTestPool {
  std::vector<uint8_t> mem;
  MHandle ctx;
  uint32_t largest;
  explicit FdTestPool(uint32_t bytes)
      : mem(bytes), ctx(MMemMgrCreate(mem.data(), bytes)), largest(largestFree(ctx, bytes)) {}
  bool pristine() const { return largestFree(ctx, uint32_t(mem.size())) == largest; }
};
