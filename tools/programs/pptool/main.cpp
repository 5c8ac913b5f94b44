// pptool convert SRC WxH IN.raw DST WxH OUT.raw [options]: converts a raw
// picture through MPPCreate/MPProcess (--cache: a handle leased from the
// handle cache of a fresh component manager). Buffers hold tightly packed
// planes in the layout's plane order.
// pptool bench SRC DST WxH [ours|blocks|libyuv-c|libyuv-neon] [REPEATS]
// [DWxDH] [--rotate 90|270 | --flip]: CPU milliseconds of the best of REPEATS
// conversions of a mode-256 handle (created once; scaled to DWxDH, as the
// destination sees it, when given; blocks: without the fast paths in front
// of its block code), or of the peer library's routine for the same pair
// (unscaled; turned: I420, NV21 and NV12 to I420 only; --flip mirrors top
// to bottom: the peer's pairs at a negative height, which it reads so).
// pptool serve: runs the commands read from standard input, one a line, as
// separate runs would (tools/arm-run.d/armserve.h).
#include <dlfcn.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mcolor.h"
#include "platform/komg.h"
#include "postprocess/mpp.h"
#include "postprocess/mppcache.h"
#include "postprocess/mppint.h"
#include "tools/arm-run.d/armserve.h"
#include "tools/programs/pptool/guard.h"

