// Burst analysis of the best-shot engine: set-up from the reference frame,
// alignment of every frame to it (tracker translation plus block mesh), the
// replacement analysis of every frame (warp, change map, the region each
// person would need and whether it can be taken) and the candidate ranking.
// Rectangles {left, top, right, bottom}, right and bottom exclusive, full
// resolution unless called working.
#pragma once

#include "bestshot/fotrelalign.h"
#include "bestshot/fotrelengine.h"

// Adds `step` to the engine's progress and reports it; the callback's value.
MRESULT FOTREL_Report(FOTREL_ENGINE* engine, int32_t step);

// Working reference, tracker (reference features picked), alignment record
// and one block-offset grid per frame. workRef: the caller's working copy of
// the reference or NULL. 0, 2 (no reference), 4, or a tracker or scale code.
MRESULT FOTREL_InitQUILTANEFromImage(FOTREL_ENGINE* engine, const PIXB_OFFSCREEN* reference,
                                     const PIXB_OFFSCREEN* workRef);

// The turn of a frame's working image against the reference's into
// engine->turns[frame] (1/1000 degree, clockwise on screen; 0 when unknown),
// from the point pairs of the frame tracker's last matching of that frame.
// 0 or 2.
MRESULT FOTREL_MeasureTurn(FOTREL_ENGINE* engine, const KOMG_Tracker* tracker, int32_t frame);
// The offset (pixels) mesh m gives output position (x, y) of the frame at
// its resolution, as the mesh warp reads it: the frame shows at
// (x - ox, y - oy) what the reference shows at (x, y).
void FOTREL_MeshOffsetAt(const FOTREL_BLOCKOFFSET* m, double x, double y, double* ox,
                         double* oy);
// Each person's face of every frame that can offer it, registered against
// the reference's through the frame's mesh: engine->placements (what the
// paste adds to the mesh) and, where no registration holds and the mesh
// strays more than a pixel from the frame's measured turn and zoom at the
// face, engine->misplaced with the can-replace flag cleared. 0, 2 or 4.
MRESULT FOTREL_PlaceFaces(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images);
// Frame's mesh with person's placement added, from the pool (free it with
// FOTREL_FreeBlockOffset); *out NULL where the frame's own mesh serves as it
// is. 0, 2 or 4.
MRESULT FOTREL_PlacedMesh(FOTREL_ENGINE* engine, int32_t frame, int32_t person,
                          FOTREL_BLOCKOFFSET** out);
// Whether the frame's turn and zoom move its corners further than the
// alignment follows: its faces cannot be aligned.
bool FOTREL_BeyondReach(const FOTREL_ENGINE* engine, int32_t frame);

// Every frame from the engine's first frame on (reference and NULL frames
// skipped), in pairs, against the reference. 0, 1 (no frame), 2 (a frame of
// another size or format), 4 or the callback's value.
MRESULT FOTREL_CalAlignmentInfoFromImage(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images,
                                         int32_t refIndex);
MRESULT FOTREL_AlignmentInfoFromImageThree(FOTREL_ENGINE* engine, TOLV_FOCUS* focus,
                                           KOMG_Tracker* tracker, MHandle pool,
                                           const PIXB_OFFSCREEN* reference, const PIXB_OFFSCREEN*,
                                           const PIXB_OFFSCREEN* frame1,
                                           const PIXB_OFFSCREEN* work1, int32_t index1,
                                           const PIXB_OFFSCREEN* frame2,
                                           const PIXB_OFFSCREEN* work2, int32_t index2,
                                           int32_t report);
MRESULT FOTREL_AlignmentInfoFromImage(FOTREL_ENGINE* engine, TOLV_FOCUS* focus,
                                      KOMG_Tracker* tracker, MHandle pool,
                                      const PIXB_OFFSCREEN* reference, const PIXB_OFFSCREEN*,
                                      const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* work,
                                      int32_t index, int32_t report);
// Tracker offset of the frame's working image: working = rounded, full =
// rounded x ratio (halves away from zero). Reports +3 with `report`.
MRESULT FOTREL_GetGlobalOffset_TwoImage(FOTREL_ENGINE* engine, KOMG_Tracker* tracker,
                                        MHandle pool, int32_t full[2], int32_t working[2],
                                        int32_t frame, int32_t report);
