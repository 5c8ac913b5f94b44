// Strip conversion through a post-process handle, with a grid-aligned
// scratch block for strips that start off the output's chroma grid.
#include "codec/mdppstrip.h"

#include <string.h>

namespace {

struct Layout {
  int32_t h = 1, v = 1, bits = 8, planes = 1, cb = 1;
  bool semi() const { return planes == 3 && cb == 2; }
  bool packed() const { return planes == 1 && h == 2; }  // 4:2:2 in one plane
};

int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Packed 4:2:2 rows from an area starting `dx` pixels to the left: each
// luma byte moved alone (at yOff and yOff + 2 of a pair), the chroma of the
// caller's pair taken from the area's pair holding its first pixel. A
// caller's row holds whole pairs.
void copyPacked(const uint8_t* from, uint8_t* to, int32_t dx, int32_t w, int32_t yOff) {
  int32_t cOff = 1 - yOff;
  for (int32_t x = 0; x < w; ++x) {
    int32_t ax = dx + x;
    to[(x / 2) * 4 + yOff + (x & 1) * 2] = from[(ax / 2) * 4 + yOff + (ax & 1) * 2];
    if (!(x & 1)) {
      to[(x / 2) * 4 + cOff] = from[(ax / 2) * 4 + cOff];
      to[(x / 2) * 4 + cOff + 2] = from[(ax / 2) * 4 + cOff + 2];
    }
  }
}

}  // namespace

namespace {

Layout layoutOf(MCOLORID out) {
  Layout l;
  MdUtilsFormatColorIDEx(out, &l.h, &l.v, &l.bits, &l.planes, &l.cb);
  // Packed YUV describes plane 0 only; its pairs share chroma.
  if ((out >> 28) == 5 && !(out & 0x800)) {
    l.h = (int32_t)((out >> 4) & 0xF) + 1;
    l.v = (int32_t)(out & 0xF) + 1;
  }
  return l;
}

}  // namespace

MRECT MdStripCells(MCOLORID out, int32_t srcCellW, int32_t srcCellH, const MRECT& rect, int32_t outW,
                   int32_t outH) {
  Layout l = layoutOf(out);
  int32_t gw = l.planes == 3 || l.packed() ? l.h : 1, gh = l.planes == 3 || l.packed() ? l.v : 1;
  // The converter's split handle sends the pixels outside the rectangle's
  // 2-aligned part through its per-pixel routine, which gives a pair of
  // shared chroma its second pixel's sample where the group routines give
  // the first's: any halved chroma, across or down, takes cells of 2 x 2
  // pixels, so a strip's rows and columns go through the routines the
  // whole picture's do. Wider or taller groups keep their own side.
  if (gw * gh > 1) {
    if (gw < 2) gw = 2;
    if (gh < 2) gh = 2;
  }
  // Cells whole on both grids: the least common multiple (a source cell
  // of 3 against an output cell of 2 takes 6, not 3, which would start
  // the output's cells on an odd row).
  auto lcm = [](int32_t a, int32_t b) {
    int32_t x = a, y = b;
    while (y) {
      const int32_t t = x % y;
      x = y;
      y = t;
    }
    return a / x * b;
  };
  if (srcCellW > 1) gw = lcm(gw, srcCellW);
  if (srcCellH > 1) gh = lcm(gh, srcCellH);
  auto up = [](int32_t v, int32_t g, int32_t limit) {
    int32_t r = ceilDiv(v, g) * g;
    return r < limit ? r : limit;
  };
  return {rect.left - rect.left % gw, rect.top - rect.top % gh, up(rect.right, gw, outW), up(rect.bottom, gh, outH)};
}

