// Older codec object: creation over a decoder component, properties and
// destruction.
#include "codec/mcodecold.h"

#include <string.h>
#include <strings.h>

#include "codec/mcodecint.h"
#include "codec/mcodecenc.h"
#include "codec/mcodecoldint.h"
#include "codec/mdimginfo.h"
#include "platform/mmem.h"

namespace {

constexpr int32_t kPaletteBytes = 1024;
// Largest area a colour-convert context is prepared for, in pixels a side.
constexpr int32_t kConvertSide = 25600;

bool isJpegDecoder(const MCODEC* c) { return c->typeId == MCODEC_ID_JPEG_DECODER; }

// Range bits are replaced only after a range was set explicitly and only in ids whose top four
// bits are 5; other ids pass unchanged.
MCOLORID withRange(const MCODEC* c, MCOLORID id) {
  if (c->rangeSet && (id >> 28) == 5) id = (id & ~MCOLORID_RANGE_MASK) | c->range;
  return id;
}

// Derives the new-form ids and their layout values from native, output and the range. It must run
// again after a change to one of these, or the ids and layouts no longer match.
void describeColours(MCODEC* c) {
  c->nativeId = withRange(c, MCC_NewColorID(c->native));
  c->outputId = withRange(c, MCC_NewColorID(c->output));
  MCodecDescribe(c->nativeId, &c->nh, &c->nv, &c->nbits, &c->nplanes);
  MCodecDescribe(c->outputId, &c->oh, &c->ov, &c->obits, &c->oplanes);
}

// The global palette, 4 bytes an entry, at most 256 entries.
MRESULT readPalette(MCODEC* c, uint8_t** block, int32_t entries) {
  // A count of zero or less succeeds and leaves *block as it was, possibly null.
  if (entries <= 0) return MRC_OK;
  if (entries > kPaletteBytes / 4) entries = kPaletteBytes / 4;
  // The block is allocated once at its full 1024 bytes and reused. A first read of 16 entries asks
  // for 64 bytes and leaves the other 960 zero; a later, shorter read does not clear older
  // entries.
  if (!*block) {
    *block = (uint8_t*)MMgrAlloc(c->mmgr, kPaletteBytes);
    if (!*block) return MRC_NO_MEMORY;
    memset(*block, 0, kPaletteBytes);
  }
  return MCodecGetProp(c->comp, MCODEC_PROP_PALETTE, *block, entries * 4);
}

// Refuses a name only when it has a dot and the text from the last dot is not .wbmp in either
// case. A null name or one without a dot is accepted.
bool wbmpNameRefused(const char* fileName) {
  if (!fileName) return false;
  const char* dot = strrchr(fileName, '.');
  return dot && strcasecmp(dot, ".wbmp") != 0;
}

// Makes a decoder record by default; MCodec_EncodeCreate gets it through MCodecAllocate and clears
// decoding. The context is stored in the record because MOld_Destroy needs it for the final free.
MRESULT allocate(KOMG_HMGR mgr, MCODEC** out) {
  MHandle ctx = (MHandle)(uintptr_t)MCodecGlobalWord(mgr, KOMG_GDID_MEM_CONTEXT);
  MCODEC* c = (MCODEC*)MMemAlloc(ctx, sizeof(MCODEC));
  if (!c) return MRC_NO_MEMORY;
  memset(c, 0, sizeof(*c));
  c->mgr = mgr;
  c->memContext = ctx;
  c->decoding = 1;
  c->opacity = 255;
  c->resample = 2;
  c->range = MCOLORID_RANGE_BT601_FULL;
  if (MMgrInit(ctx, &c->mmgr)) {
    MMemFree(ctx, c);
    return MRC_NO_MEMORY;
  }
  *out = c;
  return MRC_OK;
}

// Everything after the component accepted the stream.
MRESULT setup(MCODEC* c, bool readPasses) {
  c->comp->ops->GetTypeID(c->comp, &c->typeId);
  if (readPasses) {
    // Both properties are optional, so a failure here is ignored. For passes only the fact that
    // the component answers counts, while pngTrans takes the value itself.
    int32_t v = 0;
    if (MCodecGetProp(c->comp, MCODEC_PROP_PASSES, &v, 4) == MRC_OK) c->passes = 1;
    if (MCodecGetProp(c->comp, MCODEC_PROP_TRANSPARENT, &v, 4) == MRC_OK) c->pngTrans = v;
  }
  int32_t native = 0;
  MRESULT rc = MCodecGetProp(c->comp, MCODEC_PROP_NATIVE_COLOR, &native, 4);
  if (rc) return rc;
  // Output starts equal to native, so no converter is needed until another output colour is set.
  c->native = c->output = (MCOLORID_OLD)native;
  int32_t size[2] = {0, 0};
  if ((rc = MCodecGetProp(c->comp, MCODEC_PROP_IMAGE_SIZE, size, 8))) return rc;
  c->width = c->zoomW = size[0];
  c->height = c->zoomH = size[1];
  describeColours(c);
  // A component without a palette count is no error, but a palette that is announced and cannot be
  // read fails the creation.
  int32_t count = 0;
  if (MCodecGetProp(c->comp, MCODEC_PROP_PALETTE_COUNT, &count, 4) == MRC_OK && count > 0)
    return readPalette(c, &c->palette, count);
  return MRC_OK;
}

MRESULT create(KOMG_HMGR mgr, MSTREAM* stream, const char* fileName, uint32_t fileType,
               uint32_t componentId, const uint32_t* exclude, int32_t excludeCount,
               bool alwaysPasses, MCODEC** out) {
  if (!mgr || !out) return MRC_INVALID_PARAM;
  *out = nullptr;
  // A fileType of 0 asks for detection from the stream. When detection fails the type stays 0 and
  // the code goes on with that.
  bool given = fileType != 0;
  if (!given) {
    int32_t t = 0;
    if (MdUtilsGetImgInfo(stream, &t, nullptr, nullptr) != MRC_OK) t = 0;
    fileType = (uint32_t)t;
    if (fileType == MFILEFORMAT_WBMP && wbmpNameRefused(fileName)) fileType = MFILEFORMAT_UNKNOWN;
  }
  uint32_t subtype = GetCodecSubType(fileType);
  // Only the MCodec_DecodeCreate path refuses a type without a subtype, before anything is
  // allocated; the other creators still try the component search.
  if (alwaysPasses && subtype == 0) return MRC_UNSUPPORTED;
  MCODEC* c = nullptr;
  MRESULT rc = allocate(mgr, &c);
  if (rc) return rc;
  c->fileType = fileType;
  rc = MdUtilsCreateDecoderComponent(mgr, MCODEC_TYPE_DECODER | subtype, componentId, exclude,
                                     excludeCount, stream, fileName, fileType, &c->comp);
  if (!rc) rc = setup(c, alwaysPasses || (given && fileType == MFILEFORMAT_PNG));
  if (rc) {
    // The record was zeroed at allocation, so MOld_Destroy can take it half set up: members not
    // reached yet are null.
    MOld_Destroy(c);
    return rc;
  }
  *out = c;
  return MRC_OK;
}

void releaseConverter(MCODEC* c) {
  MCC_Release(c->cc);
  c->cc = nullptr;
}

// Colour-convert context from the native to the output colour, with the
// transparency settings of the file type.
MRESULT buildConverter(MCODEC* c) {
  releaseConverter(c);
  // An opacity that was never set counts as 255, fully opaque.
  MCC_SETTINGS settings = {(uint32_t)(c->opacitySet ? c->opacity : 255)};
  MRECT area = {0, 0, kConvertSide, kConvertSide};
  MPixel dst;
  // The old converter is already released here, so a colour without an MPixel form leaves the
  // codec with none.
  if (MUtilsFormat2MPixel(c->output, &dst)) return MRC_UNSUPPORTED;
  MUtilsFormat2MPixel(c->native, &c->nativePixel);
  c->outPixel = dst;
  MCOLORID_OLD src = c->native;
  c->cc = MCC_Init(c->mgr, &settings, &area, &dst, &area, &src, c->rangeSet, c->range, 1);
  if (!c->cc) return MRC_UNSUPPORTED;
  // Output colours 36 and 37 are the only ones for which transparency support and the opacity are
  // passed to the converter.
  bool alphaOut = c->output == 36 || c->output == 37;
  if (c->fileType == MFILEFORMAT_ICO) {
    MCC_SetbTransColorICO(c->cc, 1);
  } else if (c->fileType != MFILEFORMAT_BMP) {
    MCC_SetbTransColorGif(c->cc, (uint32_t)c->gifTrans);
    MCC_SetbTransColorPng(c->cc, (uint32_t)c->pngTrans);
    MCC_SetTransColor(c->cc, c->transColor);
    MCC_SetbSupportTransparency(c->cc, alphaOut ? (uint32_t)c->supportTransparency : 0u);
  }
  if (alphaOut) MCC_SetAlpha(c->cc, 1, (uint32_t)c->opacity);
  // Cleared here as wherever the palette changes, so that the new context is not taken to have the
  // palette already.
  c->conv.paletteSet = 0;
  return MRC_OK;
}

// Offers the colour to the component first and builds a converter only if it refuses. Colour 29
// from the JPEG decoder is not offered and goes through the converter, even when 29 is also the
// native colour.
MRESULT setOutputColour(MCODEC* c, MCOLORID_OLD v) {
  if (!c->decoding) return MRC_UNSUPPORTED;
  if (v == c->output) return MRC_OK;
  bool greyFromJpeg = v == 29 && isJpegDecoder(c);
  int32_t offer = (int32_t)v;
  if (!greyFromJpeg && MCodecSetProp(c->comp, MCODEC_PROP_OUTPUT_COLOR, &offer, 4) == MRC_OK) {
    // The component delivers it itself.
    releaseConverter(c);
    // Native changes too, because the component's lines now arrive in v and there is nothing left
    // to convert.
    c->native = c->output = v;
    describeColours(c);
    return MRC_OK;
  }
  c->output = v;
  describeColours(c);
  // Returning to the native colour needs no conversion, so the converter is dropped.
  if (v == c->native && !greyFromJpeg) {
    releaseConverter(c);
    return MRC_OK;
  }
  return buildConverter(c);
}

MRESULT getFrame(MCODEC* c, void* buffer, int32_t size) {
  MRESULT rc = MCodecGetProp(c->comp, MCODEC_PROP_GIF_FRAME, buffer, size);
  // A buffer smaller than the frame record returns the component's answer without updating the
  // codec's own frame state.
  if (rc || size < (int32_t)sizeof(MCODEC_GIF_FRAME)) return rc;
  MCODEC_GIF_FRAME f;
  memcpy(&f, buffer, sizeof f);
  c->conv.width = f.width;
  c->conv.height = f.height;
  // The conversion block belongs to the previous frame's size; capacity and prepared are reset
  // with it so that it is not used again.
  MMgrFree(c->mmgr, c->conv.block);
  c->conv.block = nullptr;
  c->conv.capacity = 0;
  c->conv.prepared = 0;
  c->gifTrans = f.transparent;
  c->gifIndex = (uint32_t)f.transIndex;
  c->conv.paletteSet = 0;
  // A local palette is read at the full 256 entries. Without one the old local palette must go,
  // since MOld_GetProp prefers it to the global one.
  if (f.localPalette) return readPalette(c, &c->localPalette, kPaletteBytes / 4);
  MMgrFree(c->mmgr, c->localPalette);
  c->localPalette = nullptr;
  return MRC_OK;
}

// Takes exactly 1024 bytes, that is 256 four-byte entries. The table comes from the null context,
// not the codec's MMGR, and MOld_Destroy frees it the same way.
MRESULT copyTable(int32_t** table, const void* buffer, int32_t size) {
  if (size != kPaletteBytes) return MRC_INVALID_PARAM;
  if (!*table) {
    *table = (int32_t*)MMemAlloc(nullptr, kPaletteBytes);
    if (!*table) return MRC_NO_MEMORY;
  }
  memcpy(*table, buffer, kPaletteBytes);
  return MRC_OK;
}

}  // namespace

