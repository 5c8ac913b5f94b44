// The thumbnails of a face's candidates as the camera app lists them.
#pragma once

#include "bestshot/jni/cfotrel.h"
#include "platform/komg.h"
#include "platform/mtypes.h"

constexpr int32_t FOTREL_THUMB_SIDE = 200;

// Takes candidate k's thumbnail: 0, or a code that ends the run.
typedef MRESULT (*FotrelThumbSink)(void* ctx, int32_t k, const MBITMAP* thumb);

// Fills a 200 x 200 packed thumbnail from each candidate's widened crop of
// its frame (FotrelThumbCrop), cut centrally to the square, and hands it to
// sink, in candidate order. The first step that fails ends the run and its
// code is returned, with no thumbnail handed out for that candidate: 2 for
// a candidate whose frame index is outside the frames or whose crop holds
// no pixel of its frame, 4 when memory runs out, the crop's or the
// conversion's code, or the sink's. 0 only when every candidate's thumbnail
// was filled and taken (a face without candidates: nothing handed out).
MRESULT FotrelFaceThumbnails(const FOTREL_REPLACEFACEINFO& rec, const PIXB_OFFSCREEN* frames,
                             int32_t frameCount, FotrelThumbSink sink, void* ctx);
