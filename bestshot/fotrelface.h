// Face records: rectangle measures and best matches used by the cross-frame
// matching, and the creation and release of the engine's face lists.
#pragma once

#include "bestshot/fotrelengine.h"

// Intersection area of a and b moved by (dx, dy); 0 when they do not meet.
int32_t FOTREL_Area(const FOTREL_FACEINFO* a, const FOTREL_FACEINFO* b, int32_t dx, int32_t dy);
// Codes 5 and 12 move the rectangle by (+w/2, -w/4) and (-w/2, -w/4).
void FOTREL_GetZeroAngleRect(FOTREL_FACEINFO* out, const FOTREL_FACEINFO* face);
int32_t FOTREL_FaceArea(const FOTREL_FACEINFO* a, const FOTREL_FACEINFO* b, int32_t dx,
                        int32_t dy);
// Entry of the list (flag not 1) crossing f within half f's width whose
// upright box is closest to f's: the largest overlap over union (a box
// enclosing f overlaps all of it but is not f's box; the earlier on a tie);
// its flag set. -1 when none.
MRESULT FOTREL_FindBestMatchFace(const FOTREL_FACEINFO* f, const FOTREL_FACELIST* list,
                                 int32_t* taken, int32_t* best, int32_t dx, int32_t dy);
MRESULT FOTREL_CreateFaceInfo(FOTREL_ENGINE* engine, FOTREL_FACEHEADER* header,
                              int32_t listCount, int32_t n);
MRESULT FOTREL_FreeFaceInfo(FOTREL_ENGINE* engine, FOTREL_FACEHEADER* header);

// Engine face lists from the caller's: entry k of every list is person k
// (reference list in reference coordinates, others in their own). 0, 2 or 4.
MRESULT FOTREL_FaceCopy(FOTREL_ENGINE* engine, const FOTREL_FACESET* set);
// Mutual best matches of frame `frame` against the union of the gathered
// persons; missing persons carried over, new ones appended (also to newFaces).
// takenA, takenB and scratch hold n ints.
MRESULT FOTREL_MatchFace(FOTREL_ENGINE* engine, const FOTREL_FACELIST* unionList,
                         const FOTREL_FACELIST* gathered, const FOTREL_FACELIST* frameFaces,
                         FOTREL_FACELIST* refList, FOTREL_FACELIST* frameList,
                         FOTREL_FACELIST* newFaces, int32_t* countOut, int32_t* takenA,
                         int32_t* takenB, int32_t* scratch, int32_t n, int32_t frame);
// Rebuilds an earlier frame's list person by person against the gathered list
// (offset dx, dy of that frame); unmatched persons carried over with origin
// `frame`, faces matching nobody dropped. out holds n records.
MRESULT FOTREL_AddFace(FOTREL_ENGINE* engine, const FOTREL_FACELIST* gathered,
                       FOTREL_FACELIST* list, FOTREL_FACEINFO* out, int32_t* takenA,
                       int32_t* takenB, int32_t* scratch, int32_t n, int32_t frame, int32_t dx,
                       int32_t dy);
MRESULT FOTREL_CreateReplaceFaceInfo(FOTREL_ENGINE* engine, FOTREL_REPLACEFACESET* set,
                                     int32_t imageCount, int32_t faceCount);
MRESULT FOTREL_FreeReplaceFaceInfo(FOTREL_ENGINE* engine, FOTREL_REPLACEFACESET* set);
MRESULT FOTREL_MoveFaceRectByAlignment(FOTREL_ENGINE* engine, FOTREL_REPLACEFACESET* records,
                                       FOTREL_FACELIST* list, int32_t dx, int32_t dy,
                                       int32_t frame);