// Block meshes of one or two frames into their block-offset records
// (frame2 NULL: one frame).
MRESULT FOTREL_GetLocalOffset_ThreeImage(FOTREL_ENGINE* engine, TOLV_FOCUS* focus, MHandle pool,
                                         const PIXB_OFFSCREEN* reference,
                                         const PIXB_OFFSCREEN* frame1, int32_t index1,
                                         const PIXB_OFFSCREEN* frame2, int32_t index2);
MRESULT FOTREL_GetLocalOffset_TwoImage(FOTREL_ENGINE* engine, TOLV_FOCUS* focus, MHandle pool,
                                       const PIXB_OFFSCREEN* reference,
                                       const PIXB_OFFSCREEN* frame, int32_t index);

// Replacement rectangles and can-replace flags of every non-reference frame.
// 0, 1 (no frame analysed), 4 or the callback's value.
MRESULT FOTREL_CalFaceReplacedInfoFromImage(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images,
                                            int32_t refIndex);
// Work block with its labels (capacity 500); 0 or 4 (nothing kept).
MRESULT FOTREL_CreateMemBlock(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* block);
void FOTREL_ReleaseMemBlock(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* block);
MRESULT FOTREL_FaceFromImage(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* block, int32_t frame,
                             int32_t report);
MRESULT FOTREL_GetRefCurAllRect(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* block, int32_t gx,
                                int32_t gy, int32_t workGx, int32_t workGy, int32_t frame,
                                int32_t report);
MRESULT FOTREL_GetReplaceFaceTag(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* block, int32_t,
                                 int32_t, int32_t frame);

// Face area u of person k (reference rectangle united with frame rectangle
// moved by (dx, dy)) and its limit rectangle g: up to two face widths out,
// stopped at the far edge of a neighbour on that side, never closer than half
// a face width sideways and one face height up and down.
void FOTREL_GetFaceOutside(const FOTREL_FACELIST* ref, const FOTREL_FACELIST* frame,
                           int32_t count, int32_t k, int32_t dx, int32_t dy, int32_t u[4],
                           int32_t g[4]);
// Replacement rectangle from u, g, the margin J and the frame size: grown by
// J (never beyond g's side), widened by one, cut to multiples of 8, clipped.
void FOTREL_ReplaceRectFrom(const int32_t u[4], const int32_t g[4], int32_t J, int32_t width,
                            int32_t height, int32_t out[4]);

// Appends frame's replaceable persons to their candidates and re-ranks.
MRESULT FOTREL_GetRefReplaceFace(FOTREL_ENGINE* engine, int32_t frame);
// 1 when `candidate` is better than `best`: score b, then sharpness outside a
// dead band of a tenth of the larger (at most 4), inside it score a. Faces
// carried over from another frame are measured like detected ones (see
// FOTREL_PersonSharpness) and rank alike.
int32_t FOTREL_IsBestThanRef(const FOTREL_FACEINFO* best, const FOTREL_FACEINFO* candidate);

// Variants of the ranking step with the same records.
// Every detected face of the frame becomes a candidate of its person, can-
// replace flags aside, and is ranked; dx, dy are not used. 0.
MRESULT FOTREL_GetRefBestFaceDetected(FOTREL_ENGINE* engine, int32_t dx, int32_t dy,
                                      int32_t frame);
// Replace-face records built from the engine's reference list (set header
// made when absent, candidate arrays of image count entries per record),
// each person's candidate 0 its reference face, counted (count 1) only when
// that face is detected, else count 0. 0, 2 (no face lists), 21 (no face in
// the reference list) or 4 (pool exhausted, no records left). In the driver.
MRESULT FOTREL_FirstReplaceRefDetected(FOTREL_ENGINE* engine);
// For each person, every candidate from another frame takes its replacement
// rectangle of that frame; the first whose rectangle reaches into the band of
// 30 x ratio pixels along a border of `image` is dropped with every later
// candidate of that person, and the best candidate is ranked again among the
// rest. Returns the person count (0 with nothing to do).
int32_t ResetReplaceFaceInfo(FOTREL_ENGINE* engine, const PIXB_OFFSCREEN* image);
