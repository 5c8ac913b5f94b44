#include "codec/jni/mbridgeutil.h"

#include "codec/mcodec.h"
#include "codec/midec.h"
#include "codec/mdbitmapsave.h"
#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "platform/mstream.h"
#include "postprocess/mpp.h"

namespace {

// Largest pixel block the bridges take from the heap in one piece.
constexpr int64_t kMaxBlockBytes = 0x7FFFFFFF;

constexpr MCOLORID kColours32[] = {MCOLORID_XRGB8888, MCOLORID_XBGR8888, MCOLORID_ARGB8888,
                                   MCOLORID_ABGR8888, MCOLORID_RGBA8888, MCOLORID_BGRA8888};

bool is32Bit(MCOLORID c) {
  for (MCOLORID k : kColours32)
    if (k == c) return true;
  return false;
}

// Gives an empty descriptor the JPEG's size and a block for its colour;
// *outColour is what the decoder object is asked for.
MRESULT allocForJpeg(MIDEC* dec, MBITMAP* bmp, MBRIDGE_SIZE* size, MCOLORID* outColour) {
  const MCOLORID base = bmp->colorID & ~MCOLORID_RANGE_MASK;
  const bool nv21 = base == MCOLORID_NV21;
  if (!nv21 && base != MCOLORID_YUYV) return MRC_INVALID_PARAM;
  MRESULT rc = MIDec_GetProp(dec, MCODEC_PROP_IMAGE_SIZE, size, 8);
  if (rc) return rc;
  const int32_t w = size->width, h = size->height;
  // Both layouts share chroma between two columns (NV21 also two rows): an
  // odd side would put the last pair past the row or the block.
  if (w <= 0 || h <= 0 || (w & 1) || (nv21 && (h & 1))) return MRC_UNSUPPORTED;
  const int64_t bytes = nv21 ? int64_t(w) * h * 3 / 2 : int64_t(w) * 2 * h;
  if (bytes > kMaxBlockBytes) return MRC_NO_MEMORY;
  auto* block = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint32_t>(bytes)));
  if (!block) return MRC_NO_MEMORY;
  bmp->width = w;
  bmp->height = h;
  if (nv21) {
    bmp->pitch[0] = bmp->pitch[1] = bmp->pitch[2] = w;
    bmp->plane[0] = block;
    bmp->plane[2] = block + int64_t(w) * h;
    bmp->plane[1] = bmp->plane[2] + 1;
  } else {
    bmp->pitch[0] = 2 * w;
    bmp->plane[0] = block;
  }
  // The JPEG's own samples, unconverted: full-range BT.601, and the
  // descriptor says so, so that a later conversion reads them right.
  bmp->colorID = *outColour = base | MCOLORID_RANGE_BT601_FULL;
  return MRC_OK;
}

void releasePixels(MBITMAP* bmp, MCOLORID colour) {
  MMemFree(nullptr, bmp->plane[0]);
  bmp->colorID = colour;
  bmp->width = bmp->height = 0;
  for (int i = 0; i < 3; ++i) {
    bmp->plane[i] = nullptr;
    bmp->pitch[i] = 0;
  }
}

}  // namespace

namespace {
int64_t scaleDiv(int64_t a, int64_t b, int64_t c) { return a * b / c; }
}  // namespace

MRESULT MBridgeLetterbox(int32_t W, int32_t H, int32_t w, int32_t h, MBRIDGE_LETTERBOX* lb) {
  if (!lb || W <= 0 || H <= 0 || w <= 0 || h <= 0) return MRC_INVALID_PARAM;
  lb->W = W;
  lb->H = H;
  if (int64_t(h) * W < int64_t(w) * H) {  // the bitmap is wider
    lb->sw = static_cast<int32_t>(scaleDiv(h, W, H));
    lb->sh = h;
  } else {
    lb->sw = w;
    lb->sh = static_cast<int32_t>(scaleDiv(w, H, W));
  }
  lb->ox = (w - lb->sw) / 2;
  lb->oy = (h - lb->sh) / 2;
  return MRC_OK;
}

MRECT MBridgeRectToBitmap(const MBRIDGE_LETTERBOX* lb, MRECT r) {
  return MRECT{static_cast<int32_t>(scaleDiv(lb->sw, r.left, lb->W) + lb->ox),
               static_cast<int32_t>(scaleDiv(lb->sh, r.top, lb->H) + lb->oy),
               static_cast<int32_t>(scaleDiv(lb->sw, r.right, lb->W) + lb->ox),
               static_cast<int32_t>(scaleDiv(lb->sh, r.bottom, lb->H) + lb->oy)};
}

