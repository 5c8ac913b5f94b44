// Check driver of the JPEG decoder component (ARM, tests only).
//
//   jpgcomp batch LIST   one job a line: IN OUT SCALE [L T R B]
//     Decodes IN through the component found by the codec search, at 1/SCALE
//     of the requested region (the whole image without one), and compares
//     every sample with the JPEG library's own decode of the whole image at
//     that scale; only samples of the last column or row may differ, and
//     then they must repeat their neighbour (the component's edge repair).
//     Writes the requested area as P6/P5 (full-range BT.601, replicated
//     chroma; B,G,R files as they are) for the comparison with djpeg.
//     Prints "[N] exit C" after each job; C is 0, 1 on an error code, 3 on a
//     mismatch.
//   jpgcomp strips FILE...   each file to B,G,R bytes through the decoder
//     object in one whole call, at its own size and at half its size, and
//     the same in strips of 1, 3, 8 and 16 rows; and through the older
//     object's zoom decode in one call and in stacked row regions of those
//     heights. Every output must equal the decoder object's whole call.
//     Prints "FILE WHAT ok" or "FILE WHAT row R differs by D" (the first
//     row that differs, D the largest byte difference there). Then the
//     file's own colour at its size, 1/2 and 1/4 of it: strips, padded
//     rows and later first rows against one call into exact rows. FILE@K:
//     those ways taken in part at each size (see strips()).
//   jpgcomp rgb FILE OBJECT ZOOM PLAIN...   for each group of four, the
//     whole picture to B,G,R through the decoder object, the older object's
//     zoom decode and its plain line decoding, written as P6 files; prints
//     "[N] exit C" after each file (C 0, or 1 on an error).
//   jpgcomp hostile FILE...   each file through Init, a whole decode and a
//     region decode at 1/2; prints "FILE init=C whole=C region=C ended=E",
//     E the data-end flag after the whole decode (-1 when it failed).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/mcodec.h"
#include "codec/mcodecold.h"
#include "codec/midec.h"
#include "jpeg/jpgdec.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"

