// JPEG decoder component over the JPEG library: colour layout of the
// sampling, regions aligned to whole MCUs, the IDCT scale that fits the
// requested size, whole or MCU-row decoding into the caller's planes, repair
// of half-covered edge samples, and R,G,B files delivered as B,G,R bytes.
#include <string.h>

#include "codec/mcodecint.h"
#include "codec/mdecozqint.h"
#include "codec/mdutilsjpg.h"
#include "jpeg/jpgdec.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"

namespace {

// Limits the read block that s_Init derives from the stream size; a block size found in the data
// store is not held to it.
constexpr int32_t kReadBufferMax = 0x20000;

// Old ids of the sampling kinds.
constexpr int32_t kColorRGB888 = 2;
constexpr int32_t kColorI420 = 15;
constexpr int32_t kColorI440 = 19;
constexpr int32_t kColorI422 = 20;
constexpr int32_t kColorI444 = 21;
constexpr int32_t kColorGray8 = 29;
constexpr int32_t kColorI411 = 42;
constexpr int32_t kColorH1V4Old = 43;


int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Zero means that no layout fits, and s_Init turns it into MRC_UNSUPPORTED. h and v count only for
// JPG_SAMPLING_OTHER. Among those shapes only 2 x 1 also changes the kind; 2 x 2, for example,
// returns the 4:2:0 colour but keeps JPG_SAMPLING_OTHER in adjustedKind.
int32_t colourOfKind(int32_t kind, int32_t h, int32_t v, int32_t* adjustedKind) {
  *adjustedKind = kind;
  switch (kind) {
    case JPG_SAMPLING_420: return kColorI420;
    case JPG_SAMPLING_422: return kColorI422;
    case JPG_SAMPLING_440: return kColorI440;
    case JPG_SAMPLING_444: return kColorI444;
    case JPG_SAMPLING_GREY: return kColorGray8;
    case JPG_SAMPLING_OTHER:
      // Luma of 3 or 4 blocks a side: the chroma's subsampling (h, v) is
      // what the planes follow. Chroma of 3 x 3, 3 x 4, 4 x 3 or 4 x 4
      // pixels has no layout here.
      if (h == 2 && v == 1) {
        *adjustedKind = JPG_SAMPLING_422;
        return kColorI422;
      }
      if (h == 1 && v == 1) return kColorI444;
      if (h == 1 && v == 2) return kColorI440;
      if (h == 2 && v == 2) return kColorI420;
      if (h == 2 && v == 4) return (int32_t)MCOLORID_PLANAR_H2V4;
      if (h == 4 && v == 1) return kColorI411;
      if (h == 1 && v == 4) return (int32_t)MCOLORID_PLANAR_H1V4;
      if (h == 3 && v == 1) return (int32_t)MCOLORID_PLANAR_H3V1;
      if (h == 4 && v == 2) return (int32_t)MCOLORID_PLANAR_H4V2;
      if (h == 3 && v == 2) return (int32_t)MCOLORID_PLANAR_H3V2;
      if (h == 1 && v == 3) return (int32_t)MCOLORID_PLANAR_H1V3;
      if (h == 2 && v == 3) return (int32_t)MCOLORID_PLANAR_H2V3;
      return 0;
    default: return 0;
  }
}

// Turns a colour id from colourOfKind back into the chroma divisors. The switch uses the unsigned
// value because the MCOLORID ids were cast to int32_t there. Ids without a case, such as 4:4:4 and
// grey, stay at 1 x 1, so a divisor is never zero.
void s_GetSamplingFactors(int32_t id, int32_t* h, int32_t* v) {
  *h = *v = 1;
  switch ((uint32_t)id) {
    case kColorI420: *h = 2; *v = 2; break;
    case kColorI440: *v = 2; break;
    case kColorI422: *h = 2; break;
    case kColorI411: *h = 4; break;
    case kColorH1V4Old: case MCOLORID_PLANAR_H1V4: *v = 4; break;
    case MCOLORID_PLANAR_H2V4: *h = 2; *v = 4; break;
    case MCOLORID_PLANAR_H3V1: *h = 3; break;
    case MCOLORID_PLANAR_H4V2: *h = 4; *v = 2; break;
    case MCOLORID_PLANAR_H3V2: *h = 3; *v = 2; break;
    case MCOLORID_PLANAR_H1V3: *v = 3; break;
    case MCOLORID_PLANAR_H2V3: *h = 2; *v = 3; break;
    default: break;
  }
}

// Sizes of the caller's planes for the aligned rectangle, whole MCUs wide
// and high. R,G,B files take three bytes a pixel in plane 0 alone.
void getPitchPlaneSize(JpegDecoder* j) {
  int64_t dw = j->aligned.right - j->aligned.left, dh = j->aligned.bottom - j->aligned.top;
  int64_t W = j->mcuW * divCeil(dw, j->mcuW), H = j->mcuH * divCeil(dh, j->mcuH);
  int64_t bits = j->rgb ? 3 * j->precision : j->precision;
  // Pitches of plane 0 are multiples of 4 bytes. At 8 bits, 100 x 50 pixels with 16 x 16 MCUs and
  // 2 x 2 subsampling become W = 112 and H = 64: plane 0 has pitch 112 and 7168 bytes, each chroma
  // plane pitch 56, 32 rows and 1792 bytes. With the same MCUs an R,G,B file would have pitch 336
  // and no chroma.
  int64_t p0 = divCeil(W * bits, 32) * 4;
  int64_t p1 = j->rgb ? 0 : divCeil(p0, j->hSub);
  int64_t s0 = H * p0, s1 = j->rgb ? 0 : divCeil(H, j->vSub) * p1;
  // If either size passes the 32-bit range, the pitches and sizes of all planes become zero
  // instead of being truncated.
  bool fits = s0 <= INT32_MAX && s1 <= INT32_MAX;
  j->pitch[0] = fits ? (int32_t)p0 : 0;
  j->pitch[1] = j->pitch[2] = fits ? (int32_t)p1 : 0;
  j->planeSize[0] = fits ? (int32_t)s0 : 0;
  j->planeSize[1] = j->planeSize[2] = fits ? (int32_t)s1 : 0;
}

// Aligns a rectangle in decode coordinates to whole MCUs of the image and
// makes it the decode rectangle. Every edge stays inside the image.
void setCropRegion(JpegDecoder* j, int64_t l, int64_t t, int64_t r, int64_t b) {
  int64_t s = j->scale, W = j->width, H = j->height, mw = j->mcuW, mh = j->mcuH;
  // The edges are multiplied up to image pixels, clamped, moved outward to MCU borders and divided
  // down again. With scale 2, width 1000 and 16-pixel MCUs, columns 10 to 30 are 20 to 60 in the
  // image, snap to 16 to 64 and come back as 8 to 32. The 64-bit products keep large edges from
  // overflowing.
  int64_t x0 = mw * (clamp64(l * s, 0, W) / mw);
  int64_t y0 = mh * (clamp64(t * s, 0, H) / mh);
  // The bound W cuts a partial last MCU at the image edge: with W = 100, 112 becomes 100. The
  // bound x0 keeps the width from going negative when the edges are reversed.
  int64_t x1 = clamp64(mw * divCeil(clamp64(r * s, 0, W), mw), x0, W);
  int64_t y1 = clamp64(mh * divCeil(clamp64(b * s, 0, H), mh), y0, H);
  j->aligned = {(int32_t)(x0 / s), (int32_t)(y0 / s), (int32_t)divCeil(x1, s),
                (int32_t)divCeil(y1, s)};
  j->decW = j->aligned.right - j->aligned.left;
  j->decH = j->aligned.bottom - j->aligned.top;
  const MRECT& q = j->requested;
  if (q.right == q.left || q.bottom == q.top) {
    j->region = j->aligned;
  } else {
    // Takes the aligned rectangle back to image pixels. The clamp is needed because the division
    // rounded up: a width of 101 at scale 2 gives 51, and 51 * 2 is 102.
    j->region = {(int32_t)(j->aligned.left * s), (int32_t)(j->aligned.top * s),
                 (int32_t)clamp64(j->aligned.right * s, 0, W),
                 (int32_t)clamp64(j->aligned.bottom * s, 0, H)};
  }
  // This function only clears the flag; s_Init sets it.
  if (!(x0 == 0 && y0 == 0 && x1 == W && y1 == H)) j->whole = 0;
}

// A region change: scale down the requested rectangle, align it and size
// the planes.
void realign(JpegDecoder* j) {
  const MRECT& q = j->requested;
  int64_t s = j->scale;
  // Left and top are rounded down, right and bottom up, so that the scaled rectangle covers the
  // request: columns 10 to 21 at scale 4 become 2 to 6.
  setCropRegion(j, divFloor(q.left, s), divFloor(q.top, s), divCeil(q.right, s),
                divCeil(q.bottom, s));
  getPitchPlaneSize(j);
}

MRESULT s_Init(MHandle comp, void* input) {
  JpegDecoder* j = (JpegDecoder*)comp;
  MSTREAM* stream = (MSTREAM*)input;
  if (!j || !stream) return MRC_INVALID_PARAM;
  if (j->dec) return MRC_ALREADY_EXISTS;
  // Kept so that the failing paths after the library has been called can put the stream back where
  // the caller had it.
  int32_t pos = MStreamTell(stream);
  int32_t size = MStreamGetSize(stream);
  MStreamSeek(stream, 0, pos);
  JPG_DECODER_PARAM param;
  memset(&param, 0, sizeof(param));
  param.stream = stream;
  // Rounds up to whole blocks of 1024 bytes: a stream of 5000 bytes gives 5120, one of 200000 is
  // capped at 131072, and a size of zero or less gives 0. A value in the data store replaces the
  // result below.
  int64_t rounded = divCeil(size > 0 ? size : 0, 1024) * 1024;
  param.readBlockSize = (int32_t)(rounded > kReadBufferMax ? kReadBufferMax : rounded);
  KOMG_HMGR mgr = j->base.mgr;
  uint32_t v;
  if (KOMG_GetGlobalData(mgr, KOMG_GDID_JPGDEC_INDEX_INTERVAL, &v, 4) == MRC_OK)
    param.indexInterval = (int32_t)v;
  if (KOMG_GetGlobalData(mgr, KOMG_GDID_JPGDEC_READ_BUFFER, &v, 4) == MRC_OK)
    param.readBlockSize = (int32_t)v;
  // KOMG_GDID_JPGDEC_STREAM_CALLBACK holds a 4-byte value, not code: the
  // library reads through the platform streams, and nothing found in the
  // data store is ever called.
  int32_t rc = ozqJpgDecoderCreate(&j->dec, &param);
  if (rc) {
    // dec must be null after a failure: s_Init refuses to run while it is set, and s_Destroy would
    // pass it to the library.
    j->dec = nullptr;
    MStreamSeek(stream, 0, pos);
    return MdUtilsDecodeConvertResult(rc);
  }
  JPG_DECODER* d = j->dec;
  int32_t kind = 0, sub[2] = {1, 1}, imageSize[2] = {0, 0}, mcu[2] = {0, 0}, grid[2] = {0, 0};
  int32_t rgb = 0;
  // Each query runs only if the ones before it succeeded, so rc keeps the first error and is
  // converted once at the end. sub stays 1 x 1 unless the kind is JPG_SAMPLING_OTHER.
  rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_SAMPLING, &kind, 4);
  if (!rc && kind == JPG_SAMPLING_OTHER) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_SUBSAMPLING, sub, 8);
  if (!rc) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_IMAGE_SIZE, imageSize, 8);
  if (!rc) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_COMPONENTS, &j->components, 4);
  if (!rc) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_PRECISION, &j->precision, 4);
  if (!rc) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_SIZE, mcu, 8);
  if (!rc) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_GRID, grid, 8);
  if (!rc) rc = ozqJpgDecoderGetProp(d, JPGDEC_PROP_RGB, &rgb, 4);
  rc = MdUtilsDecodeConvertResult(rc);
  int32_t colour = rc ? 0 : colourOfKind(kind, sub[0], sub[1], &j->kind);
  if (!rc && !colour) rc = MRC_UNSUPPORTED;
  // The MCU sizes are divisors in getPitchPlaneSize and setCropRegion, so a zero has to be stopped
  // before either runs.
  if (!rc && (mcu[0] <= 0 || mcu[1] <= 0 || imageSize[0] <= 0 || imageSize[1] <= 0))
    rc = MRC_UNSUPPORTED;
  if (!rc) s_GetSamplingFactors(colour, &j->hSub, &j->vSub);
  if (rc) {
    ozqJpgDecoderDestroy(j->dec);
    j->dec = nullptr;
    MStreamSeek(stream, 0, pos);
    return rc;
  }
  j->width = imageSize[0];
  j->height = imageSize[1];
  // Until a region is set, the output size is the image rounded up to even numbers, 101 becoming
  // 102; setCropRegion then replaces it with the exact size of the aligned rectangle. The 64-bit
  // sum keeps the largest width from overflowing.
  j->decW = (int32_t)(((int64_t)j->width + 1) & ~1LL);
  j->decH = (int32_t)(((int64_t)j->height + 1) & ~1LL);
  j->mcuW = mcu[0];
  j->mcuH = mcu[1];
  j->mcusPerRow = grid[0];
  j->mcuRows = grid[1];
  j->requested = j->region = j->aligned = {0, 0, j->width, j->height};
  j->scale = 1;
  j->kindColor = j->nativeColor = colour;
  j->rgb = rgb == 1;
  j->whole = 1;
  getPitchPlaneSize(j);
  return MRC_OK;
}

