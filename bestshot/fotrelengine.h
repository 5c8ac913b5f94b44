// Best-shot engine: records exchanged with the caller, the engine context,
// the per-frame block-offset grid, the work block of one replacement
// analysis and the small face-rectangle helpers every stage uses.
#pragma once

#include "bestshot/fotreltoolkit.h"
#include "platform/mtypes.h"

// Result codes beyond 0, 1 (nothing to do), 2 (bad argument) and 4 (memory).
constexpr MRESULT FOTREL_NO_FACE_IN_REF = 21;
constexpr MRESULT FOTREL_CAMERA_SHIFT = 22;
constexpr MRESULT FOTREL_BODY_MOVE_LARGE = 23;
constexpr MRESULT FOTREL_LUM_CHANGE = 24;
// Not the engine's: the detector found more faces in the first frame than
// the engine keeps (FOTREL_DETECT_MAX_FACES, the largest); the others stay
// as the first frame shows them. The callers answer it where no other
// warning comes.
constexpr MRESULT FOTREL_FACES_LEFT = 25;
constexpr MRESULT FOTREL_CANCELLED = 31;

typedef int32_t (*FOTREL_FNPROGRESS)(int32_t progress, void* userData);

typedef struct _tagFOTREL_MEMPARAM {
  uint8_t* buffer;
  int32_t size;
  FOTREL_FNPROGRESS callback;
  void* userData;
} FOTREL_MEMPARAM;

typedef struct _tagFOTREL_IMAGESET {
  PIXB_OFFSCREEN** images;
  PIXB_OFFSCREEN** reducedImages;  // working-size copies, or NULL
  int32_t ratio;                   // of the reduced copies; 0 without them
  int32_t imageCount;
} FOTREL_IMAGESET;

// Rectangle right and bottom exclusive. metric: low half the sharpness, high
// half 0 for a face detected in its own frame, else the frame during whose
// matching the entry was carried over.
typedef struct _tagFOTREL_FACEINFO {
  int32_t left, top, right, bottom;
  int32_t orient;  // 1..12, steps of 30 degrees
  int32_t scoreA;
  int32_t scoreB;
  uint32_t metric;
} FOTREL_FACEINFO;

typedef struct _tagFOTREL_FACELIST {
  FOTREL_FACEINFO* faces;
  int32_t count;
} FOTREL_FACELIST;

typedef struct _tagFOTREL_FACESET {
  FOTREL_FACELIST* lists;  // one per frame
  int32_t count;
  int32_t reservedA;
  int32_t reservedB;
} FOTREL_FACESET;

typedef struct _tagFOTREL_REPLACEFACEINFO {
  FOTREL_FACEINFO refFace;
  FOTREL_FACEINFO curFace;
  FOTREL_FACEINFO* candidates;
  int32_t* candidateFrames;
  int32_t candidateCount;
  int32_t bestCandidate;
} FOTREL_REPLACEFACEINFO;

typedef struct _tagFOTREL_REPLACEFACESET {
  FOTREL_REPLACEFACEINFO* records;
  int32_t count;
} FOTREL_REPLACEFACESET;

typedef struct _tagFOTREL_VERSION {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
  char version[50];
  char date[20];
  const char* notice;
} FOTREL_VERSION;

// Grids of gridWidth x gridHeight ints, all four in one zeroed block owned by
// offsetX. The reference frame's grid stays zero.
typedef struct _tagFOTREL_BLOCKOFFSET {
  int32_t* offsetX;
  int32_t* offsetY;
  int32_t* stepX;
  int32_t* stepY;
  int32_t globalX, globalY;          // full resolution, reference = frame + g
  int32_t workGlobalX, workGlobalY;  // working size
  int32_t blockShift;                // 8
  int32_t precision;                 // 12
  int32_t halfBlock;                 // 128
  int32_t blockMask;                 // 127
  int32_t gridWidth, gridHeight;
  int32_t safeLeft, safeTop, safeRight, safeBottom;
} FOTREL_BLOCKOFFSET;

// Work block of one replacement analysis: the change map is the first
// workW x workH bytes of the arena; later users take room above `used`.
typedef struct _tagFOTREL_MEMBLOCK {
  TRegionLabel labels;
  PIXB_OFFSCREEN* warpImage;
  uint8_t* arena;      // workW x workH x 12 + 1024 bytes
  uint8_t* changeMap;
  int32_t capacity;    // arena bytes
  int32_t used;        // starts at workW x workH
} FOTREL_MEMBLOCK;

typedef struct _tagFOTREL_FACEHEADER {
  FOTREL_FACELIST* lists;
  int32_t count;
  int32_t reservedA;
  int32_t reservedB;
} FOTREL_FACEHEADER;

struct _tagTOLV_FOCUS;
typedef struct _tagKOMG_Tracker KOMG_Tracker;