namespace {

bool readFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

inline uint8_t clamp255(int v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Planes of one decode, each in its own exactly sized block so that the
// sanitizer sees any write past the sizes the component reported.
struct Decoded {
  std::vector<uint8_t> plane[3];
  int32_t pitch[3] = {0, 0, 0};
  MRECT aligned = {0, 0, 0, 0};
  int32_t first = 0, lines = 0;
  int32_t colour = 0, rgb = 0, h = 1, v = 1, planes = 1;
  int32_t imageW = 0, imageH = 0;
  int32_t ended = -1;  // the component's data-end flag after the decode
};

struct Manager {
  KOMG_HMGR mgr = nullptr;
  Manager() {
    KOMG_Create(nullptr, &mgr);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
    MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_MBITMAP_DECODER);
  }
  ~Manager() { KOMG_Destroy(mgr); }
};

void factors(int32_t colour, int32_t* h, int32_t* v) {
  *h = *v = 1;
  switch ((uint32_t)colour) {
    case 15: *h = 2; *v = 2; break;
    case 19: *v = 2; break;
    case 20: *h = 2; break;
    case 42: *h = 4; break;
    case 0x50000803: *v = 4; break;
    case 0x50000813: *h = 2; *v = 4; break;
    case 0x50000820: *h = 3; break;
    default: break;
  }
}

// Decodes through the component; returns the component's first error.
int32_t componentDecode(KOMG_HMGR mgr, std::vector<uint8_t>& file, int scale, const MRECT* region,
                        Decoded* out, int32_t* stage) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(file.data(), (int32_t)file.size());
  MCODEC_COMPONENT* c = nullptr;
  *stage = 0;
  int32_t rc = MdUtilsCreateDecoderComponent(mgr, MCODEC_TYPE_DECODER | GetCodecSubType(MFILEFORMAT_JPEG),
                                             0, nullptr, 0, s, nullptr, MFILEFORMAT_JPEG, &c);
  do {
    if (rc) break;
    *stage = 1;
    int32_t size[2];
    MCodecGetProp(c, MCODEC_PROP_IMAGE_SIZE, size, 8);
    out->imageW = size[0];
    out->imageH = size[1];
    MRECT r = region ? *region : MRECT{0, 0, size[0], size[1]};
    if (region && (rc = MCodecSetProp(c, MCODEC_PROP_SOURCE_REGION, &r, 16))) break;
    int32_t want[2] = {(r.right + scale - 1) / scale - r.left / scale,
                       (r.bottom + scale - 1) / scale - r.top / scale};
    *stage = 2;
    if ((rc = MCodecSetProp(c, MCODEC_PROP_OUTPUT_SIZE, want, 8))) break;
    int32_t sizes[3], pitches[3];
    MCodecGetProp(c, MCODEC_PROP_PLANE_SIZES, sizes, 12);
    MCodecGetProp(c, MCODEC_PROP_PLANE_PITCHES, pitches, 12);
    MCodecGetProp(c, MCODEC_PROP_SOURCE_REGION, &out->aligned, 16);
    MCodecGetProp(c, MCODEC_PROP_NATIVE_COLOR, &out->colour, 4);
    MCodecGetProp(c, MCODEC_PROP_RGB_JPEG, &out->rgb, 4);
    factors(out->colour, &out->h, &out->v);
    out->planes = out->rgb || out->colour == 29 ? 1 : 3;
    if ((int64_t)sizes[0] > (64 << 20)) {
      rc = -1;
      break;
    }
    uint8_t* p[3] = {nullptr, nullptr, nullptr};
    for (int q = 0; q < out->planes; ++q) {
      out->plane[q].assign((size_t)sizes[q], 0x5A);
      out->pitch[q] = pitches[q];
      p[q] = out->plane[q].data();
    }
    *stage = 3;
    rc = MCodecDecScanlines(c, p, out->pitch, &out->first, &out->lines);
    if (!rc && MCodecGetProp(c, MCODEC_PROP_DATA_END, &out->ended, 4)) out->ended = -1;
  } while (false);
  if (c) MCodecDestroy(c);
  MStreamClose(s);
  return rc;
}

// The library's whole image at 1/scale, planes of the scaled component sizes.
struct Reference {
  std::vector<uint8_t> plane[3];
  int32_t w[3] = {0, 0, 0}, h[3] = {0, 0, 0};
};

int32_t libraryDecode(std::vector<uint8_t>& file, int scale, Reference* ref) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(file.data(), (int32_t)file.size());
  JPG_DECODER_PARAM param = {};
  param.stream = s;
  JPG_DECODER* d = nullptr;
  int32_t rc = ozqJpgDecoderCreate(&d, &param);
  if (!rc) {
    int32_t sc = scale, size[2], sub[2] = {1, 1}, kind = 0;
    ozqJpgDecoderSetProp(d, JPGDEC_PROP_SCALE, &sc, 4);
    ozqJpgDecoderGetProp(d, JPGDEC_PROP_IMAGE_SIZE, size, 8);
    ozqJpgDecoderGetProp(d, JPGDEC_PROP_SUBSAMPLING, sub, 8);
    ozqJpgDecoderGetProp(d, JPGDEC_PROP_SAMPLING, &kind, 4);
    uint8_t* p[3] = {nullptr, nullptr, nullptr};
    int32_t pitch[3] = {0, 0, 0};
    int n = kind == JPG_SAMPLING_GREY ? 1 : 3;
    for (int q = 0; q < n; ++q) {
      int rx = q ? sub[0] : 1, ry = q ? sub[1] : 1;
      ref->w[q] = ((size[0] + rx - 1) / rx + scale - 1) / scale;
      ref->h[q] = ((size[1] + ry - 1) / ry + scale - 1) / scale;
      ref->plane[q].assign((size_t)ref->w[q] * ref->h[q], 0);
      p[q] = ref->plane[q].data();
      pitch[q] = ref->w[q];
    }
    int32_t first = 0, lines = size[1];
    rc = ozqJpgDecoderScanlines(d, p, pitch, &first, &lines);
    ozqJpgDecoderDestroy(d);
  }
  MStreamClose(s);
  return rc;
}

