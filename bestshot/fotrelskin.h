// Skin mask and sharpness of detected faces: the mean colour of the central
// part of a face box, the pixels close to it, and the mean squared luma
// gradient over them (0..10000).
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
// mean colour and skin mask follow the box, which moves the value of one box
// more than a blur does. A frame where the person was not detected (its entry
// carried over from another frame) is measured alike, so a face the detector
// misses in its sharp frame still ranks by its sharpness. Run after the
// persons are matched and the frames aligned, before the candidates are
// ranked.
// 0, 2 (no face lists or reference) or 4 (pool exhausted).
MRESULT FOTREL_PersonSharpness(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images);
// Means over every second row and column of the box (right, bottom exclusive),
// rounded to nearest; zeros for an empty box or another format.
MRESULT FOTREL_SkinAverage(const PIXB_OFFSCREEN* image, int32_t left, int32_t top,
                           int32_t right, int32_t bottom, int32_t* meanY,
                           int32_t* meanU, int32_t* meanV);
// mask: (right - left + 1) x (bottom - top) bytes.
int32_t FOTREL_SkinBlurMerics(const PIXB_OFFSCREEN* image, uint8_t* mask, int32_t left,
                              int32_t top, int32_t right, int32_t bottom, int32_t meanY,
                              int32_t meanU, int32_t meanV);
