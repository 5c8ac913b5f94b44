// Piecewise JPEG encoders: the strip encoder (one caller, strips top to
// bottom) and the band encoder (bands of rows into streams of their own,
// joined afterwards).
#include <string.h>

#include "codec/mdbitmapsave.h"
#include "codec/mdutilsjpg.h"
#include "platform/mmem.h"
#include "postprocess/mdedit.h"

namespace {

constexpr int32_t kStripQuality = 85;
constexpr int32_t kStripRows = 16;  // every strip but the last

MRESULT filter(MRESULT rc) { return MdUtilConvertErrorCode(rc, g_dwSaveReturn, 5); }

MRESULT createCodec(KOMG_HMGR mgr, MSTREAM* out, int32_t w, int32_t h, MCOLORID colour,
                    MCODEC** codec) {
  MCODEC_ENCODE_PARAM p = {};
  p.stream = out;
  p.width = w;
  p.height = h;
  p.colour = MdUtilPixelFormatNew2Old(colour);
  p.value[0] = p.value[1] = 1000;
  return MCodec_EncodeCreate(mgr, &p, MFILEFORMAT_JPEG, 0, codec);
}

MRESULT setWord(MCODEC* codec, uint32_t id, int32_t v) {
  return MCodec_SetProp(codec, id, &v, 4);
}

// The whole stream from its start into a new block of its size (plus room).
MRESULT readAll(MSTREAM* s, int32_t room, uint8_t** block, int32_t* size) {
  int32_t n = MStreamGetSize(s);
  if (n <= 0 || (int64_t)n + room > INT32_MAX) return MRC_INVALID_PARAM;
  uint8_t* b = (uint8_t*)MMemAlloc(nullptr, n + room);
  if (!b) return MRC_NO_MEMORY;
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) {
    MMemFree(nullptr, b);
    return MRC_SEEK_FAILED;
  }
  if (MStreamRead(s, b, n) != n) {
    MMemFree(nullptr, b);
    return MRC_READ_FAILED;
  }
  *block = b;
  *size = n;
  return MRC_OK;
}

}  // namespace

MRESULT MdEncoder_Create(KOMG_HMGR mgr, MSTREAM* out, uint32_t fileType,
                         const MDENCODER_SIZE* size, MCOLORID colour, MDENCODER** encoder) {
  if (!mgr || !out || !size || !encoder || fileType == 0) return MRC_INVALID_PARAM;
  if (fileType != MFILEFORMAT_JPEG) return MRC_UNSUPPORTED;
  MDENCODER* e = (MDENCODER*)MMemAlloc(nullptr, sizeof(MDENCODER));
  MRESULT rc = e ? MRC_OK : MRC_NO_MEMORY;
  if (e) {
    memset(e, 0, sizeof(*e));
    e->width = size->width;
    e->height = size->height;
    e->colour = colour;
    rc = createCodec(mgr, out, size->width, size->height, colour, &e->codec);
  }
  if (rc == MRC_OK) rc = setWord(e->codec, MCODEC_PROP_JPEG_QUALITY, kStripQuality);
  if (rc == MRC_OK)
    rc = setWord(e->codec, MCODEC_PROP_ENC_INPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(colour));
  if (rc == MRC_OK) {
    *encoder = e;
    return MRC_OK;
  }
  if (e && e->codec) MCodec_Destroy(e->codec);
  MMemFree(nullptr, e);
  *encoder = nullptr;
  return filter(rc);
}

MRESULT MdEncoder_Scanlines(MDENCODER* e, MBITMAP* strip) {
  if (!e || !strip || strip->height <= 0 || !MdUtilsBitmapRowsFit(strip)) return MRC_INVALID_PARAM;
  if (strip->height % kStripRows != 0 && (int64_t)e->linesDone + strip->height < e->height)
    return MRC_UNSUPPORTED;
  if (!e->codec || strip->width != e->width) return MRC_INVALID_PARAM;
  if (e->linesDone >= e->height) return MRC_INVALID_PARAM;
  if (strip->colorID != e->colour) return MRC_INVALID_PARAM;
  int32_t rows = e->height - e->linesDone;
  if (strip->height < rows) rows = strip->height;
  MRESULT rc = MCodec_EncodeScanlines(e->codec, strip->plane, strip->pitch, &rows);
  if (rc == MRC_OK) e->linesDone += rows;
  return rc;
}

MRESULT MdEncoder_Destroy(MDENCODER* e) {
  if (!e) return MRC_INVALID_PARAM;
  // The end of the stream is written now: its failure is reported.
  MRESULT rc = e->codec ? MCodec_Destroy(e->codec) : MRC_OK;
  MMemFree(nullptr, e);
  return rc;
}

