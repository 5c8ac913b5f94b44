// Test driver of the encoder: reads a PPM (or makes noise), lays it out in
// one of the encoder's input formats and encodes it, optionally in bands
// that are encoded on separate threads and joined afterwards.
//
//   jpgenctool IN.ppm|noise:WxH OUT.jpg [--quality Q] [--format F]
//              [--sampling S] [--restart N] [--header FILE] [--bands K]
//              [--fdct M] [--strip L] [--buffer B] [--unknown-height]
//              [--join-unknown-height] [--clip] [--thumb SCALE OUT.pgm]
//   jpgenctool transcode IN.jpg OUT.jpg [--huffman M] [--rotate D]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jpeg/jpgdec.h"
#include "jpeg/jpgenc.h"
#include "jpeg/tests/memsink.h"
#include "platform/mstream.h"
#include "tools/arm-run.d/armserve.h"

namespace {

// Turns a PPM or generated noise into a JPEG, or re-encodes an existing JPEG's coefficients
// through Transcode. Command parses the options, fills an Image, and has MakeLayout convert it
// once into a Layout that the encoding code only reads. EncodeRows then creates an encoder for a
// range of rows, sets its properties, feeds it strips and destroys it before the output is used.
// With several bands, each thread runs EncodeRows on its own Sink, and after all have joined the
// outputs are appended in order to the first one.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPpm(const char* path, Image& im) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char magic[3] = {};
  int maxv = 0;
  bool ok = fscanf(f, "%2s %d %d %d", magic, &im.w, &im.h, &maxv) == 4 &&
            strcmp(magic, "P6") == 0 && maxv == 255 && im.w > 0 && im.h > 0;
  if (ok) {
    // Consumes the single whitespace byte after the maximum value, so that the read below starts
    // at the first sample.
    fgetc(f);
    im.rgb.resize(size_t(im.w) * im.h * 3);
    ok = fread(im.rgb.data(), 1, im.rgb.size(), f) == im.rgb.size();
  }
  fclose(f);
  return ok;
}

