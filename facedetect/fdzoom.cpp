// Bilinear 16.16 zooms of the input picture and of the grey working image.
#include "facedetect/fdzoom.h"

#include <cstring>

namespace {

// Two samples and the weight of the second, 16 fraction bits. Outside the
// extent both samples are the edge sample and the weight is 0, which gives
// the same values as weighting the outer pair by 0 or 65536.
struct Tap {
  int32_t i0, i1, w;
};

// x is a 16.16 position among n samples. With n = 4, 0x18000 lies halfway between samples 1 and 2,
// giving {1, 2, 0x8000}. From the last sample on, and for n = 1, both indices are the edge sample,
// so no read passes the row.
Tap tapAt(int64_t x, int32_t n) {
  if (x < 0) return {0, 0, 0};
  const int64_t k = x >> 16;
  if (k < n - 1) return {int32_t(k), int32_t(k) + 1, int32_t(x & 0xFFFF)};
  return {n - 1, n - 1, 0};
}

// Columns of a 4:2:2 chroma row picked at twice a half-step position.
Tap tapHalf(int64_t xh, int32_t n) {
  // Interpolates inside a pair 2k, 2k + 1 and does not mix samples of neighbouring pairs. At a
  // zoom step of 2.0, column 3 has xh = 212992, which picks samples 6 and 7 with weight 16384. An
  // odd n leaves a last sample without a partner, and the edge rule takes it.
  if (xh < 0) return {0, 0, 0};
  const int64_t k = 2 * (xh >> 16);
  if (k + 1 < n) return {int32_t(k), int32_t(k) + 1, int32_t(xh & 0xFFFF)};
  return {n - 1, n - 1, 0};
}

// The sum stays between a and b times 65536, at most 255 * 65536, and so fits 32 bits. The result
// is cut, not rounded: 10 and 13 at half weight give 11.
inline int32_t lerp16(int32_t a, int32_t b, int32_t w) { return (a * 65536 + w * (b - a)) >> 16; }

// One channel at byte offset `off` of samples `stride` bytes apart.
inline int32_t sample(const uint8_t* r0, const uint8_t* r1, const Tap& c, int32_t wy,
                      int32_t stride, int32_t off) {
  // Columns are mixed before rows and each mix cuts its fraction, so swapping the order could
  // change a result by one.
  const int32_t top = lerp16(r0[c.i0 * stride + off], r0[c.i1 * stride + off], c.w);
  const int32_t bottom = lerp16(r1[c.i0 * stride + off], r1[c.i1 * stride + off], c.w);
  return lerp16(top, bottom, wy);
}

// 0 where the chroma lies outside the face-colour wedge.
inline uint8_t maskValue(int32_t cb, int32_t cr) {
  // Neutral chroma just passes: 128, 128 gives 48512, which is not above the first limit, and
  // 259072, which is above the second. With cr = 127 the first sum is 49949 and the cell is
  // closed.
  return (1816 * cb - 1437 * cr > 48512 || 587 * cb + 1437 * cr <= 259071) ? 0 : 1;
}

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Half a step less half a pixel, which lines up the pixel centres. A step of 2.0 starts at 0.5,
// between the first two samples, and a step of 1.0 starts at 0. Smaller steps start below 0, where
// tapAt takes the first sample.
int32_t startOf(int32_t step) { return int32_t(uint32_t(step) >> 1) - 32768; }

int32_t minOf(int32_t a, int32_t b) { return a < b ? a : b; }

// Grey zoom over luma samples `stride` bytes apart.
void zoomLuma(uint8_t* out, int32_t outStep, int32_t outW, int32_t outH, const uint8_t* src,
              int32_t pitch, int32_t n, int32_t m, int32_t stride, int32_t step) {
  const int32_t s0 = startOf(step);
  for (int32_t i = 0; i < outH; ++i) {
    // The product is 64-bit because a row number times a 16.16 step can pass 32 bits.
    const Tap r = tapAt(s0 + int64_t(i) * step, m);
    const uint8_t* r0 = src + r.i0 * pitch;
    const uint8_t* r1 = src + r.i1 * pitch;
    uint8_t* o = out + i * outStep;
    for (int32_t j = 0; j < outW; ++j) o[j] = uint8_t(sample(r0, r1, tapAt(s0 + int64_t(j) * step, n), r.w, stride, 0));
  }
}

struct ChromaSource {
  const uint8_t* cb;
  const uint8_t* cr;
  int32_t pitch;
  int32_t stride;     // bytes between samples of one chroma plane
  int32_t n, m;       // chroma samples per row, rows
  bool fullHeight;    // 4:2:2: rows at twice the step
  bool halfColumns;   // planar 4:2:2 column rule
};

void zoomMask(duqImage* mask, int32_t mw, int32_t mh, const ChromaSource& c, int32_t step) {
  const int32_t s0 = startOf(step);
  // The mask has half the rows of the grey image. 4:2:0 chroma is halved already and keeps the
  // step, while 4:2:2 has a chroma row for each picture row and needs twice the step.
  const int32_t rowStep = c.fullHeight ? 2 * step : step;
  for (int32_t i = 0; i < mh; ++i) {
    const Tap r = tapAt(s0 + int64_t(i) * rowStep, c.m);
    uint8_t* o = mask->data + i * mask->step;
    for (int32_t j = 0; j < mw; ++j) {
      const Tap t = c.halfColumns
                        ? tapHalf((s0 >> 1) + int64_t(j) * int32_t(uint32_t(step) >> 1), c.n)
                        : tapAt(s0 + int64_t(j) * step, c.n);
      const int32_t cb = sample(c.cb + r.i0 * c.pitch, c.cb + r.i1 * c.pitch, t, r.w, c.stride, 0);
      const int32_t cr = sample(c.cr + r.i0 * c.pitch, c.cr + r.i1 * c.pitch, t, r.w, c.stride, 0);
      o[j] = maskValue(cb, cr);
    }
  }
}

// Packed Y Cb Y Cr: grey on every row, one mask byte per even row and column.
void zoomPacked(uint8_t* out, int32_t outStep, int32_t outW, int32_t outH, duqImage* mask,
                int32_t mw, int32_t mh, const uint8_t* src, int32_t pitch, int32_t n, int32_t m,
                int32_t step) {
  const int32_t s0 = startOf(step);
  const int32_t lastGroup = n / 2 - 1;
  for (int32_t i = 0; i < outH; ++i) {
    const Tap r = tapAt(s0 + int64_t(i) * step, m);
    const uint8_t* r0 = src + r.i0 * pitch;
    const uint8_t* r1 = src + r.i1 * pitch;
    uint8_t* o = out + i * outStep;
    const bool maskRow = (i & 1) == 0 && i / 2 < mh;
    uint8_t* mo = maskRow ? mask->data + (i / 2) * mask->step : nullptr;
    for (int32_t j = 0; j < outW; ++j) {
      const Tap c = tapAt(s0 + int64_t(j) * step, n);
      o[j] = uint8_t(sample(r0, r1, c, r.w, 2, 0));
      if (!maskRow || (j & 1) || j / 2 >= mw) continue;
      // Two luma samples share a 4-byte group, so luma sample 5 takes its chroma from groups 2 and
      // 3 with the luma weight. The limit matters for an odd width: with n = 5, sample 4 would ask
      // for group 2, but the last whole group is 1.
      const int32_t ga = minOf(c.i0 >> 1, lastGroup);
      const Tap g{ga, minOf(ga + 1, lastGroup), c.w};
      mo[j / 2] = maskValue(sample(r0, r1, g, r.w, 4, 1), sample(r0, r1, g, r.w, 4, 3));
    }
  }
}

void zoomInput(duqFaceEngine* e) {
  const PIXB_OFFSCREEN* in = e->input;
  duqImage* mask = e->chromaMask;
  // Opened before the early returns, so a picture that cannot be zoomed leaves the mask fully
  // open. The B, G, R path also depends on it, since it writes nothing but zeros.
  if (mask && mask->data && mask->height > 0) std::memset(mask->data, 1, size_t(mask->height) * mask->step);
  duqImage* grey = e->grey;
  const int32_t step = duqZoomStep(e->factor);
  if (!in || !grey || !grey->data || step == 0 || in->width < 2 || in->height < 2) return;
  const int32_t outW = minOf(e->workWidth, grey->width), outH = minOf(e->workHeight, grey->height);
  const int32_t mw = mask ? minOf(outW / 2, mask->width) : 0;
  const int32_t mh = mask ? minOf(outH / 2, mask->height) : 0;
  const int32_t n = in->width, m = in->height;
  switch (in->format) {
    // The two packed layouts fill grey and mask in one pass and return here. The others describe
    // their chroma planes in the second switch, then zoom luma and mask separately.
    case PIXB_FORMAT_B8G8R8:
      B8G8R8ToYUV420_Bistretch(grey->data, grey->step, outW, outH, in->plane[0], in->pitch[0], n,
                               m, mask, step);
      return;
    case PIXB_FORMAT_YCBYCR:
      zoomPacked(grey->data, grey->step, outW, outH, mask, mw, mh, in->plane[0], in->pitch[0], n,
                 m, step);
      return;
    default:
      break;
  }
  ChromaSource c{};
  switch (in->format) {
    case PIXB_FORMAT_YCBCR420_P:
      // Both chroma planes are read with pitch[1], so the planar layouts must have the same pitch
      // for Cb and Cr.
      c = {in->plane[1], in->plane[2], in->pitch[1], 1, n >> 1, m >> 1, false, false};
      break;
    case PIXB_FORMAT_YCBCR422_P:
      c = {in->plane[1], in->plane[2], in->pitch[1], 1, n >> 1, m, true, true};
      break;
    case PIXB_FORMAT_YCBCR420_YPUV:
      c = {in->plane[1], in->plane[1] + 1, in->pitch[1], 2, n >> 1, m >> 1, false, false};
      break;
    case PIXB_FORMAT_YCBCR420_YPVU:
      c = {in->plane[1] + 1, in->plane[1], in->pitch[1], 2, n >> 1, m >> 1, false, false};
      break;
    case PIXB_FORMAT_YCBCR422_YPUV:
      c = {in->plane[1], in->plane[1] + 1, in->pitch[1], 2, n >> 1, m, true, false};
      break;
    default:
      return;
  }
  zoomLuma(grey->data, grey->step, outW, outH, in->plane[0], in->pitch[0], n, m, 1, step);
  if (mw > 0 && mh > 0) zoomMask(mask, mw, mh, c, step);
}

void zoomLevel(duqFaceEngine* e) {
  const duqImage* grey = e->grey;
  duqImage* level = e->planes[0];
  // The factor counts grey pixels per level pixel here, but input pixels per grey pixel in
  // zoomInput, so it must be set anew between the two modes.
  const int32_t step = duqZoomStep(e->factor);
  if (!grey || !level || step == 0 || grey->width < 1 || grey->height < 1) return;
  const int32_t outW = minOf(e->levelWidth, level->width);
  const int32_t outH = minOf(e->levelHeight, level->height);
  zoomLuma(level->data, level->step, outW, outH, grey->data, grey->step, grey->width,
           grey->height, 1, step);
}

}  // namespace

