// The block-offset forms of the mesh warp and the local rotate-and-blend:
// thin wrappers that read a BlockOffset grid through a MeshGrid view.
#pragma once

#include "imaging/blockoffset.h"
#include "imaging/localblend.h"

// The grid's view; false for a missing or malformed record.
bool meshGridOf(const BlockOffset* grid, MeshGrid* view);

// Rect (exclusive) in and out; 0, or 2 for a bad grid or rect, 3 for another
// layout.
MRESULT ZELKrotateBlend2_optimized_I420(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
MRESULT ZELKrotateBlend2_optimized_NV12(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
MRESULT ZELKrotateBlend2_optimized_NV21(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
MRESULT ZELKrotateBlend2_optimized_422_P(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                         PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
MRESULT ZELKrotateBlend2_optimized_YUYV(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
MRESULT rotateBlend2_optimized_I444(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                    PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
// By the destination's format; NULL rect = the whole destination; other
// layouts write nothing and give 0.
MRESULT ZELKrotateBlend2_optimized(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                   PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode);
MRESULT ZELKrotateMask(MHandle memory, const BlockOffset* grid, const uint8_t* source,
                       uint8_t* destination, int32_t width, int32_t height, int32_t N);
MRESULT LocalRotateAndBlend(MHandle memory, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                            const PIXB_OFFSCREEN* reducedSource, PIXB_OFFSCREEN* destination,
                            const PIXB_OFFSCREEN* reducedDestination, MRECT* R1, MRECT* R2,
                            uint8_t* sourceMask, uint8_t* destinationMask, int32_t N,
                            int32_t feather, int32_t filter, int32_t sourceGain = ZELK_GAIN_ONE);
// Memory context not used.
MRESULT ZELKrotateImage(MHandle memory, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* destination, int32_t width, int32_t height, int32_t N);
// Rect inclusive, in and out.
MRESULT ZELKrotateBlend2(MHandle memory, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                         PIXB_OFFSCREEN* destination, MRECT* rect, const uint8_t* mask);
// Slot 1's offset of the block under the rect's centre plus slot 1's global
// offset; (0, 0) when the block lies outside the grids.
MPOINT* ZELKGetAlignmentOffset(MPOINT* out, const ZELK_FOCUS* context, MRECT rect);
