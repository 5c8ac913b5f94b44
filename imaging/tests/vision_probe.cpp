// Runs the vision routines on cases read from a binary file and writes their
// results, for the host-side oracle script (vision_oracles.py).
//
//   vision_probe pyr|sobel|box|subpix|corners|flow IN OUT
//
// All numbers are little-endian 32-bit (int or float); layouts per command
// are described at each handler.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/cmarray.h"
#include "imaging/cmcorner.h"
#include "imaging/cmfilter.h"
#include "imaging/cmlkpyramid.h"
#include "imaging/tests/probe_main.h"

namespace {

// A w x h grey picture copied into rows of `step` bytes; the padding holds a
// marker that no routine may read into a result.
std::vector<uint8_t> padded(const std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t step) {
  std::vector<uint8_t> out(size_t(step) * (h - 1) + w, 0xA5);
  for (int32_t y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * step], &px[size_t(y) * w], w);
  return out;
}

// In: (w, h, pixels)*. Out: each reduced picture, (w+1)/2 x (h+1)/2 bytes.
void cmdPyr(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t w = in.i32(), h = in.i32();
    const auto px = in.bytes(size_t(w) * h);
    const int32_t step = w + 3, dw = (w + 1) / 2, dh = (h + 1) / 2, dstep = dw + 5;
    const auto src = padded(px, w, h, step);
    std::vector<uint8_t> dst(size_t(dstep) * (dh - 1) + dw);
    std::vector<uint8_t> buf(48 * size_t(w > h ? w : h));
    ZELKicmPyrDown_Gauss5x5_8u_C1R(src.data(), step, dst.data(), dstep, w & ~1, h & ~1, buf.data());
    ZELKicmPyrDownBorder_8u_C1R(src.data(), step, {w, h}, dst.data(), dstep, {dw, dh}, buf.data());
    for (int32_t y = 0; y < dh; ++y) out.put(&dst[size_t(y) * dstep], dw);
  }
}

// Feeds `h` rows through a streaming filter in the given bands (or whole when
// `bands` is empty) and returns the number of output rows.
template <class Run>
int32_t streamBands(int32_t h, const std::vector<int32_t>& bands, Run run) {
  if (bands.empty()) return run(0, h, 0, CM_BAND_WHOLE);
  int32_t consumed = 0, produced = 0;
  for (size_t i = 0; i < bands.size(); ++i) {
    const int32_t flag = i == 0 ? CM_BAND_FIRST : i + 1 == bands.size() ? CM_BAND_LAST : CM_BAND_MIDDLE;
    produced += run(consumed, bands[i], produced, flag);
    consumed += bands[i];
  }
  return produced;
}

// In: (w, h, nbands, bands..., pixels)*. Out: dx whole, dy whole, dx banded,
// dy banded, h x w int16 each.
void cmdSobel(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t w = in.i32(), h = in.i32(), nb = in.i32();
    std::vector<int32_t> bands(nb);
    for (auto& b : bands) b = in.i32();
    const auto px = in.bytes(size_t(w) * h);
    const int32_t step = w + 1;
    const auto src = padded(px, w, h, step);
    for (int pass = 0; pass < 2; ++pass) {
      for (int dir = 0; dir < 2; ++dir) {
        cmFilterState* st = nullptr;
        if (ZELKicmSobelInitAlloc(nullptr, w, CM_FT_16S, 3, dir == 0, dir == 1, &st))
          throw std::runtime_error("sobel init");
        const int32_t dstep = 2 * w + 4;
        std::vector<int16_t> dst(size_t(dstep / 2) * h);
        const int32_t rows = streamBands(h, pass ? bands : std::vector<int32_t>{},
            [&](int32_t first, int32_t n, int32_t outRow, int32_t flag) {
              cmSize sz{w, n};
              ZELKicmSobel_8u16s_C1R(src.data() + size_t(first) * step, step,
                                     dst.data() + size_t(outRow) * (dstep / 2), dstep, &sz, st, flag);
              return sz.height;
            });
        if (rows != h) throw std::runtime_error("sobel row count " + std::to_string(rows));
        for (int32_t y = 0; y < h; ++y) out.put(&dst[size_t(y) * (dstep / 2)], 2 * size_t(w));
        ZELKicmFilterFree(nullptr, &st);
      }
    }
  }
}

// In: (w, h, nbands, bands..., h x w x 3 int32)*. Out: the whole-image box
// sums, then the banded ones computed in place.
void cmdBox(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t w = in.i32(), h = in.i32(), nb = in.i32();
    std::vector<int32_t> bands(nb);
    for (auto& b : bands) b = in.i32();
    std::vector<int32_t> src(size_t(w) * h * 3);
    in.take(src.data(), src.size() * 4);
    for (int pass = 0; pass < 2; ++pass) {
      cmFilterState* st = nullptr;
      if (ZELKicmBlurInitAlloc(nullptr, w, CM_FT_32S, 3, 3, &st)) throw std::runtime_error("box init");
      const size_t row = 3 * size_t(w);
      const int32_t step = 12 * w;
      std::vector<int32_t> result(src.size());
      const int32_t rows = streamBands(h, pass ? bands : std::vector<int32_t>{},
          [&](int32_t first, int32_t n, int32_t outRow, int32_t flag) {
            cmSize sz{w, n};
            if (!pass) {
              ZELKicmBlur_32s_CnR(src.data() + first * row, step, result.data() + outRow * row, step,
                                  &sz, st, flag);
              return sz.height;
            }
            // Banded runs go in place, over a copy of the band with room for
            // the one extra row of the last band.
            std::vector<int32_t> band(row * (n + 1));
            std::copy(src.begin() + first * row, src.begin() + (first + n) * row, band.begin());
            ZELKicmBlur_32s_CnR(band.data(), step, band.data(), step, &sz, st, flag);
            std::copy(band.begin(), band.begin() + sz.height * row, result.begin() + outRow * row);
            return sz.height;
          });
      if (rows != h) throw std::runtime_error("box row count");
      out.put(result.data(), result.size() * 4);
      ZELKicmFilterFree(nullptr, &st);
    }
  }
}