// Sample (x, y) of the component's plane q against the reference; a
// difference is allowed only in the last column or row of the decoded area,
// where the sample must repeat its left or upper neighbour (for an area of
// one row below the image's top, the reference's row above it: the
// component decodes that row to repeat it).
int compare(const Decoded& o, const Reference& ref, int q, int cols, int rows, int x0, int y0) {
  int bad = 0;
  if (cols > 0 && rows > 0 && (x0 >= ref.w[q] || y0 >= ref.h[q])) {
    printf("plane %d: decoded area %d,%d outside the reference\n", q, x0, y0);
    return 1;
  }
  const uint8_t* a = o.plane[q].data();
  for (int y = 0; y < rows && y + y0 < ref.h[q]; ++y)
    for (int x = 0; x < cols && x + x0 < ref.w[q]; ++x) {
      uint8_t got = a[(size_t)y * o.pitch[q] + x];
      uint8_t want = ref.plane[q][(size_t)(y + y0) * ref.w[q] + x + x0];
      if (got == want) continue;
      bool lastCol = x == cols - 1 || x + x0 == ref.w[q] - 1;
      bool lastRow = y == rows - 1 || y + y0 == ref.h[q] - 1;
      bool repeats = (lastCol && x > 0 && got == a[(size_t)y * o.pitch[q] + x - 1]) ||
                     (lastRow && y > 0 && got == a[(size_t)(y - 1) * o.pitch[q] + x]) ||
                     (lastRow && rows == 1 && y0 > 0 && got == ref.plane[q][(size_t)(y0 - 1) * ref.w[q] + x + x0]);
      if (!repeats && bad++ < 3)
        printf("mismatch plane %d at %d,%d: %d want %d\n", q, x + x0, y + y0, got, want);
    }
  return bad;
}

int comparePlanar(const Decoded& o, const Reference& ref) {
  int w = o.aligned.right - o.aligned.left, n = o.aligned.bottom - o.aligned.top;
  int bad = compare(o, ref, 0, w, n, o.aligned.left, o.aligned.top);
  for (int q = 1; q < o.planes; ++q) {
    int c0 = o.aligned.left / o.h, c1 = (o.aligned.right + o.h - 1) / o.h;
    int r0 = o.aligned.top / o.v, r1 = (o.aligned.bottom + o.v - 1) / o.v;
    bad += compare(o, ref, q, c1 - c0, r1 - r0, c0, r0);
  }
  return bad;
}

int compareRgb(const Decoded& o, const Reference& ref) {
  int w = o.aligned.right - o.aligned.left, n = o.aligned.bottom - o.aligned.top, bad = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        const Reference& r = ref;
        uint8_t want = r.plane[2 - k][(size_t)(y + o.aligned.top) * r.w[0] + x + o.aligned.left];
        uint8_t got = o.plane[0][(size_t)y * o.pitch[0] + 3 * x + k];
        if (got != want && bad++ < 3) printf("mismatch rgb at %d,%d,%d\n", x, y, k);
      }
  return bad;
}

// 16.16 JFIF coefficients.
constexpr int kCrR = 91881, kCbG = 22554, kCrG = 46802, kCbB = 116130;

bool writeArea(const char* path, const Decoded& o, int x0, int y0, int w, int h) {
  int ch = o.planes == 3 || o.rgb ? 3 : 1;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  fprintf(f, "P%d\n%d %d\n255\n", ch == 3 ? 6 : 5, w, h);
  std::vector<uint8_t> row((size_t)w * ch);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int X = x + x0, Y = y + y0;
      uint8_t* px = &row[(size_t)x * ch];
      if (o.rgb) {
        const uint8_t* s = &o.plane[0][(size_t)Y * o.pitch[0] + 3 * X];
        px[0] = s[2];
        px[1] = s[1];
        px[2] = s[0];
        continue;
      }
      int l = o.plane[0][(size_t)Y * o.pitch[0] + X];
      if (ch == 1) {
        px[0] = (uint8_t)l;
        continue;
      }
      size_t c = (size_t)(Y / o.v) * o.pitch[1] + X / o.h;
      int cb = o.plane[1][c] - 128, cr = o.plane[2][c] - 128;
      px[0] = clamp255(l + ((kCrR * cr + 32768) >> 16));
      px[1] = clamp255(l + ((-kCbG * cb - kCrG * cr + 32768) >> 16));
      px[2] = clamp255(l + ((kCbB * cb + 32768) >> 16));
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  return fclose(f) == 0;
}