MRESULT s_Destroy(MHandle comp) {
  JpegDecoder* j = (JpegDecoder*)comp;
  if (!j) return MRC_INVALID_PARAM;
  if (j->dec) ozqJpgDecoderDestroy(j->dec);
  return MCodecDestroyObject(j);
}

MRESULT s_GetTypeID(MHandle, uint32_t* id) {
  if (!id) return MRC_INVALID_PARAM;
  *id = MCODEC_ID_JPEG_DECODER;
  return MRC_OK;
}

MRESULT s_GetVersionInfo(MHandle, int32_t* major, int32_t* minor, int32_t* build, char* text,
                         int32_t length) {
  return MCodecVersionInfo(major, minor, build, text, length);
}

// The size must match exactly; on a mismatch the caller's buffer is left untouched.
MRESULT putWords(void* buffer, int32_t size, int32_t want, const void* words) {
  if (size != want) return MRC_INVALID_PARAM;
  memcpy(buffer, words, (size_t)want);
  return MRC_OK;
}

MRESULT libraryWord(JpegDecoder* j, int32_t id, int32_t* value) {
  if (!j->dec) return MRC_ALREADY_EXISTS;
  return MdUtilsDecodeConvertResult(ozqJpgDecoderGetProp(j->dec, id, value, 4));
}

