// Public face of the face detector: engine creation and release, output
// priority, version, and the conversion of the working face list into the
// caller's result.
#pragma once

#include "facedetect/fdengine.h"

typedef struct _tagveskFD_Version {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
  const char* version;
  const char* date;
  const char* notice;
} veskFD_Version;

// The caller's handle points at this record.
typedef struct _tagduqFaceHandle {
  duqFaceEngine* engine;
  duqFaceList* faces;
  GLIM_FACERES* output;
} duqFaceHandle;

// 0; 2 for max faces below 1; 4 when memory runs out; 1 when a model table
// cannot be turned into a cascade. On failure everything allocated so far is
// released and the handle is not written.
MRESULT GLIM_InitialFaceEngine(MHandle context, MHandle* handle, int32_t orientMode,
                               int32_t scale, int32_t maxFaces);
MRESULT GLIM_UninitialFaceEngine(MHandle context, MHandle handle);
MRESULT GLIM_SetFaceOutPriority(MHandle handle, int32_t priority);
const veskFD_Version* Tarvex_Face_Detection_GetVersion();

// Square of half side round((right - left + 1) / 2 * factor) around the
// rect's centre; the height plays no part. Inclusive coordinates.
void ResizeRectangle(MRECT* out, int32_t left, int32_t top, int32_t right, int32_t bottom,
                     float factor);
// Working face list to the output record: states 1 become 2, rects clipped to
// the working image, view codes mapped to orientation codes (frontal and
// unknown views squared), the count cut to the output limit.
void lomu_duqFDExpSmooth(GLIM_FACERES* output, duqFaceList* faces, const duqFaceEngine* engine);
// Pyramid factors for a working image of u x v: the largest power of 1.2
// below (min(u, v) - 1) / 20, and the second-scale factor.
void duqPyramidFactors(int32_t u, int32_t v, double* factor, double* second);
// Bytes of the engine's memory manager for a working side g.
int64_t duqEngineArenaBytes(int32_t side);
