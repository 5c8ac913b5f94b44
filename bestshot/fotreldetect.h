// Face detection adapter: one detector over its own 30 MiB block per call,
// faces of every frame ordered left to right, then top to bottom.
#pragma once

#include "bestshot/fotrelengine.h"
#include "facedetect/fdengine.h"

constexpr int32_t FOTREL_DETECT_MAX_FACES = 10;
// Faces the detector is asked for a frame: of more than
// FOTREL_DETECT_MAX_FACES found, the largest are kept.
constexpr int32_t FOTREL_DETECT_SEARCH_FACES = 30;
constexpr uint32_t FOTREL_DETECT_BLOCK = 0x1E00000;

// The detector's three calls, so tests can feed the adapter known faces.
typedef struct _tagFOTREL_DETECTOR {
  MRESULT (*init)(MHandle context, MHandle* engine, int32_t orientMode, int32_t scale,
                  int32_t maxFaces);
  MRESULT (*detect)(MHandle context, MHandle engine, PIXB_OFFSCREEN* image,
                    GLIM_FACERES* result);
  MRESULT (*uninit)(MHandle context, MHandle engine);
} FOTREL_DETECTOR;

// The face detector's creation, still-image detection (no callback, user
// value 0) and release.
const FOTREL_DETECTOR* FOTREL_DefaultDetector();

// lists: one per image, each with room for 10 records (of more faces found
// in a frame, the 10 largest; see FOTREL_DetectFaceCounted). The images are only
// read. poll (may be null) is called with the frame index before each
// frame; a non-zero result (a cancel) ends the detection with that value.
// 0, 2 (a missing image), 4 (no block or pool), 3 (no detection routine),
// poll's value or the detector's result.
MRESULT FOTREL_DetectFace(const FOTREL_IMAGESET* images, FOTREL_FACELIST* lists,
                          FOTREL_FNPROGRESS poll = nullptr, void* user = nullptr);
MRESULT FOTREL_DetectFaceWith(const FOTREL_DETECTOR* detector, const FOTREL_IMAGESET* images,
                              FOTREL_FACELIST* lists, FOTREL_FNPROGRESS poll = nullptr,
                              void* user = nullptr);
// The same, each list holding the FOTREL_DETECT_MAX_FACES largest faces of
// those found (by area; the first found among equals) where more were
// found, and found[j] (one per image; may be null) the number the detector
// found in frame j, up to FOTREL_DETECT_SEARCH_FACES.
MRESULT FOTREL_DetectFaceCounted(const FOTREL_DETECTOR* detector, const FOTREL_IMAGESET* images,
                                 FOTREL_FACELIST* lists, int32_t* found,
                                 FOTREL_FNPROGRESS poll = nullptr, void* user = nullptr);
void SortFaceInfo(GLIM_FACERES* result);