uint8_t Clamp(double v) {
  // Rounds before limiting: full blue gives Cb 0.5 * 255 + 128 = 255.5, which rounds to 256 and
  // has to be cut to 255.
  long r = lround(v);
  return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Full-resolution Y, Cb, Cr planes (JFIF).
struct Ycc {
  int w, h;
  std::vector<uint8_t> y, cb, cr;
};

Ycc ToYcc(const Image& im) {
  Ycc o{im.w, im.h, {}, {}, {}};
  size_t n = size_t(im.w) * im.h;
  o.y.resize(n);
  o.cb.resize(n);
  o.cr.resize(n);
  for (size_t i = 0; i < n; ++i) {
    double r = im.rgb[3 * i], g = im.rgb[3 * i + 1], b = im.rgb[3 * i + 2];
    o.y[i] = Clamp(0.299 * r + 0.587 * g + 0.114 * b);
    o.cb[i] = Clamp(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
    o.cr[i] = Clamp(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
  }
  return o;
}

// Chroma averaged over fx x fy groups (the groups cut by the edge average
// what they have).
std::vector<uint8_t> Sub(const std::vector<uint8_t>& p, int w, int h, int fx, int fy,
                         int& ow, int& oh) {
  // Rounds up so that a cut group still gets a sample: w = 5 with fx = 2 gives 3 columns, the last
  // averaging one column of pixels.
  ow = (w + fx - 1) / fx;
  oh = (h + fy - 1) / fy;
  std::vector<uint8_t> o(size_t(ow) * oh);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int s = 0, n = 0;
      for (int dy = 0; dy < fy; ++dy)
        for (int dx = 0; dx < fx; ++dx) {
          int sx = x * fx + dx, sy = y * fy + dy;
          if (sx < w && sy < h) {
            s += p[size_t(sy) * w + sx];
            ++n;
          }
        }
      // n is at least 1, because the rounded-up size puts each group's first pixel inside the
      // image. Adding n / 2 rounds halves up: 10 and 11 give (21 + 1) / 2 = 11.
      o[size_t(y) * ow + x] = uint8_t((s + n / 2) / n);
    }
  return o;
}

// The image laid out in an input format: up to three planes and pitches.
struct Layout {
  std::vector<uint8_t> buf[3];
  int32_t pitch[3] = {0, 0, 0};
  int32_t offset[3] = {0, 0, 0};  // plane start inside buf (semi-planar)
  // Which buf each plane reads. Semi-planar formats point planes 1 and 2 at the same buffer and
  // tell them apart by offset.
  int bufIndex[3] = {0, 1, 2};
  int rowsPerLine[3] = {1, 1, 1};  // chroma rows per image row, as 1/n
};

// Fills L for the format number and returns false for numbers without a case. Expects a fresh
// Layout, since planes that a format does not use are left empty, and EncodeRows passes those as
// null pointers.
bool MakeLayout(const Image& im, int fmt, int sampling, Layout& L) {
  Ycc c = ToYcc(im);
  int w = im.w, h = im.h, cw, ch;
  auto planar = [&](int fx, int fy) {
    L.buf[0] = c.y;
    L.pitch[0] = w;
    L.buf[1] = Sub(c.cb, w, h, fx, fy, cw, ch);
    L.buf[2] = Sub(c.cr, w, h, fx, fy, cw, ch);
    L.pitch[1] = L.pitch[2] = cw;
  };
  switch (fmt) {
    case 0:
      L.buf[0] = c.y;
      L.pitch[0] = w;
      return true;
    case 1: planar(2, 2); return true;
    case 2: planar(2, 1); return true;
    case 3: planar(1, 2); return true;
    case 4: planar(1, 1); return true;
    case 5:
      for (int k = 0; k < 3; ++k) {
        L.buf[k].resize(size_t(w) * h);
        for (size_t i = 0; i < size_t(w) * h; ++i) L.buf[k][i] = im.rgb[3 * i + k];
        L.pitch[k] = w;
      }
      return true;
    case 7: case 8: case 9: case 10: {
      // Packed 4:2:2; the byte order per format, Y0 Y1 Cb Cr positions.
      static const int pos[4][4] = {{0, 2, 1, 3}, {1, 3, 0, 2}, {0, 2, 3, 1}, {1, 3, 2, 0}};
      // Each row of pos gives the byte positions of Y0, Y1, Cb, Cr within a four-byte pair. Format
      // 7 takes {0, 2, 1, 3}, so its bytes run Y0 Cb Y1 Cr.
      const int* p = pos[fmt - 7];
      int pairs = (w + 1) / 2;
      std::vector<uint8_t> cb2 = Sub(c.cb, w, h, 2, 1, cw, ch);
      std::vector<uint8_t> cr2 = Sub(c.cr, w, h, 2, 1, cw, ch);
      L.pitch[0] = pairs * 4;
      L.buf[0].resize(size_t(L.pitch[0]) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < pairs; ++x) {
          uint8_t* d = &L.buf[0][size_t(y) * L.pitch[0] + 4 * x];
          // With an odd width the last pair repeats the final pixel: w = 5 makes 3 pairs, and the
          // third uses column 4 twice rather than reading column 5.
          int x1 = std::min(2 * x + 1, w - 1);
          d[p[0]] = c.y[size_t(y) * w + 2 * x];
          d[p[1]] = c.y[size_t(y) * w + x1];
          d[p[2]] = cb2[size_t(y) * cw + x];
          d[p[3]] = cr2[size_t(y) * cw + x];
        }
      (void)sampling;
      return true;
    }
    case 11: case 12: case 13: case 14: {
      // Line-interleaved 4:4:0: even rows carry one chroma, odd rows the other.
      std::vector<uint8_t> cb2 = Sub(c.cb, w, h, 1, 2, cw, ch);
      std::vector<uint8_t> cr2 = Sub(c.cr, w, h, 1, 2, cw, ch);
      bool yFirst = fmt == 11 || fmt == 12;
      bool cbEven = fmt == 11 || fmt == 13;
      // Rounded up to even so that both chroma rows of the last pair are stored. For h = 5 there
      // are 6 rows; row 5 repeats the luma of row 4 and carries the other chroma of chroma row 2.
      int rows = (h + 1) / 2 * 2;
      L.pitch[0] = 2 * w;
      L.buf[0].assign(size_t(L.pitch[0]) * rows, 128);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* d = &L.buf[0][size_t(y) * L.pitch[0] + 2 * x];
          int sy = std::min(y, h - 1);
          bool even = (y & 1) == 0;
          // The comparison covers both orders: when cbEven is false, odd rows make it true and
          // carry Cb. Rows 2j and 2j + 1 both index chroma row j.
          const std::vector<uint8_t>& chroma = (even == cbEven) ? cb2 : cr2;
          d[yFirst ? 0 : 1] = c.y[size_t(sy) * w + x];
          d[yFirst ? 1 : 0] = chroma[size_t(y / 2) * w + x];
        }
      return true;
    }
    case 15:
      L.pitch[0] = 3 * w;
      L.buf[0].resize(size_t(3) * w * h);
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        L.buf[0][3 * i] = c.y[i];
        L.buf[0][3 * i + 1] = c.cb[i];
        L.buf[0][3 * i + 2] = c.cr[i];
      }
      return true;
    case 16:
      L.buf[0] = im.rgb;
      L.pitch[0] = 3 * w;
      return true;
    case 21: case 22: {
      std::vector<uint8_t> cb2 = Sub(c.cb, w, h, 2, 2, cw, ch);
      std::vector<uint8_t> cr2 = Sub(c.cr, w, h, 2, 2, cw, ch);
      L.buf[0] = c.y;
      L.pitch[0] = w;
      L.buf[1].resize(size_t(cw) * ch * 2);
      for (size_t i = 0; i < size_t(cw) * ch; ++i) {
        L.buf[1][2 * i + (fmt == 21 ? 0 : 1)] = cb2[i];
        L.buf[1][2 * i + (fmt == 21 ? 1 : 0)] = cr2[i];
      }
      L.pitch[1] = L.pitch[2] = 2 * cw;
      // Both chroma planes share buffer 1 and start one byte apart, so a reader steps by two bytes
      // per sample in either. The offsets below have to match the interleaving written above.
      L.bufIndex[2] = 1;
      L.offset[1] = fmt == 21 ? 0 : 1;
      L.offset[2] = fmt == 21 ? 1 : 0;
      return true;
    }
    case 23:
      L.pitch[0] = 2 * w;
      L.buf[0].resize(size_t(2) * w * h);
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        // Drops the low bits without rounding, to 5, 6 and 5 bits. Pure red becomes 31 << 11 =
        // 0xF800 and is stored low byte first, as 00 F8.
        unsigned r = im.rgb[3 * i] >> 3, g = im.rgb[3 * i + 1] >> 2, b = im.rgb[3 * i + 2] >> 3;
        unsigned v = r << 11 | g << 5 | b;
        L.buf[0][2 * i] = uint8_t(v);
        L.buf[0][2 * i + 1] = uint8_t(v >> 8);
      }
      return true;
    default:
      return false;
  }
}

