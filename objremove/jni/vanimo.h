// The object-removal engine as the Java bridge drives it: the engine's
// working block, the five frames of a burst, automatic and manual runs, the
// manual preview with its tint, taps, the result picture, and the cancel
// flag the engine polls at its progress reports.
#pragma once

#include <atomic>

#include "objremove/morengine.h"
#include "platform/mtypes.h"

constexpr int32_t VANIMO_FRAMES = 5;
// A call that needs an engine, a processed burst or the manual mode before it.
constexpr MRESULT VANIMO_ERR_STATE = MRC_ALREADY_EXISTS;
// A frame whose scan data ends before its last block: read failed.
constexpr MRESULT VANIMO_ERR_DATA_ENDED = MRC_READ_FAILED;

// ORs each grey byte >> 3 into the low byte of the RGB 565 pixel at the same
// place (5 blue bits and the low green bits): 255 tints blue fully, 128 sets
// blue bit 4, below 8 nothing. Of equal size, colours MCOLORID_RGB565 and
// MCOLORID_GRAY8, rows of each at its own pitch (at least its width);
// otherwise nothing happens.
void VanimoMergeMask(MBITMAP* rgb565, const MBITMAP* grey);

class CVanimo {
 public:
  CVanimo();
  ~CVanimo() = default;
  CVanimo(const CVanimo&) = delete;
  CVanimo& operator=(const CVanimo&) = delete;

  // Takes a block of (width x height + 5 MiB) x 4 bytes and makes the
  // engine over it: 0, 2 for a size <= 0, 4 when the block is beyond 2 GiB,
  // cannot be had or cannot hold the engine. An engine made before is
  // released once the new one exists; a refusal keeps it and its result.
  MRESULT init(int32_t width, int32_t height);
  void uninit();
  bool ready() const { return engine != nullptr; }

  // The flag the bridge raises from another thread to stop the run in
  // progress (null: never stopped); polled at the engine's progress reports.
  void setStopFlag(const std::atomic<bool>* flag) { stop = flag; }
  bool stopRequested() const { return stop && stop->load(); }
  // Progress callback (user: the CVanimo): 12 while its stop flag is raised.
  static int32_t vanimo_callback(int32_t progress, void* user);

  // Whether the engine can take NV21 frames of width x height, asked of the
  // engine's own memory and reduction checks before any pixel exists: 0, 2
  // (the reduced frames are below the feature tracker's minimum size), 3
  // (beyond the largest reduction), 4 (beyond the block), 5 (no engine).
  MRESULT takesFrame(int32_t width, int32_t height) const;
  // Whether a manual run on frames of width x height can draw its preview
  // into this bitmap: 0, or 2 for a bitmap that is not RGB 565 with rows of
  // two bytes a pixel or more, or that would show the picture less than two
  // pixels wide or high. Asked before a run replaces the last one.
  static MRESULT previewTakes(int32_t width, int32_t height, const MBITMAP* preview);

  // Runs the engine on frames[0..4] in automatic mode on a fresh context
  // over the block: the burst status or an engine error (2, 3, 4, 12).
  MRESULT process_auto(PIXB_OFFSCREEN* frames);
  // Manual mode: runs the engine, hands out the objects (manual-image
  // rects) and draws the manual image with its tint into the RGB 565
  // preview, fitted and centred. 0, or the engine's error (no drawing, no
  // objects).
  MRESULT init_manual(PIXB_OFFSCREEN* frames, MBITMAP* preview, int32_t* count, MRECT** rects);
  // Toggles the object under preview point p and redraws the preview: 2 for
  // a point outside the shown picture (nothing called), else the engine's
  // 0x7000, 0x7001, 0x7002 or 2.
  MRESULT process_manual(MBITMAP* preview, MPOINT p);
  // The current result (automatic result or edited manual image) as a
  // full-range NV21 descriptor; 2 when no run produced one.
  MRESULT get_resultImage(MBITMAP* out);
  // Size of the manual image, the picture the objects and taps refer to.
  MRESULT manualSize(int32_t* width, int32_t* height) const;

 private:
  MRESULT restart();
  void bindFrames(PIXB_OFFSCREEN* frames);
  MRESULT drawPreview(MBITMAP* preview, const PIXB_OFFSCREEN* image, const PIXB_OFFSCREEN* mask);

  ZELK_ENGINE* engine;
  ZELK_MEMPARAM memParam;
  ZELK_IMAGESET imageSet;
  PIXB_OFFSCREEN* frames[VANIMO_FRAMES];
  PIXB_OFFSCREEN* result;
  ZELK_MARKINFO markInfo;
  const std::atomic<bool>* stop;
};
