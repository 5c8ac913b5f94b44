// jpgtool decode IN.jpg OUT.pnm [--scale 1|2|4|8] [--region X,Y,W,H]
// Decodes with the library, converts to RGB (JFIF full-range BT.601,
// replicated chroma; components named R, G, B are taken as they are) and
// writes P6, or P5 for one-component images. The region is in output pixels
// and is decoded through the MCU request path. Exit 1 on failure; exit 2
// after writing a picture the library flags (JPGDEC_PROP_DATA_END: some
// coefficient never arrived, or some data was damaged), with a word on
// stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "jpeg/jpgdec.h"
#include "platform/mstream.h"
#include "tools/programs/jpgtool/jpgtool.h"

namespace {

struct Plane {
  std::vector<uint8_t> data;
  int w = 0, h = 0, pitch = 0;
  int ratioX = 1, ratioY = 1;  // luma samples per sample of this plane
  int originX = 0, originY = 0;  // output position of data[0] (region)
};

inline uint8_t clamp255(int v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// 16.16 JFIF coefficients.
constexpr int kCrR = 91881, kCbG = 22554, kCrG = 46802, kCbB = 116130;

void toPixels(const Plane* p, int ncomp, bool rgb, int x0, int y0, int w, int h,
              std::vector<uint8_t>* out) {
  int ch = ncomp >= 3 ? 3 : 1;
  out->assign((size_t)w * h * ch, 0);
  auto at = [](const Plane& pl, int x, int y) {
    int cx = x / pl.ratioX - pl.originX, cy = y / pl.ratioY - pl.originY;
    cx = std::min(std::max(cx, 0), pl.w - 1);
    cy = std::min(std::max(cy, 0), pl.h - 1);
    return (int)pl.data[(size_t)cy * pl.pitch + cx];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int Y = at(p[0], x0 + x, y0 + y);
      uint8_t* o = &(*out)[((size_t)y * w + x) * ch];
      if (ch == 1) {
        o[0] = (uint8_t)Y;
        continue;
      }
      if (rgb) {
        o[0] = (uint8_t)Y;
        o[1] = (uint8_t)at(p[1], x0 + x, y0 + y);
        o[2] = (uint8_t)at(p[2], x0 + x, y0 + y);
        continue;
      }
      int cb = at(p[1], x0 + x, y0 + y) - 128, cr = at(p[2], x0 + x, y0 + y) - 128;
      o[0] = clamp255(Y + ((kCrR * cr + 32768) >> 16));
      o[1] = clamp255(Y + ((-kCbG * cb - kCrG * cr + 32768) >> 16));
      o[2] = clamp255(Y + ((kCbB * cb + 32768) >> 16));
    }
}

int fail(const char* what, int32_t rc) {
  printf("error: %s: 0x%X\n", what, (unsigned)rc);
  fflush(stdout);
  return 1;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: jpgtool decode IN.jpg OUT.pnm [--scale N] [--region X,Y,W,H]\n");
    return 2;
  }
  int scale = 1;
  bool region = false;
  int rx = 0, ry = 0, rw = 0, rh = 0;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--scale") && i + 1 < argc) {
      scale = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--region") && i + 1 < argc) {
      region = sscanf(argv[++i], "%d,%d,%d,%d", &rx, &ry, &rw, &rh) == 4;
      if (!region || rx < 0 || ry < 0 || rw <= 0 || rh <= 0) {
        fprintf(stderr, "bad region\n");
        return 2;
      }
    } else {
      fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  std::vector<uint8_t> file;
  if (!JpgToolReadFile(argv[1], &file)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (file.empty()) file.push_back(0);
  MSTREAM* stream = MStreamOpenFromMemoryBlock(file.data(), (int32_t)file.size());
  if (!stream) return fail("stream", 0);
  JPG_DECODER_PARAM param = {};
  param.stream = stream;
  param.indexInterval = region ? 4 : 0;
  JPG_DECODER* dec = nullptr;
  int32_t rc = ozqJpgDecoderCreate(&dec, &param);
  if (rc) {
    MStreamClose(stream);
    return fail("create", rc);
  }
  int status = 0;
  do {
    int32_t s = scale;
    if ((rc = ozqJpgDecoderSetProp(dec, JPGDEC_PROP_SCALE, &s, 4))) {
      status = fail("scale", rc);
      break;
    }
    int shift = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
    int32_t size[2], scaled[2], mcu[2], grid[2], sub[2] = {1, 1}, ncomp = 0, kind = 0, rgb = 0;
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_IMAGE_SIZE, size, 8);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_SCALED_SIZE, scaled, 8);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_MCU_SIZE, mcu, 8);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_MCU_GRID, grid, 8);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_COMPONENTS, &ncomp, 4);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_SAMPLING, &kind, 4);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_SUBSAMPLING, sub, 8);
    ozqJpgDecoderGetProp(dec, JPGDEC_PROP_RGB, &rgb, 4);
    // The tool holds its output twice (planes, then RGB): at most 6 bytes a
    // pixel, 192 MiB at this cap, well inside a 32-bit process. A region
    // holds only its own MCUs, so the cap applies to what is decoded.
    const int64_t kMaxPixels = (int64_t)1 << 25;
    if (!region && (int64_t)scaled[0] * scaled[1] > kMaxPixels) {
      printf("error: image too large for this tool (decode a region)\n");
      status = 1;
      break;
    }
    Plane planes[3];
    int np = kind == JPG_SAMPLING_GREY ? 1 : ncomp;
    for (int q = 0; q < np; ++q) {
      planes[q].ratioX = q ? sub[0] : 1;
      planes[q].ratioY = q ? sub[1] : 1;
    }
    uint8_t* ptr[3] = {nullptr, nullptr, nullptr};
    int32_t pitch[3] = {0, 0, 0};
    std::vector<uint8_t> pixels;
    int outW, outH;
    if (!region) {
      for (int q = 0; q < np; ++q) {
        Plane& p = planes[q];
        int cw = (size[0] + p.ratioX - 1) / p.ratioX, chh = (size[1] + p.ratioY - 1) / p.ratioY;
        p.w = (cw + (1 << shift) - 1) >> shift;
        p.h = (chh + (1 << shift) - 1) >> shift;
        p.pitch = p.w;
        p.data.assign((size_t)p.pitch * p.h, 0);
        ptr[q] = p.data.data();
        pitch[q] = p.pitch;
      }
      int32_t lines = size[1];
      rc = ozqJpgDecoderScanlines(dec, ptr, pitch, nullptr, &lines);
      if (rc) {
        status = fail("decode", rc);
        break;
      }
      outW = planes[0].w;
      outH = planes[0].h;
      toPixels(planes, np, rgb != 0, 0, 0, outW, outH, &pixels);
    } else {
      if (rx + rw > scaled[0] || ry + rh > scaled[1]) {
        printf("error: region outside the image\n");
        status = 1;
        break;
      }
      int mw = mcu[0] >> shift, mh = mcu[1] >> shift;
      int mx0 = rx / mw, my0 = ry / mh, mx1 = (rx + rw - 1) / mw, my1 = (ry + rh - 1) / mh;
      int n = mx1 - mx0 + 1, rows = my1 - my0 + 1;
      if ((int64_t)n * mw * rows * mh > kMaxPixels) {
        printf("error: region too large for this tool\n");
        status = 1;
        break;
      }
      for (int q = 0; q < np; ++q) {
        Plane& p = planes[q];
        p.w = n * mw / p.ratioX;
        p.h = rows * mh / p.ratioY;
        if (p.w < 1) p.w = 1;
        if (p.h < 1) p.h = 1;
        p.pitch = p.w;
        p.originX = mx0 * mw / p.ratioX;
        p.originY = my0 * mh / p.ratioY;
        p.data.assign((size_t)p.pitch * p.h, 0);
      }
      for (int r = 0; r < rows && !rc; ++r) {
        for (int q = 0; q < np; ++q) {
          ptr[q] = planes[q].data.data() + (size_t)r * (mh / planes[q].ratioY) * planes[q].pitch;
          pitch[q] = planes[q].pitch;
        }
        JPG_PLANES io = {ptr, pitch};
        JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, n, mx0, my0 + r, &io};
        rc = ozqJpgDecoderReadMCUs(dec, &req);
      }
      if (rc) {
        status = fail("region", rc);
        break;
      }
      outW = rw;
      outH = rh;
      toPixels(planes, np, rgb != 0, rx, ry, rw, rh, &pixels);
    }
    if (!JpgToolWritePnm(argv[2], np >= 3 ? 3 : 1, outW, outH, pixels)) {
      fprintf(stderr, "cannot write %s\n", argv[2]);
      status = 1;
      break;
    }
    // A picture the decoder cannot vouch for is written, and said to be
    // partial: some coefficient never arrived or some data was damaged.
    int32_t ended = 0;
    if (ozqJpgDecoderGetProp(dec, JPGDEC_PROP_DATA_END, &ended, 4) == 0 && ended) {
      fprintf(stderr,
              "jpgtool: %s: the data is incomplete or damaged (it ends early, or a scan, table or "
              "restart interval is lost or broken); parts of the picture are mid-grey or lack detail\n",
              argv[1]);
      status = 2;
    }
  } while (false);
  ozqJpgDecoderDestroy(dec);
  MStreamClose(stream);
  return status;
}

JpgToolCommand g_decode("decode", "decode IN.jpg OUT.pnm [--scale 1|2|4|8] [--region X,Y,W,H]", run);

}  // namespace