int job(KOMG_HMGR mgr, int argc, char** argv) {
  if (argc != 3 && argc != 7) return 2;
  std::vector<uint8_t> file;
  if (!readFile(argv[0], &file) || file.empty()) return 2;
  int scale = atoi(argv[2]);
  MRECT r{}, *region = nullptr;
  if (argc == 7) {
    r = {atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6])};
    region = &r;
  }
  Decoded o;
  int32_t stage = 0;
  int32_t rc = componentDecode(mgr, file, scale, region, &o, &stage);
  // The component takes the first scale that gives the asked size: a tiny
  // region asked at 1/2 may be decoded at 1/1.
  if (!rc && region) {
    int32_t w = (r.right + scale - 1) / scale - r.left / scale;
    int32_t h = (r.bottom + scale - 1) / scale - r.top / scale;
    for (int s = 1; s <= scale; s *= 2)
      if ((r.right + s - 1) / s - r.left / s == w && (r.bottom + s - 1) / s - r.top / s == h) {
        scale = s;
        break;
      }
  }
  if (rc) {
    printf("error: stage %d: 0x%X\n", stage, (unsigned)rc);
    return 1;
  }
  Reference ref;
  if ((rc = libraryDecode(file, scale, &ref))) {
    printf("error: library: 0x%X\n", (unsigned)rc);
    return 1;
  }
  int bad = o.rgb ? compareRgb(o, ref) : comparePlanar(o, ref);
  // The requested area in output pixels, relative to the decoded rectangle.
  MRECT want = region ? r : MRECT{0, 0, o.imageW, o.imageH};
  int x0 = want.left / scale - o.aligned.left, y0 = want.top / scale - o.aligned.top;
  int w = (want.right + scale - 1) / scale - want.left / scale;
  int h = (want.bottom + scale - 1) / scale - want.top / scale;
  w = std::min(w, ref.w[0] - want.left / scale);
  h = std::min(h, ref.h[0] - want.top / scale);
  printf("image %d %d scale %d\n", o.imageW, o.imageH, scale);
  printf("decoded %d,%d,%d,%d first %d lines %d\n", o.aligned.left, o.aligned.top, o.aligned.right,
         o.aligned.bottom, o.first, o.lines);
  if (o.lines != o.aligned.bottom - o.aligned.top) {
    printf("line count %d\n", o.lines);
    ++bad;
  }
  if (!writeArea(argv[1], o, x0, y0, w, h)) return 2;
  return bad ? 3 : 0;
}

int batch(const char* list) {
  FILE* f = fopen(list, "r");
  if (!f) return 2;
  Manager m;
  char line[4096];
  int n = 0;
  while (fgets(line, sizeof line, f)) {
    std::vector<char*> args;
    for (char* w = strtok(line, " \t\r\n"); w; w = strtok(nullptr, " \t\r\n")) args.push_back(w);
    if (args.empty()) continue;
    int rc = job(m.mgr, (int)args.size(), args.data());
    printf("[%d] exit %d\n", n++, rc);
    fflush(stdout);
  }
  fclose(f);
  return 0;
}

