// JPEG encoder component over the JPEG library's baseline encoder: colour
// ids to the library's input formats and sampling modes, the output buffer
// sized from the image, the higher-precision forward DCT, and the
// framework's encoder properties as library properties.
#include <string.h>

#include "codec/mcodecint.h"
#include "codec/mcodecenc.h"
#include "codec/mdutilsjpg.h"
#include "jpeg/jpgenc.h"

namespace {

// Both limits are whole KiB, so a clamped buffer size keeps the rounding that bufferSize applies.
constexpr int32_t kBufferMin = 16384;
constexpr int32_t kBufferMax = 65536;

// The component handle is cast straight to this type. enc is null until Init has made the library
// encoder, and the methods test it to tell whether Init has run; width and height are Init's, kept
// to answer the image size property.
struct JpegEncoder {
  MCODEC_COMPONENT base;
  JPG_ENCODER* enc;
  int32_t pair[2];
  int32_t width, height;
  MMGR* mmgr;
  MCODEC_COMPONENT_OPS opsTable;
};

// Ties a colour id to the library's input format and sampling mode. The sampling values must agree
// with samplingOf, which gives the same modes when the colour is set as a property.
struct InputRow {
  MCOLORID_OLD colour;
  uint32_t format;
  int32_t sampling;
};
constexpr InputRow kInputs[] = {
    {8, JPGENC_FMT_YUYV, 1},    {15, JPGENC_FMT_YUV420, 0}, {19, JPGENC_FMT_YUV440, 2},
    {20, JPGENC_FMT_YUV422, 1}, {21, JPGENC_FMT_YUV444, 3}, {29, JPGENC_FMT_GREY, 4},
};

// A null result makes Init fail with MRC_UNSUPPORTED; nothing is substituted here, unlike in
// samplingOf.
const InputRow* inputOf(MCOLORID_OLD colour) {
  for (const InputRow& r : kInputs)
    if (r.colour == colour) return &r;
  return nullptr;
}

// (2 w h / 5) in unsigned 32-bit arithmetic, whole KiB, 16-64 KiB.
int32_t bufferSize(int32_t w, int32_t h) {
  // 300 x 200 gives 24000, rounded up to 24576. 100 x 100 gives 4000, then 4096, and is raised to
  // 16384; 640 x 480 gives 122880 and is cut to 65536. A product past 32 bits wraps, and the
  // limits still hold for what is left.
  uint32_t n = (2u * (uint32_t)w * (uint32_t)h) / 5u;
  n = (n + 1023u) & ~1023u;
  if (n < (uint32_t)kBufferMin) return kBufferMin;
  if (n > (uint32_t)kBufferMax) return kBufferMax;
  return (int32_t)n;
}

MRESULT lib(int32_t code) { return MdUtilsEncodeConvertResult(code); }

// Makes the library encoder from an MCODEC_ENCODE_PARAM. It works once per object: with an encoder
// in place a second call is refused before anything is changed.
MRESULT s_Init(MHandle comp, void* input) {
  JpegEncoder* j = (JpegEncoder*)comp;
  if (!j || !input) return MRC_INVALID_PARAM;
  if (j->enc) return MRC_ALREADY_EXISTS;
  const MCODEC_ENCODE_PARAM* p = (const MCODEC_ENCODE_PARAM*)input;
  const InputRow* in = inputOf(p->colour);
  if (!in) return MRC_UNSUPPORTED;
  JPG_ENCODER_PARAM jp;
  // Fields of the record not set below reach the library as zero.
  memset(&jp, 0, sizeof(jp));
  jp.stream = p->stream;
  jp.width = p->width;
  jp.height = p->height;
  jp.bufferSize = bufferSize(p->width, p->height);
  jp.format = in->format;
  jp.sampling = in->sampling;
  j->width = p->width;
  j->height = p->height;
  int32_t rc = ozqJpgEncoderCreate(&j->enc, &jp);
  if (rc == 0) {
    int32_t hq = 1;
    // If this fails, the encoder just made stays in j->enc, so s_Destroy still has to be called to
    // release it.
    rc = ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_FDCT_MODE, &hq, 4);
  }
  return lib(rc);
}

