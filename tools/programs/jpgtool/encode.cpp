// jpgtool encode IN.ppm OUT.jpg [--quality Q] [--restart N]
// Encodes a P6 image as baseline JFIF with 4:2:0 sampling.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jpeg/jpgenc.h"
#include "platform/mstream.h"
#include "tools/programs/jpgtool/jpgtool.h"

namespace {

// P6 header fields; returns the offset of the pixels or 0.
size_t ParsePpm(const std::vector<uint8_t>& d, int* w, int* h) {
  size_t i = 0;
  int vals[3], n = 0;
  if (d.size() < 2 || d[0] != 'P' || d[1] != '6') return 0;
  i = 2;
  while (n < 3 && i < d.size()) {
    if (d[i] == '#') {
      while (i < d.size() && d[i] != '\n') ++i;
    } else if (d[i] >= '0' && d[i] <= '9') {
      // Digits are taken only while v is below 1000000, so v stays at or under 9999999 and fits an
      // int.
      long v = 0;
      while (i < d.size() && d[i] >= '0' && d[i] <= '9' && v < 1000000) v = v * 10 + (d[i++] - '0');
      vals[n++] = int(v);
      // i already stands on the byte after the number; going through the ++i below would skip it,
      // and it could be the start of a comment.
      continue;
    }
    ++i;
  }
  // A maxval of 255 means one byte per sample, which the size check below and the RGB24 input
  // format rely on.
  if (n < 3 || vals[2] != 255 || i >= d.size()) return 0;
  *w = vals[0];
  *h = vals[1];
  ++i;  // the single white-space byte after maxval
  // Extra bytes after the pixels are accepted; too few are refused, so the encoder cannot read
  // past the buffer.
  if (*w <= 0 || *h <= 0 || d.size() - i < size_t(*w) * size_t(*h) * 3) return 0;
  return i;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: jpgtool encode IN.ppm OUT.jpg [--quality Q] [--restart N]\n");
    return 2;
  }
  int32_t quality = 85, restart = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--quality") == 0) quality = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--restart") == 0) restart = atoi(argv[i + 1]);
    else {
      fprintf(stderr, "jpgtool encode: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::vector<uint8_t> in;
  int w = 0, h = 0;
  size_t at;
  if (!JpgToolReadFile(argv[1], &in) || (at = ParsePpm(in, &w, &h)) == 0) {
    fprintf(stderr, "jpgtool encode: cannot read %s as P6\n", argv[1]);
    return 1;
  }
  // Created only once the input has been parsed, so a bad input file leaves the output path alone.
  MSTREAM* out = MStreamFileCreateS(argv[2]);
  if (!out) {
    fprintf(stderr, "jpgtool encode: cannot create %s\n", argv[2]);
    return 1;
  }
  JPG_ENCODER_PARAM p{};
  p.stream = out;
  p.width = w;
  p.height = h;
  p.bufferSize = 65536;
  p.format = JPGENC_FMT_RGB24;
  p.sampling = 0;
  JPG_ENCODER* e = nullptr;
  int32_t r = ozqJpgEncoderCreate(&e, &p);
  int32_t one = 1;
  // Each step runs only if the ones before it succeeded, so r keeps the first error. The
  // properties are set before any scanlines go in.
  if (r == 0) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_FDCT_MODE, &one, 4);
  if (r == 0) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &quality, 4);
  if (r == 0) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_RESTART_INTERVAL, &restart, 4);
  if (r == 0) {
    // The pixels are encoded straight from the file buffer; packed RGB needs just the first plane,
    // at 3 bytes a pixel.
    uint8_t* planes[3] = {in.data() + at, nullptr, nullptr};
    int32_t pitches[3] = {3 * w, 0, 0}, first = 0, lines = h;
    r = ozqJpgEncoderScanlines(e, planes, pitches, &first, &lines);
  }
  // The encoder is destroyed before its output stream is closed, as it may still have data to
  // write. Its result is reported only when nothing failed earlier.
  int32_t rd = e ? ozqJpgEncoderDestroy(e) : 0;
  MStreamClose(out);
  if (r == 0) r = rd;
  if (r != 0) {
    fprintf(stderr, "jpgtool encode: failed with 0x%x\n", unsigned(r));
    return 1;
  }
  return 0;
}

JpgToolCommand cmd("encode", "encode IN.ppm OUT.jpg [--quality Q] [--restart N]", Run);

}  // namespace
