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

// Lines of 8-bit R, G and B into JFIF I420: Y of every pixel with 16
// fraction bits, each chroma sample the mean of its 2 x 2 cell (of the
// pixels it has at an edge) rounded once. The post-processor keeps one pixel's chroma of each
// cell, which costs a JPEG made from RGB 1 to 3 dB of chroma against the
// same picture given as I420.
struct RgbBytes {
  int32_t step, r, g, b;  // bytes a pixel; byte of each colour
};

bool rgbBytesOf(MCOLORID id, RgbBytes* o) {
  if (id == MCOLORID_RGB888) *o = {3, 2, 1, 0};       // bytes B, G, R
  else if (id == MCOLORID_BGR888) *o = {3, 0, 1, 2};  // bytes R, G, B
  else return false;
  return true;
}

// Whether lines of this colour go to the encoder's I420 through
// rgbToI420: 8-bit RGB of 24 or 32 bits a pixel (the 32-bit ones turned
// into 24 by the post-processor first, which moves bytes only).
bool exactRgbSource(MCOLORID line, MCOLORID enc) {
  if (enc != (MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL)) return false;
  const uint32_t kind = line >> 24;
  return (line & 0xFFF) == 0x777 && (kind == 0x16 || kind == 0x17 || kind == 0x37);
}

// A whole 2 x 2 cell of pixels whose colours sit at bytes R, G and B.
template <int R, int G, int B>
void rgbCells(const uint8_t* s0, const uint8_t* s1, int32_t cells, uint8_t* y0, uint8_t* y1, uint8_t* cb,
              uint8_t* cr) {
  for (int32_t i = 0; i < cells; ++i, s0 += 6, s1 += 6, y0 += 2, y1 += 2) {
    const int32_t r0 = s0[R], g0 = s0[G], b0 = s0[B], r1 = s0[3 + R], g1 = s0[3 + G], b1 = s0[3 + B];
    const int32_t r2 = s1[R], g2 = s1[G], b2 = s1[B], r3 = s1[3 + R], g3 = s1[3 + G], b3 = s1[3 + B];
    y0[0] = (uint8_t)((19595 * r0 + 38470 * g0 + 7471 * b0 + 32768) >> 16);
    y0[1] = (uint8_t)((19595 * r1 + 38470 * g1 + 7471 * b1 + 32768) >> 16);
    y1[0] = (uint8_t)((19595 * r2 + 38470 * g2 + 7471 * b2 + 32768) >> 16);
    y1[1] = (uint8_t)((19595 * r3 + 38470 * g3 + 7471 * b3 + 32768) >> 16);
    const int32_t r = r0 + r1 + r2 + r3, g = g0 + g1 + g2 + g3, b = b0 + b1 + b2 + b3;
    // The mean rounded once, as for any cell (see rgbToI420).
    constexpr int32_t kBias = (4 << 23) + (1 << 17) - 1;
    cb[i] = (uint8_t)((-11059 * r - 21709 * g + 32768 * b + kBias) >> 18);
    cr[i] = (uint8_t)((32768 * r - 27439 * g - 5329 * b + kBias) >> 18);
  }
}

