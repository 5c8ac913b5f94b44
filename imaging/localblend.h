// Local rotate-and-blend: pastes region R1 of a source frame into region R2
// of the destination so that the seam does not show. The source region is
// warped through the block-offset grid and reduced by N into a 4:4:4 patch,
// the blend weights and luminance increments are worked out at 1/N, the
// blend runs at full size on four workers, and the seams are smoothed.
#pragma once

#include "imaging/stripblend.h"

// Warp-and-reduce worker record.
typedef struct _tagRRParam {
  const MeshGrid* grid;
  const PIXB_OFFSCREEN* source;
  PIXB_OFFSCREEN* scratch;
  PIXB_OFFSCREEN* patch;
  MRECT* band;
  const MRECT* R1;
  int32_t N;
} RRParam;

// Strip-blend worker record.
typedef struct _tagRBLParam {
  const MeshGrid* grid;
  const PIXB_OFFSCREEN* source;
  PIXB_OFFSCREEN* scratch;
  PIXB_OFFSCREEN* destination;
  const MRECT* R1;
  const MRECT* R2;
  MRECT* sourceBand;
  MRECT* destinationBand;
  const int8_t* increments;
  const uint8_t* weights;
  const uint8_t* ranges;
  int32_t w;
  int32_t N;
  int32_t threadIndex;
  int32_t mapH;
  MRESULT result;
  int32_t gain;  // of the source's pixels, 8.8
} RBLParam;

// Masks live on the reduced grids (2 (W / 2N) x 2 (H / 2N), stride = width):
// source 255 = moving, do not use; destination 255 = fill, 128 = keep.
// R1 is in/out: after the warp it holds the area of valid warped samples.
// sourceGain (8.8, ZELK_GAIN_ONE for none) brings the source's exposure to
// the destination's, luma and chroma, before the luminance increments are
// measured and added.
// 0 blended; 2 for missing rects or no usable edge; 4 out of memory or a
// worker that could not start; -1 refused. The destination changes only on 0.
MRESULT LocalRotateAndBlend(MHandle memory, const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                            const PIXB_OFFSCREEN* reducedSource, PIXB_OFFSCREEN* destination,
                            const PIXB_OFFSCREEN* reducedDestination, MRECT* R1, MRECT* R2,
                            uint8_t* sourceMask, uint8_t* destinationMask, int32_t N,
                            int32_t feather, int32_t filter, int32_t sourceGain = ZELK_GAIN_ONE);
// Rounds both rects to even edges and cuts them to multiples of 2N, keeping
// every edge inside its frame.
void AlignRC(MRECT* a, int32_t widthA, int32_t heightA, MRECT* b, int32_t widthB,
             int32_t heightB, int32_t N);
// Completes the border rows and columns of a mask from their neighbours;
// 3 when a side is at most 2 (nothing changed), else 0.
MRESULT fixMask(uint8_t* mask, int32_t width, int32_t height);
// fixMask on both masks of a blend, keeping first a copy of both (the
// blend's overlap fix clears bytes inside them later) so that a refused
// blend can give the caller's masks back as they were. The masks may be one
// buffer.
struct FixedMasks {
  MHandle memory;
  uint8_t* mask[2];
  int32_t width[2], height[2];
  uint8_t* kept = nullptr;
  // 0; 4 when the bytes to keep cannot be had (the masks unchanged).
  MRESULT fix();
  void restore();  // puts the masks back as given
  ~FixedMasks();
};
// The strip blend of R1 into R2 on four workers. 0; 4 when a worker or its
// scratch strip could not be had (bands may be partly blended then).
MRESULT rotateBlend(MHandle memory, const MeshGrid* grid, const PIXB_OFFSCREEN* source,
                    PIXB_OFFSCREEN* destination, const MRECT* R1, const MRECT* R2, int32_t N,
                    const int8_t* increments, const uint8_t* weights, const uint8_t* ranges,
                    int32_t w, int32_t h, int32_t sourceGain = ZELK_GAIN_ONE);
void* rotateResampleThreadRun(void* param);
void* rotateBlendThreadRun(void* param);