MRESULT MBridgeTapToPicture(const MBRIDGE_LETTERBOX* lb, int32_t w, int32_t h, int32_t x, int32_t y,
                           MPOINT* out) {
  if (!lb || !out || lb->sw <= 0 || lb->sh <= 0) return MRC_INVALID_PARAM;
  if (x < 0 || y < 0 || x >= w || y >= h) return MRC_INVALID_PARAM;
  const int64_t dx = int64_t(x) - lb->ox, dy = int64_t(y) - lb->oy;
  if (dx < 0 || dy < 0 || dx >= lb->sw || dy >= lb->sh) return MRC_INVALID_PARAM;
  out->x = static_cast<int32_t>(scaleDiv(lb->W, dx, lb->sw));
  out->y = static_cast<int32_t>(scaleDiv(lb->H, dy, lb->sh));
  return MRC_OK;
}

MRESULT DecodeJPEG(KOMG_HMGR mgr, MSTREAM* stream, MBITMAP* bmp, MBRIDGE_SIZE* size) {
  return DecodeJPEGEx(mgr, stream, bmp, size, nullptr);
}

namespace {

// Output rows decoded at once: after each strip the decoder is asked
// whether the data has ended, so that a cut or forged file stops there.
constexpr int32_t kStripRows = 128;

// Whether `avail` bytes of a stream (negative: unknown) can hold the
// entropy data of a w x h picture. Every component codes at least one
// block per MCU, an MCU covers at most 32 x 32 pixels, and the first DC
// scan of a component spends at least one bit on each of its blocks.
bool dataCanHold(int64_t avail, int32_t w, int32_t h) {
  if (avail < 0) return true;
  const int64_t mcus = ((int64_t(w) + 31) / 32) * ((int64_t(h) + 31) / 32);
  return avail * 8 >= mcus;
}

// Decodes the descriptor's rows in strips, stopping at the first strip
// behind which the decoder says the data ended or is damaged.
MRESULT decodeStrips(MIDEC* dec, MBITMAP* bmp, int32_t* ended) {
  // The decoder object takes a semi-planar layout's interleaved plane as
  // its plane 1, wherever the descriptor's first U and first V bytes lie.
  uint8_t* planes[3] = {bmp->plane[0], bmp->plane[1], bmp->plane[2]};
  const bool semi = (bmp->colorID >> 28) == 7;
  if (semi && planes[2] && planes[2] < planes[1]) planes[1] = planes[2];
  if (semi) planes[2] = nullptr;
  int32_t ov = 1;
  MdUtilsFormatColorIDEx(bmp->colorID, nullptr, &ov, nullptr, nullptr, nullptr);
  if (ov < 1) ov = 1;
  for (int32_t top = 0; top < bmp->height; top += kStripRows) {
    uint8_t* at[3];
    for (int q = 0; q < 3; ++q)
      at[q] = planes[q] ? planes[q] + int64_t(q ? top / ov : top) * bmp->pitch[q] : nullptr;
    int32_t first = top, count = kStripRows;
    MRESULT rc = MIDec_Scanlines(dec, at, bmp->pitch, &first, &count);
    if (rc) return rc;
    if (MIDec_GetProp(dec, MCODEC_PROP_DATA_END_SO_FAR, ended, 4) == MRC_OK && *ended) return MRC_READ_FAILED;
  }
  // The whole decode's verdict (every scan read to its end).
  if (MIDec_GetProp(dec, MCODEC_PROP_DATA_END, ended, 4) == MRC_OK && *ended) return MRC_READ_FAILED;
  return MRC_OK;
}

}  // namespace

MRESULT DecodeJPEGEx(KOMG_HMGR mgr, MSTREAM* stream, MBITMAP* bmp, MBRIDGE_SIZE* size,
                     int32_t* dataEnded) {
  if (dataEnded) *dataEnded = 0;
  if (!mgr || !stream || !bmp || !size) return MRC_INVALID_PARAM;
  const int32_t streamSize = MStreamGetSize(stream), at = MStreamTell(stream);
  const int64_t avail = streamSize >= 0 && at >= 0 && at <= streamSize ? int64_t(streamSize) - at : -1;
  MIDEC* dec = nullptr;
  MRESULT rc = MIDec_Create(mgr, stream, MFILEFORMAT_JPEG, &dec);
  if (rc) {
    MIDec_Destroy(dec);
    return rc;
  }
  int32_t ended = 0;
  MBRIDGE_SIZE declared{};
  rc = MIDec_GetProp(dec, MCODEC_PROP_IMAGE_SIZE, &declared, 8);
  // A header that claims more than the data can give (a forged size) is
  // refused before any pixel block is had.
  if (!rc && !dataCanHold(avail, declared.width, declared.height)) {
    ended = 1;
    rc = MRC_READ_FAILED;
  }
  const MCOLORID given = bmp->colorID;
  MCOLORID colour = given;
  bool allocated = false;
  if (!rc && int64_t(bmp->width) * bmp->height == 0) {
    rc = allocForJpeg(dec, bmp, size, &colour);
    allocated = rc == MRC_OK;
  }
  int32_t outSize[2] = {bmp->width, bmp->height};
  if (!rc) rc = MIDec_SetProp(dec, MCODEC_PROP_OUTPUT_COLOR, &colour, 4);
  if (!rc) rc = MIDec_SetProp(dec, MCODEC_PROP_OUTPUT_SIZE, outSize, 8);
  if (!rc) rc = decodeStrips(dec, bmp, &ended);
  if (dataEnded) *dataEnded = ended;
  MIDec_Destroy(dec);
  // A block of ours never outlives a failed decode: the caller would take
  // its stale or unwritten bytes for a picture.
  if (rc && allocated) releasePixels(bmp, given);
  return rc;
}