// Rows of each plane per image row: chroma planes of vertically subsampled
// planar formats advance by half.
bool HalfRows(int fmt, int plane) {
  // These are the formats that MakeLayout subsamples with fy = 2 into separate chroma buffers. The
  // line-interleaved formats 11 to 14 are left out because their single plane already has a row
  // for each image row.
  return plane > 0 && (fmt == 1 || fmt == 3 || fmt == 21 || fmt == 22);
}

struct Options {
  int quality = 85, format = 16, sampling = 0, restart = 0, bands = 1, fdct = 1;
  // 0 for strip passes the whole row range in one call.
  int strip = 0, buffer = 0;
  bool unknownHeight = false;
  bool joinUnknown = false;   // join bands of unknown height (library rewrites the header)
  bool clip = false;          // continue from an encoder with the reduced AC tables
  int thumbScale = 0;         // reduced reconstruction 1, 2, 4, 8 (planar formats)
  std::string thumbOut;       // its luma plane as PGM
  std::vector<uint8_t> header;
  // Kept apart from header because an empty file is a valid choice: it sets the header property
  // with length 0, whereas without the option the property is not set at all.
  bool hasHeader = false;
};

int Fail(const char* what, int32_t r) {
  fprintf(stderr, "jpgenctool: %s failed: 0x%x\n", what, unsigned(r));
  return 1;
}

