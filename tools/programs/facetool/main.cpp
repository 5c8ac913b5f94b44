// facetool detect IN.jpg [IN.jpg ...] [--mode M] [--scale S] [--max N]:
// decodes each JPEG to planar 4:2:0, runs the face detector as the best-shot
// engine does (a 30 MiB pool, mode 8, scale 30, at most 10 faces unless
// overridden) and prints "left top right bottom orientation" per face,
// inclusive input pixels; with several photos each one's faces follow a line
// "photo PATH". Exit 1 with a message on failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "codec/mcodec.h"
#include "codec/mdimginfo.h"
#include "codec/midec.h"
#include "facedetect/fdapi.h"
#include "facedetect/fdsearch.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "platform/mstream.h"

namespace {

int fail(const char* what, long rc) {
  fprintf(stderr, "facetool: %s failed (%ld)\n", what, rc);
  return 1;
}

// Decodes to I420 planes; false on any failure.
bool decode(const char* path, std::vector<uint8_t> planes[3], int32_t* w, int32_t* h) {
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return false;
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  MIDEC* d = nullptr;
  MCOLORID colour = MCOLORID_I420 | MCOLORID_RANGE_BT601_FULL;
  bool ok = MIDec_Create(mgr, s, MFILEFORMAT_JPEG, &d) == 0 &&
            MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &colour, 4) == 0;
  if (ok) {
    MRECT r;
    MIDec_GetProp(d, MCODEC_PROP_OUTPUT_REGION, &r, 16);
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    ok = *w > 1 && *h > 1 && int64_t(*w) * *h <= (int64_t(1) << 26);
    if (ok) {
      int32_t pitch[3] = {*w, (*w + 1) / 2, (*w + 1) / 2};
      planes[0].assign(size_t(pitch[0]) * *h, 0);
      planes[1].assign(size_t(pitch[1]) * ((*h + 1) / 2), 0);
      planes[2].assign(planes[1].size(), 0);
      uint8_t* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
      int32_t first = 0, count = *h;
      ok = MIDec_Scanlines(d, p, pitch, &first, &count) == 0;
    }
  }
  MIDec_Destroy(d);
  KOMG_Destroy(mgr);
  MStreamClose(s);
  return ok;
}

// One photo: decoded, searched by an engine of its own over the shared pool
// (left as it was found), its faces printed. 0, or 1 after a message.
int detectPhoto(MHandle ctx, const char* path, int32_t mode, int32_t scale, int32_t maxFaces,
                int32_t repeat) {
  std::vector<uint8_t> planes[3];
  int32_t w = 0, h = 0;
  if (!decode(path, planes, &w, &h)) return fail("decode", 1);
  MHandle engine = nullptr;
  MRESULT rc = GLIM_InitialFaceEngine(ctx, &engine, mode, scale, maxFaces);
  if (rc) return fail("engine", rc);
  PIXB_OFFSCREEN img{};
  img.format = PIXB_FORMAT_YCBCR420_P;
  img.width = w;
  img.height = h;
  for (int q = 0; q < 3; ++q) {
    img.plane[q] = planes[q].data();
    img.pitch[q] = q ? (w + 1) / 2 : w;
  }
  std::vector<MRECT> rects(static_cast<size_t>(maxFaces));
  std::vector<int32_t> orient(static_cast<size_t>(maxFaces));
  GLIM_FACERES res = {rects.data(), 0, orient.data()};
  // --repeat: the detection alone, timed in CPU milliseconds (stderr).
  const clock_t start = clock();
  for (int32_t k = 0; k < repeat && rc == 0; ++k) {
    res.count = 0;
    rc = GLIM_StillImageFaceDetection(ctx, engine, &img, &res, nullptr, nullptr);
  }
  if (repeat > 1)
    fprintf(stderr, "detect: %.1f ms per photo\n", 1000.0 * double(clock() - start) / CLOCKS_PER_SEC / repeat);
  const MRESULT down = GLIM_UninitialFaceEngine(ctx, engine);
  if (rc) return fail("detection", rc);
  if (down) return fail("engine release", down);
  for (int32_t i = 0; i < res.count; ++i)
    printf("%d %d %d %d %d\n", int(rects[i].left), int(rects[i].top), int(rects[i].right),
           int(rects[i].bottom), int(orient[i]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "detect") != 0) {
    fprintf(stderr, "usage: facetool detect IN.jpg [IN.jpg ...] [--mode M] [--scale S] [--max N] [--repeat R]\n");
    return 1;
  }
  int first = 2, end = 2;
  while (end < argc && strncmp(argv[end], "--", 2) != 0) ++end;
  if (end == first) return fail("argument", 2);
  int32_t mode = 8, scale = 30, maxFaces = 10, repeat = 1;
  for (int i = end; i < argc; i += 2) {
    if (i + 1 >= argc) return fail("argument", 2);
    if (!strcmp(argv[i], "--mode")) mode = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--scale")) scale = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--max")) maxFaces = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--repeat")) repeat = atoi(argv[i + 1]);
    else return fail("argument", 2);
  }
  if (maxFaces < 1 || maxFaces > 1000 || scale < 1 || scale > 60 || repeat < 1 || repeat > 1000)
    return fail("argument", 2);
  std::vector<uint8_t> pool(31457280);
  MHandle ctx = MMemMgrCreate(pool.data(), uint32_t(pool.size()));
  // Several photos: each one's faces after a line "photo PATH"; the first
  // failure ends the run.
  for (int i = first; i < end; ++i) {
    if (end - first > 1) printf("photo %s\n", argv[i]);
    if (detectPhoto(ctx, argv[i], mode, scale, maxFaces, repeat)) return 1;
  }
  return 0;
}