int hostile(int argc, char** argv) {
  Manager m;
  for (int i = 0; i < argc; ++i) {
    std::vector<uint8_t> file;
    if (!readFile(argv[i], &file)) return 2;
    if (file.empty()) file.push_back(0);
    Decoded whole, part;
    int32_t stage = 0;
    int32_t a = componentDecode(m.mgr, file, 1, nullptr, &whole, &stage);
    int32_t init = stage == 0 ? a : 0;
    int32_t b = -2;
    if (stage > 0) {
      int32_t size[2] = {whole.aligned.right, whole.aligned.bottom};
      MRECT r = {size[0] / 3, size[1] / 4, size[0] - size[0] / 5, size[1] - 1};
      b = componentDecode(m.mgr, file, 2, &r, &part, &stage);
    }
    printf("%s init=0x%X whole=0x%X region=0x%X ended=%d\n", argv[i], (unsigned)init, (unsigned)a,
           (unsigned)b, (int)whole.ended);
    fflush(stdout);
  }
  return 0;
}

}  // namespace

// B,G,R bytes of a w x h output of the decoder object in strips of `step`
// rows (the whole output in one call when step is h).
MRESULT stripsThroughDecoder(const std::vector<uint8_t>& jpg, int32_t w, int32_t h, int32_t step,
                             std::vector<uint8_t>* out) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock((void*)jpg.data(), (int32_t)jpg.size());
  MIDEC* d = nullptr;
  MRESULT rc = MIDec_Create(m.mgr, s, MFILEFORMAT_JPEG, &d);
  MCOLORID id = MCOLORID_RGB888;
  int32_t size[2] = {w, h};
  if (!rc) rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &id, 4);
  if (!rc) rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  out->assign((size_t)w * h * 3, 0);
  for (int32_t y = 0; !rc && y < h; y += step) {
    uint8_t* p[3] = {out->data() + (size_t)y * w * 3, nullptr, nullptr};
    int32_t pitch[3] = {w * 3, 0, 0}, first = y, count = std::min(step, h - y);
    rc = MIDec_Scanlines(d, p, pitch, &first, &count);
  }
  if (d) MIDec_Destroy(d);
  MStreamClose(s);
  return rc;
}

// The same through the zoom decode at the image's own size, in stacked
// output regions of `step` rows.
MRESULT stripsThroughZoom(const std::vector<uint8_t>& jpg, int32_t w, int32_t h, int32_t step,
                          std::vector<uint8_t>* out) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock((void*)jpg.data(), (int32_t)jpg.size());
  MCODEC* c = nullptr;
  MRESULT rc = MCodec_DecodeCreate(m.mgr, s, 0, &c);
  uint32_t id = MdUtilsNewColorID2Old(MCOLORID_RGB888);
  int32_t size[2] = {w, h};
  out->assign((size_t)w * h * 3, 0);
  for (int32_t y = 0; !rc && y < h; y += step) {
    MRECT r = {0, y, w, std::min(y + step, h)};
    rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_REGION, &r, 16);
    if (!rc) rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_SIZE, size, 8);
    if (!rc) rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_COLOR, &id, 4);
    uint8_t* p[3] = {out->data() + (size_t)y * w * 3, nullptr, nullptr};
    int32_t pitch[3] = {w * 3, 0, 0}, first = 0, count = 0;
    if (!rc) rc = MCodec_DecodeScanlines(c, p, pitch, &first, &count);
  }
  if (c) MCodec_Destroy(c);
  MStreamClose(s);
  return rc;
}

// The visible samples of a w x h output of the decoder object in the file's
// own colour, plane after plane (luma, then each chroma plane at its
// subsampled size), decoded in strips of `step` rows from row `from` on
// (rows above it stay 0), into planes whose rows are `pad` bytes longer
// than the samples.
struct NativeOut {
  std::vector<uint8_t> bytes;
  int32_t cw = 0, ch = 0, vs = 1, planes = 1;
};

