// Scale-crop dispatcher and the members this library adds to the toolkit's
// resampler family: semi-planar 4:2:2 (0x803) at every factor and every
// served layout at N = 16.
#include "bestshot/fotrelscale.h"

#include <algorithm>
#include <cstring>

#include "platform/mmem.h"

namespace {
// Inclusive rectangle of the members; callers pass whole blocks of 2N.
struct Box {
  int32_t x0, y0, x1, y1;
};

int32_t mean4(int32_t s) { return s >> 2; }
int32_t mean9(int32_t s) { return (s * 29127) >> 18; }

uint8_t* outRow(PIXB_OFFSCREEN* dst, int p, int32_t r) {
  return dst->plane[p] + static_cast<size_t>(r) * dst->pitch[p];
}

// Sample access of a frame: luma at (y, x), and the byte of Cb (c = 0) or
// Cr (c = 1) at pair index k of the chroma covering source row y, for every
// layout the scale-crop serves.
struct Samples {
  const PIXB_OFFSCREEN* s;
  uint32_t format;
  uint8_t luma(int32_t y, int32_t x) const {
    const uint8_t* row = s->plane[0] + static_cast<size_t>(y) * s->pitch[0];
    return format == PIXB_FORMAT_YCBYCR ? row[2 * x] : row[x];
  }
  // Pairs past the last whole pair of an odd width read the last one; 4:2:0
  // rows past the last whole pair of rows read the last chroma row.
  uint8_t at(int32_t y, int32_t k, int c) const {
    k = std::min(k, s->width / 2 - 1);
    const bool half = format == PIXB_FORMAT_YCBCR420_P || format == 0x605 ||
                      format == PIXB_FORMAT_YCBCR420_YPUV || format == PIXB_FORMAT_YCBCR420_YPVU;
    const size_t r = half ? size_t(std::min(y / 2, s->height / 2 - 1)) : size_t(y);
    switch (format) {
      case PIXB_FORMAT_YCBYCR:
        return s->plane[0][r * s->pitch[0] + 4 * k + 1 + 2 * c];
      case PIXB_FORMAT_YCBCR422_YPUV:
      case PIXB_FORMAT_YCBCR420_YPUV:
        return s->plane[1][r * s->pitch[1] + 2 * k + c];
      case PIXB_FORMAT_YCBCR420_YPVU:
        return s->plane[1][r * s->pitch[1] + 2 * k + 1 - c];
      default:  // planar
        return s->plane[1 + c][r * s->pitch[1 + c] + k];
    }
  }
};

// Sparse grid of K x K points at block offsets pts: luma and both chroma
// means. Pair of block column c = x0 / 2 + (bx + c) / 2 (the chroma row
// starts at the pair of x0 with its lowest bit cleared).
template <int K>
void sparseGrid(PIXB_OFFSCREEN* dst, const Box& b, int32_t n,
                const int32_t (&pts)[K], const Samples& ch) {
  const int32_t outW = (b.x1 - b.x0 + 1) / n, outH = (b.y1 - b.y0 + 1) / n;
  for (int32_t r = 0; r < outH; ++r) {
    uint8_t* o[3] = {outRow(dst, 0, r), outRow(dst, 1, r), outRow(dst, 2, r)};
    for (int32_t q = 0; q < outW; ++q) {
      const int32_t bx = q * n, by = b.y0 + r * n;
      int32_t sy = 0, su = 0, sv = 0;
      for (int32_t i = 0; i < K; ++i) {
        for (int32_t j = 0; j < K; ++j) {
          sy += ch.luma(by + pts[i], b.x0 + bx + pts[j]);
          const int32_t k = b.x0 / 2 + (bx + pts[j]) / 2;
          su += ch.at(by + pts[i], k, 0);
          sv += ch.at(by + pts[i], k, 1);
        }
      }
      const auto m = [](int32_t s) { return uint8_t(K == 2 ? mean4(s) : mean9(s)); };
      o[0][q] = m(sy);
      o[1][q] = m(su);
      o[2][q] = m(sv);
    }
  }
}

// N = 1 chroma of the two pixels of pair k: Cb_k then the blend with pair
// k - 1; Cr the blend then Cr_k. The first pair of the plane stands in for
// its missing neighbour.
template <typename Fetch>
void blendedRow(uint8_t* u, uint8_t* v, int32_t outW, int32_t k0, Fetch fetch) {
  for (int32_t j = 0; j < outW; j += 2) {
    const int32_t k = k0 + j / 2, kp = k > 0 ? k - 1 : k;
    const int32_t cb = fetch(k, 0), cr = fetch(k, 1);
    const int32_t cbp = fetch(kp, 0), crp = fetch(kp, 1);
    u[j] = uint8_t(cb);
    u[j + 1] = uint8_t((cbp + cb) >> 1);
    v[j] = uint8_t((crp + cr) >> 1);
    v[j + 1] = uint8_t(cr);
  }
}

void copyLuma(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, const Box& b) {
  const int32_t w = b.x1 - b.x0 + 1;
  for (int32_t r = 0; r <= b.y1 - b.y0; ++r)
    std::memcpy(outRow(dst, 0, r),
                src->plane[0] + static_cast<size_t>(b.y0 + r) * src->pitch[0] + b.x0, w);
}

void semi422N1(const PIXB_OFFSCREEN* s, PIXB_OFFSCREEN* d, const Box& b) {
  copyLuma(s, d, b);
  const Samples ch{s, PIXB_FORMAT_YCBCR422_YPUV};
  for (int32_t r = 0; r <= b.y1 - b.y0; ++r)
    blendedRow(outRow(d, 1, r), outRow(d, 2, r), b.x1 - b.x0 + 1, b.x0 / 2,
               [&](int32_t k, int c) { return ch.at(b.y0 + r, k, c); });
}

void semi422N2(const PIXB_OFFSCREEN* s, PIXB_OFFSCREEN* d, const Box& b) {
  const Samples ch{s, PIXB_FORMAT_YCBCR422_YPUV};
  const int32_t outW = (b.x1 - b.x0 + 1) / 2, outH = (b.y1 - b.y0 + 1) / 2;
  for (int32_t r = 0; r < outH; ++r) {
    const int32_t y = b.y0 + 2 * r;
    const uint8_t* l0 = s->plane[0] + static_cast<size_t>(y) * s->pitch[0];
    const uint8_t* l1 = l0 + s->pitch[0];
    for (int32_t q = 0; q < outW; ++q) {
      const int32_t x = b.x0 + 2 * q, k = b.x0 / 2 + q;
      outRow(d, 0, r)[q] = uint8_t(mean4(l0[x] + l0[x + 1] + l1[x] + l1[x + 1]));
      outRow(d, 1, r)[q] = ch.at(y, k, 0);
      outRow(d, 2, r)[q] = ch.at(y, k, 1);
    }
  }
}

// N = 8: luma on {0, 3, 6}; chroma from row 3 of the block only, one value
// per group of 16 columns from pairs 1 and 5; the first Cr of a group leans
// on the previous output's Cr (the group's own value at a row start).
void semi422N8(const PIXB_OFFSCREEN* s, PIXB_OFFSCREEN* d, const Box& b) {
  static constexpr int32_t pts[3] = {0, 3, 6};
  const Samples ch{s, PIXB_FORMAT_YCBCR422_YPUV};
  sparseGrid<3>(d, b, 8, pts, ch);
  const int32_t outW = (b.x1 - b.x0 + 1) / 8, outH = (b.y1 - b.y0 + 1) / 8;
  for (int32_t r = 0; r < outH; ++r) {
    const int32_t y = b.y0 + 8 * r + 3;
    uint8_t* u = outRow(d, 1, r);
    uint8_t* v = outRow(d, 2, r);
    int32_t prevCr = -1;
    for (int32_t q = 0; q < outW; q += 2) {
      const int32_t k = b.x0 / 2 + q * 4;
      const int32_t cb = (ch.at(y, k + 1, 0) + ch.at(y, k + 5, 0)) >> 1;
      const int32_t cr = (ch.at(y, k + 1, 1) + ch.at(y, k + 5, 1)) >> 1;
      u[q] = u[q + 1] = uint8_t(cb);
      v[q] = uint8_t((cr + (prevCr < 0 ? cr : prevCr)) >> 1);
      v[q + 1] = uint8_t(cr);
      prevCr = cr;
    }
  }
}

template <int N>
void semi422(const PIXB_OFFSCREEN* s, PIXB_OFFSCREEN* d, const Box& b) {
  const Samples ch{s, PIXB_FORMAT_YCBCR422_YPUV};
  if constexpr (N == 1) {
    semi422N1(s, d, b);
  } else if constexpr (N == 2) {
    semi422N2(s, d, b);
  } else if constexpr (N == 3 || N == 4) {
    static constexpr int32_t pts[2] = {0, 2};
    sparseGrid<2>(d, b, N, pts, ch);
  } else if constexpr (N == 5 || N == 6) {
    static constexpr int32_t pts[3] = {0, 2, 4};
    sparseGrid<3>(d, b, N, pts, ch);
  } else if constexpr (N == 7) {
    static constexpr int32_t pts[3] = {0, 3, 6};
    sparseGrid<3>(d, b, N, pts, ch);
  } else if constexpr (N == 8) {
    semi422N8(s, d, b);
  } else {
    static constexpr int32_t pts[3] = {2, 8, 14};
    sparseGrid<3>(d, b, 16, pts, ch);
  }
}

// Inclusive rectangle inside the source, whole blocks of 2N, planes present
// and a destination with room for the output rows.
bool memberArgsOk(const PIXB_OFFSCREEN* s, const PIXB_OFFSCREEN* d, const int32_t* r,
                  int32_t n, Box* b) {
  if (!s || !d || !r || n < 1) return false;
  *b = Box{r[0], r[1], r[2], r[3]};
  const int64_t w = int64_t(b->x1) - b->x0 + 1, h = int64_t(b->y1) - b->y0 + 1;
  if (w <= 0 || h <= 0 || w % (2 * n) || h % (2 * n)) return false;
  if (b->x0 < 0 || b->y0 < 0 || b->x1 >= s->width || b->y1 >= s->height) return false;
  if (!s->plane[0]) return false;
  const bool planar = s->format == PIXB_FORMAT_YCBCR420_P || s->format == 0x605 ||
                      s->format == PIXB_FORMAT_YCBCR422_P;
  if (s->format != PIXB_FORMAT_YCBYCR && !s->plane[1]) return false;
  if (planar && !s->plane[2]) return false;
  for (int p = 0; p < 3; ++p)
    if (!d->plane[p] || (h / n > 1 && d->pitch[p] < w / n)) return false;
  return true;
}

template <int N>
void semiMember(const PIXB_OFFSCREEN* s, PIXB_OFFSCREEN* d, const int32_t* r) {
  Box b;
  if (s && s->format == PIXB_FORMAT_YCBCR422_YPUV && memberArgsOk(s, d, r, N, &b))
    semi422<N>(s, d, b);
}
}  // namespace

