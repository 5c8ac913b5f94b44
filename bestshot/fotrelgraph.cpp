// Grid max-flow: layout, capacities, tree growth, augmentation and adoption.
#include "bestshot/fotrelgraph.h"

#include <algorithm>
#include <cstring>

#include "platform/mmem.h"

namespace {
// Computes a maximum flow, and with it a minimum cut, on a 4-connected grid by growing one search
// tree from the source and one from the sink. Callers initialise the graph, set neighbour and
// terminal capacities, run the flow once, then read segments and the total before releasing it.
// During the run a FIFO of active nodes drives growth; where the trees meet, flow is pushed along
// the joined path, and nodes cut off by saturated arcs are adopted again or freed. All arrays are
// indexed by node id and share one memory block.
constexpr uint8_t kFree = 0, kSource = 1, kSink = 2;
// Parent arcs 0..3 name the direction towards the parent, so the two special states take the next
// values.
constexpr uint8_t kNoParent = 4, kRoot = 5;
constexpr uint8_t kMarked = 255;
// Flow pushed back into a reverse arc saturates here.
constexpr uint32_t kReverseCap = 4096;
// offsets2arc, indexed by dx + 3 dy + 4.
constexpr uint8_t offsets2arc[9] = {255, 2, 255, 3, 255, 0, 255, 1, 255};
// Nodes that end in neither tree count with the source side.
constexpr int32_t map_label[3] = {0, 0, 1};
// Adoption looks at -x, +x, -y, +y in that order.
constexpr int32_t kAdoptArcs[4] = {3, 0, 2, 1};

// Arcs 0..3 are +x, +y, -y, -x, so 3 - arc is the opposite one. Ids run through 8 x 8 blocks: from
// column 7, id 7, a step right lands on 64, column 0 of the next block, hence 57. There is no
// bounds check; the padding around the grid gives border nodes valid neighbours.
inline int32_t neighbour(const GridGraph_2D_4C* g, int32_t n, int32_t arc) {
  switch (arc) {
    case 0: return (n & 7) == 7 ? n + 57 : n + 1;
    case 1: return (n & 0x38) == 0x38 ? n + g->blockRowStep : n + 8;
    case 2: return (n & 0x38) == 0 ? n - g->blockRowStep : n - 8;
    default: return (n & 7) == 0 ? n - 57 : n - 1;
  }
}

// Grid coordinates of an id; false outside [0, width) x [0, height).
bool gridNode(const GridGraph_2D_4C* g, int32_t n, int32_t* x, int32_t* y) {
  if (n < 0 || uint32_t(n) >= uint32_t(g->paddedWidth) * uint32_t(g->paddedHeight))
    return false;
  const int32_t blk = n >> 6;
  *x = (blk % g->blocksPerRow) * 8 + (n & 7) - 1;
  *y = (blk / g->blocksPerRow) * 8 + ((n >> 3) & 7) - 1;
  return *x >= 0 && *y >= 0 && *x < g->width && *y < g->height;
}

// Adding as unsigned avoids signed overflow.
void addFlow(GridGraph_2D_4C* g, uint32_t m) {
  g->flow = int32_t(uint32_t(g->flow) + m);
}

// The queued mark keeps a node in the FIFO at most once, which is what bounds the FIFO's fill, as
// pushing does not check for room.
void pushActive(GridGraph_2D_4C* g, int32_t n) {
  if (g->queued[n]) return;
  g->queued[n] = kMarked;
  FOTRELQCirlce_PUSH_BACK(&g->active, n);
}

void makeOrphan(GridGraph_2D_4C* g, int32_t n) {
  g->parentArc[n] = kNoParent;
  if (g->orphanWrite < g->listCapacity) g->lists[g->orphanWrite++] = n;
}

uint16_t capAdd(uint16_t r, uint32_t m) {
  return uint16_t(std::min<uint32_t>(uint32_t(r) + m, kReverseCap));
}

// Bridge s -> t along arc a (s in the source tree, t in the sink tree).
void augment(GridGraph_2D_4C* g, int32_t s, int32_t t, int32_t a) {
  ++g->augmentations;
  uint32_t m = g->rc[a][s];
  int32_t v = s;
  while (g->parentArc[v] != kRoot) {
    const int32_t par = g->parent[v];
    // Flow runs from parent to child in the source tree, so the residual is the parent's arc; in
    // the sink tree it is the child's own arc.
    m = std::min<uint32_t>(m, g->rc[3 - g->parentArc[v]][par]);
    v = par;
  }
  m = std::min<uint32_t>(m, g->tc[v]);
  for (v = t; g->parentArc[v] != kRoot; v = g->parent[v])
    m = std::min<uint32_t>(m, g->rc[g->parentArc[v]][v]);
  m = std::min<uint32_t>(m, g->tc[v]);

  g->rc[a][s] = uint16_t(g->rc[a][s] - m);
  g->rc[3 - a][t] = capAdd(g->rc[3 - a][t], m);
  for (v = s; g->parentArc[v] != kRoot;) {
    // The parent is read before makeOrphan overwrites the parent arc, so the walk can go on to the
    // root.
    const int32_t pa = g->parentArc[v], par = g->parent[v];
    uint16_t& down = g->rc[3 - pa][par];
    down = uint16_t(down - m);
    g->rc[pa][v] = capAdd(g->rc[pa][v], m);
    if (down == 0) makeOrphan(g, v);
    v = par;
  }
  g->tc[v] = uint16_t(g->tc[v] - m);
  if (g->tc[v] == 0) makeOrphan(g, v);
  for (v = t; g->parentArc[v] != kRoot;) {
    const int32_t pa = g->parentArc[v], par = g->parent[v];
    uint16_t& up = g->rc[pa][v];
    up = uint16_t(up - m);
    g->rc[3 - pa][par] = capAdd(g->rc[3 - pa][par], m);
    if (up == 0) makeOrphan(g, v);
    v = par;
  }
  g->tc[v] = uint16_t(g->tc[v] - m);
  if (g->tc[v] == 0) makeOrphan(g, v);
  addFlow(g, m);
}

void markPath(GridGraph_2D_4C* g, int32_t from, int32_t stop) {
  for (int32_t v = from; v != stop; v = g->parent[v]) g->origin[v] = kMarked;
}

// 5 when the node's chain of parents reaches a root, else 4.
int32_t find_origin(GridGraph_2D_4C* g, int32_t n) {
  if (g->origin[n]) return kRoot;
  if (g->parentArc[n] == kNoParent) return kNoParent;
  if (g->parentArc[n] == kRoot) {
    g->origin[n] = kMarked;
    return kRoot;
  }
  for (int32_t v = g->parent[n];; v = g->parent[v]) {
    if (g->origin[v]) {
      markPath(g, n, v);
      return kRoot;
    }
    if (g->parentArc[v] == kNoParent) return kNoParent;
    if (g->parentArc[v] == kRoot) {
      markPath(g, n, v);
      g->origin[v] = kMarked;
      return kRoot;
    }
  }
}

// Residual of the arc that lets tree `tree` hold o below its neighbour q
// (o -> q along arc a).
inline uint16_t treeResidual(const GridGraph_2D_4C* g, uint8_t tree, int32_t o,
                             int32_t q, int32_t a) {
  return tree == kSource ? g->rc[3 - a][q] : g->rc[a][o];
}

void adoptOne(GridGraph_2D_4C* g, int32_t o) {
  const uint8_t tree = g->label[o];
  for (int32_t a : kAdoptArcs) {
    const int32_t q = neighbour(g, o, a);
    if (g->label[q] != tree || treeResidual(g, tree, o, q, a) == 0) continue;
    // Having the right label is not enough: q may hang below o itself. The walk then ends at an
    // orphan and q is refused, which prevents a loop of parents.
    if (find_origin(g, q) != kRoot) continue;
    g->parent[o] = q;
    g->parentArc[o] = uint8_t(a);
    g->origin[o] = kMarked;
    return;
  }
  g->label[o] = kFree;
  for (int32_t a = 0; a < 4; ++a) {
    const int32_t q = neighbour(g, o, a);
    // Only children of o match this arc. A node that is already an orphan has lost its parent arc
    // and so is not listed twice.
    if (g->label[q] == tree && g->parentArc[q] == 3 - a) makeOrphan(g, q);
  }
}

void adopt(GridGraph_2D_4C* g) {
  if (g->orphanWrite == g->orphanFirst) return;
  // Marks from the previous round may lie on paths that have since been cut.
  std::memset(g->origin, 0, size_t(g->paddedWidth) * size_t(g->paddedHeight));
  // adoptOne may append further orphans while this runs, so the end is read afresh each time.
  for (g->orphanRead = g->orphanFirst; g->orphanRead < g->orphanWrite;)
    adoptOne(g, g->lists[g->orphanRead++]);
  // A node is orphaned at most once per adoption, so freed nodes are exactly
  // the listed ones left free.
  for (g->freedScan = g->orphanFirst; g->freedScan < g->orphanWrite; ++g->freedScan) {
    const int32_t o = g->lists[g->freedScan];
    if (g->label[o] != kFree) continue;
    for (int32_t a = 0; a < 4; ++a) {
      const int32_t q = neighbour(g, o, a);
      // These neighbours may have left the FIFO when they had nothing to grow into. With o free
      // again they have, and without waking them the flow could stop too early.
      if ((g->label[q] == kSource && g->rc[3 - a][q]) ||
          (g->label[q] == kSink && g->rc[a][o]))
        pushActive(g, q);
    }
  }
  g->orphanRead = g->orphanWrite = g->orphanFirst;
}

void activate(GridGraph_2D_4C* g) {
  for (g->terminalRead = 0; g->terminalRead < g->terminalWrite; ++g->terminalRead) {
    const int32_t n = g->lists[g->terminalRead];
    if (g->queued[n]) continue;
    bool grows = false;
    for (int32_t a = 0; a < 4 && !grows; ++a) {
      const int32_t q = neighbour(g, n, a);
      // A source node also counts when it touches the sink tree directly; a sink node needs a free
      // neighbour, because such contacts are found from the source side.
      if (g->label[n] == kSource)
        grows = g->rc[a][n] && g->label[q] != kSource;
      else if (g->label[n] == kSink)
        grows = g->rc[3 - a][q] && g->label[q] == kFree;
    }
    if (grows) pushActive(g, n);
  }
}

// Grows p's tree by one step; true after an augmentation (p stays in front).
bool grow(GridGraph_2D_4C* g, int32_t p) {
  if (g->label[p] == kSource) {
    for (int32_t a = 0; a < 4; ++a) {
      if (!g->rc[a][p]) continue;
      const int32_t q = neighbour(g, p, a);
      if (g->label[q] == kSink) {
        augment(g, p, q, a);
        return true;
      }
      if (g->label[q] == kFree) {
        g->label[q] = kSource;
        g->parentArc[q] = uint8_t(3 - a);
        g->parent[q] = p;
        pushActive(g, q);
      }
    }
  } else if (g->label[p] == kSink) {
    for (int32_t a = 0; a < 4; ++a) {
      const int32_t q = neighbour(g, p, a);
      if (!g->rc[3 - a][q]) continue;
      if (g->label[q] == kSource) {
        // augment wants the source-side node first, so the ends are swapped and the arc reversed.
        augment(g, q, p, 3 - a);
        return true;
      }
      if (g->label[q] == kFree) {
        g->label[q] = kSink;
        g->parentArc[q] = uint8_t(3 - a);
        g->parent[q] = p;
        pushActive(g, q);
      }
    }
  }
  return false;
}

// Hands out the next array of the block and rounds its size up to 64 bytes, so that each array
// starts on a 64-byte boundary; 100 bytes would take 128.
template <typename T>
T* layout(GridGraph_2D_4C* g, uint32_t count) {
  T* p = reinterpret_cast<T*>(g->block + g->layoutOffset);
  g->layoutOffset += (uint32_t(sizeof(T)) * count + 63u) & ~63u;
  return p;
}
}  // namespace

