// Face region separation: sorts the connected regions of a difference map by
// the face they belong to and by where they lie against that face's head,
// and removes or cuts the regions that start inside other people's boxes.
// Maps are W x H bytes with stride W; face rectangles are exclusive, region
// boxes {min x, min y, max x, max y} inclusive. Regions are tagged with
// 32-bit labels, so a call may grow every region the map can hold.
#pragma once

#include "bestshot/fotrelmask.h"

// Region values after separation: dropped, another person's difference, and
// kept but not this face's own difference.
constexpr uint8_t FOTREL_MASK_OTHER = 1;
constexpr uint8_t FOTREL_MASK_KEPT = 128;

// apply = 1 rewrites the mask, 0 only measures. Sets the engine's mask
// rectangle; *accept = 0 when the face cannot be cut out cleanly.
// 0, 2 (NULL mask or bad arguments), 4, or the grower's error.
MRESULT FOTREL_RemoveFaceOutsideMask(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* scratch,
                                     uint8_t* mask, int32_t width, int32_t height,
                                     int32_t face, FOTREL_RECT crop,
                                     const FOTREL_RECT* rects, MPOINT offset,
                                     int32_t apply, int32_t* accept);

// The caller clears *other first; limits[0] and limits[2] receive the left
// and right limits set by the neighbours' boxes.
MRESULT FOTREL_RemoveOtherFaceMask(FOTREL_ENGINE* engine, FOTREL_RECT crop,
                                   const FOTREL_RECT* rects, uint8_t* mask, int32_t width,
                                   int32_t height, MPOINT offset, int32_t face,
                                   int32_t* other, int32_t limits[4]);

// Can-replace flag of (frame, face) from a change map at working size.
MRESULT FOTREL_IsFaceCanReplaced(FOTREL_ENGINE* engine, FOTREL_MEMBLOCK* scratch,
                                 const uint8_t* changeMap, int32_t width, int32_t height,
                                 int32_t face, int32_t frame);

// mode 0: another region set to 255 within `margin` of the tagged one inside
// its grown box; mode 1: the same, only inside the head rectangle.
MRESULT FOTREL_IsIntersectOthers(MHandle pool, FOTREL_MEMBLOCK* scratch,
                                 const uint8_t* mask, int32_t width, int32_t height,
                                 int32_t stride, const uint32_t* label, uint32_t tag,
                                 FOTREL_RECT box, FOTREL_RECT head, int32_t margin,
                                 int32_t* result, int32_t mode);
// The label map is stride x the engine's working height; the second form
// takes a map of width x height (rows `stride` apart) and clips the face
// rectangles to it.
MRESULT FOTREL_NearestFaceIndex(const FOTREL_ENGINE* engine, FOTREL_RECT box,
                                const FOTREL_RECT* rects, const uint32_t* label,
                                int32_t stride, uint32_t tag, int32_t* nearest,
                                int32_t* touch, int32_t face);
MRESULT FOTREL_NearestFaceIndex(const FOTREL_ENGINE* engine, FOTREL_RECT box,
                                const FOTREL_RECT* rects, const uint32_t* label,
                                int32_t width, int32_t height, int32_t stride, uint32_t tag,
                                int32_t* nearest, int32_t* touch, int32_t face);
int32_t FOTREL_RectDistance(FOTREL_RECT a, FOTREL_RECT b, int32_t orient);
int32_t FOTREL_MaskIsUponHead(const FOTREL_RECT* box, const FOTREL_RECT* head,
                              int32_t orient);
void FOTREL_IsCrossedDirect(FOTREL_RECT a, FOTREL_RECT b, int32_t tolerance,
                            int32_t axis, int32_t* crossed);

// Head and hair rectangles of a face rectangle for its orientation.
void FOTREL_HeadRects(FOTREL_RECT face, int32_t orient, FOTREL_RECT* head,
                      FOTREL_RECT* hair);
