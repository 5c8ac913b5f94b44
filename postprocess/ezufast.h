// Fast paths of the unscaled generator for rectangles of whole 4x4 groups:
// packed 4:2:2 into 16-bit RGB (2x2 groups, turned and mirrored too),
// packed 4:2:2 into three planes, three planes into packed 4:2:2 (unturned),
// three planes into three planes (copied, mirrored, turned, chroma
// resampled between 4:2:0, 4:2:2 and 4:4:4 unturned), and semi-planar
// 4:2:0 (NV21, NV12) into three planes of 4:2:0, turned. Emitted in front of the 2x2 block code of the
// same routine: a rectangle that is not made of whole groups on both sides'
// chroma grids goes on to the block code.
#pragma once

#include "postprocess/ezudyncode.h"

struct MDYN_BLOCK_GEN;

// Per plane and per group row (rows 2 and 3 repeat 0 and 1): the samples of
// that row, and the log2 of the access that moves them (0 byte, 1 halfword,
// 2 word).
struct MDYN_PIXEL_INFO {
  int32_t samples[3][4];
  int32_t access[3][4];
};

// The fast paths, by what they convert.
enum MDynFastPath : int32_t {
  MDYN_FAST_NONE = 0,
  MDYN_FAST_PACKED_TO_RGB16,   // packed 4:2:2 into 16-bit RGB
  MDYN_FAST_PACKED_TO_PLANES,  // packed 4:2:2 into three planes
  MDYN_FAST_PLANES_TO_PACKED,  // three planes into packed 4:2:2
  MDYN_FAST_PLANES_TO_PLANES,  // three planes into three planes
  MDYN_FAST_SEMI_TO_PLANES,    // semi-planar 4:2:0 into three planes of 4:2:0, turned
};

struct MDYN_FAST {
  MPP_CONVERT_CONTEXT* c;
  MDYN_EMITTER* em;
  MDYN_BLOCK_GEN* owner;  // the block code behind: its appended YUV-to-RGB table (packed 4:2:2 into RGB)
  MDynFastPath path;
  int32_t passes;        // plane passes: 3 for three planes into three planes, 2 (luma,
                         // both chroma planes) for semi-planar ones, else 1
  bool trans;            // routine columns run down the destination's rows
  bool flipX;            // destination samples along a row are stored backwards (negative x-step)
  int32_t sh[3], sv[3];  // log2 of the source's subsampling
  int32_t dh[3], dv[3];  // log2 of the destination's, in its own orientation
  MDYN_PIXEL_INFO src, dst;
  // Byte offsets in a packed 4:2:2 group (the source's, or the destination's
  // for three planes into packed 4:2:2): the luma of the pair's first and second pixel
  // (the second's first for the swapped-luma layouts), U and V.
  int32_t lumaAt[2], uAt, vAt;
  int32_t srcYOffset;           // byte of the first luma in the source group (plane 0 points at it)
  int32_t dstYOffset;           // the same in the destination group
  int32_t ax, ay, pmx, pmy;     // chroma-grid phases of the block code (guard)
  int32_t fSrcPitch, fDstPitch, fSrcRow, fDstRow, fRows, fWidth, fHeight, fSize;  // frame slots
  int32_t labelTail[3], labelNext[3];  // instruction indices, kept over both passes
};

// MCalPixelInfo: the per-plane table of a group `width` pixels wide with
// `rows` rows (4 x 4 here) for planes subsampled by 2^h across and 2^v down
// (in the orientation the rows are walked); `direction` +1 moves two
// samples as a halfword and four as a word, -1 (across the rows) byte by
// byte.
void MCalPixelInfo(int32_t planes, int32_t width, int32_t rows, int32_t direction, const int32_t h[3],
                   const int32_t v[3], MDYN_PIXEL_INFO* info);
// Chooses the fast path for the context (mode 3; YUV to YUV without a
// table, or packed 4:2:2 into 16-bit RGB when the block code `owner` does
// not diffuse the error; semi-planar only as a turned 4:2:0 source) given the block code's
// chroma-grid phases: true when there is one.
bool MDynFastPlan(MPP_CONVERT_CONTEXT* ctx, MDYN_BLOCK_GEN* owner, bool dither, int32_t ax, int32_t ay, int32_t pmx,
                  int32_t pmy, MDYN_FAST* f);
// One pass of the fast path: a guard that sends other rectangles to the
// instruction index `next` (registers as on entry), then the whole routine.
void MDynFastEmit(MDYN_FAST& f, int32_t next);
