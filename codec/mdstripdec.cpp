// Strip source decoding and conversion shared by the decoder object and
// the older codec object's zoom decode.
#include "codec/mdstripdec.h"

#include <string.h>

#include "codec/mdppstrip.h"
#include "codec/mdregionint.h"

// handle is not destroyed in its own right: it only points to what own holds or what the wrapper
// gave out.
MdStripHandle::~MdStripHandle() {
  if (wrapper) MdPPWrapperDestroy(wrapper);
  if (own) MPPDestroy(own);
}

int32_t MdStripSmoothing(int32_t mode, const MPP_FORMAT& dst, const MPP_FORMAT& src) {
  if (mode != 8) return mode;
  // Ten times the output's pixels against eight times the source's keeps the 0.8 test in whole
  // numbers, and the casts keep the products in 64 bits. 1000 x 800 from 1000 x 1000 is exactly
  // 0.8, not below it, and gives 1.
  return (int64_t)dst.width * dst.height * 10 < (int64_t)src.width * src.height * 8 ? 2 : 1;
}

MRESULT MdStripHandleCreate(KOMG_HMGR mgr, const MPP_FORMAT& dst, const MPP_FORMAT& src, int32_t smoothing,
                            int32_t orientation, int32_t alpha, MdStripHandle* h) {
  MPP_FORMAT d = dst, s = src;
  MPP_PARAM p;
  memset(&p, 0, sizeof p);
  p.smoothing = smoothing;
  p.orientation = orientation;
  p.mode = MPP_MODE_SPLIT;
  p.alpha = alpha;
  if (p.alpha != 255) {
    MRESULT rc = MPPCreate(&d, &s, &p, &h->own);
    h->handle = h->own;
    return rc;
  }
  return MdPPWrapperCreateEx(mgr, &h->wrapper, &d, &s, &p, &h->handle);
}

int32_t MdHeldRows(const MRECT& have, const MRECT& want) {
  // With the same columns, have rows 0 to 64 and want rows 48 to 112 share 64 - 48 = 16 rows.
  // Differing columns give 0, since the held rows would then start at another pixel.
  if (have.left != want.left || have.right != want.right || want.top < have.top || want.top >= have.bottom)
    return 0;
  return (have.bottom < want.bottom ? have.bottom : want.bottom) - want.top;
}

void MdMoveRows(const MdNative& n, uint8_t* const from[3], const int32_t fromPitch[3], int32_t skip,
                uint8_t* const to[3], const int32_t toPitch[3], int32_t rows) {
  int32_t planes = n.nplanes == 3 ? 3 : 1;
  for (int q = 0; rows > 0 && q < planes; ++q) {
    int32_t v = q ? n.nv : 1;
    // Chroma rounds the skip down and the count up: with nv 2, skip 16 and rows 5, three chroma
    // rows move from row 8. A skip that is a multiple of nv keeps chroma in step with luma.
    int32_t first = skip / v, count = (rows + v - 1) / v;
    size_t bytes = (size_t)(toPitch[q] < fromPitch[q] ? toPitch[q] : fromPitch[q]);
    // Rows go from the top down, so a move towards the start of the same block reads each row
    // before it is overwritten.
    for (int32_t y = 0; y < count; ++y)
      memmove(to[q] + (intptr_t)y * toPitch[q], from[q] + (intptr_t)(first + y) * fromPitch[q], bytes);
  }
}

MRESULT MdDecodeBelowHeld(MCODEC_COMPONENT* comp, const MdNative& n, const MRECT& want, int32_t held,
                          int32_t scale, int32_t imgW, int32_t imgH, uint8_t* const plane[3],
                          const int32_t pitch[3], int32_t* decodedRows) {
  // Everything is held already: the component is not touched and the row count stays.
  if (want.top + held >= want.bottom) return MRC_OK;
  uint8_t* at[3] = {plane[0], plane[1], plane[2]};
  int32_t atPitch[3] = {pitch[0], pitch[1], pitch[2]};
  MRESULT rc = MRC_OK;
  if (held) {
    MRECT below = {want.left, want.top + held, want.right, want.bottom};
    MRECT rest = MdScaleRect(below, scale, imgW, imgH);
    MRECT got;
    if ((rc = MCodecSetProp(comp, MCODEC_PROP_SOURCE_REGION, &rest, 16)) ||
        (rc = MCodecGetProp(comp, MCODEC_PROP_SOURCE_REGION, &got, 16)))
      return rc;
    // The region read back must start exactly at the first row not held and keep the columns, or
    // the new rows would not join those above them.
    if (got.top != want.top + held || got.left != want.left || got.right != want.right) return MRC_UNSUPPORTED;
    at[0] += (intptr_t)held * pitch[0];
    // For 16 held rows and nv 2, luma goes on at row 16 and chroma at row 8.
    for (int q = 1; q < 3; ++q) at[q] += (intptr_t)(held / n.nv) * pitch[q];
  }
  int32_t f = 0, count = 1;
  if ((rc = MCodecDecScanlines(comp, at, atPitch, &f, &count))) return rc;
  *decodedRows += want.bottom - want.top - held;
  return MRC_OK;
}

MRESULT MdConvertHeld(MMGR* mmgr, const MPP_HANDLE* h, MCOLORID out, const MRECT& rect, const MRECT& cells,
                      const MRECT& pic, uint8_t* const plane[3], const int32_t pitch[3], const MdNative& n,
                      const MRECT& held, uint8_t* const buf[3], const int32_t bufPitch[3]) {
  // Source planes addressed at (0, 0) of the decoded picture.
  uint8_t* src[3];
  int32_t spitch[3] = {bufPitch[0], bufPitch[1], bufPitch[2]};
  int32_t cb = chromaBytes(n.id);
  // Moves the start back so that decoded coordinates index the buffer directly: held.top 16,
  // held.left 32, pitch 640 and 8 bits give 10272 bytes. Only pixels inside held may be read
  // through the result.
  src[0] = MPlaneAt(buf[0], -((int64_t)held.top * bufPitch[0] + (int64_t)held.left * (n.nbits / 8)));
  for (int q = 1; q < 3; ++q)
    src[q] = n.nplanes != 3 ? nullptr
                            : MPlaneAt(buf[q], -((int64_t)(held.top / n.nv) * bufPitch[q] + (int64_t)(held.left / n.nh) * cb));
  MdPpPlanes(n.id, src, spitch);
  return MdConvertStrip(mmgr, h, out, rect, cells, pic, plane, pitch, src, spitch);
}

void MdPlanesAtRow(uint8_t* const plane[3], const int32_t pitch[3], int32_t planes, int32_t ov, int32_t top,
                   int32_t from, int32_t to, uint8_t* out[3]) {
  if (ov < 1) ov = 1;
  for (int q = 0; q < 3; ++q) {
    out[q] = plane[q];
    if (!plane[q] || q >= planes) continue;
    // Each end is divided on its own to stay on the picture's chroma grid: from top 0, row 1 to
    // row 2 with ov 2 moves one chroma row, where half of the difference would move none. A
    // smaller to moves the planes back.
    int64_t rows = q ? (to - top) / ov - (from - top) / ov : to - from;
    out[q] += (intptr_t)rows * pitch[q];
  }
}
