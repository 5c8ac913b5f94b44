// Bitmap loads through the older codec object: the one-call loads, their
// file forms, the decoder-object load of vector types and the strip decoder.
#include "codec/mdload.h"

#include <string.h>

#include "codec/mdimginfo.h"
#include "codec/mdloadint.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "postprocess/mdedit.h"
#include "postprocess/mppcache.h"

// Pictures are decoded into a caller's MBITMAP, whole or strip by strip. For raster types
// loadRaster creates a codec, a LoadTarget decides where the pixels go, and decodeBody sets the
// codec up, runs s_Decode and resamples if the sizes differ. MdUtilsLoad sends raster types that
// way and drives an MIDEC object for SVG and SWF; the path forms open a stream and reach the same
// loads through fileLoad. The MdDecoder calls keep a JPEG codec and its line count between strips.
// This table is the code list given to the error filter.
const MRESULT g_dwLoadReturn[6] = {MRC_INVALID_PARAM, MRC_NO_MEMORY, MRC_UNSUPPORTED,
                                   MRC_SEEK_FAILED, MRC_READ_FAILED, MRC_OPEN_FAILED};

namespace {

MRESULT filter(MRESULT rc) { return MdUtilConvertErrorCode(rc, g_dwLoadReturn, 6); }

bool isYuv(MCOLORID id) { return (id >> 28) == 5; }

// Stream position put back on every return.
struct Position {
  MSTREAM* s;
  int32_t at;
  explicit Position(MSTREAM* stream) : s(stream), at(MStreamTell(stream)) {}
  ~Position() { MStreamSeek(s, MSTREAM_SEEK_BEGIN, at); }
};

MRESULT sniff(KOMG_HMGR mgr, MSTREAM* stream, uint32_t* fileType) {
  // A type named by the caller is kept without looking at the data; 0 asks for the header to be
  // read.
  if (*fileType) return MRC_OK;
  int32_t t = 0;
  MRESULT rc = MdGetImgFileFormat(mgr, stream, &t);
  *fileType = (uint32_t)t;
  return rc;
}

MRESULT set4(MCODEC* c, uint32_t id, int32_t v) { return MCodec_SetProp(c, id, &v, 4); }

// Properties asked of the decoders of palette and bitmap types before
// decoding; *passes and the decode size may change.
MRESULT typeProps(MCODEC* c, uint32_t type, int32_t* passes, int32_t size[2]) {
  if (type == MFILEFORMAT_PNG) {
    int32_t n = 1;
    // If the codec does not report a pass count above 0, the single pass set in decodeBody stands.
    if (MCodec_GetProp(c, MCODEC_PROP_PASSES, &n, 4) == MRC_OK && n > 0) *passes = n;
    uint8_t alpha = 0xFF;
    MCodec_SetProp(c, MCODEC_PROP_ALPHA, &alpha, 1);
    // Reads the size back after decodeBody has set it. If the codec answers with another size,
    // decodeBody goes through a temporary bitmap.
    return MCodec_GetProp(c, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  }
  if (type == MFILEFORMAT_BMP) {
    uint8_t alpha = 0;
    MCodec_SetProp(c, MCODEC_PROP_ALPHA, &alpha, 1);
    set4(c, MCODEC_PROP_BMP_OPTION, 1);
  }
  return MRC_OK;
}

// Expects bmp to have its size, colour and planes already. The output size is set before typeProps
// runs, because the PNG branch there asks the codec which size it will really deliver.
MRESULT decodeBody(MCODEC* c, KOMG_HMGR mgr, uint32_t type, MBITMAP* bmp, int32_t opacityFlag) {
  int32_t size[2] = {bmp->width, bmp->height};
  MRESULT rc = MRC_OK;
  if (type == MFILEFORMAT_JPEG) {
    MRECT all = {0, 0, bmp->width, bmp->height};
    rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_REGION, &all, 16);
  }
  if (!rc) rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  // A GIF frame may cover only part of the bitmap, so the rest is preset to 0xFF bytes. With
  // opacityFlag the fill is left out and the pixels already there stay as the background.
  if (!rc && type == MFILEFORMAT_GIF && !opacityFlag) rc = s_SetMBITMAP(0xFF, bmp);
  if (!rc) rc = set4(c, MCODEC_PROP_RESAMPLE_MODE, 2);
  if (!rc) rc = set4(c, MCODEC_PROP_OUTPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(bmp->colorID));
  int32_t passes = 1, lineByLine = 0, x = 0, y = 0;
  if (!rc) rc = typeProps(c, type, &passes, size);
  if (!rc && type == MFILEFORMAT_GIF) {
    MCODEC_GIF_FRAME f;
    if ((rc = MCodec_GetProp(c, MCODEC_PROP_GIF_FRAME, &f, (int32_t)sizeof f)) == MRC_OK) {
      // A frame that reaches the output width or height is decoded line by line; a smaller one
      // only if it is interlaced, as far as this flag goes.
      lineByLine = f.width >= size[0] || f.height >= size[1] ? 1 : f.interlaced;
      size[0] = f.width, size[1] = f.height, x = f.left, y = f.top;
    }
  }
  if (rc) return rc;
  if (size[0] == bmp->width && size[1] == bmp->height)
    return s_Decode(c, passes, lineByLine, size[0], size[1], bmp, x, y);
  // The codec delivers another size than the bitmap's, for example 200 by 200 for a bitmap of 100
  // by 100. Decode at the codec's size, then let MdLoadResample scale into bmp.
  MBITMAP temp;
  memset(&temp, 0, sizeof temp);
  temp.colorID = bmp->colorID;
  temp.width = size[0];
  temp.height = size[1];
  if ((rc = MdBitmapAlloc(&temp))) return rc;
  if (type == MFILEFORMAT_GIF && !opacityFlag) s_SetMBITMAP(0xFF, &temp);
  rc = s_Decode(c, passes, lineByLine, size[0], size[1], &temp, x, y);
  if (!rc) rc = MdLoadResample(mgr, &temp, bmp);
  MdBitmapFree(&temp);
  return rc;
}

// Shared path of the raster loads. The codec comes before the target because a bitmap without a
// size takes the picture's, and it is destroyed before the target is closed.
MRESULT loadRaster(KOMG_HMGR mgr, MSTREAM* stream, uint32_t type, MBITMAP* bitmap, int32_t opacityFlag,
                   int32_t opacity) {
  if (!stream || !mgr || !bitmap || !bitmap->colorID) return MRC_INVALID_PARAM;
  MRESULT rc = sniff(mgr, stream, &type);
  if (rc) return rc;
  if (!MdUtils_bSupportedFileFormat(type)) return MRC_INVALID_PARAM;
  // YUV output is accepted from the JPEG codec only.
  if (type != MFILEFORMAT_JPEG && isYuv(bitmap->colorID)) return MRC_UNSUPPORTED;
  Position keep(stream);
  // Decoding starts at the beginning of the data, whatever position the caller left.
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  MCODEC* c = nullptr;
  rc = MdLoadDecoderCreate(mgr, stream, &c);
  if (!rc && opacityFlag) rc = set4(c, MCODEC_PROP_OPACITY, opacity);
  int32_t img[2] = {0, 0};
  if (!rc) rc = MCodec_GetProp(c, MCODEC_PROP_IMAGE_SIZE, img, 8);
  LoadTarget target;
  if (!rc) rc = target.open(bitmap, img[0], img[1]);
  if (!rc) rc = decodeBody(c, mgr, type, target.work(), opacityFlag);
  MCodec_Destroy(c);
  return filter(target.close(rc));
}

// Opens path, runs load on the stream and closes it on success and failure alike. The untyped
// argument lets one helper serve each of the path forms.
MRESULT withFile(const char* path, MRESULT (*load)(MSTREAM*, void*), void* arg) {
  if (!path) return MRC_INVALID_PARAM;
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return MRC_OPEN_FAILED;
  MRESULT rc = load(s, arg);
  MStreamClose(s);
  return filter(rc);
}

// Carries the arguments of a path load through withFile. utils selects MdUtilsLoad, which also
// takes vector types; the opacity fields are then ignored.
struct FileArgs {
  KOMG_HMGR mgr;
  uint32_t type;
  MBITMAP* bitmap;
  int32_t opacityFlag, opacity;
  bool utils;
};

MRESULT fileLoad(MSTREAM* s, void* p) {
  FileArgs* a = (FileArgs*)p;
  if (a->utils) return MdUtilsLoad(a->mgr, s, a->type, a->bitmap);
  return loadRaster(a->mgr, s, a->type, a->bitmap, a->opacityFlag, a->opacity);
}

}  // namespace