#define FOTREL_SEMI_DEFINE(n, layout)                                                 \
  void FOTRELResampleImage##n##_##layout(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, \
                                         const int32_t* rect) {                       \
    semiMember<n>(src, dst, rect);                                                    \
  }
FOTREL_SEMI_DEFINE(1, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(2, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(3, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(4, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(5, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(6, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(7, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(8, YCBCR422_YPUV)
FOTREL_SEMI_DEFINE(16, YCBCR422_YPUV)
#undef FOTREL_SEMI_DEFINE

// N = 16 of the layouts the toolkit stops short of: a 3 x 3 grid at block
// offsets 2, 8 and 14 (semi-planar 4:2:2 is semiMember<16>).
void FOTRELResampleImage16(const PIXB_OFFSCREEN* src, PIXB_OFFSCREEN* dst, const int32_t* rect) {
  Box b;
  if (!src || !memberArgsOk(src, dst, rect, 16, &b)) return;
  static constexpr int32_t pts[3] = {2, 8, 14};
  sparseGrid<3>(dst, b, 16, pts, Samples{src, src->format});
}

namespace {
using Member = void (*)(const PIXB_OFFSCREEN*, PIXB_OFFSCREEN*, const int32_t*);

#define FOTREL_ROW(layout)                                                          \
  {&FOTRELResampleImage1_##layout, &FOTRELResampleImage2_##layout,                  \
   &FOTRELResampleImage3_##layout, &FOTRELResampleImage4_##layout,                  \
   &FOTRELResampleImage5_##layout, &FOTRELResampleImage6_##layout,                  \
   &FOTRELResampleImage7_##layout, &FOTRELResampleImage8_##layout}
constexpr Member kP420[8] = FOTREL_ROW(YCBCR420_P);
constexpr Member kP422[8] = FOTREL_ROW(YCBCR422_P);
constexpr Member kSpUV[8] = FOTREL_ROW(YCBCR420_YPUV);
constexpr Member kSpVU[8] = FOTREL_ROW(YCBCR420_YPVU);
constexpr Member kPacked[8] = FOTREL_ROW(YCBYCR);
constexpr Member kSp422[8] = FOTREL_ROW(YCBCR422_YPUV);
#undef FOTREL_ROW

Member memberFor(uint32_t format, int32_t n) {
  const Member* row = nullptr;
  switch (format) {
    case PIXB_FORMAT_YCBCR420_P:
    case 0x605: row = kP420; break;
    case PIXB_FORMAT_YCBCR422_P: row = kP422; break;
    case PIXB_FORMAT_YCBCR420_YPUV: row = kSpUV; break;
    case PIXB_FORMAT_YCBCR420_YPVU: row = kSpVU; break;
    case PIXB_FORMAT_YCBCR422_YPUV:
      if (n == 16) return &FOTRELResampleImage16_YCBCR422_YPUV;
      row = kSp422;
      break;
    case PIXB_FORMAT_YCBYCR: row = kPacked; break;
    default: return nullptr;
  }
  if (n == 16) return &FOTRELResampleImage16;
  return n >= 1 && n <= 8 ? row[n - 1] : nullptr;
}

// Three separate plane blocks; all or none.
MRC allocatePlanes(MHandle context, PIXB_OFFSCREEN* dst, int32_t ow, int32_t oh) {
  const int64_t bytes = int64_t(ow) * oh;
  if (bytes > 0x7FFFFFF0) return 4;
  uint8_t* planes[3] = {};
  for (int p = 0; p < 3; ++p) {
    planes[p] = static_cast<uint8_t*>(MMemAlloc(context, bytes ? uint32_t(bytes) : 1u));
    if (!planes[p]) {
      for (int q = 0; q < p; ++q) MMemFree(context, planes[q]);
      return 4;
    }
  }
  dst->format = PIXB_FORMAT_YCBCR444_P;
  dst->width = ow;
  dst->height = oh;
  for (int p = 0; p < 3; ++p) {
    dst->plane[p] = planes[p];
    dst->pitch[p] = ow;
  }
  return 0;
}
}  // namespace

MRC FOTREL_YOF_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                              PIXB_OFFSCREEN* dst, const int32_t* rect, int32_t n,
                              const void* allocate) {
  if (n < 1) return 2;
  if (!src || !dst) return 2;
  int32_t r[4] = {0, 0, src->width - 1, src->height - 1};
  if (rect) std::memcpy(r, rect, sizeof(r));
  const int64_t block = 2 * int64_t(n);
  const int64_t w = (int64_t(r[2]) + 1 - r[0]) / block * block;
  const int64_t h = (int64_t(r[3]) + 1 - r[1]) / block * block;
  if (w < 0 || h < 0 || r[0] < 0 || r[1] < 0 || r[0] + w > src->width ||
      r[1] + h > src->height)
    return 2;
  r[2] = int32_t(r[0] - 1 + w);
  r[3] = int32_t(r[1] - 1 + h);
  if (allocate) {
    const MRC rc = allocatePlanes(context, dst, int32_t(w / n), int32_t(h / n));
    if (rc) return rc;
  }
  // A factor or layout without a member is refused: the destination would
  // keep whatever it held.
  const Member m = memberFor(src->format, n);
  if (!m) return 2;
  if (w == 0 || h == 0) return 0;
  for (int p = 0; p < 3; ++p)
    if (!dst->plane[p] || (h / n > 1 && dst->pitch[p] < w / n)) return 2;
  m(src, dst, r);
  return 0;
}

MRC FOTREL_ScaleCropImage(MHandle context, const PIXB_OFFSCREEN* src,
                          PIXB_OFFSCREEN* large, int32_t* srcRect, int32_t* dstRect,
                          int32_t n, const void* allocate) {
  if (!large || !dstRect || !srcRect) return 2;
  dstRect[0] &= ~1;
  dstRect[1] &= ~1;
  PIXB_OFFSCREEN local = *large;
  local.width = dstRect[2] - dstRect[0];
  local.height = dstRect[3] - dstRect[1];
  if (srcRect[0] >= srcRect[2] || srcRect[1] >= srcRect[3]) return 0;
  if (dstRect[0] < 0 || dstRect[1] < 0 || local.width < 0 || local.height < 0 ||
      dstRect[2] > large->width || dstRect[3] > large->height)
    return 2;
  for (int p = 0; p < 3; ++p)
    if (large->plane[p])
      local.plane[p] = large->plane[p] + size_t(dstRect[1]) * large->pitch[p] + dstRect[0];
  // The output rows must fit inside the destination rectangle.
  if (n >= 1) {
    const int32_t ow = ((srcRect[2] + 1 - srcRect[0]) / (2 * n)) * 2;
    const int32_t oh = ((srcRect[3] + 1 - srcRect[1]) / (2 * n)) * 2;
    if (!allocate && (ow > local.width || oh > local.height)) return 2;
  }
  return FOTREL_YOF_ScaleCropImage(context, src, &local, srcRect, n, allocate);
}
