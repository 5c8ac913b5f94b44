// Change map of two aligned working images and the merging of the boxes of
// its changed regions.
#pragma once

#include "bestshot/fotrelengine.h"

// holder: the analysis work block whose arena lends the labeller its tables,
// or NULL for the pool. The map (stride = image 2's width) ends 255 on the
// changed regions that survive the morphology and the size filter. Returns
// the brightness offset of image 1 against image 2. With `whole`, tells
// whether the labeller and the size filter had their room (the map is then
// 0 or 255 throughout and the same whichever room lent them theirs).
int32_t FOTRELGetFrameDiffMap_Optimized(MHandle pool, FOTREL_MEMBLOCK* holder,
                                        TRegionLabel* set, const PIXB_OFFSCREEN* img1,
                                        const PIXB_OFFSCREEN* img2, uint8_t* map,
                                        const int32_t offset[2], bool* whole = nullptr);

// The change map of `frame` (0 or 255 a working pixel) kept for the
// composition, when `whole` and the engine has room for it; a map not whole
// drops what was kept of the frame.
void FOTREL_KeepChangeMap(FOTREL_ENGINE* e, int32_t frame, const uint8_t* map, bool whole);
// The kept change map of `frame` into map (0 or 255); false when none is
// kept.
bool FOTREL_KeptChangeMap(const FOTREL_ENGINE* e, int32_t frame, uint8_t* map);
// Drops the kept change map of `frame`, or of every frame when frame < 0.
void FOTREL_ForgetChangeMaps(FOTREL_ENGINE* e, int32_t frame);

// The exposure of working image `frame` against the aligned working
// reference: frame level = gain (1/256) x reference level + lift (levels),
// the line through the frame's median level in each band of reference
// levels (movers are a minority of the places in a band; clipped frame
// levels and the darkest reference levels are left out). 256 and 0 within
// 2% and 2 levels, or when too few bands far enough apart can be compared.
void FOTREL_ExposureMatch(const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* reference,
                          int32_t* gain, int32_t* lift);
// A view of working image `frame` brought back to the reference's exposure:
// luma through the inverse of the gain and lift, and for planar 4:4:4
// chroma about 128 by the gain (room: three unpadded planes of width x
// height bytes; other formats keep their chroma and need one). What the
// change map compares with the reference.
PIXB_OFFSCREEN FOTREL_GainView(const PIXB_OFFSCREEN* frame, int32_t gain, int32_t lift,
                               uint8_t* room);

// The white balance of working image `frame` (planar 4:4:4) against the
// aligned working reference, once their exposure is matched: per colour
// channel (red, green, blue) the median ratio (1/256) of the frame's level
// to the reference's over the places both show at mid levels (movers are a
// minority of them). 256 each when every ratio is within 1.5% of 1, when
// too few places can be compared, or for other formats.
void FOTREL_BalanceMatch(const PIXB_OFFSCREEN* frame, const PIXB_OFFSCREEN* reference,
                         int32_t balance[3]);
// The planar 4:4:4 view's colour brought back through the balance, in
// place: each pixel's red, green and blue divided by their ratios.
void FOTREL_BalanceView(PIXB_OFFSCREEN* view, const int32_t balance[3]);
// Whether frame `frame` is compared through a view (its exposure or its
// white balance differs from the reference's).
bool FOTREL_NeedsView(const FOTREL_ENGINE* e, int32_t frame);
// The view of working image `img` of frame `frame` the change map compares:
// its exposure and white balance matched to the reference's (room: three
// unpadded planes of width x height bytes).
PIXB_OFFSCREEN FOTREL_FrameView(const FOTREL_ENGINE* e, int32_t frame, const PIXB_OFFSCREEN* img,
                                uint8_t* room);

// Merges boxes (inclusive) that lie within max(2m + 5, gap) of each other,
// compacts the set and grows every box by m inside the set's area.
MRESULT FOTRELMergeRegion(MHandle pool, FOTREL_MEMBLOCK* holder, TRegionLabel* set,
                          const uint8_t* map, int32_t margin, int32_t gap);

// Source rect S widened by the margins, destination D = S - offset, both cut
// to equal size inside W x H. 0, or -1 to -4 when D degenerates at the right,
// left, bottom or top border.
int32_t FOTRELGetCopyRect(int32_t rect[4], int32_t width, int32_t height,
                          int32_t out[4], const int32_t offset[2], int32_t marginX,
                          int32_t marginY);
