// Face skin and sharpness metrics.
#include "bestshot/fotrelskin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/mmem.h"

namespace {
// Luma and the two chroma samples (memory order of the layout) at a pixel.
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
  int32_t luma(int32_t x, int32_t y) const {
    const uint8_t* row = im->plane[0] + size_t(y) * im->pitch[0];
    return im->format == 0x501 ? row[2 * x] : row[x];
  }
  void chroma(int32_t x, int32_t y, int32_t* u, int32_t* v) const {
    const uint32_t f = im->format;
    if (f == 0x501) {
      const uint8_t* g = im->plane[0] + size_t(y) * im->pitch[0] + 4 * (x / 2);
      *u = g[1];
      *v = g[3];
      return;
    }
    const int32_t cy = (f == 0x603 || f == 0x803) ? y : y / 2;
    if (f == 0x801 || f == 0x802 || f == 0x803) {
      // The pair holding x, whatever the parity of x.
      const uint8_t* p = im->plane[1] + size_t(cy) * im->pitch[1] + (x & ~1);
      *u = p[0];
      *v = p[1];
      return;
    }
    *u = im->plane[1][size_t(cy) * im->pitch[1] + x / 2];
    *v = im->plane[2][size_t(cy) * im->pitch[2] + x / 2];
  }
};

// The same reads for packed 4:2:2 alone (the bridge's frames), without the
// layout tests per sample.
struct PackedSampler {
  const PIXB_OFFSCREEN* im;
  int32_t luma(int32_t x, int32_t y) const {
    return im->plane[0][size_t(y) * im->pitch[0] + 2 * size_t(x)];
  }
  void chroma(int32_t x, int32_t y, int32_t* u, int32_t* v) const {
    const uint8_t* g = im->plane[0] + size_t(y) * im->pitch[0] + 4 * (x / 2);
    *u = g[1];
    *v = g[3];
  }
};

int32_t roundedMean(int64_t sum, int64_t n) { return int32_t((n + 2 * sum) / (2 * n)); }

// Whole pairs and chroma rows only: an odd last column or row is left out.
void clipToImage(const PIXB_OFFSCREEN* im, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  const int32_t w = im->width & ~1, h = (im->format == 0x603 || im->format == 0x803 ||
                                        im->format == 0x501)
                                           ? im->height
                                           : im->height & ~1;
  *l = std::max(*l, 0);
  *t = std::max(*t, 0);
  *r = std::min(*r, w - 1);
  *b = std::min(*b, h);
}
}  // namespace

MRESULT FOTREL_SkinAverage(const PIXB_OFFSCREEN* image, int32_t left, int32_t top,
                           int32_t right, int32_t bottom, int32_t* meanY,
                           int32_t* meanU, int32_t* meanV) {
  *meanY = *meanU = *meanV = 0;
  const Sampler s{image};
  if (!image || !s.ok()) return 0;
  clipToImage(image, &left, &top, &right, &bottom);
  int64_t sy = 0, su = 0, sv = 0, n = 0;
  auto sum = [&](const auto& s) {
    for (int32_t y = top; y < bottom; y += 2)
      for (int32_t x = left & ~1; x < right; x += 2) {
        int32_t u, v;
        s.chroma(x, y, &u, &v);
        sy += s.luma(x, y);
        su += u;
        sv += v;
        ++n;
      }
  };
  if (image->format == 0x501) sum(PackedSampler{image});
  else sum(s);
  if (n == 0) return 0;
  *meanY = roundedMean(sy, n);
  *meanU = roundedMean(su, n);
  *meanV = roundedMean(sv, n);
  return 0;
}