MRESULT GetJPEGSize(KOMG_HMGR mgr, MSTREAM* stream, MBRIDGE_SIZE* size) {
  if (!mgr || !stream || !size) return MRC_INVALID_PARAM;
  MIDEC* dec = nullptr;
  MRESULT rc = MIDec_Create(mgr, stream, MFILEFORMAT_JPEG, &dec);
  if (!rc) rc = MIDec_GetProp(dec, MCODEC_PROP_IMAGE_SIZE, size, 8);
  MIDec_Destroy(dec);
  if (MStreamSeek(stream, 0, 0) != 0 && !rc) rc = MRC_SEEK_FAILED;
  return rc;
}

MRESULT ConvertCS(MBITMAP* dst, const MBITMAP* src, int32_t flags, int32_t smoothing, int32_t fit) {
  if (!dst || !src || !dst->plane[0] || !src->plane[0]) return MRC_INVALID_PARAM;
  const MPP_FORMAT dstFormat{dst->colorID, dst->width, dst->height, nullptr};
  const MPP_FORMAT srcFormat{src->colorID, src->width, src->height, nullptr};
  MPP_PARAM param{};
  param.smoothing = smoothing;
  param.orientation = flags;
  param.level = 5;
  param.mode = MPP_MODE_BLOCK;
  param.fit = fit;
  MPP_HANDLE* h = nullptr;
  MRESULT rc = MPPCreate(&dstFormat, &srcFormat, &param, &h);
  if (rc) return rc;
  const MRECT all{0, 0, dst->width, dst->height};
  uint8_t* srcPlanes[3] = {src->plane[0], src->plane[1], src->plane[2]};
  rc = MPProcess(h, dst->plane, &all, dst->pitch, srcPlanes, src->pitch);
  MPPDestroy(h);
  return rc;
}

MBITMAP* UTIL_MBitmapCreate(int32_t width, int32_t height, MCOLORID colour) {
  if (width < 0 || height < 0) return nullptr;
  auto* bmp = static_cast<MBITMAP*>(MMemAlloc(nullptr, sizeof(MBITMAP)));
  if (!bmp) return nullptr;
  *bmp = MBITMAP{};
  bmp->colorID = colour;
  bmp->width = width;
  bmp->height = height;
  if (int64_t(width) * height == 0) return bmp;
  int64_t pitch = 0;
  if (colour == MCOLORID_RGB565 || colour == MCOLORID_YUYV)
    pitch = ((int64_t(width) * 16 + 31) >> 5) * 4;
  else if (is32Bit(colour))
    pitch = int64_t(width) * 4;
  else
    return bmp;
  const int64_t bytes = pitch * height;
  uint8_t* block = nullptr;
  if (bytes <= kMaxBlockBytes) block = static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(bytes)));
  if (!block) {
    MMemFree(nullptr, bmp);
    return nullptr;
  }
  bmp->pitch[0] = static_cast<int32_t>(pitch);
  bmp->plane[0] = block;
  return bmp;
}

void UTIL_MBitmapRelease(MBITMAP* bmp) {
  if (!bmp) return;
  MMemFree(nullptr, bmp->plane[0]);
  MMemFree(nullptr, bmp);
}

MRESULT MBridgeJpegBytes(KOMG_HMGR mgr, const MBITMAP* image, uint8_t** bytes, int32_t* size) {
  *bytes = nullptr;
  *size = 0;
  MSTREAM* stream = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!stream) return MRC_NO_MEMORY;
  MBITMAP tmp{};
  tmp.colorID = MCOLORID_RGBA8888;
  tmp.width = image->width;
  tmp.height = image->height;
  MRESULT r = MdBitmapAlloc(&tmp);
  if (r == MRC_OK) {
    r = ConvertCS(&tmp, image, 0, 2, 1);
    if (r == MRC_OK) r = MdBitmapSave(mgr, stream, MFILEFORMAT_JPEG, &tmp);
    MdBitmapFree(&tmp);
  }
  int32_t n = 0;
  if (r == MRC_OK) {
    MStreamSeek(stream, 0, 0);
    n = MStreamGetSize(stream);
    if (n <= 0) r = MRC_WRITE_FAILED;  // an encoder that wrote nothing
  }
  uint8_t* block = nullptr;
  if (r == MRC_OK) {
    block = static_cast<uint8_t*>(MMemAlloc(nullptr, uint32_t(n)));
    if (!block)
      r = MRC_NO_MEMORY;
    else if (MStreamRead(stream, block, n) != n)
      r = MRC_READ_FAILED;
  }
  MStreamClose(stream);
  if (r != MRC_OK) {
    MMemFree(nullptr, block);
    return r;
  }
  *bytes = block;
  *size = n;
  return MRC_OK;
}
