// Pool probe for the allocation-failure tests.
#ifndef IMAGING_TESTS_POOLROOM_H
#define IMAGING_TESTS_POOLROOM_H

#include <cstdint>

#include "platform/mmem.h"

// Largest block a pool can still give, found by stepping down in 16 bytes.
inline uint32_t largestFree(MHandle pool, uint32_t upTo) {
  for (uint32_t s = upTo; s > 0; s -= 16) {
    void* p = MMemAlloc(pool, s);
    if (p) {
      MMemFree(pool, p);
      return s;
    }
  }
  return 0;
}

#endif
