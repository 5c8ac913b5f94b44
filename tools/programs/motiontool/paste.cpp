// motiontool paste: aligns SRC to REF with the tracker and the block offsets
// and pastes the region of the mask's bounding box from SRC into REF with the
// local rotate-and-blend. Frames are binary PPM (converted to NV21 inside),
// the mask a binary PGM of the same size (non-zero = take from SRC).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/blockwarp.h"
#include "imaging/cmtracker.h"
#include "tools/programs/motiontool/pnm.h"
#include "tools/programs/motiontool/trackstatus.h"

namespace {

struct Rgb {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;  // 3 bytes a pixel, or 1 for a PGM
};

bool readPnm(const char* path, char kind, Rgb* out) {
  std::string why;
  return ::readPnm(path, kind, &out->w, &out->h, &out->px, &why);
}

// Full-range BT.601 NV21 of an even-sized crop of the picture.
struct Nv21 {
  PIXB_OFFSCREEN img{};
  std::vector<uint8_t> y, vu;
};

uint8_t clamp255(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : std::lround(v))); }

// Rows of both planes padded to a multiple of 4 bytes: the tracker reads
// luma rows of that pitch.
void toNv21(const Rgb& in, int32_t W, int32_t H, Nv21* out) {
  const int32_t P = (W + 3) & ~3;
  out->y.assign(size_t(P) * H, 0);
  out->vu.assign(size_t(P) * (H / 2), 0);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t* p = &in.px[(size_t(r) * in.w + x) * 3];
      out->y[size_t(r) * P + x] = clamp255(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
      if ((r & 1) == 0 && (x & 1) == 0) {
        const double cb = 128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
        const double cr = 128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
        out->vu[size_t(r / 2) * P + x] = clamp255(cr);
        out->vu[size_t(r / 2) * P + x + 1] = clamp255(cb);
      }
    }
  out->img.format = PIXB_FORMAT_YCBCR420_YPVU;
  out->img.width = W;
  out->img.height = H;
  out->img.plane[0] = out->y.data();
  out->img.plane[1] = out->vu.data();
  out->img.pitch[0] = out->img.pitch[1] = P;
}

bool writePpm(const char* path, const Nv21& f) {
  FILE* o = std::fopen(path, "wb");
  if (!o) return false;
  const int32_t W = f.img.width, H = f.img.height, P = f.img.pitch[0];
  std::fprintf(o, "P6\n%d %d\n255\n", W, H);
  std::vector<uint8_t> row(size_t(W) * 3);
  bool ok = true;
  for (int32_t r = 0; r < H && ok; ++r) {
    for (int32_t x = 0; x < W; ++x) {
      const double Y = f.y[size_t(r) * P + x];
      const double cr = f.vu[size_t(r / 2) * P + (x & ~1)] - 128.0;
      const double cb = f.vu[size_t(r / 2) * P + (x & ~1) + 1] - 128.0;
      row[3 * x] = clamp255(Y + 1.402 * cr);
      row[3 * x + 1] = clamp255(Y - 0.344136 * cb - 0.714136 * cr);
      row[3 * x + 2] = clamp255(Y + 1.772 * cb);
    }
    ok = std::fwrite(row.data(), 1, row.size(), o) == row.size();
  }
  return std::fclose(o) == 0 && ok;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "motiontool: %s\n", what.c_str());
  return 1;
}

}  // namespace

// paste REF.ppm SRC.ppm MASK.pgm OUT.ppm
int pasteCommand(const char* refPath, const char* srcPath, const char* maskPath, const char* outPath) {
  Rgb ref, src, mask;
  if (!readPnm(refPath, '6', &ref) || !readPnm(srcPath, '6', &src) || !readPnm(maskPath, '5', &mask))
    return fail("inputs must be binary 8-bit PPM, PPM and PGM of at most 16384 x 16384");
  if (src.w != ref.w || src.h != ref.h || mask.w != ref.w || mask.h != ref.h)
    return fail("frames and mask differ in size");
  const int32_t W = ref.w & ~1, H = ref.h & ~1, N = 2;
  if (W < 16 || H < 16) return fail("frames under 16 x 16");
  MRECT box = {W, H, 0, 0};
  for (int32_t r = 0; r < H; ++r)
    for (int32_t x = 0; x < W; ++x)
      if (mask.px[size_t(r) * mask.w + x]) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, r);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, r + 1);
      }
  if (box.right <= box.left) return fail("the mask is empty");
  Nv21 a, b;
  toNv21(ref, W, H, &a);
  toNv21(src, W, H, &b);
  // Global offset of SRC against REF, then the block grid around it.
  KOMG_Tracker* t = nullptr;
  float dx = 0, dy = 0;
  int32_t status = 0;
  if (ZELKKOMG_CreateTracker(&t, W, H, KOMG_INPUT_LUMA, 1, 1, nullptr) != 0) return fail("tracker creation failed");
  int32_t rc = ZELKKOMG_GlobalMatching(nullptr, t, a.y.data(), &dx, &dy, nullptr);
  if (rc == 0) rc = ZELKKOMG_GlobalMatching(nullptr, t, b.y.data(), &dx, &dy, &status);
  ZELKKOMG_DestroyTracker(nullptr, &t);
  // Without a measured global offset the grid would be searched around a
  // guess: refuse, as `track` does; the mean of a few points the engine
  // takes is taken here too.
  if (!trackUsable(rc, status)) return fail(trackFailure(rc, status));
  BlockOffset* grid = nullptr;
  if (ZELKGetLocalOffsets(nullptr, &grid, int32_t(std::lround(dx)), int32_t(std::lround(dy)), &a.img, &b.img, 1) != 0)
    return fail("block offsets failed");
  // Masks on the reduced grid: the region to fill, and no motion in SRC.
  const int32_t rw = 2 * (W / (2 * N)), rh = 2 * (H / (2 * N));
  std::vector<uint8_t> M1(size_t(rw) * rh, 0), M2(size_t(rw) * rh, 0);
  for (int32_t r = 0; r < rh; ++r)
    for (int32_t x = 0; x < rw; ++x)
      for (int32_t k = 0; k < N * N && !M2[size_t(r) * rw + x]; ++k)
        if (mask.px[size_t(r * N + k / N) * mask.w + x * N + k % N]) M2[size_t(r) * rw + x] = 255;
  // The region with a margin for the feather and the luminance edge.
  const int32_t margin = 16;
  MRECT r1 = {std::max(box.left - margin, 0), std::max(box.top - margin, 0),
              std::min(box.right + margin, W), std::min(box.bottom + margin, H)};
  MRECT r2 = r1;
  rc = LocalRotateAndBlend(nullptr, grid, &b.img, nullptr, &a.img, nullptr, &r1, &r2, M1.data(), M2.data(), N,
                           4 * N, 0);
  ZELK_FreeBlockOffset(&grid, nullptr);
  if (rc != 0) return fail("the blend failed with " + std::to_string(rc));
  if (!writePpm(outPath, a)) return fail(std::string("cannot write ") + outPath);
  return 0;
}