int32_t duqZoomStep(float factor) {
  // Rounded to the nearest step: 1.8 gives 117965. Written as a negated range, the test also turns
  // a NaN into 0, and a factor of 32768 or more would not fit 32 bits.
  const double d = double(factor * 65536.0f) + 0.5;
  if (!(d >= 1.0 && d < 2147483647.0)) return 0;
  return int32_t(d);
}

// A mode other than 0 or 1 changes nothing.
void ZoomFDAndToGray_YUV422(duqFaceEngine* engine, duqFaceList* /*list*/, int32_t mode) {
  if (!engine) return;
  if (mode == 1)
    zoomInput(engine);
  else if (mode == 0)
    zoomLevel(engine);
}

void B8G8R8ToYUV420_Bistretch(uint8_t* grey, int32_t greyStep, int32_t outW, int32_t outH,
                              const uint8_t* src, int32_t srcPitch, int32_t n, int32_t m,
                              duqImage* mask, int32_t step) {
  if (!grey || !src || n < 1 || m < 1 || step <= 0) return;
  const int32_t s0 = startOf(step);
  const int32_t mw = mask ? mask->width : 0, mh = mask ? mask->height : 0;
  for (int32_t i = 0; i < outH; ++i) {
    const Tap r = tapAt(s0 + int64_t(i) * step, m);
    const uint8_t* r0 = src + r.i0 * srcPitch;
    const uint8_t* r1 = src + r.i1 * srcPitch;
    uint8_t* o = grey + i * greyStep;
    const bool maskRow = (i & 1) == 0 && i / 2 < mh;
    for (int32_t j = 0; j < outW; ++j) {
      const Tap c = tapAt(s0 + int64_t(j) * step, n);
      const int32_t b = sample(r0, r1, c, r.w, 3, 0);
      const int32_t g = sample(r0, r1, c, r.w, 3, 1);
      const int32_t rr = sample(r0, r1, c, r.w, 3, 2);
      // The weights add up to 1024, so white stays at 255.
      const int32_t y = (306 * rr + 601 * g + 117 * b) >> 10;
      o[j] = uint8_t(y);
      if (!maskRow || (j & 1) || j / 2 >= mw) continue;
      // 0x20000 is the chroma offset 128 in 1/1024 units. Pure blue has y = 29, which gives cb =
      // 255 and cr = 107.
      const int32_t cb = clamp255(((b - y) * 578 + 0x20000) >> 10);
      const int32_t cr = clamp255(((rr - y) * 730 + 0x20000) >> 10);
      // Cells are closed but not opened here, so the caller must have set the mask to 1
      // beforehand.
      if (!maskValue(cb, cr)) mask->data[(i / 2) * mask->step + j / 2] = 0;
    }
  }
}