MRESULT LoadTarget::open(MBITMAP* bitmap, int32_t imageW, int32_t imageH) {
  caller = bitmap;
  // One missing dimension replaces both: a bitmap of 0 by 50 and a picture of 640 by 480 give 640
  // by 480.
  if (bitmap->width < 1 || bitmap->height < 1) {
    bitmap->width = imageW;
    bitmap->height = imageH;
  }
  if (!bitmap->plane[0]) {
    // Set before the allocation, so close also calls MdBitmapFree when that allocation fails.
    allocated = true;
    return MdBitmapAlloc(bitmap);
  }
  // Pixels of the caller's: decode aside so that a failure leaves them.
  memset(&temp, 0, sizeof temp);
  temp.colorID = bitmap->colorID;
  temp.width = bitmap->width;
  temp.height = bitmap->height;
  MRESULT rc = MdBitmapAlloc(&temp);
  if (rc) return rc;
  // Set once temp has its planes but before the copy, so close frees temp even if the copy fails.
  aside = true;
  // The caller's pixels show through transparent ones.
  return MdLoadCopyBitmap(&temp, bitmap);
}

MRESULT LoadTarget::close(MRESULT rc) {
  if (aside) {
    // Only a good decode reaches the caller's pixels; if this copy fails, its code becomes the
    // result.
    if (!rc) rc = MdLoadCopyBitmap(caller, &temp);
    MdBitmapFree(&temp);
    aside = false;
  }
  // Planes that open allocated are freed on failure; on success they stay in the caller's bitmap,
  // which the caller then has to free.
  if (rc && allocated) MdBitmapFree(caller);
  // With both flags cleared, a second close frees nothing and returns its argument.
  allocated = false;
  return rc;
}

