// objremove-run DIR OUT.ppm [--manual [--tap X,Y | --tap @I]...]: decodes DIR/f1.jpg ..
// f5.jpg to full-range NV21 (the engine's frame format), runs the automatic
// mode (or the manual mode) with the block the Java bridge gives the engine
// ((W x H + 5 MiB) x 4 bytes), prints
//   status 0xSSSS
//   reference R
//   crop L T R B            (exclusive, reference-frame pixels)
//   removed N
//   rect L T R B source S   (N lines, result pixels)
// and in manual mode
//   objects N
//   object I L T R B at X Y (N lines, manual-image pixels; X Y lies on the object)
//   tap X Y 0xRRRR [object I] (one line per tap, in order; result 2 or 0x7000..0x7002,
//                            the object for 0x7001 and 0x7002 only)
// A tap @I is at the point printed for object I (one run lists the objects
// and taps one; exit 1 when there is no object I).
// and writes the result (the manual image in manual mode) as a binary PPM
// (full-range BT.601). Frames are refused as the Java bridge refuses them:
// exit 1 with the frame's name and code, 0x2 for odd sides or another size
// than f1.jpg, 0x1006 for a JPEG whose data ends before its last pixel, the
// decoder's code for one that does not decode. Exit 1 with the engine's code
// when it fails, 2 on bad usage. `objremove-run serve` runs one such command
// line after line (tools/arm-run.d/armserve.h).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "objremove/morengine.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "tools/arm-run.d/armserve.h"
#include "tools/programs/burstframes/burstframes.h"

