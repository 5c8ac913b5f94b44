/*
 * Takes a caller's memory block to a finished picture. Init_MOR builds the context in that block;
 * ProcessFrames_MOR creates the frame selector on the first run, fills the automatic result and
 * prepares the manual image. The other calls hand out those images or change the manual one object
 * by object, so they rely on what a run left in the context. Only GetResultImage_MOR tests
 * resultReady.
 */
#include "objremove/morengine.h"

#include "imaging/maskutil.h"
#include "objremove/burst.h"
#include "objremove/manualobj.h"
#include "objremove/vtracker.h"
#include "platform/mmem.h"

namespace {

constexpr double kBaseBlock = 15728640.0;  // 15 MiB

// Bytes per pixel over all planes: 2 for 4:2:2, 1.5 for 4:2:0. The 0.0 marks a format that
// CheckMemory refuses.
double layoutFactor(uint32_t format) {
  switch (format) {
    case PIXB_FORMAT_YCBYCR:
    case PIXB_FORMAT_YCBCR422_P:
      return 2.0;
    case PIXB_FORMAT_YCBCR420_P:
    case PIXB_FORMAT_YCBCR420_YPUV:
    case PIXB_FORMAT_YCBCR420_YPVU:
      return 1.5;
    default:
      return 0.0;
  }
}

// A frame-sized image of the frames' format, made anew unless it already
// has that size.
MRESULT fullSizeImage(ZELK_ENGINE* e, PIXB_OFFSCREEN** image, const PIXB_OFFSCREEN* f0) {
  if (*image && (*image)->width == f0->width && (*image)->height == f0->height &&
      (*image)->format == f0->format)
    return MRC_OK;
  // The old image goes first, so the block need not hold both. A pointer a caller took earlier
  // from GetResultImage_MOR is dead after this.
  ZELKFreeImage_XEL(image, e->memory);
  *image = ZELKCreateImageYUV(e->memory, f0->width, f0->height, f0->format, e->alignBytes);
  return *image ? MRC_OK : MRC_NO_MEMORY;
}

}  // namespace

MRESULT Init_MOR(ZELK_ENGINE** engine, const ZELK_MEMPARAM* param) {
  if (!engine) return MRC_INVALID_PARAM;
  *engine = nullptr;
  if (!param) return MRC_INVALID_PARAM;
  MHandle memory = param->buffer && param->size > 0
                       ? MMemMgrCreate(param->buffer, static_cast<uint32_t>(param->size))
                       : nullptr;
  // Without a buffer the handle stays null and allocations use the plain heap; a buffer with a
  // size of zero or less ends here.
  if (param->buffer && !memory) return MRC_NO_MEMORY;
  auto* e = static_cast<ZELK_ENGINE*>(MMemAlloc(memory, sizeof(ZELK_ENGINE)));
  if (!e) {
    if (memory) MMemMgrDestroy(memory);
    return MRC_NO_MEMORY;
  }
  // The zeroes matter: a null selector tells ProcessFrames_MOR that this is the first run, and
  // UnInit_MOR may be called before any run.
  MMemSet(e, 0, sizeof(ZELK_ENGINE));
  e->memory = memory;
  e->blockSize = param->size;
  e->callback = param->callback;
  e->userData = param->userData;
  e->alignBytes = 4;
  *engine = e;
  return MRC_OK;
}

void UnInit_MOR(ZELK_ENGINE** engine) {
  if (!engine || !*engine) return;
  ZELK_ENGINE* e = *engine;
  // The handle is copied out because the context itself lies in the pool: its parts go first, then
  // the context, and the pool last.
  MHandle m = e->memory;
  ZELKFreeImageLink_XEL(&e->imageLink, m);
  auto* tracker = static_cast<VideoTrackerPBM*>(e->videoTracker);
  ZELKReleaseVideoTracker_PBM(&tracker);
  if (e->previewMask) MMemFree(m, e->previewMask);
  ZELKFreeImage_XEL(&e->manualImage, m);
  ZELKFreeImage_XEL(&e->autoResult, m);
  ReleaseFrameSelector(&e->selector);
  MMemFree(m, e);
  if (m) MMemMgrDestroy(m);
  *engine = nullptr;
}

MRESULT CheckMemory(const ZELK_ENGINE* e, const ZELK_IMAGESET* s) {
  if (!e || !s || !s->frames || !s->frames[0]) return MRC_INVALID_PARAM;
  const PIXB_OFFSCREEN* f = s->frames[0];
  const double factor = layoutFactor(f->format);
  if (factor == 0.0) return MRC_INVALID_PARAM;
  // Computed in double, since the byte count can pass the 32-bit range. A 4000 x 3000 frame in
  // 4:2:0 needs 15728640 + 12000000 * 2 * 1.5 = 51728640 bytes.
  const double need = kBaseBlock + static_cast<double>(f->width) * f->height * 2.0 * factor;
  return static_cast<double>(e->blockSize) < need ? MRC_NO_MEMORY : MRC_OK;
}

