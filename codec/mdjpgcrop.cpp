// JPEG crop: a rectangle of the picture seen at a view size, decoded and
// re-encoded in strips of 16 rows into another stream or file.
#include <string.h>

#include "codec/mdbitmapsave.h"
#include "codec/mcodecenc.h"
#include "codec/mdimginfo.h"
#include "codec/mdload.h"
#include "codec/mdloadint.h"
#include "platform/mdbitmap.h"

namespace {

// Crops a JPEG by passing it from a decoder to an encoder through one reusable strip, so the pixel
// buffer here does not grow with the height of the crop. MdBitmapJpgFileCrop checks the arguments
// and the source type and creates the decoder; cropBody then sets up both codecs and moves the
// strips. Crop holds the codecs and the strip, and its finish has to run before the result is
// known, because closing the encoder can still fail. MdBitmapJpgFileCrop2 does the same for paths.
constexpr int32_t kStripRows = 16;
constexpr int32_t kQuality = 90;

MRESULT set4(MCODEC* c, uint32_t id, int32_t v) { return MCodec_SetProp(c, id, &v, 4); }

struct Crop {
  MCODEC* dec = nullptr;
  MCODEC* enc = nullptr;
  MBITMAP strip = {};
  ~Crop() { MdBitmapFree(&strip); }
  // The encoder's destroy finishes the stream: its code counts.
  MRESULT finish(MRESULT rc) {
    MCodec_Destroy(dec);
    dec = nullptr;
    MRESULT end = enc ? MCodec_Destroy(enc) : MRC_OK;
    enc = nullptr;
    // An earlier failure takes precedence over the encoder's closing code.
    return rc ? rc : end;
  }
};

MRESULT cropBody(KOMG_HMGR mgr, Crop& k, int32_t viewW, int32_t viewH, const MRECT& r, uint32_t outType,
                 MSTREAM* out) {
  int32_t view[2] = {viewW, viewH};
  MRESULT rc = MCodec_SetProp(k.dec, MCODEC_PROP_OUTPUT_REGION, (void*)&r, 16);
  if (!rc) rc = MCodec_SetProp(k.dec, MCODEC_PROP_OUTPUT_SIZE, view, 8);
  if (!rc) rc = set4(k.dec, MCODEC_PROP_RESAMPLE_MODE, 2);
  int32_t colour = 0;
  if (!rc) rc = MCodec_GetProp(k.dec, MCODEC_PROP_NATIVE_COLOR, &colour, 4);
  if (rc) return rc;
  // Only a JPEG target keeps the source's native colour; BMP and PNG are fed RGB565.
  if (outType != MFILEFORMAT_JPEG) colour = (int32_t)MdUtilsNewColorID2Old(MCOLORID_RGB565);
  if ((rc = set4(k.dec, MCODEC_PROP_OUTPUT_COLOR, colour))) return rc;
  int32_t w = r.right - r.left, h = r.bottom - r.top;
  MCODEC_ENCODE_PARAM p;
  memset(&p, 0, sizeof p);
  p.stream = out;
  p.width = w;
  p.height = h;
  p.colour = (MCOLORID_OLD)colour;
  p.value[0] = p.value[1] = 1000;
  if ((rc = MCodec_EncodeCreate(mgr, &p, outType, 0, &k.enc))) return rc;
  if (outType == MFILEFORMAT_JPEG && (rc = set4(k.enc, MCODEC_PROP_JPEG_QUALITY, kQuality))) return rc;
  // A value with any of its top four bits set is used as a new-style identifier directly; others
  // are converted first.
  k.strip.colorID = (colour >> 28) ? (MCOLORID)colour : MdUtilsOldColorID2New((MCOLORID_OLD)colour);
  k.strip.width = w;
  k.strip.height = kStripRows;
  if ((rc = MdBitmapAlloc(&k.strip))) return rc;
  if ((rc = set4(k.enc, MCODEC_PROP_ENC_INPUT_COLOR, colour))) return rc;
  // Strips inside the rectangle: the last one only as high as the rows left.
  for (int32_t top = r.top; top < r.bottom;) {
    int32_t n = r.bottom - top < kStripRows ? r.bottom - top : kStripRows;
    MRECT s = {r.left, top, r.right, top + n};
    int32_t first = 0, count = n;
    // The region moves with each strip: rows 10 to 50 run as 10 to 26, 26 to 42 and 42 to 50, the
    // last with n = 8.
    if ((rc = MCodec_SetProp(k.dec, MCODEC_PROP_OUTPUT_REGION, &s, 16))) return rc;
    if ((rc = MdLoadDataCheck(k.dec, MCodec_DecodeScanlines(k.dec, k.strip.plane, k.strip.pitch, &first, &count))))
      return rc;
    // With fewer rows than asked for, the strip would still hold rows of the previous one, and
    // these would be encoded again.
    if (count != n) return MRC_FAILED;
    if ((rc = MCodec_EncodeScanlines(k.enc, k.strip.plane, k.strip.pitch, &count))) return rc;
    top += n;
  }
  return MRC_OK;
}

}  // namespace

MRESULT MdBitmapJpgFileCrop(KOMG_HMGR mgr, MSTREAM* src, int32_t viewW, int32_t viewH, MRECT* rect,
                            uint32_t outType, MSTREAM* out) {
  if (!src || !mgr || !rect || !out || viewW < 1 || viewH < 1) return MRC_INVALID_PARAM;
  if (!MdUtilIsRectValid(rect, viewW, viewH)) return MRC_INVALID_PARAM;
  if (outType != MFILEFORMAT_BMP && outType != MFILEFORMAT_JPEG && outType != MFILEFORMAT_PNG)
    return MRC_INVALID_PARAM;
  int32_t type = 0;
  // A failed sniff and a type other than JPEG both give MRC_INVALID_PARAM.
  if (MdGetImgFileFormat(mgr, src, &type) != MRC_OK || type != (int32_t)MFILEFORMAT_JPEG) return MRC_INVALID_PARAM;
  int32_t at = MStreamTell(src);
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  Crop k;
  MRESULT rc = MdLoadDecoderCreate(mgr, src, &k.dec);
  if (!rc) rc = cropBody(mgr, k, viewW, viewH, *rect, outType, out);
  rc = k.finish(rc);
  // Only a failure puts the source back where the caller had it; after success this function does
  // not restore the position.
  if (rc) MStreamSeek(src, MSTREAM_SEEK_BEGIN, at);
  // The crop writes too: a write that failed keeps its own code.
  return rc == MRC_WRITE_FAILED ? rc : MdLoadFilter(rc);
}

MRESULT MdBitmapJpgFileCrop2(KOMG_HMGR mgr, const char* srcPath, int32_t viewW, int32_t viewH, MRECT* rect,
                             uint32_t outType, const char* outPath) {
  if (!srcPath || !outPath) return MRC_INVALID_PARAM;
  MSTREAM* src = MStreamOpenFromFileS(srcPath, 1);
  if (!src) return MRC_READ_FAILED;
  MD_SAFE_FILE out;
  MRESULT rc = MdUtilsSafeFileBegin(outPath, &out);
  if (rc) {
    MStreamClose(src);
    // A failure to open the output is reported as a write failure, while a source that cannot be
    // opened gives MRC_READ_FAILED.
    return rc == MRC_OPEN_FAILED ? MRC_WRITE_FAILED : rc;
  }
  rc = MdBitmapJpgFileCrop(mgr, src, viewW, viewH, rect, outType, out.stream);
  MStreamClose(src);
  // No partial file stays behind, and a file that was there is kept.
  return MdUtilsSafeFileEnd(&out, rc);
}
