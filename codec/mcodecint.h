// What the component factories share: object creation over the memory
// context stored in the manager, destruction, and the version answer.
#pragma once

#include <string.h>

#include <type_traits>

#include "codec/mcodec.h"
#include "platform/mmem.h"

// A 4-byte global-data word of the manager; 0 when absent or of another size.
uint32_t MCodecGlobalWord(KOMG_HMGR mgr, uint32_t id);

// Version answer of every component: 2.0.2 and the build date.
MRESULT MCodecVersionInfo(int32_t* major, int32_t* minor, int32_t* build, char* text,
                          int32_t length);

// A component's table: the six common operations and the scanline entry of
// its direction (a decoder's or an encoder's, told by the entry's type).
template <typename Scanlines>
MCODEC_COMPONENT_OPS MCodecComponentOps(decltype(MCODEC_COMPONENT_OPS::Init) init,
                                        decltype(MCODEC_COMPONENT_OPS::Destroy) destroy,
                                        decltype(MCODEC_COMPONENT_OPS::GetTypeID) typeId,
                                        decltype(MCODEC_COMPONENT_OPS::GetVersionInfo) version,
                                        decltype(MCODEC_COMPONENT_OPS::GetProp) getProp,
                                        decltype(MCODEC_COMPONENT_OPS::SetProp) setProp,
                                        Scanlines scanlines) {
  static_assert(std::is_same<Scanlines, MCODEC_PFNDECSCANLINES>::value ||
                    std::is_same<Scanlines, MCODEC_PFNENCSCANLINES>::value,
                "a decoder's or an encoder's scanline entry");
  MCODEC_COMPONENT_OPS ops;
  memset(&ops, 0, sizeof(ops));
  ops.Init = init;
  ops.Destroy = destroy;
  ops.GetTypeID = typeId;
  ops.GetVersionInfo = version;
  ops.GetProp = getProp;
  ops.SetProp = setProp;
  if constexpr (std::is_same<Scanlines, MCODEC_PFNENCSCANLINES>::value)
    ops.EncScanlines = scanlines;
  else
    ops.DecScanlines = scanlines;
  return ops;
}

// T starts with an MCODEC_COMPONENT and has members mmgr (MMGR*) and
// opsTable (MCODEC_COMPONENT_OPS).
template <typename T>
MRESULT MCodecCreateObject(KOMG_HMGR mgr, void** object, const MCODEC_COMPONENT_OPS& ops) {
  if (!mgr || !object) return MRC_INVALID_PARAM;
  MHandle ctx = (MHandle)(uintptr_t)MCodecGlobalWord(mgr, KOMG_GDID_MEM_CONTEXT);
  T* t = (T*)MMemAlloc(ctx, sizeof(T));
  if (!t) return MRC_NO_MEMORY;
  memset(t, 0, sizeof(T));
  t->base.mgr = mgr;
  t->opsTable = ops;
  t->base.ops = &t->opsTable;
  if (MMgrInit(ctx, &t->mmgr)) {
    MMemFree(ctx, t);
    return MRC_NO_MEMORY;
  }
  uint32_t iram = MCodecGlobalWord(mgr, KOMG_GDID_USE_IRAM);
  if (iram) MMgrSetIramMgr(t->mmgr, (MHandle)(uintptr_t)iram);
  *object = t;
  return MRC_OK;
}

// Frees the object and its MMGR; the codec handle is released by the caller.
template <typename T>
MRESULT MCodecDestroyObject(T* t) {
  if (!t) return MRC_INVALID_PARAM;
  MHandle ctx = nullptr;
  MMgrGetMemContext(t->mmgr, &ctx);
  MMgrUninit(t->mmgr);
  MMemFree(ctx, t);
  return MRC_OK;
}
