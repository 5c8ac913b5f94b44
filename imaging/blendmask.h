// Blend masks and weights of a pasted patch, at the reduced scale: which
// destination pixels stay, which take the source and which are feathered.
// Patches A (source) and B (destination) are planar 4:4:4, w x h, pitch w.
// Class map K: 255 blocked (keep the destination), 128 to fill, 0 free.
#pragma once

#include "imaging/lumincrement.h"
#include "imaging/regionlabel.h"

// Fills the weight and range maps (w x h) read by the strip blend and leaves
// the ring map in `layers`. 0; -1 refused by the enclosed-blocker filter;
// 2 or 4 from the increments; 4 when any step runs out of memory.
MRESULT GetBlendWeightAndLumIn_Localblend(MHandle memory, const BlockOffset* grid,
                                          const PIXB_OFFSCREEN* destination,
                                          const PIXB_OFFSCREEN* source, const MRECT* R1,
                                          const MRECT* R2, uint8_t* M1, uint8_t* M2, int32_t N,
                                          int32_t feather, const PIXB_OFFSCREEN* A,
                                          const PIXB_OFFSCREEN* B, int8_t* increments,
                                          uint8_t* weights, uint8_t* ranges, uint8_t* layers,
                                          int32_t filter);
// Pixels set in both masks go to whichever frame's surroundings they fit
// worse. Returns their number, -4 when out of memory.
int32_t fixOverlapMask_Localblend(MHandle memory, uint8_t* M1, uint8_t* M2, int32_t N,
                                  int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2,
                                  int32_t t2, int32_t r2, int32_t b2, int32_t srcRedW,
                                  int32_t dstRedW, const PIXB_OFFSCREEN* A,
                                  const PIXB_OFFSCREEN* B);
// 1: clear the destination mask over the region; 0: clear the source mask.
int32_t getFillType_Localblend(const PIXB_OFFSCREEN* A, const PIXB_OFFSCREEN* B,
                               const uint8_t* overlap, const uint8_t* M1, const uint8_t* M2,
                               int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2,
                               int32_t t2, int32_t r2, int32_t b2, int32_t srcRedW,
                               const int16_t* xs, const int16_t* ys, int32_t count);
int32_t fillRegionWithZero_Localblend(const TRegionLabel* set, int32_t label, int32_t type,
                                      uint8_t* M1, uint8_t* M2, int32_t l1, int32_t t1,
                                      int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2,
                                      int32_t b2, int32_t srcRedW, int32_t dstRedW);
// Outer contour of the region with that label, at most its area in points.
int32_t getRegionEdgeList_Localblend(const TRegionLabel* set, int32_t label, int16_t* xs,
                                     int16_t* ys);
// Adds the places where A and B differ to K. Returns the 255/128
// transitions counted, -4 when out of memory.
int32_t fixSrcDstMask_Localblend(MHandle memory, uint8_t* K, const PIXB_OFFSCREEN* A,
                                 const PIXB_OFFSCREEN* B);
// 1: the difference is an object of the source (blocked); 0: to fill.
int32_t getFillType(const PIXB_OFFSCREEN* A, const PIXB_OFFSCREEN* B, const uint8_t* diff,
                    const int16_t* xs, const int16_t* ys, int32_t count);
// 255 (type 1) or 128 (type 0) over the region's pixels; their number.
int32_t fillRegionMask(const TRegionLabel* set, int32_t label, int32_t type, uint8_t* map,
                       int32_t width, int32_t height);
// Feather rings 1..n around the 255 pixels and the range border; each returns
// the pixels it set. A rect (exclusive) narrows the range.
int32_t createLayerMask_Localblend(uint8_t* map, int32_t width, int32_t height, const MRECT* rect,
                                   int32_t n);
int32_t setFirstLayer_Localblend(uint8_t* map, int32_t width, int32_t height, const MRECT* rect,
                                 uint8_t value);
int32_t setNextLayer_Localblend(uint8_t* map, int32_t width, int32_t height, const MRECT* rect,
                                uint8_t value, uint8_t previous);
// -1 when a large blocked region lies wholly inside the patch; 0 otherwise;
// 4 when out of memory.
int32_t Filter_Vicious_Mask(MHandle memory, const uint8_t* layers, int32_t width, int32_t height);
