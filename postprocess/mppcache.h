// Cache of built post-process handles per component manager, leased through
// a small wrapper record. Every cached handle is a mode-256 handle.
#pragma once

#include "platform/komg.h"
#include "postprocess/mpp.h"

constexpr int32_t MPP_CACHE_SLOTS = 20;
constexpr MRESULT MRC_CACHE_FULL = 0x80007;

// Key of a slot: the formats (palette pointer zeroed), the parameter block
// and, for a palette source, every entry of its palette (the rest zero), so
// equal requests match whatever the palette's address and a palette that
// changed in place builds again.
typedef struct _tagMPP_CACHE_KEY {
  MPP_FORMAT dst;
  MPP_FORMAT src;
  MPP_PARAM param;
  uint32_t palette[256];
} MPP_CACHE_KEY;

struct _tagMPP_HANDLE_POOL;
typedef void (*MPP_POOL_FREE)(struct _tagMPP_HANDLE_POOL* pool);

typedef struct _tagMPP_HANDLE_POOL {
  MPP_HANDLE* handles[MPP_CACHE_SLOTS];
  int32_t next;
  int32_t inUse[MPP_CACHE_SLOTS];
  MPP_POOL_FREE freeCallback;
  MPP_CACHE_KEY keys[MPP_CACHE_SLOTS];
} MPP_HANDLE_POOL;

typedef struct _tagMPP_HANDLE_CACHE {
  MPP_HANDLE_POOL pool[2];  // form types 0 and 1
} MPP_HANDLE_CACHE;

typedef struct _tagMPP_WRAPPER {
  MPP_HANDLE** handleWord;  // the wrapper's own field, or a reserved slot's
  MPP_HANDLE* handle;
  int32_t created;
  int32_t slot;
  KOMG_HMGR mgr;
  int32_t privateHandle;
  uint32_t* palette;  // default palette of a palette source given none, or null
} MPP_WRAPPER;

// Leases a mode-256 handle converting src into dst. Sets param words 2, 3
// and 17; the formats are only read. A palette source converts through its
// own palette; given none, through a palette the wrapper owns (entry 0
// white, the others black), sized for every index. 0, 2, 4, 1 or
// MPPCreate's code.
MRESULT MdPPWrapperCreateEx(KOMG_HMGR mgr, MPP_WRAPPER** ppWrapper, MPP_FORMAT* dst, MPP_FORMAT* src,
                            MPP_PARAM* param, MPP_HANDLE** phHandle);
MRESULT MdPPWrapperDestroy(MPP_WRAPPER* wrapper);
// Reserves a slot without building a handle; 0 or 4.
MRESULT MdPPWrapperCreate(KOMG_HMGR mgr, MPP_WRAPPER** ppWrapper);
MRESULT MdPPWrapperGetPPAddress(MPP_WRAPPER* wrapper, MPP_HANDLE*** ppAddress);
// MdPPWrapperCreateEx on copies of the formats, with the manager's YUV range
// override applied to YUV and grey IDs.
MRESULT MdPPWrapperCreateEx_Plus(KOMG_HMGR mgr, MPP_WRAPPER** ppWrapper, const MPP_FORMAT* dst,
                                 const MPP_FORMAT* src, MPP_PARAM* param, MPP_HANDLE** phHandle);

MPP_HANDLE_POOL* MdInitHandlePool(KOMG_HMGR mgr, MPP_POOL_FREE freeCallback, int32_t formType);
MPP_HANDLE_POOL* GetHandleFormType(MPP_HANDLE_CACHE* cache, int32_t formType);
MRESULT GetPPHandleIndex(MPP_HANDLE_POOL* pool);
void fnPPHandle_Free(MPP_HANDLE_POOL* pool);
void fnFreeDCodeHandle(void* cache);