MRESULT s_Destroy(MHandle comp) {
  JpegEncoder* j = (JpegEncoder*)comp;
  if (!j) return MRC_INVALID_PARAM;
  // Destroying writes EOI: a stream that refuses it is a failed encode.
  MRESULT rc = j->enc ? lib(ozqJpgEncoderDestroy(j->enc)) : MRC_OK;
  j->enc = nullptr;
  // The object goes even when the library reported a failure, so the handle must not be used again
  // whatever is returned.
  MCodecDestroyObject(j);
  return rc;
}

MRESULT s_GetTypeID(MHandle comp, uint32_t* id) {
  if (!comp || !id) return MRC_INVALID_PARAM;
  *id = MCODEC_ID_JPEG_ENCODER;
  return MRC_OK;
}

MRESULT s_GetVersionInfo(MHandle, int32_t* major, int32_t* minor, int32_t* build, char* text,
                         int32_t length) {
  return MCodecVersionInfo(major, minor, build, text, length);
}

// Returns the sampling mode and corrects the colour in place: an id outside the list, such as 12,
// becomes 15 with mode 0.
int32_t samplingOf(int32_t* colour) {
  switch (*colour) {
    case 8: case 20: return 1;
    case 19: return 2;
    case 21: return 3;
    case 29: return 4;
    case 15: return 0;
    default: *colour = 15; return 0;
  }
}

MRESULT s_SetProp(MHandle comp, uint32_t id, void* buffer, int32_t size) {
  JpegEncoder* j = (JpegEncoder*)comp;
  if (!j || !buffer) return MRC_INVALID_PARAM;
  // Before Init only the input colour can be set, since the other properties go to the library
  // encoder or belong to a running encode.
  if (!j->enc && id != MCODEC_PROP_ENC_INPUT_COLOR) return MRC_ALREADY_EXISTS;
  switch (id) {
    case MCODEC_PROP_ENC_INPUT_COLOR: {
      if (size < 4) return MRC_INVALID_PARAM;
      int32_t colour;
      memcpy(&colour, buffer, 4);
      int32_t mode = samplingOf(&colour);
      // The colour goes back into the caller's buffer, so the caller can see whether its choice
      // was kept or replaced by 15. The buffer must therefore be writable.
      memcpy(buffer, &colour, 4);
      // Before Init the choice reaches the library through Init's record.
      if (!j->enc) return MRC_OK;
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_SAMPLING, &mode, 4));
    }
    case MCODEC_PROP_JPEG_QUALITY:
      if (size != 4) return MRC_INVALID_PARAM;
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_QUALITY, buffer, 4));
    case MCODEC_PROP_JPEG_HEADER:
      // The header's length varies, so size is passed on with the pointer instead of being
      // compared with a fixed value.
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_HEADER, buffer, size));
    case MCODEC_PROP_ENC_VALUE_PAIR:
      if (size != 8) return MRC_UNSUPPORTED;
      // Kept here only: the library's 0x2003 takes a progress callback.
      memcpy(j->pair, buffer, 8);
      return MRC_OK;
    case MCODEC_PROP_ENC_SCALE:
      if (size != 4) return MRC_INVALID_PARAM;
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_SCALE, buffer, 4));
    case MCODEC_PROP_ENC_INPUT_PLANES:
      // A pair of pointers: 8 bytes on this target.
      if (size != (int32_t)(2 * sizeof(void*))) return MRC_INVALID_PARAM;
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_THUMBNAIL_BUFFER, buffer, size));
    case MCODEC_PROP_INDEX_INTERVAL:
      if (size != 4) return MRC_UNSUPPORTED;
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_INDEX_INTERVAL, buffer, 4));
    case MCODEC_PROP_INDEX_MEMORY:
      if (size != 4) return MRC_UNSUPPORTED;
      return lib(ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_INDEX_MEMORY, buffer, 4));
    case MCODEC_PROP_BAND_MODE: {
      if (size != 4) return MRC_UNSUPPORTED;
      int32_t zero = 0;
      int32_t rc = ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_RESTART_INTERVAL, &zero, 4);
      // The attach mode is set only once the restart interval has been cleared; if clearing fails,
      // its code is returned and the attach mode stays as it was.
      if (rc == 0) rc = ozqJpgEncoderSetProp(j->enc, JPGENC_PROP_ATTACH, buffer, 4);
      return lib(rc);
    }
    // Ids that are known but cannot be set get MRC_UNSUPPORTED, unknown ones MRC_INVALID_PARAM.
    case MCODEC_PROP_ENC_8193:
    case MCODEC_PROP_ENC_SCALED_SIZE:
      return MRC_UNSUPPORTED;
    default:
      return MRC_INVALID_PARAM;
  }
}

