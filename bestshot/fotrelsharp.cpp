// Face sharpness.
#include "bestshot/fotrelsharp.h"

#include <algorithm>
#include <cmath>

#include "platform/mmem.h"

namespace {
// The layouts the engine serves, their planes present; the luma is plane 0
// (every second byte in packed 4:2:2).
struct Sampler {
  const PIXB_OFFSCREEN* im;
  bool ok() const {
    switch (im->format) {
      case 0x501: case 0x601: case 0x605: case 0x603: case 0x801: case 0x802: case 0x803:
        // Packed 4:2:2 holds its chroma in plane 0.
        return im->plane[0] && (im->format == 0x501 ||
                                (im->plane[1] && (im->format >= 0x801 || im->plane[2])));
      default: return false;
    }
  }
};
}  // namespace

int32_t FOTREL_FaceSharpness(const PIXB_OFFSCREEN* image, int32_t* cells, int32_t left,
                             int32_t top, int32_t right, int32_t bottom) {
  const Sampler s{image};
  if (!image || !cells || !s.ok() || right <= left || bottom <= top) return 0;
  const int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
  const int32_t f = FOTREL_SharpnessStep(left, top, right, bottom);
  const int32_t cw = int32_t(w / f), ch = int32_t(h / f);
  // A box beyond any frame served (a side over 256 x 96 pixels) measures 0,
  // as one of fewer than 3 x 3 cells.
  if (cw < 3 || ch < 3 || f > 256) return 0;
  // Cell means in 1/16 level; -1 for a cell not wholly inside the picture.
  // Columns c0..c1 of cells lie inside it.
  const int64_t c0 = left >= 0 ? 0 : (-int64_t(left) + f - 1) / f;
  const int64_t c1 = std::min<int64_t>(cw, (int64_t(image->width) - left) / f);
  const int32_t step = image->format == 0x501 ? 2 : 1;
  const int32_t area = f * f;
  for (int32_t r = 0; r < ch; ++r) {
    int32_t* out = cells + size_t(r) * cw;
    const int64_t y0 = top + int64_t(r) * f;
    if (y0 < 0 || y0 + f > image->height || c0 >= c1) {
      std::fill(out, out + cw, -1);
      continue;
    }
    std::fill(out, out + c0, -1);
    std::fill(out + c1, out + cw, -1);
    std::fill(out + c0, out + c1, 0);
    for (int32_t y = 0; y < f; ++y) {
      const uint8_t* p = image->plane[0] + size_t(y0 + y) * image->pitch[0] +
                         size_t(left + c0 * f) * step;
      for (int64_t c = c0; c < c1; ++c) {
        int32_t sum = 0;
        for (int32_t x = 0; x < f; ++x, p += step) sum += *p;
        out[c] += sum;
      }
    }
    for (int64_t c = c0; c < c1; ++c) out[c] = (16 * out[c] + area / 2) / area;
  }
  // Over the cells whose centres lie in the ellipse of 0.8 the box's
  // half-sides, with all eight neighbours in the picture: the energy of
  // the luma less its [1 2 1] x [1 2 1] blur, and the luma's variance,
  // of the left and the right half apart. The face measures as its duller
  // half: the two halves of a face blur alike, while an object standing
  // over one side of the box (a post, a hand) would lend the whole its
  // edges and texture.
  const bool whole = c0 == 0 && c1 == cw && top >= 0 && int64_t(top) + int64_t(ch) * f <= image->height;
  int64_t n[2] = {}, sum[2] = {}, squares[2] = {}, high[2] = {};
  const int64_t w2 = w * w, h2 = h * h;
  // Cell (c, r) lies in the ellipse when 25 (u^2 h^2 + v^2 w^2) <= 16 w^2 h^2,
  // u = 2 c f + f - w and v = 2 r f + f - h (twice the offsets from the
  // box's centre).
  auto in = [&](int64_t c, int64_t v) {
    const int64_t u = 2 * c * f + f - w;
    return 25 * (u * u * h2 + v * v * w2) <= 16 * w2 * h2;
  };
  for (int32_t r = 1; r + 1 < ch; ++r) {
    const int64_t v = 2 * int64_t(r) * f + f - h;
    const double room = (16.0 * double(w2) * double(h2) - 25.0 * double(v * v) * double(w2)) /
                        (25.0 * double(h2));
    if (room < 0) continue;
    // The row's run of cells in the ellipse, from its real bounds, made
    // exact by the integer test at both ends.
    const double half = std::sqrt(room);
    int64_t lo = std::max<int64_t>(1, int64_t(std::ceil((double(w - f) - half) / (2.0 * f))));
    int64_t hi = std::min<int64_t>(cw - 2, int64_t(std::floor((double(w - f) + half) / (2.0 * f))));
    while (lo > 1 && in(lo - 1, v)) --lo;
    while (lo <= hi && !in(lo, v)) ++lo;
    while (hi < cw - 2 && in(hi + 1, v)) ++hi;
    while (hi >= lo && !in(hi, v)) --hi;
    for (int64_t c = lo; c <= hi; ++c) {
      const int32_t* p = cells + size_t(r) * cw + c;
      const int32_t* a = p - cw;
      const int32_t* b = p + cw;
      if (!whole && (a[-1] < 0 || a[0] < 0 || a[1] < 0 || p[-1] < 0 || p[0] < 0 || p[1] < 0 ||
                     b[-1] < 0 || b[0] < 0 || b[1] < 0))
        continue;
      const int32_t blur = a[-1] + 2 * a[0] + a[1] + 2 * (p[-1] + 2 * p[0] + p[1]) + b[-1] +
                           2 * b[0] + b[1];
      // 1/256 level; |d| <= 16 x 4080, so d^2 fits in 32 unsigned bits.
      const int32_t d = 16 * p[0] - blur;
      const uint32_t m = uint32_t(d < 0 ? -d : d);
      const int32_t side = 2 * c * f + f - w < 0 ? 0 : 1;
      high[side] += m * m;
      sum[side] += p[0];
      squares[side] += uint32_t(p[0]) * uint32_t(p[0]);
      ++n[side];
    }
  }
  if (n[0] == 0 && n[1] == 0) return 0;
  // The luma's rounding to whole levels is white noise of 1/12 level^2 a
  // pixel, 1 / (12 f^2) a cell, of which the high band keeps
  // 1 - 2 (4/16) + 36/256 = 164/256: a floor that a blurred face's high
  // band sinks to and that says nothing of the face. Taken off, in
  // (1/256 level)^2: 65536 x 164 / (3072 f^2) = 10496 / (3 f^2) a cell.
  const double floor = 10496.0 / (3.0 * double(f) * double(f));
  double value = 1e300;
  for (int32_t side = 0; side < 2; ++side) {
    if (n[side] == 0) continue;  // a half wholly beyond the picture
    const double N = double(n[side]);
    const double band = std::max(double(high[side]) - floor * N, 0.0);
    // 100000 x (high-band energy / (variance + 1)), both per cell in levels^2:
    // band / (65536 n) against (n squares - sum^2) / (256 n^2) + 1.
    const double spread =
        double(n[side] * squares[side] - sum[side] * sum[side]) + 256.0 * N * N;
    value = std::min(value, 100000.0 * band * N / (256.0 * spread));
  }
  return int32_t(std::min(value + 0.5, 10000.0));
}

