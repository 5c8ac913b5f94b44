// Decoding half of the JPEG decoder component: the whole image in one
// sequential pass, or MCU row by MCU row for a region; edge repair; R,G,B
// files interleaved into B,G,R bytes.
#include <string.h>

#include "codec/mdecozqint.h"
#include "codec/mdutilsjpg.h"

namespace {

struct Planes {
  uint8_t* p[3];
  int32_t pitch[3];
};

int32_t planeCount(const JpegDecoder* j) { return j->kind == JPG_SAMPLING_GREY ? 1 : 3; }

// MCU rows [rowFrom, rowEnd) over the decode region's columns, each
// straight into the planes.
int32_t readMcuRows(JpegDecoder* j, Planes pl, int32_t rowFrom, int32_t rowEnd) {
  const MRECT& r = j->region;
  int32_t mw = j->mcuW, mh = j->mcuH, s = j->scale;
  int32_t col = r.left / mw;
  int32_t count = (int32_t)divCeil(r.right, mw) - col;
  int32_t lumaStep = mh / s, chromaStep = lumaStep / j->vSub;
  int32_t n = planeCount(j);
  if (count <= 0) return 0;
  for (int32_t row = rowFrom; row < rowEnd; ++row) {
    JPG_PLANES io = {pl.p, pl.pitch};
    JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, count, col, row, &io};
    int32_t rc = ozqJpgDecoderReadMCUs(j->dec, &req);
    if (rc) return rc;
    pl.p[0] += (ptrdiff_t)lumaStep * pl.pitch[0];
    for (int32_t q = 1; q < n; ++q) pl.p[q] += (ptrdiff_t)chromaStep * pl.pitch[q];
  }
  return 0;
}

// MCU rows of the decode region.
int32_t s_DecoderReadRegion(JpegDecoder* j, const Planes& pl) {
  return readMcuRows(j, pl, j->region.top / j->mcuH, (int32_t)divCeil(j->region.bottom, j->mcuH));
}

int32_t decodeInto(JpegDecoder* j, const Planes& pl) {
  if (j->whole) {
    j->whole = 0;
    Planes copy = pl;
    int32_t first = 0, lines = j->region.bottom - j->region.top;
    return ozqJpgDecoderScanlines(j->dec, copy.p, copy.pitch, &first, &lines);
  }
  return s_DecoderReadRegion(j, pl);
}

void copyColumn(uint8_t* plane, int32_t pitch, int32_t rows, int32_t from, int32_t to) {
  for (int32_t y = 0; y < rows; ++y) plane[(ptrdiff_t)y * pitch + to] = plane[(ptrdiff_t)y * pitch + from];
}

// The planes a decode of the aligned rectangle writes: w x n luma samples
// and, for three planes, chromaW x chromaN chroma samples.
struct EdgeSizes {
  int32_t w, n, h, v;
  bool chroma;
  int32_t chromaW, chromaN;
};

EdgeSizes edgeSizesOf(const JpegDecoder* j) {
  EdgeSizes z;
  z.w = j->aligned.right - j->aligned.left;
  z.n = j->aligned.bottom - j->aligned.top;
  z.h = j->hSub;
  z.v = j->vSub;
  z.chroma = planeCount(j) == 3;
  z.chromaW = z.chroma ? (int32_t)divCeil(z.w, z.h) : 0;
  z.chromaN = z.chroma ? (int32_t)divCeil(z.n, z.v) : 0;
  return z;
}

// What the repair of a rectangle of sizes z does.
struct EdgePlan {
  bool lumaColumn, lumaRow;  // last luma column, row repaired
  int32_t chromaColumn;      // chroma column repaired (from the one before), or -1
  bool chromaRow;            // last chroma row repaired (from the one before)
};

// One rule for every sampling: a luma column or row that covers part of a
// pixel past the image's side takes its neighbour's value, and so does the
// last chroma column (row) with it. A chroma sample that covers only the
// last luma column (row) of an odd side is the file's own sample for that
// edge and is kept. The rule looks at the rectangle alone, never at
// whether another edge is repaired, so a strip decodes its columns as one
// call over the whole picture does.
EdgePlan edgePlanOf(const JpegDecoder* j, const EdgeSizes& z, bool above) {
  EdgePlan p = {false, false, -1, false};
  // Luma samples that cover part of a pixel past the image's side.
  const bool right = (int64_t)j->aligned.right * j->scale > j->width && z.w > 1;
  const bool bottom = (int64_t)j->aligned.bottom * j->scale > j->height && (z.n > 1 || above);
  p.lumaColumn = right;
  p.lumaRow = bottom;
  if (!z.chroma) return p;
  const int32_t last = z.chromaW - 1;  // the last chroma column
  if (last > 0 && right) p.chromaColumn = last;
  const bool chromaRowsLeft = z.chromaN > 1 || above;
  p.chromaRow = chromaRowsLeft && bottom;
  return p;
}

