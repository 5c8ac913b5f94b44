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
// A frame's face whose coarse patch, set against the other frames', stands
// brighter over a part of it by this much (in units of the face's own
// spread) shows something of the skin's light over that part (a hand, an
// object), not the face (FOTREL_LocalCover).
constexpr double FOTREL_LIKE_COVER = 0.6;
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
// How much brighter than the other frames (present, frame `skip` left out)
// `subject` stands over its worst part: each patch is taken to zero mean and
// unit spread, the subject fitted by least squares to the point-wise median
// of the others' with a gain, an offset and a slope across and down the box
// (light that changes over the face), and of every square of 3 x 3 grid
// points (4 of them or more inside the ellipse) the root mean square of the
// residuals above the fit is taken; the largest. A hand or an object of the
// skin's own light over the mouth, the eyes or a cheek brightens what the
// other frames show dark there (lips, eyes, brows, shadows) and is caught
// where the correlation of the whole patch still agrees; an expression, a
// head tilted or turned a little moves the face's dark parts, brightening
// some points and darkening their neighbours, and a change of light is
// taken by the fit. 0 where nothing can be told (fewer than three frames to
// set against, a patch of no structure).
double FOTREL_LocalCover(const double* patches, const uint8_t* present, int32_t frames,
                         int32_t count, const double* subject, int32_t skip);
// Which half of a face (1 the upper, 2 the lower) changed from the other
// frames' (the residuals of FOTREL_LocalCover's fit, of either sign, in
// each half's rows): the half whose root mean square reaches
// FOTREL_LIKE_CHANGED and FOTREL_LIKE_HALF times the other's (a smile or a
// mouth opened to talk, the eyes closed); 0 where neither does.
constexpr double FOTREL_LIKE_CHANGED = 0.1;
constexpr double FOTREL_LIKE_HALF = 1.5;
int32_t FOTREL_ChangedHalf(const double* patches, const uint8_t* present, int32_t frames,
                           int32_t count, const double* subject, int32_t skip);
// What the frames present (frame `skip` left out) measure by
// FOTREL_LocalCover among themselves, each against the others: the median
// (0 with fewer than three). Small faces under noise, frames turned near
// what the alignment follows, leave every frame's parts apart by as much as
// something over a part of one (0.5-0.6 at 648x453 turned 1 degree and
// zoomed, noise of 2 levels; 0.04 at most on the bursts as made).
double FOTREL_CoverFloor(const double* patches, const uint8_t* present, int32_t frames,
                         int32_t count, int32_t skip);
// A part stands covered only where it stands out this many times the
// frames' own floor too.
constexpr double FOTREL_LIKE_OVER_FLOOR = 2.0;
// Whether a frame's patch shows the person's face as the other frames do:
// its correlation with them agrees and no part of it stands covered (over
// FOTREL_LIKE_COVER and FOTREL_LIKE_OVER_FLOOR times the frames' floor).
bool FOTREL_PatchAgrees(const double* patches, const uint8_t* present, int32_t frames,
                        int32_t count, const double* subject, int32_t skip, double* agreement);
// Per person, every frame that could offer its face and whose coarse patch
// agrees with too few of the other frames' (a passer-by, a post or a hand in
// front of it, the head turned away) is marked in engine->unlike and its
// can-replace flag cleared; engine->likeness gets each frame's median
// correlation in hundredths (100 where not measured). Needs three frames or
// more to compare. 0, 2 or 4.
MRESULT FOTREL_FaceLikeness(FOTREL_ENGINE* engine, const FOTREL_IMAGESET* images);