namespace {

struct Name {
  const char* name;
  MCOLORID id;
};

const Name kNames[] = {
    {"RGB565", MCOLORID_RGB565}, {"BGR565", MCOLORID_BGR565}, {"RGB555", MCOLORID_RGB555},
    {"BGR555", MCOLORID_BGR555}, {"RGB444", MCOLORID_RGB444}, {"BGR444", MCOLORID_BGR444},
    {"RGB888", MCOLORID_RGB888}, {"BGR888", MCOLORID_BGR888}, {"RGB666", MCOLORID_RGB666},
    {"BGR666", MCOLORID_BGR666}, {"XRGB8888", MCOLORID_XRGB8888}, {"XBGR8888", MCOLORID_XBGR8888},
    {"ARGB8888", MCOLORID_ARGB8888}, {"ABGR8888", MCOLORID_ABGR8888}, {"RGBA8888", MCOLORID_RGBA8888},
    {"BGRA8888", MCOLORID_BGRA8888}, {"INDEX1", MCOLORID_INDEX1}, {"INDEX4", MCOLORID_INDEX4},
    {"INDEX8", MCOLORID_INDEX8}, {"GRAY8", MCOLORID_GRAY8}, {"YUYV", MCOLORID_YUYV},
    {"YVYU", MCOLORID_YVYU}, {"UYVY", MCOLORID_UYVY}, {"VYUY", MCOLORID_VYUY},
    {"I444", MCOLORID_I444}, {"I440", MCOLORID_I440}, {"I422", MCOLORID_I422},
    {"I420", MCOLORID_I420}, {"I411", MCOLORID_I411}, {"PLANAR_H1V4", MCOLORID_PLANAR_H1V4},
    {"PLANAR_H2V4", MCOLORID_PLANAR_H2V4}, {"PLANAR_H3V1", MCOLORID_PLANAR_H3V1},
    {"YV12", MCOLORID_YV12}, {"NV21", MCOLORID_NV21}, {"NV12", MCOLORID_NV12},
};

int usage() {
  fprintf(stderr,
          "usage: pptool convert SRC WxH IN.raw DST WxH OUT.raw [--mode 1|2|3|4|256]\n"
          "       [--rotate 0|90|180|270] [--mirror h|v] [--level N] [--dither] [--smooth]\n"
          "       [--fit N] [--brightness B] [--contrast C] [--saturation S]\n"
          "       [--palette FILE] (4-byte entries 0x00RRGGBB, little-endian) [--block-only]\n"
          "       [--cache] (through the handle cache: mode 256, level 0)\n"
          "       [--rect L,T,R,B] (only that destination rectangle; the rest stays 0)\n"
          "       [--guard-front] (buffers start at an inaccessible page instead of ending at one)\n"
          "       pptool bench SRC DST WxH [ours|blocks|libyuv-c|libyuv-neon] [REPEATS] [DWxDH]\n"
          "             [--rotate 90|270 | --flip]\n"
          "       pptool edit crop|fill|rgb2yuv|mask|logo ... (bitmap edits; pptool edit for details)\n");
  return 2;
}

bool parseColor(const char* s, MCOLORID* id) {
  for (const auto& n : kNames) {
    if (strcmp(s, n.name) == 0) {
      *id = n.id;
      return true;
    }
  }
  char* end = nullptr;
  const unsigned long v = strtoul(s, &end, 16);
  if (!*s || *end) return false;
  *id = static_cast<MCOLORID>(v);
  return true;
}

bool parseSize(const char* s, int32_t* w, int32_t* h) {
  return sscanf(s, "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

bool parseInt(const char* s, int32_t* v) {
  char* end = nullptr;
  const long x = strtol(s, &end, 10);
  if (!*s || *end) return false;
  *v = static_cast<int32_t>(x);
  return true;
}

// Planes of a picture: pitches, rows and offsets in one tight buffer
// between two inaccessible pages. The buffer ends at the page behind it, so
// a write past its end faults, or (guardFront, pptool --guard-front) starts
// at the page in front of it, so an access before its start faults.
bool guardFront = false;

struct Picture {
  GuardedBytes bytes;
  int32_t pitch[3] = {0, 0, 0};
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};
};

bool describe(MCOLORID id, int32_t w, int32_t h, Picture* pic) {
  MPP_FORMAT f = {id, w, h, nullptr};
  MPP_PIXEL_INFO info;
  memset(&info, 0, sizeof(info));
  MPP_PLANE_LAYOUT lay;
  memset(&lay, 0, sizeof(lay));
  MPP_SAMPLING smp;
  if (MMapPixel(&info, &f) != MRC_OK || !MFormatColorID_GetBPP(&info, &lay) ||
      MInitConvertParam(&info, &lay, &smp) != MRC_OK)
    return false;
  size_t offs[3] = {0, 0, 0};
  size_t total = 0;
  const bool semi = (info.code & 0xFFFFFFF0u) == 0x70000000u && !lay.packed;
  if (lay.planeCount == 1) {
    if (info.code == MPP_CODE_RGB) pic->pitch[0] = (w * lay.bpp + 7) / 8;
    else pic->pitch[0] = (w + smp.h[1] - 1) / smp.h[1] * lay.xStep[1];
    total = static_cast<size_t>(pic->pitch[0]) * h;
  } else {
    const int planes = semi ? 2 : 3;
    for (int i = 0; i < planes; ++i) {
      const int32_t cw = (w + smp.h[i] - 1) / smp.h[i], ch = (h + smp.v[i] - 1) / smp.v[i];
      pic->pitch[i] = cw * lay.xStep[i];
      offs[i] = total;
      total += static_cast<size_t>(pic->pitch[i]) * ch;
    }
    if (semi) {
      pic->pitch[2] = pic->pitch[1];
      // Plane 1 at the first U byte, plane 2 at the first V byte.
      const bool vu = info.code == 0x70000002 || info.code == 0x70000004;
      offs[2] = offs[1] + (vu ? 0 : 1);
      offs[1] = offs[1] + (vu ? 1 : 0);
    }
  }
  pic->bytes.assign(total, guardFront);
  for (int i = 0; i < 3; ++i)
    if (pic->pitch[i]) pic->plane[i] = pic->bytes.data() + offs[i];
  return true;
}

// Group code: each piece starts with its guard, STMDB sp!, {r4-r7}, the
// rectangle tests, and a BNE to the next piece; the walk is the target of
// the last guard.
constexpr uint32_t kGuardStart = 0xE92D00F0, kBranchNe = 0x1A000000;

// The words of a routine that starts with group code (n of them), or null.
uint32_t* groupCode(MPP_ROUTINE* r, uint32_t* n) {
  if (!r || r->fixed || !r->code || !r->entry) return nullptr;
  auto* words = static_cast<uint32_t*>(r->entry);
  *n = r->code->length / 4;
  if (words != r->code->address || *n < 2 || words[0] != kGuardStart) return nullptr;
  return words;
}

// The BNE that closes the guard of the piece at `start`: its index, its
// target in *to; -1 when there is none or it leads outside the code.
int64_t guardBranch(const uint32_t* words, uint32_t n, uint32_t start, int64_t* to) {
  for (uint32_t i = start + 1; i < n && i < start + 32; ++i) {
    if ((words[i] & 0xFF000000u) != kBranchNe) continue;
    const int32_t off = static_cast<int32_t>(words[i] << 8) >> 8;
    *to = int64_t{i} + 2 + off;
    return *to <= i || *to >= n ? -1 : i;
  }
  return -1;
}

// One word of a routine's code rewritten; false when the code cannot be
// made writable and executable again.
bool patchWord(MPP_ROUTINE* r, int64_t at, uint32_t word) {
  if (mprotect(r->code->address, r->code->length, PROT_READ | PROT_WRITE) != 0) return false;
  static_cast<uint32_t*>(r->code->address)[at] = word;
  return MCodeUnlock(r->code) == 0;
}

// --block-only: the 2x2 block routines of the handle keep their block code
// (and the fast path of whole 4x4 groups in front of it) and lose the
// per-pixel walk behind it (its first instruction becomes a return), so
// that a rectangle the group code does not take stays unwritten. Counts the
// routines changed.
int dropWalks(MPP_HANDLE* h) {
  constexpr uint32_t kReturn = 0xE12FFF1E;
  int changed = 0;
  for (MPP_ROUTINE* r : h->routine) {
    uint32_t n = 0;
    const uint32_t* words = groupCode(r, &n);
    if (!words) continue;
    int64_t walk = -1;
    for (uint32_t start = 0; walk < 0;) {
      int64_t at = -1;
      if (guardBranch(words, n, start, &at) < 0) break;
      if (words[at] == kGuardStart) start = static_cast<uint32_t>(at);
      else walk = at;
    }
    if (walk < 0) continue;
    if (!patchWord(r, walk, kReturn)) return -1;
    ++changed;
  }
  return changed;
}

// pptool bench ... blocks: the 2x2 block routines of the handle lose the
// fast path of whole 4x4 groups in front of their block code (its guard's
// BNE to the block code becomes a B) and run in bands again when turned, as
// a routine without a fast path does. Counts the routines changed.
int dropFastPaths(MPP_HANDLE* h) {
  constexpr uint32_t kBranch = 0xEA000000;
  int changed = 0;
  for (MPP_ROUTINE* r : h->routine) {
    uint32_t n = 0;
    const uint32_t* words = groupCode(r, &n);
    if (!words) continue;
    // The first piece is a fast path when its guard leads to another piece
    // of group code (the block code's guard), not to the walk.
    int64_t to = -1;
    const int64_t i = guardBranch(words, n, 0, &to);
    if (i < 0 || words[to] != kGuardStart) continue;
    if (!patchWord(r, i, (words[i] & 0x00FFFFFFu) | kBranch)) return -1;
    r->whole = 0;
    ++changed;
  }
  return changed;
}

int convert(int argc, char** argv) {
  if (argc < 8) return usage();
  MCOLORID sid, did;
  int32_t sw, sh, dw, dh;
  if (!parseColor(argv[2], &sid) || !parseSize(argv[3], &sw, &sh) || !parseColor(argv[5], &did) ||
      !parseSize(argv[6], &dw, &dh))
    return usage();
  MPP_PARAM p;
  memset(&p, 0, sizeof(p));
  p.smoothing = 1;
  p.mode = MPP_MODE_BLOCK;
  p.alpha = 255;
  int32_t rotate = 0;
  const char* paletteFile = nullptr;
  bool blockOnly = false, cached = false, part = false;
  guardFront = false;  // per command (pptool serve runs many)
  MRECT rect = {0, 0, 0, 0};
  for (int i = 8; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (a == "--dither") p.dither = 1;
    else if (a == "--block-only") blockOnly = true;
    else if (a == "--cache") cached = true;
    else if (a == "--guard-front") guardFront = true;
    else if (a == "--smooth") p.smoothing = 2;
    else if (!v) ok = false;
    else if (a == "--mode") ok = parseInt(v, &p.mode), ++i;
    else if (a == "--rotate") ok = parseInt(v, &rotate), ++i;
    else if (a == "--mirror") ok = (strcmp(v, "h") == 0 || strcmp(v, "v") == 0), p.orientation ^= v[0] == 'h' ? 2 : 4, ++i;
    else if (a == "--level") ok = parseInt(v, &p.level), ++i;
    else if (a == "--fit") ok = parseInt(v, &p.fit), ++i;
    else if (a == "--brightness") ok = parseInt(v, &p.brightness), ++i;
    else if (a == "--contrast") ok = parseInt(v, &p.contrast), ++i;
    else if (a == "--saturation") ok = parseInt(v, &p.saturation), ++i;
    else if (a == "--palette") paletteFile = v, ++i;
    else if (a == "--rect")
      ok = sscanf(v, "%d,%d,%d,%d", &rect.left, &rect.top, &rect.right, &rect.bottom) == 4, part = true, ++i;
    else ok = false;
    if (!ok) return usage();
  }
  switch (rotate) {
    case 0: break;
    case 90: p.orientation ^= 3; break;
    case 180: p.orientation ^= 6; break;
    case 270: p.orientation ^= 5; break;
    default: return usage();
  }
  Picture in, out;
  if (!describe(sid, sw, sh, &in) || !describe(did, dw, dh, &out)) {
    fprintf(stderr, "pptool: unknown layout\n");
    return 1;
  }
  FILE* f = fopen(argv[4], "rb");
  if (!f || fread(in.bytes.data(), 1, in.bytes.size(), f) != in.bytes.size()) {
    fprintf(stderr, "pptool: cannot read %zu bytes from %s\n", in.bytes.size(), argv[4]);
    if (f) fclose(f);
    return 1;
  }
  fclose(f);
  std::vector<uint32_t> palette(256, 0);
  if (paletteFile) {
    FILE* pf = fopen(paletteFile, "rb");
    const size_t got = pf ? fread(palette.data(), 4, palette.size(), pf) : 0;
    if (pf) fclose(pf);
    if (!got) {
      fprintf(stderr, "pptool: cannot read a palette from %s\n", paletteFile);
      return 1;
    }
  }
  MPP_FORMAT src = {sid, sw, sh, paletteFile ? palette.data() : nullptr}, dst = {did, dw, dh, nullptr};
  MPP_HANDLE* h = nullptr;
  KOMG_HMGR mgr = nullptr;
  MPP_WRAPPER* wrapper = nullptr;
  MRESULT rc;
  if (cached) {
    rc = KOMG_Create(nullptr, &mgr);
    if (rc == MRC_OK) rc = MdPPWrapperCreateEx(mgr, &wrapper, &dst, &src, &p, &h);
  } else {
    rc = MPPCreate(&dst, &src, &p, &h);
  }
  auto release = [&] {
    if (wrapper) MdPPWrapperDestroy(wrapper);
    else MPPDestroy(h);
    if (mgr) KOMG_Destroy(mgr);
  };
  if (rc != MRC_OK) {
    printf("%s %d\n", cached ? "MdPPWrapperCreateEx" : "MPPCreate", rc);
    release();
    return 1;
  }
  int32_t diffused = 0;
  if (p.dither && MPPGetDither(h, &diffused) == MRC_OK && !diffused)
    fprintf(stderr, "pptool: the conversion does not diffuse the error\n");
  if (blockOnly && dropWalks(h) <= 0) {
    fprintf(stderr, "pptool: no block code to keep alone\n");
    release();
    return 1;
  }
  rc = MPProcess(h, out.plane, part ? &rect : nullptr, out.pitch, in.plane, in.pitch);
  release();
  if (rc != MRC_OK) {
    printf("MPProcess %d\n", rc);
    return 1;
  }
  f = fopen(argv[7], "wb");
  if (!f || fwrite(out.bytes.data(), 1, out.bytes.size(), f) != out.bytes.size()) {
    fprintf(stderr, "pptool: cannot write %s\n", argv[7]);
    if (f) fclose(f);
    return 1;
  }
  fclose(f);
  return 0;
}

double cpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

typedef int (*Yuv3ToPacked)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int);
typedef int (*Yuv2ToPacked)(const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int);
typedef int (*Yuv2To3)(const uint8_t*, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int,
                       int);
typedef int (*Yuv3To2)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int,
                       int, int);
