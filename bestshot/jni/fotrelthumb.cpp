/*
 * Turns each candidate face of a record into a square thumbnail: its rectangle becomes a crop, the
 * crop is copied out of its frame, and the conversion fits that copy to the square before the sink
 * gets it. One thumbnail bitmap serves the whole run, so the sink must take what it needs before
 * returning: the next candidate overwrites the pixels and the end frees them.
 */
#include "bestshot/jni/fotrelthumb.h"

#include "bestshot/jni/fotrelgeom.h"
#include "bestshot/jni/fotrelutil.h"
#include "codec/jni/mbridgeutil.h"
#include "platform/mcolor.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"

MRESULT FotrelFaceThumbnails(const FOTREL_REPLACEFACEINFO& rec, const PIXB_OFFSCREEN* frames,
                             int32_t frameCount, FotrelThumbSink sink, void* ctx) {
  MBITMAP* thumb = UTIL_MBitmapCreate(FOTREL_THUMB_SIDE, FOTREL_THUMB_SIDE, MCOLORID_YUYV);
  if (!thumb || !thumb->plane[0]) {
    UTIL_MBitmapRelease(thumb);
    return MRC_NO_MEMORY;
  }
  // Allocated as YUYV, then labelled with the frames' colour, as part is below, so the conversion
  // sees one colour on both sides.
  thumb->colorID = FOTREL_FRAME_COLOUR;
  MRESULT r = MRC_OK;
  for (int32_t k = 0; k < rec.candidateCount && r == MRC_OK; k++) {
    const int32_t f = rec.candidateFrames[k];
    if (f < 0 || f >= frameCount) {
      r = MRC_INVALID_PARAM;
      break;
    }
    const PIXB_OFFSCREEN& slot = frames[f];
    const FOTREL_FACEINFO& face = rec.candidates[k];
    const MRECT crop = FotrelThumbCrop(MRECT{face.left, face.top, face.right, face.bottom},
                                       slot.width, slot.height);
    if (crop.right <= crop.left) {
      r = MRC_INVALID_PARAM;  // no part of the face inside its frame: nothing to show
      break;
    }
    MBITMAP* part = UTIL_MBitmapCreate(crop.right - crop.left, crop.bottom - crop.top,
                                       MCOLORID_YUYV);
    if (!part || !part->plane[0]) {
      UTIL_MBitmapRelease(part);
      r = MRC_NO_MEMORY;
      break;
    }
    part->colorID = FOTREL_FRAME_COLOUR;
    const MBITMAP frame = FotrelFrameBitmap(slot);
    r = UIUtil_BitmapCrop(&frame, part, crop);
    // The conversion fills the whole thumbnail: it cuts the crop to the
    // square. A thumbnail it did not fill is never handed out.
    if (r == MRC_OK) r = ConvertCS(thumb, part, 0, 1, 2);
    // Released whether or not the crop and conversion worked, and before the sink runs.
    UTIL_MBitmapRelease(part);
    if (r == MRC_OK) r = sink(ctx, k, thumb);
  }
  UTIL_MBitmapRelease(thumb);
  return r;
}
