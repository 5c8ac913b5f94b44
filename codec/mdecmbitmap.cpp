// Decoder component of a bitmap already in memory: "decoding" copies a
// rectangle of the bitmap, or of a list of horizontal strips that together
// form it, into the caller's planes.
#include <string.h>

#include "codec/mcodecint.h"
#include "platform/mcolor.h"

namespace {

// State of one decoder. source is borrowed from the caller, so the descriptors and their pixels
// must stay valid while the decoder is in use; null means that s_Init has not succeeded, and the
// property and scanline calls then refuse. s_Init derives the layout from the colour id,
// setStripList can replace source with strips of the same total size, and s_DecScanlines copies
// region from whichever is current.
struct BitmapDecoder {
  MCODEC_COMPONENT base;
  const MBITMAP* source;  // the bitmap, or the first strip of the list
  int32_t stripCount;
  int32_t stripList;
  int32_t width, height;
  int32_t bits;  // per pixel of plane 0
  MMGR* mmgr;
  MRECT region;
  int32_t hSub, vSub, planes, chromaBytes;
  MCODEC_COMPONENT_OPS opsTable;
};

// setStripList divides a byte count by this size to get the number of strips, so a descriptor of
// another size has to stop the build.
constexpr int32_t kStripRecord = (int32_t)sizeof(MBITMAP);
static_assert(kStripRecord == 36, "a strip record is nine words");

int32_t ceilDiv(int32_t a, int32_t b) { return (int32_t)(((int64_t)a + b - 1) / b); }

// Planes the copy fills: plane 0, and the chroma planes of planar layouts
// (semi-planar layouts keep both chroma components in plane 1).
int32_t chromaPlanes(const BitmapDecoder* b) {
  if (b->planes < 3) return 0;
  return b->chromaBytes == 2 ? 1 : 2;
}

// Compares with the colour id, width and layout stored in b, which must be set before the call.
// The pitch is checked in bits to cover sub-byte pixels: for a 1-bit row 9 pixels wide, a pitch of
// 1 fails and 2 passes.
bool validBitmap(const MBITMAP* m, const BitmapDecoder* b, int32_t minHeight) {
  if (m->colorID != b->source->colorID || m->width < b->width || m->height < minHeight) return false;
  if (!m->plane[0] || m->pitch[0] <= 0) return false;
  if ((int64_t)m->pitch[0] * 8 < (int64_t)b->width * b->bits) return false;
  for (int32_t q = 1; q <= chromaPlanes(b); ++q) {
    int32_t cols = ceilDiv(b->width, b->hSub) * b->chromaBytes;
    if (!m->plane[q] || m->pitch[q] < cols) return false;
  }
  return true;
}

MRESULT s_Init(MHandle comp, void* input) {
  BitmapDecoder* b = (BitmapDecoder*)comp;
  const MBITMAP* m = (const MBITMAP*)input;
  if (!b || !m) return MRC_INVALID_PARAM;
  int32_t h = 1, v = 1, bits = 0, planes = 0, chroma = 1;
  MRESULT rc = MdUtilsFormatColorIDEx(m->colorID, &h, &v, &bits, &planes, &chroma);
  if (rc) return rc;
  if (m->width <= 0 || m->height <= 0) return MRC_INVALID_PARAM;
  b->source = m;
  b->width = m->width;
  b->height = m->height;
  b->bits = bits;
  b->hSub = h;
  b->vSub = v;
  b->planes = planes;
  b->chromaBytes = chroma;
  if (!validBitmap(m, b, m->height)) {
    // source had to be set before the check, since validBitmap reads the colour id through it.
    // Clearing it makes the later calls refuse a decoder whose start failed.
    b->source = nullptr;
    return MRC_INVALID_PARAM;
  }
  b->stripCount = 1;
  b->stripList = 0;
  b->region = {0, 0, b->width, b->height};
  return MRC_OK;
}

MRESULT s_Destroy(MHandle comp) {
  if (!comp) return MRC_INVALID_PARAM;
  return MCodecDestroyObject((BitmapDecoder*)comp);
}

MRESULT s_GetTypeID(MHandle, uint32_t* id) {
  if (!id) return MRC_INVALID_PARAM;
  *id = MCODEC_ID_MBITMAP_DECODER;
  return MRC_OK;
}

MRESULT s_GetVersionInfo(MHandle, int32_t* major, int32_t* minor, int32_t* build, char* text,
                         int32_t length) {
  return MCodecVersionInfo(major, minor, build, text, length);
}

MRESULT s_GetProp(MHandle comp, uint32_t id, void* buffer, int32_t size) {
  BitmapDecoder* b = (BitmapDecoder*)comp;
  if (!b || !buffer) return MRC_INVALID_PARAM;
  if (!b->source) return MRC_ALREADY_EXISTS;
  int32_t v[2] = {0, 0};
  int32_t want = 4;
  const void* from = v;
  switch (id) {
    case MCODEC_PROP_CAPABILITY: v[0] = 4; break;
    case MCODEC_PROP_IMAGE_SIZE:
    case MCODEC_PROP_OUTPUT_SIZE:
      v[0] = b->width;
      v[1] = b->height;
      want = 8;
      break;
    case MCODEC_PROP_BITS_PER_PIXEL: v[0] = b->bits; break;
    case MCODEC_PROP_SOURCE_REGION:
      from = &b->region;
      want = 16;
      break;
    case MCODEC_PROP_NATIVE_COLOR: v[0] = (int32_t)MdUtilsNewColorID2Old(b->source->colorID); break;
    default: return MRC_INVALID_PARAM;
  }
  if (size != want) return MRC_INVALID_PARAM;
  memcpy(buffer, from, (size_t)want);
  return MRC_OK;
}

// An empty rectangle is accepted and later copies nothing. The left edge must fall on a byte
// because s_DecScanlines copies bytes without shifting: with 4-bit pixels left = 2 is 8 bits and
// passes, left = 3 is 12 bits and fails. The right edge is free.
MRESULT setRegion(BitmapDecoder* b, const void* buffer) {
  MRECT r;
  memcpy(&r, buffer, 16);
  if (r.left < 0 || r.top < 0 || r.right > b->width || r.bottom > b->height) return MRC_INVALID_PARAM;
  if (r.right < r.left || r.bottom < r.top) return MRC_INVALID_PARAM;
  // Sub-byte pixels start on a byte.
  if (((int64_t)r.left * b->bits) % 8 != 0) return MRC_INVALID_PARAM;
  b->region = r;
  return MRC_OK;
}

MRESULT setStripList(BitmapDecoder* b, void* buffer, int32_t size) {
  if (!buffer || size % kStripRecord != 0) return MRC_INVALID_PARAM;
  int32_t count = size / kStripRecord;
  const MBITMAP* strips = (const MBITMAP*)buffer;
  // Equal strips, each a whole number of chroma rows high.
  if (count < 1 || b->height % count != 0) return MRC_INVALID_PARAM;
  // A height of 480 in 4 strips gives 120 rows each. In 32 strips it gives 15, refused when vSub
  // is 2, because a chroma row would then span two strips.
  int32_t s = b->height / count;
  if (s % b->vSub != 0) return MRC_INVALID_PARAM;
  for (int32_t i = 0; i < count; ++i)
    if (!validBitmap(&strips[i], b, s)) return MRC_INVALID_PARAM;
  // Nothing is stored until each strip has passed, so a refused list leaves the former source in
  // place. Width and height do not change, so the region stays valid.
  b->source = strips;
  b->stripCount = count;
  b->stripList = 1;
  return MRC_OK;
}

MRESULT s_SetProp(MHandle comp, uint32_t id, void* buffer, int32_t size) {
  BitmapDecoder* b = (BitmapDecoder*)comp;
  if (!b || size < 4) return MRC_INVALID_PARAM;
  if (!b->source) return MRC_ALREADY_EXISTS;
  switch (id) {
    case MCODEC_PROP_SOURCE_REGION:
      if (size != 16 || !buffer) return MRC_INVALID_PARAM;
      return setRegion(b, buffer);
    case MCODEC_PROP_OUTPUT_SIZE: {
      if (size != 8 || !buffer) return MRC_INVALID_PARAM;
      int32_t wh[2];
      memcpy(wh, buffer, 8);
      // Nothing is scaled here, so the caller can only confirm the bitmap's own size.
      return wh[0] == b->width && wh[1] == b->height ? MRC_OK : MRC_UNSUPPORTED;
    }
    case MCODEC_PROP_CAPABILITY:
    case MCODEC_PROP_IMAGE_SIZE:
    case MCODEC_PROP_BITS_PER_PIXEL:
      return MRC_UNSUPPORTED;
    case MCODEC_PROP_STRIP_LIST: return setStripList(b, buffer, size);
    default: return MRC_INVALID_PARAM;
  }
}

// Source row y of plane q (chroma rows count in chroma units).
const uint8_t* sourceRow(const BitmapDecoder* b, int32_t q, int32_t y) {
  int32_t unit = q ? b->vSub : 1;
  // For height 8 in two strips and vSub 2 a chroma strip has 2 rows, so chroma row 3 is row 1 of
  // strip 1. A single bitmap must skip the division: height 5 gives s = 2 but chroma rows 0 to 2,
  // and row 2 would be looked up in a second strip that does not exist.
  int32_t s = (b->height / b->stripCount) / unit;  // rows of the plane per strip
  int32_t strip = b->stripList ? y / s : 0;
  int32_t row = b->stripList ? y % s : y;
  const MBITMAP& m = b->source[strip];
  return m.plane[q] + (ptrdiff_t)row * m.pitch[q];
}

MRESULT s_DecScanlines(MHandle comp, uint8_t* plane[3], int32_t pitch[3], int32_t*, int32_t*) {
  BitmapDecoder* b = (BitmapDecoder*)comp;
  if (!b || !plane || !pitch) return MRC_INVALID_PARAM;
  if (!b->source) return MRC_ALREADY_EXISTS;
  const MRECT& r = b->region;
  int32_t extra = chromaPlanes(b);
  for (int32_t q = 0; q <= extra; ++q)
    if (!plane[q] || pitch[q] <= 0) return MRC_INVALID_PARAM;
  if (r.right <= r.left || r.bottom <= r.top) return MRC_OK;
  int64_t start = (int64_t)r.left * b->bits / 8;
  // The right edge is rounded up to a whole byte: 1-bit columns 8 up to 21 start at byte 1 and
  // take 28 / 8 - 1 = 2 bytes, including the bits past the edge.
  int64_t bytes = ((int64_t)r.right * b->bits + 7) / 8 - start;
  for (int32_t y = r.top; y < r.bottom; ++y)
    memcpy(plane[0] + (ptrdiff_t)(y - r.top) * pitch[0], sourceRow(b, 0, y) + start, (size_t)bytes);
  // Chroma edges are rounded outward so that each luma pixel keeps its chroma sample: columns 3 up
  // to 8 with hSub 2 take samples 1, 2 and 3.
  int32_t c0 = r.left / b->hSub, c1 = ceilDiv(r.right, b->hSub);
  int32_t y0 = r.top / b->vSub, y1 = ceilDiv(r.bottom, b->vSub);
  size_t cbytes = (size_t)(c1 - c0) * b->chromaBytes;
  for (int32_t q = 1; q <= extra; ++q)
    for (int32_t y = y0; y < y1; ++y)
      memcpy(plane[q] + (ptrdiff_t)(y - y0) * pitch[q], sourceRow(b, q, y) + c0 * b->chromaBytes,
             cbytes);
  return MRC_OK;
}

}  // namespace

MRESULT MDecoder_MBitmapCreate(KOMG_HMGR mgr, void** object) {
  return MCodecCreateObject<BitmapDecoder>(
      mgr, object,
      MCodecComponentOps(s_Init, s_Destroy, s_GetTypeID, s_GetVersionInfo, s_GetProp, s_SetProp,
                         s_DecScanlines));
}