void MCodecDescribe(MCOLORID id, int32_t* h, int32_t* v, int32_t* bits, int32_t* planes) {
  *h = *v = 1;
  *bits = 8;
  *planes = 1;
  MdUtilsFormatColorID(id, h, v, bits, planes);
}

MRESULT MCodec_DecodeCreate(KOMG_HMGR mgr, MSTREAM* stream, uint32_t componentId, MCODEC** codec) {
  if (!stream) return MRC_INVALID_PARAM;
  return create(mgr, stream, nullptr, 0, componentId, nullptr, 0, true, codec);
}

MRESULT MCodec_CreateDecoderEx(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, int32_t value,
                               const uint32_t* exclude, int32_t excludeCount, MCODEC** codec) {
  return MCodec_CreateDecoderExWithFileName(mgr, stream, nullptr, fileType, value, exclude,
                                            excludeCount, codec);
}

MRESULT MCodec_CreateDecoderExWithFileName(KOMG_HMGR mgr, MSTREAM* stream, const char* fileName,
                                           uint32_t fileType, int32_t value,
                                           const uint32_t* exclude, int32_t excludeCount,
                                           MCODEC** codec) {
  // value reaches only the extended decoder, which is not built here.
  (void)value;
  return create(mgr, stream, fileName, fileType, 0, exclude, excludeCount, false, codec);
}

