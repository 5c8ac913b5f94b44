// Decoder object, decoding: IDCT reduction, the source rectangle of each
// strip, decoding into a buffer slot and conversion through a post-process
// handle.
#include <string.h>

#include "codec/mdppstrip.h"
#include "codec/mdregionint.h"
#include "codec/mdstripdec.h"
#include "codec/midecint.h"
#include "platform/mcolor.h"
#include "postprocess/mpp.h"

namespace {

// Output rows converted at once from one decoded band of the source.
constexpr int32_t kBandRows = 128;

// Buffer of the slot for rectangle r (decoded coordinates): the component's
// own plane sizes when it answers them, else from the colour description.
MRESULT lockSlot(MIDEC* d, MIDecSlot* s, const MRECT& r) {
  int32_t sizes[3] = {0, 0, 0}, pitches[3] = {0, 0, 0};
  int64_t w = r.right - r.left, h = r.bottom - r.top;
  if (MCodecGetProp(d->comp, MCODEC_PROP_PLANE_SIZES, sizes, 12) != 0 ||
      MCodecGetProp(d->comp, MCODEC_PROP_PLANE_PITCHES, pitches, 12) != 0 || sizes[0] <= 0) {
    int64_t p0 = (ceilDiv(w * d->nbits, 32) * 4 + 15) & ~15LL;
    int64_t cp = d->nplanes == 3 ? (ceilDiv(w, d->nh) * chromaBytes(d->native) + 15) & ~15LL : 0;
    int64_t s0 = p0 * h, s1 = cp * ceilDiv(h, d->nv);
    if (s0 + 2 * s1 > INT32_MAX) return MRC_NO_MEMORY;
    sizes[0] = (int32_t)s0;
    sizes[1] = sizes[2] = (int32_t)s1;
    pitches[0] = (int32_t)p0;
    pitches[1] = pitches[2] = (int32_t)cp;
  }
  int64_t total = (int64_t)sizes[0] + sizes[1] + sizes[2];
  if (total > INT32_MAX) return MRC_NO_MEMORY;
  if (s->capacity < total) {
    uint8_t* b = (uint8_t*)MMgrAlloc(d->mmgr, (int32_t)total);
    if (!b) return MRC_NO_MEMORY;
    MMgrFree(d->mmgr, s->block);
    memset(b, 0, (size_t)total);
    s->block = b;
    s->capacity = (int32_t)total;
  }
  s->rect = r;
  s->plane[0] = s->block;
  s->plane[1] = s->block + sizes[0];
  s->plane[2] = s->plane[1] + sizes[1];
  memcpy(s->pitch, pitches, sizeof pitches);
  return MRC_OK;
}

MdNative nativeOf(const MIDEC* d) { return {d->native, d->nh, d->nv, d->nbits, d->nplanes}; }

// Decodes the slot's rectangle. Rows the previous slot holds (a strip above
// with the same columns) are copied instead of decoded again.
MRESULT fillSlot(MIDEC* d, MIDecSlot& s, MIDecSlot& prev, int32_t V) {
  MRECT want = s.rect;
  s.rect = {0, 0, 0, 0};  // nothing valid until decoded
  bool jpeg = d->typeId == MCODEC_ID_JPEG_DECODER;
  int32_t held = jpeg && prev.block && prev.scale == V ? MdHeldRows(prev.rect, want) : 0;
  if (held) MdMoveRows(nativeOf(d), prev.plane, prev.pitch, want.top - prev.rect.top, s.plane, s.pitch, held);
  MRESULT rc = MdDecodeBelowHeld(d->comp, nativeOf(d), want, held, V, d->width, d->height, s.plane, s.pitch,
                                 &d->decodedRows);
  if (rc) return rc;
  s.rect = want;
  s.scale = V;
  return MRC_OK;
}

// Post-process orientation flags of rotation and flip.
int32_t ppFlags(int32_t rotation, int32_t flip) {
  int32_t f = rotation == 180 ? 6 : rotation == 270 ? 5 : rotation == 90 ? 3 : 0;
  if (flip == 1) f ^= 2;
  if (flip == 2) f ^= 4;
  return f;
}

// Whether the converter works in a window of the picture (ppFrame).
bool windowed(const MIDEC* d) {
  const MRECT& f = d->ppFrame;
  return f.left != 0 || f.top != 0 || f.right != d->decW || f.bottom != d->decH;
}

MRESULT prepare(MIDEC* d, MdStripHandle* pp) {
  const MRECT& f = d->ppFrame;
  const bool win = windowed(d);
  MPP_FORMAT dst = {d->output, win ? f.right - f.left : d->outW, win ? f.bottom - f.top : d->outH, nullptr};
  MPP_FORMAT src = {d->native, f.right - f.left, f.bottom - f.top, nullptr};
  // Mode 8 chooses for this decode's sizes only; the property keeps 8.
  return MdStripHandleCreate(d->mgr, dst, src, MdStripSmoothing(d->resample, dst, src),
                             ppFlags(d->rotation, d->flip), d->opacitySet ? d->opacity : 255, pp);
}

// Copies rectangle r (decoded = output coordinates) from the slot.
void copyOut(MIDEC* d, const MIDecSlot& s, const MRECT& r, uint8_t* plane[3], const int32_t pitch[3]) {
  int32_t bpp = d->nbits / 8;
  for (int32_t y = r.top; y < r.bottom; ++y)
    memcpy(plane[0] + (ptrdiff_t)(y - r.top) * pitch[0],
           s.plane[0] + (ptrdiff_t)(y - s.rect.top) * s.pitch[0] + (ptrdiff_t)(r.left - s.rect.left) * bpp,
           (size_t)(r.right - r.left) * bpp);
  if (d->nplanes != 3) return;
  int32_t cb = chromaBytes(d->native), n = cb == 2 ? 1 : 2;
  int32_t x0 = r.left / d->nh, x1 = (int32_t)ceilDiv(r.right, d->nh);
  int32_t y0 = r.top / d->nv, y1 = (int32_t)ceilDiv(r.bottom, d->nv);
  int32_t sx = s.rect.left / d->nh, sy = s.rect.top / d->nv;
  for (int32_t q = 1; q <= n; ++q)
    for (int32_t y = y0; y < y1; ++y)
      memcpy(plane[q] + (ptrdiff_t)(y - y0) * pitch[q],
             s.plane[q] + (ptrdiff_t)(y - sy) * s.pitch[q] + (ptrdiff_t)(x0 - sx) * cb, (size_t)(x1 - x0) * cb);
}

// Whether the decoded samples need the post-processor: another colour,
// size or orientation, or a region off the chroma grid (a copy keeps the
// grid only when the region starts on it).
bool needsPp(const MIDEC* d) {
  const MRECT& g = d->region;
  bool onGrid = g.left % d->nh == 0 && g.top % d->nv == 0;
  return !(d->output == d->native && d->orientation == 0 && d->decW == d->outW && d->decH == d->outH && onGrid);
}

// A strip that is the whole output, in the JPEG's own colour and decoded
// size, is decoded by the component straight into the caller's planes: no
// decode buffer and no copy. Its MCU-aligned decode rectangle is then the
// whole decoded image, so nothing lands above or left of the caller's first
// byte, and the component writes no sample outside the image's exact
// planes. The bitmap component hands back its own planes instead of
// writing, so it keeps the buffer road; so do R,G,B files, which the
// component decodes through planes of its own as large as its region (in
// bands of rows, that is a band's, not the picture's).
bool decodesDirect(const MIDEC* d, const MRECT& strip) {
  if (d->typeId != MCODEC_ID_JPEG_DECODER || needsPp(d) || strip.left != 0 || strip.top != 0 ||
      strip.right != d->outW || strip.bottom != d->outH)
    return false;
  int32_t rgb = 0;
  MRECT got;
  return MCodecGetProp(d->comp, MCODEC_PROP_RGB_JPEG, &rgb, 4) == MRC_OK && rgb == 0 &&
         MCodecGetProp(d->comp, MCODEC_PROP_SOURCE_REGION, &got, 16) == MRC_OK && got.left == 0 && got.top == 0 &&
         got.right == d->decW && got.bottom == d->decH;
}

MRESULT decodeDirect(MIDEC* d, uint8_t* plane[3], int32_t pitch[3]) {
  int32_t f = 0, n = 1;
  MRESULT rc = MCodecDecScanlines(d->comp, plane, pitch, &f, &n);
  if (rc) return rc;
  d->decodedRows += d->decH;
  return MRC_OK;
}

// Decodes and converts one strip (output coordinates) into the caller's
// planes, which start at its top-left pixel.
MRESULT decodeStrip(MIDEC* d, int32_t V, const MRECT& strip, uint8_t* plane[3], int32_t pitch[3]) {
  const bool t = MIDecTransposes(d->orientation);
  MRESULT rc = MRC_OK;
  const bool needPp = needsPp(d);
  MdStripHandle pp;
  MRECT src = strip;
  // The converter's frame: rectangles it sees are relative to its corner.
  const MRECT& f = d->ppFrame;
  const bool win = needPp && windowed(d);
  const int32_t fx = win ? f.left : 0, fy = win ? f.top : 0;
  const int32_t fw = win ? f.right - f.left : d->outW, fh = win ? f.bottom - f.top : d->outH;
  // Pairs of rows or columns of a subsampled source lie across the output
  // rows when the picture is turned a quarter.
  const MRECT cells = MdStripCells(d->output, t ? d->nv : d->nh, t ? d->nh : d->nv, MdShiftRect(strip, fx, fy), fw, fh);
  if (needPp) {
    if ((rc = prepare(d, &pp))) return rc;
    MRECT zero = {0, 0, 0, 0};
    src = zero;
    MRECT dstRect = cells;
    if ((rc = MPPAlign(pp.handle, &dstRect, &src))) return rc;
    src = MdShiftRect(src, -fx, -fy);
  }
  // Interpolating scalers read a sample beyond the mapped rectangle on
  // each side (and 2 x 2 chroma a row or column more): those are decoded
  // too, inside the image.
  const int32_t pad = needPp ? 2 : 0;
  src = MdWidenRect(src, pad, d->decW, d->decH);
  // A strip always needs some source: nothing to decode is a failure, never
  // a success with the caller's rows unwritten.
  if (src.right <= src.left || src.bottom <= src.top) return MRC_FAILED;
  MRECT got = d->decoded;
  if (d->regionCapable) {
    MRECT img = MdScaleRect(src, V, d->width, d->height);
    if ((rc = MCodecSetProp(d->comp, MCODEC_PROP_SOURCE_REGION, &img, 16))) return rc;
    if (d->fileType == MFILEFORMAT_MBITMAP) got = img;
    else if ((rc = MCodecGetProp(d->comp, MCODEC_PROP_SOURCE_REGION, &got, 16))) return rc;
  } else if (src.left != 0 || src.top != 0 || src.right != d->decW || src.bottom != d->decH) {
    return MRC_INVALID_PARAM;
  }
  MIDecSlot& s = d->slot[d->nextSlot];
  if ((rc = lockSlot(d, &s, got))) return rc;
  if ((rc = fillSlot(d, s, d->slot[d->prevSlot], V))) return rc;
  if (needPp)
    rc = MdConvertHeld(d->mmgr, pp.handle, d->output, MdShiftRect(strip, fx, fy), cells, MdShiftRect(d->region, fx, fy),
                       plane, pitch, nativeOf(d), MdShiftRect(s.rect, fx, fy), s.plane, s.pitch);
  else copyOut(d, s, strip, plane, pitch);
  d->prevSlot = d->nextSlot;
  d->nextSlot = (d->nextSlot + 1) % 2;
  return rc;
}

// The IDCT reduction (1, 2, 4 or 8) for the output size: the smallest
// decode at least as large as the output, on the longer-zoomed side.
int32_t reductionFor(const MIDEC* d) {
  const bool t = MIDecTransposes(d->orientation);
  double zx = t ? (double)d->outH / d->width : (double)d->outW / d->width;
  double zy = t ? (double)d->outW / d->height : (double)d->outH / d->height;
  double x = zx > zy ? zx : zy;
  if (d->fileType == MFILEFORMAT_MBITMAP || d->outW < 16 || d->outH < 16) return 1;
  return x <= 0.125 ? 8 : x <= 0.25 ? 4 : x <= 0.5 ? 2 : 1;
}

void setDecodedSize(MIDEC* d, int32_t V) {
  d->decW = (int32_t)ceilDiv(d->width, V);
  d->decH = (int32_t)ceilDiv(d->height, V);
}

// Fits the conversion to the converter, which takes at most MPP_MAX_EXTENT
// samples a side. An output that long at the decoded size, not turned, is
// converted in a frame around the region alone. Otherwise a longer output is
// too large to convert; a longer source (a JPEG of 32768 or more on a
// side) is decoded at the next IDCT reduction that fits, and the output
// made from that. Leaves *V and the decoded size set.
MRESULT fitConverter(MIDEC* d, int32_t* V) {
  d->ppFrame = {0, 0, d->decW, d->decH};
  if (!needsPp(d)) return MRC_OK;
  const MRECT& g = d->region;
  if (d->outW > MPP_MAX_EXTENT || d->outH > MPP_MAX_EXTENT) {
    if (d->orientation != 0 || *V != 1 || d->decW != d->outW || d->decH != d->outH) return MRC_NO_MEMORY;
    d->ppFrame = MdConvWindow(g, d->decW, d->decH);
    const MRECT& f = d->ppFrame;
    return f.right - f.left > MPP_MAX_EXTENT || f.bottom - f.top > MPP_MAX_EXTENT ? MRC_NO_MEMORY : MRC_OK;
  }
  while ((d->decW > MPP_MAX_EXTENT || d->decH > MPP_MAX_EXTENT) && *V < 8 && d->fileType != MFILEFORMAT_MBITMAP)
    setDecodedSize(d, *V *= 2);
  if (d->decW > MPP_MAX_EXTENT || d->decH > MPP_MAX_EXTENT) return MRC_NO_MEMORY;
  d->ppFrame = {0, 0, d->decW, d->decH};
  return MRC_OK;
}

// Decodes the strip (output coordinates, inside the region) into the
// caller's planes, which start at the region's top row. Long strips go in
// bands of output rows, so that the decoded source held at once is a
// band's, not the whole picture's (strips give the bytes of one call).
// Quarter turns read source columns: one band.
MRESULT decodeBands(MIDEC* d, int32_t V, const MRECT& strip, uint8_t* plane[3], int32_t pitch[3]) {
  const bool banded = d->regionCapable && !MIDecTransposes(d->orientation) && d->fileType != MFILEFORMAT_MBITMAP;
  // A band's source rows stay near 2 x kBandRows however far the output
  // shrinks the decoded picture (a thumbnail of a picture claiming 65500
  // rows would otherwise decode thousands of rows a band).
  int32_t rows = kBandRows;
  if (d->decH > 2 * d->outH) rows = (int32_t)clampI((int64_t)2 * kBandRows * d->outH / d->decH, 2, kBandRows) & ~1;
  MRESULT rc = MRC_OK;
  for (int32_t y = strip.top; y < strip.bottom; y += rows) {
    MRECT band = {strip.left, y, strip.right, banded && strip.bottom - y > rows ? y + rows : strip.bottom};
    uint8_t* p[3];
    MdPlanesAtRow(plane, pitch, d->oplanes, d->ov, d->region.top, strip.top, y, p);
    if ((rc = decodeStrip(d, V, band, p, pitch))) return rc;
    if (!banded) break;
  }
  return rc;
}

}  // namespace

