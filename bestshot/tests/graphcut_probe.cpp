// Runs the grid max-flow on a graph read from a file and writes the flow and
// every node's side, for the networkx oracle (graphcut_oracle.py).
// usage: graphcut_probe IN OUT
// IN: int32 width, height; then per node, row by row, six uint16: source,
// sink, arc to the right, its reverse, arc downward, its reverse.
// OUT: int32 flow, augmentations, largest residual of any arc; then one byte
// per node, 0 source side, 1 sink side.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bestshot/fotrelgraph.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: graphcut_probe IN OUT\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 3;
  int32_t wh[2];
  if (std::fread(wh, 4, 2, f) != 2) return 3;
  const int32_t w = wh[0], h = wh[1];
  if (w < 1 || h < 1 || w > 4096 || h > 4096) return 3;
  std::vector<uint16_t> in(size_t(w) * h * 6);
  if (std::fread(in.data(), 2, in.size(), f) != in.size()) return 3;
  std::fclose(f);

  GridGraph_2D_4C g;
  if (FOTRELGridGraph_2D_4C_init(&g, w, h, nullptr) != 0) return 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* c = &in[(size_t(y) * w + x) * 6];
      const int32_t n = FOTRELnode_id(&g, x, y);
      if (x < w - 1) FOTRELset_neighbor_cap(&g, n, 1, 0, c[2], c[3]);
      if (y < h - 1) FOTRELset_neighbor_cap(&g, n, 0, 1, c[4], c[5]);
    }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint16_t* c = &in[(size_t(y) * w + x) * 6];
      FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, x, y), c[0], c[1]);
    }
  FOTRELcompute_maxflow(&g);
  int32_t largest = 0;
  std::vector<uint8_t> side(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t n = FOTRELnode_id(&g, x, y);
      for (int32_t k = 0; k < 4; ++k) largest = std::max<int32_t>(largest, g.rc[k][n]);
      side[size_t(y) * w + x] = uint8_t(FOTRELget_segment(&g, n));
    }
  const int32_t head[3] = {FOTRELget_flow(&g), g.augmentations, largest};
  FOTRELGridGraph_2D_4C_uninit(&g);
  FOTRELGridGraph_2D_4C_uninit(&g);
  f = std::fopen(argv[2], "wb");
  if (!f) return 3;
  std::fwrite(head, 4, 3, f);
  std::fwrite(side.data(), 1, side.size(), f);
  std::fclose(f);
  return 0;
}
