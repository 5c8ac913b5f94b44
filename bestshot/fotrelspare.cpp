// Spare mask operations: difference-bit store, map merges, block copies and
// the change-map acceptance test of a face.
#include "bestshot/fotrelspare.h"

#include <algorithm>
#include <cstring>

#include "bestshot/fotrelborrow.h"
#include "bestshot/fotrelregion.h"

namespace {
// Works on byte masks, label maps and image planes. Whole masks are packed into single bits of
// e->bufA, so a store must come before a fetch. The merge, cut and labelling functions change
// their destination map in place, and both image copies go through the clamped row copy below. The
// acceptance test grows labelled regions over a change map, sets aside those off the face, and
// leaves the rectangle of the rest in the engine's mask fields.
void copySpan(const PIXB_OFFSCREEN* s, PIXB_OFFSCREEN* d, int32_t p, int32_t y, int32_t x0,
              int32_t x1, int32_t rowBytes) {
  // Callers pass spans that run past the row's end; clamping leaves an empty span there instead of
  // a negative length turned into a huge size_t. The row y is not clamped, so callers must bound
  // it.
  x0 = std::max(x0, 0);
  x1 = std::min(x1, rowBytes);
  if (x0 < x1)
    std::memcpy(d->plane[p] + size_t(y) * d->pitch[p] + x0,
                s->plane[p] + size_t(y) * s->pitch[p] + x0, size_t(x1 - x0));
}
}  // namespace

MRESULT FOTREL_SetImageDiffMaskToBuffer(FOTREL_ENGINE* e, int32_t bit) {
  if (!e || !e->workMask || e->workWidth <= 0 || e->workHeight <= 0) return 2;
  const size_t n = size_t(e->workWidth) * e->workHeight;
  // Zeroed only when first made, so bits not yet stored read as 0 and later calls keep the other
  // masks.
  if (!e->bufA) {
    e->bufA = static_cast<uint8_t*>(MMemAlloc(e->pool, uint32_t(n)));
    if (!e->bufA) return 4;
    std::memset(e->bufA, 0, n);
  }
  // A bit outside 0..7 stores nothing yet still returns 0, after the buffer has been made.
  if (bit < 0 || bit >= 8) return 0;
  // Bit 2 gives b = 4: a stored 3 becomes 7 where the mask is set and stays 3 where it is not.
  const uint8_t b = uint8_t(1u << bit);
  for (size_t i = 0; i < n; ++i)
    e->bufA[i] = uint8_t((e->bufA[i] & ~b) | (e->workMask[i] ? b : 0));
  return 0;
}

MRESULT FOTREL_GetImageDiffMaskFromBuffer(FOTREL_ENGINE* e, int32_t bit) {
  if (!e || !e->workMask) return 2;
  if (!e->bufA) return 5;
  // A bit outside 0..7 gives b = 0, which clears the whole working mask.
  const uint32_t b = bit >= 0 && bit < 8 ? 1u << bit : 0u;
  for (size_t i = 0, n = size_t(e->workWidth) * e->workHeight; i < n; ++i)
    e->workMask[i] = (e->bufA[i] & b) ? 255 : 0;
  return 0;
}

// Only source pixels of exactly 255 are merged; other non-zero marks are ignored.
MRESULT FOTREL_AddMask(uint8_t* dst, const uint8_t* src, int32_t w, int32_t h) {
  if (!dst || !src) return 2;
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
    if (src[i] == 255) dst[i] = 255;
  return 0;
}

// The right edge is clipped to stride, but rect.bottom is taken as given and must not exceed the
// rows of either map.
void FOTREL_MaskCut(uint8_t* dst, const uint8_t* cut, FOTREL_RECT r, int32_t stride) {
  if (!dst || !cut) return;
  for (int32_t y = std::max(r.top, 0); y < r.bottom; ++y)
    for (int32_t x = std::max(r.left, 0); x < std::min(r.right, stride); ++x)
      if (cut[size_t(y) * stride + x]) dst[size_t(y) * stride + x] = 0;
}

MRESULT FOTREL_SetReplaceMask(uint8_t* label, const uint8_t* source, int32_t stride,
                              int32_t height, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, int32_t value) {
  if (!label || !source) return 2;
  // Value 3 labels with 131 and value 5 with 133; a pixel claimed by both becomes 127. The label
  // map carries over between calls, so it must start at zero before the first region.
  const uint8_t own = uint8_t(value + 128);
  const FOTREL_RECT c = FOTREL_ClipRect({left, top, right, bottom}, stride, height);
  const int32_t dx[5] = {0, -1, 1, 0, 0}, dy[5] = {0, 0, 0, -1, 1};
  for (int32_t y = c.top; y < c.bottom; ++y)
    for (int32_t x = c.left; x < c.right; ++x) {
      if (!source[size_t(y) * stride + x]) continue;
      for (int32_t k = 0; k < 5; ++k) {
        const int32_t nx = x + dx[k], ny = y + dy[k];
        // Neighbours are bounded by the map, not the rectangle, so a region can mark one pixel
        // outside its rectangle.
        if (nx < 0 || ny < 0 || nx >= stride || ny >= height) continue;
        uint8_t& l = label[size_t(ny) * stride + nx];
        if (l == 0) l = own;
        else if (l != own) l = 127;
      }
    }
  return 0;
}