int32_t FOTREL_SharpnessStep(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  const int64_t side = std::max(int64_t(right) - left, int64_t(bottom) - top);
  return int32_t(std::max<int64_t>(side / kSharpnessCells, 1));
}

namespace {
// Boxes of one person over one frame remembered with their measure.
constexpr int32_t kMaxSharpnessBoxes = 8;

// Sharpness of the face box (L, T, R, B) of `im` (FOTREL_FaceSharpness).
// -1 when the pool has no room for the cells; 0 for an empty or oversized
// box.
int32_t boxSharpness(FOTREL_ENGINE* engine, const PIXB_OFFSCREEN* im, int32_t L, int32_t T,
                     int32_t R, int32_t B) {
  if (R <= L || B <= T) return 0;
  const int32_t f = FOTREL_SharpnessStep(L, T, R, B);
  const int64_t cells = ((int64_t(R) - L) / f) * ((int64_t(B) - T) / f);
  if (cells <= 0 || cells > 0x1FFFFFF0) return 0;
  auto* buf = static_cast<int32_t*>(MMemAlloc(engine->pool, uint32_t(cells * 4)));
  if (!buf) return -1;
  const int32_t v = FOTREL_FaceSharpness(im, buf, L, T, R, B);
  MMemFree(engine->pool, buf);
  return v;
}
}  // namespace

