// Older codec object, region-and-zoom decoding of the JPEG decoder: one
// output region of an output image of any size, at the smallest IDCT size
// that covers it, strip by strip through a post-process handle.
#include <string.h>

#include "codec/mcodecoldint.h"
#include "codec/mdppstrip.h"
#include "codec/mdregionint.h"
#include "codec/mdstripdec.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "postprocess/mpp.h"

namespace {

// Decoded source bytes one strip may cover.
constexpr int64_t kStripBudget = 131072;

// The component's progress callback stays off while the zoom decode runs
// and reports itself.
struct Progress {
  MCODEC_COMPONENT* comp;
  MCODEC_PROGRESS saved = {nullptr, nullptr};
  explicit Progress(MCODEC_COMPONENT* c) : comp(c) {
    if (MCodecGetProp(c, MCODEC_PROP_PROGRESS, &saved, 8) != MRC_OK) saved = {nullptr, nullptr};
    MCODEC_PROGRESS none = {nullptr, nullptr};
    if (saved.callback) MCodecSetProp(c, MCODEC_PROP_PROGRESS, &none, 8);
  }
  ~Progress() {
    if (saved.callback) MCodecSetProp(comp, MCODEC_PROP_PROGRESS, &saved, 8);
  }
};

struct Zoom {
  MCODEC* c;
  int32_t scale;       // IDCT divisor
  int32_t decW, decH;  // the whole image at that divisor
  int32_t ppW, ppH;    // source size of the handle
  MRECT region;
  MRECT frame;         // the handle's frame in output (= decoded) coordinates
  int32_t smoothing;
};

MdNative nativeOf(const MCODEC* c) { return {c->nativeId, c->nh, c->nv, c->nbits, c->nplanes}; }

MRESULT makeHandle(Zoom& z, MdStripHandle* h) {
  MCODEC* c = z.c;
  const bool win = z.frame.right - z.frame.left != c->outW || z.frame.bottom - z.frame.top != c->outH;
  MPP_FORMAT src = {c->nativeId, z.decW, z.decH, nullptr};
  MPP_FORMAT dst = {c->outputId, c->outW, c->outH, nullptr};
  if (win) {
    src.width = dst.width = z.frame.right - z.frame.left;
    src.height = dst.height = z.frame.bottom - z.frame.top;
  }
  // Odd-sided subsampled natives convert at their own size: the MCU
  // padding the block holds is no picture.
  z.ppW = z.decW;
  z.ppH = z.decH;
  bool scaled = dst.width != src.width || dst.height != src.height;
  z.smoothing = scaled ? MdStripSmoothing(c->resample, dst, src) : 1;
  return MdStripHandleCreate(c->mgr, dst, src, z.smoothing, 0, c->opacitySet ? c->opacity : 255, h);
}

// Output rows per strip: the most of 16, 8, 4, 2 whose decoded source
// footprint stays within the budget.
int32_t stripRows(const Zoom& z, int64_t rowStep16) {
  const MCODEC* c = z.c;
  int64_t bytes = c->nbits >= 8 && c->nplanes != 3 ? c->nbits / 8 : 1;
  int64_t g = c->nplanes != 3 ? 2 : (c->nh == 1 && c->nv == 1) ? 6 : (c->nh == 2 && c->nv == 2) ? 3 : 4;
  int64_t w = z.decW > 0 ? z.decW : 1;
  int32_t height = z.region.bottom - z.region.top;
  for (int32_t rows = 16; rows >= 2; rows /= 2) {
    if (rows == 16 && height < 16) continue;
    if (g * bytes * w * ((rows * rowStep16) >> 16) / 2 <= kStripBudget) return rows;
  }
  return 1;
}

// Sets the component's region and decode size for image rectangle img at
// the zoom's divisor and reads back the MCU-aligned rectangle.
MRESULT setRegion(Zoom& z, const MRECT& img, MRECT* got) {
  MCODEC* c = z.c;
  int32_t s = z.scale;
  MRESULT rc = MCodecSetProp(c->comp, MCODEC_PROP_SOURCE_REGION, (void*)&img, 16);
  int32_t size[2] = {(int32_t)(ceilDiv(img.right, s) - img.left / s),
                     (int32_t)(ceilDiv(img.bottom, s) - img.top / s)};
  if (!rc) rc = MCodecSetProp(c->comp, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  if (!rc) rc = MCodecGetProp(c->comp, MCODEC_PROP_SOURCE_REGION, got, 16);
  return rc;
}

// Lays the conversion buffer out for the component's plane sizes and
// pitches, with rows [from, from + rows) of the held rectangle moved to the
// start of each plane (chroma rows by the vertical subsampling).
MRESULT layOut(MCODEC* c, int32_t from, int32_t rows) {
  int32_t sizes[3], pitches[3];
  MRESULT rc = MCodecGetProp(c->comp, MCODEC_PROP_PLANE_SIZES, sizes, 12);
  if (!rc) rc = MCodecGetProp(c->comp, MCODEC_PROP_PLANE_PITCHES, pitches, 12);
  if (rc) return rc;
  int64_t total = (int64_t)sizes[0] + sizes[1] + sizes[2];
  if (total <= 0 || total > INT32_MAX || sizes[1] < 0 || sizes[2] < 0) return MRC_NO_MEMORY;
  MCodecConvBuffer& b = c->conv;
  bool same = b.block && b.capacity >= total && b.plane[1] - b.block == sizes[0] &&
              b.plane[2] - b.plane[1] == sizes[1] && memcmp(b.pitch, pitches, sizeof pitches) == 0;
  uint8_t* block = b.block;
  if (!same) {
    block = (uint8_t*)MMgrAlloc(c->mmgr, (int32_t)(total > b.capacity ? total : b.capacity));
    if (!block) return MRC_NO_MEMORY;
  }
  uint8_t* to[3] = {block, block + sizes[0], block + sizes[0] + sizes[1]};
  MdMoveRows(nativeOf(c), b.plane, b.pitch, from - c->carry.rect.top, to, pitches, rows);
  if (!same) {
    b.capacity = total > b.capacity ? (int32_t)total : b.capacity;
    MMgrFree(c->mmgr, b.block);
    b.block = block;
    b.prepared = 0;  // the plain path lays it out again
  }
  memcpy(b.plane, to, sizeof to);
  memcpy(b.pitch, pitches, sizeof pitches);
  return MRC_OK;
}

// Decodes image rectangle img into the conversion buffer; *got is the
// MCU-aligned rectangle it then holds, in decode coordinates. Rows the
// buffer already holds (same columns, from an earlier strip or call) are
// moved instead of decoded again.
MRESULT decodeSource(Zoom& z, MRECT img, MRECT* got) {
  MCODEC* c = z.c;
  MRESULT rc = setRegion(z, img, got);
  if (rc) return rc;
  MCodecConvBuffer& b = c->conv;
  MCodecCarry& k = c->carry;
  bool reuse = k.valid && k.scale == z.scale && k.colour == c->nativeId;
  int32_t held = reuse ? MdHeldRows(k.rect, *got) : 0;
  if ((rc = layOut(c, got->top, held))) return rc;
  k.valid = 0;
  MRECT want = *got;
  if ((rc = MdDecodeBelowHeld(c->comp, nativeOf(c), want, held, z.scale, c->zoomW, c->zoomH, b.plane, b.pitch,
                              &c->decodedRows)))
    return rc;
  k = {1, want, z.scale, c->nativeId};
  return MRC_OK;
}

MRESULT runStrips(Zoom& z, MdStripHandle& h, uint8_t* plane[3], int32_t pitch[3], int64_t rowStep16) {
  MCODEC* c = z.c;
  const MRECT& g = z.region;
  int32_t rows = stripRows(z, rowStep16);
  int32_t pad = z.smoothing == 2 ? 2 : 0;
  int32_t ov = 1;
  MdUtilsFormatColorIDEx(c->outputId, nullptr, &ov, nullptr, nullptr, nullptr);
  Progress progress(c->comp);
  for (int32_t top = g.top; top < g.bottom; top += rows) {
    MRECT strip = {g.left, top, g.right, top + rows < g.bottom ? top + rows : g.bottom};
    // Rectangles the handle sees are relative to its frame.
    const int32_t fx = z.frame.left, fy = z.frame.top;
    const MRECT cells = MdStripCells(c->outputId, c->nh, c->nv, MdShiftRect(strip, fx, fy),
                                     z.frame.right - fx, z.frame.bottom - fy);
    MRECT src = {0, 0, 0, 0}, dstRect = cells;
    MRESULT rc = MPPAlign(h.handle, &dstRect, &src);
    if (rc) return rc;
    src = MdShiftRect(src, -fx, -fy);
    // Decoded pixels around the strip for the filter taps, inside the image.
    src = MdWidenRect(src, pad, z.ppW, z.ppH);
    MRECT img = MdScaleRect(src, z.scale, c->zoomW, c->zoomH);
    if (img.right <= img.left || img.bottom <= img.top) return MRC_INVALID_PARAM;
    MRECT got;
    if ((rc = decodeSource(z, img, &got))) return rc;
    int32_t ended = 0;
    if (c->stopAtDataEnd && MCodecGetProp(c->comp, MCODEC_PROP_DATA_END_SO_FAR, &ended, 4) == MRC_OK &&
        ended == 1)
      return MRC_READ_FAILED;
    // The caller's planes from the strip's first row (chroma: its sample row).
    uint8_t* dst[3];
    MdPlanesAtRow(plane, pitch, 3, ov, g.top, g.top, strip.top, dst);
    if ((rc = MdConvertHeld(c->mmgr, h.handle, c->outputId, MdShiftRect(strip, fx, fy), cells,
                            MdShiftRect(g, fx, fy), dst, pitch, nativeOf(c), MdShiftRect(got, fx, fy),
                            c->conv.plane, c->conv.pitch)))
      return rc;
    if (progress.saved.callback) {
      int32_t percent = (int32_t)((int64_t)(strip.bottom - g.top) * 100 / (g.bottom - g.top));
      int32_t stop = progress.saved.callback(percent, progress.saved.user);
      if (stop) return stop;
    }
  }
  return MRC_OK;
}

}  // namespace

void GetDecodeScaleSize(int32_t imageW, int32_t imageH, int32_t srcW, int32_t srcH, int32_t outW,
                        int32_t outH, int32_t size[2], int32_t* scaleIndex) {
  size[0] = srcW;
  size[1] = srcH;
  *scaleIndex = 0;
  if (imageW <= 15 || imageH <= 15 || srcW <= 0 || srcH <= 0) return;
  // r = max(outW / srcW, outH / srcH), compared exactly in integers.
  bool wBigger = (int64_t)outW * srcH >= (int64_t)outH * srcW;
  int64_t num = wBigger ? outW : outH, den = wBigger ? srcW : srcH;
  for (int32_t index = 3; index >= 1; --index) {
    int64_t d = (int64_t)1 << index;
    if (num * d == den) {
      size[0] = outW;
      size[1] = outH;
      *scaleIndex = index;
      return;
    }
    if (num * d < den) {
      size[0] = (int32_t)ceilDiv(srcW, d);
      size[1] = (int32_t)ceilDiv(srcH, d);
      *scaleIndex = index;
      return;
    }
  }
}

MRESULT AllocBlockBuffer(const int32_t size[2], int32_t* lines, uint8_t* plane[3], int32_t pitch[3],
                         uint32_t colour) {
  if (!size || !plane || !pitch || size[0] <= 0 || size[1] <= 0) return MRC_INVALID_PARAM;
  int64_t w = size[0], n = size[1], p = (w + 15) & ~15LL, p0 = p, cp = 0, cl = 0;
  switch (colour) {
    case 1: case 2: p0 = (24 * w + 31) / 32 * 4; break;
    case 15: case 29: cp = p / 2, cl = n / 2; break;
    case 19: cp = p, cl = n / 2; break;
    case 20: cp = p / 2, cl = n; break;
    case 21: cp = p, cl = n; break;
    case 42: cp = p / 4, cl = n; break;
    case 43: case 0x50000803: cp = p, cl = n / 4; break;
    case 0x50000813: cp = p / 2, cl = n / 4; break;
    case 0x50000820: cp = (p / 3 + 15) / 16 * 16, cl = n; break;
    default: return MRC_UNSUPPORTED;
  }
  int64_t total = p0 * n + 2 * cp * cl;
  if (total > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* block = (uint8_t*)MMemAlloc(nullptr, (uint32_t)total);
  if (!block) return MRC_NO_MEMORY;
  memset(block, 255, (size_t)total);
  plane[0] = block;
  plane[1] = cp ? block + p0 * n : nullptr;
  plane[2] = cp ? plane[1] + cp * cl : nullptr;
  pitch[0] = (int32_t)p0;
  pitch[1] = pitch[2] = (int32_t)cp;
  if (lines) *lines = (int32_t)n;
  return MRC_OK;
}

void FreeBlockBuffer(uint8_t* plane[3]) {
  if (!plane) return;
  MMemFree(nullptr, plane[0]);
  plane[0] = plane[1] = plane[2] = nullptr;
}

void MCodecDropCarry(MCODEC* c) { memset(&c->carry, 0, sizeof c->carry); }

MRESULT MCodecZoomDecode(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* count) {
  if (c->outW <= 0 || c->outH <= 0) {
    c->outW = c->zoomW;
    c->outH = c->zoomH;
  }
  const MRECT& g = c->outRegion;
  if (g.left < 0 || g.top < 0 || g.left >= g.right || g.top >= g.bottom || g.right > c->outW ||
      g.bottom > c->outH)
    return MRC_INVALID_PARAM;
  int64_t fy = ((int64_t)c->zoomH << 16) / c->outH, fx = ((int64_t)c->zoomW << 16) / c->outW;
  c->srcRegion = {(int32_t)((g.left * fx) >> 16), (int32_t)((g.top * fy) >> 16),
                  clampI((g.right * fx + 0x8000) >> 16, 0, c->zoomW),
                  clampI((g.bottom * fy + 0x8000) >> 16, 0, c->zoomH)};
  int32_t size[2], index = 0;
  GetDecodeScaleSize(c->zoomW, c->zoomH, c->srcRegion.right - c->srcRegion.left,
                     c->srcRegion.bottom - c->srcRegion.top, g.right - g.left, g.bottom - g.top, size,
                     &index);
  // The converter takes at most MPP_MAX_EXTENT samples a side. An output
  // that long at the image's own size is converted in a frame around the
  // region alone; otherwise a longer source is decoded at the next IDCT
  // reduction that fits, and a longer output is too large.
  auto longer = [](int64_t w, int64_t h) { return w > MPP_MAX_EXTENT || h > MPP_MAX_EXTENT; };
  MRECT frame = {0, 0, c->outW, c->outH};
  if (longer(c->outW, c->outH) && index == 0 && c->outW == c->zoomW && c->outH == c->zoomH) {
    frame = MdConvWindow(g, c->outW, c->outH);
    if (longer(frame.right - frame.left, frame.bottom - frame.top)) return MRC_NO_MEMORY;
  } else {
    while (index < 3 && longer(ceilDiv(c->zoomW, 1 << index), ceilDiv(c->zoomH, 1 << index))) ++index;
    if (longer(c->outW, c->outH) || longer(ceilDiv(c->zoomW, 1 << index), ceilDiv(c->zoomH, 1 << index)))
      return MRC_NO_MEMORY;
  }
  c->scaleIndex = index;
  Zoom z = {c, 1 << index, (int32_t)ceilDiv(c->zoomW, 1 << index), (int32_t)ceilDiv(c->zoomH, 1 << index),
            0, 0, g, frame, 1};
  MdStripHandle h;
  MRESULT rc = makeHandle(z, &h);
  if (!rc) rc = runStrips(z, h, plane, pitch, fy >> index);
  if (!rc) *count = g.bottom - g.top;
  return rc;
}

namespace {

// Other components: the whole image at zoom x its size, pass by pass, into
// one buffer of the output depth; the rectangle's rows are copied out.
MRESULT zoomDataPlain(MCODEC* c, const MRECT& r, int32_t zw, int32_t zh, uint8_t* dst, int32_t dstPitch) {
  int32_t one = 1, passes = 0;
  MCodecSetProp(c->comp, MCODEC_PROP_BMP_OPTION, &one, 4);
  int32_t size[2] = {zw, zh};
  MRESULT rc = MCodecSetProp(c->comp, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  if (rc) return rc;
  if (MCodecGetProp(c->comp, MCODEC_PROP_PASSES, &passes, 4) == MRC_OK) {
    uint8_t trans = 255;
    MOld_SetProp(c, MCODEC_PROP_ALPHA, &trans, 1);
  }
  if (passes < 1) passes = 1;
  int64_t pitch = ((int64_t)c->obits * zw + 31) / 32 * 4;
  if (pitch * zh > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* buffer = (uint8_t*)MMgrAlloc(c->mmgr, (int32_t)(pitch * zh));
  if (!buffer) return MRC_NO_MEMORY;
  for (int32_t pass = 0; pass < passes && !rc; ++pass) {
    for (int32_t y = 0; y < zh && !rc; ++y) {
      uint8_t* p[3] = {buffer + (intptr_t)y * pitch, nullptr, nullptr};
      int32_t pt[3] = {(int32_t)pitch, 0, 0}, first = y, count = 1;
      rc = MOld_DecodeScanlines(c, p, pt, &first, &count);
    }
  }
  int64_t bytes = ((int64_t)(r.right - r.left) * c->obits + 7) / 8;
  for (int32_t y = r.top; !rc && y < r.bottom; ++y)
    memcpy(dst + (intptr_t)(y - r.top) * dstPitch, buffer + (intptr_t)y * pitch + (intptr_t)r.left * c->obits / 8,
           (size_t)(bytes < dstPitch ? bytes : dstPitch));
  MMgrFree(c->mmgr, buffer);
  return rc;
}

}  // namespace

MRESULT MCodecZoomData(MCODEC* c, double zoom, const MRECT* rect, uint8_t* dst, int32_t dstPitch) {
  MRECT r = rect ? *rect : MRECT{0, 0, c->width, c->height};
  if (r.left < 0 || r.top < 0 || r.right > c->width || r.bottom > c->height || r.left >= r.right || r.top >= r.bottom)
    return MRC_INVALID_PARAM;
  MRESULT rc = MdUtilsCalcZoomRegion(&r, zoom);
  if (rc) return rc;
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  int32_t zw = (int32_t)(c->width * zoom + 0.5), zh = (int32_t)(c->height * zoom + 0.5);
  zw = zw < r.right ? r.right : zw;
  zh = zh < r.bottom ? r.bottom : zh;
  if (c->typeId != MCODEC_ID_JPEG_DECODER) return zoomDataPlain(c, r, zw, zh, dst, dstPitch);
  // The region-and-zoom decode of that rectangle, its settings put back.
  int32_t mode = c->regionMode, w = c->outW, h = c->outH;
  MRECT region = c->outRegion;
  c->regionMode = 1;
  c->outRegion = r;
  c->outW = zw;
  c->outH = zh;
  MCodecDropCarry(c);
  uint8_t* p[3] = {dst, nullptr, nullptr};
  int32_t pitch[3] = {dstPitch, 0, 0}, count = 0;
  rc = c->oplanes == 1 ? MCodecZoomDecode(c, p, pitch, &count) : MRC_UNSUPPORTED;
  MCodecDropCarry(c);
  // The component decodes the whole image again for plain line decoding.
  MRECT all = {0, 0, c->width, c->height};
  int32_t size[2] = {c->width, c->height};
  if (MCodecSetProp(c->comp, MCODEC_PROP_SOURCE_REGION, &all, 16) == MRC_OK)
    MCodecSetProp(c->comp, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  c->regionMode = mode;
  c->outRegion = region;
  c->outW = w;
  c->outH = h;
  return rc;
}