// The index built so far: {size in bytes, pointer}.
MRESULT mcuIndex(JpegDecoder* j, uint32_t* size, void** block) {
  if (!j->dec) return MRC_ALREADY_EXISTS;
  uint8_t pair[8];
  MRESULT rc = MdUtilsDecodeConvertResult(ozqJpgDecoderGetProp(j->dec, JPGDEC_PROP_MCU_INDEX, pair, 8));
  if (rc) return rc;
  memcpy(size, pair, 4);
  memcpy(block, pair + 4, sizeof(void*));
  return MRC_OK;
}

MRESULT s_GetProp(MHandle comp, uint32_t id, void* buffer, int32_t size) {
  JpegDecoder* j = (JpegDecoder*)comp;
  if (!j || !buffer) return MRC_INVALID_PARAM;
  int32_t v[3] = {0, 0, 0};
  switch (id) {
    case MCODEC_PROP_CAPABILITY: v[0] = 4; return putWords(buffer, size, 4, v);
    case MCODEC_PROP_IMAGE_SIZE:
      v[0] = j->width;
      v[1] = j->height;
      return putWords(buffer, size, 8, v);
    case MCODEC_PROP_PROGRESS:
      return putWords(buffer, size, (int32_t)sizeof(MCODEC_PROGRESS), &j->progress);
    case MCODEC_PROP_BITS_PER_PIXEL:
      // Counts each component at full resolution, so an 8-bit file with three components reports
      // 24 even when its chroma is subsampled.
      v[0] = j->precision * j->components;
      return putWords(buffer, size, 4, v);
    // Answers with the MCU-aligned rectangle in decode coordinates, which can differ from the
    // rectangle the caller last set.
    case MCODEC_PROP_SOURCE_REGION: return putWords(buffer, size, 16, &j->aligned);
    case MCODEC_PROP_OUTPUT_SIZE:
      v[0] = j->decW;
      v[1] = j->decH;
      return putWords(buffer, size, 8, v);
    case MCODEC_PROP_NATIVE_COLOR:
      v[0] = j->rgb ? kColorRGB888 : j->kindColor;
      return putWords(buffer, size, 4, v);
    case 5377: return MRC_UNSUPPORTED;
    case 5379: v[0] = 1; return putWords(buffer, size, 4, v);
    case 5384:
      if (size < 4) return MRC_INVALID_PARAM;
      v[0] = 1;
      memcpy(buffer, v, 4);
      return MRC_OK;
    case MCODEC_PROP_PLANE_SIZES: return putWords(buffer, size, 12, j->planeSize);
    case MCODEC_PROP_PLANE_PITCHES: return putWords(buffer, size, 12, j->pitch);
    case MCODEC_PROP_PROGRESSIVE: {
      if (size != 4) return MRC_INVALID_PARAM;
      MRESULT rc = libraryWord(j, JPGDEC_PROP_PROGRESSIVE, v);
      if (rc) return rc;
      v[0] = v[0] == 1;
      return putWords(buffer, size, 4, v);
    }
    case MCODEC_PROP_RGB_JPEG: v[0] = j->rgb; return putWords(buffer, size, 4, v);
    case MCODEC_PROP_DATA_END:
    case MCODEC_PROP_DATA_END_SO_FAR: {
      if (size != 4) return MRC_INVALID_PARAM;
      MRESULT rc = libraryWord(j, id == MCODEC_PROP_DATA_END ? JPGDEC_PROP_DATA_END : JPGDEC_PROP_DATA_END_SO_FAR, v);
      if (rc) return rc;
      return putWords(buffer, size, 4, v);
    }
    case MCODEC_PROP_SMALL_MCU: {
      if (size != 4) return MRC_INVALID_PARAM;
      MRESULT rc = libraryWord(j, JPGDEC_PROP_BLOCKS_PER_MCU, v);
      if (rc) return rc;
      v[0] = v[0] < 8;
      return putWords(buffer, size, 4, v);
    }
    // The library gives pointer and byte count in one answer; this property hands out the pointer,
    // the next one the count.
    case MCODEC_PROP_MCU_INDEX: {
      uint32_t bytes;
      void* block;
      if (size != (int32_t)sizeof(void*)) return MRC_INVALID_PARAM;
      MRESULT rc = mcuIndex(j, &bytes, &block);
      if (!rc) memcpy(buffer, &block, sizeof(void*));
      return rc;
    }
    case MCODEC_PROP_MCU_INDEX_SIZE: {
      uint32_t bytes;
      void* block;
      if (size != 4) return MRC_INVALID_PARAM;
      MRESULT rc = mcuIndex(j, &bytes, &block);
      if (!rc) memcpy(buffer, &bytes, 4);
      return rc;
    }
    case MCODEC_PROP_REWIND:
      if (!j->dec) return MRC_ALREADY_EXISTS;
      return MdUtilsDecodeConvertResult(ozqJpgDecoderGetProp(j->dec, JPGDEC_PROP_REWIND, buffer, size));
    case MCODEC_PROP_MCU_SIZE:
      v[0] = j->mcuW;
      v[1] = j->mcuH;
      return putWords(buffer, size, 8, v);
    default: return MRC_INVALID_PARAM;
  }
}

