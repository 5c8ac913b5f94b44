// Mesh warp of the best-shot engine: line samplers that write one row
// segment of one plane through a block-offset mesh, the drivers that walk
// the mesh block by block per layout, and the copy used without a mesh.
//
// A mesh node (col, row) stands at (col 2^bs - hb, row 2^bs - hb) of the
// output; output pixel (x, y) samples the source at (x, y) minus the
// interpolated offset, in 1/16 pixel: sx = 16 x - (accX >> shift). Offsets are
// stored shifted left by the block shift, steps in whole pixels.
#pragma once

#include "bestshot/fotrelengine.h"

// Sampler arguments: source plane size W x H (pixels of the frame),
// accumulators at x0 and their per-pixel increments, the segment [x0, x1) of
// output row y, the source plane and pitch, the destination (see each
// sampler), the accumulators' shift and the safe rectangle {left, top, right,
// bottom} of output positions whose source lies inside. Every read stays in
// the W x H source whatever the offsets and the rectangle say.

// 8-bit plane, bilinear; destination at output pixel x0.
void FOTREL_BlendingImageGray_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                         int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                         int32_t x1, int32_t pitch, const uint8_t* plane,
                                         uint8_t* destination, int32_t shift,
                                         const int32_t safe[4]);
// Interleaved 4:2:0 chroma (either order), nearest; destination at byte x0
// of the chroma row.
void FOTREL_BlendingImageNV12UV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                           int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                           int32_t x1, int32_t pitch, const uint8_t* plane,
                                           uint8_t* destination, int32_t shift,
                                           const int32_t safe[4]);
// Interleaved 4:2:2 chroma (full height), nearest; destination at byte x0.
void FOTREL_BlendingImageYP422UV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                            int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                            int32_t x1, int32_t pitch, const uint8_t* plane,
                                            uint8_t* destination, int32_t shift,
                                            const int32_t safe[4]);
// One planar 4:2:0 chroma plane; destination at sample x0 >> 1.
void FOTREL_BlendingImageI420UV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                           int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                           int32_t x1, int32_t pitch, const uint8_t* plane,
                                           uint8_t* destination, int32_t shift,
                                           const int32_t safe[4]);
// One planar 4:2:2 chroma plane; destination at sample x0 >> 1.
void FOTREL_BlendingImageI422HUV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                            int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                            int32_t x1, int32_t pitch, const uint8_t* plane,
                                            uint8_t* destination, int32_t shift,
                                            const int32_t safe[4]);
// Packed 4:2:2 row (Y0 Cb Y1 Cr); destination at byte 2 x0. Writes exactly
// bytes [2 x0, 2 x1) of the row.
void KINETA_BlendingImageYUYV_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                         int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                         int32_t x1, int32_t pitch, const uint8_t* plane,
                                         uint8_t* destination, int32_t shift,
                                         const int32_t safe[4]);
// The chroma bytes of that row alone (bytes 2 x + 1 for x in [x0, x1)), read
// as KINETA_BlendingImageYUYV_Line_256_x reads them; the luma bytes stay (the
// sharp luma paste writes them).
void FOTREL_BlendingImageYUYVChroma_Line_256_x(int32_t W, int32_t H, int32_t accX, int32_t accY,
                                               int32_t incX, int32_t incY, int32_t x0, int32_t y,
                                               int32_t x1, int32_t pitch, const uint8_t* plane,
                                               uint8_t* destination, int32_t shift,
                                               const int32_t safe[4]);

// Output rectangle [x0, x1) x [y0, y1) of the source through the mesh into a
// strip: output row y lands on strip row y - y0, column x on column x. A NULL
// mesh copies (FOTREL_CropImage). Layouts 0x801, 0x802, 0x803, 0x601, 0x605,
// 0x603, 0x501; others write nothing. 0; 2 for a rectangle outside the
// source, a strip too small for it or a malformed mesh.
MRESULT FOTREL_rotateBlend_Line(const FOTREL_BLOCKOFFSET* mesh, const PIXB_OFFSCREEN* source,
                                PIXB_OFFSCREEN* strip, int32_t x0, int32_t y0, int32_t x1,
                                int32_t y1);
// As FOTREL_rotateBlend_Line with the luma read by the windowed sinc below
// (the face paste: chroma as there).
MRESULT FOTREL_rotateBlend_LineSharp(const FOTREL_BLOCKOFFSET* mesh, const PIXB_OFFSCREEN* source,
                                     PIXB_OFFSCREEN* strip, int32_t x0, int32_t y0, int32_t x1,
                                     int32_t y1);
// Luma samples [x0, x1) of row y at the gray sampler's positions, by a
// three-lobe Lanczos window over 6 x 6 pixels (edge samples repeated),
// rounded and clamped; `step` bytes between source samples, `destStep`
// between outputs. A whole-pixel position copies its pixel.
void FOTREL_SharpLuma_Line(int32_t W, int32_t H, int32_t accX, int32_t accY, int32_t incX,
                           int32_t incY, int32_t x0, int32_t y, int32_t x1, int32_t pitch,
                           const uint8_t* plane, int32_t step, uint8_t* destination,
                           int32_t destStep, int32_t shift);
// A whole reduced 4:4:4 image through the mesh at the engine's reduction
// (engine->shift); other layouts are left untouched. 0; 2 as above.
MRESULT FOTREL_RotateBlend_optimized(const FOTREL_ENGINE* engine, const FOTREL_BLOCKOFFSET* mesh,
                                     const PIXB_OFFSCREEN* source, PIXB_OFFSCREEN* destination);
// As FOTREL_rotateBlend_Line at absolute destination rows, after cutting the
// rect's edges down to multiples of 8 (written back into rect).
MRESULT FOTREL_RotateBlend_optimized_Whole(void* unused, const FOTREL_BLOCKOFFSET* mesh,
                                           const PIXB_OFFSCREEN* source,
                                           PIXB_OFFSCREEN* destination, int32_t rect[4]);
// The rectangle copied into the strip's rows 0, 1, ...; columns keep their
// place. 0; 2 as above.
MRESULT FOTREL_CropImage(const PIXB_OFFSCREEN* source, PIXB_OFFSCREEN* strip, int32_t x0,
                         int32_t y0, int32_t x1, int32_t y1);
