// enginebench bestshot|objremove DIR OUT.jpg [--check FACTOR]: one run of an
// engine as its Java bridge drives it, without the Java runtime: the five
// JPEGs DIR/f1.jpg .. f5.jpg are read into memory (the byte[] the app
// hands over), decoded with the bridges' DecodeJPEG (packed 4:2:2 for best
// shot, NV21 for object removal), run through the wrapper class (CFotrel:
// face detection, analysis, composition of every best candidate; CVanimo:
// automatic mode), drawn into an 800x600 RGB 565 bitmap (best shot) and
// encoded to JPEG as the bridge's result call does (a 32-bit RGBA copy,
// quality 90, the stream's bytes read out into a block); the JPEG goes to
// OUT.jpg.
//
// Prints the wall time of each stage, the heap and resident peaks and the
// memory budget of the run (see README, Engine benchmark):
//   stage NAME MS SHARE% hwm-after KIB
//   total MS size WxH
//   budget PART KIB ..., budget total KIB
//   memory heap peak KIB, left behind after uninit KIB
//   memory resident baseline KIB, peak KIB above it, end KIB above it
//   ratio heap R resident R
// Under qemu the resident size is the emulator's: the baseline (before
// anything is read) is subtracted, and the code the emulator translates
// during the run stays in the figure. --check FACTOR exits 1 when the heap
// peak exceeds FACTOR x the budget or when more than 256 KiB stay on the
// heap after the engine and the frames are released. Exit 1 when a step
// fails, 2 on bad usage.
//
// The stages inside the engines are timed by wrapping their entry points at
// link time (-Wl,--wrap, see CMakeLists.txt) and, for object removal, from
// the engine's progress reports: nothing in the libraries changes.
#include <stdio.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "bestshot/jni/cfotrel.h"
#include "bestshot/fotrelanalysis.h"
#include "bestshot/fotrelapi.h"
#include "bestshot/fotreldetect.h"
#include "bestshot/fotrelsharp.h"
#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/mdbitmapsave.h"
#include "codec/mdimginfo.h"
#include "objremove/morengine.h"
#include "objremove/refwork.h"
#include "objremove/jni/vanimo.h"
#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "platform/mstream.h"
#include "tools/programs/burstframes/burstframes.h"

namespace {

constexpr int kFrames = 5;
constexpr int kPreviewW = 800, kPreviewH = 600;
constexpr int64_t kDetectorBlock = 0x1E00000;  // the face detector's own 30 MiB

double nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// VmRSS or VmHWM of this process in KiB (the emulator's under qemu).
long statusKib(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, key, n) && line[n] == ':') v = atol(line + n + 1);
  fclose(f);
  return v;
}

// Live heap bytes of the program and the libraries (malloc, calloc, realloc
// and free are wrapped at link time): what is allocated, touched or not,
// without the emulator's own memory.
std::atomic<int64_t> gLive{0}, gPeak{0};
// Bytes the program itself still holds when the run is over (the JPEGs read,
// the bitmap, the result JPEG): the rest of the live heap then is left
// behind by the libraries.
int64_t gHeld = 0, gLeftBehind = 0;
constexpr int64_t kLeftBehindLimit = 256 << 10;

void heapAdd(int64_t n) {
  const int64_t v = gLive.fetch_add(n) + n;
  int64_t p = gPeak.load();
  while (v > p && !gPeak.compare_exchange_weak(p, v)) {
  }
}

struct Stage {
  const char* name;
  double ms;
  long hwmAfter;  // KiB
};
std::vector<Stage> gStages;

void addStage(const char* name, double ms) {
  for (Stage& s : gStages)
    if (!strcmp(s.name, name)) {
      s.ms += ms;
      s.hwmAfter = statusKib("VmHWM");
      return;
    }
  gStages.push_back(Stage{name, ms, statusKib("VmHWM")});
}

double stageMs(const char* name) {
  for (const Stage& s : gStages)
    if (!strcmp(s.name, name)) return s.ms;
  return 0;
}

// Times one call as a stage.
template <typename F>
auto timed(const char* name, F f) -> decltype(f()) {
  const double t = nowMs();
  auto r = f();
  addStage(name, nowMs() - t);
  return r;
}

}  // namespace


extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t m);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);