void FOTRELQCirlce_CLEAR(QCirlce* q) { q->head = q->tail = q->begin; }
int32_t FOTRELQCirlce_EMPTY(const QCirlce* q) { return q->head == q->tail; }
int32_t FOTRELQCirlce_FRONT(const QCirlce* q) { return *q->head; }

namespace {
// Slot 0 is used only after a clear; from then on the positions cycle through 1..size. With size 3
// they run 0, 1, 2, 3, 1, 2.
int32_t* advance(const QCirlce* q, int32_t* p) {
  return p - q->begin < q->size ? p + 1 : q->begin + 1;
}
}  // namespace

void FOTRELQCirlce_PUSH_BACK(QCirlce* q, int32_t value) {
  *q->tail = value;
  q->tail = advance(q, q->tail);
}

// Neither this nor FRONT tests for an empty FIFO; the caller checks first.
int32_t FOTRELQCirlce_POP_FRONT(QCirlce* q) {
  const int32_t v = *q->head;
  q->head = advance(q, q->head);
  return v;
}

MRESULT FOTRELGridGraph_2D_4C_init(GridGraph_2D_4C* g, int32_t width, int32_t height,
                                   MHandle pool) {
  if (!g) return 2;
  std::memset(g, 0, sizeof(*g));
  if (width < 1 || height < 1 || width > 8192 || height > 8192) return 2;
  // Makes room for one padding node on each side: a width of 6 fits in one block, a width of 7
  // needs two.
  const int32_t blocks = (width + 1) / 8 + 1;
  const int32_t paddedH = ((height + 1) / 8) * 8 + 8;
  const uint32_t nodes = uint32_t(8 * blocks) * uint32_t(paddedH);
  // The arrays below take 26 bytes a node; the extra 768 bytes leave room for aligning the start.
  // A new array needs its share added here.
  const uint64_t bytes = 26ull * nodes + 768u;
  if (bytes > 0x7FFFFFFFull) return 4;
  uint8_t* raw = static_cast<uint8_t*>(MMemAlloc(pool, uint32_t(bytes)));
  if (!raw) return 4;
  std::memset(raw, 0, size_t(bytes));
  for (int32_t k = 0; k < 4; ++k) g->sister[k] = uint8_t(3 - k);
  g->pool = pool;
  g->block = raw;
  g->width = width;
  g->height = height;
  g->blocksPerRow = blocks;
  g->paddedWidth = 8 * blocks;
  g->paddedHeight = paddedH;
  // Leads from the last row of a block to the first row of the block below: with 3 blocks a row
  // the step is 136, taking id 56 to 192.
  g->blockRowStep = 64 * blocks - 56;
  g->layoutOffset = uint32_t((64u - (reinterpret_cast<uintptr_t>(raw) & 63u)) & 63u);
  g->label = layout<uint8_t>(g, nodes);
  g->parentArc = layout<uint8_t>(g, nodes);
  g->parent = layout<int32_t>(g, nodes);
  for (int32_t k = 0; k < 4; ++k) g->rc[k] = layout<uint16_t>(g, nodes);
  // These are the same arrays in reverse order, not copies.
  for (int32_t k = 0; k < 4; ++k) g->rcSister[k] = g->rc[3 - k];
  g->tc = layout<uint16_t>(g, nodes);
  g->origin = layout<uint8_t>(g, nodes);
  g->queued = layout<uint8_t>(g, nodes);
  // One slot more than there are grid nodes: a full lap over slots 1..size
  // then still tells a full FIFO from an empty one.
  g->active.begin = layout<int32_t>(g, nodes);
  g->active.size = width * height + 1;
  FOTRELQCirlce_CLEAR(&g->active);
  g->lists = layout<int32_t>(g, nodes);
  g->listCapacity = int32_t(nodes);
  // Zero would mean a parent in the +x direction, so the cleared block is not enough here.
  std::memset(g->parentArc, kNoParent, nodes);
  return 0;
}

