// Drivers of the mesh warp: the walk over block segments, the per-layout
// sampler calls, the reduced 4:4:4 warp and the copy without a mesh.
#include "bestshot/fotrelwarp.h"

#include <cstring>

#include "bestshot/fotrelmask.h"

namespace {

// Semi layouts hold luma in plane 0 and interleaved chroma pairs in plane 1, Planar ones a plane
// per component, Packed422 everything in plane 0. None stands for a format not handled here: the
// drivers then write nothing and, if their other checks pass, still answer 0.
enum class Layout { None, Semi420, Semi422, Planar420, Planar422, Packed422, Planar444 };

Layout layoutOf(uint32_t format) {
  switch (format) {
    case 0x801: case 0x802: return Layout::Semi420;
    case 0x803: return Layout::Semi422;
    case 0x601: case 0x605: return Layout::Planar420;
    case 0x603: return Layout::Planar422;
    case 0x501: return Layout::Packed422;
    case 0x604: return Layout::Planar444;
    default: return Layout::None;
  }
}

// The pitches an image of width w and layout l needs for its planes.
bool pitchesFit(const PIXB_OFFSCREEN* im, Layout l, int32_t w) {
  // An odd width still needs its last chroma sample whole: w = 5 asks for 6 bytes of interleaved
  // pairs, or 3 samples in each planar chroma row. The sums are 64-bit so that a width near the
  // int32 limit cannot wrap.
  const int64_t pairBytes = (int64_t{w} + 1) & ~int64_t{1};
  const int64_t half = (int64_t{w} + 1) / 2;
  // Because the pitch is compared as a signed number, a negative one (a bottom-up image) is
  // refused along with a null plane.
  auto fits = [&](int32_t p, int64_t bytes) { return im->plane[p] && im->pitch[p] >= bytes; };
  switch (l) {
    case Layout::Semi420: case Layout::Semi422:
      return fits(0, w) && fits(1, pairBytes);
    case Layout::Planar420: case Layout::Planar422:
      return fits(0, w) && fits(1, half) && fits(2, half);
    case Layout::Packed422:
      return fits(0, 2 * int64_t{w});
    case Layout::Planar444:
      return fits(0, w) && fits(1, w) && fits(2, w);
    default:
      return false;
  }
}

// Output rows [y0, y1) go to destination rows from y0 - rowBase.
bool geometryOk(const PIXB_OFFSCREEN* src, const PIXB_OFFSCREEN* dst, int32_t x0, int32_t y0,
                int32_t x1, int32_t y1, int32_t rowBase) {
  if (!src || !dst || src->format != dst->format) return false;
  const Layout l = layoutOf(src->format);
  // True here does not vouch for the rectangle or the planes, so a caller must leave on
  // Layout::None before it touches a row.
  if (l == Layout::None) return true;  // nothing will be written
  // Columns keep their x in the destination, so it must be x1 wide even for a narrow rectangle;
  // rows are moved up by rowBase. Rows 64 to 96 need 32 destination rows with rowBase 64, but 96
  // with rowBase 0.
  return src->width > 0 && src->height > 0 && x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 &&
         x1 <= src->width && y1 <= src->height && dst->width >= x1 &&
         int64_t{dst->height} >= int64_t{y1} - rowBase && y0 >= rowBase &&
         pitchesFit(src, l, src->width) && pitchesFit(dst, l, dst->width);
}

// Two grid rows are the least because Walk::at blends a node with the one below it; one column is
// enough, since across a block a node's own step is used and its right neighbour is not read.
// halfBlock below the block size puts pixel 0 in block 0.
bool meshOk(const FOTREL_BLOCKOFFSET* m) {
  return m->offsetX && m->offsetY && m->stepX && m->stepY && m->gridWidth >= 1 &&
         m->gridHeight >= 2 && m->blockShift >= 1 && m->blockShift <= 16 && m->halfBlock >= 0 &&
         m->halfBlock < (1 << m->blockShift) && m->precision >= 0 && m->precision <= 31 &&
         int64_t{m->gridWidth} * m->gridHeight <= (int64_t{1} << 24);
}

// Source position at a segment's first pixel (ax, ay) and what one output pixel to the right adds
// to it (dx, dy), in fixed point.
struct SegmentAcc {
  int32_t ax, ay, dx, dy;
};

// The mesh read for an image at 1/2^e of the mesh's resolution: segments
// end at the reduced block edges; accumulators are those of the full-size
// position, with the increment of one reduced pixel (2^e full pixels).
struct Walk {
  // Borrowed, not owned: the mesh and its arrays must outlive the walk. Callers run meshOk first
  // and keep e below blockShift.
  const FOTREL_BLOCKOFFSET* m;
  int32_t e;

