// Decoder object: creation, properties and destruction.
#include "codec/midec.h"

#include <string.h>

#include "codec/mcodecint.h"
#include "codec/mdimginfo.h"
#include "codec/midecint.h"
#include "platform/mcolor.h"

namespace {

// Rows are the rotation in quarter turns, columns the flip from 0 to 2. Different pairs can share
// a value: flip 1 alone and 180 degrees with flip 2 are both 1.
constexpr int32_t kOrientation[4][3] = {{0, 1, 2}, {3, 6, 7}, {4, 2, 1}, {5, 7, 6}};

// The presets describe one 8-bit plane without subsampling and stand wherever the lookup, whose
// result is not checked, leaves a value alone.
void describe(MCOLORID id, int32_t* h, int32_t* v, int32_t* bits, int32_t* planes) {
  *h = *v = 1;
  *bits = 8;
  *planes = 1;
  MdUtilsFormatColorID(id, h, v, bits, planes);
}

// Fills in the colours and geometry from the component. The start state is the whole image at its
// own size, so a caller that sets no properties gets an unscaled picture in the native colour.
MRESULT setup(MIDEC* d) {
  uint32_t id = 0;
  d->comp->ops->GetTypeID(d->comp, &id);
  d->typeId = id;
  int32_t old = 0;
  MRESULT rc = MCodecGetProp(d->comp, MCODEC_PROP_NATIVE_COLOR, &old, 4);
  if (rc) return rc;
  d->native = d->output = MdUtilsOldColorID2New((MCOLORID_OLD)old);
  // Only ids whose top four bits are 5 take the range bits. d->range must be set before setup
  // runs, and output is copied again below so that it carries the same range.
  if ((d->native >> 28) == 5) d->native = (d->native & ~MCOLORID_RANGE_MASK) | d->range;
  d->output = d->native;
  describe(d->native, &d->nh, &d->nv, &d->nbits, &d->nplanes);
  describe(d->output, &d->oh, &d->ov, &d->obits, &d->oplanes);
  int32_t size[2];
  if ((rc = MCodecGetProp(d->comp, MCODEC_PROP_IMAGE_SIZE, size, 8))) return rc;
  if (size[0] <= 0 || size[1] <= 0) return MRC_UNSUPPORTED;
  d->width = size[0];
  d->height = size[1];
  int32_t cap = 0;
  // A component that fails this query is still usable; it just has no region support, and
  // MIDec_SetProp then refuses an output region.
  d->regionCapable = MCodecGetProp(d->comp, MCODEC_PROP_CAPABILITY, &cap, 4) == 0 && cap == 4;
  d->source = d->region = {0, 0, d->width, d->height};
  d->outW = d->width;
  d->outH = d->height;
  d->prevSlot = 0;
  d->nextSlot = 1;
  return MRC_OK;
}

// Behind all the public create functions. JPEG and MBITMAP run on a component, either given or
// made here; other types go to the older codec object and set wrapped. On failure *out is null and
// whatever was made here is released.
MRESULT create(KOMG_HMGR mgr, void* stream, const char* fileName, uint32_t fileType, int32_t value,
               const uint32_t* exclude, int32_t excludeCount, MCODEC_COMPONENT* given, MIDEC** out) {
  if (!mgr || !out) return MRC_INVALID_PARAM;
  *out = nullptr;
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_MBITMAP_DECODER);
  MMGR* mmgr = nullptr;
  MHandle ctx = (MHandle)(uintptr_t)MCodecGlobalWord(mgr, KOMG_GDID_MEM_CONTEXT);
  MRESULT rc = MMgrInit(ctx, &mmgr);
  if (rc) return rc;
  MIDEC* d = (MIDEC*)MMgrAlloc(mmgr, (int32_t)sizeof(MIDEC));
  if (!d) {
    // No object exists yet for MIDec_Destroy to work on, so the memory manager is released by
    // hand.
    MMgrUninit(mmgr);
    return MRC_NO_MEMORY;
  }
  // The zeroed pointers and flags let MIDec_Destroy take apart an object whose setup stopped
  // halfway.
  memset(d, 0, sizeof(*d));
  d->mgr = mgr;
  d->mmgr = mmgr;
  d->resample = 2;
  d->alpha = 255;
  d->range = MCOLORID_RANGE_BT601_FULL;
  d->opacity = 255;
  if (fileType == 0 && !given) {
    int32_t t = 0;
    rc = MdUtilsGetImgInfo((MSTREAM*)stream, &t, nullptr, nullptr);
    // A type that cannot be detected stays 0 and is no error yet: the branches below set rc anew.
    fileType = rc ? 0 : (uint32_t)t;
  }
  d->fileType = fileType;
  if (fileType == MFILEFORMAT_JPEG || fileType == MFILEFORMAT_MBITMAP) {
    if (given) {
      d->comp = given;
      rc = MRC_OK;
    } else {
      uint32_t key = MCODEC_TYPE_DECODER | GetCodecSubType(fileType);
      rc = MdUtilsCreateDecoderComponent(mgr, key, 0, exclude, excludeCount, stream, fileName,
                                         fileType, &d->comp);
      // Only a component made here is marked as owned. A given one stays the caller's to destroy,
      // even when this function fails.
      d->owned = 1;
    }
    if (!rc) rc = setup(d);
  } else if (given) {
    rc = MRC_UNSUPPORTED;
  } else {
    // setup does not run for a wrapped decoder, so its colours and sizes are not filled in here
    // and its properties go through the wrapper functions.
    d->wrapped = 1;
    rc = MCodec_CreateDecoderExWithFileName(mgr, (MSTREAM*)stream, fileName, fileType, value,
                                            exclude, excludeCount, &d->old);
  }
  if (rc) {
    MIDec_Destroy(d);
    return rc;
  }
  *out = d;
  return MRC_OK;
}

