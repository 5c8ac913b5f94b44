#include "platform/komg.h"

#include <string.h>

#include "platform/mmem.h"
#include "platform/nuvk.h"

namespace {

template <typename T>
T* s_Rec(NUVK_HDARRAY a, int32_t index) {
  void* p = nullptr;
  NUVK_DArrayGetAt(a, index, &p);
  return static_cast<T*>(p);
}

int32_t s_Count(NUVK_HDARRAY a) {
  int32_t n = 0;
  NUVK_DArrayGetCount(a, &n);
  return n;
}

// Starts the plug-in manager on first need. In this system its factory
// always refuses, so the answer is no.
bool s_HasPlugInMgr(KOMG_HMGR m) {
  if (m->plugInMgr) return true;
  const int32_t idx = KOMG_CMgrLocateComponent(m, KOMG_ID_PLUGIN_MGR);
  if (idx < 0) return false;
  const KOMG_PFNCREATE fn = s_Rec<KOMG_COMPONENT_REC>(m->components, idx)->fnCreate;
  void* obj = nullptr;
  if (fn(m, &obj) != MRC_OK || !obj) return false;
  auto* plug = static_cast<KOMG_PLUGIN_MGR*>(obj);
  void* path = nullptr;
  const MRESULT pathRes = KOMG_CMgrGetGlobalDataPtr(m, KOMG_GDID_DYN_REG_PATH, &path, NUVK_MAX_PATH);
  if (plug->vtbl->Init(plug, pathRes == MRC_OK ? static_cast<const char*>(path) : nullptr, pathRes) == MRC_OK) {
    m->plugInMgr = plug;
    return true;
  }
  plug->vtbl->Release(plug);
  return false;
}

void s_Info(const KOMG_COMPONENT_REC& r, KOMG_COMPONENT_INFO* info) {
  *info = KOMG_COMPONENT_INFO{r.id, r.type, r.subtype, r.priority};
}

}  // namespace

// ---- internal operations --------------------------------------------------

MRESULT KOMG_CMgrCreate(MHandle memContext, KOMG_HMGR* phMgr) {
  auto* m = static_cast<KOMG_HMGR>(MMemAlloc(memContext, sizeof(KOMG_COMPONENT_MGR)));
  if (!m) return MRC_NO_MEMORY;
  memset(m, 0, sizeof(*m));
  m->memContext = memContext;
  if (NUVK_DArrayCreate(sizeof(KOMG_COMPONENT_REC), memContext, &m->components) != MRC_OK ||
      NUVK_DArrayCreate(sizeof(KOMG_GLOBAL_DATA), memContext, &m->globalData) != MRC_OK) {
    if (m->components) NUVK_DArrayDestroy(m->components);
    MMemFree(memContext, m);
    return MRC_NO_MEMORY;
  }
  KOMG_CMgrRegisterEx(m, KOMG_ID_PLUGIN_MGR, KOMG_PLUGIN_MGR_TYPE, KOMG_PLUGIN_MGR_SUBTYPE,
                      KOMG_PLUGIN_MGR_PRIORITY, MPlugInMgr_Create);
  *phMgr = m;
  return MRC_OK;
}

MRESULT KOMG_CMgrDestroy(KOMG_HMGR m) {
  // The post-processor's converter cache is released by its own function
  // before the global data goes.
  void* cache = nullptr;
  if (KOMG_CMgrGetGlobalDataPtr(m, KOMG_GDID_PP_HANDLE_CACHE, &cache, INT32_MAX) == MRC_OK && cache) {
    const int32_t idx = KOMG_CMgrLocateGlobalData(m, KOMG_GDID_PP_CACHE_CLEANUP);
    if (idx >= 0) {
      const KOMG_GLOBAL_DATA* rec = s_Rec<KOMG_GLOBAL_DATA>(m->globalData, idx);
      KOMG_PFNCACHECLEANUP fn = nullptr;
      if (rec->size >= static_cast<int32_t>(sizeof(fn))) memcpy(&fn, rec->data, sizeof(fn));
      if (fn) fn(cache);
    }
  }
  KOMG_CMgrFreeAllGlobalData(m);
  NUVK_DArrayDestroy(m->components);
  NUVK_DArrayDestroy(m->globalData);
  if (m->plugInMgr) m->plugInMgr->vtbl->Release(m->plugInMgr);
  MMemFree(m->memContext, m);
  return MRC_OK;
}