void FOTRELGridGraph_2D_4C_uninit(GridGraph_2D_4C* g) {
  if (!g || !g->block) return;
  MMemFree(g->pool, g->block);
  g->block = nullptr;
}

// Inverse of gridNode, with both coordinates shifted by one for the padding. With 3 blocks a row,
// (7, 0) becomes column 8, row 1, which is id 64 + 8 = 72. The range is not checked.
int32_t FOTRELnode_id(const GridGraph_2D_4C* g, int32_t x, int32_t y) {
  const int32_t x1 = x + 1, y1 = y + 1;
  return ((y1 & 7) << 3) | (x1 & 7) | (((x1 >> 3) + g->blocksPerRow * (y1 >> 3)) << 6);
}

// Writes both directions of the pair, so a later call from the other end replaces both values.
// Diagonal or zero offsets and pairs leaving the grid are ignored.
void FOTRELset_neighbor_cap(GridGraph_2D_4C* g, int32_t node, int32_t dx, int32_t dy,
                            uint16_t cap, uint16_t reverseCap) {
  int32_t x, y, nx, ny;
  if (dx < -1 || dx > 1 || dy < -1 || dy > 1) return;
  const uint8_t a = offsets2arc[dx + 3 * dy + 4];
  if (a == 255 || !gridNode(g, node, &x, &y)) return;
  const int32_t q = neighbour(g, node, a);
  if (!gridNode(g, q, &nx, &ny)) return;
  g->rc[a][node] = cap;
  g->rcSister[a][q] = reverseCap;
}

