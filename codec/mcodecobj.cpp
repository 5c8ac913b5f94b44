// The older codec object's record: creation over the manager's memory
// context, properties, destruction.
#include "codec/mcodecobj.h"

#include <string.h>

#include "codec/mcodecint.h"

namespace {

// Copies through memcpy, so the caller's buffer needs no alignment. On a refusal v keeps its old
// value.
MRESULT get4(const void* buffer, int32_t size, int32_t* v) {
  if (!buffer || size != 4) return MRC_INVALID_PARAM;
  memcpy(v, buffer, 4);
  return MRC_OK;
}

}  // namespace

// Builds the record from zeroed memory, so only the non-zero defaults are set by hand. If the MMGR
// cannot be made, the record alone is freed, and *codec is written only on success.
MRESULT MCodecAllocObject(KOMG_HMGR mgr, int32_t decoding, MCODEC** codec) {
  if (!mgr || !codec) return MRC_INVALID_PARAM;
  MHandle ctx = (MHandle)(uintptr_t)MCodecGlobalWord(mgr, KOMG_GDID_MEM_CONTEXT);
  MCODEC* c = (MCODEC*)MMemAlloc(ctx, sizeof(MCODEC));
  if (!c) return MRC_NO_MEMORY;
  memset(c, 0, sizeof(MCODEC));
  if (MMgrInit(ctx, &c->mmgr)) {
    MMemFree(ctx, c);
    return MRC_NO_MEMORY;
  }
  uint32_t iram = MCodecGlobalWord(mgr, KOMG_GDID_USE_IRAM);
  if (iram) MMgrSetIramMgr(c->mmgr, (MHandle)(uintptr_t)iram);
  c->mgr = mgr;
  c->decoding = decoding;
  c->opacity = 255;
  c->resampleMode = 2;
  c->range = MCOLORID_RANGE_BT601_FULL;
  *codec = c;
  return MRC_OK;
}

MRESULT MCodec_Destroy(MCODEC* c) {
  if (!c) return MRC_INVALID_PARAM;
  // The component's result is kept and returned last: the record is freed even when this reports
  // an error, so the caller must not use or destroy it again.
  MRESULT rc = c->comp ? MCodecDestroy(c->comp) : MRC_OK;
  c->comp = nullptr;
  if (c->cc) MCC_Release(c->cc);
  if (c->buffer) MMgrFree(c->mmgr, c->buffer);
  // The context has to be fetched from the MMGR before MMgrUninit, because the record itself is
  // freed with it afterwards.
  MHandle ctx = nullptr;
  MMgrGetMemContext(c->mmgr, &ctx);
  MMgrUninit(c->mmgr);
  MMemFree(ctx, c);
  return rc;
}

MRESULT MOld_SetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  if (!c || size < 1) return MRC_INVALID_PARAM;
  if (!c->comp) return MRC_ALREADY_EXISTS;
  if (id == 3 && !c->decoding) return MRC_UNSUPPORTED;
  return MCodecSetProp(c->comp, id, buffer, size);
}

MRESULT MOld_GetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  if (!c) return MRC_INVALID_PARAM;
  // Id 3 is answered from the record before the component check, so it works without a component.
  if (id == 3) {
    if (!buffer || size != 4) return MRC_INVALID_PARAM;
    memcpy(buffer, &c->outputColour, 4);
    return MRC_OK;
  }
  if (!c->comp) return MRC_INVALID_PARAM;
  return MCodecGetProp(c->comp, id, buffer, size);
}

MRESULT MCodec_GetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  return MOld_GetProp(c, id, buffer, size);
}

MRESULT MCodec_SetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  if (!c) return MRC_INVALID_PARAM;
  int32_t v = 0;
  switch (id) {
    case 5: {  // colour range
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      // A bit outside the range mask is refused, so the value can be merged into a colour id
      // without touching its other bits.
      if (v & ~(int32_t)MCOLORID_RANGE_MASK) return MRC_INVALID_PARAM;
      c->range = (uint32_t)v;
      c->rangeSet = 1;
      MCODEC_COLOUR& d = c->encColour;
      // Only ids with 5 in the top four bits carry range bits; an encoder's colour is updated at
      // once.
      if (!c->decoding && (d.id >> 28) == 5) d.id = (d.id & ~MCOLORID_RANGE_MASK) | c->range;
      return MRC_OK;
    }
    case 4107:  // resample mode
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      c->resampleMode = v;
      return MRC_OK;
    case 6147:  // opacity
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      c->opacity = (uint32_t)v;
      c->opacitySet = 1;
      return MRC_OK;
    case MCODEC_PROP_ENC_INPUT_COLOR:
      if (!c->decoding) return MCodecSetEncInputColour(c, buffer, size);
      return MOld_SetProp(c, id, buffer, size);
    default:
      return MOld_SetProp(c, id, buffer, size);
  }
}
