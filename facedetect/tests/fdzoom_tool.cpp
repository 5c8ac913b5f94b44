// Runs the detector's zooms and integral images on cases read from a file,
// for the host-side numpy oracle. Every buffer is its own exactly sized heap
// block, so the address sanitizer sees any access past one.
//
// Input: little-endian int32 words, repeated until the end of the file; a
// float travels as its bit pattern. Each case starts with its op:
//   1 input zoom:   format, w, h, planes, (pitch, rows, bytes) per plane,
//                   factor, outW, outH      -> grey outW*outH, mask
//   2 level zoom:   gw, gh, bytes, factor, lw, lh          -> level lw*lh
//   3 window zoom:  sw, sh, bytes, ow, oh, factor, cx, cy  -> ow*oh
//   4 nearest:      sw, sh, bytes, ow, oh, step            -> ow*oh
//   5 packed NN:    sw, sh, bytes (2*sw per row), ow, oh, step -> Y, Cb, Cr
//   6 area:         sw, sh, bytes, dw, dh                  -> dw*dh
//   7 area window:  sw, sh, bytes, dw, dh, factor, cx, cy  -> dw*dh
//   8 16-bit integral: variant, w, h, withSq, row entries, bytes
//                   -> result, (h+1)(w+1) entries, squared entries
//   9 box means:    w, h, k, row entries, bytes            -> h*w bytes
//  10 32-bit integral: general, w, h, sq kind (0, 32, 64), bytes
//                   -> (h+1)(w+1) sums, squared sums as int64
//  11 level padding: w, h, record w, record h, bytes (record w*h)
//                   -> result, new w, new h, record bytes
// Outputs are written in order as bytes or int32/int64 words.
#include <cstdio>
#include <cstring>
#include <vector>

#include "facedetect/fdengine.h"
#include "facedetect/fdintegral.h"
#include "facedetect/fdpyramid.h"
#include "facedetect/fdzoom.h"