int32_t KOMG_CMgrLocateComponentIDPos(KOMG_HMGR m, uint32_t id, MBool* pFound) {
  const int32_t n = s_Count(m->components);
  int32_t i = 0;
  while (i < n && s_Rec<KOMG_COMPONENT_REC>(m->components, i)->id < id) ++i;
  if (pFound) *pFound = i < n && s_Rec<KOMG_COMPONENT_REC>(m->components, i)->id == id ? MTrue : MFalse;
  return i;
}

int32_t KOMG_CMgrLocateComponent(KOMG_HMGR m, uint32_t id) {
  MBool found = MFalse;
  const int32_t i = KOMG_CMgrLocateComponentIDPos(m, id, &found);
  return found ? i : -1;
}

MRESULT KOMG_CMgrRegisterEx(KOMG_HMGR m, uint32_t id, uint32_t type, uint32_t subtype, uint32_t priority,
                            KOMG_PFNCREATE fnCreate) {
  MBool found = MFalse;
  const int32_t pos = KOMG_CMgrLocateComponentIDPos(m, id, &found);
  if (found) return MRC_ALREADY_EXISTS;
  const KOMG_COMPONENT_REC rec{id, fnCreate, m->regCounter, type, subtype, priority};
  const MRESULT res = pos < s_Count(m->components) ? NUVK_DArrayInsertAt(m->components, pos, &rec)
                                                   : NUVK_DArrayAdd(m->components, &rec, nullptr);
  m->regCounter += 1;
  return res;
}

MRESULT KOMG_CMgrUnregister(KOMG_HMGR m, uint32_t id) {
  const int32_t idx = KOMG_CMgrLocateComponent(m, id);
  if (idx < 0) return MRC_ALREADY_EXISTS;
  return NUVK_DArrayRemoveAt(m->components, idx, 1);
}

MRESULT KOMG_CMgrCreateComponent(KOMG_HMGR m, uint32_t id, void** ppObject) {
  int32_t idx = KOMG_CMgrLocateComponent(m, id);
  if (idx < 0 && s_HasPlugInMgr(m)) {
    if (m->plugInMgr->vtbl->Load(m->plugInMgr, id) != MRC_OK) return MRC_FAILED;
    idx = KOMG_CMgrLocateComponent(m, id);
  }
  if (idx < 0) return MRC_FAILED;
  const KOMG_PFNCREATE fn = s_Rec<KOMG_COMPONENT_REC>(m->components, idx)->fnCreate;
  return fn(m, ppObject);
}

MRESULT KOMG_CMgrGetComponentInfo(KOMG_HMGR m, uint32_t id, KOMG_COMPONENT_INFO* pInfo) {
  const int32_t idx = KOMG_CMgrLocateComponent(m, id);
  if (idx >= 0) {
    s_Info(*s_Rec<KOMG_COMPONENT_REC>(m->components, idx), pInfo);
    return MRC_OK;
  }
  if (s_HasPlugInMgr(m)) return m->plugInMgr->vtbl->GetInfo(m->plugInMgr, id, pInfo);
  return MRC_FAILED;
}

MRESULT KOMG_CMgrEnumComponentStart(KOMG_HMGR m, MHandle* phCursor) {
  auto* c = static_cast<KOMG_ENUM_CURSOR*>(MMemAlloc(m->memContext, sizeof(KOMG_ENUM_CURSOR)));
  if (!c) return MRC_NO_MEMORY;
  memset(c, 0, sizeof(*c));
  if (s_HasPlugInMgr(m)) m->plugInMgr->vtbl->EnumStart(m->plugInMgr, &c->plugInEnum);
  *phCursor = c;
  return MRC_OK;
}

MRESULT KOMG_CMgrEnumComponentNext(KOMG_HMGR m, MHandle hCursor, KOMG_COMPONENT_INFO* pInfo) {
  auto* c = static_cast<KOMG_ENUM_CURSOR*>(hCursor);
  if (c->next >= 0 && c->next < s_Count(m->components)) {
    s_Info(*s_Rec<KOMG_COMPONENT_REC>(m->components, c->next), pInfo);
    c->next += 1;
    return MRC_OK;
  }
  if (!c->plugInEnum || !m->plugInMgr) return MRC_ALREADY_EXISTS;
  // Plug-in components that are also registered locally were handed out
  // already.
  for (;;) {
    const MRESULT res = m->plugInMgr->vtbl->EnumNext(m->plugInMgr, c->plugInEnum, pInfo);
    if (res != MRC_OK || KOMG_CMgrLocateComponent(m, pInfo->id) < 0) return res;
  }
}

