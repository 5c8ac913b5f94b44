// Encoder object over the older codec object.
#include "codec/mienc.h"

#include <string.h>

#include "codec/mcodecint.h"
#include "platform/mmem.h"

namespace {

// The JPEG library's quality until one is set.
constexpr int32_t kLibraryQuality = 85;
constexpr int32_t kHeaderMax = 0xFFFF;

// Takes exactly four bytes, copied with memcpy so that the caller's buffer needs no alignment. On
// failure *v is left alone.
MRESULT get4(const void* buffer, int32_t size, int32_t* v) {
  if (!buffer || size != 4) return MRC_INVALID_PARAM;
  memcpy(v, buffer, 4);
  return MRC_OK;
}

MRESULT put4(void* buffer, int32_t size, uint32_t v) {
  if (!buffer || size != 4) return MRC_INVALID_PARAM;
  memcpy(buffer, &v, 4);
  return MRC_OK;
}

}  // namespace

// *encoder is written only on success; a failure after the allocation releases the object through
// MIEnc_Destroy.
MRESULT MIEnc_Create(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, int32_t width,
                     int32_t height, MCOLORID colour, MIENC** encoder) {
  if (!mgr || !encoder) return MRC_INVALID_PARAM;
  // The context is kept in the object because MIEnc_Destroy needs the same one to free it.
  MHandle ctx = (MHandle)(uintptr_t)MCodecGlobalWord(mgr, KOMG_GDID_MEM_CONTEXT);
  MIENC* e = (MIENC*)MMemAlloc(ctx, sizeof(MIENC));
  if (!e) return MRC_NO_MEMORY;
  // Zeroing leaves codec null, the state the other functions test for before they use it.
  memset(e, 0, sizeof(MIENC));
  e->mgr = mgr;
  e->memContext = ctx;
  e->stream = stream;
  e->fileType = fileType;
  e->width = width;
  e->height = height;
  e->requestedColour = colour;
  e->quality = kLibraryQuality;
  e->range = MCOLORID_RANGE_BT601_FULL;
  MCODEC_ENCODE_PARAM p = {};
  p.stream = stream;
  p.width = width;
  p.height = height;
  p.colour = MdUtilsNewColorID2Old(colour);
  p.value[0] = p.value[1] = 100;
  MRESULT rc = MCodec_EncodeCreate(mgr, &p, fileType, 0, &e->codec);
  if (rc) {
    MIEnc_Destroy(e);
    return rc;
  }
  // The input colour is read back from the encoder once created, so it may differ from the
  // requested colour.
  e->inputColour = MCodecEncoderState(e->codec)->encColour.id;
  *encoder = e;
  return MRC_OK;
}

MRESULT MIEnc_CreateEx(KOMG_HMGR, MSTREAM*, uint32_t, int32_t, int32_t, MCOLORID, const void*,
                       MIENC**) {
  return MRC_UNSUPPORTED;
}

MRESULT MIEnc_SetProp(MIENC* e, uint32_t id, void* buffer, int32_t size) {
  if (!e || !e->codec) return MRC_INVALID_PARAM;
  int32_t v = 0;
  switch (id) {
    // A new size changes only this object's record; the codec is not told.
    case MCODEC_PROP_IMAGE_SIZE:
      if (!buffer || size != 8) return MRC_INVALID_PARAM;
      memcpy(&e->width, buffer, 4);
      memcpy(&e->height, (const uint8_t*)buffer + 4, 4);
      return MRC_OK;
    case MCODEC_PROP_OUTPUT_COLOR: {
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      // Recorded before the codec is asked, so a refused colour is still what MIEnc_GetProp
      // reports.
      e->requestedColour = (MCOLORID)v;
      int32_t old = (int32_t)MdUtilsNewColorID2Old((MCOLORID)v);
      MRESULT rc = MCodec_SetProp(e->codec, MCODEC_PROP_ENC_INPUT_COLOR, &old, 4);
      // The buffer works both ways: the id left in old after the call is converted back and handed
      // to the caller.
      if (rc == MRC_OK) put4(buffer, 4, MdUtilsOldColorID2New((MCOLORID_OLD)old));
      return rc;
    }
    case MCODEC_PROP_COLOR_RANGE: {
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      // Bits outside the mask are refused, since the value is merged into the colour id below.
      if (v & ~(int32_t)MCOLORID_RANGE_MASK) return MRC_INVALID_PARAM;
      e->range = (uint32_t)v;
      // Ids whose top four bits are 5 carry the range inside them, so the old range bits are
      // cleared before the new ones go in.
      if ((e->inputColour >> 28) == 5) e->inputColour = (e->inputColour & ~MCOLORID_RANGE_MASK) | e->range;
      return MCodec_SetProp(e->codec, MCODEC_PROP_COLOR_RANGE, &v, 4);
    }
    case MCODEC_PROP_NATIVE_COLOR:
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      e->inputColour = (MCOLORID)v;
      return MRC_OK;
    case MCODEC_PROP_JPEG_QUALITY: {
      if (get4(buffer, size, &v)) return MRC_INVALID_PARAM;
      MRESULT rc = MCodec_SetProp(e->codec, id, &v, 4);
      // A rejected value leaves the last accepted quality in place.
      if (rc == MRC_OK) e->quality = v;
      return rc;
    }
    case MCODEC_PROP_JPEG_HEADER:
      if (!buffer || size < 1 || size > kHeaderMax) return MRC_INVALID_PARAM;
      // Only the pointer is stored, so e->header is good only while the caller keeps that buffer.
      e->header = buffer;
      e->headerLength = size;
      return MCodec_SetProp(e->codec, id, buffer, size);
    default:
      return MOld_SetProp(e->codec, id, buffer, size);
  }
}

// Size, colours and quality are answered from the object's own fields and need no codec; every
// other id does.
MRESULT MIEnc_GetProp(MIENC* e, uint32_t id, void* buffer, int32_t size) {
  if (!e) return MRC_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_IMAGE_SIZE:
      if (!buffer || size != 8) return MRC_INVALID_PARAM;
      memcpy(buffer, &e->width, 4);
      memcpy((uint8_t*)buffer + 4, &e->height, 4);
      return MRC_OK;
    case MCODEC_PROP_OUTPUT_COLOR: return put4(buffer, size, e->requestedColour);
    case MCODEC_PROP_NATIVE_COLOR: return put4(buffer, size, e->inputColour);
    case MCODEC_PROP_JPEG_QUALITY: return put4(buffer, size, (uint32_t)e->quality);
    default:
      if (!e->codec) return MRC_INVALID_PARAM;
      return MOld_GetProp(e->codec, id, buffer, size);
  }
}

MRESULT MIEnc_Scanlines(MIENC* e, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  if (!e || !e->codec) return MRC_INVALID_PARAM;
  return MCodec_EncodeScanlines(e->codec, plane, pitch, lineCount);
}

// The object is freed even when the codec reports an error, so e must not be used again whatever
// is returned.
MRESULT MIEnc_Destroy(MIENC* e) {
  if (!e) return MRC_INVALID_PARAM;
  MRESULT rc = e->codec ? MCodec_Destroy(e->codec) : MRC_OK;
  MMemFree(e->memContext, e);
  return rc;
}
