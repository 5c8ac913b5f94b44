// One removal run over the reference's regions, shared by the blends and
// the crop (removal.cpp) and the fills checked and made again (refill.cpp).
#pragma once

#include "objremove/lightmatch.h"
#include "objremove/refwork.h"

// Crop margins in full-size pixels: left and top only grow from 0, right and
// bottom only shrink from 0.
struct ZELKRemovalMargins {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// State of one run of the removal over the reference's regions.
struct ZELKRemoval {
  ZELK_ENGINE* e;
  FrameSelector* f;
  const ZELK_IMAGESET* s;
  RefWork* w;
  PIXB_OFFSCREEN* result;
  int32_t h;
  // A second reference, tried after the first was refused: its fills are
  // held to a stricter figure check.
  bool strict;
  int32_t N;
  int32_t W, H;
  int32_t rdx, rdy;        // reference offset, reduced pixels
  uint8_t* M1;             // source motion warped into the reference
  uint8_t* M2;             // 255 region, 128 other reference motion
  uint8_t* holes;          // 1 where a fill kept the reference: its source frame moves there
  uint8_t* pending;        // the holes a blend leaves, made good once it is done
  ZELKRemovalMargins margins;
  int32_t removedArea = 0;
  uint8_t blended[ZELK_REGIONS_PER_FRAME];  // once region U is filled: its source frame + 1
  int16_t rectOf[ZELK_REGIONS_PER_FRAME];   // its entry of the removed rects + 1, 0 for none
  ZELKLightTarget light;   // the reference's light undone, for copies of other light
};

// Pixel q of the reference's own grid on frame 0's grid (the sets' and the
// content maps'); -1 beyond it.
inline int32_t ZELKOnFrameZero(const ZELKRemoval& r, int32_t q) {
  const int32_t rw = r.f->rw, x = q % rw + r.rdx, y = q / rw + r.rdy;
  return x < 0 || y < 0 || x >= rw || y >= r.f->rh ? -1 : y * rw + x;
}

// Blends from frame u the regions it is the source of, or (only >= 0) that
// one region alone (holesOnly: the holes its fill left), its grid then
// dropped after the blend. 0, 2, 4, or the callback's value.
MRESULT ZELKRemoveFromSource(ZELKRemoval& r, int32_t u, int32_t only = -1, bool holesOnly = false);

// A figure a fill brings in, or that a region kept on purpose keeps where
// no other frame shows it, weighs this many times its pixels against the
// size of a person: a quarter of a person refuses.
constexpr int32_t ZELK_FILL_FIGURE_WEIGHT = 4;

// A region where four frames or more move is kept on purpose (a person
// standing, leaves, a busy spot), but a walker crossing it is no part of
// that: where the reference shows there a figure of a quarter of a person
// that no other frame shows, the region is filled from a frame that shows
// the place empty and brings no figure of its own, when one does. What
// stays is weighed by the kept check. *left: the largest such figure left.
MRESULT ZELKFillPersistent(ZELKRemoval& r, const TRegionLabel* ref, int32_t* left);

// Every fill checked for a figure it brought in; a region whose fill holds
// one is filled again from another frame that shows the place empty and
// brings no figure, when there is one. *largest: the largest figure the
// fills keep.
MRESULT ZELKCheckedFills(ZELKRemoval& r, const TRegionLabel* ref, int32_t* largest);

// Where a fill's source frame has a mover of its own inside the region
// (another passer-by over up to a thirtieth of it, which the source choice
// allows), the blend kept the reference: a piece of the walker (his shoes,
// where another passer-by of the source frame walks). Those pixels are
// filled again from the frame that shows most of them as the scene: not
// moving there, and showing what another frame but the reference shows,
// when it shows three quarters of them so. A hole that no frame shows so
// stays, and the kept check weighs it.
MRESULT ZELKFillHoles(ZELKRemoval& r, const TRegionLabel* ref);