// Copies bytewise, so the caller's buffer needs no alignment.
MRESULT put32(void* buffer, int32_t size, int32_t v) {
  if (size != 4) return MRC_INVALID_PARAM;
  memcpy(buffer, &v, 4);
  return MRC_OK;
}

MRESULT s_GetProp(MHandle comp, uint32_t id, void* buffer, int32_t size) {
  JpegEncoder* j = (JpegEncoder*)comp;
  if (!j || !buffer) return MRC_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_CAPABILITY:
      return put32(buffer, size, 4);
    case MCODEC_PROP_IMAGE_SIZE:
    case MCODEC_PROP_ENC_VALUE_PAIR: {
      if (size != 8) return MRC_INVALID_PARAM;
      int32_t v[2] = {j->width, j->height};
      // The value pair comes back from the object, as s_SetProp stored it; the library is not
      // asked.
      memcpy(buffer, id == MCODEC_PROP_IMAGE_SIZE ? v : j->pair, 8);
      return MRC_OK;
    }
    case MCODEC_PROP_MCU_INDEX:
    case MCODEC_PROP_MCU_INDEX_SIZE: {
      if (!j->enc) return MRC_ALREADY_EXISTS;
      // The library answers {size, pointer}.
      uint8_t pair[4 + sizeof(void*)];
      // The pointer follows the 4-byte size without padding, 12 bytes in all with 8-byte pointers,
      // so both parts are copied out with memcpy. The caller receives the pointer to the index,
      // not a copy of the index.
      int32_t rc = ozqJpgEncoderGetProp(j->enc, JPGENC_PROP_MCU_INDEX, pair, (int32_t)sizeof(pair));
      if (rc) return lib(rc);
      if (id == MCODEC_PROP_MCU_INDEX_SIZE) {
        if (size < 4) return MRC_INVALID_PARAM;
        memcpy(buffer, pair, 4);
      } else {
        if (size < (int32_t)sizeof(void*)) return MRC_INVALID_PARAM;
        memcpy(buffer, pair + 4, sizeof(void*));
      }
      return MRC_OK;
    }
    case MCODEC_PROP_ENC_SCALED_SIZE:
      if (size != 8) return MRC_INVALID_PARAM;
      if (!j->enc) return MRC_ALREADY_EXISTS;
      return lib(ozqJpgEncoderGetProp(j->enc, JPGENC_PROP_SCALED_SIZE, buffer, 8));
    case MCODEC_PROP_ENC_8193:
    case MCODEC_PROP_ENC_INPUT_COLOR:
    case MCODEC_PROP_JPEG_QUALITY:
    case MCODEC_PROP_JPEG_HEADER:
      return MRC_UNSUPPORTED;
    default:
      return MRC_INVALID_PARAM;
  }
}

MRESULT s_EncScanlines(MHandle comp, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  JpegEncoder* j = (JpegEncoder*)comp;
  if (!j || !lineCount) return MRC_INVALID_PARAM;
  if (!j->enc) return MRC_ALREADY_EXISTS;
  // Each call passes a fresh 0, and whatever the library writes there is dropped; only lineCount
  // goes back to the caller.
  int32_t first = 0;
  return lib(ozqJpgEncoderScanlines(j->enc, plane, pitch, &first, lineCount));
}

}  // namespace

// Makes the object and its method table only. The library encoder comes with s_Init, which must
// run before lines are encoded, and s_Destroy ends the file.
MRESULT MEncoder_OZQ2Create(KOMG_HMGR mgr, void** object) {
  return MCodecCreateObject<JpegEncoder>(
      mgr, object,
      MCodecComponentOps(s_Init, s_Destroy, s_GetTypeID, s_GetVersionInfo, s_GetProp, s_SetProp,
                         s_EncScanlines));
}
