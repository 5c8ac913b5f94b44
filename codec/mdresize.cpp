// Resize of a JPEG to a byte budget: small pictures are searched at full
// size from one decode; large ones estimate the quality on a half-size
// trial, then step down by 5 from just above the estimate at full size.
#include "codec/mdresize.h"

#include <string.h>

#include "codec/mdbitmapsave.h"
#include "codec/mcodecenc.h"
#include "codec/mdimginfo.h"
#include "codec/mdloadint.h"
#include "platform/mmem.h"
#include "postprocess/mdedit.h"

const MRESULT g_dwFileResizeReturn[8] = {MRC_INVALID_PARAM, MRC_NO_MEMORY,  MRC_UNSUPPORTED, 0x1001,
                                         MRC_OPEN_FAILED,   MRC_SEEK_FAILED, MRC_READ_FAILED, MRC_WRITE_FAILED};

namespace {

constexpr int32_t kMinQuality = 40;
constexpr int32_t kTopQuality = 90;
constexpr int64_t kSmallBytes = 204800;
constexpr int32_t kStripRows = 16;
constexpr MCOLORID_OLD kGrey = 29, kI420 = 15;

MRESULT filter(MRESULT rc) { return MdUtilConvertErrorCode(rc, g_dwFileResizeReturn, 8); }

MRESULT set4(MCODEC* c, uint32_t id, int32_t v) { return MCodec_SetProp(c, id, &v, 4); }

// Planes of a picture of w x rows in grey or 4:2:0, all with one pitch.
struct Picture {
  uint8_t* block = nullptr;
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t pitch[3] = {0, 0, 0};
  ~Picture() { MMemFree(nullptr, block); }
  MRESULT init(MCOLORID_OLD colour, int32_t w, int32_t rows, int32_t rowsAlloc) {
    int64_t p = ((int64_t)w + 15) / 16 * 16, planeBytes = p * rowsAlloc;
    int64_t total = colour == kGrey ? planeBytes : 3 * planeBytes;
    if (total > INT32_MAX) return MRC_NO_MEMORY;
    block = (uint8_t*)MMemAlloc(nullptr, (uint32_t)total);
    if (!block) return MRC_NO_MEMORY;
    memset(block, 0, (size_t)total);
    plane[0] = block;
    pitch[0] = (int32_t)p;
    if (colour != kGrey) {
      plane[1] = block + p * rows;
      plane[2] = block + 2 * p * rows;
      pitch[1] = pitch[2] = (int32_t)p;
    }
    return MRC_OK;
  }
};

// Decoder of the source at width x height in grey or 4:2:0.
MRESULT openDecoder(KOMG_HMGR mgr, MSTREAM* src, int32_t width, int32_t height, MCODEC** dec,
                    MCOLORID_OLD* colour) {
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  MRESULT rc = MdLoadDecoderCreate(mgr, src, dec);
  int32_t out = 0;
  if (!rc) rc = MCodec_GetProp(*dec, MCODEC_PROP_OUTPUT_COLOR, &out, 4);
  if (rc) return rc;
  *colour = out == (int32_t)kGrey ? kGrey : kI420;
  MRECT all = {0, 0, width, height};
  int32_t size[2] = {width, height};
  rc = MCodec_SetProp(*dec, MCODEC_PROP_OUTPUT_REGION, &all, 16);
  if (!rc) rc = set4(*dec, MCODEC_PROP_OUTPUT_COLOR, (int32_t)*colour);
  if (!rc) rc = MCodec_SetProp(*dec, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  return rc;
}

MRESULT openEncoder(KOMG_HMGR mgr, MSTREAM* out, int32_t w, int32_t h, MCOLORID_OLD colour, int32_t quality,
                    MCODEC** enc) {
  MCODEC_ENCODE_PARAM p;
  memset(&p, 0, sizeof p);
  p.stream = out;
  p.width = w;
  p.height = h;
  p.colour = colour;
  p.value[0] = p.value[1] = 1000;
  MRESULT rc = MCodec_EncodeCreate(mgr, &p, MFILEFORMAT_JPEG, 0, enc);
  if (!rc) rc = set4(*enc, MCODEC_PROP_JPEG_QUALITY, quality);
  return rc;
}

// Destroying the encoder finishes its stream: that result counts.
MRESULT closeEncoder(MCODEC** enc, MRESULT rc) {
  MRESULT end = *enc ? MCodec_Destroy(*enc) : MRC_OK;
  *enc = nullptr;
  return rc ? rc : end;
}

MSTREAM* emptyStream() { return MStreamOpenFromMemoryBlock(nullptr, 4096); }

// Decodes at width x height and encodes in strips of 16 rows; the last
// strip only as high as the rows left.
MRESULT s_CodecFileByLine(KOMG_HMGR mgr, MSTREAM* src, MSTREAM* out, int32_t width, int32_t height,
                          int32_t quality) {
  if (!mgr || !src) return MRC_INVALID_PARAM;
  MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
  MCODEC *dec = nullptr, *enc = nullptr;
  MCOLORID_OLD colour = kI420;
  MRESULT rc = openDecoder(mgr, src, width, height, &dec, &colour);
  if (!rc) rc = openEncoder(mgr, out, width, height, colour, quality, &enc);
  Picture strip;
  if (!rc) rc = strip.init(colour, width, kStripRows, kStripRows);
  for (int32_t top = 0; !rc && top < height; top += kStripRows) {
    int32_t n = height - top < kStripRows ? height - top : kStripRows;
    MRECT r = {0, top, width, top + n};
    int32_t first = 0, count = n;
    rc = MCodec_SetProp(dec, MCODEC_PROP_OUTPUT_REGION, &r, 16);
    if (!rc) rc = MdLoadDataCheck(dec, MCodec_DecodeScanlines(dec, strip.plane, strip.pitch, &first, &count));
    if (!rc) rc = MCodec_EncodeScanlines(enc, strip.plane, strip.pitch, &count);
  }
  MCodec_Destroy(dec);
  rc = closeEncoder(&enc, rc);
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  return rc;
}

// Decodes once at width / dx x height / dy and encodes at falling
// qualities (steps of 10) until dx * dy * size fits the budget.
MRESULT s_GetFitQuality(KOMG_HMGR mgr, MSTREAM* src, MSTREAM* out, int32_t width, int32_t height, int32_t budget,
                        int32_t dx, int32_t dy, int32_t quality, int32_t* chosen) {
  if (!mgr || !src) return MRC_INVALID_PARAM;
  int32_t q = -1;
  int32_t tw = width / dx, th = height / dy;
  MCODEC *dec = nullptr, *enc = nullptr;
  MCOLORID_OLD colour = kI420;
  Picture pic;
  MRESULT rc = tw > 0 && th > 0 ? MRC_OK : MRC_INVALID_PARAM;
  if (!rc) rc = openDecoder(mgr, src, tw, th, &dec, &colour);
  if (!rc) rc = pic.init(colour, tw, th, (th + 15) / 16 * 16);
  // In strips, so that a file whose data ends early stops at its first
  // strip of fill instead of decoding a whole picture of it.
  for (int32_t top = 0; !rc && top < th; top += kStripRows) {
    int32_t n = th - top < kStripRows ? th - top : kStripRows, first = 0, count = n;
    MRECT r = {0, top, tw, top + n};
    uint8_t* p[3] = {pic.plane[0] + (intptr_t)top * pic.pitch[0], nullptr, nullptr};
    for (int q = 1; q < 3; ++q)
      if (pic.plane[q]) p[q] = pic.plane[q] + (intptr_t)(top / 2) * pic.pitch[q];
    rc = MCodec_SetProp(dec, MCODEC_PROP_OUTPUT_REGION, &r, 16);
    if (!rc) rc = MdLoadDataCheck(dec, MCodec_DecodeScanlines(dec, p, pic.pitch, &first, &count));
  }
  if (!rc && quality == 0) rc = MRC_INVALID_PARAM;
  bool found = false;
  for (q = quality; !rc && !found && q >= kMinQuality; q -= 10) {
    MSTREAM* trial = emptyStream();
    if (!trial) {
      rc = MRC_NO_MEMORY;
      break;
    }
    rc = openEncoder(mgr, trial, tw, th, colour, q, &enc);
    int32_t lines = th;
    if (!rc) rc = MCodec_EncodeScanlines(enc, pic.plane, pic.pitch, &lines);
    rc = closeEncoder(&enc, rc);
    int32_t size = MStreamGetSize(trial);
    if (!rc && size > 0 && (int64_t)dx * dy * size <= budget) {
      found = true;
      if (out) {
        MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
        rc = MdUtilCopyStream(trial, out);
      }
    }
    MStreamClose(trial);
    if (found) break;
  }
  if (!rc && !found) rc = MRC_INVALID_PARAM;
  if (chosen) *chosen = q;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  MCodec_Destroy(dec);
  return rc;
}

// Decodes the picture's last row at width x height: MRC_READ_FAILED when
// the data ends before it (a cut or forged file), so that no trial decodes
// or encodes a picture of fill.
MRESULT s_LastRowCheck(KOMG_HMGR mgr, MSTREAM* src, int32_t width, int32_t height) {
  MCODEC* dec = nullptr;
  MCOLORID_OLD colour = kI420;
  Picture row;
  MRESULT rc = openDecoder(mgr, src, width, height, &dec, &colour);
  if (!rc) rc = row.init(colour, width, 2, 2);
  MRECT r = {0, height - 1, width, height};
  int32_t first = 0, count = 1;
  if (!rc) rc = MCodec_SetProp(dec, MCODEC_PROP_OUTPUT_REGION, &r, 16);
  if (!rc) rc = MdLoadDataCheck(dec, MCodec_DecodeScanlines(dec, row.plane, row.pitch, &first, &count));
  MCodec_Destroy(dec);
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  return rc;
}

MRESULT s_MdAutoResize(KOMG_HMGR mgr, MSTREAM* src, MSTREAM* out, int32_t width, int32_t height, int32_t budget) {
  if (!src || !out || width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  int32_t type = 0, size[2] = {0, 0}, bits = 0;
  MRESULT rc = MdUtilsGetImgInfo(src, &type, size, &bits);
  if (rc) return rc;
  MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
  if (type != (int32_t)MFILEFORMAT_JPEG) return MRC_INVALID_PARAM;
  if ((rc = s_LastRowCheck(mgr, src, width, height))) return rc;
  if (budget <= 0) return s_CodecFileByLine(mgr, src, out, width, height, kTopQuality);
  if ((int64_t)size[0] * size[1] * (bits / 8) <= kSmallBytes)
    return s_GetFitQuality(mgr, src, out, width, height, budget, 1, 1, kTopQuality, nullptr);
  if (!mgr) return MRC_INVALID_PARAM;
  int32_t estimate = -1;
  rc = s_GetFitQuality(mgr, src, nullptr, width, height, budget, 2, 2, kTopQuality, &estimate);
  if (rc) rc = s_GetFitQuality(mgr, src, nullptr, width, height, budget, 1, 1, kMinQuality, &estimate);
  if (rc) return rc;
  int32_t start = estimate <= 89 ? (estimate + 10 < kTopQuality ? estimate + 10 : kTopQuality) : estimate;
  for (int32_t q = start; q >= kMinQuality; q -= 5) {
    MSTREAM* trial = emptyStream();
    if (!trial) return MRC_NO_MEMORY;
    rc = s_CodecFileByLine(mgr, src, trial, width, height, q);
    if (!rc && MStreamGetSize(trial) <= budget) {
      MStreamSeek(out, MSTREAM_SEEK_BEGIN, 0);
      rc = MdUtilCopyStream(trial, out);
      MStreamClose(trial);
      return rc;
    }
    MStreamClose(trial);
    if (rc) return rc;
  }
  return MRC_INVALID_PARAM;
}

}  // namespace

MRESULT MdFileResizeStream(KOMG_HMGR mgr, MSTREAM* src, int32_t width, int32_t height, int32_t budget,
                           MSTREAM* out) {
  if (!src || !out || !mgr || width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  return filter(s_MdAutoResize(mgr, src, out, width, height, budget));
}

MRESULT MdFileResize(KOMG_HMGR mgr, const char* srcPath, int32_t width, int32_t height, int32_t budget,
                     const char* outPath) {
  if (!srcPath || !mgr || !outPath || width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  MSTREAM* src = MStreamOpenFromFileS(srcPath, 1);
  if (!src) return MRC_OPEN_FAILED;
  MD_SAFE_FILE out;
  MRESULT rc = MdUtilsSafeFileBegin(outPath, &out);
  if (rc) {
    MStreamClose(src);
    return MRC_WRITE_FAILED;
  }
  rc = s_MdAutoResize(mgr, src, out.stream, width, height, budget);
  MStreamClose(src);
  // A failed resize leaves no file behind and keeps the one that was there.
  return filter(MdUtilsSafeFileEnd(&out, rc));
}