// Encodes image rows [y0, y1) into out. The first band's frame header
// describes the whole image.
int32_t EncodeRows(const Options& o, const Image& im, const Layout& L, int y0, int y1,
                   bool band, bool firstBand, Sink& out) {
  JPG_ENCODER_PARAM p{};
  p.stream = &out;
  p.streamCb = SinkCb;
  p.width = im.w;
  // A height of 0 stands for unknown. Otherwise the first band announces the full image height
  // although it encodes only its own rows, and later bands announce just theirs.
  p.height = o.unknownHeight ? 0 : firstBand ? im.h : y1 - y0;
  p.bufferSize = o.buffer;
  p.format = uint32_t(o.format);
  p.sampling = o.sampling;
  JPG_ENCODER* e = nullptr;
  int32_t r = ozqJpgEncoderCreate(&e, &p);
  if (r != JPG_OK) return r;
  MSTREAM* ms = nullptr;
  if (o.clip) {
    // A second encoder continues the first one's settings with the reduced
    // AC tables, writing to a platform memory stream.
    ms = MStreamOpenFromMemoryBlock(nullptr, 0);
    JPG_ENCODER* e2 = nullptr;
    r = ozqJpgEncoderCreateFromEncoder(&e2, e, ms, 2);
    // The first encoder is only the source of the settings. From here e is the second one, so all
    // properties below and all rows go to it, and its output lands in ms instead of out.
    ozqJpgEncoderDestroy(e);
    if (r != JPG_OK) return r;
    e = e2;
  }
  std::vector<uint8_t> thumb[3];
  if (o.thumbScale) {
    int32_t sc = o.thumbScale;
    r = ozqJpgEncoderSetProp(e, JPGENC_PROP_SCALE, &sc, 4);
    int32_t size[2] = {0, 0};
    if (r == JPG_OK) r = ozqJpgEncoderGetProp(e, JPGENC_PROP_SCALED_SIZE, size, 8);
    // Chroma follows the planar format: 1 halves both directions, 2 only the width, 3 only the
    // height. An odd size rounds up, so 25 becomes 13.
    int cw = o.format == 1 || o.format == 2 ? (size[0] + 1) / 2 : size[0];
    int ch = o.format == 1 || o.format == 3 ? (size[1] + 1) / 2 : size[1];
    thumb[0].assign(size_t(size[0]) * size[1], 0);
    thumb[1].assign(size_t(cw) * ch, 0);
    thumb[2].assign(size_t(cw) * ch, 0);
    static uint8_t* tp[3];
    static int32_t tpitch[3];
    for (int k = 0; k < 3; ++k) tp[k] = thumb[k].data();
    tpitch[0] = size[0];
    tpitch[1] = tpitch[2] = cw;
    // The property takes two pointers, to the plane list and to the pitch list. The pixel buffers
    // belong to thumb, declared outside this block because they are read after the encoder is
    // gone.
    void* pair[2] = {tp, tpitch};
    if (r == JPG_OK) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_THUMBNAIL_BUFFER, pair, sizeof(pair));
    if (r != JPG_OK) {
      ozqJpgEncoderDestroy(e);
      return r;
    }
  }
  // Holds the chosen FDCT mode, not necessarily 1.
  int32_t one = o.fdct;
  r = ozqJpgEncoderSetProp(e, JPGENC_PROP_FDCT_MODE, &one, 4);
  int32_t q = o.quality;
  if (r == JPG_OK) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_QUALITY, &q, 4);
  // Bands ignore --restart and set the interval to 0; they turn on the attach property instead,
  // for the join in Command.
  int32_t ri = band ? 0 : o.restart;
  if (r == JPG_OK) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_RESTART_INTERVAL, &ri, 4);
  if (r == JPG_OK && band) {
    int32_t on = 1;
    r = ozqJpgEncoderSetProp(e, JPGENC_PROP_ATTACH, &on, 4);
  }
  // An empty vector's data() may be null, so an empty header is passed as the address of this byte
  // with length 0.
  static uint8_t none = 0;
  if (r == JPG_OK && o.hasHeader)
    r = ozqJpgEncoderSetProp(
        e, JPGENC_PROP_HEADER,
        o.header.empty() ? &none : const_cast<uint8_t*>(o.header.data()),
        int32_t(o.header.size()));
  const int mcuH = 16;  // a multiple of every MCU height
  int strip = o.strip > 0 ? o.strip : (y1 - y0);
  for (int y = y0; r == JPG_OK && y < y1;) {
    int n = std::min(strip, y1 - y);
    // Every strip but the last must end on an MCU row. With 100 rows and a strip of 20, the calls
    // get 32, 32, 32 and 4 rows.
    if (y + n < y1 && n % mcuH) n = (n / mcuH + 1) * mcuH;
    // Rounding up can pass the end: 25 rows left with a strip of 20 gives 32, cut back to 25 here.
    n = std::min(n, y1 - y);
    uint8_t* planes[3];
    int32_t pitches[3];
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t>& b = L.buf[L.bufIndex[k]];
      pitches[k] = L.pitch[k];
      if (b.empty()) {
        planes[k] = nullptr;
        continue;
      }
      // The halving is exact: bands start on multiples of 16 and strips before the last advance by
      // multiples of 16, so y is even at each call.
      int rows = HalfRows(o.format, k) ? y / 2 : y;
      planes[k] = const_cast<uint8_t*>(b.data()) + L.offset[k] + size_t(rows) * L.pitch[k];
    }
    int32_t first = 0, count = n;
    r = ozqJpgEncoderScanlines(e, planes, pitches, &first, &count);
    y += n;
  }
  // Has to come before the stream is copied, so that whatever the encoder writes on closing is
  // included. It runs after a failed encode too, and its own code is returned only if the encode
  // succeeded.
  int32_t rd = ozqJpgEncoderDestroy(e);
  if (ms) {
    int32_t n = MStreamGetSize(ms);
    out.data.resize(size_t(n));
    // Size is taken first, then the position goes back to the start, since reading continues from
    // wherever the writes left it.
    MStreamSeek(ms, 0, 0);
    if (MStreamRead(ms, out.data.data(), n) != n) rd = JPG_ERR_STREAM;
    MStreamClose(ms);
  }
  if (o.thumbScale && r == JPG_OK) {
    int32_t size[2] = {int32_t(im.w), 0};
    int s = o.thumbScale;
    size[0] = (im.w + 15) / 16 * 16 / s;
    size[1] = int32_t(thumb[0].size() / size_t(size[0]));
    FILE* f = fopen(o.thumbOut.c_str(), "wb");
    if (f) {
      fprintf(f, "P5\n%d %d\n255\n", size[0], size[1]);
      fwrite(thumb[0].data(), 1, thumb[0].size(), f);
      fclose(f);
    }
  }
  return r != JPG_OK ? r : rd;
}

