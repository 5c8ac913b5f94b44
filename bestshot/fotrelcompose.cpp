// Result composition: restore, mask, tone table and blend per person.
#include "bestshot/fotrelcompose.h"

#include <algorithm>
#include <cstring>

#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrelapi.h"
#include "bestshot/fotrelblend.h"
#include "bestshot/fotrelborrow.h"
#include "bestshot/fotreldiff.h"
#include "bestshot/fotrelrepmask.h"
#include "bestshot/fotrelscale.h"
#include "platform/mmem.h"

namespace {

// The table is laid out frame by frame, faceCount rectangles of four values each: with 3 persons,
// frame 2 and person 1 start at value (2 * 3 + 1) * 4 = 28. Neither index is checked, so callers
// must bound them first.
FOTREL_RECT replaceRect(const FOTREL_ENGINE* e, int32_t frame, int32_t person) {
  const int32_t* r = e->replaceRects + (size_t(frame) * e->faceCount + person) * 4;
  return {r[0], r[1], r[2], r[3]};
}

FOTREL_RECT maskRectOf(const FOTREL_ENGINE* e, int32_t person) {
  const int32_t* r = e->maskRects + size_t(person) * 4;
  return {r[0], r[1], r[2], r[3]};
}

// Copies the rectangle of the mask just made from the engine's single set of fields into the
// person's own slot, where maskArea still finds it once another person's mask has been made.
void keepMaskRect(FOTREL_ENGINE* e, int32_t person) {
  int32_t* r = e->maskRects + size_t(person) * 4;
  r[0] = e->maskLeft, r[1] = e->maskTop, r[2] = e->maskRight, r[3] = e->maskBottom;
}

// Mask rectangle of a person at full resolution, cut to `bound`.
FOTREL_RECT maskArea(const FOTREL_ENGINE* e, int32_t person, const FOTREL_RECT& bound) {
  const FOTREL_RECT m = maskRectOf(e, person);
  FOTREL_RECT up;
  // The stored rectangle is in working pixels, while the picture is copied and blended in
  // full-resolution ones, hence the scaling before the cut.
  FOTREL_ScaleUpRect(e, &up, &m, e->ratio);
  FOTREL_Intersection(&up, &bound);
  return up;
}

// An inverted rectangle counts as empty too, so an intersection of areas that do not meet needs no
// special care.
bool empty(const FOTREL_RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool crossed(const FOTREL_RECT& a, const FOTREL_RECT& b) {
  return !empty(a) && !empty(b) && FOTREL_RectsCross(a, b);
}

// The working copy of the result over `area` (full resolution), widened to
// whole blocks of the reduction.
MRESULT refreshWorkResult(FOTREL_ENGINE* e, const FOTREL_RECT& area) {
  if (empty(area)) return 0;
  // Edges snap outward to multiples of 2 * ratio, so that the snapped edges fall on even working
  // coordinates. With ratio 4, an area from 13 to 21 becomes 8 to 24, or working columns 2 to 6.
  const int32_t r = e->ratio, b = 2 * r;
  const int32_t maxX = e->workWidth * r, maxY = e->workHeight * r;
  const int32_t x0 = std::max(0, area.left / b * b), y0 = std::max(0, area.top / b * b);
  const int32_t x1 = std::min(maxX, (area.right + b - 1) / b * b);
  const int32_t y1 = std::min(maxY, (area.bottom + b - 1) / b * b);
  if (x1 <= x0 || y1 <= y0) return 0;
  // The source rectangle has inclusive right and bottom edges, the destination exclusive ones: in
  // the example above, 8..23 goes to 2..6.
  int32_t src[4] = {x0, y0, x1 - 1, y1 - 1};
  int32_t dst[4] = {x0 / r, y0 / r, x1 / r, y1 / r};
  return FOTREL_ScaleCropImage(e->pool, e->result, e->workResult, src, dst, r, nullptr);
}

MRESULT copyArea(PIXB_OFFSCREEN* dst, const PIXB_OFFSCREEN* src, const FOTREL_RECT& area) {
  if (empty(area)) return 0;
  const MRECT r{area.left, area.top, area.right, area.bottom};
  return FOTRELCopyImageROIOddRect_XEL(dst, &r, src, &r);
}

// Builds a frame's tone table on first use and keeps it in the engine. matchReady is set only on
// success; after a failure the 256 bytes stay allocated and the next call fills them again.
MRESULT matchTableOf(FOTREL_ENGINE* e, int32_t frame) {
  if (e->matchReady[frame]) return 0;
  if (!e->matchTables[frame]) {
    e->matchTables[frame] = static_cast<uint8_t*>(MMemAlloc(e->pool, 256));
    if (!e->matchTables[frame]) return 4;
  }
  // Measured where the frame shows what the reference does: a large mover
  // (a passer-by) brings levels of its own into the frame's histogram and
  // bends the whole frame's table, its faces' tone with it.
  const PIXB_OFFSCREEN* ref = e->workImages[e->refIndex];
  const PIXB_OFFSCREEN* im = e->workImages[frame];
  const size_t n = size_t(e->workWidth) * size_t(e->workHeight);
  FotrelBorrow room(e->pool, nullptr);
  uint8_t* changed = room.take<uint8_t>(uint32_t(n));
  if (!changed) return 4;
  MRESULT rc = 0;
  // The change map has one byte per working pixel in rows of workWidth, so it can be laid over the
  // two pictures only if both have that width. Otherwise, or when no map is to be had, the whole
  // frames are measured.
  if (ref->width == e->workWidth && im->width == e->workWidth &&
      FOTREL_KeptChangeMap(e, frame, changed)) {
    rc = FOTREL_GetMatchTableWhere(e->pool, ref, im, changed, e->matchTables[frame]);
  } else {
    rc = FOTREL_GetMatchTable(e->pool, ref, im, e->matchTables[frame]);
  }
  if (!rc) e->matchReady[frame] = 1;
  return rc;
}

// Mask of `person` from `frame` over `crop`, kept in the person's store.
MRESULT newMask(FOTREL_ENGINE* e, const PIXB_OFFSCREEN* reference, const FOTREL_RECT& crop,
                int32_t person, int32_t frame) {
  MRESULT rc = FOTREL_GetMask(e, const_cast<PIXB_OFFSCREEN*>(reference), e->strip, crop, person,
                              frame);
  // The mask is stored before blendPerson blurs workMask in place. The store holds one bit per
  // person and pixel, so a mask read back has only 0 and 255 and must be blurred again.
  if (!rc) rc = FOTREL_SetFaceMaskToBuffer(e, person);
  if (!rc) keepMaskRect(e, person);
  return rc;
}

// Blurs the working mask, builds the tone maps of B and blends W of frame P.
// Person p's face is pasted through frame P's mesh moved by where the face
// was found against it.
MRESULT blendPerson(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images, int32_t p, int32_t P,
                    const FOTREL_RECT& B, const FOTREL_RECT& W) {
  // Mode 1 with radius 1 writes the 3 x 3 mean: a lone 255 turns into 28 on all nine pixels. This
  // comes before the tone maps because FOTREL_LumTransformRegion starts from the blurred workMask.
  // FOTREL_LumTransformForRegion also reads matchTables[P], so matchTableOf must have succeeded
  // for P.
  MRESULT rc = FOTREL_BoxBlur(e->pool, nullptr, e->workMask, e->workWidth, e->workHeight, 1, 1);
  if (!rc) rc = FOTREL_LumTransformForRegion(e, B, P);
  if (rc) return rc;
  if (empty(W)) return 0;
  const int32_t rect[4] = {W.left, W.top, W.right, W.bottom};
  FOTREL_BLOCKOFFSET* placed = nullptr;
  if ((rc = FOTREL_PlacedMesh(e, P, p, &placed))) return rc;
  // The blend uses the mesh placed for this person if there is one, else the frame's own block
  // offsets. Only the placed mesh is freed here; the frame's stays with the engine.
  rc = FOTREL_blend(e, reinterpret_cast<int16_t*>(e->stripBuffer), images->images[P], e->result,
                    e->bufDelta, e->workMask, e->bufB, e->bufK, e->workWidth, e->workHeight, rect,
                    e->matchTables[P], e->shift, placed ? placed : e->blockOffsets[P]);
  if (placed) FOTREL_FreeBlockOffset(&placed, e->pool);
  // The working copy follows each blend, so it keeps showing the same faces as the full-resolution
  // result.
  if (!rc) rc = refreshWorkResult(e, W);
  return rc;
}

// The q-th person to blend: persons in order of the frames they were found
// in, fewest first, and by index among equals.
int32_t pasteOrder(const FOTREL_ENGINE* e, int32_t q) {
  // q counts down over the matches. With persons 0, 1 and 2 found 3, 1 and 1 times, q = 0, 1, 2
  // gives persons 1, 2, 0.
  for (int32_t found = 0; found <= e->imageCount; ++found)
    for (int32_t p = 0; p < e->faceCount; ++p)
      if (FOTREL_TimesFound(e, p) == found && q-- == 0) return p;
  return q;  // not reached: every person has a count within 0..imageCount
}

bool analysed(const FOTREL_ENGINE* e) {
  return e && e->replaceSet && e->replaceSet->records && e->composedFrame && e->faceLists &&
         e->replaceRects && e->maskRects && e->workResult && e->faceCount > 0;
}

// The caller's picture: the reference's size and format.
MRESULT takeResult(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images, PIXB_OFFSCREEN** result) {
  if (!images || !images->images || images->imageCount != e->imageCount || !result || !*result)
    return 2;
  const PIXB_OFFSCREEN* r = *result;
  if (r->width != e->width || r->height != e->height || r->format != e->format || !r->plane[0])
    return 2;
  for (int32_t i = 0; i < e->imageCount; ++i) {
    const PIXB_OFFSCREEN* im = images->images[i];
    if (!im || im->width != e->width || im->height != e->height || im->format != e->format)
      return 2;
  }
  // Passing the same picture again keeps the faces already blended into it, which lets
  // FOTREL_GetResultImg change one person only. A different pointer makes copyReference start
  // over.
  if (e->result != *result) e->refCopied = 0;  // a new picture starts from the reference
  e->result = *result;
  e->ownsResult = 0;
  return 0;
}

MRESULT copyReference(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images) {
  if (e->refCopied) return 0;
  MRESULT rc = FOTRELCopyImage_XEL(e->workResult, e->workImages[e->refIndex]);
  if (!rc) rc = FOTRELCopyImage_XEL(e->result, images->images[e->refIndex]);
  if (rc) return rc;
  // With the picture back to the plain reference, no person has a composed frame, which -1 stands
  // for. refCopied is set last, so a failed copy is repeated on the next call.
  for (int32_t p = 0; p < e->faceCount; ++p) e->composedFrame[p] = -1;
  e->refCopied = 1;
  return 0;
}

}  // namespace

// Switches person a to frame f in a picture that may already hold other faces: the old face is
// overwritten with the reference, then each person whose mask area touches the changed area is
// blended again, cut to that area.
MRESULT FOTREL_GetResultImg(MHandle handle, const FOTREL_IMAGESET* images,
                            const FOTREL_FACESET*, int32_t a, int32_t f,
                            PIXB_OFFSCREEN** result) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!analysed(e) || f < 0 || f >= e->imageCount || a < 0 || a >= e->faceCount) return 2;
  MRESULT rc = takeResult(e, images, result);
  if (rc) return rc;
  const int32_t ref = e->refIndex;
  // With a single person there is nothing to combine, so the chosen frame is copied whole and no
  // mask or table is made.
  if (e->faceCount == 1) {
    e->replaceSet->records[0].curFace = e->faceLists->lists[f].faces[0];
    return FOTRELCopyImage_XEL(e->result, images->images[f]);
  }
  if ((rc = copyReference(e, images))) return rc;
  const int32_t old = e->composedFrame[a];
  if (old == f) return 0;
  FOTREL_RECT R;
  // The reference frame pastes nothing, so going back to it works on the rectangle of the frame
  // being undone. If the person was never composed, the picture already shows the reference there.
  if (f != ref) R = replaceRect(e, f, a);
  else if (old < 0) return 0;
  else R = replaceRect(e, old, a);

  FOTREL_RECT X{0, 0, 0, 0};
  const PIXB_OFFSCREEN* reference = images->images[ref];
  if (old >= 0 && old != ref) {
    // X must be taken before newMask below, which replaces the person's stored mask rectangle with
    // the new one.
    X = maskArea(e, a, replaceRect(e, old, a));
    rc = copyArea(e->result, reference, X);
    if (!rc) rc = refreshWorkResult(e, X);
    if (rc) return rc;
  }
  if ((rc = newMask(e, reference, R, a, f))) return rc;
  FOTREL_RECT Z = maskArea(e, a, R);
  // Z is the bounding box of the restored and the new area. Other persons' pixels inside X were
  // wiped by the restore, so they have to be blended again even where the new face does not reach.
  if (!empty(X)) {
    if (empty(Z)) Z = X;
    else FOTREL_Union(&Z, &X);
  }
  // Set before the loop so that person a is blended in its turn with the others; when f is the
  // reference, the loop passes over a.
  e->composedFrame[a] = f;

  // Persons found in more frames blend later: where a box over an object
  // (found in few frames) lies over a real face, the face keeps its choice.
  for (int32_t q = 0; q < e->faceCount; ++q) {
    const int32_t p = pasteOrder(e, q);
    const int32_t P = e->composedFrame[p];
    if (P < 0 || P == ref) continue;
    const FOTREL_RECT B = replaceRect(e, P, p);
    const FOTREL_RECT Y = maskArea(e, p, B);
    if (!crossed(Y, Z)) continue;
    if ((rc = matchTableOf(e, P))) return rc;
    if ((rc = FOTREL_GetFaceMaskFromBuffer(e, p))) return rc;
    if (a < p && FOTREL_IsIntersectFace(e, a) && (rc = newMask(e, reference, B, p, P))) return rc;
    FOTREL_RECT W = Z;
    FOTREL_Intersection(&W, &Y);
    if ((rc = blendPerson(e, images, p, P, B, W))) return rc;
    FOTREL_GetCropSize(e, P, Z);
  }
  return 0;
}