MRESULT KOMG_CMgrEnumComponentEnd(KOMG_HMGR m, MHandle hCursor) {
  auto* c = static_cast<KOMG_ENUM_CURSOR*>(hCursor);
  if (c->plugInEnum && m->plugInMgr) m->plugInMgr->vtbl->EnumEnd(m->plugInMgr, c->plugInEnum);
  MMemFree(m->memContext, c);
  return MRC_OK;
}

int32_t KOMG_CMgrLocateGlobalData(KOMG_HMGR m, uint32_t id) {
  for (int32_t i = s_Count(m->globalData) - 1; i >= 0; --i)
    if (s_Rec<KOMG_GLOBAL_DATA>(m->globalData, i)->id == id) return i;
  return -1;
}

MRESULT KOMG_CMgrSetGlobalData(KOMG_HMGR m, uint32_t id, const void* data, int32_t size) {
  if (!data || size <= 0) return MRC_INVALID_PARAM;
  const int32_t idx = KOMG_CMgrLocateGlobalData(m, id);
  if (idx >= 0) {
    KOMG_GLOBAL_DATA* rec = s_Rec<KOMG_GLOBAL_DATA>(m->globalData, idx);
    if (rec->size >= size) {
      // Overwrite in place (the block keeps its address); the record
      // shrinks to the new size so no stale tail is handed out later.
      memmove(rec->data, data, static_cast<uint32_t>(size));
      rec->size = size;
      return MRC_OK;
    }
  }
  // The new copy exists before anything old is released.
  const uint32_t bytes = (static_cast<uint32_t>(size) + 3u) & ~3u;
  void* copy = MMemAlloc(m->memContext, bytes);
  if (!copy) return MRC_NO_MEMORY;
  memcpy(copy, data, static_cast<uint32_t>(size));
  if (idx >= 0) {
    KOMG_GLOBAL_DATA* rec = s_Rec<KOMG_GLOBAL_DATA>(m->globalData, idx);
    MMemFree(m->memContext, rec->data);
    rec->data = copy;
    rec->size = size;
    return MRC_OK;
  }
  const KOMG_GLOBAL_DATA rec{id, size, copy};
  const MRESULT res = NUVK_DArrayAdd(m->globalData, &rec, nullptr);
  if (res != MRC_OK) MMemFree(m->memContext, copy);
  return res;
}

MRESULT KOMG_CMgrGetGlobalData(KOMG_HMGR m, uint32_t id, void* buffer, int32_t bufSize) {
  const int32_t idx = KOMG_CMgrLocateGlobalData(m, id);
  if (idx < 0) return MRC_FAILED;
  const KOMG_GLOBAL_DATA* rec = s_Rec<KOMG_GLOBAL_DATA>(m->globalData, idx);
  if (rec->size > bufSize) return MRC_BUFFER_TOO_SMALL;
  memcpy(buffer, rec->data, static_cast<uint32_t>(rec->size));
  return MRC_OK;
}

MRESULT KOMG_CMgrGetGlobalDataPtr(KOMG_HMGR m, uint32_t id, void** ppData, int32_t size) {
  const int32_t idx = KOMG_CMgrLocateGlobalData(m, id);
  if (idx < 0) return MRC_FAILED;
  const KOMG_GLOBAL_DATA* rec = s_Rec<KOMG_GLOBAL_DATA>(m->globalData, idx);
  if (size >= rec->size) *ppData = rec->data;
  return MRC_OK;
}

MRESULT KOMG_CMgrFreeOneGlobalData(KOMG_HMGR m, int32_t index) {
  KOMG_GLOBAL_DATA* rec = s_Rec<KOMG_GLOBAL_DATA>(m->globalData, index);
  if (!rec) return MRC_INVALID_PARAM;
  if (rec->size > 0) MMemFree(m->memContext, rec->data);
  *rec = KOMG_GLOBAL_DATA{0, 0, nullptr};
  return NUVK_DArrayRemoveAt(m->globalData, index, 1);
}

MRESULT KOMG_CMgrFreeAllGlobalData(KOMG_HMGR m) {
  for (int32_t i = s_Count(m->globalData) - 1; i >= 0; --i) KOMG_CMgrFreeOneGlobalData(m, i);
  return MRC_OK;
}

MRESULT KOMG_CMgrRemoveGlobalData(KOMG_HMGR m, uint32_t id) {
  const int32_t idx = KOMG_CMgrLocateGlobalData(m, id);
  if (idx < 0) return MRC_FAILED;
  return KOMG_CMgrFreeOneGlobalData(m, idx);
}