namespace {

constexpr int kFrames = 5;
constexpr int64_t kMaxPixels = int64_t(1) << 25;

int fail(const char* what, long rc) {
  fprintf(stderr, "objremove-run: %s failed (%ld)\n", what, rc);
  return 1;
}

// One decoded frame (NV21, the engine's frame format), freed with the run.
struct Frame {
  PIXB_OFFSCREEN img{};
  ~Frame() { MMemFree(nullptr, img.plane[0]); }
};

// Decodes one frame as the Java bridge does, with its codes: 2 for odd
// sides, a frame of another size than the first or over the tool's pixel
// limit; 0x1006 when the JPEG's data ends before its last pixel (a cut
// file: part of the picture would be fill); the decoder's own error else.
MRESULT decode(KOMG_HMGR mgr, const std::string& path, const PIXB_OFFSCREEN* first, Frame* out) {
  MSTREAM* s = MStreamOpenFromFileS(path.c_str(), 1);
  if (!s) return MRC_OPEN_FAILED;
  MBRIDGE_SIZE size{};
  MRESULT rc = GetJPEGSize(mgr, s, &size);
  if (!rc && (((size.width | size.height) & 1) || size.width < 2 || size.height < 2 ||
              int64_t(size.width) * size.height > kMaxPixels ||
              (first && (size.width != first->width || size.height != first->height))))
    rc = MRC_INVALID_PARAM;
  MBITMAP bmp{};
  bmp.colorID = MCOLORID_NV21;
  int32_t ended = 0;
  if (!rc) rc = DecodeJPEGEx(mgr, s, &bmp, &size, &ended);
  MStreamClose(s);
  if (rc) return rc;
  out->img = PIXB_OFFSCREEN{};
  out->img.format = PIXB_FORMAT_YCBCR420_YPVU;
  out->img.width = bmp.width;
  out->img.height = bmp.height;
  out->img.plane[0] = bmp.plane[0];
  out->img.pitch[0] = bmp.pitch[0];
  out->img.plane[1] = bmp.plane[2];  // the V U pairs
  out->img.pitch[1] = bmp.width;
  return ended ? MRC_READ_FAILED : MRC_OK;
}

// The pixel of object i nearest the centre of its rect (manual-image
// pixels, the middle of its reduced pixel): a tap there hits the object,
// whose rect may reach over background or other objects.
MPOINT pointOn(const ZELK_ENGINE* e, int32_t i) {
  const TRegionLabel* set = e->selector->objectSet;
  const MRECT& r = e->objectRects[i];
  const int32_t N = e->ratio, cx = (r.left + r.right) / 2 / N, cy = (r.top + r.bottom) / 2 / N;
  MPOINT best{-1, -1};
  int64_t bestD = INT64_MAX;
  for (int32_t y = 0; y < set->height; ++y)
    for (int32_t x = 0; x < set->width; ++x) {
      if (set->labelMap[static_cast<size_t>(y) * set->width + x] != i + 1) continue;
      const int64_t d = int64_t(x - cx) * (x - cx) + int64_t(y - cy) * (y - cy);
      if (d < bestD) bestD = d, best = MPOINT{x * N + N / 2, y * N + N / 2};
    }
  return best;
}

int usage() {
  fprintf(stderr, "usage: objremove-run DIR OUT.ppm [--manual [--tap X,Y | --tap @I]...]\n");
  return 2;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  bool manual = false;
  // A tap at a point (which may lie outside the picture), or at the point
  // listed for object `object` (>= 0).
  struct Tap {
    int x, y, object;
  };
  std::vector<Tap> taps;
  for (int i = 3; i < argc; ++i) {
    int x = 0, y = 0;
    char tail = 0;
    if (!strcmp(argv[i], "--manual")) {
      manual = true;
    } else if (!strcmp(argv[i], "--tap") && i + 1 < argc &&
               sscanf(argv[i + 1], "%d,%d%c", &x, &y, &tail) == 2) {
      taps.push_back(Tap{x, y, -1});
      ++i;
    } else if (!strcmp(argv[i], "--tap") && i + 1 < argc &&
               sscanf(argv[i + 1], "@%d%c", &y, &tail) == 1 && y >= 0) {
      taps.push_back(Tap{0, 0, y});
      ++i;
    } else {
      return usage();
    }
  }
  if (!taps.empty() && !manual) return usage();
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  Frame frames[kFrames];
  PIXB_OFFSCREEN* list[kFrames];
  MRESULT decoded = MRC_OK;
  std::string name;
  for (int i = 0; i < kFrames && !decoded; ++i) {
    name = "f" + std::to_string(i + 1) + ".jpg";
    decoded = decode(mgr, std::string(argv[1]) + "/" + name, i ? &frames[0].img : nullptr, &frames[i]);
    list[i] = &frames[i].img;
  }
  KOMG_Destroy(mgr);
  if (decoded) {
    fprintf(stderr, "objremove-run: %s: %s (0x%lX)\n", name.c_str(),
            decoded == MRC_READ_FAILED ? "the data ends before the last pixel"
            : decoded == MRC_INVALID_PARAM ? "odd sides, another size than f1.jpg or too large"
                                           : "decode failed",
            long(decoded));
    return 1;
  }
  bool ok = true;
  const int64_t block = (int64_t(frames[0].img.width) * frames[0].img.height + 0x500000) * 4;
  std::vector<uint8_t> memory(static_cast<size_t>(block));
  ZELK_MEMPARAM param{memory.data(), static_cast<int32_t>(block), nullptr, nullptr};
  ZELK_ENGINE* engine = nullptr;
  MRESULT rc = Init_MOR(&engine, &param);
  if (rc) return fail("engine", rc);
  ZELK_IMAGESET set{list, nullptr, 0, kFrames};
  rc = ProcessFrames_MOR(engine, &set, manual ? 0 : 1);
  if (rc != MOR_NO_MOVING_OBJECT && rc != MOR_MOVING_OBJECTS && rc != MOR_TOO_LITTLE_REMOVED) {
    UnInit_MOR(&engine);
    return fail("removal", rc);
  }
  const FrameSelector* f = engine->selector;
  printf("status 0x%04X\nreference %d\n", unsigned(rc), int(f->referenceIndex));
  printf("crop %d %d %d %d\n", int(f->cropRect.left), int(f->cropRect.top),
         int(f->cropRect.right), int(f->cropRect.bottom));
  printf("removed %d\n", int(f->removedCount));
  for (int32_t i = 0; i < f->removedCount; ++i) {
    const MRECT& r = f->removedRects[i];
    printf("rect %d %d %d %d source %d\n", int(r.left), int(r.top), int(r.right), int(r.bottom),
           int(f->removedRectSource[i]));
  }
  if (manual) {
    printf("objects %d\n", int(engine->objectCount));
    std::vector<MPOINT> points;
    for (int32_t i = 0; i < engine->objectCount; ++i) {
      const MRECT& r = engine->objectRects[i];
      const MPOINT p = pointOn(engine, i);
      points.push_back(p);
      printf("object %d %d %d %d %d at %d %d\n", int(i), int(r.left), int(r.top), int(r.right),
             int(r.bottom), int(p.x), int(p.y));
    }
    for (auto t : taps) {
      if (t.object >= 0) {
        if (t.object >= int(points.size())) {
          UnInit_MOR(&engine);
          fprintf(stderr, "objremove-run: no object %d to tap\n", t.object);
          return 1;
        }
        t.x = int(points[size_t(t.object)].x);
        t.y = int(points[size_t(t.object)].y);
      }
      PIXB_OFFSCREEN *image = nullptr, *mask = nullptr, *edge = nullptr;
      int32_t object = -1;
      const MRESULT tap = RemoveMoveObject_MOR(engine, &image, &object, &mask, &edge, &set, 0,
                                               t.x, t.y, 0);
      // Only a tap that toggled something names an object.
      if (tap == MOR_OBJECT_REMOVED || tap == MOR_OBJECT_RESTORED)
        printf("tap %d %d 0x%04X object %d\n", t.x, t.y, unsigned(tap), int(object));
      else
        printf("tap %d %d 0x%04X\n", t.x, t.y, unsigned(tap));
    }
  }
  PIXB_OFFSCREEN* result = nullptr;
  GetResultImage_MOR(engine, &result);
  ok = result && BurstWritePpm(argv[2], result);
  UnInit_MOR(&engine);
  return ok ? 0 : fail("write", 1);
}

int main(int argc, char** argv) {
  // objremove-run serve: one run a line of standard input (armserve.h), for
  // checks that run the engine on many bursts.
  if (argc == 2 && !strcmp(argv[1], "serve")) return armServe(run, "objremove-run");
  return run(argc, argv);
}
