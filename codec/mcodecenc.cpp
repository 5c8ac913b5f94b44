// The older codec object as an encoder: the component search, the colour
// the component takes, and the conversion of the caller's lines into it in
// chunks of 32 lines.
#include <string.h>

#include "codec/mcodecenc.h"
#include "codec/mcodecoldint.h"
#include "codec/mdppstrip.h"
#include "postprocess/mppcache.h"

namespace {

constexpr int32_t kChunkLines = 32;
constexpr MCOLORID_OLD kPalette8 = 25;

void describe(MCOLORID_OLD old, MCODEC_COLOUR* d) {
  d->old = old;
  d->h = d->v = 1;
  d->bits = 8;
  d->planes = 1;
  d->id = MdUtilsFormatOldColorID(old, &d->h, &d->v, &d->bits, &d->planes);
}

MCODEC_ENCODER* state(MCODEC* c) { return (MCODEC_ENCODER*)c->enc; }

// The encoder colour with the object's range bits (YUV only).
void describeEncoder(MCODEC* c, MCOLORID_OLD old) {
  describe(old, &state(c)->encColour);
  MCOLORID& id = state(c)->encColour.id;
  if ((id >> 28) == 5) id = (id & ~MCOLORID_RANGE_MASK) | c->range;
}

MRESULT createComponent(MCODEC* c, uint32_t fileType, uint32_t id) {
  if (!id) {
    uint32_t ids[10] = {};
    MRESULT rc = MdUtilsFindCodecComponents(c->mgr, MCODEC_TYPE_ENCODER | GetCodecSubType(fileType),
                                            ids, 10);
    if (rc) return rc;
    if (!ids[0]) return MRC_UNSUPPORTED;
    id = ids[0];
  }
  void* obj = nullptr;
  MRESULT rc = KOMG_CreateComponent(c->mgr, id, &obj);
  if (rc) return rc;
  c->comp = (MCODEC_COMPONENT*)obj;
  return MRC_OK;
}

MRESULT create(MCODEC* c, MCODEC_ENCODE_PARAM* p, uint32_t fileType, uint32_t id) {
  MRESULT rc = createComponent(c, fileType, id);
  if (rc) return rc;
  c->comp->ops->GetTypeID(c->comp, &c->typeId);
  c->fileType = fileType;
  MCOLORID_OLD line = p->colour;
  int32_t colour = (int32_t)line;
  // The component may answer with the colour it takes instead.
  MCodecSetProp(c->comp, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4);
  p->colour = (MCOLORID_OLD)colour;
  c->width = p->width;
  c->height = p->height;
  if ((rc = MCodecInit(c->comp, p))) return rc;
  describeEncoder(c, p->colour);
  describe(line, &state(c)->lineColour);
  return MOld_SetProp(c, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4);
}

// 24-bit lines to rows of 1 bit (bit 7 first, rows padded to 4 bytes),
// 32 rows at a time; a pixel is set when its weighted sum reaches 32768.
MRESULT encodeOneBit(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  int32_t w = c->width, n = *lineCount;
  int32_t rowBytes = (int32_t)((((int64_t)w + 31) >> 5) * 4);
  int64_t size = (int64_t)rowBytes * kChunkLines;
  if (size > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* block = (uint8_t*)MMgrAlloc(c->mmgr, (int32_t)size);
  if (!block) return MRC_NO_MEMORY;
  MRESULT rc = MRC_OK;
  int32_t done = 0;
  while (done < n && rc == MRC_OK) {
    int32_t rows = n - done < kChunkLines ? n - done : kChunkLines;
    memset(block, 0, (size_t)size);
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* s = plane[0] + (int64_t)(done + y) * pitch[0];
      uint8_t* d = block + (int64_t)y * rowBytes;
      for (int32_t x = 0; x < w; ++x, s += 3)
        if ((77u * s[0] + 151u * s[1] + 29u * s[2]) & 0x8000u) d[x >> 3] |= (uint8_t)(0x80u >> (x & 7));
    }
    uint8_t* p[3] = {block, nullptr, nullptr};
    int32_t pp[3] = {rowBytes, 0, 0};
    int32_t count = rows;
    rc = MOld_EncodeScanlines(c, p, pp, &count);
    if (rc == MRC_OK) done += rows;
  }
  MMgrFree(c->mmgr, block);
  *lineCount = done;
  return rc;
}

// Source planes as the post-processor takes them: a semi-planar bitmap made
// by hand may give only its interleaved plane.
void sourcePlanes(MCOLORID id, uint8_t* plane[3], int32_t pitch[3], uint8_t* sp[3],
                  int32_t spitch[3]) {
  for (int i = 0; i < 3; ++i) {
    sp[i] = plane[i];
    spitch[i] = pitch[i];
  }
  if (!sp[2]) MdPpPlanes(id, sp, spitch);
}

MRESULT encodeConverted(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  const MCODEC_COLOUR& e = state(c)->encColour;
  const MCODEC_COLOUR& line = state(c)->lineColour;
  int32_t w = c->width, n = *lineCount;
  // The range set last applies to a YUV encoder colour.
  MCOLORID encId = (e.id >> 28) == 5 ? (e.id & ~MCOLORID_RANGE_MASK) | c->range : e.id;
  MPP_FORMAT dst = {encId, w, n, nullptr};
  MPP_FORMAT src = {line.id, w, n, nullptr};
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = c->resample;
  bool unaligned = (w % 4) || (n % 4) || ((uintptr_t)plane[0] % 4);
  p.mode = unaligned && ((w & 1) || (n & 1)) ? MPP_MODE_PIXEL : MPP_MODE_STRETCH;
  p.alpha = c->opacitySet ? (int32_t)c->opacity : 255;
  int64_t p0 = ((((int64_t)w * e.bits + 7) / 8) + 15) & ~15LL;
  int64_t cp = e.planes == 3 ? p0 / e.h : 0;
  int64_t crows = (kChunkLines + e.v - 1) / e.v;
  int64_t size = p0 * kChunkLines + 2 * cp * crows;
  if (size > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* block = (uint8_t*)MMgrAlloc(c->mmgr, (int32_t)size);
  if (!block) return MRC_NO_MEMORY;
  MPP_WRAPPER* wrapper = nullptr;
  MPP_HANDLE* h = nullptr;
  MRESULT rc = MdPPWrapperCreateEx(c->mgr, &wrapper, &dst, &src, &p, &h);
  uint8_t* sp[3];
  int32_t spitch[3];
  sourcePlanes(line.id, plane, pitch, sp, spitch);
  uint8_t* dp[3] = {block, cp ? block + p0 * kChunkLines : nullptr,
                    cp ? block + p0 * kChunkLines + cp * crows : nullptr};
  int32_t dpitch[3] = {(int32_t)p0, (int32_t)cp, (int32_t)cp};
  int32_t done = 0;
  while (rc == MRC_OK && done < n) {
    int32_t rows = n - done < kChunkLines ? n - done : kChunkLines;
    MPOINT at = {0, done};
    MRECT r = {0, done, w, done + rows};
    rc = MPProcessEx(h, dp, &at, &r, dpitch, sp, spitch);
    int32_t count = rows;
    if (rc == MRC_OK) rc = MOld_EncodeScanlines(c, dp, dpitch, &count);
    if (rc == MRC_OK) done += rows;
  }
  if (wrapper) MdPPWrapperDestroy(wrapper);
  MMgrFree(c->mmgr, block);
  *lineCount = done;
  return rc;
}

}  // namespace

MRESULT MCodec_EncodeCreate(KOMG_HMGR mgr, MCODEC_ENCODE_PARAM* param, uint32_t fileType,
                            uint32_t componentId, MCODEC** codec) {
  if (!mgr || !param || !codec) return MRC_INVALID_PARAM;
  if (param->width <= 0 || param->height <= 0) return MRC_INVALID_PARAM;
  if (!componentId && !GetCodecSubType(fileType)) return MRC_UNSUPPORTED;
  MCODEC* c = nullptr;
  MRESULT rc = MCodecAllocate(mgr, &c);
  if (rc) return rc;
  c->decoding = 0;
  c->enc = MMgrAlloc(c->mmgr, sizeof(MCODEC_ENCODER));
  if (!c->enc) rc = MRC_NO_MEMORY;
  else memset(c->enc, 0, sizeof(MCODEC_ENCODER));
  if (rc || (rc = create(c, param, fileType, componentId))) {
    MCodec_Destroy(c);
    return rc;
  }
  *codec = c;
  return MRC_OK;
}

MRESULT MCodecSetEncInputColour(MCODEC* c, void* buffer, int32_t size) {
  if (!buffer || size != 4) return MRC_INVALID_PARAM;
  if (!c->comp || !c->enc) return MRC_ALREADY_EXISTS;
  MCOLORID_OLD line;
  memcpy(&line, buffer, 4);
  describeEncoder(c, state(c)->encColour.old);
  describe(line, &state(c)->lineColour);
  int32_t colour = (int32_t)state(c)->encColour.old;
  return MCodecSetProp(c->comp, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4);
}

MRESULT MOld_EncodeScanlines(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  if (!c || !plane || !pitch || !lineCount) return MRC_INVALID_PARAM;
  if (!c->comp) return MRC_ALREADY_EXISTS;
  return c->comp->ops->EncScanlines(c->comp, plane, pitch, lineCount);
}

MRESULT MCodec_EncodeScanlines(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  if (!c || !plane || !pitch || !lineCount || !plane[0]) return MRC_INVALID_PARAM;
  if (!c->comp || c->decoding || !c->enc) return MRC_ALREADY_EXISTS;
  if (*lineCount <= 0) return MRC_INVALID_PARAM;
  const MCODEC_COLOUR& e = state(c)->encColour;
  const MCODEC_COLOUR& line = state(c)->lineColour;
  if (line.old == e.old || e.old == kPalette8) return MOld_EncodeScanlines(c, plane, pitch, lineCount);
  if (e.bits == 1 && line.bits == 24) return encodeOneBit(c, plane, pitch, lineCount);
  return encodeConverted(c, plane, pitch, lineCount);
}

MRESULT MCodec_EncodeData(MCODEC* c, uint8_t* data, int32_t pitch) {
  if (!c || !data) return MRC_INVALID_PARAM;
  uint8_t* p[3] = {data, nullptr, nullptr};
  int32_t pp[3] = {pitch, 0, 0};
  int32_t count = c->height;
  return MOld_EncodeScanlines(c, p, pp, &count);
}

const MCODEC_ENCODER* MCodecEncoderState(const MCODEC* c) {
  return c && !c->decoding ? (const MCODEC_ENCODER*)c->enc : nullptr;
}
