// Crop loads: a rectangle of the picture seen at a view size, into a packed
// RGB bitmap.
#include <string.h>

#include "codec/mdimginfo.h"
#include "codec/mdload.h"
#include "codec/mdloadint.h"
#include "platform/mdbitmap.h"
#include "postprocess/mdedit.h"

namespace {

MRESULT filter(MRESULT rc) { return MdUtilConvertErrorCode(rc, g_dwLoadReturn, 6); }

// Passes the address of its own parameter as a four-byte value, for the properties that take a
// single integer.
MRESULT set4(MCODEC* c, uint32_t id, int32_t v) { return MCodec_SetProp(c, id, &v, 4); }

// Sets the decoder up first and opens the target last, so a refused property returns before any
// pixels are allocated for the caller. A JPEG decoder is given the rectangle as its region and
// cuts it out while decoding.
MRESULT cropBody(KOMG_HMGR mgr, MCODEC* c, uint32_t type, int32_t viewW, int32_t viewH, MRECT* rect,
                 LoadTarget& target) {
  int32_t view[2] = {viewW, viewH};
  MRESULT rc = MRC_OK;
  if (type == MFILEFORMAT_JPEG) {
    // Only a rectangle with all four coordinates odd is moved: {3, 5, 21, 15} becomes {2, 5, 20,
    // 15}, still 18 wide. The change is made in the caller's own rectangle, which shows the area
    // really loaded.
    if ((rect->left & 1) && (rect->top & 1) && (rect->right & 1) && (rect->bottom & 1)) {
      rect->left &= ~1;
      rect->right &= ~1;
    }
    rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_REGION, rect, 16);
  }
  if (!rc) rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_SIZE, view, 8);
  if (!rc) rc = set4(c, MCODEC_PROP_RESAMPLE_MODE, 2);
  MBITMAP* caller = target.caller;
  if (!rc) rc = set4(c, MCODEC_PROP_OUTPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(caller->colorID));
  if (rc) return rc;
  // Measured after the move above. These sizes stand in for the image size in open, so a bitmap
  // without a size gets the rectangle's.
  int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
  if ((rc = target.open(caller, w, h))) return rc;
  MBITMAP* bmp = target.work();
  if (type == MFILEFORMAT_JPEG && bmp->width == w && bmp->height == h)
    return s_Decode(c, 1, 0, w, h, bmp, 0, 0);
  if (type != MFILEFORMAT_JPEG) {
    // Other types decode the whole view and cut the rectangle afterwards,
    // with the crop-rotate resampler of the post-processor, not built yet.
    return MRC_UNSUPPORTED;
  }
  // The bitmap has another size than the rectangle, so the crop is decoded at its own size in the
  // bitmap's colour and then resampled. The temporary is freed whether or not the decode
  // succeeded.
  MBITMAP temp;
  memset(&temp, 0, sizeof temp);
  temp.colorID = bmp->colorID;
  temp.width = w;
  temp.height = h;
  if ((rc = MdBitmapAlloc(&temp))) return rc;
  rc = s_Decode(c, 1, 0, w, h, &temp, 0, 0);
  if (!rc) rc = MdLoadResample(mgr, &temp, bmp);
  MdBitmapFree(&temp);
  return rc;
}

}  // namespace

MRESULT MdBitmapLoadFilewithCropEx(KOMG_HMGR mgr, MSTREAM* stream, int32_t viewW, int32_t viewH, MRECT* rect,
                                   MBITMAP* bitmap) {
  if (!stream || !mgr || viewW < 1 || viewH < 1 || !rect || !bitmap) return MRC_INVALID_PARAM;
  if (!MdUtilIsRectValid(rect, viewW, viewH)) return MRC_INVALID_PARAM;
  int32_t at = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  int32_t type = 0;
  MRESULT rc = MdGetImgFileFormat(mgr, stream, &type);
  if (rc || !MdUtils_bSupportedFileFormat((uint32_t)type) || (bitmap->colorID >> 28) != 1) {
    MStreamSeek(stream, MSTREAM_SEEK_BEGIN, at);
    return MRC_INVALID_PARAM;
  }
  // The sniff has read from the stream, and the decoder must start at the first byte.
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MCODEC* c = nullptr;
  rc = MdLoadDecoderCreate(mgr, stream, &c);
  LoadTarget target;
  target.caller = bitmap;
  if (!rc) rc = cropBody(mgr, c, (uint32_t)type, viewW, viewH, rect, target);
  MCodec_Destroy(c);
  // The raw code goes to close, which decides by it whether to keep or undo the target. The filter
  // comes last so that a failed copy in close is converted too.
  rc = filter(target.close(rc));
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, at);
  return rc;
}

MRESULT MdBitmapLoadFilewithCrop(KOMG_HMGR mgr, MSTREAM* stream, int32_t viewW, int32_t viewH, MRECT* rect,
                                 MBITMAP* bitmap) {
  if (!stream || !mgr || !rect || !bitmap || viewW < 1 || viewH < 1) return MRC_INVALID_PARAM;
  if (!MdUtilIsRectValid(rect, viewW, viewH)) return MRC_INVALID_PARAM;
  return MdBitmapLoadFilewithCropEx(mgr, stream, viewW, viewH, rect, bitmap);
}

MRESULT MdBitmapLoadFilewithCrop2(KOMG_HMGR mgr, const char* path, int32_t viewW, int32_t viewH, MRECT* rect,
                                  MBITMAP* bitmap) {
  if (!path || !mgr || !rect || !bitmap || viewW < 1 || viewH < 1) return MRC_INVALID_PARAM;
  if (!MdUtilIsRectValid(rect, viewW, viewH)) return MRC_INVALID_PARAM;
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return MRC_OPEN_FAILED;
  // The codes arrive already filtered, so they are returned as they are.
  MRESULT rc = MdBitmapLoadFilewithCropEx(mgr, s, viewW, viewH, rect, bitmap);
  MStreamClose(s);
  return rc;
}