// Output samples of the last column and row that cover part of a pixel or
// a chroma sample take their neighbour's value. Every write stays inside
// the planes of sizes z (w x n luma, ceil(w / h) x ceil(n / v) chroma),
// which both the MCU-aligned planes sized from the plane properties and a
// caller's exact planes hold: no byte of a plane's padding or of the
// memory behind an exact plane is written.
// `above` (may be null) holds the luma and chroma rows just above the
// region, for a region whose last row must repeat a row it does not hold;
// it gets the same column repair as the rows of the region.
void edgeRepair(const EdgeSizes& z, const EdgePlan& plan, const Planes& pl, const Planes* above) {
  if (z.w <= 0 || z.n <= 0) return;
  auto column = [&](int32_t q, int32_t rows, int32_t from, int32_t to) {
    copyColumn(pl.p[q], pl.pitch[q], rows, from, to);
    if (above) copyColumn(above->p[q], above->pitch[q], 1, from, to);
  };
  // Row `from` of plane q into its last row (of `rows`), -1 being the row
  // above the region.
  auto lastRow = [&](int32_t q, int32_t rows, int32_t width) {
    const int32_t from = rows - 2;
    const uint8_t* src = from >= 0 ? pl.p[q] + (ptrdiff_t)from * pl.pitch[q] : above ? above->p[q] : nullptr;
    if (src) memmove(pl.p[q] + (ptrdiff_t)(rows - 1) * pl.pitch[q], src, (size_t)width);
  };
  if (plan.lumaColumn) column(0, z.n, z.w - 2, z.w - 1);
  // Chroma columns are repaired over the rows of whole chroma samples; a
  // part row below them is repaired from the row above it.
  if (plan.chromaColumn > 0 && plan.chromaColumn < z.chromaW)
    for (int32_t q = 1; q < 3; ++q) column(q, z.n / z.v, plan.chromaColumn - 1, plan.chromaColumn);
  if (plan.lumaRow) lastRow(0, z.n, z.w);
  if (plan.chromaRow)
    for (int32_t q = 1; q < 3; ++q) lastRow(q, z.chromaN, z.chromaW);
}

// Whether the bottom repair of the region reads a row above it: the region
// starts below the image's top and is too short to hold the row its last
// luma or chroma row repeats (the last MCU row decoded alone).
bool repairNeedsRowAbove(const JpegDecoder* j) {
  const EdgeSizes z = edgeSizesOf(j);
  if (j->aligned.top <= 0 || z.n <= 0 || z.w <= 0) return false;
  const EdgePlan p = edgePlanOf(j, z, true);
  return (p.lumaRow && z.n == 1) || (p.chromaRow && z.chromaN == 1);
}

// Decodes the MCU row above the region into scratch planes from the
// manager and points `above` at their last luma and chroma rows. The
// caller frees `*scratch`.
int32_t decodeRowAbove(JpegDecoder* j, Planes* above, uint8_t** scratch) {
  int32_t mh = j->mcuH;
  int32_t lumaStep = mh / j->scale, chromaStep = lumaStep / j->vSub;
  int32_t n = planeCount(j);
  if (lumaStep <= 0 || (n == 3 && chromaStep <= 0)) return MRC_UNSUPPORTED;
  int64_t sizes[3] = {(int64_t)lumaStep * j->pitch[0], 0, 0};
  for (int32_t q = 1; q < n; ++q) sizes[q] = (int64_t)chromaStep * j->pitch[q];
  int64_t total = sizes[0] + sizes[1] + sizes[2];
  if (total <= 0 || total > INT32_MAX) return MRC_NO_MEMORY;
  *scratch = (uint8_t*)MMgrAlloc(j->mmgr, (int32_t)total);
  if (!*scratch) return MRC_NO_MEMORY;
  Planes pl;
  uint8_t* at = *scratch;
  for (int32_t q = 0; q < 3; ++q) {
    pl.p[q] = q < n ? at : nullptr;
    pl.pitch[q] = q < n ? j->pitch[q] : 0;
    at += sizes[q];
  }
  int32_t row = j->region.top / mh;
  int32_t rc = readMcuRows(j, pl, row - 1, row);
  if (rc) return rc;
  *above = pl;
  above->p[0] += (ptrdiff_t)(lumaStep - 1) * pl.pitch[0];
  for (int32_t q = 1; q < n; ++q) above->p[q] += (ptrdiff_t)(chromaStep - 1) * pl.pitch[q];
  return 0;
}