  // Blocks are shifted left by half a block, so the first is short: with bs = 4 and hb = 8, xs = 0
  // gives 8, then 8 gives 24. The end lies past xs, so the walk moves on each time, and a segment
  // stays in one block, where a single increment holds.
  int32_t segmentEnd(int32_t xs, int32_t x1) const {
    const int32_t bs = m->blockShift - e, hb = m->halfBlock >> e;
    const int64_t end = ((int64_t{(xs + hb) >> bs} + 1) << bs) - hb;
    return end < x1 ? int32_t(end) : x1;
  }

  // xs may lie inside a block, as when a rectangle starts there; tx then carries the part of the
  // block already passed.
  SegmentAcc at(int32_t xs, int32_t y) const {
    const int32_t bs = m->blockShift, hb = m->halfBlock;
    const int32_t X = xs << e, Y = y << e;
    int32_t by = (Y + hb) >> bs, ty = Y + hb - (by << bs);
    // Below the last pair of node rows the position is held on the bottom row: ty of a whole block
    // makes the blend in acc give exactly the lower node. In a grid of 3 rows, by = 2 becomes by =
    // 1 with ty = 16 for blocks of 16.
    if (by > m->gridHeight - 2) by = m->gridHeight - 2, ty = 1 << bs;
    int32_t bx = (X + hb) >> bs, tx = X + hb - (bx << bs);
    // Keeps the node index inside its grid row; without it the read would slip to the first node
    // of the next row.
    if (bx > m->gridWidth - 1) bx = m->gridWidth - 1, tx = 0;
    const int64_t node = int64_t{by} * m->gridWidth + bx, below = node + m->gridWidth;
    auto h = [&](const int32_t* o, const int32_t* s, int64_t n) {
      return int64_t{o[n]} + int64_t{tx} * s[n];
    };
    // Blend of the upper and lower node by ty, left multiplied by the block size instead of
    // divided, so no fraction is lost. With bs = 4, a = 100, b = 108 and ty = 4 it gives 1600 + 32
    // = 1632, which is 102 * 16.
    auto acc = [&](const int32_t* o, const int32_t* s) {
      const int64_t a = h(o, s, node), b = h(o, s, below);
      return int32_t(a * (int64_t{1} << bs) + int64_t{ty} * (b - a));
    };
    // The slope of acc along tx, on the same scale, so that stepping by it agrees with computing
    // acc afresh at each pixel of the block. The factor 2^e is there because one reduced pixel
    // spans that many full ones.
    auto inc = [&](const int32_t* s) {
      return int32_t((int64_t{s[node]} * (int64_t{1} << bs) + int64_t{ty} * (s[below] - s[node])) *
                     (int64_t{1} << e));
    };
    return SegmentAcc{acc(m->offsetX, m->stepX), acc(m->offsetY, m->stepY), inc(m->stepX),
                      inc(m->stepY)};
  }
};

// One signature for the plain samplers, so that run can pass any of them the same segment. The
// order is image size, accumulators, increments, xs, y, xe, source pitch and plane, destination,
// shift and safe rectangle.
typedef void (*Sampler)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, const int32_t*);

