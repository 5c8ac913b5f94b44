// Runs the engine's difference maps on raw frames for the burst check.
// usage: objremove_probe diffmap IN OUT
// IN: int32 width, height, frame count n, then n frames and the background,
// each three planes (Y, Cb, Cr) of width x height bytes. OUT: n maps.
#include <cstdio>
#include <cstring>
#include <vector>

#include "objremove/framediff.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "diffmap") != 0) {
    std::fprintf(stderr, "usage: objremove_probe diffmap IN OUT\n");
    return 2;
  }
  FILE* in = std::fopen(argv[2], "rb");
  if (!in) return 3;
  int32_t head[3];
  if (std::fread(head, 4, 3, in) != 3) return 3;
  const int32_t w = head[0], h = head[1], n = head[2];
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || n <= 0 || n > 16) return 3;
  const size_t plane = static_cast<size_t>(w) * h;
  std::vector<std::vector<uint8_t>> data(n + 1, std::vector<uint8_t>(3 * plane));
  std::vector<PIXB_OFFSCREEN> images(n + 1);
  for (int32_t i = 0; i <= n; ++i) {
    if (std::fread(data[i].data(), 1, 3 * plane, in) != 3 * plane) return 3;
    PIXB_OFFSCREEN& img = images[i];
    img = PIXB_OFFSCREEN{};
    img.format = PIXB_FORMAT_YCBCR444_P;
    img.width = w;
    img.height = h;
    for (int32_t p = 0; p < 3; ++p) {
      img.plane[p] = data[i].data() + p * plane;
      img.pitch[p] = w;
    }
  }
  std::fclose(in);
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 3;
  std::vector<uint8_t> map(plane);
  const int32_t zero[2] = {0, 0};
  for (int32_t i = 0; i < n; ++i) {
    GetFrameDiffMap_Optimized2(nullptr, &images[i], &images[n], map.data(), zero);
    std::fwrite(map.data(), 1, plane, out);
  }
  std::fclose(out);
  return 0;
}
