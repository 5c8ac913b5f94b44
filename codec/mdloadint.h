// What the load functions share: the target bitmap with its allocation rule
// and the decode-aside copy that keeps a caller's pixels on failure.
#pragma once

#include "codec/mcodecoldint.h"
#include "codec/mdload.h"
#include "postprocess/mdedit.h"

struct LoadTarget {
  MBITMAP* caller = nullptr;
  MBITMAP temp = {};
  bool allocated = false;  // pixels allocated for the caller by this load
  bool aside = false;      // decoding into temp, copied on success
  // Completes the caller's size (below 1: the image's) and gives pixels.
  MRESULT open(MBITMAP* bitmap, int32_t imageW, int32_t imageH);
  MBITMAP* work() { return aside ? &temp : caller; }
  // Copies or frees as rc says; returns rc or the copy's failure.
  MRESULT close(MRESULT rc);
};

// Rows of every plane of src into dst of the same colour and size.
MRESULT MdLoadCopyBitmap(MBITMAP* dst, const MBITMAP* src);

// Converts and scales the whole of src into the whole of dst through a
// leased post-process handle (the post-processor's codes).
MRESULT MdLoadResample(KOMG_HMGR mgr, const MBITMAP* src, MBITMAP* dst);

// s_Decode with merging: lines arrive as srcColour (MCOLORID_ARGB8888) and
// are alpha-merged into plane 0 (line mode only).
MRESULT s_Decode_Trans(MCODEC* codec, int32_t passes, int32_t lineByLine, int32_t lineWidth,
                       int32_t lineCount, MBITMAP* bitmap, int32_t xOffset, int32_t yOffset,
                       int32_t merge, MCOLORID srcColour);
// rc, or MRC_READ_FAILED when it is MRC_OK but the decoder's data ended
// before the rows it gave (a cut or forged file: the rest would be fill).
// Loads, crops and resizes stop there rather than go on with fill.
inline MRESULT MdLoadDataCheck(MCODEC* c, MRESULT rc) {
  int32_t ended = 0;
  if (rc == MRC_OK && MCodec_GetProp(c, MCODEC_PROP_DATA_END, &ended, 4) == MRC_OK && ended == 1)
    return MRC_READ_FAILED;
  return rc;
}

// The older codec object for a load, crop or resize: its region decodes
// stop at the first strip of fill (MRC_READ_FAILED) instead of decoding
// the rest of a cut or forged picture only to refuse it.
inline MRESULT MdLoadDecoderCreate(KOMG_HMGR mgr, MSTREAM* stream, MCODEC** c) {
  MRESULT rc = MCodec_DecodeCreate(mgr, stream, 0, c);
  if (!rc && *c) (*c)->stopAtDataEnd = 1;
  return rc;
}

// Filter of the load results.
inline MRESULT MdLoadFilter(MRESULT rc) { return MdUtilConvertErrorCode(rc, g_dwLoadReturn, 6); }