// Right and bottom are exclusive: 0, 0, w, h passes, and a rectangle without width or height
// fails.
bool inside(const MRECT& r, int32_t w, int32_t h) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= w &&
         r.bottom <= h;
}

// Turns the output size and region together. For 400 x 300 and region 10, 20, 110, 70, an angle of
// 90 gives region 230, 10, 280, 110 in 300 x 400: the 100 x 50 region becomes 50 x 100. An angle
// of 0 changes nothing.
void rotateGeometry(MIDEC* d, int32_t a) {
  int32_t W = d->outW, H = d->outH;
  MRECT r = d->region;
  if (a == 90) {
    d->region = {H - r.bottom, r.left, H - r.top, r.right};
  } else if (a == 270) {
    d->region = {r.top, W - r.right, r.bottom, W - r.left};
  } else if (a == 180) {
    d->region = {W - r.right, H - r.bottom, W - r.left, H - r.top};
  }
  if (a == 90 || a == 270) {
    d->outW = H;
    d->outH = W;
  }
}

MRESULT get4(void* buffer, int32_t size, int32_t v) {
  if (size != 4) return MRC_INVALID_PARAM;
  memcpy(buffer, &v, 4);
  return MRC_OK;
}

}  // namespace

// 270 degrees with flip 2 gives row 3, column 2, which is 6. Values outside the table give 0, the
// same as no turn and no flip, so callers that need an error must check first, as MIDec_SetProp
// does.
int32_t MIDecOrientation(int32_t rotation, int32_t flip) {
  int32_t r = rotation / 90;
  if (r < 0 || r > 3 || flip < 0 || flip > 2) return 0;
  return kOrientation[r][flip];
}

// This and the next three differ only in which arguments of create they leave at null or 0. A
// fileType of 0 has the type detected from the stream.
MRESULT MIDec_Create(KOMG_HMGR mgr, void* stream, uint32_t fileType, MIDEC** dec) {
  return create(mgr, stream, nullptr, fileType, 0, nullptr, 0, nullptr, dec);
}
MRESULT MIDec_CreateEx(KOMG_HMGR mgr, void* stream, uint32_t fileType, int32_t value,
                       const uint32_t* exclude, int32_t excludeCount, MIDEC** dec) {
  return create(mgr, stream, nullptr, fileType, value, exclude, excludeCount, nullptr, dec);
}
MRESULT MIDec_CreateWithFileName(KOMG_HMGR mgr, void* stream, const char* fileName,
                                 uint32_t fileType, MIDEC** dec) {
  return create(mgr, stream, fileName, fileType, 0, nullptr, 0, nullptr, dec);
}
MRESULT MIDec_CreateExWithFileName(KOMG_HMGR mgr, void* stream, const char* fileName,
                                   uint32_t fileType, int32_t value, const uint32_t* exclude,
                                   int32_t excludeCount, MIDEC** dec) {
  return create(mgr, stream, fileName, fileType, value, exclude, excludeCount, nullptr, dec);
}
// No detection takes place with a given component, so fileType must name JPEG or MBITMAP; others
// return MRC_UNSUPPORTED.
MRESULT MIDec_CreateWithCodec(KOMG_HMGR mgr, uint32_t fileType, MCODEC_COMPONENT* comp,
                              MIDEC** dec) {
  if (!comp) return MRC_INVALID_PARAM;
  return create(mgr, nullptr, nullptr, fileType, 0, nullptr, 0, comp, dec);
}

