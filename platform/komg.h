// Component manager: a registry of component factories by 32-bit identifier
// (with type, subtype and priority) and a store of global data blocks.
#pragma once

#include "platform/marray.h"
#include "platform/mtypes.h"

struct _tagKOMGComponentMgr;
typedef struct _tagKOMGComponentMgr KOMG_COMPONENT_MGR, *KOMG_HMGR;

// Factory of a component: stores the new object through ppObject.
typedef MRESULT (*KOMG_PFNCREATE)(KOMG_HMGR hMgr, void** ppObject);

typedef struct _tagKOMG_COMPONENT_REC {
  uint32_t id;
  KOMG_PFNCREATE fnCreate;
  int32_t regNumber;  // registration counter at registration
  uint32_t type;
  uint32_t subtype;
  uint32_t priority;
} KOMG_COMPONENT_REC;

typedef struct _tagKOMG_COMPONENT_INFO {
  uint32_t id;
  uint32_t type;
  uint32_t subtype;
  uint32_t priority;
} KOMG_COMPONENT_INFO;

typedef struct _tagKOMG_GLOBAL_DATA {
  uint32_t id;
  int32_t size;  // bytes
  void* data;    // the manager's copy, allocated in multiples of 4 bytes
} KOMG_GLOBAL_DATA;

// Plug-in manager object: its first word points to this table.
typedef struct _tagKOMG_PLUGIN_VTBL {
  MRESULT (*Init)(void* self, const char* regPath, MRESULT pathResult);
  MRESULT (*Release)(void* self);
  void* reserved2;
  void* reserved3;
  MRESULT (*EnumStart)(void* self, MHandle* phEnum);
  MRESULT (*EnumNext)(void* self, MHandle hEnum, KOMG_COMPONENT_INFO* pInfo);
  MRESULT (*EnumEnd)(void* self, MHandle hEnum);
  MRESULT (*GetInfo)(void* self, uint32_t id, KOMG_COMPONENT_INFO* pInfo);
  MRESULT (*Load)(void* self, uint32_t id);
} KOMG_PLUGIN_VTBL;

typedef struct _tagKOMG_PLUGIN_MGR {
  const KOMG_PLUGIN_VTBL* vtbl;
} KOMG_PLUGIN_MGR;

struct _tagKOMGComponentMgr {
  NUVK_HDARRAY components;  // KOMG_COMPONENT_REC, sorted by unsigned id
  NUVK_HDARRAY globalData;  // KOMG_GLOBAL_DATA, in order of creation
  MHandle memContext;
  int32_t regCounter;
  KOMG_PLUGIN_MGR* plugInMgr;  // null while none exists
};

// Enumeration cursor (allocated on the manager's context).
typedef struct _tagKOMG_ENUM_CURSOR {
  int32_t next;       // index of the next registry entry
  MHandle plugInEnum; // plug-in manager's enumeration handle or null
} KOMG_ENUM_CURSOR;

constexpr uint32_t KOMG_ID_PLUGIN_MGR = 0x81000010;
constexpr uint32_t KOMG_PLUGIN_MGR_TYPE = 288;
constexpr uint32_t KOMG_PLUGIN_MGR_SUBTYPE = 272;
constexpr uint32_t KOMG_PLUGIN_MGR_PRIORITY = 3;

// Global-data identifiers.
constexpr uint32_t KOMG_GDID_MEM_CONTEXT = 0x80000001;
constexpr uint32_t KOMG_GDID_DYN_REG_PATH = 0x80000003;
constexpr uint32_t KOMG_GDID_USE_IRAM = 0x92000001;
constexpr uint32_t KOMG_GDID_PP_HANDLE_CACHE = 0x92000002;
constexpr uint32_t KOMG_GDID_PP_CACHE_CLEANUP = 0x92000003;
constexpr uint32_t KOMG_GDID_JPGDEC_INDEX_INTERVAL = 0x92000005;
constexpr uint32_t KOMG_GDID_JPGDEC_READ_BUFFER = 0x92000006;
constexpr uint32_t KOMG_GDID_JPGDEC_STREAM_CALLBACK = 0x92000007;
constexpr uint32_t KOMG_GDID_YUV_RANGE = 0x92000010;
constexpr uint32_t KOMG_GDID_YUV_RANGE_ENABLE = 0x92000011;

// Signature of the function stored (as its address) under
// KOMG_GDID_PP_CACHE_CLEANUP; KOMG_Destroy calls it once with the address of
// the block stored under KOMG_GDID_PP_HANDLE_CACHE.
typedef void (*KOMG_PFNCACHECLEANUP)(void* cache);

MRESULT KOMG_Create(MHandle memContext, KOMG_HMGR* phMgr);
MRESULT KOMG_Destroy(KOMG_HMGR hMgr);
// 5 when the id is registered already; 2 for a null manager or factory.
MRESULT KOMG_RegisterEx(KOMG_HMGR hMgr, uint32_t id, uint32_t type, uint32_t subtype, uint32_t priority,
                        KOMG_PFNCREATE fnCreate);
