// Benchmark, not a test: the grid max-flow of the seam cut against Boost's
// Boykov-Kolmogorov max-flow on the same graph, both built for the target
// and timed in one run under qemu (only the ratio means anything).
// usage: fotrelflowbench A.yuv B.yuv SIZE [RUNS]
// A, B: two SIZE x SIZE planar 4:4:4 crops (Y, Cb, Cr planes) of real frames.
// Graph: arcs weighted by the seam cut's colour difference, the outer border
// tied to the sink and the border of the middle third to the source, 4096.
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bestshot/fotrelcut.h"

namespace {
using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using Graph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_color_t, boost::default_color_type,
                    boost::property<boost::vertex_distance_t, long,
                                    boost::property<boost::vertex_predecessor_t,
                                                    Traits::edge_descriptor>>>,
    boost::property<boost::edge_capacity_t, long,
                    boost::property<boost::edge_residual_capacity_t, long,
                                    boost::property<boost::edge_reverse_t,
                                                    Traits::edge_descriptor>>>>;

// One graph as plain row-major arrays, node (x, y) at y * n + x, so both solvers are fed identical
// numbers. A zero means no arc; the last column of right and the last row of down stay zero.
struct Problem {
  int32_t n;
  std::vector<uint16_t> right, down;       // weight to (x + 1, y), (x, y + 1)
  std::vector<uint16_t> source, sink;
};

Problem makeProblem(const PIXB_OFFSCREEN& a, const PIXB_OFFSCREEN& b, int32_t n) {
  Problem p{n, std::vector<uint16_t>(n * n), std::vector<uint16_t>(n * n),
            std::vector<uint16_t>(n * n), std::vector<uint16_t>(n * n)};
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      if (x + 1 < n) p.right[y * n + x] = FOTRELcut_weight(&a, &b, n, x, y, x + 1, y);
      if (y + 1 < n) p.down[y * n + x] = FOTRELcut_weight(&a, &b, n, x, y, x, y + 1);
      const bool outer = x == 0 || y == 0 || x == n - 1 || y == n - 1;
      // For n = 9, lo = 3 and hi = 5, so the source ring runs round the square from 3 to 5 while
      // the sink ring lies on 0 and 8.
      const int32_t lo = n / 3, hi = n - 1 - n / 3;
      const bool inner = ((x == lo || x == hi) && y >= lo && y <= hi) ||
                         ((y == lo || y == hi) && x >= lo && x <= hi);
      if (outer) p.sink[y * n + x] = FOTREL_TERMINAL_CAP;
      if (inner) p.source[y * n + x] = FOTREL_TERMINAL_CAP;
    }
  return p;
}

// Builds, solves and frees a fresh grid on each call, so repeated timed runs start from the same
// capacities. A null side skips reading the labels; otherwise it must already hold n * n entries.
int32_t runOurs(const Problem& p, std::vector<uint8_t>* side) {
  GridGraph_2D_4C g;
  if (FOTRELGridGraph_2D_4C_init(&g, p.n, p.n, nullptr) != 0) std::exit(4);
  for (int32_t y = 0; y < p.n; ++y)
    for (int32_t x = 0; x < p.n; ++x) {
      const int32_t id = FOTRELnode_id(&g, x, y), i = y * p.n + x;
      // Equal capacity both ways makes the link undirected, so cutting it costs the same whichever
      // end falls on the source side.
      if (x + 1 < p.n) FOTRELset_neighbor_cap(&g, id, 1, 0, p.right[i], p.right[i]);
      if (y + 1 < p.n) FOTRELset_neighbor_cap(&g, id, 0, 1, p.down[i], p.down[i]);
    }
  // Nodes tied to neither terminal are skipped; i % n and i / n recover x and y from the row-major
  // index.
  for (int32_t i = 0; i < p.n * p.n; ++i)
    if (p.source[i] || p.sink[i])
      FOTRELset_terminal_cap(&g, FOTRELnode_id(&g, i % p.n, i / p.n), p.source[i], p.sink[i]);
  FOTRELcompute_maxflow(&g);
  // Labels and flow are both read out before the uninit call below releases the grid.
  if (side)
    for (int32_t i = 0; i < p.n * p.n; ++i)
      (*side)[i] = uint8_t(FOTRELget_segment(&g, FOTRELnode_id(&g, i % p.n, i / p.n)));
  const int32_t flow = FOTRELget_flow(&g);
  FOTRELGridGraph_2D_4C_uninit(&g);
  return flow;
}