// Takes the smallest of the scales 1, 2, 4 and 8 at which the requested rectangle has exactly the
// size asked for, rounded as in realign. A request of 101 x 75 from the origin with a size of 51 x
// 38 matches at 2. Because the match uses the requested rectangle, a caller changing both must set
// the source region before the output size.
MRESULT setScale(JpegDecoder* j, const int32_t* size) {
  const MRECT& q = j->requested;
  int32_t chosen = 0;
  for (int32_t s = 1; s <= 8 && !chosen; s *= 2) {
    if (divCeil(q.right, s) - divFloor(q.left, s) == size[0] &&
        divCeil(q.bottom, s) - divFloor(q.top, s) == size[1])
      chosen = s;
  }
  if (!chosen) {
    int32_t one = 1;
    if (ozqJpgDecoderSetProp(j->dec, JPGDEC_PROP_SCALE, &one, 4) == 0) j->scale = 1;
    return MRC_UNSUPPORTED;
  }
  int32_t rc = ozqJpgDecoderSetProp(j->dec, JPGDEC_PROP_SCALE, &chosen, 4);
  // The scale is read back because the coordinates must follow what the library reports, not what
  // was asked for.
  if (!rc) rc = ozqJpgDecoderGetProp(j->dec, JPGDEC_PROP_SCALE, &chosen, 4);
  if (rc) return MdUtilsDecodeConvertResult(rc);
  j->scale = chosen;
  if (q.right != q.left && q.bottom != q.top) realign(j);
  return MRC_OK;
}