namespace {

FILE* in;
FILE* out;
bool ok = true;

int32_t word() {
  int32_t v = 0;
  if (fread(&v, 4, 1, in) != 1) ok = false;
  return v;
}
float real() {
  const int32_t w = word();
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  if (n && fread(v.data(), 1, n, in) != n) ok = false;
  return v;
}
void put(const void* p, size_t n) {
  if (n) fwrite(p, 1, n, out);
}
void putWord(int32_t v) { put(&v, 4); }

// An 8-bit record over `data` with rows of `step` bytes.
duqImage record(uint8_t* data, int32_t w, int32_t h, int32_t step) {
  return duqImage{DUQ_IMAGE_TAG, w, h, DUQ_DEPTH_8U, 1, step, data};
}

void inputZoom() {
  PIXB_OFFSCREEN src{};
  src.format = uint32_t(word());
  src.width = word();
  src.height = word();
  const int32_t planes = word();
  std::vector<std::vector<uint8_t>> data(planes);
  for (int32_t i = 0; i < planes && ok; ++i) {
    src.pitch[i] = word();
    const int32_t rows = word();
    data[i] = bytes(size_t(src.pitch[i]) * rows);
    src.plane[i] = data[i].data();
  }
  const float factor = real();
  const int32_t ow = word(), oh = word();
  if (!ok) return;
  const int32_t g = ow > oh ? ow : oh, half = (g + 1) / 2;
  std::vector<uint8_t> grey(size_t(g) * g, 0xAB), mask(size_t(half) * half, 0xAB);
  duqImage greyRec = record(grey.data(), g, g, g);
  duqImage maskRec = record(mask.data(), ow / 2, oh / 2, half);
  duqFaceEngine e{};
  e.input = &src;
  e.factor = factor;
  e.workWidth = ow;
  e.workHeight = oh;
  e.grey = &greyRec;
  e.chromaMask = &maskRec;
  ZoomFDAndToGray_YUV422(&e, nullptr, 1);
  for (int32_t y = 0; y < oh; ++y) put(&grey[size_t(y) * g], size_t(ow));
  for (int32_t y = 0; y < oh / 2; ++y) put(&mask[size_t(y) * half], size_t(ow / 2));
}

void levelZoom() {
  const int32_t gw = word(), gh = word();
  std::vector<uint8_t> grey = bytes(size_t(gw) * gh);
  const float factor = real();
  const int32_t lw = word(), lh = word();
  if (!ok) return;
  std::vector<uint8_t> level(size_t(lw) * lh, 0xAB);
  duqImage greyRec = record(grey.data(), gw, gh, gw);
  duqImage levelRec = record(level.data(), lw, lh, lw);
  duqFaceEngine e{};
  e.factor = factor;
  e.grey = &greyRec;
  e.planes[0] = &levelRec;
  e.levelWidth = lw;
  e.levelHeight = lh;
  ZoomFDAndToGray_YUV422(&e, nullptr, 0);
  put(level.data(), level.size());
}

void windowZoom(bool area) {
  const int32_t sw = word(), sh = word();
  std::vector<uint8_t> src = bytes(size_t(sw) * sh);
  const int32_t ow = word(), oh = word();
  const float factor = real();
  const int32_t cx = word(), cy = word();
  if (!ok) return;
  std::vector<uint8_t> dst(size_t(ow) * oh, 0xAB);
  if (!area) {
    ZoomFDYUV420Y_bilinear_rect(dst.data(), ow, src.data(), sw, sw, sh, ow, oh, factor, cx, cy);
  } else {
    std::vector<int32_t> sum(size_t(sw + 1) * (sh + 1));
    std::vector<int32_t> scratch(2 * size_t((ow > oh ? ow : oh) + 1));
    duqImage s = record(src.data(), sw, sh, sw);
    duqImage d = record(dst.data(), ow, oh, ow);
    duqImage I{DUQ_IMAGE_TAG, sw + 1, sh + 1, DUQ_DEPTH_32S, 1, (sw + 1) * 4,
               reinterpret_cast<uint8_t*>(sum.data())};
    lomu_duqIntegral_smallrect(&s, &I, nullptr);
    duqResize_area_rect(scratch.data(), &s, &d, &I, sw, sh, ow, oh, factor, cx, cy);
  }
  put(dst.data(), dst.size());
}

void nearest(bool packed) {
  const int32_t sw = word(), sh = word();
  const int32_t rowBytes = packed ? 2 * sw : sw;
  std::vector<uint8_t> src = bytes(size_t(rowBytes) * sh);
  const int32_t ow = word(), oh = word(), step = word();
  if (!ok) return;
  std::vector<uint8_t> y(size_t(ow) * oh, 0xAB);
  if (!packed) {
    NNResize_fixZoomLevel(y.data(), ow, ow, oh, src.data(), rowBytes, step);
    put(y.data(), y.size());
    return;
  }
  std::vector<uint8_t> cb(size_t(ow / 2) * (oh / 2), 0xAB), cr(cb.size(), 0xAB);
  ZoomFDYUV_YUV422(y.data(), cb.data(), cr.data(), rowBytes, step, ow, src.data(), ow, oh);
  put(y.data(), y.size());
  put(cb.data(), cb.size());
  put(cr.data(), cr.size());
}

void area() {
  const int32_t sw = word(), sh = word();
  std::vector<uint8_t> src = bytes(size_t(sw) * sh);
  const int32_t dw = word(), dh = word();
  if (!ok) return;
  std::vector<uint8_t> dst(size_t(dw) * dh, 0xAB);
  std::vector<int32_t> sum(size_t(sw + 1) * (sh + 1));
  std::vector<int32_t> scratch(2 * size_t((dw > dh ? dw : dh) + 1));
  duqImage s = record(src.data(), sw, sh, sw);
  duqImage d = record(dst.data(), dw, dh, dw);
  duqImage I{DUQ_IMAGE_TAG, sw + 1, sh + 1, DUQ_DEPTH_32S, 1, (sw + 1) * 4,
             reinterpret_cast<uint8_t*>(sum.data())};
  lomu_duqIntegral_smallrect(&s, &I, nullptr);
  duqResize_area(scratch.data(), &s, &d, &I, sw, sh, dw, dh);
  put(dst.data(), dst.size());
}

using Integral16 = int32_t (*)(const uint8_t*, int32_t, uint16_t*, int32_t, int32_t, uint32_t*,
                               int32_t, int32_t, int32_t, int32_t);
const Integral16 kVariants[4] = {
    kroIntegralImage_8u16u_32s_C1R_Sparse_32shift, kroIntegralImage_8u16u_32s_C1R_SPARSE_FT,
    kroIntegralImage_8u16u_32s_C1R_FT, kroIntegralImage_8u16u_32s_C1R_FD};

void integral16() {
  const int32_t variant = word(), w = word(), h = word(), withSq = word(), row = word();
  std::vector<uint8_t> src = bytes(size_t(w) * h);
  if (!ok || variant < 0 || variant > 3) return;
  const bool wide = variant == 0 || variant == 3;
  std::vector<uint16_t> dst(size_t(row) * (h + 3));
  std::vector<uint32_t> sq(withSq ? size_t(row) * (h + (wide ? 3 : 1)) : 0);
  const int32_t r = kVariants[variant](src.data(), w, dst.data(), row * 2,
                                       int32_t(dst.size() * 2), withSq ? sq.data() : nullptr,
                                       row * 4, int32_t(sq.size() * 4), w, h);
  putWord(r);
  for (int32_t y = 0; y <= h; ++y)
    for (int32_t x = 0; x <= w; ++x) putWord(dst[size_t(y) * row + x]);
  for (int32_t y = 0; withSq && y <= h; ++y)
    for (int32_t x = 0; x <= w; ++x) putWord(int32_t(sq[size_t(y) * row + x]));
}

void boxMeans() {
  const int32_t w = word(), h = word(), k = word(), row = word();
  std::vector<uint8_t> src = bytes(size_t(w) * h);
  if (!ok) return;
  std::vector<uint16_t> sum(size_t(row) * (h + 3));
  kroIntegralImage_8u16u_32s_C1R_Sparse_32shift(src.data(), w, sum.data(), row * 2,
                                                int32_t(sum.size() * 2), nullptr, 0, 0, w, h);
  std::vector<uint8_t> dst(size_t(w) * h, 0xCD);
  duqImage d = record(dst.data(), w, h, w);
  duqImage I{DUQ_IMAGE_TAG, row, h + 3, DUQ_DEPTH_16S, 1, row * 2,
             reinterpret_cast<uint8_t*>(sum.data())};
  lomu_ComputeimgpyramidbasedonIntegral(&d, &I, w, h, k, 0, 0);
  put(dst.data(), dst.size());
}

void integral32() {
  const int32_t general = word(), w = word(), h = word(), sqKind = word();
  std::vector<uint8_t> src = bytes(size_t(w) * h);
  if (!ok) return;
  std::vector<int32_t> sum(size_t(w + 1) * (h + 1), -7);
  std::vector<int64_t> sq64(sqKind == 64 ? sum.size() : 0, -7);
  std::vector<int32_t> sq32(sqKind == 32 ? sum.size() : 0, -7);
  duqImage s = record(src.data(), w, h, w);
  duqImage I{DUQ_IMAGE_TAG, w + 1, h + 1, DUQ_DEPTH_32S, 1, (w + 1) * 4,
             reinterpret_cast<uint8_t*>(sum.data())};
  duqImage Q{DUQ_IMAGE_TAG, w + 1, h + 1, DUQ_DEPTH_32S, 1, (w + 1) * 4,
             reinterpret_cast<uint8_t*>(sq32.data())};
  if (sqKind == 64) Q = {DUQ_IMAGE_TAG, w + 1, h + 1, DUQ_DEPTH_SIGN | 64, 1, (w + 1) * 8,
                         reinterpret_cast<uint8_t*>(sq64.data())};
  (general ? lomu_duqIntegral : lomu_duqIntegral_smallrect)(&s, &I, sqKind ? &Q : nullptr);
  put(sum.data(), sum.size() * 4);
  for (size_t i = 0; i < sum.size(); ++i) {
    const int64_t v = sqKind == 64 ? sq64[i] : sqKind == 32 ? int64_t(uint32_t(sq32[i])) : 0;
    put(&v, 8);
  }
}

void padLevel() {
  int32_t w = word(), h = word();
  const int32_t rw = word(), rh = word();
  std::vector<uint8_t> buf = bytes(size_t(rw) * rh);
  if (!ok) return;
  duqImage rec = record(buf.data(), rw, rh, rw);
  putWord(duqPadSmallLevel(&rec, &w, &h));
  putWord(w);
  putWord(h);
  put(buf.data(), buf.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fdzoom_tool CASES OUT\n");
    return 2;
  }
  in = std::fopen(argv[1], "rb");
  out = std::fopen(argv[2], "wb");
  if (!in || !out) return 1;
  for (;;) {
    const int32_t op = word();
    if (!ok) break;
    switch (op) {
      case 1: inputZoom(); break;
      case 2: levelZoom(); break;
      case 3: windowZoom(false); break;
      case 4: nearest(false); break;
      case 5: nearest(true); break;
      case 6: area(); break;
      case 7: windowZoom(true); break;
      case 8: integral16(); break;
      case 9: boxMeans(); break;
      case 10: integral32(); break;
      case 11: padLevel(); break;
      default: std::fprintf(stderr, "unknown op %d\n", op); return 1;
    }
  }
  std::fclose(out);
  return 0;
}