// In: w, h, pixels, n, n x (ww, wh, cx, cy). Out: each patch, wh x ww int32.
void cmdSubpix(Reader& in, Writer& out) {
  const int32_t w = in.i32(), h = in.i32();
  const auto px = in.bytes(size_t(w) * h);
  const int32_t step = w + 2;
  const auto src = padded(px, w, h, step);
  const int32_t n = in.i32();
  for (int32_t q = 0; q < n; ++q) {
    const int32_t ww = in.i32(), wh = in.i32();
    const float cx = in.f32(), cy = in.f32();
    std::vector<int32_t> dst(size_t(ww + 1) * wh);
    icmGetRectSubPix_8u32f_C1R(src.data(), step, {w, h}, dst.data(), (ww + 1) * 4, {ww, wh}, {cx, cy});
    for (int32_t y = 0; y < wh; ++y) out.put(&dst[size_t(y) * (ww + 1)], size_t(ww) * 4);
  }
}

cmImage* greyImage(int32_t w, int32_t h, const std::vector<uint8_t>& px) {
  cmImage* im = ZELKcmCreateImage(nullptr, {w, h}, CM_DEPTH_8U, 1);
  if (!im) throw std::runtime_error("image");
  for (int32_t y = 0; y < h; ++y) std::memcpy(im->data + size_t(y) * im->rowStep, &px[size_t(y) * w], w);
  return im;
}

// In: (w, h, wanted, quality, min distance, pixels)*. Out: (rc, count,
// count x (x, y))*.
void cmdCorners(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t w = in.i32(), h = in.i32(), wanted = in.i32();
    const float quality = in.f32();
    const int32_t minDist = in.i32();
    cmImage* im = greyImage(w, h, in.bytes(size_t(w) * h));
    std::vector<cmPoint2D32f> pts(wanted > 0 ? wanted : 1);
    int32_t count = wanted;
    const int32_t rc = ZELKcmGoodFeaturesToTrack(nullptr, im, pts.data(), &count, quality, minDist);
    out.i32(rc);
    out.i32(count);
    for (int32_t i = 0; i < count; ++i) out.f32(pts[i].x), out.f32(pts[i].y);
    ZELKcmReleaseImage(nullptr, &im);
  }
}

// In: (w, h, A, B, n, n x (x, y), wx, wy, levels, criteria, iterations,
// epsilon, flags [, n x guesses when flags has bit 2])*. Out: (rc, n status
// (int32), n x (x, y), n errors)*.
void cmdFlow(Reader& in, Writer& out) {
  while (in.more()) {
    const int32_t w = in.i32(), h = in.i32();
    cmImage* a = greyImage(w, h, in.bytes(size_t(w) * h));
    cmImage* b = greyImage(w, h, in.bytes(size_t(w) * h));
    const int32_t n = in.i32();
    std::vector<cmPoint2D32f> pa(n), pb(n);
    for (auto& p : pa) p.x = in.f32(), p.y = in.f32();
    const int32_t wx = in.i32(), wy = in.i32(), levels = in.i32(), crit = in.i32(), iters = in.i32();
    const float eps = in.f32();
    const int32_t flags = in.i32();
    if (flags & CM_LKFLOW_INITIAL_GUESSES)
      for (auto& p : pb) p.x = in.f32(), p.y = in.f32();
    std::vector<uint8_t> status(n, 7);
    std::vector<float> err(n, -1.0f);
    // Pyramid buffers of exactly the size the levels need.
    const int64_t bytes = cmLKPyramidBytes(w, h, levels);
    std::vector<uint8_t> bufA(size_t(bytes > 0 ? bytes : 1)), bufB(bufA.size());
    cmMat ma, mb;
    ZELKcmInitMatHeader(&ma, 1, int32_t(bufA.size()), CM_8U, bufA.data(), 0);
    ZELKcmInitMatHeader(&mb, 1, int32_t(bufB.size()), CM_8U, bufB.data(), 0);
    const int32_t rc = ZELKcmCalcOpticalFlowPyrLK(nullptr, a, b, &ma, &mb, pa.data(), pb.data(), n, wx,
                                                  wy, levels, status.data(), err.data(), crit, iters,
                                                  eps, flags);
    out.i32(rc);
    for (auto s : status) out.i32(s);
    for (auto& p : pb) out.f32(p.x), out.f32(p.y);
    for (auto e : err) out.f32(e);
    ZELKcmReleaseImage(nullptr, &a);
    ZELKcmReleaseImage(nullptr, &b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const ProbeCommand commands[] = {
      {"pyr", cmdPyr},
      {"sobel", cmdSobel},
      {"box", cmdBox},
      {"subpix", cmdSubpix},
      {"corners", cmdCorners},
      {"flow", cmdFlow},
  };
  return probeMain(argc, argv, "vision_probe", commands);
}