MRESULT FOTREL_GetFaceBlurInfo(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images,
                               FOTREL_FACESET* faces) {
  if (!engine || !images || !images->images || !images->images[0]) return 2;
  if (engine->sharpnessDone) return 0;
  if (!faces || !faces->lists) return 2;
  const int32_t frames = std::min(images->imageCount, faces->count);
  for (int32_t i = 0; i < frames; ++i) {
    const PIXB_OFFSCREEN* im = images->images[i];
    FOTREL_FACELIST& list = faces->lists[i];
    for (int32_t f = 0; im && f < list.count; ++f) {
      FOTREL_FACEINFO& face = list.faces[f];
      const int32_t v = boxSharpness(engine, im, face.left, face.top, face.right, face.bottom);
      if (v < 0) return 4;
      face.metric = uint32_t(v);
    }
    engine->progress += 1;
    if (engine->callback) {
      const int32_t rc = engine->callback(engine->progress, engine->userData);
      if (rc) return rc;
    }
  }
  engine->sharpnessDone = 1;
  return 0;
}

MRESULT FOTREL_PersonSharpness(FOTREL_ENGINE* e, const FOTREL_IMAGESET* images) {
  if (!e || !images || !images->images || !e->faceLists || !e->faceLists->lists) return 2;
  const int32_t frames = std::min(images->imageCount, e->faceLists->count);
  if (e->refIndex < 0 || e->refIndex >= frames) return 2;
  // Frame i's pixels lie at the reference's minus the frame's global offset.
  auto offset = [&](int32_t i, int32_t* gx, int32_t* gy) {
    *gx = *gy = 0;
    if (i == e->refIndex || !e->blockOffsets || !e->blockOffsets[i]) return;
    *gx = e->blockOffsets[i]->globalX;
    *gy = e->blockOffsets[i]->globalY;
  };
  const FOTREL_FACELIST& ref = e->faceLists->lists[e->refIndex];
  const int32_t persons = std::min(e->faceCount, ref.count);
  for (int32_t k = 0; k < persons; ++k) {
    for (int32_t i = 0; i < frames; ++i) {
      const PIXB_OFFSCREEN* im = images->images[i];
      FOTREL_FACELIST& list = e->faceLists->lists[i];
      // A frame where the detector missed the person is measured the same
      // way: its sharp frame may be the one the detector missed.
      if (!im || k >= list.count || (i != e->refIndex && (!e->blockOffsets || !e->blockOffsets[i])))
        continue;
      int32_t gx, gy;
      offset(i, &gx, &gy);
      // Every detected box of the person, in the reference's pixels, over frame i.
      // Boxes that land on the same pixels (faces given or found alike in
      // frames the alignment undoes exactly) measure the same: each box is
      // measured once, its value counted for every frame it came from.
      int64_t sum = 0, n = 0;
      int32_t seen = 0;
      int64_t seenBox[kMaxSharpnessBoxes][4];
      int32_t seenValue[kMaxSharpnessBoxes];
      for (int32_t j = 0; j < frames; ++j) {
        const FOTREL_FACELIST& other = e->faceLists->lists[j];
        if (k >= other.count || !FOTREL_IsFaceDetected(&other.faces[k])) continue;
        const FOTREL_FACEINFO& b = other.faces[k];
        int32_t hx, hy;
        offset(j, &hx, &hy);
        const int64_t dx = int64_t(hx) - gx, dy = int64_t(hy) - gy;
        const int64_t box[4] = {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
        // A box moved beyond any picture measures nothing (and cannot overflow).
        if (std::any_of(box, box + 4, [](int64_t c) { return c < -(1 << 30) || c > (1 << 30); }))
          continue;
        int32_t m = 0;
        while (m < seen && !std::equal(box, box + 4, seenBox[m])) ++m;
        const int32_t v = m < seen ? seenValue[m]
                                   : boxSharpness(e, im, int32_t(box[0]), int32_t(box[1]),
                                                  int32_t(box[2]), int32_t(box[3]));
        if (v < 0) return 4;
        if (m == seen && seen < kMaxSharpnessBoxes) {
          std::copy(box, box + 4, seenBox[seen]);
          seenValue[seen++] = v;
        }
        sum += v;
        ++n;
      }
      // The measure is a ratio of energies of the frame's own luma, so a
      // frame's exposure gain and lift leave it as it is.
      const uint32_t v = uint32_t(n ? std::min<int64_t>((n + 2 * sum) / (2 * n), 10000) : 0);
      list.faces[k].metric = (list.faces[k].metric & 0xFFFF0000u) | v;
    }
    if (e->replaceSet && e->replaceSet->records && k < e->replaceSet->count) {
      FOTREL_REPLACEFACEINFO& r = e->replaceSet->records[k];
      if (r.candidateCount > 0 && r.candidateFrames[0] == e->refIndex)
        r.candidates[0].metric = ref.faces[k].metric;
      r.refFace.metric = ref.faces[k].metric;
    }
  }
  return 0;
}