typedef int (*PackedTo3)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
typedef int (*Yuv2Rotate)(const uint8_t*, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int,
                          int, int);
typedef int (*Yuv3Rotate)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, uint8_t*, int,
                          uint8_t*, int, int, int, int);

// The peer's routine for the pair (its ARGB stands in for RGBA8888: the
// same work in another byte order), run once.
bool peerRun(void* lib, const char* s, const char* d, Picture& in, Picture& out, int32_t w, int32_t h,
             int32_t rotate) {
  const std::string pair = std::string(s) + ">" + d;
  uint8_t* const* i = in.plane;
  uint8_t* const* o = out.plane;
  if (rotate && (pair == "NV21>I420" || pair == "NV12>I420")) {
    // The peer turns NV12; NV21 is the same with its two chroma planes
    // exchanged (its pairs start with V).
    auto f = reinterpret_cast<Yuv2Rotate>(dlsym(lib, "NV12ToI420Rotate"));
    const bool v = pair == "NV21>I420";
    return f && f(i[0], in.pitch[0], v ? i[2] : i[1], in.pitch[1], o[0], out.pitch[0], v ? o[2] : o[1],
                  out.pitch[1], v ? o[1] : o[2], out.pitch[2], w, h, rotate) == 0;
  }
  if (rotate) {
    auto f = reinterpret_cast<Yuv3Rotate>(dlsym(lib, "I420Rotate"));
    return pair == "I420>I420" && f &&
           f(i[0], in.pitch[0], i[1], in.pitch[1], i[2], in.pitch[2], o[0], out.pitch[0], o[1], out.pitch[1], o[2],
             out.pitch[2], w, h, rotate) == 0;
  }
  if (pair == "NV21>I420") {
    // plane 2 is the first chroma byte (V) of the interleaved rows
    auto f = reinterpret_cast<Yuv2To3>(dlsym(lib, "NV21ToI420"));
    return f && f(i[0], in.pitch[0], i[2], in.pitch[1], o[0], out.pitch[0], o[1], out.pitch[1], o[2], out.pitch[2], w,
                  h) == 0;
  }
  if (pair == "I420>NV21") {
    auto f = reinterpret_cast<Yuv3To2>(dlsym(lib, "I420ToNV21"));
    return f && f(i[0], in.pitch[0], i[1], in.pitch[1], i[2], in.pitch[2], o[0], out.pitch[0], o[2], out.pitch[1], w,
                  h) == 0;
  }
  if (pair == "YUYV>I420") {
    auto f = reinterpret_cast<PackedTo3>(dlsym(lib, "YUY2ToI420"));
    return f && f(i[0], in.pitch[0], o[0], out.pitch[0], o[1], out.pitch[1], o[2], out.pitch[2], w, h) == 0;
  }
  if (pair == "I420>RGB565" || pair == "I420>YUYV") {
    auto f = reinterpret_cast<Yuv3ToPacked>(dlsym(lib, pair == "I420>RGB565" ? "I420ToRGB565" : "I420ToYUY2"));
    return f && f(i[0], in.pitch[0], i[1], in.pitch[1], i[2], in.pitch[2], out.plane[0], out.pitch[0], w, h) == 0;
  }
  if (pair == "NV21>RGBA8888") {
    auto f = reinterpret_cast<Yuv2ToPacked>(dlsym(lib, "NV21ToARGB"));
    // plane 2 is the first chroma byte (V) of the interleaved rows
    return f && f(i[0], in.pitch[0], i[2], in.pitch[1], out.plane[0], out.pitch[0], w, h) == 0;
  }
  return false;
}