// The layout is worked out from src alone, so dst must already have the same colour format and
// size. Pitches may differ, since rows are copied one at a time.
MRESULT MdLoadCopyBitmap(MBITMAP* dst, const MBITMAP* src) {
  int32_t hs = 1, vs = 1, bits = 8, planes = 1, cb = 1;
  MRESULT rc = MdUtilsFormatColorIDEx(src->colorID, &hs, &vs, &bits, &planes, &cb);
  if (rc) return rc;
  // Three planes with a cb of 2 keep both chroma parts in the second plane, so two are copied;
  // formats not reported as three planes copy one.
  int32_t n = planes == 3 ? (cb == 2 ? 2 : 3) : 1;
  for (int q = 0; q < n; ++q) {
    // Partial units round up: 9 pixels of 1 bit take 2 bytes, and a chroma row for width 5 with hs
    // 2 and cb 1 takes 3.
    int64_t bytes = q ? ((int64_t)src->width + hs - 1) / hs * cb : ((int64_t)src->width * bits + 7) / 8;
    int32_t rows = q ? (src->height + vs - 1) / vs : src->height;
    if (!dst->plane[q] || !src->plane[q] || dst->pitch[q] < bytes) return MRC_INVALID_PARAM;
    for (int32_t y = 0; y < rows; ++y)
      memcpy(dst->plane[q] + (intptr_t)y * dst->pitch[q], src->plane[q] + (intptr_t)y * src->pitch[q],
             (size_t)bytes);
  }
  return MRC_OK;
}

