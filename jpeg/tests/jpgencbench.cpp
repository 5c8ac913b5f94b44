// Encoder benchmark: a 12-megapixel RGB image at quality 90 (4:2:0), our
// encoder against the system's libjpeg built for the same target, both in
// this one process. Prints times, their ratio and the output sizes.
//
//   jpgencbench [IN.ppm] [--runs N]
// With a PPM the picture is mirror-tiled to 4000 x 3000; without one a
// synthetic picture is used. Set JSIMD_FORCENONE=1 to run the peer without
// its SIMD kernels.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "jpeg/jpgenc.h"
#include "jpeg/tests/memsink.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

// Times complete encodes of one picture by two encoders and reports the fastest run of each. main
// fills a single kW x kH RGB buffer, from LoadTiled or from a generated gradient with noise, and
// passes the same bytes to Ours and Peer in turn. Ours writes through SinkCb into a Sink that is
// kept across runs, while Peer lets libjpeg allocate its output, which main frees once the clock
// is read. A size of 0 from Ours means failure.
constexpr int kW = 4000, kH = 3000;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Needs rgb already sized to kW x kH x 3. Every failure returns before the first write to it, so
// the caller can still fill it another way.
bool LoadTiled(const char* path, std::vector<uint8_t>& rgb) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  int w, h, m;
  if (fscanf(f, "P6 %d %d %d", &w, &h, &m) != 3 || m != 255 || w <= 0 || h <= 0) {
    fclose(f);
    return false;
  }
  // fscanf stops right after the 255; the one whitespace byte left would otherwise shift all
  // samples by a byte.
  fgetc(f);
  std::vector<uint8_t> src(size_t(w) * h * 3);
  bool ok = fread(src.data(), 1, src.size(), f) == src.size();
  fclose(f);
  if (!ok) return false;
  for (int y = 0; y < kH; ++y) {
    // Reflects with period 2h, repeating the edge row: for h = 4, rows 3 and 4 both read source
    // row 3, and rows 7 and 8 both read row 0.
    int sy = y % (2 * h);
    if (sy >= h) sy = 2 * h - 1 - sy;
    for (int x = 0; x < kW; ++x) {
      int sx = x % (2 * w);
      if (sx >= w) sx = 2 * w - 1 - sx;
      memcpy(&rgb[(size_t(y) * kW + x) * 3], &src[(size_t(sy) * w + sx) * 3], 3);
    }
  }
  return true;
}

size_t Ours(const std::vector<uint8_t>& rgb, Sink& s) {
  // Only the position is rewound, so later runs reuse the grown vector, and the size must come
  // from pos, not data.size().
  s.pos = 0;
  JPG_ENCODER_PARAM p{};
  p.stream = &s;
  p.streamCb = SinkCb;
  p.width = kW;
  p.height = kH;
  p.bufferSize = 65536;
  p.format = JPGENC_FMT_RGB24;
  p.sampling = 0;
  JPG_ENCODER* e = nullptr;
  if (ozqJpgEncoderCreate(&e, &p) != 0) return 0;
  int32_t one = 1, q = 90;
  ozqJpgEncoderSetProp(e, JPGENC_PROP_FDCT_MODE, &one, 4);
  ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &q, 4);
  uint8_t* planes[3] = {const_cast<uint8_t*>(rgb.data()), nullptr, nullptr};
  int32_t pitches[3] = {3 * kW, 0, 0}, first = 0, lines = kH;
  int32_t r = ozqJpgEncoderScanlines(e, planes, pitches, &first, &lines);
  int32_t rd = ozqJpgEncoderDestroy(e);
  return r == 0 && rd == 0 ? size_t(s.pos) : 0;
}

size_t Peer(const std::vector<uint8_t>& rgb, unsigned char** buf, unsigned long* size) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, size);
  c.image_width = kW;
  c.image_height = kH;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Reads in_color_space, so that is set first; it also resets the quality, so jpeg_set_quality
  // has to follow.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * kW * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return *size;
}

}  // namespace

int main(int argc, char** argv) {
  const char* in = nullptr;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = atoi(argv[++i]);
    else in = argv[i];
  }
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
  if (!in || !LoadTiled(in, rgb)) {
    if (in) fprintf(stderr, "cannot read %s; using a synthetic picture\n", in);
    uint32_t s = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        s = s * 1664525u + 1013904223u;
        uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
        // The sum can pass 255 and wraps: x = 3999 gives 254, plus noise 7 is 261, stored as 5.
        p[0] = uint8_t((x * 255 / kW + (s >> 29)) & 255);
        p[1] = uint8_t((y * 255 / kH + (s >> 28 & 3)) & 255);
        p[2] = uint8_t(((x ^ y) >> 4) + (s >> 30));
      }
  }
  Sink sink;
  sink.data.reserve(size_t(8) << 20);
  double best = 1e30, bestPeer = 1e30;
  size_t ours = 0, peer = 0;
  for (int r = 0; r < runs; ++r) {
    double t0 = Now();
    ours = Ours(rgb, sink);
    double t1 = Now();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    peer = Peer(rgb, &buf, &size);
    double t2 = Now();
    free(buf);
    if (t1 - t0 < best) best = t1 - t0;
    if (t2 - t1 < bestPeer) bestPeer = t2 - t1;
  }
  if (!ours) {
    fprintf(stderr, "our encoder failed\n");
    return 1;
  }
  const char* simd = getenv("JSIMD_FORCENONE");
  printf("12 MP RGB q90 4:2:0%s: ours %.3f s, %zu bytes; libjpeg %.3f s, %zu bytes; "
         "time ratio ours/libjpeg %.2f\n",
         simd && simd[0] == '1' ? " (peer without SIMD)" : "", best, ours, bestPeer, peer,
         best / bestPeer);
  return 0;
}
