// Sharpness of detected faces (0..10000): the high band of a face's luma
// against its variance (FOTREL_FaceSharpness).
#pragma once

#include "bestshot/fotrelengine.h"

// 0, 2 (image 0 missing), 4 (pool exhausted) or the progress callback's value.
MRESULT FOTREL_GetFaceBlurInfo(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images,
                               FOTREL_FACESET* faces);
// The sharpness of every detected face measured again so that the frames of
// one person are compared over the same parts of the face: a face's value in
// frame i is the rounded mean of the values over every detected box of that
// person, each moved into frame i by the frames' global offsets. A detector's
// boxes of one face wander by several pixels from frame to frame, and the
// part of the face a box takes in (eyes, hair line, cheeks) moves the value
// of one box more than a blur does. The measure being a ratio of the
// frame's own energies, the frame's exposure gain leaves it as it is. A
// frame where the person was not detected (its entry carried over from
// another frame) is measured alike, so a face the detector misses in its
// sharp frame still ranks by its sharpness. Run after the
// persons are matched and the frames aligned, before the candidates are
// ranked.
// 0, 2 (no face lists or reference) or 4 (pool exhausted).
MRESULT FOTREL_PersonSharpness(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images);
// The face sharpness of the box [left, right) x [top, bottom) of `image`
// (0..10000): the luma in cells of f x f pixels (FOTREL_SharpnessStep, so
// that a face is measured at about kSharpnessCells cells across whatever its
// size), the energy of the cells' luma less its [1 2 1] x [1 2 1] blur over
// the ellipse of 0.8 the box's half-sides, per cell, less the part of it
// that the luma's rounding to whole levels brings, against the luma's
// variance there plus one level^2, times 100000. A ratio of the face's own
// energies: a gain, a lift or a contrast stretch of the frame leaves it as
// it is (but for clipping), while a blur takes the high band and leaves
// most of the variance. Cells not wholly in the picture, and their
// neighbours, are left out; 0 for a box of fewer than 3 x 3 cells or of a
// side over 256 x kSharpnessCells pixels.
// cells: (right - left) / f x (bottom - top) / f ints.
int32_t FOTREL_FaceSharpness(const PIXB_OFFSCREEN* image, int32_t* cells, int32_t left,
                             int32_t top, int32_t right, int32_t bottom);
constexpr int32_t kSharpnessCells = 96;
// The cell side f of a box: its longer side / kSharpnessCells, at least 1.
int32_t FOTREL_SharpnessStep(int32_t left, int32_t top, int32_t right, int32_t bottom);
