// Runs one detection with hand-made tables in place of the built-in ones:
// fddetect_tool SPARSE.bin LUT.bin FRAME.pgm [mode [OTHER_SPARSE.bin
// OTHER_LUT.bin [max faces [ROLL_SPARSE.bin ROLL_LUT.bin]]]] prints "result
// count" and one "left top right bottom orientation" line per face. With the
// OTHER tables only the frontal views (small-face sparse, frontal LUT) take
// the first two and the yaw and roll views take the others; with the ROLL
// tables too the roll views take those.
// fddetect_tool --jobs FILE runs each line of FILE (the arguments above,
// separated by spaces) in turn, each with a pool and an engine of its own,
// and prints each one's lines after a line "job N"; the first job that
// fails ends the run with its exit code.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "facedetect/fdapi.h"
#include "facedetect/fdcascade.h"
#include "facedetect/fdlut.h"
#include "facedetect/fdsearch.h"
#include "facedetect/fdsparse.h"
#include "platform/mmem.h"

namespace {

std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> d;
  if (FILE* f = std::fopen(path, "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(uint8_t(c));
    std::fclose(f);
  }
  return d;
}

}  // namespace

namespace {

int runOne(int argc, char** argv) {
  if (argc < 4) return 2;
  const int mode = argc > 4 ? std::atoi(argv[4]) : 8;
  std::vector<uint8_t> sparse = readFile(argv[1]), lut = readFile(argv[2]), pgm = readFile(argv[3]);
  std::vector<uint8_t> otherSparse = argc > 6 ? readFile(argv[5]) : sparse;
  std::vector<uint8_t> otherLut = argc > 6 ? readFile(argv[6]) : lut;
  std::vector<uint8_t> rollSparse = argc > 9 ? readFile(argv[8]) : otherSparse;
  std::vector<uint8_t> rollLut = argc > 9 ? readFile(argv[9]) : otherLut;
  // The header is parsed from a terminated copy of its first bytes, and the
  // pixels must all be there: a short or oversized frame is refused.
  int w = 0, h = 0, maxv = 0, off = 0;
  std::string head(reinterpret_cast<const char*>(pgm.data()), std::min<size_t>(pgm.size(), 64));
  if (std::sscanf(head.c_str(), "P5 %d %d %d%n", &w, &h, &maxv, &off) < 3 || w < 1 || h < 1 ||
      w > 16384 || h > 16384 || maxv != 255 || off >= int(head.size()))
    return 2;
  ++off;
  if (pgm.size() - size_t(off) < size_t(w) * size_t(h)) return 2;
  std::vector<uint8_t> pool(31457280);
  MHandle ctx = MMemMgrCreate(pool.data(), uint32_t(pool.size()));
  MHandle handle = nullptr;
  const int maxFaces = argc > 7 ? std::atoi(argv[7]) : 10;
  if (maxFaces < 1 || maxFaces > 10) return 2;
  if (GLIM_InitialFaceEngine(ctx, &handle, mode, 30, maxFaces)) return 1;
  duqFaceEngine* e = static_cast<duqFaceHandle*>(handle)->engine;
  // Words of each view's tables: frontal, yaw, roll.
  const std::vector<uint8_t>* sparseOf[3] = {&sparse, &otherSparse, &rollSparse};
  const std::vector<uint8_t>* lutOf[3] = {&lut, &otherLut, &rollLut};
  std::vector<uint32_t> sw[3], lw[3];
  for (int v = 0; v < 3; ++v) {
    sw[v].resize((sparseOf[v]->size() + 3) / 4);
    lw[v].resize((lutOf[v]->size() + 3) / 4);
    if (!sparseOf[v]->empty()) std::memcpy(sw[v].data(), sparseOf[v]->data(), sparseOf[v]->size());
    if (!lutOf[v]->empty()) std::memcpy(lw[v].data(), lutOf[v]->data(), lutOf[v]->size());
  }
  auto viewOf = [](int k) { return k == 0 ? 0 : k <= 2 ? 1 : 2; };
  for (int k = 0; k < 5; ++k) {
    const int v = viewOf(k);
    ReleaseSparseCascade(&e->sparse[k], 0, ctx, 0, nullptr);
    e->sparse[k] = lomu_LoadLUTHidSparseCascade(ctx, nullptr, sw[v].data(), int32_t(sparseOf[v]->size()), 5);
    if (!e->sparse[k] ||
        duqInitialSparseCascade_32shift(e->sparse[k], e->patchSum, e->squareSum, e->levelSum, e->planes))
      return 1;
  }
  for (int k = 0; k < 5; ++k) {
    const int v = viewOf(k);
    ReleaseCascade(&e->lut[k], 0, ctx, 0, nullptr);
    e->lut[k] = lomu_LoadLUTHidCascade(ctx, nullptr, lw[v].data(), int32_t(lutOf[v]->size()), 5);
    if (!e->lut[k] || lomu_duqInitialCascade(e->lut[k], e->patchSum, e->squareSum, e->levelSum))
      return 1;
  }
  std::vector<uint8_t> chroma(size_t(w / 2) * (h / 2) * 2);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = i < chroma.size() / 2 ? 110 : 150;
  PIXB_OFFSCREEN img{};
  img.format = PIXB_FORMAT_YCBCR420_P;
  img.width = w;
  img.height = h;
  img.plane[0] = pgm.data() + off;
  img.pitch[0] = w;
  img.plane[1] = chroma.data();
  img.plane[2] = chroma.data() + chroma.size() / 2;
  img.pitch[1] = img.pitch[2] = w / 2;
  MRECT rects[10];
  int32_t orient[10];
  GLIM_FACERES res = {rects, 0, orient};
  const MRESULT r = GLIM_StillImageFaceDetection(ctx, handle, &img, &res, nullptr, nullptr);
  std::printf("%d %d\n", int(r), int(res.count));
  for (int i = 0; i < res.count; ++i)
    std::printf("%d %d %d %d %d\n", int(rects[i].left), int(rects[i].top), int(rects[i].right),
                int(rects[i].bottom), int(orient[i]));
  GLIM_UninitialFaceEngine(ctx, handle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--jobs") != 0) return runOne(argc, argv);
  FILE* f = std::fopen(argv[2], "r");
  if (!f) return 2;
  char line[4096];
  int rc = 0;
  for (int job = 0; rc == 0 && std::fgets(line, sizeof line, f); ++job) {
    if (!std::strchr(line, '\n') && !std::feof(f)) {
      rc = 2;  // a line longer than the buffer
      break;
    }
    std::vector<char*> args = {argv[0]};
    for (char* t = std::strtok(line, " \t\r\n"); t; t = std::strtok(nullptr, " \t\r\n")) args.push_back(t);
    std::printf("job %d\n", job);
    rc = runOne(int(args.size()), args.data());
  }
  std::fclose(f);
  return rc;
}
