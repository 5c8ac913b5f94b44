// The tracker record and the statistics over its accepted points, shared by
// the tracker's sources and its tests.
#pragma once

#include "imaging/cmtracker.h"

constexpr int32_t KOMG_MAX_POINTS = 80;

struct _tagKOMG_Tracker {
  cmImage* current;   // for luma input a header over the caller's plane
  cmImage* reference;
  cmImage* currentPyramid;  // width x height / 2
  cmImage* referencePyramid;
  cmPoint2D32f displacement[KOMG_MAX_POINTS];  // reference - tracked, accepted points
  cmPoint2D32f* referencePoints;
  cmPoint2D32f* tracked;
  cmPoint2D32f* backTracked;  // then the reference positions of accepted points
  cmPoint2D32f* forwardCopy;  // then the tracked positions of accepted points
  float* inlierReferenceX;    // null in the best-shot variant
  float* inlierCurrentX;
  float* inlierReferenceY;
  float* inlierCurrentY;
  int32_t inlierCount;
  int32_t acceptedCount;  // pairs at the front of backTracked / forwardCopy after a tracking
  int32_t pointCount;
  int32_t inputType;
  int32_t flowFlags;  // bit 0: the reference pyramid is built
  int32_t featuresValid;
  int32_t detectNext;
  int32_t direction;
  int32_t pyramidLevels;
  int32_t lastStatus;  // status of the last tracking call, for the variant that returns none
};

// Drops the entries furthest from the mean while they lie more than 5 pixels
// off; returns the entries left.
int32_t komgPruneInliers(KOMG_Tracker* t, int32_t m);
// Mean of the pairs after repeatedly dropping the extremes; false when no
// two pairs are there to average.
bool komgRobustMean(cmPoint2D32f* pairs, int32_t m, float meanX, float meanY, float* x, float* y);