MRESULT s_SetProp(MHandle comp, uint32_t id, void* buffer, int32_t size) {
  JpegDecoder* j = (JpegDecoder*)comp;
  if (!j) return MRC_INVALID_PARAM;
  if (!j->dec) return MRC_ALREADY_EXISTS;
  if (size < 4) return MRC_INVALID_PARAM;
  switch (id) {
    case MCODEC_PROP_CAPABILITY:
    case MCODEC_PROP_IMAGE_SIZE:
    case MCODEC_PROP_BITS_PER_PIXEL:
    case 5377:
      return MRC_UNSUPPORTED;
    case 5384: return MRC_OK;
    case MCODEC_PROP_PROGRESS: {
      if (size != (int32_t)sizeof(MCODEC_PROGRESS)) return MRC_INVALID_PARAM;
      MCODEC_PROGRESS p = {nullptr, nullptr};
      // With a null buffer p keeps its two null pointers, which clears the stored progress entry.
      if (buffer) memcpy(&p, buffer, sizeof(p));
      j->progress = p;
      return MdUtilsDecodeConvertResult(ozqJpgDecoderSetProp(j->dec, JPGDEC_PROP_PROGRESS, &p, 8));
    }
    case MCODEC_PROP_SOURCE_REGION:
      if (size != 16 || !buffer) return MRC_INVALID_PARAM;
      memcpy(&j->requested, buffer, 16);
      // The rectangle is in image pixels and is not range-checked here, since setCropRegion clamps
      // it. Pitches and plane sizes are computed anew, so a caller must read them again before
      // providing planes.
      realign(j);
      return MRC_OK;
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8 || !buffer) return MRC_INVALID_PARAM;
      int32_t wh[2];
      memcpy(wh, buffer, 8);
      return setScale(j, wh);
    }
    case MCODEC_PROP_STREAM:
      if (size != (int32_t)sizeof(void*) || !buffer) return MRC_INVALID_PARAM;
      return MdUtilsDecodeConvertResult(ozqJpgDecoderSetProp(j->dec, JPGDEC_PROP_STREAM, buffer, size));
    case MCODEC_PROP_MCU_INDEX: {
      if (!buffer) return MRC_INVALID_PARAM;
      uint8_t pair[8];
      // For this property buffer is the index block itself and size its length, so the pair for
      // the library is put together here, in the layout that mcuIndex reads.
      uint32_t bytes = (uint32_t)size;
      memcpy(pair, &bytes, 4);
      memcpy(pair + 4, &buffer, sizeof(void*));
      return MdUtilsDecodeConvertResult(ozqJpgDecoderSetProp(j->dec, JPGDEC_PROP_MCU_INDEX, pair, 8));
    }
    case MCODEC_PROP_INDEX_MEMORY:
      if (size != 4 || !buffer) return MRC_INVALID_PARAM;
      return MdUtilsDecodeConvertResult(ozqJpgDecoderSetProp(j->dec, JPGDEC_PROP_INDEX_MEMORY, buffer, 4));
    default: return MRC_INVALID_PARAM;
  }
}

}  // namespace

MRESULT MDecoder_OZQ2Create(KOMG_HMGR mgr, void** object) {
  // Ties the calls above to MDecOzqScanlines, which does the decoding. s_Init has to succeed
  // first, since s_SetProp refuses while dec is null.
  return MCodecCreateObject<JpegDecoder>(
      mgr, object,
      MCodecComponentOps(s_Init, s_Destroy, s_GetTypeID, s_GetVersionInfo, s_GetProp, s_SetProp,
                         MDecOzqScanlines));
}
