// Helpers of the pyramid search: level padding, the smallest factor worth
// searching, and working-to-level coordinates.
#pragma once

#include "facedetect/fdengine.h"

// Levels narrower or lower than 25 pixels get a 6-pixel border on each side
// (edge rows and columns repeated, corners blended); *width and *height grow
// by 12. Returns 1 when padded, 0 when the level needs no border or the
// padded level would not fit the record (then nothing changes).
int32_t duqPadSmallLevel(duqImage* level, int32_t* width, int32_t* height);
// Raises the largest face width and the minimum factor (0.4 x 0.05 of the
// widest face) from the face list.
void UpdateMaxFaceFactor(duqFaceEngine* engine, const duqFaceList* faces);
void TransformImageCoordinatestoDetectionCoordinatesFD(int32_t x, int32_t y, int32_t size,
                                                       const duqFaceEngine* engine, int32_t* outX,
                                                       int32_t* outY, int32_t* outSize);