MRESULT MdMultiThread_CreateEncoder(int32_t width, int32_t height, uint32_t fileType,
                                    int32_t quality, MDMT_ENCODER** encoder) {
  if (!encoder || fileType != MFILEFORMAT_JPEG) return MRC_INVALID_PARAM;
  if ((uint32_t)quality > 100u || width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  MDMT_ENCODER* e = (MDMT_ENCODER*)MMemAlloc(nullptr, sizeof(MDMT_ENCODER));
  if (!e) return MRC_NO_MEMORY;
  e->width = width;
  e->height = height;
  e->quality = quality < 3 ? 3 : quality;
  *encoder = e;
  return MRC_OK;
}

MRESULT MdMultiThread_Encode(KOMG_HMGR mgr, MDMT_ENCODER* e, MSTREAM* band, MBITMAP* bmp,
                             const int32_t* first, int32_t* count) {
  if (!mgr || !e || !band || !bmp || !first || !count) return MRC_INVALID_PARAM;
  // The rows must lie inside a bitmap of the encoder's size.
  if (bmp->width != e->width || bmp->height < e->height || *first < 0 || *count <= 0 ||
      (int64_t)*first + *count > e->height || !MdUtilsBitmapRowsFit(bmp))
    return MRC_INVALID_PARAM;
  // A band starts on a whole MCU row (16 rows covers every sampling).
  if (*first % kStripRows) return MRC_INVALID_PARAM;
  int32_t v = 1, planes = 1;
  if (MdUtilsFormatColorIDEx(bmp->colorID, nullptr, &v, nullptr, &planes, nullptr))
    return filter(MRC_UNSUPPORTED);
  MCODEC* codec = nullptr;
  // Only the first band's header stays in the joined file. A later band is
  // coded as an image from its first row down, so that the encoder takes a
  // last band that ends inside an MCU row.
  int32_t h = *first ? e->height - *first : e->height;
  MRESULT rc = createCodec(mgr, band, e->width, h, bmp->colorID, &codec);
  if (rc) return filter(rc);
  rc = setWord(codec, MCODEC_PROP_JPEG_QUALITY, e->quality);
  if (rc == MRC_OK)
    rc = setWord(codec, MCODEC_PROP_ENC_INPUT_COLOR, (int32_t)MdUtilPixelFormatNew2Old(bmp->colorID));
  if (rc == MRC_OK) rc = setWord(codec, MCODEC_PROP_BAND_MODE, 1);
  if (rc == MRC_OK) {
    uint32_t row = (uint32_t)*first;
    uint8_t* p[3] = {bmp->plane[0] + (size_t)row * bmp->pitch[0], nullptr, nullptr};
    if (planes == 3)
      for (int q = 1; q < 3; ++q)
        p[q] = bmp->plane[q] ? bmp->plane[q] + (size_t)(row / (uint32_t)v) * bmp->pitch[q] : nullptr;
    rc = MCodec_EncodeScanlines(codec, p, bmp->pitch, count);
  }
  MRESULT end = MCodec_Destroy(codec);
  if (rc == MRC_OK) rc = end;
  return filter(rc);
}

MRESULT MdMultiThread_AttachStream(MDMT_ENCODER* e, MSTREAM* out, MSTREAM* first,
                                   MSTREAM* second) {
  if (!e || !out || !first) return MRC_INVALID_PARAM;
  // The join happens inside the first block, so it holds both bands.
  int32_t room = 0;
  if (second) {
    room = MStreamGetSize(second);
    if (room <= 0) return MRC_INVALID_PARAM;
  }
  uint8_t* join = nullptr;
  int32_t joinLength = 0;
  MRESULT rc = readAll(first, room, &join, &joinLength);
  if (rc) return rc;
  if (second) {
    uint8_t* b = nullptr;
    int32_t n = 0;
    rc = readAll(second, 0, &b, &n);
    if (rc == MRC_OK && n != room) rc = MRC_READ_FAILED;
    if (rc == MRC_OK) rc = MdUtilsJpgAttachStream(join, &joinLength, 0, b, n);
    MMemFree(nullptr, b);
  }
  if (rc == MRC_OK && MStreamWrite(out, join, joinLength) != joinLength) rc = MRC_WRITE_FAILED;
  MMemFree(nullptr, join);
  return rc;
}

MRESULT MdMultiThread_DestoryEncoder(MDMT_ENCODER* e) {
  if (!e) return MRC_INVALID_PARAM;
  MMemFree(nullptr, e);
  return MRC_OK;
}