// Blends a list of person and frame pairs in the caller's order, without the restore step of
// FOTREL_GetResultImg. The whole list is checked before anything is written, so a bad index leaves
// the picture untouched.
MRESULT FOTREL_GetResultImages(MHandle handle, const FOTREL_IMAGESET* images,
                               const FOTREL_FACESET*, const int32_t* persons,
                               const int32_t* frames, int32_t count, PIXB_OFFSCREEN** result) {
  auto* e = static_cast<FOTREL_ENGINE*>(handle);
  if (!analysed(e) || !persons || !frames || count < 1) return 2;
  for (int32_t i = 0; i < count; ++i)
    if (persons[i] < 0 || persons[i] >= e->faceCount || frames[i] < 0 ||
        frames[i] >= e->imageCount)
      return 2;
  MRESULT rc = takeResult(e, images, result);
  if (rc) return rc;
  if (e->faceCount == 1) {
    e->replaceSet->records[0].curFace = e->faceLists->lists[frames[0]].faces[0];
    return FOTRELCopyImage_XEL(e->result, images->images[frames[0]]);
  }
  if ((rc = copyReference(e, images))) return rc;
  FOTREL_CropSizeInit(e);
  const PIXB_OFFSCREEN* reference = images->images[e->refIndex];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = persons[i], P = frames[i];
    if (P == e->refIndex) continue;
    if ((rc = matchTableOf(e, P))) return rc;
    const FOTREL_RECT B = replaceRect(e, P, p);
    // If the person already shows frame P, the stored mask is reused; otherwise it is remade and
    // composedFrame updated.
    if (P == e->composedFrame[p]) rc = FOTREL_GetFaceMaskFromBuffer(e, p);
    else rc = newMask(e, reference, B, p, P);
    if (rc) return rc;
    e->composedFrame[p] = P;
    const FOTREL_RECT W = maskArea(e, p, B);
    if ((rc = blendPerson(e, images, p, P, B, W))) return rc;
    FOTREL_GetCropSize(e, P, W);
  }
  return 0;
}

