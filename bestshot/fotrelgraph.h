// Minimum s-t cut of a 4-connected pixel grid: augmenting paths over two
// search trees (one from the source, one from the sink) with adoption of
// orphans. Nodes live in 8 x 8 blocks with a one-node border of zero
// capacity around the grid, so neighbour ids need no bounds checks.
#pragma once

#include "platform/mtypes.h"

// Circular FIFO of node ids; slots begin[0 .. size], after the first lap a
// pointer runs over slots 1 .. size.
typedef struct _tagQCirlce {
  int32_t* head;
  int32_t* tail;
  int32_t* begin;
  int32_t size;
} QCirlce;

typedef struct _tagGridGraph_2D_4C {
  uint8_t sister[4];       // reverse of arc k is arc 3 - k
  uint8_t* label;          // 0 free, 1 source tree, 2 sink tree
  uint8_t* parentArc;      // 0..3 arc toward the parent, 4 none, 5 root
  int32_t* parent;
  uint16_t* rc[4];         // residual per node of arcs +x, +y, -y, -x
  uint16_t* rcSister[4];   // rc[3 - k]
  uint16_t* tc;            // terminal residual of a tree root
  uint8_t* origin;         // 255: reaches a root during this adoption
  uint8_t* queued;         // 255: in the active FIFO
  QCirlce active;
  // Terminal list (filled by set_terminal_cap, read once at activation) and
  // orphan list, one after the other over the same ints.
  int32_t* lists;
  int32_t listCapacity;
  int32_t terminalRead, terminalWrite;
  int32_t orphanRead, orphanWrite;
  int32_t orphanFirst;
  int32_t freedScan;
  int32_t reserved;
  int32_t augmentations;
  int32_t flow;
  int32_t width, height;           // grid
  int32_t paddedWidth, paddedHeight;
  int32_t blocksPerRow;
  int32_t blockRowStep;            // 64 x blocksPerRow - 56
  uint8_t* block;
  uint32_t layoutOffset;
  MHandle pool;
} GridGraph_2D_4C;

// 0, 2 (size below 1 or too large) or 4.
MRESULT FOTRELGridGraph_2D_4C_init(GridGraph_2D_4C* g, int32_t width, int32_t height,
                                   MHandle pool);
void FOTRELGridGraph_2D_4C_uninit(GridGraph_2D_4C* g);

// x in [-1, width], y in [-1, height].
int32_t FOTRELnode_id(const GridGraph_2D_4C* g, int32_t x, int32_t y);
// Arc from the node toward (dx, dy) and the neighbour's reverse arc. Only
// arcs between grid nodes are set; an arc into the border is ignored.
void FOTRELset_neighbor_cap(GridGraph_2D_4C* g, int32_t node, int32_t dx, int32_t dy,
                            uint16_t cap, uint16_t reverseCap);
// Border nodes and ids outside the grid are ignored.
void FOTRELset_terminal_cap(GridGraph_2D_4C* g, int32_t node, uint16_t source,
                            uint16_t sink);
void FOTRELcompute_maxflow(GridGraph_2D_4C* g);
// 0 source side (source tree or free), 1 sink tree.
int32_t FOTRELget_segment(const GridGraph_2D_4C* g, int32_t node);
int32_t FOTRELget_flow(const GridGraph_2D_4C* g);

void FOTRELQCirlce_CLEAR(QCirlce* q);
int32_t FOTRELQCirlce_EMPTY(const QCirlce* q);
int32_t FOTRELQCirlce_FRONT(const QCirlce* q);
void FOTRELQCirlce_PUSH_BACK(QCirlce* q, int32_t value);
int32_t FOTRELQCirlce_POP_FRONT(QCirlce* q);
