// Older codec object, plain line decoding: the component's rows straight
// into the caller's planes, or through the conversion buffer and the
// colour-convert context; chroma adjustment tables.
#include <string.h>

#include "codec/mcodecoldint.h"

namespace {

// A buffer above this is released after each whole-area conversion.
constexpr int32_t kKeepBytes = 32768;

// Makes sure the conversion block holds at least the given bytes. The old contents are not copied,
// and the plane pointers still refer to the old block until the caller sets them again. The new
// block is allocated before the old one is freed, so a failed allocation leaves the buffer as it
// was.
MRESULT growBuffer(MCODEC* c, int64_t bytes) {
  if (bytes <= 0 || bytes > INT32_MAX) return MRC_NO_MEMORY;
  if (c->conv.capacity >= bytes) return MRC_OK;
  uint8_t* b = (uint8_t*)MMgrAlloc(c->mmgr, (int32_t)bytes);
  if (!b) return MRC_NO_MEMORY;
  MMgrFree(c->mmgr, c->conv.block);
  c->conv.block = b;
  c->conv.capacity = (int32_t)bytes;
  return MRC_OK;
}

// Sizes the conversion buffer: the component's region and plane layout for
// region-capable components, else n lines of the decode width.
MRESULT InitMemory(MCODEC* c, int32_t lines) {
  // Rows held for the zoom decode live at the start of this same block, so they must be given up
  // before it is laid out differently.
  MCodecDropCarry(c);
  int32_t cap = 0;
  MCodecGetProp(c->comp, MCODEC_PROP_CAPABILITY, &cap, 4);
  MCodecConvBuffer& b = c->conv;
  if (cap == 4) {
    MRECT area;
    int32_t sizes[3], pitches[3];
    MRESULT rc = MCodecGetProp(c->comp, MCODEC_PROP_SOURCE_REGION, &area, 16);
    if (!rc) rc = MCodecGetProp(c->comp, MCODEC_PROP_PLANE_SIZES, sizes, 12);
    if (!rc) rc = MCodecGetProp(c->comp, MCODEC_PROP_PLANE_PITCHES, pitches, 12);
    if (rc) return rc;
    // A negative size would put a later plane pointer in front of the block, even where the sum is
    // still positive.
    if (sizes[0] < 0 || sizes[1] < 0 || sizes[2] < 0) return MRC_UNSUPPORTED;
    if ((rc = growBuffer(c, (int64_t)sizes[0] + sizes[1] + sizes[2]))) return rc;
    b.width = area.right - area.left;
    b.height = area.bottom - area.top;
    b.whole = 1;
    b.plane[0] = b.block;
    b.plane[1] = b.block + sizes[0];
    b.plane[2] = b.plane[1] + sizes[1];
    memcpy(b.pitch, pitches, sizeof pitches);
  } else {
    // A size kept from an earlier call wins; the component is asked only while the width is unset,
    // and the image size is the last resort.
    int32_t wh[2] = {b.width, b.height};
    if (wh[0] <= 0 && MCodecGetProp(c->comp, MCODEC_PROP_OUTPUT_SIZE, wh, 8) != MRC_OK) {
      wh[0] = c->width;
      wh[1] = c->height;
    }
    int32_t bits = c->nativePixel.bits ? (int32_t)c->nativePixel.bits : c->nbits;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes.
    int64_t pitch = ((int64_t)bits * wh[0] + 31) / 32 * 4;
    MRESULT rc = growBuffer(c, pitch * lines);
    if (rc) return rc;
    b.width = wh[0];
    b.height = wh[1];
    b.whole = 0;
    b.plane[0] = b.block;
    b.plane[1] = b.plane[2] = nullptr;
    b.pitch[0] = (int32_t)pitch;
    b.pitch[1] = b.pitch[2] = 0;
  }
  b.prepared = 1;
  return MRC_OK;
}

// Runs once until paletteSet is cleared again. The local palette takes precedence over the general
// one, and without either the context is left alone.
void handPalette(MCODEC* c) {
  if (c->conv.paletteSet) return;
  c->conv.paletteSet = 1;
  const uint8_t* pal = c->localPalette ? c->localPalette : c->palette;
  if (!pal) return;
  MCC_SetPalette(c->cc, pal, nullptr);
  if (c->localPalette) MCC_SetbTransColorGif(c->cc, (uint32_t)c->gifTrans);
  if (c->fileType == MFILEFORMAT_GIF) MCC_SetbTransColorGif(c->cc, (uint32_t)c->gifTrans);
  if (c->gifTrans) MCC_SetdwTransColorGif(c->cc, c->gifIndex);
}

// One component call fills the whole region, which is then adjusted and converted in one go. The
// outputs are written only on success.
MRESULT wholeArea(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* first, int32_t* count) {
  MCodecConvBuffer& b = c->conv;
  int32_t f = 0, n = 1;
  MRESULT rc = MCodecDecScanlines(c->comp, b.plane, b.pitch, &f, &n);
  if (rc) return rc;
  // The row count comes from the component, so it is capped to the rows the buffer was laid out
  // for.
  if (n > b.height) n = b.height;
  // Must come before the conversion, since the offsets are looked up by native luma.
  MCodecAdjustChroma(c, b.plane, b.pitch, b.width, n);
  MRECT r = {0, 0, b.width, n};
  rc = MCC_Process(c->cc, plane, &r, pitch, 0, b.plane, b.pitch);
  // Released even when the conversion failed. Clearing prepared makes the next call run
  // InitMemory, which replaces the stale plane pointers.
  if (b.capacity > kKeepBytes) {
    MMgrFree(c->mmgr, b.block);
    b.block = nullptr;
    b.capacity = 0;
    b.prepared = 0;
  }
  if (rc) return rc;
  *first = f;
  *count = n;
  return MRC_OK;
}

// Decodes and converts one row at a time through a single-row buffer. On an error, count holds the
// rows finished before it and first stays untouched.
MRESULT lineByLine(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* first, int32_t* count) {
  MCodecConvBuffer& b = c->conv;
  int32_t want = *count, done = 0, firstRow = -1;
  for (; done < want; ++done) {
    // Pixels the component does not write then read as zero instead of showing the previous row.
    memset(b.plane[0], 0, (size_t)b.pitch[0]);
    int32_t f = 0, n = 1;
    MRESULT rc = MCodecDecScanlines(c->comp, b.plane, b.pitch, &f, &n);
    if (rc) {
      *count = done;
      return rc;
    }
    if (firstRow < 0) firstRow = f;
    // Each return of row 0 starts a pass. With pass starting at 0, the second such row switches
    // the fill mode, which then stays on for the rows that follow.
    if (c->passes && f == 0 && ++c->pass == 2) MCC_SetFillMode(c->cc, 1);
    uint8_t* dst[3] = {plane[0] + (intptr_t)done * pitch[0], nullptr, nullptr};
    MRECT r = {0, 0, b.width, 1};
    // Icons in this output colour are converted together with their mask row; if the component
    // gives none, the ordinary conversion is used.
    if (c->fileType == MFILEFORMAT_ICO && c->output == 37) {
      uint8_t* mask[3] = {nullptr, nullptr, nullptr};
      int32_t maskPitch[3] = {0, 0, 0};
      if (MCodecGetProp(c->comp, MCODEC_PROP_ICON_MASK, mask, (int32_t)sizeof mask) == MRC_OK && mask[0])
        rc = MCC_Process_ICO(c->cc, dst, &r, pitch, 0, b.plane, b.pitch, mask, maskPitch);
      else
        rc = MCC_Process(c->cc, dst, &r, pitch, 0, b.plane, b.pitch);
    } else {
      rc = MCC_Process(c->cc, dst, &r, pitch, 0, b.plane, b.pitch);
    }
    if (rc) {
      *count = done;
      return rc;
    }
  }
  *first = firstRow < 0 ? 0 : firstRow;
  *count = done;
  return MRC_OK;
}

}  // namespace