MRESULT FOTREL_RecoveryRepalceFaceByMask(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst,
                                         uint8_t* blocks, int32_t columns, int32_t rows,
                                         int32_t size) {
  if (!src || !dst || !blocks || size <= 0 || columns < 0 || rows < 0) return 2;
  if (!src->plane[0] || !src->plane[1] || !dst->plane[0] || !dst->plane[1] ||
      src->width != dst->width || src->height != dst->height)
    return 2;
  const int32_t w = src->width, h = src->height;
  for (int32_t by = 0; by < rows; ++by)
    for (int32_t bx = 0; bx < columns; ++bx) {
      uint8_t& mark = blocks[size_t(by) * columns + bx];
      if (!mark) continue;
      const int32_t x0 = bx * size, y0 = by * size;
      for (int32_t y = y0; y < std::min(y0 + size, h); ++y) copySpan(src, dst, 0, y, x0, x0 + size, w);
      // Interleaved chroma has half the rows but as many bytes per row, so only y is halved: with
      // size 8, block row 3 copies luma rows 24..31 and chroma rows 12..15.
      for (int32_t y = y0 / 2; y < std::min(y0 / 2 + size / 2, h / 2); ++y)
        copySpan(src, dst, 1, y, x0, x0 + size, w);
      mark = 0;
    }
  return 0;
}

MRESULT FOTREL_CopyCropOutsideImage(FOTREL_ENGINE* e, const PIXB_OFFSCREEN* src,
                                    PIXB_OFFSCREEN* dst, int32_t left, int32_t top,
                                    int32_t right, int32_t bottom) {
  if (!e || !src || !dst || e->ratio <= 0 || src->width != dst->width ||
      src->height != dst->height)
    return 2;
  const int32_t r = e->ratio, w = src->width, h = src->height;
  // With ratio 4, left 40 and right 200 give l = 10 and rr = 49, so bytes 11..48 of the rows
  // between stay untouched.
  const int32_t t = top / r, l = left / r, rr = right / r - 1, b = bottom / r - 1;
  for (int32_t p = 0; p < 3; ++p) {
    if (!src->plane[p] || !dst->plane[p]) continue;
    // Every plane present is walked as h rows of w bytes, so chroma planes must be as large as
    // luma.
    for (int32_t y = 0; y < h; ++y) {
      if (y <= t || y >= b) {
        copySpan(src, dst, p, y, 0, w, w);
      } else {
        copySpan(src, dst, p, y, 0, l + 1, w);
        copySpan(src, dst, p, y, rr, w, w);
      }
    }
  }
  return 0;
}

namespace {
// Region test of ReplaceInfoByMask: another record's face that the region
// fills a twentieth of, by both its own count and its count in the face box.
bool collides(const FOTREL_ENGINE* e, const uint32_t* labels, uint32_t tag,
              const FOTREL_RECT& region, int32_t inBox, int32_t faceIndex, int32_t w,
              int32_t h) {
  if (!e->replaceSet || !e->replaceSet->records) return false;
  for (int32_t j = 0; j < e->replaceSet->count; ++j) {
    if (j == faceIndex) continue;
    const FOTREL_FACEINFO& f = e->replaceSet->records[j].refFace;
    // Face boxes are divided by the ratio to bring them to the scale of the label map.
    const FOTREL_RECT rj{f.left / e->ratio, f.top / e->ratio, f.right / e->ratio,
                         f.bottom / e->ratio};
    if (!FOTREL_RectsCross(region, rj)) continue;
    const int64_t area = FOTREL_GetArea(&rj);
    const int32_t inJ = FOTREL_AndMask(rj, labels, w, h, w, tag);
    // Both counts must exceed a twentieth: a face of area 2000 collides only when each is above
    // 100.
    if (area < 20 * int64_t(inBox) && area < 20 * int64_t(inJ)) return true;
  }
  return false;
}

// True when the change comes within 3 pixels of a crop edge that itself lies near the image
// border, shifted by offset o. With size 400, o = 5 needs cropLo <= 16 on the low side, and o =
// -20 needs cropHi > 368 on the high side. hi is inclusive and cropHi exclusive, hence the - 1.
bool nearEdge(int32_t lo, int32_t hi, int32_t cropLo, int32_t cropHi, int32_t o, int32_t size) {
  const bool low = lo - cropLo <= 3 &&
                   ((o < 1 && cropLo < 12) || (o >= 1 && cropLo <= o + 11));
  const bool high = (cropHi - 1) - hi <= 3 &&
                    ((o < 1 && o + size - 12 < cropHi) || (o >= 1 && cropHi >= size - 11));
  return low || high;
}
}  // namespace

