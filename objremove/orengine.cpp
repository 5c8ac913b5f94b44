/*
 * Gives each worker its range of frames and finds the stored removed object that belongs to a
 * rect, both by calling shared helpers.
 */
#include "objremove/orengine.h"

#include "imaging/maskutil.h"

void ZELKSplitFrames(int32_t base, int32_t count, int32_t thread, int32_t* first,
                     int32_t* end) {
  // The share is counted from 0 and then moved: with base 2, [0, 3) becomes [2, 5).
  int32_t b = 0, e = 0;
  ZELKWorkerRange(count, thread, &b, &e);
  if (first) *first = base + b;
  if (end) *end = base + e;
}

int32_t getRectIdxMOR(const ZELK_ENGINE* engine, MRECT* rect) {
  if (!engine || !engine->selector || !engine->autoResult || !rect) return -1;
  const FrameSelector* f = engine->selector;
  int32_t count = f->removedCount;
  if (count > ZELK_MAX_OBJECTS) count = ZELK_MAX_OBJECTS;
  int32_t ignored = 0;
  return getRectIdx(f->removedRects, f->removedRectSource, count, rect, &ignored,
                    engine->ratio, engine->autoResult->width, engine->autoResult->height);
}