// Rows [y0, y1) of the rectangle through the mesh; output row y goes to
// destination row y - rowBase, its chroma row counted from rowBase.
void warpRows(const Walk& w, const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, int32_t x0,
              int32_t y0, int32_t x1, int32_t y1, int32_t rowBase, const int32_t safe[4],
              int32_t shift, bool sharp = false) {
  const Layout l = layoutOf(src->format);
  const int32_t W = src->width, H = src->height;
  // With rowBase = 0 and y0 = 8 this starts at chroma row 4; with rowBase = y0 it starts at 0,
  // whatever the parity of y0.
  int32_t chromaRow = (y0 - rowBase + 1) / 2;  // 4:2:0 rows written before y0
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t r = y - rowBase;
    // Parity is that of the image row, not of the strip row: a strip starting at row 5 gets its
    // first 4:2:0 chroma from row 6.
    const bool even = (y & 1) == 0;
    for (int32_t xs = x0; xs < x1;) {
      const int32_t xe = w.segmentEnd(xs, x1);
      const SegmentAcc a = w.at(xs, y);
      // Chroma planes get the luma size and luma coordinates too. The destination must already
      // point at the segment's first sample, since only the caller knows the layout's bytes per
      // pixel.
      auto run = [&](Sampler f, int32_t plane, uint8_t* d) {
        f(W, H, a.ax, a.ay, a.dx, a.dy, xs, y, xe, src->pitch[plane], src->plane[plane], d, shift,
          safe);
      };
      // step is the distance in bytes between luma samples, the same in source and destination: 1
      // for a plane of its own, 2 for packed. The safe rectangle is not passed on this path.
      auto sharpLuma = [&](uint8_t* d, int32_t step) {
        FOTREL_SharpLuma_Line(W, H, a.ax, a.ay, a.dx, a.dy, xs, y, xe, src->pitch[0],
                              src->plane[0], step, d, step, shift);
      };
      // The luma plane of its own: read once, sharp or plain.
      auto luma = [&](uint8_t* d) {
        if (sharp)
          sharpLuma(d, 1);
        else
          run(FOTREL_BlendingImageGray_Line_256_x, 0, d);
      };
      switch (l) {
        case Layout::Semi420:
        case Layout::Semi422: {
          luma(FOTREL_RowOf(dst, 0, r) + xs);
          if (l == Layout::Semi422)
            run(FOTREL_BlendingImageYP422UV_Line_256_x, 1, FOTREL_RowOf(dst, 1, r) + xs);
          else if (even)
            run(FOTREL_BlendingImageNV12UV_Line_256_x, 1, FOTREL_RowOf(dst, 1, chromaRow) + xs);
          break;
        }
        case Layout::Planar420:
        case Layout::Planar422: {
          luma(FOTREL_RowOf(dst, 0, r) + xs);
          const bool p422 = l == Layout::Planar422;
          if (p422 || even) {
            const int32_t cr = p422 ? r : chromaRow;
            const Sampler f =
                p422 ? FOTREL_BlendingImageI422HUV_Line_256_x : FOTREL_BlendingImageI420UV_Line_256_x;
            // xs is halved for the subsampled planes: a segment from x = 10 starts at chroma
            // sample 5.
            run(f, 1, FOTREL_RowOf(dst, 1, cr) + (xs >> 1));
            run(f, 2, FOTREL_RowOf(dst, 2, cr) + (xs >> 1));
          }
          break;
        }
        case Layout::Packed422:
          // Packed: the sampler writes luma and chroma together; with the
          // sharp luma each writes its own bytes, once.
          if (sharp) {
            sharpLuma(FOTREL_RowOf(dst, 0, r) + 2 * xs, 2);
            run(FOTREL_BlendingImageYUYVChroma_Line_256_x, 0, FOTREL_RowOf(dst, 0, r) + 2 * xs);
          } else {
            run(KINETA_BlendingImageYUYV_Line_256_x, 0, FOTREL_RowOf(dst, 0, r) + 2 * xs);
          }
          break;
        case Layout::Planar444:
          // Chroma has full resolution here, so the gray sampler serves all three planes. The
          // sharp flag has no effect on this layout; the one driver that brings it here leaves the
          // flag false.
          for (int32_t p = 0; p < 3; ++p)
            run(FOTREL_BlendingImageGray_Line_256_x, p, FOTREL_RowOf(dst, p, r) + xs);
          break;
        default:
          return;
      }
      xs = xe;
    }
    // Stepped only after the whole row, because every segment of the row writes to the same chroma
    // row.
    if (even) ++chromaRow;
  }
}