MRESULT FOTREL_GetHist(int32_t hist[256], const uint8_t* plane, int32_t width, int32_t height,
                       int32_t pitch) {
  std::memset(hist, 0, sizeof(int32_t) * 256);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = plane + size_t(y) * size_t(pitch);
    for (int32_t x = 0; x < width; ++x) ++hist[row[x]];
  }
  return 0;
}

// Both histograms are cut into tenths of the frame's pixel count, so the two pictures must have
// the same number of pixels for the tenths to correspond.
MRESULT FOTREL_GetMatchTable(MHandle pool, const PIXB_OFFSCREEN* reference,
                             const PIXB_OFFSCREEN* frame, uint8_t* table) {
  auto* hist = static_cast<int32_t*>(MMemAlloc(pool, 2 * 256 * sizeof(int32_t)));
  if (!hist) return 4;
  FOTREL_GetHist(hist, frame->plane[0], frame->width, frame->height, frame->pitch[0]);
  FOTREL_GetHist(hist + 256, reference->plane[0], reference->width, reference->height,
                 reference->pitch[0]);
  FOTREL_GetMatchTableY(table, hist, hist + 256, frame->width * frame->height, 0);
  MMemFree(pool, hist);
  return 0;
}

MRESULT FOTREL_GetMatchTableWhere(MHandle pool, const PIXB_OFFSCREEN* reference,
                                  const PIXB_OFFSCREEN* frame, const uint8_t* changed,
                                  uint8_t* table) {
  if (!reference || !frame || !changed || reference->width != frame->width ||
      reference->height != frame->height)
    return 2;
  auto* hist = static_cast<int32_t*>(MMemAlloc(pool, 2 * 256 * sizeof(int32_t)));
  if (!hist) return 4;
  std::memset(hist, 0, 2 * 256 * sizeof(int32_t));
  const int32_t w = frame->width, h = frame->height;
  int32_t n = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* a = frame->plane[0] + size_t(y) * size_t(frame->pitch[0]);
    const uint8_t* b = reference->plane[0] + size_t(y) * size_t(reference->pitch[0]);
    const uint8_t* c = changed + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x) {
      if (c[x]) continue;
      // Each kept pixel is counted in both histograms, so the one total n serves for both.
      ++hist[a[x]], ++hist[256 + b[x]], ++n;
    }
  }
  // Too little left in common to hold the tenths of both: the whole frames.
  if (int64_t(n) * 4 < int64_t(w) * h) {
    MMemFree(pool, hist);
    return FOTREL_GetMatchTable(pool, reference, frame, table);
  }
  FOTREL_GetMatchTableY(table, hist, hist + 256, n, 0);
  MMemFree(pool, hist);
  return 0;
}