MRESULT MIDec_GetProp(MIDEC* d, uint32_t id, void* buffer, int32_t size) {
  if (!d || !buffer) return MRC_INVALID_PARAM;
  if (id == MCODEC_PROP_DATA_END || id == MCODEC_PROP_DATA_END_SO_FAR) {
    // Decoders that do not know the property (a bitmap in memory, the
    // older types) report nothing as fill.
    if (size != 4) return MRC_INVALID_PARAM;
    int32_t v = 0;
    MRESULT rc = d->wrapped ? MIDec_Wrapper_GetProp(d, id, &v, 4) : MCodecGetProp(d->comp, id, &v, 4);
    // The value is reduced to 1 or 0, and a failed query counts as 0, so the caller gets MRC_OK
    // either way.
    return get4(buffer, size, rc == MRC_OK && v != 0);
  }
  // A wrapped decoder has no component, so this must come before the switch, whose default case
  // uses d->comp.
  if (d->wrapped) return MIDec_Wrapper_GetProp(d, id, buffer, size);
  switch (id) {
    case MCODEC_PROP_OUTPUT_COLOR: return get4(buffer, size, (int32_t)d->output);
    case MCODEC_PROP_NATIVE_COLOR: return get4(buffer, size, (int32_t)d->native);
    case MCODEC_PROP_ALPHA:
      if (size != 1) return MRC_INVALID_PARAM;
      *(uint8_t*)buffer = d->alpha;
      return MRC_OK;
    case MCODEC_PROP_COLOR_RANGE: return get4(buffer, size, (int32_t)d->range);
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8) return MRC_INVALID_PARAM;
      int32_t v[2] = {d->outW, d->outH};
      memcpy(buffer, v, 8);
      return MRC_OK;
    }
    case MCODEC_PROP_OUTPUT_REGION:
      if (size != 16) return MRC_INVALID_PARAM;
      memcpy(buffer, &d->region, 16);
      return MRC_OK;
    case MCODEC_PROP_RESAMPLE_MODE: return get4(buffer, size, d->resample);
    case MCODEC_PROP_ROTATION: return get4(buffer, size, d->rotation);
    // The flip can be set but not read back.
    case MCODEC_PROP_FLIP: return MRC_UNSUPPORTED;
    case 8449:
    case 8450: return MRC_UNSUPPORTED;
    default: return MCodecGetProp(d->comp, id, buffer, size);
  }
}