void copyBytes(const uint8_t* from, uint8_t* to, int32_t n) {
  if (n > 0) std::memcpy(to, from, size_t(n));
}

}  // namespace

// Copies the rectangle unwarped, placed as the mesh path would place it: columns keep their x, and
// row y0 becomes strip row 0. A 4:4:4 image that passes the checks returns 0 with nothing copied.
MRESULT FOTREL_CropImage(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* strip, int32_t x0,
                         int32_t y0, int32_t x1, int32_t y1) {
  if (!geometryOk(src, strip, x0, y0, x1, y1, y0)) return 2;
  const Layout l = layoutOf(src->format);
  // Chroma: every sample a pixel of [x0, x1) uses, whole (the blend mixes
  // whole samples); planar in samples, interleaved in bytes of pairs.
  const int32_t c0 = x0 >> 1, cn = ((x1 - 1) >> 1) - c0 + 1;
  // The left edge is rounded down and the right one up to whole pairs. For x from 3 to 8, b0 = 2
  // and bn = 6 bytes, while the planar form gives c0 = 1 and cn = 3 samples.
  const int32_t b0 = x0 & ~1, bn = ((x1 + 1) & ~1) - b0;
  int32_t chromaRow = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t r = y - y0;
    const bool even = (y & 1) == 0;
    switch (l) {
      case Layout::Semi420:
      case Layout::Semi422:
        copyBytes(FOTREL_RowOf(src, 0, y) + x0, FOTREL_RowOf(strip, 0, r) + x0, x1 - x0);
        if (l == Layout::Semi422)
          copyBytes(FOTREL_RowOf(src, 1, y) + b0, FOTREL_RowOf(strip, 1, r) + b0, bn);
        else if (even)
          copyBytes(FOTREL_RowOf(src, 1, y >> 1) + b0, FOTREL_RowOf(strip, 1, chromaRow) + b0, bn);
        break;
      case Layout::Planar420:
      case Layout::Planar422: {
        copyBytes(FOTREL_RowOf(src, 0, y) + x0, FOTREL_RowOf(strip, 0, r) + x0, x1 - x0);
        const bool p422 = l == Layout::Planar422;
        if (p422 || even) {
          const int32_t sr = p422 ? y : y >> 1, dr = p422 ? r : chromaRow;
          for (int32_t p = 1; p <= 2; ++p)
            copyBytes(FOTREL_RowOf(src, p, sr) + c0, FOTREL_RowOf(strip, p, dr) + c0, cn);
        }
        break;
      }
      case Layout::Packed422:
        copyBytes(FOTREL_RowOf(src, 0, y) + 2 * x0, FOTREL_RowOf(strip, 0, r) + 2 * x0, 2 * (x1 - x0));
        break;
      default:
        return 0;
    }
    if (even) ++chromaRow;
  }
  return 0;
}

namespace {

// Shared body of the plain and the sharp strip warp. Without a mesh it falls back to the crop,
// where sharp changes nothing. Passing y0 as rowBase makes the strip hold only its own rows.
MRESULT rotateBlendLine(const FOTREL_BLOCKOFFSET* mesh, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* strip, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        bool sharp) {
  if (!mesh) return FOTREL_CropImage(source, strip, x0, y0, x1, y1);
  if (!geometryOk(source, strip, x0, y0, x1, y1, y0) || !meshOk(mesh)) return 2;
  const Layout l = layoutOf(source->format);
  // Must come before warpRows: for Layout::None geometryOk has checked neither rectangle nor
  // planes.
  if (l == Layout::None || l == Layout::Planar444) return 0;
  const int32_t safe[4] = {mesh->safeLeft, mesh->safeTop, mesh->safeRight, mesh->safeBottom};
  warpRows(Walk{mesh, 0}, source, strip, x0, y0, x1, y1, y0, safe, mesh->precision, sharp);
  return 0;
}

}  // namespace