void* __wrap_malloc(size_t n) {
  void* p = __real_malloc(n);
  if (p) heapAdd(int64_t(malloc_usable_size(p)));
  return p;
}
void* __wrap_calloc(size_t n, size_t m) {
  void* p = __real_calloc(n, m);
  if (p) heapAdd(int64_t(malloc_usable_size(p)));
  return p;
}
void* __wrap_realloc(void* old, size_t n) {
  const int64_t before = old ? int64_t(malloc_usable_size(old)) : 0;
  void* p = __real_realloc(old, n);
  if (p) heapAdd(int64_t(malloc_usable_size(p)) - before);
  else if (n == 0) heapAdd(-before);
  return p;
}
void __wrap_free(void* p) {
  if (p) heapAdd(-int64_t(malloc_usable_size(p)));
  __real_free(p);
}
}

// Link-time wraps of the engines' stage entry points (C++ names).
#define TARVEX_WRAP(stage, ret, mangled, params, args)           \
  ret real_##mangled params __asm__("__real_" #mangled);          \
  extern "C" ret wrap_##mangled params __asm__("__wrap_" #mangled); \
  extern "C" ret wrap_##mangled params { return timed(stage, [&] { return real_##mangled args; }); }

TARVEX_WRAP("detection", MRESULT,
            _Z17FOTREL_DetectFacePK19_tagFOTREL_IMAGESETP19_tagFOTREL_FACELISTPFiiPvES4_,
            (const FOTREL_IMAGESET* a, FOTREL_FACELIST* b, FOTREL_FNPROGRESS c, void* d),
            (a, b, c, d))
TARVEX_WRAP("alignment", MRESULT,
            _Z28FOTREL_InitQUILTANEFromImageP17_tagFOTREL_ENGINEPK20__tag_PIXB_OFFSCREENS3_,
            (FOTREL_ENGINE* a, const PIXB_OFFSCREEN* b, const PIXB_OFFSCREEN* c), (a, b, c))
TARVEX_WRAP("alignment", MRESULT,
            _Z32FOTREL_CalAlignmentInfoFromImageP17_tagFOTREL_ENGINEPK19_tagFOTREL_IMAGESETi,
            (FOTREL_ENGINE* a, const FOTREL_IMAGESET* b, int32_t c), (a, b, c))
TARVEX_WRAP("sharpness", MRESULT,
            _Z22FOTREL_GetFaceBlurInfoP17_tagFOTREL_ENGINEPK19_tagFOTREL_IMAGESETP18_tagFOTREL_FACESET,
            (FOTREL_ENGINE* a, const FOTREL_IMAGESET* b, FOTREL_FACESET* c), (a, b, c))
TARVEX_WRAP("seam", MRESULT,
            _Z35FOTREL_CalFaceReplacedInfoFromImageP17_tagFOTREL_ENGINEPK19_tagFOTREL_IMAGESETi,
            (FOTREL_ENGINE* a, const FOTREL_IMAGESET* b, int32_t c), (a, b, c))
TARVEX_WRAP("blend", MRESULT,
            _Z19FOTREL_GetResultImgPvPK19_tagFOTREL_IMAGESETPK18_tagFOTREL_FACESETiiPP20__tag_PIXB_OFFSCREEN,
            (MHandle a, const FOTREL_IMAGESET* b, const FOTREL_FACESET* c, int32_t d, int32_t e,
             PIXB_OFFSCREEN** f),
            (a, b, c, d, e, f))
TARVEX_WRAP("blend", MRESULT,
            _Z26ZELKRemoveReferenceRegionsP15_tagZELK_ENGINEPK17_tagZELK_IMAGESETP11_tagRefWorkiP20__tag_PIXB_OFFSCREENb,
            (ZELK_ENGINE* a, const ZELK_IMAGESET* b, RefWork* c, int32_t d, PIXB_OFFSCREEN* e, bool f),
            (a, b, c, d, e, f))