// R,G,B files: decode into three scratch planes, then write B,G,R bytes;
// subsampled G and B planes (an Adobe file of transform 0 may subsample
// them as chroma) give each of their samples to the pixels of its cell.
int32_t decodeRgb(JpegDecoder* j, uint8_t* out, int32_t outPitch) {
  int32_t w = j->aligned.right - j->aligned.left, n = j->aligned.bottom - j->aligned.top;
  int64_t aw = j->mcuW * divCeil(w, j->mcuW), ah = j->mcuH * divCeil(n, j->mcuH);
  if (aw * ah * 3 > INT32_MAX) return MRC_NO_MEMORY;
  uint8_t* scratch = (uint8_t*)MMgrAlloc(j->mmgr, (int32_t)(aw * ah * 3));
  if (!scratch) return MRC_NO_MEMORY;
  Planes pl;
  for (int32_t q = 0; q < 3; ++q) {
    pl.p[q] = scratch + q * aw * ah;
    pl.pitch[q] = (int32_t)aw;
  }
  int32_t rc = decodeInto(j, pl);
  const int32_t h = j->hSub, v = j->vSub;
  for (int32_t y = 0; y < n; ++y) {
    uint8_t* o = out + (ptrdiff_t)y * outPitch;
    const uint8_t* r = pl.p[0] + (ptrdiff_t)y * aw;
    const uint8_t* g = pl.p[1] + (ptrdiff_t)(y / v) * aw;
    const uint8_t* b = pl.p[2] + (ptrdiff_t)(y / v) * aw;
    if (h == 1) {
      for (int32_t x = 0; x < w; ++x) {
        o[3 * x] = b[x];
        o[3 * x + 1] = g[x];
        o[3 * x + 2] = r[x];
      }
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      o[3 * x] = b[x / h];
      o[3 * x + 1] = g[x / h];
      o[3 * x + 2] = r[x];
    }
  }
  MMgrFree(j->mmgr, scratch);
  return rc;
}

}  // namespace

MRESULT MDecOzqScanlines(MHandle comp, uint8_t* plane[3], int32_t pitch[3], int32_t* firstLine,
                         int32_t* lineCount) {
  JpegDecoder* j = (JpegDecoder*)comp;
  if (!j || !plane || !pitch || !firstLine || !lineCount) return MRC_INVALID_PARAM;
  if (!j->dec) return MRC_ALREADY_EXISTS;
  int32_t n = j->rgb ? 1 : planeCount(j);
  for (int32_t q = 0; q < n; ++q)
    if (!plane[q] || pitch[q] <= 0) return MRC_INVALID_PARAM;
  int32_t rc;
  if (j->rgb) {
    rc = decodeRgb(j, plane[0], pitch[0]);
  } else {
    Planes pl = {{plane[0], plane[1], plane[2]}, {pitch[0], pitch[1], pitch[2]}};
    // The row above is decoded first, so the decoder reads forwards.
    Planes above;
    uint8_t* scratch = nullptr;
    bool needAbove = !j->whole && repairNeedsRowAbove(j);
    int32_t rcAbove = needAbove ? decodeRowAbove(j, &above, &scratch) : 0;
    rc = decodeInto(j, pl);
    const bool withAbove = needAbove && !rcAbove;
    const EdgeSizes z = edgeSizesOf(j);
    edgeRepair(z, edgePlanOf(j, z, withAbove), pl, withAbove ? &above : nullptr);
    if (!rc) rc = rcAbove;
    if (scratch) MMgrFree(j->mmgr, scratch);
  }
  *firstLine = j->region.top;
  *lineCount = j->aligned.bottom - j->aligned.top;
  return MdUtilsDecodeConvertResult(rc);
}