void rgbToI420(const uint8_t* src, int32_t spitch, const RgbBytes& f, int32_t w, int32_t rows,
               uint8_t* dp[3], const int32_t dpitch[3]) {
  for (int32_t y = 0; y < rows; y += 2) {
    const int32_t n = rows - y < 2 ? 1 : 2;
    uint8_t* cb = dp[1] + (int64_t)(y >> 1) * dpitch[1];
    uint8_t* cr = dp[2] + (int64_t)(y >> 1) * dpitch[2];
    int32_t x = 0;
    if (n == 2 && f.step == 3) {
      const uint8_t* s0 = src + (int64_t)y * spitch;
      uint8_t* y0 = dp[0] + (int64_t)y * dpitch[0];
      const int32_t cells = w >> 1;
      if (f.r == 2) rgbCells<2, 1, 0>(s0, s0 + spitch, cells, y0, y0 + dpitch[0], cb, cr);
      else rgbCells<0, 1, 2>(s0, s0 + spitch, cells, y0, y0 + dpitch[0], cb, cr);
      x = cells * 2;
    }
    for (; x < w; x += 2) {
      const int32_t m = w - x < 2 ? 1 : 2;
      int32_t sb = 0, sr = 0;
      for (int32_t dy = 0; dy < n; ++dy) {
        const uint8_t* s = src + (int64_t)(y + dy) * spitch + (int64_t)x * f.step;
        uint8_t* yo = dp[0] + (int64_t)(y + dy) * dpitch[0] + x;
        for (int32_t dx = 0; dx < m; ++dx, s += f.step) {
          const int32_t r = s[f.r], g = s[f.g], b = s[f.b];
          yo[dx] = (uint8_t)((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
          sb += -11059 * r - 21709 * g + 32768 * b;
          sr += 32768 * r - 27439 * g - 5329 * b;
        }
      }
      // The cell's mean rounded once; half a level less than a half, so
      // that 255.5 stays 255.
      const int32_t k = n * m, shift = 16 + (k == 4 ? 2 : k == 2 ? 1 : 0);
      const int32_t bias = (k << 23) + (1 << (shift - 1)) - 1;
      cb[x >> 1] = (uint8_t)((sb + bias) >> shift);
      cr[x >> 1] = (uint8_t)((sr + bias) >> shift);
    }
  }
}

// The post-processor's settings for converting w x n encoder lines: the
// per-pixel walk where odd sides meet an unaligned block.
MPP_PARAM lineParam(const MCODEC* c, int32_t w, int32_t n, const uint8_t* first, int32_t alpha) {
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = c->resample;
  bool unaligned = (w % 4) || (n % 4) || ((uintptr_t)first % 4);
  p.mode = unaligned && ((w & 1) || (n & 1)) ? MPP_MODE_PIXEL : MPP_MODE_STRETCH;
  p.alpha = alpha;
  return p;
}

MRESULT encodeRgbExact(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  const MCODEC_COLOUR& line = state(c)->lineColour;
  int32_t w = c->width, n = *lineCount;
  RgbBytes f;
  const bool direct = rgbBytesOf(line.id, &f);
  if (!direct) f = {3, 2, 1, 0};  // turned into RGB888 first
  int64_t p0 = ((int64_t)w + 15) & ~15LL, cp = p0 / 2, crows = kChunkLines / 2;
  int64_t rgbPitch = direct ? 0 : ((3 * (int64_t)w + 15) & ~15LL);
  int64_t size = p0 * kChunkLines + 2 * cp * crows + rgbPitch * kChunkLines;
  if (size > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* block = (uint8_t*)MMgrAlloc(c->mmgr, (int32_t)size);
  if (!block) return MRC_NO_MEMORY;
  uint8_t* dp[3] = {block, block + p0 * kChunkLines, block + p0 * kChunkLines + cp * crows};
  int32_t dpitch[3] = {(int32_t)p0, (int32_t)cp, (int32_t)cp};
  uint8_t* rgb = block + p0 * kChunkLines + 2 * cp * crows;
  MPP_WRAPPER* wrapper = nullptr;
  MPP_HANDLE* h = nullptr;
  MRESULT rc = MRC_OK;
  uint8_t* sp[3];
  int32_t spitch[3];
  sourcePlanes(line.id, plane, pitch, sp, spitch);
  if (!direct) {
    MPP_FORMAT dst = {MCOLORID_RGB888, w, n, nullptr};
    MPP_FORMAT src = {line.id, w, n, nullptr};
    MPP_PARAM p = lineParam(c, w, n, plane[0], 255);
    rc = MdPPWrapperCreateEx(c->mgr, &wrapper, &dst, &src, &p, &h);
  }
  int32_t done = 0;
  while (rc == MRC_OK && done < n) {
    int32_t rows = n - done < kChunkLines ? n - done : kChunkLines;
    const uint8_t* from = sp[0] + (int64_t)done * spitch[0];
    int32_t fromPitch = spitch[0];
    if (!direct) {
      MPOINT at = {0, done};
      MRECT r = {0, done, w, done + rows};
      uint8_t* rp[3] = {rgb, nullptr, nullptr};
      int32_t rpitch[3] = {(int32_t)rgbPitch, 0, 0};
      rc = MPProcessEx(h, rp, &at, &r, rpitch, sp, spitch);
      from = rgb;
      fromPitch = (int32_t)rgbPitch;
    }
    if (rc != MRC_OK) break;
    rgbToI420(from, fromPitch, f, w, rows, dp, dpitch);
    int32_t count = rows;
    rc = MOld_EncodeScanlines(c, dp, dpitch, &count);
    if (rc == MRC_OK) done += rows;
  }
  if (wrapper) MdPPWrapperDestroy(wrapper);
  MMgrFree(c->mmgr, block);
  *lineCount = done;
  return rc;
}

MRESULT encodeConverted(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* lineCount) {
  const MCODEC_COLOUR& e = state(c)->encColour;
  const MCODEC_COLOUR& line = state(c)->lineColour;
  int32_t w = c->width, n = *lineCount;
  // The range set last applies to a YUV encoder colour.
  MCOLORID encId = (e.id >> 28) == 5 ? (e.id & ~MCOLORID_RANGE_MASK) | c->range : e.id;
  if (exactRgbSource(line.id, encId)) return encodeRgbExact(c, plane, pitch, lineCount);
  MPP_FORMAT dst = {encId, w, n, nullptr};
  MPP_FORMAT src = {line.id, w, n, nullptr};
  MPP_PARAM p = lineParam(c, w, n, plane[0], c->opacitySet ? (int32_t)c->opacity : 255);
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
