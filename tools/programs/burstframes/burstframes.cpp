#include "tools/programs/burstframes/burstframes.h"

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "codec/jni/mbridgeutil.h"
#include "codec/mdimginfo.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"

MRESULT BurstDecodeFrame(KOMG_HMGR mgr, MSTREAM* s, MCOLORID colour, PIXB_OFFSCREEN* frame) {
  const bool nv21 = colour == MCOLORID_NV21;
  if (!nv21 && colour != MCOLORID_YUYV) return MRC_INVALID_PARAM;
  MBITMAP bmp{};
  bmp.colorID = colour;
  MBRIDGE_SIZE size{};
  const MRESULT rc = DecodeJPEG(mgr, s, &bmp, &size);
  if (rc) return rc;
  *frame = PIXB_OFFSCREEN{};
  frame->format = nv21 ? PIXB_FORMAT_YCBCR420_YPVU : PIXB_FORMAT_YCBYCR;
  frame->width = bmp.width;
  frame->height = bmp.height;
  frame->plane[0] = bmp.plane[0];
  frame->pitch[0] = bmp.pitch[0];
  if (nv21) {
    frame->plane[1] = bmp.plane[2];  // the V U pairs
    frame->pitch[1] = bmp.width;
  }
  return MRC_OK;
}

MRESULT BurstDecodeFile(KOMG_HMGR mgr, const char* path, MCOLORID colour, PIXB_OFFSCREEN* frame) {
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return MRC_OPEN_FAILED;
  const MRESULT rc = BurstDecodeFrame(mgr, s, colour, frame);
  MStreamClose(s);
  return rc;
}

namespace {

uint8_t clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

// The BT.601 factors are whole millionths, so a channel's exact value in
// millionths is an integer: rounding it to a byte needs no doubles (which
// qemu emulates slowly) but where it falls on a half, where the double's
// last bit decides. As Y is whole, a channel is Y plus its chroma term
// rounded, clamped: round(Y + c) = Y + round(c) unless c falls on a half
// (kHalf), where the value is taken in doubles. The rounded terms of every
// Cb, Cr (and pair for green).
constexpr int32_t kMillion = 1000000;
constexpr int16_t kHalf = INT16_MIN;

int16_t roundedTerm(int32_t millionths) {
  const int32_t t = millionths + kMillion / 2;
  if (t % kMillion == 0) return kHalf;
  return int16_t(t >= 0 ? t / kMillion : -((-t + kMillion - 1) / kMillion));
}

uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Terms {
  int16_t red[256], blue[256];
  std::vector<int16_t> green;  // [Cb][Cr]
  Terms() : green(size_t(256) * 256) {
    for (int32_t c = 0; c < 256; ++c) {
      red[c] = roundedTerm(1402000 * (c - 128));
      blue[c] = roundedTerm(1772000 * (c - 128));
      for (int32_t d = 0; d < 256; ++d)
        green[size_t(c) * 256 + d] = roundedTerm(-344136 * (c - 128) - 714136 * (d - 128));
    }
  }
};

}  // namespace

bool BurstWritePpm(const char* path, const PIXB_OFFSCREEN* img) {
  const bool nv21 = img->format == PIXB_FORMAT_YCBCR420_YPVU;
  if (!nv21 && img->format != PIXB_FORMAT_YCBYCR) return false;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", int(img->width), int(img->height));
  const Terms terms;
  std::vector<uint8_t> row(size_t(img->width) * 3);
  // The rounded terms of a Cb, Cr pair, looked up once for the pixels
  // that share it; a pixel of luma Y with them.
  struct Chroma {
    int16_t r, g, b;
    int32_t U, V;
  };
  auto chroma = [&terms](int32_t cb, int32_t cr) {
    return Chroma{terms.red[cr], terms.green[size_t(cb) * 256 + cr], terms.blue[cb], cb - 128, cr - 128};
  };
  auto put = [](uint8_t* out, int32_t Y, const Chroma& c) {
    out[0] = c.r != kHalf ? clampByte(Y + c.r) : clamp(double(Y) + 1.402 * c.V);
    out[1] = c.g != kHalf ? clampByte(Y + c.g) : clamp(double(Y) - 0.344136 * c.U - 0.714136 * c.V);
    out[2] = c.b != kHalf ? clampByte(Y + c.b) : clamp(double(Y) + 1.772 * c.U);
  };
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* line = img->plane[0] + size_t(y) * img->pitch[0];
    uint8_t* out = row.data();
    // Pairs of columns share their chroma: Y0 Cb Y1 Cr, or V U a pair of
    // the chroma row of 4:2:0.
    const uint8_t* vu = nv21 ? img->plane[1] + size_t(y / 2) * img->pitch[1] : nullptr;
    for (int32_t x = 0; x < img->width; x += 2) {
      const uint8_t* pair = nv21 ? vu + x : line + 2 * x;
      const Chroma c = nv21 ? chroma(pair[1], pair[0]) : chroma(pair[1], pair[3]);
      put(out + 3 * x, nv21 ? line[x] : pair[0], c);
      if (x + 1 < img->width) put(out + 3 * x + 3, nv21 ? line[x + 1] : pair[2], c);
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  return fclose(f) == 0;
}
