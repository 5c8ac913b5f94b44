#include "objremove/orengine.h"

void ZELKSplitFrames(int32_t base, int32_t count, int32_t thread, int32_t* first,
                     int32_t* end) {
  int32_t b = 0, e = 0;
  ZELKWorkerRange(count, thread, &b, &e);
  if (first) *first = base + b;
  if (end) *end = base + e;
}