// Works in place, so it must run just once per decoded block. With h = v = 2, chroma sample 3 of
// chroma row 1 takes its offset from luma column 6 of row 2; a sample of 10 with offset -20 is
// clamped to 0.
void MCodecAdjustChroma(MCODEC* c, uint8_t* plane[3], const int32_t pitch[3], int32_t width,
                        int32_t rows) {
  if (!c->uTable && !c->vTable) return;
  MCOLORID_OLD n = c->native;
  if (n != 15 && n != 19 && n != 20 && n != 21) return;
  int32_t h = c->nh, v = c->nv;
  for (int32_t cy = 0, y = 0; y < rows; ++cy, y += v) {
    const uint8_t* luma = plane[0] + (intptr_t)y * pitch[0];
    for (int q = 1; q <= 2; ++q) {
      const int32_t* table = q == 1 ? c->uTable : c->vTable;
      if (!table) continue;
      uint8_t* row = plane[q] + (intptr_t)cy * pitch[q];
      for (int32_t i = 0; i < width / h; ++i) {
        int32_t value = row[i] + table[luma[i * h]];
        row[i] = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
}

MRESULT MOld_DecodeScanlines(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                             int32_t* count) {
  if (!c || !plane || !pitch || !first || !count || !plane[0]) return MRC_INVALID_PARAM;
  if (!c->comp || !c->decoding) return MRC_ALREADY_EXISTS;
  // Without a conversion context the native rows go straight into the caller's planes, and the
  // chroma tables are applied there.
  if (!c->cc) {
    MRESULT rc = MCodecDecScanlines(c->comp, plane, pitch, first, count);
    if (rc == MRC_OK && c->nplanes == 3) {
      MRECT area;
      int32_t width = c->width;
      // The planes hold just the component's region, so its width bounds the adjustment; the image
      // width serves when no region is reported.
      if (MCodecGetProp(c->comp, MCODEC_PROP_SOURCE_REGION, &area, 16) == MRC_OK)
        width = area.right - area.left;
      MCodecAdjustChroma(c, plane, pitch, width, *count);
    }
    return rc;
  }
  handPalette(c);
  // The component's region may have changed since the last call.
  if (!c->conv.prepared || c->conv.whole) {
    MRESULT rc = InitMemory(c, 1);
    if (rc) return rc;
  }
  return c->conv.whole ? wholeArea(c, plane, pitch, first, count)
                       : lineByLine(c, plane, pitch, first, count);
}

MRESULT MCodec_DecodeScanlines(MCODEC* c, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                               int32_t* count) {
  if (!c || !plane || !pitch || !first || !count || !plane[0]) return MRC_INVALID_PARAM;
  // The zoom path is not given first, so the caller's value stays as it was.
  if (c->regionMode) return MCodecZoomDecode(c, plane, pitch, count);
  return MOld_DecodeScanlines(c, plane, pitch, first, count);
}

MRESULT MCodec_DecodeData(MCODEC* c, double zoom, const MRECT* rect, uint8_t* dst, int32_t dstPitch) {
  // Written as !(zoom > 0) so that a NaN is refused too; a zoom of exactly 1 is accepted.
  if (!c || !c->comp || !c->decoding || !(zoom > 0) || zoom > 1) return MRC_ALREADY_EXISTS;
  if (!dst || dstPitch <= 0) return MRC_INVALID_PARAM;
  return MCodecZoomData(c, zoom, rect, dst, dstPitch);
}