// The factory's result; 1 when the id is not registered.
MRESULT KOMG_CreateComponent(KOMG_HMGR hMgr, uint32_t id, void** ppObject);
MRESULT KOMG_GetComponentInfo(KOMG_HMGR hMgr, uint32_t id, KOMG_COMPONENT_INFO* pInfo);
MRESULT KOMG_EnumComponentStart(KOMG_HMGR hMgr, MHandle* phCursor);
// Components in ascending unsigned id order; 5 after the last.
MRESULT KOMG_EnumComponentNext(KOMG_HMGR hMgr, MHandle hCursor, KOMG_COMPONENT_INFO* pInfo);
MRESULT KOMG_EnumComponentEnd(KOMG_HMGR hMgr, MHandle hCursor);

// Stores a copy of size bytes under id (replacing what was there).
MRESULT KOMG_SetGlobalData(KOMG_HMGR hMgr, uint32_t id, const void* data, int32_t size);
// Copies the stored bytes out; 1 absent, 9 when bufSize is below the
// stored size.
MRESULT KOMG_GetGlobalData(KOMG_HMGR hMgr, uint32_t id, void* buffer, int32_t bufSize);
// *ppData = the stored copy itself when size >= the stored size; with a
// smaller size the result is still 0 and *ppData is left as it was.
MRESULT KOMG_GetGlobalDataPtr(KOMG_HMGR hMgr, uint32_t id, void** ppData, int32_t size);
MRESULT KOMG_RemoveGlobalData(KOMG_HMGR hMgr, uint32_t id);
MRESULT KOMG_SetDynComponentRegPath(KOMG_HMGR hMgr, const char* path);
// 1.2.0, text "01302007"; with a buffer, the result of formatting.
MRESULT KOMG_GetVersionInfo(int32_t* pMajor, int32_t* pMinor, int32_t* pBuild, char* buffer, int32_t length);

// Internal operations behind the public ones (no null tests of the
// manager).
MRESULT KOMG_CMgrCreate(MHandle memContext, KOMG_HMGR* phMgr);
MRESULT KOMG_CMgrDestroy(KOMG_HMGR hMgr);
MRESULT KOMG_CMgrRegisterEx(KOMG_HMGR hMgr, uint32_t id, uint32_t type, uint32_t subtype, uint32_t priority,
                            KOMG_PFNCREATE fnCreate);
// 5 when the id is not registered.
MRESULT KOMG_CMgrUnregister(KOMG_HMGR hMgr, uint32_t id);
// Index of the id in the registry, or -1.
int32_t KOMG_CMgrLocateComponent(KOMG_HMGR hMgr, uint32_t id);
// Index of the first record whose id is >= id (the insertion point);
// *pFound tells whether it is equal.
int32_t KOMG_CMgrLocateComponentIDPos(KOMG_HMGR hMgr, uint32_t id, MBool* pFound);
MRESULT KOMG_CMgrCreateComponent(KOMG_HMGR hMgr, uint32_t id, void** ppObject);
MRESULT KOMG_CMgrGetComponentInfo(KOMG_HMGR hMgr, uint32_t id, KOMG_COMPONENT_INFO* pInfo);
MRESULT KOMG_CMgrEnumComponentStart(KOMG_HMGR hMgr, MHandle* phCursor);
MRESULT KOMG_CMgrEnumComponentNext(KOMG_HMGR hMgr, MHandle hCursor, KOMG_COMPONENT_INFO* pInfo);
MRESULT KOMG_CMgrEnumComponentEnd(KOMG_HMGR hMgr, MHandle hCursor);
int32_t KOMG_CMgrLocateGlobalData(KOMG_HMGR hMgr, uint32_t id);
MRESULT KOMG_CMgrSetGlobalData(KOMG_HMGR hMgr, uint32_t id, const void* data, int32_t size);
MRESULT KOMG_CMgrGetGlobalData(KOMG_HMGR hMgr, uint32_t id, void* buffer, int32_t bufSize);
MRESULT KOMG_CMgrGetGlobalDataPtr(KOMG_HMGR hMgr, uint32_t id, void** ppData, int32_t size);
MRESULT KOMG_CMgrRemoveGlobalData(KOMG_HMGR hMgr, uint32_t id);
MRESULT KOMG_CMgrFreeOneGlobalData(KOMG_HMGR hMgr, int32_t index);
MRESULT KOMG_CMgrFreeAllGlobalData(KOMG_HMGR hMgr);
MRESULT KOMG_CMgrSetDynCompRegPath(KOMG_HMGR hMgr, const char* path);

// Factory of the plug-in manager: this system loads no plug-ins, so it
// stores null and reports 3 (2 for null arguments).
MRESULT MPlugInMgr_Create(KOMG_HMGR hMgr, void** ppObject);