MRESULT ProcessFrames_MOR(ZELK_ENGINE* e, const ZELK_IMAGESET* s, int32_t mode) {
  if (!e || !s || s->frameCount <= 0 || !s->frames || !s->frames[0]) return MRC_INVALID_PARAM;
  MRESULT rc = CheckMemory(e, s);
  if (rc != MRC_OK) return rc;
  const PIXB_OFFSCREEN* f0 = s->frames[0];
  e->alignBytes = ZELKGetAlignBytes(f0);
  // The selector is built for the first set's format, size and ratio, and later runs reuse it as
  // it is.
  if (!e->selector) {
    e->mode = mode;
    if ((rc = GetWholeSmallRatio(s, &e->ratio)) != MRC_OK) return rc;
    rc = CreateFrameSelector(&e->selector, &e->imageLink, f0->format, f0->width, f0->height,
                             e->ratio, e->memory);
    if (rc != MRC_OK) return rc;
    if ((rc = fullSizeImage(e, &e->autoResult, f0)) != MRC_OK) return rc;
    if ((rc = ZELKReportProgress(e, e->progress + 1)) != 0) return rc;
  }
  // From here the images are rewritten: no result until the run succeeds.
  e->resultReady = 0;
  // Both images were cropped in place by the last run: full size again.
  if ((rc = fullSizeImage(e, &e->autoResult, f0)) != MRC_OK) return rc;
  if ((rc = VanimoFromBurstArray(e, s, e->autoResult, e->manualImage)) != MRC_OK) return rc;
  // A non-zero value from the callback ends the run here with resultReady still 0, although the
  // automatic image is filled.
  if ((rc = ZELKReportProgress(e, 100)) != 0) return rc;
  if ((rc = fullSizeImage(e, &e->manualImage, f0)) != MRC_OK) return rc;
  FrameSelector* f = e->selector;
  // The manual image starts as a plain copy of the reference frame, cut to the selector's crop;
  // objects are removed from it later, on request.
  ZELKCopyImage_XEL(e->manualImage, s->frames[f->referenceIndex]);
  ZELKCropImage_XEL(e->manualImage, &f->cropRect);
  if (mode == 0) GetMoveObjectEdge(e);
  e->resultReady = 1;
  // A finished run returns the burst status, which is not zero even on success, so callers cannot
  // simply compare with MRC_OK.
  return f->status;
}

MRESULT GetResultImage_MOR(ZELK_ENGINE* e, PIXB_OFFSCREEN** image) {
  if (!e || !image) return MRC_INVALID_PARAM;
  *image = nullptr;
  if (!e->resultReady) return MRC_UNSUPPORTED;
  *image = e->mode == 1 ? e->autoResult : e->manualImage;
  return MRC_OK;
}

MRESULT MarkMoveObject_MOR(ZELK_ENGINE* e, PIXB_OFFSCREEN** image, ZELK_MARKINFO* info) {
  if (!e || !info) return MRC_INVALID_PARAM;
  const int32_t reference = e->selector ? e->selector->referenceIndex : 0;
  if (e->mode == 1) {
    if (image) *image = e->autoResult;
    *info = ZELK_MARKINFO{nullptr, nullptr, nullptr, 0, reference};
  } else {
    if (image) *image = e->manualImage;
    *info = ZELK_MARKINFO{e->selector ? e->selector->objectMask : nullptr,
                          e->selector ? e->selector->edgeImage : nullptr, e->objectRects,
                          e->objectCount, reference};
  }
  return MRC_OK;
}

MRESULT RemoveMoveObject_MOR(ZELK_ENGINE* e, PIXB_OFFSCREEN** image, int32_t* objectIndex,
                             PIXB_OFFSCREEN** mask, PIXB_OFFSCREEN** edge,
                             const ZELK_IMAGESET* s, int32_t mode, int32_t x, int32_t y,
                             int32_t index) {
  if (!e || !s) return MRC_INVALID_PARAM;
  if (objectIndex) *objectIndex = 0;
  FrameSelector* f = e->selector;
  if (image) *image = e->manualImage;
  if (mask) *mask = f ? f->objectMask : nullptr;
  if (edge) *edge = f ? f->edgeImage : nullptr;
  if (!f || !e->manualImage || !s->frames || !s->frames[0]) return MRC_INVALID_PARAM;
  bool every = false;
  if (mode == 1) {
    // Only the index path can ask for every object; a user's point never does.
    every = index == -1;
    if (!every) {
      MPOINT p{0, 0};
      if (index < 0 || index >= e->objectCount || GetRegionPoint(f->objectSet, index, &p) != MRC_OK)
        return MRC_INVALID_PARAM;
      // The object's point is in reduced pixels. Times the ratio it becomes a full-size point,
      // (30, 20) at ratio 4 giving (120, 80), so both modes share the path below.
      x = p.x * e->ratio;
      y = p.y * e->ratio;
    }
  } else if (mode != 0) {
    return MRC_INVALID_PARAM;
  }
  if (!every) {
    if (x < 0 || y < 0 || x >= s->frames[0]->width || y >= s->frames[0]->height)
      return MRC_INVALID_PARAM;
    return RemoveRecoverPositionObject(e, s, objectIndex, x, y);
  }
  if (e->objectCount == 0) return MOR_NO_OBJECT_AT_POINT;
  for (int32_t i = 0; i < e->objectCount; ++i) {
    MPOINT p{0, 0};
    if (GetRegionPoint(f->objectSet, i, &p) == MRC_OK)
      RemoveRecoverPositionObject(e, s, objectIndex, p.x * e->ratio, p.y * e->ratio);
  }
  return MOR_OBJECT_REMOVED;
}

void ConvetLabelToImage(PIXB_OFFSCREEN* image, const int16_t* labels) {
  if (!image || !labels || !image->plane[0]) return;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      // Labels are packed at the image's width while the plane steps by its pitch, so the two
      // offsets can differ. Labels 1, 2 and 3 become 64, 128 and 192.
      const int16_t l = labels[static_cast<size_t>(y) * image->width + x];
      image->plane[0][static_cast<size_t>(y) * image->pitch[0] + x] =
          l >= 1 ? static_cast<uint8_t>(l * 64) : 0;
    }
}
