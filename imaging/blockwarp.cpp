/*
 * Lets callers that hold a BlockOffset use the mesh routines, which do the pixel work. The grid
 * entry points have meshGridOf check the record and fill a MeshGrid on the stack, then pass its
 * address on and return the mesh routine's result. The format-named warps go through warpAs, which
 * also compares the source's format. The view borrows the record's arrays, so they must stay in
 * place until the call returns. ZELKGetAlignmentOffset builds no view and reads slot 1 of a
 * ZELK_FOCUS directly.
 */
#include "imaging/blockwarp.h"

namespace {

// The grid and source are tested before the format, so a bad grid gives MRC_INVALID_PARAM even
// when the format is wrong too.
MRESULT warpAs(uint32_t format, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
               PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  MeshGrid view;
  if (!meshGridOf(grid, &view) || !source) return MRC_INVALID_PARAM;
  if (source->format != format) return MRC_UNSUPPORTED;
  return meshWarpRect(&view, source, destination, rect, mode);
}

}  // namespace

// The view is written after the last test, so on false it is unchanged. The initialiser matches
// MeshGrid's members by position, so a change of order there must be repeated here. Precision,
// halfBlock and blockMask are copied without being compared with blockShift.
bool meshGridOf(const BlockOffset* grid, MeshGrid* view) {
  if (!grid || !view || !grid->offsetX || !grid->offsetY || !grid->stepX || !grid->stepY ||
      grid->gridWidth < 2 || grid->gridHeight < 2 || grid->blockShift < 1 || grid->blockShift > 16)
    return false;
  *view = MeshGrid{grid->offsetX, grid->offsetY, grid->stepX, grid->stepY, grid->blockShift,
                   grid->precision, grid->halfBlock, grid->blockMask, grid->gridWidth,
                   grid->gridHeight, grid->originX, grid->originY, grid->cutX, grid->cutY};
  return true;
}

// The format-named entries differ in the code they give warpAs: with 0x601 here, a 0x801 source
// gets MRC_UNSUPPORTED before a pixel is touched.
MRESULT ZELKrotateBlend2_optimized_I420(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  return warpAs(0x601, grid, source, destination, rect, mode);
}
MRESULT ZELKrotateBlend2_optimized_NV12(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  return warpAs(0x801, grid, source, destination, rect, mode);
}
MRESULT ZELKrotateBlend2_optimized_NV21(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  return warpAs(0x802, grid, source, destination, rect, mode);
}
MRESULT ZELKrotateBlend2_optimized_422_P(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                         PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  return warpAs(0x603, grid, source, destination, rect, mode);
}
MRESULT ZELKrotateBlend2_optimized_YUYV(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                        PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  return warpAs(0x501, grid, source, destination, rect, mode);
}
// ZELKrotateBlend2_optimized does not pass 0x604 on, so such a picture has to come here directly.
MRESULT rotateBlend2_optimized_I444(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                    PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  return warpAs(0x604, grid, source, destination, rect, mode);
}

MRESULT ZELKrotateBlend2_optimized(const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                                   PIXB_OFFSCREEN* destination, MRECT* rect, int32_t mode) {
  if (!destination) return MRC_INVALID_PARAM;
  const uint32_t f = destination->format;
  // Decided before the grid or source is looked at, so MRC_OK does not prove that pixels were
  // written.
  if (f != 0x601 && f != 0x801 && f != 0x802 && f != 0x603 && f != 0x501) return MRC_OK;
  // Stands in for a null rect, {0, 0, 640, 480} for a 640x480 destination; what the warp writes
  // back to it is then dropped.
  MRECT whole = {0, 0, destination->width, destination->height};
  MRECT* r = rect ? rect : &whole;
  // The destination's code is compared with the source's, so both must have the same format.
  return warpAs(f, grid, source, destination, r, mode);
}

MRESULT ZELKrotateMask(MHandle memory, const BlockOffset* grid, const uint8_t* source,
                       uint8_t* destination, int32_t width, int32_t height, int32_t N) {
  MeshGrid view;
  if (!meshGridOf(grid, &view)) return MRC_INVALID_PARAM;
  return meshRotateMask(memory, &view, source, destination, width, height, N);
}

MRESULT LocalRotateAndBlend(MHandle memory, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                            const PIXB_OFFSCREEN* reducedSource, PIXB_OFFSCREEN* destination,
                            const PIXB_OFFSCREEN* reducedDestination, MRECT* R1, MRECT* R2,
                            uint8_t* sourceMask, uint8_t* destinationMask, int32_t N,
                            int32_t feather, int32_t filter, int32_t sourceGain) {
  if (!R1 || !R2) return MRC_INVALID_PARAM;
  MeshGrid view;
  if (!meshGridOf(grid, &view)) return MRC_INVALID_PARAM;
  // The MeshGrid pointer selects the other overload, so this does not call itself.
  return LocalRotateAndBlend(memory, &view, source, reducedSource, destination, reducedDestination,
                             R1, R2, sourceMask, destinationMask, N, feather, filter, sourceGain);
}

MRESULT ZELKrotateImage(MHandle /*memory*/, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                        PIXB_OFFSCREEN* destination, int32_t width, int32_t height, int32_t N) {
  MeshGrid view;
  if (!meshGridOf(grid, &view)) return MRC_INVALID_PARAM;
  return meshRotateImage(&view, source, destination, width, height, N);
}

MRESULT ZELKrotateBlend2(MHandle /*memory*/, const BlockOffset* grid, const PIXB_OFFSCREEN* source,
                         PIXB_OFFSCREEN* destination, MRECT* rect, const uint8_t* mask) {
  MeshGrid view;
  if (!meshGridOf(grid, &view)) return MRC_INVALID_PARAM;
  return meshRotateBlend2(&view, source, destination, rect, mask);
}

MPOINT* ZELKGetAlignmentOffset(MPOINT* out, const ZELK_FOCUS* context, MRECT rect) {
  if (!out) return out;
  *out = MPOINT{0, 0};
  // The result is already (0, 0) here, and a positive blockSize is needed for the divisions below.
  if (!context || context->blockSize <= 0 || !context->offsetX[1] || !context->offsetY[1]) return out;
  const int32_t B = context->blockSize;
  // Rounds the centre up to whole blocks, since index 0 is the border cell: with B = 256, centres
  // 1 to 256 give 1, and left 300, right 500 give (255 + 400) / 256 = 2. The 64-bit sum keeps
  // large coordinates from overflowing.
  const int64_t i = (B - 1 + ((static_cast<int64_t>(rect.left) + rect.right) >> 1)) / B;
  const int64_t j = (B - 1 + ((static_cast<int64_t>(rect.top) + rect.bottom) >> 1)) / B;
  // The grids are read as flat arrays; an entry past them is not read.
  const int64_t cells = static_cast<int64_t>(context->gridWidth) * context->gridHeight;
  if (i < 0 || j < 0 || i >= cells || j >= cells) return out;
  *out = MPOINT{context->offsetX[1][i] + context->globalOffset[1][0],
                context->offsetY[1][j] + context->globalOffset[1][1]};
  return out;
}