namespace {
// blurMerics over packed 4:2:2 rows by pointers (the same samples and sums).
int32_t packedMerics(const PIXB_OFFSCREEN* im, uint8_t* mask, int32_t left, int32_t top,
                     int32_t stride, int32_t l, int32_t t, int32_t r, int32_t b, int32_t meanY,
                     int32_t meanU, int32_t meanV) {
  const int32_t pitch = im->pitch[0];
  auto near = [](int32_t v, int32_t mean, int32_t d) { return uint32_t(v - mean + d) <= uint32_t(2 * d); };
  for (int32_t y = t; y < b; ++y) {
    const uint8_t* row = im->plane[0] + size_t(y) * pitch;
    uint8_t* m = mask + size_t(y - top) * stride - left;
    const uint8_t* g = row + 4 * (l >> 1);  // the pair holding x (x >= 0)
    const uint8_t* p = row + 2 * l;         // the luma of x
    for (int32_t x = l; x < r; x += 2, g += 4, p += 4) {
      if (near(g[1], meanU, 7) && near(g[3], meanV, 7)) {
        m[x] = near(p[0], meanY, 31) ? 255 : 0;
        m[x + 1] = near(p[2], meanY, 31) ? 255 : 0;
      }
    }
  }
  int64_t energy = 0, k = 0;
  for (int32_t y = t + 1; y < b - 1; y += 2) {
    const uint8_t* m = mask + size_t(y - top) * stride - left;
    const uint8_t* row = im->plane[0] + size_t(y) * pitch;
    for (int32_t x = l + 1; x < r - 1; x += 2) {
      if (m[x - 1] != 255 || m[x + 1] != 255 || m[x - stride] != 255 || m[x + stride] != 255)
        continue;
      const uint8_t* p = row + 2 * x;
      const int32_t gx = p[-2] - p[2];
      const int32_t gy = p[-pitch] - p[pitch];
      energy += gx * gx + gy * gy;
      ++k;
    }
  }
  if (k == 0) return 0;
  return int32_t(std::min<int64_t>((k + 2 * energy) / (2 * k), 10000));
}

// The mask of skin-coloured pixels of the box and the mean gradient energy
// where a pixel's four neighbours are all skin.
template <class S>
int32_t blurMerics(const S& s, uint8_t* mask, int32_t left, int32_t top, int32_t stride,
                   int32_t l, int32_t t, int32_t r, int32_t b, int32_t meanY, int32_t meanU,
                   int32_t meanV) {
  if constexpr (std::is_same_v<S, PackedSampler>) return packedMerics(s.im, mask, left, top, stride,
                                                                      l, t, r, b, meanY, meanU, meanV);
  for (int32_t y = t; y < b; ++y) {
    uint8_t* m = mask + size_t(y - top) * stride - left;
    for (int32_t x = l; x < r; x += 2) {
      int32_t u, v;
      s.chroma(x, y, &u, &v);
      if (std::abs(u - meanU) <= 7 && std::abs(v - meanV) <= 7) {
        m[x] = std::abs(s.luma(x, y) - meanY) <= 31 ? 255 : 0;
        m[x + 1] = std::abs(s.luma(x + 1, y) - meanY) <= 31 ? 255 : 0;
      }
    }
  }
  int64_t energy = 0, k = 0;
  for (int32_t y = t + 1; y < b - 1; y += 2) {
    const uint8_t* m = mask + size_t(y - top) * stride - left;
    for (int32_t x = l + 1; x < r - 1; x += 2) {
      if (m[x - 1] != 255 || m[x + 1] != 255 || m[x - stride] != 255 || m[x + stride] != 255)
        continue;
      const int64_t gx = s.luma(x - 1, y) - s.luma(x + 1, y);
      const int64_t gy = s.luma(x, y - 1) - s.luma(x, y + 1);
      energy += gx * gx + gy * gy;
      ++k;
    }
  }
  if (k == 0) return 0;
  return int32_t(std::min<int64_t>((k + 2 * energy) / (2 * k), 10000));
}
}  // namespace

int32_t FOTREL_SkinBlurMerics(const PIXB_OFFSCREEN* image, uint8_t* mask, int32_t left,
                              int32_t top, int32_t right, int32_t bottom, int32_t meanY,
                              int32_t meanU, int32_t meanV) {
  const Sampler s{image};
  if (!image || !mask || !s.ok() || right < left || bottom <= top) return 0;
  const int32_t stride = right - left + 1;
  int32_t l = left, t = top, r = right, b = bottom;
  clipToImage(image, &l, &t, &r, &b);
  std::memset(mask, 0, size_t(stride) * size_t(bottom - top));
  return image->format == 0x501 ? blurMerics(PackedSampler{image}, mask, left, top, stride, l, t, r,
                                             b, meanY, meanU, meanV)
                                : blurMerics(s, mask, left, top, stride, l, t, r, b, meanY, meanU,
                                             meanV);
}


namespace {
// Sharpness of the face box (L, T, R, B) of `im`: the means of its central
// part, the skin mask and the gradient energy. -1 when the pool has no room
// for the mask; 0 for an empty or oversized box.
int32_t boxSharpness(FOTREL_ENGINE* engine, const PIXB_OFFSCREEN* im, int32_t L, int32_t T,
                     int32_t R, int32_t B) {
  const int64_t bytes = (int64_t(R) - L + 1) * (int64_t(B) - T);
  if (bytes <= 0 || bytes > 0x7FFFFFF0) return 0;
  auto* mask = static_cast<uint8_t*>(MMemAlloc(engine->pool, uint32_t(bytes)));
  if (!mask) return -1;
  const int32_t l = (3 * L + R) >> 2, r = (L + 3 * R) >> 2;
  const int32_t t = (3 * T + B) >> 2, b = (T + 3 * B) >> 2;
  int32_t my, mu, mv;
  FOTREL_SkinAverage(im, l, t, r, b, &my, &mu, &mv);
  const int32_t v = FOTREL_SkinBlurMerics(im, mask, L, T, R, B, my, mu, mv);
  MMemFree(engine->pool, mask);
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
      int64_t sum = 0, n = 0;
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
        const int32_t v = boxSharpness(e, im, int32_t(box[0]), int32_t(box[1]), int32_t(box[2]),
                                       int32_t(box[3]));
        if (v < 0) return 4;
        sum += v;
        ++n;
      }
      // A gradient grows with the frame's exposure gain: the value is taken
      // back to the reference's exposure (gain in 1/256, squared).
      const int64_t g = e->gains && e->gains[i] > 0 ? e->gains[i] : 256;
      const int64_t mean = n ? (n + 2 * sum) / (2 * n) : 0;
      const uint32_t v = uint32_t(std::min<int64_t>((mean * 65536 + g * g / 2) / (g * g), 10000));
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
