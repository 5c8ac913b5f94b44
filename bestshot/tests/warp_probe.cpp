// Host-checked probe of the best-shot alignment and mesh warp (run under
// qemu by warp_oracle.py).
//   align REF.pgm F1.pgm F2.pgm   global offsets from the tracker, then the
//                                 edge alignment; prints the grids in pixels
//   warp IN.pgm GRID.txt X0 Y0 X1 Y1 OUT.pgm [CIN.pgm COUT.pgm]
//                                 the rectangle of IN through the mesh in
//                                 GRID.txt into a strip written as OUT.pgm;
//                                 with CIN (a 4:2:0 chroma plane, used for
//                                 Cb and Cr) its chroma rows as COUT.pgm
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bestshot/fotrelalign.h"
#include "bestshot/fotrelwarp.h"
#include "imaging/cmtracker.h"
#include "platform/mmem.h"

namespace {

struct Grey {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> px;
};

// Accepts binary P5 with a maximum of 255 and sides from 1 to 8192; a header holding a comment
// line fails the scan. Pixel data that ends early also gives false, though g has been resized by
// then.
bool readPgm(const char* path, Grey* g) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  int w = 0, h = 0, maxval = 0;
  // The fgetc takes exactly the one whitespace byte after 255. A trailing space in the scan format
  // would go on skipping, and lose leading pixels whose value is 10 or 32.
  const bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 &&
                  h > 0 && w <= 8192 && h <= 8192 && std::fgetc(f) != EOF;
  if (ok) {
    g->width = w, g->height = h;
    g->px.assign(size_t(w) * h, 0);
  }
  const bool read = ok && std::fread(g->px.data(), 1, g->px.size(), f) == g->px.size();
  std::fclose(f);
  return read;
}

// The pitch is separate from w so that a rectangle can be written out of a wider plane, with px at
// its first pixel.
bool writePgm(const char* path, const uint8_t* px, int32_t w, int32_t h, int32_t pitch) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  bool ok = true;
  for (int32_t y = 0; y < h && ok; ++y) ok = std::fwrite(px + size_t(y) * pitch, 1, w, f) == size_t(w);
  // The close comes first in the test so that it happens even after a failed write, and data that
  // cannot be flushed counts as a failure.
  return std::fclose(f) == 0 && ok;
}

// The image borrows the pixels of g, which has to outlive it.
PIXB_OFFSCREEN greyImage(Grey& g) {
  PIXB_OFFSCREEN im{};
  im.format = PIXB_FORMAT_YCBCR420_P;  // the alignment reads plane 0 only
  im.width = g.width;
  im.height = g.height;
  im.plane[0] = g.px.data();
  im.pitch[0] = g.width;
  return im;
}

int32_t roundAway(float v) { return int32_t(v > 0 ? v + 0.5f : v - 0.5f); }

int align(char** argv) {
  Grey ref, f1, f2;
  if (!readPgm(argv[0], &ref) || !readPgm(argv[1], &f1) || !readPgm(argv[2], &f2)) return 1;
  // One block backs the pool for the tracker, the focus and the alignment: 8 bytes for each
  // reference pixel plus 16 MiB, so 1000 x 1000 gives 24777216 bytes.
  std::vector<uint8_t> block(size_t(ref.width) * ref.height * 8 + (16u << 20));
  MHandle pool = MMemMgrCreate(block.data(), uint32_t(block.size()));
  KOMG_Tracker* tracker = nullptr;
  if (FOTRELKOMG_CreateTracker(&tracker, ref.width, ref.height, 4, 1, 1, pool) != 0) return 1;
  float dx = 0, dy = 0;
  // The reference goes through the tracker before the other frames. The dx and dy of this call are
  // overwritten in the loop and never used.
  if (FOTRELKOMG_GlobalMatching(pool, tracker, ref.px.data(), &dx, &dy) != 0) return 1;
  TOLV_FOCUS* focus = nullptr;
  if (FOTRELTOLV_FOCUS_Init(pool, &focus, ref.width, ref.height) != 0) return 1;
  Grey* frames[2] = {&f1, &f2};
  // The focus numbers the two frames 1 and 2, while the local arrays start at 0, hence the s - 1.
  for (int32_t s = 1; s <= 2; ++s) {
    if (FOTRELKOMG_GlobalMatching(pool, tracker, frames[s - 1]->px.data(), &dx, &dy) != 0) return 1;
    // The edge alignment gets the global offsets through the focus, so both frames must be stored
    // before it is called.
    focus->globalOffset[s][0] = roundAway(dx);
    focus->globalOffset[s][1] = roundAway(dy);
  }
  PIXB_OFFSCREEN r = greyImage(ref), a = greyImage(f1), b = greyImage(f2);
  int32_t safe[2][4];
  if (FOTREL_GetEdgeOffsetThree(pool, focus, &r, &a, safe[0], &b, safe[1], nullptr, nullptr,
                                nullptr) != 0)
    return 1;
  const int32_t n = focus->gridWidth * focus->gridHeight;
  std::printf("grid %d %d\n", focus->gridWidth, focus->gridHeight);
  for (int32_t s = 1; s <= 2; ++s) {
    std::printf("global%d %d %d\n", s, focus->globalOffset[s][0], focus->globalOffset[s][1]);
    std::printf("safe%d %d %d %d %d\n", s, safe[s - 1][0], safe[s - 1][1], safe[s - 1][2],
                safe[s - 1][3]);
    const int32_t* grids[2] = {focus->offsetX[s], focus->offsetY[s]};
    for (int32_t k = 0; k < 2; ++k) {
      std::printf("%s%d", k ? "oy" : "ox", s);
      // Grid values are in 1/256 pixel. The division cuts toward zero, so -300 prints as -1 where
      // a shift by 8 would give -2.
      for (int32_t i = 0; i < n; ++i) std::printf(" %d", grids[k][i] / 256);
      std::printf("\n");
    }
  }
  // The focus and the tracker were made from the pool, so they are given back before it is
  // destroyed.
  FOTRELTOLV_FOCUS_Uninit(pool, focus);
  FOTRELKOMG_DestroyTracker(pool, &tracker);
  MMemMgrDestroy(pool);
  return 0;
}

