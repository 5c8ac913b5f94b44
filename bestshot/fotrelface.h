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
// Entry of the list (flag not 1) crossing f within half f's width with the
// largest upright overlap; its flag set. -1 when none.
MRESULT FOTREL_FindBestMatchFace(const FOTREL_FACEINFO* f, const FOTREL_FACELIST* list,
                                 int32_t* taken, int32_t* best, int32_t dx, int32_t dy);
MRESULT FOTREL_CreateFaceInfo(FOTREL_ENGINE* engine, FOTREL_FACEHEADER* header,
                              int32_t listCount, int32_t n);
MRESULT FOTREL_FreeFaceInfo(FOTREL_ENGINE* engine, FOTREL_FACEHEADER* header);
