// Handle cache: 20 slots per pool kept in the component manager's global
// data, recycled round-robin; a request that finds every slot leased gets a
// private handle that lives as long as its wrapper.
#include "postprocess/mppcache.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "platform/mmem.h"
#include "postprocess/mppint.h"

namespace {

// Asks the manager each time rather than keeping a pointer. Null covers a failed lookup as well as
// an absent cache, and MdInitHandlePool takes either as the cue to build one.
MPP_HANDLE_CACHE* findCache(KOMG_HMGR mgr) {
  void* p = nullptr;
  if (KOMG_GetGlobalDataPtr(mgr, KOMG_GDID_PP_HANDLE_CACHE, &p, sizeof(MPP_HANDLE_CACHE)) != MRC_OK) return nullptr;
  return static_cast<MPP_HANDLE_CACHE*>(p);
}

// Entries of a palette source's palette (2, 16 or 256), else 0.
int32_t paletteEntries(const MPP_FORMAT* src) {
  // Palette IDs carry 4 in their top four bits. The count is a power of two, so a bitsOrStd of 4
  // gives 16 entries.
  if ((src->colorID >> 28) != 4) return 0;
  MPP_PIXEL_INFO info;
  memset(&info, 0, sizeof(info));
  if (MMapPixel(&info, src) != MRC_OK) return 0;
  return 1 << info.bitsOrStd;
}

// entries: paletteEntries(src), worked out once by the caller. Returns the
// bytes of the key that can differ between keys of equal formats: the
// formats, the parameters and the palette's own entries (the rest of the
// palette array is zero in every key of that source format).
size_t makeKey(MPP_CACHE_KEY* key, const MPP_FORMAT* dst, const MPP_FORMAT* src, const MPP_PARAM* param,
               int32_t entries) {
  // Keys are compared with memcmp, so unused bytes must be zero. The palette pointers are nulled
  // and the entries themselves copied in, which lets equal palettes at different addresses match.
  memset(key, 0, sizeof(*key));
  key->dst = *dst;
  key->src = *src;
  key->dst.palette = nullptr;
  key->src.palette = nullptr;
  key->param = *param;
  if (entries && src->palette) memcpy(key->palette, src->palette, static_cast<size_t>(entries) * 4);
  // A 16-entry palette adds 64 bytes to the compared length; a source without a palette adds none.
  return offsetof(MPP_CACHE_KEY, palette) + static_cast<size_t>(entries) * 4;
}

// Leaves the handle alone: a caller holding a private handle has to destroy it first, while a
// cached one stays with its pool.
void releaseWrapper(MPP_WRAPPER* w) {
  MMemFree(nullptr, w->palette);
  MMemFree(nullptr, w);
}

MPP_WRAPPER* newWrapper() {
  auto* w = static_cast<MPP_WRAPPER*>(MMemAlloc(nullptr, sizeof(MPP_WRAPPER)));
  if (w) memset(w, 0, sizeof(*w));
  return w;
}

}  // namespace

MPP_HANDLE_POOL* GetHandleFormType(MPP_HANDLE_CACHE* cache, int32_t formType) {
  if (!cache || formType < 0 || formType > 1) return nullptr;
  return &cache->pool[formType];
}

MPP_HANDLE_POOL* MdInitHandlePool(KOMG_HMGR mgr, MPP_POOL_FREE freeCallback, int32_t formType) {
  if (!mgr || formType < 0 || formType > 1) return nullptr;
  MPP_HANDLE_CACHE* cache = findCache(mgr);
  if (!cache) {
    auto* fresh = static_cast<MPP_HANDLE_CACHE*>(MMemAlloc(nullptr, sizeof(MPP_HANDLE_CACHE)));
    if (!fresh) return nullptr;
    memset(fresh, 0, sizeof(*fresh));
    const KOMG_PFNCACHECLEANUP cleanup = fnFreeDCodeHandle;
    MRESULT rc = KOMG_SetGlobalData(mgr, KOMG_GDID_PP_HANDLE_CACHE, fresh, sizeof(*fresh));
    // The block is freed whether or not the manager accepted it, so the cache pointer used from
    // here on is the one findCache reads back, never this one.
    MMemFree(nullptr, fresh);
    if (rc == MRC_OK) rc = KOMG_SetGlobalData(mgr, KOMG_GDID_PP_CACHE_CLEANUP, &cleanup, sizeof(cleanup));
    if (rc != MRC_OK) return nullptr;
    cache = findCache(mgr);
    if (!cache) return nullptr;
  }
  MPP_HANDLE_POOL* pool = GetHandleFormType(cache, formType);
  // The first callback installed stays until fnFreeDCodeHandle clears it; later calls do not
  // replace it.
  if (!pool->freeCallback) pool->freeCallback = freeCallback;
  return pool;
}