MRESULT KOMG_CMgrSetDynCompRegPath(KOMG_HMGR m, const char* path) {
  const size_t len = strlen(path) + 1;
  if (len > INT32_MAX) return MRC_INVALID_PARAM;
  return KOMG_CMgrSetGlobalData(m, KOMG_GDID_DYN_REG_PATH, path, static_cast<int32_t>(len));
}

MRESULT MPlugInMgr_Create(KOMG_HMGR hMgr, void** ppObject) {
  if (!hMgr || !ppObject) return MRC_INVALID_PARAM;
  *ppObject = nullptr;
  return MRC_UNSUPPORTED;
}

// ---- public operations ------------------------------------------------------

MRESULT KOMG_Create(MHandle memContext, KOMG_HMGR* phMgr) {
  if (!phMgr) return MRC_INVALID_PARAM;
  return KOMG_CMgrCreate(memContext, phMgr);
}

MRESULT KOMG_Destroy(KOMG_HMGR hMgr) {
  if (!hMgr) return MRC_INVALID_PARAM;
  return KOMG_CMgrDestroy(hMgr);
}

MRESULT KOMG_RegisterEx(KOMG_HMGR hMgr, uint32_t id, uint32_t type, uint32_t subtype, uint32_t priority,
                        KOMG_PFNCREATE fnCreate) {
  if (!hMgr || !fnCreate) return MRC_INVALID_PARAM;
  return KOMG_CMgrRegisterEx(hMgr, id, type, subtype, priority, fnCreate);
}

MRESULT KOMG_CreateComponent(KOMG_HMGR hMgr, uint32_t id, void** ppObject) {
  if (!hMgr || !ppObject) return MRC_INVALID_PARAM;
  return KOMG_CMgrCreateComponent(hMgr, id, ppObject);
}

MRESULT KOMG_GetComponentInfo(KOMG_HMGR hMgr, uint32_t id, KOMG_COMPONENT_INFO* pInfo) {
  if (!hMgr || !pInfo) return MRC_INVALID_PARAM;
  return KOMG_CMgrGetComponentInfo(hMgr, id, pInfo);
}

MRESULT KOMG_EnumComponentStart(KOMG_HMGR hMgr, MHandle* phCursor) {
  if (!hMgr || !phCursor) return MRC_INVALID_PARAM;
  return KOMG_CMgrEnumComponentStart(hMgr, phCursor);
}

MRESULT KOMG_EnumComponentNext(KOMG_HMGR hMgr, MHandle hCursor, KOMG_COMPONENT_INFO* pInfo) {
  if (!hMgr || !hCursor || !pInfo) return MRC_INVALID_PARAM;
  return KOMG_CMgrEnumComponentNext(hMgr, hCursor, pInfo);
}

MRESULT KOMG_EnumComponentEnd(KOMG_HMGR hMgr, MHandle hCursor) {
  if (!hMgr || !hCursor) return MRC_INVALID_PARAM;
  return KOMG_CMgrEnumComponentEnd(hMgr, hCursor);
}

MRESULT KOMG_SetGlobalData(KOMG_HMGR hMgr, uint32_t id, const void* data, int32_t size) {
  if (!hMgr) return MRC_INVALID_PARAM;
  return KOMG_CMgrSetGlobalData(hMgr, id, data, size);
}

MRESULT KOMG_GetGlobalData(KOMG_HMGR hMgr, uint32_t id, void* buffer, int32_t bufSize) {
  if (!hMgr || !buffer) return MRC_INVALID_PARAM;
  return KOMG_CMgrGetGlobalData(hMgr, id, buffer, bufSize);
}

MRESULT KOMG_GetGlobalDataPtr(KOMG_HMGR hMgr, uint32_t id, void** ppData, int32_t size) {
  if (!hMgr || !ppData || size <= 0) return MRC_INVALID_PARAM;
  return KOMG_CMgrGetGlobalDataPtr(hMgr, id, ppData, size);
}

MRESULT KOMG_RemoveGlobalData(KOMG_HMGR hMgr, uint32_t id) {
  if (!hMgr) return MRC_INVALID_PARAM;
  return KOMG_CMgrRemoveGlobalData(hMgr, id);
}

MRESULT KOMG_SetDynComponentRegPath(KOMG_HMGR hMgr, const char* path) {
  if (!hMgr || !path) return MRC_INVALID_PARAM;
  return KOMG_CMgrSetDynCompRegPath(hMgr, path);
}

MRESULT KOMG_GetVersionInfo(int32_t* pMajor, int32_t* pMinor, int32_t* pBuild, char* buffer, int32_t length) {
  return NUVKUTILS_GetVersionInfo(pMajor, pMinor, pBuild, buffer, length);
}
