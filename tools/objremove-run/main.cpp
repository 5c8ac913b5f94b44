// objremove-run DIR OUT.ppm [--manual [--tap X,Y]...]: decodes DIR/f1.jpg ..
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
//   object I L T R B        (N lines, manual-image pixels)
//   tap X Y 0xRRRR object I (one line per tap, in order; result 2 or 0x7000..0x7002)
// and writes the result (the manual image in manual mode) as a binary PPM
// (full-range BT.601). Exit 1 with a message when a frame cannot be read or
// the engine fails, 2 on bad usage.
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/mdimginfo.h"
#include "objremove/morengine.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

namespace {

constexpr int kFrames = 5;
constexpr int64_t kMaxPixels = int64_t(1) << 25;

int fail(const char* what, long rc) {
  fprintf(stderr, "objremove-run: %s failed (%ld)\n", what, rc);
  return 1;
}

// One decoded frame: the bridge's decode (NV21, full-range BT.601) into a
// block of its own, seen by the engine as an image.
struct Frame {
  MBITMAP bmp{};
  PIXB_OFFSCREEN img{};
  ~Frame() { MMemFree(nullptr, bmp.plane[0]); }
};

bool decode(KOMG_HMGR mgr, const std::string& path, Frame* out) {
  MSTREAM* s = MStreamOpenFromFileS(path.c_str(), 1);
  if (!s) return false;
  out->bmp.colorID = MCOLORID_NV21;
  MBRIDGE_SIZE size{};
  const bool ok = DecodeJPEG(mgr, s, &out->bmp, &size) == MRC_OK && size.width > 1 && size.height > 1 &&
                  int64_t(size.width) * size.height <= kMaxPixels;
  MStreamClose(s);
  if (ok) {
    PIXB_OFFSCREEN& img = out->img;
    img.format = PIXB_FORMAT_YCBCR420_YPVU;
    img.width = out->bmp.width;
    img.height = out->bmp.height;
    img.plane[0] = out->bmp.plane[0];
    img.plane[1] = out->bmp.plane[2];  // the V U pairs
    img.pitch[0] = img.pitch[1] = out->bmp.width;
  }
  return ok;
}

uint8_t clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

bool writePpm(const char* path, const PIXB_OFFSCREEN* img) {
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", int(img->width), int(img->height));
  std::vector<uint8_t> row(size_t(img->width) * 3);
  for (int32_t y = 0; y < img->height; ++y) {
    for (int32_t x = 0; x < img->width; ++x) {
      const double Y = img->plane[0][size_t(y) * img->pitch[0] + x];
      const uint8_t* c = img->plane[1] + size_t(y / 2) * img->pitch[1] + (x & ~1);
      const double V = c[0] - 128.0, U = c[1] - 128.0;
      row[3 * x] = clamp(Y + 1.402 * V);
      row[3 * x + 1] = clamp(Y - 0.344136 * U - 0.714136 * V);
      row[3 * x + 2] = clamp(Y + 1.772 * U);
    }
    fwrite(row.data(), 1, row.size(), f);
  }
  return fclose(f) == 0;
}

int usage() {
  fprintf(stderr, "usage: objremove-run DIR OUT.ppm [--manual [--tap X,Y]...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  bool manual = false;
  std::vector<std::pair<int, int>> taps;
  for (int i = 3; i < argc; ++i) {
    int x = 0, y = 0;
    char tail = 0;
    if (!strcmp(argv[i], "--manual")) {
      manual = true;
    } else if (!strcmp(argv[i], "--tap") && i + 1 < argc &&
               sscanf(argv[i + 1], "%d,%d%c", &x, &y, &tail) == 2) {
      taps.emplace_back(x, y);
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
  bool ok = true;
  for (int i = 0; i < kFrames && ok; ++i) {
    ok = decode(mgr, std::string(argv[1]) + "/f" + std::to_string(i + 1) + ".jpg", &frames[i]);
    list[i] = &frames[i].img;
  }
  KOMG_Destroy(mgr);
  if (!ok) return fail("decode", 1);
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
    for (int32_t i = 0; i < engine->objectCount; ++i) {
      const MRECT& r = engine->objectRects[i];
      printf("object %d %d %d %d %d\n", int(i), int(r.left), int(r.top), int(r.right),
             int(r.bottom));
    }
    for (const auto& t : taps) {
      PIXB_OFFSCREEN *image = nullptr, *mask = nullptr, *edge = nullptr;
      int32_t object = -1;
      const MRESULT tap = RemoveMoveObject_MOR(engine, &image, &object, &mask, &edge, &set, 0,
                                               t.first, t.second, 0);
      printf("tap %d %d 0x%04X object %d\n", t.first, t.second, unsigned(tap), int(object));
    }
  }
  PIXB_OFFSCREEN* result = nullptr;
  GetResultImage_MOR(engine, &result);
  ok = result && writePpm(argv[2], result);
  UnInit_MOR(&engine);
  return ok ? 0 : fail("write", 1);
}
