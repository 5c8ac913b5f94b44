// jpgbench DECODER FILE ITERATIONS: decodes FILE ITERATIONS times into
// planes (no colour conversion) and prints the milliseconds per decode.
// DECODER: ours, libjpeg-islow or libjpeg-ifast (raw planes from
// libjpeg-turbo; its SIMD path is chosen by JSIMD_FORCENONE in the
// environment), or ours-top-quarter / ours-top-quarter-verdict: our
// region decode of the picture's top quarter (whole MCU rows), asking
// afterwards whether the data read so far ended or is damaged, or the
// whole decode's verdict (a progressive file's scans read to their ends).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include <jpeglib.h>

#include "jpeg/jpgdec.h"
#include "platform/mstream.h"

namespace {

// Times repeated decodes of one JPEG held in memory and prints the fastest run. main loads the
// file once and then, between two readings of now, calls ours, topQuarter or libjpeg, each of
// which sets up and tears down its own decoder, so that cost is part of the result. The plane
// vectors belong to main and keep their storage between iterations, so later runs of the same size
// need no new allocation for them. A decode that returns false ends the program with 1.
double now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);  // steadier than wall time on a busy host
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int g_scale = 1;

bool ours(std::vector<uint8_t>& file, std::vector<uint8_t>* planes) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(file.data(), (int32_t)file.size());
  JPG_DECODER_PARAM p = {};
  p.stream = s;
  p.readBlockSize = 65536;
  JPG_DECODER* d = nullptr;
  if (ozqJpgDecoderCreate(&d, &p)) {
    MStreamClose(s);
    return false;
  }
  int32_t size[2], sub[2], n;
  ozqJpgDecoderSetProp(d, JPGDEC_PROP_SCALE, &g_scale, 4);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_IMAGE_SIZE, size, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_SUBSAMPLING, sub, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_COMPONENTS, &n, 4);
  uint8_t* ptr[3] = {};
  int32_t pitch[3] = {};
  // The bound of 3 protects ptr, pitch and planes, which hold three entries each.
  for (int q = 0; q < n && q < 3; ++q) {
    int rx = q ? sub[0] : 1, ry = q ? sub[1] : 1;
    // Rounds up so that an odd edge keeps its chroma sample: 5 pixels at a ratio of 2 give 3. The
    // sizes are those of the unscaled picture, so a reduced output fits as well.
    int w = (size[0] + rx - 1) / rx, h = (size[1] + ry - 1) / ry;
    planes[q].resize((size_t)w * h);
    ptr[q] = planes[q].data();
    pitch[q] = w;
  }
  int32_t lines = size[1];
  int32_t rc = ozqJpgDecoderScanlines(d, ptr, pitch, nullptr, &lines);
  // The decoder reads from the stream, so it is destroyed before the stream is closed.
  ozqJpgDecoderDestroy(d);
  MStreamClose(s);
  return rc == 0;
}

// The top quarter of the picture by MCU requests, then the data-end word.
bool topQuarter(std::vector<uint8_t>& file, std::vector<uint8_t>* planes, bool verdict) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(file.data(), (int32_t)file.size());
  JPG_DECODER_PARAM p = {};
  p.stream = s;
  p.readBlockSize = 65536;
  // jpgtool decode uses the same value when it goes through MCU requests, and 0 for a whole
  // decode.
  p.indexInterval = 4;
  JPG_DECODER* d = nullptr;
  if (ozqJpgDecoderCreate(&d, &p)) {
    MStreamClose(s);
    return false;
  }
  int32_t grid[2], mcu[2], sub[2] = {1, 1}, n;
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_GRID, grid, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_SIZE, mcu, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_SUBSAMPLING, sub, 8);
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_COMPONENTS, &n, 4);
  uint8_t* ptr[3] = {};
  int32_t pitch[3] = {};
  for (int q = 0; q < n && q < 3; ++q) {
    int rx = q ? sub[0] : 1, ry = q ? sub[1] : 1;
    // Rows span whole MCUs, beyond the picture's edge if need be: 10 MCUs of 16 pixels give 160
    // luma samples, or 80 for chroma at a ratio of 2.
    pitch[q] = grid[0] * mcu[0] / rx;
    // Room for a single MCU row. The pointers do not advance between requests, so each row
    // overwrites the one before; only the time matters here, not the pixels.
    planes[q].resize((size_t)pitch[q] * (mcu[1] / ry));
    ptr[q] = planes[q].data();
  }
  int32_t rc = 0, ended = 0;
  // Rounds up, so a grid of 10 rows decodes 3 and a grid of 1 still decodes 1.
  for (int r = 0; r < (grid[1] + 3) / 4 && !rc; ++r) {
    JPG_PLANES io = {ptr, pitch};
    JPG_MCU_REQUEST req = {JPG_REQ_PIXELS, grid[0], 0, r, &io};
    rc = ozqJpgDecoderReadMCUs(d, &req);
  }
  // This query runs inside the timed span, so any reading it causes is counted. A nonzero answer
  // makes the function return false, so a damaged file stops the benchmark.
  if (!rc) rc = ozqJpgDecoderGetProp(d, verdict ? JPGDEC_PROP_DATA_END : JPGDEC_PROP_DATA_END_SO_FAR, &ended, 4);
  ozqJpgDecoderDestroy(d);
  MStreamClose(s);
  return rc == 0 && ended == 0;
}