// Returns a status and leaves the chosen slot in pool->next. With 20 slots, next at 18 and leased
// handles in 18 and 19, the search wraps to (18 + 2) % 20 = slot 0. A full pool keeps next as it
// was.
MRESULT GetPPHandleIndex(MPP_HANDLE_POOL* pool) {
  if (pool->next < 0 || pool->next >= MPP_CACHE_SLOTS) pool->next = 0;
  if (!pool->inUse[pool->next]) return MRC_OK;
  for (int32_t i = 1; i < MPP_CACHE_SLOTS; ++i) {
    const int32_t s = (pool->next + i) % MPP_CACHE_SLOTS;
    if (!pool->handles[s] || !pool->inUse[s]) {
      pool->next = s;
      return MRC_OK;
    }
  }
  return MRC_CACHE_FULL;
}

// Destroys leased handles too, so no wrapper may use its pooled handle afterwards.
void fnPPHandle_Free(MPP_HANDLE_POOL* pool) {
  if (!pool) return;
  for (auto& h : pool->handles) {
    MPPDestroy(h);
    h = nullptr;
  }
  pool->next = 0;
}

void fnFreeDCodeHandle(void* cachePtr) {
  auto* cache = static_cast<MPP_HANDLE_CACHE*>(cachePtr);
  if (!cache) return;
  for (auto& pool : cache->pool) {
    if (pool.freeCallback) {
      MPP_POOL_FREE f = pool.freeCallback;
      // Cleared before the call, so a repeated cleanup skips this pool until MdInitHandlePool
      // installs a callback again.
      pool.freeCallback = nullptr;
      f(&pool);
    }
  }
}

MRESULT MdPPWrapperCreateEx(KOMG_HMGR mgr, MPP_WRAPPER** ppWrapper, MPP_FORMAT* dst, MPP_FORMAT* srcIn,
                            MPP_PARAM* param, MPP_HANDLE** phHandle) {
  if (ppWrapper) *ppWrapper = nullptr;
  if (!dst || !srcIn || !param || !ppWrapper || !phHandle) return MRC_INVALID_PARAM;
  // Mode, level and alpha are forced in the caller's own block before the key is made, so requests
  // differing only in these share a cached handle.
  param->mode = MPP_MODE_SPLIT;
  param->level = 0;
  MPP_WRAPPER* w = newWrapper();
  if (!w) return MRC_NO_MEMORY;
  // The handle copies the palette into its code, so a caller's palette
  // needs to live only through this call and the caller's format is never
  // pointed at memory the wrapper frees.
  MPP_FORMAT local = *srcIn;
  MPP_FORMAT* src = &local;
  const int32_t entries = paletteEntries(src);
  if (entries && !src->palette) {
    w->palette = static_cast<uint32_t*>(MMemAlloc(nullptr, entries * 4));
    if (!w->palette) {
      releaseWrapper(w);
      return MRC_NO_MEMORY;
    }
    memset(w->palette, 0, static_cast<size_t>(entries) * 4);
    // A palette source without a palette gets white as entry 0 and zero for the rest; these
    // entries go into the key like a caller's own.
    w->palette[0] = 0x00FFFFFF;
    src->palette = w->palette;
  }
  param->alpha = 255;
  w->handleWord = &w->handle;
  if (!mgr) {
    releaseWrapper(w);
    return MRC_INVALID_PARAM;
  }
  MPP_HANDLE_POOL* pool = MdInitHandlePool(mgr, fnPPHandle_Free, 0);
  if (!pool) {
    releaseWrapper(w);
    return MRC_NO_MEMORY;
  }
  w->mgr = mgr;
  MPP_CACHE_KEY key;
  const size_t keyBytes = makeKey(&key, dst, src, param, entries);
  int32_t slot = -1;
  for (int32_t s = 0; s < MPP_CACHE_SLOTS && slot < 0; ++s) {
    // A leased handle is not shared even when its key matches: a second request with the same
    // formats goes on to get a handle of its own.
    if (pool->handles[s] && !pool->inUse[s] && memcmp(&pool->keys[s], &key, keyBytes) == 0) {
      slot = s;
      pool->inUse[s] = 1;
      w->handle = pool->handles[s];
    }
  }
  if (slot < 0) {
    if (GetPPHandleIndex(pool) == MRC_OK) {
      const int32_t s = pool->next;
      MPPDestroy(pool->handles[s]);
      pool->handles[s] = nullptr;
      // The cursor moves on before the handle is built, so a failed conversion also passes the
      // turn to the next slot; after slot 19 comes 0.
      pool->next = s + 1 >= MPP_CACHE_SLOTS ? 0 : s + 1;
      MRESULT rc = MPPCreate(dst, src, param, &pool->handles[s]);
      if (rc == MRC_OK && !pool->handles[s]) rc = MRC_FAILED;
      if (rc != MRC_OK) {
        MPPDestroy(pool->handles[s]);
        pool->handles[s] = nullptr;
        memset(&pool->keys[s], 0, sizeof(pool->keys[s]));
        pool->inUse[s] = 0;
        releaseWrapper(w);
        return rc;
      }
      pool->keys[s] = key;
      pool->inUse[s] = 1;
      w->handle = pool->handles[s];
      slot = s;
    } else {
      w->privateHandle = 1;
      const MRESULT rc = MPPCreate(dst, src, param, &w->handle);
      if (rc != MRC_OK) {
        releaseWrapper(w);
        return rc;
      }
      // Only a placeholder: MdPPWrapperDestroy tests privateHandle first and so never releases the
      // lease on pool slot 0.
      slot = 0;
    }
  }
  w->slot = slot;
  w->created = 1;
  *ppWrapper = w;
  *phHandle = w->handle;
  return MRC_OK;
}