// GRID.txt: "gw gh", "safe l t r b", then gw x gh offset-x values, offset-y,
// step-x, step-y, as the mesh holds them (offsets shifted by 8).
int warp(char** argv, char** chromaPaths) {
  Grey in;
  if (!readPgm(argv[0], &in)) return 1;
  FILE* f = std::fopen(argv[1], "r");
  if (!f) return 1;
  FOTREL_BLOCKOFFSET mesh{};
  int gw = 0, gh = 0;
  int safe[4];
  // The limit of 64 nodes a side keeps the four grids to at most 16384 values. If the header is
  // refused the vector stays empty and the reading loop does not run.
  bool ok = std::fscanf(f, "%d %d %d %d %d %d", &gw, &gh, &safe[0], &safe[1], &safe[2],
                        &safe[3]) == 6 && gw >= 2 && gh >= 2 && gw <= 64 && gh <= 64;
  std::vector<int32_t> grids(ok ? size_t(gw) * gh * 4 : 0);
  for (size_t i = 0; ok && i < grids.size(); ++i) ok = std::fscanf(f, "%d", &grids[i]) == 1;
  std::fclose(f);
  if (!ok) return 1;
  const size_t n = size_t(gw) * gh;
  // The four grids lie back to back in one vector that the mesh only points into. For 3 x 2 nodes
  // n is 6, and the grids start at 0, 6, 12 and 18.
  mesh.offsetX = grids.data();
  mesh.offsetY = grids.data() + n;
  mesh.stepX = grids.data() + 2 * n;
  mesh.stepY = grids.data() + 3 * n;
  // A shift of 8 means blocks of 256 pixels, which makes half a block 128.
  mesh.blockShift = 8;
  mesh.precision = 12;
  mesh.halfBlock = 128;
  mesh.blockMask = 127;
  mesh.gridWidth = gw;
  mesh.gridHeight = gh;
  mesh.safeLeft = safe[0], mesh.safeTop = safe[1], mesh.safeRight = safe[2];
  mesh.safeBottom = safe[3];
  const int32_t x0 = std::atoi(argv[2]), y0 = std::atoi(argv[3]);
  const int32_t x1 = std::atoi(argv[4]), y1 = std::atoi(argv[5]);
  // The rectangle is half open, so x1 and y1 may equal the frame's size. A bad rectangle returns
  // 2, a file or library failure 1.
  if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > in.width || y1 > in.height) return 2;
  // Planar 4:2:0, flat chroma unless a chroma plane is given.
  const int32_t cw = (in.width + 1) / 2, ch = (in.height + 1) / 2, rows = y1 - y0;
  // The strip keeps the full frame width but only the rectangle's rows: rows 10 to 41 of a frame
  // 200 wide need 31 rows of 200 bytes.
  std::vector<uint8_t> srcChroma(size_t(cw) * ch, 128), out(size_t(in.width) * rows, 0);
  Grey chromaIn;
  if (chromaPaths) {
    // The chroma plane must have the halves rounded up: a 37 x 23 frame needs 19 x 12.
    if (!readPgm(chromaPaths[0], &chromaIn) || chromaIn.width != cw || chromaIn.height != ch)
      return 2;
    srcChroma = chromaIn.px;
  }
  std::vector<uint8_t> outChroma(size_t(cw) * ((rows + 1) / 2), 0);
  PIXB_OFFSCREEN src{}, dst{};
  src.format = dst.format = PIXB_FORMAT_YCBCR420_P;
  src.width = dst.width = in.width;
  src.height = in.height;
  dst.height = rows;
  src.plane[0] = in.px.data();
  src.pitch[0] = dst.pitch[0] = in.width;
  dst.plane[0] = out.data();
  // Cb and Cr read the same samples and write to the same buffer, so a single output plane stands
  // for both.
  for (int32_t p = 1; p <= 2; ++p) {
    src.plane[p] = srcChroma.data();
    dst.plane[p] = outChroma.data();
    src.pitch[p] = dst.pitch[p] = cw;
  }
  if (FOTREL_rotateBlend_Line(&mesh, &src, &dst, x0, y0, x1, y1) != 0) return 1;
  // Columns run from the sample holding x0 to the one holding x1 - 1: for 5 and 13 that is 2 to 6,
  // five columns.
  if (chromaPaths && !writePgm(chromaPaths[1], outChroma.data() + (x0 >> 1),
                               ((x1 - 1) >> 1) - (x0 >> 1) + 1, (rows + 1) / 2, cw))
    return 1;
  // Columns in the strip are frame columns while rows start at 0, so the cut begins at x0 in the
  // first row.
  return writePgm(argv[6], out.data() + x0, x1 - x0, y1 - y0, in.width) ? 0 : 1;
}

}  // namespace

// Both modes get argv without the program name and the mode, so their indexes start at the first
// file.
int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "align") == 0) return align(argv + 2);
  if ((argc == 9 || argc == 11) && std::strcmp(argv[1], "warp") == 0)
    return warp(argv + 2, argc == 11 ? argv + 9 : nullptr);
  std::fprintf(stderr,
               "usage: warp_probe align REF F1 F2 | warp IN GRID X0 Y0 X1 Y1 OUT [CIN COUT]\n");
  return 2;
}
