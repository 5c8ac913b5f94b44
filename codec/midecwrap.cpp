// Decoder object over the older codec object, for file types other than
// JPEG and bitmaps in memory: properties in new colour ids, lines, and the
// expansion of palette indices into the caller's buffer.
#include <string.h>

#include "codec/midecint.h"

namespace {

constexpr uint32_t kPropExpand = 4870;
constexpr uint32_t kPropFrameWord10 = 16385;
constexpr uint32_t kPropFrameWord12 = 16386;
constexpr uint32_t kPropFrameRegion = 4110;

// SWF and SVG colour ids pass through unchanged in both directions; every other type has them
// converted between the old and new numbering.
bool convertsIds(const MIDEC* d) {
  return d->fileType != MFILEFORMAT_SWF && d->fileType != MFILEFORMAT_SVG;
}

// Entry e holds blue, green, red and a fourth byte, in that order. A colour not handled here
// leaves the pixel as it was.
void putPixel(uint8_t* out, int32_t x, MCOLORID colour, const uint8_t* e) {
  uint8_t b = e[0], g = e[1], r = e[2], x4 = e[3];
  switch (colour) {
    case MCOLORID_RGB565: {
      // Keeps the top 5, 6 and 5 bits: red 64, green 128, blue 255 give 8 << 11 | 32 << 5 | 31 =
      // 0x441F.
      uint16_t v = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      memcpy(out + x * 2, &v, 2);
      return;
    }
    case MCOLORID_RGB888: {
      uint8_t* p = out + x * 3;
      p[0] = b, p[1] = g, p[2] = r;
      return;
    }
    default: break;
  }
  uint8_t* p = out + x * 4;
  // These two layouts get a constant 255 as fourth byte, while the other 32-bit ones carry over
  // the palette entry's own.
  if (colour == MCOLORID_ABGR8888 || colour == MCOLORID_XBGR8888) p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  else if (colour == MCOLORID_ARGB8888 || colour == MCOLORID_XRGB8888) p[0] = b, p[1] = g, p[2] = r, p[3] = x4;
  else if (colour == MCOLORID_RGBA8888) p[0] = x4, p[1] = b, p[2] = g, p[3] = r;
  else if (colour == MCOLORID_BGRA8888) p[0] = x4, p[1] = r, p[2] = g, p[3] = b;
}

// Line `line` of 8-bit indices into the caller's record.
void expandLine(MIDEC* d, const uint8_t* indices, int32_t line) {
  const MIDecExpand& e = d->expand;
  if (!e.buffer || line < 0 || line >= e.limit) return;
  uint8_t palette[1024];
  // The palette is read again for each line; if that fails the line stays unwritten and the caller
  // is not told.
  if (MCodec_GetProp(d->old, MCODEC_PROP_PALETTE, palette, 1024)) return;
  MCODEC_GIF_FRAME frame;
  // Width and transparency come from the last MCODEC_PROP_GIF_FRAME answer kept by
  // MIDec_Wrapper_GetProp, so that property has to be read before a frame's lines are decoded.
  memcpy(&frame, d->frame, sizeof frame);
  int32_t n = e.count < frame.width ? e.count : frame.width;
  uint8_t* out = e.buffer + (intptr_t)line * e.pitch;
  for (int32_t x = 0; x < n; ++x) {
    // A transparent pixel is skipped, so what the buffer already holds there shows through.
    if (frame.transparent && indices[x] == (uint32_t)frame.transIndex) continue;
    putPixel(out, x, (MCOLORID)e.colour, palette + indices[x] * 4);
  }
}

}  // namespace

MRESULT MIDecWrappedScanlines(MIDEC* d, uint8_t* plane[3], int32_t pitch[3], int32_t* first,
                              int32_t* count) {
  MRESULT rc = MOld_DecodeScanlines(d->old, plane, pitch, first, count);
  if (rc || !d->expandOn) return rc;
  for (int32_t k = 0; k < *count; ++k) expandLine(d, plane[0] + (intptr_t)k * pitch[0], *first + k);
  return MRC_OK;
}

MRESULT MIDec_Wrapper_GetProp(MIDEC* d, uint32_t id, void* buffer, int32_t size) {
  switch (id) {
    case MCODEC_PROP_OUTPUT_COLOR:
    case MCODEC_PROP_NATIVE_COLOR: {
      if (size != 4) return MRC_INVALID_PARAM;
      uint32_t v = 0;
      MRESULT rc = id == MCODEC_PROP_OUTPUT_COLOR ? MOld_GetProp(d->old, id, &v, 4)
                                                  : MCodec_GetProp(d->old, id, &v, 4);
      if (rc) return rc;
      // Only values below 0x100 are taken for old ids; larger ones are returned as they are.
      if (convertsIds(d) && v < 0x100) v = MdUtilsOldColorID2New(v);
      memcpy(buffer, &v, 4);
      return MRC_OK;
    }
    case MCODEC_PROP_OUTPUT_REGION:
      if (!convertsIds(d)) {
        if (size != 16) return MRC_INVALID_PARAM;
        int32_t wh[2] = {0, 0};
        MRESULT rc = MOld_GetProp(d->old, MCODEC_PROP_OUTPUT_SIZE, wh, 8);
        MRECT r = {0, 0, wh[0], wh[1]};
        memcpy(buffer, &r, 16);
        return rc;
      }
      break;
    case kPropFrameRegion:
      MOld_GetProp(d->old, id, buffer, size);
      return MRC_OK;
    case MCODEC_PROP_GIF_FRAME: {
      MRESULT rc = MOld_GetProp(d->old, id, buffer, size);
      // Only an answer of the full size is kept; expandLine and the two frame word properties read
      // this copy.
      if (rc == MRC_OK && size == (int32_t)sizeof d->frame) memcpy(d->frame, buffer, sizeof d->frame);
      return rc;
    }
    case kPropFrameWord10:
    case kPropFrameWord12: {
      if (size != 4) return MRC_INVALID_PARAM;
      uint16_t w;
      memcpy(&w, d->frame + (id == kPropFrameWord10 ? 10 : 12), 2);
      int32_t v = w;
      memcpy(buffer, &v, 4);
      return MRC_OK;
    }
    default: break;
  }
  return MOld_GetProp(d->old, id, buffer, size);
}

MRESULT MIDec_Wrapper_SetProp(MIDEC* d, uint32_t id, void* buffer, int32_t size) {
  if (id == MCODEC_PROP_OUTPUT_COLOR) {
    if (size != 4) return MRC_INVALID_PARAM;
    uint32_t v;
    memcpy(&v, buffer, 4);
    if (convertsIds(d)) v = MdUtilsNewColorID2Old(v);
    return MOld_SetProp(d->old, id, &v, 4);
  }
  if (id == kPropExpand) {
    if (size != (int32_t)sizeof(MIDecExpand)) return MRC_INVALID_PARAM;
    // The record is copied but its buffer is not, so that memory must outlive the decoding. A
    // later record with a null buffer stops the writing.
    memcpy(&d->expand, buffer, sizeof d->expand);
    d->expandOn = 1;
    return MRC_OK;
  }
  return MOld_SetProp(d->old, id, buffer, size);
}
