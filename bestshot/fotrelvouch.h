// How far a face pasted into the composed picture lies from where the
// reference has it (see fotrelvouch.cpp).
#pragma once

#include "bestshot/fotrelengine.h"
#include "bestshot/fotrelluma.h"

struct FOTREL_PLACEMENT {
  int32_t measured = 0;  // 0: too little of the face, or a reference face of no structure, or failed
  int32_t failed = 0;    // 1: the face could not be matched with the reference's
  double dx = 0, dy = 0;  // pixels: where the picture's face lies from the reference's (centre)
  double spread = 0;      // pixels: standard error of the shift, the largest round the face
  double cost = 0;        // mean squared level change that shift makes of the picture's face
  double residual = 0;    // levels left between the two faces once matched
  double sigma = 0;       // blur (pixels) that brought the picture's face nearest
  double inside = 0;      // share of the face's ellipse inside the frame
};

// The face of `box` (reference pixels) in picture against ref. 0 or 4.
MRESULT FOTREL_PlacementOf(MHandle pool, const FotrelLuma& picture, const FotrelLuma& ref,
                           const FOTREL_FACEINFO& box, FOTREL_PLACEMENT* out);

// Whether a face so measured may stand in the picture: its placement is
// known well enough that the shift's cost (levels^2) stays within half the
// error of a face 28 dB from its source, half of it or more lies in the
// frame, and it could be matched at all (a face too small to measure, or
// whose reference is blurred flat, stands).
bool FOTREL_PlacementVouched(const FOTREL_PLACEMENT& at);
