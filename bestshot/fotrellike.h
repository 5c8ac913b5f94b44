// Whether a frame shows a person's face as the other frames show it (see
// fotrellike.cpp).
#pragma once

#include "bestshot/fotrelengine.h"
#include "bestshot/fotrelluma.h"

// Samples across a face box for its coarse patch (at most the square).
constexpr int32_t FOTREL_LIKE_GRID = 12;
// Frames the likeness compares at the most (the engine takes 2 to 10).
constexpr int32_t FOTREL_LIKE_MAX_FRAMES = 10;
// A frame's face agrees with the others when the median of its coarse
// patch's correlations with theirs reaches this.
constexpr double FOTREL_LIKE_AGREE = 0.8;
// Under this (in hundredths) a frame's face is the person's but changed
// (turned, a hand or hair over part of it): its registration may be drawn
// by what changed.
constexpr int32_t FOTREL_LIKE_SAME = 95;

// The coarse patch of `box` (reference pixels) in plane l, read through
// mesh (NULL: in place): out gets up to FOTREL_LIKE_GRID^2 window means,
// the same sample points for every plane; returns how many (0 for a box
// under 8 pixels).
int32_t FOTREL_FacePatch(const FotrelLuma& l, const FOTREL_BLOCKOFFSET* mesh,
                         const FOTREL_FACEINFO& box, double* out);
// Zero-mean correlation of two patches of n samples; 1 where either has
// next to no structure (nothing to tell them apart by).
double FOTREL_PatchCorrelation(const double* a, const double* b, int32_t n);
// Median correlation of `subject` with the patches of the frames present
// (patches: `count` values a frame, frame after frame), frame `skip` left
// out; 1 where no frame is left.
double FOTREL_Agreement(const double* patches, const uint8_t* present, int32_t frames,
                        int32_t count, const double* subject, int32_t skip);
// Per person, every frame that could offer its face and whose coarse patch
// agrees with too few of the other frames' (a passer-by, a post or a hand in
// front of it, the head turned away) is marked in engine->unlike and its
// can-replace flag cleared; engine->likeness gets each frame's median
// correlation in hundredths (100 where not measured). Needs three frames or
// more to compare. 0, 2 or 4.
MRESULT FOTREL_FaceLikeness(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images);