// Converts size and colour together, as both formats are given to the wrapper. The bitmaps need
// their planes allocated beforehand.
MRESULT MdLoadResample(KOMG_HMGR mgr, const MBITMAP* src, MBITMAP* dst) {
  if (!src || !dst) return MRC_INVALID_PARAM;
  MPP_FORMAT from = {src->colorID, src->width, src->height, nullptr};
  MPP_FORMAT to = {dst->colorID, dst->width, dst->height, nullptr};
  MPP_PARAM p;
  memset(&p, 0, sizeof p);
  p.smoothing = 2;
  p.mode = MPP_MODE_SPLIT;
  MPP_WRAPPER* w = nullptr;
  MPP_HANDLE* h = nullptr;
  MRESULT rc = MdPPWrapperCreateEx(mgr, &w, &to, &from, &p, &h);
  if (!rc) {
    uint8_t* sp[3] = {src->plane[0], src->plane[1], src->plane[2]};
    int32_t spitch[3] = {src->pitch[0], src->pitch[1], src->pitch[2]};
    rc = MPProcess(h, dst->plane, nullptr, dst->pitch, sp, spitch);
  }
  // Also runs after a failed create, if that call left a wrapper behind.
  if (w) MdPPWrapperDestroy(w);
  return rc;
}

int32_t MdUtils_bSupportedFileFormat(uint32_t t) {
  return t == MFILEFORMAT_BMP || t == MFILEFORMAT_JPEG || t == MFILEFORMAT_GIF || t == MFILEFORMAT_PNG ||
         t == MFILEFORMAT_WBMP || t == MFILEFORMAT_TIFF || t == MFILEFORMAT_ICO;
}

MRESULT s_SetMBITMAP(uint8_t fill, MBITMAP* bmp) {
  if (!bmp) return MRC_INVALID_PARAM;
  int32_t h = 1, v = 1, bits = 8, planes = 1;
  MRESULT rc = MdUtilsFormatColorID(bmp->colorID, &h, &v, &bits, &planes);
  if (rc) return rc;
  // Fills by pitch, so the padding at the end of each row is overwritten as well.
  if (bmp->plane[0]) memset(bmp->plane[0], fill, (size_t)bmp->height * bmp->pitch[0]);
  for (int q = 1; q < 3; ++q)
    if (bmp->plane[q]) memset(bmp->plane[q], fill, (size_t)(bmp->height / v) * bmp->pitch[q]);
  return MRC_OK;
}

// The plain form: with merge at 0, srcColour is not looked at.
MRESULT s_Decode(MCODEC* c, int32_t passes, int32_t lineByLine, int32_t lineWidth, int32_t lineCount,
                 MBITMAP* bmp, int32_t xOffset, int32_t yOffset) {
  return s_Decode_Trans(c, passes, lineByLine, lineWidth, lineCount, bmp, xOffset, yOffset, 0, 0);
}

// Without line mode each pass decodes straight into bmp in one call. In line mode each row goes
// through a buffer, is clipped to bmp and is then copied or merged at the offsets.
MRESULT s_Decode_Trans(MCODEC* c, int32_t passes, int32_t lineByLine, int32_t lineWidth, int32_t lineCount,
                       MBITMAP* bmp, int32_t xOffset, int32_t yOffset, int32_t merge, MCOLORID srcColour) {
  if (!bmp) return MRC_INVALID_PARAM;
  if (passes < 1) return MRC_FAILED;
  if (merge && !lineByLine) return MRC_INVALID_PARAM;
  // An offset forces line mode, because only there are rows placed at a position inside bmp.
  bool lines = lineByLine || xOffset || yOffset;
  int32_t h = 1, v = 1, bits = 8, planes = 1;
  MdUtilsFormatColorID(bmp->colorID, &h, &v, &bits, &planes);
  // Merging reads four bytes a pixel. Otherwise rows round up to 32-bit words: 5 pixels of 24 bits
  // are 120 bits, so 4 words or 16 bytes.
  int64_t lineBytes = merge ? (int64_t)lineWidth * 4 : ((int64_t)bits * lineWidth + 31) / 32 * 4;
  uint8_t* buffer = nullptr;
  if (lines) {
    if (lineBytes <= 0 || lineBytes > INT32_MAX) return MRC_INVALID_PARAM;
    buffer = (uint8_t*)MMemAlloc(nullptr, (uint32_t)lineBytes);
    if (!buffer) return MRC_NO_MEMORY;
  }
  MRESULT rc = MRC_OK;
  for (int32_t pass = 0; pass < passes && !rc; ++pass) {
    if (!lines) {
      int32_t first = 0, count = lineCount;
      rc = MdLoadDataCheck(c, MCodec_DecodeScanlines(c, bmp->plane, bmp->pitch, &first, &count));
      continue;
    }
    // Clips the frame to the bitmap: at offset 90 in a bitmap 100 rows high, a frame of 20 rows
    // keeps 10.
    int32_t keepRows = bmp->height - yOffset < lineCount ? bmp->height - yOffset : lineCount;
    int32_t keepCols = bmp->width - xOffset < lineWidth ? bmp->width - xOffset : lineWidth;
    for (int32_t k = 0; k < lineCount && !rc; ++k) {
      uint8_t* p[3] = {buffer, nullptr, nullptr};
      int32_t pitch[3] = {(int32_t)lineBytes, 0, 0}, row = 0, one = 1;
      rc = MdLoadDataCheck(c, MCodec_DecodeScanlines(c, p, pitch, &row, &one));
      // row is checked after the call because the codec receives its address and may change it.
      // Rows beyond the bitmap are still decoded, then dropped.
      if (rc || row < 0 || row >= keepRows || keepCols <= 0) continue;
      uint8_t* to = bmp->plane[0] + (intptr_t)(yOffset + row) * bmp->pitch[0] + (intptr_t)xOffset * (bits / 8);
      if (merge) rc = s_MergerLine(keepCols, to, bmp->colorID, buffer, srcColour);
      else memcpy(to, buffer, (size_t)keepCols * (bits / 8));
    }
  }
  MMemFree(nullptr, buffer);
  return rc;
}