void FOTRELset_terminal_cap(GridGraph_2D_4C* g, int32_t node, uint16_t source,
                            uint16_t sink) {
  int32_t x, y;
  if (!gridNode(g, node, &x, &y)) return;
  // The share common to both terminals flows straight through the node. Source 30 and sink 12 add
  // 12 to the flow and leave a source root with 18.
  if (source && sink) addFlow(g, std::min(source, sink));
  if (source == sink) {
    if (source) {
      g->tc[node] = 0;
      g->parentArc[node] = kNoParent;
      g->label[node] = kFree;
    }
    return;
  }
  g->label[node] = source > sink ? kSource : kSink;
  g->tc[node] = uint16_t(source > sink ? source - sink : sink - source);
  g->parentArc[node] = kRoot;
  // The queued marks are idle until the flow starts: they keep a node from
  // being listed twice.
  if (!g->queued[node] && g->terminalWrite < g->listCapacity) {
    g->queued[node] = kMarked;
    g->lists[g->terminalWrite++] = node;
  }
}

void FOTRELcompute_maxflow(GridGraph_2D_4C* g) {
  if (!g || !g->block) return;
  // The marks set while listing terminals must go first, or activate would skip every one of them.
  for (int32_t i = 0; i < g->terminalWrite; ++i) g->queued[g->lists[i]] = 0;
  activate(g);
  // Orphans reuse the array that held the terminals, so this has to follow activate.
  g->orphanFirst = g->orphanRead = g->orphanWrite = 0;
  while (!FOTRELQCirlce_EMPTY(&g->active)) {
    const int32_t p = FOTRELQCirlce_FRONT(&g->active);
    if (grow(g, p)) {
      adopt(g);
      // The node stays in front, since it may have further paths; if adoption freed it, the next
      // grow does nothing and it is popped.
      continue;
    }
    FOTRELQCirlce_POP_FRONT(&g->active);
    g->queued[p] = 0;
  }
  FOTRELQCirlce_CLEAR(&g->active);
}

int32_t FOTRELget_segment(const GridGraph_2D_4C* g, int32_t node) {
  return map_label[g->label[node] <= kSink ? g->label[node] : 0];
}

// Includes the shares added while terminal capacities were set, not just the augmentations.
int32_t FOTRELget_flow(const GridGraph_2D_4C* g) { return g->flow; }
