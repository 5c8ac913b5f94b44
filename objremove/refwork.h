// Working storage of the reference choice, shared by its two halves
// (refchoice.cpp: motion maps and the choice; removal.cpp: the blending).
#pragma once

#include "objremove/burst.h"

constexpr int32_t ZELK_REGIONS_PER_FRAME = ZELK_SELECTOR_SET_CAPACITY;

// Pixels of region u of `set` (frame 0's coordinates) at which frame i
// shows what no other of the k frames (frame `besides` aside, -1 for none)
// shows there or next to it, where at least two of them reach. The scene behind the movers recurs from frame to
// frame and so does a person standing; a passer-by is seen at a place once.
constexpr int32_t ZELK_LONE_MAX_FRAMES = 255;  // every burst the engine takes
constexpr int32_t ZELK_LONE_LUMA = 20, ZELK_LONE_CHROMA = 8;  // levels alike
int32_t ZELKLonePixels(const FrameSelector* f, int32_t k, int32_t i, int32_t besides,
                       const TRegionLabel* set, int32_t u);

// What frame i shows against each other frame j around every pixel of
// frame 0's grid: the mean over the 3 x 3 neighbourhood of the summed
// |Y|, |Cb|, |Cr| differences, frame j sampled at its sub-pixel offset from
// frame i (bilinear) and at its matched exposure (the reduced frames' luma
// is matched); ZELK_CONTENT_UNREACHED where frame j or frame i does not
// reach. A pixel's neighbourhood holds the shapes there (an arm, an edge of
// a coat against the ground), which one colour within a tolerance does not:
// two people in like clothes a step apart differ over it, one person
// standing does not, and sensor noise and a shake's residue stay well below
// ZELK_SAME_CONTENT.
constexpr uint8_t ZELK_CONTENT_UNREACHED = 255;
constexpr uint8_t ZELK_SAME_CONTENT = 24;
typedef struct _tagZELKContentMaps {
  MHandle memory;
  int32_t k, frame, width, height;
  uint8_t* maps;  // k maps of width x height (map `frame` all 0)
} ZELKContentMaps;
// 0, 2 for bad arguments, 4 without memory (nothing kept).
MRESULT ZELKMakeContentMaps(const FrameSelector* f, int32_t k, int32_t i, MHandle memory,
                            ZELKContentMaps* maps);
void ZELKFreeContentMaps(ZELKContentMaps* maps);

// Pixels of region u of `set` that frame i keeps where they show a passer-by:
// unlike the still scenery nearest to each (the first pixel along its row
// and column, either way, that frame i's motion map leaves clear), and not
// shown there by most of the other frames that reach it (their content maps
// above), counted where at least two of them reach.
int32_t ZELKPasserByPixels(const FrameSelector* f, int32_t k, int32_t i, const TRegionLabel* set,
                           int32_t u);
int32_t ZELKPasserByPixelsOn(const FrameSelector* f, const ZELKContentMaps* maps,
                             const TRegionLabel* set, int32_t u);

// The like of ZELKPasserByPixelsOn where no other frame that reaches a
// pixel (at least two do) shows there what frame i shows: a figure only
// frame i shows, where a person standing or swaying is shown by others.
int32_t ZELKOnlyShownPixelsOn(const FrameSelector* f, const ZELKContentMaps* maps,
                              const TRegionLabel* set, int32_t u);

// *figure: pixels of region u of `set` (frame 0's grid) where the maps'
// frame shows what none of the other frames but `besides` shows (at least
// two reach the pixel) and what is unlike the scenery beyond the set's
// regions, opened by a pixel: a figure that a fill from that frame brings
// into the result (the edges of a thing swaying, lines a pixel or two wide,
// are none). strict: what one other frame shows too counts as well where
// three or more reach the pixel (someone who stood there for two frames
// only, where a person standing is shown by most). 0, 2, 4 (the maps'
// memory).
MRESULT ZELKFilledFigurePixels(const FrameSelector* f, const ZELKContentMaps* maps, bool strict,
                               const TRegionLabel* set, int32_t u, int32_t besides, int32_t* figure);

// What frame i (the maps' frame) keeps of passers-by anywhere, whether a
// motion map found them or not. Places: where fewer than half of the other
// frames that reach a pixel show what frame i shows there (what is there
// changes from frame to frame), closed by two pixels. Frame i's figure in a
// place: the pixels `kept` marks (frame 0's grid, rw wide: the result shows
// frame i's pixel there) unlike the scenery nearest to them outside the
// places, opened by a pixel. A place holds a person standing when at least
// half of the other frames show a figure there that overlaps frame i's by
// 0.42 of their union and shows the same, closer than a pixel counts as
// shown (16 levels), around 0.12 of the pixels both cover (its shape and
// its content: people of like clothes at one place agree that closely
// around a tenth or less); then what the figures of those frames,
// widened by two pixels, leave of frame i's is someone passing, otherwise
// frame i's whole figure there. *largest: the most any place keeps so.
// *lone: the largest piece of frame i's figure in the places, opened by a
// pixel, over which no other frame shows a figure of its own, even two
// pixels aside: someone seen there in frame i alone, where a person
// standing, swaying or milling about is shown over his body by some other
// frame. 0, 2, 4.
MRESULT ZELKKeptPasserBy(const FrameSelector* f, const ZELKContentMaps* maps, const uint8_t* kept,
                         MHandle memory, int32_t* largest, int32_t* lone);