MRESULT MdBitmapLoad(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap) {
  // With the flag at 0 the opacity is not passed to the codec, so 255 has no effect.
  return loadRaster(mgr, stream, fileType, bitmap, 0, 255);
}

MRESULT MdBitmapLoadWithAlphaTrans(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap,
                                   int32_t opacity) {
  return loadRaster(mgr, stream, fileType, bitmap, 1, opacity);
}

MRESULT MdBitmapLoad2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap) {
  if (!bitmap) return MRC_INVALID_PARAM;
  FileArgs a = {mgr, fileType, bitmap, 0, 255, false};
  return withFile(path, fileLoad, &a);
}

MRESULT MdBitmapLoad2WithAlphaTrans(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap,
                                    int32_t opacity) {
  // Unlike the stream form, this one takes only fully transparent or fully opaque as the opacity.
  if (!bitmap || (opacity != 0 && opacity != 255)) return MRC_INVALID_PARAM;
  FileArgs a = {mgr, fileType, bitmap, 1, opacity, false};
  return withFile(path, fileLoad, &a);
}

// Raster types go on to MdBitmapLoad. SVG and SWF use an MIDEC object, but the same LoadTarget
// steps, so a bitmap without a size or planes is completed in the same way.
MRESULT MdUtilsLoad(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, MBITMAP* bitmap) {
  if (!stream || !bitmap) return MRC_INVALID_PARAM;
  MRESULT rc = sniff(mgr, stream, &fileType);
  if (rc) return rc;
  if (MdUtils_bSupportedFileFormat(fileType)) return MdBitmapLoad(mgr, stream, fileType, bitmap);
  if (fileType != MFILEFORMAT_SVG && fileType != MFILEFORMAT_SWF) return MRC_INVALID_PARAM;
  if (isYuv(bitmap->colorID)) return MRC_UNSUPPORTED;
  MIDEC* d = nullptr;
  rc = MIDec_Create(mgr, stream, fileType, &d);
  int32_t img[2] = {0, 0};
  if (!rc) rc = MIDec_GetProp(d, MCODEC_PROP_IMAGE_SIZE, img, 8);
  LoadTarget target;
  if (!rc) rc = target.open(bitmap, img[0], img[1]);
  MBITMAP* work = target.work();
  if (!rc) rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &work->colorID, 4);
  int32_t size[2] = {work->width, work->height};
  if (!rc) rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  // The whole height is asked for in a single call.
  int32_t first = 0, count = work->height;
  if (!rc) rc = MIDec_Scanlines(d, work->plane, work->pitch, &first, &count);
  MIDec_Destroy(d);
  return filter(target.close(rc));
}

MRESULT MdUtilsLoad2(KOMG_HMGR mgr, const char* path, uint32_t fileType, MBITMAP* bitmap) {
  if (!bitmap) return MRC_INVALID_PARAM;
  FileArgs a = {mgr, fileType, bitmap, 0, 255, true};
  return withFile(path, fileLoad, &a);
}

