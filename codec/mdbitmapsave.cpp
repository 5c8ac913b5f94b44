// One-call savers of a bitmap into a stream or a file.
#include "codec/mdbitmapsave.h"

#include "platform/mdbitmap.h"
#include "postprocess/mdedit.h"

// Checks a bitmap and its arguments, drives one encoder over all its rows and reduces the outcome
// to a short list of codes. The two short savers only supply a quality and a colour and pass on to
// the Ex forms, which validate everything before output starts. Stream and file saves meet in
// encode; the file route brackets it with a begin and an end step, so the target is replaced only
// after success.
const MRESULT g_dwSaveReturn[5] = {MRC_INVALID_PARAM, MRC_NO_MEMORY, MRC_UNSUPPORTED,
                                   MRC_WRITE_FAILED, 0x1004};

namespace {

constexpr int32_t kDefaultQuality = 90;

MRESULT filter(MRESULT rc) { return MdUtilConvertErrorCode(rc, g_dwSaveReturn, 5); }

// Checks made before anything is created or any file opened.
MRESULT checkArgs(KOMG_HMGR mgr, uint32_t fileType, const MBITMAP* bmp) {
  if (!mgr || !bmp || fileType == 0) return MRC_INVALID_PARAM;
  // This comes before the size tests, so a GIF request with an empty bitmap reports
  // MRC_UNSUPPORTED, not MRC_INVALID_PARAM.
  if (fileType == MFILEFORMAT_WBMP || fileType == MFILEFORMAT_GIF) return MRC_UNSUPPORTED;
  if (bmp->width <= 0 || bmp->height <= 0 || !MdUtilsBitmapRowsFit(bmp)) return MRC_INVALID_PARAM;
  return MRC_OK;
}

MRESULT checkQuality(uint32_t fileType, int32_t quality) {
  // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and fails. Other
  // types ignore the quality, so any value passes for them.
  return fileType == MFILEFORMAT_JPEG && (uint32_t)quality > 100u ? MRC_INVALID_PARAM : MRC_OK;
}

MRESULT encode(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType, MBITMAP* bmp, int32_t quality,
               MCOLORID fileColour) {
  MCODEC_ENCODE_PARAM p = {};
  p.stream = out;
  p.width = bmp->width;
  p.height = bmp->height;
  // This is the layout stored in the file; the layout of the rows handed in is set separately
  // below as the input colour.
  p.colour = MdUtilPixelFormatNew2Old(fileColour);
  p.value[0] = p.value[1] = 1000;
  MCODEC* codec = nullptr;
  MRESULT rc = MCodec_EncodeCreate(mgr, &p, fileType, 0, &codec);
  if (rc) return rc;
  if (fileType == MFILEFORMAT_JPEG) {
    int32_t q = quality <= 2 ? 3 : quality;
    rc = MCodec_SetProp(codec, MCODEC_PROP_JPEG_QUALITY, &q, 4);
  } else if (fileType == MFILEFORMAT_BMP) {
    int32_t one = 1;
    rc = MCodec_SetProp(codec, MCODEC_PROP_BMP_ENC_OPTION, &one, 4);
  }
  if (rc == MRC_OK) {
    int32_t colour = (int32_t)MdUtilPixelFormatNew2Old(bmp->colorID);
    rc = MCodec_SetProp(codec, MCODEC_PROP_ENC_INPUT_COLOR, &colour, 4);
  }
  if (rc == MRC_OK) {
    int32_t lines = bmp->height;
    rc = MCodec_EncodeScanlines(codec, bmp->plane, bmp->pitch, &lines);
  }
  // Destroying finishes the stream: its write failure counts too.
  MRESULT end = MCodec_Destroy(codec);
  // The codec is destroyed even after a failed step, but the earlier error is the one reported.
  if (rc == MRC_OK) rc = end;
  // The flush must follow the destroy, which may still write to the stream.
  if (rc == MRC_OK && !MStreamFlush(out)) rc = MRC_WRITE_FAILED;
  return rc;
}

MRESULT saveToFile(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bmp,
                   int32_t quality, MCOLORID fileColour) {
  // A type without an encoder must not truncate an existing file.
  uint32_t ids[10] = {};
  MRESULT rc = MdUtilsFindCodecComponents(mgr, MCODEC_TYPE_ENCODER | GetCodecSubType(fileType), ids, 10);
  if (rc) return rc;
  MD_SAFE_FILE f;
  if ((rc = MdUtilsSafeFileBegin(path, &f))) return rc;
  // Once begin has succeeded, end must run whatever encode returns, since it closes the stream and
  // either keeps or removes the new file.
  return MdUtilsSafeFileEnd(&f, encode(mgr, f.stream, fileType, bmp, quality, fileColour));
}

}  // namespace

// Absent planes are skipped, so a bitmap with only plane 0 needs one positive pitch.
MBool MdUtilsBitmapRowsFit(const MBITMAP* bmp) {
  if (MdBitmapCheck(bmp) != MRC_OK) return 0;
  // The encoder walks rows top-down.
  for (int q = 0; q < 3; ++q)
    if (bmp->plane[q] && bmp->pitch[q] <= 0) return 0;
  return 1;
}

MRESULT MdBitmapSaveEx(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType, MBITMAP* bmp,
                       int32_t quality, MCOLORID fileColour) {
  if (!out) return MRC_INVALID_PARAM;
  MRESULT rc = checkArgs(mgr, fileType, bmp);
  if (rc == MRC_OK) rc = checkQuality(fileType, quality);
  if (rc == MRC_OK) rc = encode(mgr, out, fileType, bmp, quality, fileColour);
  return filter(rc);
}

MRESULT MdBitmapSave(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType, MBITMAP* bmp) {
  if (!out) return MRC_INVALID_PARAM;
  // These checks run again in MdBitmapSaveEx, but bmp must be known to be non-null before its
  // colorID is read below.
  MRESULT rc = checkArgs(mgr, fileType, bmp);
  if (rc) return filter(rc);
  return filter(MdBitmapSaveEx(mgr, out, fileType, bmp, kDefaultQuality, bmp->colorID));
}

MRESULT MdBitmapSaveEx2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bmp,
                        int32_t quality, MCOLORID fileColour) {
  if (!path) return MRC_INVALID_PARAM;
  MRESULT rc = checkArgs(mgr, fileType, bmp);
  if (rc == MRC_OK) rc = checkQuality(fileType, quality);
  if (rc == MRC_OK) rc = saveToFile(mgr, path, fileType, bmp, quality, fileColour);
  return filter(rc);
}

MRESULT MdBitmapSave2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bmp) {
  if (!path || !bmp) return MRC_INVALID_PARAM;
  return MdBitmapSaveEx2(mgr, path, fileType, bmp, kDefaultQuality, bmp->colorID);
}