// Re-encodes a JPEG's coefficients through an encoder made from its decoder.
int Transcode(int argc, char** argv) {
  int32_t mode = 1, rotate = 0;
  // Options come in name and value pairs after the two file names; unknown names are skipped, and
  // so is a trailing name without a value.
  for (int i = 4; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--huffman") == 0) mode = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--rotate") == 0) rotate = atoi(argv[i + 1]);
  }
  FILE* f = fopen(argv[2], "rb");
  if (!f) return 1;
  std::vector<uint8_t> in;
  int ch;
  while ((ch = fgetc(f)) != EOF) in.push_back(uint8_t(ch));
  fclose(f);
  MSTREAM* src = MStreamOpenFromMemoryBlock(in.data(), int32_t(in.size()));
  JPG_DECODER_PARAM dp{};
  dp.stream = src;
  JPG_DECODER* d = nullptr;
  int32_t r = ozqJpgDecoderCreate(&d, &dp);
  if (r != JPG_OK) return Fail("decoder", r);
  MSTREAM* out = MStreamOpenFromMemoryBlock(nullptr, 0);
  JPG_ENCODER* e = nullptr;
  r = ozqJpgEncoderCreateFromDecoder(&e, d, out, mode);
  if (r != JPG_OK) {
    printf("create 0x%x\n", unsigned(r));
    ozqJpgDecoderDestroy(d);
    // A refused encoder has its own exit code, 3, and prints its status, so a caller can tell it
    // from the other failures, which return 1.
    return 3;
  }
  if (rotate) r = ozqJpgEncoderSetProp(e, JPGENC_PROP_DQT_ROTATION, &rotate, 4);
  int32_t grid[2] = {0, 0};
  ozqJpgDecoderGetProp(d, JPGDEC_PROP_MCU_GRID, grid, 8);
  // Covers the whole picture, from MCU 0 for columns times rows: a 40 x 30 grid asks for 1200. The
  // request also carries the decoder, which therefore has to stay open until the write is done.
  JPGENC_MCU_REQUEST q{0, grid[0] * grid[1], 0, 0, d};
  if (r == JPG_OK) r = ozqJpgEncoderWriteMCUs(e, &q);
  // The encoder goes first because it was made from the decoder, and before out is measured so
  // that its closing bytes count.
  int32_t rd = ozqJpgEncoderDestroy(e);
  ozqJpgDecoderDestroy(d);
  MStreamClose(src);
  if (r == JPG_OK) r = rd;
  if (r != JPG_OK) {
    MStreamClose(out);
    return Fail("transcode", r);
  }
  std::vector<uint8_t> res(size_t(MStreamGetSize(out)));
  MStreamSeek(out, 0, 0);
  MStreamRead(out, res.data(), int32_t(res.size()));
  MStreamClose(out);
  f = fopen(argv[3], "wb");
  if (!f || fwrite(res.data(), 1, res.size(), f) != res.size()) return Fail("write", 0);
  fclose(f);
  return 0;
}

}  // namespace