MRESULT MdDecoder_Create(KOMG_HMGR mgr, MSTREAM* stream, uint32_t fileType, const int32_t* size,
                         MCOLORID colour, MDDECODER** out) {
  // Cleared ahead of the checks, so a failed create leaves no old handle with the caller.
  if (out) *out = nullptr;
  if (!stream || !mgr || !colour || !out) return MRC_INVALID_PARAM;
  MRESULT rc = sniff(mgr, stream, &fileType);
  if (rc) return rc;
  if (fileType != MFILEFORMAT_JPEG) return MRC_INVALID_PARAM;
  MDDECODER* d = (MDDECODER*)MMemAlloc(nullptr, sizeof(MDDECODER));
  if (!d) return MRC_NO_MEMORY;
  // Zeroing starts linesDone at 0 and leaves codec null until one is created, which
  // MdDecoder_Scanlines tests for.
  memset(d, 0, sizeof *d);
  d->stream = stream;
  d->colour = colour;
  // Noted before the rewind, for MdDecoder_Destroy to seek back to. The stream is only borrowed
  // and must stay open until then.
  d->position = MStreamTell(stream);
  MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
  rc = MdLoadDecoderCreate(mgr, stream, &d->codec);
  int32_t img[2] = {0, 0};
  if (!rc) rc = MCodec_GetProp(d->codec, MCODEC_PROP_IMAGE_SIZE, img, 8);
  if (!rc) {
    d->imageW = img[0];
    d->imageH = img[1];
    // Without a size argument the picture keeps its own dimensions; otherwise the codec scales to
    // the given ones.
    d->outW = size ? size[0] : img[0];
    d->outH = size ? size[1] : img[1];
    MRECT all = {0, 0, d->outW, d->outH};
    int32_t wh[2] = {d->outW, d->outH};
    rc = MCodec_SetProp(d->codec, MCODEC_PROP_OUTPUT_REGION, &all, 16);
    if (!rc) rc = MCodec_SetProp(d->codec, MCODEC_PROP_OUTPUT_SIZE, wh, 8);
    if (!rc) rc = set4(d->codec, MCODEC_PROP_RESAMPLE_MODE, 2);
    if (!rc) rc = set4(d->codec, MCODEC_PROP_OUTPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(colour));
  }
  if (rc) {
    MdDecoder_Destroy(d);
    return filter(rc);
  }
  *out = d;
  return MRC_OK;
}

// Delivers the next rows from the top down. Each strip must have the colour and width fixed at
// creation, and a call after the last row gives MRC_INVALID_PARAM.
MRESULT MdDecoder_Scanlines(MDDECODER* d, MBITMAP* strip) {
  if (!d || !strip || !d->codec) return MRC_INVALID_PARAM;
  if (strip->colorID != d->colour || strip->width != d->outW || d->linesDone >= d->outH)
    return MRC_INVALID_PARAM;
  // The last strip may be shorter: at height 100 with strips of 16, 96 lines are done after six
  // calls and n is 4.
  int32_t n = strip->height < d->outH - d->linesDone ? strip->height : d->outH - d->linesDone;
  if (n <= 0) return MRC_INVALID_PARAM;
  MRECT r = {0, d->linesDone, d->outW, d->linesDone + n};
  MRESULT rc = MCodec_SetProp(d->codec, MCODEC_PROP_OUTPUT_REGION, &r, 16);
  int32_t first = d->linesDone, count = n;
  if (!rc) rc = MdLoadDataCheck(d->codec, MCodec_DecodeScanlines(d->codec, strip->plane, strip->pitch, &first, &count));
  // Advances by the count the codec leaves, and only on success, so after a failure the next call
  // starts at the same row.
  if (!rc) d->linesDone += count;
  return rc;
}

MRESULT MdDecoder_Destroy(MDDECODER* d) {
  if (!d) return MRC_OK;
  MCodec_Destroy(d->codec);
  // Needs the stream still open, and must come before the record holding the position is freed.
  MStreamSeek(d->stream, MSTREAM_SEEK_BEGIN, d->position);
  MMemFree(nullptr, d);
  return MRC_OK;
}