typedef struct _tagFOTREL_ENGINE {
  MHandle pool;
  int32_t size;
  uint32_t format;
  FOTREL_FNPROGRESS callback;
  void* userData;
  int32_t progress;
  int32_t ownsResult;
  PIXB_OFFSCREEN* result;
  PIXB_OFFSCREEN* strip;  // reference width x 32 rows, reference format
  int32_t refIndex;
  int32_t width, height;  // full resolution
  int32_t crop[4];        // left, top, right, bottom limits
  KOMG_Tracker* tracker;
  struct _tagTOLV_FOCUS* focus;
  int32_t ratio;           // power of two
  int32_t workWidth, workHeight;
  PIXB_OFFSCREEN** workImages;  // 0x604, one per frame
  PIXB_OFFSCREEN* workResult;
  TRegionLabel labels;     // capacity 500
  void* reserved;          // always NULL
  FOTREL_BLOCKOFFSET** blockOffsets;
  int32_t* replaceRects;   // frame x face count x 4
  int32_t imageCount;
  int32_t faceCount;
  int32_t maxFaceCount;    // 30 after creation
  int32_t reservedA, reservedB;
  int32_t sharpnessDone;
  FOTREL_FACEHEADER* faceLists;
  FOTREL_REPLACEFACESET* replaceSet;
  int32_t firstRun;
  uint8_t* stripBuffer;    // reference width x 6
  int32_t* canReplace;     // frame x face count + face
  int32_t* overlapRatios;
  int32_t* composedFrame;  // per face, -1 = none
  uint8_t** faceMasks;     // bit planes, one map per 8 faces
  int32_t* maskRects;      // four per face
  int32_t refCopied;
  int32_t firstFrame;
  int32_t shift;           // log2 of the ratio
  uint8_t* workMask;
  int32_t maskLeft, maskTop, maskRight, maskBottom;
  int32_t regionCounter;
  uint8_t* bufA;
  int16_t* bufDelta;
  uint8_t* bufB;
  uint8_t* bufK;
  uint8_t** matchTables;   // 256 bytes per frame
  int32_t* matchReady;
  int32_t* lumOffsets;     // per frame, after its gain: levels above the reference
  int32_t* gains;          // per frame, its luma : the reference's, in 1/256
  int32_t* lifts;          // per frame, levels added beyond its gain
  int32_t* turns;          // per frame, in 1/1000 degree; 0 when unknown
  int32_t* balances;       // per frame, red, green, blue : the reference's after the gain, 1/256
  // Per frame, the analysis's change map against the reference, a bit a
  // working pixel (row after row), valid where changeKept is set: the map
  // the composition's masks start from, made once.
  uint8_t* changeBits;
  uint8_t* changeKept;
  // Per frame, the turn, zoom and shift the tracker measured for the whole
  // frame at full resolution, reference point (x, y) onto the frame's
  // (a x - b y + tx, b x + a y + ty): {a, b, tx, ty}; motionKnown 0 where
  // too few points agreed.
  float* motions;
  uint8_t* motionKnown;
  // Per frame and person (frame x face count + face): where the person's
  // face lies against its mesh, in 1/256 pixel (x, y), added to the mesh
  // when it is pasted; misplaced 1 where it could not be placed (the frame
  // offers no face of that person).
  int32_t* placements;
  uint8_t* misplaced;
  // Per frame and person: 1 where what the frame shows at the person's face
  // is not that face as the other frames show it (the frame offers none).
  uint8_t* unlike;
  // Per frame and person: how alike (hundredths) what the frame shows there
  // is to the other frames' face (100 where not measured).
  uint8_t* likeness;
} FOTREL_ENGINE;

// Bytes of one frame's kept change map.
inline size_t FOTREL_ChangeBytes(const FOTREL_ENGINE* e) {
  return (size_t(e->workWidth) * size_t(e->workHeight) + 7) / 8;
}

// Grows box to hold r too (both with left, top, right, bottom; how the
// edges count does not matter).
template <typename Box, typename Other>
inline void FOTREL_GrowBox(Box* box, const Other& r) {
  if (r.left < box->left) box->left = r.left;
  if (r.top < box->top) box->top = r.top;
  if (r.right > box->right) box->right = r.right;
  if (r.bottom > box->bottom) box->bottom = r.bottom;
}

// Union of A and B into out with crossed = 1 when their union is less tall
// than the summed heights plus t and less wide than the summed widths plus t;
// otherwise crossed = 0 and out = B.
void FOTREL_IsCrossed(int32_t out[4], const int32_t a[4], const int32_t b[4],
                      int32_t t, int32_t* crossed);
int32_t FOTREL_IsFaceDetected(const FOTREL_FACEINFO* face);
// Frames (of the engine's images) in which the detector found person p.
int32_t FOTREL_TimesFound(const FOTREL_ENGINE* e, int32_t p);

MRESULT FOTREL_CreateBlockOffset(MHandle pool, FOTREL_BLOCKOFFSET** grid,
                                 int32_t gridWidth, int32_t gridHeight);
void FOTREL_FreeBlockOffset(FOTREL_BLOCKOFFSET** grid, MHandle pool);

// Arena, change map and warp image of a replacement analysis at working size
// (labels are left to the caller). 0, 2 (bad size) or 4 (nothing kept).
MRESULT FOTREL_InitMemBlock(MHandle pool, FOTREL_MEMBLOCK* block,
                            int32_t workWidth, int32_t workHeight);
void FOTREL_FreeMemBlock(MHandle pool, FOTREL_MEMBLOCK* block);

// The block as the region routines' scratch, and back after their call.
TRegionScratch FOTREL_MemBlockScratch(const FOTREL_MEMBLOCK* block);
void FOTREL_MemBlockTakeBack(FOTREL_MEMBLOCK* block, const TRegionScratch& scratch);

// Room of `bytes` above the used count, raised by 8-byte steps; NULL (4 for
// the caller) when it passes the capacity. Give it back by restoring `used`.
uint8_t* FOTREL_MemBlockTake(FOTREL_MEMBLOCK* block, uint32_t bytes);