MRESULT nativeThroughDecoder(const std::vector<uint8_t>& jpg, int32_t w, int32_t h, int32_t step, int32_t from,
                             int32_t pad, NativeOut* no) {
  std::vector<uint8_t>* out = &no->bytes;
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock((void*)jpg.data(), (int32_t)jpg.size());
  MIDEC* d = nullptr;
  MRESULT rc = MIDec_Create(m.mgr, s, MFILEFORMAT_JPEG, &d);
  int32_t id = 0, size[2] = {w, h}, hs = 1, vs = 1, planes = 1;
  if (!rc) rc = MIDec_GetProp(d, MCODEC_PROP_OUTPUT_COLOR, &id, 4);
  if (!rc) rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8);
  if (!rc) rc = MdUtilsFormatColorIDEx((MCOLORID)id, &hs, &vs, nullptr, &planes, nullptr);
  const int32_t cw = (w + hs - 1) / hs, ch = (h + vs - 1) / vs;
  const int32_t pitch0 = w + pad, pitchC = cw + pad;
  std::vector<uint8_t> pl[3];
  pl[0].assign((size_t)pitch0 * h, 0);
  for (int q = 1; q < 3; ++q) pl[q].assign(planes == 3 ? (size_t)pitchC * ch : 0, 0);
  for (int32_t y = from; !rc && y < h; y += step) {
    // Chroma rows of a strip start at the strip's chroma row.
    uint8_t* p[3] = {pl[0].data() + (size_t)y * pitch0, nullptr, nullptr};
    for (int q = 1; q < 3 && planes == 3; ++q) p[q] = pl[q].data() + (size_t)(y / vs) * pitchC;
    int32_t pitch[3] = {pitch0, pitchC, pitchC}, first = y, count = std::min(step, h - y);
    rc = MIDec_Scanlines(d, p, pitch, &first, &count);
  }
  no->cw = planes == 3 ? cw : 0;
  no->ch = planes == 3 ? ch : 0;
  no->vs = vs;
  no->planes = planes;
  out->clear();
  for (int32_t y = 0; y < h; ++y) out->insert(out->end(), &pl[0][(size_t)y * pitch0], &pl[0][(size_t)y * pitch0 + w]);
  for (int q = 1; q < 3 && planes == 3; ++q)
    for (int32_t y = 0; y < ch; ++y)
      out->insert(out->end(), &pl[q][(size_t)y * pitchC], &pl[q][(size_t)y * pitchC + cw]);
  if (d) MIDec_Destroy(d);
  MStreamClose(s);
  return rc;
}

// Prints the comparison of `got` with `want` (w x h, B,G,R); 1 on a mismatch.
int report(const char* file, const std::string& what, MRESULT rc, const std::vector<uint8_t>& got,
           const std::vector<uint8_t>& want, int32_t w, int32_t h) {
  if (rc) {
    printf("%s %s error %d\n", file, what.c_str(), (int)rc);
    return 1;
  }
  for (int32_t y = 0; y < h; ++y) {
    int worst = 0;
    for (int32_t i = 0; i < w * 3; ++i) {
      size_t k = (size_t)y * w * 3 + i;
      worst = std::max(worst, abs((int)got[k] - (int)want[k]));
    }
    if (worst) {
      printf("%s %s row %d differs by %d\n", file, what.c_str(), (int)y, worst);
      return 1;
    }
  }
  printf("%s %s ok\n", file, what.c_str());
  return 0;
}

// The decoder object's output size of a JPEG ({0, 0} when it refuses it).
void outputSize(std::vector<uint8_t>& jpg, int32_t info[2]) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock(jpg.data(), (int32_t)jpg.size());
  MIDEC* d = nullptr;
  if (!MIDec_Create(m.mgr, s, MFILEFORMAT_JPEG, &d)) MIDec_GetProp(d, MCODEC_PROP_OUTPUT_SIZE, info, 8);
  if (d) MIDec_Destroy(d);
  MStreamClose(s);
}