MRESULT MIDec_Scanlines(MIDEC* d, uint8_t* plane[3], int32_t pitch[3], int32_t* first, int32_t* count) {
  if (!d || !plane || !pitch || !first || !count || !plane[0]) return MRC_INVALID_PARAM;
  if (d->wrapped) return MIDecWrappedScanlines(d, plane, pitch, first, count);
  d->direct = 0;
  const MRECT& g = d->region;
  if (g.left < 0 || g.top < 0 || g.left >= g.right || g.top >= g.bottom || g.right > d->outW ||
      g.bottom > d->outH)
    return MRC_ALREADY_EXISTS;
  int32_t V = reductionFor(d);
  MRECT whole = {0, 0, d->width, d->height};
  MRESULT rc = MCodecSetProp(d->comp, MCODEC_PROP_SOURCE_REGION, &whole, 16);
  setDecodedSize(d, V);
  if (MRESULT fit = fitConverter(d, &V)) return fit;
  int32_t ds[2] = {d->decW, d->decH};
  if (!rc) rc = MCodecSetProp(d->comp, MCODEC_PROP_OUTPUT_SIZE, ds, 8);
  if (rc) return rc;
  d->decoded = {0, 0, ds[0], ds[1]};
  // The strip, inside the output region.
  // The strip starts at row `first` whatever its count: a count of the
  // whole region from a later row ends at the region's bottom.
  int64_t top = clampI((int64_t)*first + g.top, g.top, g.bottom);
  int64_t bottom = top + (*count > 0 ? *count : 0);
  MRECT strip = {g.left, (int32_t)top, g.right, clampI(bottom, top, g.bottom)};
  if (strip.bottom <= strip.top) {
    *count = 0;
    return MRC_OK;
  }
  // The component's region is the whole image already (set above).
  if (decodesDirect(d, strip)) {
    d->direct = 1;
    if ((rc = decodeDirect(d, plane, pitch))) return rc;
    *count = strip.bottom - strip.top;
    return MRC_OK;
  }
  rc = decodeBands(d, V, strip, plane, pitch);
  *count = strip.bottom - strip.top;
  return rc;
}