MRESULT FOTREL_ReplaceInfoByMask(FOTREL_ENGINE* e, const uint8_t* changeMap, int32_t w,
                                 int32_t h, FOTREL_RECT crop, FOTREL_RECT face,
                                 int32_t faceIndex, int32_t frame, int32_t* accept) {
  if (!changeMap) return 2;
  if (!e || !accept || w <= 0 || h <= 0 || e->ratio <= 0) return 2;
  *accept = 1;
  // The face box grows by a sixth per side: a face 60 wide gains 10 left and right.
  const int32_t gw = (face.right - face.left) / 6, gh = (face.bottom - face.top) / 6;
  const FOTREL_RECT box{face.left - gw, face.top - gh, face.right + gw, face.bottom + gh};
  const size_t n = size_t(w) * h;
  FotrelBorrow copyRoom(e->pool, nullptr), labelRoom(e->pool, nullptr);
  uint8_t* copy = copyRoom.take<uint8_t>(uint32_t(n));
  uint32_t* labels = labelRoom.take<uint32_t>(uint32_t(n));
  if (!copy || !labels) return 4;
  std::memcpy(copy, changeMap, n);
  std::memset(labels, 0, n * 4u);
  const FOTREL_RECT c = FOTREL_ClipRect(crop, w, h), bc = FOTREL_ClipRect(box, w, h);
  // Tags start at 2 because 1 marks a finished seed in the labels.
  uint32_t tag = 2;
  for (int32_t y = c.top; y < c.bottom; ++y)
    for (int32_t x = c.left; x < c.right; ++x) {
      if (!copy[size_t(y) * w + x] || labels[size_t(y) * w + x]) continue;
      int32_t x0, x1, y0, y1, count;
      const MRESULT rc = FOTREL_SegRegionGrowLabel(e->pool, nullptr, copy, w, h, w, labels, tag,
                                                   x, y, 8, 1, &x0, &x1, &y0, &y1, 0, &count);
      if (rc) return rc;
      const FOTREL_RECT region{x0, y0, x1, y1};
      if (!FOTREL_RectsCross(region, box)) {
        // The value 1 passed here pairs with the > 1 test below, which keeps regions away from the
        // face out of the rectangle.
        FOTREL_SetRegionGrowLabel(nullptr, copy, w, h, w, 1, labels, tag, x0, x1, y0, y1);
      } else {
        const int32_t inBox = FOTREL_AndMask(bc, labels, w, h, w, tag);
        if (collides(e, labels, tag, region, inBox, faceIndex, w, h)) *accept = 0;
      }
      // Written after the collision count, which still looks for the tag.
      labels[size_t(y) * w + x] = 1;
      ++tag;
    }
  int32_t left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
  // Only rows are held to the face box; columns span the whole crop, so a region reaching sideways
  // widens the rectangle.
  for (int32_t y = std::max(bc.top, c.top); y < std::min(bc.bottom, c.bottom); ++y)
    for (int32_t x = c.left; x < c.right; ++x)
      if (copy[size_t(y) * w + x] > 1) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  // No change found: the enlarged box is stored unclipped, so its edges may be negative, and the
  // border test is skipped.
  if (left > right) {
    e->maskLeft = box.left;
    e->maskTop = box.top;
    e->maskRight = box.right;
    e->maskBottom = box.bottom;
    return 0;
  }
  e->maskLeft = left;
  e->maskTop = top;
  e->maskRight = right;
  e->maskBottom = bottom;
  const FOTREL_BLOCKOFFSET* g =
      e->blockOffsets && frame >= 0 && frame < e->imageCount ? e->blockOffsets[frame] : nullptr;
  // A frame without block offsets counts as unmoved; otherwise its global offset is scaled to the
  // map.
  const int32_t ox = g ? g->globalX / e->ratio : 0, oy = g ? g->globalY / e->ratio : 0;
  if (nearEdge(left, right, crop.left, crop.right, ox, w) ||
      nearEdge(top, bottom, crop.top, crop.bottom, oy, h))
    *accept = 0;
  return 0;
}