// Boost's algorithm needs a reverse edge for every edge, with the two linked to each other through
// edge_reverse, because pushing flow along one raises the residual of the other.
void addPair(Graph& g, int32_t u, int32_t v, long cap, long reverse) {
  auto capacity = boost::get(boost::edge_capacity, g);
  auto rev = boost::get(boost::edge_reverse, g);
  const auto e1 = boost::add_edge(u, v, g).first;
  const auto e2 = boost::add_edge(v, u, g).first;
  capacity[e1] = cap;
  capacity[e2] = reverse;
  rev[e1] = e2;
  rev[e2] = e1;
}

long runBoost(const Problem& p, std::vector<uint8_t>* side) {
  // Pixels take vertices 0 to n * n - 1, and the two terminals follow them, hence the nodes + 2
  // vertices.
  const int32_t nodes = p.n * p.n, s = nodes, t = nodes + 1;
  Graph g(nodes + 2);
  for (int32_t y = 0; y < p.n; ++y)
    for (int32_t x = 0; x < p.n; ++x) {
      const int32_t i = y * p.n + x;
      if (x + 1 < p.n) addPair(g, i, i + 1, p.right[i], p.right[i]);
      if (y + 1 < p.n) addPair(g, i, i + p.n, p.down[i], p.down[i]);
      // Terminal arcs are one-way, so their reverse edges start with capacity 0.
      if (p.source[i]) addPair(g, s, i, p.source[i], 0);
      if (p.sink[i]) addPair(g, i, t, p.sink[i], 0);
    }
  const long flow = boost::boykov_kolmogorov_max_flow(g, s, t);
  if (side) {
    auto color = boost::get(boost::vertex_color, g);
    // Boost leaves the sink tree white, the source tree black and unreached vertices gray, so gray
    // counts as the source side here.
    for (int32_t i = 0; i < nodes; ++i)
      (*side)[i] = color[i] == boost::color_traits<boost::default_color_type>::white() ? 1 : 0;
  }
  return flow;
}

// Needs at least 3 * n * n bytes, 192 for n = 8. A shorter file fails; extra bytes are ignored.
bool readPlanes(const char* path, int32_t n, std::vector<uint8_t>* bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bytes->resize(size_t(n) * n * 3);
  const bool ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  std::fclose(f);
  return ok;
}

// The image points into bytes without copying, so the vector must outlive it and not be resized.
// For n = 8 the planes start at 0, 64 and 128.
PIXB_OFFSCREEN view(std::vector<uint8_t>& bytes, int32_t n) {
  PIXB_OFFSCREEN img{};
  img.format = PIXB_FORMAT_YCBCR444_P;
  img.width = img.height = n;
  for (int32_t p = 0; p < 3; ++p) {
    img.plane[p] = bytes.data() + size_t(p) * n * n;
    img.pitch[p] = n;
  }
  return img;
}

// Mean wall time per call in milliseconds. The division relies on runs being at least 1, which
// main checks.
template <typename F>
double millis(int32_t runs, F f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int32_t r = 0; r < runs; ++r) f();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(t1 - t0).count() / runs;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fotrelflowbench A.yuv B.yuv SIZE [RUNS]\n");
    return 2;
  }
  const int32_t n = std::atoi(argv[3]), runs = argc > 4 ? std::atoi(argv[4]) : 5;
  std::vector<uint8_t> a, b;
  // atoi turns text that is not a number into 0, which is rejected here. From n = 8 up, lo is at
  // least 2, so no node is tied to both terminals.
  if (n < 8 || n > 1024 || runs < 1 || !readPlanes(argv[1], n, &a) || !readPlanes(argv[2], n, &b)) {
    std::fprintf(stderr, "fotrelflowbench: bad input\n");
    return 2;
  }
  const PIXB_OFFSCREEN ia = view(a, n), ib = view(b, n);
  const Problem p = makeProblem(ia, ib, n);
  std::vector<uint8_t> ourSide(n * n), boostSide(n * n);
  // One untimed solve of each supplies the flows and labels to compare; the timed runs come after.
  const int32_t ourFlow = runOurs(p, &ourSide);
  const long boostFlow = runBoost(p, &boostSide);
  int32_t differ = 0;
  // The two flows should be equal, but a graph can have several minimum cuts, so some differing
  // sides alone do not prove an error.
  for (int32_t i = 0; i < n * n; ++i) differ += ourSide[i] != boostSide[i];
  // Both timings cover building the graph, solving and teardown, but not reading the labels.
  const double ours = millis(runs, [&] { runOurs(p, nullptr); });
  const double theirs = millis(runs, [&] { runBoost(p, nullptr); });
  // A ratio below 1 means the grid solver was the faster one.
  std::printf("%dx%d: flow %d (boost %ld), sides differ at %d nodes; "
              "graph+flow %.2f ms, boost %.2f ms, ratio %.2f\n",
              n, n, ourFlow, boostFlow, differ, ours, theirs, ours / theirs);
  return 0;
}