namespace {
// The bins at which the accumulated count first reaches each tenth.
void breakpoints(const int32_t hist[256], int32_t n, int32_t p[11]) {
  p[0] = 0;
  int64_t acc = 0;
  int32_t next = 0;
  for (int32_t j = 1; j <= 10; ++j) {
    // Each search resumes at the bin after the last hit, so one heavy bin cannot serve two tenths:
    // with all pixels at level 100 the points are 100, 101, up to 109. Once the bins run out, the
    // remaining points are 255.
    const int64_t t = int64_t(j) * n / 10;
    p[j] = 255;
    while (next <= 255) {
      acc += hist[next];
      if (acc >= t) {
        p[j] = next++;
        break;
      }
      ++next;
    }
  }
}

uint8_t clampByte(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }
}  // namespace

MRESULT FOTREL_GetMatchTableY(uint8_t table[256], const int32_t histFrame[256],
                              const int32_t histRef[256], int32_t n, int32_t mode) {
  int32_t pa[11], pb[11];
  breakpoints(histFrame, n, pa);
  breakpoints(histRef, n, pb);
  // Keeps a small group of very bright reference pixels from stretching the last piece, by putting
  // the top just one level above the ninth point.
  if (mode == 2 && pa[9] > 253 && pb[10] > 223) pb[10] = std::min(pb[9] + 1, 255);
  std::memset(table, 0, 256);
  for (int32_t j = 0; j < 10; ++j) {
    // Points can coincide, for instance when p[1] is also 0; such a piece covers no level, and
    // skipping it avoids a division by zero.
    if (pa[j + 1] <= pa[j]) continue;
    const int64_t span = pa[j + 1] - pa[j], rise = pb[j + 1] - pb[j];
    // A piece from 40 to 60 mapped onto 50 to 80 sends level 45 to 50 + 5 * 30 / 20 = 57.
    for (int32_t v = pa[j]; v < pa[j + 1]; ++v)
      table[v] = clampByte(pb[j] + (int64_t(v - pa[j]) * rise) / span);
  }
  for (int32_t v = pa[10]; v <= 255; ++v) table[v] = uint8_t(pb[10]);
  // Mean slope of pieces i - 1 and i as num / den; den 0 when a piece is empty.
  auto slope = [&](int32_t i, int64_t* num, int64_t* den) {
    // Pieces 10 and 20 levels wide that rise by 10 and 40 have slopes 1 and 2; num / den is 600 /
    // 400 = 1.5.
    const int64_t wa = pa[i + 1] - pa[i], wb = pa[i] - pa[i - 1];
    *num = wa * (pb[i] - pb[i - 1]) + int64_t(pb[i + 1] - pb[i]) * wb;
    *den = 2 * wa * wb;
  };
  // The first piece starts at 0 to 0, which would be too steep when the reference is brighter
  // here. Instead the second piece is extended downwards: with points 10 and 20 mapped to 30 and
  // 45, level 4 gets 30 - 15 * 6 / 10 = 21, not 12.
  if (pb[1] > pa[1] && pa[1] < pa[2]) {
    if (pa[2] > 3) {
      for (int32_t v = 0; v < pa[1]; ++v)
        table[v] = clampByte(pb[1] - (int64_t(pb[2] - pb[1]) * (pa[1] - v)) / (pa[2] - pa[1]));
    } else {
      // With the second point at 3 or below, the lowest pieces are too narrow to give a slope. The
      // first point above level 3 is used instead, and everything below it is redrawn with the
      // mean slope around it. The index stays within 3 to 9, so slope finds a neighbour on both
      // sides.
      int32_t i = 4;
      for (int32_t k = 0; k <= 9; ++k)
        if (pa[k] > 3) {
          i = k;
          break;
        }
      int64_t num, den;
      slope(i, &num, &den);
      if (den != 0)
        for (int32_t v = 0; v < pa[i]; ++v)
          table[v] = clampByte(pb[i] + (int64_t(v - pa[i]) * num) / den);
    }
  }
  // Only levels from the ninth point up to the tenth are redrawn; the tenth and above keep the
  // flat value set earlier. An empty last piece gives den 0 and changes nothing.
  if (pb[9] < pa[9] && pa[8] < pa[9]) {
    int64_t num, den;
    slope(9, &num, &den);
    if (den != 0)
      for (int32_t v = pa[9]; v < pa[10]; ++v)
        table[v] = clampByte(pb[9] + (int64_t(v - pa[9]) * num) / den);
  }
  return 0;
}