int strips(int n, char** files) {
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    // FILE@K (the sanitized build's runs): the file's own colour takes each
    // of the ways below at one or two of the three sizes, by K and the
    // size in turn, not at all three; a last line says how many of the
    // ways it took, for the driver to check that none went missing.
    int slice = -1;
    if (char* at = strrchr(files[i], '@')) {
      slice = atoi(at + 1);
      *at = 0;
    }
    std::vector<uint8_t> jpg;
    if (!readFile(files[i], &jpg)) {
      printf("%s unreadable\n", files[i]);
      ++bad;
      continue;
    }
    int32_t info[2] = {0, 0};
    outputSize(jpg, info);
    if (info[0] <= 0 || info[1] <= 0) {
      printf("%s no size\n", files[i]);
      ++bad;
      continue;
    }
    for (int half = 0; half < 2; ++half) {
      int32_t w = half ? (info[0] + 1) / 2 : info[0], h = half ? (info[1] + 1) / 2 : info[1];
      std::vector<uint8_t> whole, got;
      MRESULT rc = stripsThroughDecoder(jpg, w, h, h, &whole);
      std::string size = std::to_string(w) + "x" + std::to_string(h);
      if (rc) {
        bad += report(files[i], "whole " + size, rc, whole, whole, w, h);
        continue;
      }
      for (int32_t step : {1, 3, 8, 16}) {
        rc = stripsThroughDecoder(jpg, w, h, step, &got);
        bad += report(files[i], "strips of " + std::to_string(step) + " " + size, rc, got, whole, w, h);
        if (half) continue;
        rc = stripsThroughZoom(jpg, w, h, step, &got);
        bad += report(files[i], "zoom strips of " + std::to_string(step) + " " + size, rc, got, whole, w, h);
      }
      if (!half) {
        rc = stripsThroughZoom(jpg, w, h, h, &got);
        bad += report(files[i], "zoom whole " + size, rc, got, whole, w, h);
      }
    }
    // The file's own colour at its own size and at 1/2 and 1/4 of it: strips,
    // decodes that start at a later row and padded rows give the samples of
    // one call into exact rows.
    unsigned taken = 0;  // the ways run at some size (bit per way)
    for (int k = 0; k < 3; ++k) {
      int32_t w = (info[0] + (1 << k) - 1) >> k, h = (info[1] + (1 << k) - 1) >> k;
      auto runs = [&](int way) {
        if (slice >= 0 && (way + slice + k) % 2) return false;
        taken |= 1u << way;
        return true;
      };
      NativeOut whole, got;
      std::string size = "native " + std::to_string(w) + "x" + std::to_string(h);
      MRESULT rc = nativeThroughDecoder(jpg, w, h, h, 0, 0, &whole);
      if (rc) {
        printf("%s %s error %d\n", files[i], size.c_str(), (int)rc);
        ++bad;
        continue;
      }
      struct { int32_t step, from, pad; } ways[] = {{h, 0, 3}, {h, 0, 7}, {1, 0, 0}, {3, 0, 3}, {8, 0, 0}, {16, 0, 7}};
      int worst = 0;
      std::string what;
      int way = 0;
      for (const auto& v : ways) {
        if (!runs(way++)) continue;
        rc = nativeThroughDecoder(jpg, w, h, v.step, 0, v.pad, &got);
        int diff = rc ? 999 : 0;
        for (size_t b = 0; !rc && b < got.bytes.size(); ++b) {
          diff = std::max(diff, abs((int)got.bytes[b] - (int)whole.bytes[b]));
        }
        if (diff > worst) {
          worst = diff;
          what = "strips of " + std::to_string(v.step) + " pad " + std::to_string(v.pad);
        }
      }
      // A decode from a later row: the rows from there on.
      for (int32_t from : {1, h / 2, h - 1}) {
        if (!runs(way++) || from <= 0 || from >= h) continue;
        rc = nativeThroughDecoder(jpg, w, h, h, from, 0, &got);
        int diff = rc ? 999 : 0;
        // Luma rows from `from`, chroma rows from the first the strip starts.
        const size_t lumaEnd = (size_t)h * w, plane = (size_t)whole.cw * whole.ch;
        const size_t chromaFrom = (size_t)((from + whole.vs - 1) / whole.vs) * whole.cw;
        for (size_t b = 0; !rc && b < got.bytes.size(); ++b) {
          const bool luma = b < lumaEnd;
          if (luma ? b < (size_t)from * w : (b - lumaEnd) % plane < chromaFrom) continue;
          diff = std::max(diff, abs((int)got.bytes[b] - (int)whole.bytes[b]));
        }
        if (diff > worst) {
          worst = diff;
          what = "from row " + std::to_string(from);
        }
      }
      if (worst) printf("%s %s %s differs by %d\n", files[i], size.c_str(), what.c_str(), worst);
      else printf("%s %s ok\n", files[i], size.c_str());
      bad += worst != 0;
    }
    if (slice >= 0) printf("%s native ways %d of 9\n", files[i], __builtin_popcount(taken));
  }
  return bad ? 3 : 0;
}

