// The object through which the Java bridge drives the best-shot engine: it
// owns the engine's working block, binds the five decoded frames and the
// face buffers, runs detection and analysis in order, keeps the per-face
// results with the user's choices, and owns the composed result picture.
#pragma once

#include <atomic>

#include "bestshot/fotrelengine.h"
#include "imaging/offscreen.h"
#include "platform/mtypes.h"

constexpr int32_t FOTREL_FRAMES = 5;
constexpr int32_t FOTREL_MAX_FACES = 10;
constexpr int32_t FOTREL_ENGINE_BLOCK = 0x4100000;  // 65 MiB
// Largest frame the bridge decodes: a side beyond FOTREL_MAX_FRAME_SIDE is
// refused with 3, more than FOTREL_MAX_FRAME_PIXELS with 4, both from the
// frame header, before any pixel is allocated. A 24-MP burst peaks at
// 459 MiB of native heap (measured at 6144x4096): five packed 4:2:2 frames
// 240 MiB, the 65 MiB engine block, the result picture 48 MiB, the JPEG
// encode's 32-bit copy 96 MiB and the input and output JPEGs; it runs in a
// 32-bit process beside a Java runtime with a 512 MiB heap.
constexpr int32_t FOTREL_MAX_FRAME_SIDE = 8192;
constexpr int64_t FOTREL_MAX_FRAME_PIXELS = 24 * 1024 * 1024;
constexpr const char* FOTREL_BRIDGE_VERSION = "1.0.0.13";
// Frames, the result picture and the thumbnails: packed Y Cb Y Cr with the
// JPEG's own full-range samples, as the bridge's decoder writes them.
constexpr MCOLORID FOTREL_FRAME_COLOUR = 0x50000010 | 0x1000;

// A frame slot seen as a bitmap of the frames' colour (no copy).
inline MBITMAP FotrelFrameBitmap(const PIXB_OFFSCREEN& f) {
  MBITMAP b{};
  b.colorID = FOTREL_FRAME_COLOUR;
  b.width = f.width;
  b.height = f.height;
  for (int i = 0; i < 3; i++) b.pitch[i] = f.pitch[i];
  b.plane[0] = f.plane[0];
  return b;
}

class CFotrel {
 public:
  CFotrel();
  ~CFotrel();
  CFotrel(const CFotrel&) = delete;
  CFotrel& operator=(const CFotrel&) = delete;

  // Creates the engine over a 65 MiB block
  // (kept across init calls; an engine that exists is released first). 0, 4
  // (no block) or the engine's result.
  MRESULT init();
  // Releases the engine, the face blocks, the block and the result picture.
  void uninit();

  // Detection and analysis of frames[0..4] (frame 0 the reference). Every
  // call starts from a fresh engine over the same block, so a new burst is
  // never analysed with the working images of an earlier one; the choice
  // table is emptied. 0 (burst warnings included), 2 (frames unusable or
  // no engine), 4, 21, 31 or a face-detection error.
  MRESULT process(PIXB_OFFSCREEN frames[FOTREL_FRAMES]);

  // New result picture (frame 0 copied in) with the best candidate of every
  // face. 0, 2 when no analysis is held, 4, 31 when the stop flag is
  // raised before a face is composed, or the composition's error.
  MRESULT getResultImg(MBITMAP* out);
  // Records candidate for face and recomposes every face into the existing
  // picture. 2 for a face or candidate out of range or no picture yet, 31
  // when stopped.
  MRESULT getResultImg(int32_t face, int32_t candidate, MBITMAP* out);

  // Per face (at most 10): the best candidate's rectangle, in its frame's
  // coordinates, and index. Returns the face count.
  int32_t getBestFaceInfo(MRECT* rects, int32_t* indices) const;
  int32_t faceCount() const { return hasAnalysis_ ? m_replaceSet.count : 0; }
  // A copy of face's record; its arrays point into this object. The
  // candidate count is 0 for a face out of range.
  FOTREL_REPLACEFACEINFO getCurReplaceFaceInfo(int32_t face) const;
  // The result picture (flag non-zero) or frame 0 as a descriptor;
  // 2 (descriptor zeroed) when that picture does not exist.
  MRESULT getDstBmp(MBITMAP* out, int32_t flag) const;

  // The last process's burst warning (22, 23 or 24; 0 for none), raised to
  // 22 when a composed person had to stay the reference.
  int32_t warning() const { return hasAnalysis_ ? m_warning : 0; }
  static const char* GetVersion() { return FOTREL_BRIDGE_VERSION; }
  // The flag the bridge raises from another thread to stop this object's
  // run in progress (null: never stopped). It is polled at the engine's and
  // the face detection's progress reports and before each face is composed;
  // the bridge lowers it when the run ends.
  void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
  bool stopRequested() const { return m_stop && m_stop->load(); }
  // Progress callback of the engine and the face detection (user: the
  // CFotrel): 31 while its stop flag is raised, else 0.
  static int32_t fotrel_callback(int32_t progress, void* user);

 private:
  MRESULT composeAll(bool useChoices);
  MRESULT holdResult();
  void releaseResult();
  void releaseFaceBlocks();

  MHandle m_hEngine;
  FOTREL_MEMPARAM m_memParam;
  FOTREL_IMAGESET m_imageSet;
  FOTREL_FACESET m_faceSet;
  FOTREL_FACELIST m_faceLists[FOTREL_FRAMES];
  FOTREL_REPLACEFACEINFO m_replaceInfo[FOTREL_MAX_FACES];
  FOTREL_REPLACEFACESET m_replaceSet;
  FOTREL_FACEINFO m_candidates[FOTREL_MAX_FACES][FOTREL_FRAMES];
  int32_t m_candidateFrames[FOTREL_MAX_FACES][FOTREL_FRAMES];
  PIXB_OFFSCREEN* m_srcImgs[FOTREL_FRAMES];
  PIXB_OFFSCREEN* m_result;
  int32_t m_chosenFace[FOTREL_MAX_FACES];
  int32_t m_chosenCandidate[FOTREL_MAX_FACES];
  int32_t m_choiceCount;
  bool hasAnalysis_;  // the records describe the bound frames
  int32_t m_warning;
  const std::atomic<bool>* m_stop;
};