namespace {

// Object removal reports progress 1 (set-up), 8 (frames reduced), 20
// (offsets found), 30 (background made), then through the removal to 100:
// the observer stands between the engine and CVanimo's callback and times
// the stretches between these reports.
ZELK_FNPROGRESS gBridgeCallback = nullptr;
double gMark = 0;
int32_t gLast = 0;

int32_t observe(int32_t progress, void* user) {
  const double t = nowMs();
  const char* stage = nullptr;
  if (progress <= 1) stage = "set-up";
  else if (progress <= 8 && gLast < 8) stage = "reduction";
  else if (progress <= 20 && gLast < 20) stage = "alignment";
  else if (progress <= 30 && gLast < 30) stage = "detection";
  if (stage) {
    addStage(stage, t - gMark);
    gMark = t;
  } else if (progress == 100) {
    // Moving-object detection up to the blend, which is timed on its own.
    addStage("detection", t - gMark - stageMs("blend"));
    gMark = t;
  }
  gLast = progress;
  return gBridgeCallback ? gBridgeCallback(progress, user) : 0;
}

}  // namespace

MRESULT real_Init_MOR(ZELK_ENGINE** e, const ZELK_MEMPARAM* p) __asm__("__real__Z8Init_MORPP15_tagZELK_ENGINEPK17_tagZELK_MEMPARAM");
extern "C" MRESULT wrap_Init_MOR(ZELK_ENGINE** e, const ZELK_MEMPARAM* p) __asm__(
    "__wrap__Z8Init_MORPP15_tagZELK_ENGINEPK17_tagZELK_MEMPARAM");
extern "C" MRESULT wrap_Init_MOR(ZELK_ENGINE** e, const ZELK_MEMPARAM* p) {
  if (!p) return real_Init_MOR(e, p);
  ZELK_MEMPARAM q = *p;
  gBridgeCallback = p->callback;
  q.callback = &observe;
  return real_Init_MOR(e, &q);
}

namespace {

int fail(const char* what, long rc) {
  fprintf(stderr, "enginebench: %s failed (%ld)\n", what, rc);
  return 1;
}

// Buffers of the program through the wrapped malloc, so that they count.
template <typename T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() = default;
  template <typename U>
  HeapAllocator(const HeapAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = malloc(n * sizeof(T));
    if (!p) abort();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { free(p); }
  bool operator==(const HeapAllocator&) const { return true; }
  bool operator!=(const HeapAllocator&) const { return false; }
};
using Bytes = std::vector<uint8_t, HeapAllocator<uint8_t>>;

struct Input {
  Bytes bytes[kFrames];
  int64_t total = 0;
};

bool readInputs(const std::string& dir, Input* in) {
  for (int i = 0; i < kFrames; ++i) {
    const std::string path = dir + "/f" + std::to_string(i + 1) + ".jpg";
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    in->bytes[i].resize(n > 0 ? size_t(n) : 0);
    const bool ok = n > 0 && fread(in->bytes[i].data(), 1, size_t(n), f) == size_t(n);
    fclose(f);
    if (!ok) return false;
    in->total += n;
  }
  return true;
}

// The bridges' decode of one byte[] over a memory stream, as the frame its
// engine takes: packed 4:2:2 for best shot, NV21 for object removal.
MRESULT decodeFrame(KOMG_HMGR mgr, Bytes& bytes, MCOLORID colour, PIXB_OFFSCREEN* frame) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(bytes.data(), int32_t(bytes.size()));
  if (!s) return MRC_NO_MEMORY;
  const MRESULT rc = BurstDecodeFrame(mgr, s, colour, frame);
  MStreamClose(s);
  return rc;
}

// The component manager with the JPEG decoder and encoder, as the bridges'
// init makes it.
KOMG_HMGR codecManager() {
  KOMG_HMGR mgr = nullptr;
  if (KOMG_Create(nullptr, &mgr) || !mgr) return nullptr;
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER);
  return mgr;
}

// The bridges' result call: RGBA copy, JPEG at quality 90 into a growable
// stream, the stream's bytes read out into a block (the Java array's copy).
MRESULT encodeResult(KOMG_HMGR mgr, const MBITMAP* image, Bytes* jpeg) {
  uint8_t* block = nullptr;
  int32_t size = 0;
  const MRESULT rc = MBridgeJpegBytes(mgr, image, &block, &size);
  if (!rc) jpeg->assign(block, block + size);
  MMemFree(nullptr, block);
  return rc;
}

struct Budget {
  const char* name;
  int64_t bytes;
};