MRESULT MCodecAllocate(KOMG_HMGR mgr, MCODEC** out) { return allocate(mgr, out); }

MRESULT MOld_GetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  if (!c || !buffer) return MRC_INVALID_PARAM;
  // Answered from the record, because with a converter in use the component's own colour differs
  // from the output colour.
  if (id == MCODEC_PROP_OUTPUT_COLOR) {
    if (size != 4) return MRC_INVALID_PARAM;
    memcpy(buffer, &c->output, 4);
    return MRC_OK;
  }
  if (!c->comp) return MRC_INVALID_PARAM;
  if (id == MCODEC_PROP_FRAME_PALETTE) {
    MRESULT rc = MCodecGetProp(c->comp, id, buffer, size);
    // A non-zero third word in the answer makes the global palette be read again, which needs at
    // least 12 bytes of buffer.
    if (rc == MRC_OK && size >= 12 && ((int32_t*)buffer)[2] != 0)
      rc = readPalette(c, &c->palette, kPaletteBytes / 4);
    c->conv.paletteSet = 0;
    return rc;
  }
  if (id == MCODEC_PROP_GIF_FRAME) return getFrame(c, buffer, size);
  // The frame's local palette goes before the global one. At most 1024 bytes are copied, so a
  // caller passing 4096 finds the rest of its buffer untouched.
  if (id == MCODEC_PROP_PALETTE && c->decoding && (c->localPalette || c->palette)) {
    if (size <= 0) return MRC_INVALID_PARAM;
    memcpy(buffer, c->localPalette ? c->localPalette : c->palette,
           (size_t)(size < kPaletteBytes ? size : kPaletteBytes));
    return MRC_OK;
  }
  return MCodecGetProp(c->comp, id, buffer, size);
}