bool libjpeg(std::vector<uint8_t>& file, std::vector<uint8_t>* planes, J_DCT_METHOD dct) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  // The standard error manager exits the process on a fatal error, which is why there is no
  // failure path here and the function can only return true.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), file.size());
  jpeg_read_header(&cinfo, TRUE);
  // Must be set after the header is read and before decompression starts. It makes libjpeg hand
  // out the component planes without upsampling or colour conversion.
  cinfo.raw_data_out = TRUE;
  cinfo.dct_method = dct;
  jpeg_start_decompress(&cinfo);
  int n = cinfo.num_components;
  // jpeg_read_raw_data delivers one full MCU row per call, for example 16 luma lines when the
  // largest vertical factor is 2.
  int mcuRows = cinfo.max_v_samp_factor * DCTSIZE;
  std::vector<JSAMPROW> rows[3];
  JSAMPARRAY arrays[3];
  for (int q = 0; q < n && q < 3; ++q) {
    jpeg_component_info* c = &cinfo.comp_info[q];
    // The spare mcuRows lines take the overhang of the last call: a 4:2:0 picture 8 lines high has
    // one luma block row, yet the call is given 16 luma row pointers.
    int w = c->width_in_blocks * DCTSIZE, h = c->height_in_blocks * DCTSIZE + mcuRows;
    planes[q].resize((size_t)w * h);
    rows[q].resize((size_t)c->v_samp_factor * DCTSIZE);
    arrays[q] = rows[q].data();
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    for (int q = 0; q < n && q < 3; ++q) {
      jpeg_component_info* c = &cinfo.comp_info[q];
      int w = c->width_in_blocks * DCTSIZE;
      int y0 = (int)cinfo.output_scanline * c->v_samp_factor / cinfo.max_v_samp_factor;
      for (int r = 0; r < c->v_samp_factor * DCTSIZE; ++r)
        rows[q][r] = planes[q].data() + (size_t)(y0 + r) * w;
    }
    // Advances output_scanline, which is what moves the loop on and ends it.
    jpeg_read_raw_data(&cinfo, arrays, mcuRows);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: jpgbench ours|ours-top-quarter|ours-top-quarter-verdict|libjpeg-islow|libjpeg-ifast FILE "
            "ITERATIONS\n");
    return 2;
  }
  std::vector<uint8_t> file;
  FILE* f = fopen(argv[2], "rb");
  if (!f) return 1;
  uint8_t buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + got);
  fclose(f);
  int iters = atoi(argv[3]);
  if (argc > 4) g_scale = atoi(argv[4]);  // ours only: output scale 1, 2, 4 or 8
  std::vector<uint8_t> planes[3];
  double best = 1e30;
  for (int i = 0; i < iters; ++i) {
    double t0 = now();
    bool ok;
    if (!strcmp(argv[1], "ours")) ok = ours(file, planes);
    else if (!strcmp(argv[1], "ours-top-quarter")) ok = topQuarter(file, planes, false);
    else if (!strcmp(argv[1], "ours-top-quarter-verdict")) ok = topQuarter(file, planes, true);
    else if (!strcmp(argv[1], "libjpeg-islow")) ok = libjpeg(file, planes, JDCT_ISLOW);
    else ok = libjpeg(file, planes, JDCT_IFAST);
    double t = now() - t0;
    if (!ok) {
      fprintf(stderr, "decode failed\n");
      return 1;
    }
    // Keeping the minimum drops runs slowed by cold caches or first-time allocation.
    if (t < best) best = t;
  }
  printf("%s %.1f ms\n", argv[1], best);
  return 0;
}