int bench(int argc, char** argv) {
  if (argc < 5) return usage();
  MCOLORID sid, did;
  int32_t w, h;
  if (!parseColor(argv[2], &sid) || !parseColor(argv[3], &did) || !parseSize(argv[4], &w, &h)) return usage();
  int32_t rotate = 0;
  bool flip = false;
  if (argc > 6 && strcmp(argv[argc - 2], "--rotate") == 0) {
    if (!parseInt(argv[argc - 1], &rotate) || (rotate != 90 && rotate != 270)) return usage();
    argc -= 2;
  } else if (argc > 5 && strcmp(argv[argc - 1], "--flip") == 0) {
    flip = true;
    argc -= 1;
  }
  const std::string who = argc > 5 ? argv[5] : "ours";
  int32_t repeats = 3;
  if (argc > 6 && (!parseInt(argv[6], &repeats) || repeats < 1)) return usage();
  int32_t ow = rotate ? h : w, oh = rotate ? w : h;
  if (argc > 7 && !parseSize(argv[7], &ow, &oh)) return usage();
  if (who != "ours" && who != "blocks" && ow != (rotate ? h : w)) return usage();
  if (who != "ours" && who != "blocks" && oh != (rotate ? w : h)) return usage();
  Picture in, out;
  if (!describe(sid, w, h, &in) || !describe(did, ow, oh, &out)) return usage();
  for (size_t k = 0; k < in.bytes.size(); ++k) in.bytes.data()[k] = static_cast<uint8_t>(k * 2654435761u >> 24);
  double best = 1e30;
  if (who == "ours" || who == "blocks") {
    MPP_PARAM p;
    memset(&p, 0, sizeof(p));
    p.smoothing = 1;
    p.mode = MPP_MODE_SPLIT;
    p.alpha = 255;
    p.orientation = rotate == 90 ? 3 : rotate == 270 ? 5 : flip ? MPP_ORIENT_MIRROR_UD : 0;
    const MPP_FORMAT src = {sid, w, h, nullptr}, dst = {did, ow, oh, nullptr};
    MPP_HANDLE* hnd = nullptr;
    if (MPPCreate(&dst, &src, &p, &hnd) != MRC_OK) return 1;
    if (who == "blocks" && dropFastPaths(hnd) <= 0) {
      fprintf(stderr, "pptool: no fast path to drop\n");
      MPPDestroy(hnd);
      return 1;
    }
    for (int32_t r = 0; r < repeats; ++r) {
      const double t0 = cpuMs();
      MPProcess(hnd, out.plane, nullptr, out.pitch, in.plane, in.pitch);
      const double t = cpuMs() - t0;
      if (t < best) best = t;
    }
    MPPDestroy(hnd);
  } else if (who == "libyuv-c" || who == "libyuv-neon") {
    void* lib = dlopen("libyuv.so.0", RTLD_NOW);
    int* cpu = lib ? static_cast<int*>(dlsym(lib, "cpu_info_")) : nullptr;
    if (!cpu) {
      fprintf(stderr, "pptool: libyuv.so.0 not found\n");
      return 1;
    }
    // initialised, plus ARM and NEON for the vector path
    *cpu = who == "libyuv-c" ? 1 : 1 | 2 | 4;
    for (int32_t r = 0; r < repeats; ++r) {
      const double t0 = cpuMs();
      if (!peerRun(lib, argv[2], argv[3], in, out, w, flip ? -h : h, rotate)) {
        fprintf(stderr, "pptool: no peer routine for %s to %s\n", argv[2], argv[3]);
        return 1;
      }
      const double t = cpuMs() - t0;
      if (t < best) best = t;
    }
  } else {
    return usage();
  }
  printf("%s %.1f\n", who.c_str(), best);
  return 0;
}

}  // namespace

int pptoolEdit(int argc, char** argv);  // edit.cpp

namespace {

int command(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "edit") == 0) return pptoolEdit(argc - 2, argv + 2);
  if (argc >= 2 && strcmp(argv[1], "convert") == 0) return convert(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "bench") == 0) return bench(argc, argv);
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "serve") == 0) return armServe(command, "pptool");
  return command(argc, argv);
}