void FOTREL_LumImageByTable(PIXB_OFFSCREEN* image, const uint8_t table[256]) {
  if (!image || !image->plane[0] || !table) return;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* row = image->plane[0] + size_t(y) * size_t(image->pitch[0]);
    for (int32_t x = 0; x < image->width; ++x) row[x] = table[row[x]];
  }
}

void FOTREL_CropSizeInit(FOTREL_ENGINE* e) {
  e->crop[0] = 0;
  e->crop[1] = 0;
  e->crop[2] = e->width;
  e->crop[3] = e->height;
}

// Narrows the crop box by the edges that this frame's shifted mesh leaves uncovered. Limits only
// tighten from call to call, so FOTREL_CropSizeInit must open the box before a new series.
MRESULT FOTREL_GetCropSize(FOTREL_ENGINE* e, int32_t frame, FOTREL_RECT Z) {
  if (!e->blockOffsets) return 5;
  const FOTREL_BLOCKOFFSET* g = e->blockOffsets[frame];
  if (!g || !g->offsetX || g->gridWidth < 1 || g->gridHeight < 1) return 0;
  const int32_t gw = g->gridWidth, gh = g->gridHeight, k = g->blockShift;
  const int32_t W = e->width, H = e->height;
  int32_t left = std::max(0, g->globalX), right = W, bottom = H;
  for (int32_t r = 0; r < gh; ++r) {
    // The first and last grid column give the horizontal shift at the picture's sides; the shift
    // by blockShift brings offsets to whole pixels before globalX is added.
    const int32_t first = g->offsetX[r * gw] >> k, last = g->offsetX[r * gw + gw - 1] >> k;
    left = std::max(left, std::max(0, g->globalX + first));
    if (g->globalX + last < 0) right = std::min(right, W + g->globalX + last);
  }
  for (int32_t c = 0; c < gw; ++c) {
    const int32_t last = g->offsetY[(gh - 1) * gw + c] >> k;
    if (g->globalY + last < 0) bottom = std::min(bottom, H + g->globalY + last);
  }
  // Limits are rounded inward to even values: left 5 becomes 6, right 637 becomes 636.
  left = (left + 1) & ~1;
  right &= ~1;
  bottom &= ~1;
  // A limit counts only if the blended area reaches beyond it; elsewhere the picture does not come
  // from this frame.
  if (Z.left < left) e->crop[0] = std::max(e->crop[0], left);
  if (right < Z.right) e->crop[2] = std::min(e->crop[2], right);
  if (bottom < Z.bottom) e->crop[3] = std::min(e->crop[3], bottom);
  // The top limit follows the left value where the area starts above it.
  if (Z.top < left) e->crop[1] = std::max(e->crop[1], left);
  return 0;
}

void FOTREL_SetZeroByCrop(const FOTREL_ENGINE* e, PIXB_OFFSCREEN* image) {
  if (!e || !image || !image->plane[0]) return;
  switch (image->format) {
    case 0x601: case 0x603: case 0x605: case 0x801: case 0x802: case 0x803: break;
    default: return;
  }
  const int32_t W = image->width, H = image->height;
  // Clamping keeps the fills inside the row for an image smaller than the engine's picture. Only
  // plane 0 is cleared, and formats not listed above are left alone.
  const int32_t l = std::clamp(e->crop[0], 0, W), r = std::clamp(e->crop[2], 0, W);
  const int32_t t = std::clamp(e->crop[1], 0, H), b = std::clamp(e->crop[3], 0, H);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = image->plane[0] + size_t(y) * size_t(image->pitch[0]);
    if (y < t || y >= b) {
      std::memset(row, 0, size_t(W));
      continue;
    }
    std::memset(row, 0, size_t(l));
    if (r < W) std::memset(row + r, 0, size_t(W - r));
  }
}
