/*
 * Ties a memory context to a small record and sends sized allocations and frees through it, so
 * callers carry one handle. MMgrInit places the record in that same context; MMgrUninit frees only
 * the record, so other blocks should be freed first, while it can still name their context.
 */
#include "platform/mmgr.h"

#include "platform/mmem.h"

namespace {

// The fast flag is a hint for internal RAM, which this system lacks.
void* s_MMgrAlloc(MMGR* mgr, int32_t size, int32_t /*fast*/) {
  // Testing the sign before the cast matters: -1 would become a request for 4294967295 bytes.
  if (!mgr || size <= 0) return nullptr;
  return MMemAlloc(mgr->memContext, static_cast<uint32_t>(size));
}

}  // namespace

MRESULT MMgrInit(MHandle memContext, MMGR** mgr) {
  if (!mgr) return MRC_INVALID_PARAM;
  *mgr = nullptr;
  MMGR* m = static_cast<MMGR*>(MMemAlloc(memContext, sizeof(MMGR)));
  if (!m) return MRC_NO_MEMORY;
  m->memContext = memContext;
  m->iramMgr = nullptr;
  *mgr = m;
  return MRC_OK;
}

MRESULT MMgrUninit(MMGR* mgr) {
  if (mgr) MMemFree(mgr->memContext, mgr);
  return MRC_OK;
}

void* MMgrAlloc(MMGR* mgr, int32_t size) { return s_MMgrAlloc(mgr, size, 0); }
void* MMgrAllocFast(MMGR* mgr, int32_t size) { return s_MMgrAlloc(mgr, size, 1); }

void MMgrFree(MMGR* mgr, void* block) {
  if (!mgr || !block) return;
  MMemFree(mgr->memContext, block);
}

MRESULT MMgrGetMemContext(MMGR* mgr, MHandle* memContext) {
  if (!memContext) return MRC_INVALID_PARAM;
  *memContext = nullptr;
  // A null manager leaves null in the out value, not an old handle.
  if (!mgr) return MRC_INVALID_PARAM;
  *memContext = mgr->memContext;
  return MRC_OK;
}

MRESULT MMgrGetIramMgr(MMGR* mgr, MHandle* iramMgr) {
  if (!iramMgr) return MRC_INVALID_PARAM;
  *iramMgr = nullptr;
  if (!mgr) return MRC_INVALID_PARAM;
  *iramMgr = mgr->iramMgr;
  return MRC_OK;
}

MRESULT MMgrSetIramMgr(MMGR* mgr, MHandle /*iramMgr*/) {
  return mgr ? MRC_OK : MRC_INVALID_PARAM;
}