MRESULT MdConvertStrip(MMGR* mmgr, const MPP_HANDLE* h, MCOLORID out, const MRECT& rect, const MRECT& cells,
                       const MRECT& pic, uint8_t* const plane[3], const int32_t pitch[3], uint8_t* const src[3],
                       const int32_t srcPitch[3]) {
  Layout l = layoutOf(out);
  uint8_t* sp[3] = {src[0], src[1], src[2]};
  int32_t spitch[3] = {srcPitch[0], srcPitch[1], srcPitch[2]};
  // Whole chroma cells: a cell's chroma then comes from all its pixels, as
  // in one call over the whole picture, whatever rows the strip holds.
  const MRECT& a = cells;
  if (a.left == rect.left && a.top == rect.top && a.right == rect.right && a.bottom == rect.bottom) {
    uint8_t* dst[3] = {plane[0], plane[1], plane[2]};
    int32_t dpitch[3] = {pitch[0], pitch[1], pitch[2]};
    MdPpPlanes(out, dst, dpitch);
    MPOINT at = {rect.left, rect.top};
    return MPProcessEx(h, dst, &at, &rect, dpitch, sp, spitch);
  }
  // Generated routines may write whole blocks of pixels past the right
  // edge: rows get 16 pixels of slack.
  int32_t aw = ceilDiv(a.right - a.left, 16) * 16 + 16, ah = ceilDiv(a.bottom - a.top, l.v) * l.v;
  int32_t p0 = l.packed() ? aw * 2 : (int32_t)(((int64_t)aw * l.bits + 7) / 8);
  int32_t cw = aw / l.h * l.cb, cr = ah / l.v;
  int64_t total = (int64_t)p0 * ah + (l.planes == 3 ? (l.semi() ? 1 : 2) * (int64_t)cw * cr : 0);
  if (total > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* block = (uint8_t*)MMgrAlloc(mmgr, (int32_t)total);
  if (!block) return MRC_NO_MEMORY;
  uint8_t* tmp[3] = {block, block + (intptr_t)p0 * ah, nullptr};
  int32_t tpitch[3] = {p0, cw, cw};
  if (l.planes == 3 && !l.semi()) tmp[2] = tmp[1] + (intptr_t)cw * cr;
  uint8_t* dst[3] = {tmp[0], tmp[1], tmp[2]};
  int32_t dpitch[3] = {tpitch[0], tpitch[1], tpitch[2]};
  MdPpPlanes(out, dst, dpitch);
  MPOINT at = {a.left, a.top};
  MRESULT rc = MPProcessEx(h, dst, &at, &a, dpitch, sp, spitch);
  int32_t w = rect.right - rect.left, rows = rect.bottom - rect.top;
  int32_t dx = rect.left - a.left, dy = rect.top - a.top;
  for (int32_t y = 0; !rc && y < rows; ++y) {
    const uint8_t* from = tmp[0] + (intptr_t)(dy + y) * p0;
    uint8_t* to = plane[0] + (intptr_t)y * pitch[0];
    if (l.packed()) copyPacked(from, to, dx, w, ((out >> 8) & 7) >= 4 ? 1 : 0);
    else memcpy(to, from + (intptr_t)dx * l.bits / 8, (size_t)w * l.bits / 8);
  }
  // Every chroma row and sample the strip touches, from the cells'.
  int32_t chromaPlanes = l.planes != 3 ? 0 : l.semi() ? 1 : 2;
  int32_t c0 = rect.top / l.v, crows = ceilDiv(rect.bottom, l.v) - c0;
  int32_t x0 = rect.left / l.h, cbytes = (ceilDiv(rect.right, l.h) - x0) * l.cb;
  // Never past the caller's picture: its chroma rows and samples counted
  // from its own top-left (one fewer than the grid's when it starts off it).
  int32_t picRows = ceilDiv(pic.bottom - pic.top, l.v) - (rect.top - pic.top) / l.v;
  int32_t picBytes = (ceilDiv(pic.right - pic.left, l.h) - (rect.left - pic.left) / l.h) * l.cb;
  if (crows > picRows) crows = picRows;
  if (cbytes > picBytes) cbytes = picBytes;
  int32_t tx = (x0 - a.left / l.h) * l.cb, ty = c0 - a.top / l.v;
  for (int q = 1; !rc && q <= chromaPlanes; ++q)
    for (int32_t y = 0; y < crows; ++y)
      memcpy(plane[q] + (intptr_t)y * pitch[q], tmp[q] + (intptr_t)(ty + y) * cw + tx, (size_t)cbytes);
  MMgrFree(mmgr, block);
  return rc;
}

void MdPpPlanes(MCOLORID id, uint8_t* p[3], int32_t pitch[3]) {
  if ((id >> 28) != 7) return;
  uint8_t* uv = p[1];
  const bool vFirst = (id & 0xF) == 2 || (id & 0xF) == 4;
  p[1] = vFirst ? uv + 1 : uv;
  p[2] = vFirst ? uv : uv + 1;
  pitch[2] = pitch[1];
}