// Returns 0 on success, 1 when a step fails, 2 for bad usage and, from Transcode, 3 when no
// encoder can be made.
static int Command(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "transcode") == 0) return Transcode(argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: jpgenctool IN.ppm|noise:WxH OUT.jpg [options]\n");
    return 2;
  }
  Options o;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i onto the value, so the loop does not take it for an option. A missing value reads as
    // "0" instead of running past argv.
    auto next = [&]() { return i + 1 < argc ? argv[++i] : (char*)"0"; };
    if (a == "--quality") o.quality = atoi(next());
    else if (a == "--format") o.format = atoi(next());
    else if (a == "--sampling") o.sampling = atoi(next());
    else if (a == "--restart") o.restart = atoi(next());
    else if (a == "--bands") o.bands = atoi(next());
    else if (a == "--fdct") o.fdct = atoi(next());
    else if (a == "--strip") o.strip = atoi(next());
    else if (a == "--buffer") o.buffer = atoi(next());
    else if (a == "--unknown-height") o.unknownHeight = true;
    else if (a == "--join-unknown-height") o.joinUnknown = o.unknownHeight = true;
    else if (a == "--clip") o.clip = true;
    else if (a == "--thumb") {
      o.thumbScale = atoi(next());
      o.thumbOut = next();
    }
    else if (a == "--header") {
      FILE* f = fopen(next(), "rb");
      if (!f) return Fail("header file", 0);
      int ch;
      while ((ch = fgetc(f)) != EOF) o.header.push_back(uint8_t(ch));
      fclose(f);
      o.hasHeader = true;
    } else {
      fprintf(stderr, "jpgenctool: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Bands join under the first band's frame header, which a band of
  // unknown height writes with its own rows only; the join rewrites it to
  // the rows joined, which --join-unknown-height asks for explicitly.
  if (o.unknownHeight && o.bands > 1 && !o.joinUnknown) {
    fprintf(stderr, "jpgenctool: --unknown-height cannot be joined from --bands\n");
    return 2;
  }
  Image im;
  if (strncmp(argv[1], "noise:", 6) == 0) {
    if (sscanf(argv[1] + 6, "%dx%d", &im.w, &im.h) != 2 || im.w <= 0 || im.h <= 0) return 2;
    im.rgb.resize(size_t(im.w) * im.h * 3);
    // The fixed seed makes the same size always give the same picture. The samples take the top
    // byte, as the low bits of such a generator repeat after short periods.
    uint32_t s = 12345;
    for (auto& v : im.rgb) {
      s = s * 1664525u + 1013904223u;
      v = uint8_t(s >> 24);
    }
  } else if (!ReadPpm(argv[1], im)) {
    fprintf(stderr, "jpgenctool: cannot read %s\n", argv[1]);
    return 1;
  }
  Layout L;
  if (!MakeLayout(im, o.format, o.sampling, L)) return Fail("format", o.format);

  std::vector<uint8_t> result;
  if (o.bands <= 1) {
    Sink s;
    int32_t r = EncodeRows(o, im, L, 0, im.h, false, true, s);
    if (r != JPG_OK) return Fail("encode", r);
    result = s.data;
  } else {
    // Band boundaries on 16-line multiples; each band on its own thread.
    int per = ((im.h + o.bands - 1) / o.bands + 15) / 16 * 16;
    std::vector<std::pair<int, int>> ranges;
    // Rounding can leave fewer bands than asked for: 100 rows in 5 bands gives per = 32 and the
    // four ranges 0-32, 32-64, 64-96 and 96-100.
    for (int y = 0; y < im.h; y += per) ranges.push_back({y, std::min(im.h, y + per)});
    // Sized before any thread starts, so no element moves while the threads run. Each thread
    // writes only its own entry of outs and res, and shares the options, image and layout for
    // reading.
    std::vector<Sink> outs(ranges.size());
    std::vector<int32_t> res(ranges.size(), 0);
    std::vector<std::thread> th;
    for (size_t k = 0; k < ranges.size(); ++k)
      th.emplace_back([&, k] {
        res[k] = EncodeRows(o, im, L, ranges[k].first, ranges[k].second, true, k == 0, outs[k]);
      });
    for (auto& t : th) t.join();
    for (int32_t r : res)
      if (r != JPG_OK) return Fail("band encode", r);
    result = outs[0].data;
    for (size_t k = 1; k < outs.size(); ++k) {
      int32_t len = int32_t(result.size());
      // Makes room for both parts before the call. len goes in as the bytes already joined and
      // comes back as the new length, to which the buffer is then resized.
      result.resize(result.size() + outs[k].data.size());
      // 1 while further bands follow, 0 for the last: three bands make two joins, with flags 1 and
      // 0.
      int32_t flag = k + 1 < outs.size() ? 1 : 0;
      int32_t r = ozqJpgEncoderAttachStream(result.data(), &len, flag, outs[k].data.data(),
                                            int32_t(outs[k].data.size()));
      if (r != JPG_OK) return Fail("join", r);
      result.resize(size_t(len));
    }
  }
  FILE* f = fopen(argv[2], "wb");
  if (!f || fwrite(result.data(), 1, result.size(), f) != result.size()) return Fail("write", 0);
  fclose(f);
  return 0;
}

int main(int argc, char** argv) {
  // jpgenctool serve: the commands above read a line at a time (armserve.h).
  if (argc == 2 && strcmp(argv[1], "serve") == 0) return armServe(Command, "jpgenctool");
  return Command(argc, argv);
}