MRESULT MCodec_GetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  return MOld_GetProp(c, id, buffer, size);
}

MRESULT MOld_SetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  if (!c || !buffer || size < 1) return MRC_INVALID_PARAM;
  if (!c->comp) return MRC_ALREADY_EXISTS;
  switch (id) {
    case MCODEC_PROP_OUTPUT_COLOR: {
      if (size != 4) return MRC_INVALID_PARAM;
      uint32_t v;
      memcpy(&v, buffer, 4);
      return setOutputColour(c, v);
    }
    case MCODEC_PROP_ALPHA:
      // Only the first byte is read, whatever the size. It is also kept in the record, so a
      // converter built later still receives it.
      c->transColor = *(uint8_t*)buffer;
      if (c->cc) MCC_SetTransColor(c->cc, c->transColor);
      return MRC_OK;
    case MCODEC_PROP_BACKGROUND:
      if (size != 4) return MRC_INVALID_PARAM;
      memcpy(&c->background, buffer, 4);
      if (c->cc) MCC_SetBackGroundColor(c->cc, c->background);
      return MRC_OK;
    default: return MCodecSetProp(c->comp, id, buffer, size);
  }
}

MRESULT MCodec_SetProp(MCODEC* c, uint32_t id, void* buffer, int32_t size) {
  if (!c || !buffer) return MRC_INVALID_PARAM;
  int32_t v = 0;
  // v stays 0 for other sizes, so each case that uses it has to check the size first.
  if (size == 4) memcpy(&v, buffer, 4);
  switch (id) {
    case MCODEC_PROP_OUTPUT_COLOR:
      if (!c->regionMode) return MOld_SetProp(c, id, buffer, size);
      if (size != 4) return MRC_INVALID_PARAM;
      // The post-processor converts; the component stays at its native colour.
      c->output = (MCOLORID_OLD)v;
      describeColours(c);
      releaseConverter(c);
      return MRC_OK;
    case MCODEC_PROP_COLOR_RANGE:
      if (size != 4) return MRC_INVALID_PARAM;
      // Just these four values are accepted, since the value is merged into the colour ids by
      // describeColours.
      if (v != 0 && v != 0x1000 && v != 0x2000 && v != 0x3000) return MRC_INVALID_PARAM;
      c->range = (uint32_t)v;
      c->rangeSet = 1;
      describeColours(c);
      return MRC_OK;
    case MCODEC_PROP_SOURCE_REGION:
      // For the JPEG decoder a source region ends region mode, so later output colours and sizes
      // go to the component again.
      if (c->comp && isJpegDecoder(c)) c->regionMode = 0;
      return MOld_SetProp(c, id, buffer, size);
    case MCODEC_PROP_OUTPUT_REGION: {
      // Only the JPEG decoder enters region mode; other components get the property unchanged.
      if (!c->comp || !isJpegDecoder(c)) return MOld_SetProp(c, id, buffer, size);
      if (size != 16) return MRC_INVALID_PARAM;
      MRECT r;
      memcpy(&r, buffer, 16);
      // Kept rows serve a region stacked below with the same columns.
      if (r.left != c->outRegion.left || r.right != c->outRegion.right) MCodecDropCarry(c);
      c->regionMode = 1;
      c->outRegion = c->outRegionCopy = r;
      releaseConverter(c);
      c->output = c->output ? c->output : c->native;
      return MRC_OK;
    }
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (!c->regionMode) return MOld_SetProp(c, id, buffer, size);
      if (size != 8) return MRC_INVALID_PARAM;
      int32_t wh[2], img[2] = {0, 0};
      memcpy(wh, buffer, 8);
      if (wh[0] <= 0 || wh[1] <= 0) return MRC_INVALID_PARAM;
      // Kept rows were made for the old output size and cannot continue a picture of another size.
      if (wh[0] != c->outW || wh[1] != c->outH) MCodecDropCarry(c);
      c->outW = wh[0];
      c->outH = wh[1];
      // The component's current image size is taken over as the zoom size. If it gives none, the
      // old zoom size stays and the call still succeeds.
      if (MCodecGetProp(c->comp, MCODEC_PROP_IMAGE_SIZE, img, 8) == MRC_OK) {
        c->zoomW = img[0];
        c->zoomH = img[1];
      }
      return MRC_OK;
    }
    case MCODEC_PROP_RESAMPLE_MODE:
      if (size != 4) return MRC_INVALID_PARAM;
      c->resample = v;
      return MRC_OK;
    case MCODEC_PROP_OPACITY:
      if (size != 4) return MRC_INVALID_PARAM;
      // Clamped to 0 to 255: -5 becomes 0 and 300 becomes 255.
      c->opacity = v < 0 ? 0 : v > 255 ? 255 : v;
      c->opacitySet = 1;
      return MRC_OK;
    case MCODEC_PROP_U_TABLE: return copyTable(&c->uTable, buffer, size);
    case MCODEC_PROP_V_TABLE: return copyTable(&c->vTable, buffer, size);
    case MCODEC_PROP_UV_TABLE_SWITCH:
      if (size != 4) return MRC_INVALID_PARAM;
      c->uvSwitch = v;
      return MRC_OK;
    case MCODEC_PROP_ENC_INPUT_COLOR:
      // For an encoder this is the colour of the caller's lines, kept beside the component's
      // colour; a decoder's component gets it as it is.
      if (!c->decoding) return MCodecSetEncInputColour(c, buffer, size);
      return MOld_SetProp(c, id, buffer, size);
    default: return MOld_SetProp(c, id, buffer, size);
  }
}

MRESULT MOld_Destroy(MCODEC* c) {
  if (!c) return MRC_INVALID_PARAM;
  // An encoder finishes its stream here: a refused write is reported.
  MRESULT rc = c->comp ? MCodecDestroy(c->comp) : MRC_OK;
  // The converter, kept rows and blocks go before MMgrUninit, because the MMGR that frees the
  // blocks must still exist.
  releaseConverter(c);
  MCodecDropCarry(c);
  MMemFree(nullptr, c->uTable);
  MMemFree(nullptr, c->vTable);
  MMgrFree(c->mmgr, c->conv.block);
  MMgrFree(c->mmgr, c->palette);
  MMgrFree(c->mmgr, c->localPalette);
  MMgrFree(c->mmgr, c->enc);
  // Copied out first because the record holding it is what the last call frees.
  MHandle ctx = c->memContext;
  MMgrUninit(c->mmgr);
  MMemFree(ctx, c);
  return rc;
}

MRESULT MCodec_Destroy(MCODEC* c) { return MOld_Destroy(c); }