// The whole B,G,R output of the older object's plain line decoding (no
// region: the component's rows through its colour-convert context).
MRESULT plainThroughOld(const std::vector<uint8_t>& jpg, int32_t w, int32_t h, std::vector<uint8_t>* out) {
  Manager m;
  MSTREAM* s = MStreamOpenFromMemoryBlock((void*)jpg.data(), (int32_t)jpg.size());
  MCODEC* c = nullptr;
  MRESULT rc = MCodec_DecodeCreate(m.mgr, s, 0, &c);
  uint32_t id = MdUtilsNewColorID2Old(MCOLORID_RGB888);
  if (!rc) rc = MCodec_SetProp(c, MCODEC_PROP_OUTPUT_COLOR, &id, 4);
  out->assign((size_t)w * h * 3, 0);
  for (int32_t y = 0; !rc && y < h;) {
    uint8_t* p[3] = {out->data() + (size_t)y * w * 3, nullptr, nullptr};
    int32_t pitch[3] = {w * 3, 0, 0}, first = y, count = h - y;
    rc = MCodec_DecodeScanlines(c, p, pitch, &first, &count);
    if (!rc && count <= 0) rc = MRC_FAILED;
    y += count;
  }
  if (c) MCodec_Destroy(c);
  MStreamClose(s);
  return rc;
}

// Writes the whole B,G,R output of the decoder object, of the zoom decode
// and of the older object's plain decoding at the file's size as PPM
// (R,G,B) files.
int dumpRgb(const char* file, const char* outDec, const char* outZoom, const char* outPlain) {
  std::vector<uint8_t> jpg;
  if (!readFile(file, &jpg)) return 2;
  int32_t info[2] = {0, 0};
  outputSize(jpg, info);
  int32_t w = info[0], h = info[1];
  std::vector<uint8_t> v3[3];
  MRESULT rc[3] = {stripsThroughDecoder(jpg, w, h, h, &v3[0]), stripsThroughZoom(jpg, w, h, h, &v3[1]),
                   plainThroughOld(jpg, w, h, &v3[2])};
  const char* names[3] = {outDec, outZoom, outPlain};
  for (int k = 0; k < 3; ++k) {
    if (rc[k]) {
      printf("%s: road %d error %d\n", file, k, (int)rc[k]);
      return 1;
    }
    std::vector<uint8_t>& v = v3[k];
    FILE* f = fopen(names[k], "wb");
    if (!f) return 1;
    fprintf(f, "P6\n%d %d\n255\n", (int)w, (int)h);
    for (size_t i = 0; i + 2 < v.size(); i += 3) {
      uint8_t px[3] = {v[i + 2], v[i + 1], v[i]};
      fwrite(px, 1, 3, f);
    }
    fclose(f);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 6 && (argc - 2) % 4 == 0 && !strcmp(argv[1], "rgb")) {
    for (int i = 2; i < argc; i += 4) {
      int rc = dumpRgb(argv[i], argv[i + 1], argv[i + 2], argv[i + 3]);
      printf("[%d] exit %d\n", (i - 2) / 4, rc);
      fflush(stdout);
    }
    return 0;
  }
  if (argc >= 3 && !strcmp(argv[1], "batch")) return batch(argv[2]);
  if (argc >= 3 && !strcmp(argv[1], "hostile")) return hostile(argc - 2, argv + 2);
  if (argc >= 3 && !strcmp(argv[1], "strips")) return strips(argc - 2, argv + 2);
  fprintf(stderr, "usage: jpgcomp batch LIST | hostile FILE... | strips FILE... | rgb FILE OBJECT ZOOM PLAIN...\n");
  return 2;
}