MRESULT MIDec_SetProp(MIDEC* d, uint32_t id, void* buffer, int32_t size) {
  if (!d || !buffer) return MRC_INVALID_PARAM;
  if (d->wrapped) return MIDec_Wrapper_SetProp(d, id, buffer, size);
  int32_t v = 0;
  // For other sizes v stays 0; the cases that use it check the size themselves first.
  if (size == 4) memcpy(&v, buffer, 4);
  switch (id) {
    case MCODEC_PROP_OUTPUT_COLOR: {
      if (size != 4) return MRC_INVALID_PARAM;
      d->output = (MCOLORID)v;
      MRESULT rc = MdUtilsFormatColorID(d->output, &d->oh, &d->ov, &d->obits, &d->oplanes);
      if (rc) return rc;
      int32_t old = (int32_t)MdUtilsNewColorID2Old(d->output);
      // The component is told the wanted colour as an old id, and its answer is ignored: a refusal
      // does not fail the call.
      MCodecSetProp(d->comp, MCODEC_PROP_NATIVE_COLOR, &old, 4);
      return MRC_OK;
    }
    case MCODEC_PROP_NATIVE_COLOR: return MRC_UNSUPPORTED;
    case MCODEC_PROP_ALPHA:
      if (size != 1) return MRC_INVALID_PARAM;
      d->alpha = *(uint8_t*)buffer;
      return MRC_OK;
    case MCODEC_PROP_COLOR_RANGE:
      if (size != 4) return MRC_INVALID_PARAM;
      d->range = (uint32_t)v;
      // Keeps the native colour in step with the range, as setup did at creation; ids outside this
      // family are left alone.
      if ((d->native >> 28) == 5) d->native = (d->native & ~MCOLORID_RANGE_MASK) | ((uint32_t)v & MCOLORID_RANGE_MASK);
      return (v & ~(int32_t)MCOLORID_RANGE_MASK) == 0 ? MRC_OK : MRC_INVALID_PARAM;
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8) return MRC_INVALID_PARAM;
      int32_t wh[2];
      memcpy(wh, buffer, 8);
      if (wh[0] <= 0 || wh[1] <= 0) return MRC_INVALID_PARAM;
      d->outW = wh[0];
      d->outH = wh[1];
      // A new size resets the region to the whole output, so a caller that wants a region must set
      // it after the size.
      d->region = {0, 0, wh[0], wh[1]};
      return MRC_OK;
    }
    case MCODEC_PROP_OUTPUT_REGION: {
      if (size != 16) return MRC_INVALID_PARAM;
      if (!d->regionCapable) return MRC_UNSUPPORTED;
      MRECT r;
      memcpy(&r, buffer, 16);
      // The region is checked against the output size as it stands now, after any scaling and
      // rotation.
      if (!inside(r, d->outW, d->outH)) return MRC_INVALID_PARAM;
      d->region = r;
      return MRC_OK;
    }
    case MCODEC_PROP_RESAMPLE_MODE:
      if (size != 4) return MRC_INVALID_PARAM;
      d->resample = v;
      return MRC_OK;
    case MCODEC_PROP_ROTATION:
      if (size != 4) return MRC_INVALID_PARAM;
      if (v != 0 && v != 90 && v != 180 && v != 270) return MRC_INVALID_PARAM;
      // The size and region turn with the picture, so rectangles set after this are in the turned
      // output's coordinates.
      rotateGeometry(d, v);
      d->rotation = v;
      d->orientation = MIDecOrientation(d->rotation, d->flip);
      return MRC_OK;
    case MCODEC_PROP_FLIP:
      if (size != 4) return MRC_INVALID_PARAM;
      if (v < 0 || v > 2) return MRC_INVALID_PARAM;
      // A flip leaves the size and region as they are; only the orientation value changes.
      d->flip = v;
      d->orientation = MIDecOrientation(d->rotation, d->flip);
      return MRC_OK;
    case MCODEC_PROP_OPACITY:
      if (size != 4) return MRC_INVALID_PARAM;
      // Values out of range are clamped, not refused: -5 becomes 0 and 300 becomes 255. opacitySet
      // records that a value was given, which the default of 255 alone would not show.
      d->opacity = v < 0 ? 0 : v > 255 ? 255 : v;
      d->opacitySet = 1;
      return MRC_OK;
    // Refused here, so these ids do not reach the component through the default case.
    case 4097: case 4865: case 4866: case 4868: case 4869: case 4870: case 16385: case 16386:
      return MRC_UNSUPPORTED;
    default: return MCodecSetProp(d->comp, id, buffer, size);
  }
}

// Accepts null and partly built objects, which create relies on when it fails. Results of
// destroying the codec are dropped.
MRESULT MIDec_Destroy(MIDEC* d) {
  if (!d) return MRC_OK;
  if (d->old) MCodec_Destroy(d->old);
  if (d->comp && d->owned) MCodecDestroy(d->comp);
  for (MIDecSlot& s : d->slot) MMgrFree(d->mmgr, s.block);
  // d lives in this manager's memory, so the pointer is copied out before d is freed, and the
  // manager goes last.
  MMGR* m = d->mmgr;
  MMgrFree(m, d);
  MMgrUninit(m);
  return MRC_OK;
}