MRESULT FOTREL_rotateBlend_Line(const FOTREL_BLOCKOFFSET* mesh, const PIXB_OFFSCREEN* source,
                                PIXB_OFFSCREEN* strip, int32_t x0, int32_t y0, int32_t x1,
                                int32_t y1) {
  return rotateBlendLine(mesh, source, strip, x0, y0, x1, y1, false);
}

MRESULT FOTREL_rotateBlend_LineSharp(const FOTREL_BLOCKOFFSET* mesh, const PIXB_OFFSCREEN* source,
                                     PIXB_OFFSCREEN* strip, int32_t x0, int32_t y0, int32_t x1,
                                     int32_t y1) {
  return rotateBlendLine(mesh, source, strip, x0, y0, x1, y1, true);
}

MRESULT FOTREL_RotateBlend_optimized_Whole(void*, const FOTREL_BLOCKOFFSET* mesh,
                                           const PIXB_OFFSCREEN* source,
                                           PIXB_OFFSCREEN* destination, int32_t rect[4]) {
  if (!rect) return 2;
  // Rounds the caller's own rectangle down in place, even if the call then fails: {5, 3, 100, 50}
  // becomes {0, 0, 96, 48}, and the columns and rows cut off are not written. A side that shrinks
  // to nothing is refused by geometryOk.
  for (int32_t i = 0; i < 4; ++i) rect[i] &= ~7;
  if (!mesh || !meshOk(mesh) || !geometryOk(source, destination, rect[0], rect[1], rect[2],
                                            rect[3], 0))
    return 2;
  const Layout l = layoutOf(source->format);
  if (l == Layout::None || l == Layout::Planar444) return 0;
  const int32_t safe[4] = {mesh->safeLeft, mesh->safeTop, mesh->safeRight, mesh->safeBottom};
  // rowBase 0 puts each row at its own place in a full-size destination, unlike the strip calls.
  warpRows(Walk{mesh, 0}, source, destination, rect[0], rect[1], rect[2], rect[3], 0, safe,
           mesh->precision);
  return 0;
}

MRESULT FOTREL_RotateBlend_optimized(const FOTREL_ENGINE* engine, const FOTREL_BLOCKOFFSET* mesh,
                                     const PIXB_OFFSCREEN* source, PIXB_OFFSCREEN* destination) {
  if (!engine || !mesh || !source || !destination) return 2;
  // Other formats count as nothing to do, not as an error, and leave the destination untouched.
  if (source->format != PIXB_FORMAT_YCBCR444_P || source->height <= 0) return 0;
  const int32_t e = engine->shift;
  // e below blockShift keeps a reduced block at least 2 pixels wide; otherwise segmentEnd would
  // shift by zero or a negative count.
  if (!meshOk(mesh) || e < 0 || e >= mesh->blockShift || destination->width != source->width ||
      destination->height != source->height ||
      !geometryOk(source, destination, 0, 0, source->width, source->height, 0))
    return 2;
  FOTREL_RECT full{mesh->safeLeft, mesh->safeTop, mesh->safeRight, mesh->safeBottom}, scaled;
  FOTREL_ScaleRect(engine, &full, &scaled, engine->ratio);
  // Each edge is drawn inwards to a multiple of 4 and then 2 further: a scaled left of 10 becomes
  // 14, a right of 101 becomes 98.
  const int32_t safe[4] = {((scaled.left + 3) & ~3) + 2, ((scaled.top + 3) & ~3) + 2,
                           (scaled.right & ~3) - 2, (scaled.bottom & ~3) - 2};
  // Positions in 1/16 of a reduced pixel: the full-size accumulators shifted
  // e further. (Reading the steps at the reduced in-block position would
  // follow only 1/2^e of each block's slope and break the mesh at every
  // block edge.)
  warpRows(Walk{mesh, e}, source, destination, 0, 0, source->width, source->height, 0, safe,
           mesh->precision + e);
  return 0;
}
