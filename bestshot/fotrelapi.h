// Best-shot engine API: creation over the caller's block, the burst analysis
// with its progress reports and burst judgements, the per-person results,
// the composition of the chosen faces and the release.
//
// Calling order: FOTREL_Init; FOTREL_DetectFace on the burst (fotreldetect.h);
// FOTREL_ProcessFrames; FOTREL_GetReplaceFaceInfo; FOTREL_GetResultImg per
// person as often as needed; FOTREL_UnInit. One engine serves one burst.
#pragma once

#include "bestshot/fotreldetect.h"
#include "bestshot/fotrelengine.h"

// The block must hold more than 0x12FFFFF bytes; it stays the caller's.
// 0, 2 (NULL handle pointer or buffer) or 4.
MRESULT FOTREL_Init(MHandle* engine, const FOTREL_MEMPARAM* param);
// Always 0; the handle becomes NULL.
MRESULT FOTREL_UnInit(MHandle* engine);

// faces: the detector's lists, one per frame (sharpness written into them on
// the first run). 0, 1, 2, 4, 21 (no face in the reference), 22, 23, 24 (a
// complete analysis with a warning), or the progress callback's non-zero
// value (the analysis ends there and cannot be resumed).
MRESULT FOTREL_ProcessFrames(MHandle engine, const FOTREL_IMAGESET* images, int32_t refIndex,
                             FOTREL_FACESET* faces, int32_t maxFaceCount);

// Whether the engine can analyse frames of width x height (from their
// headers, before anything is decoded): 0, or 2 when the working image
// (the frame reduced until its longer side is at most 320, its width cut to
// a multiple of 4 and its height to an even number) is too small for the
// frame tracker to find its points in (under 25 x 24 working pixels: frames
// under 28 x 24 at ratio 1).
MRESULT FOTREL_TakesFrameSize(int32_t width, int32_t height);

// out->records: room for the engine's person count, each with candidate
// arrays of one entry per frame. 0 (nothing written without an analysis).
MRESULT FOTREL_GetReplaceFaceInfo(MHandle engine, FOTREL_REPLACEFACESET* out);

// What composing person `face` from `frame` may change: a rectangle in
// reference pixels, right and bottom exclusive. 0, or 2 (no analysis, face
// or frame out of range, NULL out).
MRESULT FOTREL_GetReplaceRect(MHandle engine, int32_t face, int32_t frame, MRECT* out);

// Composes person `face` from frame `frame` into *result (a picture of the
// reference's size and format that the caller owns and keeps passing in).
// 0, 2 (frame out of range, no analysis), 4, or a code of a composition step.
MRESULT FOTREL_GetResultImg(MHandle engine, const FOTREL_IMAGESET* images,
                            const FOTREL_FACESET* faces, int32_t face, int32_t frame,
                            PIXB_OFFSCREEN** result);
// Whether the core (inner half) of person's reference box in result shows
// frame `frame` as the paste placed it (at the reference's tone) rather than
// the reference: *holds 0 where it is nearer the reference while the two
// differ there; 1 for the reference frame, one person, or a core the two
// show alike. 0 or 2.
MRESULT FOTREL_CheckPerson(MHandle engine, const FOTREL_IMAGESET* images,
                           const PIXB_OFFSCREEN* result, int32_t person, int32_t frame,
                           int32_t* holds);
// The composed *result checked person by person (frames[p]: the frame person
// p was composed from, p < count): a person that does not hold is composed
// back as the reference, frames[p] becomes the reference's index and
// *changed 1. 0, 2, 4 or a composition step's code.
MRESULT FOTREL_HoldResult(MHandle engine, const FOTREL_IMAGESET* images,
                          const FOTREL_FACESET* faces, int32_t count, int32_t* frames,
                          PIXB_OFFSCREEN** result, int32_t* changed);
// FOTREL_HoldResult over the persons' chosen candidates (chosen->records[p]
// composed from its bestCandidate's frame): a person sent back gets its
// reference candidate as bestCandidate and the reference's box as curFace. 0, 2 (a record without a chosen
// candidate, more records than persons), 4 or FOTREL_HoldResult's code.
MRESULT FOTREL_HoldChoices(MHandle engine, const FOTREL_IMAGESET* images,
                           const FOTREL_FACESET* faces, FOTREL_REPLACEFACESET* chosen,
                           PIXB_OFFSCREEN** result, int32_t* changed);
MRESULT FOTREL_GetResultImages(MHandle engine, const FOTREL_IMAGESET* images,
                               const FOTREL_FACESET* faces, const int32_t* persons,
                               const int32_t* frames, int32_t count, PIXB_OFFSCREEN** result);

// 0, or 2 for NULL.
MRESULT FOTREL_GetVersion(FOTREL_VERSION* version);