typedef struct _tagRefWork {
  MHandle memory;
  int32_t k;
  TRegionLabel* sets;   // k moving-region sets
  uint8_t* removable;   // [candidate j][region u][frame i], k x 500 x k
  uint8_t* used;        // k: frame serves as a source for the reference
  uint8_t* persistent;  // [candidate j][region u], k x 500: moves where four frames move
  int32_t* sums;        // 2 per candidate: reduced relative offsets
  int32_t* counts;      // per candidate: regions with a source frame
  int32_t* totals;      // per candidate: moving area
  int32_t* freed;       // per candidate: removable area
} RefWork;

inline uint8_t* removableAt(const RefWork* w, int32_t j, int32_t u, int32_t i) {
  return w->removable + (static_cast<size_t>(j) * ZELK_REGIONS_PER_FRAME + u) * w->k + i;
}

// The frames the regions of reference h are filled from.
inline void markSources(RefWork* w, int32_t h) {
  for (int32_t i = 0; i < w->k; ++i) w->used[i] = 0;
  for (int32_t u = 0; u < w->sets[h].count; ++u)
    for (int32_t i = 0; i < w->k; ++i)
      if (*removableAt(w, h, u, i) == 1) w->used[i] = 1;
}

inline uint8_t* persistentAt(const RefWork* w, int32_t j, int32_t u) {
  return w->persistent + static_cast<size_t>(j) * ZELK_REGIONS_PER_FRAME + u;
}

// The reference: the candidate with the least unremovable area among those
// moving over less than a third of the image's pixels; ties by the mean
// source offset, then by the moving area; frame 0 when no candidate
// qualifies. *stillFrames counts the candidates without motion.
// The frames of bit mask passedOver are not chosen; with any passed over,
// -1 comes back when no other candidate qualifies.
int32_t ZELKChooseReference(const RefWork* work, int32_t pixels, int32_t* stillFrames,
                            uint32_t passedOver = 0);

// *empty: whether frame i shows region u of candidate j empty, as the
// choice of a region's source frame asks: frame i's own movers (beside
// j's) cover under 1/30 of the region (10 pixels of a small one, at most
// 100), and what frame i shows there another frame but j shows too. Uses
// the selector's working set and object mask. 0, 4.
MRESULT ZELKShowsRegionEmpty(FrameSelector* f, RefWork* w, int32_t j, int32_t u, int32_t i,
                             bool* empty);

// Blends every removable region of reference h from its source frames into
// the result and crops it, or gives the whole reference with 0x8003 when a
// removal cannot be vouched for. strict: the fills' figures are counted
// strictly (ZELKFilledFigurePixels), for a reference tried after another.
// 0, 4, or the callback's value.
MRESULT ZELKRemoveReferenceRegions(ZELK_ENGINE* engine, const ZELK_IMAGESET* set,
                                   RefWork* work, int32_t h, PIXB_OFFSCREEN* result,
                                   bool strict = false);

// The answer of a refusal with reference h, as its removal leaves it: the
// whole of frame h in the result, h's motion, no removed rects, no frame
// grids (the manual mode builds those against h), status 0x8003. 0, 4.
MRESULT ZELKRefuseWithReference(ZELK_ENGINE* engine, const ZELK_IMAGESET* set,
                                RefWork* work, int32_t h, PIXB_OFFSCREEN* result);

// Whether the regions removed from the reference cover too little of its
// moving area (under one eighth, or no moving area at all) for the result to
// be called a removal: the burst then answers 0x8003 with the reference.
inline bool ZELKTooLittleRemoved(int32_t removedArea, int32_t movingArea) {
  return movingArea == 0 || static_cast<int64_t>(removedArea) * 8 < movingArea;
}

// Whether a figure the result keeps that no other frame shows a figure
// over (ZELKKeptPasserBy's *lone) is someone passing: from half the size of
// the smallest person a frame holds (the street video's farthest walkers
// are about 1/1600 of the reduced frame whole, and the maps of the frames'
// figures may take part of him for the scenery). A person standing or
// milling about is shown over his body by some other frame and counts
// nothing here.
constexpr int32_t ZELK_LONE_SHARE = 3200;
inline bool ZELKLoneFigureLeft(int32_t area, int32_t reducedPixels) {
  return area > 0 && static_cast<int64_t>(area) * ZELK_LONE_SHARE >= reducedPixels;
}

// Whether a moving region the reference keeps could be a person: 1/400 of
// the reduced frame or more (a walker 1/8 of a 4:3 frame's height is about
// 1/250). One such region left makes the burst answer 0x8003 with the
// reference, as a removal that leaves a passer-by is no removal; of a
// region where four frames move (kept on purpose: people standing, leaves)
// only the pixels no other frame shows are weighed.
inline bool ZELKPersonSizedRegion(int32_t area, int32_t reducedPixels) {
  return area > 0 && static_cast<int64_t>(area) * 400 >= reducedPixels;
}
