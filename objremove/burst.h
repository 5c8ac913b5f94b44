// Burst pipeline: reduced copies of the frames, their global offsets against
// frame 0 and a background image, on four workers per stage; then the
// reference choice and the removal of the reference's moving regions.
#pragma once

#include "imaging/blockoffset.h"
#include "imaging/regionlabel.h"
#include "objremove/orengine.h"

// Reduction ratio N for the set: the supplied reduced frames' ratio, else
// max(ceil(H / 350), ceil(W / 450)). 0; 3 (and N = 14) for N >= 15; 2 for a
// bad set.
MRESULT GetWholeSmallRatio(const ZELK_IMAGESET* set, int32_t* ratio);
// rw = 2 floor(W / 2N), rh likewise.
void ZELKReducedSize(int32_t width, int32_t height, int32_t ratio, int32_t* rw, int32_t* rh);
// 0; 2 for a NULL image list or bad sizes; 4 (nothing kept) when out of memory.
MRESULT CreateFrameSelector(FrameSelector** selector, ImageLink* imageLink, uint32_t format,
                            int32_t width, int32_t height, int32_t ratio, MHandle memory);
void ReleaseFrameSelector(FrameSelector** selector);

// Global offsets of reduced frames 1 .. k - 1 against frame 0 (F.dx,
// F.dy; F.reducedFrames and F.frameCount = k set), frames of other light
// brought onto frame 0's (ZELKMatchLight) and then tracked again (a frame
// the tracker cannot follow even from a guess of its offset gives a
// misalignment no burst passes), and the
// largest misalignment the frames' turn and zoom leave at the corners
// after the shift, in thousandths of a reduced pixel (0 where too few
// points agree to measure it). similarity (2 k floats, or null): each
// frame's turn in degrees and zoom (0 and 1 where unmeasured). 0, 4, or a
// tracker failure as the engine's code.
MRESULT ZELKAlignBurst(FrameSelector* selector, int32_t k, int32_t* misalignment,
                       float* similarity = nullptr);
// Resamples reduced frames 1 .. k - 1 (bilinear) so that each shows at
// x - round(dx) what frame 0 shows at x: their turn and zoom (similarity
// as ZELKAlignBurst gives it) and the fraction of a pixel of their shift
// are taken out, so the background and the difference maps compare the
// scene with itself. Sets F.reducedOnGrid. 0, 4.
MRESULT ZELKResampleOntoGrid(FrameSelector* selector, int32_t k, const float* similarity);
// Whether frames misaligned by that much can still be told from their
// movers.
bool ZELKAlignable(int32_t misalignment);
// How far the similarity (turn `degrees`, zoom `scale`) about the centre
// of a w x h frame moves its corners, thousandths of a pixel.
int32_t ZELKCornerMisalignment(float degrees, float scale, int32_t w, int32_t h);

// Sets the engine's progress and reports it; the callback's non-zero value.
int32_t ZELKReportProgress(ZELK_ENGINE* engine, int32_t progress);

// 0, an error (2, 3, 4, or the first failure of a worker) or the callback's
// value.
MRESULT VanimoFromBurstArray(ZELK_ENGINE* engine, const ZELK_IMAGESET* set,
                             PIXB_OFFSCREEN* autoResult, PIXB_OFFSCREEN* manualImage);

void SetParametersForDSI(DSIParam* param, const ZELK_IMAGESET* set, PIXB_OFFSCREEN** reduced,
                         int32_t rw, int32_t rh, int32_t ratio, int32_t first, int32_t end);
void SetOffsetComputationThreadParam(OffsetComputationThreadParam* param,
                                     FrameSelector* selector, MHandle memory, void* tracker,
                                     int32_t* status, int32_t* turn, int32_t first,
                                     int32_t end);
void SetParametersForGFD(GFDParam* param, MHandle memory, FrameSelector* selector,
                         TRegionLabel* sets, int32_t first, int32_t end);
void* DownScaleImageThreadRun(void* param);
void* OffsetComputationThread(void* param);
void* GetFrameDiffThreadRun(void* param);

// Reference choice and removal. 0, 4, an image creation error or the
// callback's value.
MRESULT GetBestReferenceImgAndRemoveObj_MinUnRemovalbeArea(ZELK_ENGINE* engine,
                                                           const ZELK_IMAGESET* set,
                                                           int32_t* referenceIndex,
                                                           PIXB_OFFSCREEN* result);
// Drops the regions of A that lie mostly inside a region of B at least 20
// times larger (offset from B to A), compacts A and redraws `mask` (A's
// width x height) as 255 where A still has a label. 0, or 4 out of memory.
MRESULT RemoveSingleObject(MHandle memory, TRegionLabel* a, uint8_t* mask,
                           const TRegionLabel* b, const int32_t offset[2]);
// `mask` as RemoveSingleObject draws it, A left as it is.
MRESULT MaskBesideSingleObjects(const TRegionLabel* a, uint8_t* mask, const TRegionLabel* b,
                                const int32_t offset[2]);
// 1 when the rule above would drop some region of A for region `index` of B.
int32_t CheckSingleObject(MHandle memory, const TRegionLabel* a, const TRegionLabel* b,
                          int32_t index, const int32_t offset[2]);
// Pixels of region u of A (its box, label u + 1) where B has any label; both
// label maps must have A's size.
int32_t CountRegionOverlap(const TRegionLabel* a, int32_t u, const TRegionLabel* b);
// Pixels of region u of the set where the mask (set width x height) is set.
int32_t CountMaskRegionOverlap(const TRegionLabel* set, int32_t u, const uint8_t* mask);
void accumulateMaskWithRegionLabel(uint8_t* map, const TRegionLabel* set);
void accumulateMask(uint8_t* map, const uint8_t* source, int32_t width, int32_t height);
// Fits the crop rect (exclusive, full-size pixels) to the frame's aspect
// ratio and to multiples of 8 around its centre.
void AlignRect(int32_t width, int32_t height, MRECT* rect, int32_t ratio);