void report(const std::vector<Budget>& parts, long baseline, long peak, long end, double total,
            int32_t w, int32_t h, double* ratio) {
  const int64_t heapPeak = gPeak.load() >> 10;
  for (const Stage& s : gStages)
    printf("stage %-10s %10.1f ms %5.1f%% hwm-after %ld KiB\n", s.name, s.ms,
           total > 0 ? 100 * s.ms / total : 0, s.hwmAfter - baseline);
  printf("total %.1f ms size %dx%d\n", total, int(w), int(h));
  int64_t sum = 0;
  for (const Budget& b : parts) {
    printf("budget %-12s %8lld KiB\n", b.name, (long long)(b.bytes >> 10));
    sum += b.bytes;
  }
  printf("budget total        %8lld KiB\n", (long long)(sum >> 10));
  gLeftBehind = gLive.load() - gHeld;
  printf("memory heap peak %lld KiB, left behind after uninit %lld KiB\n", (long long)heapPeak,
         (long long)(gLeftBehind >> 10));
  printf("memory resident baseline %ld KiB, peak %ld KiB above it, end %ld KiB above it\n",
         baseline, peak - baseline, end - baseline);
  *ratio = double(heapPeak) / double(sum >> 10);
  printf("ratio heap %.3f resident %.3f\n", *ratio, double(peak - baseline) / double(sum >> 10));
}

bool writeFile(const char* path, const Bytes& bytes) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

int runBestShot(const char* dir, const char* out, double* ratio) {
  const long baseline = statusKib("VmRSS");
  const double t0 = nowMs();
  Input in;
  if (!readInputs(dir, &in)) return fail("reading the JPEGs", 2);
  KOMG_HMGR mgr = codecManager();
  if (!mgr) return fail("component manager", 4);
  static CFotrel fotrel;
  MRESULT rc = fotrel.init();
  if (rc) return fail("engine init", rc);

  PIXB_OFFSCREEN frames[kFrames] = {};
  for (int i = 0; i < kFrames; ++i) {
    rc = timed("decode", [&] { return decodeFrame(mgr, in.bytes[i], MCOLORID_YUYV, &frames[i]); });
    if (rc) return fail("decode", rc);
  }
  const int32_t w = frames[0].width, h = frames[0].height;
  const double tp = nowMs();
  rc = fotrel.process(frames);
  const double processMs = nowMs() - tp;
  if (rc) return fail("process", rc);
  addStage("analysis", processMs - stageMs("detection") - stageMs("alignment") -
                           stageMs("sharpness") - stageMs("seam"));
  MBITMAP result{};
  rc = fotrel.getResultImg(&result);
  if (rc) return fail("composition", rc);
  // The app's preview bitmap, as native_Process draws it.
  Bytes preview(size_t(kPreviewW) * kPreviewH * 2);
  MBITMAP view{};
  view.colorID = MCOLORID_RGB565;
  view.width = kPreviewW;
  view.height = kPreviewH;
  view.pitch[0] = kPreviewW * 2;
  view.plane[0] = preview.data();
  timed("preview", [&] { return ConvertCS(&view, &result, 0, 1, 1); });
  Bytes jpeg;
  rc = timed("encode", [&] { return encodeResult(mgr, &result, &jpeg); });
  if (rc) return fail("encode", rc);
  const double total = nowMs() - t0;
  printf("engine bestshot faces %d jpeg %zu bytes\n", int(fotrel.faceCount()), jpeg.size());
  const long peak = statusKib("VmHWM");

  const int64_t frame = int64_t(w) * h * 2;
  const int64_t afterDetection = frame + int64_t(w) * h * 4 + 2 * int64_t(jpeg.size()) +
                                 int64_t(preview.size());
  const std::vector<Budget> parts = {
      {"input", in.total},
      {"frames", kFrames * frame},
      {"block", FOTREL_ENGINE_BLOCK},
      // The detector's block is gone before the result picture, the RGBA
      // copy and the JPEG bytes exist: the larger of the two counts.
      {afterDetection > kDetectorBlock ? "output" : "detector",
       afterDetection > kDetectorBlock ? afterDetection : kDetectorBlock},
  };
  fotrel.uninit();
  for (PIXB_OFFSCREEN& f : frames) MMemFree(nullptr, f.plane[0]);
  KOMG_Destroy(mgr);
  gHeld = in.total + int64_t(jpeg.capacity()) + int64_t(preview.capacity());
  report(parts, baseline, peak, statusKib("VmRSS"), total, w, h, ratio);
  return writeFile(out, jpeg) ? 0 : fail("writing the JPEG", 1);
}