// Ending a lease only clears the slot's flag; handle and key stay for a later matching request.
// Private handles are destroyed here.
MRESULT MdPPWrapperDestroy(MPP_WRAPPER* w) {
  if (!w) return MRC_OK;
  if (w->privateHandle) {
    MPPDestroy(*w->handleWord);
    *w->handleWord = nullptr;
  } else if (w->mgr) {
    MPP_HANDLE_POOL* pool = GetHandleFormType(findCache(w->mgr), 0);
    if (pool && w->slot >= 0 && w->slot < MPP_CACHE_SLOTS) pool->inUse[w->slot] = 0;
  }
  releaseWrapper(w);
  return MRC_OK;
}

// Leases an emptied slot whose handle word the caller reaches through MdPPWrapperGetPPAddress.
// Unlike MdPPWrapperCreateEx it has no private fallback: a full pool gives MRC_NO_MEMORY.
MRESULT MdPPWrapperCreate(KOMG_HMGR mgr, MPP_WRAPPER** ppWrapper) {
  if (!ppWrapper) return MRC_INVALID_PARAM;
  *ppWrapper = nullptr;
  MPP_HANDLE_POOL* pool = mgr ? MdInitHandlePool(mgr, fnPPHandle_Free, 0) : nullptr;
  if (!pool || GetPPHandleIndex(pool) != MRC_OK) return MRC_NO_MEMORY;
  // Allocated before the slot is touched, so a failure here costs the pool no cached handle.
  MPP_WRAPPER* w = newWrapper();
  if (!w) return MRC_NO_MEMORY;
  const int32_t s = pool->next;
  MPPDestroy(pool->handles[s]);
  pool->handles[s] = nullptr;
  pool->inUse[s] = 1;
  pool->next = s + 1 >= MPP_CACHE_SLOTS ? 0 : s + 1;
  // A zero key cannot match a later MdPPWrapperCreateEx request, whose mode is always 256, so
  // whatever handle is put in this slot is not handed out as a cached conversion.
  memset(&pool->keys[s], 0, sizeof(pool->keys[s]));
  // Points into the pool, so a handle stored through it is destroyed when the slot is recycled or
  // the pool freed, not with the wrapper.
  w->handleWord = &pool->handles[s];
  w->slot = s;
  w->created = 1;
  w->mgr = mgr;
  *ppWrapper = w;
  return MRC_OK;
}

MRESULT MdPPWrapperGetPPAddress(MPP_WRAPPER* w, MPP_HANDLE*** ppAddress) {
  if (!w || !ppAddress || !w->handleWord) return MRC_INVALID_PARAM;
  *ppAddress = w->handleWord;
  return MRC_OK;
}

MRESULT MdPPWrapperCreateEx_Plus(KOMG_HMGR mgr, MPP_WRAPPER** ppWrapper, const MPP_FORMAT* dst,
                                 const MPP_FORMAT* src, MPP_PARAM* param, MPP_HANDLE** phHandle) {
  if (!dst || !src || !param) return MRC_INVALID_PARAM;
  MPP_FORMAT d = *dst, s = *src;
  int32_t enable = 0, range = 0;
  if (mgr && KOMG_GetGlobalData(mgr, KOMG_GDID_YUV_RANGE_ENABLE, &enable, 4) == MRC_OK && enable &&
      KOMG_GetGlobalData(mgr, KOMG_GDID_YUV_RANGE, &range, 4) == MRC_OK && range) {
    // Replaces bits 12 and 13 of IDs from 0x50000000 to 0x6FFFFFFF in the local copies: with range
    // 0x2000, 0x50001000 becomes 0x50002000. This precedes the key, so each range has its own
    // cached handles.
    for (MPP_FORMAT* f : {&d, &s})
      if (f->colorID >= 0x50000000u && f->colorID <= 0x6FFFFFFFu)
        f->colorID = (f->colorID & ~0x3000u) | (static_cast<uint32_t>(range) & 0x3000u);
  }
  param->alpha = 255;
  return MdPPWrapperCreateEx(mgr, ppWrapper, &d, &s, param, phHandle);
}