int runObjRemove(const char* dir, const char* out, double* ratio) {
  const long baseline = statusKib("VmRSS");
  const double t0 = nowMs();
  Input in;
  if (!readInputs(dir, &in)) return fail("reading the JPEGs", 2);
  KOMG_HMGR mgr = codecManager();
  if (!mgr) return fail("component manager", 4);
  // The app passes the frame size to native_EngineInit: the first JPEG's.
  int32_t size[2] = {0, 0};
  MSTREAM* s = MStreamOpenFromMemoryBlock(in.bytes[0].data(), int32_t(in.bytes[0].size()));
  MRESULT rc = s ? MdUtilsGetImgInfo(s, nullptr, size, nullptr) : MRC_NO_MEMORY;
  if (s) MStreamClose(s);
  if (rc) return fail("reading the frame size", rc);
  static CVanimo vanimo;
  rc = vanimo.init(size[0], size[1]);
  if (rc) return fail("engine init", rc);

  PIXB_OFFSCREEN frames[kFrames] = {};
  for (int i = 0; i < kFrames; ++i) {
    rc = timed("decode", [&] { return decodeFrame(mgr, in.bytes[i], MCOLORID_NV21, &frames[i]); });
    if (rc) return fail("decode", rc);
  }
  const int32_t w = frames[0].width, h = frames[0].height;
  gMark = nowMs();
  gLast = 0;
  rc = vanimo.process_auto(frames);
  if (rc != MOR_NO_MOVING_OBJECT && rc != MOR_MOVING_OBJECTS && rc != MOR_TOO_LITTLE_REMOVED)
    return fail("process", rc);
  const MRESULT status = rc;
  addStage("finish", nowMs() - gMark);
  MBITMAP result{};
  rc = vanimo.get_resultImage(&result);
  if (rc) return fail("result", rc);
  Bytes jpeg;
  rc = timed("encode", [&] { return encodeResult(mgr, &result, &jpeg); });
  if (rc) return fail("encode", rc);
  const double total = nowMs() - t0;
  printf("engine objremove status 0x%04X jpeg %zu bytes\n", unsigned(status), jpeg.size());
  const long peak = statusKib("VmHWM");

  const int64_t pixels = int64_t(w) * h;
  const std::vector<Budget> parts = {
      {"input", in.total},
      {"frames", kFrames * pixels * 3 / 2},
      {"block", (pixels + 0x500000) * 4},
      // The result lives in the block; the RGBA copy and the JPEG bytes
      // (stream and read-out block) are the encode's.
      {"output", pixels * 4 + 2 * int64_t(jpeg.size())},
  };
  vanimo.uninit();
  for (PIXB_OFFSCREEN& f : frames) MMemFree(nullptr, f.plane[0]);
  KOMG_Destroy(mgr);
  gHeld = in.total + int64_t(jpeg.capacity());
  report(parts, baseline, peak, statusKib("VmRSS"), total, w, h, ratio);
  return writeFile(out, jpeg) ? 0 : fail("writing the JPEG", 1);
}

int usage() {
  fprintf(stderr, "usage: enginebench bestshot|objremove DIR OUT.jpg [--check FACTOR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double factor = 0;
  if (argc != 4 && !(argc == 6 && !strcmp(argv[4], "--check") && (factor = atof(argv[5])) > 0))
    return usage();
  double ratio = 0;
  int rc;
  if (!strcmp(argv[1], "bestshot"))
    rc = runBestShot(argv[2], argv[3], &ratio);
  else if (!strcmp(argv[1], "objremove"))
    rc = runObjRemove(argv[2], argv[3], &ratio);
  else
    return usage();
  if (rc == 0 && factor > 0 && ratio > factor) {
    fprintf(stderr, "enginebench: heap peak %.3f x the budget, over %.2f\n", ratio, factor);
    return 1;
  }
  if (rc == 0 && factor > 0 && gLeftBehind > kLeftBehindLimit) {
    fprintf(stderr, "enginebench: %lld KiB left on the heap after uninit\n",
            (long long)(gLeftBehind >> 10));
    return 1;
  }
  return rc;
}
